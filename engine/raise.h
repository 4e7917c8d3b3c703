#pragma once
// Raising, recording and reporting errors.
//
// Every engine operation reports failure by its integer result (0 success).
// Codes 1 to 1000 are the engine's own (engine/errors.h); an identifier that
// no error table knows is interned in the name pool and its (negative) name
// id is its code; 10 "ZEM:user" is an error raised without identifier.
//
// Error tables are static arrays of ErrorRecord reached through records named
// "+errmsgtable" in the registered builtin tables, searched in registration
// order. Each table lists one plain record per code in ascending order, then
// detailed records that repeat a code with placeholders in their message
// (%v variable, %f name id, %i number, %c character code, %s text, %S text of
// a given length, %n identifier at the start of a text, %e the code).
//
// The error state lives in the context: errorCode, errorFunction (function
// table index, -1 none, -2 an inline function), errorLine, errorFlag (report
// as caller, set by `error` with throwAsCaller) and errorLocation, the name of
// the function that raised a report-as-caller error (kErrorLocationSize
// bytes, always NUL-terminated). Messages live in message blocks of the
// variable heap: word 0 the code as a double, then the NUL-terminated text.
// pendingErrorBlock holds the message of the error being raised,
// lastErrorBlock that of the last committed error (0 or negative: none).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// ---------------------------------------------------------------------------
// Error tables

struct ErrorRecord {
    int64_t code;            // compared as its low 32 bits
    const char* identifier;  // prefix, colon, word
    const char* message;     // a null message ends the table
};

// The engine's own table (plain records for every code of errors.h, then the
// detailed records).
const ErrorRecord* engineErrorTable();
// A "+errmsgtable" record pointing to a table, for a builtin table.
BuiltinRecord makeErrorTableRecord(const ErrorRecord* table);

// The record of a code: the plain record, or with detailed set the first
// later record of the same code in the same table (the plain one when there
// is none). Null when no table lists the code. With no "+errmsgtable" record
// registered at all: a built-in {11, "error", "Error"} ("Error %e" when
// detailed) for any code but 0.
const ErrorRecord* findErrorRecord(EngineContext* ctx, int code, uint8_t detailed);
// Code of the first record whose identifier equals the bytes exactly
// (length negative: NUL-terminated); 0 when unknown.
int getErrorCode(EngineContext* ctx, const char* identifier, int64_t length);

// ---------------------------------------------------------------------------
// Error state

// Records code, function and line from the innermost frame that runs a
// function (frames without one are passed over towards the callers). A line
// below 1 takes the frame's line. With the report-as-caller flag the raising
// function's name goes to errorLocation (when empty and code is not 501) and
// the location is that of its caller.
void recordErrorLocation(EngineContext* ctx, int code, int64_t line);
// Error code 0, function -1, line 0, errorLocation empty; messages kept.
int clearError(EngineContext* ctx);
// Writes the location text of the error ("(inline)", or [library "/" ["."]]
// [class "::"] function, "(base)" for the unnamed entry) into text and the
// report-as-caller function name into name, each cut to its buffer with a
// NUL; either buffer may be null. Returns the error line.
int64_t getErrorLocation(EngineContext* ctx, char* text, int64_t textSize, char* name,
                         int64_t nameSize);
// Records the location (recordErrorLocation(code, 0)) and makes a new pending
// message block with the text (length negative: NUL-terminated; null text:
// the code's table message, or "Error"). With withLocation and an error line
// of 2 or more, " (location;line)" is appended. Code 0 without text only
// drops the pending block. A full heap keeps no message.
void setErrorMessage(EngineContext* ctx, int code, const char* text, int64_t length,
                     uint8_t withLocation);
// The pending block becomes the last-error block; the previous one is freed.
void commitLastError(EngineContext* ctx);
// Sets the message of code composed from its detailed record (the plain one
// when a function of the call chain hides its implementation and
// privateVisible is off): slot -1, nameId 0, number -1 and text null mean
// "absent"; an absent placeholder is dropped with one blank after it, "(%i)"
// with its parentheses. Returns code.
int raiseErrorDetailed(EngineContext* ctx, int code, int64_t slot, int64_t nameId,
                       int64_t number, const char* text);
// Code of an identifier: 10 without one (null or empty), the table code, or
// for an unknown identifier its interned name id (at most 127 bytes; an
// interning error is returned instead). A message of positive length
// (negative: NUL-terminated) becomes the pending message. Raising the code
// is the caller's business.
int raiseErrorById(EngineContext* ctx, const char* identifier, int64_t identifierLength,
                   const char* message, int64_t messageLength);
// Sets the pending message of code (text null: its table message) and
// returns code, so that `return raiseError(ctx, code);` raises it.
int raiseError(EngineContext* ctx, int code, const char* text = nullptr, int64_t length = -1);
// Copies the message of an error into buffer (cut to size - 1 bytes, NUL
// added) and its length into *outLength (may be null). Without commit: the
// last-error text, else the code's table message. With commit: a positive
// code with a pending block commits it and takes the last-error text; 10 or
// a negative code take the last-error text when there is one; otherwise the
// table message. Code 0, or no text at all: length 0. Returns 0.
int getErrorMessageText(EngineContext* ctx, int code, uint8_t commit, char* buffer, int64_t size,
                        int64_t* outLength);
// Pushes the identifier of code as a char row: empty for 0 and for codes no
// table lists, the interned name of a negative code. 1 or 3 when full.
int pushErrorIdentifier(EngineContext* ctx, int code);

// Text and code of a message block; false when index is not a used block.
bool getMessageBlock(EngineContext* ctx, int64_t index, const char** outText, int64_t* outLength,
                     int* outCode);

// ---------------------------------------------------------------------------
// Error statements and the error report

// The interpreter serves opcodes 349 `error`, 350 `warning`, 351 `rethrow`,
// 352 `lasterr`, 353 `lasterror` and 354 (a catch variable) with these.

// Body of `error` (warning 0) and `warning` (warning 1) over nargin values,
// the first at depth nargin - 1; named arguments throwAsCaller and NPrec are
// taken out first. Returns the code to raise (0: nothing raised, the
// arguments consumed); on failure the arguments stay for unwinding.
int errorOrWarning(EngineContext* ctx, int64_t nargin, uint8_t warning);
// Body of `rethrow`: one structure whose fields identifier and message are
// raised as `error` would.
int rethrowError(EngineContext* ctx, int64_t nargin);
// kind 'l' (`lasterr`, nargout 1 or 2: the message on top, the identifier
// below), 'L' (`lasterror`) or 'M' (a catch variable): a structure with the
// fields message and identifier.
int pushLastError(EngineContext* ctx, int64_t nargout, char kind);
// Writes the message of the error (at most 123 bytes), the location suffix
// " (location;line)" and the report-as-caller name " 'name'" and a line end
// to fd 2. With commit the text is also made the last error. Returns the
// answer of the message write (0 when nothing was written).
int reportError(EngineContext* ctx, int code, uint8_t commit);

}  // namespace zem
