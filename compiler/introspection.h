#pragma once
// Builtins that look at the engine itself: info (banner and listings),
// inmem, memory, which, isglobal, iskeyword, the platform tests, help and
// lookfor, hasfeature and experimentalcommand; the keyword table shared
// with name completion.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// The reserved words of ZEM, in table order.
constexpr int kKeywordCount = 32;
extern const char* const keywordTable[kKeywordCount];
// True when name (length bytes) is a keyword (case matters).
bool isKeyword(const char* name, int64_t length);

// Writes a byte count with its unit: bytes below 64 KB, KB below 64 MB, MB
// below 64 GB, else GB (integer division by the unit).
int writeMemorySize(EngineContext* ctx, int64_t fd, int64_t bytes);

// The table of these builtins, ended by an empty row.
const BuiltinRecord* introspectionBuiltinTable();

// Optional native libraries: built in but registered only on request.
struct OptionalLibrary {
    const BuiltinRecord* table;
    const char* name;
};
// The list, ended by a pair of null pointers.
const OptionalLibrary* optionalLibraries();
// Registers the optional library of that exact name (appended to the
// context's list). 109 for an unknown name; an entry without a table does
// nothing; 600 when the table is already registered.
int installOptionalLibrary(EngineContext* ctx, const OptionalLibrary* list, const char* name,
                           int64_t nameLength);
// True when a row of a registered table is named "=" followed by name.
bool hasFeatureRecord(EngineContext* ctx, const char* name, int64_t length);

// Help text search (help.cpp).
// Position of the help comment of the entry `name` in a help-file text, or
// -1. The first line never holds an entry.
int64_t findHelpEntry(const char* text, int64_t length, const char* name, int64_t nameLength);
// Position after the header line of a function source (a line ending in
// "..." continues on the next); line ends that follow are skipped too.
int64_t skipFunctionHeaderLine(const char* text, int64_t length);

// Builtins of help.cpp.
int helpBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int lookforBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// Builtins of optional.cpp.
int hasfeatureBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int experimentalcommandBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout,
                               intptr_t data);

}  // namespace zem
