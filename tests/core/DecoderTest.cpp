#include "Crc16.h"
#include "NibbleFrame.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mbcore;

namespace {

using Bytes = std::vector<uint8_t>;

// A complete frame (header, data, CRC) as bytes.
Bytes frameBytes(uint8_t address, uint8_t id, uint8_t cmd, const Bytes &data = {})
{
    Bytes f(data.size() + 5);
    std::copy(data.begin(), data.end(), f.begin() + 3);
    finishFrame(f.data(), address, id, cmd, data.size());
    return f;
}

Bytes lineOf(const Bytes &frame)
{
    Bytes line;
    encodeFrame(frame.data(), frame.size(), line);
    return line;
}

// Feeds characters and collects every accepted frame.
struct Collector {
    NibbleDecoder dec;
    std::vector<Bytes> frames;
    std::vector<NibbleDecoder::Result> results;

    void feed(const Bytes &chunk)
    {
        for (uint8_t c : chunk) {
            const auto r = dec.feed(c);
            results.push_back(r);
            if (r == NibbleDecoder::Result::Accepted)
                frames.emplace_back(dec.buffer(), dec.buffer() + dec.count());
        }
    }
};

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(NibbleDecoder, TwoFramesInOneChunk)
{
    Collector c;
    c.dec.check = StartCheck::Master;
    c.dec.masterAddress = 1;
    const Bytes a = frameBytes(0x81, 0, 0, {1, 2, 3});
    const Bytes b = frameBytes(0x81, 9, 0, {});
    c.feed(cat(lineOf(a), lineOf(b)));
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0], a);
    EXPECT_EQ(c.frames[1], b);
}

TEST(NibbleDecoder, FrameSplitOverThreeChunks)
{
    Collector c;
    c.dec.check = StartCheck::Master;
    c.dec.masterAddress = 3;
    const Bytes f = frameBytes(0x83, 0, 0, {0x5A, 0xA5, 0x00, 0xFF});
    const Bytes line = lineOf(f);
    // Cut inside a character pair and between pairs.
    const Bytes part1(line.begin(), line.begin() + 3);
    const Bytes part2(line.begin() + 3, line.begin() + 10);
    const Bytes part3(line.begin() + 10, line.end());
    c.feed(part1);
    EXPECT_TRUE(c.frames.empty());
    c.feed(part2);
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(c.dec.count(), 5u);
    c.feed(part3);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], f);
}

TEST(NibbleDecoder, DamagedFramesAreDropped)
{
    const Bytes good = frameBytes(0x81, 0, 0, {7, 8});

    Bytes swapped = good;
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);

    // Four bytes with an end mark; its last two bytes even hold the CRC of the first two.
    Bytes four = {0x81, 0x00, 0, 0};
    const uint16_t crc = crc16Modbus(four.data(), 2);
    four[2] = uint8_t(crc);
    four[3] = uint8_t(crc >> 8);

    Bytes flipped = good;
    flipped[3] ^= 0x01;

    for (const Bytes &bad : {swapped, four, flipped}) {
        Collector c;
        c.dec.masterAddress = 1;
        c.feed(lineOf(bad));
        EXPECT_TRUE(c.frames.empty());
        EXPECT_EQ(c.results.back(), NibbleDecoder::Result::Reset);
        EXPECT_EQ(c.dec.count(), 0u);
        // The decoder is ready for the next good frame at once.
        c.feed(lineOf(good));
        ASSERT_EQ(c.frames.size(), 1u);
        EXPECT_EQ(c.frames[0], good);
    }
}

TEST(NibbleDecoder, StartChecksPerMode)
{
    struct Case {
        StartCheck check;
        uint8_t masterAddress, slaveAddress;
        uint8_t startByte;
        bool accepted;
    };
    const Case cases[] = {
        // A master takes answers (bit 7) from the slave it addresses.
        {StartCheck::Master, 1, 1, 0x81, true},
        {StartCheck::Master, 1, 1, 0x82, false},
        {StartCheck::Master, 1, 1, 0x01, false}, // a request, not an answer
        {StartCheck::Master, 15, 1, 0x8F, true},
        {StartCheck::Master, 2, 1, 0xC2, true},  // other high bits are not looked at
        // A slave takes requests to its own address nibble and broadcasts.
        {StartCheck::Slave, 1, 17, 0x01, true},
        {StartCheck::Slave, 1, 17, 0x00, true},
        {StartCheck::Slave, 1, 17, 0x41, true},  // query flag
        {StartCheck::Slave, 1, 17, 0x11, true},  // only the low nibble is compared
        {StartCheck::Slave, 1, 17, 0x02, false},
        {StartCheck::Slave, 1, 17, 0x81, false}, // an answer, not a request
        {StartCheck::Slave, 1, 5, 0x05, true},
        // A listener takes every start byte.
        {StartCheck::Diagnostic, 1, 1, 0x81, true},
        {StartCheck::Diagnostic, 1, 1, 0x07, true},
        {StartCheck::Diagnostic, 1, 1, 0xFF, true},
    };
    for (const Case &k : cases) {
        Collector c;
        c.dec.check = k.check;
        c.dec.masterAddress = k.masterAddress;
        c.dec.slaveAddress = k.slaveAddress;
        const Bytes f = frameBytes(k.startByte, 0x22, 0x01, {0x44});
        c.feed(lineOf(f));
        EXPECT_EQ(c.frames.size(), k.accepted ? 1u : 0u)
            << int(k.check) << " start byte " << int(k.startByte);
        EXPECT_EQ(c.results[1], k.accepted ? NibbleDecoder::Result::Started : NibbleDecoder::Result::Reset);
    }
}

TEST(NibbleDecoder, StartMarkAbandonsTheFrameInProgress)
{
    Collector c;
    c.dec.masterAddress = 1;
    const Bytes first = lineOf(frameBytes(0x81, 0, 0, {1, 2, 3, 4}));
    const Bytes good = frameBytes(0x81, 5, 0, {9});
    // Half a frame, then a whole one.
    c.feed(cat(Bytes(first.begin(), first.begin() + 6), lineOf(good)));
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], good);

    // A foreign start byte also abandons it; the bytes after it are ignored (no frame open).
    Collector d;
    d.dec.masterAddress = 1;
    const Bytes foreign = lineOf(frameBytes(0x82, 0, 0, {1}));
    d.feed(cat(Bytes(first.begin(), first.begin() + 6), foreign));
    EXPECT_TRUE(d.frames.empty());
    EXPECT_EQ(d.dec.count(), 0u);
}

TEST(NibbleDecoder, HighCharacterPairsWithTheLatestLowCharacter)
{
    Collector c;
    c.dec.masterAddress = 1;
    const Bytes f = frameBytes(0x81, 0x34, 0, {});
    Bytes line = lineOf(f);
    // An extra low-nibble character before the start pair: the later one wins.
    line.insert(line.begin(), 0x0F);
    // A stray high character with no frame open is ignored.
    line.insert(line.begin(), 0x45);
    c.feed(line);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], f);
}

TEST(NibbleDecoder, LargestFrameFillsTheBufferExactly)
{
    Bytes data(kBufferSize - 5);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    const Bytes f = frameBytes(0x81, 0, 0, data);
    ASSERT_EQ(f.size(), kBufferSize);
    Collector c;
    c.dec.masterAddress = 1;
    c.feed(lineOf(f));
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], f);
    EXPECT_TRUE(c.dec.full());
}

TEST(NibbleDecoder, OverflowKeepsTheFirstBytesAndDropsTheFrame)
{
    // The first 8192 bytes form a valid frame, but no end mark comes until two bytes later:
    // the frame is longer than the buffer and must not be taken for its truncated start.
    Bytes data(kBufferSize - 5);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    const Bytes head = frameBytes(0x81, 0, 0, data);
    Bytes line;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const auto pair = encodeFrameByte(head[i], i == 0, false);
        line.insert(line.end(), pair.begin(), pair.end());
    }
    Collector c;
    c.dec.masterAddress = 1;
    c.feed(line);
    EXPECT_EQ(c.dec.count(), kBufferSize);
    EXPECT_TRUE(c.dec.full());

    const auto more = encodeFrameByte(0x11, false, false);
    c.feed(Bytes(more.begin(), more.end()));
    EXPECT_EQ(c.dec.count(), kBufferSize); // not stored
    const auto end = encodeFrameByte(0x22, false, true);
    c.feed(Bytes(end.begin(), end.end()));
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(c.dec.count(), 0u);
    EXPECT_FALSE(c.dec.full());

    // Afterwards a normal frame is decoded again.
    const Bytes good = frameBytes(0x81, 1, 0, {1});
    c.feed(lineOf(good));
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], good);
}
