/*
 * Records each requested size and keeps a running count of blocks around malloc and free.
 */
#include "alloc_trace_log.h"

#include <stdlib.h>

std::vector<size_t> allocationSizes;
int liveBlocks;

extern "C" void *TraceMalloc(size_t size)
{
    allocationSizes.push_back(size);
    liveBlocks++;
    return malloc(size);
}

extern "C" void TraceFree(void *block)
{
    // Freeing null gives no block back, so it must not lower the count.
    if (block)
        liveBlocks--;
    free(block);
}
