#ifndef QUORVANE_TESTS_ALLOC_TRACE_LOG_H
#define QUORVANE_TESTS_ALLOC_TRACE_LOG_H

#include <stddef.h>

#include <vector>

// Sizes of the blocks asked for, in order, and how many are still held.
extern std::vector<size_t> allocationSizes;
extern int liveBlocks;

#endif
