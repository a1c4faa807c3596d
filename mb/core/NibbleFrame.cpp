/*
 * Turns a frame buffer into line characters and line characters back into a frame. For sending,
 * finishFrame completes the header and CRC around the data, then encodeFrame splits each byte in
 * two. For receiving, feed takes one character per call and keeps its progress between calls,
 * until it reports a frame accepted or dropped.
 */
#include "NibbleFrame.h"

#include "Crc16.h"

namespace mbcore {

void encodeFrame(const uint8_t *frame, std::size_t len, std::vector<uint8_t> &out)
{
    out.clear();
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        const auto pair = encodeFrameByte(frame[i], i == 0, i + 1 == len);
        out.push_back(pair[0]);
        out.push_back(pair[1]);
    }
}

std::size_t finishFrame(uint8_t *frame, uint8_t address, uint8_t id, uint8_t command, std::size_t n)
{
    frame[0] = address;
    frame[1] = id;
    frame[2] = command;
    // The CRC covers the header too, so the three header bytes must be in place first. With n = 2
    // it runs over 5 bytes, lands in frame[5] and frame[6], and the length is 7.
    const uint16_t crc = crc16Modbus(frame, n + 3);
    frame[n + 3] = uint8_t(crc & 0xFF);
    frame[n + 4] = uint8_t(crc >> 8);
    return n + 5;
}

NibbleDecoder::Result NibbleDecoder::feed(uint8_t c)
{
    lastChar_ = c;
    if (!(c & 0x40)) {
        pendingLow_ = c & 0x0F;
        return Result::None;
    }
    // Characters 0x01 and 0xC8 give 0x81: low nibble 1, high nibble 8, and the 0x80 mark opens a
    // frame.
    const uint8_t b = uint8_t(((c & 0x0F) << 4) | pendingLow_);

    if (c & 0x80) {
        bool pass = false;
        switch (check) {
        case StartCheck::Master:
            // An answer has bit 7 set in its first byte, a request has it clear. Only four bits
            // are compared, so a masterAddress above 15 would never match.
            pass = (b & 0x80) && (b & 0x0F) == masterAddress;
            break;
        case StartCheck::Slave:
            pass = !(b & 0x80) && ((b & 0x0F) == (slaveAddress & 0x0F) || (b & 0x0F) == 0);
            break;
        case StartCheck::Diagnostic:
            pass = true;
            break;
        }
        if (!pass) {
            reset();
            return Result::Reset;
        }
        buffer_[0] = b;
        count_ = 1;
        full_ = false;
        overflow_ = false;
        return Result::Started;
    }

    // A zero count means no frame is open, so bytes after a rejected start are ignored until the
    // next start mark.
    if (count_ == 0)
        return Result::None;

    if (count_ < kBufferSize)
        buffer_[count_++] = b;
    else
        overflow_ = true;
    full_ = count_ >= kBufferSize;

    if (!(c & 0x20))
        return Result::None;

    // A frame longer than the buffer lost its tail, CRC included; its stored start may still
    // look valid and must not be taken for the whole frame.
    if (count_ < kMinFrameLength || overflow_) {
        reset();
        return Result::Reset;
    }
    const uint16_t crc = crc16Modbus(buffer_.data(), count_ - 2u);
    if (buffer_[count_ - 2u] == uint8_t(crc & 0xFF) && buffer_[count_ - 1u] == uint8_t(crc >> 8))
        return Result::Accepted;
    reset();
    return Result::Reset;
}

} // namespace mbcore
