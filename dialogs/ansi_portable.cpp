// Stand-alone conversion for builds without the platform: code page 1252, the
// ANSI code page of the systems Quorvane is made for. ASCII maps to itself.
#include "template.h"

static const uint16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int AnsiToUtf16(const char *text, uint16_t *buffer, int size)
{
    int count = 0;
    while (text[count])
        count++;
    count++; // the terminator
    if (!buffer)
        return count;
    if (size < count)
        return 0;
    for (int i = 0; i < count; i++) {
        unsigned char c = (unsigned char)text[i];
        buffer[i] = (c >= 0x80 && c < 0xA0) ? cp1252High[c - 0x80] : c;
    }
    return count;
}
