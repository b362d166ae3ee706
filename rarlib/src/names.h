// Text conversions for names and comments.
#ifndef RARLIB_NAMES_H
#define RARLIB_NAMES_H

#include <string>
#include <string_view>

namespace rarlib {

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);

// UTF-16 to UTF-8 (RAR 5.0 names and passwords, native file names).
std::string ToUtf8(std::u16string_view text);

// UTF-16 to the process's 8-bit code page (code page 1252 where there is no
// platform); characters it cannot hold become '?'.
std::string ToAnsi(std::u16string_view text);

// The process's 8-bit code page to UTF-16.
std::u16string FromAnsi(std::string_view text);

// Code page 437, in which RAR for MS-DOS and Windows stores non-Unicode names.
std::u16string FromOem(std::string_view text);

} // namespace rarlib

#endif
