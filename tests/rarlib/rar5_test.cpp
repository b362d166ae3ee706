// The RAR 5.0 reader and BLAKE2sp: round trips through the fixture writer,
// hand-made damage, and the real archives of the corpus.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "blake2sp.h"
#include "crypt.h"
#include "format.h"
#include "names.h"
#include "rararchive.h"
#include "rarwriter.h"
#include "test_support.h"

namespace {

using namespace rarlib;
using namespace testsupport;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

std::string Pattern(size_t n) // the same bytes as blake2sp_vectors.py's
{
    // Byte i is (7i + 3) mod 256, so the string runs 3, 10, 17 and so on, reaches 255 at i = 36
    // and wraps to 6 at i = 37. As 7 is odd, the bytes repeat only after 256 positions. The
    // BLAKE2sp digests below depend on this formula: change it and each non-empty vector fails.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

// A view, not a copy: the string must outlive the span. Passing a temporary, as in
// h.update(Bytes(Pattern(n))), works because the temporary lives until the end of that full
// expression; storing the span would leave it dangling. The length comes from size(), so zero
// bytes inside the string count.
std::span<const uint8_t> Bytes(const std::string &s) { return {(const uint8_t *)s.data(), s.size()}; }

// What one pass over a volume gave. The two codes start at -1 to mark a step that was not reached:
// openRc stays -1 when the file itself can't be opened, and endRc stays -1 when the reader refuses
// the archive or the listing hits its cap.
struct Listing {
    int openRc = -1;
    ArchiveInfo info;
    std::vector<Entry> entries;
    int endRc = -1;  // the code that ended the listing
    bool more = false;
};

// Lists one volume up to the first non-zero code of next().
Listing List(const std::string &path, PasswordSource &passwords, uint64_t sigPos = 0)
{
    // The early returns hand back the partly filled listing, so a test can tell from the codes how
    // far the reader got. A fresh reader is made for each call, so no state passes from one volume
    // or attempt to the next.
    Listing l;
    File file;
    if (!file.open(path))
        return l;
    auto reader = MakeRar5Reader();
    l.openRc = reader->open(file, sigPos, l.info);
    if (l.openRc != 0)
        return l;
    // The cap ends the loop even if a reader keeps returning 0 without ever reaching the end. In
    // that case endRc keeps its -1 and a test comparing it with an expected code fails instead of
    // hanging.
    for (int i = 0; i < 100000; i++) {
        // A new Entry each round, so that a field the reader leaves untouched shows its default
        // and not the value of the entry before.
        Entry e;
        int rc = reader->next(e, passwords);
        if (rc != 0) {
            l.endRc = rc;
            break;
        }
        l.entries.push_back(e);
    }
    // Asked only after next() has stopped, when the reader has been through the headers of the
    // volume.
    l.more = reader->moreVolumes();
    return l;
}

// For archives whose headers are readable without a password. Encrypted file data is no obstacle,
// since a listing reads headers and decrypts no data.
Listing List(const std::string &path)
{
    Passwords none;
    return List(path, none);
}

// Gives each test its own temporary directory. GoogleTest builds a new fixture object for each
// TEST_F and calls SetUp() before and TearDown() after it, so archives of the same name in
// different tests don't meet.
class Rar5Files : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("rar5_").string(); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (fs::path(dir_) / name).string(); }

    // Returns the paths of the volumes in order, or an empty vector after recording the writer's
    // message as a failure. It must use EXPECT and not ASSERT, because a fatal assertion needs a
    // function that returns void; so the caller goes on and has to cope with the empty result.
    std::vector<std::string> write(const fixture::ArchiveSpec &spec, const std::string &name)
    {
        std::string error;
        auto files = fixture::WriteRar5(spec, path(name), &error);
        EXPECT_FALSE(files.empty()) << error;
        return files;
    }
    std::string write1(const fixture::ArchiveSpec &spec, const std::string &name = "a.rar")
    {
        // Keeps only the first volume, so it suits specs without a volume size. After a failed
        // write the path is empty, List() can't open it, and the test fails on openRc or on the
        // entry count.
        auto files = write(spec, name);
        return files.empty() ? std::string() : files[0];
    }

    std::string dir_;
};

// ---------------------------------------------------------------- BLAKE2sp

TEST(Blake2s, MatchesTheRfcVectorForAbc)
{
    // Checks plain BLAKE2s alone. BLAKE2sp is a tree of BLAKE2s instances, so when this test fails
    // too, look for the cause here before looking at the tree.
    Blake2s h;
    h.update(Bytes("abc"));
    uint8_t d[32];
    h.final(d);
    EXPECT_EQ(Hex(d, 32), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

// From tests/rarlib/blake2sp_vectors.py (hashlib's BLAKE2s tree parameters).
const struct {
    // The lengths sit on both sides of two edges: 64 bytes, one BLAKE2s block, and 512 bytes, one
    // block for each of the 8 leaves. The last, 1048579, is 1 MiB plus 3 bytes, so it ends in a
    // partial block after many full rounds.
    size_t length;
    const char *digest;
} kBlake2spVectors[] = {
    {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
    {1, "456da349adc8eaa1ee5fd8397d9c181c21a8e9173ad90f22613fd34e1d576d44"},
    {63, "fe713f6ccd82f0c81ccd7a7d0c8ef83c631e2e394217859d4af5025202923578"},
    {64, "e375bba69fb1c84c7f202f06e71090695f81786b7413da0cd0126e15a0f80181"},
    {65, "11a6af420901450dd27b0babec0c484c4f7710330040136a17e79df6c54106ae"},
    {511, "63a8cc6d628b88d471d4f81035b367f62b8a14dbf55bd9cca0d945dae8e226cf"},
    {512, "201135254f94f0cf5307da6ae28daf819258fd08df8249684ffbbded6c23e0e5"},
    {513, "4524c7cfa3a7cde180691ba1a3c0d4b9fc20ced214f27e65f5c76dbb0ff44c91"},
    {1048579, "a5bce26e9912ee7122b9336b48ac425ed50707c72bf43a24c932d9e50dad63c8"},
};

TEST(Blake2sp, MatchesReferenceDigests)
{
    for (const auto &v : kBlake2spVectors) {
        Blake2sp h;
        h.update(Bytes(Pattern(v.length)));
        uint8_t d[32];
        h.final(d);
        EXPECT_EQ(Hex(d, 32), v.digest) << "length " << v.length;
    }
}

TEST(Blake2sp, ChunkedUpdatesGiveTheSameDigest)
{
    // Index 8 is the last row, the long one. A row added before it would shift the index and
    // quietly make this test run on a short input.
    const auto &v = kBlake2spVectors[8];
    std::string data = Pattern(v.length);
    // Chunks that straddle block and round boundaries differently.
    for (size_t chunk : {1, 3, 63, 64, 65, 511, 512, 513, 100000}) {
        // The last piece is cut to what is left: with chunk 100000 there are ten full updates and
        // one of 48579 bytes. A chunk size of 1 makes every block go through the hash's buffering,
        // byte by byte.
        Blake2sp h;
        for (size_t at = 0; at < data.size(); at += chunk)
            h.update(Bytes(data).subspan(at, std::min(chunk, data.size() - at)));
        uint8_t d[32];
        h.final(d);
        EXPECT_EQ(Hex(d, 32), v.digest) << "chunk " << chunk;
    }
    Blake2sp h; // uneven and empty pieces
    size_t at = 0;
    // The steps run 0, 7, 42, 217, 1092, 967 and so on, each taken mod 1500. The first update is
    // therefore empty and must change nothing. A step of 0 is followed by 7, so the loop can't get
    // stuck.
    for (size_t step = 0; at < data.size(); step = (step * 5 + 7) % 1500) {
        size_t n = std::min(step, data.size() - at);
        h.update(Bytes(data).subspan(at, n));
        at += n;
    }
    uint8_t d[32];
    h.final(d);
    EXPECT_EQ(Hex(d, 32), v.digest);
}

// ---------------------------------------------------------------- round trips

TEST_F(Rar5Files, FilesComeBackAsWritten)
{
    fixture::ArchiveSpec spec;
    // The specs cover both hosts, a directory for each, an empty file and one file whose size
    // doesn't fit 16 bits. Their order matters: the table of expected values below is matched to
    // them by index.
    auto hello = File_("hello.txt", "Hello, world!\n");
    hello.dosTime = 0x5A8E5C21; // 2025-04-14 11:33:02
    // The name mixes UTF-8 sequences of two, three and four bytes; the last character needs a
    // surrogate pair in UTF-16. The 70000 bytes of content make the size a variable-length integer
    // of three bytes, as two hold at most 16383.
    auto uni = File_("sub/\xC3\xBCn\xC3\xAF\xE2\x82\xAC \xF0\x9F\x98\x80.txt", Pattern(70000));
    uni.attributes = 0x21; // read-only
    fixture::FileSpec dir;
    dir.name = "sub";
    dir.directory = true;
    auto empty = File_("empty", "");
    auto unix = File_("bin/run.sh", "#!/bin/sh\n");
    unix.unixHost = true;
    // Octal, as in a Unix st_mode: 0100000 marks a regular file and 0755 its permissions. The
    // entry must report the mode whole, type bits included.
    unix.attributes = 0100755;
    fixture::FileSpec unixDir;
    unixDir.name = "bin";
    unixDir.directory = true;
    unixDir.unixHost = true;
    spec.files = {hello, uni, dir, empty, unix, unixDir};
    std::string arc = write1(spec);

    Listing l = List(arc);
    ASSERT_EQ(l.openRc, 0);
    // No flag is expected, neither solid nor volume nor comment, since the spec asked for none of
    // them.
    EXPECT_EQ(l.info.flags, 0u);
    EXPECT_FALSE(l.info.hasComment);
    EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
    EXPECT_FALSE(l.more);
    ASSERT_EQ(l.entries.size(), spec.files.size());

    // One row per spec, in the same order. Host 2 stands for specs without unixHost and host 3 for
    // those with it. The values 0x20, 0x10 and 040755 were not set in the specs: they are the
    // writer's defaults for a file, a directory and a Unix directory.
    const struct {
        uint32_t flags, hostOS, attr;
    } want[] = {
        {0, 2, 0x20}, {0, 2, 0x21}, {ENTRY_DIRECTORY, 2, 0x10},
        {0, 2, 0x20}, {0, 3, 0100755}, {ENTRY_DIRECTORY, 3, 040755},
    };
    for (size_t i = 0; i < spec.files.size(); i++) {
        const auto &f = spec.files[i];
        const Entry &e = l.entries[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(Utf8(e.name), f.name);
        EXPECT_EQ(e.unpSize, f.data.size());
        // The data is stored, so the packed size equals the plain one. This is also why
        // ReadData(), which fetches the entry's packed bytes, can be compared with the original
        // content further down.
        EXPECT_EQ(e.packSize, f.data.size());
        EXPECT_EQ(e.flags, want[i].flags);
        EXPECT_EQ(e.hostOS, want[i].hostOS);
        EXPECT_EQ(e.attr, want[i].attr);
        EXPECT_EQ(e.dosTime, f.dosTime);
        // Here only its presence is checked; the exact value is computed for the first entry after
        // the loop.
        EXPECT_NE(e.mtime, 0u);
        EXPECT_EQ(e.unpVer, 50u);
        EXPECT_EQ(e.method, 0x30u);
        EXPECT_TRUE(e.stored);
        // The same dictionary in two units: dictBytes counts bytes, 128 << 10 = 131072, and
        // dictSize counts KiB, 128.
        EXPECT_EQ(e.dictBytes, 128u << 10);
        EXPECT_EQ(e.dictSize, 128u);
        // A directory has no data and so no checksum, but the empty file must still have one; that
        // is why the test is on the directory flag and not on the size.
        EXPECT_EQ(e.hasCrc32, !f.directory);
        if (!f.directory) {
            EXPECT_EQ(e.crc32, Crc(f.data));
        }
        EXPECT_EQ(e.crypt.kind, CryptKind::None);
        EXPECT_EQ(e.redirect, Redirect::None);
        EXPECT_EQ(ReadData(arc, e), f.data);
    }
    // 2025-04-14 11:33:02 UTC as a FILETIME.
    EXPECT_EQ(l.entries[0].mtime, (1744630382ull + 11644473600ull) * 10000000);
}

TEST_F(Rar5Files, ArchiveFlagsAndComment)
{
    // The first three rows raise one flag each, the last all of them together. Its comment of
    // 300000 bytes is over the limit of 256 * 1024 = 262144, so it must be flagged in info.flags
    // while hasComment stays false and the text empty.
    const struct {
        bool solid, locked;
        std::string comment;
        uint32_t flags;
    } cases[] = {
        {true, false, "", ARC_SOLID},
        {false, true, "", ARC_LOCKED},
        {false, false, "A comment\nwith two lines \xE2\x9C\x93", ARC_COMMENT},
        {true, true, std::string(300000, 'c'), ARC_SOLID | ARC_LOCKED | ARC_COMMENT},
    };
    for (const auto &c : cases) {
        fixture::ArchiveSpec spec;
        spec.solid = c.solid;
        spec.locked = c.locked;
        spec.comment = c.comment;
        spec.files = {File_("f.txt", "data")};
        std::string arc = write1(spec);
        Listing l = List(arc);
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(l.openRc, 0);
        EXPECT_EQ(l.info.flags, c.flags);
        // Too long a comment is only flagged, not read.
        bool readable = !c.comment.empty() && c.comment.size() <= 256 * 1024;
        EXPECT_EQ(l.info.hasComment, readable);
        EXPECT_EQ(l.info.comment, readable ? c.comment : "");
        ASSERT_EQ(l.entries.size(), 1u); // the comment is no entry
        EXPECT_EQ(ReadData(arc, l.entries[0]), "data");
    }
}

TEST_F(Rar5Files, SizesAbove4GiB)
{
    fixture::ArchiveSpec spec;
    auto big = File_("big.iso", "head");
    // Only the header claims this size; four bytes of data follow. The value is 5368709127, which
    // cut to 32 bits would read 1073741831, so a truncation anywhere on the way shows.
    big.declaredSize = (5ull << 30) + 7;
    spec.files = {big, File_("after.txt", "x")};
    Listing l = List(write1(spec));
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].unpSize, (5ull << 30) + 7);
    EXPECT_EQ(l.entries[0].packSize, 4u);
    // Finding this entry proves that the reader skips by the packed size, 4 bytes. Skipping by the
    // declared size would land far behind the end of the file.
    EXPECT_EQ(Utf8(l.entries[1].name), "after.txt");
}

TEST_F(Rar5Files, Links)
{
    fixture::ArchiveSpec spec;
    auto unixLink = File_("ulink", "");
    unixLink.symlinkTarget = "target.txt";
    unixLink.unixHost = true;
    auto winLink = File_("wlink", "");
    winLink.symlinkTarget = "dir\\target.txt";
    auto hard = File_("hard", "");
    // The writer takes the target of a hard link from the same field as that of a symbolic link;
    // hardLink then chooses the record type.
    hard.symlinkTarget = "target.txt";
    hard.hardLink = true;
    spec.files = {File_("target.txt", "t"), unixLink, winLink, hard};
    std::string arc = write1(spec);
    Listing l = List(arc);
    ASSERT_EQ(l.entries.size(), 4u);
    const struct {
        Redirect type;
        const char16_t *target;
        uint32_t hostOS;
    } want[] = {{Redirect::UnixSymlink, u"target.txt", 3},
                {Redirect::WindowsSymlink, u"dir\\target.txt", 2},
                {Redirect::HardLink, u"target.txt", 2}};
    for (int i = 0; i < 3; i++) {
        // Entry 0 is the target file, an ordinary one, so the table starts at entry 1.
        const Entry &e = l.entries[i + 1];
        EXPECT_EQ(e.redirect, want[i].type) << i;
        EXPECT_EQ(e.redirTarget, want[i].target) << i;
        EXPECT_EQ(e.hostOS, want[i].hostOS) << i;
        EXPECT_EQ(e.packSize, 0u) << i; // the target lives in the header
    }
    // 0120000 marks a symbolic link in a Unix mode and 0777 are its permissions. The spec gives no
    // attributes, so this is what the writer puts in for a Unix link.
    EXPECT_EQ(l.entries[1].attr, 0120777u);
}

TEST_F(Rar5Files, VolumeSetsCarryFilesAcrossVolumes)
{
    for (bool encryptHeaders : {false, true}) {
        SCOPED_TRACE(encryptHeaders ? "encrypted headers" : "plain headers");
        fixture::ArchiveSpec spec;
        // The contents add up to 700 + 5 + 497 = 1202 bytes, more than four volumes of 300 bytes
        // can hold even before any header. So files must split, and the lower bound of four
        // volumes further down is sure to be met.
        spec.volumeSize = 300;
        spec.password = encryptHeaders ? "pw" : "";
        spec.encryptHeaders = encryptHeaders;
        // The exponent of the key derivation's iteration count: 2^4 = 16 rounds keep the test
        // quick, which counts here because keys are derived anew for each volume.
        spec.log2Count = 4;
        // Dropping three bytes makes the third file begin at byte value 24 where the first begins
        // at 3, so parts joined to the wrong file give different contents.
        spec.files = {File_("one.bin", Pattern(700)), File_("two.txt", "short"),
                      File_("three.bin", Pattern(500).substr(3))};
        auto vols = write(spec, encryptHeaders ? "e.part1.rar" : "p.part1.rar");
        ASSERT_GE(vols.size(), 4u);
        EXPECT_EQ(fs::path(vols[1]).filename(), encryptHeaders ? "e.part2.rar" : "p.part2.rar");

        std::vector<std::string> names, contents; // files reassembled from their parts
        for (size_t v = 0; v < vols.size(); v++) {
            SCOPED_TRACE(vols[v]);
            EXPECT_LE(fs::file_size(vols[v]), spec.volumeSize);
            // Each volume gets a new password source along with a new reader, as each one carries
            // its own encrypted headers and is read by itself.
            Passwords pw(spec.password);
            Listing l = List(vols[v], pw);
            ASSERT_EQ(l.openRc, 0);
            if (encryptHeaders) {
                // The volume flags belong to the main header, which is encrypted here, so after
                // open() only this one flag can be known.
                EXPECT_EQ(l.info.flags, ARC_ENCRYPTED_HEADERS);
            } else {
                // Only the first volume carries the first-volume flag. The cast gives both arms of
                // the conditional the same unsigned type as the flags they are joined with.
                uint32_t want = ARC_VOLUME | ARC_NEW_NAMING | (v == 0 ? uint32_t(ARC_FIRST_VOLUME) : 0u);
                EXPECT_EQ(l.info.flags, want);
            }
            EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
            EXPECT_EQ(l.more, v + 1 < vols.size());
            ASSERT_FALSE(l.entries.empty());
            for (size_t i = 0; i < l.entries.size(); i++) {
                const Entry &e = l.entries[i];
                // The flags place a part within its file: neither is set for a whole file, only
                // the second for a first part, both for a middle part and only the first for the
                // last part.
                bool before = e.flags & ENTRY_SPLIT_BEFORE, after = e.flags & ENTRY_SPLIT_AFTER;
                // Only the first entry of a volume continues, only the last goes on.
                EXPECT_TRUE(!before || i == 0);
                EXPECT_TRUE(!after || i + 1 == l.entries.size());
                std::string part = ReadData(vols[v], e);
                if (before) {
                    // A continued part needs a beginning in an earlier volume. Without this check,
                    // back() on an empty vector would be undefined behaviour.
                    ASSERT_FALSE(names.empty());
                    EXPECT_EQ(Utf8(e.name), names.back());
                    // The part must be appended before the checksum is compared below, because the
                    // checksum of a last part covers the whole file, which contents.back() holds
                    // only from here on.
                    contents.back() += part;
                } else {
                    names.push_back(Utf8(e.name));
                    contents.push_back(part);
                }
                // A part that goes on checks its own bytes; the last one the file.
                EXPECT_EQ(e.crc32, Crc(after ? part : contents.back()));
            }
        }
        ASSERT_EQ(names.size(), spec.files.size());
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(names[i], spec.files[i].name);
            EXPECT_EQ(contents[i], spec.files[i].data);
        }
    }
}

TEST_F(Rar5Files, EncryptedFilesCarryWhatTheApiLayerNeeds)
{
    fixture::ArchiveSpec spec;
    spec.password = "s3cret \xC3\xA9";
    spec.log2Count = 5;
    auto secret = File_("secret.txt", "The quick brown fox jumps over the lazy dog");
    secret.encrypted = true;
    // A multiple of 16 on purpose: the padding of the AES blocks must then be empty, not one more
    // block.
    auto blockSized = File_("block.bin", Pattern(32));
    blockSized.encrypted = true;
    spec.files = {File_("plain.txt", "open"), secret, blockSized};
    std::string arc = write1(spec);
    // No password is given: only the file data is encrypted, so names, sizes and the encryption
    // records can be read by anyone.
    Listing l = List(arc);
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[0].crypt.kind, CryptKind::None);
    EXPECT_EQ(l.entries[0].flags & ENTRY_ENCRYPTED, 0u);

    for (int i = 1; i < 3; i++) {
        const Entry &e = l.entries[i];
        const std::string &plain = spec.files[i].data;
        SCOPED_TRACE(Utf8(e.name));
        EXPECT_TRUE(e.flags & ENTRY_ENCRYPTED);
        ASSERT_EQ(e.crypt.kind, CryptKind::Rar5);
        EXPECT_EQ(e.crypt.log2Count, 5u);
        // The stored CRC is then not that of the plain data but one transformed with a key from
        // the password, which the comparison with Rar5MacCrc() below relies on.
        EXPECT_TRUE(e.crypt.hashMac);
        ASSERT_TRUE(e.crypt.hasCheck);
        EXPECT_EQ(e.unpSize, plain.size());
        // Rounds up to whole AES blocks: the 43 bytes of text give 58 / 16 * 16 = 48, and the 32
        // bytes of pattern give 47 / 16 * 16 = 32.
        EXPECT_EQ(e.packSize, (plain.size() + 15) / 16 * 16);

        // Near misses: one character dropped, one letter in another case, and nothing at all.
        // Deriving keys succeeds for each of them; only the 8-byte check value tells that the
        // password is wrong.
        for (const char *wrong : {"s3cret", "S3cret \xC3\xA9", ""}) {
            Rar5Keys k;
            ASSERT_TRUE(Rar5DeriveKeys(wrong, e.crypt.salt, e.crypt.log2Count, k));
            EXPECT_NE(std::memcmp(k.check, e.crypt.check, 8), 0) << wrong;
        }
        Rar5Keys keys;
        ASSERT_TRUE(Rar5DeriveKeys(spec.password, e.crypt.salt, e.crypt.log2Count, keys));
        EXPECT_EQ(std::memcmp(keys.check, e.crypt.check, 8), 0);
        EXPECT_EQ(e.crc32, Rar5MacCrc(keys.hashKey, Crc(plain)));

        std::string data = ReadData(arc, e);
        AesCbc aes;
        // The 32-byte key selects AES-256, and the IV is the entry's own. CBC decryption has to
        // start with this IV at the first block, or that block comes out wrong.
        ASSERT_TRUE(aes.init(keys.key, 32, e.crypt.iv));
        // Decrypts in place, over the string's own buffer. The size is a multiple of 16, as CBC
        // without further padding rules requires.
        ASSERT_TRUE(aes.decrypt({(uint8_t *)data.data(), data.size()}));
        EXPECT_EQ(data.substr(0, plain.size()), plain);
        // What follows the content must be zero bytes: 48 - 43 = 5 of them for the text, while for
        // the 32-byte file both sides are empty strings.
        EXPECT_EQ(data.substr(plain.size()), std::string(data.size() - plain.size(), '\0'));
    }
}

TEST_F(Rar5Files, EncryptedHeadersNeedTheRightPassword)
{
    fixture::ArchiveSpec spec;
    spec.password = "password";
    spec.encryptHeaders = true;
    spec.log2Count = 6;
    spec.comment = "hidden comment";
    // Solid and the comment are set so that the checks below can show that neither leaks out of
    // the encrypted headers at open().
    spec.solid = true;
    spec.files = {File_("a.txt", "alpha"), File_("\xE6\x97\xA5\xE6\x9C\xAC.txt", "beta")};
    std::string arc = write1(spec);

    Passwords right("password");
    Listing l = List(arc, right);
    ASSERT_EQ(l.openRc, 0);
    // Nothing behind the encrypted headers is known before the password.
    EXPECT_EQ(l.info.flags, ARC_ENCRYPTED_HEADERS);
    EXPECT_FALSE(l.info.hasComment);
    // One question serves the whole archive, although two file headers and the end header have to
    // be decrypted.
    EXPECT_EQ(right.asked, 1);
    EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
    ASSERT_EQ(l.entries.size(), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(Utf8(l.entries[i].name), spec.files[i].name);
        EXPECT_EQ(l.entries[i].crc32, Crc(spec.files[i].data));
        EXPECT_EQ(ReadData(arc, l.entries[i]), spec.files[i].data); // data itself is plain
    }

    // The three ways to fail: a password with one letter in another case, an empty password, and a
    // source that has no password to give.
    for (std::optional<std::string> wrong : {std::optional<std::string>("Password"),
                                             std::optional<std::string>(""),
                                             std::optional<std::string>()}) {
        Passwords pw(wrong);
        File file;
        ASSERT_TRUE(file.open(arc));
        auto reader = MakeRar5Reader();
        ArchiveInfo info;
        // open() succeeds in spite of the encryption, as it takes no password source. The question
        // comes with the first next(), so that is where a wrong password shows.
        ASSERT_EQ(reader->open(file, 0, info), 0);
        Entry e;
        EXPECT_EQ(reader->next(e, pw), ERAR_BAD_DATA);
        EXPECT_EQ(reader->next(e, pw), ERAR_BAD_DATA); // and it does not ask again
        EXPECT_EQ(pw.asked, 1);
    }
}

TEST_F(Rar5Files, SelfExtractorStub)
{
    fixture::ArchiveSpec spec;
    spec.sfxStub = true;
    spec.files = {File_("f.txt", "inside")};
    std::string arc = write1(spec);
    std::string raw = ReadFile(arc);
    ASSERT_EQ(raw.substr(0, 2), "MZ");
    // The signature must first appear right behind the 4096-byte stub. The literal is passed as a
    // C string, so the search ends at its zero byte and matches the seven bytes before it.
    ASSERT_EQ(raw.find("Rar!\x1a\x07\x01\x00"), 4096u);
    Passwords none;
    // The reader is told where the signature is and doesn't search for it; positions in the
    // entries still count from the start of the file, as ReadData() on the whole file shows.
    Listing l = List(arc, none, 4096);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(ReadData(arc, l.entries[0]), "inside");
}

// ---------------------------------------------------------------- damage

TEST_F(Rar5Files, DamageShowsAtTheChosenFile)
{
    fixture::ArchiveSpec spec;
    spec.files = {File_("1", "one"), File_("2", "two"), File_("3", "three")};
    // The first damage is in the header, so next() itself reports it; the second is in the stored
    // checksum of an intact header, so next() succeeds and only a comparison with the data reveals
    // it.
    spec.files[1].badHeader = true;
    spec.files[2].badCrc = true;
    std::string arc = write1(spec);

    File file;
    ASSERT_TRUE(file.open(arc));
    // The reader is driven by hand because List() stops at the first non-zero code. The calls must
    // give 0, ERAR_BAD_DATA, 0 and ERAR_END_ARCHIVE, in that order.
    auto reader = MakeRar5Reader();
    ArchiveInfo info;
    ASSERT_EQ(reader->open(file, 0, info), 0);
    Passwords none;
    Entry e;
    ASSERT_EQ(reader->next(e, none), 0);
    EXPECT_EQ(Utf8(e.name), "1");
    EXPECT_EQ(reader->next(e, none), ERAR_BAD_DATA);
    // The damaged header's sizes still lead to the next one.
    ASSERT_EQ(reader->next(e, none), 0);
    EXPECT_EQ(Utf8(e.name), "3");
    EXPECT_TRUE(e.hasCrc32);
    EXPECT_NE(e.crc32, Crc("three")); // reported as stored, for the test to catch
    EXPECT_EQ(ReadData(arc, e), "three");
    EXPECT_EQ(reader->next(e, none), ERAR_END_ARCHIVE);
}

TEST_F(Rar5Files, TruncatedArchives)
{
    fixture::ArchiveSpec spec;
    spec.comment = "note";
    spec.files = {File_("first.txt", "first data"), File_("second.txt", "second data")};
    std::string arc = write1(spec);
    std::string full = ReadFile(arc);
    // The intact archive supplies the boundaries: where each file's data begins and ends. The
    // expectations for a cut at n are worked out from these, so no offset is written down here.
    Listing whole = List(arc);
    ASSERT_EQ(whole.entries.size(), 2u);
    uint64_t firstEnd = whole.entries[0].dataPos + whole.entries[0].packSize;
    uint64_t secondEnd = whole.entries[1].dataPos + whole.entries[1].packSize;

    std::string cut = path("cut.rar");
    // Tries each possible length from 0 to one byte short of the whole, so each header is cut at
    // each of its bytes.
    for (size_t n = 0; n < full.size(); n++) {
        WriteFile(cut, full.substr(0, n));
        Listing l = List(cut);
        SCOPED_TRACE(n);
        if (n < whole.entries[0].dataPos) { // in the opening headers or the first file's
            EXPECT_TRUE(l.entries.empty());
            // All three outcomes occur here by position: too little for the opening headers fails
            // in open(), a cut within a later header fails in next(), and a cut exactly between
            // two headers looks like a plain end.
            EXPECT_TRUE(l.openRc == ERAR_BAD_DATA || l.endRc == ERAR_BAD_DATA ||
                        l.endRc == ERAR_END_ARCHIVE);
        } else if (n <= firstEnd) { // the data may be cut short: that is for extraction to find
            EXPECT_EQ(l.entries.size(), 1u);
            // The first header is complete, so its entry is listed. The next header would start at
            // or behind the end of the file, which counts as the end of the archive and not as
            // damage.
            EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
        } else if (n < whole.entries[1].dataPos) {
            EXPECT_EQ(l.entries.size(), 1u);
            // At least one byte of the second file's header is there but not all of it, which must
            // be told apart from a clean end.
            EXPECT_EQ(l.endRc, ERAR_BAD_DATA);
        } else {
            EXPECT_EQ(l.entries.size(), 2u);
            // A file that ends between headers ends the listing; one cut inside the end header is damaged.
            bool inEndHeader = n > secondEnd && n < full.size();
            // At n = secondEnd, or with the second file's data cut short, nothing of the end
            // header is there and the listing ends normally. From secondEnd + 1 on, part of it is
            // there.
            EXPECT_EQ(l.endRc, inEndHeader ? ERAR_BAD_DATA : ERAR_END_ARCHIVE);
        }
    }
}

TEST_F(Rar5Files, NoByteFlipCrashesOrHangs)
{
    fixture::ArchiveSpec spec;
    spec.comment = "c";
    spec.files = {File_("a", "aaaa"), File_("b/\xC3\xA9", Pattern(40))};
    // An encrypted file, a non-ASCII name, a comment and a link bring the different kinds of
    // header records under the flips.
    spec.files[1].encrypted = true;
    spec.password = "x";
    // The archive is only listed, but a small iteration count keeps writing it cheap.
    spec.log2Count = 1;
    auto link = File_("l", "");
    link.symlinkTarget = "a";
    link.unixHost = true;
    spec.files.push_back(link);
    std::string full = ReadFile(write1(spec));
    std::string mutated = path("m.rar");
    for (size_t i = 0; i < full.size(); i++) {
        // The masks change the lowest bit, the highest and all eight. The highest matters in
        // variable-length integers, where it says whether another byte follows, so flipping it
        // lengthens or shortens a number and shifts all fields behind it.
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            // Starts from the intact bytes again, so each archive has exactly one changed byte.
            std::string bad = full;
            bad[i] ^= (char)mask;
            WriteFile(mutated, bad);
            File file;
            ASSERT_TRUE(file.open(mutated));
            auto reader = MakeRar5Reader();
            ArchiveInfo info;
            if (reader->open(file, 0, info) != 0)
                continue;
            Passwords none;
            int rc = 0;
            // Goes on after ERAR_BAD_DATA, as the reader may step over a damaged header, and stops
            // at the end or after 64 calls, since repeated errors need never turn into an end. No
            // result is checked: what counts is that each call returns.
            for (int calls = 0; calls < 64 && rc != ERAR_END_ARCHIVE; calls++) {
                Entry e;
                rc = reader->next(e, none);
            }
        }
    }
}

// Headers made by hand, for the sizes the writer never writes.
std::string Vint(uint64_t v)
{
    // Seven bits per byte, the lowest first, with the top bit set while more follow. For 300 the
    // first byte is 0x2C | 0x80 = 0xAC and the second is 300 >> 7 = 2.
    std::string s;
    // The body must run once even for 0, which is written as a single zero byte; a plain while
    // loop would write nothing and shift the fields behind it.
    do {
        s += char((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
        v >>= 7;
    } while (v);
    return s;
}

std::string RawHeader(const std::string &fields)
{
    // The size counts the fields behind it, neither itself nor the checksum. The checksum covers
    // the size and the fields. With 3 bytes of fields, as in the main header below, the whole
    // comes to 4 + 1 + 3 = 8 bytes.
    std::string sized = Vint(fields.size()) + fields;
    uint32_t crc = Crc(sized);
    std::string out;
    // Stores the checksum with its lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; i++)
        out += char(crc >> (8 * i));
    return out + sized;
}

// The explicit lengths here and in the next two lines are needed because the literals contain zero
// bytes, at which a string made from the bare pointer would stop.
const std::string kSig("Rar!\x1a\x07\x01\x00", 8);
// Header type 1 with no header flags and no archive flags.
const std::string kMain = RawHeader(std::string("\x01\x00\x00", 3));
// Header type 5, again with all its flags zero, so it announces no further volume.
const std::string kEnd = RawHeader(std::string("\x05\x00\x00", 3));

// A file header "f" from its header flags, sizes and extra area.
std::string FileHeader(const std::string &extra, uint64_t dataSize = 0)
{
    // Type 2 is a file header. Of the header flags, 1 announces an extra area and 2 a data area;
    // each size field may be present only if its flag is set, or the reader would take it for the
    // next field.
    std::string f = Vint(2) + Vint((extra.empty() ? 0 : 1) | (dataSize ? 2 : 0));
    if (!extra.empty())
        f += Vint(extra.size());
    if (dataSize)
        f += Vint(dataSize);
    // In order: file flags, unpacked size, attributes, compression information, host system, name
    // length and name. With file flags of 0 there is neither a time nor a CRC field.
    f += Vint(0) + Vint(0) + Vint(0x20) + Vint(0) + Vint(0) + Vint(1) + "f";
    // The extra area comes last in the header. The data itself is not written: a caller that
    // passes a data size has to append that many bytes after the returned header, unless a false
    // size is the point.
    return RawHeader(f + extra);
}

TEST_F(Rar5Files, ImpossibleSizesAreBadData)
{
    const std::string noCrc(4, '\0'); // never read: the size fails first
    // Claims 2097153 bytes, one more than 2 MiB, to test the limit just past its edge. The one
    // byte behind it would be the header type.
    std::string hugeHeader = kSig + kMain + noCrc + Vint((2 << 20) + 1) + "\x02";
    // Announces an extra area of 50 bytes, but all the fields together are only 10 bytes long. The
    // checksum is correct, so it is the size check that has to refuse the header.
    std::string extraTooBig = RawHeader(Vint(2) + Vint(1) + Vint(50) + Vint(0) + Vint(0) +
                                        Vint(0x20) + Vint(0) + Vint(0) + Vint(1) + "f");
    // The record claims 9 bytes while the extra area has only two left behind the record's size.
    std::string recordPastArea = FileHeader(Vint(9) + Vint(3) + "\x02");
    std::string recordShort = FileHeader(Vint(3) + Vint(2) + Vint(0) + "\x01"); // hash of 1 byte
    // Adding this size to any position above 10 wraps around 2^64. The data starts behind the
    // signature and two headers, so the sum always overflows and an unchecked one would point back
    // into the file.
    std::string dataOverflow = FileHeader("", UINT64_MAX - 10);
    // A name of 40 bytes is announced, but only one byte of the header remains.
    std::string nameTooLong = RawHeader(Vint(2) + Vint(0) + Vint(0) + Vint(0) + Vint(0x20) +
                                        Vint(0) + Vint(0) + Vint(40) + "f");
    const struct {
        const char *what;
        std::string archive;
        // The signature and main header are judged by open(), later headers by next(). A row
        // therefore expects an error from just one of them, and the 0 in nextRc of a row that
        // fails in open() is a filler that is never compared.
        int openRc, nextRc;
    } cases[] = {
        {"header over 2 MiB", hugeHeader, 0, ERAR_BAD_DATA},
        {"main header over 2 MiB", kSig + noCrc + Vint(3u << 20) + "\x01", ERAR_BAD_DATA, 0},
        {"main header without flags", kSig + RawHeader(std::string("\x01\x00", 2)), ERAR_BAD_DATA, 0},
        {"first header not main", kSig + FileHeader("") + kEnd, ERAR_BAD_DATA, 0},
        {"extra area past the header", kSig + kMain + extraTooBig + kEnd, 0, ERAR_BAD_DATA},
        {"record past the extra area", kSig + kMain + recordPastArea + kEnd, 0, ERAR_BAD_DATA},
        {"record cut short", kSig + kMain + recordShort + kEnd, 0, ERAR_BAD_DATA},
        {"data area past 2^64", kSig + kMain + dataOverflow + kEnd, 0, ERAR_BAD_DATA},
        {"name past the header", kSig + kMain + nameTooLong + kEnd, 0, ERAR_BAD_DATA},
        {"only the signature", kSig, ERAR_BAD_DATA, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path("x.rar"), c.archive);
        Listing l = List(path("x.rar"));
        EXPECT_EQ(l.openRc, c.openRc);
        // After a failed open() there is no listing to look at.
        if (l.openRc == 0 && c.nextRc != 0) {
            EXPECT_TRUE(l.entries.empty());
            EXPECT_EQ(l.endRc, c.nextRc);
        }
    }
    // Without an end header the file's end ends the listing.
    WriteFile(path("x.rar"), kSig + kMain + FileHeader(""));
    Listing l = List(path("x.rar"));
    EXPECT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
}

TEST_F(Rar5Files, ExtraRecordsReadByHand)
{
    // High precision Unix time with nanoseconds, an unknown record, a hash
    // record of an unknown type, a BLAKE2sp hash and a compression version 1
    // dictionary of 128 KiB << 3 plus 5/32 of that.
    std::string blake(32, '\x5A');
    // Flag 1 chooses Unix seconds, 2 says that a modification time is present and 0x10 that
    // nanoseconds follow. The bytes are little-endian: 0xB2D05E00 is 3000000000, above 2^31, so
    // reading it as a signed 32-bit number would give a time before 1970.
    std::string htime = Vint(3) + Vint(0x1 | 0x2 | 0x10) + std::string("\x00\x5e\xd0\xb2", 4) +
                        std::string("\x40\x42\x0f\x00", 4); // 3000000000 s + 1000000 ns
    // A record starts with its size, which counts the type and the data but not the size field:
    // here 1 + 1 + 4 + 4 = 10.
    std::string extra = Vint(htime.size()) + htime;
    // Records of an unknown kind must be skipped by their size. If the reader got this step wrong,
    // the BLAKE2sp record further on would not be found.
    extra += Vint(4) + Vint(0x7F) + "abc";
    // Hash type 9 is not known, so this record must be passed over and leave the way free for the
    // valid hash record after it.
    extra += Vint(3) + Vint(2) + Vint(9) + "z";
    // 34 is one byte of record type, one of hash type (0, BLAKE2sp) and 32 of digest.
    extra += Vint(34) + Vint(2) + Vint(0) + blake;
    // From the lowest bits up: version 1, the solid bit 0x40, method 3 at bit 7, dictionary
    // exponent 3 at bit 10 and dictionary fraction 5 at bit 15. The checks on unpVer, flags,
    // method and dictBytes below each read one of these.
    uint64_t compInfo = 1 | 3 << 7 | 3 << 10 | 5 << 15 | 0x40;
    std::string f = Vint(2) + Vint(1) + Vint(extra.size()) + Vint(0) + Vint(9) + Vint(0x20) +
                    Vint(compInfo) + Vint(1) + Vint(1) + "f";
    WriteFile(path("x.rar"), kSig + kMain + RawHeader(f + extra) + kEnd);
    Listing l = List(path("x.rar"));
    ASSERT_EQ(l.entries.size(), 1u);
    const Entry &e = l.entries[0];
    // 1000000 ns are 10000 units of 100 ns, so the part below a second must survive the
    // conversion.
    EXPECT_EQ(e.mtime, (3000000000ull + 11644473600ull) * 10000000 + 10000);
    // 2065-01-24 05:20:00 packed as a DOS time: years since 1980 from bit 25, then month, day,
    // hour and minute. The seconds are zero and add no term.
    EXPECT_EQ(e.dosTime, uint32_t(2065 - 1980) << 25 | 1 << 21 | 24 << 16 | 5 << 11 | 20 << 5);
    EXPECT_TRUE(e.hasBlake2);
    EXPECT_EQ(std::string((const char *)e.blake2, 32), blake);
    EXPECT_FALSE(e.hasCrc32);
    EXPECT_EQ(e.unpVer, 70u);
    EXPECT_EQ(e.method, 0x33u);
    EXPECT_FALSE(e.stored);
    EXPECT_TRUE(e.flags & ENTRY_SOLID);
    // 128 KiB << 3 is 1 MiB, one 32nd of it is 32768 bytes, and 5 of those are 163840, so the
    // result is 1212416.
    EXPECT_EQ(e.dictBytes, (1u << 20) + 5 * (1u << 15));
    // The header says host 1, its code for Unix; the entry reports it as 3, the value also
    // expected of Unix files elsewhere.
    EXPECT_EQ(e.hostOS, 3u);
    EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
}

// The check value's own checksum decides whether the value can be trusted.
TEST_F(Rar5Files, CheckValueWithADamagedChecksumIsIgnored)
{
    const std::string check = "\x01\x02\x03\x04\x05\x06\x07\x08";
    uint8_t digest[32];
    // Libgcrypt requires this call before others; it sets up the library. Without it the hash call
    // below could be the first use.
    gcry_check_version(nullptr);
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, check.data(), 8);
    // The record carries only the first 4 of the 32 digest bytes. The second string differs from
    // the first in a single bit.
    std::string sum((const char *)digest, 4), wrongSum = sum;
    wrongSum[0] ^= 1;
    std::string archive = kSig + kMain;
    for (const std::string &s : {sum, wrongSum}) {
        // Record type 1 is the encryption record. Then follow version 0, flags with only the
        // check-value bit set, the exponent 12, the salt, the IV, the check value and its
        // checksum. The bit for MAC'ed checksums is clear, hence hashMac is false below.
        std::string rec = Vint(1) + Vint(0) + Vint(0x0001) + "\x0c" + std::string(16, 's') +
                          std::string(16, 'i') + check + s;
        // The declared 16 bytes must really follow, or the reader would skip over the next header.
        archive += FileHeader(Vint(rec.size()) + rec, 16) + std::string(16, 'D');
    }
    WriteFile(path("x.rar"), archive + kEnd);
    Listing l = List(path("x.rar"));
    ASSERT_EQ(l.entries.size(), 2u);
    // These hold for both entries: a damaged checksum costs only the check value, and the salt, IV
    // and exponent remain usable for decryption.
    for (const Entry &e : l.entries) {
        EXPECT_EQ(e.crypt.kind, CryptKind::Rar5);
        EXPECT_EQ(e.crypt.log2Count, 12u);
        EXPECT_FALSE(e.crypt.hashMac);
        EXPECT_EQ(std::string((const char *)e.crypt.salt, 16), std::string(16, 's'));
        EXPECT_EQ(std::string((const char *)e.crypt.iv, 16), std::string(16, 'i'));
        EXPECT_EQ(e.packSize, 16u);
    }
    EXPECT_TRUE(l.entries[0].crypt.hasCheck);
    EXPECT_EQ(std::string((const char *)l.entries[0].crypt.check, 8), check);
    EXPECT_FALSE(l.entries[1].crypt.hasCheck);
}

// ---------------------------------------------------------------- corpus

struct Named {
    const char *name;
    uint64_t unpSize;
};

// One archive with the listing it must give. When openRc is not 0, the fields behind it are not
// compared. A null password means that the source has none to give, which differs from an empty
// one.
struct CorpusCase {
    const char *file;
    int openRc;
    uint32_t flags;
    std::vector<Named> entries;
    int endRc;
    const char *password = nullptr;
    uint64_t sigPos = 0;
};

// Names and sizes as lsar -j and bsdtar -tvf give them, where they agree.
const std::vector<CorpusCase> &CorpusCases()
{
    // Built on the first call and kept, so the returned reference stays valid until the program
    // ends.
    static const std::vector<CorpusCase> cases = {
        {"test_read_format_rar5_stored.rar", 0, 0, {{"helloworld.txt", 29}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_stored_manyfiles.rar", 0, 0,
         {{"make_uue.tcl", 405}, {"cebula.txt", 814}, {"test.bin", 1200}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_compressed.rar", 0, 0, {{"test.bin", 1200}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_multiple_files.rar", 0, 0,
         {{"test1.bin", 4096}, {"test2.bin", 4096}, {"test3.bin", 4096}, {"test4.bin", 4096}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_multiple_files_solid.rar", 0, ARC_SOLID,
         {{"test1.bin", 4096}, {"test2.bin", 4096}, {"test3.bin", 4096}, {"test4.bin", 4096}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_solid.rar", 0, ARC_SOLID,
         {{"test.bin", 1200}, {"test1.bin", 4096}, {"test2.bin", 4096}, {"test3.bin", 4096},
          {"test4.bin", 4096}, {"test5.bin", 4096}, {"test6.bin", 4096}},
         ERAR_END_ARCHIVE},
        // bsdtar shows 0 for the links; the headers say 13 for the hard link
        // (its target's size, as lsar shows) and 0 for the symbolic link.
        {"test_read_format_rar5_unicode.rar", 0, 0,
         {{"\xF0\x9F\x91\x8B\xF0\x9F\x8C\x8E.txt", 13},
          {"\xE2\x92\xBD\xE2\x93\x90\xE2\x93\xA1\xE2\x93\x93 \xE2\x93\x81\xE2\x93\x98\xE2\x93\x9D"
           "\xE2\x93\x9A.txt",
           13},
          {"\xF0\x9D\x92\xAE\xF0\x9D\x93\x8E\xF0\x9D\x93\x82\xF0\x9D\x92\xB7\xF0\x9D\x91\x9C\xF0"
           "\x9D\x93\x81\xF0\x9D\x92\xBE\xF0\x9D\x92\xB8 \xF0\x9D\x90\xBF\xF0\x9D\x92\xBE\xF0\x9D"
           "\x93\x83\xF0\x9D\x93\x80.txt",
           0}},
         ERAR_END_ARCHIVE},
        // Unix symbolic links declare the target's length (lsar 8 and 3, bsdtar 0).
        {"test_read_format_rar5_symlink.rar", 0, 0,
         {{"file.txt", 5}, {"symlink.txt", 8}, {"dirlink", 3}, {"dir", 0}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_hardlink.rar", 0, 0, {{"file.txt", 5}, {"hardlink.txt", 5}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_fileattr.rar", 0, 0,
         {{"readonly.txt", 11}, {"hidden.txt", 11}, {"system.txt", 11}, {"ro_hidden.txt", 11},
          {"dir_readonly", 0}, {"dir_hidden", 0}, {"dir_system", 0}, {"dir_rohidden", 0}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_blake2.rar", 0, 0, {{"cebula.txt", 814}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_owner.rar", 0, 0,
         {{"root.txt", 5}, {"nobody.txt", 5}, {"numeric.txt", 5}}, ERAR_END_ARCHIVE},
        // bsdtar names the second "bin/2to3;1" from its version record; the
        // stored name is the same for both (as lsar shows).
        {"test_read_format_rar5_extra_field_version.rar", 0, 0,
         {{"bin/2to3", 95}, {"bin/2to3", 95}}, ERAR_END_ARCHIVE},
        // bsdtar lists the ZIP archive inside; lsar and the headers list the RAR's files.
        {"test_read_format_rar5_zip_in_rar.rar", 0, 0,
         {{"payload/inner.zip", 165}, {"payload/real_after.txt", 21}, {"payload", 0}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_encrypted.rar", 0, 0,
         {{"a.txt", 18}, {"b.txt", 18}, {"c.txt", 18}, {"d.txt", 18}}, ERAR_END_ARCHIVE},
        // Neither oracle lists these (bsdtar lacks the decryption, lsar fails);
        // the names are those of the sibling above.
        {"test_read_format_rar5_encrypted_filenames.rar", 0, ARC_ENCRYPTED_HEADERS,
         {{"a.txt", 18}, {"b.txt", 18}, {"c.txt", 18}, {"d.txt", 18}}, ERAR_END_ARCHIVE,
         "password"},
        {"test_read_format_rar5_solid_encrypted_filenames.rar", 0, ARC_ENCRYPTED_HEADERS,
         {{"a.txt", 18}, {"b.txt", 18}, {"c.txt", 18}, {"d.txt", 18}}, ERAR_END_ARCHIVE,
         "password"},
        // lsar does not look for the signature in a self-extractor; bsdtar does.
        {"test_read_format_rar5_sfx.exe", 0, 0, {{"test.txt.txt", 3}}, ERAR_END_ARCHIVE, nullptr,
         316928},
        {"test_read_format_rar5_main_block_extra_bytes.rar", 0, 0, {{"helloworld.txt", 29}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_skip_block_extra_bytes.rar", 0, 0, {{"helloworld.txt", 29}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_only_crypt_exfld.rar", 0, 0, {{"file.txt", 46}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_unsupported_exfld.rar", 0, 0, {{"file.txt", 48}},
         ERAR_END_ARCHIVE},
        {"test_read_format_rar5_invalid_hash_valid_htime_exfld.rar", 0, 0, {{"file.txt", 49}},
         ERAR_END_ARCHIVE},

        // Damaged on purpose. Where the headers hold, the damage is in the
        // compressed data, which a listing does not touch.
        {"test_read_format_rar5_bad_tables.rar", 0, 0, {{"bad_tables.txt", 64}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_loop_bug.rar", 0, 0, {{"a", 196608}}, ERAR_END_ARCHIVE},
        {"test_read_format_rar5_bytes_remaining_underflow.rar", 0,
         ARC_VOLUME | ARC_FIRST_VOLUME | ARC_NEW_NAMING, {{"poc.txt", 10}}, ERAR_BAD_DATA},
        {"test_read_format_rar5_owner_name_toolong.rar", 0, 0, {{"a", 0}}, ERAR_BAD_DATA},
        // A main header claiming a bigger extra area than it has. bsdtar and
        // lsar list "seed" from the next header, whose checksum fails.
        {"test_read_format_rar5_unpacked_size_exceeds_declared.rar", ERAR_BAD_DATA, 0, {}, 0},
        // Headers of size 0 (bsdtar: "Too small block"; lsar lists garbage).
        {"test_read_format_rar5_arm_filter_on_window_boundary.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_block_size_is_too_small.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_different_solid_window_size.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_different_window_size.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_different_winsize_on_merge.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_invalid_dict_reference.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_leftshift2.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_nonempty_dir_stream.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_truncated_huff.rar", ERAR_BAD_DATA, 0, {}, 0},
        // Main headers without the archive flags, or a file header first;
        // bsdtar lists nameless garbage entries, lsar nothing.
        {"test_read_format_rar5_bad_window_sz_in_mltarc_file.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_data_ready_pointer_leak.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_window_buf_and_size_desync.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_decode_number_out_of_bounds_read.rar", ERAR_BAD_DATA, 0, {}, 0},
        {"test_read_format_rar5_dirdata.rar", ERAR_BAD_DATA, 0, {}, 0},
    };
    return cases;
}

TEST(Rar5Corpus, Listings)
{
    // Asks for a file that belongs to the corpus as a whole. With the corpus in place, a single
    // archive that is missing counts as a failure in the loop and is not passed over.
    CORPUS_OR_SKIP(probe, "README.md");
    for (const auto &c : CorpusCases()) {
        SCOPED_TRACE(c.file);
        std::string path = Corpus(c.file);
        if (!fs::exists(path)) {
            ADD_FAILURE() << "missing";
            continue;
        }
        // Null becomes nullopt and not "", so that no password is offered where none is expected
        // to be needed.
        Passwords pw(c.password ? std::optional<std::string>(c.password) : std::nullopt);
        Listing l = List(path, pw, c.sigPos);
        // Fatal, because the entries mean nothing after a wrong result here; it ends the whole
        // test, so the archives behind this one are then not checked.
        ASSERT_EQ(l.openRc, c.openRc);
        if (c.openRc != 0)
            continue;
        EXPECT_EQ(l.info.flags, c.flags);
        EXPECT_EQ(l.endRc, c.endRc);
        // Must be fatal, as the loop below indexes both lists with the same i.
        ASSERT_EQ(l.entries.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); i++) {
            EXPECT_EQ(Utf8(l.entries[i].name), c.entries[i].name) << i;
            EXPECT_EQ(l.entries[i].unpSize, c.entries[i].unpSize) << i;
        }
    }
}

TEST(Rar5Corpus, EntryDetails)
{
    CORPUS_OR_SKIP(symlink, "test_read_format_rar5_symlink.rar");
    Listing l = List(symlink);
    ASSERT_EQ(l.entries.size(), 4u);
    EXPECT_EQ(l.entries[0].crc32, 0x7d931721u); // lsar: RAR5CRC32
    EXPECT_EQ(l.entries[0].hostOS, 3u);
    EXPECT_EQ(l.entries[0].attr, 0100644u);
    EXPECT_EQ(l.entries[0].dataPos, 58u);       // lsar: RAR5DataOffset
    EXPECT_EQ(l.entries[0].dictBytes, 32u << 20);
    EXPECT_EQ(l.entries[1].redirect, Redirect::UnixSymlink);
    EXPECT_EQ(l.entries[1].redirTarget, u"file.txt");
    EXPECT_EQ(l.entries[3].flags, ENTRY_DIRECTORY);
    // lsar: 2019-04-17 20:31:52 +0000.
    EXPECT_EQ(l.entries[0].dosTime, uint32_t(39) << 25 | 4 << 21 | 17 << 16 | 20 << 11 | 31 << 5 | 26);

    CORPUS_OR_SKIP(attr, "test_read_format_rar5_fileattr.rar");
    l = List(attr);
    ASSERT_EQ(l.entries.size(), 8u);
    EXPECT_EQ(l.entries[0].hostOS, 2u);
    EXPECT_EQ(l.entries[0].attr, 0x21u);
    // 0x13 is directory (0x10), hidden (0x02) and read-only (0x01), as fits the last entry,
    // dir_rohidden.
    EXPECT_EQ(l.entries[7].attr, 0x13u);
    EXPECT_EQ(l.entries[7].flags, ENTRY_DIRECTORY);

    CORPUS_OR_SKIP(solid, "test_read_format_rar5_multiple_files_solid.rar");
    l = List(solid);
    ASSERT_EQ(l.entries.size(), 4u);
    // In a solid archive the first file has none before it to build on, so its own flag is clear
    // although the archive's is set.
    EXPECT_EQ(l.entries[0].flags & ENTRY_SOLID, 0u);
    EXPECT_EQ(l.entries[1].flags & ENTRY_SOLID, ENTRY_SOLID);
    EXPECT_EQ(l.entries[1].method, 0x35u);
    EXPECT_FALSE(l.entries[1].stored);
}

TEST(Rar5Corpus, VolumeSet)
{
    CORPUS_OR_SKIP(first, "test_read_format_rar5_multiarchive.part01.rar");
    // lsar: bsdcat_test in parts 1-3, bsdtar_test in parts 3-8, with these CRCs of each part.
    const struct {
        // One row per volume. The third volume holds two parts, the end of one file and the
        // beginning of the next, which is why a row is a list.
        std::vector<std::pair<const char *, uint32_t>> parts; // name's last part, flags
    } want[] = {
        {{{"bsdcat_test", ENTRY_SPLIT_AFTER}}},
        {{{"bsdcat_test", ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER}}},
        {{{"bsdcat_test", ENTRY_SPLIT_BEFORE}, {"bsdtar_test", ENTRY_SPLIT_AFTER}}},
        {{{"bsdtar_test", ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER}}},
        {{{"bsdtar_test", ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER}}},
        {{{"bsdtar_test", ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER}}},
        {{{"bsdtar_test", ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER}}},
        {{{"bsdtar_test", ENTRY_SPLIT_BEFORE}}},
    };
    // Nine values for eight volumes: three parts of the first file and six of the second, with two
    // of them in the third volume.
    const uint32_t crcs[] = {2500151658u, 851523421u, 891778163u, 4168781405u, 2777841501u,
                             2164169213u, 2856591933u, 1705460406u, 3851838968u};
    // Counts parts across all volumes and is not reset, as the checksums above are listed in
    // reading order.
    size_t part = 0;
    for (int v = 0; v < 8; v++) {
        std::string name = "test_read_format_rar5_multiarchive.part0" + std::to_string(v + 1) + ".rar";
        SCOPED_TRACE(name);
        Listing l = List(Corpus(name.c_str()));
        ASSERT_EQ(l.openRc, 0);
        EXPECT_EQ(l.info.flags, ARC_VOLUME | ARC_NEW_NAMING | (v == 0 ? uint32_t(ARC_FIRST_VOLUME) : 0u));
        EXPECT_EQ(l.endRc, ERAR_END_ARCHIVE);
        EXPECT_EQ(l.more, v < 7);
        ASSERT_EQ(l.entries.size(), want[v].parts.size());
        for (size_t i = 0; i < l.entries.size(); i++) {
            std::string n = Utf8(l.entries[i].name);
            // If there is no slash, rfind() gives npos, and npos + 1 wraps to 0, so the whole name
            // is compared.
            EXPECT_EQ(n.substr(n.rfind('/') + 1), want[v].parts[i].first);
            // Other flags are masked out; only the place of the part within its file is compared
            // here.
            EXPECT_EQ(l.entries[i].flags & (ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER),
                      want[v].parts[i].second);
            EXPECT_EQ(l.entries[i].crc32, crcs[part++]);
        }
    }
}

// d.txt of this archive was made with "password2" (its check value says so),
// the other encrypted file with "password".
TEST(Rar5Corpus, PasswordCheckValuesAndMacChecksums)
{
    CORPUS_OR_SKIP(arc, "test_read_format_rar5_encrypted.rar");
    Listing l = List(arc);
    ASSERT_EQ(l.entries.size(), 4u);
    const struct {
        int index;
        const char *password;
        const char *text; // the content its siblings suggest; the MAC'ed CRC confirms it
    } files[] = {{1, "password", "This is from b.txt"}, {3, "password2", "This is from d.txt"}};
    for (const auto &f : files) {
        const Entry &e = l.entries[f.index];
        SCOPED_TRACE(Utf8(e.name));
        ASSERT_EQ(e.crypt.kind, CryptKind::Rar5);
        ASSERT_TRUE(e.crypt.hasCheck);
        EXPECT_TRUE(e.crypt.hashMac);
        EXPECT_EQ(e.crypt.log2Count, 15u);
        // Both real passwords are in the list, so for each file the other's password is one of the
        // wrong ones. Exactly one of the five must match.
        for (const char *pw : {"password", "password2", "Password", "", "passwort"}) {
            Rar5Keys k;
            ASSERT_TRUE(Rar5DeriveKeys(pw, e.crypt.salt, e.crypt.log2Count, k));
            bool right = std::strcmp(pw, f.password) == 0;
            EXPECT_EQ(std::memcmp(k.check, e.crypt.check, 8) == 0, right) << pw;
            if (right) {
                // The check value is only 8 bytes about the password. This ties the derived hash
                // key to the content as well: it matches only if both the text and the key are
                // right.
                EXPECT_EQ(e.crc32, Rar5MacCrc(k.hashKey, Crc(f.text)));
            }
        }
    }
    // The unencrypted siblings, stored.
    EXPECT_EQ(ReadData(arc, l.entries[0]), "This is from a.txt");
    EXPECT_EQ(l.entries[0].crc32, Crc("This is from a.txt"));
}

TEST(Rar5Corpus, EncryptedHeadersOnlyWithTheRightPassword)
{
    for (const char *name : {"test_read_format_rar5_encrypted_filenames.rar",
                             "test_read_format_rar5_solid_encrypted_filenames.rar"}) {
        CORPUS_OR_SKIP(arc, name);
        SCOPED_TRACE(name);
        for (const char *pw : {"Password", "password2", ""}) {
            Passwords wrong(pw);
            Listing l = List(arc, wrong);
            EXPECT_EQ(l.openRc, 0);
            EXPECT_TRUE(l.entries.empty());
            EXPECT_EQ(l.endRc, ERAR_BAD_DATA) << pw;
            // One question and no entry: a wrong password is found out at the first header, not
            // after some garbage has been listed.
            EXPECT_EQ(wrong.asked, 1);
        }
        Passwords right("password");
        Listing l = List(arc, right);
        ASSERT_EQ(l.entries.size(), 4u);
        for (const Entry &e : l.entries) {
            ASSERT_TRUE(e.crypt.hasCheck);
            // This differs from the archive with readable headers above, where the checksums are
            // keyed.
            EXPECT_FALSE(e.crypt.hashMac);
            Rar5Keys k;
            ASSERT_TRUE(Rar5DeriveKeys("password", e.crypt.salt, e.crypt.log2Count, k));
            EXPECT_EQ(std::memcmp(k.check, e.crypt.check, 8), 0);
            ASSERT_TRUE(Rar5DeriveKeys("passwordx", e.crypt.salt, e.crypt.log2Count, k));
            EXPECT_NE(std::memcmp(k.check, e.crypt.check, 8), 0);
        }
        // Without MAC'ed checksums the CRCs are the plain ones of the contents.
        EXPECT_EQ(l.entries[1].crc32, Crc("This is from b.txt"));
    }
}

// cebula.txt is stored in one archive and compressed, with a BLAKE2sp hash
// record, in another: the hash of the stored bytes must match the record.
TEST(Rar5Corpus, Blake2spOfAStoredFileMatchesTheHashRecord)
{
    CORPUS_OR_SKIP(stored, "test_read_format_rar5_stored_manyfiles.rar");
    CORPUS_OR_SKIP(hashed, "test_read_format_rar5_blake2.rar");
    Listing s = List(stored), h = List(hashed);
    ASSERT_EQ(s.entries.size(), 3u);
    ASSERT_EQ(h.entries.size(), 1u);
    ASSERT_EQ(Utf8(s.entries[1].name), "cebula.txt");
    ASSERT_TRUE(h.entries[0].hasBlake2);
    std::string data = ReadData(stored, s.entries[1]);
    // Confirms first that the right bytes were read, so that a mismatch further down points to the
    // hash and not to the reading.
    ASSERT_EQ(Crc(data), s.entries[1].crc32);
    Blake2sp b;
    b.update(Bytes(data));
    uint8_t d[32];
    b.final(d);
    EXPECT_EQ(Hex(d, 32), Hex(h.entries[0].blake2, 32));
}

// ---------------------------------------------------------------- oracles

bool HaveTool(const char *tool)
{
    // The shell's own lookup, which gives exit status 0 only if the tool is found. Its output is
    // thrown away so that it doesn't mix with the test's.
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a command and returns its standard output and error output together. The locale makes the
// tools print names as UTF-8. If the command can't be started, status is left as it was, so a
// caller that starts it at -1 sees the failure.
std::string Shell(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(("LC_ALL=C.UTF-8 " + cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is a wait status, not an exit code, so callers compare it only with 0, which means a
    // normal exit with code 0.
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

// Keeps spaces and non-ASCII names in one piece for the shell. It adds no escapes, so the argument
// must not contain a single quote.
std::string Quote(const std::string &s) { return "'" + s + "'"; }

// What the writer makes, as other readers see it: bsdtar's names, unar's
// extracted contents and lsar's checksum test.
TEST_F(Rar5Files, OtherReadersAgreeWithTheWriter)
{
    if (!HaveTool("bsdtar") || !HaveTool("unar") || !HaveTool("lsar"))
        GTEST_SKIP() << "bsdtar, unar or lsar not installed";
    fixture::ArchiveSpec spec;
    spec.comment = "comment";
    auto uni = File_("d/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt", Pattern(3000));
    fixture::FileSpec dir;
    dir.name = "d";
    dir.directory = true;
    auto unix = File_("u.sh", "echo\n");
    unix.unixHost = true;
    unix.attributes = 0100755;
    auto link = File_("link", "");
    link.symlinkTarget = "u.sh";
    link.unixHost = true;
    spec.files = {File_("a.txt", "alpha\n"), uni, dir, File_("empty", ""), unix, link};

    // The 3000 bytes of one file alone fill two volumes of 1200 and need a third, so the set is
    // sure to have more than two. The spec is shared, and each round overwrites both the volume
    // size and the solid flag.
    const struct {
        const char *name;
        uint64_t volumeSize;
        bool solid;
    } cases[] = {{"plain.rar", 0, false}, {"set.part1.rar", 1200, false}, {"solid.rar", 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spec.volumeSize = c.volumeSize;
        spec.solid = c.solid;
        auto vols = write(spec, c.name);
        ASSERT_FALSE(vols.empty());
        if (c.volumeSize) {
            ASSERT_GT(vols.size(), 2u);
        } else { // bsdtar lists volume sets one volume at a time
            std::string names = Shell("bsdtar -tf " + Quote(vols[0]));
            EXPECT_EQ(names, "a.txt\n" + uni.name + "\nd\nempty\nu.sh\nlink\n");
            std::string verbose = Shell("bsdtar -tvf " + Quote(vols[0]));
            EXPECT_NE(verbose.find("-rwxr-xr-x"), std::string::npos) << verbose;
            EXPECT_NE(verbose.find("link -> u.sh"), std::string::npos) << verbose;
        }
        // Starts at a failing value, so that a command which never ran isn't taken for a success.
        int status = -1;
        std::string test = Shell("lsar -t " + Quote(vols[0]), &status);
        EXPECT_EQ(status, 0) << test;
        EXPECT_NE(test.find(" 0 failed"), std::string::npos) << test;

        // A directory per case, so that files extracted from one archive can't stand in for those
        // missing from the next.
        std::string out = path(std::string("x_") + c.name);
        // Only the first volume is named; unar has to find the others by their names, which tests
        // the naming too.
        std::string log = Shell("unar -q -D -o " + Quote(out) + " " + Quote(vols[0]), &status);
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(ReadFile(out + "/a.txt"), "alpha\n");
        EXPECT_EQ(ReadFile(out + "/" + uni.name), uni.data);
        EXPECT_TRUE(fs::is_directory(out + "/d"));
        EXPECT_EQ(fs::file_size(out + "/empty"), 0u);
        // Reads the link itself without following it.
        EXPECT_EQ(fs::read_symlink(out + "/link"), "u.sh");
        // The default time, 2025-04-14 11:33:02 UTC.
        auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(out + "/a.txt"));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count(),
                  1744630382);
    }
    // bsdtar and lsar only take a self-extractor with a real program in front.

    // Damage the oracles must notice: a wrong data checksum (lsar), a wrong
    // header checksum (bsdtar; lsar does not check those).
    fixture::ArchiveSpec bad;
    bad.files = {File_("ok", "fine"), File_("bad", "content"), File_("last", "x")};
    bad.files[1].badCrc = true;
    std::string badArc = write1(bad, "bad.rar");
    int status = 0;
    std::string test = Shell("lsar -t " + Quote(badArc), &status);
    EXPECT_NE(test.find("2 passed, 1 failed"), std::string::npos) << test;
    // Cleared so that the second archive has only the header damage and its error can't come from
    // the first kind.
    bad.files[1].badCrc = false;
    bad.files[1].badHeader = true;
    badArc = write1(bad, "badheader.rar");
    EXPECT_NE(Shell("bsdtar -tf " + Quote(badArc), &status).find("Header CRC error"),
              std::string::npos);

    // Header-only sizes and links. lsar keeps only the low 32 bits of the size.
    fixture::ArchiveSpec sizes;
    auto big = File_("big.bin", "");
    // More than 2^32 = 4294967296, so it shows whether the size field was written in full. No data
    // follows the header.
    big.declaredSize = 6000000000;
    auto hard = File_("hard", "");
    hard.symlinkTarget = "big.bin";
    hard.hardLink = true;
    sizes.files = {big, hard};
    std::string listing = Shell("bsdtar -tvf " + Quote(write1(sizes, "sizes.rar")));
    EXPECT_NE(listing.find(" 6000000000 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("hard link to big.bin"), std::string::npos) << listing;

    // Encryption: unar decrypts and checks the MAC'ed checksums.
    for (bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "encrypted headers" : "encrypted files");
        fixture::ArchiveSpec enc;
        enc.password = "password";
        enc.encryptHeaders = headers;
        enc.files = {File_("e.txt", "encrypted contents"), File_("p.txt", Pattern(100))};
        enc.files[0].encrypted = true;
        // With encrypted headers the second file's data stays plain, so that archive mixes both
        // kinds of data behind encrypted headers.
        enc.files[1].encrypted = !headers;
        std::string arc = write1(enc, headers ? "eh.rar" : "ef.rar");
        // The output is compared whole, including the archive's path in the first line, so an
        // extra warning would fail the test.
        EXPECT_EQ(Shell("lsar -p password " + Quote(arc)),
                  arc + ": RAR 5\ne.txt\np.txt\n");
        std::string out = path(headers ? "x_eh" : "x_ef");
        std::string log = Shell("unar -q -D -p password -o " + Quote(out) + " " + Quote(arc), &status);
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(ReadFile(out + "/e.txt"), "encrypted contents");
        EXPECT_EQ(ReadFile(out + "/p.txt"), Pattern(100));
        // With encrypted headers bsdtar could not read the names, so it is asked only about the
        // other archive.
        if (!headers) {
            EXPECT_EQ(Shell("bsdtar -tf " + Quote(arc)), "e.txt\np.txt\n");
        }
    }
}

} // namespace
