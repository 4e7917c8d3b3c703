// Fuzz target: math typesetting. The first byte picks the converter flags
// and the size of the work area, the rest is TeX math. The conversion must
// answer a code of its table and write nothing past its work area; MathML
// it produces is laid out and drawn with fixed metrics, and so is the raw
// input taken as MathML; every block the renderer allocates is released.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markup/mathml/math_render.h"
#include "markup/tex/tex_convert.h"
#include "tests/markup/mathml_support.h"

namespace {

struct Counter {
    int64_t live = 0;
};

void measure(const void*, int32_t length, int32_t level, int, int, zem::MathGeometry* g, void*) {
    const double size = level >= 1 ? 7.0 : 10.0;
    g->width = 0.5 * size * length;
    g->top = length > 0 ? 0.7 * size : 0;
    g->bottom = length > 0 ? -0.2 * size : 0;
}
bool text(const void*, int32_t, int32_t, int, int, const uint8_t*, double, double, void*) {
    return true;
}
bool lines(const double* xs, const double* ys, int32_t count, int32_t, const uint8_t*, int,
           void*) {
    volatile double sum = 0;
    for (int32_t i = 0; i < count; ++i) sum = sum + xs[i] + ys[i];
    return count > 0;
}
void* allocate(int64_t size, void* user) {
    static_cast<Counter*>(user)->live += 1;
    return std::malloc(size_t(size));
}
void release(void* block, void* user) {
    static_cast<Counter*>(user)->live -= 1;
    std::free(block);
}

void render(const std::string& mathml, bool withPath, bool utf8) {
    Counter counter;
    zem::MathMLRenderContext ctx;
    zem_test::initMathMLContext(ctx, utf8);
    ctx.measureText = measure;
    ctx.drawText = text;
    ctx.drawPolyline = lines;
    ctx.drawPath = withPath ? lines : nullptr;
    ctx.allocate = allocate;
    ctx.release = release;
    ctx.allocUser = &counter;
    ctx.pointUnit = 1.0;
    ctx.pixelUnit = 0.72;
    ctx.outlineBoxes = withPath ? 1 : 0;
    ctx.markOrigins = utf8 ? 1 : 0;
    zem::MathGeometry* root = nullptr;
    const int32_t rc = zem::layoutMathML(&ctx, mathml.data(), int32_t(mathml.size()), &root);
    if (rc == 0) {
        if (root == nullptr) __builtin_trap();
        zem::drawMathML(&ctx, mathml.data(), int32_t(mathml.size()));
    } else {
        zem::freeMathMLLayout(&ctx);
    }
    if (counter.live != 0 || ctx.layout != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 14) return 0;
    const uint32_t flags = data[0] & 15;
    const int64_t words = 256 + int64_t(data[0] >> 4) * 96 + int64_t(size) * 4;
    std::vector<uint32_t> work(size_t(words) + 16, 0xA5A5A5A5u);
    const int32_t rc = tex::convertTeXToMathML(data + 1, int64_t(size - 1), tex::decodeUtf8Char,
                                               tex::writeDefaultMathMLNode, nullptr, flags,
                                               work.data(), words);
    for (size_t k = size_t(words); k < work.size(); ++k) {
        if (work[k] != 0xA5A5A5A5u) __builtin_trap();
    }
    if (rc < 0 || rc > 35 || rc == 2) __builtin_trap();
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    if (rc == 0) {
        const char* out = nullptr;
        int64_t n = -1;
        const int32_t orc = tex::getMathMLOutputUtf8(work.data(), &out, &n);
        if (orc != 0 && orc != 7) __builtin_trap();
        if (orc == 0) {
            if (n < 0 || std::strlen(out) != size_t(n)) __builtin_trap();
            render("<math>" + std::string(out, size_t(n)) + "</math>", (data[0] & 16) != 0,
                   (data[0] & 32) != 0);
        }
    }
    render(raw, (data[0] & 64) != 0, (data[0] & 128) != 0);
    return 0;
}
