/*
 * Turns names stored in an archive into paths below a base folder and writes files there, checking
 * that no link stands on the way. MakeOutputPath or ResolveLinkTarget yields the parts of a path,
 * CreateFolders makes its folders from the top down, and OutputFile then creates, fills and closes
 * the file. The folders must exist before OutputFile::create, which makes none itself. Join,
 * KindOf, the two open helpers and SetTime exist once per platform, so the functions after them
 * are shared.
 */
#include "extract.h"

#include <ctime>

#include "names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace rarlib {

// Splits a stored path at '/' and '\\' into parts, dropping "." and empty
// ones. ".." is refused, or with `climb` takes back the part before it,
// but never beyond the start.
static bool SplitParts(std::u16string_view path, std::vector<std::u16string> &parts, bool climb)
{
    std::u16string part;
    auto finish = [&]() {
        if (part == u"..") {
            // With nothing left to take back, ".." would leave the starting folder, so the whole
            // path is refused rather than clamped.
            if (!climb || parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char16_t c : path) {
        if (c == u':' || c == 0) // drive letters and streams
            return false;
        if (c == u'/' || c == u'\\') {
            if (!finish())
                return false;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it and is finished here. A path that comes down to no
    // parts, such as "./" or "a/..", names the base folder itself and is refused.
    return finish() && !parts.empty();
}

static bool Absolute(std::u16string_view path)
{
    return path.empty() || path[0] == u'/' || path[0] == u'\\';
}

// Sets only the parts; the caller's `out.base` stays as it was.
bool MakeOutputPath(std::u16string_view name, OutputPath &out)
{
    out.parts.clear();
    return !Absolute(name) && SplitParts(name, out.parts, false);
}

bool ResolveLinkTarget(const OutputPath &link, std::u16string_view target, OutputPath &out)
{
    if (Absolute(target))
        return false;
    out.base = link.base;
    // The target is relative to the folder holding the link, so the link's own name is dropped
    // first. For link "a/b" and target "../c", the start is "a", ".." removes it, and the result
    // is "c".
    out.parts.assign(link.parts.begin(), link.parts.end() - (link.parts.empty() ? 0 : 1));
    return SplitParts(target, out.parts, true);
}

#ifdef _WIN32

static std::wstring Join(const OutputPath &path, size_t count)
{
    std::wstring out;
    if (!path.base.empty()) {
        // The length -1 makes the count include the terminating null, hence n - 1 characters for
        // the string; the second call puts the null on the string's own terminator.
        int n = MultiByteToWideChar(CP_ACP, 0, path.base.c_str(), -1, nullptr, 0);
        std::wstring base(n > 0 ? n - 1 : 0, L'\0');
        MultiByteToWideChar(CP_ACP, 0, path.base.c_str(), -1, base.data(), n);
        out = base;
        if (out.back() != L'\\' && out.back() != L'/')
            out += L'\\';
    }
    for (size_t i = 0; i < count && i < path.parts.size(); i++) {
        if (i)
            out += L'\\';
        out.append(path.parts[i].begin(), path.parts[i].end());
    }
    return out;
}

enum class Kind { Missing, Folder, File, Link };

static Kind KindOf(const std::wstring &p)
{
    DWORD a = GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return Kind::Missing;
    // Tested before the directory bit, because a junction or a folder symlink carries both
    // attributes and must count as a link.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}

static bool MakeFolder(const std::wstring &p) { return CreateDirectoryW(p.c_str(), nullptr) != 0; }

static std::FILE *OpenForWrite(const std::wstring &p) { return _wfopen(p.c_str(), L"wb"); }

static std::FILE *OpenForRead(const std::wstring &p) { return _wfopen(p.c_str(), L"rb"); }

static bool SetTime(const std::wstring &p, uint64_t filetime)
{
    // The reparse point flag opens a link itself, so the time is never set on what it points to.
    HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME ft = {(DWORD)filetime, (DWORD)(filetime >> 32)};
    BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ok != 0;
}

#else

static std::string Join(const OutputPath &path, size_t count)
{
    std::string out = path.base;
    if (!out.empty() && out.back() != '/')
        out += '/';
    for (size_t i = 0; i < count && i < path.parts.size(); i++) {
        if (i)
            out += '/';
        out += ToUtf8(path.parts[i]);
    }
    return out;
}

enum class Kind { Missing, Folder, File, Link };

static Kind KindOf(const std::string &p)
{
    struct stat st;
    // lstat reports the link itself, where stat would report its target and hide it from the
    // callers' checks. Any failure counts as Missing.
    if (lstat(p.c_str(), &st) != 0)
        return Kind::Missing;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

static bool MakeFolder(const std::string &p) { return mkdir(p.c_str(), 0777) == 0; }

static std::FILE *OpenForWrite(const std::string &p)
{
    // O_NOFOLLOW: a link put in place after the check is not followed either.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE *f = fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!f)
        ::close(fd);
    return f;
}

static std::FILE *OpenForRead(const std::string &p)
{
    int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    std::FILE *f = fdopen(fd, "rb");
    if (!f)
        ::close(fd);
    return f;
}

static bool SetTime(const std::string &p, uint64_t filetime)
{
    // FILETIME counts 100 ns from 1601; Unix time seconds from 1970.
    const uint64_t epoch = 116444736000000000ull;
    if (filetime < epoch)
        return false;
    uint64_t ns100 = filetime - epoch;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time alone; only the modification time in times[1] is set. 15000000 units
    // past the epoch become 1 second and 500000000 ns.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)(ns100 / 10000000);
    times[1].tv_nsec = (long)(ns100 % 10000000) * 100;
    return utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

#endif

bool CreateFolders(const OutputPath &path, size_t count)
{
    // Goes from the shortest prefix to the longest, so each folder's parent has been checked or
    // made before it. A `count` beyond the number of parts is cut to it.
    for (size_t i = 1; i <= count && i <= path.parts.size(); i++) {
        auto p = Join(path, i);
        switch (KindOf(p)) {
        case Kind::Folder:
            continue;
        case Kind::Missing:
            // The second look accepts a folder that something else made between the check and the
            // call.
            if (!MakeFolder(p) && KindOf(p) != Kind::Folder)
                return false;
            continue;
        case Kind::File:
        case Kind::Link:
            return false;
        }
    }
    return true;
}

bool ReadWhole(const OutputPath &path, std::vector<uint8_t> &data)
{
    // Checks the folders and the file itself, since a link at any level could lead the read
    // elsewhere.
    for (size_t i = 1; i <= path.parts.size(); i++)
        if (KindOf(Join(path, i)) == Kind::Link)
            return false;
    std::FILE *f = OpenForRead(Join(path, path.parts.size()));
    if (!f)
        return false;
    data.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart. After an
    // error `data` keeps what was read so far.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool OutputFile::create(const OutputPath &path)
{
    close();
    // Kept because close() needs the path again to set the time.
    path_ = path;
    auto p = Join(path, path.parts.size());
    for (size_t i = 1; i < path.parts.size(); i++)
        if (KindOf(Join(path, i)) != Kind::Folder)
            return false;
    // A missing file is created and an existing one is overwritten; a link or a folder in its
    // place is refused.
    Kind k = KindOf(p);
    if (k == Kind::Link || k == Kind::Folder)
        return false;
    f_ = OpenForWrite(p);
    return f_ != nullptr;
}

bool OutputFile::write(std::span<const uint8_t> data)
{
    return f_ && (data.empty() || std::fwrite(data.data(), 1, data.size(), f_) == data.size());
}

bool OutputFile::close(uint64_t filetime)
{
    // Nothing open counts as success, so closing twice, or in the destructor after an explicit
    // close, does no harm.
    if (!f_)
        return true;
    bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    // The time is set after fclose, because flushing the buffered data would change it again. A
    // failure to set it does not affect the result.
    if (ok && filetime)
        SetTime(Join(path_, path_.parts.size()), filetime);
    return ok;
}

uint64_t DosTimeToFiletime(uint32_t dos)
{
    struct tm t = {};
    t.tm_year = (int)((dos >> 25) & 0x7F) + 80;
    t.tm_mon = (int)((dos >> 21) & 0x0F) - 1;
    t.tm_mday = (int)((dos >> 16) & 0x1F);
    t.tm_hour = (int)((dos >> 11) & 0x1F);
    t.tm_min = (int)((dos >> 5) & 0x3F);
    t.tm_sec = (int)(dos & 0x1F) * 2;
    // Month 0 or day 0 is no date; the 0 returned is what close() takes as "leave the time".
    if (t.tm_mon < 0 || t.tm_mday == 0)
        return 0;
    // Days from 1970 by the civil calendar, so no time zone enters.
    int y = t.tm_year + 1900, m = t.tm_mon + 1, d = t.tm_mday;
    // Years are counted from March, which puts the leap day at the end of the year. For
    // 1980-01-01, y becomes 1979, era 4, yoe 379, doy 306 and doe 138732, which gives 3652 days
    // since 1970.
    y -= m <= 2;
    int era = y / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = (int64_t)era * 146097 + doe - 719468;
    int64_t seconds = days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    return (uint64_t)(seconds * 10000000 + 116444736000000000ll);
}

} // namespace rarlib
