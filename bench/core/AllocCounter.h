#pragma once

#include <cstdint>

// Heap allocations made through the global operator new since the program started. The
// operators are replaced in AllocCounter.cpp, a unit of its own so that the compiler sees
// no allocation paired with its release.
uint64_t allocationCount();
