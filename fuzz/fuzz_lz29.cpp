// libFuzzer target: any bytes as RAR 2.9-4.x compressed data. The first four
// bytes give the unpacked size (low 17 bits, up to 128 KiB) and the
// dictionary (top 3 bits, 64 KiB to 4 MiB: small ones make the output wrap
// the window), the fifth where the rest is cut into two files of one solid
// stream; each part is also decoded alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "unpack.h"

namespace {

class Source final : public rarlib::PackedSource {
public:
    Source(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t read(std::span<uint8_t> out) override
    {
        // Short reads, so that refilling in the middle of a code is tried.
        size_t n = std::min({out.size(), size_ - pos_, (size_t)4093});
        std::memcpy(out.data(), data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t *data_;
    size_t size_, pos_ = 0;
};

class Sink final : public rarlib::UnpackedSink {
public:
    bool write(std::span<const uint8_t> d) override
    {
        written += d.size();
        return true;
    }
    uint64_t written = 0;
};

void Run(rarlib::Unpacker &u, const uint8_t *data, size_t size, uint64_t unpSize, bool solid)
{
    Source in(data, size);
    Sink out;
    int r = u.unpack(in, unpSize, solid, out);
    if (out.written > unpSize || (r == 0 && out.written != unpSize))
        std::abort(); // more output than asked for, or success without it
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t head = data[0] | (data[1] << 8) | (data[2] << 16) | ((uint32_t)data[3] << 24);
    const uint32_t unpSize = head & 0x1FFFF;
    const uint32_t dict = (64u << 10) << ((head >> 29) % 7);
    size_t rest = size - 5, first = rest * data[4] / 255;
    const uint8_t *p = data + 5;

    // One unpacker per dictionary for the whole run, as an archive reuses
    // its unpacker from file to file: its window and PPM memory are not
    // allocated again for every input.
    static std::unique_ptr<rarlib::Unpacker> unpackers[7];
    auto &u = unpackers[(head >> 29) % 7];
    if (!u)
        u = rarlib::MakeUnpacker29(dict);
    Run(*u, p, first, unpSize, false);
    Run(*u, p + first, rest - first, unpSize, true);
    Run(*u, p + first, rest - first, unpSize, false);
    return 0;
}
