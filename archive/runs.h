// The two runs that the mode letter starts.
#ifndef QUORVANE_ARCHIVE_RUNS_H
#define QUORVANE_ARCHIVE_RUNS_H

// Lists the archive: information block, comment, one line per file.
void ListArchive(char *archivePath);

// Extracts (mode 0) or tests (mode 1) every file, stopping at the first failure.
void ExtractArchive(char *archivePath, int mode);

#endif
