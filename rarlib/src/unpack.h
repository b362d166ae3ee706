// The decoders of compressed data, one per format generation (lz29.cpp with
// ppmd.cpp and filters29.cpp; lz50.cpp). The API layer feeds them the packed
// bytes of a file (already decrypted, across volumes) and takes the output.
#ifndef RARLIB_UNPACK_H
#define RARLIB_UNPACK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace rarlib {

class PackedSource {
public:
    virtual ~PackedSource() = default;
    // Up to out.size() packed bytes; 0 at the end of the file's packed data.
    virtual size_t read(std::span<uint8_t> out) = 0;
};

class UnpackedSink {
public:
    virtual ~UnpackedSink() = default;
    // Takes decoded bytes in order; false stops decoding (write error).
    virtual bool write(std::span<const uint8_t> data) = 0;
};

class Unpacker {
public:
    virtual ~Unpacker() = default;
    // Decodes one file of unpSize bytes. With solid set, the window and the
    // coder state of the previous file carry over; otherwise they start anew.
    // 0, or ERAR_BAD_DATA for damaged data, ERAR_EWRITE when the sink refused.
    virtual int unpack(PackedSource &in, uint64_t unpSize, bool solid, UnpackedSink &out) = 0;
};

// dictBytes is checked by the caller against what the process can hold.
std::unique_ptr<Unpacker> MakeUnpacker29(uint64_t dictBytes);
std::unique_ptr<Unpacker> MakeUnpacker50(uint64_t dictBytes, bool version7);

} // namespace rarlib

#endif
