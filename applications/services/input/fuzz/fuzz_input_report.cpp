// The input report parser on random reports of any length.
#include "input/input.h"
#include "input/input_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t bits = 0;
    const InputReportResult result = input_report_parse(data, size, &bits);
    // Only keys that exist come out, and only from a report the parser accepted.
    constexpr uint32_t kValid = (1u << InputKeyMAX) - 1;
    if ((bits & ~(kValid | (kValid << INPUT_RELEASE_SHIFT))) != 0) __builtin_trap();
    if (result != InputReportOk && bits != 0) __builtin_trap();
    return 0;
}
