#pragma once
// Class identity of values and the class opcodes: class, isobject, isa,
// methods, superclasses, inferiorto, superiorto and isnull.
//
// A user-class object is a list-like value whose third word is the class
// name id (negative, or above 4); its fields are those of a structure, and
// a parent object is kept inside it as a field named by the parent's class
// name id. A builtin-class object is a typed value whose kind is the class
// id of a library class.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Class name of the value at depth (not NUL-terminated): true when it has
// one ("double", "int8", ..., "struct", a user class, a builtin class).
bool getClassNameAt(EngineContext* ctx, int64_t depth, const char** outName, int64_t* outLength);
// The same for the top value.
bool getValueClassName(EngineContext* ctx, const char** outName, int64_t* outLength);

// The opcode implementations; each replaces its nargin arguments by its
// result (inferiorto and superiorto push nothing).
int classOp(EngineContext* ctx, int64_t nargin);
int isobjectOp(EngineContext* ctx);
int isnullOp(EngineContext* ctx);
int isaOp(EngineContext* ctx);
int methodsOp(EngineContext* ctx, int64_t nargout);
int superclassesOp(EngineContext* ctx);
int classRelationOp(EngineContext* ctx, int64_t nargin, uint8_t superior);

// Installs the handlers of the class opcodes (317 to 324).
void installClassBuiltins();

}  // namespace zem
