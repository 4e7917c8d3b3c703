#pragma once
// Running source text that is not a stored function: a line typed at the
// prompt, the argument of eval, the code of sandbox, a short expression a
// builtin or the host wants evaluated, a fixed bytecode fragment, and code
// compiled into inline-function values.
//
// Every case compiles into free space on the data stack (only function
// definitions typed at the prompt go to code memory, into the pseudo-library
// "_cli"), enters a call frame and sets the context's code position to the
// new code; the caller then runs the interpreter until it no longer answers
// 500. Nothing here runs the interpreter itself.
//
// Temporary code lies on the data stack in a value that holds it, above the
// frame that runs it, so that leaving the frame releases it like any value.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Extra variable slots a text at the base frame (or in a new frame) wants
// free before it is compiled; a text that needs more compiles again with as
// many more.
constexpr int64_t kTextSlotGrowth = 16;
// Descriptor words growing a variable table always leaves free.
constexpr int64_t kTextDescriptorReserve = 1024;

// Compiles text (length bytes, negative: NUL-terminated) and prepares it to
// run.
//
//  nargout              results wanted (ignored with variablesToStruct)
//  variablesFromStruct  the structure on top becomes the new frame's variables
//  variablesToStruct    the frame's variables are the result, as a structure
//  library              library the text is compiled for
//  newFrame             variables live in a new frame instead of the nearest
//                       frame that has variables
//  lateBinding          unknown names compile to calls by name (also set
//                       whenever a "+readfn" hook is registered)
//  keepAns              expression results go to "ans" when slot 0 is "ans";
//                       a new frame gets "ans" as slot 0
//  definitionsAllowed   function definitions in the text (made elsewhere) are
//                       skipped instead of refused
//  saveReturn           the frame returns to the current code position
//
// 0 when the code is ready; otherwise an error code and nothing is left to
// run (a compilation error at the base frame also leaves every frame above
// it; the base frame's variables survive).
int compileAndRunText(EngineContext* ctx, const char* text, int64_t length, int64_t nargout,
                      uint8_t variablesFromStruct, uint8_t variablesToStruct, int64_t library,
                      uint8_t newFrame, uint8_t lateBinding, uint8_t keepAns,
                      uint8_t definitionsAllowed, uint8_t saveReturn);

// A typed line (length -1: NUL-terminated): function definitions go to
// "_cli", use statements apply to the base library, the rest is prepared to
// run. While the debugger is stopped in a frame the line runs there, an
// empty line meaning dbstep. Answers 500 when code is ready to run, 505
// when the debugger stopped, or an error code after reporting it.
int runCommandLine(EngineContext* ctx, const char* text, int64_t length, uint8_t display);

// Prepares a fixed fragment (length units; retexpr is appended) to run with
// the top nargin values as its arguments, extraSlots local slots, for
// library. 0 when ready; 1 or 3 when the stacks are full.
int runBytecodeFragment(EngineContext* ctx, const int16_t* code, int64_t length, int64_t nargin,
                        int64_t nargout, int64_t extraSlots, int64_t library);

// Compiles an expression (or several separated by "," or ";") into
// temporary code on top of the stacks, in a frame of its own; the number of
// values it leaves goes to *outValueCount. The caller then either runs it
// (after isSafeCode when the interpreter is already running) or calls
// discardTemporaryCode.
int compileTemporaryCode(EngineContext* ctx, const char* text, int64_t length,
                         int64_t* outValueCount);

// 1 when the prepared temporary code holds only safe instructions (and then
// marks it as safe to run inside a running interpreter), else 0.
int isSafeCode(EngineContext* ctx);

// Drops prepared temporary code that is not to be run.
int discardTemporaryCode(EngineContext* ctx);

// Compiles text into an inline-function value pushed on the stacks:
// {int16 length, CodeHeader {0x10, 0, 0, nargout, 1}, code, 0 unit}.
int compileCodeValue(EngineContext* ctx, const char* text, int64_t length, int64_t library,
                     int64_t nargout);

}  // namespace zem
