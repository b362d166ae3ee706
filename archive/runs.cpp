// The listing run and the extract and test run: open, report, one line per
// file, stop at the first failure, close.
#include "runs.h"

#include <stdlib.h>
#include <string.h>

#include "../shell/quorvane.h"
#include "callback.h"
#include "rarlib.h"
#include "reports.h"

// OpenAndReport gives the library this size without seeing the array, so a buffer passed to it
// must hold at least this much.
enum { COMMENT_BUFFER = 16384 };

static void PrintOwned(char *text)
{
    if (text)
        WinPrint(text);
    free(text);
}

// Opens the archive and writes its information block and comment; the
// handle, or null after the open error text.
static HANDLE OpenAndReport(char *archivePath, unsigned int mode, char *comment)
{
    RAROpenArchiveDataEx open;
    // Fields not set below must reach the library as zero.
    memset(&open, 0, sizeof open);
    open.ArcName = archivePath;
    open.OpenMode = mode;
    open.CmtBuf = comment;
    open.CmtBufSize = COMMENT_BUFFER;
    HANDLE archive = RAROpenArchiveEx(&open);
    // The result code decides, not the handle. After a null return the caller has nothing to
    // report or close.
    if (open.OpenResult != 0) {
        OutOpenArchiveError((int)open.OpenResult, archivePath);
        return NULL;
    }
    ShowArcInfo(open.Flags, archivePath);
    if (open.CmtState == 1)
        ShowComment(comment);
    return archive;
}

void ListArchive(char *archivePath)
{
    static char comment[COMMENT_BUFFER];
    HANDLE archive = OpenAndReport(archivePath, RAR_OM_LIST, comment);
    if (!archive)
        return;
    RARSetCallback(archive, CallbackProc, 0);

    // Static: the record is 10 KB, too much for a callback's stack frame.
    static RARHeaderDataEx header;
    memset(&header, 0, sizeof header);
    // Reuses the archive comment's buffer for file comments; OpenAndReport has already printed
    // what it held.
    header.CmtBuf = comment;
    header.CmtBufSize = COMMENT_BUFFER;

    WinPrint("\r\nFiles:");
    WinPrint("\r\n-------------------------------------");
    int r;
    while ((r = RARReadHeaderEx(archive, &header)) == 0) {
        PrintOwned(ListLineText(header.FileName, header.UnpSize, header.UnpSizeHigh));
        if (header.CmtState == 1)
            ShowComment(comment);
        // Even a listing must process each file: the skip moves the archive on to the next header.
        int p = RARProcessFile(archive, RAR_SKIP, NULL, NULL);
        if (p != 0) {
            OutProcessFileError(p);
            break;
        }
    }
    // A failed file leaves r at 0, so its error is not followed by this line. The normal end of
    // the archive prints nothing either.
    if (r == ERAR_BAD_DATA)
        WinPrint("\r\nFile header broken");
    RARCloseArchive(archive);
}

void ExtractArchive(char *archivePath, int mode)
{
    static char comment[COMMENT_BUFFER];
    HANDLE archive = OpenAndReport(archivePath, RAR_OM_EXTRACT, comment);
    if (!archive)
        return;
    // The library keeps the address of this parameter, which stays valid until the close below.
    // CallbackProc ignores it.
    RARSetCallback(archive, CallbackProc, (LPARAM)&mode);

    RARHeaderData header;
    memset(&header, 0, sizeof header);
    header.CmtBuf = NULL;

    // Any mode other than 0 tests, here and in the operation below.
    const char *verb = mode == 0 ? "Extracting " : "Testing ";
    int operation = mode == 0 ? RAR_EXTRACT : RAR_TEST;
    int r;
    while ((r = RARReadHeader(archive, &header)) == 0) {
        PrintOwned(FileLineText(verb, header.FileName));
        int p = RARProcessFile(archive, operation, NULL, NULL);
        if (p != 0) {
            OutProcessFileError(p);
            break;
        }
        // Follows the name padded by FileLineText, so the marks line up for names up to 45
        // characters.
        WinPrint("[Ok]");
    }
    if (r == ERAR_BAD_DATA)
        WinPrint("\r\nFile header broken");
    RARCloseArchive(archive);
}
