// The decoder of RAR 2.9-4.x compressed data: the real archives of the
// corpus, streams written here bit by bit for what the corpus lacks, damaged
// data, and the filters' limits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "crypt.h"
#include "file.h"
#include "filters29.h"
#include "format.h"
#include "ppmd.h"
#include "rararchive.h"
#include "test_support.h"
#include "unpack.h"

namespace {

using namespace rarlib;
using namespace testsupport;
namespace fs = std::filesystem;

// ------------------------------------------------------------ helpers

std::string Sha256Hex(const std::string &s)
{
    uint8_t d[32];
    Sha256((const uint8_t *)s.data(), s.size(), d);
    return Hex(d, 32);
}

// Packed bytes, handed out at most `chunk` at a time.
class Source final : public PackedSource {
public:
    explicit Source(const std::string &data, size_t chunk = SIZE_MAX) : data_(data), chunk_(chunk) {}
    size_t read(std::span<uint8_t> out) override
    {
        size_t n = std::min({out.size(), data_.size() - pos_, chunk_});
        std::memcpy(out.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const std::string &data_;
    size_t chunk_;
    size_t pos_ = 0;
};

class Sink final : public UnpackedSink {
public:
    explicit Sink(size_t refuseAfter = SIZE_MAX) : refuseAfter_(refuseAfter) {}
    bool write(std::span<const uint8_t> d) override
    {
        writes++;
        largest = std::max(largest, d.size());
        if (data.size() + d.size() > refuseAfter_)
            return false;
        data.append((const char *)d.data(), d.size());
        return true;
    }
    std::string data;
    size_t writes = 0, largest = 0;

private:
    size_t refuseAfter_;
};

struct Result {
    int rc;
    std::string out;
};

Result Decode(Unpacker &u, const std::string &packed, uint64_t size, bool solid = false,
              size_t chunk = SIZE_MAX)
{
    Source in(packed, chunk);
    Sink out;
    int rc = u.unpack(in, size, solid, out);
    return {rc, out.data};
}

// Whether the PPM model linked in is the test build's stand-in, which hands
// the input bytes through unchanged. Streams with PPM blocks written here
// need it; the corpus's PPM files need the real model.
bool PassThroughModel()
{
    struct In final : ByteIn {
        int i = 0;
        int getByte() override { return i < 8 ? "ABCDEFGH"[i++] : -1; }
    } in;
    Ppmd7H m;
    return m.restart(2, 1 << 20) && m.startDecoder(in) && m.decodeChar() == 'A' &&
           m.decodeChar() == 'B' && m.decodeChar() == 'C';
}

// ---------------------------------------------------------- the corpus

struct Packed {
    Entry entry;      // the first part's header, with the last part's checksum
    std::string data; // the packed data of all parts
};

// The files of an archive, followed over its volumes.
std::vector<Packed> ReadArchive(const std::vector<fs::path> &volumes)
{
    std::vector<Packed> files;
    auto reader = MakeRar4Reader();
    Passwords noPassword;
    for (const fs::path &v : volumes) {
        std::string bytes = ReadFile(v);
        size_t marker = bytes.find(std::string("Rar!\x1a\x07\x00", 7));
        File file;
        ArchiveInfo info;
        if (!file.open(v.string()) || reader->open(file, marker == std::string::npos ? 0 : marker, info)) {
            ADD_FAILURE() << "cannot open " << v;
            return files;
        }
        Entry e;
        while (reader->next(e, noPassword) == 0) {
            std::string data = bytes.substr((size_t)e.dataPos, (size_t)e.packSize);
            if ((e.flags & ENTRY_SPLIT_BEFORE) && !files.empty() && files.back().entry.name == e.name) {
                files.back().data += data;
                files.back().entry.crc32 = e.crc32;
            } else {
                files.push_back({e, data});
            }
        }
    }
    return files;
}

struct CorpusCase {
    std::vector<const char *> files; // volumes, or pieces of one file to join
    bool join;
    // One letter per compressed file the decoder takes (unpVer 29, not
    // encrypted): g right checksum, d damaged (an error or a wrong
    // checksum), p PPM data, right with the real model.
    const char *expect;
};

const CorpusCase kCorpus[] = {
    {{"test_read_format_rar.rar"}, false, ""}, // stored only
    {{"test_read_format_rar_compress_normal.rar"}, false, "ggg"},
    {{"test_read_format_rar_binary_data.rar"}, false, "gg"},
    {{"test_read_format_rar_filter.rar"}, false, "g"}, // E8E9 and delta filters
    {{"test_read_format_rar_multi_lzss_blocks.rar"}, false, "g"},
    {{"test_read_format_rar3_lowdist_reset.rar"}, false, "g"},
    {{"test_read_format_rar_sfx.exe"}, false, "g"},
    {{"test_read_format_rar_noeof.rar"}, false, ""}, // stored only
    {{"test_read_format_rar_unbound_staticdata.rar"}, false, "d"},
    {{"test_read_format_rar_invalid1.rar"}, false, "d"},
    {{"test_read_format_rar_multivolume.part0001.rar", "test_read_format_rar_multivolume.part0002.rar",
      "test_read_format_rar_multivolume.part0003.rar", "test_read_format_rar_multivolume.part0004.rar"},
     false,
     "pppp"},
    {{"test_read_large_splitted_rar_aa", "test_read_large_splitted_rar_ab", "test_read_large_splitted_rar_ac",
      "test_read_large_splitted_rar_ad", "test_read_large_splitted_rar_ae"},
     true,
     "p"},
};

class Lz29Corpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        CORPUS_DIR_OR_SKIP(dir);
        dir_ = dir;
        tmp_ = MakeTempDir("lz29_test_");
    }
    void TearDown() override
    {
        if (!tmp_.empty())
            fs::remove_all(tmp_);
    }

    std::vector<Packed> Files(const CorpusCase &c)
    {
        std::vector<fs::path> volumes;
        if (c.join) {
            std::string all;
            for (const char *f : c.files)
                all += ReadFile(dir_ / f);
            fs::path joined = tmp_ / c.files[0];
            WriteFile(joined, all);
            volumes.push_back(joined);
        } else {
            for (const char *f : c.files)
                volumes.push_back(dir_ / f);
        }
        std::vector<Packed> out;
        for (Packed &p : ReadArchive(volumes))
            if (!p.entry.stored && p.entry.unpVer == 29 && !(p.entry.flags & (ENTRY_ENCRYPTED | ENTRY_DIRECTORY)))
                out.push_back(std::move(p));
        return out;
    }

    Packed Find(const char *archive, const char *name)
    {
        for (Packed &p : Files({{archive}, false, ""}))
            if (p.entry.name == std::u16string(name, name + std::strlen(name)))
                return p;
        ADD_FAILURE() << name << " not in " << archive;
        return {};
    }

    fs::path dir_, tmp_;
    friend void CheckCorpus(Lz29Corpus &t, const std::string &kinds);
};

void CheckCorpus(Lz29Corpus &t, const std::string &kinds)
{
    for (const CorpusCase &c : kCorpus) {
        SCOPED_TRACE(c.files[0]);
        std::vector<Packed> files = t.Files(c);
        ASSERT_EQ(files.size(), std::strlen(c.expect));
        std::unique_ptr<Unpacker> u;
        for (size_t i = 0; i < files.size(); i++) {
            const Entry &e = files[i].entry;
            SCOPED_TRACE(i);
            bool solid = (e.flags & ENTRY_SOLID) && u;
            if (!solid)
                u = MakeUnpacker29(e.dictBytes);
            Result r = Decode(*u, files[i].data, e.unpSize, solid);
            if (kinds.find(c.expect[i]) == std::string::npos)
                continue;
            if (c.expect[i] == 'd') {
                EXPECT_TRUE(r.rc != 0 || Crc(r.out) != e.crc32);
            } else {
                EXPECT_EQ(r.rc, 0);
                EXPECT_EQ(r.out.size(), e.unpSize);
                EXPECT_EQ(Crc(r.out), e.crc32);
            }
        }
    }
}

// Decodes every file the table lists; checks those of the kinds given.
void CheckCorpus(Lz29Corpus &t, const std::string &kinds);

TEST_F(Lz29Corpus, DecodesEveryCompressedFile)
{
    // PPM files too, for the sanitizers, but their bytes need the real model.
    CheckCorpus(*this, "gd");
}

TEST_F(Lz29Corpus, DecodesPpmFilesWithTheRealModel)
{
    if (PassThroughModel())
        GTEST_SKIP() << "the stand-in PPM model of the test build is linked";
    CheckCorpus(*this, "p");
}

// SHA-256 of what unar extracts (bsdtar agrees, but for the two marked);
// checked by hand once.
TEST_F(Lz29Corpus, GivesTheOraclesBytes)
{
    struct Case {
        const char *archive, *name, *sha256;
    } const cases[] = {
        {"test_read_format_rar_compress_normal.rar", "LibarchiveAddingTest.html",
         "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad"},
        {"test_read_format_rar_binary_data.rar", "random_data.bin",
         "345e8b8e0c8a0f050ecd1d65557b291e7247b472f2b0995503df64f5915c68a4"},
        {"test_read_format_rar_binary_data.rar", "LibarchiveAddingTest.odt",
         "98ac49056753603b742f6b44687cad88d45221386530ffa645df410e06f727c2"},
        {"test_read_format_rar_filter.rar", "bsdcat.exe",
         "a961532b3a196e0b2c0126ad6f35d511c9fdfeadacbe78a1b15dc221251ad9a2"},
        // bsdtar gives nothing for this one and a CRC error for the next.
        {"test_read_format_rar3_lowdist_reset.rar", "lowdist-reset.bin",
         "353d5f7a0789034186922e5834f666f36fa1f98e18f53fb4140b336ba090a923"},
        {"test_read_format_rar_multi_lzss_blocks.rar", "multi_lzss_blocks_test.txt",
         "49a84a381599f749f93beaf486f3d661883d45659d9f46bfde9d34f72644f208"},
        {"test_read_format_rar_sfx.exe", "testshortcut.lnk",
         "08b633f146f22534956b11bbc92e85f3f975e2820ecb892f958db5ae7bd7cf1f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Packed p = Find(c.archive, c.name);
        auto u = MakeUnpacker29(p.entry.dictBytes);
        Result r = Decode(*u, p.data, p.entry.unpSize);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(Sha256Hex(r.out), c.sha256);
    }
}

TEST_F(Lz29Corpus, InputInAnyPiecesGivesTheSameBytes)
{
    Packed p = Find("test_read_format_rar_filter.rar", "bsdcat.exe");
    for (size_t chunk : {1, 3, 4096}) {
        auto u = MakeUnpacker29(p.entry.dictBytes);
        Result r = Decode(*u, p.data, p.entry.unpSize, false, chunk);
        EXPECT_EQ(r.rc, 0) << chunk;
        EXPECT_EQ(Crc(r.out), p.entry.crc32) << chunk;
    }
}

TEST_F(Lz29Corpus, OutputComesInWindowSizedWrites)
{
    Packed p = Find("test_read_format_rar_multi_lzss_blocks.rar", "multi_lzss_blocks_test.txt");
    ASSERT_EQ(p.entry.dictBytes, 4u << 20);
    auto u = MakeUnpacker29(p.entry.dictBytes);
    Source in(p.data);
    Sink out;
    ASSERT_EQ(u->unpack(in, p.entry.unpSize, false, out), 0);
    EXPECT_EQ(Crc(out.data), p.entry.crc32);
    EXPECT_LE(out.largest, 4u << 20);
    // A window's worth each time, in two pieces where the window wraps.
    EXPECT_LE(out.writes, 2 * (p.entry.unpSize / (4 << 20) + 1));
}

// ------------------------------------------------- streams written here

constexpr uint8_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistSlots {
    uint32_t base[60];
    uint8_t bits[60];
};

// Distance slots: four of 0 extra bits, two each of 1..15, fourteen of 16,
// twelve of 18.
const DistSlots &Slots()
{
    static const DistSlots slots = [] {
        DistSlots s{};
        const uint8_t per[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        uint32_t dist = 0;
        for (unsigned b = 0, slot = 0; b < 19; b++)
            for (unsigned j = 0; j < per[b]; j++, slot++, dist += 1u << b) {
                s.base[slot] = dist;
                s.bits[slot] = (uint8_t)b;
            }
        return s;
    }();
    return slots;
}

class BitWriter {
public:
    void put(uint32_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0;) {
            cur_ = (uint8_t)((cur_ << 1) | ((v >> i) & 1));
            if (++fill_ == 8) {
                out_ += (char)cur_;
                cur_ = 0;
                fill_ = 0;
            }
        }
    }
    void align()
    {
        while (fill_)
            put(0, 1);
    }
    void bytes(std::string_view s)
    {
        for (char c : s)
            put((uint8_t)c, 8);
    }
    std::string data()
    {
        align();
        return out_;
    }

private:
    std::string out_;
    uint8_t cur_ = 0;
    unsigned fill_ = 0;
};

// The stream's variable-length number as filter records carry it.
void PutNumber(BitWriter &w, uint32_t v)
{
    if (v < 16) {
        w.put(v, 6);
    } else if (v < 256) {
        w.put(1, 2);
        w.put(v, 8);
    } else if (v < 65536) {
        w.put(2, 2);
        w.put(v, 16);
    } else {
        w.put(3, 2);
        w.put(v, 32);
    }
}

// Writes LZ and PPM blocks with every code of the format, and keeps the
// bytes they stand for. The tables give every symbol a code of one length
// (main 9 bits, distance slots 6, low distances and repeat lengths 5), so
// a symbol's code is its number.
class LzWriter {
public:
    std::string expected; // the output of everything written so far
    BitWriter w;

    // An LZ block header; with keepOld the lengths go as changes to the
    // previous table (none, as the lengths stay).
    void tables(bool keepOld = false)
    {
        w.align();
        w.put(0, 1);
        w.put(keepOld, 1);
        for (int i = 0; i < 20; i++)
            w.put(i < 16 ? 4 : 0, 4); // lengths 0..15 coded in 4 bits each
        for (int i = 0; i < 404; i++) {
            uint8_t len = i < 299 ? 9 : i < 359 ? 6 : 5;
            w.put((len - (keepOld ? len : 0)) & 15, 4);
        }
        prevLow_ = lowRep_ = 0;
    }
    void literal(uint8_t c)
    {
        w.put(c, 9);
        expected += (char)c;
    }
    void literals(std::string_view s)
    {
        for (char c : s)
            literal((uint8_t)c);
    }
    // Codes 271 on; lowRepeat sends the low bits as "same as before".
    void match(uint32_t len, uint32_t dist, bool lowRepeat = false)
    {
        uint32_t l = len - 3 - (dist >= 0x2000) - (dist >= 0x40000);
        unsigned s = Slot(kLenBase, 28, l);
        w.put(271 + s, 9);
        w.put(l - kLenBase[s], kLenBits[s]);
        const DistSlots &slots = Slots();
        uint32_t d = dist - 1;
        unsigned ds = 0;
        while (ds + 1 < 60 && slots.base[ds + 1] <= d)
            ds++;
        uint32_t base = slots.base[ds], bits = slots.bits[ds];
        uint32_t extra = d - base;
        w.put(ds, 6);
        if (ds > 9) {
            if (bits > 4)
                w.put(extra >> 4, bits - 4);
            uint32_t low = extra & 15;
            if (lowRep_ > 0) {
                EXPECT_EQ(low, prevLow_) << "the writer's own use";
                lowRep_--;
            } else if (lowRepeat) {
                EXPECT_EQ(low, prevLow_) << "the writer's own use";
                w.put(16, 5);
                lowRep_ = 15;
            } else {
                w.put(low, 5);
                prevLow_ = low;
            }
        } else {
            w.put(extra, bits);
        }
        pushOld(dist);
        copy(len, dist);
    }
    void repeatLast()
    {
        w.put(258, 9);
        copy(lastLen_, lastDist_);
    }
    // Codes 259-262: the n-th last distance, which moves to the front.
    void old(unsigned n, uint32_t len)
    {
        w.put(259 + n, 9);
        uint32_t dist = old_[n];
        for (; n > 0; n--)
            old_[n] = old_[n - 1];
        old_[0] = dist;
        unsigned s = Slot(kLenBase, 28, len - 2);
        w.put(s, 5);
        w.put(len - 2 - kLenBase[s], kLenBits[s]);
        copy(len, dist);
    }
    // Codes 263-270: two bytes from up to 256 back.
    void shortMatch(uint32_t dist)
    {
        unsigned s = Slot(kShortBase, 8, dist - 1);
        w.put(263 + s, 9);
        w.put(dist - 1 - kShortBase[s], kShortBits[s]);
        pushOld(dist);
        copy(2, dist);
    }
    void endOfFile(bool newTables = false)
    {
        w.put(256, 9);
        w.put(0, 1);
        w.put(newTables, 1);
    }
    // Code 256 and "1": a new block header follows.
    void newBlock()
    {
        w.put(256, 9);
        w.put(1, 1);
    }
    void newTablesHere(bool keepOld)
    {
        newBlock();
        tables(keepOld);
    }
    // Code 257 and a filter record: flags, then the record's bits.
    void filter(uint8_t flags, const std::string &record)
    {
        w.put(257, 9);
        size_t n = record.size();
        if (n <= 6) {
            w.put(flags | (uint8_t)(n - 1), 8);
        } else if (n < 7 + 256) {
            w.put(flags | 6, 8);
            w.put((uint32_t)n - 7, 8);
        } else {
            w.put(flags | 7, 8);
            w.put((uint32_t)n, 16);
        }
        w.bytes(record);
    }

    // PPM blocks, for the stand-in model that hands bytes through: the
    // "decoded" bytes are the input bytes.
    void ppmBlock(int newEscape = -1, bool newModel = true)
    {
        w.align();
        w.put((newModel ? 0xA1 : 0x80) | (newEscape >= 0 ? 0x40 : 0), 8); // order 2
        if (newModel)
            w.put(0, 8); // 1 MiB
        if (newEscape >= 0)
            w.put((uint32_t)(esc_ = newEscape), 8);
    }
    void ppmLiteral(uint8_t c)
    {
        w.put(c, 8);
        if (c == esc_)
            w.put(1, 8);
        expected += (char)c;
    }
    void ppmMatch(uint32_t len, uint32_t dist)
    {
        w.bytes(std::string{(char)esc_, 4, (char)((dist - 2) >> 16), (char)((dist - 2) >> 8), (char)(dist - 2),
                 (char)(len - 32)});
        copy(len, dist);
    }
    void ppmRun(uint32_t len)
    {
        w.bytes(std::string{(char)esc_, 5, (char)(len - 4)});
        copy(len, 1);
    }
    void ppmEscape(uint8_t code) { w.bytes(std::string{(char)esc_, (char)code}); }

    std::string data() { return w.data(); }

private:
    static unsigned Slot(const uint8_t *base, unsigned n, uint32_t v)
    {
        unsigned s = 0;
        while (s + 1 < n && base[s + 1] <= v)
            s++;
        return s;
    }
    void pushOld(uint32_t dist)
    {
        std::memmove(old_ + 1, old_, 3 * sizeof old_[0]);
        old_[0] = dist;
    }
    void copy(uint32_t len, uint32_t dist)
    {
        lastLen_ = len;
        lastDist_ = dist;
        for (uint32_t i = 0; i < len; i++)
            expected += expected[expected.size() - dist];
    }

    uint32_t old_[4] = {};
    uint32_t lastLen_ = 0, lastDist_ = 0;
    uint32_t prevLow_ = 0, lowRep_ = 0;
    int esc_ = 2;
};

std::string Pattern(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(rng() % 7 + 'a');
    return s;
}

TEST(Lz29Stream, EveryKindOfCode)
{
    LzWriter lz;
    lz.tables();
    lz.literals("abcdefghijklmnop");
    lz.match(3, 16);          // shortest match
    lz.match(258, 1);         // longest this near, overlapping itself
    lz.repeatLast();          // 258: same length and distance
    lz.match(5, 11);
    lz.match(7, 19);
    lz.shortMatch(2);         // 263-270
    lz.shortMatch(200);
    lz.old(0, 2);             // 259-262 with the last distances
    lz.old(3, 257);
    lz.old(2, 30);
    lz.literals(Pattern(0x50000, 1));
    for (uint32_t dist : {0x1FFFu, 0x2000u, 0x3FFFFu, 0x40000u}) // where lengths grow
        lz.match(40, dist);
    lz.match(9, 0x4003F);     // low bits coded on their own...
    for (int i = 0; i < 17; i++)  // ...then "the same low bits" for 16 matches
        lz.match(6, 0x1000F + 0x100 * i, i == 0);
    lz.match(9, 0x3001A);     // and coded again
    lz.old(1, 12);
    lz.endOfFile();
    std::string packed = lz.data();

    auto u = MakeUnpacker29(1 << 20);
    Result r = Decode(*u, packed, lz.expected.size());
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out == lz.expected);
}

TEST(Lz29Stream, NewTablesInsideAFile)
{
    for (bool keepOld : {false, true}) {
        LzWriter lz;
        lz.tables();
        lz.literals("one two three ");
        lz.match(10, 14);
        lz.newTablesHere(keepOld); // kept lengths with all changes zero
        lz.match(8, 24);
        lz.literals("four");
        lz.endOfFile();
        std::string packed = lz.data();
        auto u = MakeUnpacker29(1 << 16);
        Result r = Decode(*u, packed, lz.expected.size());
        EXPECT_EQ(r.rc, 0) << keepOld;
        EXPECT_EQ(r.out, lz.expected) << keepOld;
    }
}

// Solid files: the window, the tables and the last distances go on, and
// the end-of-file code tells whether the next file starts with tables.
TEST(Lz29Stream, SolidFilesGoOnFromThePrevious)
{
    for (bool newTables : {false, true}) {
        SCOPED_TRACE(newTables);
        LzWriter first;
        first.tables();
        first.literals("solid data, solid data ");
        first.match(11, 12);
        first.endOfFile(newTables);
        std::string packed1 = first.data();
        size_t size1 = first.expected.size();

        // The second file continues the same writer, so its matches reach
        // into the first file's bytes.
        LzWriter &second = first;
        second.w = BitWriter();
        if (newTables)
            second.tables(true);
        second.match(20, size1);
        second.old(0, 4);
        second.literals("!");
        second.endOfFile();
        std::string packed2 = second.data();

        auto u = MakeUnpacker29(1 << 16);
        Result r1 = Decode(*u, packed1, size1);
        Result r2 = Decode(*u, packed2, second.expected.size() - size1, true);
        EXPECT_EQ(r1.rc, 0);
        EXPECT_EQ(r2.rc, 0);
        EXPECT_EQ(r1.out + r2.out, second.expected);

        // Not solid: the first file's bytes are not there to copy from.
        auto fresh = MakeUnpacker29(1 << 16);
        Decode(*fresh, packed1, size1);
        EXPECT_EQ(Decode(*fresh, packed2, second.expected.size() - size1, false).rc, ERAR_BAD_DATA);
    }
}

// A file decoded as the second of a solid stream lands elsewhere in the
// window: its filters' blocks and its matches then wrap around the window's
// end, and the x86 filter counts offsets from the file's own start.
TEST_F(Lz29Corpus, SameBytesAtAnyWindowPosition)
{
    Packed p = Find("test_read_format_rar_filter.rar", "bsdcat.exe");
    ASSERT_EQ(p.entry.dictBytes, 256u << 10);
    for (size_t lead : {1000, 100000, 200000}) {
        SCOPED_TRACE(lead);
        LzWriter lz;
        lz.tables();
        lz.literals(Pattern(lead, 2));
        lz.endOfFile(true);
        std::string first = lz.data();
        auto u = MakeUnpacker29(p.entry.dictBytes);
        ASSERT_EQ(Decode(*u, first, lead).rc, 0);
        Result r = Decode(*u, p.data, p.entry.unpSize, true);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(Crc(r.out), p.entry.crc32);
    }
}

TEST(Lz29Stream, LongMatchesWrapAroundTheWindow)
{
    LzWriter lz;
    lz.tables();
    lz.literals(Pattern(3000, 3));
    for (int i = 0; i < 600; i++) // 150 KiB through a 64 KiB window
        lz.match(255, 2999 - i % 7);
    lz.match(200, 0xFFFF);
    lz.endOfFile();
    std::string packed = lz.data();
    auto u = MakeUnpacker29(1 << 16);
    Result r = Decode(*u, packed, lz.expected.size());
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out == lz.expected);
}

TEST(Lz29Stream, EmptyFileWithoutDataLeavesTheStreamAlone)
{
    LzWriter lz;
    lz.tables();
    lz.literals("before");
    lz.endOfFile();
    std::string packed1 = lz.data();
    lz.w = BitWriter();
    lz.match(6, 6);
    lz.endOfFile();
    std::string packed2 = lz.data();

    auto u = MakeUnpacker29(1 << 16);
    EXPECT_EQ(Decode(*u, packed1, 6).rc, 0);
    Result empty = Decode(*u, std::string(), 0, true);
    EXPECT_EQ(empty.rc, 0);
    EXPECT_EQ(empty.out, "");
    Result r = Decode(*u, packed2, 6, true);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "before");
}

TEST(Lz29Stream, RefusedWriteStopsTheStream)
{
    LzWriter lz;
    lz.tables();
    lz.literals(Pattern(200000, 4));
    lz.endOfFile();
    std::string packed = lz.data();
    auto u = MakeUnpacker29(1 << 16);
    Source in(packed);
    Sink out(70000);
    EXPECT_EQ(u->unpack(in, 200000, false, out), ERAR_EWRITE);
    // The next solid file has nothing to go on from.
    EXPECT_EQ(Decode(*u, packed, 200000, true).rc, ERAR_BAD_DATA);
    EXPECT_EQ(Decode(*u, packed, 200000, false).rc, 0);
}

// Filter records the decoder must refuse. The known programs are found by
// their checksum; the corpus's filter archive shows two of them working.
std::string Record(std::initializer_list<std::pair<uint32_t, unsigned>> fields, std::string_view tail = "")
{
    BitWriter w;
    for (auto [v, n] : fields) {
        if (n == 0)
            PutNumber(w, v);
        else
            w.put(v, n);
    }
    w.bytes(tail);
    return w.data();
}

TEST(Lz29Stream, DamagedStreamsFail)
{
    struct Case {
        const char *what;
        std::function<void(LzWriter &)> write;
        uint64_t size;
    };
    auto startWith = [](const char *s) {
        return [s](LzWriter &lz) {
            lz.tables();
            lz.literals(s);
        };
    };
    const Case cases[] = {
        {"distance before the data",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.w.put(271, 9);
             lz.w.put(3, 6); // distance 4
         },
         10},
        {"old distance never set",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.w.put(260, 9);
             lz.w.put(0, 5); // two bytes
         },
         5},
        {"end of file too early",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.endOfFile();
         },
         4},
        {"data ends", [&](LzWriter &lz) { startWith("abc")(lz); }, 1000},
        {"no data", [](LzWriter &) {}, 10},
        {"unknown filter program",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.filter(0x80, Record({{0, 0}, {0, 0}, {8, 0}}, "8 bytes!"));
         },
         10},
        {"filter program of no bytes",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.filter(0x80, Record({{0, 0}, {0, 0}, {0, 0}}));
         },
         10},
        {"filter program that was never defined",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.filter(0x80, Record({{3, 0}, {0, 0}}));
         },
         10},
        {"filter record of length 0",
         [&](LzWriter &lz) {
             startWith("abc")(lz);
             lz.w.put(257, 9);
             lz.w.put(7, 8);
             lz.w.put(0, 16);
         },
         10},
        {"repeated length before any length",
         [](LzWriter &lz) {
             lz.w.put(0, 2);
             for (int i = 0; i < 20; i++)
                 lz.w.put(i == 0 || i == 16 ? 1 : 0, 4);
             lz.w.put(1, 1); // code 16 first
         },
         10},
        {"lengths that overfill the code",
         [](LzWriter &lz) {
             lz.w.put(0, 2);
             for (int i = 0; i < 20; i++)
                 lz.w.put(1, 4);
         },
         10},
        {"PPM block keeping a model never made",
         [](LzWriter &lz) {
             lz.w.put(0x81, 8);
             lz.w.put(0x12345678, 32);
         },
         10},
        {"PPM model of order 1",
         [](LzWriter &lz) {
             lz.w.put(0xA0, 8);
             lz.w.put(0, 8);
             lz.w.put(0x12345678, 32);
         },
         10},
    };
    for (const Case &c : cases) {
        LzWriter lz;
        c.write(lz);
        std::string packed = lz.data();
        auto u = MakeUnpacker29(1 << 16);
        Result r = Decode(*u, packed, c.size);
        EXPECT_EQ(r.rc, ERAR_BAD_DATA) << c.what;
    }
}

// Cut or changed data ends with an error or a wrong checksum, never more
// output than asked for (and, under the sanitizers, nothing worse).
TEST_F(Lz29Corpus, CutOrChangedDataFailsCleanly)
{
    Packed files[] = {Find("test_read_format_rar_filter.rar", "bsdcat.exe"),
                      Find("test_read_format_rar_compress_normal.rar", "LibarchiveAddingTest.html")};
    for (const Packed &p : files) {
        const std::string &d = p.data;
        for (size_t cut : {(size_t)0, (size_t)1, (size_t)7, d.size() / 3, d.size() * 9 / 10}) {
            auto u = MakeUnpacker29(p.entry.dictBytes);
            Result r = Decode(*u, d.substr(0, cut), p.entry.unpSize);
            EXPECT_TRUE(r.rc != 0 || Crc(r.out) != p.entry.crc32) << cut;
            EXPECT_LE(r.out.size(), p.entry.unpSize);
        }
        std::mt19937 rng(5);
        for (int i = 0; i < 200; i++) {
            std::string bad = d;
            for (int j = 0; j < 1 + i % 3; j++)
                bad[rng() % bad.size()] ^= (char)(1 << (rng() % 8));
            auto u = MakeUnpacker29(p.entry.dictBytes);
            Result r = Decode(*u, bad, p.entry.unpSize);
            EXPECT_LE(r.out.size(), p.entry.unpSize);
            if (r.rc == 0) {
                EXPECT_EQ(r.out.size(), p.entry.unpSize);
            }
        }
    }
}

// PPM blocks and their escape codes, with the stand-in model.
TEST(Lz29Stream, PpmEscapesAndSwitchingBlocks)
{
    if (!PassThroughModel())
        GTEST_SKIP() << "needs the stand-in PPM model of the test build";
    LzWriter lz;
    lz.tables();
    lz.literals("lz first, ");
    lz.newBlock();
    lz.ppmBlock();
    for (char c : std::string("then ppm with \x02 escapes"))
        lz.ppmLiteral((uint8_t)c);
    lz.ppmRun(40);
    for (char c : std::string("0123456789"))
        lz.ppmLiteral((uint8_t)c);
    lz.ppmMatch(32 + 255, 10);
    lz.ppmMatch(40, 30);
    lz.ppmEscape(0); // back to LZ
    lz.tables(true);
    lz.match(12, 50);
    lz.literals(" and");
    lz.newBlock();
    lz.ppmBlock('#'); // a new escape byte
    lz.ppmLiteral('#');
    lz.ppmLiteral(2);
    lz.ppmRun(4);
    lz.ppmEscape(2); // end of file
    std::string packed = lz.data();

    const size_t size1 = lz.expected.size();
    // The next file of a solid stream starts with a block header, here one
    // that keeps the model.
    lz.w = BitWriter();
    lz.ppmBlock(-1, false);
    lz.ppmLiteral('z');
    lz.ppmMatch(33, 20);
    lz.ppmEscape(2);
    std::string packed2 = lz.data();

    auto u = MakeUnpacker29(1 << 16);
    Result r = Decode(*u, packed, size1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, lz.expected.substr(0, size1));
    Result r2 = Decode(*u, packed2, lz.expected.size() - size1, true);
    EXPECT_EQ(r2.rc, 0);
    EXPECT_EQ(r2.out, lz.expected.substr(size1));

    // The file ends inside a PPM block: damaged.
    Result cut = Decode(*u, packed.substr(0, packed.size() - 6), size1);
    EXPECT_EQ(cut.rc, ERAR_BAD_DATA);
}

// ------------------------------------------------------------- filters

TEST(Filters29, LimitsOfTheFilters)
{
    std::vector<uint8_t> mem(kFilterMemory);
    std::mt19937 rng(6);
    struct Case {
        Filter29 kind;
        uint32_t length, r0, r1;
        long result; // offset of the output, or -1
    } const cases[] = {
        {Filter29::E8, (uint32_t)kFilterMemory, 0, 0, 0},
        {Filter29::E8E9, 3, 0, 0, 0},
        {Filter29::E8, (uint32_t)kFilterMemory + 1, 0, 0, -1},
        {Filter29::Itanium, (uint32_t)kFilterMemory, 0, 0, 0},
        {Filter29::Itanium, 20, 0, 0, 0},
        {Filter29::Delta, 0x20000, 1024, 0, 0x20000},
        {Filter29::Delta, 0x20001, 3, 0, 0}, // the result would not fit: block as it is
        {Filter29::Delta, 100, 0, 0, 0},
        {Filter29::Delta, 100, 1025, 0, 0},
        {Filter29::Rgb, 0x20000, 3 * 300, 2, 0x20000},
        {Filter29::Rgb, 0x20000, 3, 0, 0x20000},
        {Filter29::Rgb, 100, 104, 0, 0},
        {Filter29::Rgb, 100, 30, 3, 0},
        {Filter29::Rgb, 2, 3, 0, 0},
        {Filter29::Audio, 0x20000, 128, 0, 0x20000},
        {Filter29::Audio, 100, 129, 0, 0},
        {Filter29::Audio, 100, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.kind << " " << c.length << " " << c.r0);
        for (uint8_t &b : mem)
            b = (uint8_t)rng();
        std::vector<uint8_t> before = mem;
        PendingFilter29 f;
        f.kind = c.kind;
        f.length = c.length;
        f.regs[0] = c.r0;
        f.regs[1] = c.r1;
        f.regs[4] = c.length;
        EXPECT_EQ(RunFilter29(f, mem.data(), 0x12345), c.result);
        if (c.result == 0 && c.kind >= Filter29::Delta) {
            EXPECT_TRUE(mem == before) << "a block the filter cannot take stays as it is";
        }
    }
    // The block length is also the program's register 4.
    PendingFilter29 f;
    f.kind = Filter29::E8;
    f.length = 100;
    f.regs[4] = 99;
    EXPECT_EQ(RunFilter29(f, mem.data(), 0), -1);
}

TEST(Filters29, X86FilterStopsShortOfTheBlockEnd)
{
    // A call in the last four bytes has no whole target in the block.
    std::vector<uint8_t> mem(kFilterMemory);
    const uint8_t block[] = {0x90, 0xE8, 0x00, 0x10, 0x00, 0x00, 0x90, 0xE8, 0x00, 0x10, 0x00};
    std::memcpy(mem.data(), block, sizeof block);
    PendingFilter29 f;
    f.kind = Filter29::E8;
    f.length = sizeof block;
    f.regs[4] = f.length;
    ASSERT_EQ(RunFilter29(f, mem.data(), 0x100), 0);
    // 0x1000 made relative to offset 0x102: 0x0EFE; the last call stays.
    const uint8_t want[] = {0x90, 0xE8, 0xFE, 0x0E, 0x00, 0x00, 0x90, 0xE8, 0x00, 0x10, 0x00};
    EXPECT_EQ(std::memcmp(mem.data(), want, sizeof want), 0);
}

} // namespace
