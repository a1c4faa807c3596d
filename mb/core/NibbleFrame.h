#pragma once

// Nibble-pair line coding: every frame byte travels as two characters. The first
// carries the low nibble (bit 6 clear); the second carries 0x40 + the high nibble,
// plus 0x80 on the frame's first byte and 0x20 on its last. Frame boundaries come
// from these marks alone, so no silent interval has to be timed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mbcore {

constexpr std::size_t kBufferSize = 8192;   // receive buffer and TX frame buffer
constexpr std::size_t kMinFrameLength = 5;  // address, ID, command/error, CRC low, CRC high

constexpr std::array<uint8_t, 2> encodeFrameByte(uint8_t b, bool first, bool last)
{
    return {uint8_t(b & 0x0F),
            uint8_t(0x40 | (b >> 4) | (first ? 0x80 : 0x00) | (last ? 0x20 : 0x00))};
}

// Line characters of a whole frame (header, data and CRC already in place).
void encodeFrame(const uint8_t *frame, std::size_t len, std::vector<uint8_t> &out);

// Stores header and CRC around data bytes already in frame[3 .. 3+n-1]; returns the frame length.
std::size_t finishFrame(uint8_t *frame, uint8_t address, uint8_t id, uint8_t command, std::size_t n);

// Which start bytes open a frame: a master takes answers of the slave it addresses, a slave
// takes requests to its own address nibble or to the broadcast address, a listener takes all.
enum class StartCheck : uint8_t { Master, Slave, Diagnostic };

class NibbleDecoder
{
public:
    enum class Result : uint8_t {
        None,     // character consumed, nothing to report
        Started,  // a start byte passed the check: a frame is being received
        Reset,    // the frame was dropped (foreign start, too short, bad CRC)
        Accepted, // a complete frame with a valid CRC is in buffer()[0 .. count()-1]
    };

    StartCheck check = StartCheck::Master;
    uint8_t masterAddress = 1; // address a master expects answers from
    uint8_t slaveAddress = 1;  // own address of a slave (low nibble compared)

    Result feed(uint8_t c);

    // Drops any frame in progress. The pending low nibble is deliberately kept: a high-nibble
    // character always pairs with the most recent low-nibble character.
    void reset()
    {
        count_ = 0;
        full_ = false;
        overflow_ = false;
    }

    uint16_t count() const { return count_; }
    bool full() const { return full_; }
    uint8_t lastChar() const { return lastChar_; }
    const uint8_t *buffer() const { return buffer_.data(); }

private:
    uint8_t pendingLow_ = 0;
    uint8_t lastChar_ = 0;
    uint16_t count_ = 0;
    bool full_ = false;
    bool overflow_ = false; // a byte of the current frame found the buffer full
    std::array<uint8_t, kBufferSize> buffer_{};
};

} // namespace mbcore
