// Recording substitutes for the two runs, for tests of the dispatch.
#include "runs_double.h"

#include <string.h>

RunCall runCalls[8];
int runCallCount;

static void Record(const char *what, const char *path, int mode)
{
    if (runCallCount >= (int)(sizeof runCalls / sizeof runCalls[0]))
        return;
    RunCall &call = runCalls[runCallCount++];
    call.run = what;
    strncpy(call.path, path, sizeof call.path - 1);
    call.mode = mode;
}

void ListArchive(char *archivePath) { Record("list", archivePath, -1); }

void ExtractArchive(char *archivePath, int mode) { Record("extract", archivePath, mode); }
