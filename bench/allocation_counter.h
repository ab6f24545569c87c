// Counts the heap allocations made through the global allocation functions
// while counting is on. Linking allocation_counter.cpp replaces them for the
// whole binary.
#pragma once

#include <cstddef>

namespace bench {

void startCountingAllocations();
// The allocations since the start; counting is off afterwards.
std::size_t stopCountingAllocations();

}  // namespace bench
