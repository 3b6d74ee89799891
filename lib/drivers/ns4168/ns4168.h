// NS4168 class-D amplifier: its CTRL pin switches it on and selects its mode by a count of
// rising edges (one-wire mode selection); low switches it off.
#pragma once

#include <cstdint>

// High-pass corner of the mode table; each value is the number of edges that selects it.
typedef enum : uint8_t {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

// CTRL as a push-pull output, driven low (amplifier off).
void ns4168_init();
// Low for 120 us, then `mode` rising edges (high 5 us, low 5 us, ...; the last leaves the pin
// high), then 10 ms for the amplifier to start. Thread context only.
void ns4168_power_on(Ns4168Hpf mode);
void ns4168_power_off();
