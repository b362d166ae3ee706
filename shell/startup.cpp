/*
 * Turns the raw command line into a mode letter and an archive path, and composes the start-up
 * texts. CommandTail has to run first, because SplitTail takes the first character it gets as the
 * mode letter. SplitTail does not judge that letter, so an unknown one still gives TAIL_RUN and is
 * turned down later by ModeOf.
 */
#include "startup.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

const char szAppName[] = "Quorvane";
const char szClassName[] = "Quorvane_Class";
const char szVersion[] = QUORVANE_VERSION;

static const char szAuthor[] = "the Quorvane team";
static const char szContact[] = " [team@quorvane.example]";

const char szPathTooLong[] =
    "Error: the archive path is too long.\nPaths of more than 511 characters cannot be opened.";
const char szInvalidParameter[] = "Error: invalid parameter.\nPlease reinstall the program.";

char param[2];
char file[MAX_ARCHIVE_PATH + 1];

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char *CommandTail(const char *line)
{
    while (IsBlank(*line))
        line++;
    // A quoted program name may contain blanks; without a closing quote the rest of the line
    // belongs to it and the tail is empty.
    if (*line == '"') {
        const char *close = strchr(line + 1, '"');
        line = close ? close + 1 : line + strlen(line);
    } else {
        while (*line && !IsBlank(*line))
            line++;
    }
    while (IsBlank(*line))
        line++;
    return line;
}

// For "Xa.rar" n is 6: paramOut gets "X" and six bytes go to fileOut, "a.rar" and its terminator.
// A 512-character tail carries a 511-character path and still fits; one more is refused.
TailAction SplitTail(const char *tail, char *paramOut, char *fileOut)
{
    size_t n = strlen(tail);
    if (n < 2)
        return TAIL_ABOUT;
    // Cutting the path would open a different file, so a long one is refused whole.
    if (n - 1 > MAX_ARCHIVE_PATH)
        return TAIL_TOO_LONG;
    paramOut[0] = tail[0];
    paramOut[1] = '\0';
    memcpy(fileOut, tail + 1, n); // the n - 1 path characters and the terminator
    return TAIL_RUN;
}

ModeRun ModeOf(char letter)
{
    // The cast keeps bytes above 127 from reaching toupper as negative values, which it does not
    // accept.
    switch (toupper((unsigned char)letter)) {
    case 'X':
        return MODE_EXTRACT;
    case 'T':
        return MODE_TEST;
    case 'L':
        return MODE_LIST;
    default:
        return MODE_INVALID;
    }
}

// Reads the arguments twice, first to size the block, then to fill it, so the list has to end with
// a null char pointer.
char *vstrcopy(const char *first, ...)
{
    if (!first)
        return NULL;

    va_list args;
    size_t total = strlen(first);
    va_start(args, first);
    for (const char *s = va_arg(args, const char *); s; s = va_arg(args, const char *))
        total += strlen(s);
    va_end(args);

    char *result = (char *)malloc(total + 1);
    if (!result)
        return NULL;

    size_t used = strlen(first);
    memcpy(result, first, used);
    va_start(args, first);
    for (const char *s = va_arg(args, const char *); s; s = va_arg(args, const char *)) {
        size_t len = strlen(s);
        memcpy(result + used, s, len);
        used += len;
    }
    va_end(args);
    result[used] = '\0';
    return result;
}

char *AboutText(void)
{
    return vstrcopy("Quorvane for Win32", "\nVersion ", szVersion, "\nwritten by ", szAuthor,
                    szContact, (char *)NULL);
}

char *WindowTitle(void) { return vstrcopy(szAppName, " v", szVersion, (char *)NULL); }
