// The main window: the output log that fills it, and the deferred start.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "../archive/runs.h"
#include "quorvane.h"
#include "startup.h"

HWND hedtOutput;

enum { START_TIMER = 1, START_DELAY_MS = 500 };

LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    static HFONT hFont;

    switch (message) {
    case WM_CREATE:
        hFont = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            FIXED_PITCH | FF_DONTCARE, NULL);
        hedtOutput = CreateWindowExA(
            WS_EX_CLIENTEDGE, "edit", "",
            WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_READONLY | ES_MULTILINE, 0, 0, 10,
            10, window, NULL, ((LPCREATESTRUCTA)lParam)->hInstance, NULL);
        SendMessageA(hedtOutput, WM_SETFONT, (WPARAM)hFont, 1);
        // The control's default limit would cut a long report at 30,000 characters.
        SendMessageA(hedtOutput, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
        SetTimer(window, START_TIMER, START_DELAY_MS, TimerProc);
        return 0;
    case WM_SIZE:
        MoveWindow(hedtOutput, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_DESTROY:
        DeleteObject(hFont);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

VOID CALLBACK TimerProc(HWND window, UINT, UINT_PTR, DWORD)
{
    // First, so that a prompt's own message loop cannot start a second run.
    KillTimer(window, START_TIMER);

    switch (ModeOf(param[0])) {
    case MODE_EXTRACT:
        ExtractArchive(file, 0);
        FlushLog();
        break;
    case MODE_TEST:
        ExtractArchive(file, 1);
        FlushLog();
        break;
    case MODE_LIST:
        ListArchive(file);
        FlushLog();
        break;
    case MODE_INVALID:
        MessageBoxA(window, szInvalidParameter, szAppName, MB_SYSTEMMODAL | MB_ICONHAND);
        PostQuitMessage(0);
        break;
    }
}

// The log's texts wait in one growing buffer and reach the control in a
// single EM_REPLACESEL when FlushLog runs: before every prompt and when the
// run returns. Under Wine each replacement costs 50-120 ms once the log
// holds a few thousand lines, so a report of many files would otherwise take
// minutes. The user sees the same: no message is handled during a run except
// inside a prompt, and by then everything written so far is in the log, in
// the order written, joined without separators.
static char *pendingText;
static size_t pendingLength, pendingCapacity;

void WinPrint(const char *text)
{
    size_t n = strlen(text);
    if (n == 0)
        return;
    if (pendingLength + n + 1 > pendingCapacity) {
        size_t capacity = pendingCapacity ? pendingCapacity : 65536;
        while (pendingLength + n + 1 > capacity)
            capacity *= 2;
        char *grown = (char *)realloc(pendingText, capacity);
        if (!grown) {
            // No room to wait: what is pending goes out first, then this text.
            FlushLog();
            SendMessageA(hedtOutput, EM_REPLACESEL, 0, (LPARAM)text);
            return;
        }
        pendingText = grown;
        pendingCapacity = capacity;
    }
    memcpy(pendingText + pendingLength, text, n + 1);
    pendingLength += n;
}

void FlushLog(void)
{
    if (pendingLength == 0)
        return;
    SendMessageA(hedtOutput, EM_REPLACESEL, 0, (LPARAM)pendingText);
    pendingLength = 0;
    pendingText[0] = '\0';
}
