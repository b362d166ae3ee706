// BLAKE2sp, the 256-bit checksum of RAR 5.0: eight BLAKE2s leaves over
// interleaved 64-byte blocks and a root over their digests. Neither zlib nor
// libgcrypt offers it (libgcrypt has BLAKE2s, not the parallel tree form).
#ifndef RARLIB_BLAKE2SP_H
#define RARLIB_BLAKE2SP_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace rarlib {

// Plain BLAKE2s with a parameter block, the building block of the tree.
class Blake2s {
public:
    struct Params {
        uint8_t fanout = 1, depth = 1;
        uint32_t leafLength = 0;
        uint64_t nodeOffset = 0; // 48 bits
        uint8_t nodeDepth = 0, innerLength = 0;
        bool lastNode = false;
    };
    Blake2s() : Blake2s(Params{}) {}
    explicit Blake2s(const Params &p);
    void update(std::span<const uint8_t> data);
    void final(uint8_t digest[32]);

private:
    void compress(const uint8_t block[64], bool last);

    uint32_t h_[8];
    uint64_t count_ = 0;
    uint8_t buf_[64];
    size_t buflen_ = 0;
    bool lastNode_;
};

class Blake2sp {
public:
    Blake2sp();
    void update(std::span<const uint8_t> data);
    void final(uint8_t digest[32]);

private:
    Blake2s leaves_[8];
    uint64_t pos_ = 0; // bytes seen; block k goes to leaf k % 8
};

} // namespace rarlib

#endif
