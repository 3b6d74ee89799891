// Internal contract between the log transport and the crash report.
#pragma once

// From now on the calling thread's log output goes straight to the handlers without the log
// mutex, and every other thread's log output is dropped. Used by the crash report only.
void mirt_log_enter_crash_mode();
