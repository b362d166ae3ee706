/*
 * Works out the name of the volume after a given one from the text of the name alone. New naming
 * counts up the digits that end the stem; without such digits, or under old naming, the extension
 * changes instead.
 */
#include "volume.h"

#include <cctype>

namespace rarlib {

// A dot inside a directory name doesn't count; with no extension the result is name.size().
static size_t ExtensionStart(const std::string &name)
{
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name.size();
    return dot;
}

// Adds one to the decimal digits in [first, last), growing the number by a
// digit when it overflows.
static std::string Increment(std::string name, size_t first, size_t last)
{
    size_t i = last;
    while (i > first) {
        i--;
        if (name[i] != '9') {
            name[i]++;
            return name;
        }
        name[i] = '0';
    }
    // Only nines get here, already turned to zeros: part9.rar became part0.rar and now becomes
    // part10.rar.
    name.insert(first, 1, '1');
    return name;
}

static std::string NextOldName(const std::string &name)
{
    size_t ext = ExtensionStart(name);
    if (ext == name.size())
        return name + ".r00";
    std::string e = name.substr(ext + 1);
    // The first character is left unchecked, so .s00 and .001 count as numbered too.
    bool numbered = e.size() == 3 && isdigit((unsigned char)e[1]) && isdigit((unsigned char)e[2]);
    if (!numbered) { // name.rar (or another extension): the first numbered volume
        bool upper = !e.empty() && isupper((unsigned char)e[0]);
        return name.substr(0, ext + 1) + (upper ? "R00" : "r00");
    }
    std::string next = name;
    if (e[1] == '9' && e[2] == '9') {
        // .r99 goes on as .s00
        next[ext + 1] = (char)(next[ext + 1] + 1);
        next[ext + 2] = next[ext + 3] = '0';
        return next;
    }
    // 99 was handled above, so the extension keeps its three characters.
    return Increment(next, ext + 2, ext + 4);
}

std::string NextVolumeName(const std::string &name, bool newNaming)
{
    if (newNaming) {
        size_t ext = ExtensionStart(name);
        size_t digits = ext;
        while (digits > 0 && isdigit((unsigned char)name[digits - 1]))
            digits--;
        if (digits < ext)
            return Increment(name, digits, ext);
    }
    return NextOldName(name);
}

} // namespace rarlib
