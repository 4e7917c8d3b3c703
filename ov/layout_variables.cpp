// The layout variables _pl, _ssync and _3d: the figure layout of an
// instance stored as undoable values, and rebuilt from them.
//
// Matrices hold one row per subplot (data in row order); _pl is one row
// of 2 + n * F numbers.

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "ov/layout.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// Option bits that the flags word of _pl carries.
constexpr int64_t kPlOptionMask = kOptionXGrid | kOptionYGrid | kOptionGridStyles | kOptionFrame |
                                  kOptionLabel | kOptionLegend | kOptionLegendCorner |
                                  kOptionMargin | kOptionMath;
// Scale flags that _pl can restore. applyPlFlags replaces exactly these bits and keeps the rest,
// so a scale flag left out of the word has to stay out of this mask too, or loading would clear
// it.
constexpr int64_t kPlScaleMask = kScaleLogX | kScaleLogY | kScaleDbY | kScaleEqual | kScalePixel;
constexpr int64_t kShowsOverviewBit = 0x800000;
// The subplot index, three flag columns, view point, target and up vector with three numbers each,
// the zoom, and three aspect numbers: 1 + 3 + 9 + 1 + 3 = 17. storeLayoutVariables and apply3DRow
// must agree on this order.
constexpr int64_t k3DColumns = 17;

// One subplot with an overview is enough to widen the _pl entries of the whole instance, because
// the entries share one width.
bool anyOverview(const OVInstance& r) {
    for (int64_t k = 0; k < subplotCount(r); ++k)
        if (r.subplots[k].scale.showsOverview) return true;
    return false;
}

// Completes subplotFlagsWord with the bits that concern the instance or the overview. The
// selection is a bit set indexed by k % 32, so subplot 3 is tested with 0x8.
int64_t plFlagsWord(const OVInstance& r, int64_t k) {
    const ScaleRecord& s = r.subplots[k].scale;
    int64_t w = subplotFlagsWord(s);
    if (s.scaleFlags & kScaleEqual) w |= 0x1000;
    if ((r.selection & (int64_t(1) << (k % 32))) != 0) w |= 0x20000;
    if (s.scaleFlags & kScalePixel) w |= 0x400000;
    if (s.showsOverview) w |= kShowsOverviewBit;
    return w;
}

// Writes the value on top of the stack into the variable's cell at the
// current level and drops it; failures are not reported.
void storeTop(OVMemory** memory, int64_t id, int64_t variable) {
    // Consumes the value in either case: the pop at the end also runs when sizing the record or
    // writing the cell fails, so callers must not pop again after storeTop.
    zem::EngineContext* ctx = engineOf(*memory);
    int64_t words = 0;
    if (zem::getValueRecordSize(ctx, 0, &words) == 0) {
        int64_t* data = nullptr;
        if (writeUndoCell(undoBufferOf(*memory), id, -1, variable, words, &data) == 0 &&
            data != nullptr) {
            zem::copyValueRecord(ctx, 0, data);
        }
    }
    zem::popValue(ctx);
}

// The variable's value at the current level as a real double matrix on top
// of the stack: true with its shape and data (the caller pops it); false
// when it is missing or of another type (nothing left on the stack).
bool pushLayoutMatrix(OVMemory** memory, int64_t id, int64_t variable, int64_t* rows,
                      int64_t* columns, double** data) {
    if (pushVariable(memory, id, 0, variable) != 0) return false;
    zem::EngineContext* ctx = engineOf(*memory);
    double* im = nullptr;
    // Char and logical values are refused before the matrix is read, and a complex one afterwards
    // through its imaginary part. The refused value is popped here, so a caller pops only after a
    // true result.
    if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0) ||
        zem::getDoubleMatrix(ctx, 0, rows, columns, data, &im) != 0 || im != nullptr) {
        zem::popValue(ctx);
        return false;
    }
    return true;
}

// NaN fails the first comparison and infinity the upper limit, so a value that passes can be
// converted to an integer without overflow.
bool isCount(double v, double limit) { return v >= 0 && v <= limit && v == std::floor(v); }

}  // namespace

// Some bits are inverted: 0x8000, 0x10000 and 0x80000 mean that frame, label or margin is not
// shown. The first two are also set when there is no scale or the title is empty, so the word
// tells what is visible and not just which options are on. applyPlFlags must mirror any change
// made here.
int64_t subplotFlagsWord(const ScaleRecord& s) {
    const int64_t f = s.scaleFlags, o = s.options;
    int64_t w = 0;
    if (f & kScaleLogX) w |= 0x1;
    if (o & kOptionXGrid) w |= 0x20;
    if (f & kScaleLogY) w |= 0x40;
    if (f & kScaleDbY) w |= 0x80;
    if (o & kOptionYGrid) w |= 0x800;
    if (o & 0x20000) w |= 0x2000;
    if (o & 0x40000) w |= 0x4000;
    if ((o & kOptionFrame) == 0 || !s.hasScale) w |= 0x8000;
    if ((o & kOptionLabel) == 0 || s.title[0] == '\0') w |= 0x10000;
    if (o & kOptionLegend) w |= 0x40000;
    if ((o & kOptionMargin) == 0) w |= 0x80000;
    if (o & 0x400000) w |= 0x100000;
    if (o & 0x800000) w |= 0x200000;
    if (o & kOptionMath) w |= 0x1000000;
    return w;
}

namespace {

// The inverse of the flags words above. A word of 0 switches frame, label and margin on, selects
// 0x10000 among the grid styles and leaves the scale plain, because those three options are stored
// inverted.
void applyPlFlags(ScaleRecord& s, int64_t flags) {
    int64_t scale = 0;
    if (flags & 0x1) scale |= kScaleLogX;
    // The two y scales exclude each other, and the logarithmic one wins if a word carries both
    // bits.
    if (flags & 0x40) {
        scale |= kScaleLogY;
    } else if (flags & 0x80) {
        scale |= kScaleDbY;
    }
    if (flags & 0x1000) scale |= kScaleEqual;
    if (flags & 0x400000) scale |= kScalePixel;
    // Clearing the mask first lets a bit missing from the word switch its flag off, while scale
    // flags that _pl does not carry are kept.
    s.scaleFlags = (s.scaleFlags & ~kPlScaleMask) | scale;
    int64_t options = 0;
    if (flags & 0x20) options |= kOptionXGrid;
    if (flags & 0x800) options |= kOptionYGrid;
    // Exactly one of three grid styles results: 0x4000 gives 0x40000, otherwise 0x2000 gives
    // 0x20000, otherwise 0x10000. A word with 0x6000 therefore yields 0x40000.
    options |= (flags & 0x4000) ? 0x40000 : (flags & 0x2000) ? 0x20000 : 0x10000;
    if ((flags & 0x8000) == 0) options |= kOptionFrame;
    if ((flags & 0x10000) == 0) options |= kOptionLabel;
    if (flags & 0x40000) options |= kOptionLegend;
    if (flags & 0x100000) options |= 0x400000;
    if (flags & 0x200000) options |= 0x800000;
    if ((flags & 0x80000) == 0) options |= kOptionMargin;
    if (flags & 0x1000000) options |= kOptionMath;
    setSubplotOptionFlags(s, options, kPlOptionMask);
}

// Converting a double outside the int64_t range is undefined in C++, so NaN, infinities and huge
// values become 0. The limit of 9e15 lies just below 2^53, up to which doubles hold integers
// exactly.
int64_t wordToInt(double v) { return std::isfinite(v) && std::fabs(v) < 9e15 ? int64_t(v) : 0; }

}  // namespace

// Entry layout: figure, flags word, x limits in 2 and 3, y limits in 4 and 5, then the overview
// rectangle at 6 if overview is true. The figure in e[0] is left to the caller, which sets it
// before calling this.
void applyPlEntry(ScaleRecord& s, const double* e, bool overview) {
    applyPlFlags(s, wordToInt(e[1]));
    s.gridSetByCommand = 1;
    s.scaleFlagsSet = 1;
    unlockScale(s);
    s.cameraFlags |= kCameraAutoViewAngle;
    setXYLimits(s, e[2], e[3], e[4], e[5]);
    if (overview) {
        const double* o = e + 6;
        // A rectangle without extent on both axes stands for no overview. storeLayoutVariables
        // writes four zeros for such a subplot when another one has an overview, and those zeros
        // end up in the else branch.
        if (o[0] != o[1] || o[2] != o[3]) {
            for (int i = 0; i < 4; ++i) s.overviewRect[i] = o[i];
            s.showsOverview = 1;
        } else {
            for (double& v : s.overviewRect) v = 0;
            s.showsOverview = 0;
        }
    }
}

// Takes a whole row, with c[0] as the subplot index that the caller has already resolved. The
// vectors start at columns 4, 7, 10 and 14, and column 13 between the last two is the zoom.
void apply3DRow(ScaleRecord& s, const double* c) {
    s.cameraFlags = wordToInt(c[1]);
    s.orthographic = c[2] != 0;
    s.autoAspect = c[3] != 0;
    for (int i = 0; i < 3; ++i) {
        s.viewPoint[i] = c[4 + i];
        s.target[i] = c[7 + i];
        s.upVector[i] = c[10 + i];
        s.dataAspect[i] = c[14 + i];
    }
    s.zoom3D = c[13];
    s.is3D = 1;
    // Comes last because the projection has to follow the view fields set above.
    updateProjection(s);
}

// Gives 6, 10 or 14. With both extras the overview comes first and the free-layout rectangle last,
// which is why loading finds the latter at F - 4.
int64_t layoutWordsPerSubplot(const OVInstance& r) {
    return 6 + (r.freeLayout ? 4 : 0) + (anyOverview(r) ? 4 : 0);
}

// Only a missing instance is reported. If a matrix cannot be created its variable is left as it
// was and the next one is still tried, so 0 does not prove that all three were stored.
int storeLayoutVariables(OVMemory** memory, int64_t id) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    zem::EngineContext* ctx = engineOf(*memory);
    const int64_t n = subplotCount(*r);
    const int64_t F = layoutWordsPerSubplot(*r);
    const bool overviews = anyOverview(*r);

    double* w = nullptr;
    if (zem::pushNewMatrix(ctx, 1, 2 + n * F, &w, nullptr) == 0) {
        w[0] = double(r->gridRows);
        w[1] = double(r->gridCols);
        for (int64_t k = 0; k < n; ++k) {
            const ScaleRecord& s = r->subplots[k].scale;
            double* e = w + 2 + k * F;
            e[0] = double(r->subplots[k].figureIndex);
            e[1] = double(plFlagsWord(*r, k));
            // Limits that the user did not set stay 0 0, so automatic limits are not frozen into
            // the variable.
            e[2] = e[3] = e[4] = e[5] = 0;
            if (axisModeLevel(s.axisMode[kAxisX]) == kAxisByUser) getVisibleXRange(s, &e[2], &e[3]);
            if (axisModeLevel(s.axisMode[addressedYAxis(s)]) == kAxisByUser)
                getVisibleYRange(s, &e[4], &e[5]);
            int64_t at = 6;
            if (overviews) {
                for (int i = 0; i < 4; ++i) e[at + i] = s.showsOverview ? s.overviewRect[i] : 0;
                at += 4;
            }
            if (r->freeLayout) {
                for (int i = 0; i < 4; ++i) e[at + i] = s.outerRect[i];
            }
        }
        storeTop(memory, id, kVarPl);
    }

    // Looked up again after each store, since storeTop works through the OVMemory pointer and an
    // instance pointer should not be kept across it.
    r = findInstance(*memory, id);
    bool synced = false;
    // Mode 1 means not synchronised. If no subplot departs from it, an empty matrix is stored,
    // which loading treats as having no rows to apply.
    for (int64_t k = 0; k < n; ++k) synced = synced || r->subplots[k].syncMode != 1;
    int rc = 0;
    if (synced) {
        rc = zem::pushNewMatrix(ctx, n, 2, &w, nullptr);
        if (rc == 0) {
            for (int64_t k = 0; k < n; ++k) {
                const int64_t mode = r->subplots[k].syncMode;
                // Modes 2, 4 and 8 become codes 1, 2 and 3, and others become 0. Mode 6 shares
                // code 3, so it comes back as 8 after a load.
                w[2 * k] = mode == 2 ? 1 : mode == 4 ? 2 : mode == 8 || mode == 6 ? 3 : 0;
                w[2 * k + 1] = double(r->subplots[k].syncGroup);
            }
        }
    } else {
        rc = zem::pushEmptyMatrix(ctx);
    }
    if (rc == 0) storeTop(memory, id, kVarSsync);

    r = findInstance(*memory, id);
    int64_t rows3d = 0;
    for (int64_t k = 0; k < n; ++k) rows3d += r->subplots[k].scale.is3D ? 1 : 0;
    rc = rows3d == 0 ? zem::pushEmptyMatrix(ctx) : zem::pushNewMatrix(ctx, rows3d, k3DColumns, &w, nullptr);
    if (rc == 0) {
        int64_t row = 0;
        for (int64_t k = 0; k < n && rows3d > 0; ++k) {
            const ScaleRecord& s = r->subplots[k].scale;
            if (!s.is3D) continue;
            // The row starts with the subplot index because 2-D subplots have no row: in a grid
            // where only subplot 2 is 3-D, the matrix has one row and its first number is 2.
            const double v[k3DColumns] = {double(k), double(s.cameraFlags), double(s.orthographic),
                                          double(s.autoAspect), s.viewPoint[0], s.viewPoint[1],
                                          s.viewPoint[2], s.target[0], s.target[1], s.target[2],
                                          s.upVector[0], s.upVector[1], s.upVector[2], s.zoom3D,
                                          s.dataAspect[0], s.dataAspect[1], s.dataAspect[2]};
            for (int64_t c = 0; c < k3DColumns; ++c) w[row * k3DColumns + c] = v[c];
            ++row;
        }
        storeTop(memory, id, kVar3d);
    }
    return 0;
}

// The order matters. _pl sets the grid that bounds the subplot indices of _3d and _ssync, and it
// resets each subplot's synchronisation, so _ssync has to be applied after it.
void loadLayoutVariables(OVMemory** memory, int64_t id) {
    if (findInstance(*memory, id) == nullptr) return;
    zem::EngineContext* ctx = engineOf(*memory);

    // _pl: rows, columns, then F words per subplot. A value that does not
    // describe a grid of at most 25 places with exactly that many words is
    // not used: rows and columns come from the value, so they are checked
    // before any place is written.
    int64_t vr = 0, vc = 0;
    double* pl = nullptr;
    if (pushLayoutMatrix(memory, id, kVarPl, &vr, &vc, &pl)) {
        const int64_t words = vr * vc;
        bool usable = false;
        int64_t rows = 0, columns = 0, F = 6;
        if (words == 0) {
            // An empty _pl is accepted as a grid of 0 by 0, whereas an unusable value leaves the
            // current layout untouched.
            usable = true;
        } else if (words >= 2 && isCount(pl[0], kMaxSubplots) && isCount(pl[1], kMaxSubplots)) {
            // Both factors were checked against kMaxSubplots, so the product cannot overflow. For
            // example, 3 by 2 with 38 words gives n = 6 and F = 36 / 6 = 6. A remainder, or a
            // width other than 6, 10 or 14, rejects the value.
            rows = int64_t(pl[0]);
            columns = int64_t(pl[1]);
            const int64_t n = rows * columns;
            if (n == 0) {
                usable = words == 2;
            } else if (n <= kMaxSubplots && (words - 2) % n == 0) {
                F = (words - 2) / n;
                usable = F == 6 || F == 10 || F == 14;
            }
        }
        if (usable) {
            const int64_t n = rows * columns;
            // Copy the words: setting figures may run code that moves values.
            double values[2 + kMaxSubplots * 14];
            if (words > 0) std::memcpy(values, pl, size_t(words) * sizeof(double));
            zem::popValue(ctx);
            bool overviews = false;
            for (int64_t k = 0; k < n; ++k)
                overviews = overviews || (int64_t(values[2 + k * F + 1]) & kShowsOverviewBit) != 0;
            // A width of 10 is ambiguous and the overview bits settle it: without any overview the
            // four extra words are a free-layout rectangle, with one they are the overview. A
            // width of 14 with overviews has both.
            const bool free = F + (overviews ? 0 : 4) == 14;
            setSubplotGrid(memory, id, rows, columns);
            OVInstance* r = findInstance(*memory, id);
            // In a free layout the places form one column of n, so the column count read in the
            // loop below is 1 and subplot k is addressed as row k.
            if (free && r != nullptr) {
                r->freeLayout = 1;
                r->gridRows = n;
                r->gridCols = 1;
            }
            int64_t selection = 0;
            for (int64_t k = 0; k < n; ++k) {
                const double* e = values + 2 + k * F;
                r = findInstance(*memory, id);
                if (r == nullptr) return;
                const int64_t cols = r->gridCols > 0 ? r->gridCols : 1;
                const double fig = e[0];
                const int64_t figure =
                    std::isfinite(fig) && std::fabs(fig) < 9e15 ? int64_t(fig) : kFigureUndefined;
                setSubplotFigure(memory, id, k / cols, k % cols, figure, false);
                r = findInstance(*memory, id);
                if (r == nullptr) return;
                ScaleRecord& s = r->subplots[k].scale;
                // Applied after the figure is set, so that the stored limits and flags have the
                // last word over what setting the figure left in the record.
                applyPlEntry(s, e, overviews);
                // Collected locally and written once after the loop, because setting figures runs
                // in between.
                if (wordToInt(e[1]) & 0x20000) selection |= int64_t(1) << (k % 32);
                if (r->freeLayout) {
                    const double* o = e + F - 4;
                    setSubplotRect(s, o[0], o[1], o[2], o[3]);
                }
                r->subplots[k].syncGroup = 0;
                r->subplots[k].syncMode = 1;
            }
            r = findInstance(*memory, id);
            if (r != nullptr) r->selection = selection;
        } else {
            zem::popValue(ctx);
        }
    }

    // _3d: one row of 17 numbers per 3-D subplot; rows naming no subplot of
    // the grid are skipped.
    double* d = nullptr;
    if (pushLayoutMatrix(memory, id, kVar3d, &vr, &vc, &d)) {
        // Without an instance n is 0, so no row passes the index test and r is not dereferenced.
        OVInstance* r = findInstance(*memory, id);
        const int64_t n = r != nullptr ? subplotCount(*r) : 0;
        if (vc == k3DColumns) {
            for (int64_t row = 0; row < vr; ++row) {
                const double* c = d + row * k3DColumns;
                const double index = c[0];
                // Written as a negation so that a NaN index is skipped too. A fractional index is
                // truncated, so 1.7 addresses subplot 1.
                if (!(index >= 0 && index < double(n))) continue;
                apply3DRow(r->subplots[int64_t(index)].scale, c);
            }
        }
        zem::popValue(engineOf(*memory));
    }

    // _ppl: the subplot parameters, from the last to the first.
    if (pushVariable(memory, id, 0, kVarPpl) == 0) {
        ctx = engineOf(*memory);
        int64_t count = 0;
        if (zem::isListOrCell(ctx, 0) && zem::getListItems(ctx, 0, &count, nullptr) == 0) {
            for (int64_t k = count - 1; k >= 0; --k) {
                // List items count from 1 and subplots from 0. The first failure ends the loop and
                // leaves the subplots with lower indices unchanged.
                if (zem::getListItem(ctx, 0, k + 1) != 0) break;
                if (storeSubplotParam(memory, id, k) != 0) break;
                ctx = engineOf(*memory);
            }
        }
        zem::popValue(engineOf(*memory));
    }

    // _ssync: rows [code, group]; rows beyond the grid are skipped.
    double* y = nullptr;
    if (pushLayoutMatrix(memory, id, kVarSsync, &vr, &vc, &y)) {
        const OVInstance* r = findInstance(*memory, id);
        const int64_t n = r != nullptr ? subplotCount(*r) : 0;
        if (vc == 2) {
            for (int64_t k = 0; k < vr && k < n; ++k) {
                const double code = y[2 * k];
                // Unknown codes, NaN included, fall back to mode 1, which is not synchronised.
                const int64_t mode = code == 1 ? 2 : code == 2 ? 4 : code == 3 ? 8 : 1;
                const double g = y[2 * k + 1];
                const int64_t group = std::isfinite(g) && std::fabs(g) < 9e15 ? int64_t(g) : 0;
                setSubplotScaleSync(memory, id, k, group, mode);
            }
        }
        zem::popValue(engineOf(*memory));
    }
}

}  // namespace orv
