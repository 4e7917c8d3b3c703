// The plot command frame: the wrapper around every plot builtin, the
// argument convention of the line-like commands, the append protocol, and
// clf, redraw and subplot.

#include "plots/plot_frame.h"

#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"

namespace orv {

// ---------------------------------------------------------------------------
// The wrapper

bool plotWordsAdd(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
// Like plotWordsAdd, this returns false on overflow and leaves the wrapped value in out, so a
// caller must test the result before it uses the number.
bool plotWordsMul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Looks everything up again from the memory reference and the two stored numbers, instance and
// subplot, so pointers held in the frame can be renewed after the memory has moved. On false only
// ctx has been updated; record, list, position and style keep their former values.
bool refreshPlotFrame(PlotFrame* f) {
    OVMemory* m = *f->memory;
    f->ctx = engineOf(m);
    OVInstance* r = findInstance(m, f->instance);
    // The write list serves one instance at a time. Without this test, records could go into a
    // list that belongs to another figure.
    if (r == nullptr || m->plotWriteInstance != f->instance || f->subplot < 0 ||
        f->subplot >= kMaxSubplots) {
        return false;
    }
    f->record = &r->subplots[f->subplot];
    f->list = plotWriteData(m);
    f->capacity = m->plotWriteRoom;
    f->position = &m->plotWriteLength;
    f->style = &r->style;
    return true;
}

int openPlotFrame(zem::EngineContext* ctx, unsigned flags, PlotFrame* out) {
    OVMemory** ref = ovMemoryRef(ctx);
    OVMemory* m = *ref;
    if ((flags & kFrameCreateFigure) != 0 && m->handlerContext.instance < 0 &&
        m->currentInstance == -1) {
        if (int rc = createFigure(ref)) return rc;
        // createFigure receives the reference and can replace the block behind it, so the pointer
        // is read again.
        m = *ref;
    }
    out->memory = ref;
    out->ctx = engineOf(m);
    out->instance = m->handlerContext.instance;
    out->subplot = m->plotWriteSubplot;
    if (out->subplot < 0 || out->instance < 0) return zem::kErrBadContext;
    const OVInstance* r = findInstance(m, out->instance);
    // The current grid is the tighter limit here: a 2 by 2 grid admits subplots 0 to 3, even
    // though kMaxSubplots may allow more.
    if (r == nullptr || out->subplot >= r->gridRows * r->gridCols) return zem::kErrBadContext;
    if (!refreshPlotFrame(out) || out->list == nullptr) return zem::kErrBadContext;
    return 0;
}

void markPlotChanged(PlotFrame& f) {
    // The flags are looked up by number, not through the frame's pointers, and an instance that no
    // longer exists is passed over.
    int32_t* flags = findInstanceFlags(*f.memory, f.instance);
    if (flags != nullptr) *flags |= kInstRepaint;
}

// Must succeed before startPlotList and appendPlotRecord write anything, because appendPlotRecord
// does no bounds check of its own. The words passed in must include the record headers.
int checkPlotSpace(const PlotFrame& f, int64_t words) {
    int64_t need = words;
    // An empty list also takes the subplot start before the records.
    if (*f.position == 0 && !plotWordsAdd(need, kSubplotStartWords, &need)) return kOvPlotOverflow;
    int64_t end = 0;
    if (need < 0 || !plotWordsAdd(*f.position, need, &end)) return kOvPlotOverflow;
    // The end must stay strictly below the capacity. With position 90, 10 words and capacity 100
    // the end is 100, which is refused, and a room of 101 is noted as wanted.
    if (end >= f.capacity) return plotSpaceOverflow(end);
    return 0;
}

int plotSpaceOverflow(int64_t end) {
    // end + 1 is the smallest capacity that would pass the strict test. The upper bound keeps that
    // addition from overflowing.
    if (end >= 0 && end < INT64_MAX) notePlotRoomWanted(end + 1);
    return kOvPlotOverflow;
}

int startPlotList(PlotFrame& f) {
    // A list that already has content is continued: its automatic limits stay, so further lines
    // widen them instead of starting over.
    if (*f.position != 0) return 0;
    if (!appendSubplotStart(f.list, f.capacity, f.position, 0)) return kOvPlotOverflow;
    resetAutoLimits(f.record->scale, false);
    return 0;
}

// Writes the header and moves the write position past the whole record before the n payload words
// exist. The caller must then fill all n of them through the returned pointer. The line commands
// also store their own id at p[-3], since the id parameter here is only an integer.
double* appendPlotRecord(PlotFrame& f, int64_t kind, int64_t id, int64_t index, int64_t n) {
    double* h = f.list + *f.position;
    h[0] = double(kind);
    h[1] = double(id);
    h[2] = double(index);
    h[3] = double(n);
    *f.position += kPlotHeaderWords + n;
    return h + kPlotHeaderWords;
}

// ---------------------------------------------------------------------------
// Arguments

bool isNamedMarker(zem::EngineContext* ctx, int64_t depth) {
    return zem::descriptorAt(ctx, depth)[0] == zem::kFlagNamedArg;
}

int takeNamedId(zem::EngineContext* ctx, int64_t* nargin, int64_t above, double* id,
                bool* named) {
    *named = false;
    const int64_t idName = ctx->internedNames[zem::kNameId];
    // With no more than above arguments there is nothing to search, and id keeps the value the
    // caller gave it.
    if (idName == 0 || *nargin <= above) return 0;
    const int rc = zem::takeNamedRealArg(ctx, nargin, idName, id);
    if (rc == 0) *named = true;
    // Not finding the name is no error at this point; other named arguments are left for
    // refuseNamedArguments to reject.
    return rc == zem::kErrUnknownNamedArg ? 0 : rc;
}

// Call this after the known names have been taken off, since it rejects whatever marker remains.
int refuseNamedArguments(zem::EngineContext* ctx, int64_t nargin) {
    for (int64_t d = 0; d < nargin; ++d) {
        if (isNamedMarker(ctx, d)) return zem::kErrUnknownNamedArg;
    }
    return 0;
}

int splitTrailingStyles(zem::EngineContext* ctx, int64_t* nargin, int64_t accounted) {
    // Only the arguments beyond the accounted ones may be folded into a structure; with 4
    // arguments and 1 accounted for, 3 are offered.
    int64_t extra = *nargin - accounted;
    if (int rc = splitStyleArguments(ctx, &extra)) return rc;
    *nargin = accounted + extra;
    // No property pairs: the empty structure added for them goes again.
    if (*nargin > accounted && zem::isStruct(ctx, 0) && !isPropertyArgument(ctx, 0)) {
        zem::popValue(ctx);
        --*nargin;
    }
    return 0;
}

namespace {

}  // namespace

// Reduces the stack to the data values with, if a style was given, the converted styles on top.
// plotLineStyle and dropPlotArguments rely on exactly this layout. Arguments already taken off are
// not put back when a later check fails.
int readPlotArguments(PlotFrame& f, int64_t nargin, const char* signature, int64_t minData,
                      int64_t maxData, PlotArguments* out) {
    zem::EngineContext* ctx = f.ctx;
    out->dataCount = 0;
    out->id = -1;
    out->styleCount = 0;
    out->hasStyleValue = false;
    out->defaultStyle = f.style->draw;
    if (int rc = zem::checkArgSignature(ctx, nargin, signature)) return rc;
    // A named id.
    double id = -1;
    bool named = false;
    if (int rc = takeNamedId(ctx, &nargin, 1, &id, &named)) return rc;
    // Trailing property/value pairs into one structure; an empty one (no
    // pairs were given) is no style argument and goes again.
    if (int rc = splitTrailingStyles(ctx, &nargin, 0)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    // The style argument: the first one, from the first argument on, that
    // can be one; only the last two places are allowed.
    int64_t stylePlace = -1;
    // i counts from the first argument while depths count from the top, hence nargin - 1 - i: of 4
    // arguments, the first is at depth 3.
    for (int64_t i = 0; i < nargin; ++i) {
        if (isPropertyArgument(ctx, nargin - 1 - i)) {
            stylePlace = i;
            break;
        }
    }
    int64_t dataCount = nargin;
    if (stylePlace >= 0) {
        if (stylePlace < nargin - 2) return zem::kErrWrongType;
        // A style in the last place but one is followed by an id. For x, y, style, id the style
        // place is 2 of 4; popping the id brings the style to depth 0, where readDrawStyles
        // expects it, and leaves 2 data values. This id replaces a named one.
        if (stylePlace == nargin - 2) {
            if (int rc = zem::popRealScalar(ctx, &id)) return rc;
            named = true;
            --nargin;
        }
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        const DrawStyle base = out->defaultStyle;
        if (int rc = readDrawStyles(ctx, 0, &base, &styles, &count)) return rc;
        out->styleCount = count;
        out->hasStyleValue = true;
        dataCount = stylePlace;
    }
    // Checked last, when id and style no longer count: plot passes 1 to 2, plot3 exactly 3 and
    // polar exactly 2.
    if (dataCount < minData || dataCount > maxData) return zem::kErrWrongType;
    out->dataCount = dataCount;
    out->id = named ? id : -1;
    return 0;
}

DrawStyle plotLineStyle(PlotFrame& f, const PlotArguments& a, int64_t line) {
    if (!a.hasStyleValue || a.styleCount <= 0) return a.defaultStyle;
    zem::Word kind = 0;
    int64_t bytes = 0;
    void* data = nullptr;
    if (zem::getTypedValueData(f.ctx, 0, &kind, &bytes, &data) != 0 ||
        bytes < int64_t(sizeof(DrawStyle)) * a.styleCount) {
        return a.defaultStyle;
    }
    DrawStyle s;
    std::memcpy(&s, static_cast<const char*>(data) + sizeof(DrawStyle) * size_t(line % a.styleCount),
                sizeof s);
    return s;
}

// Call only after the last read of the data matrices and styles, which live in the values dropped
// here.
void dropPlotArguments(PlotFrame& f, const PlotArguments& a) {
    zem::dropValues(f.ctx, 0, a.dataCount + (a.hasStyleValue ? 1 : 0));
}

// Makes the y limits include the base line of the stems, unless the axis mode ranks above limits
// taken from data. Limits 3 to 8 become 0 to 8, and -5 to -2 become -5 to 0. True means the axis
// was taken over, even if neither limit moved.
bool takeStemBaseY(ScaleRecord& s) {
    const int ya = addressedYAxis(s);
    if (axisModeLevel(s.axisMode[ya]) <= kAxisFromData) {
        const bool log = ya == kAxisY2 ? isLogY2(s) : isLogY(s);
        // Zero has no logarithm, so stems on a logarithmic axis stand on 1.
        const double base = log ? 1 : 0;
        if (base < s.limitMin[ya]) s.limitMin[ya] = base;
        if (base > s.limitMax[ya]) s.limitMax[ya] = base;
        s.axisMode[ya] = kAxisFromData;
        return true;
    }
    return false;
}

void widenWithStems(ScaleRecord& s, const double* x, const double* y, const double* z,
                    int64_t count, const DrawStyle& style, bool stemsX) {
    // The data limits come first, because the stem base is compared with them afterwards.
    extendLimitsFromData(s, x, y, z, count);
    if ((style.styleFlags & kStyleStems) == 0) return;
    bool changed = false;
    if (stemsX && axisModeLevel(s.axisMode[kAxisX]) <= kAxisFromData) {
        const double base = isLogX(s) ? 1 : 0;
        if (base < s.limitMin[kAxisX]) s.limitMin[kAxisX] = base;
        if (base > s.limitMax[kAxisX]) s.limitMax[kAxisX] = base;
        s.axisMode[kAxisX] = kAxisFromData;
        changed = true;
    }
    if (takeStemBaseY(s)) changed = true;
    // The factors depend on the limits, so they are computed once, after both axes have been
    // settled.
    if (changed) computeScaleFactors(s, true, 0.04);
}

// ---------------------------------------------------------------------------
// clf, redraw, subplot

int readPlotMatrix(zem::EngineContext* ctx, int64_t depth, PlotMatrix* out) {
    double* re = nullptr;
    double* im = nullptr;
    if (zem::getDoubleMatrix(ctx, depth, &out->rows, &out->columns, &re, &im) != 0)
        return zem::kErrWrongType;
    // The pointer leads into the stack value, so the matrix is usable only while that value stays
    // there. An imaginary part is ignored.
    out->re = re;
    return 0;
}

int readColorRows(zem::EngineContext* ctx, int64_t depth, int wrongType, double** re,
                  int64_t* rows) {
    int64_t r = 0, c = 0;
    double* data = nullptr;
    double* im = nullptr;
    // Text and logical values are turned away before the numeric read, and complex ones after it,
    // all with the error code the caller chose.
    if (zem::isChar(ctx, depth) || zem::isLogical(ctx, depth) ||
        zem::getDoubleMatrix(ctx, depth, &r, &c, &data, &im) != 0 || im != nullptr) {
        return wrongType;
    }
    // An empty matrix of any width passes and yields zero rows.
    if (r > 0 && c != 3) return zem::kErrBadSize;
    for (int64_t i = 0; i < r * c; ++i) {
        // Written as a negated range test so that NaN is refused as well.
        if (!(data[i] >= 0 && data[i] <= 1)) return zem::kErrOutOfRangeArg;
    }
    *re = data;
    *rows = r;
    return 0;
}

int clfBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    OVMemory** ref = ovMemoryRef(ctx);
    OVMemory* m = *ref;
    if (!m->handlerContext.isCommand) return zem::kErrBadContext;
    const int64_t id = m->handlerContext.instance;
    // With no figure to clear the command succeeds and creates none.
    if (id < 0 || findInstance(m, id) == nullptr) return 0;
    setSubplotGrid(ref, id, 1, 1);
    if (int rc = setSubplotFigure(ref, id, 0, 0, -3, true)) return rc;
    m = *ref;
    // The open list is emptied only if it belongs to this figure; another figure's pending records
    // stay.
    if (m->plotWriteInstance == id) m->plotWriteLength = 0;
    freePlotBlock(plotMemoryOf(m), id);
    if (m->plotWriteInstance == id) m->plotWriteSubplot = 0;
    m->currentSubplot = 0;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return 0;
    resetScaleRecord(r->subplots[0].scale);
    r->flags |= kInstRepaint;
    return 0;
}

int redrawBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    OVMemory* m = *ovMemoryRef(ctx);
    if (!m->handlerContext.isCommand) return zem::kErrBadContext;
    int32_t* flags = m->handlerContext.instance >= 0
                         ? findInstanceFlags(m, m->handlerContext.instance)
                         : nullptr;
    // Only a request is recorded here; nothing is drawn during the call.
    if (flags != nullptr) *flags |= kInstRedrawRequested;
    return 0;
}

namespace {

// The grid and 1-based index of subplot's arguments: 0, 108 or 124.
int readSubplotArguments(zem::EngineContext* ctx, int64_t nargin, int64_t* m, int64_t* n,
                         int64_t* p) {
    if (nargin == 2) return zem::kErrTooManyArgin;
    if (nargin == 1 && zem::isChar(ctx, 0)) {
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, 0, &text, &length)) return rc;
        if (length != 3) return zem::kErrBadArg;
        // Digits start at 1, so "235" gives 2 rows, 3 columns and index 5, while "204" is refused.
        for (int64_t i = 0; i < 3; ++i)
            if (text[i] < '1' || text[i] > '9') return zem::kErrBadArg;
        *m = text[0] - '0';
        *n = text[1] - '0';
        *p = text[2] - '0';
        zem::popValue(ctx);
        return 0;
    }
    if (nargin == 1) {
        double v = 0;
        if (int rc = zem::popRealScalar(ctx, &v)) return rc;
        // The negated test also refuses NaN. A fraction is cut off next: 235.7 becomes 235 and
        // splits into 2, 3 and 5. A zero digit, as in 204, gets through here and is refused by
        // subplotBuiltin.
        if (!(v >= 111 && v <= 999)) return zem::kErrBadArg;
        const int64_t c = int64_t(v);
        *m = c / 100;
        *n = c / 10 % 10;
        *p = c % 10;
        return 0;
    }
    double v[3] = {0, 0, 0};
    // The last argument is on top, so the array is filled from its end.
    for (int i = 2; i >= 0; --i) {
        if (int rc = zem::popRealScalar(ctx, &v[i])) return rc;
    }
    // Truncated to integers; values far outside the grid stay outside it.
    int64_t t[3];
    // Non-finite and huge values become 0, which the caller's lower bounds refuse; converting them
    // directly to an integer would be undefined.
    for (int i = 0; i < 3; ++i) t[i] = std::isfinite(v[i]) && std::fabs(v[i]) < 1e9 ? int64_t(v[i]) : 0;
    *m = t[0];
    *n = t[1];
    *p = t[2];
    return 0;
}

}  // namespace

int subplotBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    OVMemory* mem = *f.memory;
    if (!mem->handlerContext.isCommand) return zem::kErrBadContext;
    ctx = f.ctx;
    int64_t rows = 0, cols = 0, p = 0;
    if (int rc = readSubplotArguments(ctx, nargin, &rows, &cols, &p)) return rc;
    if (rows < 1 || cols < 1 || p < 1 || rows > 4 || cols > 4 || p > rows * cols) {
        return zem::kErrBadArg;
    }
    OVInstance* r = findInstance(mem, f.instance);
    // Only a changed grid discards the figure's plots and scales. Repeating the same grid just
    // selects another subplot and keeps what is drawn.
    if (r->gridRows != rows || r->gridCols != cols) {
        setSubplotGrid(f.memory, f.instance, rows, cols);
        mem = *f.memory;
        if (mem->plotWriteInstance == f.instance) mem->plotWriteLength = 0;
        freePlotBlock(plotMemoryOf(mem), f.instance);
        r = findInstance(mem, f.instance);
        if (r == nullptr) return zem::kErrBadContext;
        for (int64_t k = 0; k < rows * cols; ++k) resetScaleRecord(r->subplots[k].scale);
        r->flags |= kInstRepaint;
    }
    // The place of the linear index p - 1 in the grid.
    if (int rc = setSubplotFigure(f.memory, f.instance, (p - 1) / cols, (p - 1) % cols, -3, true)) {
        return rc;
    }
    mem = *f.memory;
    // The current subplot and the one being written change together, followed by a start mark in
    // the list, so later records belong to the chosen subplot. Index 5 in a 2 by 3 grid is subplot
    // 4, at row 1, column 1 counted from 0.
    mem->currentSubplot = p - 1;
    if (mem->plotWriteInstance != f.instance) return zem::kErrBadContext;
    mem->plotWriteSubplot = p - 1;
    if (!appendSubplotStart(plotWriteData(mem), mem->plotWriteRoom, &mem->plotWriteLength, p - 1)) {
        return kOvPlotOverflow;
    }
    return 0;
}

const double* openPlotListForTest(OVMemory* memory, int64_t* outLength, int64_t* outCapacity) {
    const double* data = plotWriteData(memory);
    *outLength = data != nullptr ? memory->plotWriteLength : 0;
    // The capacity is optional, but outLength must not be null; without list data both are
    // reported as 0.
    if (outCapacity != nullptr) *outCapacity = data != nullptr ? memory->plotWriteRoom : 0;
    return data;
}

}  // namespace orv
