// The RAR 5.0 decoder: the real archives of the corpus, streams made here by
// a small encoder for what the corpus does not reach (window wrap-around,
// every filter, solid windows that grow), and damaged data of both kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "blake2sp.h"
#include "file.h"
#include "format.h"
#include "names.h"
#include "rararchive.h"
#include "test_support.h"
#include "unpack.h"

namespace {

using namespace rarlib;
using namespace testsupport;

// ---------------------------------------------------------------- helpers

// Packed bytes from memory, handed out in pieces of at most `piece` bytes
// (0: as much as asked), or in a varying pattern of small ones.
class MemSource : public PackedSource {
public:
    // The data is taken by value and moved in, so the source owns its bytes and the caller's
    // string may go away. With `piece` 0, `varying` has no effect.
    explicit MemSource(std::string data, size_t piece = 0, bool varying = false)
        : data_(std::move(data)), piece_(piece), varying_(varying)
    {
    }
    size_t read(std::span<uint8_t> out) override
    {
        // Gives back 0 once the data is used up, which is how a reader learns of the end. Reading
        // past it is harmless: the count left stays 0.
        size_t n = std::min(out.size(), data_.size() - at_);
        // The varying sizes run from 1 to `piece`, never 0, since a 0 would look like the end of
        // the data. With a piece of 7 the first three calls allow 1, 3 and 5 bytes.
        if (piece_)
            n = std::min(n, varying_ ? 1 + (calls_++ * 37) % piece_ : piece_);
        std::memcpy(out.data(), data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string data_;
    size_t piece_;
    bool varying_;
    size_t at_ = 0;
    // Counts reads in varying mode; the other modes leave it at 0.
    size_t calls_ = 0;
};

// Collects what a decoder writes. It also holds the decoder to a rule of its own: an empty write
// fails the running test, though the decoding goes on.
class StringSink : public UnpackedSink {
public:
    explicit StringSink(uint64_t refuseAfter = UINT64_MAX) : refuseAfter_(refuseAfter) {}
    bool write(std::span<const uint8_t> data) override
    {
        if (data.empty())
            ADD_FAILURE() << "empty write";
        // A piece that would cross the limit is refused whole, not cut, so `out` never grows past
        // `refuseAfter_`.
        if (out.size() + data.size() > refuseAfter_)
            return false;
        out.append((const char *)data.data(), data.size());
        return true;
    }
    std::string out;

private:
    uint64_t refuseAfter_;
};

std::string Blake2spHex(const std::string &s)
{
    Blake2sp h;
    h.update({(const uint8_t *)s.data(), s.size()});
    uint8_t d[32];
    h.final(d);
    return Hex(d, 32);
}

// Where two outputs part, for messages that do not print megabytes.
std::string Diff(const std::string &got, const std::string &want)
{
    if (got == want)
        return "same";
    // The index stops at the end of the shorter string, so when one output is a prefix of the
    // other, the reported difference is the shorter size.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    return "sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

// `out` holds what was written before decoding stopped, so it can be non-empty when `rc` is an
// error.
struct Result {
    int rc;
    std::string out;
};

// Source and sink are new for each call, while `u` keeps its state between calls. A solid file
// therefore needs the same unpacker that decoded the file before it.
Result Decode(Unpacker &u, const std::string &packed, uint64_t unpSize, bool solid, size_t piece = 0,
              bool varying = false)
{
    MemSource in(packed, piece, varying);
    StringSink sink;
    int rc = u.unpack(in, unpSize, solid, sink);
    return {rc, sink.out};
}

// ---------------------------------------------------------------- corpus

struct Packed {
    Entry entry;     // the last part's header: it has the whole file's checksum
    std::string data; // all parts' packed bytes
};

// The compressed files of a volume set, their parts' data joined.
std::vector<Packed> CompressedFiles(const std::vector<std::string> &volumes, int *openRc = nullptr)
{
    // Two states outlive the volume loop: `pending`, the parts gathered so far of a file that is
    // still split, and `pendingEntry`, the header of its latest part. A volume that fails to open
    // ends the work with the files finished before it.
    std::vector<Packed> files;
    std::string pending;
    Entry pendingEntry;
    for (const auto &path : volumes) {
        File file;
        if (!file.open(path)) {
            ADD_FAILURE() << path << ": cannot open";
            return files;
        }
        auto reader = MakeRar5Reader();
        ArchiveInfo info;
        int rc = reader->open(file, 0, info);
        // Overwritten for each volume, so the caller sees the code of the last one tried.
        if (openRc)
            *openRc = rc;
        if (rc)
            return files;
        Passwords none;
        Entry e;
        // Any code but 0 ends this volume, be it the end of the archive or a header that cannot be
        // read. The files found until then are kept.
        while (reader->next(e, none) == 0) {
            if (e.stored || (e.flags & ENTRY_DIRECTORY))
                continue;
            // The packed bytes are read through a second handle, so the position of `file`, which
            // the reader is using, does not move.
            File data;
            std::string bytes((size_t)e.packSize, '\0');
            // A short read replaces the part with a marker text. The file then still counts in the
            // results, but with data that did not come from the archive.
            if (!data.open(path) || !data.seek(e.dataPos) ||
                data.read({(uint8_t *)bytes.data(), bytes.size()}) != bytes.size())
                bytes = "<truncated>";
            // A part that continues nothing starts a new file, so leftovers of an earlier file
            // that never got its end are dropped here.
            if (!(e.flags & ENTRY_SPLIT_BEFORE))
                pending.clear();
            pending += bytes;
            pendingEntry = e;
            // The file goes on in the next volume: its bytes stay in `pending`, and the entry is
            // stored when the last part arrives.
            if (e.flags & ENTRY_SPLIT_AFTER)
                continue;
            files.push_back({e, pending});
            pending.clear();
        }
        // Checked after the entry loop, because whether more volumes follow is asked of a reader
        // that has gone through its headers.
        if (!reader->moreVolumes() && !pending.empty()) {
            files.push_back({pendingEntry, pending}); // the set ends before the file does
            pending.clear();
        }
    }
    return files;
}

// BLAKE2sp is preferred when the header has it, and the CRC is then not looked at. An entry with
// neither checksum gives false, so it can never pass as matching.
bool ChecksumMatches(const Entry &e, const std::string &out)
{
    if (e.hasBlake2) {
        Blake2sp h;
        h.update({(const uint8_t *)out.data(), out.size()});
        uint8_t d[32];
        h.final(d);
        return std::memcmp(d, e.blake2, 32) == 0;
    }
    return e.hasCrc32 && Crc(out) == e.crc32;
}

// Decodes the files in order, solid ones on the previous file's state.
std::vector<Result> DecodeAll(const std::vector<Packed> &files, size_t piece = 0, bool varying = false)
{
    std::vector<Result> results;
    // Lives across the loop, because a solid file continues with the window, tables and distances
    // that the previous one left in it.
    std::unique_ptr<Unpacker> u;
    for (const auto &f : files) {
        // The first file gets a new unpacker even if it is flagged solid, as there is no earlier
        // state to continue. A non-solid file replaces the unpacker, with the dictionary size of
        // its own header.
        bool solid = (f.entry.flags & ENTRY_SOLID) && u;
        if (!solid)
            u = MakeUnpacker50(f.entry.dictBytes, f.entry.unpVer == 70);
        results.push_back(Decode(*u, f.data, f.entry.unpSize, solid, piece, varying));
    }
    return results;
}

std::vector<std::string> Volumes(const std::string &stem, int count)
{
    // The number is appended after a fixed "0", so the names are right for counts up to 9: volume
    // 8 gives ".part08.rar".
    std::vector<std::string> v;
    for (int i = 1; i <= count; i++)
        v.push_back(Corpus(stem + ".part0" + std::to_string(i) + ".rar"));
    return v;
}

TEST(Lz50Corpus, EveryCompressedFileDecodesToItsChecksum)
{
    CORPUS_OR_SKIP(probe, "README.md");
    const struct {
        std::vector<std::string> volumes;
        size_t files; // compressed ones, solid continuations included
    } cases[] = {
        {{Corpus("test_read_format_rar5_compressed.rar")}, 1},
        {{Corpus("test_read_format_rar5_multiple_files.rar")}, 4},
        {{Corpus("test_read_format_rar5_multiple_files_solid.rar")}, 4},
        {{Corpus("test_read_format_rar5_solid.rar")}, 7},
        {{Corpus("test_read_format_rar5_blake2.rar")}, 1},
        {{Corpus("test_read_format_rar5_extra_field_version.rar")}, 2},
        // Two files of executable code over eight volumes: delta, E8 and
        // E8E9 filters, a 512 KiB window.
        {Volumes("test_read_format_rar5_multiarchive", 8), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volumes[0]);
        auto files = CompressedFiles(c.volumes);
        // An assertion, not an expectation: the loop below indexes `results` by file, and the
        // table's count also shows when an entry was missed or skipped.
        ASSERT_EQ(files.size(), c.files);
        auto results = DecodeAll(files);
        for (size_t i = 0; i < files.size(); i++) {
            SCOPED_TRACE(ToUtf8(files[i].entry.name));
            EXPECT_EQ(results[i].rc, 0);
            EXPECT_EQ(results[i].out.size(), files[i].entry.unpSize);
            EXPECT_TRUE(ChecksumMatches(files[i].entry, results[i].out));
        }
    }
}

// BLAKE2sp of what bsdtar -xOf extracts; unar gives the same, except for
// solid.rar, whose files it leaves empty.
TEST(Lz50Corpus, BytesMatchAnotherReader)
{
    CORPUS_OR_SKIP(probe, "README.md");
    const struct {
        std::vector<std::string> volumes;
        size_t index;
        const char *digest;
    } cases[] = {
        {{Corpus("test_read_format_rar5_compressed.rar")}, 0,
         "09f4fec20b48abf7514c8a725aa898201353d734439124c9011b35dabfcb93cb"},
        {{Corpus("test_read_format_rar5_solid.rar")}, 6,
         "10768ecd435d64a5bb0e4b087f667a4b52d2bc85187000b2c2cea5b4e2a577da"},
        {{Corpus("test_read_format_rar5_multiple_files_solid.rar")}, 3,
         "5aef92d60adf5b99cba0d3d3cad81954e5d135d55880e9f548d67505077aa208"},
        {{Corpus("test_read_format_rar5_blake2.rar")}, 0,
         "e67b86259a1cd0d51b6d6776ce10b5a5cf619559903c009ca8c346d6453853a5"},
        {Volumes("test_read_format_rar5_multiarchive", 8), 0,
         "85b2f9bd8308bb582155c1999eb31e69d0f06b0519b6ba84c5fa37d744654615"},
        {Volumes("test_read_format_rar5_multiarchive", 8), 1,
         "1f151ae4c31738f345d96a1d8a2d0875b26004baf13587ba38e3049ed100ad9a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volumes[0] + " #" + std::to_string(c.index));
        auto files = CompressedFiles(c.volumes);
        ASSERT_GT(files.size(), c.index);
        // All files are decoded though one digest is compared, because a solid file such as number
        // 6 needs those before it.
        auto results = DecodeAll(files);
        EXPECT_EQ(Blake2spHex(results[c.index].out), c.digest);
    }
}

// Refills of the input and reads across the volume joins at any byte.
TEST(Lz50Corpus, InputInSmallPiecesGivesTheSameOutput)
{
    CORPUS_OR_SKIP(probe, "test_read_format_rar5_multiarchive.part01.rar");
    auto files = CompressedFiles(Volumes("test_read_format_rar5_multiarchive", 8));
    ASSERT_EQ(files.size(), 2u);
    // The reference is the same decoder fed without a piece limit, so a difference below comes
    // from how the input is split.
    auto whole = DecodeAll(files);
    for (size_t piece : {1, 7, 61}) {
        SCOPED_TRACE(piece);
        // Pieces of 1 stay constant, while 7 and 61 are upper limits for varying sizes, which
        // moves the refill points against the blocks of the stream.
        auto pieces = DecodeAll(files, piece, piece > 1);
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(pieces[i].rc, 0);
            EXPECT_EQ(Diff(pieces[i].out, whole[i].out), "same");
        }
    }
}

TEST(Lz50Corpus, RefusedWriteStopsDecoding)
{
    CORPUS_OR_SKIP(probe, "test_read_format_rar5_multiarchive.part01.rar");
    auto files = CompressedFiles(Volumes("test_read_format_rar5_multiarchive", 8));
    ASSERT_EQ(files.size(), 2u);
    auto u = MakeUnpacker50(files[1].entry.dictBytes, false);
    MemSource in(files[1].data);
    // The limit lies inside the file's output, so some write has to be refused. The code expected
    // is the one for writing, which keeps a refusal apart from bad data.
    StringSink sink(100000);
    EXPECT_EQ(u->unpack(in, files[1].entry.unpSize, false, sink), ERAR_EWRITE);
}

// Archives damaged on purpose: where the headers hold, each compressed file
// fails to decode or fails its checksum.
TEST(Lz50Corpus, DamagedFilesFailCleanly)
{
    CORPUS_OR_SKIP(probe, "README.md");
    const struct {
        const char *name;
        size_t files; // compressed files the headers give
    } cases[] = {
        {"test_read_format_rar5_bad_tables.rar", 1},
        {"test_read_format_rar5_loop_bug.rar", 1},
        {"test_read_format_rar5_bytes_remaining_underflow.rar", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto files = CompressedFiles({Corpus(c.name)});
        ASSERT_EQ(files.size(), c.files);
        auto results = DecodeAll(files);
        for (size_t i = 0; i < files.size(); i++) {
            // Either outcome will do, because damage to packed data can still give a stream that
            // decodes, and then just the checksum tells. The size limit below holds in both cases.
            EXPECT_TRUE(results[i].rc == ERAR_BAD_DATA || !ChecksumMatches(files[i].entry, results[i].out));
            EXPECT_LE(results[i].out.size(), files[i].entry.unpSize);
        }
    }
}

// Every damaged archive, most of them with headers no reader accepts, taken
// as packed data from each offset: a clean code, never more than asked.
TEST(Lz50Corpus, DamagedArchivesAsPackedDataFromAnyOffset)
{
    CORPUS_OR_SKIP(probe, "README.md");
    const char *names[] = {
        "test_read_format_rar5_arm_filter_on_window_boundary.rar",
        "test_read_format_rar5_bad_tables.rar",
        "test_read_format_rar5_bad_window_sz_in_mltarc_file.rar",
        "test_read_format_rar5_block_size_is_too_small.rar",
        "test_read_format_rar5_bytes_remaining_underflow.rar",
        "test_read_format_rar5_data_ready_pointer_leak.rar",
        "test_read_format_rar5_decode_number_out_of_bounds_read.rar",
        "test_read_format_rar5_different_solid_window_size.rar",
        "test_read_format_rar5_different_window_size.rar",
        "test_read_format_rar5_different_winsize_on_merge.rar",
        "test_read_format_rar5_dirdata.rar",
        "test_read_format_rar5_invalid_dict_reference.rar",
        "test_read_format_rar5_leftshift2.rar",
        "test_read_format_rar5_loop_bug.rar",
        "test_read_format_rar5_truncated_huff.rar",
        "test_read_format_rar5_window_buf_and_size_desync.rar",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string bytes = ReadFile(Corpus(name));
        ASSERT_FALSE(bytes.empty());
        // One unpacker serves all offsets of an archive, so the solid calls continue on whatever
        // state a failed decode left behind.
        auto u = MakeUnpacker50(1 << 20, false);
        // Archives over 4096 bytes are sampled at each seventh offset, since the work grows with
        // the number of offsets times the data behind them.
        size_t step = bytes.size() > 4096 ? 7 : 1;
        for (size_t at = 0; at < bytes.size(); at += step) {
            const uint64_t unpSize = 64 << 10;
            // Each offset twice: on its own, and on the state the last one left.
            for (bool solid : {false, true}) {
                Result r = Decode(*u, bytes.substr(at), unpSize, solid);
                // Success is allowed: the bytes from some offset may happen to form a valid
                // stream. What is ruled out is any other code, or more output than `unpSize`.
                ASSERT_TRUE(r.rc == 0 || r.rc == ERAR_BAD_DATA) << at << " rc " << r.rc;
                ASSERT_LE(r.out.size(), unpSize) << at;
            }
        }
    }
}

// ---------------------------------------------------------------- encoder

// Writes streams with fixed code lengths, so that each symbol is its own
// value in a fixed number of bits: main 9, distance slots 6 (7 for the 80 of
// version 7), alignment 4, length slots 6. Bit lengths of those are 5 bits.
class BitWriter {
public:
    // Fills the last byte from its top bit down and spreads a value over as many bytes as it
    // needs. put(5, 4) then put(9, 5) gives 0101 0100 1, the bytes 0x54 0x80. The unused low bits
    // of the last byte stay zero.
    void put(uint64_t v, unsigned n) // most significant bit first
    {
        while (n) {
            if (bits_ % 8 == 0)
                bytes_.push_back('\0');
            unsigned room = 8 - bits_ % 8, take = std::min(room, n);
            // The shift drops the bits that belong in later bytes, and the mask drops those
            // already written in an earlier round.
            unsigned part = unsigned(v >> (n - take)) & ((1u << take) - 1);
            bytes_.back() = char(uint8_t(bytes_.back()) | part << (room - take));
            bits_ += take;
            n -= take;
        }
    }
    uint64_t bits() const { return bits_; }
    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
    uint64_t bits_ = 0;
};

// The code lengths one stream uses, for its tables and its symbols alike. Both must come from the
// same layout, or the symbols would be read with codes of other widths.
struct Layout {
    unsigned main = 9, dist = 6, align = 4, len = 6;
    unsigned distSyms = 64;
};

Layout LayoutFor(bool version7)
{
    Layout l;
    if (version7) {
        l.dist = 7;
        l.distSyms = 80;
    }
    return l;
}

// All code lengths of a table as the layout has them.
std::vector<uint8_t> TableLengths(const Layout &l)
{
    // The decoder reads the four tables as one run of lengths in this order: 306 + 64 + 16 + 44 =
    // 430 of them, or 446 with 80 distance slots.
    std::vector<uint8_t> lens;
    // The 306 main symbols are 256 literals, 256 for a filter, 257 for the last match again, 258
    // to 261 for the four kept distances, and 44 length slots from 262 on.
    lens.insert(lens.end(), 306, uint8_t(l.main));
    lens.insert(lens.end(), l.distSyms, uint8_t(l.dist));
    lens.insert(lens.end(), 16, uint8_t(l.align));
    lens.insert(lens.end(), 44, uint8_t(l.len));
    return lens;
}

// The bit length table gives each of its 20 symbols 5 bits.
void PutTables(BitWriter &w, const std::vector<uint8_t> &lens)
{
    // Codes of equal length are numbered in symbol order, so with 5 bits for each of the 20
    // symbols, a symbol's code is its own value. That is why a length can be written below as a
    // plain 5-bit number.
    for (int i = 0; i < 20; i++)
        w.put(5, 4);
    for (uint8_t l : lens)
        w.put(l, 5);
}

struct BlockOptions {
    bool tables = true;
    bool last = false;
    int sizeBytes = 0;     // 0: as few as the size needs
    int lastBits = 0;      // 0: the true count
    int checksumXor = 0;   // damage to the header's checksum
};

// Puts the header before the payload: flags, checksum, then the size. For 300 full bytes with
// tables in a last block, the size takes 2 bytes and the flags are 7 | 1 << 3 | 0x40 | 0x80 =
// 0xCF. The checksum is 0x5A ^ 0xCF ^ 0x2C ^ 0x01 = 0xB8, so the block starts CF B8 2C 01.
std::string Block(const BitWriter &payload, const BlockOptions &o)
{
    uint32_t size = (uint32_t)payload.bytes().size();
    int sizeBytes = o.sizeBytes ? o.sizeBytes : size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    // A payload that ends on a byte boundary has 8 bits in its last byte, not 0. The flags hold
    // the count less one, so 1 to 8 fit in three bits.
    int lastBits = o.lastBits ? o.lastBits : payload.bits() % 8 ? int(payload.bits() % 8) : 8;
    uint8_t flags = uint8_t((lastBits - 1) | (sizeBytes - 1) << 3);
    flags |= (o.last ? 0x40 : 0) | (o.tables ? 0x80 : 0);
    uint8_t check = uint8_t(0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16) ^ o.checksumXor);
    std::string b;
    b += char(flags);
    b += char(check);
    // The size goes out with its lowest byte first. A forced `sizeBytes` above what is needed adds
    // zero bytes.
    for (int i = 0; i < sizeBytes; i++)
        b += char(size >> (8 * i));
    return b + payload.bytes();
}

struct Slot {
    unsigned slot, bits;
    uint64_t base;
};

// Finds the slot whose range holds the length; what is left over goes out as `bits` extra bits.
// For 20, slot 12 has 2 extra bits and base 2 + (4 << 2) = 18, covering 18 to 21, so the extra
// value is 2.
Slot LengthSlot(uint32_t len) // len >= 2
{
    for (unsigned s = 0; s < 44; s++) {
        unsigned bits = s < 8 ? 0 : s / 4 - 1;
        uint32_t base = s < 8 ? s + 2 : 2 + ((4 | (s & 3)) << bits);
        if (len >= base && len < base + (1u << bits))
            return {s, bits, base};
    }
    ADD_FAILURE() << "length " << len;
    return {0, 0, 2};
}

// Slots from 4 on come in pairs that share a bit count. For a distance of 300, slot 16 has 7 extra
// bits and base 1 + (2 << 7) = 257, so the extra value is 43. Slots 64 and up start past 4 GiB and
// have a code in the version 7 layout alone.
Slot DistSlot(uint64_t dist) // dist >= 1
{
    for (unsigned s = 0; s < 80; s++) {
        unsigned bits = s < 4 ? 0 : s / 2 - 1;
        uint64_t base = s < 4 ? s + 1 : 1 + (uint64_t(2 | (s & 1)) << bits);
        if (dist >= base && dist < base + (uint64_t(1) << bits))
            return {s, bits, base};
    }
    ADD_FAILURE() << "distance " << dist;
    return {0, 0, 1};
}

// Far matches are coded shorter than they are, by up to 3 bytes, and the decoder adds the
// difference back from the distance. At 0x2000 the bonus is 1, at 0x2001 it is 2.
unsigned LengthBonus(uint64_t dist) { return (dist > 0x100) + (dist > 0x2000) + (dist > 0x40000); }

// The end of the last length slot: slot 43 has base 2 + (7 << 9) = 3586 and 9 extra bits, so it
// reaches 4097.
constexpr uint32_t kMaxSlotLength = 0x1001;

class Symbols {
public:
    explicit Symbols(const Layout &l) : l_(l) {}
    void literal(uint8_t b) { w.put(b, l_.main); }
    // Needs `len` of at least 2 plus the bonus, as the bonus is taken off first. Length 10 at
    // distance 300 has a bonus of 1, so 9 is coded: slot 7, main symbol 269, no extra bits.
    void match(uint32_t len, uint64_t dist) // len counts the distance bonus
    {
        putLength(262, len - LengthBonus(dist));
        Slot d = DistSlot(dist);
        w.put(d.slot, l_.dist);
        uint64_t extra = dist - d.base;
        // From 4 extra bits on, the low four go through the alignment table and the rest are
        // written plainly before them. For distance 300 the extra value 43 becomes 2 in 3 bits,
        // then alignment symbol 11.
        if (d.bits >= 4) {
            if (d.bits > 4)
                w.put(extra >> 4, d.bits - 4);
            w.put(extra & 15, l_.align);
        } else if (d.bits) {
            w.put(extra, d.bits);
        }
    }
    // `which` is 0 to 3, with 0 the most recent. Unlike in match(), the length comes from the
    // separate length table, and no distance bonus is taken off.
    void repeat(unsigned which, uint32_t len) // distance `which` of the last four
    {
        w.put(258 + which, l_.main);
        Slot s = LengthSlot(len);
        w.put(s.slot, l_.len);
        if (s.bits)
            w.put(len - s.base, s.bits);
    }
    void again() { w.put(257, l_.main); } // the last length and distance
    // `start` counts from the current output position, not from the file's start. Each number is a
    // byte count less one in 2 bits, then the bytes, lowest first: 300 is written as 1, 0x2C,
    // 0x01.
    void filter(uint32_t start, uint32_t length, unsigned type, unsigned channels = 1)
    {
        w.put(256, l_.main);
        for (uint32_t v : {start, length}) {
            unsigned bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
            w.put(bytes - 1, 2);
            for (unsigned i = 0; i < bytes; i++)
                w.put((v >> (8 * i)) & 0xFF, 8);
        }
        w.put(type, 3);
        // The channel count follows for the delta type alone. It is stored less one, so 5 bits
        // cover 1 to 32.
        if (type == 0)
            w.put(channels - 1, 5);
    }
    // Public, so that callers can put the tables ahead of the symbols in the same bit stream, or
    // write a raw code that no method here would make.
    BitWriter w;

private:
    // `first` is the main symbol that stands for length slot 0.
    void putLength(unsigned first, uint32_t len)
    {
        Slot s = LengthSlot(len);
        w.put(first + s.slot, l_.main);
        if (s.bits)
            w.put(len - s.base, s.bits);
    }
    Layout l_;
};

// One block holding the tables and the symbols.
std::string OneBlock(const Layout &l, const std::function<void(Symbols &)> &body, bool last = true)
{
    Symbols s(l);
    PutTables(s.w, TableLengths(l));
    body(s);
    BlockOptions o;
    o.last = last;
    return Block(s.w, o);
}

// ------------------------------------------------- filters, as the encoder

enum { DELTA = 0, E8 = 1, E8E9 = 2, ARM = 3 };

struct FilterRange {
    uint32_t start, length; // in the file
    unsigned type;
    unsigned channels = 1;
    uint32_t ahead = 5000; // declared this far before its start, or at the file's start
};

// Goes through memcpy because the position may be unaligned. The caller makes sure that four bytes
// are left at `i`.
uint32_t Get32(const std::string &s, size_t i)
{
    uint32_t v;
    std::memcpy(&v, s.data() + i, 4);
    return v;
}

// What the encoder stores for the range: the inverse of what reading does.
std::string ForwardFilter(const std::string &plain, const FilterRange &f)
{
    // The result has the same length as the range, so putting it in place of the plain bytes moves
    // nothing else in the file.
    std::string r = plain.substr(f.start, f.length);
    const uint32_t n = f.length, offset = f.start;
    if (f.type == E8 || f.type == E8E9) {
        const int64_t span = 0x1000000;
        // The bound leaves room for the opcode and its four operand bytes, so an opcode in the
        // last four bytes of the range is left as it is.
        for (uint32_t i = 0; i + 4 < n;) {
            uint8_t b = (uint8_t)r[i++];
            if (b != 0xE8 && !(f.type == E8E9 && b == 0xE9))
                continue;
            // `i` is already past the opcode, so this is the operand's place in the file, wrapped
            // at 16 MiB.
            int64_t at = (i + offset) % span;
            int64_t rel = (int32_t)Get32(r, i);
            // Targets within the first 16 MiB become absolute; the ones that
            // would fall past it move below zero.
            if (rel >= -at && rel < span)
                rel = rel < span - at ? rel + at : rel - span;
            uint32_t v = (uint32_t)rel;
            std::memcpy(&r[i], &v, 4);
            // Steps over the operand, so that an 0xE8 byte inside it is not taken for another
            // opcode.
            i += 4;
        }
    } else if (f.type == ARM) {
        for (uint32_t i = 0; i + 3 < n; i += 4) {
            if ((uint8_t)r[i + 3] != 0xEB)
                continue;
            // The low 24 bits of a branch count in words, so the word's index in the file is
            // added: a field of 2 at file position 1004 becomes 2 + 251 = 253. A carry past 24
            // bits is dropped, as three bytes are written back.
            uint32_t v = Get32(r, i) & 0xFFFFFF;
            v += (offset + i) / 4;
            r[i] = char(v), r[i + 1] = char(v >> 8), r[i + 2] = char(v >> 16);
        }
    } else {
        // Stores one channel after the other, each byte as the previous one of its channel minus
        // itself. The bytes 10 20 13 25 in two channels become 246 253, then 236 251. It reads
        // from `plain`, because `r` is being overwritten.
        size_t k = 0;
        for (unsigned c = 0; c < f.channels; c++) {
            uint8_t prev = 0;
            for (uint32_t j = c; j < n; j += f.channels) {
                r[k++] = char(prev - (uint8_t)plain[f.start + j]);
                prev = (uint8_t)plain[f.start + j];
            }
        }
    }
    return r;
}

// ---------------------------------------------------------------- LZ model

// A greedy encoder over one growing history, the way a solid archive's
// files share it: repeated distances first, else the last place the next
// four bytes were seen.
class Encoder {
public:
    Encoder(bool version7, uint64_t maxDist) : layout_(LayoutFor(version7)), maxDist_(maxDist) {}

    // The packed data of the next file, `plain`, with those filters.
    std::string file(const std::string &plain, const std::vector<FilterRange> &filters,
                     size_t symbolsPerBlock = 5000)
    {
        // The window holds what the filters stored.
        std::string stored = plain;
        // The filters must be in order of their start and must not overlap. Each is computed from
        // the plain bytes, so none sees the result of another.
        for (const auto &f : filters)
            stored.replace(f.start, f.length, ForwardFilter(plain, f));
        // Where this file starts in the shared history. Matches may reach back before it, while
        // filter positions are counted from it.
        const size_t begin = hist_.size();
        hist_ += stored;

        std::string out;
        size_t next = 0, count = 0, blocks = 0;
        std::unique_ptr<Symbols> s;
        bool tables = false;
        auto open = [&] {
            s = std::make_unique<Symbols>(layout_);
            // The block count restarts with each file, so a file's first block has its own tables,
            // and the blocks 1, 4, 7 and so on do without.
            tables = blocks % 3 != 1; // every third block uses the tables before it
            if (tables)
                PutTables(s->w, TableLengths(layout_));
        };
        auto close = [&](bool last) {
            BlockOptions o;
            o.tables = tables;
            o.last = last;
            out += Block(s->w, o);
            blocks++;
        };
        open();
        for (size_t i = begin; i < hist_.size();) {
            size_t at = i - begin;
            // A filter starting at 120000 with the default distance is written at the first step
            // past 115000. One step covers at most 4097 + 3 bytes, so 5000 ahead guarantees that
            // the start is not yet passed and `start - at` cannot wrap. A filter waits for those
            // listed before it, even if its own distance is larger.
            while (next < filters.size() && filters[next].start < at + filters[next].ahead) {
                s->filter(uint32_t(filters[next].start - at), filters[next].length, filters[next].type,
                          filters[next].channels);
                next++;
            }
            i += step(*s, i);
            // A new block is opened just when data remains, so the one closed as last after the
            // loop holds symbols, unless the file itself is empty.
            if (++count % symbolsPerBlock == 0 && i < hist_.size()) {
                close(false);
                open();
            }
        }
        close(true);
        return out;
    }

    uint64_t lastDistance() const { return rep_[0]; }

private:
    // The source may run into the bytes being matched, as with distance 1 in a run; the decoder
    // copies byte by byte and gets the same. `cap` must not go past the end of the history.
    size_t matchLength(size_t i, uint64_t dist, size_t cap) const
    {
        size_t n = 0;
        while (n < cap && hist_[i + n] == hist_[i + n - dist])
            n++;
        return n;
    }

    size_t step(Symbols &s, size_t i)
    {
        const size_t left = hist_.size() - i;
        // A distance may go back neither past the start of the history nor past the dictionary.
        const uint64_t reach = std::min<uint64_t>(i, maxDist_);
        size_t bestLen = 0;
        int bestRep = -1;
        // Equal lengths go to the more recent distance, because just a longer match replaces the
        // best one. Slots still at 0 have not been set.
        for (int k = 0; k < 4; k++) {
            if (rep_[k] == 0 || rep_[k] > reach)
                continue;
            size_t n = matchLength(i, rep_[k], std::min<size_t>(left, kMaxSlotLength));
            if (n >= 2 && n > bestLen)
                bestLen = n, bestRep = k;
        }
        uint64_t newDist = 0;
        size_t newLen = 0;
        if (left >= 4) {
            // The product's upper 20 bits are the key. Different bytes can share one, so a hit is
            // a candidate that matchLength() still compares from its first byte.
            uint32_t key = Get32(hist_, i) * 2654435761u >> 12;
            auto it = seen_.find(key);
            if (it != seen_.end() && i - it->second <= reach) {
                newDist = i - it->second;
                // The bonus is not part of the coded length, so a far match may be longer by that
                // much. For the same reason one shorter than 2 plus the bonus cannot be coded and
                // is dropped.
                size_t cap = std::min<size_t>(left, kMaxSlotLength + LengthBonus(newDist));
                newLen = matchLength(i, newDist, cap);
                if (newLen < 2 + LengthBonus(newDist))
                    newLen = 0;
            }
        }
        size_t len;
        // A new distance costs extra bits, so it must beat a repeated one by two bytes or more:
        // against a repeat of 5, a new match of 6 loses and one of 7 wins.
        if (newLen > bestLen + 1) {
            s.match(uint32_t(newLen), newDist);
            // The kept distances have to change exactly as the decoder changes them, or later
            // repeats would name the wrong one. A new distance pushes out the oldest.
            rep_[3] = rep_[2], rep_[2] = rep_[1], rep_[1] = rep_[0], rep_[0] = newDist;
            lastLen_ = uint32_t(newLen);
            len = newLen;
        } else if (bestRep >= 0) {
            uint64_t d = rep_[bestRep];
            // The shortest symbol repeats both values, so length and most recent distance must
            // both agree. It cannot be chosen before the first match, as `lastLen_` is 0 then and
            // a repeat is at least 2 long.
            if (bestRep == 0 && bestLen == lastLen_) {
                s.again();
            } else {
                s.repeat(unsigned(bestRep), uint32_t(bestLen));
                lastLen_ = uint32_t(bestLen);
            }
            // The used distance moves to the front and those before it move back one: using number
            // 2 of a, b, c, d gives c, a, b, d.
            for (int k = bestRep; k > 0; k--)
                rep_[k] = rep_[k - 1];
            rep_[0] = d;
            len = bestLen;
        } else {
            s.literal((uint8_t)hist_[i]);
            len = 1;
        }
        // Positions inside a match are entered too, and a later one replaces an earlier one with
        // the same key, so the lookup offers the nearest place.
        for (size_t j = i; j < i + len && j + 4 <= hist_.size(); j++)
            seen_[Get32(hist_, j) * 2654435761u >> 12] = j;
        return len;
    }

    Layout layout_;
    uint64_t maxDist_;
    // History, lookup, distances and last length carry over from file to file. The packed files
    // must therefore be decoded in the same order, each after the first as solid. The history is
    // never trimmed; `maxDist_` is what keeps matches within the window.
    std::string hist_;
    std::unordered_map<uint32_t, size_t> seen_;
    uint64_t rep_[4] = {};
    uint32_t lastLen_ = 0;
};

// Data with something for every path: runs, near and far repeats (up to
// `far` back), random stretches, x86 calls and ARM branches.
std::string Material(size_t n, uint64_t far, uint32_t seed)
{
    std::string s;
    uint32_t x = seed;
    // Steps the generator and returns its state without the low 8 bits, a value of 24 bits.
    auto rnd = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    while (s.size() < n) {
        switch (rnd() % 7) {
        case 0:
            s.append(1 + rnd() % 300, char(rnd()));
            break;
        case 1:
        case 2:
            if (!s.empty()) {
                size_t back = 1 + rnd() % std::min<uint64_t>(s.size(), rnd() % 2 ? far : 64);
                size_t len = 2 + rnd() % 600;
                // Appends byte by byte, so when `back` is less than `len` the copy reads its own
                // output and makes a repeating pattern.
                for (size_t i = 0; i < len; i++)
                    s += s[s.size() - back];
            }
            break;
        case 3:
            for (int i = rnd() % 200; i > 0; i--)
                s += char(rnd());
            break;
        case 4: // call rel32 with small targets either way
            for (int i = rnd() % 40; i > 0; i--) {
                s += char(rnd() % 3 ? 0xE8 : 0xE9);
                int32_t rel = int32_t(rnd() % 0x40000) - 0x20000;
                s.append((const char *)&rel, 4);
                s.append(rnd() % 6, char(0x90));
            }
            break;
        case 5: // BL
            // Brings the words to a multiple of four from the start of the data, where a filter
            // range that starts on such a multiple looks for them.
            while (s.size() % 4)
                s += '\0';
            for (int i = rnd() % 40; i > 0; i--) {
                // About one word in four has another top byte, which the ARM filter has to leave
                // alone.
                uint32_t word = (rnd() & 0xFFFFFF) | (rnd() % 4 ? 0xEB000000u : 0xE1000000u);
                s.append((const char *)&word, 4);
            }
            break;
        default: // 3-byte samples, slowly changing
            for (int i = rnd() % 500, v = int(rnd()); i > 0; i--, v += int(rnd() % 5) - 2)
                s += char(v), s += char(v >> 2), s += char(v >> 4);
            break;
        }
    }
    // The last case usually overshoots, so the data is cut to exactly `n` bytes.
    s.resize(n);
    return s;
}

// ---------------------------------------------------------------- streams

TEST(Lz50Stream, RoundTripsThroughAWindowThatWrapsManyTimes)
{
    const struct {
        uint64_t dict;
        bool version7;
        size_t piece; // input read size, 0 for all at once
        size_t symbolsPerBlock;
    } cases[] = {
        {128 << 10, false, 0, 5000},
        {128 << 10, true, 0, 5000},
        {256 << 10, false, 3, 700},
        {128 << 10, false, 0, 1000000}, // one block
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dict) + (c.version7 ? " v7" : " v0") + " piece " +
                     std::to_string(c.piece));
        // 1300 KiB is more than ten times the 128 KiB window and five times the 256 KiB one. The
        // encoder may use distances up to the full dictionary, so matches reach the far edge of
        // the window.
        std::string plain = Material(1300 << 10, c.dict, 7);
        Encoder enc(c.version7, c.dict);
        std::string packed = enc.file(plain, {}, c.symbolsPerBlock);
        auto u = MakeUnpacker50(c.dict, c.version7);
        Result r = Decode(*u, packed, plain.size(), false, c.piece, true);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(Diff(r.out, plain), "same");
    }
}

TEST(Lz50Stream, FiltersUndoTheirRangesAnywhereInTheWindow)
{
    const uint64_t dict = 128 << 10;
    std::string plain = Material(900 << 10, dict, 11);
    // Ranges across the window's end (it wraps every 128 KiB or so), one
    // longer than the window and declared further ahead than the window
    // reaches, channel counts from 1 to 32, and neighbours without a gap.
    std::vector<FilterRange> filters = {
        {0, 1000, E8},
        {1000, 3000, ARM},
        {120000, 20000, E8E9},
        {200000, 150001, DELTA, 3},
        {400003, 64, DELTA, 32},
        {500000, 300000, E8, 1, 250000},
        {850000, 30000, ARM},
        {880000, 41600, DELTA, 1},
    };
    Encoder enc(false, dict);
    std::string packed = enc.file(plain, filters);
    auto u = MakeUnpacker50(dict, false);
    Result r = Decode(*u, packed, plain.size(), false);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(Diff(r.out, plain), "same");

    // Positions count from the start of the file, also in a solid one.
    std::string second = Material(200 << 10, dict, 12);
    // Both encoder and unpacker are the ones used for the first file. The starts 5 and 100005
    // count from this file, though the window already holds 900 KiB of output before it.
    std::string packed2 = enc.file(second, {{5, 100000, E8}, {100005, 90000, ARM}});
    r = Decode(*u, packed2, second.size(), true);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(Diff(r.out, second), "same");
}

// The first file is small, so its window is too; the next, solid, one needs
// the whole dictionary and reaches back into the first.
TEST(Lz50Stream, SolidFilesShareWindowDistancesAndTables)
{
    const uint64_t dict = 1 << 20;
    // Both files are cut from one piece of data, so the second has repeats that reach back into
    // the first.
    std::string all = Material(1100 << 10, dict, 3);
    std::string first = all.substr(0, 40000), second = all.substr(40000);
    Encoder enc(false, dict);
    std::string p1 = enc.file(first, {});
    std::string p2 = enc.file(second, {});
    auto u = MakeUnpacker50(dict, false);
    Result r1 = Decode(*u, p1, first.size(), false);
    EXPECT_EQ(r1.rc, 0);
    EXPECT_EQ(Diff(r1.out, first), "same");
    Result r2 = Decode(*u, p2, second.size(), true);
    EXPECT_EQ(r2.rc, 0);
    EXPECT_EQ(Diff(r2.out, second), "same");

    // The same second file, not solid: its references are to nothing.
    auto fresh = MakeUnpacker50(dict, false);
    EXPECT_EQ(Decode(*fresh, p2, second.size(), false).rc, ERAR_BAD_DATA);

    // A solid file whose first block has no tables uses the last ones, and
    // the distance the last file ended with.
    Layout l = LayoutFor(false);
    // No tables are put in front of these symbols; the block relies on those that the unpacker
    // kept from the second file.
    Symbols s(l);
    s.repeat(0, 10);
    for (char c : std::string("tail"))
        s.literal((uint8_t)c);
    BlockOptions o;
    o.tables = false;
    o.last = true;
    std::string want = all;
    // Works out the expected ten bytes by copying from the encoder's last distance, which must
    // equal the one the decoder ended with. `all` can serve as the history because neither file
    // had filters.
    for (int i = 0; i < 10; i++)
        want += want[want.size() - enc.lastDistance()];
    want = want.substr(all.size()) + "tail";
    Result r3 = Decode(*u, Block(s.w, o), 14, true);
    EXPECT_EQ(r3.rc, 0);
    EXPECT_EQ(r3.out, want);
}

TEST(Lz50Stream, EmptyFiles)
{
    Layout l = LayoutFor(false);
    auto u = MakeUnpacker50(128 << 10, false);
    // Tables only, or no packed data at all.
    Result r = Decode(*u, OneBlock(l, [](Symbols &) {}), 0, false);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Decode(*u, "", 0, false).rc, 0);
    // The same empty input is an error as soon as one byte is expected.
    EXPECT_EQ(Decode(*u, "", 1, false).rc, ERAR_BAD_DATA);
}

// Each case a small stream damaged one way; none may decode.
TEST(Lz50Stream, DamagedStreamsAreBadData)
{
    const Layout l = LayoutFor(false);
    auto abc = [](Symbols &s) {
        for (char c : std::string("abcabcabc"))
            s.literal((uint8_t)c);
    };
    auto withTables = [&](const std::vector<uint8_t> &lens, const std::function<void(Symbols &)> &body) {
        Symbols s(l);
        PutTables(s.w, lens);
        body(s);
        BlockOptions o;
        o.last = true;
        return Block(s.w, o);
    };
    const struct {
        const char *what;
        // A function, so each stream is built inside the loop under its trace message.
        std::function<std::string()> stream;
        uint64_t unpSize;
    } cases[] = {
        {"first block without tables",
         [&] {
             Symbols s(l);
             abc(s);
             BlockOptions o;
             o.tables = false;
             o.last = true;
             return Block(s.w, o);
         },
         9},
        {"header checksum",
         [&] {
             Symbols s(l);
             PutTables(s.w, TableLengths(l));
             abc(s);
             BlockOptions o;
             o.last = true;
             // Flips one bit of the checksum and leaves the rest of the block intact.
             o.checksumXor = 1;
             return Block(s.w, o);
         },
         9},
        {"four size bytes",
         [&] {
             Symbols s(l);
             PutTables(s.w, TableLengths(l));
             abc(s);
             BlockOptions o;
             o.last = true;
             // The fourth size byte is zero, so the checksum holds with it or without it, and the
             // count itself is what is wrong.
             o.sizeBytes = 4;
             return Block(s.w, o);
         },
         9},
        {"last symbol past the block's bits",
         [&] {
             Symbols s(l);
             PutTables(s.w, TableLengths(l));
             abc(s);
             BlockOptions o;
             o.last = true;
             // The tables take 2230 bits and the nine literals 81, together 2311, so the last byte
             // has 7 bits in use and the header says 6. The last literal then lacks its final bit.
             o.lastBits = int(s.w.bits() % 8 ? s.w.bits() % 8 : 8) - 1;
             return Block(s.w, o);
         },
         9},
        {"distance before the start",
         [&] { return OneBlock(l, [](Symbols &s) { s.literal('a'), s.match(3, 2); }); }, 4},
        {"repeated distance before any match",
         [&] { return OneBlock(l, [](Symbols &s) { s.literal('a'), s.repeat(0, 2); }); }, 3},
        {"distance past the window",
         [&] {
             return OneBlock(l, [](Symbols &s) {
                 for (int i = 0; i < 300; i++)
                     s.literal('x');
                 s.match(8, 4u << 20);
             });
         },
         303},
        {"more codes than the lengths allow",
         [&] {
             auto lens = TableLengths(l);
             std::fill(lens.begin(), lens.begin() + 306, 8); // 306 codes of 8 bits
             return withTables(lens, abc);
         },
         9},
        {"code given to no symbol",
         [&] {
             auto lens = TableLengths(l);
             std::fill(lens.begin() + 256, lens.begin() + 306, 0); // 9-bit codes 256..511 unused
             // The 256 literals fill the codes 0 to 255 of the 512 possible ones, so 300 is
             // written raw to hit the unused half.
             return withTables(lens, [](Symbols &s) { s.w.put(300, 9); });
         },
         1},
        {"length repeat with nothing before",
         [&] {
             BitWriter w;
             for (int i = 0; i < 20; i++)
                 w.put(5, 4);
             // Symbol 16 repeats the previous length, with its count in the next 3 bits, but here
             // it is the very first one. No output is expected, so the error has to come from
             // reading the tables.
             w.put(16, 5), w.put(0, 3);
             BlockOptions o;
             o.last = true;
             return Block(w, o);
         },
         0},
        {"tables cut short by the block",
         [&] {
             BitWriter w;
             for (int i = 0; i < 20; i++)
                 w.put(5, 4);
             // The block ends after 100 of the 430 lengths.
             for (int i = 0; i < 100; i++)
                 w.put(9, 5);
             BlockOptions o;
             o.last = true;
             return Block(w, o);
         },
         0},
        {"filter of an unknown type",
         [&] { return OneBlock(l, [&](Symbols &s) { s.filter(0, 9, 5), abc(s); }); }, 9},
        {"overlapping filters",
         [&] {
             // No data is written between the two, so both starts count from position 0: the
             // ranges are bytes 0 to 5 and 3 to 8.
             return OneBlock(l, [&](Symbols &s) { s.filter(0, 6, E8), s.filter(3, 6, ARM), abc(s); });
         },
         9},
        {"filter past the end of the file",
         [&] { return OneBlock(l, [&](Symbols &s) { s.filter(4, 100, E8), abc(s); }); }, 9},
        {"more data than the file holds", [&] { return OneBlock(l, abc); }, 8},
        {"less data than the file holds", [&] { return OneBlock(l, abc); }, 10},
        {"no last block", [&] { return OneBlock(l, abc, false); }, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new unpacker for each case, so that no tables or distances from an earlier case can
        // make a damaged stream decode.
        auto u = MakeUnpacker50(128 << 10, false);
        std::string packed = c.stream();
        Result r = Decode(*u, packed, c.unpSize, false);
        EXPECT_EQ(r.rc, ERAR_BAD_DATA);
        EXPECT_LE(r.out.size(), c.unpSize);
    }
}

TEST(Lz50Stream, EveryTruncationIsBadData)
{
    const uint64_t dict = 128 << 10;
    std::string plain = Material(8000, dict, 5);
    Encoder enc(false, dict);
    std::string packed = enc.file(plain, {{100, 3000, E8}, {5000, 2000, DELTA, 4}}, 300);
    auto u = MakeUnpacker50(dict, false);
    // The whole stream must decode first, otherwise the failures below would say nothing about the
    // cut.
    ASSERT_EQ(Decode(*u, packed, plain.size(), false).rc, 0);
    for (size_t n = 0; n < packed.size(); n++) {
        // The unpacker is reused after each failure. As the calls are not solid, what it decoded
        // before must not help a cut stream through.
        Result r = Decode(*u, packed.substr(0, n), plain.size(), false);
        ASSERT_EQ(r.rc, ERAR_BAD_DATA) << n;
    }
}

TEST(Lz50Stream, LastLengthAndDistanceStartUnset)
{
    // The last length is 0 until a match: repeating it adds nothing.
    Layout l = LayoutFor(false);
    auto u = MakeUnpacker50(128 << 10, false);
    // The first repeat adds nothing, the literal gives 1 byte, the match 4 more, and the second
    // repeat another 4: nine in total.
    std::string packed = OneBlock(l, [](Symbols &s) { s.again(), s.literal('z'), s.match(4, 1), s.again(); });
    Result r = Decode(*u, packed, 9, false);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "zzzzzzzzz");
}

} // namespace
