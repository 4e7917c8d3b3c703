#pragma once
// File and stream builtins: line and binary reads and writes on fds, their
// in-memory twins on strings and byte arrays, and the fd control builtins.
// All of them go through the fd layer (fd.h); none owns a file.

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace zem {

// One binary precision ("int8" ... "double", optionally with ";l" or ";b").
struct PrecisionRecord {
    char name[16];
    int64_t size;       // bytes per element: 1, 2, 4 or 8
    uint8_t isUnsigned;
    uint8_t swap;       // bytes of each element reversed (big-endian data)
    uint8_t isChar;     // "char" and "uchar"
    uint8_t isFloat;    // "single" and "double"
    uint8_t reserved[4];
};

// The 36 precisions followed by a record with an empty name.
const PrecisionRecord* precisionTable();

// Reads the char row on top of the stack as a precision. With outKeepClass
// a leading '*' is accepted (and sets it to 1). 46 not a char row, 110 too
// long, 109 unknown name. The value stays on the stack.
int parseBinaryPrecision(EngineContext* ctx, int64_t* outSize, uint8_t* outUnsigned,
                         uint8_t* outSwap, uint8_t* outChar, uint8_t* outFloat,
                         uint8_t* outKeepClass);

// Reads one line of fd into a byte string (the LF kept when read). 0 with
// an empty string at end of file; 502 when the hook has nothing yet (the
// bytes so far are in out); other errors of the fd layer unchanged.
int readLineBytes(EngineContext* ctx, int64_t fd, int64_t maximum, std::string* out);

// The builtins, called with the interpreter's counts.
int fgetlBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fgetsBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int freadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int sreadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fwriteBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int swriteBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int bwriteBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fcloseBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fflushBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fseekBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int frewindBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int ftellBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int feofBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int clcBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
// Table builtin fionread(fd).
int fionreadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Installs the inline handlers of the file and scan builtins.
void installFileBuiltins();

}  // namespace zem
