#pragma once

// The component's TX and RX data areas with the put and get rules of its interface.
// Data byte 1 is the first byte after the frame header; multi-byte values are
// little-endian; a put that does not fit is dropped, a get past the received data is 0.

#include "NibbleFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mbcore {

class DataArea
{
public:
    static constexpr uint16_t kMaxData = 8187;
    static constexpr uint16_t kIndexLimit = 8188; // i + s may not exceed this

    // TX frame buffer: header (3 or 4 bytes), data, check bytes. A little slack past 8192 keeps a
    // 4-byte header plus 8187 data bytes plus CRC inside the array.
    std::array<uint8_t, kBufferSize + 8> tx{};
    // RX data area: the whole accepted frame, header included.
    std::array<uint8_t, kBufferSize + 8> rx{};

    uint8_t txHeaderLength() const { return txHeader_; }
    void setTxHeaderLength(uint8_t n) { txHeader_ = n; }
    uint8_t rxHeaderLength() const { return rxHeader_; }

    uint16_t txIndex() const { return txIndex_; }
    void setTxIndex(uint16_t v) { txIndex_ = clampIndex(v); }
    uint16_t rxIndex() const { return rxIndex_; }
    void setRxIndex(uint16_t v) { rxIndex_ = clampIndex(v); }
    uint16_t dataNumberToSend() const { return dataNumberToSend_; }
    void setDataNumberToSend(uint16_t v) { dataNumberToSend_ = v > kMaxData ? kMaxData : v; }
    uint16_t receivedDataNumber() const { return receivedDataNumber_; }

    uint8_t *txData() { return tx.data() + txHeader_; }          // TX data byte 1
    const uint8_t *rxData() const { return rx.data() + rxHeader_; } // RX data byte 1

    void clearTx();

    void put(const uint8_t *bytes, std::size_t size);
    void putByte(uint8_t v) { put(&v, 1); }
    void putWord(uint16_t v);
    void putInteger(int32_t v) { putDWord(uint32_t(v)); }
    void putDWord(uint32_t v);
    void putReal(float v);
    void putString(std::string_view s);

    // Copies size bytes at the RX index into out and moves the index; false (out zeroed,
    // index unmoved) when the value would run past the received data.
    bool get(uint8_t *out, std::size_t size);
    uint8_t getByte();
    uint16_t getWord();
    uint32_t getDWord();
    int32_t getInteger() { return int32_t(getDWord()); }
    float getReal();

    // Takes an accepted frame of count bytes: the whole frame is copied, the data count is
    // count minus header and trailer (0 when that leaves nothing), the RX index returns to 1.
    void acceptFrame(const uint8_t *frame, std::size_t count, uint8_t headerLength, uint8_t trailerLength);
    // Raw data (byte and string modes): data byte 1 is the first byte of bytes.
    void acceptRaw(const uint8_t *bytes, std::size_t count);

private:
    static uint16_t clampIndex(uint16_t v) { return v == 0 ? 1 : (v > kMaxData ? kMaxData : v); }

    uint8_t txHeader_ = 3;
    uint8_t rxHeader_ = 3;
    uint16_t txIndex_ = 1;
    uint16_t rxIndex_ = 1;
    uint16_t dataNumberToSend_ = 0;
    uint16_t receivedDataNumber_ = 0;
};

} // namespace mbcore
