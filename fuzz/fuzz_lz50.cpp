// libFuzzer target: any bytes as the packed data of a RAR 5.0 file, decoded
// on its own and then again as the next file of a solid archive.
// Input: 4 bytes (little-endian; low 18 bits the unpacked size, up to
// 256 KiB; bits 28-30 the dictionary, 128 KiB to 4 MiB; bit 31 the
// larger-dictionary version), then the packed bytes. The smallest dictionary
// lets the output wrap the window; small outputs keep each run short.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "rararchive.h"
#include "unpack.h"

namespace {

class Source : public rarlib::PackedSource {
public:
    Source(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t read(std::span<uint8_t> out) override
    {
        // Uneven pieces, so that refills land anywhere.
        size_t n = std::min({out.size(), size_ - at_, size_t(1) + (at_ * 7919) % 4096});
        std::memcpy(out.data(), data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

class Sink : public rarlib::UnpackedSink {
public:
    bool write(std::span<const uint8_t> data) override
    {
        written += data.size();
        return true;
    }
    uint64_t written = 0;
};

void Check(int rc, const Sink &sink, uint64_t unpSize)
{
    // Only these codes, never more output than the file holds, and success
    // only for the whole file.
    if (rc != 0 && rc != ERAR_BAD_DATA)
        std::abort();
    if (sink.written > unpSize || (rc == 0 && sink.written != unpSize))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t head;
    std::memcpy(&head, data, 4);
    const uint64_t unpSize = head & 0x3FFFF;
    const uint64_t dict = (128u << 10) << ((head >> 28 & 7) % 6);
    const bool version7 = (head >> 31) != 0;
    // One unpacker per dictionary and version for the whole run, as an
    // archive reuses its unpacker: the window is not allocated every time.
    static std::unique_ptr<rarlib::Unpacker> unpackers[6][2];
    auto &unpacker = unpackers[(head >> 28 & 7) % 6][version7];
    if (!unpacker)
        unpacker = rarlib::MakeUnpacker50(dict, version7);
    for (bool solid : {false, true}) {
        Source in(data + 4, size - 4);
        Sink out;
        int rc = unpacker->unpack(in, unpSize, solid, out);
        Check(rc, out, unpSize);
    }
    return 0;
}
