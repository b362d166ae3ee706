// Filter records of RAR 2.9-4.x data and the six filters RAR writes.
#include "filters29.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace rarlib {
namespace {

constexpr size_t kMaxFilters = 8192;      // programs and pending filters each
constexpr uint32_t kMaxCodeSize = 0x10000;
constexpr uint32_t kMaxUserData = 0x2000 - 0x40; // program data after the fixed part

// Bits of a filter record, first bit the highest; zeros past the end.
class RecordBits {
public:
    explicit RecordBits(std::span<const uint8_t> b) : b_(b) {}

    uint32_t peek16() const
    {
        // Sixteen bits starting inside a byte touch at most three bytes, so three are loaded and
        // the surplus shifted out. With pos_ 5, bytes 0 to 2 are loaded and shifted right by 3.
        size_t at = pos_ >> 3;
        uint32_t v = 0;
        for (size_t i = 0; i < 3; i++)
            v = (v << 8) | (at + i < b_.size() ? b_[at + i] : 0);
        return (v >> (8 - (pos_ & 7))) & 0xFFFF;
    }
    void skip(size_t n) { pos_ += n; }
    uint32_t bits(unsigned n) // n <= 16
    {
        uint32_t v = peek16() >> (16 - n);
        pos_ += n;
        return v;
    }
    size_t byteAddr() const { return pos_ >> 3; }

    // The stream's variable-length numbers: 2 bits select 4, 8 (or a
    // negative 8-bit value), 16 or 32 bits.
    uint32_t number()
    {
        uint32_t v = peek16();
        switch (v & 0xC000) {
        case 0:
            skip(6);
            return (v >> 10) & 0xF;
        case 0x4000:
            // An 8-bit value whose upper four bits are zero would have fitted the 4-bit form, so
            // that pattern marks the negative form. The bits 01 0000 11111111 give 0xFFFFFFFF,
            // which is -1 in 32-bit arithmetic.
            if ((v & 0x3C00) == 0) {
                skip(14);
                return 0xFFFFFF00 | ((v >> 2) & 0xFF);
            }
            skip(10);
            return (v >> 6) & 0xFF;
        case 0x8000:
            skip(2);
            return bits(16);
        default:
            skip(2);
            uint32_t high = bits(16);
            return (high << 16) | bits(16);
        }
    }

private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

struct KnownProgram {
    uint32_t size;
    uint32_t crc;
    Filter29 kind;
};

constexpr KnownProgram kKnown[] = {
    {53, 0xAD576887, Filter29::E8},      {57, 0x3CD7E57E, Filter29::E8E9},
    {120, 0x3769893F, Filter29::Itanium}, {29, 0x0E06077D, Filter29::Delta},
    {149, 0x1C2C5DC8, Filter29::Rgb},    {216, 0xBC85E701, Filter29::Audio},
};

// Must equal the largest size in kKnown; add() uses it for its program buffer.
constexpr uint32_t kLongestKnown = 216;

bool Identify(std::span<const uint8_t> code, Filter29 &kind)
{
    for (const KnownProgram &k : kKnown) {
        // Length first, so the checksum is computed only for a program that could match.
        if (code.size() != k.size)
            continue;
        if ((uint32_t)crc32(0, code.data(), (uInt)code.size()) == k.crc) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

uint32_t Get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

void Put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// x86 CALL (and JMP) targets were made absolute; make them relative again.
void E8(uint8_t *data, uint32_t size, uint32_t fileOffset, bool e9)
{
    const uint32_t kRange = 0x1000000;
    if (size <= 4)
        return;
    // Stopping at size - 4 leaves four address bytes behind the last opcode. The early return
    // above keeps this unsigned subtraction from wrapping.
    for (uint32_t pos = 0; pos < size - 4;) {
        uint8_t b = data[pos++];
        if (b != 0xE8 && !(e9 && b == 0xE9))
            continue;
        uint32_t offset = pos + fileOffset;
        uint32_t addr = Get32(data + pos);
        // Only addresses from -offset up to kRange - 1 were converted. Negative ones get kRange
        // added, the others lose the offset: with offset 0x1001, a stored 0x2001 becomes 0x1000.
        // Values outside that range stay as they are.
        if (addr & 0x80000000) {
            if (((addr + offset) & 0x80000000) == 0)
                Put32(data + pos, addr + kRange);
        } else if ((addr - kRange) & 0x80000000) {
            Put32(data + pos, addr - offset);
        }
        // Address bytes are stepped over, changed or not, so that an 0xE8 inside them is not taken
        // for an opcode.
        pos += 4;
    }
}

uint32_t BundleBits(const uint8_t *data, unsigned at, unsigned n)
{
    // Loads four bytes from the one holding bit `at`, so (at & 7) + n must not exceed 32 and n
    // must not be 0.
    return (Get32(data + at / 8) >> (at & 7)) & (0xFFFFFFFFu >> (32 - n));
}

void SetBundleBits(uint8_t *data, uint32_t v, unsigned at, unsigned n)
{
    uint8_t *p = data + at / 8;
    unsigned shift = at & 7;
    uint32_t keep = ~((0xFFFFFFFFu >> (32 - n)) << shift);
    v <<= shift;
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)((p[i] & keep) | v);
        // Ones are shifted in from the top, so bits beyond the field keep their value in the later
        // bytes.
        keep = (keep >> 8) | 0xFF000000;
        v >>= 8;
    }
}

// IA-64 bundles: branch targets in the slots the template marks.
void Itanium(uint8_t *data, uint32_t size, uint32_t fileOffset)
{
    static const uint8_t kSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    // A bundle has 16 bytes, but the four-byte loads for its last slot reach byte 18, so the loop
    // stops short of the block's end.
    if (size < 21)
        return;
    // From here on the offset counts bundles of 16 bytes, the unit of the branch targets.
    fileOffset >>= 4;
    for (uint32_t pos = 0; pos < size - 21; pos += 16, fileOffset++) {
        uint8_t *b = data + pos;
        int tmpl = (b[0] & 0x1F) - 0x10;
        if (tmpl < 0)
            continue;
        // Bit i stands for slot i: template 0x12 gives index 2 and the value 6, so slots 1 and 2
        // are looked at.
        uint8_t slots = kSlots[tmpl];
        for (unsigned i = 0; i < 3; i++) {
            if (!(slots & (1 << i)))
                continue;
            // A bundle is a 5-bit template and three slots of 41 bits, which start at bits 5, 46
            // and 87.
            unsigned start = i * 41 + 5;
            if (BundleBits(b, start + 37, 4) == 5) {
                uint32_t target = BundleBits(b, start + 13, 20);
                SetBundleBits(b, (target - fileOffset) & 0xFFFFF, start + 13, 20);
            }
        }
    }
}

// Bytes of each channel were stored together as differences.
bool Delta(uint8_t *mem, uint32_t size, uint32_t channels)
{
    // The result goes right behind the source, so both must fit in the filter memory.
    if (size > kFilterMemory / 2 || channels == 0 || channels > 1024)
        return false;
    const uint8_t *src = mem;
    uint8_t *dst = mem + size;
    // The source is read straight through while the output jumps by `channels`. With two channels,
    // the source 255, 254, 253, 252 gives 1, 3, 3, 7.
    for (uint32_t c = 0; c < channels; c++) {
        uint8_t prev = 0;
        for (uint32_t i = c; i < size; i += channels)
            dst[i] = prev = (uint8_t)(prev - *src++);
    }
    return true;
}

// 24-bit pixels predicted from the left, upper and upper-left neighbours;
// red and blue as differences to green.
bool Rgb(uint8_t *mem, uint32_t size, uint32_t rowBytes, uint32_t redPos)
{
    // A rowBytes below 3 wraps to a huge number, which the check against size refuses.
    uint32_t width = rowBytes - 3;
    if (size > kFilterMemory / 2 || size < 3 || width > size || redPos > 2)
        return false;
    const uint8_t *src = mem;
    uint8_t *dst = mem + size;
    for (uint32_t c = 0; c < 3; c++) {
        uint32_t prev = 0;
        for (uint32_t i = c; i < size; i += 3) {
            uint32_t predicted = prev;
            if (i >= width + 3) {
                uint32_t up = dst[i - width], upLeft = dst[i - width - 3];
                // The Paeth choice as in PNG: the neighbour closest to left + up - upper-left
                // wins, and ties go to left, then up. With left 10, up 20 and upper-left 10 the
                // distances are 10, 0 and 10, so up is taken.
                int pa = std::abs((int)up - (int)upLeft);
                int pb = std::abs((int)prev - (int)upLeft);
                int pc = std::abs((int)prev + (int)up - 2 * (int)upLeft);
                if (pa <= pb && pa <= pc)
                    predicted = prev;
                else if (pb <= pc)
                    predicted = up;
                else
                    predicted = upLeft;
            }
            dst[i] = (uint8_t)(predicted - *src++);
            prev = dst[i];
        }
    }
    // Green is added back only after all three channels are done, because the predictions above
    // work on the differences, not on the final colours.
    for (uint32_t i = redPos; i < size - 2; i += 3) {
        uint8_t g = dst[i + 1];
        dst[i] = (uint8_t)(dst[i] + g);
        dst[i + 2] = (uint8_t)(dst[i + 2] + g);
    }
    return true;
}

// Samples predicted by an adaptive linear filter per channel.
bool Audio(uint8_t *mem, uint32_t size, uint32_t channels)
{
    if (size > kFilterMemory / 2 || channels == 0 || channels > 128)
        return false;
    const uint8_t *src = mem;
    uint8_t *dst = mem + size;
    for (uint32_t c = 0; c < channels; c++) {
        uint32_t prevByte = 0, dif[7] = {};
        int prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        for (uint32_t i = c, count = 0; i < size; i += channels, count++) {
            // Order matters: d3 takes the old d2, and d2 needs the old d1 before it is replaced.
            // d1 is the last step between samples, d2 the change of that step, d3 the d2 before.
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            // The weights count in eighths: with prevByte 100, k1 4, d1 2 and the rest 0, the sum
            // is 808 and the prediction 101.
            uint32_t predicted = 8 * prevByte + (uint32_t)(k1 * d1 + k2 * d2 + k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            uint32_t cur = *src++;
            predicted = (predicted - cur) & 0xFF;
            dst[i] = (uint8_t)predicted;
            prevDelta = (int8_t)(uint8_t)(predicted - prevByte);
            prevByte = predicted;

            // The coded byte is the prediction error, scaled by 8 to match the weights. Each sum
            // below collects the error that one weight would have given if it were one lower
            // (minus) or one higher (plus); dif[0] stands for no change.
            int d = (int8_t)(uint8_t)cur * 8;
            dif[0] += std::abs(d);
            dif[1] += std::abs(d - d1);
            dif[2] += std::abs(d + d1);
            dif[3] += std::abs(d - d2);
            dif[4] += std::abs(d + d2);
            dif[5] += std::abs(d - d3);
            dif[6] += std::abs(d + d3);
            // Every 32 samples the weight change with the smallest sum is made and the sums start
            // again. At the first sample d1 to d3 are 0, so all sums tie and nothing changes.
            if ((count & 0x1F) == 0) {
                uint32_t minDif = dif[0], best = 0;
                dif[0] = 0;
                for (uint32_t j = 1; j < 7; j++) {
                    if (dif[j] < minDif) {
                        minDif = dif[j];
                        best = j;
                    }
                    dif[j] = 0;
                }
                switch (best) {
                // The tests come before the step, so the weights stay within -17 to 16.
                case 1: if (k1 >= -16) k1--; break;
                case 2: if (k1 < 16) k1++; break;
                case 3: if (k2 >= -16) k2--; break;
                case 4: if (k2 < 16) k2++; break;
                case 5: if (k3 >= -16) k3--; break;
                case 6: if (k3 < 16) k3++; break;
                }
            }
        }
    }
    return true;
}

} // namespace

void FilterSet29::reset()
{
    programs_.clear();
    last_ = 0;
    pending_.clear();
}

// Reads the record's fields in stream order, each starting at the bit where the one before ended,
// so no field can be moved or left unread.
bool FilterSet29::add(uint8_t firstByte, std::span<const uint8_t> code, uint64_t pos)
{
    RecordBits r(code);
    uint32_t index = last_;
    if (firstByte & 0x80) {
        index = r.number();
        // Program numbers start at 1, as 0 means a reset followed by a new first program. With two
        // programs known, 3 defines a new one and 4 is refused.
        if (index == 0)
            reset(); // the stream starts its programs anew
        else
            index--;
    }
    if (index > programs_.size())
        return false;
    last_ = index;
    const bool isNew = index == programs_.size();
    if ((isNew && programs_.size() >= kMaxFilters) || pending_.size() >= kMaxFilters)
        return false;

    PendingFilter29 f;
    uint32_t blockStart = r.number();
    if (firstByte & 0x40)
        blockStart += 258;
    f.start = pos + blockStart;
    if (firstByte & 0x20)
        f.length = r.number();
    else
        f.length = isNew ? 0 : programs_[index].lastLength;
    // Set before the mask is read, so the record can still override it; RunFilter29 then refuses
    // the block if the two differ.
    f.regs[4] = f.length;
    if (firstByte & 0x10) {
        uint32_t mask = r.bits(7);
        for (unsigned i = 0; i < 7; i++)
            if (mask & (1u << i))
                f.regs[i] = r.number();
    }

    if (isNew) {
        uint32_t size = r.number();
        if (size == 0 || size >= kMaxCodeSize || r.byteAddr() + size > code.size())
            return false;
        uint8_t program[kLongestKnown];
        if (size > kLongestKnown)
            return false; // not one of the six
        // The program may start in the middle of a byte, so it is shifted into a buffer before its
        // checksum can be taken.
        for (uint32_t i = 0; i < size; i++)
            program[i] = (uint8_t)r.bits(8);
        if (!Identify({program, size}, f.kind))
            return false;
        programs_.push_back({f.kind, 0});
    } else {
        f.kind = programs_[index].kind;
    }
    // Has to follow the push_back above, since a new program has no entry at `index` before it.
    if (firstByte & 0x20)
        programs_[index].lastLength = f.length;

    // Data for the program; none of the known six reads it.
    if (firstByte & 0x08) {
        uint32_t size = r.number();
        if (size > kMaxUserData)
            return false;
        r.skip((size_t)size * 8);
    }
    pending_.push_back(f);
    return true;
}

long RunFilter29(const PendingFilter29 &f, uint8_t *mem, uint32_t fileOffset)
{
    // The block length is the program's register 4; a record that sets it
    // to something else describes no block RAR could have written.
    if (f.regs[4] != f.length || f.length > kFilterMemory)
        return -1;
    switch (f.kind) {
    case Filter29::E8:
    case Filter29::E8E9:
        E8(mem, f.length, fileOffset, f.kind == Filter29::E8E9);
        return 0;
    case Filter29::Itanium:
        Itanium(mem, f.length, fileOffset);
        return 0;
    // Parameters these filters cannot work with leave the block as it is;
    // archives exist whose checksum expects just that.
    case Filter29::Delta:
        // Delta, Rgb and Audio check their parameters before they write anything, so after a
        // refusal offset 0 still holds the unchanged block.
        return Delta(mem, f.length, f.regs[0]) ? (long)f.length : 0;
    case Filter29::Rgb:
        return Rgb(mem, f.length, f.regs[0], f.regs[1]) ? (long)f.length : 0;
    case Filter29::Audio:
        return Audio(mem, f.length, f.regs[0]) ? (long)f.length : 0;
    }
    return -1;
}

} // namespace rarlib
