// One open volume file with 64-bit positions.
#ifndef RARLIB_FILE_H
#define RARLIB_FILE_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace rarlib {

class File {
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { close(); }

    // Opens for reading; the name is in the process's 8-bit code page.
    bool open(const std::string &name);
    void close();
    bool isOpen() const { return f_ != nullptr; }
    const std::string &name() const { return name_; }

    uint64_t size() const { return size_; }
    bool seek(uint64_t pos);
    uint64_t tell() const { return pos_; }
    // Reads up to out.size() bytes at the current position; returns how many.
    size_t read(std::span<uint8_t> out);
    // Reads exactly out.size() bytes, or fails.
    bool readExact(std::span<uint8_t> out) { return read(out) == out.size(); }

private:
    std::FILE *f_ = nullptr;
    std::string name_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

bool FileExists(const std::string &name);

} // namespace rarlib

#endif
