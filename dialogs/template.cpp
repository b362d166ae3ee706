#include "template.h"

#include <stdlib.h>
#include <string.h>

unsigned char *dialogTemplate;
int32_t totalBufferLength;
int32_t usedBufferLength;

enum { CDIT_OFFSET = 8 };

void EnsureSpace(int n)
{
    if (usedBufferLength + n <= totalBufferLength)
        return;
    // Grows by twice the request, not twice the capacity.
    totalBufferLength += 2 * n;
    unsigned char *block = (unsigned char *)malloc(totalBufferLength);
    // Callers rely on every append; with no heap left there is no sound way on.
    if (!block)
        abort();
    memcpy(block, dialogTemplate, usedBufferLength);
    free(dialogTemplate);
    dialogTemplate = block;
}

void AppendData(const void *data, int n)
{
    EnsureSpace(n);
    memcpy(dialogTemplate + usedBufferLength, data, n);
    usedBufferLength += n;
}

void AppendString(const char *text)
{
    int count = AnsiToUtf16(text, NULL, 0);
    // Every text must arrive with its terminator, even if the conversion fails.
    if (count < 1) {
        static const uint16_t terminator = 0;
        AppendData(&terminator, 2);
        return;
    }
    uint16_t *wide = (uint16_t *)malloc(2 * count);
    if (!wide)
        abort();
    AnsiToUtf16(text, wide, count);
    AppendData(wide, 2 * count);
    free(wide);
}

void AlignData(int n)
{
    int r = usedBufferLength % n;
    if (r == 0)
        return;
    // The platform skips alignment bytes; they are left as they are.
    EnsureSpace(n - r);
    usedBufferLength += n - r;
}

static void PutWord(unsigned char *at, uint16_t value)
{
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
}

static void AppendWord(uint16_t value)
{
    unsigned char bytes[2];
    PutWord(bytes, value);
    AppendData(bytes, 2);
}

void AddStandardComponent(uint16_t classOrdinal, const char *title, uint32_t style,
                          uint32_t extendedStyle, int x, int y, int cx, int cy, uint16_t id)
{
    AlignData(4);
    // The item head goes in as one piece: the block grows by twice its size.
    unsigned char head[18];
    PutWord(head + 0, (uint16_t)style);
    PutWord(head + 2, (uint16_t)(style >> 16));
    PutWord(head + 4, (uint16_t)extendedStyle);
    PutWord(head + 6, (uint16_t)(extendedStyle >> 16));
    PutWord(head + 8, (uint16_t)x);
    PutWord(head + 10, (uint16_t)y);
    PutWord(head + 12, (uint16_t)cx);
    PutWord(head + 14, (uint16_t)cy);
    PutWord(head + 16, id);
    AppendData(head, sizeof head);
    AppendWord(0xFFFF); // a predefined class, named by the ordinal that follows
    AppendWord(classOrdinal);
    AppendString(title);
    // The block may have moved: reach the header afresh.
    unsigned char *cdit = dialogTemplate + CDIT_OFFSET;
    PutWord(cdit, (uint16_t)((cdit[0] | cdit[1] << 8) + 1));
}
