#pragma once
// The line profiler: at each statement of the one profiled function the
// process CPU time since the previous statement of that function is added
// to the previous statement's line. Time spent in called functions counts
// on the calling line. The builtin "profile" starts, pauses, resets, reports
// and ends profiling.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Timing step of a stmtinfo of the profiled function at line.
void profileStatementStep(EngineContext* ctx, int64_t line);

// Starts profiling the named function: 600 without host clock or line
// information, 121 for an unknown name, 5 when the heap is full.
int startProfiling(EngineContext* ctx, const char* name, int64_t nameLength);

// Ends profiling and frees the per-line data.
void stopProfiling(EngineContext* ctx);

// First source line and number of lines of a function's own text; 122 for a
// negative index, 223 when its source cannot be read.
int countFunctionLines(EngineContext* ctx, int64_t function, int64_t* outFirstLine,
                       int64_t* outCount);

// Writes the report to fd 1. format: 16-bit characters (null or empty: the
// default "%4l%9.3t%6.1p%% %s\n"); a percentage is shown only above
// threshold percent.
int printProfileReport(EngineContext* ctx, const uint16_t* format, int64_t formatLength,
                       double threshold);

// Table rows of the library "profile"; register with registerBuiltinTable.
const BuiltinRecord* profileBuiltinTable();

}  // namespace zem
