// A stand-in for the PPMd model that hands the input bytes through as the
// decoded bytes. Linked instead of the real model into a second build of the
// RAR 2.9 decoder's tests, so that streams written by hand can exercise the
// decoder's side of PPM blocks: escape codes, matches, runs, the switch back
// to LZ and the model kept across solid files.
#include "ppmd.h"

namespace rarlib {

struct Ppmd7H::Impl {
    ByteIn *in = nullptr;
    bool model = false;
};

Ppmd7H::Ppmd7H() : impl_(std::make_unique<Impl>()) {}
Ppmd7H::~Ppmd7H() = default;

bool Ppmd7H::restart(unsigned maxOrder, size_t memoryBytes)
{
    impl_->in = nullptr;
    impl_->model = maxOrder >= 2 && memoryBytes > 0;
    return impl_->model;
}

bool Ppmd7H::startDecoder(ByteIn &in)
{
    impl_->in = impl_->model ? &in : nullptr;
    return impl_->in != nullptr;
}

int Ppmd7H::decodeChar()
{
    int c = impl_->in ? impl_->in->getByte() : -1;
    if (c < 0)
        impl_->model = false, impl_->in = nullptr;
    return c;
}

bool Ppmd7H::ready() const { return impl_->model; }

} // namespace rarlib
