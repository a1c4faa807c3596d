#pragma once

// What the decoder fuzz targets share: how an input describes frames, how the line is handed to
// a decoder in chunks, the invariants both decoders keep, and how a broken one is reported.

#include "Crc16.h"
#include "NibbleFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzzinput {

[[noreturn]] inline void fail(const char *what, std::size_t count)
{
    std::fprintf(stderr, "decoder invariant broken: %s (count %zu)\n", what, count);
    std::abort();
}

// After every character: the count stays within the receive buffer, and the full flag says
// exactly when it is reached.
template <typename Decoder>
void checkBuffer(const Decoder &decoder)
{
    const std::size_t count = decoder.count();
    if (count > mbcore::kBufferSize)
        fail("count beyond the receive buffer", count);
    if (decoder.full() != (count >= mbcore::kBufferSize))
        fail("buffer-full flag out of step", count);
}

// An accepted frame ends in the CRC of the bytes before it, low byte first.
template <typename Decoder>
void checkAcceptedCrc(const Decoder &decoder)
{
    const std::size_t count = decoder.count();
    const uint8_t *buf = decoder.buffer();
    const uint16_t crc = mbcore::crc16Modbus(buf, count - 2);
    if (buf[count - 2] != uint8_t(crc) || buf[count - 1] != uint8_t(crc >> 8))
        fail("accepted frame with a wrong CRC", count);
}

// One frame description of an input: [kind, length, (length high,) bytes...]. Kind bit 0 asks for
// a correctly coded frame (else the given bytes go to the line as they are) and bit 2 for a
// second length byte; the other bits are the target's own.
struct Description {
    uint8_t kind = 0;
    std::size_t length = 0;         // data bytes of the frame
    const uint8_t *given = nullptr; // the bytes the input gives for it
    std::size_t taken = 0;          // how many

    // Data byte k: the given bytes repeated, so that long frames come from short inputs.
    uint8_t dataByte(std::size_t k) const { return taken ? given[k % taken] : uint8_t(k); }

    // Kind bit 1: one bit of one character of the coded frame flipped.
    void damage(std::vector<uint8_t> &coded) const
    {
        if ((kind & 0x02) && !coded.empty())
            coded[(kind * 31u + length) % coded.size()] ^= uint8_t(1u << (kind % 8));
    }
};

// Calls describe(description) for each frame description of data[0 .. size-1].
template <typename F>
void forEachDescription(const uint8_t *data, std::size_t size, F &&describe)
{
    std::size_t i = 0;
    bool longFrameDone = false;
    while (i < size) {
        Description d;
        d.kind = data[i++];
        d.length = i < size ? data[i++] : 0;
        if ((d.kind & 0x04) && i < size) {
            // Long and overlong frames; one an input, since each costs as much as thousands
            // of short ones.
            const std::size_t high = data[i++];
            if (!longFrameDone)
                d.length = (d.length | (high << 8)) % 9000;
            longFrameDone = true;
        }
        const std::size_t avail = size - i;
        d.taken = d.length < avail ? d.length : avail;
        // A long frame is given by its address and one fill byte only.
        if ((d.kind & 0x05) == 0x05 && d.taken > 2)
            d.taken = 2;
        d.given = data + i;
        describe(d);
        i += d.taken;
    }
}

// Hands the line to feed(character) in chunks of 1 to 64 characters chosen by the seed, each
// chunk in its own allocation, as the transport hands them over: reads past a chunk's end are
// caught by ASan.
template <typename F>
void feedInChunks(const std::vector<uint8_t> &line, uint32_t seed, F &&feed)
{
    std::size_t pos = 0;
    while (pos < line.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 64;
        if (n > line.size() - pos)
            n = line.size() - pos;
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        for (std::size_t k = 0; k < n; ++k)
            chunk[k] = line[pos + k];
        pos += n;
        for (std::size_t k = 0; k < n; ++k)
            feed(chunk[k]);
    }
}

} // namespace fuzzinput
