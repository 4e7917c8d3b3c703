#pragma once
// Indexed assignment a(i, j, ...) = v and deletion a(i) = [] inside a
// variable, through a writing VariableReference; the subsasgn opcode; and
// the rules of assignment that do not depend on where the target lives
// (class conversion, broadcasting, growth, complex promotion, deletion
// plans).

#include <cstdint>

#include "engine/engine.h"
#include "engine/subscripts.h"

namespace zem {

// What an assignment of an empty right-hand side deletes.
struct DeletionPlan {
    uint8_t all;        // everything: the new dims are {0, 0}
    int64_t position;   // the non-colon position (deleted dimension)
    int64_t outer;
    int64_t deleted;
    int64_t extent;
    int64_t inner;
    const int64_t* list;  // sorted distinct 1-based positions, or null
    int64_t listCount;
    const uint8_t* mask;  // mask along the deleted dimension, or null
    int64_t newNdims;
    int64_t newDims[kMaxArrayDims];
};

// Decides whether the empty right-hand side deletes elements. *outPlanned
// is 0 when nothing is deleted. targetDims null: a target that does not
// exist yet. Indices on top (checked), the right-hand side below the target.
int planDeletion(EngineContext* ctx, int64_t* inOutNdims, int64_t* dims, int64_t n,
                 uint32_t colonMask, uint8_t* outPlanned, DeletionPlan* outPlan);

// Writes the right-hand side (at depth nonColon + 1) into the elements of
// target (null: no target data) that the indices on top select. When the
// target must be rebuilt (growth, new target, complex promotion) the new
// array is left on top and *outGrows is set. The indices and the
// right-hand side are dropped on success.
int assignByIndex(EngineContext* ctx, ArrayView* target, int64_t n, uint32_t colonMask,
                  uint8_t* outGrows);

// The commonest form of setvarindfromref: a(i) = v or a(i, j) = v where
// the reference designates a real double matrix, i and j are real scalars
// selecting an element inside it and v is a real double scalar. The element
// is written where it lies (as the general path does) and the right-hand
// side, the reference and the indices leave the stack. False, with nothing
// changed, when the general path must decide.
bool storeScalarInPlace(EngineContext* ctx, int64_t n, uint32_t colonMask);

// a(i) and a(i, j) with real scalar indices inside the real double matrix
// at depth n (or designated by a reference there when `reference`): the
// element replaces the value and the indices. False, with nothing changed,
// when the general path must decide.
bool readScalarElement(EngineContext* ctx, int64_t n, uint32_t colonMask, bool reference);

// extractfield's first step: a reference on top that designates a
// structure having the field nameId moves onto that field. False, with
// nothing changed, when extractField must decide.
bool moveReferenceOntoField(EngineContext* ctx, int64_t nameId);

// setvarindfromref: right-hand side, writing reference, indices.
int setIndexedFromReference(EngineContext* ctx, int64_t n, uint32_t colonMask);

// subsasgn opcode: value a, subscript S, new value v -> modified a.
int subsasgnByFragment(EngineContext* ctx);

// Replaces the sub-value that the reference at refDepth (counted with the
// new value on top) designates by the top value, which is popped; the
// reference stays and follows the variable's block if it moved.
int storeTopIntoReference(EngineContext* ctx, int64_t refDepth);

}  // namespace zem
