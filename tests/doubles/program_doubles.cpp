/*
 * Plays a scripted archive to the code under test and records its calls. A test calls
 * ResetDoubles, fills library and the box answers, then starts the run. Header reads move
 * nextHeader through the script, and RARProcessFile looks back at the entry read last. Log, flush
 * and box calls share events, which keeps their relative order; library calls go to libraryCalls.
 */
#include "program_doubles.h"

#include <string.h>

#include "../../archive/prompts.h"
#include "../../archive/rarlib.h"
#include "../../dialogs/inputbox.h"
#include "../../shell/quorvane.h"

LibraryScript library;
std::vector<std::string> libraryCalls;
std::string logText;
std::vector<std::string> events;
std::vector<BoxCall> boxCalls;
int boxAnswer = IDOK;
const char *inputBoxAnswer;

HWND hwnd = (HWND)0x1234;
HINSTANCE hThisApp;
static size_t nextHeader;
static int handle;

// Also the only place that rewinds nextHeader: opening an archive again goes on in the script
// where the last read stopped.
void ResetDoubles()
{
    library = LibraryScript();
    libraryCalls.clear();
    logText.clear();
    events.clear();
    boxCalls.clear();
    boxAnswer = IDOK;
    inputBoxAnswer = nullptr;
    nextHeader = 0;
}

void WinPrint(const char *text)
{
    logText += text;
    events.push_back("print");
}

void FlushLog(void) { events.push_back("flush"); }

int MessageBoxA(HWND, const char *text, const char *caption, unsigned int style)
{
    events.push_back("box");
    boxCalls.push_back({text, caption, style});
    return boxAnswer;
}

const char *InputBox(HWND, const char *prompt, const char *caption)
{
    events.push_back(std::string("inputbox ") + prompt + " " + caption);
    return inputBoxAnswer;
}

void ClearInputBox(void) { events.push_back("clear"); }

static void Copy(const std::string &text, char *buffer, unsigned int size)
{
    if (buffer && size) {
        // strncpy writes no terminator when the text fills the count, so the last byte is set by
        // hand: "abcdef" into 4 bytes gives "abc".
        strncpy(buffer, text.c_str(), size - 1);
        buffer[size - 1] = '\0';
    }
}

// A template because the plain and the extended header are separate structs; it sets only fields
// that both have.
template <typename Header>
static int ReadNext(Header *h)
{
    if (nextHeader >= library.headers.size())
        return ERAR_END_ARCHIVE;
    // The position moves before readResult is checked, so a scripted failure uses up its entry and
    // the next read gets the one after it.
    const ScriptedHeader &s = library.headers[nextHeader++];
    if (s.readResult)
        return s.readResult;
    Copy(s.name, h->FileName, sizeof h->FileName);
    h->UnpSize = s.sizeLow;
    h->CmtState = 0;
    // A caller without a comment buffer sees state 0 even when the script holds a comment.
    if (h->CmtBuf && s.cmtState == 1) {
        Copy(s.comment, h->CmtBuf, h->CmtBufSize);
        h->CmtState = 1;
    }
    return 0;
}

extern "C" {

HANDLE RARAPI RAROpenArchiveEx(struct RAROpenArchiveDataEx *data)
{
    libraryCalls.push_back("open " + std::to_string(data->OpenMode) +
                           (data->CmtBufSize == 16384 && data->CmtBuf ? " cmt" : ""));
    data->OpenResult = library.openResult;
    if (library.openResult)
        return nullptr;
    data->Flags = library.flags;
    data->CmtState = library.cmtState;
    if (library.cmtState == 1)
        Copy(library.comment, data->CmtBuf, data->CmtBufSize);
    // The address serves only as a non-null handle; the other functions ignore the handle they are
    // given.
    return &handle;
}

int RARAPI RARCloseArchive(HANDLE)
{
    libraryCalls.push_back("close");
    return 0;
}

int RARAPI RARReadHeaderEx(HANDLE, struct RARHeaderDataEx *h)
{
    libraryCalls.push_back(std::string("readex") + (h->CmtBuf && h->CmtBufSize == 16384 ? " cmt" : ""));
    int r = ReadNext(h);
    // ReadNext has already advanced, so the entry just delivered is one back: after the first read
    // nextHeader is 1 and the index 0.
    if (r == 0)
        h->UnpSizeHigh = library.headers[nextHeader - 1].sizeHigh;
    return r;
}

int RARAPI RARReadHeader(HANDLE, struct RARHeaderData *h)
{
    libraryCalls.push_back(std::string("read") + (h->CmtBuf ? " cmt" : ""));
    return ReadNext(h);
}

int RARAPI RARProcessFile(HANDLE, int operation, char *destPath, char *destName)
{
    libraryCalls.push_back("process " + std::to_string(operation) +
                           (destPath || destName ? " with paths" : ""));
    // Needs a header read beforehand; with nextHeader still 0 the index would wrap around.
    return library.headers[nextHeader - 1].processResult;
}

void RARAPI RARSetCallback(HANDLE, UNRARCALLBACK, LPARAM)
{
    libraryCalls.push_back("callback");
}
}
