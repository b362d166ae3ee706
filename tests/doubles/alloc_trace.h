// Compiled into the dialog sources of test builds (-include): routes their
// heap calls through a recorder, so tests see every block taken and given back.
#ifndef QUORVANE_TESTS_ALLOC_TRACE_H
#define QUORVANE_TESTS_ALLOC_TRACE_H

#include <stddef.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif
void *TraceMalloc(size_t size);
void TraceFree(void *block);
#ifdef __cplusplus
}
#endif

#define malloc TraceMalloc
#define free TraceFree

#endif
