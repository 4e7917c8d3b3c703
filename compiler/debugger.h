#pragma once
// The debugger: breakpoints, stepping, the statement echo and the builtins
// of the library "debug" (dbstop, dbclear, dbstatus, dbstack, dbtype,
// dbcont, dbstep, dbquit, dbhalt and echo).
//
// Breakpoints are {function index, line} records kept in insertion order in
// one heap block (ctx->breakpointBlock, ctx->breakpointCount); a line of 0
// or less stands for the function's entry. The interpreter calls
// statementStep at every stmtinfo instruction; a stop writes the stop banner
// and the source line to fd 2 and answers 505, after which the host hands
// typed lines to runCommandLine, which runs them in the suspended frame.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// The work of one stmtinfo instruction after the frame's line and function
// index have been stored: profiler timing, echo line, breakpoint match and
// the stop decision. Answers 0 to go on, or 505 when the frame is to be
// suspended (the banner has been written; the interpreter saves the resume
// position).
int statementStep(EngineContext* ctx, Word* frame, int64_t function, int64_t line);

// Appends {function, line}; 121 (detailed) for an unknown name, 5 when the
// block cannot be grown (the table is then unchanged).
int addBreakpoint(EngineContext* ctx, const char* name, int64_t nameLength, int64_t line);
// Removes the records of the function whose line equals line, or all of its
// records when line is negative; 121 (detailed) for an unknown name.
int clearBreakpoints(EngineContext* ctx, const char* name, int64_t nameLength, int64_t line);
// Removes every record and frees the block.
void clearAllBreakpoints(EngineContext* ctx);
// Echo off, on for every function (name null) or on for one function.
int setEcho(EngineContext* ctx, bool on, const char* name, int64_t nameLength, int64_t fd);
// Leaves the frames above the suspended frame and restores its position;
// 400 when no frame is suspended.
int returnFromDebugFrame(EngineContext* ctx);
// The error for a name dbstop (forBreakpoint) or dbtype could not use.
int reportUnbreakableFunction(EngineContext* ctx, const char* name, int64_t nameLength,
                              bool forBreakpoint);
// True while the current frame is suspended (typed lines run in it).
bool isDebuggerStopped(EngineContext* ctx);

// Writes the stop banner "<name:line> " and the source line to fd.
void writeStopBanner(EngineContext* ctx, int64_t fd, int64_t function, int64_t line);

// Shared with the profiler: the function's source in the free data space
// and the line it starts on. False when it cannot be read.
bool fetchFunctionSource(EngineContext* ctx, int64_t function, const char** outText,
                         int64_t* outLength, int64_t* outFirstLine);
// Bytes of the function's own text within its source (the rest belongs to
// the functions after it, with the comments before them); outLines receives
// its number of lines.
int64_t functionExtent(EngineContext* ctx, const char* text, int64_t length, bool stopAtDefine,
                       int64_t* outLines);

// Table rows of the library "debug"; register with registerBuiltinTable.
const BuiltinRecord* debugBuiltinTable();

}  // namespace zem
