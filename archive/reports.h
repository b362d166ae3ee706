// The report texts of a run: information block, comment block, error texts
// and file lines. Each text is composed whole before it reaches the log.
#ifndef QUORVANE_ARCHIVE_REPORTS_H
#define QUORVANE_ARCHIVE_REPORTS_H

void ShowArcInfo(unsigned int flags, const char *archivePath);
void ShowComment(const char *comment);
void OutOpenArchiveError(int result, const char *archivePath);
void OutProcessFileError(int result);

// The texts themselves, malloc'd (null where a code has no text); the caller frees them.
char *OpenErrorText(int result, const char *archivePath);
const char *ProcessFileErrorText(int result);
// "\r\n", the prefix, the name padded to 45 characters (never cut).
char *FileLineText(const char *prefix, const char *name);
// The listing's line: padded name, " [", the 64-bit size, "]".
char *ListLineText(const char *name, unsigned int sizeLow, unsigned int sizeHigh);

#endif
