// The reader of the older RAR format (1.5-4.x): round trips through the
// fixture writer, hand-made blocks, and the real archives of the corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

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
using fixture::ArchiveSpec;
using fixture::FileSpec;

// ---------------------------------------------------------------- helpers

const std::string kMarker("Rar!\x1a\x07\x00", 7);

std::string Lines(size_t n)
{
    std::string s;
    for (int i = 1; s.size() < n; i++)
        s += "line " + std::to_string(i) + "\n";
    s.resize(n);
    return s;
}

// Searches the first 1 MiB for the marker. Zero stands both for a marker at the very start and for
// none found, so a file without a marker is still handed to the reader, which then has to reject
// it itself.
uint64_t FindMarker(const std::string &path)
{
    std::string bytes = ReadFile(path).substr(0, 1 << 20);
    size_t at = bytes.find(kMarker);
    return at == std::string::npos ? 0 : at;
}

// What one pass over a volume produced. The two results start at -1, so openResult stays -1 when
// the file could not even be opened, and endResult stays -1 whenever open() failed and no entry
// was asked for.
struct Listing {
    int openResult = -1;
    ArchiveInfo info;
    std::vector<Entry> entries;
    int endResult = -1; // what next() said after the last entry
    bool more = false;
};

// Lists one volume with `reader` (a fresh one when null).
Listing List(const std::string &path, Passwords &passwords, FormatReader *reader = nullptr)
{
    Listing l;
    File file;
    if (!file.open(path)) {
        ADD_FAILURE() << "cannot open " << path;
        return l;
    }
    // Holds the fresh reader until the function returns. It is declared outside the if because the
    // raw pointer is used right to the end; a reader passed in stays with the caller and keeps its
    // state for the next volume.
    std::unique_ptr<FormatReader> own;
    if (!reader)
        reader = (own = MakeRar4Reader()).get();
    l.openResult = reader->open(file, FindMarker(path), l.info);
    if (l.openResult != 0)
        return l;
    // The same Entry goes into each next() call, so a field the reader forgets to reset would
    // carry over from the entry before and show up in the tests' comparisons.
    Entry e;
    while ((l.endResult = reader->next(e, passwords)) == 0)
        l.entries.push_back(e);
    // Read before next() is called once more, so it reflects the state right at the end of the
    // volume. The extra call then checks that the end is stable: a normal end and damage must both
    // be reported again, not turn into another entry.
    l.more = reader->moreVolumes();
    EXPECT_EQ(reader->next(e, passwords), l.endResult) << "next() after the end";
    return l;
}

// For tests that don't care how often the password was asked for: the Passwords object dies here
// and its count with it. Without a password it still exists but has none to give.
Listing List(const std::string &path, std::optional<std::string> password = std::nullopt)
{
    Passwords p(password);
    return List(path, p);
}

// Works in place on its own copy of the data and returns it with the padding still on, so callers
// cut the result to the plain size or compare it with a padded text. The length must be a multiple
// of 16, the AES block size. Key and IV both come from the password and the entry's salt, so a
// wrong salt spoils the very first block as well.
std::string Decrypt(std::string data, const std::string &password, const CryptParams &crypt)
{
    uint8_t key[16], iv[16];
    Rar3DeriveKey(FromUtf8(password), crypt.salt, key, iv);
    AesCbc aes;
    EXPECT_TRUE(aes.init(key, 16, iv));
    EXPECT_TRUE(aes.decrypt({(uint8_t *)data.data(), data.size()}));
    return data;
}

FileSpec Dir(const std::string &name)
{
    FileSpec f;
    f.name = name;
    f.directory = true;
    return f;
}

// Gives each test an empty directory of its own. TearDown() runs even after a failed ASSERT in the
// test body, so archives and volumes don't pile up or leak into the next test.
class Rar4Test : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("rar4_test_"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string &name) const { return (dir_ / name).string(); }

    // Takes the spec by value so that it can force format 4 without touching the caller's copy,
    // which tests go on using as the expected values. Returns the paths of the volumes in order;
    // an archive in one piece is element 0.
    std::vector<std::string> Write(ArchiveSpec arc, const std::string &name = "a.rar")
    {
        arc.format = 4;
        std::string error;
        auto files = fixture::WriteRar4(arc, Path(name), &error);
        EXPECT_FALSE(files.empty()) << error;
        return files;
    }

    fs::path dir_;
};

// ------------------------------------------------------------ round trips

TEST_F(Rar4Test, StoredFilesKeepEveryField)
{
    ArchiveSpec arc;
    arc.files = {File_("a.txt", "hello\n"), Dir("sub"), File_("sub/b.txt", Lines(300))};
    // Index 2 is sub/b.txt. It gets a time and attributes of its own so that the checks below can
    // tell values taken from the header from mere defaults.
    arc.files[2].dosTime = 0x3EDA76B7;
    arc.files[2].attributes = 0x21;
    FileSpec unixFile = File_("sub/run.sh", "#!/bin/sh\n");
    unixFile.unixHost = true;
    unixFile.attributes = 0100755;
    arc.files.push_back(unixFile);
    FileSpec empty = File_("empty", "");
    arc.files.push_back(empty);
    std::string path = Write(arc)[0];

    Listing l = List(path);
    ASSERT_EQ(l.openResult, 0);
    EXPECT_EQ(l.info.flags, 0u);
    EXPECT_FALSE(l.info.hasComment);
    ASSERT_EQ(l.entries.size(), arc.files.size());
    EXPECT_EQ(l.endResult, ERAR_END_ARCHIVE);
    EXPECT_FALSE(l.more);

    // Goes by position: want[i] describes arc.files[i], so a file added to the archive above needs
    // its row here too. Host 2 is what the writer records by default, 3 what unixHost gives.
    struct Want {
        const char *name;
        uint32_t flags, host, attr;
    } want[] = {{"a.txt", 0, 2, 0x20},
                {"sub", ENTRY_DIRECTORY, 2, 0x10},
                {"sub/b.txt", 0, 2, 0x21},
                {"sub/run.sh", 0, 3, 0100755},
                {"empty", 0, 2, 0x20}};
    for (size_t i = 0; i < l.entries.size(); i++) {
        const Entry &e = l.entries[i];
        const FileSpec &f = arc.files[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(Utf8(e.name), want[i].name);
        EXPECT_EQ(e.flags, want[i].flags);
        EXPECT_EQ(e.hostOS, want[i].host);
        EXPECT_EQ(e.attr, want[i].attr);
        EXPECT_EQ(e.unpSize, f.data.size());
        // Stored data is as long packed as unpacked. For the directory and the empty file both
        // sizes are 0.
        EXPECT_EQ(e.packSize, f.data.size());
        EXPECT_EQ(e.dosTime, f.dosTime);
        EXPECT_EQ(e.unpVer, 29u);
        EXPECT_EQ(e.method, 0x30u);
        EXPECT_TRUE(e.stored);
        EXPECT_EQ(e.crypt.kind, CryptKind::None);
        EXPECT_EQ(e.redirect, Redirect::None);
        // A directory has neither dictionary nor checksum. The empty file, in contrast, takes the
        // other branch: it still reports a CRC and a dictionary although it has no bytes.
        if (f.directory) {
            EXPECT_EQ(e.dictBytes, 0u);
            EXPECT_FALSE(e.hasCrc32);
        } else {
            // The same size in two units: dictBytes counts bytes, dictSize KiB, so 131072 goes
            // with 128.
            EXPECT_EQ(e.dictBytes, 128u * 1024);
            EXPECT_EQ(e.dictSize, 128u);
            EXPECT_TRUE(e.hasCrc32);
            EXPECT_EQ(e.crc32, Crc(f.data));
            EXPECT_EQ(ReadData(path, e), f.data);
        }
    }
}

// Each case changes one thing in the same two-file archive and states the flags of the archive and
// of both entries. The entries differ in the solid case alone: the first file has nothing before
// it to build on, so ENTRY_SOLID starts with the second.
TEST_F(Rar4Test, ArchiveFlagsComeFromTheMainHeader)
{
    struct Case {
        const char *what;
        std::function<void(ArchiveSpec &)> change;
        uint32_t flags;
        uint32_t firstEntryFlags, laterEntryFlags;
    } cases[] = {
        {"plain", [](ArchiveSpec &) {}, 0, 0, 0},
        {"locked", [](ArchiveSpec &s) { s.locked = true; }, ARC_LOCKED, 0, 0},
        {"solid", [](ArchiveSpec &s) { s.solid = true; }, ARC_SOLID, 0, ENTRY_SOLID},
        {"comment", [](ArchiveSpec &s) { s.comment = "c"; }, ARC_COMMENT, 0, 0},
        {"encrypted headers",
         [](ArchiveSpec &s) {
             // The password serves the headers here. The files keep encrypted at false, which is
             // why the entries are expected without ENTRY_ENCRYPTED.
             s.password = "pw";
             s.encryptHeaders = true;
         },
         ARC_ENCRYPTED_HEADERS, 0, 0},
        {"one volume, new naming", [](ArchiveSpec &s) { s.volumeSize = 1 << 20; },
         ARC_VOLUME | ARC_NEW_NAMING | ARC_FIRST_VOLUME, 0, 0},
        {"one volume, old naming",
         [](ArchiveSpec &s) {
             // 1 MiB is far more than two one-byte files need, so the set consists of a single
             // volume, which is also the first one. Old naming differs from the case above just by
             // the missing ARC_NEW_NAMING.
             s.volumeSize = 1 << 20;
             s.oldNaming = true;
         },
         ARC_VOLUME | ARC_FIRST_VOLUME, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveSpec arc;
        arc.files = {File_("one", "1"), File_("two", "2")};
        c.change(arc);
        std::string path = Write(arc, "flags.part1.rar")[0];
        // The password is offered in every case, so the unencrypted ones also show that having one
        // at hand does not change the flags.
        Listing l = List(path, std::string("pw"));
        ASSERT_EQ(l.openResult, 0);
        EXPECT_EQ(l.info.flags, c.flags);
        ASSERT_EQ(l.entries.size(), 2u);
        EXPECT_EQ(l.entries[0].flags, c.firstEntryFlags);
        EXPECT_EQ(l.entries[1].flags, c.laterEntryFlags);
        EXPECT_EQ(l.endResult, ERAR_END_ARCHIVE);
    }
}

TEST_F(Rar4Test, StoredCommentIsReadBeforeTheFirstFile)
{
    ArchiveSpec arc;
    // Carries a control byte and 0xFF, which cannot occur in UTF-8. The comment has to come back
    // byte for byte, so converting it as text on the way would fail the comparison.
    arc.comment = std::string("First line\r\nsecond \x01\xff line", 26);
    arc.files = {File_("x", "data")};
    std::string path = Write(arc)[0];

    Listing l = List(path);
    ASSERT_EQ(l.openResult, 0);
    EXPECT_EQ(l.info.flags, ARC_COMMENT);
    EXPECT_TRUE(l.info.hasComment);
    EXPECT_EQ(l.info.comment, arc.comment);
    ASSERT_EQ(l.entries.size(), 1u) << "the comment block is no entry";
    EXPECT_EQ(ReadData(path, l.entries[0]), "data");

    // A comment whose text does not match its CRC is there, but unreadable.
    std::string bytes = ReadFile(path);
    // Turns the s into S, which leaves all lengths and positions as they were. The search works
    // because the comment is stored uncompressed. ARC_COMMENT has to survive this, as the flag
    // says that a comment exists and hasComment that its text could be read.
    bytes[bytes.find("second")] ^= 0x20;
    WriteFile(Path("bad.rar"), bytes);
    l = List(Path("bad.rar"));
    ASSERT_EQ(l.openResult, 0);
    EXPECT_EQ(l.info.flags, ARC_COMMENT);
    EXPECT_FALSE(l.info.hasComment);
    EXPECT_EQ(l.entries.size(), 1u);
}

TEST_F(Rar4Test, NamesSurviveTheUnicodeEncoding)
{
    const char *names[] = {
        "plain/ascii name.txt",
        "Ünïcødé/dïr/fïlé.txt",          // high byte 0 throughout
        "日本語のファイル名.txt",          // several high bytes: shared one and full ones
        "€uro Ωmega Ж and 中",           // every character a different high byte
        "emoji 😀 outside the BMP.txt",  // surrogate pairs
    };
    for (bool unixHost : {false, true}) {
        ArchiveSpec arc;
        for (const char *n : names) {
            // The name doubles as the content, so a reader that pairs a name with the data of a
            // neighbouring file is caught below even if all the names are right.
            arc.files.push_back(File_(n, n));
            arc.files.back().unixHost = unixHost;
        }
        std::string path = Write(arc)[0];
        Listing l = List(path);
        ASSERT_EQ(l.entries.size(), std::size(names));
        for (size_t i = 0; i < std::size(names); i++) {
            EXPECT_EQ(Utf8(l.entries[i].name), names[i]) << "unix host " << unixHost;
            EXPECT_EQ(ReadData(path, l.entries[i]), names[i]);
        }
    }
}

// The size is larger than 32 bits can hold: 5000000000 is 1 * 4294967296 + 705032704, so a reader
// that dropped the high half would report 705032704. The file has no packed data at all, which
// puts the next header right behind this one. Finding "after" shows that the reader moves on by
// the packed size and not by the unpacked one.
TEST_F(Rar4Test, SizesAbove4GiBUseTheHighFields)
{
    ArchiveSpec arc;
    FileSpec big = File_("huge.bin", "");
    big.declaredSize = 5'000'000'000ull;
    arc.files = {big, File_("after", "still found")};
    std::string path = Write(arc)[0];

    Listing l = List(path);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].unpSize, 5'000'000'000ull);
    EXPECT_EQ(l.entries[0].packSize, 0u);
    EXPECT_EQ(Utf8(l.entries[1].name), "after");
    EXPECT_EQ(ReadData(path, l.entries[1]), "still found");
}

TEST_F(Rar4Test, SymlinkTargetAndFileComment)
{
    ArchiveSpec arc;
    FileSpec link;
    link.name = "dir/link";
    link.symlinkTarget = "../target file.txt";
    FileSpec commented = File_("noted.txt", "body");
    commented.comment = "a file comment\nof two lines";
    // This file has both a salt and a comment in its header, and the listing below runs without a
    // password. The comment must therefore be found behind the salt and be readable while the data
    // is still encrypted.
    FileSpec secret = File_("secret.txt", "hidden body");
    secret.comment = "comment after the salt";
    secret.encrypted = true;
    arc.password = "pw";
    arc.files = {link, commented, secret};
    std::string path = Write(arc)[0];

    Listing l = List(path);
    ASSERT_EQ(l.entries.size(), 3u);
    const Entry &e = l.entries[0];
    EXPECT_EQ(e.redirect, Redirect::UnixSymlink);
    EXPECT_EQ(Utf8(e.redirTarget), link.symlinkTarget);
    EXPECT_EQ(e.hostOS, 3u);
    // Equals octal 0120777, the Unix mode of a symbolic link with all permission bits set.
    EXPECT_EQ(e.attr, 0xA1FFu);
    // The target is also the entry's data, so the reader has to fetch it from there to fill
    // redirTarget while listing.
    EXPECT_EQ(ReadData(path, e), link.symlinkTarget);
    EXPECT_FALSE(e.hasComment);

    EXPECT_TRUE(l.entries[1].hasComment);
    EXPECT_EQ(l.entries[1].comment, commented.comment);
    EXPECT_EQ(ReadData(path, l.entries[1]), "body");

    EXPECT_TRUE(l.entries[2].hasComment);
    EXPECT_EQ(l.entries[2].comment, secret.comment);
    EXPECT_EQ(Decrypt(ReadData(path, l.entries[2]), "pw", l.entries[2].crypt).substr(0, 11),
              "hidden body");
}

// Damages the header of each file in turn. Entries before it are still delivered and then the
// listing ends in an error, so the number of entries equals the index of the bad file: none for 0,
// two for 2. Opening succeeds even for index 0 because the main header is intact. The second half
// damages a data checksum instead, which listing does not notice, since it compares no data.
TEST_F(Rar4Test, DamageShowsAtTheDamagedFile)
{
    for (size_t bad = 0; bad < 3; bad++) {
        SCOPED_TRACE(bad);
        ArchiveSpec arc;
        arc.files = {File_("a", "1"), File_("b", "22"), File_("c", "333")};
        arc.files[bad].badHeader = true;
        Listing l = List(Write(arc)[0]);
        ASSERT_EQ(l.openResult, 0);
        EXPECT_EQ(l.entries.size(), bad);
        EXPECT_EQ(l.endResult, ERAR_BAD_DATA);
    }

    ArchiveSpec arc;
    arc.files = {File_("a", "1"), File_("b", "22"), File_("c", "333")};
    arc.files[1].badCrc = true;
    Listing l = List(Write(arc)[0]);
    ASSERT_EQ(l.entries.size(), 3u) << "a wrong data CRC is no header damage";
    EXPECT_EQ(l.entries[0].crc32, Crc("1"));
    EXPECT_NE(l.entries[1].crc32, Crc("22"));
    EXPECT_EQ(l.entries[2].crc32, Crc("333"));
    EXPECT_EQ(l.endResult, ERAR_END_ARCHIVE);
}

TEST_F(Rar4Test, EncryptedDataCarriesItsSalt)
{
    ArchiveSpec arc;
    arc.password = "pässwörd";
    // The lengths cover the padding cases: 16 bytes fill one AES block exactly, 100 need padding,
    // 0 gives no block at all. The directory is marked encrypted as well, to show that the mark
    // has no effect on it.
    arc.files = {File_("a.txt", "exactly16 bytes!"), File_("b.txt", Lines(100)), File_("e", ""),
                  Dir("d")};
    for (FileSpec &f : arc.files)
        f.encrypted = true;
    std::string path = Write(arc)[0];

    Listing l = List(path);
    ASSERT_EQ(l.entries.size(), 4u);
    for (size_t i = 0; i < 3; i++) {
        const Entry &e = l.entries[i];
        const std::string &plain = arc.files[i].data;
        SCOPED_TRACE(arc.files[i].name);
        EXPECT_EQ(e.flags, ENTRY_ENCRYPTED);
        EXPECT_EQ(e.crypt.kind, CryptKind::Rar3);
        EXPECT_EQ(e.unpSize, plain.size());
        // Rounds up to whole AES blocks: 16 stays 16, 100 becomes 112 and 0 stays 0. The unpacked
        // size keeps the true length, which is the way to tell data from padding after decryption.
        EXPECT_EQ(e.packSize, (plain.size() + 15) / 16 * 16);
        // The checksum covers the plain text, so it can be checked after decryption and once the
        // padding is cut off.
        EXPECT_EQ(e.crc32, Crc(plain));
        std::string padded = plain;
        padded.resize(e.packSize, '\0');
        EXPECT_EQ(Decrypt(ReadData(path, e), arc.password, e.crypt), padded);
    }
    // Each file has its own salt and so its own key and IV, although the password is the same.
    EXPECT_NE(std::memcmp(l.entries[0].crypt.salt, l.entries[1].crypt.salt, 8), 0);
    EXPECT_EQ(l.entries[3].flags, ENTRY_DIRECTORY) << "directories have no data to encrypt";
}

// The main header stays readable and announces both the encryption and the comment, but the
// comment itself lies behind the encryption, so it is flagged and not delivered. The password is
// asked for once for the whole listing, however many headers need it.
TEST_F(Rar4Test, EncryptedHeadersNeedThePassword)
{
    ArchiveSpec arc;
    arc.password = "right";
    arc.encryptHeaders = true;
    arc.comment = "not readable before the password";
    arc.files = {File_("one.txt", "first"), Dir("dir"), File_("dir/two.txt", Lines(40))};
    arc.files[0].encrypted = true;
    std::string path = Write(arc)[0];

    Passwords right("right");
    Listing l = List(path, right);
    ASSERT_EQ(l.openResult, 0);
    EXPECT_EQ(l.info.flags, ARC_ENCRYPTED_HEADERS | ARC_COMMENT);
    EXPECT_FALSE(l.info.hasComment);
    EXPECT_EQ(right.asked, 1);
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.endResult, ERAR_END_ARCHIVE);
    EXPECT_EQ(Utf8(l.entries[0].name), "one.txt");
    EXPECT_EQ(l.entries[0].flags, ENTRY_ENCRYPTED);
    EXPECT_EQ(Decrypt(ReadData(path, l.entries[0]), "right", l.entries[0].crypt).substr(0, 5),
              "first");
    EXPECT_EQ(l.entries[1].flags, ENTRY_DIRECTORY);
    // Encrypted headers don't imply encrypted data: this file was not marked as encrypted, so its
    // bytes can be compared without decrypting them.
    EXPECT_EQ(ReadData(path, l.entries[2]), arc.files[2].data);

    // A wrong password and none at all look the same to the caller: opening works, then the first
    // next() reports bad data. The count of 1 shows that the reader does not keep asking after a
    // failure.
    for (std::optional<std::string> pw : {std::optional<std::string>("wrong"),
                                          std::optional<std::string>()}) {
        Passwords p(pw);
        l = List(path, p);
        ASSERT_EQ(l.openResult, 0) << "the main header is not encrypted";
        EXPECT_TRUE(l.entries.empty());
        EXPECT_EQ(l.endResult, ERAR_BAD_DATA);
        EXPECT_EQ(p.asked, 1);
    }
}

// Walks through a set volume by volume, joins the parts of each file by name and checks the result
// against the source. The limit of 1000 bytes is below the 2500 of big.txt, so that file alone
// needs at least three volumes.
TEST_F(Rar4Test, VolumesSplitDataWithPartCrcs)
{
    struct Case {
        const char *what;
        bool oldNaming, encryptHeaders, encryptFiles;
    } cases[] = {
        {"new naming", false, false, false},
        {"old naming", true, false, false},
        {"encrypted data and headers", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveSpec arc;
        arc.volumeSize = 1000;
        arc.oldNaming = c.oldNaming;
        arc.encryptHeaders = c.encryptHeaders;
        arc.password = "pw";
        arc.files = {File_("big.txt", Lines(2500)), File_("small", "fits"), Dir("dir")};
        for (FileSpec &f : arc.files)
            f.encrypted = c.encryptFiles && !f.directory;
        std::string first = c.oldNaming ? "set.rar" : "set.part01.rar";
        auto files = Write(arc, first);
        ASSERT_GE(files.size(), 3u);

        Passwords passwords("pw");
        // The reader and the Passwords object span all volumes. This is what makes the count below
        // meaningful: with encrypted headers the password is asked for once for the whole set, so
        // the reader must keep it from one volume to the next.
        auto reader = MakeRar4Reader(); // one reader, as the API uses it
        std::map<std::string, std::string> data;
        std::map<std::string, Entry> last;
        for (size_t v = 0; v < files.size(); v++) {
            SCOPED_TRACE(files[v]);
            EXPECT_EQ(files[v], fixture::VolumeName(Path(first), (int)v, c.oldNaming));
            EXPECT_LE(fs::file_size(files[v]), 1000u);
            Listing l = List(files[v], passwords, reader.get());
            ASSERT_EQ(l.openResult, 0);
            uint32_t want = ARC_VOLUME;
            if (!c.oldNaming)
                want |= ARC_NEW_NAMING;
            if (v == 0)
                want |= ARC_FIRST_VOLUME;
            if (c.encryptHeaders)
                want |= ARC_ENCRYPTED_HEADERS;
            EXPECT_EQ(l.info.flags, want);
            EXPECT_EQ(l.endResult, ERAR_END_ARCHIVE);
            EXPECT_EQ(l.more, v + 1 < files.size());
            for (const Entry &e : l.entries) {
                std::string name = Utf8(e.name);
                std::string part = ReadData(files[v], e);
                // Must be worked out before the part is appended below, because data[name] creates
                // the key and every file would then look like a continuation.
                bool continued = data.count(name);
                EXPECT_EQ(continued, (e.flags & ENTRY_SPLIT_BEFORE) != 0) << name;
                if (e.flags & ENTRY_SPLIT_AFTER) {
                    // The checksum is taken over the bytes as they lie in this volume, so for an
                    // encrypted file it covers the encrypted part and can be checked without the
                    // password.
                    EXPECT_EQ(e.crc32, Crc(part)) << "a part carries its own CRC";
                }
                data[name] += part;
                // Overwritten by each part, so what remains after the loop is the entry of the
                // last one, the one whose CRC is that of the whole file.
                last[name] = e;
            }
        }
        EXPECT_EQ(passwords.asked, c.encryptHeaders ? 1 : 0);
        ASSERT_EQ(data.size(), 3u);
        for (const FileSpec &f : arc.files) {
            SCOPED_TRACE(f.name);
            const Entry &e = last[f.name];
            EXPECT_FALSE(e.flags & ENTRY_SPLIT_AFTER);
            EXPECT_EQ(e.unpSize, f.data.size());
            std::string got = data[f.name];
            // Decrypts after joining, since the parts form one CBC stream: a volume may end in the
            // middle of a 16-byte block, and each block needs the one before it. The salt of the
            // last part serves for the whole file. big.txt comes out as 2512 bytes and is cut back
            // to 2500.
            if (f.encrypted)
                got = Decrypt(got, "pw", e.crypt).substr(0, f.data.size());
            EXPECT_EQ(got, f.data);
            if (!f.directory) {
                EXPECT_EQ(e.crc32, Crc(f.data)) << "the last part has the file's CRC";
            }
        }
        EXPECT_TRUE(last["big.txt"].flags & ENTRY_SPLIT_BEFORE);
    }
}

// The marker sits behind a stub of 4096 bytes, and List() passes that offset to open(). Reading
// the data back through the entry then checks that its position counts from the start of the file
// and not from the marker.
TEST_F(Rar4Test, SelfExtractorStubInFront)
{
    ArchiveSpec arc;
    arc.sfxStub = true;
    arc.files = {File_("inside.txt", "after the stub")};
    std::string path = Write(arc, "sfx.exe")[0];
    EXPECT_EQ(ReadFile(path).substr(0, 2), "MZ");
    EXPECT_EQ(FindMarker(path), 4096u);
    Listing l = List(path);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(ReadData(path, l.entries[0]), "after the stub");
}

// Calls the writer directly, because Write() treats an empty result as a failure. A refusal means
// no files and a message. The message is cleared in between so that the second check cannot pass
// on the text of the first.
TEST_F(Rar4Test, WriterRefusesWhatTheFormatCannotHold)
{
    std::string error;
    ArchiveSpec arc;
    arc.format = 4;
    FileSpec hard;
    hard.name = "h";
    hard.symlinkTarget = "t";
    hard.hardLink = true;
    arc.files = {hard};
    EXPECT_TRUE(fixture::WriteRar4(arc, Path("h.rar"), &error).empty());
    EXPECT_NE(error, "");

    arc.files = {File_("e", "x")};
    arc.files[0].encrypted = true;
    error.clear();
    EXPECT_TRUE(fixture::WriteRar4(arc, Path("e.rar"), &error).empty()) << "no password";
    EXPECT_NE(error, "");
}

// -------------------------------------------------- hand-made block layouts

std::string Le16(uint16_t v) { return {char(v), char(v >> 8)}; }
// Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }

// Builds any block: CRC, type, flags, size, body. The size counts the 7 bytes of the base header
// plus the body. sizeDelta falsifies the size field and leaves the bytes alone, so an empty body
// with -2 claims 5 bytes, less than the header itself. The CRC is taken after that, so such a
// block has a wrong size under a valid CRC. badCrc spoils nothing but the checksum.
std::string RawBlock(uint8_t type, uint16_t flags, const std::string &body, bool badCrc = false,
                     int sizeDelta = 0)
{
    std::string h = std::string(1, char(type)) + Le16(flags) +
                    Le16(uint16_t(7 + body.size() + sizeDelta)) + body;
    // Headers carry the low 16 bits of the CRC-32, taken over everything after the CRC field.
    uint16_t crc = uint16_t(Crc(h));
    return Le16(badCrc ? crc ^ 1 : crc) + h;
}

// The six zero bytes are the fixed part of the main header, 13 bytes with the base header. The
// tail lies inside the block, counted in its size and CRC, which is where an old-style comment
// belongs.
std::string RawMain(uint16_t flags = 0, const std::string &tail = "")
{
    return RawBlock(0x73, flags, std::string(6, '\0') + tail);
}

// A file or service header; `after` goes after the name.
std::string RawFileBlock(uint8_t type, const std::string &name, uint64_t dataSize,
                         uint16_t flags = 0x8020, uint8_t host = 2, const std::string &after = "",
                         uint8_t method = 0x30)
{
    const uint32_t attr = 0x20;
    // The fixed fields come to 25 bytes, which puts the name at offset 32 of the block. Packed and
    // unpacked size are the same number, cut to their low 32 bits here. The data's CRC is written
    // as 0, so these files are fit for listing tests but not for checking content.
    std::string body = Le32(uint32_t(dataSize)) + Le32(uint32_t(dataSize)) + char(host) +
                       Le32(0) + Le32(0x5A8E5C21) + char(29) + char(method) +
                       Le16(uint16_t(name.size())) + Le32(attr);
    // With this flag the high halves of both sizes follow, before the name. A size of ~0ull thus
    // fills all four fields with 0xFFFFFFFF, which the overflow case below relies on.
    if (flags & 0x100)
        body += Le32(uint32_t(dataSize >> 32)) + Le32(uint32_t(dataSize >> 32));
    return RawBlock(type, flags, body + name + after);
}

// The data follows the block and counts neither in its size nor in its CRC. Cutting the returned
// string at 5 or 30 bytes therefore hits the header, which is 32 bytes plus the name.
std::string RawFile(const std::string &name, const std::string &data, uint16_t flags = 0x8020,
                    uint8_t host = 2, const std::string &after = "")
{
    return RawFileBlock(0x74, name, data.size(), flags, host, after) + data;
}

// Unlike file data, the comment's text is part of the block: 7 bytes of base header, 6 of fields,
// then the text, so "old style" makes 22 bytes. It has a 16-bit CRC of its own besides the
// header's. A method other than 0x30 marks the text as compressed without actually compressing it.
std::string OldComment(const std::string &text, uint8_t method = 0x30)
{
    return RawBlock(0x75, 0,
                    Le16(uint16_t(text.size())) + char(15) + char(method) +
                        Le16(uint16_t(Crc(text))) + text);
}

const std::string kEnd = RawBlock(0x7B, 0x4000, "");

TEST_F(Rar4Test, BlocksAreCheckedAndSkipped)
{
    // Each file starts with a sound main header, so opening must succeed and the verdict comes
    // from next(). Flag 0x8000 says that data follows, its length in the first four bytes of the
    // body: Le32(5) goes with "xxxxx". Damage to a header ends the listing with ERAR_BAD_DATA, but
    // data that is cut off does not, nor does a missing end block. A bad CRC is tolerated on types
    // 0x79 and 0x76, but not on the unknown 0x7E.
    struct Case {
        const char *what;
        std::string blocks; // after the marker and the main header
        std::vector<std::string> names;
        int end;
        bool more = false;
    } cases[] = {
        {"unknown block with data is skipped",
         RawBlock(0x7E, 0x8000, Le32(5)) + "xxxxx" + RawFile("f", "1") + kEnd, {"f"},
         ERAR_END_ARCHIVE},
        {"service, sub, protect, sign and AV blocks are skipped",
         RawFileBlock(0x7A, "RR", 4, 0xC000) + "rrrr" + RawBlock(0x77, 0x8000, Le32(3) + "\1\0\0") +
             "sss" + RawBlock(0x78, 0x8000, Le32(2) + std::string(20, '\0')) + "pp" +
             RawBlock(0x79, 0, std::string(10, '\0'), true) +
             RawBlock(0x76, 0, std::string(10, '\0'), true) + RawFile("f", "1") + kEnd,
         {"f"},
         ERAR_END_ARCHIVE},
        {"no end block", RawFile("a", "1") + RawFile("b", "2"), {"a", "b"}, ERAR_END_ARCHIVE},
        {"end block says another volume follows",
         RawFile("a", "1") + RawBlock(0x7B, 0x4009, Le16(0)), {"a"}, ERAR_END_ARCHIVE, true},
        {"file data beyond the end of file", RawFileBlock(0x74, "cut", 1000), {"cut"},
         ERAR_END_ARCHIVE},
        {"header cut short", RawFile("a", "1") + RawFile("b", "2").substr(0, 5), {"a"},
         ERAR_BAD_DATA},
        {"header runs past the end of file", RawFile("a", "1") + RawFile("b", "2").substr(0, 30),
         {"a"}, ERAR_BAD_DATA},
        {"size below the base header", RawBlock(0x7E, 0, "", false, -2), {}, ERAR_BAD_DATA},
        {"file header without its fixed fields", RawBlock(0x74, 0x8000, std::string(20, '\0')),
         {}, ERAR_BAD_DATA},
        {"name runs past the header",
         RawBlock(0x74, 0x8000, std::string(19, '\0') + Le16(50) + Le32(0) + "abc"), {},
         ERAR_BAD_DATA},
        {"salt cut off", RawFile("s", "", 0x8424, 2, "1234"), {}, ERAR_BAD_DATA},
        {"bad CRC on a block that would be skipped",
         RawBlock(0x7E, 0, "abc", true) + RawFile("f", "1"), {}, ERAR_BAD_DATA},
        {"data size that overflows", RawFileBlock(0x74, "x", ~0ull, 0x8120), {}, ERAR_BAD_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("raw.rar"), kMarker + RawMain() + c.blocks);
        Listing l = List(Path("raw.rar"));
        ASSERT_EQ(l.openResult, 0);
        std::vector<std::string> names;
        for (const Entry &e : l.entries)
            names.push_back(Utf8(e.name));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(l.endResult, c.end);
        EXPECT_EQ(l.more, c.more);
    }
}

TEST_F(Rar4Test, OpenChecksTheMainHeader)
{
    // Two failures are told apart: a main header that is there but damaged gives ERAR_BAD_DATA,
    // while no main header after the marker gives ERAR_BAD_ARCHIVE. The comment cases show the
    // places a comment can be in: inside the main header, in a block after it, or in a CMT service
    // block.
    struct Case {
        const char *what;
        std::string bytes;
        int open;
        uint32_t flags = 0;
        // Empty when there is no readable text. Together with ARC_COMMENT in flags it describes a
        // comment that exists but is compressed, which the reader reports through the flag alone.
        std::optional<std::string> comment = std::nullopt;
    } cases[] = {
        {"bad main header CRC", kMarker + RawBlock(0x73, 0, std::string(6, '\0'), true), ERAR_BAD_DATA},
        {"main header too short", kMarker + RawBlock(0x73, 0, "\0\0"), ERAR_BAD_DATA},
        {"marker only", kMarker, ERAR_BAD_ARCHIVE},
        {"file header where the main header belongs", kMarker + RawFile("f", "1"),
         ERAR_BAD_ARCHIVE},
        {"marker repeated, as in joined volumes", kMarker + kMarker + RawMain(0x11) + kEnd, 0,
         ARC_VOLUME | ARC_NEW_NAMING},
        {"stored comment inside the main header",
         kMarker + RawMain(0x0002, OldComment("old style")) + kEnd, 0, ARC_COMMENT, "old style"},
        {"compressed comment inside the main header",
         kMarker + RawMain(0x0002, OldComment("packed?", 0x33)) + kEnd, 0, ARC_COMMENT},
        {"comment block of its own after the main header",
         kMarker + RawMain(0x0002) + OldComment("alone") + kEnd, 0, ARC_COMMENT, "alone"},
        {"compressed CMT service block",
         kMarker + RawMain() + RawFileBlock(0x7A, "CMT", 3, 0x8000, 2, "", 0x33) + "zzz" + kEnd,
         0, ARC_COMMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("raw.rar"), c.bytes);
        Listing l = List(Path("raw.rar"));
        EXPECT_EQ(l.openResult, c.open);
        if (c.open != 0)
            continue;
        EXPECT_EQ(l.info.flags, c.flags);
        EXPECT_EQ(l.info.hasComment, c.comment.has_value());
        EXPECT_EQ(l.info.comment, c.comment.value_or(""));
        // None of these archives holds a file, so a comment block passed off as an entry would
        // show here.
        EXPECT_TRUE(l.entries.empty());
        EXPECT_EQ(l.endResult, ERAR_END_ARCHIVE);
    }
}

TEST_F(Rar4Test, NameForms)
{
    // A zero byte written inside a literal would end the string when it is converted to
    // std::string, so it is added as a string of its own.
    const std::string z(1, '\0');
    // Bit 0x200 of the flags marks a Unicode name: the 8-bit name, a zero, a shared high byte,
    // then mode bytes of four 2-bit codes, highest first. Code 0 takes a byte as it is, 1 adds the
    // shared high byte, 2 reads low and high byte, 3 copies from the 8-bit name. 0x1B is 0, 1, 2,
    // 3: "a", then 0x30 under 0x04 as U+0430, then 01 22 as U+2201, then "cd" copied from the same
    // position.
    struct Case {
        const char *what;
        std::string raw;
        uint16_t flags;
        uint8_t host;
        std::u16string want;
    } cases[] = {
        {"OEM name from Windows", "caf\x82\\m\x81sic", 0x8020, 2, u"café/müsic"},
        {"UTF-8 name from Unix", "dir\\caf\xc3\xa9", 0x8020, 3, u"dir/café"},
        {"Unicode flag without a zero: UTF-8", "\xe2\x82\xac.txt", 0x8220, 2, u"€.txt"},
        {"copied from the 8-bit name", "file.txt" + z + "\x04" + "\xC0\x06", 0x8220, 2,
         u"file.txt"},
        {"shifted copy with the high byte", "\x10\x30" + z + "\x04" + "\xC0\x80\x20", 0x8220, 2,
         u"\u0430\u0450"},
        {"one of each mode", "a??cd" + z + "\x04" + std::string("\x1B") + "a" + "\x30" +
                                 "\x01\x22" + z,
         0x8220, 2, u"a\u0430\u2201cd"},
        {"encoding cut short keeps what it has", "ab" + z + z + "\x20" + "a", 0x8220, 2,
         u"a"},
        {"8-bit name stops at a zero", "short" + z + "junk", 0x8020, 2, u"short"},
    };
    // A copy's length byte holds the count minus 2, so 06 copies the 8 characters of "file.txt".
    // With bit 0x80 set, a byte to add follows and the shared high byte applies: 80 20 turns 10 30
    // into 30 50 and so into U+0430 U+0450. In the cut-short case mode byte 0x20 asks for code 0,
    // then 2; the two bytes for the latter are gone, which leaves "a".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("n.rar"), kMarker + RawMain() + RawFile(c.raw, "", c.flags, c.host));
        Listing l = List(Path("n.rar"));
        ASSERT_EQ(l.entries.size(), 1u);
        EXPECT_EQ(l.entries[0].name, c.want);
    }
}

// ------------------------------------------------------------------ corpus

struct CorpusEntry {
    const char *name;
    uint64_t size;
    char kind; // f file, d directory, l symlink, e encrypted file
};

// One archive, or a set of volumes in order, with the expected outcome. When open is not 0 there
// is nothing to list, so entries stays empty and end is not compared.
struct CorpusCase {
    std::vector<const char *> volumes;
    const char *password;
    int open;
    uint32_t flags;                   // of the first volume
    std::vector<CorpusEntry> entries; // over all volumes, split files once
    int end;                          // the last volume's last result
};

// Names and sizes as lsar lists them (for the sets: the whole set). lsar
// cannot read the two archives with encrypted headers; their listing is the
// one lsar gives for test_read_format_rar4_encrypted.rar, which holds the
// same files. Damaged archives end with the code the format calls for.
const CorpusCase kCorpus[] = {
    {{"test_read_format_rar.rar"}, nullptr, 0, 0,
     {{"test.txt", 20, 'f'},
      {"testlink", 8, 'l'},
      {"testdir/test.txt", 20, 'f'},
      {"testdir", 0, 'd'},
      {"testemptydir", 0, 'd'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_subblock.rar"}, nullptr, 0, ARC_COMMENT, {{"test.txt", 20, 'f'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_noeof.rar"}, nullptr, 0, 0, {{"test.txt", 20, 'f'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_compress_normal.rar"}, nullptr, 0, 0,
     {{"LibarchiveAddingTest.html", 20111, 'f'},
      {"testlink", 25, 'l'},
      {"testdir/test.txt", 20, 'f'},
      {"testdir/LibarchiveAddingTest.html", 20111, 'f'},
      {"testdir", 0, 'd'},
      {"testemptydir", 0, 'd'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_binary_data.rar"}, nullptr, 0, 0,
     {{"random_data.bin", 1048576, 'f'}, {"LibarchiveAddingTest.odt", 32618, 'f'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_filter.rar"}, nullptr, 0, 0, {{"bsdcat.exe", 204288, 'f'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_multi_lzss_blocks.rar"}, nullptr, 0, 0,
     {{"multi_lzss_blocks_test.txt", 20131111, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_read_format_rar3_lowdist_reset.rar"}, nullptr, 0, 0,
     {{"lowdist-reset.bin", 64, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_read_format_rar_sfx.exe"}, nullptr, 0, 0,
     {{"test.txt", 16, 'f'},
      {"testshortcut.lnk", 441, 'f'},
      {"testdir/test.txt", 16, 'f'},
      {"testdir", 0, 'd'},
      {"testemptydir", 0, 'd'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar4_encrypted.rar"}, nullptr, 0, 0,
     {{"a.txt", 18, 'f'}, {"b.txt", 18, 'e'}, {"c.txt", 18, 'f'}, {"d.txt", 18, 'e'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar4_encrypted_filenames.rar"}, "password", 0, ARC_ENCRYPTED_HEADERS,
     {{"a.txt", 18, 'e'}, {"b.txt", 18, 'e'}, {"c.txt", 18, 'e'}, {"d.txt", 18, 'e'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar4_solid_encrypted_filenames.rar"}, "password", 0,
     ARC_ENCRYPTED_HEADERS | ARC_SOLID,
     {{"a.txt", 18, 'e'}, {"b.txt", 18, 'e'}, {"c.txt", 18, 'e'}, {"d.txt", 18, 'e'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar4_encrypted_filenames.rar"}, "wrong", 0, ARC_ENCRYPTED_HEADERS, {},
     ERAR_BAD_DATA},
    {{"test_read_format_rar4_encrypted_filenames.rar"}, nullptr, 0, ARC_ENCRYPTED_HEADERS, {},
     ERAR_BAD_DATA},
    {{"test_read_format_rar_encryption_data.rar"}, nullptr, 0, 0,
     {{"foo.txt", 16, 'e'}, {"bar.txt", 16, 'e'}}, ERAR_END_ARCHIVE},
    {{"test_read_format_rar_encryption_partially.rar"}, nullptr, 0, 0,
     {{"foo.txt", 16, 'e'}, {"bar.txt", 16, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_rar_multivolume_single_file.part1.rar", "test_rar_multivolume_single_file.part2.rar",
      "test_rar_multivolume_single_file.part3.rar"},
     nullptr, 0, ARC_VOLUME | ARC_NEW_NAMING | ARC_FIRST_VOLUME,
     {{"LibarchiveAddingTest.html", 20111, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_rar_multivolume_uncompressed_files.part01.rar",
      "test_rar_multivolume_uncompressed_files.part02.rar",
      "test_rar_multivolume_uncompressed_files.part03.rar",
      "test_rar_multivolume_uncompressed_files.part04.rar",
      "test_rar_multivolume_uncompressed_files.part05.rar",
      "test_rar_multivolume_uncompressed_files.part06.rar",
      "test_rar_multivolume_uncompressed_files.part07.rar",
      "test_rar_multivolume_uncompressed_files.part08.rar",
      "test_rar_multivolume_uncompressed_files.part09.rar",
      "test_rar_multivolume_uncompressed_files.part10.rar"},
     nullptr, 0, ARC_VOLUME | ARC_NEW_NAMING | ARC_FIRST_VOLUME,
     {{"testdir/LibarchiveAddingTest2.html", 20111, 'f'},
      {"testdir/testsubdir/LibarchiveAddingTest2.html", 20111, 'f'},
      {"LibarchiveAddingTest2.html", 20111, 'f'},
      {"testdir/LibarchiveAddingTest.html", 20111, 'f'},
      {"testdir/testsubdir/LibarchiveAddingTest.html", 20111, 'f'},
      {"LibarchiveAddingTest.html", 20111, 'f'},
      {"testdir/testsymlink5", 36, 'l'},
      {"testdir/testsymlink6", 37, 'l'},
      {"testsymlink", 33, 'l'},
      {"testsymlink2", 34, 'l'},
      {"testsymlink3", 44, 'l'},
      {"testsymlink4", 45, 'l'},
      {"testdir/testemptysubdir", 0, 'd'},
      {"testdir/testsubdir", 0, 'd'},
      {"testdir", 0, 'd'},
      {"testemptydir", 0, 'd'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_multivolume.part0001.rar", "test_read_format_rar_multivolume.part0002.rar",
      "test_read_format_rar_multivolume.part0003.rar", "test_read_format_rar_multivolume.part0004.rar"},
     nullptr, 0, ARC_VOLUME | ARC_NEW_NAMING | ARC_FIRST_VOLUME,
     {{"ppmd_lzss_conversion_test.txt", 241647978, 'f'},
      {"LibarchiveAddingTest.html", 20111, 'f'},
      {"testlink", 25, 'l'},
      {"testdir/test.txt", 20, 'f'},
      {"testdir/LibarchiveAddingTest.html", 20111, 'f'},
      {"testdir", 0, 'd'},
      {"testemptydir", 0, 'd'}},
     ERAR_END_ARCHIVE},
    // Damaged on purpose, or cut out of a larger file.
    {{"test_read_format_rar_invalid1.rar"}, nullptr, 0, 0, {{"test", 3, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_read_format_rar_unbound_staticdata.rar"}, nullptr, 0, 0, {{"poc_b76.txt", 4, 'f'}},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_newsub_rr_over_1m.rar"}, nullptr, 0, ARC_RECOVERY, {},
     ERAR_END_ARCHIVE},
    {{"test_read_format_rar_seek_data_cursor0.rar"}, nullptr, 0, ARC_VOLUME | ARC_NEW_NAMING,
     {{"LibarchiveAddingTest.html", 20111, 'f'}, {"testdir/LibarchiveAddingTest2.html", 20111, 'f'}},
     ERAR_END_ARCHIVE},
    {{"test_read_splitted_rar_aa"}, nullptr, 0, 0, {{"test.txt", 20, 'f'}}, ERAR_BAD_DATA},
    {{"test_read_large_splitted_rar_aa"}, nullptr, 0, 0,
     {{"ppmd_lzss_conversion_test.txt", 241647978, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_splitted_rar_seek_support_aa"}, nullptr, 0, 0,
     {{"LibarchiveAddingTest.html", 20111, 'f'}}, ERAR_END_ARCHIVE},
    {{"test_read_format_rar_endarc_huge.rar"}, nullptr, ERAR_BAD_DATA, 0, {}, 0},
    {{"test_read_format_rar_newsub_huge.rar"}, nullptr, ERAR_BAD_ARCHIVE, 0, {}, 0},
    {{"test_read_format_rar_symlink_huge.rar"}, nullptr, ERAR_BAD_ARCHIVE, 0, {}, 0},
    {{"test_read_format_rar_ppmd_use_after_free.rar"}, nullptr, ERAR_BAD_ARCHIVE, 0, {}, 0},
};

// The order of the tests decides: a directory or symlink is reported as such even if it is
// encrypted, so 'e' stands for plain files.
char Kind(const Entry &e)
{
    if (e.flags & ENTRY_DIRECTORY)
        return 'd';
    if (e.redirect == Redirect::UnixSymlink)
        return 'l';
    return (e.flags & ENTRY_ENCRYPTED) ? 'e' : 'f';
}

TEST(Rar4Corpus, ListsLikeTheOracles)
{
    CORPUS_DIR_OR_SKIP(dir);
    for (const CorpusCase &c : kCorpus) {
        SCOPED_TRACE(c.volumes[0]);
        // The null check comes first because a std::string cannot be made from a null pointer. No
        // password and a wrong one are separate cases in the table.
        Passwords passwords(c.password ? std::optional<std::string>(c.password) : std::nullopt);
        auto reader = MakeRar4Reader();
        std::vector<Entry> merged;
        Listing l;
        for (size_t v = 0; v < c.volumes.size(); v++) {
            // Overwritten for each volume, so after the loop it holds the outcome of the last one
            // opened. If opening failed, that is what the check after the loop sees.
            l = List((dir / c.volumes[v]).string(), passwords, reader.get());
            if (v == 0) {
                EXPECT_EQ(l.openResult, c.open);
                EXPECT_EQ(l.info.flags, c.flags);
            }
            if (l.openResult != 0)
                break;
            // Checked for full sets only. An archive listed as a single file may be one volume
            // taken out of a set, and then the table makes no claim about what follows it.
            if (c.volumes.size() > 1) {
                EXPECT_EQ(l.more, v + 1 < c.volumes.size());
            }
            for (const Entry &e : l.entries) {
                // A part is folded into the entry before it if it is marked as continued and has
                // the same name. A volume that starts in the middle of a file has no earlier part
                // to join, so its first entry counts as a file. The first part is the one kept, so
                // it must already give the unpacked size of the whole file.
                bool continued = (e.flags & ENTRY_SPLIT_BEFORE) && !merged.empty() &&
                                 merged.back().name == e.name;
                if (!continued)
                    merged.push_back(e);
            }
        }
        if (l.openResult != 0)
            continue;
        EXPECT_EQ(l.endResult, c.end);
        // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(merged.size(), c.entries.size());
        for (size_t i = 0; i < merged.size(); i++) {
            EXPECT_EQ(Utf8(merged[i].name), c.entries[i].name);
            EXPECT_EQ(merged[i].unpSize, c.entries[i].size) << c.entries[i].name;
            EXPECT_EQ(Kind(merged[i]), c.entries[i].kind) << c.entries[i].name;
        }
    }
}

} // namespace
