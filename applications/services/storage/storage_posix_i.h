// Tests: drops the POSIX layer's instance so that a new service can initialise it again.
#pragma once

void storage_posix_deinit();
