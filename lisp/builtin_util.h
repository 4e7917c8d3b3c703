#pragma once
// Helpers shared by the files that hold the builtins of the main page.

#include "lisp/lisp.h"

namespace zem {
namespace lispb {

// Stores the builtin's name as error object and answers the status.
int fail(LispState& s, const char* name, int status);
// Counts the argument list in the car of r: 24 for a chain longer than the
// cell count (circular), 17 dotted, then 18 / 19 against [minimum, maximum]
// (maximum < 0: no limit). The count goes to *outCount when given.
int countArgs(LispState& s, int32_t r, int minimum, int maximum, const char* name,
              int64_t* outCount = nullptr);
// Pushes an eval frame (inheriting the environment) for the value in the car
// of cell and answers 34.
int pushEvalOf(LispState& s, int32_t cell);
inline int32_t topFrame(const LispState& s) { return s.car(kRootFrames); }

inline void setT(LispState& s, int32_t r) { s.set(r, 0, kLispSymbol, s.wellKnown[kSymT]); }
inline void setNil(LispState& s, int32_t r) { s.set(r, 0, kLispCell, kLispNil); }
inline void setBool(LispState& s, int32_t r, bool b) {
    if (b) setT(s, r);
    else setNil(s, r);
}
inline bool isFloatValue(const LispState& s, uint8_t k, int32_t w) { return k == kLispCell && s.isFloatCell(w); }
inline bool isNumber(const LispState& s, uint8_t k, int32_t w) { return k == kLispInteger || isFloatValue(s, k, w); }
inline double numberValue(const LispState& s, uint8_t k, int32_t w) {
    return k == kLispInteger ? static_cast<double>(w) : s.floatValue(w);
}
inline bool isTextString(const LispState& s, uint8_t k, int32_t w) {
    return k == kLispString && s.heapWord(int64_t{w} + kStrKind) == 0;
}
inline int32_t arrayRank(const LispState& s, int32_t block) { return s.heapWord(int64_t{block} + kArrRank); }
inline bool isVector(const LispState& s, uint8_t k, int32_t w) { return k == kLispArray && arrayRank(s, w) == 1; }
// Stream: a list whose first element is the stream marker.
inline bool isStream(const LispState& s, uint8_t k, int32_t w) {
    return s.isConsValue(k, w) && s.kind(w, 0) == kLispMarker && s.car(w) == 1;
}
// Cell of the nth element (0-based) of a proper list starting at cell l.
inline int32_t nthCell(const LispState& s, int32_t l, int64_t n) {
    while (n-- > 0 && l >= 0) l = s.cdr(l);
    return l;
}

// eql of two values: the same kind and word, or two floats of equal value.
bool eqlValues(const LispState& s, uint8_t ka, int32_t a, uint8_t kb, int32_t b);
// Two string blocks with the same active bytes.
bool equalStrings(LispState& s, int32_t a, int32_t b);

// Rewrites the current frame (top) into an eval frame for the call list
// whose first cell is `call` (function value, then evaluated arguments):
// state 0, so the arguments are not evaluated again.
int evalCallEvaluated(LispState& s, int32_t a, int32_t r, int32_t call);

}  // namespace lispb
}  // namespace zem
