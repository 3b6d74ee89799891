// Wire format of USB Power Delivery messages as the sink reads and writes them: the 16-bit
// header, power data objects (source, sink) and request objects, all little-endian.
#pragma once

#include <cstdint>

constexpr uint8_t PD_MESSAGE_MAX = 32;  // header and up to seven objects, with room to spare
constexpr uint8_t PD_REVISION_2_0 = 1;  // header revision field values
constexpr uint8_t PD_REVISION_3_0 = 2;

enum : uint8_t {
    PdCtrlGoodCrc = 1,
    PdCtrlAccept = 3,
    PdCtrlReject = 4,
    PdCtrlPsRdy = 6,
    PdCtrlGetSinkCap = 8,
    PdCtrlNotSupported = 16,
};

enum : uint8_t {
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
};

// Header PdHeaderSop0: msg_type (5 bits), data_role (1), revision (2), power_role (1),
// msg_id (3), nb_objects (3), extended (1). Sink headers: UFP, sink.
inline uint16_t pd_header(uint8_t type, uint8_t objects, uint8_t msg_id, uint8_t revision) {
    return static_cast<uint16_t>((type & 0x1F) | ((revision & 3u) << 6) | ((msg_id & 7u) << 9) |
                                 ((objects & 7u) << 12));
}
inline uint8_t pd_header_type(uint16_t h) {
    return h & 0x1F;
}
inline uint8_t pd_header_revision(uint16_t h) {
    return (h >> 6) & 3;
}
inline uint8_t pd_header_msg_id(uint16_t h) {
    return (h >> 9) & 7;
}
inline uint8_t pd_header_objects(uint16_t h) {
    return (h >> 12) & 7;
}
inline bool pd_header_extended(uint16_t h) {
    return (h >> 15) & 1;
}
// Power role source and data role DFP.
inline bool pd_header_from_source(uint16_t h) {
    return ((h >> 8) & 1) && ((h >> 5) & 1);
}

inline uint16_t pd_read_header(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void pd_write_header(uint8_t* p, uint16_t h) {
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(h >> 8);
}
inline uint32_t pd_read_object(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void pd_write_object(uint8_t* p, uint32_t o) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(o >> (8 * i));
}

// A source object: fixed supply (type 0) or programmable supply (augmented type 3 with APDO
// type 0). Currents above 3 A are taken as 3 A. False for battery, variable and other objects.
inline bool pd_parse_source_object(uint32_t o, uint32_t* vmin, uint32_t* vmax, uint32_t* imax,
                                   bool* is_fixed) {
    const uint32_t type = o >> 30;
    if (type == 0) {
        *vmin = *vmax = ((o >> 10) & 0x3FF) * 50;
        const uint32_t current = o & 0x3FF;
        *imax = current > 300 ? 3000 : current * 10;
        *is_fixed = true;
        return true;
    }
    if (type == 3 && ((o >> 28) & 3) == 0) {
        *vmin = ((o >> 8) & 0xFF) * 100;
        *vmax = ((o >> 17) & 0xFF) * 100;
        const uint32_t current = o & 0x7F;
        *imax = current > 60 ? 3000 : current * 50;
        *is_fixed = false;
        return true;
    }
    return false;
}

constexpr uint32_t PD_RDO_NO_USB_SUSPEND = 1u << 24;
constexpr uint32_t PD_RDO_USB_COMM_CAPABLE = 1u << 25;

inline uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma) {
    const uint32_t units = (current_ma / 10) & 0x3FF;
    return static_cast<uint32_t>(pdo_id & 0xF) << 28 | PD_RDO_NO_USB_SUSPEND |
           PD_RDO_USB_COMM_CAPABLE | units << 10 | units;
}

inline uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma) {
    return static_cast<uint32_t>(pdo_id & 0xF) << 28 | PD_RDO_NO_USB_SUSPEND |
           PD_RDO_USB_COMM_CAPABLE | ((voltage_mv / 20) & 0xFFF) << 9 | ((current_ma / 50) & 0x7F);
}

// A fixed sink object with only the USB-communications-capable flag (bit 26).
inline uint32_t pd_sink_fixed(uint32_t voltage_mv, uint32_t current_ma) {
    return 1u << 26 | ((voltage_mv / 50) & 0x3FF) << 10 | ((current_ma / 10) & 0x3FF);
}
