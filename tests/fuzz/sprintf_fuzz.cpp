// Fuzz target: sprintf. The input is "format NUL arguments"; the arguments
// are read as a sequence of tagged values (a double's bits, a small number,
// a row of small numbers, a string, an integer array, a logical, a complex
// number, a single-precision row), at most eight of them.

#include <cstring>

#include "builtins/io/printf.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

// Hands out the input bytes in order. Past the end it yields zeros, so a cut-off value is still
// complete and callers need no length check.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // The first byte is the most significant: 3F F0 at the end of the data, padded with zeros,
    // reads as 1.0.
    double bits() {
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u = (u << 8) | byte();
        double x;
        std::memcpy(&x, &u, sizeof x);
        return x;
    }
    double small() { return double(int8_t(byte())) / ((byte() & 1) ? 4.0 : 1.0); }
};

// Takes a tag and a count byte even for scalars, so a call uses up at least one byte and the
// caller's loop ends. The count is 0 to 5, so rows may be empty. Elements are written only when
// the push answered 0.
int pushArgument(zem::EngineContext* ctx, Reader& r) {
    const uint8_t tag = r.byte();
    const int64_t count = r.byte() % 6;
    int64_t dims[2] = {1, count};
    switch (tag % 8) {
        case 0: return zem::pushRealScalar(ctx, r.bits());
        case 1: return zem::pushRealScalar(ctx, r.small());
        case 2: {
            double* re = nullptr;
            const int rc = zem::pushNewMatrix(ctx, 1, count, &re, nullptr);
            for (int64_t i = 0; rc == 0 && i < count; ++i) re[i] = r.small();
            return rc;
        }
        case 3: {
            // Five characters at most, without a terminator: the count gives the length.
            char text[8];
            for (int64_t i = 0; i < count; ++i) text[i] = char(r.byte());
            return zem::pushCString(ctx, count, text);
        }
        case 4: {
            void* data = nullptr;
            // Bits 3 and 4 of the tag give 1, 2, 4 or 8 bytes per element: tag 0x1C has type 4 and
            // width 8.
            const int64_t width = int64_t(1) << (tag >> 3 & 3);
            const int rc = zem::pushIntegerArray(ctx, 2, dims, width, uint8_t(tag >> 5 & 1), &data);
            if (rc == 0) {
                uint8_t* bytes = static_cast<uint8_t*>(data);
                for (int64_t i = 0; i < count * width; ++i) bytes[i] = r.byte();
            }
            return rc;
        }
        case 5: return zem::pushLogicalScalar(ctx, r.byte() & 1);
        case 6: {
            // A separate statement fixes the order of the two reads; the evaluation order of call
            // arguments is unspecified.
            const double re = r.small();
            return zem::pushComplexScalar(ctx, re, r.bits());
        }
        default: {
            float* re = nullptr;
            const int rc = zem::pushNewSingleArray(ctx, 2, dims, &re, nullptr);
            for (int64_t i = 0; rc == 0 && i < count; ++i) re[i] = float(r.bits());
            return rc;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zem::EngineContext* ctx = zem_fuzz::freshEngine(int64_t(1) << 20);
    if (ctx == nullptr) __builtin_trap();
    const zem_fuzz::Split parts = zem_fuzz::splitAtNul(data, size);
    if (zem::pushCString(ctx, int64_t(parts.firstSize), reinterpret_cast<const char*>(parts.first)) != 0) {
        return 0;
    }
    Reader r{parts.rest, parts.restSize};
    int64_t nargin = 1;
    // nargin already counts the format, so the loop stops once eight values are pushed.
    while (r.n > 0 && nargin < 9) {
        if (pushArgument(ctx, r) != 0) return 0;
        ++nargin;
    }
    zem::sprintfBuiltin(ctx, nargin, 1);
    return 0;
}
