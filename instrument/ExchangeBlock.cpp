#include "ExchangeBlock.h"

#include "DataArea.h"

#include <algorithm>
#include <memory>

namespace vq {

int32_t &RequestBlock::inCalLow(int rangeIndex)
{
    int32_t *const fields[kRangeCount] = {&InCalLow1, &InCalLow2, &InCalLow3, &InCalLow4,
                                          &InCalLow5, &InCalLow6, &InCalLow7};
    return *fields[std::clamp(rangeIndex, 0, int(kRangeCount) - 1)];
}

int32_t &RequestBlock::inCalHigh(int rangeIndex)
{
    int32_t *const fields[kRangeCount] = {&InCalHigh1, &InCalHigh2, &InCalHigh3, &InCalHigh4,
                                          &InCalHigh5, &InCalHigh6, &InCalHigh7};
    return *fields[std::clamp(rangeIndex, 0, int(kRangeCount) - 1)];
}

void DataAreaPort::MBPutByte(uint8_t v) { area.putByte(v); }
void DataAreaPort::MBPutWord(uint16_t v) { area.putWord(v); }
void DataAreaPort::MBPutInteger(int32_t v) { area.putInteger(v); }
void DataAreaPort::MBPutReal(float v) { area.putReal(v); }
uint8_t DataAreaPort::MBGetByte() { return area.getByte(); }
uint16_t DataAreaPort::MBGetWord() { return area.getWord(); }
uint32_t DataAreaPort::MBGetDWord() { return area.getDWord(); }
int32_t DataAreaPort::MBGetInteger() { return area.getInteger(); }
float DataAreaPort::MBGetReal() { return area.getReal(); }

namespace {

// Data areas are large fixed arrays; one per thread keeps the vector helpers allocation-light.
mbcore::DataArea &scratchArea()
{
    thread_local auto area = std::make_unique<mbcore::DataArea>();
    return *area;
}

template <class Block, class Pack>
std::vector<uint8_t> encode(const Block &b, Pack pack)
{
    mbcore::DataArea &area = scratchArea();
    area.clearTx();
    DataAreaPort port{area};
    pack(port, b);
    return {area.txData(), area.txData() + area.dataNumberToSend()};
}

mbcore::DataArea &loaded(std::span<const uint8_t> payload)
{
    mbcore::DataArea &area = scratchArea();
    const std::size_t n = std::min<std::size_t>(payload.size(), mbcore::DataArea::kMaxData);
    static const uint8_t none = 0;
    area.acceptRaw(n ? payload.data() : &none, n);
    area.setRxIndex(1);
    return area;
}

} // namespace

std::vector<uint8_t> encodeRequest(const RequestBlock &b)
{
    return encode(b, [](DataAreaPort &p, const RequestBlock &x) { packRequest(p, x); });
}

std::vector<uint8_t> encodeReply(const ReplyBlock &b)
{
    return encode(b, [](DataAreaPort &p, const ReplyBlock &x) { packReply(p, x); });
}

RequestBlock decodeRequest(std::span<const uint8_t> payload)
{
    DataAreaPort port{loaded(payload)};
    return unpackRequest(port);
}

ReplyBlock decodeReply(std::span<const uint8_t> payload)
{
    DataAreaPort port{loaded(payload)};
    return unpackReply(port);
}

} // namespace vq
