#pragma once
// Overloading by failure: when an instruction fails with one of the type
// errors 35, 37, 38, 39, 42 or 47, the interpreter retries it as a method
// call: a user method of the object's class (subsref, end, plus, disp ...),
// a native method of a builtin class, or the same instruction after its
// integer, char and logical operands were converted to double.

#include <cstdint>

#include "engine/engine.h"
#include "engine/interp.h"

namespace zem {

// True for the error codes that may be overloaded.
bool isOverloadableError(int code);

// Tries a method for the instruction at ip that failed with code. True
// when execution goes on at the current code position (a method was
// entered or called, or the instruction is to be retried). False when the
// instruction's error stands; *outCode is then that error, or the error
// of the method that replaces it (the error location naming the method).
bool runOverloadFallback(EngineContext* ctx, const CodeUnit* ip, int code, int* outCode);

// Class name id of the object at depth (a reference is followed), 0 when
// the value is no object of a user class.
int64_t classAtDepth(EngineContext* ctx, int64_t depth);
// Kind word of a typed value at depth (for a reference: of the referenced
// value when typed), else 0.
int64_t kindAtDepth(EngineContext* ctx, int64_t depth);

// Arrange the arguments of the methods called for a failed instruction:
// (object, subscript structure) for subsref, (object, position, count) for
// beginning / end / matrixrow / matrixcol.
int buildSubsrefStruct(EngineContext* ctx, const CodeUnit* ip);
int prepareEndArguments(EngineContext* ctx, const CodeUnit* ip);

}  // namespace zem
