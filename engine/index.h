#pragma once
// Indexed reads a(i, j, ...) of values and variables, subsref, the values
// of beginning / end / matrixrow / matrixcol inside an index expression,
// and the field and element steps of access chains such as s.a{3}(2).b.
//
// Stack contract: the indexed value (or a VariableReference) lies directly
// below its non-colon index arguments (engine/subscripts.h). On an error
// the operands stay on the stack (indices may have been converted to
// int64); a value that is an object leaves them unconverted and fails with
// a type error, so that the interpreter can call the class's method.

#include <cstdint>

#include "engine/engine.h"
#include "engine/interp.h"

namespace zem {

// extractmat: the value below the indices read with them. callAllowed: a
// function value is called with the indices as arguments (in `library`).
int indexValue(EngineContext* ctx, int64_t n, uint32_t colonMask, uint8_t callAllowed,
               int64_t library, int64_t nargout);
// getvarindfromref: the same for a variable reference (read in place).
int getIndexedFromReference(EngineContext* ctx, int64_t library, int64_t n, uint32_t colonMask,
                            int64_t nargout);
// subsref opcode: value, subscript -> the part selected.
int applySubsref(EngineContext* ctx);
// getexprbeg / getexprend: the value being indexed lies at depth.
int pushIndexBound(EngineContext* ctx, int64_t depth, int64_t position, int64_t count,
                   uint8_t end);
// getexprmatrixrow / getexprmatrixcol.
int pushRowColumnNumbers(EngineContext* ctx, int64_t depth, int64_t count, uint8_t columns);

// Field and element steps (value on top, or a reference).
int extractField(EngineContext* ctx, int64_t nameId, int64_t classContext);
int extractDynamicField(EngineContext* ctx, int64_t classContext);
// brace: {i, j}; otherwise a structure-array element step (i).field with
// fieldNameId (0: none).
int extractElement(EngineContext* ctx, uint8_t brace, int64_t n, uint32_t colonMask,
                   int64_t fieldNameId, int64_t classContext);
int extractElementDynamicField(EngineContext* ctx, int64_t n, uint32_t colonMask,
                               int64_t classContext);

// Finds the part of class wantedClass inside the object records: its data
// position (words from the first record) and size. 39 when none.
int findNamedItem(EngineContext* ctx, const Word* records, int64_t words, int64_t objectClass,
                  int64_t wantedClass, int64_t* outPosition, int64_t* outSize);

// Interpreter entry for the indexing opcodes (98, 100, 107 to 116, 120,
// 122) at ip; *outNext is the instruction that follows. Some of them may
// call a function: the interpreter saves the code position past the
// instruction before and continues at the current code position after.
int runIndexOpcode(EngineContext* ctx, const CodeUnit* ip, const CodeUnit** outNext);

}  // namespace zem
