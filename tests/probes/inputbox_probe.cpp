// Opens the password box over an owner window and records what it returned
// in inputbox-result.txt ("null", or "text:" and the text), so the box can be
// driven end to end before the runs use it.
#include <windows.h>

#include <stdio.h>

#include "../../dialogs/inputbox.h"

HINSTANCE hThisApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    hThisApp = instance;
    // The main window's class name, so the end-to-end driver finds the owner.
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = "Quorvane_Class";
    RegisterClassExA(&wc);
    HWND owner = CreateWindowExA(0, "Quorvane_Class", "Quorvane probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 500, 300, NULL, NULL, instance, NULL);
    ShowWindow(owner, show);
    const char *result = InputBox(owner, "Password:", "Quorvane");
    FILE *out = fopen("inputbox-result.txt", "wb");
    if (out) {
        if (result)
            fprintf(out, "text:%s", result);
        else
            fputs("null", out);
        fclose(out);
    }
    DestroyWindow(owner);
    return 0;
}
