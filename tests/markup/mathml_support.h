#pragma once
// Helpers of the tests that lay out and draw MathML: a render context that
// reads UTF-8 MathML text, and the MathML of a TeX formula.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "markup/mathml/math_render.h"
#include "markup/tex/tex_convert.h"

namespace zem_test {

// Clears the context and sets its parser to read UTF-8 MathML with the
// MathML entities; utf8Text says whether the texts it measures and draws are
// UTF-8. The callbacks and units are the caller's.
inline void initMathMLContext(zem::MathMLRenderContext& ctx, bool utf8Text) {
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    ctx.parser.read = zem::readUtf8Input;
    ctx.parser.readData = &ctx.input;
    ctx.parser.trim = 1;
    ctx.parser.entities = zem::kMathMLEntities;
    ctx.utf8Text = utf8Text ? 1 : 0;
}

// The TeX formula converted with the default node writer in a work area of
// `workWords` words, wrapped in <math>; false when the conversion fails.
inline bool texToMathML(const std::string& tex, size_t workWords, std::string* out) {
    std::vector<uint32_t> work(workWords);
    if (tex::convertTeXToMathML(tex.data(), int64_t(tex.size()), tex::decodeUtf8Char,
                                tex::writeDefaultMathMLNode, nullptr, 7, work.data(),
                                int64_t(work.size())) != 0) {
        return false;
    }
    const char* mathml = nullptr;
    if (tex::getMathMLOutputUtf8(work.data(), &mathml, nullptr) != 0) return false;
    *out = std::string("<math>") + mathml + "</math>";
    return true;
}

}  // namespace zem_test
