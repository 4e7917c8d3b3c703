#pragma once
// Structure builtins: creating structures and structure arrays, converting
// between structure arrays and cell arrays, and reading, setting, removing,
// listing and ordering fields. Each works on the value stacks (first
// argument deepest), replaces its arguments by its result and answers 0 or
// an engine error code; on failure nothing is restored.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Directions of convertCellStructArray.
enum : int {
    kToStructArray = 0,
    kToCellArray = 1,
};

// Relabels the cell array (kToStructArray) or structure array
// (kToCellArray) on top without moving its element records: a structure
// array of dims (D0, D1, ..., nf) becomes the cell array (D1, nf, D0, D2,
// ...); a cell array (C0, C1, C2, ...) becomes the structure array (C2, C0,
// C3, ...) with C1 fields (a 2-D cell array gets a third dim 1 first; one
// with a zero dim gives the empty structure). 46 for another kind.
int convertCellStructArray(EngineContext* ctx, int direction);

// struct(name, value, ...) with n arguments; struct(object); struct().
int structBuiltin(EngineContext* ctx, int64_t n);
// structarray(name, values, ...): one field per pair, values in lists or
// cell arrays of one size.
int structarray(EngineContext* ctx, int64_t n);
// The field values of a structure as an nf-by-1 cell array, of a structure
// array as an nf-by-d1-by-d2... cell array.
int struct2cell(EngineContext* ctx);
// cell2struct(C, names[, dim]): C's dimension dim becomes the fields.
int cell2struct(EngineContext* ctx, int64_t n);
// True for a structure or structure array.
int isstruct(EngineContext* ctx);
// isfield(s, name) of a structure.
int isfield(EngineContext* ctx);
// getfield(s, name): the first field of that name (39 when none).
int getfield(EngineContext* ctx);
// setfield(s, name, v): replaces the field in its place or appends it.
int setfield(EngineContext* ctx);
// rmfield(s, name or names): unknown names are ignored.
int rmfield(EngineContext* ctx);
// The list of field names of a structure or structure array.
int fieldnames(EngineContext* ctx);
// orderfields(s[, order]) with nargout 1 or 2: fields sorted by name, or
// in the order of a structure's fields, a list of names or a permutation;
// the second result is the permutation column (1-based).
int orderfields(EngineContext* ctx, int64_t n, int64_t nargout);

// The comparator of orderfields: a and b are 0-based field numbers of the
// structure one below the top of the stack; userData is the context. Names
// compare as signed bytes, a prefix first.
int64_t compareFieldNames(int64_t a, int64_t b, void* userData);

// Installs the inline-opcode handlers of the structure, list, string and
// filter builtins.
void installStructListStringBuiltins();

}  // namespace zem
