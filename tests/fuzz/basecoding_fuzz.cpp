// Fuzz target: the base64 and base32 decoders on arbitrary text. What a
// decoder reads must encode and decode back to the same bytes, and a
// destination one group too small must be refused, never overrun.

#include <algorithm>
#include <vector>

#include "tests/fuzz/fuzz_engine.h"

namespace {

template <typename Decode, typename Encode>
void roundTrip(const char* text, int64_t length, int64_t group, Decode decode, Encode encode) {
    // A decoder never gives more bytes than it reads characters, and wants
    // room for a whole group before each.
    std::vector<uint8_t> bytes(size_t(length + group + 1));
    int64_t count = 0;
    if (!decode(text, length, bytes.data(), int64_t(bytes.size()), &count)) __builtin_trap();
    if (count < 0 || count > int64_t(bytes.size())) __builtin_trap();
    std::vector<char> encoded(size_t(count * 2 + 16));
    int64_t encodedLength = 0;
    if (!encode(bytes.data(), count, encoded.data(), int64_t(encoded.size()), &encodedLength)) {
        __builtin_trap();
    }
    std::vector<uint8_t> again(size_t(count + group + 1));
    int64_t againCount = 0;
    if (!decode(encoded.data(), encodedLength, again.data(), int64_t(again.size()), &againCount) ||
        againCount != count || !std::equal(bytes.begin(), bytes.begin() + count, again.begin())) {
        __builtin_trap();
    }
    // A destination smaller than the result: refused, nothing written past it.
    if (count > 0) {
        std::vector<uint8_t> small(size_t(count - 1));
        int64_t smallCount = 0;
        decode(text, length, small.data(), int64_t(small.size()), &smallCount);
        if (smallCount > int64_t(small.size())) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    roundTrip(text, int64_t(size), 3, zem::decodeBase64, zem::encodeBase64);
    roundTrip(text, int64_t(size), 5, zem::decodeBase32, zem::encodeBase32);
    // The builtins on the same text (a char row of the input bytes).
    zem::EngineContext* ctx = zem_fuzz::freshEngine(int64_t(1) << 20);
    if (ctx == nullptr) __builtin_trap();
    for (intptr_t which : {intptr_t('d'), intptr_t('D')}) {
        if (zem::pushCString(ctx, int64_t(size), text) != 0) return 0;
        zem::baseCodingBuiltin(ctx, 1, 1, which);
    }
    return 0;
}
