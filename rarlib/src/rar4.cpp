// Reader for the older RAR container (archive format 1.5-4.x): a 7-byte
// marker, the main header, then blocks that each start with a 7-byte base
// header (CRC16, type, flags, size) and may be followed by data.
#include <zlib.h>

#include <utility>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "names.h"
#include "rararchive.h"

namespace rarlib {
namespace {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

enum : uint8_t {
    BLOCK_MAIN = 0x73,
    BLOCK_FILE = 0x74,
    BLOCK_COMMENT = 0x75, // old style, usually embedded in another header
    BLOCK_AV = 0x76,
    BLOCK_SIGN = 0x79,
    BLOCK_SERVICE = 0x7A,
    BLOCK_END = 0x7B,
};

enum : uint16_t {
    LONG_BLOCK = 0x8000, // a 32-bit data size follows the base header

    MAIN_COMMENT = 0x0002,
    MAIN_ENCRYPTED_HEADERS = 0x0080,
    MAIN_ARC_FLAGS = 0x01FF, // these bits mean the same as ARC_*

    FILE_SPLIT_BEFORE = 0x0001,
    FILE_SPLIT_AFTER = 0x0002,
    FILE_ENCRYPTED = 0x0004,
    FILE_COMMENT = 0x0008,
    FILE_SOLID = 0x0010,
    FILE_WINDOW_MASK = 0x00E0,
    FILE_DIRECTORY = 0x00E0,
    FILE_LARGE = 0x0100,
    FILE_UNICODE = 0x0200,
    FILE_SALT = 0x0400,
    FILE_EXT_TIME = 0x1000,

    END_NEXT_VOLUME = 0x0001,
};

enum : uint8_t { HOST_MSDOS = 0, HOST_OS2 = 1, HOST_WINDOWS = 2, HOST_UNIX = 3 };

constexpr uint8_t METHOD_STORE = 0x30;
constexpr size_t BASE_SIZE = 7;
constexpr size_t FILE_FIXED_SIZE = 32; // base header and the fixed file fields
constexpr size_t MAIN_FIXED_SIZE = 13;
constexpr size_t SALT_SIZE = 8;
constexpr uint64_t MAX_COMMENT = 1 << 20;   // larger comments are not read
constexpr uint64_t MAX_LINK_TARGET = 4096;  // same for symlink targets
constexpr int RESULT_EOF = -1;              // internal: no bytes left for a header

uint16_t HeaderCrc(std::span<const uint8_t> head)
{
    return (uint16_t)crc32(0, head.data() + 2, (uInt)(head.size() - 2));
}

uint32_t Crc32(std::span<const uint8_t> data)
{
    return (uint32_t)crc32(0, data.data(), (uInt)data.size());
}

// The compact Unicode form of a name: a high byte shared by many characters,
// then two-bit modes, four to a flag byte, each saying how the next character
// is coded. Mode 3 repeats characters of the 8-bit name, possibly shifted.
std::u16string DecodeUnicodeName(std::span<const uint8_t> ansi, std::span<const uint8_t> enc)
{
    std::u16string out;
    if (enc.empty())
        return out;
    size_t p = 0;
    const char16_t high = char16_t(enc[p++] << 8);
    unsigned modes = 0, bitsLeft = 0;
    while (p < enc.size()) {
        if (bitsLeft == 0) {
            modes = enc[p++];
            bitsLeft = 8;
            if (p >= enc.size())
                break;
        }
        unsigned mode = (modes >> 6) & 3;
        modes <<= 2;
        bitsLeft -= 2;
        switch (mode) {
        case 0:
            out += char16_t(enc[p++]);
            break;
        case 1:
            out += char16_t(high | enc[p++]);
            break;
        case 2:
            if (p + 2 > enc.size())
                return out;
            out += char16_t(enc[p] | (enc[p + 1] << 8));
            p += 2;
            break;
        case 3: {
            unsigned length = enc[p++];
            bool shifted = length & 0x80;
            uint8_t correction = 0;
            if (shifted) {
                if (p >= enc.size())
                    return out;
                correction = enc[p++];
            }
            for (unsigned n = (length & 0x7F) + 2; n > 0; n--) {
                if (out.size() >= ansi.size())
                    return out;
                uint8_t a = ansi[out.size()];
                out += shifted ? char16_t(high | uint8_t(a + correction)) : char16_t(a);
            }
            break;
        }
        }
    }
    return out;
}

std::u16string DecodeName(std::span<const uint8_t> raw, uint16_t flags, uint8_t host)
{
    std::u16string name;
    const uint8_t *zero = (const uint8_t *)std::memchr(raw.data(), 0, raw.size());
    size_t ansiLen = zero ? size_t(zero - raw.data()) : raw.size();
    std::string_view ansi((const char *)raw.data(), ansiLen);
    if (flags & FILE_UNICODE) {
        if (!zero) // no 8-bit form in front: the whole name is UTF-8
            name = FromUtf8(ansi);
        else
            name = DecodeUnicodeName(raw.first(ansiLen), raw.subspan(ansiLen + 1));
    }
    if (name.empty()) {
        bool dosLike = host == HOST_MSDOS || host == HOST_OS2 || host == HOST_WINDOWS;
        name = dosLike ? FromOem(ansi) : FromUtf8(ansi);
    }
    if (size_t nul = name.find(u'\0'); nul != std::u16string::npos)
        name.resize(nul);
    // The format's path separator is '\', whichever system wrote the archive.
    for (char16_t &c : name)
        if (c == u'\\')
            c = u'/';
    return name;
}

// An old-style comment block (inside the main or a file header, or on its
// own). Gives the text when it is stored; `found` tells that a comment is
// there at all.
struct OldComment {
    bool found = false;
    bool hasText = false;
    std::string text;
};

OldComment ParseOldComment(std::span<const uint8_t> block)
{
    OldComment c;
    ByteReader r(block);
    r.u16(); // its own CRC is left alone: the text has one
    uint8_t type = r.u8();
    r.u16();
    uint16_t size = r.u16();
    uint16_t unpSize = r.u16();
    r.u8();
    uint8_t method = r.u8();
    uint16_t textCrc = r.u16();
    if (!r.ok() || type != BLOCK_COMMENT || size < 13 || size > block.size())
        return c;
    c.found = true;
    auto data = block.subspan(13, size - 13);
    if (method != METHOD_STORE || unpSize > data.size())
        return c;
    data = data.first(unpSize);
    if ((uint16_t)Crc32(data) != textCrc)
        return c;
    c.text.assign((const char *)data.data(), data.size());
    c.hasText = true;
    return c;
}

class Rar4Reader final : public FormatReader {
public:
    ~Rar4Reader() override
    {
        Wipe(password_);
        for (auto &k : keys_)
            Wipe(&k, sizeof k);
    }

    int open(File &file, uint64_t sigPos, ArchiveInfo &info) override;
    int next(Entry &entry, PasswordSource &passwords) override;
    bool moreVolumes() const override { return moreVolumes_; }

private:
    struct Block {
        uint8_t type = 0;
        uint16_t flags = 0;
        std::span<const uint8_t> head; // HEAD_SIZE bytes, decrypted
        uint64_t dataPos = 0;           // right after the header on disk
        uint64_t dataSize = 0;
        uint64_t next = 0;              // the following block
    };
    struct Key {
        uint8_t salt[SALT_SIZE];
        uint8_t key[16];
        uint8_t iv[16];
    };

    int readBlock(uint64_t pos, Block &b, PasswordSource *passwords);
    int readHeadBytes(uint64_t pos, Block &b, uint64_t &diskSize, PasswordSource *passwords);
    const Key *keyFor(const uint8_t salt[SALT_SIZE], PasswordSource &passwords);
    int parseFile(const Block &b, Entry &e);
    void readServiceComment(ArchiveInfo &info);
    bool readData(uint64_t pos, uint64_t size, std::string &out);

    File *file_ = nullptr;
    uint64_t pos_ = 0;
    uint16_t mainFlags_ = 0;
    bool encrypted_ = false;
    bool moreVolumes_ = false;
    bool lastSplitAfter_ = false;
    int stop_ = 0; // once the volume has ended or failed, next() keeps saying so
    std::vector<uint8_t> head_;

    // Survive open() of the next volume: the password is asked only once.
    bool askedPassword_ = false;
    bool havePassword_ = false;
    std::u16string password_;
    std::vector<Key> keys_;
};

bool Rar4Reader::readData(uint64_t pos, uint64_t size, std::string &out)
{
    if (pos > file_->size() || size > file_->size() - pos || !file_->seek(pos))
        return false;
    out.resize((size_t)size);
    return file_->readExact({(uint8_t *)out.data(), out.size()});
}

const Rar4Reader::Key *Rar4Reader::keyFor(const uint8_t salt[SALT_SIZE], PasswordSource &passwords)
{
    if (!askedPassword_) {
        askedPassword_ = true;
        havePassword_ = passwords.password(password_);
    }
    if (!havePassword_)
        return nullptr;
    for (const Key &k : keys_)
        if (std::memcmp(k.salt, salt, SALT_SIZE) == 0)
            return &k;
    // Archivers reuse one salt for many headers; a few keys cover them.
    if (keys_.size() >= 8) {
        Wipe(&keys_.front(), sizeof(Key));
        keys_.erase(keys_.begin());
    }
    Key k;
    std::memcpy(k.salt, salt, SALT_SIZE);
    Rar3DeriveKey(password_, salt, k.key, k.iv);
    keys_.push_back(k);
    Wipe(&k, sizeof k);
    return &keys_.back();
}

// Fills b.head with the header at pos and tells how many bytes it takes on
// disk. Headers after the main header of an archive with encrypted headers
// are an 8-byte salt and the header in AES-128-CBC, padded to 16 bytes.
int Rar4Reader::readHeadBytes(uint64_t pos, Block &b, uint64_t &diskSize,
                              PasswordSource *passwords)
{
    const uint64_t left = pos < file_->size() ? file_->size() - pos : 0;
    if (left == 0)
        return RESULT_EOF;
    if (!file_->seek(pos))
        return ERAR_BAD_DATA;

    if (!encrypted_ || !passwords) {
        if (left < BASE_SIZE || !file_->readExact({head_.data(), BASE_SIZE}))
            return ERAR_BAD_DATA;
        size_t size = head_[5] | (head_[6] << 8);
        if (size < BASE_SIZE || size > left)
            return ERAR_BAD_DATA;
        if (!file_->readExact({head_.data() + BASE_SIZE, size - BASE_SIZE}))
            return ERAR_BAD_DATA;
        b.head = {head_.data(), size};
        diskSize = size;
        return 0;
    }

    uint8_t salt[SALT_SIZE];
    if (left < SALT_SIZE + 16 || !file_->readExact({salt, SALT_SIZE}) ||
        !file_->readExact({head_.data(), 16}))
        return ERAR_BAD_DATA;
    const Key *key = keyFor(salt, *passwords);
    if (!key)
        return ERAR_BAD_DATA;
    AesCbc aes;
    uint8_t first[16];
    std::memcpy(first, head_.data(), 16);
    if (!aes.init(key->key, 16, key->iv) || !aes.decrypt(first))
        return ERAR_BAD_DATA;
    size_t size = first[5] | (first[6] << 8);
    size_t padded = (size + 15) & ~size_t(15);
    if (size < BASE_SIZE || padded > left - SALT_SIZE)
        return ERAR_BAD_DATA;
    if (!file_->readExact({head_.data() + 16, padded - 16}))
        return ERAR_BAD_DATA;
    if (!aes.init(key->key, 16, key->iv) || !aes.decrypt({head_.data(), padded}))
        return ERAR_BAD_DATA;
    b.head = {head_.data(), size};
    diskSize = SALT_SIZE + padded;
    return 0;
}

// Reads and checks the block at pos. Without `passwords` the block is read
// as plain (the main header).
int Rar4Reader::readBlock(uint64_t pos, Block &b, PasswordSource *passwords)
{
    uint64_t diskSize = 0;
    if (int r = readHeadBytes(pos, b, diskSize, passwords))
        return r;
    ByteReader r(b.head);
    r.u16();
    b.type = r.u8();
    b.flags = r.u16();
    r.u16();
    // Old authenticity blocks carry no usable header CRC; the main header is
    // checked by open(), which knows about embedded comments.
    bool checked = b.type != BLOCK_AV && b.type != BLOCK_SIGN && b.type != BLOCK_MAIN;
    uint16_t stored = b.head[0] | (b.head[1] << 8);
    if (checked && stored != HeaderCrc(b.head))
        return ERAR_BAD_DATA;

    b.dataSize = 0;
    if (b.type == BLOCK_FILE || b.type == BLOCK_SERVICE) {
        // These always have data, whether or not LONG_BLOCK is set.
        if (b.head.size() < FILE_FIXED_SIZE)
            return ERAR_BAD_DATA;
        b.dataSize = r.u32();
        if (b.flags & FILE_LARGE) {
            if (b.head.size() < FILE_FIXED_SIZE + 8)
                return ERAR_BAD_DATA;
            uint32_t high = b.head[32] | (b.head[33] << 8) | (b.head[34] << 16) |
                            (uint32_t(b.head[35]) << 24);
            b.dataSize |= uint64_t(high) << 32;
        }
    } else if (b.flags & LONG_BLOCK) {
        b.dataSize = r.u32();
        if (!r.ok())
            return ERAR_BAD_DATA;
    }
    b.dataPos = pos + diskSize;
    if (b.dataSize > UINT64_MAX - b.dataPos)
        return ERAR_BAD_DATA;
    b.next = b.dataPos + b.dataSize;
    return 0;
}

int Rar4Reader::open(File &file, uint64_t sigPos, ArchiveInfo &info)
{
    file_ = &file;
    pos_ = 0;
    mainFlags_ = 0;
    encrypted_ = false;
    moreVolumes_ = false;
    lastSplitAfter_ = false;
    stop_ = 0;
    head_.assign(0x10000 + 16, 0);
    info = ArchiveInfo{};

    uint8_t marker[sizeof kMarker];
    if (!file.seek(sigPos) || !file.readExact(marker) ||
        std::memcmp(marker, kMarker, sizeof kMarker) != 0)
        return ERAR_BAD_ARCHIVE;
    uint64_t pos = sigPos + sizeof kMarker;
    // Joined volumes can repeat the marker; it is no block of its own.
    while (pos + sizeof kMarker <= file.size() && file.seek(pos) && file.readExact(marker) &&
           std::memcmp(marker, kMarker, sizeof kMarker) == 0)
        pos += sizeof kMarker;

    Block main;
    int r = readBlock(pos, main, nullptr);
    if (r == RESULT_EOF)
        return ERAR_BAD_ARCHIVE;
    if (r)
        return r;
    if (main.type != BLOCK_MAIN)
        return ERAR_BAD_ARCHIVE;
    if (main.head.size() < MAIN_FIXED_SIZE)
        return ERAR_BAD_DATA;

    // An old-style comment may be embedded after the fixed part. We have no
    // sample that settles whether the CRC covers it, so accept either.
    uint16_t stored = main.head[0] | (main.head[1] << 8);
    bool crcOk = stored == HeaderCrc(main.head);
    if (!crcOk && (main.flags & MAIN_COMMENT) && main.head.size() > MAIN_FIXED_SIZE)
        crcOk = stored == HeaderCrc(main.head.first(MAIN_FIXED_SIZE));
    if (!crcOk)
        return ERAR_BAD_DATA;

    mainFlags_ = main.flags;
    encrypted_ = main.flags & MAIN_ENCRYPTED_HEADERS;
    info.flags = main.flags & MAIN_ARC_FLAGS;
    if ((main.flags & MAIN_COMMENT) && main.head.size() > MAIN_FIXED_SIZE) {
        OldComment c = ParseOldComment(main.head.subspan(MAIN_FIXED_SIZE));
        info.hasComment = c.hasText;
        info.comment = std::move(c.text);
    }
    pos_ = main.next;
    if (!encrypted_ && !info.hasComment)
        readServiceComment(info);
    return 0;
}

// The comment of RAR 2.9 and later: a service block named CMT among the
// blocks in front of the first file. The reading position is not moved.
void Rar4Reader::readServiceComment(ArchiveInfo &info)
{
    uint64_t pos = pos_;
    for (int blocks = 0; blocks < 16; blocks++) {
        Block b;
        if (readBlock(pos, b, nullptr) != 0 || b.type == BLOCK_FILE || b.type == BLOCK_END)
            return;
        pos = b.next;
        if (b.type == BLOCK_COMMENT) {
            OldComment c = ParseOldComment(b.head);
            if (c.found)
                info.flags |= ARC_COMMENT;
            info.hasComment = c.hasText;
            info.comment = std::move(c.text);
            return;
        }
        if (b.type != BLOCK_SERVICE)
            continue;
        ByteReader r(b.head);
        r.skip(11);
        uint32_t unpSize = r.u32();
        r.skip(1);
        uint32_t crc = r.u32();
        r.skip(5);
        uint8_t method = r.u8();
        uint16_t nameSize = r.u16();
        r.skip(4 + ((b.flags & FILE_LARGE) ? 8 : 0));
        auto name = r.bytes(nameSize);
        if (!r.ok() || nameSize != 3 || std::memcmp(name.data(), "CMT", 3) != 0)
            continue;
        info.flags |= ARC_COMMENT;
        std::string text;
        if (method == METHOD_STORE && b.dataSize == unpSize && b.dataSize <= MAX_COMMENT &&
            readData(b.dataPos, b.dataSize, text) &&
            Crc32({(const uint8_t *)text.data(), text.size()}) == crc) {
            info.hasComment = true;
            info.comment = std::move(text);
        }
        return;
    }
}

int Rar4Reader::parseFile(const Block &b, Entry &e)
{
    ByteReader r(b.head);
    r.skip(BASE_SIZE);
    r.u32(); // the data size, already in b.dataSize
    uint64_t unpLow = r.u32();
    uint8_t host = r.u8();
    uint32_t crc = r.u32();
    uint32_t dosTime = r.u32();
    uint8_t unpVer = r.u8();
    uint8_t method = r.u8();
    uint16_t nameSize = r.u16();
    uint32_t attr = r.u32();
    uint64_t unpHigh = 0;
    if (b.flags & FILE_LARGE) {
        r.u32();
        unpHigh = r.u32();
    }
    auto rawName = r.bytes(nameSize);
    uint8_t salt[SALT_SIZE] = {};
    bool hasSalt = (b.flags & FILE_SALT) && r.copy(salt, SALT_SIZE);
    if (b.flags & FILE_EXT_TIME) {
        // Four times (modified, created, accessed, archived), a nibble each:
        // present, and how many bytes of sub-second precision follow. Only
        // the modification time lives in the DOS time field.
        uint16_t which = r.u16();
        for (int i = 0; i < 4; i++) {
            unsigned nibble = (which >> ((3 - i) * 4)) & 0xF;
            if (!(nibble & 8))
                continue;
            r.skip((i ? 4 : 0) + (nibble & 3));
        }
    }
    if (!r.ok())
        return ERAR_BAD_DATA;

    e = Entry{};
    e.name = DecodeName(rawName, b.flags, host);
    e.packSize = b.dataSize;
    e.unpSize = unpLow | (unpHigh << 32);
    e.hostOS = host;
    e.dosTime = dosTime;
    e.unpVer = unpVer;
    e.method = method;
    e.stored = method == METHOD_STORE;
    e.attr = attr;
    e.dataPos = b.dataPos;

    static constexpr std::pair<uint16_t, uint32_t> kFlags[] = {
        {FILE_SPLIT_BEFORE, ENTRY_SPLIT_BEFORE}, {FILE_SPLIT_AFTER, ENTRY_SPLIT_AFTER},
        {FILE_ENCRYPTED, ENTRY_ENCRYPTED},       {FILE_SOLID, ENTRY_SOLID},
    };
    for (auto [from, to] : kFlags)
        if (b.flags & from)
            e.flags |= to;
    if ((b.flags & FILE_WINDOW_MASK) == FILE_DIRECTORY) {
        e.flags |= ENTRY_DIRECTORY;
    } else {
        e.dictBytes = uint64_t(64 * 1024) << ((b.flags & FILE_WINDOW_MASK) >> 5);
        e.dictSize = (uint32_t)(e.dictBytes / 1024);
        e.crc32 = crc;
        e.hasCrc32 = true;
    }
    // AES with a salted key since RAR 2.9; older encryption is not supported
    // and shows as encrypted without parameters.
    if ((b.flags & FILE_ENCRYPTED) && hasSalt) {
        e.crypt.kind = CryptKind::Rar3;
        std::memcpy(e.crypt.salt, salt, SALT_SIZE);
    }
    if (b.flags & FILE_COMMENT) {
        OldComment c = ParseOldComment(b.head.subspan(r.pos()));
        e.hasComment = c.hasText;
        e.comment = std::move(c.text);
    }
    if (host == HOST_UNIX && (attr & 0xF000) == 0xA000) {
        e.redirect = Redirect::UnixSymlink;
        std::string target;
        bool whole = !(b.flags & (FILE_SPLIT_BEFORE | FILE_SPLIT_AFTER | FILE_ENCRYPTED));
        if (whole && e.stored && e.packSize <= MAX_LINK_TARGET &&
            readData(e.dataPos, e.packSize, target))
            e.redirTarget = FromUtf8(target);
    }
    lastSplitAfter_ = b.flags & FILE_SPLIT_AFTER;
    return 0;
}

int Rar4Reader::next(Entry &entry, PasswordSource &passwords)
{
    if (!file_)
        return ERAR_BAD_ARCHIVE;
    while (!stop_) {
        Block b;
        int r = readBlock(pos_, b, &passwords);
        if (r == RESULT_EOF) {
            // Many archives end without an end block; a volume whose last
            // file goes on still needs the next one.
            moreVolumes_ = (mainFlags_ & ARC_VOLUME) && lastSplitAfter_;
            stop_ = ERAR_END_ARCHIVE;
            break;
        }
        if (r) {
            stop_ = r;
            break;
        }
        pos_ = b.next;
        if (b.type == BLOCK_FILE) {
            if ((r = parseFile(b, entry)) != 0)
                stop_ = r;
            return r;
        }
        if (b.type == BLOCK_END) {
            moreVolumes_ = b.flags & END_NEXT_VOLUME;
            stop_ = ERAR_END_ARCHIVE;
        }
        // Any other block, known or not, is skipped with its data.
    }
    return stop_;
}

} // namespace

std::unique_ptr<FormatReader> MakeRar4Reader()
{
    return std::make_unique<Rar4Reader>();
}

} // namespace rarlib
