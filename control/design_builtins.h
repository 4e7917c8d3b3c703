#pragma once
// The control-design builtins of the "!ZEM" section: c2dm, d2cm, ss2tf,
// tf2ss, zp2ss, margin, dmargin and movezero.

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* controlDesignBuiltinTable();

}  // namespace zem
