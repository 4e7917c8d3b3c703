// The table of the styling and annotation commands: a "!plots" section
// (draw handlers of sandboxed OV files call them too); none joins the
// worker table, as they all need a figure.

#include "plots/annotations.h"

namespace orv {

const zem::BuiltinRecord* annotationBuiltinTable() {
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!plots"),
        zem::makeBuiltin("defaultstyle", defaultstyleBuiltin, 0, 1, 65, 0, 1),
        zem::makeBuiltin("fontset", fontsetBuiltin, 0, 0, 65, 1, 1),
        zem::makeBuiltin("hgrid", hgridBuiltin, 0, 0, 65, 0, 0),
        zem::makeBuiltin("label", labelBuiltin, 0, 1, 3, 0, 0),
        zem::makeBuiltin("legend", legendBuiltin, 0, 1, 2, 0, 0),
        zem::makeBuiltin("figurestyle", figurestyleBuiltin, 0, 1, 65, 0, 1),
        zem::makeBuiltin("ngrid", ngridBuiltin, 0, 0, 65, 0, 0),
        zem::makeBuiltin("math", mathBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("plotoption", plotoptionBuiltin, 0, 0, 65, 0, 0),
        zem::makeBuiltin("sgrid", sgridBuiltin, 0, 0, 65, 0, 0),
        zem::makeBuiltin("subplotstyle", subplotstyleBuiltin, 0, 1, 65, 0, 1),
        zem::makeBuiltin("text", textBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("tickformat", tickformatBuiltin, 0, 2, 2, 0, 0),
        zem::makeBuiltin("ticks", ticksBuiltin, 0, 2, 4, 0, 0),
        zem::makeBuiltin("title", titleBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("zgrid", zgridBuiltin, 0, 0, 65, 0, 0),
        zem::tableEnd(),
    };
    return table;
}

}  // namespace orv
