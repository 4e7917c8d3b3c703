#pragma once
// The second pass of the compiler and its driver.
//
// generateCode walks the statement records written by parseStatements
// (parser.h) in order and emits bytecode, calling the expression compiler
// (expr.h) for every expression and assignment target. Open constructs
// (if, switch, loops, try) wait as ControlEntry records on a stack kept in
// a caller-given scratch area; the expression compiler's item stack lives
// in the words above the entries. Jumps whose targets are not known yet are
// linked into chains through their own operands and patched when the
// target is reached.
//
// optimiseJumps shortens jump chains in place and, in its strong mode,
// replaces empty counting loops by a single assignment of the loop
// variable's final value.
//
// compileFunction runs parse, generation and jump optimisation for one
// text: a function of the function table or a fragment (command line,
// eval string, code value).
//
// One compilation never exceeds kMaxCompilationUnits code units (expr.h):
// code positions are kept in single 16-bit units, so a buffer larger than
// that is treated as if it ended there and a text that needs more answers
// 6 ("ZEM:codeOverflow").

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// ---------------------------------------------------------------------------
// Control stack

constexpr int64_t kControlEntryWords = 7;
constexpr Word kControlMarker = 3;

// Words of a ControlEntry, in order.
enum ControlWord : int64_t {
    kControlMarkerWord = 0,   // always kControlMarker
    kControlConstruct = 1,    // ControlConstruct
    kControlLine = 2,         // line of the opening statement
    kControlPending = 3,      // position of one operand or the loop start; -1 none
    kControlExitChain = 4,    // jumps to the end of the construct; -1 none
    kControlSecondChain = 5,  // continue jumps of a repeat loop; -1 none
    kControlCaught = 6,       // try: 1 once its catch part began
};

enum ControlConstruct : Word {
    kConstructIf = 23,
    kConstructSwitch = 24,
    kConstructWhile = 25,
    kConstructFor = 26,
    kConstructParfor = 27,
    kConstructRepeat = 28,
    kConstructSpmd = 29,
    kConstructTry = 30,
};

// Function index values that are not functions of the table.
constexpr int64_t kCodeFragment = -1;  // command line, eval string
constexpr int64_t kCodeValueIndex = -3;

// ---------------------------------------------------------------------------
// Generation

// Emits the code of the records [records, records + recordWords).
//
//  library              library in whose scope names are resolved
//  scratch, scratchCapacity
//                       words for the control stack and the expression
//                       compiler's items
//  code, codeCapacity, codeLength
//                       the code buffer; emission appends at *codeLength
//  functionIndex        0 or more: a function of the table; kCodeFragment;
//                       kCodeValueIndex
//  expressionFunction   the text is a "define" (header flag 0x08)
//  nargout              values the code must leave (expression mode)
//  outValueCount        (optional) with it, every record is an expression
//                       giving one value and their number is written here
//  localNames, localCount
//                       the local variables (32-byte names)
//  codeValue, keepAns, lateBinding
//                       keepAns: expression results go to "ans" when local
//                       variable 0 is named "ans"; lateBinding: unknown
//                       names compile to calls by name
//
// Expression mode (code value, fragment with nargout >= 1, expression
// function) compiles one expression (or, with outValueCount, each record)
// and ends with retexpr; statement mode compiles every statement and ends
// with retexpr (fragment) or ret. Returns 0 or an error code; after an
// error the new code units are garbage.
int generateCode(EngineContext* ctx, int64_t library, const Word* records, int64_t recordWords,
                 Word* scratch, int64_t scratchCapacity, int16_t* code, int64_t codeCapacity,
                 int64_t* codeLength, int64_t functionIndex, uint8_t expressionFunction,
                 int64_t nargout, int64_t* outValueCount, const char* localNames,
                 int64_t localCount, uint8_t codeValue, uint8_t keepAns, uint8_t lateBinding);

// Rewrites jumps of code[0, length) in place until nothing changes: a jump
// to a jump goes straight to the final target, targets that are nop,
// donotjump or a stmtinfo before such an instruction are skipped, and a
// jump to ret becomes ret. With strong set, a counting loop whose body is
// empty becomes discardcount, setvar of the loop variable and a jump past
// the loop, so that the variable ends as the loop would leave it.
void optimiseJumps(int16_t* code, int64_t length, uint8_t strong);

// ---------------------------------------------------------------------------
// Driver

// Compiles one text: parses it into the free part of the data stack,
// generates its code into `code` (capacity units) with the free part of the
// descriptor stack as scratch, and optimises the jumps when the context's
// optimizationLevel is above 1 (strongly above 2).
//
//  stopAtHeader         a function header that cannot be taken ends the text
//  outCodeLength        units used, header included
//  names, nameCount, nameCapacity
//                       a fragment's variable table (new assignment targets
//                       are appended); ignored for functions, whose names
//                       go to the header
//  functionIndex        as in generateCode (for a code value the header
//                       {0x10, 0, 0, nargout, firstLine} is written first)
//  nargout, outValueCount, keepAns, lateBinding
//                       as in generateCode
//  skipDefinitions      function definitions in the text are skipped
int compileFunction(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                    uint8_t stopAtHeader, int16_t* code, int64_t capacity,
                    int64_t* outCodeLength, char* names, int64_t* nameCount,
                    int64_t nameCapacity, int64_t functionIndex, int64_t firstLine,
                    int64_t nargout, int64_t* outValueCount, uint8_t keepAns,
                    uint8_t lateBinding, uint8_t skipDefinitions);

// compileFunction with the statement records in a given area (words)
// instead of the free part of the data stack; the text runners use it when
// the code itself goes to the data stack.
int compileWithRecordArea(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                          uint8_t stopAtHeader, int16_t* code, int64_t capacity,
                          int64_t* outCodeLength, char* names, int64_t* nameCount,
                          int64_t nameCapacity, int64_t functionIndex, int64_t firstLine,
                          int64_t nargout, int64_t* outValueCount, uint8_t keepAns,
                          uint8_t lateBinding, uint8_t skipDefinitions, Word* records,
                          int64_t recordCapacity);

// The function table's compiler (functions.h, CompileFunctionHook): a
// function of the table, nargout 0, late binding, no keep-ans.
int compileTableFunction(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                         uint8_t allowHeaders, uint16_t* code, int64_t capacity,
                         int64_t* outCodeLength, int64_t functionIndex, int64_t firstLine);

// Registers the compiler with the function table (process-wide), so that
// functions are compiled when first called. Hosts call it once per engine
// after createEngine. (The temporary-code services of slots 7 to 9 are in
// the table from createEngine on.)
void installCompiler(EngineContext* ctx);

}  // namespace zem
