// The layout builtins of the current instance: subplots, subplotprops,
// subplotsync, subplotpos, subplotsize, subplotspring, subplotparam,
// scalesync, scaleoverview, idlestate and ovcurrentlanguage. Each returns
// exactly the value it accepts, so that saved data files restore a layout
// by calling them with what they gave.

#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "ov/embedded_streams.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/menus.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "ov/section_scan.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

using zem::EngineContext;

// Reads and sets the layout state of one figure instance through functions that take their
// arguments from the engine's value stack, where the last argument lies at depth 0. A function
// first settles which instance it works on: contextInstance demands an existing one, while
// figureOfBuiltin can create a figure. Setting forms check the argument's shape and then change
// the subplot records; those that alter the saved layout go on to store the layout variables and
// request a redraw. These steps may move the block, so records are looked up again by id and the
// engine context is taken again from the block. A negative output count makes a setting form
// answer void, while a query still pushes its value.
HandlerContext* contextOf(intptr_t data) { return reinterpret_cast<HandlerContext*>(data); }

// A block without a device falls back to the shared empty operations, so callers can use the
// result without a null test.
const DeviceOps& deviceOf(OVMemory* m) { return m->device != nullptr ? *m->device : kEmptyDeviceOps; }

// The instance of the handler context, or the figure made for a typed
// command that has none: 0 with the id, 400 or the creation's error.
int ensureFigure(OVMemory** memory, int64_t* id) {
    // Three cases are told apart: a live context instance is used as it is, no context and no
    // current instance makes a new figure, and everything else is an error. An id whose instance
    // is gone therefore fails instead of silently creating a replacement.
    OVMemory* m = *memory;
    if (m->handlerContext.instance >= 0 && findInstance(m, m->handlerContext.instance) != nullptr) {
        *id = m->handlerContext.instance;
        return 0;
    }
    if (m->handlerContext.instance < 0 && m->currentInstance == -1) {
        // Creation may replace the block, which is why the new id is read through *memory
        // afterwards and not through m.
        const int rc = createFigure(memory);
        if (rc != 0) return rc;
        *id = (*memory)->handlerContext.instance;
        return 0;
    }
    return zem::kErrBadContext;
}

// Bits are only added here, so requests that are already pending stay set. An id without an
// instance is ignored.
void setFlags(OVMemory* m, int64_t id, int32_t bits) {
    OVInstance* r = findInstance(m, id);
    if (r != nullptr) r->flags |= bits;
}

// The start of a builtin that works on the figure of ensureFigure: the
// block, the figure's id and the engine context after any creation.
int figureOfBuiltin(intptr_t data, OVMemory** m, int64_t* id, EngineContext** ctx) {
    *m = contextOf(data)->memory;
    // The caller's own block pointer is handed on, so a block moved by the creation reaches the
    // caller. The engine context is derived only after this step, because one taken earlier could
    // belong to the old place.
    if (int rc = ensureFigure(m, id)) return rc;
    *ctx = engineOf(*m);
    return 0;
}

// After a builtin changed the layout: the layout variables stored (the
// block may move) and a redraw asked for; answers the engine context.
EngineContext* storeLayoutAndRedraw(OVMemory** m, int64_t id) {
    // Storing comes first because it may move the block; the context and the record that gets the
    // flag are both looked up afterwards. Callers must go on with the returned context instead of
    // the one they held.
    storeLayoutVariables(m, id);
    EngineContext* ctx = engineOf(*m);
    setFlags(*m, id, kInstRedrawRequested);
    return ctx;
}

// The end of a builtin's setting form: the value set is its answer when one
// is asked for.
int finishSetting(EngineContext* ctx, int64_t nargout) {
    // Expects the argument on top of the stack. With one or more outputs it stays there and is the
    // answer; with 0 it is popped; with a negative count it is popped and void takes its place.
    if (nargout < 1) zem::popValue(ctx);
    if (nargout < 0) return zem::pushVoid(ctx);
    return 0;
}

// Unlike ensureFigure this never creates a figure: without a live context instance the builtin
// fails, and *id is left untouched.
int contextInstance(OVMemory* m, int64_t* id) {
    const int64_t i = m->handlerContext.instance;
    if (i < 0 || findInstance(m, i) == nullptr) return zem::kErrBadContext;
    *id = i;
    return 0;
}

// Converting a double outside the int64_t range is undefined in C++, so large values are clamped
// first: 1e19 gives INT64_MAX and -1e19 gives INT64_MIN. NaN and both infinities give 0, so an
// infinity is not clamped to the nearest bound.
int64_t toInteger(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 9e18) return INT64_MAX;
    if (v < -9e18) return INT64_MIN;
    return int64_t(v);
}

// Pushes a rows x columns matrix filled by f(data); [] when rows is 0.
template <typename Fill>
int pushMatrix(EngineContext* ctx, int64_t rows, int64_t columns, Fill f) {
    // The fill function runs only when the matrix has cells and the push succeeded. It gets rows *
    // columns doubles stored row after row, so cell (i, j) is w[i * columns + j], and the fill
    // functions in use here write every cell.
    if (rows == 0 || columns == 0) return zem::pushEmptyMatrix(ctx);
    double* w = nullptr;
    const int rc = zem::pushNewMatrix(ctx, rows, columns, &w, nullptr);
    if (rc != 0) return rc;
    f(w);
    return 0;
}

// The double matrix at depth: 46 for another type; its shape.
int readMatrix(EngineContext* ctx, int64_t depth, int64_t* rows, int64_t* columns, double** data) {
    // Text and logical values are refused before the numeric read, so they cannot pass as numbers.
    // The data pointer refers to the value on the stack and must not be used after something that
    // may move the block.
    if (zem::isChar(ctx, depth) || zem::isLogical(ctx, depth)) return zem::kErrWrongType;
    double* im = nullptr;
    return zem::getDoubleMatrix(ctx, depth, rows, columns, data, &im);
}

// ---------------------------------------------------------------------------
// subplots

int pushSubplotsText(OVMemory** memory, int64_t id) {
    // Works in two passes over the grid, first adding up the length and then writing the bytes.
    // Titles "a", none, "bc" and "d" in a 2 x 2 grid give "a\t\nbc\td", which is 7 bytes: 4 of
    // titles, 2 tabs and 1 newline.
    EngineContext* ctx = engineOf(*memory);
    const OVInstance* r = findInstance(*memory, id);
    const int64_t rows = r->gridRows, columns = r->gridCols;
    int64_t length = 0;
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < columns; ++j) {
            const char* t = nullptr;
            int64_t n = 0;
            if (getSubplotFigureTitle(memory, id, i, j, &t, &n)) length += n;
            if (j + 1 < columns) ++length;
        }
        if (i + 1 < rows) ++length;
    }
    // Free space is counted in words of 8 bytes, and at least 74 bytes must remain beyond the
    // text. With 20 free words, that is 160 bytes, a text of 86 bytes still fits and one of 87
    // gives the overflow error.
    if (zem::freeDataWords(ctx) * 8 - length < 10 + 64) return zem::kErrDataOverflow;
    int64_t size = length;
    uint8_t* bytes = nullptr;
    int rc = zem::pushByteBuffer(ctx, &size, &bytes);
    if (rc != 0) return rc;
    int64_t at = 0;
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < columns; ++j) {
            const char* t = nullptr;
            int64_t n = 0;
            // The title is asked for again because the pointer from the first pass is valid only
            // until the block changes, and the push in between changes it.
            if (getSubplotFigureTitle(memory, id, i, j, &t, &n)) {
                std::memcpy(bytes + at, t, size_t(n));
                at += n;
            }
            // Separators are written under the same conditions as they were counted above. If the
            // two passes differed, the writes would run past the buffer or leave part of it unset.
            if (j + 1 < columns) bytes[at++] = '\t';
        }
        if (i + 1 < rows) bytes[at++] = '\n';
    }
    return zem::decodeTopCharset(ctx, length);
}

// The text form is a table: tabs part the columns, line ends part the rows, and each cell holds a
// figure label. Setting it first counts the table's size, then builds the grid, empties its cells
// and finally fills them in a second walk over the same text.
int subplotsBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = contextOf(data)->memory;
    int64_t id = -1;
    if (int rc = contextInstance(m, &id)) return rc;
    if (nargin == 0) {
        if (nargout == 0) return 0;
        return pushSubplotsText(&m, id);
    }
    // A new layout is refused while a figure event of this instance is running; the query form
    // above stays available.
    if (findInstance(m, id)->figureEventRunning) return zem::kErrBadContext;
    // The text is encoded in a copy, so that the argument itself can be
    // returned.
    if (int rc = zem::duplicateValues(ctx, 0, 1)) return rc;
    uint8_t* text = nullptr;
    int64_t length = 0;
    // Depth 0 is now the copy. It has to be popped on every way out from here, so that the caller
    // finds its own argument on top again.
    if (int rc = zem::encodeCharArg(ctx, 0, 0, &text, &length)) {
        zem::popValue(ctx);
        return rc;
    }
    int64_t start = 0, end = 0;
    if (!findSectionBounds(m, id, &start, &end)) {
        zem::popValue(ctx);
        return zem::kErrBadContext;
    }
    // The encoded text stays on the stack while the figures are set: it is
    // found again after each step.
    clearSubplotFigures(&m, id);
    // The grid becomes as wide as the longest row. For "a\tb\nc" the first row has one tab and the
    // second none, so the result is 2 rows and 2 columns; an empty text gives 1 x 1.
    int64_t rows = 1, columns = 1, tabs = 0;
    for (int64_t k = 0; k < length; ++k) {
        const uint8_t c = text[k];
        if (c == '\r' || c == '\n') {
            ++rows;
            tabs = 0;
        } else if (c == '\t') {
            ++tabs;
            if (tabs + 1 > columns) columns = tabs + 1;
        }
    }
    setSubplotGrid(&m, id, rows, columns);
    // Every cell starts without figure, handlers and title: a cell that the
    // text leaves out keeps nothing of the figure it showed before.
    int rc = 0;
    {
        // The bounds come from the record and not from the counted rows and columns, so the loop
        // covers exactly the cells that the grid really has after setSubplotGrid.
        const OVInstance* r = findInstance(m, id);
        const int64_t gridRows = r->gridRows, gridCols = r->gridCols;
        for (int64_t i = 0; rc == 0 && i < gridRows; ++i)
            for (int64_t j = 0; rc == 0 && j < gridCols; ++j) rc = setSubplotFigure(&m, id, i, j, kFigureNone, true);
    }
    // This walk must split rows and columns by the same bytes as the counting loop, or a label
    // would land outside the grid. The position is kept as the index k because an index stays
    // valid when the text moves.
    int64_t row = 0, column = 0, k = 0;
    while (rc == 0 && k < length) {
        const uint8_t* t = nullptr;
        {
            // Setting a figure may move the block, and the encoded copy with it, so its address is
            // fetched anew in every round. The copy is still the top value, hence depth 0.
            uint8_t* bytes = nullptr;
            int64_t width = 0, count = 0, nd = 0;
            uint8_t unsignedFlag = 0;
            const int64_t* dims = nullptr;
            void* p = nullptr;
            zem::getIntegerArray(ctx, 0, &nd, &dims, &count, &width, &unsignedFlag, &p);
            bytes = static_cast<uint8_t*>(p);
            t = bytes;
        }
        const uint8_t c = t[k];
        if (c == '\t') {
            // A separator moves on to the next cell and leaves it without a figure; a label that
            // follows directly then replaces that. Two tabs in a row therefore leave the cell
            // between them empty.
            ++column;
            rc = setSubplotFigure(&m, id, row, column, kFigureNone, false);
            ++k;
        } else if (c == '\r' || c == '\n') {
            ++row;
            column = 0;
            rc = setSubplotFigure(&m, id, row, column, kFigureNone, false);
            ++k;
        } else if (c > 31) {
            // A label is the longest run of bytes above 31, so spaces, punctuation and multi-byte
            // characters belong to it.
            int64_t e = k;
            while (e < length && t[e] > 31) ++e;
            // A label that no active figure declaration has gives -2, which is kFigureUndefined.
            // The cell is then marked as undefined, which differs from the kFigureNone of an empty
            // cell.
            const int64_t figure =
                findFigureByLabel(&m, id, reinterpret_cast<const char*>(t + k), e - k);
            rc = setSubplotFigure(&m, id, row, column, figure, false);
            k = e;
        } else {
            // Other control bytes are skipped; they end a label but do not change the cell, and
            // the counting loop ignores them as well.
            ++k;
        }
    }
    // Removes the encoded copy on success and failure alike, which leaves the caller's argument on
    // top, ready to serve as the output. Cells set before an error keep their new figures.
    zem::popValue(engineOf(m));
    if (rc != 0) return rc;
    storeLayoutVariables(&m, id);
    ctx = engineOf(m);
    if (nargout < 1) zem::popValue(ctx);
    if (nargout < 0) zem::pushVoid(ctx);
    setFlags(m, id, kInstRedrawRequested);
    return 0;
}

// ---------------------------------------------------------------------------
// subplotprops


void applyPropsWord(ScaleRecord& s, int64_t F) {
    // Replaces the scale and option flags from one packed word instead of merging them. Both parts
    // are built from cleared bits, so a bit missing from F switches its feature off, apart from
    // the inverted frame and label bits below.
    s.scaleFlagsSet = 0;
    int64_t flags = s.scaleFlags & ~int64_t(0x13);
    if (F & 0x1) flags |= kScaleLogX;
    if (F & 0x40) flags |= kScaleLogY;
    // Bit 0x40 wins over 0x80: with both set only kScaleLogY is added, so the two y scale flags
    // are not both taken from one word.
    if ((F & 0x80) && !(F & 0x40)) flags |= kScaleDbY;
    s.scaleFlags = flags;
    s.scaleFlagsSet = 1;
    int64_t o = 0;
    if (F & 0x20) o |= kOptionXGrid;
    if (F & 0x800) o |= kOptionYGrid;
    // Exactly one of three values is chosen, the higher bit first: 0x4000 gives 0x40000 even when
    // 0x2000 is set too, and with neither bit the result is 0x10000.
    o |= (F & 0x4000) ? 0x40000 : (F & 0x2000) ? 0x20000 : 0x10000;
    // These two bits are inverted, a set bit takes the frame or the label away. A word of 0 thus
    // gives 0x10000 with frame and label on, and no grid, legend or math.
    if (!(F & 0x8000)) o |= kOptionFrame;
    if (!(F & 0x10000)) o |= kOptionLabel;
    if (F & 0x40000) o |= kOptionLegend;
    if (F & 0x100000) o |= 0x400000;
    if (F & 0x200000) o |= 0x800000;
    if (F & 0x1000000) o |= kOptionMath;
    setSubplotOptionFlags(s, o, 0x2ff0084);
    s.gridSetByCommand = 1;
}

// The 3D subplots are counted first because the matrix needs its row count before it is filled.
// Column 0 holds the zero-based subplot index, since subplots that are not 3D have no row and the
// row number alone would not identify the subplot.
int push3DRows(EngineContext* ctx, const OVInstance& r) {
    const int64_t n = subplotCount(r);
    int64_t rows = 0;
    for (int64_t k = 0; k < n; ++k) rows += r.subplots[k].scale.is3D ? 1 : 0;
    return pushMatrix(ctx, rows, 17, [&](double* w) {
        int64_t row = 0;
        for (int64_t k = 0; k < n; ++k) {
            const ScaleRecord& s = r.subplots[k].scale;
            if (!s.is3D) continue;
            const double v[17] = {double(k), double(s.cameraFlags), double(s.orthographic),
                                  double(s.autoAspect), s.viewPoint[0], s.viewPoint[1],
                                  s.viewPoint[2], s.target[0], s.target[1], s.target[2],
                                  s.upVector[0], s.upVector[1], s.upVector[2], s.zoom3D,
                                  s.dataAspect[0], s.dataAspect[1], s.dataAspect[2]};
            for (int c = 0; c < 17; ++c) w[row * 17 + c] = v[c];
            ++row;
        }
    });
}

int pushProps(EngineContext* ctx, const OVInstance& r) {
    const int64_t n = subplotCount(r);
    // One subplot with an overview widens the matrix to 9 columns for all of them; rows without an
    // overview have zeros in the last four.
    bool overview = false;
    for (int64_t k = 0; k < n; ++k) overview = overview || r.subplots[k].scale.showsOverview;
    const int64_t columns = overview ? 9 : 5;
    return pushMatrix(ctx, n, columns, [&](double* w) {
        for (int64_t k = 0; k < n; ++k) {
            const ScaleRecord& s = r.subplots[k].scale;
            double v[9] = {double(subplotFlagsWord(r.subplots[k].scale)), 0, 0, 0, 0, 0, 0, 0, 0};
            // Limits are reported only for an axis whose mode is kAxisByUser. For other modes both
            // limits stay 0, so the current visible range does not appear in the saved value.
            if (axisModeLevel(s.axisMode[kAxisX]) == kAxisByUser) getVisibleXRange(s, &v[1], &v[2]);
            if (axisModeLevel(s.axisMode[addressedYAxis(s)]) == kAxisByUser)
                getVisibleYRange(s, &v[3], &v[4]);
            if (overview && s.showsOverview)
                for (int i = 0; i < 4; ++i) v[5 + i] = s.overviewRect[i];
            for (int64_t c = 0; c < columns; ++c) w[k * columns + c] = v[c];
        }
    });
}

// Takes the properties matrix and optionally a matrix of 3D rows. The second argument lies on top,
// so the properties are at depth nargin - 1 and the 3D rows at depth 0.
int subplotpropsBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = nullptr;
    int64_t id = -1;
    if (int rc = figureOfBuiltin(data, &m, &id, &ctx)) return rc;
    if (nargin >= 1) {
        int64_t rows = 0, columns = 0;
        double* v = nullptr;
        if (int rc = readMatrix(ctx, nargin - 1, &rows, &columns, &v)) return rc;
        if (rows * columns == 0) {
            // An empty first argument turns the call into a query: all arguments are dropped, a
            // second one included, and nargin becomes 0 so that the steps below see no setting.
            zem::dropValues(ctx, 0, nargin);
            nargin = 0;
        } else {
            OVInstance* r = findInstance(m, id);
            const int64_t n = subplotCount(*r);
            // The matrix must have one row for each existing subplot; 5 columns leave the overview
            // settings alone, and 9 columns set them too.
            if ((columns != 5 && columns != 9) || rows != n) return zem::kErrBadSize;
            for (int64_t k = 0; k < n; ++k) {
                auto at = [&](int64_t c) { return v[k * columns + c]; };
                ScaleRecord& s = r->subplots[k].scale;
                applyPropsWord(s, toInteger(at(0)));
                setXYLimits(s, at(1), at(2), at(3), at(4));
                if (columns == 9) {
                    // The overview goes away only when both ranges are empty, as in 0 0 0 0. A
                    // range such as 0 10 0 0 keeps it on.
                    if (at(5) == at(6) && at(7) == at(8)) {
                        s.showsOverview = 0;
                        for (double& x : s.overviewRect) x = 0;
                    } else {
                        s.showsOverview = 1;
                        for (int i = 0; i < 4; ++i) s.overviewRect[i] = at(5 + i);
                    }
                }
            }
        }
    }
    if (nargin == 2) {
        int64_t rows = 0, columns = 0;
        double* v = nullptr;
        if (int rc = readMatrix(ctx, 0, &rows, &columns, &v)) return rc;
        if (rows * columns != 0) {
            if (columns != 17) return zem::kErrBadSize;
            OVInstance* r = findInstance(m, id);
            const int64_t n = subplotCount(*r);
            // All indices are checked before the first row is applied, so a bad one cannot leave
            // half of the 3D rows in place. The negated test also refuses NaN, and floor refuses
            // fractions such as 1.5.
            for (int64_t row = 0; row < rows; ++row) {
                const double k = v[row * columns];
                if (!(k >= 0 && k < double(n) && k == std::floor(k))) return zem::kErrIndexOutOfRange;
            }
            for (int64_t row = 0; row < rows; ++row) {
                auto at = [&](int64_t c) { return v[row * columns + c]; };
                ScaleRecord& s = r->subplots[int64_t(at(0))].scale;
                s.is3D = 1;
                // The columns mirror those written by push3DRows: 1 to 3 are the flags, 4 to 6 the
                // view point, 7 to 9 the target, 10 to 12 the up vector, 13 the zoom and 14 to 16
                // the data aspect.
                s.cameraFlags = toInteger(at(1));
                s.orthographic = uint8_t(toInteger(at(2)));
                s.autoAspect = uint8_t(toInteger(at(3)));
                for (int i = 0; i < 3; ++i) {
                    s.viewPoint[i] = at(4 + i);
                    s.target[i] = at(7 + i);
                    s.upVector[i] = at(10 + i);
                    s.dataAspect[i] = at(14 + i);
                }
                s.zoom3D = at(13);
                // The projection is brought up to date only after all camera fields of the row are
                // in place.
                updateProjection(s);
            }
        }
    }
    if (nargin > 0) {
        // The matrices have been fully read by now, so it does not matter that storing may move
        // them. They are dropped through the context that comes back.
        ctx = storeLayoutAndRedraw(&m, id);
        zem::dropValues(ctx, 0, nargin);
    }
    if (nargout == 0) return 0;
    if (nargout < 0 && nargin > 0) return zem::pushVoid(ctx);
    // The first output ends on top.
    const OVInstance* r = findInstance(m, id);
    if (nargout >= 2) {
        if (int rc = push3DRows(ctx, *r)) return rc;
    }
    // If the first output cannot be pushed, the second one, already on the stack, is taken off
    // again so that a failed call leaves no stray value.
    if (int rc = pushProps(ctx, *r)) {
        if (nargout >= 2) zem::popValue(ctx);
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// subplotsync

int subplotsyncBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    // Each row holds a code and a group number. Codes 1, 2 and 3 stand for the modes 2, 4 and 8,
    // the same modes that scalesync names "x", "y" and "xy"; mode 1 means no synchronisation.
    OVMemory* m = nullptr;
    int64_t id = -1;
    if (int rc = figureOfBuiltin(data, &m, &id, &ctx)) return rc;
    OVInstance* r = findInstance(m, id);
    const int64_t n = subplotCount(*r);
    if (nargin == 1) {
        int64_t rows = 0, columns = 0;
        double* v = nullptr;
        if (int rc = readMatrix(ctx, 0, &rows, &columns, &v)) return rc;
        if (rows * columns == 0) {
            // An empty matrix releases every subplot, matching the empty matrix that the query
            // gives when no subplot is synchronised.
            for (int64_t k = 0; k < n; ++k) setSubplotScaleSync(&m, id, k, 0, 1);
        } else {
            if (columns != 2 || rows != n) return zem::kErrBadSize;
            for (int64_t k = 0; k < n; ++k) {
                const double code = v[2 * k];
                const int64_t mode = code == 1 ? 2 : code == 2 ? 4 : code == 3 ? 8 : 1;
                const int64_t group = toInteger(v[2 * k + 1]);
                setSubplotScaleSync(&m, id, k, group, mode);
                if (mode == 1) continue;
                // A subplot takes its scale from the first earlier one with the same mode and
                // group. With rows 1 5, 0 0 and 1 5, subplot 2 copies from subplot 0, so the first
                // member decides the scale of the group.
                for (int64_t l = 0; l < k; ++l) {
                    const SubplotRecord& o = findInstance(m, id)->subplots[l];
                    if (o.syncMode == mode && o.syncGroup == group) {
                        copySubplotScale(&m, id, l, k, mode);
                        break;
                    }
                }
            }
        }
        ctx = storeLayoutAndRedraw(&m, id);
        zem::popValue(ctx);
    }
    if (nargout == 0) return 0;
    if (nargout < 0 && nargin > 0) return zem::pushVoid(ctx);
    r = findInstance(m, id);
    bool any = false;
    for (int64_t k = 0; k < n; ++k) any = any || r->subplots[k].syncMode != 1;
    // Without any synchronised subplot the row count is 0 and pushMatrix answers an empty matrix
    // instead of rows of zeros.
    return pushMatrix(ctx, any ? n : 0, 2, [&](double* w) {
        for (int64_t k = 0; k < n; ++k) {
            const int64_t mode = r->subplots[k].syncMode;
            w[2 * k] = mode == 2 ? 1 : mode == 4 ? 2 : mode == 8 ? 3 : 0;
            w[2 * k + 1] = double(r->subplots[k].syncGroup);
        }
    });
}

// ---------------------------------------------------------------------------
// subplotpos, subplotspring, subplotsize

int subplotposBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = nullptr;
    int64_t id = -1;
    if (int rc = figureOfBuiltin(data, &m, &id, &ctx)) return rc;
    // Positions are counted in the device's text margin units from the corner rect[0], rect[2].
    // With ux = 8 and rect[0] = 100, the pair 2 12 becomes 116 to 196, and reading 116 back gives
    // (116 - 100) / 8 = 2.
    const DeviceOps& d = deviceOf(m);
    const double ux = d.textMarginX, uy = d.textMarginY;
    // Downward distances are positive in the matrix on every device. With uy = 16 and rect[2] =
    // 50, a value of 1 becomes 66, or 34 where the y axis points up; the query applies the sign
    // again and returns 1.
    const double ySign = d.yAxisUp ? -1 : 1;
    OVInstance* r = findInstance(m, id);
    const int64_t n = subplotCount(*r);
    if (nargin == 1) {
        int64_t rows = 0, columns = 0;
        double* v = nullptr;
        if (int rc = readMatrix(ctx, 0, &rows, &columns, &v)) return rc;
        if (rows * columns != 0) {
            if (columns != 4 || rows != n) return zem::kErrBadSize;
            for (int64_t k = 0; k < n; ++k) {
                const double* e = v + 4 * k;
                setSubplotRect(r->subplots[k].scale, r->rect[0] + ux * e[0], r->rect[0] + ux * e[1],
                               r->rect[2] + ySign * uy * e[2], r->rect[2] + ySign * uy * e[3]);
            }
            // Only a change from the grid resets the springs; an instance already in free layout
            // keeps its own. All kMaxSubplots rows are filled, so places beyond the current count
            // hold defined springs as well. A 2 x 3 grid becomes 6 x 1, which keeps the subplot
            // count.
            if (!r->freeLayout) {
                for (int64_t k = 0; k < kMaxSubplots; ++k)
                    for (int i = 0; i < 6; ++i) r->springs[k][i] = kFixedSprings[i];
                // The grid's places become the free layout's list.
                r->gridRows = n;
                r->gridCols = 1;
            }
            r->freeLayout = 1;
            ctx = storeLayoutAndRedraw(&m, id);
        }
        return finishSetting(ctx, nargout);
    }
    if (nargout == 0) return 0;
    r = findInstance(m, id);
    // Outside free layout the answer is an empty matrix, and giving that back to the builtin
    // changes nothing.
    return pushMatrix(ctx, r->freeLayout ? n : 0, 4, [&](double* w) {
        for (int64_t k = 0; k < n; ++k) {
            const double* o = r->subplots[k].scale.outerRect;
            w[4 * k] = (o[0] - r->rect[0]) / ux;
            w[4 * k + 1] = (o[1] - r->rect[0]) / ux;
            w[4 * k + 2] = ySign * (o[2] - r->rect[2]) / uy;
            w[4 * k + 3] = ySign * (o[3] - r->rect[2]) / uy;
        }
    });
}

// One half row of springs after the corrections of a degenerate choice.
void correctSprings(double* t) {
    // Works on three of the six springs in place. Each value is first brought into 0 to 1, with
    // NaN as 0, and then combinations with two zeros or three ones are replaced. For example 2,
    // -1, NaN becomes 1, 0, 0 and then 1, 0.5, 0.5.
    for (int i = 0; i < 3; ++i) {
        double v = t[i];
        if (std::isnan(v) || v < 0) v = 0;
        if (v > 1) v = 1;
        t[i] = v;
    }
    // Three zeros also end in this branch, because the first matching test decides, and become
    // 0.5, 0.5, 1.
    if (t[0] == 0 && t[1] == 0) {
        t[0] = 0.5, t[1] = 0.5, t[2] = 1;
    } else if (t[0] == 0 && t[2] == 0) {
        t[0] = 0.5, t[1] = 1, t[2] = 0.5;
    } else if (t[1] == 0 && t[2] == 0) {
        t[0] = 1, t[1] = 0.5, t[2] = 0.5;
    } else if (t[0] == 1 && t[1] == 1 && t[2] == 1) {
        t[2] = 0;
    }
}

int subplotspringBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = nullptr;
    int64_t id = -1;
    if (int rc = figureOfBuiltin(data, &m, &id, &ctx)) return rc;
    const int64_t n = subplotCount(*findInstance(m, id));
    if (nargin == 1) {
        int64_t rows = 0, columns = 0;
        double* v = nullptr;
        if (int rc = readMatrix(ctx, 0, &rows, &columns, &v)) return rc;
        if (rows * columns != 0) {
            if (columns != 6 || rows != n) return zem::kErrBadSize;
            // The corrected springs are gathered in a local array because setFreeLayout may move
            // the block, after which v could no longer be read.
            double springs[kMaxSubplots][6];
            for (int64_t k = 0; k < n; ++k) {
                for (int i = 0; i < 6; ++i) springs[k][i] = v[6 * k + i];
                correctSprings(springs[k]);
                correctSprings(springs[k] + 3);
            }
            // The switch to free layout comes before the springs are written, so that the given
            // values are the ones that remain.
            setFreeLayout(&m, id, false);
            OVInstance* r = findInstance(m, id);
            for (int64_t k = 0; k < n; ++k)
                for (int i = 0; i < 6; ++i) r->springs[k][i] = springs[k][i];
            ctx = storeLayoutAndRedraw(&m, id);
        }
        return finishSetting(ctx, nargout);
    }
    if (nargout == 0) return 0;
    const OVInstance* r = findInstance(m, id);
    return pushMatrix(ctx, r->freeLayout ? n : 0, 6, [&](double* w) {
        for (int64_t k = 0; k < n; ++k)
            for (int i = 0; i < 6; ++i) w[6 * k + i] = r->springs[k][i];
    });
}

// Accepts either a two-element array in text margin units or two scalars in device units, and
// answers in the same two ways. With ux = 8 and uy = 16, the array 50 20 and the scalars 400 and
// 320 ask for the same size.
int subplotsizeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = nullptr;
    int64_t id = -1;
    if (int rc = figureOfBuiltin(data, &m, &id, &ctx)) return rc;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    const DeviceOps& d = deviceOf(m);
    const double ux = d.textMarginX, uy = d.textMarginY;
    bool change = false;
    double width = 0, height = 0;
    if (nargin == 1) {
        int64_t nd = 0, count = 0;
        const int64_t* dims = nullptr;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0) ||
            zem::getDoubleArray(ctx, 0, &nd, &dims, &count, &re, &im) != 0) {
            return zem::kErrWrongType;
        }
        if (count != 0 && count != 2) return zem::kErrBadSize;
        if (count == 2) {
            // Both numbers are taken out of the array before it is popped below. An empty array
            // leaves change false, so it sets nothing.
            width = ux * re[0];
            height = uy * re[1];
            change = true;
        }
        zem::popValue(ctx);
    } else if (nargin == 2) {
        if (int rc = zem::getRealScalar(ctx, 1, &width)) return rc;
        if (int rc = zem::getRealScalar(ctx, 0, &height)) return rc;
        zem::dropValues(ctx, 0, 2);
        change = true;
    }
    if (change) {
        // Written as negated comparisons so that NaN is refused together with zero and negative
        // sizes.
        if (!(width > 0) || !(height > 0)) return zem::kErrBadArg;
        setNominalSize(&m, id, width, height);
        ctx = storeLayoutAndRedraw(&m, id);
    }
    if (nargout == 0) return 0;
    if (nargout < 0 && nargin > 0) return zem::pushVoid(ctx);
    const OVInstance* r = findInstance(m, id);
    const double w = r->rect[1] - r->rect[0];
    // The absolute value is needed because on a device whose y axis points up, rect[3] can be
    // smaller than rect[2].
    const double h = std::fabs(r->rect[3] - r->rect[2]);
    if (nargout == 2) {
        // The height is pushed first so that the width, the first output, ends on top. These two
        // are plain device units, while the single output below is divided by the margins.
        if (int rc = zem::pushRealScalar(ctx, h)) return rc;
        if (int rc = zem::pushRealScalar(ctx, w)) {
            zem::popValue(ctx);
            return rc;
        }
        return 0;
    }
    return pushMatrix(ctx, 1, 2, [&](double* v) {
        v[0] = w / ux;
        v[1] = h / uy;
    });
}

// ---------------------------------------------------------------------------
// subplotparam, scalesync, scaleoverview, idlestate

int subplotparamBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = contextOf(data)->memory;
    int64_t id = -1;
    if (int rc = contextInstance(m, &id)) return rc;
    const int64_t n = subplotCount(*findInstance(m, id));
    if (nargin == 1) {
        int64_t count = 0;
        if (zem::isListOrCell(ctx, 0) && zem::getListItems(ctx, 0, &count, nullptr) == 0) {
            // Each stored value comes from the argument list at depth 0, whose items are numbered
            // from 1, hence k + 1. Subplots beyond the end of the list get an empty matrix, so a
            // list of 2 items for 4 subplots empties the parameters of the last two.
            for (int64_t k = n - 1; k >= 0; --k) {
                // Storing a parameter may move the block, so the context is taken again in every
                // round.
                ctx = engineOf(m);
                int rc = k < count ? zem::getListItem(ctx, 0, k + 1) : zem::pushEmptyMatrix(ctx);
                if (rc == 0) rc = storeSubplotParam(&m, id, k);
                if (rc != 0) break;
            }
        }
        ctx = engineOf(m);
        setFlags(m, id, kInstRedrawRequested);
        // Any other value stores nothing; the argument is the output.
        return finishSetting(ctx, nargout);
    }
    if (nargout == 0) return 0;
    // The parameters are pushed in subplot order and then packed into one list of n items. If push
    // k fails, the k values already on the stack are dropped first.
    for (int64_t k = 0; k < n; ++k) {
        const int rc = pushSubplotParam(&m, id, k, false);
        if (rc != 0) {
            zem::dropValues(engineOf(m), 0, k);
            return rc;
        }
    }
    return zem::packList(engineOf(m), n, 0, nullptr, 0);
}

// "x", "y" or "xy" (mode 2, 4 or 8); 109 for anything else.
int readAxesOption(EngineContext* ctx, int64_t depth, int64_t* mode) {
    // The exact length is compared along with the letters, so "yx", "xx" or an empty text ends in
    // the unknown option error. The mode is written only on success, which keeps the caller's
    // default otherwise.
    char text[4];
    int64_t n = 0;
    if (!zem::isChar(ctx, depth) || zem::getByteString(ctx, depth, text, 4, &n) != 0)
        return zem::kErrUnknownOpt;
    if (n == 1 && text[0] == 'x') {
        *mode = 2;
    } else if (n == 1 && text[0] == 'y') {
        *mode = 4;
    } else if (n == 2 && text[0] == 'x' && text[1] == 'y') {
        *mode = 8;
    } else {
        return zem::kErrUnknownOpt;
    }
    return 0;
}

// Takes subplot numbers counted from 1 and an optional axes option on top of them; without the
// option both axes are synchronised. Numbers outside 1 to the subplot count are skipped without an
// error.
int scalesyncBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    OVMemory* m = contextOf(data)->memory;
    int64_t id = -1;
    if (int rc = contextInstance(m, &id)) return rc;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    int64_t mode = 8;
    if (nargin == 2) {
        if (int rc = readAxesOption(ctx, 0, &mode)) return rc;
    }
    // The numbers lie under the option if there is one, so their depth is nargin - 1. They are
    // converted to 8-byte integers on the stack, and the width check below confirms the layout
    // that the cast relies on.
    const int64_t depth = nargin - 1;
    if (int rc = zem::convertToInteger(ctx, depth, 8, 0, 1)) return rc;
    int64_t nd = 0, count = 0, width = 0;
    const int64_t* dims = nullptr;
    uint8_t isUnsigned = 0;
    void* p = nullptr;
    if (zem::getIntegerArray(ctx, depth, &nd, &dims, &count, &width, &isUnsigned, &p) != 0 || width != 8)
        return zem::kErrWrongType;
    const int64_t* numbers = static_cast<const int64_t*>(p);
    const int64_t n = subplotCount(*findInstance(m, id));
    // The listed subplots first leave their old groups, then a new group number is asked for, and
    // only then do they join it.
    for (int64_t i = 0; i < count; ++i)
        if (numbers[i] >= 1 && numbers[i] <= n) setSubplotScaleSync(&m, id, numbers[i] - 1, 0, 1);
    const int64_t group = newScaleSyncGroup(&m, id);
    for (int64_t i = 0; i < count; ++i)
        if (numbers[i] >= 1 && numbers[i] <= n) setSubplotScaleSync(&m, id, numbers[i] - 1, group, mode);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int scaleoverviewBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    OVMemory* m = nullptr;
    int64_t id = -1;
    if (int rc = figureOfBuiltin(data, &m, &id, &ctx)) return rc;
    // The overview belongs to the subplot that is being written by a plot command, not to a
    // selected one. Outside such a command, or for a 3D subplot, there is no valid target and the
    // call fails.
    const int64_t k = m->plotWriteSubplot;
    if (k < 0 || k >= kMaxSubplots || findInstance(m, id)->subplots[k].scale.is3D)
        return zem::kErrBadContext;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    int64_t mode = 8;
    if (nargin == 2) {
        if (int rc = readAxesOption(ctx, 0, &mode)) return rc;
    }
    int64_t nd = 0, count = 0;
    const int64_t* dims = nullptr;
    double* re = nullptr;
    double* im = nullptr;
    if (zem::isChar(ctx, nargin - 1) || zem::isLogical(ctx, nargin - 1) ||
        zem::getDoubleArray(ctx, nargin - 1, &nd, &dims, &count, &re, &im) != 0) {
        return zem::kErrWrongType;
    }
    // The count follows from the option: "x" or "y" takes one pair, both axes take four numbers in
    // the order x from, x to, y from, y to.
    if (count != (mode == 8 ? 4 : 2)) return zem::kErrBadSize;
    double rect[4] = {0, 0, 0, 0};
    bool shown = false;
    // A NaN counts as different.
    auto differ = [](double a, double b) { return !(a == b); };
    // With a single axis the other pair stays 0 0. The option "x" with 0 10 gives the rectangle 0,
    // 10, 0, 0, while 5 5 has equal ends and so removes the overview.
    if (mode == 2) {
        rect[0] = re[0], rect[1] = re[1];
        shown = differ(re[0], re[1]);
    } else if (mode == 4) {
        rect[2] = re[0], rect[3] = re[1];
        shown = differ(re[0], re[1]);
    } else {
        for (int i = 0; i < 4; ++i) rect[i] = re[i];
        shown = differ(re[0], re[1]) || differ(re[2], re[3]);
    }
    ScaleRecord& s = findInstance(m, id)->subplots[k].scale;
    if (shown) {
        s.showsOverview = 1;
        // In overview mode 3 the rectangle already in the record is kept and the call only makes
        // sure that the overview is shown.
        if (s.overviewMode != 3)
            for (int i = 0; i < 4; ++i) s.overviewRect[i] = rect[i];
    } else {
        s.showsOverview = 0;
        for (double& v : s.overviewRect) v = 0;
    }
    setFlags(m, id, kInstRepaint);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int idlestateBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = contextOf(data)->memory;
    int64_t id = -1;
    if (int rc = contextInstance(m, &id)) return rc;
    if (nargin == 1) {
        uint8_t truth = 0;
        if (int rc = zem::getBoolean(ctx, 0, &truth)) return rc;
        findInstance(m, id)->idleEnabled = truth ? 1 : 0;
        zem::popValue(ctx);
        // The output is the truth value of the argument, so any value that getBoolean accepts
        // comes back as a logical scalar.
        if (nargout == 1) return zem::pushLogicalScalar(ctx, truth ? 1 : 0);
        if (nargout < 0) return zem::pushVoid(ctx);
        return 0;
    }
    if (nargout == 0) return 0;
    return zem::pushLogicalScalar(ctx, findInstance(m, id)->idleEnabled ? 1 : 0);
}

// ---------------------------------------------------------------------------
// ovcurrentlanguage

int ovcurrentlanguageBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    OVMemory* m = contextOf(data)->memory;
    int64_t id = -1;
    if (int rc = contextInstance(m, &id)) return rc;
    if (nargin == 1) {
        uint8_t* text = nullptr;
        int64_t length = 0;
        int rc = zem::encodeCharArg(ctx, 0, 0, &text, &length);
        // The general type error is replaced by this builtin's own code; other encoding errors
        // pass through unchanged.
        if (rc == zem::kErrWrongType) return zem::kErrWrongType47;
        if (rc != 0) return rc;
        // Selecting a language may move the block, so the context is renewed before the pop. The
        // argument is popped before the result is tested, and so it leaves the stack on failure
        // too.
        rc = selectLanguageByName(m, id, reinterpret_cast<const char*>(text), length);
        ctx = engineOf(m);
        zem::popValue(ctx);  // the argument, encoded in place
        if (rc != 0) return rc;
    }
    if (nargout == 0) return 0;
    if (nargout < 0 && nargin > 0) return zem::pushVoid(ctx);
    const char* text = nullptr;
    const char* code = nullptr;
    int64_t nameLength = 0, codeLength = 0;
    if (int rc = getLanguageName(m, id, findInstance(m, id)->language, &text, &nameLength, &code,
                                 &codeLength)) {
        return rc;
    }
    if (text == nullptr) text = "";
    if (code == nullptr) code = "";
    // The code is the second output and goes on the stack first, which leaves the language name on
    // top as the first output. If pushing the name fails, the code is removed again.
    if (nargout >= 2) {
        if (int rc = zem::pushHostString(ctx, codeLength, code)) return rc;
    }
    if (int rc = zem::pushHostString(ctx, nameLength, text)) {
        if (nargout >= 2) zem::popValue(ctx);
        return rc;
    }
    return 0;
}

}  // namespace

const zem::BuiltinRecord* layoutBuiltinTable() {
    // The static initialiser runs once, on the first call, and later calls get the same table; the
    // array is static as well, so the pointer stays valid for the whole run.
    static const zem::BuiltinRecord* table = [] {
        // The marker and the eleven builtins take 12 entries and the end mark one, which leaves
        // room for at most 5 rows from appendEmbeddedStreamRows. Adding a builtin here means
        // enlarging the array if those rows no longer fit.
        static zem::BuiltinRecord t[18];
        int i = 0;
        t[i++] = zem::makeMarker("!Orvaline");
        t[i++] = zem::makeBuiltin("subplots", &subplotsBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("subplotprops", &subplotpropsBuiltin, 0, 0, 2, 0, 2);
        t[i++] = zem::makeBuiltin("subplotsync", &subplotsyncBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("subplotpos", &subplotposBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("subplotsize", &subplotsizeBuiltin, 0, 0, 2, 0, 2);
        t[i++] = zem::makeBuiltin("subplotspring", &subplotspringBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("subplotparam", &subplotparamBuiltin, 0, 0, 1, 0, 1);
        // This builtin and scaleoverview find their data at depth nargin - 1, so they depend on
        // being called with at least one argument.
        t[i++] = zem::makeBuiltin("scalesync", &scalesyncBuiltin, 0, 1, 2, 0, 0);
        t[i++] = zem::makeBuiltin("scaleoverview", &scaleoverviewBuiltin, 0, 1, 2, 0, 0);
        t[i++] = zem::makeBuiltin("idlestate", &idlestateBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("ovcurrentlanguage", &ovcurrentlanguageBuiltin, 0, 0, 1, 0, 2);
        i = appendEmbeddedStreamRows(t, i);
        t[i] = zem::tableEnd();
        return static_cast<const zem::BuiltinRecord*>(t);
    }();
    return table;
}

}  // namespace orv
