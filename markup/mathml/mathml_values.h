#pragma once
// MathML text of numbers, matrices and polynomials (the builtins mathml
// and mathmlpoly). Every number is formatted by formatDouble and its text
// rewritten as MathML: exponents become powers of ten, signs operators,
// the imaginary unit the entity "&ImaginaryI;".

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// A byte buffer being filled. Text that does not fit sets `overflow`
// (nothing is cut silently: the builtins then answer a data overflow).
struct MathmlOut {
    char* data;
    int64_t capacity;
    int64_t length;
    bool overflow;
    void add(const char* text, int64_t n);
    void add(const char* text);
};

// Writes a real number; true when its text is exactly "1" or "-1".
bool formatMathmlReal(MathmlOut& out, double value, char conversion, int64_t precision, bool inTerm);
// Writes a complex number alone or as a signed term of a sum; the result of
// formatMathmlReal when im is 0 and it was called, else false.
bool formatMathmlComplex(MathmlOut& out, double re, double im, char conversion, int64_t precision,
                         bool asTerm);
// The whole text of mathml for the double matrix at depth `depth`: 47 when
// it is none.
int formatMathmlValue(EngineContext* ctx, int64_t depth, bool wrap, char conversion,
                      int64_t precision, int64_t maxSize, MathmlOut& out);

int mathmlBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int mathmlpolyBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The two builtins behind the "!xml" marker.
const BuiltinRecord* mathmlBuiltinTable();

}  // namespace zem
