// text, math and fontset: texts and mathematical notation placed in a
// subplot (or, without a position, lines of a text subplot), with the font
// given as options. TeX between dollar signs is converted to MathML when
// the command runs, so the records always hold MathML.

#include <cstring>

#include "engine/errors.h"
#include "engine/raise.h"
#include "figures/element_kinds.h"
#include "markup/tex/tex_convert.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "plots/annotations.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

// Rounds up to whole 8-byte words: 0 bytes take 0 words, 8 take 1 and 9 take 2.
int64_t packedWords(int64_t bytes) { return bytes / 8 + (bytes % 8 != 0 ? 1 : 0); }

// Writes packedWords(count) whole words at out, so the caller must have reserved that many. With a
// count of 0 nothing is touched.
void packBytes(double* out, const void* bytes, int64_t count) {
    const int64_t words = packedWords(count);
    // Cleared first because the bytes may end inside the last word; its remainder would otherwise
    // keep old memory contents.
    if (words > 0) std::memset(out, 0, size_t(words) * 8);
    if (count > 0) std::memcpy(out, bytes, size_t(count));
}

// Justification letters: l 1, r 2, t 4, b 8, c 0; at most two.
int readJustification(zem::EngineContext* ctx, int64_t depth, double* flags) {
    if (!zem::isChar(ctx, depth)) return zem::kErrWrongType;
    const char* text = nullptr;
    int64_t length = 0;
    if (int rc = zem::getByteStringInPlace(ctx, depth, &text, &length)) return rc;
    // An empty string passes and leaves the flags at 0, the same as "c". "tl" gives 4 | 1 = 5, in
    // either order of letters.
    if (length > 2) return zem::kErrWrongType;
    int bits = 0;
    for (int64_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case 'l': case 'L': bits |= 1; break;
            case 'r': case 'R': bits |= 2; break;
            case 't': case 'T': bits |= 4; break;
            case 'b': case 'B': bits |= 8; break;
            case 'c': case 'C': break;
            default: return zem::kErrWrongType;
        }
    }
    *flags = bits;
    return 0;
}

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Shared body of text and math. Named arguments are taken off first, then the font options are
// gathered, and what remains is read by position. Arguments are checked and the space is reserved
// before the first record is appended, so a bad argument leaves no half-written group of records.
// nargin is a local copy that shrinks and grows with the stack.
int textBody(PlotFrame& f, int64_t nargin, bool math) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    // -1 is stored when the call names no id.
    double id = -1;
    const int64_t idName = ctx->internedNames[zem::kNameId];
    // A lone argument can only be the text, so the search for names needs at least two.
    if (idName != 0 && nargin > 1 && zem::findNamedArg(ctx, nargin, idName) >= 0) {
        if (int rc = zem::takeNamedRealArg(ctx, &nargin, idName, &id)) return rc;
    }
    uint8_t debug = 0;
    // Only math takes debug here; in a text call the name stays among the arguments that the font
    // options are gathered from.
    if (math) {
        const int64_t debugName = zem::findName(ctx, "debug", 5);
        if (debugName != 0 && nargin > 1 && zem::findNamedArg(ctx, nargin, debugName) >= 0) {
            if (int rc = zem::takeNamedBooleanArg(ctx, &nargin, debugName, &debug)) return rc;
        }
    }
    // Every call with more than one argument has a font: its options are
    // gathered into one structure on top (empty without options).
    const bool hasFont = nargin > 1;
    if (hasFont) {
        int64_t depth = -1;
        if (int rc = zem::collectOptionsAt(ctx, &nargin, -4, 0, kFontOptionTable, &depth)) return rc;
        // The structure must sit on top, at depth 0, because depthOf counts past exactly one
        // value. A name still left over is no font option.
        if (depth != 0 || zem::countNamedArgs(ctx, nargin) > 0) return zem::kErrUnknownNamedArg;
    }
    const int64_t off = hasFont ? 1 : 0;
    const int64_t n = nargin - off;  // arguments besides the font options
    // Two arguments fit no form: a position needs at least two coordinates and the text.
    if (n > 5 || n == 2) return zem::kErrTooManyArgin;
    if (n < 1) return zem::kErrTooFewArgin;
    // Turns an argument index into a stack depth, where 0 is the top. With a font structure and n
    // = 4, argument 0 is at depth 4 and argument 3 at depth 1.
    auto depthOf = [&](int64_t i) { return off + n - 1 - i; };
    // The text: the only argument, the third, or (3-D) the fourth.
    int64_t textIndex = 0;
    bool threeD = false;
    if (n > 1) {
        textIndex = 2;
        // The class of the third argument decides: (1, 2, 'a', 'tl') is 2-D with a justification,
        // (1, 2, 3, 'a') is 3-D.
        if (!zem::isChar(ctx, depthOf(2)) && n >= 4) {
            textIndex = 3;
            threeD = true;
        }
    }
    if (math && n == 1) return zem::kErrTooFewArgin;
    if (n > (threeD ? 5 : 4)) return zem::kErrTooManyArgin;
    if (int rc = zem::encodeCharArg(ctx, depthOf(textIndex), 0, nullptr, nullptr)) return rc;
    FontStyle font{};
    if (hasFont) {
        if (int rc = readFontOptions(ctx, &font)) return rc;
    }
    double justification = 0;
    // True only when one argument follows the text: n = 4 in 2-D, n = 5 in 3-D. Otherwise the
    // justification stays 0, centred.
    if (n == textIndex + 2) {
        if (int rc = readJustification(ctx, depthOf(n - 1), &justification)) return rc;
    }
    // The position, read before anything is written.
    double pos[3] = {0, 0, 0};
    if (n > 1) {
        for (int64_t i = 0; i < (threeD ? 3 : 2); ++i) {
            if (int rc = zem::getRealScalar(ctx, depthOf(i), &pos[i])) return rc;
        }
    }
    // The text bytes.
    void* data = nullptr;
    int64_t length = 0;
    zem::getIntegerArray(ctx, depthOf(textIndex), nullptr, nullptr, &length, nullptr, nullptr, &data);
    const uint8_t* text = static_cast<const uint8_t*>(data);
    if (math) {
        int64_t i = 0;
        while (i < length && isSpace(text[i])) ++i;
        // Leading blanks are skipped for this test only; the converter gets the whole text. Text
        // that does not start with a dollar sign is stored as it stands.
        if (i < length && text[i] == '$') {
            // The free part of the data stack is the converter's work area;
            // nothing is pushed until the output has been copied.
            int64_t freeBytes = 0;
            zem::Word* freeStart = nullptr;
            zem::getFreeDataSpace(ctx, &freeBytes, &freeStart);
            // The converter works in 32-bit units, hence the free bytes divided by 4 below.
            auto* work = reinterpret_cast<uint32_t*>(freeStart);
            if (tex::convertTeXToMathML(text, length, tex::decodeUtf8Char,
                                        tex::writeDefaultMathMLNode, nullptr, 7, work,
                                        freeBytes / 4) != 0) {
                return zem::raiseErrorById(ctx, "tex:mathml", -1, "Cannot convert from TeX to MathML",
                                           -1);
            }
            const char* out = nullptr;
            int64_t outLength = 0;
            if (tex::getMathMLOutputUtf8(work, &out, &outLength) != 0) {
                return zem::raiseErrorById(ctx, "tex:mathml", -1,
                                           "Cannot get MathML from TeX conversion", -1);
            }
            // From here on text and length describe the MathML, so the record is sized by the
            // output and not by the argument.
            text = reinterpret_cast<const uint8_t*>(out);
            length = outLength;
        }
    }
    // Space: every record of the call before any is written.
    const int64_t kind = n == 1 ? kPlotKindTextLine
                                : threeD ? (math ? kPlotKindMath3D : kPlotKindText3D)
                                         : (math ? kPlotKindMath2D : kPlotKindText2D);
    // Words ahead of the packed text: the length alone for a text line; three coordinates,
    // justification and length for text; math adds font size, colour and debug flag.
    const int64_t fixed = kind == kPlotKindTextLine ? 1 : (math ? 8 : 5);
    int64_t nameLength = 0;
    while (nameLength < 31 && font.fontName[nameLength] != '\0') ++nameLength;
    // Math carries size and colour in its own record, so it needs no font records around it.
    const bool fontRecords = hasFont && !math;
    // The three words are size, flags and colour. The name is stored with its terminator: 9
    // characters make 10 bytes, so 2 words.
    const int64_t fontWords = fontRecords ? kPlotHeaderWords + 3 + packedWords(nameLength + 1) : 0;
    int64_t need = 0;
    // The second sum also counts the header of the reset record, which has no body.
    if (!plotWordsAdd(packedWords(length), kPlotHeaderWords + fixed, &need) ||
        !plotWordsAdd(need, fontRecords ? fontWords + kPlotHeaderWords : 0, &need)) {
        return kOvPlotOverflow;
    }
    // Covers the whole group, since the results of appendPlotRecord below are used unchecked.
    if (int rc = checkPlotSpace(f, need)) return rc;
    if (int rc = startPlotList(f)) return rc;
    if (fontRecords) {
        double* p = appendPlotRecord(f, kPlotKindFont, -1, -1, fontWords - kPlotHeaderWords);
        p[0] = font.fontSize;
        p[1] = font.fontFlags;
        p[2] = double(font.fontColor);
        packBytes(p + 3, font.fontName, nameLength + 1);
    }
    double* p = appendPlotRecord(f, kind, id, -1, fixed + packedWords(length));
    if (kind != kPlotKindTextLine) {
        p[0] = pos[0];
        p[1] = pos[1];
        p[2] = pos[2];
        p[3] = justification;
        p += 4;
        if (math) {
            p[0] = hasFont ? font.fontSize : 0;
            p[1] = double(hasFont ? font.fontColor : 0xFF000000u);
            p[2] = debug ? 1 : 0;
            p += 3;
        }
    }
    // The exact byte count is kept because the padded words alone do not tell where the text ends.
    p[0] = double(length);
    packBytes(p + 1, text, length);
    // Closes the font record written before the text, so the font holds for this text only.
    if (fontRecords) appendPlotRecord(f, kPlotKindFontReset, -1, -1, 0);
    if (kind != kPlotKindTextLine) {
        ScaleRecord& s = f.record->scale;
        // Only the anchor point widens the limits, not the extent of the drawn text. In 2-D no z
        // is passed, so the 0 in pos[2] does not count as data.
        extendLimitsFromData(s, &pos[0], &pos[1], threeD ? &pos[2] : nullptr, 1);
        if (threeD) s.is3D = 1;
    }
    // nargin includes the font structure by now, so it goes too. Dropped last because text may
    // still point into an argument until it is packed.
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

}  // namespace

int textBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return textBody(f, nargin, false); });
}

int mathBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return textBody(f, nargin, true); });
}

// Works on the same option table that textBody gathers from, but opens no plot frame and writes no
// record.
int fontsetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return zem::setOptions(ctx, nargin, kFontOptionTable);
}

}  // namespace orv
