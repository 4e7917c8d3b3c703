#pragma once
// Builtins for tests only, registered on request (orvaline --test-builtins):
// testplotelement(kind, id, index, payload) appends one graphic element to
// the open plot list.

#include "engine/engine.h"

namespace orv {

const zem::BuiltinRecord* testPlotBuiltinTable();

}  // namespace orv
