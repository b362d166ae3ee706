#ifndef QUORVANE_TESTS_RUNS_DOUBLE_H
#define QUORVANE_TESTS_RUNS_DOUBLE_H

#include "../../archive/runs.h"

struct RunCall {
    const char *run; // "list" or "extract"
    char path[512];
    int mode;        // ExtractArchive's mode, -1 for the listing
};

extern RunCall runCalls[8];
extern int runCallCount;

#endif
