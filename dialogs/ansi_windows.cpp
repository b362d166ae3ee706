// The ANSI-to-UTF-16 conversion of the platform.
#include <windows.h>

#include "template.h"

int AnsiToUtf16(const char *text, uint16_t *buffer, int size)
{
    return MultiByteToWideChar(CP_ACP, 0, text, -1, (LPWSTR)buffer, size);
}
