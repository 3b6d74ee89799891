/*
 * Parses the 4-byte report: byte 0 picks the device, and bytes 2 and 3 carry its value. A button
 * yields one press or release bit, while a switch position or encoder step yields a press and a
 * release together.
 */
#include "input_report.h"

#include "input.h"

namespace {

uint32_t press_and_release(uint32_t key) {
    return (1u << key) | (1u << (key + INPUT_RELEASE_SHIFT));
}

}  // namespace

InputReportResult input_report_parse(const uint8_t* data, size_t size, uint32_t* bits) {
    *bits = 0;
    if (size != INPUT_REPORT_SIZE || !data) return InputReportBadSize;
    switch (data[0]) {
        case InputDeviceButton: {
            if (data[2] > InputButtonStart || data[3] > InputActionRelease)
                return InputReportBadValue;
            // Buttons follow Ok in key order: InputButtonStart (2) becomes key 4 + 2,
            // InputKeyStart.
            const uint32_t key = data[2] + InputKeyOk;
            *bits = data[3] == InputActionPress ? 1u << key : 1u << (key + INPUT_RELEASE_SHIFT);
            return InputReportOk;
        }
        case InputDeviceSwitch:
            if (data[2] >= InputSwitchPositionMAX) return InputReportBadValue;
            *bits = press_and_release(data[2] + InputKeyVesk);
            return InputReportOk;
        case InputDeviceEncoder: {
            // Bytes 2 and 3 form a little-endian signed delta. A delta of 1 or more gives Up; zero
            // or negative gives Down.
            const int16_t delta = (int16_t)(uint16_t)(data[2] | (data[3] << 8));
            *bits = press_and_release(delta >= 1 ? InputKeyUp : InputKeyDown);
            return InputReportOk;
        }
        default:
            return InputReportIgnored;
    }
}
