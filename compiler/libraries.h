#pragma once
// Libraries: source texts of function definitions known by a library entry
// of the function table and read through the "+readlib" hook. This module
// finds function headers in a library text, declares a text's functions
// (compiled at their first call) or compiles them at once, applies `use`
// and `useifexists` statements to a library's use list, and keeps each
// use list in a UseListBlock in code memory.
//
// UseListBlock, at the offset held in the code word of its library entry
// (16-bit units):
//   unit 0       offset of the list from the block start: d / 2 + 3, d being
//                the byte length of the directory text
//   unit 1       capacity of the list (slots)
//   units 2 ...  the directory text from byte 4, NUL-padded (d / 2 + 1 units)
//   offset ...   capacity int16 library entry indexes; -1 is a free slot
// Later slots take precedence. Blocks are never freed; a block that must
// grow and is not the last thing in code memory is replaced by a new one at
// the code end (its directory is carried over).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Units of a UseListBlock before its directory text.
constexpr int64_t kUseListHeaderUnits = 2;
// Slots a new list gets, and the growth of lists below that size.
constexpr int64_t kUseListGrowth = 16;
// Longest directory text a use-list block keeps (bytes).
constexpr int64_t kUseListDirectoryMax = 1024;

// Longest extension taken from the context's libraryExtension.
constexpr int64_t kLibraryExtensionMax = 15;
// The context's library extension as an extension list (the extension, a
// NUL, an empty end): kLibraryExtensionMax + 2 bytes.
void libraryExtensionList(EngineContext* ctx, char out[kLibraryExtensionMax + 2]);

// The directory text of a library's use-list block (NUL-terminated, inside
// code memory), or null when it has no block or the text is empty.
const char* getLibraryDirectory(EngineContext* ctx, int64_t library);

// Finds the next function header of a library text.
//
//  inOutPosition  -1 to start; on success the header's position. A
//                 position that holds a "function" or "define" statement is
//                 skipped with that statement (the scan then starts inside
//                 that function).
//  inOutLine      line of the byte at the position (null: start at 1);
//                 on success the header's line. "_pragma line N" is honoured.
//  outName ...    the function's name and, for class::name, its class (a
//                 class length of 0 when none); pointers into the text.
//  inOutPrivate, inOutHidden
//                 the states set by "private" / "public" and
//                 "hideimplementation", kept by the caller across calls.
//  strict         a statement outside any function is error 219.
//  quiet          errors are not recorded with their line.
//
// Answers 0 with the next header, 306 when there is none, 154 / 155 for bad
// headers, 161 for an include directive (includes are expanded when the
// text is read), 219 as above.
int scanFunctionHeader(EngineContext* ctx, const char* text, int64_t length,
                       int64_t* inOutPosition, int64_t* inOutLine, const char** outName,
                       int64_t* outNameLength, const char** outClassName, int64_t* outClassLength,
                       uint8_t* inOutPrivate, uint8_t* inOutHidden, uint8_t strict, uint8_t quiet);

// Declares the functions of a text in library (negative length: nothing to
// scan), after applying its use statements, then reads and declares every
// library still unread (code word -1), each read from the directory of path.
// Read errors of used libraries are answered after all the others were read;
// a library that fails to read counts as read.
int loadLibrarySource(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                      const char* path, int64_t firstLine, uint8_t reload, uint8_t strict);

// Declares like loadLibrarySource (reload on; strict unless lenient) and
// compiles every function of the text at once; then the pending functions
// of the libraries read meanwhile.
int compileLibrarySource(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                         const char* path, int64_t firstLine, uint8_t sandboxed, uint8_t lenient);

// Applies the text's `use` and `useifexists` statements to the library's
// use list. With reload, the functions of every used library lose their
// bytecode; with markForReading as well, the used library is read again by
// the current load.
int processUseStatements(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                         const char* path, int64_t firstLine, uint8_t reload,
                         uint8_t markForReading);

// Finds or creates the library entry of name (length -1: up to its first
// character that is not a letter, digit or underscore). A new entry is
// unread (-1), or read (0) with readFlag. 212 / 213 bad name, 206 when the
// table is full (it is not grown here).
int registerLibrary(EngineContext* ctx, const char* name, int64_t length, uint8_t readFlag,
                    int64_t* outIndex);

// Creates the library's use-list block (directory from path) or enlarges
// it; *inOutList and *inOutCapacity describe the list before and after.
// 6 when code memory is full.
int growUseList(EngineContext* ctx, int64_t library, int16_t** inOutList, int64_t* inOutCapacity,
                const char* path);

// Whether candidate stands in library's use list.
bool isLibraryUsed(EngineContext* ctx, int64_t library, int64_t candidate);

}  // namespace zem
