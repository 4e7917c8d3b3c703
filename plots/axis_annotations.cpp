// label, title, ticks, tickformat and legend: the texts of a subplot kept in
// its SubplotRecord, and the records that give an axis its own ticks and
// tick-label format or the subplot a legend.

#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "plots/annotations.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

// The bytes of an argument that encodeCharArg has converted.
void bytesAt(zem::EngineContext* ctx, int64_t depth, const uint8_t** out, int64_t* count) {
    void* data = nullptr;
    int64_t n = 0;
    const int64_t* dims = nullptr;
    int64_t ndims = 0;
    zem::getIntegerArray(ctx, depth, &ndims, &dims, &n, nullptr, nullptr, &data);
    *out = static_cast<const uint8_t*>(data);
    *count = n;
}

// Words that hold L bytes packed 8 to a word.
int64_t packedWords(int64_t bytes) { return bytes / 8 + (bytes % 8 != 0 ? 1 : 0); }

// Copies the bytes 8 to a word, the last word padded with zeros.
void packBytes(double* out, const uint8_t* bytes, int64_t count) {
    // Ten bytes take 2 words: 16 bytes are cleared, then 10 copied, so the last 6 are zeros and
    // not leftovers of the buffer.
    const int64_t words = packedWords(count);
    if (words > 0) std::memset(out, 0, size_t(words) * 8);
    if (count > 0) std::memcpy(out, bytes, size_t(count));
}

// The axis argument: "x" or "y" in either case, or the integer 1 or 2.
int readAxis(zem::EngineContext* ctx, int64_t depth, int64_t* axis) {
    if (zem::isChar(ctx, depth)) {
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, depth, &text, &length)) return rc;
        if (length == 1 && (text[0] == 'x' || text[0] == 'X')) {
            *axis = 0;
            return 0;
        }
        if (length == 1 && (text[0] == 'y' || text[0] == 'Y')) {
            *axis = 1;
            return 0;
        }
        return zem::kErrBadArg;
    }
    // Numbers are 1-based for the caller and 0-based in the records, so 1 and "x" both give 0.
    int64_t v = 0;
    if (int rc = zem::getIntegerScalar(ctx, depth, 0, &v)) return rc;
    if (v != 1 && v != 2) return zem::kErrBadArg;
    *axis = v - 1;
    return 0;
}

// Characters and logicals are ruled out separately, so they are refused even where getDoubleArray
// would accept them.
bool isDoubleArray(zem::EngineContext* ctx, int64_t depth) {
    return zem::getDoubleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
           !zem::isChar(ctx, depth) && !zem::isLogical(ctx, depth);
}

// Arguments are addressed by depth from the top of the stack, so the first one lies at nargin - 1
// and the last at 0. Every argument is converted before bytesAt fetches the bytes.
int labelBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "S[SS")) return rc;
    for (int64_t i = 0; i < nargin; ++i) {
        if (int rc = zem::encodeCharArg(ctx, nargin - 1 - i, 0, nullptr, nullptr)) return rc;
    }
    // A label that was not given reaches setAxisLabels as a null pointer with length 0.
    const uint8_t* text[3] = {nullptr, nullptr, nullptr};
    int64_t length[3] = {0, 0, 0};
    for (int64_t i = 0; i < nargin && i < 3; ++i) bytesAt(ctx, nargin - 1 - i, &text[i], &length[i]);
    setAxisLabels(*f.record, reinterpret_cast<const char*>(text[0]), length[0],
                  reinterpret_cast<const char*>(text[1]), length[1],
                  reinterpret_cast<const char*>(text[2]), length[2]);
    // The text pointers were taken from the stack values, so these are dropped only after their
    // last use.
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int titleBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "S")) return rc;
    const uint8_t* text = nullptr;
    int64_t length = 0;
    if (int rc = zem::encodeCharArg(ctx, 0, 0, nullptr, nullptr)) return rc;
    bytesAt(ctx, 0, &text, &length);
    // The field keeps at most 127 bytes and its terminating NUL.
    setSubplotTitle(*f.record, reinterpret_cast<const char*>(text), length < 127 ? length : 127);
    zem::popValue(ctx);
    return 0;
}

// Accepts the axis and tick values, then optionally a second double array, a text, or both in that
// order. The record holds the axis, k1 and its values, k2 and its values, then the byte length and
// the packed text. Absent parts are written with count 0, so a reader can step through the same
// layout in each case.
int ticksBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (nargin < 2 || nargin > 4) return nargin < 2 ? zem::kErrTooFewArgin : zem::kErrTooManyArgin;
    int64_t axis = 0;
    if (int rc = readAxis(ctx, nargin - 1, &axis)) return rc;
    if (!isDoubleArray(ctx, nargin - 2)) return zem::kErrWrongType;
    bool hasSecond = false, hasLabel = false;
    if (nargin >= 3) {
        if (zem::isChar(ctx, nargin - 3)) {
            // With four arguments the text has to come last, so a text in third place is an error;
            // with three it is the label itself.
            if (nargin == 4) return zem::kErrWrongType;
            hasLabel = true;
        } else if (isDoubleArray(ctx, nargin - 3)) {
            hasSecond = true;
        } else {
            return zem::kErrWrongType;
        }
    }
    if (nargin == 4) {
        if (!zem::isChar(ctx, 0)) return zem::kErrWrongType;
        hasLabel = true;
    }
    const uint8_t* label = nullptr;
    int64_t labelLength = 0;
    if (hasLabel) {
        if (int rc = zem::encodeCharArg(ctx, 0, 0, nullptr, nullptr)) return rc;
        bytesAt(ctx, 0, &label, &labelLength);
    }
    double* first = nullptr;
    double* second = nullptr;
    int64_t k1 = 0, k2 = 0;
    // The array pointers are fetched after encodeCharArg, the last call here that converts a value
    // on the stack.
    zem::getDoubleArray(ctx, nargin - 2, nullptr, nullptr, &k1, &first, nullptr);
    if (hasSecond) zem::getDoubleArray(ctx, nargin - 3, nullptr, nullptr, &k2, &second, nullptr);
    // position + L + k1 + k2 + 8 must stay below the capacity (the record
    // itself takes 8 + k1 + k2 + ceil(L / 8) words).
    int64_t need = 0;
    // The text counts here in bytes, not words, so the test is stricter than the record's size.
    // With k1 = 3, k2 = 0 and L = 5 it asks for 16 words, while the record takes 12. The additions
    // are checked, so huge counts end in the overflow error and do not wrap.
    if (!plotWordsAdd(labelLength, k1, &need) || !plotWordsAdd(need, k2, &need) ||
        !plotWordsAdd(need, 8, &need)) {
        return kOvPlotOverflow;
    }
    int64_t end = 0;
    if (!plotWordsAdd(*f.position, need, &end)) return kOvPlotOverflow;
    if (end >= f.capacity) return plotSpaceOverflow(end);
    const int64_t words = 4 + k1 + k2 + packedWords(labelLength);
    double* p = appendPlotRecord(f, kPlotKindTicks, -1, -1, words);
    *p++ = double(axis);
    *p++ = double(k1);
    if (k1 > 0) std::memcpy(p, first, size_t(k1) * 8);
    p += k1;
    *p++ = double(k2);
    if (k2 > 0) std::memcpy(p, second, size_t(k2) * 8);
    p += k2;
    *p++ = double(labelLength);
    packBytes(p, label, labelLength);
    zem::dropValues(ctx, 0, nargin);
    // The option bit says that an axis has ticks of its own; beside it, a
    // y-axis record names the axis it serves: y2 after altscale(true).
    ScaleRecord& scale = f.record->scale;
    if (axis == 0) {
        scale.options |= kOptionXExplicitTicks;
    } else {
        scale.options |= kOptionYExplicitTicks;
        // The bits accumulate: ticks set for y and later for y2 leave both marked.
        scale.explicitYTicks |= scale.limitsOnY2 ? kExplicitTicksY2 : kExplicitTicksY;
    }
    return 0;
}

// The record is the axis, the byte length and the packed format. The length is stored because the
// zero padding would otherwise hide where the text ends.
int tickformatBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (nargin != 2) return nargin < 2 ? zem::kErrTooFewArgin : zem::kErrTooManyArgin;
    int64_t axis = 0;
    if (int rc = readAxis(ctx, 1, &axis)) return rc;
    if (!zem::isChar(ctx, 0)) return zem::kErrWrongType;
    if (int rc = zem::encodeCharArg(ctx, 0, 0, nullptr, nullptr)) return rc;
    const uint8_t* format = nullptr;
    int64_t length = 0;
    bytesAt(ctx, 0, &format, &length);
    int64_t end = 0;
    // The 6 stands for the four header words and the two fixed ones, and the text again counts in
    // bytes: a format of 4 bytes asks for 10 words and takes 7.
    if (!plotWordsAdd(*f.position, 6, &end) || !plotWordsAdd(end, length, &end)) {
        return kOvPlotOverflow;
    }
    if (end >= f.capacity) return plotSpaceOverflow(end);
    double* p = appendPlotRecord(f, kPlotKindTickFormat, -1, -1, 2 + packedWords(length));
    p[0] = double(axis);
    p[1] = double(length);
    packBytes(p + 2, format, length);
    zem::dropValues(ctx, 0, 2);
    return 0;
}

// Writes one record for the whole legend: six fixed words, a style for each line, then the packed
// text. The lines come from splitting the text at newlines, and the optional second argument gives
// their styles.
int legendBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (nargin < 1 || nargin > 2) return nargin < 1 ? zem::kErrTooFewArgin : zem::kErrTooManyArgin;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    if (int rc = zem::encodeCharArg(ctx, nargin - 1, 0, nullptr, nullptr)) return rc;
    int64_t styleCount = 0;
    // A copy of the current drawing style, used both as the starting point for the styles read
    // below and as the style of each line when none were given.
    const DrawStyle base = f.style->draw;
    if (nargin == 2) {
        // Only the count is kept from this call; the style pointer is fetched again from the stack
        // after startPlotList.
        DrawStyle* styles = nullptr;
        if (int rc = readDrawStyles(ctx, 0, &base, &styles, &styleCount)) return rc;
    }
    const uint8_t* text = nullptr;
    int64_t length = 0;
    bytesAt(ctx, nargin - 1, &text, &length);
    // An empty text succeeds without writing a record, and leaves the plot list and the offered
    // options untouched.
    if (length == 0) {
        zem::dropValues(ctx, 0, nargin);
        return 0;
    }
    int64_t lines = 1;
    for (int64_t i = 0; i < length; ++i)
        if (text[i] == '\n') ++lines;
    // A trailing newline ends the last line and does not open another: "a\nb\n" counts 3, then 2.
    if (text[length - 1] == '\n') --lines;
    if (int rc = startPlotList(f)) return rc;
    // The whole record, 10 + 8m + ceil(L / 8) words, must fit below the
    // capacity.
    int64_t words = 0;
    // For "a\nb" this gives 2 * 8 + 6 + 1 = 23 words, and 27 with the header.
    if (!plotWordsMul(lines, kStyleWordCount, &words) || !plotWordsAdd(words, 6, &words) ||
        !plotWordsAdd(words, packedWords(length), &words)) {
        return kOvPlotOverflow;
    }
    if (int rc = checkPlotSpace(f, kPlotHeaderWords + words)) return rc;
    // The styles (when read) lie on top, as one typed value.
    const DrawStyle* styles = nullptr;
    if (styleCount > 0) {
        zem::Word kind = 0;
        int64_t bytes = 0;
        void* data = nullptr;
        // The styles are used only if the value on top is large enough for styleCount of them;
        // otherwise the count falls to 0 and each line takes the base style.
        if (zem::getTypedValueData(ctx, 0, &kind, &bytes, &data) == 0 &&
            bytes >= int64_t(sizeof(DrawStyle)) * styleCount) {
            styles = static_cast<const DrawStyle*>(data);
        } else {
            styleCount = 0;
        }
    }
    bytesAt(ctx, nargin - 1, &text, &length);
    double* p = appendPlotRecord(f, kPlotKindLegend, -1, -1, words);
    p[0] = double(lines);
    p[1] = double(length);
    p[2] = p[3] = p[4] = p[5] = 0;
    for (int64_t i = 0; i < lines; ++i) {
        DrawStyle s;
        if (styleCount > 0) {
            // Styles repeat when there are fewer than lines: two styles over three lines give 0,
            // 1, 0. The bytes are copied out, so the source needs no particular alignment.
            std::memcpy(&s, styles + i % styleCount, sizeof s);
        } else {
            s = base;
        }
        writeStyleWords(p + 6 + kStyleWordCount * i, s);
    }
    packBytes(p + 6 + kStyleWordCount * lines, text, length);
    zem::dropValues(ctx, 0, nargin);
    ScaleRecord& sc = f.record->scale;
    // Bits outside the mask 0xC70000 are cleared first, so what earlier commands offered beyond it
    // is lost, and the legend's own set is added. The further bits depend on the subplot having a
    // scale, on its being 3D, and on a title together with the margin option.
    int64_t offer = (sc.optionAvailability & 0xC70000) | 0x1200000;
    if (sc.hasScale) offer |= sc.is3D ? 0x81084 : 0x80084;
    if (sc.title[0] != '\0' && (sc.options & kOptionMargin) != 0) offer |= 0x100000;
    sc.optionAvailability = offer;
    return 0;
}

}  // namespace

// The builtins below differ only in the body they run: runPlotCommand supplies the PlotFrame and
// the lambda passes the argument count on.
int labelBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return labelBody(f, nargin); });
}
int titleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return titleBody(f, nargin); });
}
int ticksBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return ticksBody(f, nargin); });
}
int tickformatBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return tickformatBody(f, nargin); });
}
int legendBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return legendBody(f, nargin); });
}

}  // namespace orv
