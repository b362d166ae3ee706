/*
 * Computes the BLAKE2sp digest by dealing the input out in 64-byte blocks to eight BLAKE2s leaves
 * in turn and hashing their eight digests with a root. Both levels use the same BLAKE2s code and
 * differ only in the parameter block mixed into the starting state. Data may arrive in pieces of
 * any size, since the leaves buffer partial blocks and the tree counts its position. Calling final
 * ends a hash: the state is not reset, so a new message needs a new object.
 */
#include "blake2sp.h"

#include <cstring>

namespace rarlib {

namespace {

const uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// One row per round, giving the order in which the message words are used. Each row holds 0 to 15
// exactly once, so every word enters every round.
const uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Built from single bytes, so the result depends neither on the host's byte order nor on
// alignment.
uint32_t Load32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// n must be 1 to 31, as a shift by 32 is undefined; the callers use 16, 12, 8 and 7.
uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

// Leaves differ only in their index and in the last-node mark, which leaf 7 alone carries.
Blake2s::Params LeafParams(unsigned index)
{
    Blake2s::Params p;
    p.fanout = 8;
    p.depth = 2;
    p.nodeOffset = index;
    p.innerLength = 32;
    p.lastNode = index == 7;
    return p;
}

} // namespace

Blake2s::Blake2s(const Params &p) : lastNode_(p.lastNode)
{
    uint32_t param[8] = {};
    // For a leaf or the root of the tree, 32, 8 and 2 pack into 0x02080020.
    param[0] = 32u | uint32_t(p.fanout) << 16 | uint32_t(p.depth) << 24; // no key
    param[1] = p.leafLength;
    param[2] = (uint32_t)p.nodeOffset;
    // The 48-bit offset is split: 32 bits here, the upper 16 in the next word below node depth and
    // inner length.
    param[3] = uint32_t(p.nodeOffset >> 32 & 0xFFFF) | uint32_t(p.nodeDepth) << 16 |
               uint32_t(p.innerLength) << 24;
    for (int i = 0; i < 8; i++)
        h_[i] = kIv[i] ^ param[i];
}

// Mixes one block into h_. count_ must already include the block's bytes, so both callers raise it
// first.
void Blake2s::compress(const uint8_t block[64], bool last)
{
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; i++)
        m[i] = Load32(block + 4 * i);
    for (int i = 0; i < 8; i++) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= (uint32_t)count_;
    v[13] ^= (uint32_t)(count_ >> 32);
    // The inverted words set the final block apart from an ordinary one with the same bytes and
    // count.
    if (last) {
        v[14] = ~v[14];
        if (lastNode_)
            v[15] = ~v[15];
    }
    auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = Rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = Rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 7);
    };
    // Each round mixes the four columns of the 4 by 4 state, then its four diagonals.
    for (const auto &s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; i++)
        h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::update(std::span<const uint8_t> data)
{
    const uint8_t *p = data.data();
    size_t n = data.size();
    while (n > 0) {
        // The last block must wait for final(), so a full buffer is only
        // compressed once more input shows it was not the last.
        if (buflen_ == 64) {
            count_ += 64;
            compress(buf_, false);
            buflen_ = 0;
        }
        // 100 bytes into an empty object fill the buffer with 64, compress it on the next pass and
        // leave 36 waiting. Exactly 64 bytes stay buffered.
        size_t take = 64 - buflen_ < n ? 64 - buflen_ : n;
        std::memcpy(buf_ + buflen_, p, take);
        buflen_ += take;
        p += take;
        n -= take;
    }
}

void Blake2s::final(uint8_t digest[32])
{
    // Counts only real bytes, not the zero padding added next. Empty input still compresses one
    // zero block, with a count of 0.
    count_ += buflen_;
    std::memset(buf_ + buflen_, 0, 64 - buflen_);
    compress(buf_, true);
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 4; b++)
            digest[4 * i + b] = (uint8_t)(h_[i] >> (8 * b));
}

Blake2sp::Blake2sp()
    : leaves_{Blake2s(LeafParams(0)), Blake2s(LeafParams(1)), Blake2s(LeafParams(2)),
              Blake2s(LeafParams(3)), Blake2s(LeafParams(4)), Blake2s(LeafParams(5)),
              Blake2s(LeafParams(6)), Blake2s(LeafParams(7))}
{
}

void Blake2sp::update(std::span<const uint8_t> data)
{
    while (!data.empty()) {
        // With pos_ at 100, 36 bytes of block 1 are already in, so at most 28 more go to leaf 1
        // before leaf 2 takes over.
        size_t inBlock = pos_ % 64;
        size_t take = 64 - inBlock < data.size() ? 64 - inBlock : data.size();
        leaves_[pos_ / 64 % 8].update(data.first(take));
        data = data.subspan(take);
        pos_ += take;
    }
}

void Blake2sp::final(uint8_t digest[32])
{
    Blake2s::Params p;
    p.fanout = 8;
    p.depth = 2;
    p.nodeDepth = 1;
    p.innerLength = 32;
    // The root is the only node on its level, so it is also the last.
    p.lastNode = true;
    Blake2s root(p);
    // Leaf order is part of the result. Leaves that got no data still add their digest, so the
    // root always hashes 256 bytes.
    for (auto &leaf : leaves_) {
        uint8_t d[32];
        leaf.final(d);
        root.update(d);
    }
    root.final(digest);
}

} // namespace rarlib
