// anim_image's frame path for `./dravik bench gui` (bench_anim.cpp).
#pragma once

// Prints the cost of one animation frame read through the storage service and shown, beside a
// plain pread of the same bytes, on an idle storage service and while another thread reads a big
// file through it.
void bench_anim_figures();
