#pragma once
// Completion of the word before the caret in a command line: the longest
// continuation shared by every known name that begins with that word.

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace zem {

// Finds the continuation of the word that ends at caret (a byte offset in
// text, which holds length UTF-8 bytes). On success *outText points into the
// name the continuation came from (valid until the engine changes) and
// *outLength is its length; both are null/0 when nothing completes. Only
// reads the engine's state. Always answers 0.
int completeName(EngineContext* ctx, const char* text, int64_t length, int64_t caret,
                 const char** outText, int64_t* outLength);

// The same for a terminal's completion callback: data points to the host's
// EngineContext pointer (read at each call, since the block may move). True
// with the continuation in *out when something completes.
bool completeNameForTerminal(void* data, const char* text, int64_t length, int64_t caret,
                             std::string* out);

}  // namespace zem
