#pragma once
// Core builtins that the interpreter calls for its operator and inline
// builtin opcodes: element-wise arithmetic, unary minus and conjugation,
// comparisons and logical operators, class predicates and conversions, list
// joining, complex and imag.
//
// Each works on the value stacks: its operands lie there with the first one
// deepest, and on success it replaces them by its result and answers 0. On
// failure it answers an engine error code at once and restores nothing:
// operands may already have been converted in place, and a result already
// pushed stays above them for the interpreter's error handling to discard.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// ---------------------------------------------------------------------------
// Element-wise arithmetic

// The two top values x (below) and y (top) combined element by element.
// op: '+' plus, '-' minus, '*' times, '/' rdivide, '\\' ldivide (y / x),
// '%' rem, 'o' mod, '^' power, 'r' realpow. Operands of different classes
// are first brought to one class; a scalar combines with every element of
// the other operand, otherwise the sizes must agree (20). Integer classes
// wrap; integer division or remainder by zero gives 0 (mod gives x). Errors:
// 47 for a non-numeric operand, 46 for rem or mod of complex values, 108 for
// power or realpow of integer classes, 1/3/110 when the result does not fit.
int applyElementwiseOperator(EngineContext* ctx, char op);

// (a + bi) raised to (c + di): 1 for a zero exponent, 0 for a zero base,
// otherwise through the principal logarithm. Never fails.
void computeComplexPower(double a, double b, double c, double d, double* outRe, double* outIm);

// ---------------------------------------------------------------------------
// Unary minus and conjugate, in place on the top value (47 for a value that
// is not a double, single, integer, char or logical array).

// Doubles and singles get every sign bit inverted (real and imaginary);
// integer, char and logical elements are negated with wraparound in their
// own width and the value becomes numeric (char -> uint16, logical -> uint8).
int uminus(EngineContext* ctx);
// The imaginary parts of a complex double or single change sign; every other
// array is left as it is.
int conj(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Comparisons and logical operators

// Relations giving a logical array. op: '=' eq, '~' ne, '<' lt, '>' gt,
// 'L' le, 'G' ge. eq and ne also accept the null value.
int eq(EngineContext* ctx, char op);
// Element-wise logic giving a logical array. op: '&' and, '|' or, '^' xor.
// (The names and, or, xor and not are reserved words of C++.)
int logicalAnd(EngineContext* ctx, char op);
// Floating-point class tests of a double array. op: 'f' isfinite,
// 'i' isinf, 'n' isnan.
int isfinite(EngineContext* ctx, char op);
// Identity of representation (===); with negate, its negation (~==).
int same(EngineContext* ctx, uint8_t negate);
// isequal of the top n values (n >= 1), replaced by a logical scalar.
int isequal(EngineContext* ctx, int64_t n);

// ---------------------------------------------------------------------------
// Class predicates and conversions of the top value

// Class tests (never fail): ischar, islogical, isnumeric, isfloat, isinteger.
int ischar(EngineContext* ctx);
int islogical(EngineContext* ctx);
int isnumeric(EngineContext* ctx);
int isfloat(EngineContext* ctx);
int isinteger(EngineContext* ctx);
// Shape tests of an array (47 for other kinds): isscalar, and with a shape
// letter 'v' isvector, 'c' iscolumn, 'r' isrow, 'm' ismatrix.
int isscalar(EngineContext* ctx);
int isvector(EngineContext* ctx, char shape);
// logical (invert 0) and not (invert 1).
int logical(EngineContext* ctx, uint8_t invert);
// Char and logical arrays become uint16 and uint8 arrays; numeric arrays
// are left unchanged.
int uplus(EngineContext* ctx);
// The bytes of every element reversed (doubles and singles lose their
// imaginary part first).
int swapbytes(EngineContext* ctx);
// cast (reinterpret 0) and typecast (reinterpret 1) of the value below the
// top to the class named by the char array on top.
int cast(EngineContext* ctx, uint8_t reinterpret);

// ---------------------------------------------------------------------------
// Lists, complex and imag

// The cell array on top becomes the list of its elements. Never fails.
void convertCellArrayToList(EngineContext* ctx);
// The top nargin lists or cell arrays joined into one list.
int join(EngineContext* ctx, int64_t nargin);
// The top n - 1 values prepended to the list or cell array on top.
int prependtolist(EngineContext* ctx, int64_t n);
// A complex double array from real parts (below) and imaginary parts (top).
int complex(EngineContext* ctx);
// The imaginary part of the double array on top, in place.
int imag(EngineContext* ctx);

// ---------------------------------------------------------------------------

// Installs the inline opcode handlers of these builtins (those the
// interpreter does not call directly).
void installArithBuiltins();

}  // namespace zem
