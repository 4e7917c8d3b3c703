// The table of the plot commands. Its section "!plots" may be called from
// sandboxed code (the draw handlers of sandboxed OV files draw with it);
// the rows stay out of the worker table, as they need a figure.

#include "engine/engine.h"
#include "plots/line_plots.h"
#include "plots/plot_frame.h"
#include "plots/scale_commands.h"

namespace orv {

const zem::BuiltinRecord* plotsBuiltinTable() {
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!plots"),
        zem::makeBuiltin("altscale", altscaleBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("clf", clfBuiltin, 0, 0, 0, 0, 0),
        zem::makeBuiltin("daspect", daspectBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("fplot", fplotBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("plot", plotBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("plot3", plot3Builtin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("polar", polarBuiltin, 0, 2, 65, 0, 0),
        zem::makeBuiltin("redraw", redrawBuiltin, 0, 0, 0, 0, 0),
        zem::makeBuiltin("scale", scaleBuiltin, 0, 0, 3, 0, 2),
        zem::makeBuiltin("scalefactor", scalefactorBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("subplot", subplotBuiltin, 0, 1, 3, 0, 0),
        zem::tableEnd(),
    };
    return table;
}

}  // namespace orv
