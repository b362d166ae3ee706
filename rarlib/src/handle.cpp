#include "handle.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "blake2sp.h"
#include "crypt.h"
#include "extract.h"
#include "names.h"
#include "unpack.h"
#include "volume.h"

namespace rarlib {

Archive::~Archive()
{
    Wipe(password_);
    for (auto &[salt, keys] : rar5KeyCache_)
        Wipe(&keys, sizeof keys);
}

bool FindSignature(File &file, uint64_t &pos, int &format)
{
    // Self-extracting archives carry the archive behind a program of up to
    // about a megabyte.
    static const uint8_t sig[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
    const size_t window = 1 << 20;
    std::vector<uint8_t> head((size_t)std::min<uint64_t>(file.size(), window + 8));
    if (!file.seek(0) || !file.readExact(head))
        return false;
    for (size_t i = 0; i + 7 <= head.size(); i++) {
        if (std::memcmp(head.data() + i, sig, 6) != 0)
            continue;
        if (head[i + 6] == 0x00) {
            pos = i, format = 4;
            return true;
        }
        if (head[i + 6] == 0x01 && i + 8 <= head.size() && head[i + 7] == 0x00) {
            pos = i, format = 5;
            return true;
        }
    }
    return false;
}

int Archive::openVolume(const std::string &name, ArchiveInfo &info)
{
    // The reader keeps a reference to its volume's file: both live together.
    auto file = std::make_unique<File>();
    if (!file->open(name))
        return ERAR_EOPEN;
    uint64_t pos;
    int format;
    if (!FindSignature(*file, pos, format) || (format_ && format != format_))
        return ERAR_BAD_ARCHIVE;
    auto reader = format == 5 ? MakeRar5Reader() : MakeRar4Reader();
    int r = reader->open(*file, pos, info);
    if (r)
        return r;
    format_ = format;
    // RAR 5.0 knows only the name.partN.rar scheme.
    newNaming_ = format == 5 || (info.flags & ARC_NEW_NAMING);
    reader_ = std::move(reader);
    file_ = std::move(file);
    volumeName_ = name;
    return 0;
}

int Archive::open(const std::string &name, unsigned mode)
{
    mode_ = mode;
    return openVolume(name, info_);
}

void Archive::setPassword(std::u16string password)
{
    Wipe(password_);
    password_ = std::move(password);
    havePassword_ = true;
}

bool Archive::password(std::u16string &out)
{
    if (havePassword_) {
        out = password_;
        return true;
    }
    if (!callback_)
        return false;

    // The wide request first; a caller that leaves it empty gets the 8-bit one.
    wchar_t wide[128] = {};
    int r = callback_(UCM_NEEDPASSWORDW, userData_, (LPARAM)wide, 128);
    std::u16string given;
    if (r != -1 && wide[0]) {
        for (size_t i = 0; i < 127 && wide[i]; i++)
            given += (char16_t)wide[i];
    } else if (r != -1) {
        char narrow[128] = {};
        r = callback_(UCM_NEEDPASSWORD, userData_, (LPARAM)narrow, sizeof narrow);
        narrow[sizeof narrow - 1] = 0;
        if (r != -1)
            given = FromAnsi(narrow);
        Wipe(narrow, sizeof narrow);
    }
    Wipe(wide, sizeof wide);
    if (r == -1)
        return false;
    setPassword(given);
    Wipe(given);
    out = password_;
    return true;
}

int Archive::nextVolume()
{
    std::string name = NextVolumeName(volumeName_, newNaming_);
    for (;;) {
        if (FileExists(name))
            break;
        if (!callback_)
            return ERAR_EOPEN;
        // The callback may put the volume back, or name another file.
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
        if (callback_(UCM_CHANGEVOLUME, userData_, (LPARAM)buffer, RAR_VOL_ASK) == -1)
            return ERAR_EOPEN;
        buffer[sizeof buffer - 1] = 0;
        if (buffer[0])
            name = buffer;
    }
    ArchiveInfo info;
    int r = openVolume(name, info);
    if (r)
        return r == ERAR_EOPEN ? ERAR_EOPEN : ERAR_BAD_ARCHIVE;
    if (callback_) {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
        if (callback_(UCM_CHANGEVOLUME, userData_, (LPARAM)buffer, RAR_VOL_NOTIFY) == -1)
            return ERAR_EOPEN;
    }
    return 0;
}

// The next part of a file that goes on in the next volume.
int Archive::nextPart(Entry &part)
{
    std::u16string name = part.name;
    int r = nextVolume();
    if (r)
        return r;
    r = reader_->next(part, *this);
    if (r == ERAR_END_ARCHIVE)
        return ERAR_BAD_ARCHIVE;
    if (r)
        return r;
    if (!(part.flags & ENTRY_SPLIT_BEFORE) || part.name != name)
        return ERAR_BAD_ARCHIVE;
    return 0;
}

int Archive::skipRest(const Entry &entry)
{
    Entry part = entry;
    while (part.flags & ENTRY_SPLIT_AFTER) {
        int r = nextPart(part);
        if (r)
            return r;
    }
    return 0;
}

int Archive::readHeader(Entry &entry)
{
    if (haveEntry_) {
        // The caller moved on without processing the file: skip what is left.
        haveEntry_ = false;
        int r = skipRest(entry_);
        if (r)
            return r;
    }
    if (ended_ || !reader_)
        return ERAR_END_ARCHIVE;
    for (;;) {
        int r = reader_->next(entry, *this);
        if (r == 0) {
            entry_ = entry;
            haveEntry_ = true;
            return 0;
        }
        if (r == ERAR_END_ARCHIVE && reader_->moreVolumes()) {
            r = nextVolume();
            if (r == 0)
                continue;
        }
        if (r == ERAR_END_ARCHIVE)
            ended_ = true;
        return r;
    }
}

bool Archive::rar5Keys(const CryptParams &crypt, Rar5Keys &keys)
{
    std::string id((const char *)crypt.salt, 16);
    id += (char)crypt.log2Count;
    auto found = rar5KeyCache_.find(id);
    if (found != rar5KeyCache_.end()) {
        keys = found->second;
        return true;
    }
    std::u16string pw;
    if (!password(pw))
        return false;
    std::string utf8 = ToUtf8(pw);
    Wipe(pw);
    bool ok = Rar5DeriveKeys(utf8, crypt.salt, crypt.log2Count, keys);
    Wipe(utf8);
    if (ok)
        rar5KeyCache_[id] = keys;
    return ok;
}

// Sets up decryption of one part's data; false for want of a (right) password.
bool Archive::startDecrypt(const CryptParams &crypt, AesCbc &aes, Rar5Keys &rar5)
{
    if (crypt.kind == CryptKind::Rar5) {
        if (!rar5Keys(crypt, rar5))
            return false;
        if (crypt.hasCheck && std::memcmp(rar5.check, crypt.check, 8) != 0)
            return false;
        return aes.init(rar5.key, 32, crypt.iv);
    }
    std::u16string pw;
    if (!password(pw))
        return false;
    uint8_t key[16], iv[16];
    Rar3DeriveKey(pw, crypt.salt, key, iv);
    Wipe(pw);
    bool ok = aes.init(key, 16, iv);
    Wipe(key, sizeof key);
    Wipe(iv, sizeof iv);
    return ok;
}

// The packed bytes of one file, part after part across the volumes, decrypted.
class Archive::PackedStream final : public PackedSource {
public:
    PackedStream(Archive &archive, const Entry &first)
        : archive_(archive), part_(first), buffer_(1 << 16)
    {
    }
    ~PackedStream() override { Wipe(&keys_, sizeof keys_); }

    size_t read(std::span<uint8_t> out) override
    {
        size_t done = 0;
        while (done < out.size() && (pos_ < end_ || fill())) {
            size_t n = std::min(out.size() - done, end_ - pos_);
            std::memcpy(out.data() + done, buffer_.data() + pos_, n);
            pos_ += n;
            done += n;
        }
        return done;
    }

    // After the data: 0, or why it ended early.
    int error() const { return error_; }
    // Moves on to the file's last part, unread, so that the next header is
    // read from the right volume.
    int finish()
    {
        if (error_)
            return error_;
        return archive_.skipRest(part_);
    }
    // The last part's header holds the checksum of the whole file.
    const Entry &part() const { return part_; }
    const Rar5Keys &keys() const { return keys_; }

private:
    bool startPart()
    {
        encrypted_ = part_.flags & ENTRY_ENCRYPTED;
        if (encrypted_ && (part_.packSize % 16 || !archive_.startDecrypt(part_.crypt, aes_, keys_)))
            return fail(ERAR_BAD_DATA);
        if (!archive_.file_->seek(part_.dataPos))
            return fail(ERAR_BAD_DATA);
        left_ = part_.packSize;
        return true;
    }

    bool fill()
    {
        if (error_)
            return false;
        if (!started_) {
            started_ = true;
            if (!startPart())
                return false;
        }
        while (left_ == 0) {
            if (!(part_.flags & ENTRY_SPLIT_AFTER))
                return false;
            int r = archive_.nextPart(part_);
            if (r)
                return fail(r);
            if (!startPart())
                return false;
        }
        // The buffer holds a whole number of AES blocks.
        size_t n = (size_t)std::min<uint64_t>(left_, buffer_.size());
        std::span<uint8_t> chunk(buffer_.data(), n);
        if (!archive_.file_->readExact(chunk))
            return fail(ERAR_BAD_DATA); // the archive ends inside the data
        if (encrypted_ && !aes_.decrypt(chunk))
            return fail(ERAR_BAD_DATA);
        left_ -= n;
        pos_ = 0;
        end_ = n;
        return true;
    }

    bool fail(int code)
    {
        error_ = code;
        return false;
    }

    Archive &archive_;
    Entry part_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, end_ = 0;
    uint64_t left_ = 0;
    bool started_ = false, encrypted_ = false;
    AesCbc aes_;
    Rar5Keys keys_ = {};
    int error_ = 0;
};

// Takes a file's bytes: checksums them and, when extracting, writes them.
class ChecksumSink final : public UnpackedSink {
public:
    ChecksumSink(bool blake2, OutputFile *out) : blake2_(blake2), out_(out) {}

    bool write(std::span<const uint8_t> data) override
    {
        crc_ = (uint32_t)crc32(crc_, data.data(), (uInt)data.size());
        if (blake2_)
            blake_.update(data);
        written_ += data.size();
        if (out_ && !out_->write(data)) {
            writeFailed_ = true;
            return false;
        }
        return true;
    }

    // Whether the bytes match the checksum in the file's last part.
    bool matches(const Entry &part, const Rar5Keys &keys)
    {
        bool mac = (part.flags & ENTRY_ENCRYPTED) && part.crypt.kind == CryptKind::Rar5 &&
                   part.crypt.hashMac;
        if (part.hasBlake2) {
            uint8_t digest[32];
            blake_.final(digest);
            if (mac)
                Rar5MacBlake2(keys.hashKey, digest);
            return std::memcmp(digest, part.blake2, 32) == 0;
        }
        if (part.hasCrc32)
            return (mac ? Rar5MacCrc(keys.hashKey, crc_) : crc_) == part.crc32;
        return true;
    }

    uint64_t written() const { return written_; }
    bool writeFailed() const { return writeFailed_; }

private:
    bool blake2_;
    OutputFile *out_;
    uint32_t crc_ = (uint32_t)crc32(0, nullptr, 0);
    Blake2sp blake_;
    uint64_t written_ = 0;
    bool writeFailed_ = false;
};

// Whether this library can decode the entry's data: 0, ERAR_UNKNOWN_FORMAT
// for compression older than RAR 2.9, ERAR_NO_MEMORY for a dictionary the
// process cannot hold (checked before anything is allocated).
static int CheckDecoder(int format, const Entry &entry)
{
    if (format == 4 && entry.unpVer != 29)
        return ERAR_UNKNOWN_FORMAT;
    if (format == 5 && entry.unpVer != 50 && entry.unpVer != 70)
        return ERAR_UNKNOWN_FORMAT;
    const uint64_t limit = sizeof(void *) == 4 ? (1ull << 30) : (1ull << 32);
    if (entry.dictBytes == 0 || entry.dictBytes > limit)
        return ERAR_NO_MEMORY;
    return 0;
}

int Archive::readData(const Entry &first, bool extract, const OutputPath *path)
{
    OutputFile out;
    if (extract) {
        if (!CreateFolders(*path, path->parts.size() - 1) || !out.create(*path))
            return ERAR_ECREATE;
    }

    PackedStream in(*this, first);
    ChecksumSink sink(first.hasBlake2, extract ? &out : nullptr);
    if (first.stored) {
        std::vector<uint8_t> buffer(1 << 16);
        uint64_t left = first.unpSize; // encrypted data is padded past it
        while (size_t n = in.read(buffer)) {
            size_t useful = (size_t)std::min<uint64_t>(n, left);
            left -= useful;
            if (!sink.write(std::span<const uint8_t>(buffer.data(), useful)))
                return ERAR_EWRITE;
        }
    } else {
        // Solid data goes on from the previous file's window and tables. A
        // file that starts anew still reuses an unpacker made for the same
        // dictionary and version (unpack() resets it): an archive of many
        // small files then allocates its window once.
        const bool same = unpacker_ && unpackerVersion_ == first.unpVer;
        const bool solid = (first.flags & ENTRY_SOLID) && same && unpackerDict_ >= first.dictBytes;
        if (!solid && !(same && unpackerDict_ == first.dictBytes)) {
            unpacker_.reset();
            unpacker_ = format_ == 5 ? MakeUnpacker50(first.dictBytes, first.unpVer == 70)
                                     : MakeUnpacker29(first.dictBytes);
            unpackerDict_ = first.dictBytes;
            unpackerVersion_ = first.unpVer;
        }
        int r = unpacker_->unpack(in, first.unpSize, solid, sink);
        if (in.error())
            r = in.error();
        if (r) {
            unpacker_.reset(); // its state is of no use to the next solid file
            if (sink.writeFailed())
                return ERAR_EWRITE;
            int s = in.finish();
            return s && s != r ? s : r;
        }
    }
    if (int r = in.finish())
        return r;

    bool good = sink.written() == first.unpSize && sink.matches(in.part(), in.keys());
    const Entry &last = in.part();
    uint64_t when = last.mtime ? last.mtime : DosTimeToFiletime(last.dosTime);
    if (extract && !out.close(when))
        return ERAR_ECLOSE;
    return good ? 0 : ERAR_BAD_DATA;
}

int Archive::extractLink(const Entry &entry, const OutputPath &path)
{
    OutputPath target;
    if (!ResolveLinkTarget(path, entry.redirTarget, target))
        return ERAR_ECREATE;
    // Links become ordinary files holding a copy of their target, when the
    // target is a file written already; no link is ever created.
    std::vector<uint8_t> data;
    if (!ReadWhole(target, data))
        return ERAR_ECREATE;
    OutputFile out;
    if (!CreateFolders(path, path.parts.size() - 1) || !out.create(path))
        return ERAR_ECREATE;
    if (!out.write(data))
        return ERAR_EWRITE;
    uint64_t when = entry.mtime ? entry.mtime : DosTimeToFiletime(entry.dosTime);
    return out.close(when) ? 0 : ERAR_ECLOSE;
}

int Archive::processFile(int operation, const char *destPath, const char *destName)
{
    if (!haveEntry_)
        return ERAR_UNKNOWN;
    haveEntry_ = false;
    Entry entry = entry_;

    bool extract = operation == RAR_EXTRACT && mode_ == RAR_OM_EXTRACT;
    bool test = operation == RAR_TEST && mode_ == RAR_OM_EXTRACT;
    if (!extract && !test) {
        // In a solid archive the next file's data builds on this one's, so a
        // skipped file is still decoded (and thrown away) when opened to extract.
        bool decode = mode_ == RAR_OM_EXTRACT && (info_.flags & ARC_SOLID) && !entry.stored &&
                      !(entry.flags & (ENTRY_DIRECTORY | ENTRY_SPLIT_BEFORE)) &&
                      CheckDecoder(format_, entry) == 0;
        if (!decode)
            return skipRest(entry);
        // A damaged file shows when the next one is tested; the skip itself succeeds.
        readData(entry, false, nullptr);
        return 0;
    }

    // The start of this file is in an earlier volume: it cannot be made whole.
    if (entry.flags & ENTRY_SPLIT_BEFORE) {
        int r = skipRest(entry);
        return r ? r : ERAR_BAD_DATA;
    }

    OutputPath path;
    if (extract) {
        bool ok;
        if (destName && *destName) {
            // The caller names the file itself; it is taken as given.
            path.parts.clear();
            ok = true;
            path.base = destName;
        } else {
            ok = MakeOutputPath(entry.name, path);
            if (destPath && *destPath)
                path.base = destPath;
        }
        if (!ok) {
            int r = skipRest(entry);
            return r ? r : ERAR_ECREATE;
        }
        if (path.parts.empty()) { // a caller-given name: split off its last part
            std::string full = path.base;
            size_t slash = full.find_last_of("/\\");
            path.base = slash == std::string::npos ? "" : full.substr(0, slash);
            path.parts.push_back(FromAnsi(slash == std::string::npos ? full : full.substr(slash + 1)));
        }
    }

    if (entry.flags & ENTRY_DIRECTORY) {
        int r = skipRest(entry);
        if (r)
            return r;
        return !extract || CreateFolders(path, path.parts.size()) ? 0 : ERAR_ECREATE;
    }

    if (entry.redirect != Redirect::None && (extract || entry.packSize == 0)) {
        // A RAR 5.0 link holds no data: its target is in the header.
        int r = skipRest(entry);
        return r ? r : extract ? extractLink(entry, path) : 0;
    }

    // Encryption older than RAR 2.9's AES is not supported.
    if ((entry.flags & ENTRY_ENCRYPTED) && entry.crypt.kind == CryptKind::None) {
        int r = skipRest(entry);
        return r ? r : ERAR_UNKNOWN_FORMAT;
    }

    if (!entry.stored) {
        // A wrong password is told as such even before the data is decoded.
        if ((entry.flags & ENTRY_ENCRYPTED) && entry.crypt.kind == CryptKind::Rar5 &&
            entry.crypt.hasCheck) {
            Rar5Keys keys;
            bool wrong = !rar5Keys(entry.crypt, keys) ||
                         std::memcmp(keys.check, entry.crypt.check, 8) != 0;
            Wipe(&keys, sizeof keys);
            if (wrong) {
                int r = skipRest(entry);
                return r ? r : ERAR_BAD_DATA;
            }
        }
        int r = CheckDecoder(format_, entry);
        if (r) {
            int s = skipRest(entry);
            return s ? s : r;
        }
    }
    return readData(entry, extract, extract ? &path : nullptr);
}

} // namespace rarlib
