// libFuzzer target for the ASCII frame decoder.
//
// Input layout:
//   byte 0: bit 0 the decoder's side (0 master, taking answers "S"; 1 slave, taking requests
//           "M"), bit 7 builds the line from frame descriptions instead of taking the bytes as
//           line characters
//   byte 1: address (the master's addressed slave, the slave's own address)
//   byte 2: seed for the chunk sizes (1..64 characters each)
//   rest:   line characters, or frame descriptions [kind, length, (length high,) bytes...]:
//           kind bit 0 a correctly coded frame with a valid CRC and the decoder's start letter
//           (else the bytes go to the line as they are), bit 1 one flipped character, bit 2 a
//           second length byte (the first such frame of an input is long, up to 9000 bytes,
//           and takes only two given bytes, its address and a fill byte), bit 3 no ";" at the
//           end, bit 4 the other side's start letter, bit 5 lower-case digits, bits 6-7 the
//           command byte
//
// Every accepted frame must fit the receive buffer (6..8192 bytes), carry a valid CRC over its
// stored bytes, be the whole frame that came over the line (nothing lost in between), end at a
// ";" and begin with an address the decoder takes.

#include "AsciiFrame.h"
#include "Crc16.h"
#include "FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace mbcore;
using fuzzinput::fail;

namespace {

bool isUpperHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void buildLine(bool master, const uint8_t *data, std::size_t size, std::vector<uint8_t> &line)
{
    std::vector<uint8_t> frame;
    std::vector<uint8_t> coded;
    fuzzinput::forEachDescription(data, size, [&](const fuzzinput::Description &d) {
        if (!(d.kind & 0x01)) {
            line.insert(line.end(), d.given, d.given + d.taken);
            return;
        }
        const std::size_t len = d.length;
        frame.assign(len + 6, 0);
        for (std::size_t k = 0; k < len; ++k)
            frame[4 + k] = d.dataByte(k);
        frame[0] = d.taken ? d.given[0] : 1;
        frame[1] = uint8_t(len);
        frame[2] = uint8_t(d.kind >> 6);
        const uint16_t crc = crc16Modbus(frame.data(), len + 4);
        frame[len + 4] = uint8_t(crc);
        frame[len + 5] = uint8_t(crc >> 8);
        const bool ownLetter = !(d.kind & 0x10);
        encodeAsciiFrame((master == ownLetter) ? 'S' : 'M', frame.data(), frame.size(), coded);
        if (d.kind & 0x08)
            coded.pop_back(); // no ";": the frame runs on
        if (d.kind & 0x20)
            for (uint8_t &c : coded)
                if (c >= 'A' && c <= 'F')
                    c = uint8_t(c - 'A' + 'a');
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
    AsciiDecoder decoder;
    decoder.master = !(sel & 1);
    decoder.address = data[1];
    uint32_t seed = data[2] | 1u;
    const uint8_t startLetter = decoder.master ? 'S' : 'M';

    std::vector<uint8_t> line;
    if (sel & 0x80)
        buildLine(decoder.master, data + 3, size - 3, line);
    else
        line.assign(data + 3, data + size);

    // Digits of the open frame as they came over the line, counted apart from the decoder
    // (-1: no frame open): an accepted frame must be all of them, not a truncated start.
    long lineDigits = -1;
    fuzzinput::feedInChunks(line, seed, [&](uint8_t c) {
        const auto result = decoder.feed(c);
        const std::size_t count = decoder.count();
        if (result == AsciiDecoder::Result::Started)
            lineDigits = 0;
        else if (result == AsciiDecoder::Result::Reset)
            lineDigits = -1;
        else if (isUpperHex(c) && lineDigits >= 0)
            ++lineDigits;
        fuzzinput::checkBuffer(decoder);
        if (result == AsciiDecoder::Result::Reset && (count != 0 || decoder.inFrame()))
            fail("reset left a frame open", count);
        if (result == AsciiDecoder::Result::Started && (count != 0 || !decoder.inFrame() || c != startLetter))
            fail("start did not open an empty frame at the start letter", count);
        if (result != AsciiDecoder::Result::Accepted)
            return;
        if (count < kAsciiMinFrameLength)
            fail("accepted frame shorter than 6 bytes", count);
        if (c != ';' || decoder.inFrame())
            fail("accepted without its end character, or left open", count);
        fuzzinput::checkAcceptedCrc(decoder);
        const uint8_t *buf = decoder.buffer();
        if (lineDigits < 0 || std::size_t(lineDigits) / 2 != count)
            fail("accepted frame is not the whole frame on the line", count);
        const bool addressOk = decoder.master ? buf[0] == decoder.address : (buf[0] == decoder.address || buf[0] == 0);
        if (!addressOk)
            fail("accepted frame of another station", count);
        decoder.reset();
        lineDigits = -1;
    });
    return 0;
}
