// The table of images, 3-D surfaces, the camera and the figure controls, in
// the "!plots" section (draw handlers of sandboxed OV files call them); the
// rows stay out of the worker table, as they need a figure.

#include "plots/raster_controls.h"

namespace orv {

// Binds the names of these builtins to the handlers that raster_controls.h declares, and hands the
// rows out as one table. The marker row comes first and the row from tableEnd last, with the named
// rows in alphabetical order between them. A handler is reachable through this table only if it
// has a row here, so a new builtin needs both a declaration in the header and a row before the
// end.
const zem::BuiltinRecord* rasterControlsBuiltinTable() {
    // A function-local static is built on the first call, and later calls return the same array,
    // so the pointer stays valid while the program runs.
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!plots"),
        zem::makeBuiltin("button", buttonBuiltin, 0, 2, 65, 0, 0),
        zem::makeBuiltin("camdolly", camdollyBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("camorbit", camorbitBuiltin, 0, 1, 2, 0, 0),
        zem::makeBuiltin("campan", campanBuiltin, 0, 2, 2, 0, 0),
        zem::makeBuiltin("campos", camposBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("camproj", camprojBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("camroll", camrollBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("camtarget", camtargetBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("camup", camupBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("camva", camvaBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("camzoom", camzoomBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("colormap", colormapBuiltin, 0, 0, 1, 0, 1),
        zem::makeBuiltin("image", imageBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("lightangle", lightangleBuiltin, 0, 2, 3, 0, 0),
        zem::makeBuiltin("material", materialBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("mesh", meshBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("pcolor", pcolorBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("plotpoly", plotpolyBuiltin, 0, 4, 65, 0, 0),
        zem::makeBuiltin("popupmenu", popupmenuBuiltin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("pushbutton", pushbuttonBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("sensor3", sensor3Builtin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("settabs", settabsBuiltin, 0, 1, 1, 0, 0),
        zem::makeBuiltin("slider", sliderBuiltin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("surf", surfBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("textfield", textfieldBuiltin, 0, 3, 65, 0, 0),
        zem::makeBuiltin("vertcontrols", vertcontrolsBuiltin, 0, 1, 1, 0, 0),
        zem::tableEnd(),
    };
    // Only a pointer leaves the function, without a length.
    return table;
}

}  // namespace orv
