// The table of the styling and annotation commands: a "!plots" section
// (draw handlers of sandboxed OV files call them too); none joins the
// worker table, as they all need a figure.

#include "plots/annotations.h"

namespace orv {

const zem::BuiltinRecord* annotationBuiltinTable() {
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!plots"),
        zem::makeBuiltin("defaultstyle", defaultstyleBuiltin, 0, 1, 65, 0, 1),
        zem::makeBuiltin("figurestyle", figurestyleBuiltin, 0, 1, 65, 0, 1),
        zem::makeBuiltin("plotoption", plotoptionBuiltin, 0, 0, 65, 0, 0),
        zem::makeBuiltin("subplotstyle", subplotstyleBuiltin, 0, 1, 65, 0, 1),
        zem::tableEnd(),
    };
    return table;
}

}  // namespace orv
