/*
 * Wraps a stdio stream for reading with 64-bit offsets; open() measures the size once, and seek()
 * and read() keep pos_ in step with the stream so that tell() needs no system call.
 */
#include "file.h"

#include <sys/stat.h>

namespace rarlib {

#ifdef _WIN32
#define SEEK64 _fseeki64
#else
#define SEEK64 fseeko
#endif

bool File::open(const std::string &name)
{
    close();
    f_ = std::fopen(name.c_str(), "rb");
    if (!f_)
        return false;
    // A directory opens on some systems; it is no archive.
    if (SEEK64(f_, 0, SEEK_END) != 0) {
        close();
        return false;
    }
#ifdef _WIN32
    long long end = _ftelli64(f_);
#else
    long long end = ftello(f_);
#endif
    if (end < 0 || SEEK64(f_, 0, SEEK_SET) != 0) {
        close();
        return false;
    }
    name_ = name;
    size_ = (uint64_t)end;
    pos_ = 0;
    return true;
}

void File::close()
{
    if (f_)
        std::fclose(f_);
    f_ = nullptr;
    size_ = pos_ = 0;
}

bool File::seek(uint64_t pos)
{
    // Seeking exactly to the end is allowed; beyond the size taken at open it fails and pos_ stays
    // unchanged.
    if (!f_ || pos > size_ || SEEK64(f_, (long long)pos, SEEK_SET) != 0)
        return false;
    pos_ = pos;
    return true;
}

size_t File::read(std::span<uint8_t> out)
{
    if (!f_ || out.empty())
        return 0;
    size_t n = std::fread(out.data(), 1, out.size(), f_);
    pos_ += n;
    return n;
}

bool FileExists(const std::string &name)
{
    struct stat st;
    // stat follows links, so a link to a file counts as existing.
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace rarlib
