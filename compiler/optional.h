#pragma once
// The list of optional native libraries (compiler/introspection.h
// OptionalLibrary): libraries built into the program but registered in an
// engine only when `experimentalcommand` asks for them by name. The engine
// knows none of them itself; the host fills the list at start-up, so that
// the compiler depends on no such library.

#include <cstdint>

#include "compiler/introspection.h"
#include "engine/engine.h"

namespace zem {

// Entries the list holds.
constexpr int64_t kOptionalLibraryCapacity = 8;

// Adds table under name to the process-wide list (optionalLibraries()).
// Both must live as long as the process. Adding the same pair again does
// nothing. 0; 108 for a missing table or name, or a name already given to
// another table; 110 when the list is full.
int registerOptionalLibrary(const BuiltinRecord* table, const char* name);

}  // namespace zem
