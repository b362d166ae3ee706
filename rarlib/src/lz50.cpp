// The RAR 5.0 decoder: Huffman-coded LZ blocks over a sliding window, and
// the filters (delta, x86 calls, ARM branches) that undo the encoder's
// preprocessing of output ranges.
//
// Positions in the output are counted from the last reset of the window
// (64-bit, "absolute"); the window itself is indexed modulo its size. Filters
// and the write-out work in absolute positions, so ranges that cross the end
// of the window need no handling of their own beyond the copy.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "rararchive.h"
#include "unpack.h"

namespace rarlib {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

constexpr unsigned kMainSyms = 306;
constexpr unsigned kAlignSyms = 16;
constexpr unsigned kLenSyms = 44;
constexpr unsigned kBitLenSyms = 20;
constexpr unsigned kDistSyms0 = 64; // up to 4 GiB distances
constexpr unsigned kDistSyms7 = 80; // the larger dictionaries of version 7
constexpr unsigned kMaxLens = kMainSyms + kDistSyms7 + kAlignSyms + kLenSyms;

constexpr unsigned kQuickBits = 10;
constexpr unsigned kMaxCodeLen = 15;

constexpr size_t kMaxMatch = 0x1001 + 3;      // longest slot length plus the distance bonus
constexpr uint32_t kMaxFilterLen = 0x400000;  // longer ones are ignored, as the encoder never makes them
constexpr size_t kMaxFilters = 8192;          // pending at once; a real stream has a handful

constexpr size_t kInSize = 1 << 17;
constexpr size_t kInPad = 64;    // zeros after the data: a symbol near the end reads them, never past
constexpr size_t kInSafety = 32; // a symbol takes at most 12 bytes; the bit buffer loads up to 16 ahead

constexpr size_t kMinWindow = 64 << 10;
constexpr size_t kOverrun = 32;           // window bytes past the longest distance, for chunked copies
constexpr size_t kWindowSlack = 16 << 10; // room past a small file's size for the last match
constexpr size_t kFlushChunk = 1 << 20;   // write-out granularity
constexpr size_t kStage = 1 << 16;        // delta filter output is staged in pieces this big

enum : uint8_t { FILTER_DELTA = 0, FILTER_E8 = 1, FILTER_E8E9 = 2, FILTER_ARM = 3 };

// ------------------------------------------------------------------ bits

// Most significant bit first. The buffer is refilled a whole number of bytes
// at a time without a branch; the bits below `count` already hold the start
// of the next byte, which the next refill ORs in again unchanged.
struct Bits {
    uint64_t buf = 0;       // valid bits at the top
    unsigned count = 0;     // 0..63
    const uint8_t *p = nullptr; // next byte not wholly in buf

    inline void refill() // then at least 56 bits
    {
        uint64_t v;
        std::memcpy(&v, p, 8);
        buf |= __builtin_bswap64(v) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    inline uint64_t peek(unsigned n) const { return buf >> (64 - n); } // n in 1..count
    inline void skip(unsigned n)
    {
        buf <<= n;
        count -= n;
    }
    inline uint64_t get(unsigned n)
    {
        uint64_t v = peek(n);
        skip(n);
        return v;
    }
};

// ------------------------------------------------------------------ Huffman

// Canonical code from lengths: codes of one length are consecutive, shorter
// codes come first, and within a length the symbols keep their order.
class Huffman {
public:
    // False when the lengths ask for more codes than exist. Codes left over
    // (an incomplete set) are allowed; reading one is an error.
    bool build(const uint8_t *lens, unsigned n)
    {
        unsigned count[kMaxCodeLen + 1] = {};
        for (unsigned i = 0; i < n; i++)
            count[lens[i]]++;
        count[0] = 0;
        uint32_t code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kMaxCodeLen; len++) {
            code = (code + count[len - 1]) << 1;
            if (code + count[len] > (1u << len))
                return false;
            first_[len] = code;
            offset_[len] = (uint16_t)index;
            index += count[len];
            limit_[len] = (code + count[len]) << (kMaxCodeLen - len);
        }
        unsigned next[kMaxCodeLen + 1];
        std::copy(offset_, offset_ + kMaxCodeLen + 1, next);
        for (unsigned i = 0; i < n; i++)
            if (lens[i])
                syms_[next[lens[i]]++] = (uint16_t)i;

        std::memset(quick_, 0, sizeof quick_);
        for (unsigned len = 1; len <= kQuickBits; len++) {
            unsigned span = 1u << (kQuickBits - len);
            for (unsigned k = 0; k < count[len]; k++) {
                uint16_t entry = uint16_t(syms_[offset_[len] + k] << 4 | len);
                uint16_t *q = quick_ + ((first_[len] + k) << (kQuickBits - len));
                for (unsigned j = 0; j < span; j++)
                    q[j] = entry;
            }
        }
        return true;
    }

    // The next symbol, or -1 for a code that was not assigned. Needs 15 bits
    // in b.
    inline int decode(Bits &b) const
    {
        unsigned q = quick_[b.peek(kQuickBits)];
        if (q) [[likely]] {
            b.skip(q & 15);
            return int(q >> 4);
        }
        return decodeLong(b);
    }

private:
    int decodeLong(Bits &b) const
    {
        // The quick table holds every code of up to kQuickBits bits, so this
        // one is longer (or unassigned).
        uint32_t code = uint32_t(b.peek(kMaxCodeLen));
        for (unsigned len = kQuickBits + 1; len <= kMaxCodeLen; len++) {
            if (code < limit_[len]) {
                b.skip(len);
                return syms_[offset_[len] + (code >> (kMaxCodeLen - len)) - first_[len]];
            }
        }
        return -1;
    }

    uint16_t quick_[1u << kQuickBits]; // symbol << 4 | length; 0 for longer codes
    uint32_t limit_[kMaxCodeLen + 1];  // left-aligned end of the codes up to each length
    uint32_t first_[kMaxCodeLen + 1];  // first code of each length
    uint16_t offset_[kMaxCodeLen + 1]; // index in syms_ of that code's symbol
    uint16_t syms_[kMainSyms];
};

// Needs 9 bits in b.
inline uint32_t SlotLength(unsigned slot, Bits &b)
{
    if (slot < 8)
        return slot + 2;
    unsigned extra = slot / 4 - 1;
    return 2 + ((4 | (slot & 3)) << extra) + (uint32_t)b.get(extra);
}

// ------------------------------------------------------------------ decoder

struct Filter {
    uint64_t start; // absolute output position
    uint32_t length;
    uint8_t type;
    uint8_t channels;
};

class Unpack50 final : public Unpacker {
public:
    Unpack50(uint64_t dictBytes, bool version7)
        : dict_(dictBytes), distSyms_(version7 ? kDistSyms7 : kDistSyms0)
    {
    }

    int unpack(PackedSource &in, uint64_t unpSize, bool solid, UnpackedSink &out) override;

private:
    enum { kGo = -1, kDone = -2 };

    int prepareWindow(bool solid);
    int run();
    int slowPath();
    int startBlock();
    int readTables();
    int addFilter(uint64_t produced, uint32_t start, uint32_t length, uint8_t type, uint8_t channels);
    int flush();
    int finish();
    int emit(const uint8_t *data, size_t n);
    void copyOut(uint64_t from, size_t n, uint8_t *dst) const;
    int applyFilter(const Filter &f);
    void refill();
    void setLimits();
    Bits bits() const;
    void setBits(const Bits &b);

    uint64_t bitPos() const { return (base_ + pos_) * 8 + bit_; }
    uint64_t fileProduced() const { return produced_ - fileStart_; }

    // Configuration.
    const uint64_t dict_;
    const unsigned distSyms_;

    // Window.
    std::unique_ptr<uint8_t[]> win_;
    size_t winSize_ = 0;
    size_t unpPtr_ = 0;      // index of the next byte to decode
    uint64_t produced_ = 0;  // bytes decoded since the window was reset
    uint64_t histBase_ = 0;  // oldest absolute position the window still holds
    uint64_t flushed_ = 0;   // bytes taken out of the window (written or filtered)
    bool started_ = false;   // the window holds a previous file

    // Coder state carried from file to file in solid mode.
    uint64_t oldDist_[4] = {};
    uint32_t lastLen_ = 0;
    bool tablesRead_ = false;
    Huffman main_, dist_, align_, len_;

    // Packed input.
    PackedSource *src_ = nullptr;
    std::vector<uint8_t> in_;
    size_t pos_ = 0, top_ = 0;
    unsigned bit_ = 0;
    uint64_t base_ = 0; // stream offset of in_[0]
    bool srcEnd_ = false;

    // Current block.
    bool inBlock_ = false;
    bool lastBlock_ = false;
    uint64_t blockEnd_ = 0; // stream bit position just past the block

    // Limits for the fast loop, set by the slow path.
    size_t limit_ = 0;       // in_ index: decode freely below it
    uint64_t nextCheck_ = 0; // absolute output position that calls the slow path

    // Current file.
    UnpackedSink *sink_ = nullptr;
    uint64_t unpSize_ = 0;
    uint64_t fileStart_ = 0;
    uint64_t fileOut_ = 0; // bytes given to the sink

    // Filters waiting for their data, in order of position.
    std::vector<Filter> filters_;
    size_t filterHead_ = 0;
    std::vector<uint8_t> filterBuf_;
    std::vector<uint8_t> stage_;
};

int Unpack50::unpack(PackedSource &in, uint64_t unpSize, bool solid, UnpackedSink &out)
{
    try {
        if (in_.empty())
            in_.resize(kInSize + kInPad);
        unpSize_ = unpSize;
        if (int r = prepareWindow(solid))
            return r;
    } catch (const std::bad_alloc &) {
        return ERAR_NO_MEMORY;
    }

    src_ = &in;
    sink_ = &out;
    pos_ = top_ = 0;
    bit_ = 0;
    base_ = 0;
    srcEnd_ = false;
    std::memset(in_.data(), 0, kInPad);
    inBlock_ = false;
    lastBlock_ = false;
    // Filters never reach from one file into the next.
    filters_.clear();
    filterHead_ = 0;
    // An earlier file that failed may have left output behind.
    flushed_ = produced_;
    fileStart_ = produced_;
    fileOut_ = 0;
    limit_ = 0;
    nextCheck_ = 0;

    int r;
    try {
        r = run();
        if (r == kDone)
            r = finish();
    } catch (const std::bad_alloc &) {
        r = ERAR_NO_MEMORY;
    }
    src_ = nullptr;
    sink_ = nullptr;
    return r;
}

// The window holds the history a distance may reach plus kOverrun bytes.
int Unpack50::prepareWindow(bool solid)
{
    if (dict_ > SIZE_MAX - kOverrun)
        return ERAR_NO_MEMORY;
    const size_t full = std::max<size_t>(size_t(dict_), kMinWindow);
    if (!solid || !started_) {
        started_ = false;
        // A file on its own needs no more history than its own size.
        size_t want = full;
        if (unpSize_ < want - kWindowSlack)
            want = std::max<size_t>(size_t(unpSize_) + kWindowSlack, kMinWindow);
        if (winSize_ < want + kOverrun) {
            win_.reset();
            winSize_ = 0;
            win_.reset(new (std::nothrow) uint8_t[want + kOverrun]);
            if (!win_)
                return ERAR_NO_MEMORY;
            winSize_ = want + kOverrun;
        }
        unpPtr_ = 0;
        produced_ = histBase_ = flushed_ = 0;
        for (auto &d : oldDist_)
            d = UINT64_MAX; // any use of them fails the distance check
        lastLen_ = 0;
        tablesRead_ = false;
        started_ = true;
        return 0;
    }
    if (winSize_ < full + kOverrun) {
        // The window was sized for a small file; this one builds on it.
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[full + kOverrun]);
        if (!bigger)
            return ERAR_NO_MEMORY;
        size_t keep = (size_t)std::min<uint64_t>(produced_ - histBase_, winSize_ - kOverrun);
        size_t from = unpPtr_ >= keep ? unpPtr_ - keep : unpPtr_ + winSize_ - keep;
        size_t first = std::min(keep, winSize_ - from);
        std::memcpy(bigger.get(), win_.get() + from, first);
        std::memcpy(bigger.get() + first, win_.get(), keep - first);
        win_ = std::move(bigger);
        winSize_ = full + kOverrun;
        unpPtr_ = keep;
        histBase_ = produced_ - keep;
    }
    return 0;
}

// The hot loop keeps its state in locals: stores into the window are byte
// stores, which the compiler must otherwise assume change every member.
int Unpack50::run()
{
    uint8_t *const win = win_.get();
    const size_t W = winSize_;
    const size_t maxDist = W - kOverrun;
    Bits b = bits();
    const uint8_t *limit = in_.data() + limit_;
    size_t wp = unpPtr_;
    uint64_t produced = produced_;
    uint64_t nextCheck = nextCheck_;
    uint64_t d0 = oldDist_[0], d1 = oldDist_[1], d2 = oldDist_[2], d3 = oldDist_[3];
    uint32_t lastLen = lastLen_;

    auto save = [&] {
        setBits(b);
        unpPtr_ = wp;
        produced_ = produced;
        oldDist_[0] = d0, oldDist_[1] = d1, oldDist_[2] = d2, oldDist_[3] = d3;
        lastLen_ = lastLen;
    };

    for (;;) {
        // b.p runs up to 8 bytes ahead of the bits in use, so the limit is
        // met a little early; the slow path then goes a symbol at a time.
        if (b.p >= limit || produced >= nextCheck) [[unlikely]] {
            save();
            int r = slowPath();
            if (r != kGo)
                return r;
            b = bits();
            limit = in_.data() + limit_;
            nextCheck = nextCheck_;
        }

        b.refill();
        int sym = main_.decode(b);
        if (sym < 256) [[likely]] {
            if (sym < 0) {
                save();
                return ERAR_BAD_DATA;
            }
            win[wp] = (uint8_t)sym;
            if (++wp == W)
                wp = 0;
            produced++;
            continue;
        }

        uint32_t len;
        uint64_t dist;
        if (sym >= 262) {
            len = SlotLength(unsigned(sym - 262), b);
            b.refill();
            int slot = dist_.decode(b);
            if (slot < 0) {
                save();
                return ERAR_BAD_DATA;
            }
            if (slot < 4) {
                dist = unsigned(slot) + 1;
            } else {
                unsigned extra = unsigned(slot) / 2 - 1;
                dist = 1 + (uint64_t(2 | (slot & 1)) << extra);
                if (extra >= 4) {
                    if (extra > 4)
                        dist += b.get(extra - 4) << 4;
                    b.refill();
                    int low = align_.decode(b);
                    if (low < 0) {
                        save();
                        return ERAR_BAD_DATA;
                    }
                    dist += unsigned(low);
                } else {
                    dist += b.get(extra);
                }
            }
            // Far matches are never short: the encoder leaves out what it
            // would not have used.
            len += (dist > 0x100) + (dist > 0x2000) + (dist > 0x40000);
            d3 = d2, d2 = d1, d1 = d0, d0 = dist;
            lastLen = len;
        } else if (sym == 256) {
            auto number = [&] { // 1 to 4 bytes, low first
                b.refill();
                unsigned bytes = unsigned(b.get(2)) + 1;
                uint32_t v = 0;
                for (unsigned i = 0; i < bytes; i++)
                    v |= uint32_t(b.get(8)) << (8 * i);
                return v;
            };
            uint32_t start = number();
            uint32_t length = number();
            uint8_t type = (uint8_t)b.get(3);
            uint8_t channels = 0;
            if (type == FILTER_DELTA)
                channels = uint8_t(b.get(5) + 1);
            if (int r = addFilter(produced, start, length, type, channels)) {
                save();
                return r;
            }
            continue;
        } else if (sym == 257) {
            if (lastLen == 0)
                continue;
            len = lastLen;
            dist = d0;
        } else {
            switch (sym) {
            case 258:
                dist = d0;
                break;
            case 259:
                dist = d1;
                d1 = d0;
                break;
            case 260:
                dist = d2;
                d2 = d1, d1 = d0;
                break;
            default:
                dist = d3;
                d3 = d2, d2 = d1, d1 = d0;
                break;
            }
            d0 = dist;
            b.refill();
            int slot = len_.decode(b);
            if (slot < 0) {
                save();
                return ERAR_BAD_DATA;
            }
            len = SlotLength(unsigned(slot), b);
            lastLen = len;
        }

        // Only what this window still holds of the data decoded so far.
        if (dist > maxDist || dist > produced - histBase_) [[unlikely]] {
            save();
            return ERAR_BAD_DATA;
        }
        size_t d = (size_t)dist;
        size_t src = wp >= d ? wp - d : wp + W - d;
        if (wp + len + 16 <= W && src + len + 16 <= W) [[likely]] {
            // Chunks may write up to 15 bytes past the match: those bytes lie
            // further back than any distance allowed (kOverrun) and are
            // decoded again before they come within reach.
            uint8_t *dp = win + wp;
            const uint8_t *sp = win + src;
            if (d >= 16 || src > wp) {
                // A source ahead in the window is at least kOverrun ahead.
                for (size_t i = 0; i < len; i += 16)
                    std::memcpy(dp + i, sp + i, 16);
            } else if (d >= 8) {
                for (size_t i = 0; i < len; i += 8)
                    std::memcpy(dp + i, sp + i, 8);
            } else if (d == 1) {
                std::memset(dp, *sp, len);
            } else {
                for (size_t n = len; n; n--)
                    *dp++ = *sp++;
            }
            wp += len;
        } else {
            for (size_t n = len; n; n--) {
                win[wp] = win[src];
                if (++wp == W)
                    wp = 0;
                if (++src == W)
                    src = 0;
            }
        }
        produced += len;
    }
}

Bits Unpack50::bits() const
{
    Bits b;
    b.p = in_.data() + pos_;
    b.refill();
    b.skip(bit_);
    return b;
}

void Unpack50::setBits(const Bits &b)
{
    size_t at = size_t(b.p - in_.data()) * 8 - b.count;
    pos_ = at >> 3;
    bit_ = unsigned(at & 7);
}

// Everything the fast loop does not check for itself: the end of the block
// or of the buffered input, and the write-out. kGo when one more symbol may
// be decoded.
int Unpack50::slowPath()
{
    for (;;) {
        if (fileProduced() > unpSize_)
            return ERAR_BAD_DATA; // more data than the file holds
        if (produced_ - flushed_ >= std::min(winSize_ - 2 * kMaxMatch, kFlushChunk))
            if (int r = flush())
                return r;
        if (!inBlock_) {
            int r = startBlock();
            if (r != kGo)
                return r;
            continue;
        }
        uint64_t at = bitPos();
        if (srcEnd_ && at > (base_ + top_) * 8)
            return ERAR_BAD_DATA; // decoded from the zeros past the packed data
        if (at > blockEnd_)
            return ERAR_BAD_DATA; // the last symbol reached past the block
        if (at == blockEnd_) {
            if (lastBlock_)
                return kDone;
            inBlock_ = false;
            continue;
        }
        if (!srcEnd_ && pos_ + kInSafety > top_)
            refill();
        if (pos_ >= top_)
            return ERAR_BAD_DATA; // the block goes on past the packed data
        setLimits();
        return kGo;
    }
}

void Unpack50::setLimits()
{
    size_t lim = srcEnd_ ? top_ : top_ - kInSafety;
    // The byte with the block's last bit is decoded a symbol at a time, so
    // that the slow path sees where each one ends.
    uint64_t last = (blockEnd_ - 1) / 8 - base_;
    limit_ = (size_t)std::min<uint64_t>(lim, last);
    uint64_t flushAt = flushed_ + std::min(winSize_ - 2 * kMaxMatch, kFlushChunk);
    uint64_t endAt = unpSize_ < UINT64_MAX - fileStart_ ? fileStart_ + unpSize_ + 1 : UINT64_MAX;
    nextCheck_ = std::min(flushAt, endAt);
}

void Unpack50::refill()
{
    size_t keep = pos_ < top_ ? top_ - pos_ : 0;
    std::memmove(in_.data(), in_.data() + pos_, keep);
    base_ += pos_;
    pos_ = 0;
    top_ = keep;
    while (!srcEnd_ && top_ < kInSize) {
        size_t n = src_->read(std::span<uint8_t>(in_.data() + top_, kInSize - top_));
        if (n == 0)
            srcEnd_ = true;
        top_ += std::min(n, kInSize - top_);
    }
    std::memset(in_.data() + top_, 0, kInPad);
}

int Unpack50::startBlock()
{
    if (bit_) {
        bit_ = 0;
        pos_++;
    }
    if (!srcEnd_ && pos_ + kInSafety > top_)
        refill();
    if (pos_ >= top_) {
        // Packed data that ends between blocks without saying which was the
        // last: good only when the file is whole.
        return fileProduced() == unpSize_ ? int(kDone) : int(ERAR_BAD_DATA);
    }
    const uint8_t *h = in_.data() + pos_;
    uint8_t flags = h[0];
    unsigned sizeBytes = ((flags >> 3) & 3) + 1;
    if (sizeBytes == 4 || pos_ + 2 + sizeBytes > top_)
        return ERAR_BAD_DATA;
    uint32_t size = 0;
    for (unsigned i = 0; i < sizeBytes; i++)
        size |= uint32_t(h[2 + i]) << (8 * i);
    uint8_t check = uint8_t(0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16));
    if (check != h[1])
        return ERAR_BAD_DATA;
    pos_ += 2 + sizeBytes;
    uint64_t start = (base_ + pos_) * 8;
    // The low bits of the flags tell how many bits of the last byte count.
    blockEnd_ = size ? start + uint64_t(size - 1) * 8 + (flags & 7) + 1 : start;
    lastBlock_ = (flags & 0x40) != 0;
    if (flags & 0x80) {
        if (int r = readTables())
            return r;
    } else if (!tablesRead_) {
        return ERAR_BAD_DATA;
    }
    inBlock_ = true;
    return kGo;
}

int Unpack50::readTables()
{
    tablesRead_ = false;
    if (!srcEnd_ && pos_ + kInSafety > top_)
        refill();
    Bits b = bits();
    // 20 lengths of 4 bits, some with 4 more: within the 56 of one refill
    // and the kInSafety bytes buffered.
    b.refill();
    uint8_t bitLens[kBitLenSyms];
    for (unsigned i = 0; i < kBitLenSyms;) {
        if (b.count < 8)
            b.refill();
        uint8_t v = (uint8_t)b.get(4);
        if (v == 15) {
            unsigned zeros = (unsigned)b.get(4);
            if (zeros == 0) {
                bitLens[i++] = 15;
            } else {
                for (zeros += 2; zeros && i < kBitLenSyms; zeros--)
                    bitLens[i++] = 0;
            }
        } else {
            bitLens[i++] = v;
        }
    }
    Huffman bitLenCode;
    if (!bitLenCode.build(bitLens, kBitLenSyms))
        return ERAR_BAD_DATA;

    uint8_t lens[kMaxLens];
    const unsigned total = kMainSyms + distSyms_ + kAlignSyms + kLenSyms;
    for (unsigned i = 0; i < total;) {
        setBits(b);
        if (!srcEnd_ && pos_ + kInSafety > top_)
            refill();
        if (pos_ > top_)
            return ERAR_BAD_DATA;
        b = bits();
        int v = bitLenCode.decode(b);
        if (v < 0)
            return ERAR_BAD_DATA;
        if (v < 16) {
            lens[i++] = (uint8_t)v;
            continue;
        }
        unsigned n = (v & 1) ? unsigned(b.get(7)) + 11 : unsigned(b.get(3)) + 3;
        if (v < 18) {
            if (i == 0)
                return ERAR_BAD_DATA; // nothing to repeat
            for (; n && i < total; n--, i++)
                lens[i] = lens[i - 1];
        } else {
            for (; n && i < total; n--)
                lens[i++] = 0;
        }
    }
    setBits(b);
    if (bitPos() > blockEnd_ || bitPos() > (base_ + top_) * 8)
        return ERAR_BAD_DATA;
    const uint8_t *l = lens;
    if (!main_.build(l, kMainSyms) || !dist_.build(l + kMainSyms, distSyms_) ||
        !align_.build(l + kMainSyms + distSyms_, kAlignSyms) ||
        !len_.build(l + kMainSyms + distSyms_ + kAlignSyms, kLenSyms))
        return ERAR_BAD_DATA;
    tablesRead_ = true;
    return 0;
}

int Unpack50::addFilter(uint64_t produced, uint32_t start, uint32_t length, uint8_t type, uint8_t channels)
{
    if (type > FILTER_ARM)
        return ERAR_BAD_DATA;
    if (length == 0 || length > kMaxFilterLen)
        return 0;
    Filter f{produced + start, length, type, channels};
    if (filterHead_ < filters_.size()) {
        const Filter &prev = filters_.back();
        if (f.start < prev.start + prev.length)
            return ERAR_BAD_DATA; // ranges overlap or go backwards
        if (filters_.size() - filterHead_ >= kMaxFilters)
            return ERAR_BAD_DATA;
    } else {
        filters_.clear();
        filterHead_ = 0;
    }
    filters_.push_back(f);
    return 0;
}

void Unpack50::copyOut(uint64_t from, size_t n, uint8_t *dst) const
{
    size_t back = size_t(produced_ - from);
    size_t i = unpPtr_ >= back ? unpPtr_ - back : unpPtr_ + winSize_ - back;
    size_t first = std::min(n, winSize_ - i);
    std::memcpy(dst, win_.get() + i, first);
    std::memcpy(dst + first, win_.get(), n - first);
}

int Unpack50::emit(const uint8_t *data, size_t n)
{
    uint64_t room = unpSize_ - fileOut_;
    size_t take = (size_t)std::min<uint64_t>(n, room);
    if (take && !sink_->write(std::span<const uint8_t>(data, take)))
        return ERAR_EWRITE;
    fileOut_ += take;
    return 0;
}

// Takes everything decoded out of the window: plain ranges to the sink,
// filtered ranges into the filter's buffer until it is complete.
int Unpack50::flush()
{
    while (flushed_ < produced_) {
        const Filter *f = filterHead_ < filters_.size() ? &filters_[filterHead_] : nullptr;
        if (f && flushed_ >= f->start) {
            if (flushed_ == f->start && filterBuf_.size() < f->length)
                filterBuf_.resize(f->length);
            uint64_t end = f->start + f->length;
            size_t n = (size_t)(std::min(produced_, end) - flushed_);
            copyOut(flushed_, n, filterBuf_.data() + (flushed_ - f->start));
            flushed_ += n;
            if (flushed_ == end) {
                if (int r = applyFilter(*f))
                    return r;
                filterHead_++;
            }
            continue;
        }
        uint64_t upto = f && f->start < produced_ ? f->start : produced_;
        size_t n = size_t(upto - flushed_);
        size_t back = size_t(produced_ - flushed_);
        size_t i = unpPtr_ >= back ? unpPtr_ - back : unpPtr_ + winSize_ - back;
        size_t first = std::min(n, winSize_ - i);
        if (int r = emit(win_.get() + i, first))
            return r;
        if (int r = emit(win_.get(), n - first))
            return r;
        flushed_ = upto;
    }
    filters_.erase(filters_.begin(), filters_.begin() + (ptrdiff_t)filterHead_);
    filterHead_ = 0;
    return 0;
}

int Unpack50::applyFilter(const Filter &f)
{
    uint8_t *data = filterBuf_.data();
    const uint32_t size = f.length;
    // Addresses count from the start of the file, in 32 bits.
    const uint32_t fileOffset = uint32_t(f.start - fileStart_);
    switch (f.type) {
    case FILTER_E8:
    case FILTER_E8E9: {
        const uint32_t kSpan = 0x1000000;
        const uint8_t mask = f.type == FILTER_E8E9 ? 0xFE : 0xFF; // E8, or E8 and E9
        for (uint32_t i = 0; i + 4 < size;) {
            if ((data[i++] & mask) != 0xE8)
                continue;
            uint32_t at = (i + fileOffset) % kSpan;
            uint32_t addr;
            std::memcpy(&addr, data + i, 4);
            // The encoder made the relative targets in [-at, kSpan - at)
            // absolute by adding the position, and moved those that would
            // pass kSpan below zero; everything else it left alone.
            if (addr & 0x80000000) {
                if (((addr + at) & 0x80000000) == 0)
                    addr += kSpan;
            } else if ((addr - kSpan) & 0x80000000) {
                addr -= at;
            }
            std::memcpy(data + i, &addr, 4);
            i += 4;
        }
        return emit(data, size);
    }
    case FILTER_ARM: {
        for (uint32_t i = 0; i + 3 < size; i += 4) {
            uint8_t *d = data + i;
            if (d[3] != 0xEB) // BL, always
                continue;
            uint32_t offset = d[0] | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
            offset -= (fileOffset + i) / 4;
            d[0] = uint8_t(offset);
            d[1] = uint8_t(offset >> 8);
            d[2] = uint8_t(offset >> 16);
        }
        return emit(data, size);
    }
    case FILTER_DELTA: {
        // Each channel's bytes are stored together, as differences.
        const unsigned channels = f.channels;
        uint32_t from[32];
        uint8_t prev[32] = {};
        uint32_t at = 0;
        for (unsigned c = 0; c < channels; c++) {
            from[c] = at;
            at += c < size ? (size - c + channels - 1) / channels : 0;
        }
        if (stage_.size() < kStage)
            stage_.resize(kStage);
        size_t fill = 0;
        for (uint32_t row = 0; row * channels < size; row++) {
            for (unsigned c = 0; c < channels && row * channels + c < size; c++) {
                prev[c] = uint8_t(prev[c] - data[from[c] + row]);
                stage_[fill++] = prev[c];
            }
            if (fill + channels > kStage) {
                if (int r = emit(stage_.data(), fill))
                    return r;
                fill = 0;
            }
        }
        return emit(stage_.data(), fill);
    }
    }
    return ERAR_BAD_DATA;
}

int Unpack50::finish()
{
    if (int r = flush())
        return r;
    if (filterHead_ < filters_.size() && flushed_ > filters_[filterHead_].start)
        return ERAR_BAD_DATA; // a filter reaches past the end of the file
    if (fileProduced() != unpSize_)
        return ERAR_BAD_DATA;
    return 0;
}

} // namespace

std::unique_ptr<Unpacker> MakeUnpacker50(uint64_t dictBytes, bool version7)
{
    return std::make_unique<Unpack50>(dictBytes, version7);
}

} // namespace rarlib
