// Bounds-checked little-endian reading from a byte range. Every read says
// whether the bytes were there; nothing is read past the end.
#ifndef RARLIB_BYTES_H
#define RARLIB_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace rarlib {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t pos() const { return pos_; }
    size_t left() const { return bytes_.size() - pos_; }
    bool ok() const { return ok_; }

    uint8_t u8() { return (uint8_t)take(1); }
    uint16_t u16() { return (uint16_t)take(2); }
    uint32_t u32() { return (uint32_t)take(4); }
    uint64_t u64() { return take(8); }

    // RAR 5.0 variable-length integer: 7 bits a byte, high bit continues.
    uint64_t vint()
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (!have(1))
                return 0;
            uint8_t b = bytes_[pos_++];
            if (shift == 63 && (b & 0x7E)) // more than 64 bits
                return fail();
            value |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return value;
        }
        return fail();
    }

    // The next n bytes, or an empty span (and the reader failed) if short.
    std::span<const uint8_t> bytes(uint64_t n)
    {
        if (!have(n))
            return {};
        auto out = bytes_.subspan(pos_, (size_t)n);
        pos_ += (size_t)n;
        return out;
    }

    bool skip(uint64_t n) { return have(n) && (pos_ += (size_t)n, true); }

    // Copies n bytes into out; false if short.
    bool copy(void *out, size_t n)
    {
        auto b = bytes(n);
        if (!ok_)
            return false;
        if (n)
            std::memcpy(out, b.data(), n);
        return true;
    }

private:
    bool have(uint64_t n)
    {
        if (!ok_ || n > left()) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint64_t take(int n)
    {
        if (!have(n))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v |= uint64_t(bytes_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    uint64_t fail()
    {
        ok_ = false;
        return 0;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace rarlib

#endif
