// Decoder of RAR 2.9-4.x compressed data: blocks of LZ coding with Huffman
// tables, or of PPMd (ppmd.cpp), in one bit stream; filters (filters29.cpp)
// change ranges of the output after decoding.
#include <algorithm>
#include <cstring>
#include <new>

#include "filters29.h"
#include "ppmd.h"
#include "rararchive.h"
#include "unpack.h"

namespace rarlib {
namespace {

constexpr size_t kMainSize = 299;  // 256 literals, 13 codes, 28 match lengths
constexpr size_t kDistSize = 60;
constexpr size_t kLowSize = 17;    // low 4 distance bits; 16 repeats the last
constexpr size_t kRepSize = 28;
constexpr size_t kTablesSize = kMainSize + kDistSize + kLowSize + kRepSize;
constexpr size_t kLevelSize = 20;  // the code that codes the table lengths

constexpr size_t kMinWindow = 0x10000;
constexpr size_t kMaxWindow = 0x400000; // the longest distance the format has
constexpr uint32_t kMaxStep = 288;      // most bytes one code adds (PPM match: 255 + 32)

constexpr size_t kInSize = 0x10000;
constexpr size_t kInPad = 64;           // zeros after the input for reads ahead
constexpr size_t kInMargin = 32;        // every step reads less than this

const uint8_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16,  20,
                              24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
    uint32_t base[kDistSize];
    uint8_t bits[kDistSize];
    constexpr DistanceSlots() : base(), bits()
    {
        // Slots per bit count: four of 0 bits, two each of 1..15, fourteen of
        // 16 and twelve of 18: 4 MiB in all.
        const uint8_t perBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        uint32_t dist = 0;
        size_t slot = 0;
        for (unsigned b = 0; b < 19; b++)
            for (unsigned j = 0; j < perBits[b]; j++, slot++, dist += 1u << b) {
                base[slot] = dist;
                bits[slot] = (uint8_t)b;
            }
    }
};
constexpr DistanceSlots kDist;

inline uint32_t Load32BE(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

inline uint64_t Load64BE(const uint8_t *p)
{
    return ((uint64_t)Load32BE(p) << 32) | Load32BE(p + 4);
}

// Canonical Huffman code of up to 15 bits, codes read from the highest bit.
// Codes of up to kQuick bits come from one table look-up.
class Huffman {
public:
    static constexpr unsigned kQuick = 12;

    // False for lengths that overfill the code space; an incomplete code
    // is fine until one of its missing codes turns up.
    bool build(const uint8_t *lengths, size_t n)
    {
        unsigned count[16] = {};
        for (size_t i = 0; i < n; i++)
            count[lengths[i]]++;
        count[0] = 0;
        uint32_t code = 0;
        uint16_t next[16];
        unsigned index = 0;
        limit_[0] = 0;
        for (unsigned len = 1; len < 16; len++) {
            first_[len] = next[len] = (uint16_t)index;
            index += count[len];
            code += count[len];
            if (code > (1u << len))
                return false;
            limit_[len] = code << (16 - len);
            code <<= 1;
        }
        for (size_t i = 0; i < n; i++)
            if (lengths[i])
                sorted_[next[lengths[i]]++] = (uint16_t)i;

        std::memset(quick_, 0, sizeof quick_);
        for (unsigned len = 1; len <= kQuick; len++) {
            uint32_t c = limit_[len - 1] >> (16 - len);
            for (unsigned k = first_[len]; k < first_[len] + count[len]; k++, c++) {
                uint16_t entry = (uint16_t)((len << 9) | sorted_[k]);
                uint32_t from = c << (kQuick - len), to = (c + 1) << (kQuick - len);
                for (uint32_t e = from; e < to; e++)
                    quick_[e] = entry;
            }
        }
        return true;
    }

    // The symbol for the next 16 bits and its length; -1 for no code.
    int decode(uint32_t bits, unsigned &len) const
    {
        if (uint16_t e = quick_[bits >> (16 - kQuick)]) {
            len = e >> 9;
            return e & 0x1FF;
        }
        unsigned l = kQuick + 1; // no code of kQuick bits or fewer starts so
        while (l < 16 && bits >= limit_[l])
            l++;
        if (l == 16)
            return -1;
        len = l;
        return sorted_[first_[l] + ((bits - limit_[l - 1]) >> (16 - l))];
    }

private:
    uint16_t quick_[1 << kQuick];
    uint32_t limit_[16];  // past the last code of each length, 16 bits left-aligned
    uint16_t first_[16];  // sorted_ index of the first code of each length
    uint16_t sorted_[kMainSize];
};

class Unpack29 final : public Unpacker {
public:
    explicit Unpack29(uint64_t dictBytes)
    {
        size_t w = kMinWindow;
        while (w < kMaxWindow && w < dictBytes)
            w <<= 1;
        winSize_ = w;
        mask_ = w - 1;
    }

    int unpack(PackedSource &in, uint64_t unpSize, bool solid, UnpackedSink &out) override;

private:
    enum Step { kGoOn, kFileEnd, kBad };
    enum class Block { Lz, Ppm };

    class Bytes final : public ByteIn {
    public:
        explicit Bytes(Unpack29 &u) : u_(u) {}
        int getByte() override { return u_.nextByte(); }

    private:
        Unpack29 &u_;
    };

    void resetStream();
    int decodeFile();
    Step runLz();
    Step runPpm();
    void finishFile();

    // input
    bool refill();
    bool ensure() { return addr_ < checkAt_ || refill(); }
    uint32_t peek16() const { return (Load32BE(in_ + addr_) << bit_) >> 16; }
    void skip(unsigned n)
    {
        bit_ += n;
        addr_ += bit_ >> 3;
        bit_ &= 7;
    }
    uint32_t bits(unsigned n)
    {
        uint32_t v = peek16() >> (16 - n);
        skip(n);
        return v;
    }
    int nextByte();

    // block structure
    bool readTables();
    bool readPpmHeader();
    Step endOfBlock();
    bool readFilter();
    bool readFilterPpm();
    int ppmChar() { return ppmValid_ ? ppm_->decodeChar() : -1; }

    // window and output
    int flush();
    bool emit(uint64_t from, uint64_t to);
    bool emitFiltered(const uint8_t *data, uint64_t start, uint32_t len);

    size_t winSize_, mask_;
    std::unique_ptr<uint8_t[]> win_;
    uint64_t pos_ = 0;      // bytes decoded since the stream started
    uint64_t flushed_ = 0;  // bytes of those written or taken by a filter
    uint64_t fileStart_ = 0, fileEnd_ = 0;
    uint64_t written_ = 0;
    UnpackedSink *out_ = nullptr;
    bool writeFailed_ = false;
    bool started_ = false, broken_ = false;

    PackedSource *src_ = nullptr;
    uint8_t in_[kInSize + kInPad];
    size_t addr_ = 0, top_ = 0, checkAt_ = 0;
    unsigned bit_ = 0;
    bool eof_ = false;
    unsigned pastEnd_ = 0; // bytes the PPM decoder asked for after the end

    Block block_ = Block::Lz;
    bool tablesRead_ = false;
    bool lzValid_ = false; // the LZ tables were built
    uint8_t oldTable_[kTablesSize] = {};
    Huffman main_, dist_, low_, rep_;
    uint32_t oldDist_[4] = {};
    uint32_t lastDist_ = 0, lastLength_ = 0;
    uint32_t prevLow_ = 0, lowRep_ = 0;

    std::unique_ptr<Ppmd7H> ppm_;
    bool ppmValid_ = false;
    int esc_ = 2;
    Bytes bytes_{*this};

    FilterSet29 filters_;
    std::unique_ptr<uint8_t[]> filterMem_;
    uint32_t copied_ = 0; // bytes of the first pending filter's block in filterMem_
    std::unique_ptr<uint8_t[]> record_; // a filter record being read
};

void Unpack29::resetStream()
{
    pos_ = flushed_ = 0;
    block_ = Block::Lz;
    tablesRead_ = lzValid_ = false;
    std::memset(oldTable_, 0, sizeof oldTable_);
    std::memset(oldDist_, 0, sizeof oldDist_);
    lastDist_ = lastLength_ = prevLow_ = lowRep_ = 0;
    ppmValid_ = false;
    esc_ = 2;
    filters_.reset();
    copied_ = 0;
}

int Unpack29::unpack(PackedSource &in, uint64_t unpSize, bool solid, UnpackedSink &out)
{
    if (!win_) {
        win_.reset(new (std::nothrow) uint8_t[winSize_]);
        record_.reset(new (std::nothrow) uint8_t[0x10000]);
        if (!win_ || !record_) {
            win_.reset();
            return ERAR_NO_MEMORY;
        }
    }
    if (!solid || !started_) {
        resetStream();
        broken_ = false;
    } else if (broken_) {
        return ERAR_BAD_DATA; // the state the previous file left is of no use
    }
    started_ = true;
    filters_.clearPending();
    copied_ = 0;

    src_ = &in;
    out_ = &out;
    addr_ = top_ = checkAt_ = 0;
    bit_ = 0;
    eof_ = false;
    pastEnd_ = 0;
    writeFailed_ = false;
    written_ = 0;
    fileStart_ = pos_;
    fileEnd_ = pos_ + std::min<uint64_t>(unpSize, UINT64_MAX / 2);

    int r = 0;
    refill();
    if (unpSize != 0 || top_ != 0) // an empty file without data leaves the state alone
        r = decodeFile();
    if (r == 0 && written_ != unpSize)
        r = ERAR_BAD_DATA;
    if (writeFailed_)
        r = ERAR_EWRITE;
    if (r)
        broken_ = true;
    src_ = nullptr;
    out_ = nullptr;
    return r;
}

int Unpack29::decodeFile()
{
    if (!tablesRead_ && !readTables())
        return ERAR_BAD_DATA;
    while (pos_ < fileEnd_) {
        if (pos_ - flushed_ >= winSize_ - kMaxStep) {
            if (int r = flush())
                return r;
        }
        Step s = block_ == Block::Lz ? runLz() : runPpm();
        if (s == kBad)
            return ERAR_BAD_DATA;
        if (s == kFileEnd)
            break;
    }
    if (pos_ >= fileEnd_)
        finishFile();
    return flush();
}

// The file's bytes are all there; takes the end-of-file code that usually
// follows, as it says whether the next file of a solid stream starts with
// new tables.
void Unpack29::finishFile()
{
    if (block_ == Block::Ppm) {
        if (pastEnd_ == 0 && ppmChar() == esc_) {
            int next = ppmChar();
            if (next == 0 && !readTables())
                tablesRead_ = false;
        }
        return;
    }
    if (!lzValid_ || !ensure())
        return;
    unsigned len;
    if (main_.decode(peek16(), len) == 256) {
        skip(len);
        if (endOfBlock() == kBad)
            tablesRead_ = false;
    }
}

// ----------------------------------------------------------------- input

bool Unpack29::refill()
{
    if (!eof_ && addr_ >= checkAt_) {
        size_t keep = top_ - addr_;
        std::memmove(in_, in_ + addr_, keep);
        top_ = keep;
        addr_ = 0;
        while (top_ < kInSize) {
            size_t n = src_->read(std::span<uint8_t>(in_ + top_, kInSize - top_));
            if (n == 0) {
                eof_ = true;
                break;
            }
            top_ += std::min(n, kInSize - top_);
        }
        std::memset(in_ + top_, 0, kInPad);
        checkAt_ = eof_ ? top_ : top_ - kInMargin;
    }
    // Past the end only by a code that ran into the padding.
    return !eof_ || addr_ <= top_;
}

int Unpack29::nextByte()
{
    if (addr_ >= checkAt_) {
        refill();
        if (addr_ >= top_) {
            pastEnd_++;
            return -1;
        }
    }
    return in_[addr_++];
}

// ---------------------------------------------------------- block headers

bool Unpack29::readTables()
{
    if (bit_) {
        bit_ = 0;
        addr_++;
    }
    if (!ensure())
        return false;
    uint32_t head = peek16();
    if (head & 0x8000)
        return readPpmHeader();

    block_ = Block::Lz;
    lzValid_ = false;
    prevLow_ = lowRep_ = 0;
    if (!(head & 0x4000))
        std::memset(oldTable_, 0, sizeof oldTable_);
    skip(2);

    uint8_t level[kLevelSize];
    for (size_t i = 0; i < kLevelSize;) {
        uint32_t len = bits(4);
        if (len == 15) {
            uint32_t zeros = bits(4);
            if (zeros == 0) {
                level[i++] = 15;
            } else {
                for (zeros += 2; zeros && i < kLevelSize; zeros--)
                    level[i++] = 0;
            }
        } else {
            level[i++] = (uint8_t)len;
        }
    }
    Huffman levels;
    if (!levels.build(level, kLevelSize))
        return false;

    uint8_t table[kTablesSize];
    for (size_t i = 0; i < kTablesSize;) {
        if (!ensure())
            return false;
        unsigned len;
        int n = levels.decode(peek16(), len);
        if (n < 0)
            return false;
        skip(len);
        if (n < 16) {
            table[i] = (uint8_t)((n + oldTable_[i]) & 0xF);
            i++;
            continue;
        }
        uint32_t count = (n & 1) ? bits(7) + 11 : bits(3) + 3;
        if (n < 18) { // repeat the previous length
            if (i == 0)
                return false;
            for (; count && i < kTablesSize; count--, i++)
                table[i] = table[i - 1];
        } else {
            for (; count && i < kTablesSize; count--)
                table[i++] = 0;
        }
    }
    if (!ensure())
        return false;
    tablesRead_ = true;
    const uint8_t *t = table;
    if (!main_.build(t, kMainSize) || !dist_.build(t += kMainSize, kDistSize) ||
        !low_.build(t += kDistSize, kLowSize) || !rep_.build(t += kLowSize, kRepSize))
        return false;
    std::memcpy(oldTable_, table, sizeof table);
    lzValid_ = true;
    return true;
}

// A PPM block starts on a byte: flags (0x80 PPM, 0x40 new escape byte,
// 0x20 new model, the low bits the model order), then the model's memory in
// MiB less one with a new model, the escape byte if it changes, then the
// range coder's bytes.
bool Unpack29::readPpmHeader()
{
    uint32_t flags = bits(8);
    uint32_t memory = 0;
    const bool restart = flags & 0x20;
    if (restart)
        memory = bits(8);
    else if (!ppmValid_)
        return false;
    if (flags & 0x40)
        esc_ = (int)bits(8);
    if (!ensure())
        return false;
    if (restart) {
        ppmValid_ = false;
        unsigned order = (flags & 0x1F) + 1;
        if (order > 16)
            order = 16 + (order - 16) * 3;
        if (order == 1)
            return false;
        if (!ppm_)
            ppm_ = std::make_unique<Ppmd7H>();
        if (!ppm_->restart(order, (size_t)(memory + 1) << 20))
            return false;
        ppmValid_ = true;
    }
    block_ = Block::Ppm;
    return ppm_->startDecoder(bytes_);
}

// After code 256: "1" new tables follow, "00" end of file, "01" end of file
// and the next file of the stream starts with new tables.
Unpack29::Step Unpack29::endOfBlock()
{
    uint32_t b = peek16();
    if (b & 0x8000) {
        skip(1);
        tablesRead_ = false;
        return readTables() ? kGoOn : kBad;
    }
    skip(2);
    tablesRead_ = !(b & 0x4000);
    return kFileEnd;
}

// Filter record in LZ blocks: a first byte whose low 3 bits give the
// length (7: a byte follows, 8: two bytes), then the record.
bool Unpack29::readFilter()
{
    uint32_t first = bits(8);
    uint32_t len = (first & 7) + 1;
    if (len == 7)
        len = bits(8) + 7;
    else if (len == 8)
        len = bits(16);
    if (len == 0)
        return false;
    for (uint32_t i = 0; i < len; i++) {
        if (!ensure())
            return false;
        record_[i] = (uint8_t)bits(8);
    }
    return ensure() && filters_.add((uint8_t)first, {record_.get(), len}, pos_);
}

bool Unpack29::readFilterPpm()
{
    int first = ppmChar();
    if (first < 0)
        return false;
    uint32_t len = (first & 7) + 1;
    if (len == 7) {
        int b = ppmChar();
        if (b < 0)
            return false;
        len = b + 7;
    } else if (len == 8) {
        int b1 = ppmChar(), b2 = b1 < 0 ? -1 : ppmChar();
        if (b2 < 0)
            return false;
        len = b1 * 256 + b2;
    }
    for (uint32_t i = 0; i < len; i++) {
        int c = ppmChar();
        if (c < 0 || pastEnd_ > 1)
            return false;
        record_[i] = (uint8_t)c;
    }
    return filters_.add((uint8_t)first, {record_.get(), len}, pos_);
}

// ------------------------------------------------------------- decoding

// Copies a match to window position pos; false for a distance of 0 (old
// distances start so), before the start of the data or beyond the window.
inline bool CopyMatch(uint8_t *win, size_t winSize, uint64_t pos, uint32_t len, uint32_t dist)
{
    if (dist == 0 || dist > pos || dist > winSize)
        return false;
    const size_t mask = winSize - 1;
    size_t dst = (size_t)pos & mask, src = (size_t)(pos - dist) & mask;
    if (dst + len <= winSize && src + len <= winSize) {
        uint8_t *d = win + dst;
        const uint8_t *s = win + src;
        if (dist == 1) {
            std::memset(d, *s, len);
        } else if (dist >= 8) {
            // Eight bytes at a time are right even when the copy overlaps
            // itself: each piece was written before it is read.
            for (; len >= 8; len -= 8, d += 8, s += 8) {
                uint64_t v;
                std::memcpy(&v, s, 8);
                std::memcpy(d, &v, 8);
            }
            while (len--)
                *d++ = *s++;
        } else {
            while (len--)
                *d++ = *s++;
        }
        return true;
    }
    for (uint32_t i = 0; i < len; i++)
        win[(dst + i) & mask] = win[(src + i) & mask];
    return true;
}

Unpack29::Step Unpack29::runLz()
{
    // The hot state in locals: stores to the window could otherwise alias
    // the members and force them back to memory on every byte. The bits
    // come through a 64-bit buffer, next bit highest, holding `avail` bits.
    uint8_t *const win = win_.get();
    const size_t winSize = winSize_;
    const size_t mask = mask_;
    const uint8_t *const in = in_;
    const uint8_t *p;
    uint64_t buf;
    unsigned avail;
    uint64_t pos = pos_;
    const uint8_t *check;
    const uint64_t stopAt = std::min(fileEnd_, flushed_ + winSize_ - kMaxStep);

    // At least 56 bits in the buffer; the bytes past the input are there
    // (padding), and bits loaded twice are the same bits.
    auto fill = [&] {
        buf |= Load64BE(p) >> avail;
        p += (63 - avail) >> 3;
        avail |= 56;
    };
    auto save = [&] {
        size_t at = (size_t)(p - in) * 8 - avail;
        addr_ = at >> 3;
        bit_ = at & 7;
        pos_ = pos;
    };
    auto load = [&] {
        p = in + addr_;
        buf = 0;
        avail = 0;
        fill();
        buf <<= bit_;
        avail -= bit_;
        pos = pos_;
        check = in + checkAt_;
    };
    auto skipBits = [&](unsigned n) {
        buf <<= n;
        avail -= n;
    };
    auto getBits = [&](unsigned n) { // 1..16
        uint32_t v = (uint32_t)(buf >> (64 - n));
        skipBits(n);
        return v;
    };
    auto decode = [&](const Huffman &h) {
        unsigned len = 0;
        int s = h.decode((uint32_t)(buf >> 48), len);
        skipBits(len);
        return s;
    };
    auto match = [&](uint32_t len, uint32_t dist) {
        if (!CopyMatch(win, winSize, pos, len, dist))
            return false;
        pos += len;
        return true;
    };
    auto fail = [&] {
        save();
        return kBad;
    };

    load();
    while (pos < stopAt) {
        if (p >= check) {
            save();
            if (!refill())
                return kBad;
            load();
        }
        // Enough bits for any code up to the distance slot; filling only
        // then keeps the load off the path from one literal to the next.
        if (avail < 36)
            fill();
        int sym = decode(main_);
        if (sym < 256) {
            if (sym < 0)
                return fail();
            win[pos & mask] = (uint8_t)sym;
            pos++;
            continue;
        }
        if (sym >= 271) {
            sym -= 271;
            uint32_t len = kLenBase[sym] + 3u;
            if (unsigned b = kLenBits[sym])
                len += getBits(b);
            int slot = decode(dist_);
            if (slot < 0)
                return fail();
            fill();
            uint32_t dist = kDist.base[slot] + 1;
            if (unsigned b = kDist.bits[slot]) {
                if (slot > 9) {
                    if (b > 4)
                        dist += getBits(b - 4) << 4;
                    if (lowRep_ > 0) {
                        lowRep_--;
                        dist += prevLow_;
                    } else {
                        int low = decode(low_);
                        if (low < 0)
                            return fail();
                        if (low == 16) {
                            lowRep_ = 15;
                            dist += prevLow_;
                        } else {
                            dist += low;
                            prevLow_ = low;
                        }
                    }
                } else {
                    dist += getBits(b);
                }
            }
            if (dist >= 0x2000) {
                len++;
                if (dist >= 0x40000)
                    len++;
            }
            oldDist_[3] = oldDist_[2];
            oldDist_[2] = oldDist_[1];
            oldDist_[1] = oldDist_[0];
            oldDist_[0] = dist;
            lastDist_ = dist;
            lastLength_ = len;
            if (!match(len, dist))
                return fail();
            continue;
        }
        if (sym == 256) {
            save();
            Step s = endOfBlock();
            if (s != kGoOn)
                return s;
            if (block_ != Block::Lz)
                return kGoOn;
            load();
            continue;
        }
        if (sym == 257) {
            save();
            if (!readFilter())
                return kBad;
            load();
            continue;
        }
        if (sym == 258) {
            if (lastLength_ && !match(lastLength_, lastDist_))
                return fail();
            continue;
        }
        if (sym < 263) {
            unsigned n = sym - 259;
            uint32_t dist = oldDist_[n];
            for (; n > 0; n--)
                oldDist_[n] = oldDist_[n - 1];
            oldDist_[0] = dist;
            int slot = decode(rep_);
            if (slot < 0)
                return fail();
            uint32_t len = kLenBase[slot] + 2u;
            if (unsigned b = kLenBits[slot])
                len += getBits(b);
            lastDist_ = dist;
            lastLength_ = len;
            if (!match(len, dist))
                return fail();
            continue;
        }
        sym -= 263; // a short match of two bytes
        uint32_t dist = kShortBase[sym] + 1u;
        if (unsigned b = kShortBits[sym])
            dist += getBits(b);
        oldDist_[3] = oldDist_[2];
        oldDist_[2] = oldDist_[1];
        oldDist_[1] = oldDist_[0];
        oldDist_[0] = dist;
        lastDist_ = dist;
        lastLength_ = 2;
        if (!match(2, dist))
            return fail();
    }
    save();
    return kGoOn;
}

// PPM block: bytes from the model; the escape byte introduces codes for
// the end of the block (0), of the file (2), a filter (3), a match (4: 3
// bytes distance less 2, 1 byte length less 32) and a run (5: length less
// 4, distance 1). Anything else after it is the escape byte itself.
Unpack29::Step Unpack29::runPpm()
{
    const uint64_t stopAt = std::min(fileEnd_, flushed_ + winSize_ - kMaxStep);
    uint8_t *const win = win_.get();
    while (pos_ < stopAt) {
        if (pastEnd_)
            return kBad;
        int c = ppmChar();
        if (c < 0)
            return kBad;
        if (c == esc_) {
            int code = ppmChar();
            switch (code) {
            case -1:
                return kBad;
            case 0:
                if (!readTables())
                    return kBad;
                if (block_ == Block::Lz)
                    return kGoOn;
                continue;
            case 2:
                return kFileEnd;
            case 3:
                if (!readFilterPpm())
                    return kBad;
                continue;
            case 4: {
                uint32_t dist = 0;
                for (int i = 0; i < 3; i++) {
                    int b = ppmChar();
                    if (b < 0)
                        return kBad;
                    dist = (dist << 8) | (uint32_t)b;
                }
                int len = ppmChar();
                if (len < 0 || !CopyMatch(win, winSize_, pos_, (uint32_t)len + 32, dist + 2))
                    return kBad;
                pos_ += (uint32_t)len + 32;
                continue;
            }
            case 5: {
                int len = ppmChar();
                if (len < 0 || !CopyMatch(win, winSize_, pos_, (uint32_t)len + 4, 1))
                    return kBad;
                pos_ += (uint32_t)len + 4;
                continue;
            }
            default:
                break;
            }
        }
        win[pos_ & mask_] = (uint8_t)c;
        pos_++;
    }
    return kGoOn;
}

// ---------------------------------------------------------------- output

bool Unpack29::emit(uint64_t from, uint64_t to)
{
    from = std::max(from, fileStart_);
    to = std::min(to, fileEnd_);
    while (from < to && !writeFailed_) {
        size_t at = (size_t)from & mask_;
        size_t n = (size_t)std::min<uint64_t>(to - from, winSize_ - at);
        if (!out_->write({win_.get() + at, n}))
            writeFailed_ = true;
        written_ += n;
        from += n;
    }
    return !writeFailed_;
}

bool Unpack29::emitFiltered(const uint8_t *data, uint64_t start, uint32_t len)
{
    uint64_t end = std::min(start + len, fileEnd_);
    if (start >= end || writeFailed_)
        return !writeFailed_;
    size_t n = (size_t)(end - start);
    if (!out_->write({data, n}))
        writeFailed_ = true;
    written_ += n;
    return !writeFailed_;
}

// Writes what was decoded. A filter's block goes to the filter memory as
// it arrives; the filter runs, with those that follow on the same block,
// once the block is whole.
int Unpack29::flush()
{
    auto &pending = filters_.pending();
    while (flushed_ < pos_) {
        if (pending.empty() || pending.front().start >= pos_) {
            if (!emit(flushed_, pos_))
                return ERAR_EWRITE;
            flushed_ = pos_;
            break;
        }
        PendingFilter29 &f = pending.front();
        if (copied_ == 0 && f.start > flushed_) {
            if (!emit(flushed_, f.start))
                return ERAR_EWRITE;
            flushed_ = f.start;
        }
        // A block that starts inside one already written, or longer than
        // the filter memory, is no block RAR writes.
        if (f.start + copied_ != flushed_ || f.length > kFilterMemory)
            return ERAR_BAD_DATA;
        if (!filterMem_) {
            filterMem_.reset(new (std::nothrow) uint8_t[kFilterMemory]());
            if (!filterMem_)
                return ERAR_NO_MEMORY;
        }
        uint64_t end = f.start + f.length, upto = std::min(end, pos_);
        while (flushed_ < upto) {
            size_t at = (size_t)flushed_ & mask_;
            size_t n = (size_t)std::min<uint64_t>(upto - flushed_, winSize_ - at);
            std::memcpy(filterMem_.get() + copied_, win_.get() + at, n);
            copied_ += (uint32_t)n;
            flushed_ += n;
        }
        if (flushed_ < end)
            break;

        const uint64_t start = f.start;
        const uint32_t len = f.length;
        uint8_t *mem = filterMem_.get();
        long at = 0;
        do {
            if (at)
                std::memmove(mem, mem + at, len);
            at = RunFilter29(pending.front(), mem, (uint32_t)(start - fileStart_));
            pending.pop_front();
            if (at < 0)
                return ERAR_BAD_DATA;
        } while (!pending.empty() && pending.front().start == start && pending.front().length == len);
        copied_ = 0;
        if (!emitFiltered(mem + at, start, len))
            return ERAR_EWRITE;
    }
    return 0;
}

} // namespace

std::unique_ptr<Unpacker> MakeUnpacker29(uint64_t dictBytes)
{
    return std::make_unique<Unpack29>(dictBytes);
}

} // namespace rarlib
