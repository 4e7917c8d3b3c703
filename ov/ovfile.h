#pragma once
// OV files: compiling the text of an OV file (or of a ZEM library or script
// handed over in its place) into a new instance with its declarations,
// handler code and library; opening documents (OV files and OV data files);
// giving an instance its data (input handler or the generated default input
// function); compiling an instance's functions again.
//
// An OV file is read declaration by declaration. Handler statements become
// code values compiled in the instance's own engine library "_OV_<name>",
// whose OV variables the "+genericFun0" hook resolves while compileTarget
// points at the payload being built. Every operation takes the address of
// the block pointer; nothing is kept as an address into the block across a
// call that may grow it.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// The head of the generated _menuFlags function takes the first 4096 bytes
// of its text buffer; the body follows. A buffer smaller than
// kMenuFlagsMinBuffer bytes means no _menuFlags for the file.
constexpr int64_t kMenuFlagsHeadBytes = 4096;
constexpr int64_t kMenuFlagsMinBuffer = 8200;

// Compiles an OV file into a new instance (its id in *outId), or a plain ZEM
// library (into the base library; *outId -1), or a script instance when the
// text is not an OV file but compiles as ZEM.
//   name, nameLength  the file name (nameLength < 0: NUL-terminated; null:
//                     no name, the instance id names the library)
//   path              the file's path, or null
//   text              the file's text; null: read the file by name through
//                     the "+readlib" hooks (no extension, path as hint); a
//                     text read so must be an OV file: a library, a text
//                     without declarations and one that fails before its
//                     first declaration (a script) give 10058
//   data              data text for the input handler, or null
//   defer             store function blocks and use statements without
//                     compiling them (flag 0x20 compiles them later)
// A failure leaves no instance and no section; overflow codes are retried by
// loadOVFile after growing the block.
int parseOVFile(OVMemory** memory, int64_t* outId, const char* name, int64_t nameLength,
                const char* path, const char* text, int64_t textLength, const char* data,
                int64_t dataLength, bool defer);

// The name of an instance's library: "_OV_" + the name up to its first "."
// (other characters than letters, digits and "_" made "_"; the instance id
// without a name). A name up to its first "." longer than 28 characters,
// which would pass the engine's 32-byte limit of names, gives its first 19
// characters, "_" and 8 hex digits of a hash (FNV-1a) of all of it. Writes
// the NUL-terminated name and answers its length.
constexpr int64_t kInstanceLibraryNameBytes = 40;
int64_t instanceLibraryName(int64_t instanceId, const char* name, int64_t nameLength,
                            char out[kInstanceLibraryNameBytes]);

// Finds or registers the instance's library (instanceLibraryName).
// *outUseText receives "use " + the library name (NUL-terminated, at most
// 48 bytes).
int makeInstanceLibrary(OVMemory* memory, int64_t instanceId, const char* name,
                        int64_t nameLength, char outUseText[48], int64_t* outLibrary);

// Variables of the instance's make handlers that depend on themselves: those
// in a strongly connected component of more than one node of the graph
// input -> make handler -> output (Tarjan's search in a buffer of the
// engine's free data stack, linear in the variables and handler inputs and
// outputs; 3 when it does not fit; no buffer without make handlers).
// Writes "Circular make dependence for the following variable(s):" and
// the names to fd 2 and answers 10007 when there is a cycle.
int checkMakeDependencies(OVMemory* memory, int64_t instanceId);

// Opens a document: 10059 for a library file name ("zmk"); a text that
// begins with "%OV " and a name (more than 4 bytes) is a data file for that
// OV file (read by name, the whole text as data, *outDataFile 1); the name
// must be a plain file name, without folder and without the library
// extension, and the text found must be an OV file (10058 otherwise).
// Anything else is an OV file (*outDataFile 0).
int openOVDocument(OVMemory** memory, int64_t* outId, const char* name, int64_t nameLength,
                   const char* path, const char* text, int64_t textLength, uint8_t* outDataFile);

// parseOVFile, not deferred, growing the block and compiling again after an
// overflow code while the block grows. In single-instance mode the one open
// instance is closed and the block partitioned again first.
int loadOVFile(OVMemory** memory, int64_t* outId, const char* name, int64_t nameLength,
               const char* path, const char* text, int64_t textLength, const char* data,
               int64_t dataLength);

// Compiles the instance's use statements and its function block into its
// library (errors reported on fd 2), clears flag 0x20 and sets 0x10.
int compileInstanceFunctions(OVMemory** memory, int64_t instanceId);

// Gives the instance its data: its input handler reads them from the input
// channel, or else the default input function _d_ assigns them.
int runInputHandler(OVMemory** memory, int64_t instanceId, const char* data, int64_t length);
// Compiles _d_ from the data (see the data-file format).
int buildDefaultInputFunction(OVMemory* memory, int64_t instanceId, const char* data,
                              int64_t length);
// Runs _d_ (always sandboxed: saved values are dumps, never programs),
// removes it and assigns what the data assigned.
int runDefaultInputFunction(OVMemory** memory, int64_t instanceId);
// True when the top value is the char row "_undef", which is then dropped.
bool popIfUndef(zem::EngineContext* ctx);

// The OV-file rows of the application library "!Orvaline": the "+readlib"
// hook serving open OV files' function blocks as "_OV_<name>" libraries,
// `ovload` and `ovvariables`.
const zem::BuiltinRecord* ovFileBuiltinTable();

}  // namespace orv
