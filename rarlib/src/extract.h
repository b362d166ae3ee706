// Writing extracted files below the current directory, and nowhere else.
#ifndef RARLIB_EXTRACT_H
#define RARLIB_EXTRACT_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace rarlib {

// A stored name as path parts below the current directory.
struct OutputPath {
    std::string base;                  // folder to write into, empty: the current one
    std::vector<std::u16string> parts;
};

// Refuses (false) a name that is absolute, has a drive letter or a stream
// (':'), or climbs out with "..". "." and empty parts are dropped; both '/'
// and '\\' separate parts, since both do on Windows.
bool MakeOutputPath(std::u16string_view name, OutputPath &out);

// Resolves a link's target relative to the link's own folder; false when it
// is absolute or leaves the current directory.
bool ResolveLinkTarget(const OutputPath &link, std::u16string_view target, OutputPath &out);

// Creates the folders of the first `count` parts. Refuses to go through a
// link or a file that stands where a folder should be.
bool CreateFolders(const OutputPath &path, size_t count);

// Reads a file that extraction wrote earlier (for links written as copies).
bool ReadWhole(const OutputPath &path, std::vector<uint8_t> &data);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { close(); }

    // Creates or overwrites the file; never writes through a link that
    // stands at its place. Its folders must exist.
    bool create(const OutputPath &path);
    bool write(std::span<const uint8_t> data);
    // Closes and sets the modification time (Windows FILETIME, 0 = leave).
    bool close(uint64_t filetime = 0);

private:
    std::FILE *f_ = nullptr;
    OutputPath path_;
};

// FILETIME from an MS-DOS date and time (taken as UTC).
uint64_t DosTimeToFiletime(uint32_t dosTime);

} // namespace rarlib

#endif
