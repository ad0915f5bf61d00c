// Counts every heap allocation of the process (all threads), for benchmarks that report
// allocations per chunk. Linking heap_counter.cpp replaces the global operator new.
#pragma once

#include <cstdint>

// Allocations made through operator new since the process started.
int64_t heapAllocations();
