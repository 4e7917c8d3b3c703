// testplotelement: writes one graphic element into the open plot list, as
// the plot commands do, so that scripts can build figures element by
// element and drive the mouse over them. Registered only on request
// (orvaline --test-builtins).

#include "ov/test_builtins.h"

#include <cmath>
#include <vector>

#include "engine/errors.h"
#include "engine/raise.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"

namespace orv {

namespace {

int integerArgument(zem::EngineContext* ctx, int64_t depth, int64_t* out) {
    double v = 0;
    if (int rc = zem::getRealScalar(ctx, depth, &v)) return rc;
    // NaN and the infinities fail this test as well as fractions, so the conversion below has an
    // exact integer in range.
    if (!(v == std::floor(v) && std::fabs(v) < 9e15)) return zem::raiseError(ctx, zem::kErrWrongType);
    *out = int64_t(v);
    return 0;
}

// The arguments lie on the stack in reverse, payload on top and kind at depth 3. They are all read
// and checked before any is popped or a figure is touched.
int testPlotElementBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    int64_t kind = 0, id = 0, index = 0;
    if (int rc = integerArgument(ctx, 3, &kind)) return rc;
    if (int rc = integerArgument(ctx, 2, &id)) return rc;
    if (int rc = integerArgument(ctx, 1, &index)) return rc;
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = zem::getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im)) return rc;
    if (im != nullptr) return zem::raiseError(ctx, zem::kErrComplex);
    // The payload leaves the stack before anything can move the block.
    std::vector<double> payload(re, re + rows * cols);
    for (int k = 0; k < 4; ++k) zem::popValue(ctx);

    OVMemory** ref = ovMemoryRef(ctx);
    const int64_t context = (*ref)->handlerContext.instance;
    // Inside a handler its own instance is the target, so a new figure is made only when there is
    // neither a handler nor a current instance.
    if (context < 0 && (*ref)->currentInstance == -1) {
        if (int rc = createFigure(ref)) return zem::raiseError(engineOf(*ref), rc);
    }
    OVMemory* m = *ref;
    // A plot list already open is continued, so successive calls add their elements to the same
    // figure.
    if (m->plotWriteInstance < 0) {
        const int64_t target = context >= 0 ? context : m->currentInstance;
        if (target < 0 || findInstance(m, target) == nullptr)
            return zem::raiseError(engineOf(m), kOvNonexistentInstance);
        openPlotList(m, target, 0, false);
    }
    const int64_t instance = m->plotWriteInstance;
    const int64_t subplot = m->plotWriteSubplot >= 0 && m->plotWriteSubplot < kMaxSubplots ? m->plotWriteSubplot : 0;
    OVInstance* r = findInstance(m, instance);
    if (r == nullptr) return zem::raiseError(engineOf(m), kOvNonexistentInstance);
    // An empty list must begin with a subplot start, and the limits are reset so that they grow
    // from this first element on.
    if (m->plotWriteLength == 0) {
        if (!appendSubplotStart(plotWriteData(m), m->plotWriteRoom, &m->plotWriteLength, 0))
            return zem::raiseError(engineOf(m), 10001);
        resetAutoLimits(r->subplots[0].scale, false);
    }
    const int64_t count = int64_t(payload.size());
    if (int rc = appendPlotElement(m, kind, id, index, payload.data(), count))
        return zem::raiseError(engineOf(m), rc);
    // Looked up again, because appending may have moved the memory the old pointer refers to.
    r = findInstance(m, instance);
    ScaleRecord& s = r->subplots[subplot].scale;
    if (kind == kPlotKindLine2D || kind == kPlotKindCurve || kind == kPlotKindArea ||
        kind == kPlotKindLine3D) {
        // Word 8 holds the number of points and the coordinates follow from word 9, all x and then
        // all y. A payload of 15 words has room for 3 points; a larger claim leaves the limits
        // alone, so nothing is read past the end.
        const int64_t n = count > 8 && payload[8] >= 0 && payload[8] < 9e15 ? int64_t(payload[8]) : 0;
        if (n > 0 && n <= (count - 9) / 2) {
            extendLimitsFromData(s, payload.data() + 9, payload.data() + 9 + n, nullptr, n);
            computeScaleFactors(s, false, 0.04);
        }
    }
    return 0;
}

}  // namespace

const zem::BuiltinRecord* testPlotBuiltinTable() {
    // The table is static because the caller gets a pointer to it that must outlive this call.
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!Orvaline"),
        zem::makeBuiltin("testplotelement", testPlotElementBuiltin, 0, 4, 4, 0, 0),
        zem::tableEnd(),
    };
    return table;
}

}  // namespace orv
