#pragma once

// ASCII line coding: a start letter ("M" for a request, "S" for an answer), every frame byte as
// two upper-case hexadecimal digits (high nibble first) and ";" at the end. The frame carries the
// same CRC-16/MODBUS as the nibble-pair frames, low byte first, over the bytes before it.

#include "NibbleFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mbcore {

constexpr std::size_t kAsciiMinFrameLength = 6; // address, ID, command, status, CRC low, CRC high

constexpr std::array<char, 2> asciiHexPair(uint8_t b)
{
    constexpr char hex[] = "0123456789ABCDEF";
    return {hex[b >> 4], hex[b & 0x0F]};
}

// Line characters of a whole frame (header, data and CRC already in place).
void encodeAsciiFrame(char startLetter, const uint8_t *frame, std::size_t len, std::vector<uint8_t> &out);

class AsciiDecoder
{
public:
    enum class Result : uint8_t {
        None,     // character consumed, nothing to report
        Started,  // a start letter opened a frame
        Reset,    // the frame (or a stray character) was dropped: the receiver starts afresh
        Accepted, // a complete frame with a valid CRC is in buffer()[0 .. count()-1]
    };

    bool master = true;  // a master takes answers ("S"), a slave takes requests ("M")
    uint8_t address = 1; // master: the slave it addresses; slave: its own address (0 is taken too)

    Result feed(uint8_t c);

    // Drops any frame in progress; every digit is then dropped until the next start letter.
    void reset()
    {
        count_ = 0;
        full_ = false;
        overflow_ = false;
        inFrame_ = false;
    }
    // A master that sends its own request no longer waits for the rest of an earlier answer.
    void leaveFrame() { inFrame_ = false; }

    uint16_t count() const { return count_; }
    bool full() const { return full_; }
    bool inFrame() const { return inFrame_; }
    const uint8_t *buffer() const { return buffer_.data(); }

private:
    uint16_t count_ = 0;
    bool full_ = false;
    bool overflow_ = false; // a byte of the current frame found the buffer full
    bool inFrame_ = false;
    bool expectHigh_ = true;
    uint8_t pending_ = 0;
    std::array<uint8_t, kBufferSize> buffer_{};
};

} // namespace mbcore
