// Lays out a Win32 dialog template (DLGTEMPLATE and DLGITEMTEMPLATE items)
// in a growable heap block. One template at a time.
#ifndef QUORVANE_DIALOGS_TEMPLATE_H
#define QUORVANE_DIALOGS_TEMPLATE_H

#include <stdint.h>

extern unsigned char *dialogTemplate;
extern int32_t totalBufferLength;
extern int32_t usedBufferLength;

void EnsureSpace(int n);
void AppendData(const void *data, int n);
void AppendString(const char *text);
void AlignData(int n);
void AddStandardComponent(uint16_t classOrdinal, const char *title, uint32_t style,
                          uint32_t extendedStyle, int x, int y, int cx, int cy, uint16_t id);

// UTF-16 units needed for text, terminator included; with a buffer of that
// size, the converted text. The ANSI code page's conversion on Windows.
int AnsiToUtf16(const char *text, uint16_t *buffer, int size);

#endif
