// The ASCII frame decoder, fed from byte vectors.

#include "AsciiFrame.h"
#include "Crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mbcore;

namespace {

using Bytes = std::vector<uint8_t>;

// Frame bytes with their CRC appended.
Bytes withCrc(Bytes f)
{
    // The CRC is taken over the frame before the vector grows, so it covers only the bytes passed
    // in. It goes on low byte first: 0x2801 is appended as 0x01, 0x28.
    const uint16_t crc = crc16Modbus(f.data(), f.size());
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

// Encodes a frame as line text: the start letter, two upper-case hex digits for each byte, then
// ";". Six bytes thus give 14 characters. The CRC must already be in the frame, since it is not
// added here.
Bytes lineOf(char start, const Bytes &frame)
{
    Bytes line;
    encodeAsciiFrame(start, frame.data(), frame.size(), line);
    return line;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Plays the receiving program: it hands over one byte at a time and keeps each result, so
// results.back() tells what the last character did. Unless a test sets dec.master to false, the
// decoder acts as a master and takes "S" lines.
struct Collector {
    AsciiDecoder dec;
    std::vector<Bytes> frames;
    std::vector<AsciiDecoder::Result> results;

    void feed(const Bytes &chunk)
    {
        for (uint8_t c : chunk) {
            const auto r = dec.feed(c);
            results.push_back(r);
            if (r == AsciiDecoder::Result::Accepted) {
                // The frame is copied out before reset() gives the buffer up to the next frame.
                frames.emplace_back(dec.buffer(), dec.buffer() + dec.count());
                dec.reset();
            }
        }
    }
};

} // namespace

TEST(AsciiDecoder, RequestOnTheLine)
{
    // Address 1, ID 0, command 3, status 0, no data: CRC 0x2801, low byte first.
    const Bytes f = withCrc({1, 0, 3, 0});
    EXPECT_EQ(lineOf('M', f), text("M010003000128;"));

    Collector slave;
    slave.dec.master = false;
    slave.dec.address = 1;
    slave.feed(text("M010003000128;"));
    ASSERT_EQ(slave.frames.size(), 1u);
    EXPECT_EQ(slave.frames[0], f);
}

TEST(AsciiDecoder, AcceptanceChecks)
{
    const Bytes answer = withCrc({1, 0, 3, 0, 0x42});
    Bytes swapped = answer;
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    // The data byte 0xAB guarantees hex letters on the line, so lowering them really changes it.
    // The start letter "S" lies outside A to F and stays as it is.
    Bytes lower = lineOf('S', withCrc({1, 0, 3, 0, 0xAB}));
    for (uint8_t &c : lower)
        if (c >= 'A' && c <= 'F')
            c = uint8_t(c - 'A' + 'a');
    struct Case {
        const char *what;
        bool master;
        uint8_t address;
        Bytes line;
        bool accepted;
    };
    // Most refused lines carry a correct CRC, so that only the named property can be the reason.
    // Four bytes plus CRC make the shortest frame, six bytes; three plus CRC make five and are
    // refused. Without its carriage return, that line would be the accepted shortest frame.
    // Address 0x17 shares its low digit with station 7, which shows that both digits are compared.
    const Case cases[] = {
        {"answer", true, 1, lineOf('S', answer), true},
        {"shortest frame", true, 1, lineOf('S', withCrc({1, 0, 3, 0})), true},
        {"five bytes", true, 1, lineOf('S', withCrc({1, 0, 3})), false},
        {"another station", true, 2, lineOf('S', answer), false},
        {"a request is no answer", true, 1, lineOf('M', answer), false},
        {"swapped CRC", true, 1, lineOf('S', swapped), false},
        {"lower-case digits", true, 1, lower, false},
        {"carriage return inside", true, 1, text("S010003\r000128;"), false},
        {"slave, own address", false, 7, lineOf('M', withCrc({7, 0, 1, 0})), true},
        {"slave, broadcast", false, 7, lineOf('M', withCrc({0, 0, 1, 0})), true},
        {"slave, other address", false, 7, lineOf('M', withCrc({8, 0, 1, 0})), false},
        {"slave, the whole address byte counts", false, 7, lineOf('M', withCrc({0x17, 0, 1, 0})), false},
        {"slave takes no answer", false, 1, lineOf('S', withCrc({1, 0, 1, 0})), false},
    };
    for (const Case &k : cases) {
        Collector c;
        c.dec.master = k.master;
        c.dec.address = k.address;
        c.feed(k.line);
        EXPECT_EQ(c.frames.size(), k.accepted ? 1u : 0u) << k.what;
        // A refused line must also end the frame, or the decoder would still be inside it when the
        // next one arrives.
        EXPECT_FALSE(c.dec.inFrame()) << k.what;
    }
}

TEST(AsciiDecoder, StrayDigitsAndRestarts)
{
    const Bytes good = withCrc({1, 5, 3, 0, 9});
    // A master resets at a digit outside a frame; a slave ignores it. Both take the next frame.
    for (bool master : {true, false}) {
        Collector c;
        c.dec.master = master;
        c.dec.address = 1;
        c.feed(text("0"));
        EXPECT_EQ(c.results.back(), master ? AsciiDecoder::Result::Reset : AsciiDecoder::Result::None);
        c.feed(lineOf(master ? 'S' : 'M', good));
        ASSERT_EQ(c.frames.size(), 1u) << master;
        EXPECT_EQ(c.frames[0], good);
    }
    // A start letter in the middle of a frame starts it again; a second ";" takes nothing.
    Collector c;
    c.dec.address = 1;
    // The broken-off start holds bytes 01 and 05. Had they been kept, they would stand before the
    // whole frame and its CRC would no longer match.
    Bytes line = text("S0105");
    const Bytes whole = lineOf('S', good);
    line.insert(line.end(), whole.begin(), whole.end());
    line.push_back(';');
    c.feed(line);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], good);
    EXPECT_EQ(c.results.back(), AsciiDecoder::Result::Reset);
}

TEST(AsciiDecoder, LargestFrameFillsTheBufferExactly)
{
    Bytes f = {1, 0, 3, 0};
    // Filling stops two bytes short of the buffer, leaving room for the CRC: 8190 + 2 = 8192.
    for (std::size_t i = 4; i < kBufferSize - 2; ++i)
        f.push_back(uint8_t(i * 7));
    f = withCrc(f);
    ASSERT_EQ(f.size(), kBufferSize);
    Collector c;
    c.dec.address = 1;
    const Bytes line = lineOf('S', f);
    // Everything but the ";" is fed first. A full buffer is not yet an overlong frame, and it is
    // accepted only once the terminator arrives.
    c.feed(Bytes(line.begin(), line.end() - 1));
    EXPECT_TRUE(c.dec.full());
    c.feed(Bytes{';'});
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], f);
}

TEST(AsciiDecoder, OverlongFrameIsDroppedEvenWhenItsStoredStartLooksValid)
{
    // The first 8192 bytes end in the CRC of the bytes before them, but the frame goes on:
    // it is longer than the buffer and must not be taken for its truncated start.
    Bytes head = {1, 0, 3, 0};
    for (std::size_t i = 4; i < kBufferSize - 2; ++i)
        head.push_back(uint8_t(i));
    head = withCrc(head);
    ASSERT_EQ(head.size(), kBufferSize);
    Bytes whole = head;
    whole.push_back(0x55);
    Collector c;
    c.dec.address = 1;
    // The line carries 8192 + 1 + 2 = 8195 bytes, and its own CRC is right as well, so length is
    // the only ground for dropping it.
    c.feed(lineOf('S', withCrc(whole)));
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(c.results.back(), AsciiDecoder::Result::Reset);
    EXPECT_EQ(c.dec.count(), 0u);
    EXPECT_FALSE(c.dec.full());

    // Afterwards a normal frame is decoded again.
    const Bytes good = withCrc({1, 1, 3, 0, 7});
    // The same collector goes on, to show that the overflow leaves nothing behind that spoils the
    // next frame.
    c.feed(lineOf('S', good));
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], good);
}
