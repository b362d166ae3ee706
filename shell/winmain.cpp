// Entry point: the command tail decides between the about box and a run.
#include <windows.h>
#include <stdlib.h>

#include "quorvane.h"
#include "startup.h"

HINSTANCE hThisApp;
HWND hwnd;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nShowCmd)
{
    hThisApp = hInstance;

    // The C runtime's tail splits the program name off at blanks only; ours
    // skips tabs as well, so it is taken from the raw command line.
    const char *tail = CommandTail(GetCommandLineA());

    switch (SplitTail(tail, param, file)) {
    case TAIL_ABOUT: {
        char *about = AboutText();
        MessageBoxA(NULL, about, szAppName, MB_TASKMODAL | MB_ICONINFORMATION);
        free(about);
        return 0;
    }
    case TAIL_TOO_LONG:
        MessageBoxA(NULL, szPathTooLong, szAppName, MB_TASKMODAL | MB_ICONHAND);
        return 0;
    case TAIL_RUN:
        break;
    }

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WinProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(NULL, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_SCROLLBAR + 1);
    wc.lpszClassName = szClassName;
    wc.hIconSm = LoadIconA(NULL, IDI_APPLICATION);
    if (!RegisterClassExA(&wc))
        return 0;

    char *title = WindowTitle();
    hwnd = CreateWindowExA(0, szClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           500, 300, NULL, NULL, hInstance, NULL);
    free(title);
    // Without a window there is nothing to show and no message would ever end the loop.
    if (!hwnd)
        return 0;

    ShowWindow(hwnd, nShowCmd);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
