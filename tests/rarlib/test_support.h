// Helpers the archive library's tests share: whole files, scratch folders,
// the corpus of real archives, checksums, names and the fixture writer's
// files. Also built for Windows (the API test runs there through the DLL), so
// nothing here may be POSIX-only.
#ifndef QUORVANE_TESTS_RARLIB_TEST_SUPPORT_H
#define QUORVANE_TESTS_RARLIB_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "file.h"
#include "format.h"
#include "names.h"
#include "rarwriter.h"

namespace testsupport {

// ---------------------------------------------------------------- files

// A whole file. One the test cannot read fails it, rather than passing for
// an empty file.
inline std::string ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path.string();
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes or replaces a file with exactly these bytes.
inline void WriteFile(const std::filesystem::path &path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), (std::streamsize)data.size());
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path.string();
}

// A new, empty folder under the system's temporary one, named from the
// prefix. It is created exclusively, so tests running side by side (other
// build folders, other users) never share one or delete each other's.
inline std::filesystem::path MakeTempDir(const std::string &prefix)
{
    namespace fs = std::filesystem;
    static std::mt19937_64 next(std::random_device{}() ^
                                (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path dir = base / (prefix + std::to_string(next()));
        if (fs::create_directory(dir)) {
            std::error_code ignored; // Windows keeps its own access rules
            fs::permissions(dir, fs::perms::owner_all, ignored);
            return dir;
        }
    }
    throw std::runtime_error("no new folder could be made in " + base.string());
}

// ---------------------------------------------------------------- corpus

// The folder of real archives: QUORVANE_CORPUS (the test runs set it), else
// where it lies when a test is started by hand from the repository's root.
// Absolute, since some tests change the current directory; empty when that
// is no folder.
inline std::filesystem::path CorpusDir()
{
    const char *env = std::getenv("QUORVANE_CORPUS");
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(env ? env : "../shared/corpus", ec);
    return !ec && std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// A file of the corpus, or empty without a corpus folder. The file itself
// may still be missing.
inline std::string Corpus(std::string_view name)
{
    std::filesystem::path dir = CorpusDir();
    return dir.empty() ? std::string() : (dir / std::filesystem::path(name)).string();
}

inline std::string NoCorpusReason()
{
    const char *env = std::getenv("QUORVANE_CORPUS");
    return std::string("corpus folder not found (QUORVANE_CORPUS=") + (env ? env : "unset") + ")";
}

// ---------------------------------------------------------------- values

inline uint32_t Crc(std::string_view s) { return (uint32_t)crc32(0, (const Bytef *)s.data(), (uInt)s.size()); }

// Lower-case hex digits, two per byte.
inline std::string Hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string Utf8(std::u16string_view s) { return rarlib::ToUtf8(s); }

// ---------------------------------------------------------------- the library

// Answers the library with one password, or with none, and counts the asks.
class Passwords : public rarlib::PasswordSource {
public:
    explicit Passwords(std::optional<std::string> pw = std::nullopt) : pw_(std::move(pw)) {}
    bool password(std::u16string &out) override
    {
        asked++;
        if (!pw_)
            return false;
        out = rarlib::FromUtf8(*pw_);
        return true;
    }
    int asked = 0;

private:
    std::optional<std::string> pw_;
};

// An entry's packed bytes as they lie in its volume. Data the test cannot
// read fails it.
inline std::string ReadData(const std::string &path, const rarlib::Entry &e)
{
    rarlib::File file;
    std::string data((size_t)e.packSize, '\0');
    if (!file.open(path) || !file.seek(e.dataPos) ||
        !file.readExact({(uint8_t *)data.data(), data.size()})) {
        ADD_FAILURE() << "cannot read the data of " << Utf8(e.name) << " in " << path;
        return "<unreadable>";
    }
    return data;
}

// A stored file for the fixture writer. (The underscore keeps it apart from
// the library's File.)
inline fixture::FileSpec File_(const std::string &name, const std::string &data)
{
    fixture::FileSpec f;
    f.name = name;
    f.data = data;
    return f;
}

} // namespace testsupport

// Skips the test without a corpus folder; else `var` is that folder.
#define CORPUS_DIR_OR_SKIP(var)                                                                 \
    const std::filesystem::path var = ::testsupport::CorpusDir();                               \
    if (var.empty())                                                                            \
        GTEST_SKIP() << ::testsupport::NoCorpusReason()

// Skips the test without a corpus folder or without this file in it; else
// `var` is the file's path.
#define CORPUS_OR_SKIP(var, name)                                                               \
    std::string var = ::testsupport::Corpus(name);                                              \
    if (var.empty())                                                                            \
        GTEST_SKIP() << ::testsupport::NoCorpusReason();                                        \
    if (!std::filesystem::exists(var))                                                          \
        GTEST_SKIP() << var << " missing from the corpus"

#endif
