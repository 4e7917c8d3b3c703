#pragma once
// Execution core of the ZEM engine: call frames on the descriptor stack, code
// positions, the bytecode interpreter, native builtin calls, the pending-call
// queue, re-entry of builtins after a scheduled user call, tracebacks and
// abort polling.
//
// Code is addressed in signed 16-bit units. A code position is kept as
// {area kind, byte offset} so that it survives a move of the engine block;
// getCodePosition/setCodePosition translate to and from pointers.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

using CodeUnit = int16_t;

// ---------------------------------------------------------------------------
// Code areas (CodePosition::areaKind)

enum CodeArea : int32_t {
    kAreaNone = 0,    // no code to run
    kAreaCode = 1,    // code memory; offset in bytes from codeBase
    kAreaData = 3,    // the data stack (temporary code); bytes from dataBase
    kAreaHeap = 4,    // the variable heap; bytes from heapBase
    kAreaStatic = 5,  // the static code area of the program (setStaticCodeArea)
};
// returnKind of the base frame built by resetEngine.
constexpr Word kBaseFrameKind = 6;

// Scheduler answers of runInterpreter and of builtins.
enum SchedulerCode : int {
    kRunSuspended = 500,  // call runInterpreter again
    kRunHalted = 501,     // stopped by the abort callback
    kRunWait = 502,       // a builtin must wait: retried (never reaches the host)
    kRunNeedHost = 503,   // yield to the host; the instruction is retried
    kRunSleep = 504,      // threadsleep: switch threads (never reaches the host)
    kRunDebug = 505,      // suspended for debugging
};

// Abort polling: the abort callback is asked when the pass counter, before
// its increment, exceeds this value (so at most once per 502 passes).
constexpr int64_t kAbortPollPasses = 501;
// Backward fast-path jumps taken between two forced passes through the loop
// head, so that a loop made only of fast-path instructions still polls.
constexpr int64_t kFastJumpBudget = 64;

// Host polling of runInterpreter. Off, the run goes on until it ends, yields
// or is halted, asking the abort callback every kAbortPollPasses passes. Every
// iteration: each backward jump taken and each return hands control back with
// 500 after the abort check. Slices: the abort callback is asked as when off,
// and every kSlicePolls-th of these polls hands control back with 500, so a
// host that checks for events between calls regains control every few
// thousand passes without paying a return for each loop iteration.
constexpr uint8_t kHostPollingOff = 0;
constexpr uint8_t kHostPollingEveryIteration = 1;
constexpr uint8_t kHostPollingSlices = 2;
constexpr int64_t kSlicePolls = 16;

// Static code area (kind 5): code that is part of the program itself. The
// engine keeps no absolute address in its block, so the program registers
// the area once; positions of kind 5 are byte offsets from its start.
void setStaticCodeArea(const CodeUnit* start);
const CodeUnit* getStaticCodeArea();

// ---------------------------------------------------------------------------
// Code header of a function (CodeHeader and its flags: compiler/opcodes.h)

// Units from the header to the function's first instruction.
int64_t codeHeaderUnits(const CodeUnit* header);
// The 32-byte name of local variable i in a header with a name table; null
// when the header has none or i is out of range.
const char* codeHeaderVariableName(const CodeUnit* header, int64_t i);

// ---------------------------------------------------------------------------
// Call frames

// Frame at a descriptor index; callers pass a valid index.
inline Word* frameAt(EngineContext* ctx, int64_t index) { return ctx->descriptorBase + index; }
inline Word* currentFrame(EngineContext* ctx) {
    return ctx->frameIndex < 0 ? nullptr : ctx->descriptorBase + ctx->frameIndex;
}
// Index of the caller of the frame at index, -1 when it has none (the base
// frame, or a frame entered with no frame below it).
int64_t callerFrameIndex(EngineContext* ctx, int64_t index);
// Slot words of a frame.
inline Word* frameSlots(Word* frame) { return frame + kFrameHeaderWords; }
// Words the frame's header, slots and embedded names take.
inline int64_t frameLocalWords(const Word* frame) {
    return frame[kFrameEmbeddedNameCount] > 0 ? kFrameHeaderWords + 5 * frame[kFrameEmbeddedNameCount]
                                              : kFrameHeaderWords + frame[kFrameLocalCount];
}
// reenterBuiltin word of a frame whose results are dropped when it returns
// (a call run from the pending-call queue, whose results would otherwise be
// left on the stack of the code it interrupted).
constexpr Word kReenterDiscard = 2;
// Descriptor index of the innermost frame with local slots (frames without
// slots are passed over towards the callers); the base frame when none has
// any; -1 when there is no frame at all.
int64_t findSlotFrame(EngineContext* ctx);

// Builds a frame over the top nargin values. returnPosition: where returning
// resumes (null: returning ends the run). header: code header of the callee
// (null: a frame without header, e.g. for a builtin fragment). nargout -1:
// not given. calleeIsValue: the function value lies below the arguments and
// its header is read from it. variablesFromList: the top value is a list
// whose named elements become the frame's variables. reenterBuiltin: the
// return re-enters the builtin that scheduled the call.
int enterFunction(EngineContext* ctx, const CodePosition* returnPosition, const CodeUnit* header,
                  int64_t libraryContext, int64_t classContext, int64_t nargout, int64_t nargin,
                  uint8_t calleeIsValue, uint8_t variablesFromList, uint8_t reenterBuiltin);
// Instruction ret: returns the frame's outputs and resumes the caller.
int returnFromFunction(EngineContext* ctx);
// Instruction retexpr: keeps the top nargout values and leaves the frame.
int leaveFrame(EngineContext* ctx);
// Leaves frames: target 0 all (and clears the code position), -1 down to a
// suspended frame, n > 0 down to frame index n. Always 0.
int unwindFrames(EngineContext* ctx, int64_t target);
// Finds a usable catch for an error (securityError for 403/404). With a
// target, the frames passed over are left and the target receives the catch
// position; without one nothing changes.
bool findErrorHandler(EngineContext* ctx, uint8_t securityError, CodePosition* target);
// Values above the current frame's locals; 0 without a frame.
int64_t getFrameValueCount(EngineContext* ctx);
void getStackDepth(EngineContext* ctx, int64_t* outDepth);
bool isInFunction(EngineContext* ctx);
// The 32-byte name of a local slot, or null.
const char* getLocalVariableName(EngineContext* ctx, int64_t slot);
// Frees the variable block of a slot word (-1 afterwards).
void releaseSlot(EngineContext* ctx, Word* slot);

// ---------------------------------------------------------------------------
// Code positions

void saveCodePosition(EngineContext* ctx, CodePosition* out);
void restoreCodePosition(EngineContext* ctx, const CodePosition* position);
// Pointer to the current instruction; null for kind 0 or an unknown kind.
const CodeUnit* getCodePosition(EngineContext* ctx);
// Stores a pointer as an offset for the current area kind.
void setCodePosition(EngineContext* ctx, const CodeUnit* pointer);
// Pointer for a position record; null for kind 0 or an unknown kind.
const CodeUnit* codePointer(EngineContext* ctx, int32_t areaKind, int64_t offset);

// ---------------------------------------------------------------------------
// Abort polling

// "+onabort" hooks are called as AbortHookFn(context, data word).
using AbortHookFn = int (*)(EngineContext*, intptr_t data);
void runAbortHooks(EngineContext* ctx);
// Interpreter form: 500, 501 or 505.
int checkAbort(EngineContext* ctx);
// Builtin form: 1 when the builtin should stop.
int pollAbort(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Interpreter

// Runs bytecode from the code position. Answers 0 (nothing left), 500
// (suspended: call again), 501 (halted), 503 (yield to the host), 505
// (debugging) or an engine error that no catch handled (already reported).
// hostPolling: one of the kHostPolling modes above.
int runInterpreter(EngineContext* ctx, uint8_t hostPolling);

// Runs prepared temporary code to its end inside a builtin of the running
// interpreter. The run is kept to that code: interpreter threads are hidden
// (a nested run must neither switch to another thread nor end the current
// one when its code ends), queued calls wait for the outer run (they would
// run user code inside the nested run), and the outer run stays marked
// active. Answers what runInterpreter answers.
int runNestedCode(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Builtin calls, pending calls and re-entry

// Pending-call host callbacks: called as (context, data word), result ignored.
using PendingCallFn = int (*)(EngineContext*, intptr_t data);
// "+genericFun" / "+genericFun0" records: (context, name, length, library,
// flag, nargin, nargout, data word); a null name means the name is the first
// argument on the stack.
using GenericFunHookFn = int (*)(EngineContext*, const char* name, int64_t length,
                                 int64_t libraryContext, int64_t flag, int64_t nargin,
                                 int64_t nargout, intptr_t data);

// Class id of a record: table position × 128 + |class binding| + 9.
inline int64_t builtinClassId(int64_t tablePosition, int64_t classBinding) {
    return tablePosition * 128 + (classBinding < 0 ? -classBinding : classBinding) + 9;
}
// Record with a global index, its table position and its index inside that
// table; null beyond the last table.
const BuiltinRecord* findBuiltinByIndex(EngineContext* ctx, int64_t index, int64_t* outTable,
                                        int64_t* outRecord);
int callBuiltinByOpcode(EngineContext* ctx, CodeUnit opcode, int64_t nargin, int64_t nargout);
// Calls a builtin function of a table row named `name`. No C++ exception
// leaves it: an allocation failure or a length error answers 8 ("Not
// enough memory"), any other exception 11. With checkStacks, in a build
// with ORVALINE_CHECK_BUILTIN_STACKS (the sanitizer build), a call that
// succeeds without entering a frame, switching threads or moving the code
// position must leave the stacks as they were less its nargin arguments
// plus its results (nargout of them; one for a negative nargout; none or
// one for nargout 0); otherwise the process aborts naming the builtin.
int invokeBuiltin(EngineContext* ctx, BuiltinFn function, const char* name, int64_t nargin,
                  int64_t nargout, intptr_t data, bool checkStacks);
int callBuiltin(EngineContext* ctx, BuiltinFn function, int64_t nargin, int64_t nargout);
// After a scheduled call returned `results` values onto the stack: calls
// again the builtin whose call instruction ends at the code position, with
// nargin = -1 - results and the instruction's nargout.
int reenterScheduledBuiltin(EngineContext* ctx, int64_t results);
// The native call instruction (opcode 360 or more, nargin, nargout) at ip:
// sandbox and class checks, generic functions; the code position is saved
// past the instruction first and holds where execution goes on afterwards.
int runNativeCall(EngineContext* ctx, const CodeUnit* ip);
// Interpreter internals shared by its files.
// Values above the current frame's locals (all values without a frame).
int64_t stackValueCount(EngineContext* ctx);
// Expands every value sequence among the top n values in place; the number
// of values they make afterwards goes to outCount.
int expandValueSequences(EngineContext* ctx, int64_t n, int64_t* outCount);
// An instruction that works on the value stacks only; *outNext receives the
// instruction that follows.
int runStackOpcode(EngineContext* ctx, const CodeUnit* ip, const CodeUnit** outNext);
// Runs at most one queued call. ip, when given, is the interpreter's
// instruction pointer: saved before and read again after.
void runPendingCalls(EngineContext* ctx, const CodeUnit** ip);
// True when no thread with code remains.
bool switchToNextThread(EngineContext* ctx, const CodeUnit** ip);
// Writes the error and the call chain to fd 2.
void reportErrorWithTraceback(EngineContext* ctx, int code);
// Runs the compiled function of that name (a 32-byte field) as a host call.
int runFunction(EngineContext* ctx, const char* name, int64_t libraryContext, int64_t nargin,
                int64_t nargout, uint8_t sandboxed);

}  // namespace zem
