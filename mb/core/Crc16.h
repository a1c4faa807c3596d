#pragma once

#include <cstddef>
#include <cstdint>

namespace mbcore {

// CRC-16/MODBUS: preset 0xFFFF, reflected polynomial 0xA001, no final XOR.
// The bitwise form is kept on purpose: frames are short and it needs no table.
constexpr uint16_t crc16Modbus(const uint8_t *data, std::size_t len, uint16_t crc = 0xFFFF)
{
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? uint16_t((crc >> 1) ^ 0xA001u) : uint16_t(crc >> 1);
    }
    return crc;
}

} // namespace mbcore
