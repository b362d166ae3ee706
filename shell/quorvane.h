// Process-wide values of Quorvane and the operations every part of it shares.
#ifndef QUORVANE_SHELL_QUORVANE_H
#define QUORVANE_SHELL_QUORVANE_H

#ifdef _WIN32
#include <windows.h>
#endif

#define QUORVANE_VERSION "2.1.1.309"

extern const char szAppName[];
extern const char szClassName[];
extern const char szVersion[];

// The archive path holds at most this many characters and its terminator.
enum { MAX_ARCHIVE_PATH = 511 };

extern char param[2];
extern char file[MAX_ARCHIVE_PATH + 1];

#ifdef _WIN32
extern HINSTANCE hThisApp;
extern HWND hwnd;
extern HWND hedtOutput;

LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VOID CALLBACK TimerProc(HWND window, UINT message, UINT_PTR idEvent, DWORD time);
#endif

// Appends text at the log's caret; no line break is added.
void WinPrint(const char *text);

// Joins its arguments, up to the first null, into a new malloc'd string.
// Null when the first argument is null or memory is short.
char *vstrcopy(const char *first, ...);

#endif
