#pragma once
// The function table at the front of code memory: one FunctionEntry per
// user function, library, global or persistent variable and class
// precedence relation; compilation of a function's source on demand;
// removal of old bytecode before a redefinition; lookup of a name as seen
// from one library; display names.
//
// Code memory, in 16-bit units from codeBase:
//   [0, 16 * functionCapacity)      the entries (16 units each)
//   [16 * functionCapacity, codeEnd) blocks on multiples of 4 units:
//                                   compiled functions (CodeHeader + code),
//                                   use-list blocks, class lists
//   free space, then the name pool growing down from the end.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// One entry: four words whose meaning depends on the first one.
//
//            kindName            library                   code                  classId
// function   name id (< 0)       library index + flags     > 0 CodeHeader offset name id of the
//                                                          -1 compile before the class of a method,
//                                                             current load ends  else 0
//                                                           0 compile at first call
// library    0                   name id (0 = base)        -1 unread, 0 read,    0
//                                                          > 0 use-list block
// variable   1                   name id of the variable   heap index of the     -1 global, else
//                                                          value, -1 unset       the index of the
//                                                                                declaring function
// relation   2                   class id of the declarer  offset of class list  1 superiorto,
//                                                                                0 inferiorto
struct FunctionEntry {
    Word kindName;
    Word library;
    Word code;
    Word classId;
};
static_assert(sizeof(FunctionEntry) == 32, "FunctionEntry is 4 words");

constexpr int64_t kEntryUnits = 16;  // code units per entry

enum : Word {
    kEntryLibrary = 0,
    kEntryVariable = 1,
    kEntryRelation = 2,
};

// Bits of the library word of a function entry.
constexpr Word kEntryLibraryMask = (Word(1) << 29) - 1;
constexpr Word kEntryHiddenBit = Word(1) << 29;     // hideimplementation
constexpr Word kEntrySandboxedBit = Word(1) << 30;
constexpr Word kEntryPrivateBit = Word(1) << 31;

// Code word of a function entry that has no bytecode.
constexpr Word kCodePending = -1;       // compile before the current load ends
constexpr Word kCodeAtFirstCall = 0;    // compile at its first call

// Owner word of a global variable entry (persistent ones hold the function).
constexpr Word kOwnerGlobal = -1;

// Entry i (no bounds check: callers test i against functionCount).
inline FunctionEntry* functionEntries(EngineContext* ctx) {
    return reinterpret_cast<FunctionEntry*>(ctx->codeBase);
}
inline bool isFunctionKind(const FunctionEntry& e) { return e.kindName < 0; }
inline bool isVariableKind(const FunctionEntry& e) { return e.kindName == kEntryVariable; }
// Entry index, or null when out of range.
FunctionEntry* getFunctionEntry(EngineContext* ctx, int64_t index);

// Free code units between codeEnd and the name pool:
// codeCapacity - (pool bytes) / 2 - codeEnd - 1 (never below 0).
int64_t freeCodeUnits(const EngineContext* ctx);

// ---------------------------------------------------------------------------
// Compiler hook point.
//
// The table compiles through two functions registered by the compiler:
//  - compile: compiles `text` (length bytes) for `library` into `code`
//    (capacity units; the CodeHeader first), allowHeaders telling whether the
//    text begins with a function header; gives the code length in units
//    (header included). functionIndex and firstLine are those of the entry.
//  - source: reads the source text of entry `index` into buffer (capacity
//    bytes), giving its length and the line it starts on in its file;
//    answers 223 when the source cannot be found, 3 when it does not fit.
// Until a compiler is registered, compiling answers 1000 ("ZEM:notSupported")
// and a missing source reader counts as source not found.
using CompileFunctionHook = int (*)(EngineContext* ctx, int64_t library, const char* text,
                                    int64_t length, uint8_t allowHeaders, uint16_t* code,
                                    int64_t capacity, int64_t* outCodeLength,
                                    int64_t functionIndex, int64_t firstLine);
using FunctionSourceHook = int (*)(EngineContext* ctx, int64_t index, char* buffer,
                                   int64_t capacity, int64_t* outLength, int64_t* outFirstLine);
// Process-wide; either may be null to unregister.
void setFunctionCompiler(CompileFunctionHook compile, FunctionSourceHook source);
CompileFunctionHook getCompileFunctionHook();
FunctionSourceHook getFunctionSourceHook();

// ---------------------------------------------------------------------------
// Table operations

// Makes room for more entries by moving the bytecode up; does nothing while
// code runs (codePosition.areaKind != 0) or when fewer than 32 units are free.
void growFunctionTable(EngineContext* ctx);

// Finds or creates the entry of name (and class; className null or
// classLength 0 for none) in `library`; lengths negative = NUL-terminated.
// A public function already defined in previousLibrary (0 none) moves to
// `library`. Errors: 206 table full, interning errors.
int defineFunctionEntry(EngineContext* ctx, const char* name, int64_t nameLength,
                        const char* className, int64_t classLength, int64_t library,
                        uint8_t isPrivate, uint8_t sandboxed, uint8_t hidden,
                        int64_t previousLibrary, int64_t* outIndex);

// Compiles entry `index` from text (null: read its source through the hook)
// into code memory. 207 for an entry already compiled; 122 for a source that
// cannot be found; a failure leaves the code word 0.
int compileFunctionEntry(EngineContext* ctx, int64_t index, const char* text, int64_t length,
                         uint8_t allowHeaders, int64_t firstLine);

// Compiles text as the body of "_d_" in the base library.
int compileTemporaryFunction(EngineContext* ctx, const char* text, int64_t length);

// Drops the bytecode of one function, moving later blocks down and fixing
// every code word that pointed above it; the entry's code word becomes 0.
void removeFunctionCode(EngineContext* ctx, int64_t index);

// Compiles every function entry whose code word is -1 (and 0 with the flag).
int compilePendingFunctions(EngineContext* ctx, uint8_t alsoUncompiled);

// Leaves only the base library entry; all bytecode is gone.
void resetFunctionTable(EngineContext* ctx);

// Index of the entry of name (and class) visible from library, -1 none.
// Names are cut at their first character that is not a letter, digit or
// underscore; nameLength < 0: NUL-terminated. classLength < 0: any class;
// className null or classLength 0: no class (a constructor class::class is
// still found by its plain name).
// With searchUseList the library's use list is searched after it, last slot
// first. outClassId (optional) receives the class word of the match.
int64_t findFunctionEntry(EngineContext* ctx, const char* name, int64_t nameLength,
                          const char* className, int64_t classLength, int64_t library,
                          uint8_t searchUseList, int64_t* outClassId);

// A plain name or class::name (a single ':' never matches), with the use list.
int64_t findFunctionByQualifiedName(EngineContext* ctx, const char* text, int64_t length,
                                    int64_t library);

// Name of an entry (not NUL-terminated): function name, library name or
// "(base)", variable name, class of a relation. 121 for a bad index.
int getFunctionName(EngineContext* ctx, int64_t index, const char** outText, int64_t* outLength);

// Writes "library/[.]class::name" into a 100-byte buffer from *inOutPosition,
// NUL-terminated, advancing the position; "(none)" for a negative index.
constexpr int64_t kLibraryNameBufferSize = 100;
void getFunctionLibraryName(EngineContext* ctx, int64_t index, char* buffer,
                            int64_t* inOutPosition);

// nargin and nargout of the callable value at depth: a function name (char
// row of at most 32 characters), an inline function or a function reference.
int getCallableArity(EngineContext* ctx, int64_t depth, int64_t classId, int64_t library,
                     int64_t* outNargin, int64_t* outNargout);

// Class list {count, ids...} of a relation entry, or null.
const uint16_t* getRelationClassList(EngineContext* ctx, const FunctionEntry& e);

// Use list of a library (int16 entry indexes, -1 a free slot) and its
// capacity; null when the library has no use-list block.
const int16_t* getUseList(EngineContext* ctx, int64_t library, int64_t* outCapacity);

}  // namespace zem
