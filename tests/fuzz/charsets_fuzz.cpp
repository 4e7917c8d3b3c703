// Fuzz target: the UTF-8 and UTF-16 decoders. Every code point a UTF-8
// sequence decodes to encodes back to the bytes it was read from; every
// conversion between two encodings writes exactly the bytes it counted, and
// the same bytes in place (in a buffer of the growth estimate) as into a
// separate one. The engine's own UTF-8 reader takes the text as well.

#include <algorithm>
#include <vector>

#include "builtins/io/charsets.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t length = int64_t(size);
    int64_t position = 0;
    while (position < length) {
        const int64_t start = position;
        uint32_t cp = 0;
        const int ok = zem::decodeUtf8CodePoint(data, length, &position, &cp);
        if (position <= start || position > length) __builtin_trap();
        if (ok == 1) {
            uint8_t bytes[4];
            const int n = zem::encodeUtf8CodePoint(cp, bytes);
            if (n != position - start || !std::equal(bytes, bytes + n, data + start)) __builtin_trap();
        } else if (cp != 0 || position != start + 1) {
            __builtin_trap();
        }
    }
    static const int kKinds[] = {zem::kCharsetAscii,      zem::kCharsetUtf8,
                                 zem::kCharsetUtf16BeBom, zem::kCharsetUtf16Be,
                                 zem::kCharsetUtf16Le,    zem::kCharsetUtf16LeInput,
                                 zem::kCharsetWindows1252, zem::kCharsetMacRoman};
    for (int from : kKinds) {
        for (int to : kKinds) {
            if (to == zem::kCharsetUtf16LeInput) continue;  // an input encoding only
            std::vector<uint8_t> source(data, data + size);
            int64_t counted = 0;
            zem::convertCharset(source.data(), length, from, nullptr, &counted, to);
            std::vector<uint8_t> out(static_cast<size_t>(counted));
            int64_t written = 0;
            zem::convertCharset(source.data(), length, from, out.data(), &written, to);
            if (written != counted) __builtin_trap();
            const int64_t room = zem::charsetGrowthEstimate(length, from, to);
            if (room < 0) continue;
            if (room < counted) __builtin_trap();
            // The buffer holds the source and the growth estimate, whichever is more.
            std::vector<uint8_t> buffer(size_t(std::max(room, length)));
            std::copy(data, data + size, buffer.begin());
            int64_t inPlace = 0;
            zem::convertCharset(buffer.data(), length, from, buffer.data(), &inPlace, to);
            if (inPlace != counted || !std::equal(out.begin(), out.end(), buffer.begin())) __builtin_trap();
        }
    }
    zem::EngineContext* ctx = zem_fuzz::freshEngine(int64_t(1) << 20);
    if (ctx == nullptr) __builtin_trap();
    zem::pushUtf8String(ctx, length, reinterpret_cast<const char*>(data));
    return 0;
}
