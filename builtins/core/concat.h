#pragma once
// Concatenation of values along a dimension, and the two container
// builders of list constructors and structure merging.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Joins values along dimension `dim` (1 to 16; else 34). With a negative
// dim the deepest of the n values is the dimension (an integer scalar: 102,
// 105, or 47 for another kind) and the n - 1 values above it are the
// operands. The first operand is the deepest.
//
// No operand gives []; one operand is the result, unchanged. Otherwise the
// last operand decides the kind: lists and cell arrays join into a cell
// array, structures and structure arrays into a structure array (after
// every operand has been given the union of their fields, the last
// operand's first), numeric, char and logical arrays into an array of the
// first operand's class (the others converted to it; integer conversions
// wrap). Mixed kinds give 47, sizes that do not fit 20. On success the n
// values are replaced by the result; on failure the operands may have been
// rewritten (converted, fields aligned).
int horzcat(EngineContext* ctx, int64_t n, int64_t dim);

// Merges two structures or structure arrays (47 otherwise): the fields of
// the first, then those of the second that the first lacks; a field both
// have takes the second's value. When both have more or fewer than one
// element their dims must agree (else 20); a one-element operand applies
// to every element of the other.
int structmerge(EngineContext* ctx);

// The top n values of a list constructor become a list, or a structure when
// they are name/value pairs (each value preceded by its named-argument
// marker). Misplaced or unpaired names give 194, a marker without a name 41.
int makelist(EngineContext* ctx, int64_t n);

// Pushes a signed 64-bit array shaped like the list, structure, cell array
// or structure array at depth (a list of n elements 1-by-n, 0-by-0 when
// empty; a structure 1-by-1) holding the word positions of its element
// records (for a structure array, each element's first field record):
// absolute in the data stack with the flag, else from the start of the
// value's data. 46 when the value is not one of these.
int pushElementRecordPositions(EngineContext* ctx, int64_t depth, uint8_t absolute);

// Builds a container from the element records selected by the signed 64-bit
// array on top (positions absolute when depth is negative, else relative to
// the list-like value at depth) and pushes it above the array. A negative
// field count takes one record per position and gives a cell array shaped
// like the array; k >= 0 takes k records per position and gives a structure
// (one position) or a structure array. No position, or k = 0, gives the
// empty list (negative count) or the empty structure. 46 for a top value
// that is not a signed 64-bit array, 29 for a position outside the source.
int gatherElementRecords(EngineContext* ctx, int64_t depth, int64_t fieldCount);

// Installs the inline-opcode handlers of the array builtins: constructors
// and constants, shape queries, reshape and permute, ranges and magic
// squares, linear indices and subscripts, and structure merging.
void installArrayBuiltins();

}  // namespace zem
