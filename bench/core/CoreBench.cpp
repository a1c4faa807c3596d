// Wire core throughput: CRC, frame coding and the decoder, single-threaded.
// The decoder benchmarks also count heap allocations (a replaced global operator new in this
// binary): "allocs/frame" must stay 0, as the receive path keeps its buffers in the instance.

#include "Crc16.h"
#include "NibbleFrame.h"

#include <benchmark/benchmark.h>

#include "AllocCounter.h"

#include <vector>

using namespace mbcore;

namespace {

std::vector<uint8_t> makeFrame(std::size_t n, uint8_t address)
{
    std::vector<uint8_t> f;
    f.reserve(n + 5);
    f.assign(3, 0);
    for (std::size_t i = 0; i < n; ++i)
        f.push_back(uint8_t(i * 37 + 11));
    f.resize(n + 5);
    finishFrame(f.data(), address, 0, 1, n);
    return f;
}

std::vector<uint8_t> lineOf(const std::vector<uint8_t> &frame)
{
    std::vector<uint8_t> line;
    encodeFrame(frame.data(), frame.size(), line);
    return line;
}

void BM_Crc16(benchmark::State &state)
{
    const auto frame = makeFrame(std::size_t(state.range(0)), 0x01);
    for (auto _ : state) {
        uint16_t crc = crc16Modbus(frame.data(), frame.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_Crc16)->Arg(0)->Arg(102)->Arg(8187);

// Building a request: header, CRC and line characters into a reused buffer.
void BM_EncodeFrame(benchmark::State &state)
{
    const std::size_t n = std::size_t(state.range(0));
    std::vector<uint8_t> frame = makeFrame(n, 0x01);
    std::vector<uint8_t> line;
    line.reserve(2 * frame.size());
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = allocationCount();
        finishFrame(frame.data(), 0x01, 0, 1, n);
        encodeFrame(frame.data(), frame.size(), line);
        allocations += allocationCount() - before;
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] = benchmark::Counter(double(allocations) / double(state.iterations()));
}
BENCHMARK(BM_EncodeFrame)->Arg(0)->Arg(102)->Arg(8187);

// Decoding answers as a master: line characters in, accepted frames out. Bytes are frame bytes
// (two line characters each).
void BM_DecodeFrames(benchmark::State &state)
{
    const std::size_t n = std::size_t(state.range(0));
    const auto frame = makeFrame(n, 0x81);
    const auto line = lineOf(frame);
    NibbleDecoder decoder;
    decoder.check = StartCheck::Master;
    decoder.masterAddress = 1;
    uint64_t accepted = 0;
    uint64_t allocations = 0; // counted around the decoder calls only, not the framework's
    for (auto _ : state) {
        const uint64_t before = allocationCount();
        for (uint8_t c : line)
            if (decoder.feed(c) == NibbleDecoder::Result::Accepted)
                ++accepted;
        allocations += allocationCount() - before;
    }
    if (accepted != uint64_t(state.iterations()))
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["frames/s"] = benchmark::Counter(double(accepted), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] = benchmark::Counter(double(allocations) / double(accepted));
}
BENCHMARK(BM_DecodeFrames)->Arg(0)->Arg(93)->Arg(1000)->Arg(8187);

// Noise the master must wade through: frames for other slaves and damaged frames, interleaved
// with its own answers.
void BM_DecodeMixedTraffic(benchmark::State &state)
{
    std::vector<uint8_t> line;
    auto append = [&](const std::vector<uint8_t> &l) { line.insert(line.end(), l.begin(), l.end()); };
    const auto own = makeFrame(93, 0x81);
    auto damaged = own;
    damaged[10] ^= 0x40;
    append(lineOf(own));
    append(lineOf(makeFrame(93, 0x82)));
    append(lineOf(damaged));
    append(lineOf(makeFrame(102, 0x01)));
    NibbleDecoder decoder;
    decoder.masterAddress = 1;
    uint64_t accepted = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = allocationCount();
        for (uint8_t c : line)
            if (decoder.feed(c) == NibbleDecoder::Result::Accepted)
                ++accepted;
        allocations += allocationCount() - before;
    }
    if (accepted != uint64_t(state.iterations()))
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size() / 2));
    state.counters["allocs/frame"] = benchmark::Counter(double(allocations) / double(accepted));
}
BENCHMARK(BM_DecodeMixedTraffic);

} // namespace

BENCHMARK_MAIN();
