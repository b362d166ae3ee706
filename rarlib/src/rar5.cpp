// Reader of the RAR 5.0 block structure: variable-length headers, each with
// its own CRC32, optionally all encrypted after an archive encryption header.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "names.h"
#include "rararchive.h"

namespace rarlib {

namespace {

enum : uint64_t {
    HEAD_MAIN = 1,
    HEAD_FILE = 2,
    HEAD_SERVICE = 3,
    HEAD_CRYPT = 4,
    HEAD_END = 5,
};

// Common header flags.
enum : uint64_t {
    HFL_EXTRA = 0x0001,
    HFL_DATA = 0x0002,
    HFL_SPLIT_BEFORE = 0x0008,
    HFL_SPLIT_AFTER = 0x0010,
};

// File and service header flags.
enum : uint64_t {
    FHFL_DIRECTORY = 0x0001,
    FHFL_UTIME = 0x0002,
    FHFL_CRC32 = 0x0004,
};

enum : uint64_t {
    MHFL_VOLUME = 0x0001,
    MHFL_VOLNUMBER = 0x0002,
    MHFL_SOLID = 0x0004,
    MHFL_RECOVERY = 0x0008,
    MHFL_LOCKED = 0x0010,
};

enum : uint64_t {
    FHEXTRA_CRYPT = 1,
    FHEXTRA_HASH = 2,
    FHEXTRA_HTIME = 3,
    FHEXTRA_REDIR = 5,
};

const size_t kMaxHeader = 2 << 20;     // no real header comes near this
const uint64_t kMaxComment = 256 << 10;
const uint64_t kUnixToFiletime = 11644473600ull; // seconds from 1601 to 1970

// SHA-256 of the 8-byte check value; its first 4 bytes guard the value.
bool CheckSumOk(const uint8_t check[8], const uint8_t sum[4])
{
    uint8_t digest[32];
    Sha256(check, 8, digest);
    return std::memcmp(digest, sum, 4) == 0;
}

uint32_t DosTimeFromFiletime(uint64_t filetime)
{
    int64_t secs = int64_t(filetime / 10000000) - int64_t(kUnixToFiletime);
    int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    int64_t rest = secs - days * 86400;
    // Days since 1970 to a civil date in the proleptic Gregorian calendar.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    if (year < 1980)
        return 1 << 21 | 1 << 16; // the earliest the fields can hold
    if (year > 2107)
        return 127u << 25 | 12 << 21 | 31 << 16 | 23 << 11 | 59 << 5 | 29;
    return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 |
           uint32_t(rest / 3600) << 11 | uint32_t(rest / 60 % 60) << 5 | uint32_t(rest % 60 / 2);
}

uint64_t FiletimeFromUnix(uint32_t t) { return (t + kUnixToFiletime) * 10000000; }

// One header as read from the volume, decrypted and checked.
struct Header {
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t dataSize = 0;
    uint64_t dataPos = 0; // right after the header (and its padding)
    bool sized = false;   // the sizes could be read, even if the checksum failed
    std::vector<uint8_t> raw;
    std::span<const uint8_t> body;  // the type-specific fields
    std::span<const uint8_t> extra; // the extra records
};

// The fields file and service headers share.
struct FileFields {
    uint64_t fileFlags = 0;
    uint64_t unpSize = 0;
    uint64_t attr = 0;
    uint32_t mtime = 0;
    uint32_t crc = 0;
    uint64_t compInfo = 0;
    uint64_t hostOS = 0;
    std::string_view name;
};

bool ParseFileFields(std::span<const uint8_t> body, FileFields &f)
{
    ByteReader r(body);
    f.fileFlags = r.vint();
    f.unpSize = r.vint();
    f.attr = r.vint();
    if (f.fileFlags & FHFL_UTIME)
        f.mtime = r.u32();
    if (f.fileFlags & FHFL_CRC32)
        f.crc = r.u32();
    f.compInfo = r.vint();
    f.hostOS = r.vint();
    auto name = r.bytes(r.vint());
    f.name = std::string_view((const char *)name.data(), name.size());
    return r.ok();
}

class Rar5Reader final : public FormatReader {
public:
    ~Rar5Reader() override { Wipe(key_, sizeof key_); }
    int open(File &file, uint64_t sigPos, ArchiveInfo &info) override;
    int next(Entry &entry, PasswordSource &passwords) override;
    bool moreVolumes() const override { return more_; }

private:
    int readHeader(uint64_t pos, Header &h);
    int parseMain(const Header &h, ArchiveInfo &info);
    void readComment(ArchiveInfo &info);
    int unlock(PasswordSource &passwords);
    int parseEntry(const Header &h, Entry &e);
    int stop(int code)
    {
        stopped_ = code;
        return code;
    }

    File *file_ = nullptr;
    uint64_t next_ = 0;     // where the next header starts
    int stopped_ = 0;       // once set, every next() returns it
    bool more_ = false;

    bool encrypted_ = false; // headers are encrypted
    bool unlocked_ = false;  // the header key is known
    uint8_t salt_[16] = {};
    unsigned log2Count_ = 0;
    bool hasCheck_ = false;
    uint8_t check_[8] = {};
    uint8_t key_[32] = {};
    ArchiveInfo late_; // the main header behind encrypted headers
};

int Rar5Reader::readHeader(uint64_t pos, Header &h)
{
    uint64_t fileSize = file_->size();
    if (pos >= fileSize) // also when the last data area was cut short
        return ERAR_END_ARCHIVE;
    if (!file_->seek(pos))
        return ERAR_BAD_DATA;
    uint64_t avail = fileSize - pos;
    auto &raw = h.raw;
    size_t total; // CRC, size field and the header proper

    if (!encrypted_) {
        uint8_t head[4 + 10];
        size_t got = file_->read(head);
        ByteReader r({head, got});
        r.u32();
        uint64_t size = r.vint();
        if (!r.ok() || size == 0 || size > kMaxHeader || r.pos() + size > avail)
            return ERAR_BAD_DATA;
        total = r.pos() + (size_t)size;
        raw.resize(total);
        if (!file_->seek(pos) || !file_->readExact(raw))
            return ERAR_BAD_DATA;
        h.dataPos = pos + total;
    } else {
        // 16-byte IV, then the header padded to whole AES blocks.
        uint8_t iv[16], first[16];
        if (avail < 32 || !file_->readExact(iv) || !file_->readExact(first))
            return ERAR_BAD_DATA;
        AesCbc aes;
        uint8_t plain[16];
        std::memcpy(plain, first, 16);
        if (!aes.init(key_, 32, iv) || !aes.decrypt(plain))
            return ERAR_BAD_DATA;
        ByteReader r(plain);
        r.u32();
        uint64_t size = r.vint();
        if (!r.ok() || size == 0 || size > kMaxHeader)
            return ERAR_BAD_DATA;
        total = r.pos() + (size_t)size;
        size_t padded = (total + 15) & ~size_t(15);
        if (padded > avail - 16)
            return ERAR_BAD_DATA;
        raw.resize(padded);
        std::memcpy(raw.data(), first, 16);
        if (!file_->readExact(std::span(raw).subspan(16)) || !aes.init(key_, 32, iv) ||
            !aes.decrypt(raw))
            return ERAR_BAD_DATA;
        raw.resize(total);
        h.dataPos = pos + 16 + padded;
    }

    uint32_t stored = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 |
                      uint32_t(raw[3]) << 24;
    bool crcOk = crc32(0, raw.data() + 4, (uInt)(total - 4)) == stored;

    ByteReader r(raw);
    r.u32();
    r.vint();
    h.type = r.vint();
    h.flags = r.vint();
    uint64_t extraSize = h.flags & HFL_EXTRA ? r.vint() : 0;
    h.dataSize = h.flags & HFL_DATA ? r.vint() : 0;
    if (!r.ok() || extraSize > r.left() || h.dataSize > UINT64_MAX - h.dataPos)
        return ERAR_BAD_DATA;
    size_t bodyStart = r.pos(), extraStart = total - (size_t)extraSize;
    h.body = std::span<const uint8_t>(raw).subspan(bodyStart, extraStart - bodyStart);
    h.extra = std::span<const uint8_t>(raw).subspan(extraStart);
    h.sized = true;
    return crcOk ? 0 : ERAR_BAD_DATA;
}

int Rar5Reader::parseMain(const Header &h, ArchiveInfo &info)
{
    ByteReader r(h.body);
    uint64_t flags = r.vint();
    uint64_t volNumber = flags & MHFL_VOLNUMBER ? r.vint() : 0;
    if (!r.ok())
        return ERAR_BAD_DATA;
    // The extra area (the locator of the quick-open data) is of no use here.
    info.flags = 0;
    if (flags & MHFL_VOLUME) {
        info.flags |= ARC_VOLUME | ARC_NEW_NAMING;
        if (volNumber == 0)
            info.flags |= ARC_FIRST_VOLUME;
    }
    if (flags & MHFL_SOLID)
        info.flags |= ARC_SOLID;
    if (flags & MHFL_RECOVERY)
        info.flags |= ARC_RECOVERY;
    if (flags & MHFL_LOCKED)
        info.flags |= ARC_LOCKED;
    next_ = h.dataPos + h.dataSize;
    return 0;
}

// The archive comment is a service header right after the main header.
void Rar5Reader::readComment(ArchiveInfo &info)
{
    Header h;
    FileFields f;
    if (readHeader(next_, h) != 0 || h.type != HEAD_SERVICE || !ParseFileFields(h.body, f) ||
        f.name != "CMT")
        return; // next() reads it again and reports what it finds
    next_ = h.dataPos + h.dataSize;
    info.flags |= ARC_COMMENT;

    // Only a stored, whole, unencrypted comment can be read without the decoder.
    bool plain = ((f.compInfo >> 7) & 7) == 0 && !(h.flags & (HFL_SPLIT_BEFORE | HFL_SPLIT_AFTER));
    ByteReader x(h.extra);
    while (plain && x.left() > 0) {
        uint64_t size = x.vint();
        auto rec = x.bytes(size);
        ByteReader rr(rec);
        if (!x.ok() || rr.vint() == FHEXTRA_CRYPT)
            plain = false;
    }
    if (!plain || h.dataSize > kMaxComment || h.dataSize != f.unpSize)
        return;
    std::string text((size_t)h.dataSize, '\0');
    if (!file_->seek(h.dataPos) ||
        !file_->readExact({(uint8_t *)text.data(), text.size()}))
        return;
    if ((f.fileFlags & FHFL_CRC32) &&
        crc32(0, (const Bytef *)text.data(), (uInt)text.size()) != f.crc)
        return;
    info.comment = std::move(text);
    info.hasComment = true;
}

int Rar5Reader::open(File &file, uint64_t sigPos, ArchiveInfo &info)
{
    file_ = &file;
    next_ = sigPos + 8;
    stopped_ = 0;
    more_ = false;
    encrypted_ = unlocked_ = hasCheck_ = false;
    info = late_ = ArchiveInfo();

    Header h;
    if (readHeader(next_, h) != 0)
        return ERAR_BAD_DATA;
    if (h.type == HEAD_CRYPT) {
        ByteReader r(h.body);
        uint64_t version = r.vint();
        uint64_t flags = r.vint();
        log2Count_ = r.u8();
        r.copy(salt_, 16);
        hasCheck_ = (flags & 1) != 0;
        uint8_t sum[4] = {};
        if (hasCheck_) {
            r.copy(check_, 8);
            r.copy(sum, 4);
        }
        if (!r.ok() || version != 0 || log2Count_ > 24)
            return ERAR_BAD_DATA;
        // A check value whose own checksum fails proves nothing either way;
        // the header checksums will then catch a wrong password.
        if (hasCheck_ && !CheckSumOk(check_, sum))
            hasCheck_ = false;
        encrypted_ = true;
        next_ = h.dataPos + h.dataSize;
        info.flags = ARC_ENCRYPTED_HEADERS;
        return 0;
    }
    if (h.type != HEAD_MAIN)
        return ERAR_BAD_DATA;
    if (int rc = parseMain(h, info))
        return rc;
    readComment(info);
    return 0;
}

int Rar5Reader::unlock(PasswordSource &passwords)
{
    std::u16string password;
    if (!passwords.password(password))
        return ERAR_BAD_DATA;
    std::string utf8 = ToUtf8(password);
    Wipe(password);
    Rar5Keys keys;
    bool derived = Rar5DeriveKeys(utf8, salt_, log2Count_, keys);
    Wipe(utf8);
    bool right = derived && (!hasCheck_ || std::memcmp(keys.check, check_, 8) == 0);
    std::memcpy(key_, keys.key, 32);
    Wipe(&keys, sizeof keys);
    if (!right)
        return ERAR_BAD_DATA;
    unlocked_ = true;

    // The main header and the comment were out of reach in open().
    Header h;
    if (readHeader(next_, h) != 0 || h.type != HEAD_MAIN)
        return ERAR_BAD_DATA;
    if (int rc = parseMain(h, late_))
        return rc;
    readComment(late_);
    return 0;
}

int Rar5Reader::parseEntry(const Header &h, Entry &e)
{
    FileFields f;
    if (!ParseFileFields(h.body, f))
        return ERAR_BAD_DATA;
    e = Entry();
    e.name = FromUtf8(f.name);
    e.packSize = h.dataSize;
    e.dataPos = h.dataPos;
    e.unpSize = f.unpSize;
    e.attr = (uint32_t)f.attr;
    e.hostOS = f.hostOS == 0 ? 2 : f.hostOS == 1 ? 3 : 0;
    if (f.fileFlags & FHFL_DIRECTORY)
        e.flags |= ENTRY_DIRECTORY;
    if (h.flags & HFL_SPLIT_BEFORE)
        e.flags |= ENTRY_SPLIT_BEFORE;
    if (h.flags & HFL_SPLIT_AFTER)
        e.flags |= ENTRY_SPLIT_AFTER;
    if (f.fileFlags & FHFL_CRC32) {
        e.hasCrc32 = true;
        e.crc32 = f.crc;
    }
    if (f.fileFlags & FHFL_UTIME)
        e.mtime = FiletimeFromUnix(f.mtime);

    unsigned version = f.compInfo & 0x3F;
    unsigned method = (f.compInfo >> 7) & 7;
    unsigned dictBits = (f.compInfo >> 10) & 0x1F;
    e.unpVer = 50 + 20 * version;
    e.method = 0x30 + method;
    e.stored = method == 0;
    if (f.compInfo & 0x40)
        e.flags |= ENTRY_SOLID;
    e.dictBytes = uint64_t(128 << 10) << dictBits;
    if (version == 1) // then in 1/32 steps up to the next power of two
        e.dictBytes += (e.dictBytes >> 5) * ((f.compInfo >> 15) & 0x1F);
    e.dictSize = e.dictBytes >> 10 > UINT32_MAX ? UINT32_MAX : uint32_t(e.dictBytes >> 10);

    ByteReader x(h.extra);
    while (x.left() > 0) {
        uint64_t size = x.vint();
        if (!x.ok() || size == 0 || size > x.left())
            return ERAR_BAD_DATA;
        ByteReader r(x.bytes(size));
        switch (r.vint()) {
        case FHEXTRA_CRYPT: {
            CryptParams &c = e.crypt;
            c.kind = CryptKind::Rar5;
            uint64_t cryptVersion = r.vint();
            uint64_t flags = r.vint();
            c.log2Count = r.u8();
            r.copy(c.salt, 16);
            r.copy(c.iv, 16);
            c.hashMac = (flags & 2) != 0;
            if (flags & 1) {
                uint8_t sum[4];
                r.copy(c.check, 8);
                r.copy(sum, 4);
                // A damaged check value must not turn the right password away.
                c.hasCheck = r.ok() && CheckSumOk(c.check, sum);
            }
            if (!r.ok())
                return ERAR_BAD_DATA;
            (void)cryptVersion; // the API layer rejects what it cannot decrypt
            e.flags |= ENTRY_ENCRYPTED;
            break;
        }
        case FHEXTRA_HASH:
            if (r.vint() == 0) { // BLAKE2sp
                if (!r.copy(e.blake2, 32))
                    return ERAR_BAD_DATA;
                e.hasBlake2 = true;
            }
            break;
        case FHEXTRA_HTIME: {
            uint64_t flags = r.vint();
            bool unixTime = flags & 1;
            uint64_t times[3] = {};
            int count = 0;
            for (uint64_t bit = 2; bit <= 8; bit <<= 1)
                if (flags & bit)
                    times[count++] = unixTime ? r.u32() : r.u64();
            if (unixTime && (flags & 0x10) && (flags & 2)) // nanoseconds follow
                times[0] = FiletimeFromUnix((uint32_t)times[0]) + r.u32() % 1000000000 / 100;
            else if (unixTime && (flags & 2))
                times[0] = FiletimeFromUnix((uint32_t)times[0]);
            if (!r.ok())
                return ERAR_BAD_DATA;
            if (flags & 2)
                e.mtime = times[0];
            break;
        }
        case FHEXTRA_REDIR: {
            uint64_t type = r.vint();
            r.vint(); // flags: the target is a directory
            auto target = r.bytes(r.vint());
            if (!r.ok())
                return ERAR_BAD_DATA;
            if (type >= 1 && type <= 5) {
                e.redirect = (Redirect)type;
                e.redirTarget =
                    FromUtf8(std::string_view((const char *)target.data(), target.size()));
            }
            break;
        }
        default: // version, owner, service data and what is yet to come
            break;
        }
    }
    if (e.mtime)
        e.dosTime = DosTimeFromFiletime(e.mtime);
    return 0;
}

int Rar5Reader::next(Entry &entry, PasswordSource &passwords)
{
    if (!file_)
        return ERAR_BAD_DATA;
    if (stopped_)
        return stopped_;
    if (encrypted_ && !unlocked_)
        if (int rc = unlock(passwords))
            return stop(rc);
    for (;;) {
        Header h;
        int rc = readHeader(next_, h);
        if (rc == ERAR_END_ARCHIVE)
            return stop(rc);
        // A header that fails only its checksum still tells where the next one is.
        if (rc && !(h.sized && !encrypted_))
            return stop(rc);
        next_ = h.dataPos + h.dataSize;
        if (rc)
            return rc;
        switch (h.type) {
        case HEAD_FILE:
            return parseEntry(h, entry);
        case HEAD_END: {
            ByteReader r(h.body);
            more_ = (r.vint() & 1) != 0;
            return stop(ERAR_END_ARCHIVE);
        }
        default: // service headers, and blocks of types yet to come
            break;
        }
    }
}

} // namespace

std::unique_ptr<FormatReader> MakeRar5Reader() { return std::make_unique<Rar5Reader>(); }

} // namespace rarlib
