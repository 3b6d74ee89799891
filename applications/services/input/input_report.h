// The co-processor's 4-byte input report and its translation into the service's event bits:
// bit `key` asks for a press of that key, bit 12 + `key` for its release.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t INPUT_REPORT_SIZE = 4;
constexpr uint32_t INPUT_RELEASE_SHIFT = 12;

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef enum {
    InputReportOk,        // *bits holds the press/release bits
    InputReportIgnored,   // a device code this service does not know: nothing to do
    InputReportBadSize,   // breaks the report format: dropped
    InputReportBadValue,  // a button, action or position out of range: dropped
} InputReportResult;

InputReportResult input_report_parse(const uint8_t* data, size_t size, uint32_t* bits);
