#include "AsciiFrame.h"

#include "Crc16.h"

namespace mbcore {

namespace {

int hexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower-case digits are not accepted on this line
}

} // namespace

void encodeAsciiFrame(char startLetter, const uint8_t *frame, std::size_t len, std::vector<uint8_t> &out)
{
    out.clear();
    out.reserve(len * 2 + 2);
    out.push_back(uint8_t(startLetter));
    for (std::size_t i = 0; i < len; ++i) {
        const auto pair = asciiHexPair(frame[i]);
        out.push_back(uint8_t(pair[0]));
        out.push_back(uint8_t(pair[1]));
    }
    out.push_back(uint8_t(';'));
}

AsciiDecoder::Result AsciiDecoder::feed(uint8_t c)
{
    if (c == (master ? 'S' : 'M')) {
        inFrame_ = true;
        expectHigh_ = true;
        count_ = 0;
        full_ = false;
        overflow_ = false;
        return Result::Started;
    }
    const int d = hexDigit(c);
    if (d >= 0) {
        if (!inFrame_) {
            // A master resets at every stray digit; a slave waits quietly for the next request.
            if (!master)
                return Result::None;
            reset();
            return Result::Reset;
        }
        if (expectHigh_) {
            pending_ = uint8_t(d << 4);
            expectHigh_ = false;
            return Result::None;
        }
        const uint8_t b = uint8_t(pending_ | d);
        const bool addressOk = master ? b == address : (b == address || b == 0);
        if (count_ == 0 && !addressOk) {
            reset();
            return Result::Reset;
        }
        if (count_ < kBufferSize)
            buffer_[count_++] = b;
        else
            overflow_ = true;
        full_ = count_ >= kBufferSize;
        expectHigh_ = true;
        return Result::None;
    }
    // A frame longer than the buffer lost its tail, CRC included; its stored start may still
    // end in a valid-looking CRC and must not be taken for the whole frame.
    if (c == ';' && inFrame_ && count_ >= kAsciiMinFrameLength && !overflow_) {
        const uint16_t crc = crc16Modbus(buffer_.data(), count_ - 2u);
        if (buffer_[count_ - 2u] == uint8_t(crc & 0xFF) && buffer_[count_ - 1u] == uint8_t(crc >> 8)) {
            // The frame is taken once: a second ";" finds no open frame.
            inFrame_ = false;
            return Result::Accepted;
        }
    }
    reset();
    return Result::Reset;
}

} // namespace mbcore
