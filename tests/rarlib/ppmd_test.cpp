// PPMd variant H as RAR 2.9-4.x uses it: the corpus's real PPM blocks, a
// stream that runs the model out of memory, and damaged or arbitrary input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "names.h"
#include "ppmd.h"
#include "test_support.h"

namespace {

using namespace rarlib;
using namespace testsupport;

class Bytes : public ByteIn {
public:
    explicit Bytes(std::vector<uint8_t> d) : d_(std::move(d)) {}
    int getByte() override
    {
        if (pos_ < d_.size())
            return d_[pos_++];
        past_++;
        return -1;
    }
    size_t pos() const { return pos_; }
    size_t past() const { return past_; }

private:
    std::vector<uint8_t> d_;
    size_t pos_ = 0;
    size_t past_ = 0;
};

class RandomBytes : public ByteIn {
public:
    explicit RandomBytes(unsigned seed) : g_(seed) {}
    int getByte() override { return (int)(g_() & 0xFF); }

private:
    std::mt19937 g_;
};

std::vector<uint8_t> Hex(const char *s)
{
    std::vector<uint8_t> out;
    for (; s[0] && s[1]; s += 2)
        out.push_back((uint8_t)std::stoi(std::string(s, 2), nullptr, 16));
    return out;
}

// Up to n bytes from the decoder; stops early at -1.
std::string Decode(Ppmd7H &p, size_t n, bool *failed = nullptr)
{
    std::string out;
    while (out.size() < n) {
        int c = p.decodeChar();
        if (c < 0)
            break;
        out += (char)c;
    }
    if (failed)
        *failed = out.size() < n;
    return out;
}

// ------------------------------------------------------------------ corpus

// The PPM block at the start of a non-solid file's compressed data, read the
// way the LZ coder reads it, then decoded up to its end code. Escape codes 4
// and 5 (a match inside the PPM stream) are copied from the output so far;
// filters and LZ blocks are not this decoder's business.
struct Decoded {
    std::string out;
    int endCode = -1; // 2 end of file, 0 new tables, -1 damaged
    size_t consumed = 0;
};

Decoded DecodeBlock(const std::vector<uint8_t> &data)
{
    Decoded r;
    if (data.empty() || !(data[0] & 0x80))
        return r;
    const unsigned flags = data[0] & 0x7F;
    size_t at = 1;
    unsigned maxMB = 0;
    int esc = 2;
    if (!(flags & 0x20) || data.size() < 3)
        return r; // a file's first block brings its model
    maxMB = data[at++];
    if (flags & 0x40)
        esc = data[at++];
    unsigned order = (flags & 0x1F) + 1;
    if (order > 16)
        order = 16 + (order - 16) * 3;
    Ppmd7H p;
    Bytes in(std::vector<uint8_t>(data.begin() + (long)at, data.end()));
    // The model gets one MiB more than the header's number.
    if (!p.restart(order, size_t(maxMB + 1) << 20) || !p.startDecoder(in))
        return r;
    auto next = [&] { return p.decodeChar(); };
    for (;;) {
        int c = next();
        if (c < 0)
            return r;
        if (c != esc) {
            r.out += (char)c;
            continue;
        }
        int code = next();
        if (code == 0 || code == 2) {
            r.endCode = code;
            break;
        }
        size_t len = 0, dist = 0;
        if (code == 4) {
            int b[4];
            for (int &x : b)
                if ((x = next()) < 0)
                    return r;
            dist = (size_t(b[0]) << 16 | size_t(b[1]) << 8 | size_t(b[2])) + 2;
            len = size_t(b[3]) + 32;
        } else if (code == 5) {
            int b = next();
            if (b < 0)
                return r;
            len = size_t(b) + 4;
            dist = 1;
        } else if (code < 0 || code == 3) {
            return r;
        } else {
            r.out += (char)c;
            continue;
        }
        if (dist > r.out.size())
            return r;
        for (size_t i = 0; i < len; i++)
            r.out += r.out[r.out.size() - dist];
    }
    r.consumed = at + in.pos();
    return r;
}

// The compressed bytes of one entry as far as this volume holds them.
bool EntryData(const std::string &path, const std::string &name, Entry &entry, std::vector<uint8_t> &data)
{
    File f;
    if (!f.open(path))
        return false;
    auto reader = MakeRar4Reader();
    ArchiveInfo info;
    Passwords none;
    if (reader->open(f, 0, info) != 0)
        return false;
    while (reader->next(entry, none) == 0) {
        if (ToUtf8(entry.name) != name)
            continue;
        uint64_t avail = entry.dataPos < f.size() ? f.size() - entry.dataPos : 0;
        data.resize((size_t)std::min<uint64_t>(entry.packSize, avail));
        return f.seek(entry.dataPos) && f.readExact(data);
    }
    return false;
}

struct CorpusBlock {
    const char *archive;
    const char *entry;
    int endCode;
    size_t size;    // 0: the entry's size, and its header CRC is checked
    uint32_t crc32; // else the CRC of that much of the file as unar extracts it
};

const CorpusBlock kCorpusBlocks[] = {
    {"test_read_format_rar_multivolume.part0004.rar", "testdir/test.txt", 2, 0, 0},
    {"test_read_format_rar_multivolume.part0004.rar", "testdir/LibarchiveAddingTest.html", 2, 0, 0},
    // 241 MB that switch between PPM and LZ: the first PPM block, with a
    // match inside it, up to where LZ takes over.
    {"test_read_large_splitted_rar_aa", "ppmd_lzss_conversion_test.txt", 0, 32768, 0x71145283},
};

TEST(PpmdCorpus, DecodesRealBlocks)
{
    CORPUS_DIR_OR_SKIP(dir);
    for (const CorpusBlock &c : kCorpusBlocks) {
        SCOPED_TRACE(std::string(c.archive) + ": " + c.entry);
        Entry e;
        std::vector<uint8_t> data;
        ASSERT_TRUE(EntryData((dir / c.archive).string(), c.entry, e, data));
        ASSERT_FALSE(data.empty());
        ASSERT_TRUE(data[0] & 0x80) << "not a PPM block";
        Decoded d = DecodeBlock(data);
        EXPECT_EQ(d.endCode, c.endCode);
        size_t want = c.size ? c.size : (size_t)e.unpSize;
        uint32_t wantCrc = c.size ? c.crc32 : e.crc32;
        EXPECT_EQ(d.out.size(), want);
        EXPECT_EQ(Crc(d.out), wantCrc);
        EXPECT_LE(d.consumed, data.size());
    }
}

// ------------------------------------------- memory runs out, blocks follow

// The text the fixture holds: 4500 bytes in one PPM block, then 800 in a
// second block that keeps the model. Words with a few binary bytes between
// them, at order 4 in 16 KiB: the model fills twice, and whether it fills
// when it does depends on free blocks being merged, on when they are merged,
// and on units taken from the text area.
std::string Text(size_t n)
{
    static const char *const kWords[] = {"range", "coder", "context", "escape", "symbol", "model",
        "suffix", "order", "binary", "frequency", "memory", "restart", "unit", "glue", "text", "state"};
    std::string s;
    for (uint32_t x = 1; s.size() < n;) {
        x = x * 1103515245u + 12345u;
        if ((x >> 12) % 6 == 0) {
            s += (char)(x >> 24);
            s += (char)((x >> 20) & 0x3F);
            continue;
        }
        s += kWords[(x >> 16) % 16];
        s += (x >> 8) % 8 ? ' ' : '\n';
    }
    s.resize(n);
    return s;
}

// Made by an encoder that mirrors this model and range coder (bit for bit
// the same as RAR's own stream for the corpus's PPM files); RAR itself made
// no stream with this little memory.
const char kFixture[] =
    "73040b5e7aa86d89bbd90fd90c3e88e4"
    "a9837fd4e58fe585a069d425eda18617"
    "76117645415bf7f2743d6bcfb05703f3"
    "2506447150fd5dd705f7540ceb6e3cf7"
    "5f0c60aad8208ad0319752ac9868c411"
    "5cd80194f2bb2e98e391445eaa13ffa1"
    "ef6dff171deb0dc25cab14078d8f00b5"
    "4ae4b6bf437245c7a0bab7ae8f6e020b"
    "47afaf20d321f919b81df44989cfa134"
    "0c3590387bbb9c23bad6553a4a3d7bf5"
    "81f1ba4eb68d4b5ff11c176cf3a6c197"
    "5f6c83489a292f414b820913e45bd86e"
    "ee250e2d7a0c0bba7b8ce5e405786a45"
    "aa2d624e0c7fa136f42c06df7de35c31"
    "c84df38e5182143a65e35fa3d80e3647"
    "f0eea734b980f1110d51c3a7efb7533a"
    "623504ab3594dbd51415c33f34c73005"
    "6602de9dcbf47c7a38eae5feea3aeba6"
    "aa1166567988865a310ebe766bc35d5b"
    "88bde590b28fd3ace33441251af1ffd0"
    "a11e9c319acd1e41c9336ae516ce0d2d"
    "31fb666e7278f82c3027f5258127d74e"
    "f3fcfb979f4c3702c6bba3398c353117"
    "974b2b71ea8661666490d81421658eca"
    "752f3a6967f5895f6d912ebf51458cdc"
    "1597b48468d1031da13f6ba77c0bde4f"
    "e6adb7bbff5bdf32fdce520f5ed31382"
    "70a9897404d0b1f279570b0b11508b50"
    "16866d352afb0923588069c1c7d423f5"
    "696c44779a0ff66dea3080e9e4d66e1d"
    "4b0fe598c480c3d8905892909fe915ad"
    "9c740a9089e81e176c72e4b584c6fb04"
    "cf38b7b828b806599b3675186bf1a353"
    "e462f4722db8187070d3551afe518f32"
    "5618fc6e51890b64b551803b1804efc2"
    "807e8638a0612a3774eda2e666e3627a"
    "c0135724fe6a5363e459d3af4fb81ecc"
    "76228c5401ea034605a0e7212ff2d96d"
    "2e5c03e9f49233134c6fec23f9c739f3"
    "080c79cac5af03596d88a26bf8dffd7a"
    "98e4d2cdc748137e5719f83dfe667f5d"
    "7021d71480e1905d2cbb7efca8402e6d"
    "831944b500869d03477629fabefedb54"
    "45deb21a190317940965d11426c29d2c"
    "c257664fe18760dee8e4452ce8d3d64f"
    "d0778db82361d49cd04b92c0862093b8"
    "91fc3cf29c0e353fcd02ec83ca27c487"
    "73d898a1c3143248b0452bd250b84909"
    "91bc654873d8f36bd2ad3dd671cb69bf"
    "549c45d1dbb2496788516b2f9fdf202d"
    "1f55305a596afdbffe13ed95d11c88d6"
    "c033f9446c2c82cef7120a004cf29134"
    "ee5a212a8f6096291fd3ae4bbb81c22a"
    "aa739667fc80dd11d19d2a19735205f9"
    "eaaa580a41de6c297caa14d85077ffe3"
    "472db19431041aed56144d861121203d"
    "0e1ab66157cf505f1cf45bf5298622a9"
    "0d322e55a448953b2bd28059a6ea555f"
    "562cdabc91049ce0c2b37ff2e69d9a0c"
    "eea796ec2316fcc257164c3122c91696"
    "020b8a7c4931390defa7e8f5759c08ed"
    "263c8d1d1117e779de51d0fcf807bd18"
    "60a0c67094b403492d33dc8844d33be0"
    "3efdbcba51eaafb9ece5852a5b77b78d"
    "40c762393e941a8fed414882fe968351"
    "cfc253ab20caf135800574956dd49e90"
    "66857d641f32b8448003dfcd09b23156"
    "ffd9f08891ecece2d7189d77d8019735"
    "10ca41eb9a6e63d5a68a701e8ccd12f6"
    "680483120918ff6415bb68a64d922807"
    "b8d88948511b514196f62b8873a6f737"
    "3bc67fdb60237092634dd1cb8bad6603"
    "a35b2aa9a4891e210c6c0ed119ed4edd"
    "d02a433362b8e64116538cfcecdd9535"
    "e9ea2a45cc551312d9fd5aec431784bf"
    "bb27af12e48dd517f014d95b6ae7a32e"
    "3d8947a494c9439d41b49ca572bfd854"
    "17ba340f9eb8bf0450e920b4f8ce4209"
    "11ced1b93fca85c98cc54ec89a841271"
    "aa94462d6b27809400";
constexpr size_t kBlock1 = 1049;
constexpr size_t kText1 = 4500, kText2 = 800;
constexpr unsigned kOrder = 4;
constexpr size_t kMemory = 16384;

std::vector<uint8_t> Part(size_t from, size_t to)
{
    std::vector<uint8_t> all = Hex(kFixture);
    return std::vector<uint8_t>(all.begin() + (long)from, all.begin() + (long)std::min(to, all.size()));
}

TEST(PpmdModel, DecodesThroughMemoryRestartsAndKeepsTheModelAcrossBlocks)
{
    const std::string text = Text(kText1 + kText2);
    Ppmd7H p;
    ASSERT_TRUE(p.restart(kOrder, kMemory));

    // A restart midway, on the same memory, starts over cleanly.
    Bytes warm(Part(0, kBlock1));
    ASSERT_TRUE(p.startDecoder(warm));
    ASSERT_EQ(Decode(p, 2000), text.substr(0, 2000));
    ASSERT_TRUE(p.restart(kOrder, kMemory));

    // So does one on less memory than the last block had, which keeps the
    // larger allocation with the last model's leavings past the new end.
    for (size_t larger : {kMemory + 2 * 12, kMemory * 2}) {
        SCOPED_TRACE(larger);
        Bytes big(Part(0, SIZE_MAX));
        ASSERT_TRUE(p.restart(kOrder, larger));
        ASSERT_TRUE(p.startDecoder(big));
        Decode(p, kText1 + kText2);
        ASSERT_TRUE(p.restart(kOrder, kMemory));
        Bytes again(Part(0, kBlock1));
        ASSERT_TRUE(p.startDecoder(again));
        ASSERT_EQ(Decode(p, kText1), text.substr(0, kText1));
    }
    ASSERT_TRUE(p.restart(kOrder, kMemory));

    Bytes b1(Part(0, kBlock1));
    ASSERT_TRUE(p.startDecoder(b1));
    EXPECT_EQ(Decode(p, kText1), text.substr(0, kText1));
    EXPECT_EQ(b1.pos(), kBlock1); // the coder reads exactly its block
    EXPECT_EQ(b1.past(), 0u);

    Bytes b2(Part(kBlock1, SIZE_MAX));
    ASSERT_TRUE(p.startDecoder(b2));
    EXPECT_EQ(Decode(p, kText2), text.substr(kText1));
    EXPECT_EQ(b2.past(), 0u);
}

TEST(PpmdModel, MemorySizeMattersOnlyOnceTheModelFills)
{
    // With room to spare the model never restarts, so it reads the first
    // block the same only up to where 16 KiB ran out.
    const std::string text = Text(kText1);
    Ppmd7H p;
    ASSERT_TRUE(p.restart(kOrder, 1 << 20));
    Bytes in(Part(0, kBlock1));
    ASSERT_TRUE(p.startDecoder(in));
    std::string out = Decode(p, kText1);
    size_t same = 0;
    while (same < out.size() && out[same] == text[same])
        same++;
    EXPECT_GT(same, 500u);
    EXPECT_LT(same, kText1);
}

// ---------------------------------------------------- parameters and state

TEST(PpmdParams, RefusesWhatTheFormatCannotAsk)
{
    struct Case {
        unsigned order;
        size_t memory;
        bool ok;
    } const cases[] = {
        {2, 1 << 20, true},
        {64, 1 << 20, true},
        {1, 1 << 20, false},            // header order 1: no model
        {65, 1 << 20, false},
        {0, 1 << 20, false},
        {8, 0, false},
        {8, 1000, false},               // the first 256 states do not fit
        {8, (size_t(256) << 20) + 1, false}, // over the cap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " memory " << c.memory);
        Ppmd7H p;
        EXPECT_EQ(p.restart(c.order, c.memory), c.ok);
        EXPECT_EQ(p.ready(), c.ok);
        Bytes in(std::vector<uint8_t>(16, 0));
        EXPECT_EQ(p.startDecoder(in), c.ok);
    }

    // A refused restart drops the model it had.
    Ppmd7H p;
    ASSERT_TRUE(p.restart(8, 1 << 20));
    EXPECT_FALSE(p.restart(1, 1 << 20));
    EXPECT_FALSE(p.ready());
    Bytes in(std::vector<uint8_t>(16, 0));
    EXPECT_FALSE(p.startDecoder(in));
    EXPECT_EQ(p.decodeChar(), -1);
}

TEST(PpmdParams, NothingToDecodeBeforeTheDecoderStarts)
{
    Ppmd7H p;
    EXPECT_FALSE(p.ready());
    EXPECT_EQ(p.decodeChar(), -1);
    Bytes in(std::vector<uint8_t>(16, 0));
    EXPECT_FALSE(p.startDecoder(in)); // no model yet
    ASSERT_TRUE(p.restart(4, 1 << 20));
    EXPECT_EQ(p.decodeChar(), -1);    // model, but no coder
}

// ----------------------------------------------------------- damaged input

TEST(PpmdDamaged, CutDataEndsInAnError)
{
    // What the bytes a cut leaves carry is decoded right, the few bytes read
    // as zeros past the end may still give a few symbols, then decoding
    // stops for good.
    const std::string text = Text(kText1);
    size_t lastRight = 0;
    for (size_t keep : {size_t(0), size_t(3), size_t(4), size_t(100), kBlock1 / 2, kBlock1 - 6, kBlock1 - 1}) {
        SCOPED_TRACE(::testing::Message() << "keep " << keep);
        Ppmd7H p;
        ASSERT_TRUE(p.restart(kOrder, kMemory));
        Bytes in(Part(0, keep));
        if (keep < 4) {
            EXPECT_FALSE(p.startDecoder(in)); // the coder starts on 4 bytes
            EXPECT_EQ(p.decodeChar(), -1);
            continue;
        }
        ASSERT_TRUE(p.startDecoder(in));
        bool failed = false;
        std::string out = Decode(p, kText1, &failed);
        EXPECT_TRUE(failed);
        size_t right = 0;
        while (right < out.size() && out[right] == text[right])
            right++;
        EXPECT_GE(right + 40, out.size());
        EXPECT_GT(right, lastRight);
        lastRight = right;
        EXPECT_LE(in.past(), 8u);
        EXPECT_FALSE(p.ready());
        EXPECT_EQ(p.decodeChar(), -1);
        EXPECT_FALSE(p.startDecoder(in)); // until a restart
        EXPECT_TRUE(p.restart(kOrder, kMemory));
        EXPECT_TRUE(p.ready());
    }
}

TEST(PpmdDamaged, InputThatRanOutGivesNoEndlessOutput)
{
    // Zeros always pick the likeliest symbol, so only the end of the input
    // can stop them.
    Ppmd7H p;
    ASSERT_TRUE(p.restart(8, 1 << 20));
    Bytes in(std::vector<uint8_t>(4, 0));
    ASSERT_TRUE(p.startDecoder(in));
    bool failed = false;
    Decode(p, 1 << 20, &failed);
    EXPECT_TRUE(failed);
    EXPECT_LE(in.past(), 8u);
}

// Arbitrary bytes decode into some text until they stop making sense. What
// comes out must not depend on what the memory held before a restart, and
// a stop is final.
TEST(PpmdDamaged, ArbitraryBytesAreDecodedTheSameOnReusedMemory)
{
    struct Case {
        unsigned order;
        size_t memory;
    } const cases[] = {{2, 1824}, {3, 2048}, {8, 4096}, {16, 20000}, {64, 65536}, {6, 1 << 20}};
    for (const Case &c : cases) {
        for (unsigned seed = 1; seed <= 12; seed++) {
            SCOPED_TRACE(::testing::Message() << "order " << c.order << " memory " << c.memory << " seed " << seed);
            Ppmd7H fresh;
            ASSERT_TRUE(fresh.restart(c.order, c.memory));
            RandomBytes a(seed);
            ASSERT_TRUE(fresh.startDecoder(a));
            bool failedA = false;
            std::string outA = Decode(fresh, 30000, &failedA);

            Ppmd7H reused; // the same memory, dirty from other bytes
            ASSERT_TRUE(reused.restart(c.order, c.memory));
            RandomBytes other(seed + 1000);
            ASSERT_TRUE(reused.startDecoder(other));
            Decode(reused, 30000);
            ASSERT_TRUE(reused.restart(c.order, c.memory));
            RandomBytes b(seed);
            ASSERT_TRUE(reused.startDecoder(b));
            bool failedB = false;
            std::string outB = Decode(reused, 30000, &failedB);

            EXPECT_EQ(outA, outB);
            EXPECT_EQ(failedA, failedB);
            if (failedA) {
                EXPECT_EQ(fresh.decodeChar(), -1);
                EXPECT_FALSE(fresh.ready());
            }
        }
    }
}

} // namespace
