/*
 * Pins the bytes that go over the line: first the CRC-16, then the building of a frame, then its
 * coding as two characters per byte. A frame is three header bytes, the data, then the CRC with
 * its low byte first. finishFrame fills in all but the data, which the caller has already put at
 * offset 3, and encodeFrame turns the result into characters.
 */
#include "Crc16.h"
#include "NibbleFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mbcore;

TEST(Crc16, ModbusCheckValue)
{
    const char *digits = "123456789";
    EXPECT_EQ(crc16Modbus(reinterpret_cast<const uint8_t *>(digits), std::strlen(digits)), 0x4B37);
    EXPECT_EQ(crc16Modbus(nullptr, 0), 0xFFFF);
    // Feeding in two parts continues the same register.
    const auto *p = reinterpret_cast<const uint8_t *>(digits);
    // The register left by the first four digits is the start value for the other five; starting
    // again at 0xFFFF would break the chain.
    EXPECT_EQ(crc16Modbus(p + 4, 5, crc16Modbus(p, 4)), 0x4B37);
}

TEST(NibbleFrame, ShortestRequestAndItsLineCharacters)
{
    uint8_t frame[8] = {};
    ASSERT_EQ(finishFrame(frame, 0x01, 0x00, 0x01, 0), 5u);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 5), (std::vector<uint8_t>{0x01, 0x00, 0x01, 0xE1, 0xC0}));

    std::vector<uint8_t> line;
    // The last byte, 0xC0, goes out as 0x00 and 0x6C: its high nibble 0xC, plus 0x40 for a high
    // character, plus 0x20 for the end of the frame.
    encodeFrame(frame, 5, line);
    EXPECT_EQ(line, (std::vector<uint8_t>{0x01, 0xC0, 0x00, 0x40, 0x01, 0x40, 0x01, 0x4E, 0x00, 0x6C}));
}

TEST(NibbleFrame, ByteCodingByPosition)
{
    struct Case {
        bool first, last;
        uint8_t lo, hi;
    };
    const Case cases[] = {
        {false, false, 0x0A, 0x45},
        {true, false, 0x0A, 0xC5},
        {false, true, 0x0A, 0x65},
        {true, true, 0x0A, 0xE5},
    };
    for (const Case &c : cases) {
        const auto pair = encodeFrameByte(0x5A, c.first, c.last);
        EXPECT_EQ(pair[0], c.lo) << c.first << c.last;
        EXPECT_EQ(pair[1], c.hi) << c.first << c.last;
    }
    // Every byte value: the low character never has bit 6 set, the high one always does.
    for (int b = 0; b < 256; ++b) {
        const auto pair = encodeFrameByte(uint8_t(b), false, false);
        EXPECT_EQ(pair[0] & 0xF0, 0);
        EXPECT_EQ(pair[1] & 0xF0, 0x40);
        EXPECT_EQ(((pair[1] & 0x0F) << 4) | pair[0], b);
    }
}

TEST(NibbleFrame, DataAndCrcPositions)
{
    uint8_t frame[16] = {};
    const uint8_t data[] = {0x10, 0x20, 0x30};
    std::memcpy(frame + 3, data, 3);
    // The last argument counts data bytes only: 3 header + 3 data + 2 CRC = 8. The CRC therefore
    // covers 6 bytes and starts at index 6.
    const std::size_t len = finishFrame(frame, 0x81, 0x07, 0x00, 3);
    ASSERT_EQ(len, 8u);
    EXPECT_EQ(frame[0], 0x81);
    EXPECT_EQ(frame[1], 0x07);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[3], 0x10);
    EXPECT_EQ(frame[5], 0x30);
    const uint16_t crc = crc16Modbus(frame, 6);
    EXPECT_EQ(frame[6], crc & 0xFF);
    EXPECT_EQ(frame[7], crc >> 8);
    // A whole frame including its CRC leaves a zero register.
    EXPECT_EQ(crc16Modbus(frame, len), 0);
}
