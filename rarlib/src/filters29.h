// The data filters of RAR 2.9-4.x compressed data. The stream carries them
// as programs for a virtual machine; this library runs none of that code. It
// knows the six programs RAR itself writes by their checksum and length and
// applies its own version of each. Any other program is damaged data.
#ifndef RARLIB_FILTERS29_H
#define RARLIB_FILTERS29_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace rarlib {

enum class Filter29 : uint8_t { E8, E8E9, Itanium, Delta, Rgb, Audio };

// Memory a filter works in: the block, and for the filters that do not work
// in place, the result behind it.
constexpr size_t kFilterMemory = 0x40000;

// One filter to apply to the output: `length` bytes from window position
// `start` (counted from the start of the window's data, not wrapped).
struct PendingFilter29 {
    uint64_t start = 0;
    uint32_t length = 0;
    Filter29 kind = Filter29::E8;
    uint32_t regs[7] = {}; // the program's initial registers
};

// The programs a stream has defined and the filters waiting for their data.
class FilterSet29 {
public:
    // Forgets the programs too: a new stream, not a solid continuation.
    void reset();
    // A new file of a solid stream: programs stay, pending filters go.
    void clearPending() { pending_.clear(); }

    // Takes one filter record: the first byte (flags, filter length) and the
    // code block behind it, read at window position `pos`. False for damaged
    // data or a program that is not one of the known six.
    bool add(uint8_t firstByte, std::span<const uint8_t> code, uint64_t pos);

    std::deque<PendingFilter29> &pending() { return pending_; }

private:
    struct Program {
        Filter29 kind;
        uint32_t lastLength; // the block length the next use takes by default
    };
    std::vector<Program> programs_;
    uint32_t last_ = 0; // program of the previous record
    std::deque<PendingFilter29> pending_;
};

// Applies f to mem[0, f.length) (mem holds kFilterMemory bytes). fileOffset
// is where the block starts in the file. Gives the offset of the result in
// mem (0 or f.length), or -1 for a block no filter can take.
long RunFilter29(const PendingFilter29 &f, uint8_t *mem, uint32_t fileOffset);

} // namespace rarlib

#endif
