// zgrid, sgrid, hgrid and ngrid: the background grids of control-design
// plots. The commands only record which grid (or which single lines of it)
// a subplot shows and in which style; the renderer draws the curves.

#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "plots/annotations.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

struct GridKinds {
    int64_t whole;
    int64_t first;   // lines of the first value argument, -1 none
    int64_t second;  // lines of the second value argument, -1 none
    double extent[4];  // default x0, x1, y0, y1
};

constexpr double kPi = 3.14159265358979323846;
const GridKinds kZGrid = {kPlotKindZGrid, kPlotKindZGridDamping, kPlotKindZGridFrequency,
                          {-1.1, 1.1, -1.1, 1.1}};
const GridKinds kSGrid = {kPlotKindSGrid, kPlotKindSGridDamping, kPlotKindSGridFrequency,
                          {-0.001, 0.001, -0.001, 0.001}};
const GridKinds kHGrid = {kPlotKindHallGrid, -1, -1, {-1.1, 1.1, -1.1, 1.1}};
const GridKinds kNGrid = {kPlotKindNicholsGrid, kPlotKindNicholsMagnitude, -1, {-2 * kPi, 0, 0.1, 2}};

constexpr int64_t kGridStyleWords = 4;

int plotGrid(PlotFrame& f, const GridKinds& k, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    // Style values and property pairs; no pairs: the empty structure goes again.
    if (int rc = splitTrailingStyles(ctx, &nargin, 0)) return rc;
    DrawStyle style = f.style->grid;
    if (nargin >= 1 && (zem::isChar(ctx, 0) || zem::isStruct(ctx, 0))) {
        DrawStyle* read = nullptr;
        int64_t count = 0;
        const DrawStyle base = style;
        if (int rc = readDrawStyles(ctx, 0, &base, &read, &count)) return rc;
        if (count > 0) std::memcpy(&style, read, sizeof style);
        zem::popValue(ctx);
        --nargin;
    }
    const int64_t allowed = (k.first >= 0 ? 1 : 0) + (k.second >= 0 ? 1 : 0);
    if (nargin > allowed) return zem::kErrTooManyArgin;
    if (int rc = startPlotList(f)) return rc;
    ScaleRecord& s = f.record->scale;
    const int ya = addressedYAxis(s);
    const bool hasLimits =
        s.limitMin[kAxisX] <= s.limitMax[kAxisX] && s.limitMin[ya] <= s.limitMax[ya];
    // A subplot without limits gets the grid's default extent, until data
    // drawn after the grid give it theirs.
    if (!hasLimits) setDefaultExtent(s, k.extent[0], k.extent[1], k.extent[2], k.extent[3]);
    double words[kStyleWordCount];
    writeStyleWords(words, style);
    if (nargin == 0) {
        if (int rc = checkPlotSpace(f, kPlotHeaderWords + kGridStyleWords)) return rc;
        double* p = appendPlotRecord(f, k.whole, -1, -1, kGridStyleWords);
        std::memcpy(p, words, sizeof(double) * kGridStyleWords);
    }
    // The value arguments from the last to the first: the second
    // argument's lines come first in the list.
    for (int64_t a = nargin - 1; a >= 0; --a) {
        const int64_t kind = a == 0 ? k.first : k.second;
        if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0)) return zem::kErrWrongType;
        int64_t count = 0;
        double* values = nullptr;
        if (zem::getDoubleArray(ctx, 0, nullptr, nullptr, &count, &values, nullptr) != 0) {
            return zem::kErrWrongType;
        }
        int64_t need = 0;
        if (!plotWordsMul(count, kPlotHeaderWords + kGridStyleWords + 1, &need)) return kOvPlotOverflow;
        int64_t end = 0;
        if (!plotWordsAdd(*f.position, need, &end)) return kOvPlotOverflow;
        if (end >= f.capacity) return plotSpaceOverflow(end);
        for (int64_t i = 0; i < count; ++i) {
            double* p = appendPlotRecord(f, kind, -1, -1, kGridStyleWords + 1);
            std::memcpy(p, words, sizeof(double) * kGridStyleWords);
            p[kGridStyleWords] = values[i];
        }
        zem::popValue(ctx);
    }
    s.optionAvailability = kOptionGridStyles;
    if (s.gridSetByCommand == 0) {
        s.options = (s.options & ~int64_t(0x50000)) | 0x20000;
        s.gridSetByCommand = 1;
    }
    return 0;
}

int runGrid(zem::EngineContext* ctx, const GridKinds& k, int64_t nargin) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int rc = plotGrid(f, k, nargin);
    if (rc == 0) markPlotChanged(f);
    return rc;
}

}  // namespace

int zgridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runGrid(ctx, kZGrid, nargin);
}
int sgridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runGrid(ctx, kSGrid, nargin);
}
int hgridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runGrid(ctx, kHGrid, nargin);
}
int ngridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runGrid(ctx, kNGrid, nargin);
}

}  // namespace orv
