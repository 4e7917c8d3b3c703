// Argument reading shared by the response-plot builtins (see the header).

#include "control/response/response_args.h"

#include "control/response/response.h"
#include "engine/errors.h"
#include "engine/options.h"
#include "plots/plot_frame.h"

namespace orv {

// Finds and reorders values on the argument stack, where depth 0 is the top and argument k lies at
// depth nargin - k. gatherResponseOptions and placeStyleValue search beyond the accounted
// arguments, roll what they find to the top and let sinkTop lower it right above those arguments.
// Styles moved this way are located again with findStylesAgain.
void sinkTop(zem::EngineContext* ctx, int64_t n) {
    if (n >= 2) zem::rollValues(ctx, n, n - 1);
}

bool isPlainDouble(zem::EngineContext* ctx, int64_t depth) {
    return (zem::descriptorAt(ctx, depth)[0] & 0x7e) == 0;
}

int gatherResponseOptions(zem::EngineContext* ctx, int64_t* nargin, int64_t accounted,
                          bool* gathered) {
    *gathered = false;
    int64_t optDepth = -1;
    if (int rc = zem::collectOptionsAt(ctx, nargin, -4, 0, kResponseOptionTable, &optDepth))
        return rc;
    // With 5 arguments and 2 accounted, only depths 0 to 2 qualify; a structure at depth 1 ends at
    // depth 2, as argument 3.
    if (optDepth >= 0 && optDepth < *nargin - accounted) {
        zem::rollValues(ctx, optDepth + 1, 1);
        sinkTop(ctx, *nargin - accounted);
        *gathered = true;
    }
    return 0;
}

int placeStyleValue(zem::EngineContext* ctx, int64_t nargin, int64_t* accounted,
                    const DrawStyle& defaultStyle, int64_t* styleCount, bool* placed) {
    *placed = false;
    auto depthOf = [&](int64_t k) { return nargin - k; };  // 1-based argument k
    // Searching from the top down makes the last style value win.
    for (int64_t k = nargin; k > *accounted; --k) {
        if (!isPropertyArgument(ctx, depthOf(k)) || isNamedMarker(ctx, depthOf(k - 1))) continue;
        DrawStyle* array = nullptr;
        if (int rc = readDrawStyles(ctx, depthOf(k), &defaultStyle, &array, styleCount)) return rc;
        if (k != *accounted + 1) {
            // Keep the style value right above the accounted arguments.
            zem::rollValues(ctx, nargin - k + 1, 1);
            sinkTop(ctx, nargin - *accounted);
        }
        // Only the count leaves here; the array pointer is not kept, because the roll may have
        // moved the data.
        ++*accounted;
        *placed = true;
        break;
    }
    return 0;
}

void findStylesAgain(zem::EngineContext* ctx, int64_t depth, const DrawStyle** styles,
                     int64_t* count) {
    zem::Word kind = 0;
    int64_t bytes = 0;
    // On a mismatch *styles is left untouched, so callers must test *count first.
    void* data = nullptr;
    if (zem::getTypedValueData(ctx, depth, &kind, &bytes, &data) == 0 &&
        bytes >= int64_t(sizeof(DrawStyle)) * *count) {
        *styles = static_cast<const DrawStyle*>(data);
    } else {
        *count = 0;
    }
}

}  // namespace orv
