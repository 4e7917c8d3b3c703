#pragma once
// Source texts come from the host, never from files the engine opens: hook
// records named "+readlib" (libraries and help files) and "+readfn" (files
// of single functions) hand them over, and the first "+convertcharset"
// record turns a text into UTF-8. This module calls those hooks, chains
// them, prepares what they read (final line end, byte-order mark, charset
// conversion, expansion of `include` and `includeifexists`), cuts the
// source of one function out of its library and reads the "charset="
// directive by which a text names its encoding.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// ---------------------------------------------------------------------------
// Hook functions

// "+readlib" and "+readfn": finds the text `name` (NUL-terminated, at most
// 32 characters) with one extension of the list (or none) in a directory
// (or none), reads it from startOffset into destination (capacity bytes;
// no destination: only tells whether it exists) and gives its length in
// bytes. It may store the line at which the text starts in its file and
// set *outSandboxed when the text must run sandboxed (both pointers may be
// null). Answers 0 found, 300 not found (the search goes on with the next
// extension or record), anything else stops the search with that error.
using ReadSourceHookFn = int (*)(EngineContext* ctx, const char* name, const char* extension,
                                 const char* directory, char* destination, int64_t capacity,
                                 int64_t* outLength, int64_t startOffset, int64_t* outFirstLine,
                                 uint8_t* outSandboxed, intptr_t data);
// "+convertcharset": converts text (length bytes in a buffer of capacity
// bytes) to UTF-8 in place, updating the length; 0 or an error.
using ConvertCharsetHookFn = int (*)(EngineContext* ctx, char* text, int64_t capacity,
                                     int64_t* inOutLength, intptr_t data);

// Records for a builtin table. library selects "+readlib" (1) or "+readfn".
BuiltinRecord makeReadSourceHook(uint8_t library, ReadSourceHookFn fn, intptr_t data = 0);
BuiltinRecord makeConvertCharsetHook(ConvertCharsetHookFn fn, intptr_t data = 0);

// Bytes a name passed to a hook may have, and the buffer that holds it;
// a name read without an extension list is a file's name as given (an OV
// file that a data file names), passed whole up to a file name's 255
// bytes.
constexpr int64_t kHookNameMax = 32;
constexpr int64_t kHookFileNameMax = 255;
// Room kept between an including text and the text it includes.
constexpr int64_t kIncludeSlack = 32;
// Include levels of a library text.
constexpr int64_t kIncludeDepth = 4;

// The extension list of function files.
extern const char kFunctionFileExtensions[];  // ".m", then the empty end

// ---------------------------------------------------------------------------
// Reading

// Reads the text `name` (nameLength bytes, negative: NUL-terminated; cut at
// 32) through "+readlib" (library 1) or "+readfn" (0), trying each record
// of that name in table order and, for each, every extension of the list
// (a run of NUL-terminated strings ended by an empty one; null: one call
// without extension) while the hooks answer 300.
//
//  includeDepth  -1: only the byte-order mark and the conversion are done;
//                0 or more: a final line end is added when missing and
//                includes are expanded up to that many levels.
//  convert       the text goes through the first "+convertcharset" record.
//  quiet         no error is raised (the codes are still answered).
//  destination   null: only test that the text exists.
//
// Answers 0, 224 (library) / 223 (other) when no hook finds the text or it
// is empty, 225 / 226 for bad or too deeply nested includes, 3 when the
// buffer is too small, or the error of a hook. The destination may hold a
// partly prepared text after an error. A negative length reported by a hook
// is passed on unchanged (the text is then not prepared).
int readSourceText(EngineContext* ctx, const char* name, int64_t nameLength,
                   const char* extensions, uint8_t library, const char* directory,
                   int64_t includeDepth, uint8_t convert, uint8_t quiet, char* destination,
                   int64_t capacity, int64_t* outLength, int64_t startOffset,
                   int64_t* outFirstLine, uint8_t* outSandboxed);

// The source of function entry `index`, from its header to the end of its
// text, and the line of that header in its file. A function of the base
// library comes from its own function file (neither converted nor
// expanded), any other from its library text. 122 for a bad index, 223 when
// the text or the header cannot be found. Fits the function table's
// FunctionSourceHook.
int getFunctionSource(EngineContext* ctx, int64_t index, char* buffer, int64_t capacity,
                      int64_t* outLength, int64_t* outFirstLine);

// ---------------------------------------------------------------------------
// Directives

// Finds the next `include` or `includeifexists` directive: from the start
// when *inOutPosition is negative, otherwise after the statement that holds
// that position. On success *inOutPosition is the keyword's position (-1
// when there is no directive), the directive runs over directiveLength bytes
// up to the first character of the next statement, and the file name lies at
// nameStart. 225 for a directive without a name or with more on its line.
int findIncludeDirective(const char* text, int64_t length, int64_t* inOutPosition,
                         int64_t* outDirectiveLength, uint8_t* outIfExists,
                         int64_t* outNameStart, int64_t* outNameLength);

// Codes of a text's charset ("charset=" directive).
enum SourceCharset : int {
    kSourceCharsetNone = 0,
    kSourceCharsetUtf8 = 3,
    kSourceCharsetWindows1252 = 8,
    kSourceCharsetMacRoman = 9,
    kSourceCharsetUnknown = 308,
};

// True when one of the first two lines (after a UTF-8 byte-order mark) begins
// with "%" or "//", blanks or tabs and "charset=" followed by a name; the
// name (letters, digits, "-", "_") is given out.
bool findCharsetDirective(const char* text, int64_t length, const char** outName,
                          int64_t* outNameLength);
// The SourceCharset the text names (names compared without case).
int getSourceCharset(const char* text, int64_t length);

// The application's "+convertcharset" hook function: converts the text to
// UTF-8 according to its charset directive. No directive and UTF-8 leave it
// as it is; an unknown charset answers 308; Windows-1252 and Mac Roman need
// 4 bytes of buffer per byte of text (else 3).
int convertSourceCharset(EngineContext* ctx, char* text, int64_t capacity, int64_t* inOutLength,
                         intptr_t data);

}  // namespace zem
