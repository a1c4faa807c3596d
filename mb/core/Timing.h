#pragma once

#include <cstdint>

namespace mbcore {

// Integer division rounded to the nearest integer, an exact half to the even neighbour.
constexpr uint64_t divRoundHalfEven(uint64_t num, uint64_t den)
{
    const uint64_t q = num / den;
    const uint64_t r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1u)))
        return q + 1;
    return q;
}

// Milliseconds a master request of n data bytes takes on the line: n + 5 frame bytes, two
// characters a byte, ten bit times a character, rounded half to even, plus one.
constexpr uint16_t calculatedTimeOfSending(uint32_t n, uint32_t baud)
{
    if (baud == 0)
        return 0xFFFF;
    const uint64_t ms = divRoundHalfEven(uint64_t(n + 5) * 2 * 10 * 1000, baud) + 1;
    return ms > 0xFFFF ? 0xFFFF : uint16_t(ms);
}

} // namespace mbcore
