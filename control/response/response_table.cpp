// The table of the response plots. Its section "!control" may be called from
// sandboxed code (the draw handlers of sandboxed OV files draw with it); the
// rows stay out of the worker table, as drawing needs a figure.

#include "control/response/response.h"

namespace orv {

const zem::BuiltinRecord* responseBuiltinTable() {
    static const zem::BuiltinRecord table[] = {
        zem::makeMarker("!control"),
        zem::makeBuiltin("bodemag", bodemagBuiltin, 0, 2, 65, 0, 2),
        zem::makeBuiltin("bodephase", bodephaseBuiltin, 0, 2, 65, 0, 2),
        zem::makeBuiltin("dbodemag", dbodemagBuiltin, 0, 3, 65, 0, 2),
        zem::makeBuiltin("dbodephase", dbodephaseBuiltin, 0, 3, 65, 0, 2),
        zem::makeBuiltin("dimpulse", dimpulseBuiltin, 0, 3, 65, 0, 2),
        zem::makeBuiltin("dinitial", dinitialBuiltin, 0, 4, 65, 0, 2),
        zem::makeBuiltin("dlsim", dlsimBuiltin, 0, 4, 65, 0, 2),
        zem::makeBuiltin("dnichols", dnicholsBuiltin, 0, 2, 65, 0, 3),
        zem::makeBuiltin("dnyquist", dnyquistBuiltin, 0, 2, 65, 0, 3),
        zem::makeBuiltin("dsigma", dsigmaBuiltin, 0, 5, 65, 0, 2),
        zem::makeBuiltin("dstep", dstepBuiltin, 0, 3, 65, 0, 2),
        zem::makeBuiltin("erlocus", erlocusBuiltin, 0, 2, 4, 0, 0),
        zem::makeBuiltin("hstep", hstepBuiltin, 0, 5, 65, 0, 0),
        zem::makeBuiltin("impulse", impulseBuiltin, 0, 2, 65, 0, 2),
        zem::makeBuiltin("initial", initialBuiltin, 0, 3, 65, 0, 2),
        zem::makeBuiltin("lsim", lsimBuiltin, 0, 4, 65, 0, 2),
        zem::makeBuiltin("nichols", nicholsBuiltin, 0, 2, 65, 0, 3),
        zem::makeBuiltin("nyquist", nyquistBuiltin, 0, 2, 65, 0, 3),
        zem::makeBuiltin("plotroots", plotrootsBuiltin, 0, 1, 65, 0, 0),
        zem::makeBuiltin("responseset", responsesetBuiltin, 0, 0, 65, 1, 1),
        zem::makeBuiltin("rlocus", rlocusBuiltin, 0, 2, 65, 0, 1),
        zem::makeBuiltin("sigma", sigmaBuiltin, 0, 4, 65, 0, 2),
        zem::makeBuiltin("step", stepBuiltin, 0, 2, 65, 0, 2),
        zem::tableEnd(),
    };
    return table;
}

}  // namespace orv
