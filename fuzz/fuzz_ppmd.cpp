// libFuzzer target: any bytes as PPMd input. The first byte picks the order
// (2..64), the second the model memory (4 KiB..16 MiB) and whether the input
// is cut into two blocks that share the model; the rest feeds the range
// decoder for up to 4 KiB of output. Memories below the format's 1 MiB let
// the model fill up, and restart, within that much output; a confident model
// gives many symbols a byte, so the output cap is what bounds a run.
#include <cstddef>
#include <cstdint>

#include "ppmd.h"

namespace {

class Input : public rarlib::ByteIn {
public:
    Input(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    int getByte() override { return pos_ < n_ ? p_[pos_++] : -1; }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

size_t Run(rarlib::Ppmd7H &ppmd, const uint8_t *p, size_t n, size_t budget)
{
    Input in(p, n);
    if (!ppmd.startDecoder(in))
        return 0;
    size_t out = 0;
    while (out < budget && ppmd.decodeChar() >= 0)
        out++;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned order = 2 + data[0] % 63;
    const size_t memory = size_t(4096) << ((data[1] & 0x0F) % 13);
    const bool twoBlocks = data[1] & 0x10;
    data += 2;
    size -= 2;

    // One decoder for the whole run: the memory is reused whenever the size
    // repeats, as an archive's blocks reuse it.
    static rarlib::Ppmd7H ppmd;
    if (!ppmd.restart(order, memory))
        __builtin_trap(); // every order and size here is one the model takes

    constexpr size_t kBudget = 4 << 10;
    if (!twoBlocks) {
        Run(ppmd, data, size, kBudget);
        return 0;
    }
    size_t half = size / 2;
    size_t first = Run(ppmd, data, half, kBudget);
    if (ppmd.ready())
        Run(ppmd, data + half, size - half, kBudget - first);
    return 0;
}
