// PPMd variant H as RAR 2.9-4.x uses it inside its compressed stream: the
// model with RAR's sub-allocator and restarts, and its range decoder.
#ifndef RARLIB_PPMD_H
#define RARLIB_PPMD_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rarlib {

// Bytes for the range decoder, taken from the LZ coder's input at a byte
// boundary.
class ByteIn {
public:
    virtual ~ByteIn() = default;
    virtual int getByte() = 0; // 0..255, or -1 at the end of the input
};

class Ppmd7H {
public:
    Ppmd7H();
    ~Ppmd7H();
    // A PPM block header asked for a new model: order (2..64 as the format
    // stores it) and memory in bytes ((the block's MaxMB + 1) << 20). False
    // when the memory cannot be had or the parameters are impossible.
    bool restart(unsigned maxOrder, size_t memoryBytes);
    // Starts the range decoder on the input (after every block header, also
    // when the model is kept). Refused while no model is ready.
    bool startDecoder(ByteIn &in);
    // The next byte, or -1 on damaged data (up to 4 bytes past the end of
    // the input read as zeros first).
    int decodeChar();
    // A model exists and has not failed: true after a good restart, false
    // after a -1 or a refused restart until the next good restart.
    bool ready() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rarlib

#endif
