// The quality of the platform's brotli answers. Its HTTP library compresses every page at brotli's
// highest quality (11) and offers no setting for it; at that quality the compression took 95 % of
// the platform's CPU in a benchmark session, far more than any client's own work. The program
// can set a lower one (--brotli-quality): this definition of the encoder's constructor comes
// before libbrotlienc's for the library, and sets the quality on every encoder it makes.
#include "BrotliQuality.h"

#include <brotli/encode.h>
#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<int> chosen{-1};

using Create = BrotliEncoderState* (*)(brotli_alloc_func, brotli_free_func, void*);

}  // namespace

namespace coursekit::local {

void set_brotli_quality(int quality) { chosen = quality; }

}  // namespace coursekit::local

extern "C" BrotliEncoderState* BrotliEncoderCreateInstance(brotli_alloc_func alloc, brotli_free_func free_,
                                                           void* opaque) {
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "BrotliEncoderCreateInstance"));
    if (!real) return nullptr;
    BrotliEncoderState* state = real(alloc, free_, opaque);
    if (state && chosen >= 0)
        BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(chosen));
    return state;
}
