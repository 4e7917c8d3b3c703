#pragma once
// Shared state and steps of the expression compiler, split over
// expr.cpp (driver loop, operators, brackets, literals), expr_names.cpp
// (names, calls, indexing, function references) and expr_reduce.cpp
// (reductions and the small lookups). Not for use outside those files.

#include <cstdint>

#include "compiler/expr.h"
#include "compiler/opcodes.h"

namespace zem::expr_detail {

// The state of one compileExpression call.
struct Compilation {
    EngineContext* ctx;
    int64_t library;
    const char* text;
    int64_t pos;
    int64_t end;
    ExpressionItem* items;
    int64_t itemCount;
    int64_t itemLimit;  // items that fit
    int16_t* code;
    int64_t cap;        // usable units (capacity cut to kMaxCompilationUnits)
    int64_t len;        // code length
    int64_t wanted;
    const char* names;
    int64_t nameCount;
    int64_t produced;
    int64_t reference;  // position of the reference instruction, -1 none
    int64_t flags;
    bool expecting;
    int64_t start;
    bool isdefinedArg;

    bool hasRoom(int64_t units) const { return units >= 0 && units <= cap - len; }
    ExpressionItem* top() { return itemCount > 0 ? &items[itemCount - 1] : nullptr; }
    uint8_t at(int64_t p) const { return p >= 0 && p < end ? uint8_t(text[p]) : 0; }
};

// Writes units at the code length; 6 when they do not fit.
int emitUnits(Compilation& c, const int16_t* units, int64_t n);
inline int emit1(Compilation& c, int64_t a) {
    const int16_t u[1] = {int16_t(a)};
    return emitUnits(c, u, 1);
}
inline int emit2(Compilation& c, int64_t a, int64_t b) {
    const int16_t u[2] = {int16_t(a), int16_t(b)};
    return emitUnits(c, u, 2);
}
inline int emit3(Compilation& c, int64_t a, int64_t b, int64_t d) {
    const int16_t u[3] = {int16_t(a), int16_t(b), int16_t(d)};
    return emitUnits(c, u, 3);
}
inline int emit4(Compilation& c, int64_t a, int64_t b, int64_t d, int64_t e) {
    const int16_t u[4] = {int16_t(a), int16_t(b), int16_t(d), int16_t(e)};
    return emitUnits(c, u, 4);
}

// Pushes an item; 187 when the item stack is full.
int pushItem(Compilation& c, int64_t precedence, ItemKind kind, int64_t operand, int64_t position,
             int64_t count, int64_t indexCount = 0);
int reduceTo(Compilation& c, int64_t precedence);

// The number of outputs given to a call that ends the expression.
int64_t finalNargout(const Compilation& c);

// True when an argument spec admits n.
bool specAdmits(int64_t spec, int64_t n);

// True when a native builtin of that global index can be called by an opcode.
inline bool nativeIndexFits(int64_t globalIndex) {
    return globalIndex >= 0 && globalIndex <= 32767 - kFirstNativeOpcode;
}

// Copies an identifier into a NUL-terminated buffer of kMaxNameLength + 1.
void copyName(char* out, const char* name, int64_t length);

// Raises a detailed error with a number and an identifier-like text.
int raiseWith(EngineContext* ctx, int code, int64_t number, const char* text, int64_t length);

// Steps of names, calls and indexing (expr_names.cpp).
int compileName(Compilation& c);
int compileAt(Compilation& c);
int compileWholeColon(Compilation& c);
int closeCallOrIndex(Compilation& c);  // ")" with a call, index or field on top
int closeBraceIndex(Compilation& c);   // "}" with a brace index on top
int compileField(Compilation& c);      // "." and a name
int compileDynamicField(Compilation& c);  // ".("
int openIndex(Compilation& c);         // "(" or "{" after an operand

}  // namespace zem::expr_detail
