// plotroots: the roots of each row of a coefficient matrix as markers in
// the complex plane. Per row a definition record keeps the polynomial (kind
// 45 real, 46 complex), followed by a line record (kind 1) of the roots,
// drawn with 'x' markers and no line unless a style says otherwise.

#include <cmath>
#include <cstring>

#include "control/response/response.h"
#include "control/response/response_args.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "kernels/eigen.h"
#include "ov/ov_errors.h"
#include "figures/plot_memory.h"
#include "plots/plot_frame.h"

namespace orv {

// Turns each coefficient row into two adjoining records of the plot list, first the polynomial and
// then its roots as points. The builtin opens a plot frame and hands its list, record and default
// style to plotRootsElement, which sorts out the arguments on the stack, strips leading zeros from
// each row and calls appendPolynomialRoots. Both writers advance the shared *position only once a
// record is complete, so the free space behind it can serve as scratch for the root finder. The
// arguments must stay on the stack until the last row is written.
int appendPolynomialRoots(double* list, int64_t capacity, int64_t* position, const double* re,
                          const double* im, int64_t d, const DrawStyle& style, double id,
                          double index, SubplotRecord* record) {
    const int64_t pos = *position;
    // Both tests bound d before the quadratic work size is formed; the division also keeps 5 * d +
    // 15 from overflowing.
    if (d < 0 || d > (INT64_MAX / 4 - pos) / 8) return kOvPlotOverflow;
    if (pos + 5 * d + 15 >= capacity) return kOvPlotOverflow;
    const bool complex = im != nullptr;
    // Four header words, eight for the style, the count, then d x and d y values. A real
    // polynomial of degree 2 takes 17 words, plus 3 for its coefficients and 6 of workspace at the
    // far end of the list.
    const int64_t recordWords = 2 * d + 13;
    const int64_t coefWords = (complex ? 2 : 1) * (d + 1);
    const int64_t work = complex ? 2 * d * (d + 1) : d * (d + 1);
    if (capacity - work < pos + recordWords + coefWords) return kOvPlotOverflow;
    double* h = list + pos;
    double* xs = h + 13;
    double* ys = xs + d;
    // The coefficients are scratch: *position stops before them, so the next record overwrites
    // them.
    double* c = h + recordWords;
    double* w = list + capacity - work;
    std::memmove(c, re, size_t(d + 1) * 8);
    if (complex) std::memmove(c + d + 1, im, size_t(d + 1) * 8);
    uint8_t unconverged = 0;
    // A constant has no roots, but its record is still written, with a count of 0.
    if (d > 0) {
        if (complex) {
            zem::findComplexPolyRoots(c, c + d + 1, d, xs, ys, w, &unconverged);
        } else {
            zem::findRealPolyRoots(c, d, xs, ys, w, &unconverged);
        }
    }
    h[0] = double(kPlotKindLine2D);
    h[1] = id;
    h[2] = index;
    h[3] = double(2 * d + 9);
    writeStyleWords(h + 4, style);
    h[12] = double(d);
    if (record != nullptr) {
        ScaleRecord& s = record->scale;
        extendLimitsFromData(s, xs, ys, nullptr, d);
        if ((style.styleFlags & kStyleStems) != 0) applyStemsBaseline(s);
    }
    *position = pos + recordWords;
    return 0;
}

int plotRootsElement(zem::EngineContext* ctx, int64_t nargin, SubplotRecord* record, double* list,
                     int64_t capacity, int64_t* position, const DrawStyle& defaultStyle) {
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double id = -1;
    bool haveId = false;
    if (int rc = takeNamedId(ctx, &nargin, 1, &id, &haveId)) return rc;
    if (nargin > 1) {
        if (int rc = splitTrailingStyles(ctx, &nargin, 1)) return rc;
    }
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (nargin > 3) return zem::kErrTooManyArgin;
    // With three arguments left the id is on top; popping it leaves the style at depth 0 and
    // replaces an id given by name.
    if (nargin == 3) {
        if (int rc = zem::popRealScalar(ctx, &id)) return rc;
        --nargin;
    }
    DrawStyle base = defaultStyle;
    base.lineStyle = 0;
    base.marker = 'x';
    const DrawStyle* styles = nullptr;
    int64_t styleCount = 0;
    if (nargin == 2) {
        DrawStyle* array = nullptr;
        if (int rc = readDrawStyles(ctx, 0, &base, &array, &styleCount)) return rc;
        styles = array;
    }
    int64_t rows = 0, cols = 0;
    double* pre = nullptr;
    double* pim = nullptr;
    if (zem::getDoubleMatrix(ctx, nargin - 1, &rows, &cols, &pre, &pim) != 0) {
        return zem::kErrWrongType;
    }
    // Rows of at most one coefficient have no roots, so this succeeds before a subplot is started.
    if (cols <= 1 || rows == 0) {
        zem::dropValues(ctx, 0, nargin);
        return 0;
    }
    // An empty list needs its subplot start first, and the limits must be reset before the roots
    // extend them.
    if (*position == 0) {
        if (!appendSubplotStart(list, capacity, position, 0)) return kOvPlotOverflow;
        resetAutoLimits(record->scale, false);
    }
    const bool complex = pim != nullptr;
    for (int64_t r = 0; r < rows; ++r) {
        // The style array and p stay where they are while rows are written.
        const DrawStyle style = styleCount > 0 ? styles[r % styleCount] : base;
        const double* re = pre + r * cols;
        const double* im = complex ? pim + r * cols : nullptr;
        // The last coefficient is never skipped, so an all-zero row gives d = 0. The row 0 0 1 -3
        // 2 gives skip = 2 and d = 2.
        int64_t skip = 0;
        while (skip < cols - 1 && re[skip] == 0 && (!complex || im[skip] == 0)) ++skip;
        const int64_t d = cols - 1 - skip;
        // Four header words, the degree and d + 1 coefficients, twice that many when complex: 8 or
        // 11 words for d = 2.
        const int64_t defWords = complex ? 2 * d + 7 : d + 6;
        const int64_t pos = *position;
        if (pos + defWords > capacity) return kOvPlotOverflow;
        double* h = list + pos;
        h[0] = double(complex ? kRespRootsComplex : kRespRootsReal);
        h[1] = id;
        h[2] = double(r + 1);
        h[3] = double(defWords - 4);
        h[4] = double(d);
        std::memcpy(h + 5, re + skip, size_t(d + 1) * 8);
        if (complex) std::memcpy(h + 6 + d, im + skip, size_t(d + 1) * 8);
        *position = pos + defWords;
        if (int rc = appendPolynomialRoots(list, capacity, position, re + skip,
                                           complex ? im + skip : nullptr, d, style, id,
                                           double(r + 1), record)) {
            return rc;
        }
    }
    // Dropped only now, since the loop reads the coefficients and styles in place.
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int plotrootsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int code = plotRootsElement(f.ctx, nargin, f.record, f.list, f.capacity, f.position,
                                      f.style != nullptr ? f.style->draw : builtinDrawStyle());
    if (code != 0) return code;
    markPlotChanged(f);
    if (nargout < 0) return zem::pushVoid(f.ctx);
    return 0;
}

}  // namespace orv
