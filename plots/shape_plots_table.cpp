// The table of the shape, area, bar, contour and arrow commands. Like the
// frame's table it opens a "!plots" section (callable from the draw
// handlers of sandboxed OV files) and stays out of the worker table: every
// row needs a figure.

#include "engine/engine.h"
#include "plots/shape_plots.h"

namespace orv {

const zem::BuiltinRecord* shapePlotsBuiltinTable() {
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!plots"),
        zem::makeBuiltin("activeregion", activeregionBuiltin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("area", areaBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("bar", barBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("barh", barhBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("circle", circleBuiltin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("contour", contourBuiltin, 0, 1, 4, 0, 0),
        zem::makeBuiltin("contour3", contour3Builtin, 0, 1, 4, 0, 0),
        zem::makeBuiltin("line", lineBuiltin, 0, 2, 65, 0, 0),
        zem::makeBuiltin("line3", line3Builtin, 0, 2, 65, 0, 0),
        zem::makeBuiltin("quiver", quiverBuiltin, 0, 2, 65, 0, 0),
        zem::tableEnd(),
    };
    return table;
}

}  // namespace orv
