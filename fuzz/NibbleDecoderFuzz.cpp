// libFuzzer target for the nibble-pair decoder.
//
// Input layout:
//   byte 0: bits 0-1 start check (master, slave, listener; 3 = listener), bit 7 builds the line
//           from frame descriptions instead of taking the bytes as line characters
//   byte 1: address (the master compares it after masking to 0..15, as the component stores it;
//           the slave gets it whole, as MBSlaveOwnAddress may be up to 255)
//   byte 2: seed for the chunk sizes (1..64 characters each)
//   rest:   line characters, or frame descriptions [kind, length, (length high,) bytes...]:
//           kind bit 0 a correctly coded frame with a valid CRC (else the bytes go to the line
//           as they are), bit 1 one flipped character, bit 2 a second length byte (the first
//           such frame of an input is long, up to 9000 bytes, and takes only two given bytes,
//           its address and a fill byte), bit 3 no
//           end mark on the last byte, bits 4-7 the command byte
//
// Every accepted frame must fit the receive buffer (5..8192 bytes), carry a valid CRC over its
// stored bytes, be the whole frame that came over the line (nothing lost in between) and begin
// with a start byte that passes the mode's check.

#include "FuzzInput.h"
#include "NibbleFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace mbcore;
using fuzzinput::fail;

namespace {

bool startPasses(StartCheck check, uint8_t master, uint8_t slave, uint8_t b)
{
    switch (check) {
    case StartCheck::Master:
        return (b & 0x80) && (b & 0x0F) == master;
    case StartCheck::Slave:
        return !(b & 0x80) && ((b & 0x0F) == (slave & 0x0F) || (b & 0x0F) == 0);
    case StartCheck::Diagnostic:
        return true;
    }
    return false;
}

void buildLine(const uint8_t *data, std::size_t size, std::vector<uint8_t> &line)
{
    std::vector<uint8_t> frame;
    std::vector<uint8_t> coded;
    fuzzinput::forEachDescription(data, size, [&](const fuzzinput::Description &d) {
        if (!(d.kind & 0x01)) {
            line.insert(line.end(), d.given, d.given + d.taken);
            return;
        }
        frame.assign(d.length + 5, 0);
        for (std::size_t k = 0; k < d.length; ++k)
            frame[3 + k] = d.dataByte(k);
        const uint8_t addr = d.taken ? d.given[0] : 0x81;
        finishFrame(frame.data(), addr, uint8_t(d.length), uint8_t(d.kind >> 4), d.length);
        encodeFrame(frame.data(), frame.size(), coded);
        if (d.kind & 0x08)
            coded.back() &= uint8_t(~0x20); // no end mark: the frame runs on
        d.damage(coded);
        line.insert(line.end(), coded.begin(), coded.end());
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t sel = data[0];
    const StartCheck check = (sel & 3) == 0 ? StartCheck::Master
                             : (sel & 3) == 1 ? StartCheck::Slave
                                              : StartCheck::Diagnostic;
    NibbleDecoder decoder;
    decoder.check = check;
    decoder.masterAddress = data[1] & 0x0F;
    decoder.slaveAddress = data[1];
    uint32_t seed = data[2] | 1u;

    std::vector<uint8_t> line;
    if (sel & 0x80)
        buildLine(data + 3, size - 3, line);
    else
        line.assign(data + 3, data + size);

    // Bytes of the open frame as they came over the line, counted apart from the decoder: an
    // accepted frame must be all of them, not a truncated start of a longer one.
    std::size_t lineBytes = 0;
    fuzzinput::feedInChunks(line, seed, [&](uint8_t c) {
        const auto result = decoder.feed(c);
        const std::size_t count = decoder.count();
        if (result == NibbleDecoder::Result::Started)
            lineBytes = 1;
        else if (result == NibbleDecoder::Result::Reset)
            lineBytes = 0;
        else if ((c & 0x40) && lineBytes > 0)
            ++lineBytes;
        fuzzinput::checkBuffer(decoder);
        if (decoder.lastChar() != c)
            fail("last character not remembered", count);
        if (result == NibbleDecoder::Result::Reset && count != 0)
            fail("reset left bytes behind", count);
        if (result == NibbleDecoder::Result::Started && count != 1)
            fail("start did not open a one-byte frame", count);
        if (result != NibbleDecoder::Result::Accepted)
            return;
        if (count < kMinFrameLength)
            fail("accepted frame shorter than 5 bytes", count);
        if (!(c & 0x20) || !(c & 0x40))
            fail("accepted without an end mark", count);
        fuzzinput::checkAcceptedCrc(decoder);
        const uint8_t *buf = decoder.buffer();
        if (count != lineBytes)
            fail("accepted frame is not the whole frame on the line", count);
        if (!startPasses(check, decoder.masterAddress, decoder.slaveAddress, buf[0]))
            fail("accepted frame whose start byte fails the check", count);
    });
    return 0;
}
