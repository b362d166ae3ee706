// What a format reader gives the API layer: the archive's opening headers and
// one entry per file header. One reader per format (rar4.cpp, rar5.cpp).
#ifndef RARLIB_FORMAT_H
#define RARLIB_FORMAT_H

#include <cstdint>
#include <memory>
#include <string>

#include "crypt.h"
#include "file.h"

namespace rarlib {

// Archive attribute bits as the API reports them.
enum : uint32_t {
    ARC_VOLUME = 0x001,
    ARC_COMMENT = 0x002,
    ARC_LOCKED = 0x004,
    ARC_SOLID = 0x008,
    ARC_NEW_NAMING = 0x010,
    ARC_AUTHENTICITY = 0x020,
    ARC_RECOVERY = 0x040,
    ARC_ENCRYPTED_HEADERS = 0x080,
    ARC_FIRST_VOLUME = 0x100,
};

// Entry flags as the API reports them.
enum : uint32_t {
    ENTRY_SPLIT_BEFORE = 0x01,
    ENTRY_SPLIT_AFTER = 0x02,
    ENTRY_ENCRYPTED = 0x04,
    ENTRY_SOLID = 0x10,
    ENTRY_DIRECTORY = 0x20,
};

enum class Redirect : uint32_t {
    None = 0,
    UnixSymlink = 1,
    WindowsSymlink = 2,
    Junction = 3,
    HardLink = 4,
    FileCopy = 5,
};

struct ArchiveInfo {
    uint32_t flags = 0;       // ARC_*
    bool hasComment = false;  // comment holds the whole archive comment
    std::string comment;      // raw bytes as stored (8-bit or UTF-8)
};

struct Entry {
    std::u16string name;      // '/' separates path parts
    uint64_t packSize = 0;    // data bytes of this part in this volume
    uint64_t unpSize = 0;
    uint32_t flags = 0;       // ENTRY_*
    uint32_t hostOS = 0;      // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix
    uint32_t crc32 = 0;
    bool hasCrc32 = false;
    bool hasBlake2 = false;
    uint8_t blake2[32] = {};
    uint32_t dosTime = 0;     // MS-DOS date and time
    uint64_t mtime = 0;       // Windows FILETIME, 0 if not stored
    uint32_t unpVer = 0;      // as the API reports it: 15..29 for RAR 1.5-4.x, 50 for RAR 5.0
    uint32_t method = 0;      // 0x30 store .. 0x35 best
    bool stored = false;      // data is stored, not compressed
    uint32_t attr = 0;
    uint32_t dictSize = 0;    // in KiB
    uint64_t dictBytes = 0;   // the dictionary the data needs, in bytes
    bool hasComment = false;
    std::string comment;      // file comment (older format only)
    Redirect redirect = Redirect::None;
    std::u16string redirTarget;
    CryptParams crypt;        // how the data is encrypted, if ENTRY_ENCRYPTED
    uint64_t dataPos = 0;     // offset of the data in the current volume
};

// Asks the user for the archive's password (through the callback). False when
// none was given. The API layer keeps it for the archive's lifetime.
class PasswordSource {
public:
    virtual ~PasswordSource() = default;
    virtual bool password(std::u16string &out) = 0;
};

class FormatReader {
public:
    virtual ~FormatReader() = default;

    // Reads the headers in front of the first file header, from the
    // signature at sigPos on. 0 or an ERAR_* code (12: damaged main header).
    // With encrypted headers, only ARC_ENCRYPTED_HEADERS is known here.
    virtual int open(File &file, uint64_t sigPos, ArchiveInfo &info) = 0;

    // The next file header of this volume, service headers skipped.
    // 0: entry filled; ERAR_END_ARCHIVE: no more in this volume;
    // ERAR_BAD_DATA: damaged header or wrong password for encrypted headers.
    virtual int next(Entry &entry, PasswordSource &passwords) = 0;

    // After ERAR_END_ARCHIVE: the end header said another volume follows.
    virtual bool moreVolumes() const = 0;
};

std::unique_ptr<FormatReader> MakeRar4Reader();
std::unique_ptr<FormatReader> MakeRar5Reader();

} // namespace rarlib

#endif
