/*
 * Composes the texts of a run as heap strings and sends them to the log through WinPrint. The
 * information block is driven by a table of header flags, while errors go from a result code to a
 * text and then to the log. Opening and processing word some codes differently, and the open
 * errors borrow the processing texts for the rest. File lines are only composed here; the caller
 * prints and frees them.
 */
#include "reports.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../shell/quorvane.h"
#include "rarlib.h"

struct FlagLine {
    unsigned int bit;
    const char *label; // with its line break and tabs
    const char *clear;
};

// Rows print in this order, one for each bit, set or not. The tabs in a label line up the answers,
// so a longer label may need fewer of them.
static const FlagLine flagLines[] = {
    {0x001, "\r\nVolume:\t\t", "no"},      {0x002, "\r\nComment:\t", "no"},
    {0x004, "\r\nLocked:\t\t", "no"},      {0x008, "\r\nSolid:\t\t", "no"},
    {0x010, "\r\nNew naming:\t", "no"},    {0x020, "\r\nAuthenticity:\t", "no"},
    {0x040, "\r\nRecovery:\t", "no"},      {0x080, "\r\nEncr.headers:\t", "no"},
    {0x100, "\r\nFirst volume:\t", "no or older than 3.0"},
};

// Prints a malloc'd text and frees it; a null text prints nothing.
static void PrintOwned(char *text)
{
    if (text)
        WinPrint(text);
    free(text);
}

void ShowArcInfo(unsigned int flags, const char *archivePath)
{
    PrintOwned(vstrcopy("\r\nArchive ", archivePath, "\r\n", (char *)NULL));
    for (const FlagLine &line : flagLines)
        PrintOwned(vstrcopy(line.label, (flags & line.bit) ? "yes" : line.clear, (char *)NULL));
    WinPrint("\r\n-------------------------------------\r\n");
}

void ShowComment(const char *comment)
{
    PrintOwned(vstrcopy("\r\nComment:\r\n", comment, "\r\n", (char *)NULL));
}

char *OpenErrorText(int result, const char *archivePath)
{
    switch (result) {
    case ERAR_NO_MEMORY:
        return vstrcopy("\r\nNot enough memory", (char *)NULL);
    case ERAR_BAD_DATA:
        return vstrcopy("\r\n", archivePath, ": archive header broken", (char *)NULL);
    case ERAR_BAD_ARCHIVE:
        return vstrcopy("\r\n", archivePath, " is not RAR archive", (char *)NULL);
    case ERAR_EOPEN:
        return vstrcopy("\r\nCannot open ", archivePath, (char *)NULL);
    case ERAR_UNKNOWN:
        return vstrcopy("Unknown error", (char *)NULL);
    // Codes the library may give at the open too: worded as for a file, so
    // that a failed open never leaves the log empty.
    case ERAR_UNKNOWN_FORMAT:
    // These five codes must keep a text in ProcessFileErrorText: a null from there would end
    // vstrcopy's argument list early and leave a bare line break.
    case ERAR_ECREATE:
    case ERAR_ECLOSE:
    case ERAR_EREAD:
    case ERAR_EWRITE:
        return vstrcopy("\r\n", ProcessFileErrorText(result), (char *)NULL);
    default:
        return NULL;
    }
}

// Returns string literals, which must not be freed, unlike the result of OpenErrorText.
const char *ProcessFileErrorText(int result)
{
    switch (result) {
    case ERAR_NO_MEMORY:
        return "Not enough memory";
    case ERAR_BAD_DATA:
        return "CRC error";
    case ERAR_BAD_ARCHIVE:
        return "Bad volume";
    case ERAR_UNKNOWN_FORMAT:
        return "Unknown archive format";
    case ERAR_EOPEN:
        return "Volume open error";
    case ERAR_ECREATE:
        return "File create error";
    case ERAR_ECLOSE:
        return "File close error";
    case ERAR_EREAD:
        return "Read error";
    case ERAR_EWRITE:
        return "Write error";
    case ERAR_UNKNOWN:
        return "Unknown error";
    default:
        return NULL;
    }
}

void OutOpenArchiveError(int result, const char *archivePath)
{
    PrintOwned(OpenErrorText(result, archivePath));
}

// Adds no line break, so the error lands behind the padded name that the run has just printed.
void OutProcessFileError(int result)
{
    const char *text = ProcessFileErrorText(result);
    if (text)
        WinPrint(text);
}

enum { NAME_FIELD = 45 };

char *FileLineText(const char *prefix, const char *name)
{
    size_t length = strlen(name);
    // Compared first because the unsigned subtraction would wrap for a long name. A name of 10
    // characters gets 35 blanks, one of 45 or more gets none.
    size_t pad = length < NAME_FIELD ? NAME_FIELD - length : 0;
    char blanks[NAME_FIELD + 1];
    memset(blanks, ' ', pad);
    blanks[pad] = '\0';
    return vstrcopy("\r\n", prefix, name, blanks, (char *)NULL);
}

char *ListLineText(const char *name, unsigned int sizeLow, unsigned int sizeHigh)
{
    // The largest 64-bit size has 20 digits, which fits with its terminator.
    char size[24];
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
    // 4294967301.
    snprintf(size, sizeof size, "%llu", (unsigned long long)sizeHigh << 32 | sizeLow);
    char *line = FileLineText("", name);
    char *text = vstrcopy(line, " [", size, "]", (char *)NULL);
    free(line);
    return text;
}
