// PPMd variant H with RAR's sub-allocator and range decoder.
//
// The model lives in one block of memory the size the archive asks for; every
// link inside it (context, states, successor, free list) is a 32-bit offset
// into that block, laid out exactly as a 32-bit build lays out its pointers:
// 12-byte units, 6-byte states. The layout matters beyond taste: when and
// where memory runs out decides when the model restarts, and the encoder did
// that with this layout.
//
// Damaged input cannot break the model's invariants by itself (it only picks
// other symbols), but every offset read back from the block is still checked
// before use, and every walk over linked data is bounded, so that a fault here
// ends in -1 rather than in a stray access.
#include "ppmd.h"

#include <cstdlib>
#include <cstring>

namespace rarlib {
namespace {

constexpr uint32_t kUnit = 12;     // one allocation unit: a context
constexpr uint32_t kStateSize = 6; // symbol, frequency, successor
constexpr int kIndexes = 4 + 4 + 4 + 26;
constexpr unsigned kMaxOrder = 64;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = 14;
constexpr unsigned kInterval = 1u << kPeriodBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr size_t kMaxMemory = size_t(256) << 20;
// Past the model: a zero unit that stops free-block merging at the end, and
// the list head the merging uses.
constexpr uint32_t kTail = 3 * kUnit;
// A longer suffix chain than the deepest order allows means broken links.
constexpr unsigned kMaxChain = kMaxOrder + 2;
// The range decoder reads exactly what the encoder wrote; a few bytes past the
// end are tolerated as zeros, more means the data was cut.
constexpr int kMaxOverrun = 4;

const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

struct Tables {
    uint8_t indx2Units[kIndexes];
    uint8_t units2Indx[128];
    uint8_t ns2Indx[256];   // SEE row by the number of unmasked symbols
    uint8_t ns2BSIndx[256]; // binary-context column by the suffix's size
    uint8_t hb2Flag[256];

    constexpr Tables() : indx2Units(), units2Indx(), ns2Indx(), ns2BSIndx(), hb2Flag()
    {
        int i = 0, k = 1;
        for (; i < 4; i++, k += 1)
            indx2Units[i] = (uint8_t)k;
        for (k++; i < 8; i++, k += 2)
            indx2Units[i] = (uint8_t)k;
        for (k++; i < 12; i++, k += 3)
            indx2Units[i] = (uint8_t)k;
        for (k++; i < kIndexes; i++, k += 4)
            indx2Units[i] = (uint8_t)k;
        for (i = 0, k = 0; k < 128; k++) {
            i += indx2Units[i] < k + 1;
            units2Indx[k] = (uint8_t)i;
        }
        ns2BSIndx[0] = 0;
        ns2BSIndx[1] = 2;
        for (i = 2; i < 11; i++)
            ns2BSIndx[i] = 4;
        for (; i < 256; i++)
            ns2BSIndx[i] = 6;
        for (i = 0; i < 3; i++)
            ns2Indx[i] = (uint8_t)i;
        for (int m = i, step = 1, left = 1; i < 256; i++) {
            ns2Indx[i] = (uint8_t)m;
            if (--left == 0) {
                left = ++step;
                m++;
            }
        }
        for (i = 0; i < 256; i++)
            hb2Flag[i] = i < 0x40 ? 0 : 0x08;
    }
};

constexpr Tables kT;

// Secondary escape estimation: an adaptive escape frequency per situation.
struct See {
    uint16_t summ = 0;
    uint8_t shift = 0;
    uint8_t count = 0;

    void init(unsigned v)
    {
        shift = kPeriodBits - 4;
        summ = (uint16_t)(v << shift);
        count = 4;
    }
    unsigned mean()
    {
        unsigned r = summ >> shift;
        summ = (uint16_t)(summ - r);
        return r + (r == 0);
    }
    void update()
    {
        if (shift < kPeriodBits && --count == 0) {
            summ = (uint16_t)(summ + summ);
            count = (uint8_t)(3 << shift++);
        }
    }
};

struct State {
    uint8_t sym, freq;
    uint32_t succ;
};

} // namespace

struct Ppmd7H::Impl {
    // ---- memory: text grows up from 0, units fill [unitsStart, size)
    uint8_t *m = nullptr;
    uint32_t size = 0;
    size_t capacity = 0; // bytes held at m, without the tail; never less than size
    uint32_t freeList[kIndexes] = {};
    uint32_t pText = 0, unitsStart = 0, fakeUnitsStart = 0, loUnit = 0, hiUnit = 0;
    unsigned glueCount = 0;

    // ---- model
    See see[25][16];
    See dummySee;
    uint16_t binSumm[128][64];
    uint8_t charMask[256];
    uint32_t minCtx = 0, maxCtx = 0, found = 0;
    int numMasked = 0, initEsc = 0, orderFall = 0, maxOrder = 0, runLength = 0, initRL = 0;
    int prevSuccess = 0, hiBitsFlag = 0;
    uint8_t escCount = 0;
    bool haveModel = false, broken = false, started = false;

    // ---- range decoder
    ByteIn *in = nullptr;
    uint32_t low = 0, code = 0, range = 0;
    uint32_t lowCount = 0, highCount = 0, scale = 0;
    int overrun = 0;

    ~Impl() { std::free(m); }

    // ------------------------------------------------------------ raw access
    uint16_t r16(uint32_t o) const
    {
        uint16_t v;
        std::memcpy(&v, m + o, 2);
        return v;
    }
    uint32_t r32(uint32_t o) const
    {
        uint32_t v;
        std::memcpy(&v, m + o, 4);
        return v;
    }
    void w16(uint32_t o, unsigned v)
    {
        uint16_t x = (uint16_t)v;
        std::memcpy(m + o, &x, 2);
    }
    void w32(uint32_t o, uint32_t v) { std::memcpy(m + o, &v, 4); }

    // Context: NumStats u16, SummFreq u16, Stats u32, Suffix u32; a context
    // with one symbol keeps that state in place of SummFreq and Stats.
    unsigned ns(uint32_t c) const { return r16(c); }
    unsigned summ(uint32_t c) const { return r16(c + 2); }
    uint32_t stats(uint32_t c) const { return r32(c + 4); }
    uint32_t suffix(uint32_t c) const { return r32(c + 8); }
    static uint32_t oneState(uint32_t c) { return c + 2; }
    uint8_t &freq(uint32_t s) { return m[s + 1]; }
    uint32_t succ(uint32_t s) const { return r32(s + 2); }

    State load(uint32_t s) const { return {m[s], m[s + 1], r32(s + 2)}; }
    void store(uint32_t s, const State &v)
    {
        m[s] = v.sym;
        m[s + 1] = v.freq;
        w32(s + 2, v.succ);
    }
    void copyState(uint32_t to, uint32_t from) { std::memmove(m + to, m + from, kStateSize); }
    void swapStates(uint32_t a, uint32_t b)
    {
        uint8_t t[kStateSize];
        std::memcpy(t, m + a, kStateSize);
        std::memmove(m + a, m + b, kStateSize);
        std::memcpy(m + b, t, kStateSize);
    }

    // A context one may read: inside the block, above the text, with a sane
    // symbol count and its states inside the block too.
    bool ctxOk(uint32_t c) const
    {
        if (c <= pText || c > size - kUnit)
            return false;
        unsigned n = ns(c);
        if (n == 1)
            return true;
        if (n < 2 || n > 256)
            return false;
        uint32_t s = stats(c);
        return s > pText && s < size && size - s >= n * kStateSize;
    }

    // ------------------------------------------------------- sub-allocator
    static uint32_t u2b(unsigned nu) { return nu * kUnit; }

    void insertNode(uint32_t p, int indx)
    {
        w32(p + 4, freeList[indx]);
        freeList[indx] = p;
    }
    uint32_t removeNode(int indx)
    {
        uint32_t p = freeList[indx];
        uint32_t next = r32(p + 4);
        // A free block lies in the units area; anything else ends the list.
        freeList[indx] = (next >= unitsStart && next <= size - kUnit) ? next : 0;
        return p;
    }

    void splitBlock(uint32_t p, int oldIndx, int newIndx)
    {
        unsigned diff = kT.indx2Units[oldIndx] - kT.indx2Units[newIndx];
        p += u2b(kT.indx2Units[newIndx]);
        int i = kT.units2Indx[diff - 1];
        if (kT.indx2Units[i] != diff) {
            insertNode(p, --i);
            p += u2b(kT.indx2Units[i]);
            diff -= kT.indx2Units[i];
        }
        insertNode(p, kT.units2Indx[diff - 1]);
    }

    // Doubly linked list of free blocks for merging, with its head past the
    // model. Block: Stamp u16, NU u16, next u32, prev u32.
    uint32_t blkNext(uint32_t b) const { return r32(b + 4); }
    uint32_t blkPrev(uint32_t b) const { return r32(b + 8); }
    void blkRemove(uint32_t b)
    {
        w32(blkPrev(b) + 4, blkNext(b));
        w32(blkNext(b) + 8, blkPrev(b));
    }
    void blkInsertAfter(uint32_t b, uint32_t at)
    {
        uint32_t next = blkNext(at);
        w32(b + 4, next);
        w32(b + 8, at);
        w32(next + 8, b);
        w32(at + 4, b);
    }

    void glueFreeBlocks()
    {
        const uint32_t head = size + 2 * kUnit;
        if (loUnit != hiUnit)
            m[loUnit] = 0; // the untouched gap is no free block
        w32(head + 4, head);
        w32(head + 8, head);
        // Bounded by the number of units: a cycle would mean broken links.
        uint32_t budget = size / kUnit + 1;
        for (int i = 0; i < kIndexes; i++)
            while (freeList[i] && budget--) {
                uint32_t p = removeNode(i);
                blkInsertAfter(p, head);
                w16(p, 0xFFFF);
                w16(p + 2, kT.indx2Units[i]);
            }
        for (uint32_t p = blkNext(head); p != head; p = blkNext(p))
            for (;;) {
                uint32_t p1 = p + u2b(r16(p + 2));
                if (p1 > size || r16(p1) != 0xFFFF || r16(p + 2) + r16(p1 + 2) >= 0x10000)
                    break;
                blkRemove(p1);
                w16(p + 2, r16(p + 2) + r16(p1 + 2));
            }
        for (uint32_t p; (p = blkNext(head)) != head;) {
            blkRemove(p);
            unsigned sz = r16(p + 2);
            for (; sz > 128; sz -= 128, p += u2b(128))
                insertNode(p, kIndexes - 1);
            int i = kT.units2Indx[sz - 1];
            if (kT.indx2Units[i] != sz) {
                unsigned k = sz - kT.indx2Units[--i];
                insertNode(p + u2b(sz - k), (int)k - 1);
            }
            insertNode(p, i);
        }
    }

    uint32_t allocUnitsRare(int indx)
    {
        if (!glueCount) {
            glueCount = 255;
            glueFreeBlocks();
            if (freeList[indx])
                return removeNode(indx);
        }
        int i = indx;
        do {
            if (++i == kIndexes) {
                // Nothing free: take units from the top of the text area.
                glueCount--;
                uint32_t bytes = u2b(kT.indx2Units[indx]);
                if (int64_t(fakeUnitsStart) - int64_t(pText) > int64_t(bytes)) {
                    fakeUnitsStart -= bytes;
                    unitsStart -= bytes;
                    return unitsStart;
                }
                return 0;
            }
        } while (!freeList[i]);
        uint32_t p = removeNode(i);
        splitBlock(p, i, indx);
        return p;
    }

    uint32_t allocUnits(unsigned nu)
    {
        int indx = kT.units2Indx[nu - 1];
        if (freeList[indx])
            return removeNode(indx);
        uint32_t bytes = u2b(kT.indx2Units[indx]);
        if (hiUnit - loUnit >= bytes) {
            uint32_t p = loUnit;
            loUnit += bytes;
            return p;
        }
        return allocUnitsRare(indx);
    }

    uint32_t allocContext()
    {
        if (hiUnit != loUnit)
            return hiUnit -= kUnit;
        if (freeList[0])
            return removeNode(0);
        return allocUnitsRare(0);
    }

    uint32_t expandUnits(uint32_t old, unsigned oldNU)
    {
        int i0 = kT.units2Indx[oldNU - 1], i1 = kT.units2Indx[oldNU];
        if (i0 == i1)
            return old;
        uint32_t p = allocUnits(oldNU + 1);
        if (p) {
            std::memmove(m + p, m + old, u2b(oldNU));
            insertNode(old, i0);
        }
        return p;
    }

    uint32_t shrinkUnits(uint32_t old, unsigned oldNU, unsigned newNU)
    {
        int i0 = kT.units2Indx[oldNU - 1], i1 = kT.units2Indx[newNU - 1];
        if (i0 == i1)
            return old;
        if (freeList[i1]) {
            uint32_t p = removeNode(i1);
            std::memmove(m + p, m + old, u2b(newNU));
            insertNode(old, i0);
            return p;
        }
        splitBlock(old, i0, i1);
        return old;
    }

    void initSubAllocator()
    {
        std::memset(freeList, 0, sizeof(freeList));
        pText = 0;
        uint32_t size2 = kUnit * (size / 8 / kUnit * 7); // 7/8 for units
        uint32_t size1 = size - size2;
        unitsStart = loUnit = fakeUnitsStart = size1;
        hiUnit = loUnit + size2;
        glueCount = 0;
    }

    // Whether the fresh model (root context and its 256 states) fits.
    static bool fits(size_t bytes)
    {
        size_t size2 = kUnit * (bytes / 8 / kUnit * 7);
        return size2 >= u2b(1 + 128) && bytes - size2 >= 1;
    }

    // --------------------------------------------------------------- model
    void restartModel()
    {
        std::memset(charMask, 0, sizeof(charMask));
        initSubAllocator();
        initRL = -(maxOrder < 12 ? maxOrder : 12) - 1;
        uint32_t c = allocContext();
        minCtx = maxCtx = c;
        w32(c + 8, 0);
        orderFall = maxOrder;
        w16(c, 256);
        w16(c + 2, 257);
        uint32_t s = allocUnits(256 / 2);
        w32(c + 4, s);
        found = s;
        for (unsigned i = 0; i < 256; i++)
            store(s + i * kStateSize, {(uint8_t)i, 1, 0});
        runLength = initRL;
        prevSuccess = 0;
        for (int i = 0; i < 128; i++)
            for (int k = 0; k < 8; k++)
                for (int j = 0; j < 64; j += 8)
                    binSumm[i][k + j] = (uint16_t)(kBinScale - kInitBinEsc[k] / (i + 2));
        for (int i = 0; i < 25; i++)
            for (int k = 0; k < 16; k++)
                see[i][k].init(5 * i + 10);
    }

    void startModel(int order)
    {
        escCount = 1;
        maxOrder = order;
        restartModel();
        dummySee = See();
        dummySee.shift = kPeriodBits;
    }

    void clearMask()
    {
        escCount = 1;
        std::memset(charMask, 0, sizeof(charMask));
    }

    // The state of symbol sym among the n states at s, or 0.
    uint32_t findSymbol(uint32_t s, unsigned n, uint8_t sym) const
    {
        for (unsigned i = 0; i < n; i++, s += kStateSize)
            if (m[s] == sym)
                return s;
        return 0;
    }

    // Halves the frequencies of context c (found is one of its states),
    // drops states that reach zero, keeps the states sorted.
    bool rescale(uint32_t c)
    {
        unsigned oldNS = ns(c), n = oldNS;
        if (n < 2)
            return false;
        uint32_t st = stats(c);
        if (found < st || found >= st + n * kStateSize || (found - st) % kStateSize)
            return false;
        {
            State tmp = load(found);
            for (uint32_t p = found; p != st; p -= kStateSize)
                copyState(p, p - kStateSize);
            store(st, tmp);
        }
        freq(st) = (uint8_t)(freq(st) + 4);
        w16(c + 2, summ(c) + 4);
        int escFreq = (int)summ(c) - freq(st);
        int adder = orderFall != 0;
        freq(st) = (uint8_t)((freq(st) + adder) >> 1);
        unsigned sum = freq(st);
        uint32_t p = st;
        for (unsigned i = n - 1; i; i--) {
            p += kStateSize;
            escFreq -= freq(p);
            freq(p) = (uint8_t)((freq(p) + adder) >> 1);
            sum += freq(p);
            if (freq(p) > freq(p - kStateSize)) {
                State tmp = load(p);
                uint32_t p1 = p;
                do {
                    copyState(p1, p1 - kStateSize);
                    p1 -= kStateSize;
                } while (p1 != st && tmp.freq > freq(p1 - kStateSize));
                store(p1, tmp);
            }
        }
        if (freq(p) == 0) {
            unsigned zeros = 0;
            do {
                zeros++;
                p -= kStateSize;
            } while (freq(p) == 0);
            escFreq += (int)zeros;
            n -= zeros;
            w16(c, n);
            if (n == 1) {
                State tmp = load(st);
                do {
                    tmp.freq = (uint8_t)(tmp.freq - (tmp.freq >> 1));
                    escFreq >>= 1;
                } while (escFreq > 1);
                insertNode(st, kT.units2Indx[((oldNS + 1) >> 1) - 1]);
                found = oneState(c);
                store(found, tmp);
                return true;
            }
        }
        escFreq -= escFreq >> 1;
        w16(c + 2, sum + (unsigned)escFreq);
        unsigned n0 = (oldNS + 1) >> 1, n1 = (n + 1) >> 1;
        if (n0 != n1)
            w32(c + 4, shrinkUnits(st, n0, n1));
        found = stats(c);
        return true;
    }

    // Builds the contexts that the text after the found symbol deserves, from
    // the deepest existing one up to the current order. 0 with ok still set:
    // memory ran out.
    uint32_t createSuccessors(bool skip, uint32_t p1, bool &ok)
    {
        ok = false;
        uint32_t pc = minCtx;
        const uint32_t upBranch = succ(found);
        const uint8_t fsym = m[found];
        uint32_t ps[kMaxOrder];
        unsigned n = 0;
        bool climb = true;
        if (!skip) {
            ps[n++] = found;
            if (!suffix(pc))
                climb = false;
        }
        if (climb) {
            uint32_t p = 0;
            if (p1) {
                p = p1;
                pc = suffix(pc);
                if (!ctxOk(pc))
                    return 0;
            }
            for (unsigned steps = 0;; steps++) {
                if (!p) {
                    pc = suffix(pc);
                    if (steps > kMaxChain || !ctxOk(pc))
                        return 0;
                    unsigned k = ns(pc);
                    p = k != 1 ? findSymbol(stats(pc), k, fsym) : oneState(pc);
                    if (!p)
                        return 0;
                }
                if (succ(p) != upBranch) {
                    pc = succ(p);
                    break;
                }
                if (n >= kMaxOrder)
                    return 0;
                ps[n++] = p;
                p = 0;
                if (!suffix(pc))
                    break;
            }
        }
        if (n == 0) {
            ok = true;
            return pc;
        }
        // The successor so far points into the text: its next byte is the
        // symbol the new contexts start with.
        if (upBranch == 0 || upBranch >= unitsStart || !ctxOk(pc))
            return 0;
        State up = {m[upBranch], 0, upBranch + 1};
        unsigned k = ns(pc);
        if (k != 1) {
            uint32_t p = findSymbol(stats(pc), k, up.sym);
            if (!p)
                return 0;
            uint32_t cf = freq(p) - 1u;
            uint32_t s0 = summ(pc) - k - cf;
            if (2 * cf <= s0)
                up.freq = (uint8_t)(1 + (5 * cf > s0));
            else if (s0 == 0)
                return 0;
            else
                up.freq = (uint8_t)(1 + (2 * cf + 3 * s0 - 1) / (2 * s0));
        } else {
            up.freq = freq(oneState(pc));
        }
        ok = true;
        do {
            uint32_t c = allocContext();
            if (!c)
                return 0;
            w16(c, 1);
            store(oneState(c), up);
            w32(c + 8, pc);
            w32(ps[--n] + 2, c);
            pc = c;
        } while (n);
        return pc;
    }

    // False: damaged. A model that ran out of memory restarts and is fine.
    bool updateModel()
    {
        State fs = load(found);
        uint32_t p = 0;
        uint32_t pc = suffix(minCtx);
        if (fs.freq < kMaxFreq / 4 && pc) {
            if (!ctxOk(pc))
                return false;
            unsigned k = ns(pc);
            if (k != 1) {
                uint32_t st = stats(pc);
                p = findSymbol(st, k, fs.sym);
                if (!p)
                    return false;
                if (p != st && freq(p) >= freq(p - kStateSize)) {
                    swapStates(p, p - kStateSize);
                    p -= kStateSize;
                }
                if (freq(p) < kMaxFreq - 9) {
                    freq(p) += 2;
                    w16(pc + 2, summ(pc) + 2);
                }
            } else {
                p = oneState(pc);
                freq(p) += freq(p) < 32;
            }
        }
        bool ok;
        if (!orderFall) {
            uint32_t c = createSuccessors(true, p, ok);
            if (!ok)
                return false;
            w32(found + 2, c);
            minCtx = maxCtx = c;
            if (!c)
                restartModelAfterFull();
            return true;
        }
        m[pText++] = fs.sym;
        uint32_t successor = pText;
        if (pText >= unitsStart) {
            restartModelAfterFull();
            return true;
        }
        if (fs.succ) {
            if (fs.succ <= pText) {
                fs.succ = createSuccessors(false, p, ok);
                if (!ok)
                    return false;
                if (!fs.succ) {
                    restartModelAfterFull();
                    return true;
                }
            }
            if (!--orderFall) {
                successor = fs.succ;
                pText -= maxCtx != minCtx;
            }
        } else {
            w32(found + 2, successor);
            fs.succ = minCtx;
        }
        const uint32_t nsMin = ns(minCtx);
        const uint32_t s0 = summ(minCtx) - nsMin - (fs.freq - 1u);
        unsigned steps = 0;
        for (pc = maxCtx; pc != minCtx; pc = suffix(pc)) {
            if (++steps > kMaxChain || !ctxOk(pc))
                return false;
            uint32_t ns1 = ns(pc);
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    if (ns1 >= 256)
                        return false;
                    uint32_t st = expandUnits(stats(pc), ns1 >> 1);
                    if (!st) {
                        restartModelAfterFull();
                        return true;
                    }
                    w32(pc + 4, st);
                }
                uint32_t sf = summ(pc);
                w16(pc + 2, sf + (2 * ns1 < nsMin) + 2 * ((4 * ns1 <= nsMin) & (sf <= 8 * ns1)));
            } else {
                uint32_t s = allocUnits(1);
                if (!s) {
                    restartModelAfterFull();
                    return true;
                }
                copyState(s, oneState(pc));
                w32(pc + 4, s);
                if (freq(s) < kMaxFreq / 4 - 1)
                    freq(s) = (uint8_t)(freq(s) * 2);
                else
                    freq(s) = kMaxFreq - 4;
                w16(pc + 2, freq(s) + initEsc + (nsMin > 3));
            }
            uint32_t sf = summ(pc);
            uint32_t cf = 2 * fs.freq * (sf + 6);
            uint32_t total = s0 + sf;
            if (cf < 6 * total) {
                cf = 1 + (cf > total) + (cf >= 4 * total);
                w16(pc + 2, sf + 3);
            } else {
                cf = 4 + (cf >= 9 * total) + (cf >= 12 * total) + (cf >= 15 * total);
                w16(pc + 2, sf + cf);
            }
            uint32_t s = stats(pc) + ns1 * kStateSize;
            store(s, {fs.sym, (uint8_t)cf, successor});
            w16(pc, ns1 + 1);
        }
        maxCtx = minCtx = fs.succ;
        return true;
    }

    void restartModelAfterFull()
    {
        restartModel();
        escCount = 0;
    }

    // -------------------------------------------------------- range decoder
    int nextByte()
    {
        int b = in->getByte();
        if (b >= 0)
            return b;
        overrun++;
        return 0;
    }

    bool currentCount(uint32_t total, uint32_t &count)
    {
        scale = total;
        if (!total || (range /= total) == 0)
            return false;
        count = (code - low) / range;
        return count < total;
    }

    // Takes [lowCount, highCount) of the current scale and renormalises,
    // carry-less: when the top byte settles, or the range got too small and
    // is cut back to the next 2^15 boundary.
    bool consume()
    {
        if (lowCount >= highCount || highCount > scale)
            return false;
        low += range * lowCount;
        range *= highCount - lowCount;
        while ((low ^ (low + range)) < kTop || (range < kBot && ((range = (0u - low) & (kBot - 1)), true))) {
            code = (code << 8) | (uint32_t)nextByte();
            range <<= 8;
            low <<= 8;
        }
        return overrun <= kMaxOverrun;
    }

    // ------------------------------------------------------------ decoding
    // The first context: all of its symbols are candidates.
    bool decodeSymbol1(uint32_t c)
    {
        const unsigned n = ns(c);
        const uint32_t sf = summ(c);
        uint32_t count;
        if (!currentCount(sf, count))
            return false;
        uint32_t p = stats(c);
        uint32_t hi = freq(p);
        if (count < hi) {
            highCount = hi;
            prevSuccess = 2 * hi > sf;
            runLength += prevSuccess;
            found = p;
            hi += 4;
            freq(p) = (uint8_t)hi;
            w16(c + 2, sf + 4);
            lowCount = 0;
            return hi <= kMaxFreq || rescale(c);
        }
        prevSuccess = 0;
        for (unsigned i = n - 1; i; i--) {
            p += kStateSize;
            hi += freq(p);
            if (hi > count) {
                lowCount = hi - freq(p);
                highCount = hi;
                // Found: one step towards the front if now more frequent.
                freq(p) = (uint8_t)(freq(p) + 4);
                w16(c + 2, sf + 4);
                found = p;
                if (freq(p) > freq(p - kStateSize)) {
                    swapStates(p, p - kStateSize);
                    found = p - kStateSize;
                    if (freq(found) > kMaxFreq)
                        return rescale(c);
                }
                return true;
            }
        }
        if (hi > sf)
            return false;
        // Escape: every symbol here is masked for the shorter contexts.
        hiBitsFlag = kT.hb2Flag[m[found]];
        lowCount = hi;
        highCount = sf;
        for (unsigned i = 0; i < n; i++)
            charMask[m[stats(c) + i * kStateSize]] = escCount;
        numMasked = (int)n;
        found = 0;
        return true;
    }

    // A context with one symbol: a binary decision, its odds from BinSumm.
    bool decodeBinSymbol(uint32_t c)
    {
        const uint32_t s = oneState(c);
        const unsigned f = freq(s);
        const uint32_t suf = suffix(c);
        if (f == 0 || f > 128 || !ctxOk(suf))
            return false;
        hiBitsFlag = kT.hb2Flag[m[found]];
        uint16_t &bs = binSumm[f - 1][prevSuccess + kT.ns2BSIndx[ns(suf) - 1] + hiBitsFlag +
                                      2 * kT.hb2Flag[m[s]] + ((runLength >> 26) & 0x20)];
        range >>= kTotBits;
        scale = kBinScale;
        uint32_t count = (code - low) / range;
        unsigned mean = (bs + (1u << (kPeriodBits - 2))) >> kPeriodBits;
        if (count < bs) {
            found = s;
            freq(s) = (uint8_t)(f + (f < 128));
            lowCount = 0;
            highCount = bs;
            bs = (uint16_t)(bs + kInterval - mean);
            prevSuccess = 1;
            runLength++;
        } else {
            lowCount = bs;
            bs = (uint16_t)(bs - mean);
            highCount = kBinScale;
            initEsc = kExpEscape[bs >> 10];
            numMasked = 1;
            charMask[m[s]] = escCount;
            prevSuccess = 0;
            found = 0;
        }
        return true;
    }

    // A shorter context after an escape: masked symbols are left out and
    // the escape frequency comes from SEE.
    bool decodeSymbol2(uint32_t c)
    {
        const unsigned n = ns(c);
        const int diff = (int)n - numMasked;
        if (diff <= 0)
            return false;
        See *psee;
        uint32_t esc;
        if (n != 256) {
            uint32_t suf = suffix(c);
            if (!ctxOk(suf))
                return false;
            psee = &see[kT.ns2Indx[diff - 1]][(diff < (int)ns(suf) - (int)n) + 2 * (summ(c) < 11 * n) +
                                             4 * (numMasked > diff) + hiBitsFlag];
            esc = psee->mean();
        } else {
            psee = &dummySee;
            esc = 1;
        }
        uint32_t ps[256];
        uint32_t hi = 0;
        uint32_t p = stats(c);
        const uint32_t end = p + n * kStateSize;
        for (int i = 0; i < diff; i++, p += kStateSize) {
            while (p < end && charMask[m[p]] == escCount)
                p += kStateSize;
            if (p >= end)
                return false;
            hi += freq(p);
            ps[i] = p;
        }
        uint32_t count;
        if (!currentCount(esc + hi, count))
            return false;
        if (count < hi) {
            uint32_t sum = 0;
            int i = 0;
            while ((sum += freq(ps[i])) <= count)
                i++;
            p = ps[i];
            lowCount = sum - freq(p);
            highCount = sum;
            psee->update();
            found = p;
            freq(p) = (uint8_t)(freq(p) + 4);
            w16(c + 2, summ(c) + 4);
            if (freq(p) > kMaxFreq && !rescale(c))
                return false;
            escCount++;
            runLength = initRL;
        } else {
            lowCount = hi;
            highCount = scale;
            for (int i = 0; i < diff; i++)
                charMask[m[ps[i]]] = escCount;
            psee->summ = (uint16_t)(psee->summ + scale);
            numMasked = (int)n;
        }
        return true;
    }

    int decodeChar()
    {
        if (!ctxOk(minCtx))
            return -1;
        bool ok = ns(minCtx) != 1 ? decodeSymbol1(minCtx) : decodeBinSymbol(minCtx);
        if (!ok || !consume())
            return -1;
        unsigned steps = 0;
        while (!found) {
            do {
                orderFall++;
                minCtx = suffix(minCtx);
                if (++steps > kMaxChain || !ctxOk(minCtx))
                    return -1;
            } while ((int)ns(minCtx) == numMasked);
            if (!decodeSymbol2(minCtx) || !consume())
                return -1;
        }
        int symbol = m[found];
        uint32_t next = succ(found);
        if (!orderFall && next > pText) {
            minCtx = maxCtx = next;
        } else {
            if (!updateModel())
                return -1;
            if (escCount == 0)
                clearMask();
        }
        return symbol;
    }
};

Ppmd7H::Ppmd7H() : impl_(std::make_unique<Impl>()) {}
Ppmd7H::~Ppmd7H() = default;

bool Ppmd7H::restart(unsigned maxOrder, size_t memoryBytes)
{
    Impl &s = *impl_;
    s.haveModel = s.started = false;
    if (maxOrder < 2 || maxOrder > kMaxOrder || memoryBytes > kMaxMemory || !Impl::fits(memoryBytes))
        return false;
    // The model reads nothing of its memory that it has not written since the
    // restart, except the tail; so a block that asks for less memory than the
    // last one keeps the old allocation, with a fresh tail at its new end.
    if (!s.m || s.capacity < memoryBytes) {
        std::free(s.m);
        s.size = 0;
        s.capacity = 0;
        s.m = (uint8_t *)std::calloc(memoryBytes + kTail, 1);
        if (!s.m)
            return false;
        s.capacity = memoryBytes;
    }
    s.size = (uint32_t)memoryBytes;
    std::memset(s.m + memoryBytes, 0, kTail);
    s.startModel((int)maxOrder);
    s.haveModel = true;
    s.broken = false;
    return true;
}

bool Ppmd7H::startDecoder(ByteIn &in)
{
    Impl &s = *impl_;
    s.started = false;
    if (!ready())
        return false;
    s.in = &in;
    s.low = s.code = 0;
    s.range = 0xFFFFFFFFu;
    s.overrun = 0;
    for (int i = 0; i < 4; i++) {
        int b = in.getByte();
        if (b < 0)
            return false;
        s.code = (s.code << 8) | (uint32_t)b;
    }
    s.started = true;
    return true;
}

int Ppmd7H::decodeChar()
{
    Impl &s = *impl_;
    if (!s.started || s.broken)
        return -1;
    int c = s.decodeChar();
    if (c < 0)
        s.broken = true;
    return c;
}

bool Ppmd7H::ready() const { return impl_->haveModel && !impl_->broken; }

} // namespace rarlib
