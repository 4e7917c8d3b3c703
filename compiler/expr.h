#pragma once
// The expression compiler: turns one normalised ZEM expression (the text
// that readStatementText writes: no blanks or comments outside literals,
// elements separated by "," and rows by ";", brackets balanced) into postfix
// bytecode appended to a caller-given code buffer.
//
// It is an operator-precedence parser that builds no syntax tree: operands
// are emitted as soon as they are read; operators, open brackets, pending
// calls, indexes and references wait as ExpressionItem records on an item
// stack (a caller-given array) until something of lower precedence arrives,
// and reducing an item writes its instruction. Nothing is allocated: items
// live in the caller's array and code is written in place, every write
// checked against the buffer's capacity (error 6 "ZEM:codeOverflow"
// otherwise).
//
// One compilation stays within kMaxCompilationUnits code units, so that
// every jump offset and every code position fits a signed 16-bit unit: the
// compiler treats a buffer larger than that as if it ended there.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Code units one compilation may use (code positions and jump offsets are
// single signed 16-bit units).
constexpr int64_t kMaxCompilationUnits = 32767;

// ---------------------------------------------------------------------------
// Items

enum class ItemKind : int64_t {
    binaryOperator = 0,       // operand: operator-table index; count 1
    prefixOperator = 1,       // operand: operator-table index
    embeddedTextCall = 2,     // operand: global builtin index of a "?" record
    rangeItem = 4,            // operand 92 (colon); count 1 once it has a step
    jumpOperator = 5,         // operand: code position of its jump operand
    groupItem = 6,            // "("
    cellLiteral = 7,          // "{"
    matrixLiteral = 8,        // "["
    cellRow = 9,              // a row of a cell literal
    matrixRow = 10,           // a row of a matrix literal
    inlineCall = 11,          // operand: index in the inline-builtin table
    nativeCall = 12,          // operand: global builtin index
    namedArgCall = 13,        // operand: global builtin index
    functionCall = 14,        // operand: name id of the function
    anonymousFunction = 15,   // operand: text position after "@("; position: body code start
    readReference = 16,       // operand: local variable index
    writeReference = 17,      // operand: local variable index
    parenIndex = 18,          // operand: extractmat, getvarindfromref or setvarindfromref
    braceIndex = 19,          // operand: extractlistel
    dynamicField = 20,        // operand: extractindfield
    indexedDynamicField = 21, // operand: as its parenIndex
    freeListCall = 22,        // operand: name id of the function
};

// One pending construct. Every field is a signed 64-bit integer, so an item
// takes six words of the caller's item array.
struct ExpressionItem {
    int64_t precedence;  // a reduction to p reduces every item of precedence p or more
    ItemKind kind;
    int64_t operand;     // by kind (above)
    int64_t position;    // anonymous function: body code start; indexes: colon mask
    int64_t count;       // arguments, elements or indices so far (see compileExpression)
    int64_t indexCount;  // indices written between the brackets of an index
};
static_assert(sizeof(ExpressionItem) == 48, "ExpressionItem is six 64-bit words");

constexpr int64_t kExpressionItemWords = 6;

// ---------------------------------------------------------------------------
// Flags of compileExpression (and of reduceOperator)

enum ExpressionFlag : int64_t {
    // The expression is a statement whose value may be absent: a call that
    // ends it with wanted <= 0 may get nargout -1.
    statementLevel = 1,
    // A name that is neither a variable nor a known function compiles as a
    // call by its interned name (late binding).
    deferUnknownNames = 2,
    // The expression is an assignment target: the variable at its start is
    // referenced for writing; compile events use their capital letters.
    assignmentTarget = 4,
    // The range of a for loop: a range left at the final reduction
    // compiles to makevec instead of a call of colon.
    forRange = 8,
};

// ---------------------------------------------------------------------------
// The compiler

// Compiles text[*position, end) and appends its code at code[*codeLength].
//
//  library                  index of the library entry in whose scope names
//                           are resolved
//  items, itemCapacity      the item stack (itemCapacity 64-bit words; an
//                           item takes kExpressionItemWords); empty on entry
//                           and, on success, on return
//  code, codeCapacity       the code buffer (units); *codeLength grows
//  wanted                   values the caller needs; 0 or less: whatever the
//                           expression gives
//  localNames, localCount   local variables (32-byte names, NUL-padded; a
//                           32-character name has no NUL)
//  outProduced              (optional) values the code leaves on the stack
//  outReferenceInstruction  (optional) code position of the variable-access
//                           instruction when the expression is a single
//                           variable (getvar) or an assignment target's
//                           reference (pushvarrefset); -1 otherwise
//  flags                    ExpressionFlag bits
//
// Returns 0 (and *position == end) or an engine error code. On an error the
// code written so far stays in the buffer, items stay on the stack and
// *position points at or near the offending character; the caller abandons
// the statement.
int compileExpression(EngineContext* ctx, int64_t library, const char* text, int64_t* position,
                      int64_t end, Word* items, int64_t itemCapacity, int16_t* code,
                      int64_t codeCapacity, int64_t* codeLength, int64_t wanted,
                      const char* localNames, int64_t localCount, int64_t* outProduced,
                      int64_t* outReferenceInstruction, int64_t flags);

// ---------------------------------------------------------------------------
// Emitting pieces (used by compileExpression; exposed for the code
// generator and for tests)

// Pops and emits every item on top of the stack whose precedence is
// targetPrecedence or more; stops at a lower one or at an opening item
// (group, matrix, cell, call, index, dynamic field, embedded-text call),
// which stays. `position` is the text position of the character that causes
// the reduction (an anonymous function's body ends there). 0 or an error.
int reduceOperator(EngineContext* ctx, int64_t library, int16_t* code, int64_t codeCapacity,
                   const char* text, int64_t position, const char* localNames, int64_t localCount,
                   int64_t* codeLength, ExpressionItem* items, int64_t* itemCount,
                   int64_t targetPrecedence, int64_t flags);

// Emits the call of the function that implements operator record
// operatorIndex with argCount arguments and one output: a visible user
// function of that name (-call), else a registered plain builtin that admits
// the counts (native call), else the inline builtin. 0, 6, 121 or 192.
int emitBuiltinCallByName(EngineContext* ctx, int64_t library, int16_t* code,
                          int64_t codeCapacity, int64_t* codeLength, int64_t operatorIndex,
                          int64_t argCount);

// Emits a string literal of the bytes (-pushstring, or pushwstring with the
// context's stringLiteralOption); with report, compile event "3". 0, 6 or
// the hook's answer.
int emitStringLiteral(EngineContext* ctx, const char* text, int64_t length, int16_t* code,
                      int64_t codeCapacity, int64_t* codeLength, uint8_t report);

// Reports a compile event to the context's compileHook: the event code, two
// numbers (arguments and outputs for calls), and a text (length negative:
// NUL-terminated; text may be null). The engine's hook receives the event
// code and the text, NUL-terminated and cut to 79 bytes. 0 without a hook,
// else the hook's answer (nonzero ends the compilation).
int invokeCompileHook(EngineContext* ctx, int64_t event, int64_t first, int64_t second,
                      const char* text, int64_t length);

// Turns a pending inline, native, named-argument or user-function call on
// top of the stack into a freeListCall by name (its argument count is then
// taken at run time). Other items are left alone. 0 or an interning error.
int makeFreeListCall(EngineContext* ctx, ExpressionItem* items, int64_t itemCount);

// -2 when the identifier (its run of name characters, at most maxLength) is
// a parameter of an anonymous function on the item stack (every one with
// all set, else every one below the topmost), *outLength then set; -1
// otherwise. textBase is the text the items' operands index.
int64_t findAnonymousParameter(const ExpressionItem* items, int64_t itemCount,
                               const char* textBase, const char* identifier, int64_t maxLength,
                               int64_t* outLength, uint8_t all);

// Number of arguments between an opening bracket and its closer, the text
// starting after the opening bracket; 1 when the text ends first.
int64_t countIndexArguments(const char* text, int64_t length);

// Index of the local variable named by the identifier (at most maxLength
// characters), *outLength its length; -1 when none.
int64_t findLocalVariable(const char* names, int64_t count, const char* identifier,
                          int64_t maxLength, int64_t* outLength);

// ---------------------------------------------------------------------------
// Peephole optimiser

// Rewrites code[start, *codeLength) in place: folds literals with the unary
// operations applied to them, drops nops and keeps double operands aligned
// to 8 bytes; from the first jump on the code keeps its length. Never fails
// and never lengthens the code.
void optimisePeephole(int16_t* code, int64_t start, int64_t* codeLength);

}  // namespace zem
