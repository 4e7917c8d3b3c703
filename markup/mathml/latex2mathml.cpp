// latex2mathml: TeX math to a MathML string, with "#1".."#9" replaced by
// further string arguments taken as ready MathML.

#include "markup/mathml/latex2mathml.h"

#include <vector>

#include "engine/raise.h"
#include "markup/tex/tex_convert.h"

namespace zem {

namespace {

struct ParameterWriterData {
    EngineContext* ctx;
    int64_t nargin;    // the TeX text and the parameters
    int recorded = 0;  // engine error of a parameter, ended with
};

// Parameter nodes copy their argument's characters unchanged; every other
// node goes to the default writer.
int32_t writeWithParameters(uint32_t kind, int phase, int64_t childCount, int64_t childIndex,
                            const uint32_t* text, int64_t textLength, uint32_t font, int sameColour,
                            uint32_t colour, uint32_t* output, int64_t outputCapacity,
                            int64_t* outputCount, void* writerData) {
    if (kind != tex::kNodeParameter) {
        return tex::writeDefaultMathMLNode(kind, phase, childCount, childIndex, text, textLength,
                                           font, sameColour, colour, output, outputCapacity,
                                           outputCount, writerData);
    }
    if (phase != 0) return 0;
    auto* data = static_cast<ParameterWriterData*>(writerData);
    const int64_t extra = data->nargin - 1;
    const uint32_t d = textLength == 1 ? text[0] : 0;
    if (d < '1' || d > '9' || int64_t(d - '0') > extra) {
        data->recorded =
            raiseErrorById(data->ctx, "tex:param", -1, "TeX parameter out of range", -1);
        return tex::kTeXIllegalParameter;
    }
    const int64_t k = d - '0';
    uint16_t* chars = nullptr;
    int64_t n = 0;
    if (int rc = getWideString(data->ctx, data->nargin - 1 - k, &chars, &n)) {
        data->recorded = rc;
        return tex::kTeXConversion;
    }
    if (n > outputCapacity - *outputCount) {
        data->recorded = kErrDataOverflow;
        return tex::kTeXStackOverflow;
    }
    for (int64_t i = 0; i < n; ++i) output[(*outputCount)++] = chars[i];
    return 0;
}

}  // namespace

int latex2mathmlBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    uint8_t display = 1;
    const int64_t nameId = findName(ctx, "displaymath", 11);
    if (nameId != 0 && nargin >= 2 && findNamedArg(ctx, nargin, nameId) >= 0) {
        if (int rc = takeNamedBooleanArg(ctx, &nargin, nameId, &display)) return rc;
    }
    if (nargin > 1 && countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    for (int64_t k = 0; k < nargin; ++k) {
        if (!isChar(ctx, k)) return kErrWrongType;
    }
    uint16_t* input = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, nargin - 1, &input, &length)) return rc;
    // The free part of the data stack is the converter's work area.
    int64_t freeBytes = 0;
    Word* freeStart = nullptr;
    getFreeDataSpace(ctx, &freeBytes, &freeStart);
    auto* work = reinterpret_cast<uint32_t*>(freeStart);
    const int64_t workWords = freeBytes / 4;
    ParameterWriterData data{ctx, nargin};
    const uint32_t flags = display ? 7u : 15u;
    const int32_t rc = tex::convertTeXToMathML(input, length, tex::decodeUtf16Char,
                                               writeWithParameters, &data, flags, work, workWords);
    if (rc != 0) {
        if (data.recorded != 0) return data.recorded;
        return raiseErrorById(ctx, "tex:convert", -1, tex::getTeXErrorText(rc), -1);
    }
    const char* utf8 = nullptr;
    if (int32_t orc = tex::getMathMLOutputUtf8(work, &utf8, nullptr)) {
        return raiseErrorById(ctx, "tex:output", -1, tex::getTeXErrorText(orc), -1);
    }
    // The written units are UTF-16 already (characters above U+FFFF as
    // surrogate pairs); they are copied out before the result is pushed
    // over the work area.
    int64_t count = 0;
    const uint32_t* units = tex::getMathMLOutputCodePoints(work, &count);
    std::vector<uint16_t> result(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) result[size_t(i)] = uint16_t(units[i]);
    if (int prc = pushWideString(ctx, count, result.data())) return prc;
    dropValues(ctx, 1, nargin);
    return 0;
}

}  // namespace zem
