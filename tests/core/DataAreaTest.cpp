/*
 * Checks how values are laid out for sending and read back from received frames, and what happens
 * at the limits. Puts write low byte first at a send index that counts from 1, and the number of
 * bytes to send follows the furthest normal put. Received frames lose their header and check bytes
 * on acceptance, after which gets read at a separate index and are bounded by the number of bytes
 * received. The largest data part is 8187 bytes, the 8192-byte buffer less three header and two
 * check bytes.
 */
#include "DataArea.h"
#include "NibbleFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace mbcore;

namespace {

// from counts from 1 like the area's own index, hence the - 1. The caller keeps from + n - 1
// within the area, as nothing is checked here.
std::vector<uint8_t> txBytes(DataArea &a, std::size_t from, std::size_t n)
{
    return std::vector<uint8_t>(a.txData() + from - 1, a.txData() + from - 1 + n);
}

// Accepts a frame of three header bytes, the given data and two check bytes.
void receive(DataArea &a, const std::vector<uint8_t> &data)
{
    // The five extra bytes are the 3 header and 2 check bytes passed below. They hold 0xEE, so a
    // get that starts at the wrong offset returns a value the tests do not expect.
    std::vector<uint8_t> frame(data.size() + 5, 0xEE);
    std::copy(data.begin(), data.end(), frame.begin() + 3);
    a.acceptFrame(frame.data(), frame.size(), 3, 2);
}

} // namespace

TEST(DataArea, PutLayoutAndIndex)
{
    DataArea a;
    a.clearTx();
    a.putWord(0x1234);
    a.putInteger(-2);
    EXPECT_EQ(txBytes(a, 1, 6), (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(a.txIndex(), 7);
    EXPECT_EQ(a.dataNumberToSend(), 6);

    // Going back overwrites without shortening the frame.
    a.setTxIndex(1);
    a.putByte(0xAB);
    EXPECT_EQ(a.dataNumberToSend(), 6);
    EXPECT_EQ(a.txIndex(), 2);
    EXPECT_EQ(txBytes(a, 1, 2), (std::vector<uint8_t>{0xAB, 0x12}));

    a.clearTx();
    a.putReal(1.0f);
    EXPECT_EQ(txBytes(a, 1, 4), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    a.putDWord(0x01020304);
    EXPECT_EQ(txBytes(a, 5, 4), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    a.putString("AB");
    EXPECT_EQ(txBytes(a, 9, 3), (std::vector<uint8_t>{'A', 'B', 0}));
    // The real and the double word take 4 bytes each and the string 3 with its terminating zero,
    // 11 in all.
    EXPECT_EQ(a.dataNumberToSend(), 11);

    a.clearTx();
    EXPECT_EQ(a.txIndex(), 1);
    EXPECT_EQ(a.dataNumberToSend(), 0);
    EXPECT_EQ(txBytes(a, 1, 4), (std::vector<uint8_t>(4, 0)));
    EXPECT_EQ(a.txData()[DataArea::kMaxData - 1], 0);
}

TEST(DataArea, DataByteOneFollowsTheHeader)
{
    for (uint8_t header : {uint8_t(3), uint8_t(4)}) {
        DataArea a;
        // The header length decides where data byte 1 lies, so it is set before the put: with 3,
        // the header takes tx[0] to tx[2] and 0x77 lands in tx[3].
        a.setTxHeaderLength(header);
        a.clearTx();
        a.putByte(0x77);
        EXPECT_EQ(a.tx[header], 0x77);
    }
}

TEST(DataArea, IndexAndCountClamps)
{
    struct Case {
        uint16_t written, stored;
    };
    // An index is held within 1 to 8187, so 0 becomes 1 and 8188 becomes 8187. The count below may
    // be 0, which stands for a frame without data.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{8187, 8187}, Case{8188, 8187}, Case{65535, 8187}}) {
        DataArea a;
        a.setTxIndex(c.written);
        a.setRxIndex(c.written);
        EXPECT_EQ(a.txIndex(), c.stored) << c.written;
        EXPECT_EQ(a.rxIndex(), c.stored) << c.written;
    }
    DataArea a;
    a.setDataNumberToSend(9000);
    EXPECT_EQ(a.dataNumberToSend(), 8187);
    a.setDataNumberToSend(0);
    EXPECT_EQ(a.dataNumberToSend(), 0);
}

TEST(DataArea, PutsAtTheEndOfTheArea)
{
    struct Case {
        uint16_t index;
        int size; // 1 byte, 2 word, 4 dword
        bool written;
        uint16_t indexAfter, countAfter;
    };
    // i is the index and s the size of the value. At i + s = 8188 the value's last byte is byte
    // 8187, so it still fits, but the index cannot move past the end. The count stays 0 in those
    // rows because setting the index alone does not raise it.
    const Case cases[] = {
        {8185, 2, true, 8187, 8186}, // i + s = 8187: normal put
        {8186, 2, true, 8186, 0},    // i + s = 8188: stored, index and count stay
        {8187, 1, true, 8187, 0},
        {8187, 2, false, 8187, 0},   // i + s = 8189: dropped
        {8185, 4, false, 8185, 0},
        {8184, 4, true, 8184, 0},
    };
    for (const Case &c : cases) {
        DataArea a;
        a.clearTx();
        a.setTxIndex(c.index);
        if (c.size == 1)
            a.putByte(0xA1);
        else if (c.size == 2)
            a.putWord(0xA2A1);
        else
            a.putDWord(0xA4A3A2A1);
        // 0xA1 is the low byte of each value and so is stored first. After clearTx() this place
        // holds 0, so one byte tells whether the put was carried out.
        EXPECT_EQ(a.txData()[c.index - 1] == 0xA1, c.written) << c.index << "/" << c.size;
        EXPECT_EQ(a.txIndex(), c.indexAfter) << c.index << "/" << c.size;
        EXPECT_EQ(a.dataNumberToSend(), c.countAfter) << c.index << "/" << c.size;
    }

    // A string that does not fit is dropped whole, terminator included.
    DataArea a;
    a.clearTx();
    a.setTxIndex(8185);
    // Three letters and the terminator need 4 bytes, and 8185 + 4 = 8189 is one too many.
    a.putString("xyz");
    EXPECT_EQ(a.txData()[8184], 0);
    a.putString(std::string(9000, 'x'));
    EXPECT_EQ(a.txData()[8184], 0);
    EXPECT_EQ(a.txIndex(), 8185);
}

TEST(DataArea, GetRulesAndLayout)
{
    DataArea a;
    receive(a, {0x34, 0x12, 0x56});
    EXPECT_EQ(a.receivedDataNumber(), 3);
    EXPECT_EQ(a.rxIndex(), 1);

    a.setRxIndex(3);
    // A word at index 3 needs bytes 3 and 4, but only three were received. The get returns 0 and
    // leaves the index, so byte 3 can still be read on its own.
    EXPECT_EQ(a.getWord(), 0);
    EXPECT_EQ(a.rxIndex(), 3);
    EXPECT_EQ(a.getByte(), 0x56);
    EXPECT_EQ(a.rxIndex(), 4);
    EXPECT_EQ(a.getByte(), 0);
    EXPECT_EQ(a.rxIndex(), 4);

    receive(a, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(a.rxIndex(), 1); // every accepted frame starts reading from byte 1
    EXPECT_EQ(a.getInteger(), -2);
    EXPECT_EQ(a.getReal(), 1.0f);
    EXPECT_EQ(a.getWord(), 0x1234);
    EXPECT_EQ(a.getDWord(), 0x12345678u);
    EXPECT_EQ(a.rxIndex(), 15);
    EXPECT_EQ(a.getReal(), 0.0f);

    // Shorter than a header and check bytes: nothing to read.
    const uint8_t tiny[4] = {1, 2, 3, 4};
    // Four bytes are fewer than 3 + 2, so the count must become 0 rather than wrap below zero, and
    // the 14 bytes received before no longer count.
    a.acceptFrame(tiny, 4, 3, 2);
    EXPECT_EQ(a.receivedDataNumber(), 0);
    EXPECT_EQ(a.getByte(), 0);
}

TEST(DataArea, GetsAtTheEndOfTheLargestFrame)
{
    std::vector<uint8_t> data(DataArea::kMaxData);
    // Each byte holds its own 1-based number modulo 256: byte 8186 is 0xFA and byte 8187 is 0xFB,
    // so the word read at 8186 is 0xFBFA.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i + 1);
    DataArea a;
    receive(a, data);
    ASSERT_EQ(a.receivedDataNumber(), 8187);

    a.setRxIndex(8186);
    EXPECT_EQ(a.getWord(), uint16_t(data[8185] | (data[8186] << 8)));
    EXPECT_EQ(a.rxIndex(), 8186); // i + s = 8188: read, index stays
    a.setRxIndex(8187);
    EXPECT_EQ(a.getByte(), data[8186]);
    EXPECT_EQ(a.rxIndex(), 8187);
    EXPECT_EQ(a.getWord(), 0); // runs past the data
    a.setRxIndex(8185);
    EXPECT_EQ(a.getWord(), uint16_t(data[8184] | (data[8185] << 8)));
    EXPECT_EQ(a.rxIndex(), 8187);

    // Raw data: byte 1 is the first received byte, up to a whole buffer of them.
    std::vector<uint8_t> raw(kBufferSize + 100, 0x5A);
    raw[0] = 0x11;
    // The 100 bytes beyond the buffer size are cut off.
    a.acceptRaw(raw.data(), raw.size());
    EXPECT_EQ(a.receivedDataNumber(), kBufferSize);
    a.setRxIndex(1);
    EXPECT_EQ(a.getByte(), 0x11);
    a.setRxIndex(8187);
    // The index still stops at 8187, yet the double word reads bytes 8187 to 8190: gets are
    // bounded by the received count, here 8192, not by the largest data part of a frame.
    EXPECT_EQ(a.getDWord(), 0x5A5A5A5Au);
}
