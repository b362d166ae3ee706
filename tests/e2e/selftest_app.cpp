// Stand-in target for checking e2e-driver itself: it mimics the visible
// surface of the real program (window class, title, log edit, message boxes)
// without any archive logic, so driver faults can be told apart from
// program faults.
//
// Command tail:
//   about   - owner-less message box, then exit 0
//   echo    - main window whose log shows the full command line, the
//             working directory and the startup show flags; the same text
//             is written to echo.txt in the working directory; no box
//   stay    - main window only, no box (for resize/minimize/close runs)
//   pass    - main window and a dialog with an edit, OK and Cancel; OK
//             echoes the typed text in a box, the exit code is the button id
//   other   - main window, and after 500 ms an error box owned by it
#include <windows.h>
#include <string.h>

static HWND g_edit;
static char g_mode[64];

static const char *CommandTail()
{
    const char *p = GetCommandLineA();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

static char g_typed[256];

static INT_PTR CALLBACK PassProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_INITDIALOG)
        return TRUE;  // focus goes to the first tab stop, the edit
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        GetDlgItemTextA(dlg, 100, g_typed, sizeof g_typed);
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

// Appends one control to an in-memory dialog template; items are DWORD aligned.
static WORD *AddItem(WORD *p, DWORD style, short x, short y, short cx, short cy,
                     WORD id, WORD cls, const wchar_t *text)
{
    p = (WORD *)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3);
    DLGITEMTEMPLATE *it = (DLGITEMTEMPLATE *)p;
    it->style = style | WS_CHILD | WS_VISIBLE;
    it->dwExtendedStyle = 0;
    it->x = x; it->y = y; it->cx = cx; it->cy = cy; it->id = id;
    p = (WORD *)(it + 1);
    *p++ = 0xFFFF; *p++ = cls;
    while (*text) *p++ = *text++;
    *p++ = 0;
    *p++ = 0;  // no creation data
    return p;
}

static INT_PTR ShowPassDialog(HWND owner)
{
    static DWORD buf[256];
    memset(buf, 0, sizeof buf);
    DLGTEMPLATE *t = (DLGTEMPLATE *)buf;
    t->style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t->cdit = 3;
    t->cx = 160; t->cy = 60;
    WORD *p = (WORD *)(t + 1);
    *p++ = 0; *p++ = 0;  // no menu, default class
    for (const wchar_t *s = L"Enter password"; *s; ) *p++ = *s++;
    *p++ = 0;
    p = AddItem(p, ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 10, 10, 140, 12, 100, 0x0081, L"");
    p = AddItem(p, BS_DEFPUSHBUTTON | WS_TABSTOP, 30, 35, 45, 14, IDOK, 0x0080, L"OK");
    AddItem(p, BS_PUSHBUTTON | WS_TABSTOP, 85, 35, 45, 14, IDCANCEL, 0x0080, L"Cancel");
    return DialogBoxIndirectParamA(GetModuleHandleA(NULL), t, owner, PassProc, 0);
}

static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE:
        g_edit = CreateWindowExA(WS_EX_CLIENTEDGE, "Edit", "",
            WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL,
            0, 0, 0, 0, hwnd, (HMENU)1, GetModuleHandleA(NULL), NULL);
        if (strncmp(g_mode, "echo", 4) == 0) {
            char dir[MAX_PATH] = "", text[2048];
            GetCurrentDirectoryA(sizeof dir, dir);
            STARTUPINFOA si = {};
            GetStartupInfoA(&si);
            wsprintfA(text, "%s\r\n%s\r\nflags=%lx show=%u", GetCommandLineA(), dir, si.dwFlags,
                      (unsigned)si.wShowWindow);
            SetWindowTextA(g_edit, text);
            HANDLE f = CreateFileA("echo.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            DWORD n;
            WriteFile(f, text, lstrlenA(text), &n, NULL);
            CloseHandle(f);
        } else {
            SetWindowTextA(g_edit, "hello\r\nworld");
        }
        if (strncmp(g_mode, "echo", 4) != 0 && strcmp(g_mode, "stay") != 0)
            SetTimer(hwnd, 1, strcmp(g_mode, "pass") == 0 ? 50 : 500, NULL);
        return 0;
    case WM_SIZE:
        MoveWindow(g_edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case WM_TIMER:
        KillTimer(hwnd, 1);
        if (strcmp(g_mode, "pass") == 0) {
            INT_PTR r = ShowPassDialog(hwnd);
            MessageBoxA(hwnd, g_typed, "Quorvane", MB_OK);
            PostQuitMessage((int)r);
            return 0;
        }
        MessageBoxA(hwnd, "Error: invalid parameter.\nPlease reinstall the program.", "Quorvane", 0x1010);
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(3);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show)
{
    lstrcpynA(g_mode, CommandTail(), sizeof g_mode);
    if (strcmp(g_mode, "about") == 0) {
        MessageBoxA(NULL, "line1\nline2", "Quorvane", 0x2040);
        return 0;
    }

    WNDCLASSA wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "Quorvane_Class";
    RegisterClassA(&wc);

    HWND hwnd = CreateWindowExA(0, "Quorvane_Class", "Quorvane v2.1.1.309", WS_OVERLAPPEDWINDOW,
        CW_USEDEFAULT, CW_USEDEFAULT, 500, 300, NULL, NULL, inst, NULL);
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);

    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return (int)m.wParam;
}
