/*
 * Converts text between UTF-16 and three byte encodings: UTF-8, the process's 8-bit code page and
 * code page 437. Each function walks its input once or hands it to the Windows API, and returns a
 * new string; the only shared data are constant tables, so calls need no order. Bad input is never
 * reported as an error by the hand-written converters: a substitute, U+FFFD or '?', goes into the
 * result instead. The code page pair has two implementations, chosen at compile time by _WIN32.
 */
#include "names.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rarlib {

std::u16string FromUtf8(std::string_view s)
{
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        // Through uint8_t, because a signed char would make bytes from 0x80 up negative and they
        // would pass the ASCII test.
        uint8_t b = (uint8_t)s[i];
        uint32_t c;
        int extra;
        if (b < 0x80) {
            c = b, extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3;
        } else {
            out += u'\uFFFD';
            i++;
            continue;
        }
        // Also keeps the s[i + k] reads below in bounds. One U+FFFD stands for the whole remaining
        // tail.
        if (i + extra >= s.size()) { // cut short at the end
            out += u'\uFFFD';
            break;
        }
        bool good = true;
        for (int k = 1; k <= extra; k++) {
            uint8_t n = (uint8_t)s[i + k];
            if ((n & 0xC0) != 0x80) {
                good = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            c = c << 6 | (n & 0x3F);
        }
        // Smallest value that needs each length, indexed by extra; anything lower is an overlong
        // form.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (!good || c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            out += u'\uFFFD';
            // Only the lead byte is skipped, so the bytes after it are examined afresh: C0 80
            // gives two U+FFFD, and an ASCII byte that interrupts a sequence survives.
            i++;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Splits the 20 bits left into two halves: U+1F600 leaves 0xF600, giving D83D DE00.
            c -= 0x10000;
            out += (char16_t)(0xD800 + (c >> 10));
            out += (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            out += (char16_t)c;
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // Only a high surrogate directly followed by a low one is joined; an unpaired one keeps
        // its value and takes the three-byte form below, which FromUtf8 rejects.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Indexed by byte - 0x80, so byte 0x80 is U+00C7. Every entry fits one UTF-16 unit.
static const char16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::u16string FromOem(std::string_view s)
{
    std::u16string out;
    for (char ch : s) {
        uint8_t b = (uint8_t)ch;
        out += b < 0x80 ? (char16_t)b : cp437High[b - 0x80];
    }
    return out;
}

#ifdef _WIN32

// The first call only measures, the second fills. The explicit length means no terminator is
// counted in n; empty input returns early because the API treats a zero length as an error.
std::string ToAnsi(std::u16string_view s)
{
    if (s.empty())
        return {};
    // No best-fit mapping: it could turn a harmless character into '.', '/'
    // or '\\' and so change what a name says.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, (LPCWCH)s.data(), (int)s.size(),
                                nullptr, 0, "?", nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, (LPCWCH)s.data(), (int)s.size(), out.data(),
                        n, "?", nullptr);
    return out;
}

// Measures, then fills, as ToAnsi does; n counts UTF-16 units, not bytes.
std::u16string FromAnsi(std::string_view s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), nullptr, 0);
    std::u16string out(n, u'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), (LPWSTR)out.data(), n);
    return out;
}

#else

// Code page 1252, the one the native build stands in with.
static const char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string ToAnsi(std::u16string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        char16_t c = s[i];
        // These ranges have the same numbers in code page 1252 and Unicode. U+0080 to U+009F must
        // go through the table, where U+0081 is found but U+0080 is not and becomes '?'.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += (char)c;
            continue;
        }
        // Stays '?' unless the reverse search finds c: U+20AC sits at index 0 and becomes byte
        // 0x80.
        char mapped = '?';
        for (int k = 0; k < 32; k++)
            if (cp1252High[k] == c)
                mapped = (char)(0x80 + k);
        // A surrogate pair is one character.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            i++;
        out += mapped;
    }
    return out;
}

std::u16string FromAnsi(std::string_view s)
{
    std::u16string out;
    for (char ch : s) {
        uint8_t b = (uint8_t)ch;
        // Only 0x80 to 0x9F differ from Unicode. The table has no duplicates, so the ToAnsi above
        // restores every byte.
        out += (b >= 0x80 && b < 0xA0) ? cp1252High[b - 0x80] : (char16_t)b;
    }
    return out;
}

#endif

} // namespace rarlib
