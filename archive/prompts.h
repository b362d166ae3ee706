// The message box the runs' prompts use. Native builds of the platform-free
// logic get the declaration only; their tests bring a scripted substitute.
#ifndef QUORVANE_ARCHIVE_PROMPTS_H
#define QUORVANE_ARCHIVE_PROMPTS_H

#ifdef _WIN32
#include <windows.h>
#else
#include "../shell/quorvane.h"
enum { IDOK = 1, IDCANCEL = 2 };
enum { MB_OKCANCEL = 0x0001, MB_ICONQUESTION = 0x0020, MB_SYSTEMMODAL = 0x1000 };
int MessageBoxA(HWND owner, const char *text, const char *caption, unsigned int style);
#endif

#endif
