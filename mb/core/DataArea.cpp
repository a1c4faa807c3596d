/*
 * Keeps the payload being built and the payload last received, each walked by its own one-based
 * index. The typed puts break a value into bytes and all end in put, which moves the TX index and
 * raises the count to send. The typed gets all end in get, which checks against the received count
 * that acceptFrame or acceptRaw has set.
 */
#include "DataArea.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mbcore {

// Clears from data byte 1 at the current header length, so the header bytes before it keep their
// values.
void DataArea::clearTx()
{
    txIndex_ = 1;
    dataNumberToSend_ = 0;
    std::memset(txData(), 0, kMaxData);
}

void DataArea::put(const uint8_t *bytes, std::size_t size)
{
    const std::size_t i = txIndex_;
    if (i + size > kIndexLimit)
        return;
    std::memcpy(txData() + (i - 1), bytes, size);
    if (i + size <= kMaxData) {
        txIndex_ = uint16_t(i + size);
        // The count only grows: after a putDWord at index 1 it is 4, and going back to index 1 for
        // a putWord rewrites two bytes but leaves it at 4.
        dataNumberToSend_ = std::max<uint16_t>(dataNumberToSend_, uint16_t(i + size - 1));
    }
}

void DataArea::putWord(uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
}

void DataArea::putDWord(uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
}

void DataArea::putReal(float v)
{
    putDWord(std::bit_cast<uint32_t>(v));
}

void DataArea::putString(std::string_view s)
{
    // One put for the text and its terminator, so a string that does not fit is dropped whole.
    if (s.size() + 1 > kIndexLimit)
        return;
    uint8_t buf[kIndexLimit];
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = 0;
    put(buf, s.size() + 1);
}

bool DataArea::get(uint8_t *out, std::size_t size)
{
    const std::size_t i = rxIndex_;
    // With 4 bytes received and the index at 3, a four-byte get would end at byte 6, so it yields
    // zeros and the index stays at 3.
    if (i + size - 1 > receivedDataNumber_) {
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, rxData() + (i - 1), size);
    if (i + size <= kMaxData)
        rxIndex_ = uint16_t(i + size);
    return true;
}

uint8_t DataArea::getByte()
{
    uint8_t b = 0;
    get(&b, 1);
    return b;
}

uint16_t DataArea::getWord()
{
    uint8_t b[2];
    get(b, 2);
    return uint16_t(b[0] | (b[1] << 8));
}

uint32_t DataArea::getDWord()
{
    uint8_t b[4];
    get(b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

float DataArea::getReal()
{
    return std::bit_cast<float>(getDWord());
}

void DataArea::acceptFrame(const uint8_t *frame, std::size_t count, uint8_t headerLength, uint8_t trailerLength)
{
    count = std::min(count, kBufferSize);
    std::memcpy(rx.data(), frame, count);
    rxHeader_ = headerLength;
    const std::size_t overhead = std::size_t(headerLength) + trailerLength;
    // A 10-byte frame with a 3-byte header and a 2-byte trailer holds 5 data bytes. The test comes
    // first because the unsigned subtraction would wrap on a shorter frame.
    receivedDataNumber_ = count > overhead ? uint16_t(count - overhead) : 0;
    rxIndex_ = 1;
}

void DataArea::acceptRaw(const uint8_t *bytes, std::size_t count)
{
    count = std::min(count, kBufferSize);
    std::memcpy(rx.data(), bytes, count);
    rxHeader_ = 0;
    receivedDataNumber_ = uint16_t(count);
}

} // namespace mbcore
