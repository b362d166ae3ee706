// Process-wide values of Quorvane and the operations every part of it shares.
#ifndef QUORVANE_SHELL_QUORVANE_H
#define QUORVANE_SHELL_QUORVANE_H

#ifdef _WIN32
#include <windows.h>
#else
// The platform-free logic is also built natively, for its tests.
typedef void *HWND;
typedef void *HINSTANCE;
#endif

#define QUORVANE_VERSION "2.1.1.309"

extern const char szAppName[];
extern const char szClassName[];
extern const char szVersion[];

// The archive path holds at most this many characters and its terminator.
enum { MAX_ARCHIVE_PATH = 511 };

extern char param[2];
extern char file[MAX_ARCHIVE_PATH + 1];

extern HINSTANCE hThisApp;
extern HWND hwnd;

#ifdef _WIN32
extern HWND hedtOutput;

LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VOID CALLBACK TimerProc(HWND window, UINT message, UINT_PTR idEvent, DWORD time);
#endif

// Appends text at the log's caret; no line break is added. The text reaches
// the control at the latest with the next FlushLog.
void WinPrint(const char *text);

// Hands everything written so far to the log, in one piece. Called before a
// prompt is shown and when a run returns.
void FlushLog(void);

// Joins its arguments, up to the first null, into a new malloc'd string.
// Null when the first argument is null or memory is short.
char *vstrcopy(const char *first, ...);

#endif
