// The main window: the output log that fills it, and the deferred start.
#include <windows.h>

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
        break;
    case MODE_TEST:
        ExtractArchive(file, 1);
        break;
    case MODE_LIST:
        ListArchive(file);
        break;
    case MODE_INVALID:
        MessageBoxA(window, szInvalidParameter, szAppName, MB_SYSTEMMODAL | MB_ICONHAND);
        PostQuitMessage(0);
        break;
    }
}

void WinPrint(const char *text) { SendMessageA(hedtOutput, EM_REPLACESEL, 0, (LPARAM)text); }
