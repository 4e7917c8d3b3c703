#pragma once
// base64 and base32 coding of bytes (standard alphabets, '=' padding, a line
// feed after every 60 or 56 characters) and the builtins that expose them.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Encode count bytes as text at destination. True, or false when the text
// (with one byte to spare) does not fit in capacity bytes.
bool encodeBase64(const uint8_t* bytes, int64_t count, char* destination, int64_t capacity,
                  int64_t* outLength);
bool encodeBase32(const uint8_t* bytes, int64_t count, char* destination, int64_t capacity,
                  int64_t* outLength);

// Decode one group at *position (ignored characters skipped), writing its
// bytes to destination (room for 3 or 5) and their count to *outCount.
void decodeBase64Group(const char* text, int64_t length, int64_t* position, uint8_t* destination,
                       int64_t* outCount);
void decodeBase32Group(const char* text, int64_t length, int64_t* position, uint8_t* destination,
                       int64_t* outCount);

// Decode a whole text; stop after a short group. True, or false when the
// destination cannot take the next group (3 or 5 bytes).
bool decodeBase64(const char* text, int64_t length, uint8_t* destination, int64_t capacity,
                  int64_t* outLength);
bool decodeBase32(const char* text, int64_t length, uint8_t* destination, int64_t capacity,
                  int64_t* outLength);

// Takes the bytes of the argument at depth: a char array narrowed in place to
// its low bytes, or the data of an integer-class numeric or logical array
// (every byte of every element, in storage order). 47 for anything else.
int getByteArgument(EngineContext* ctx, int64_t depth, const uint8_t** outBytes,
                    int64_t* outCount);

// base64encode ('e'), base64decode ('d'), base32encode ('E'),
// base32decode ('D'): one argument, one char row result.
int baseCodingBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The table of the text-encoding builtins of this folder (base64/base32, bit
// operations, digests) in library "!ZEM". The host registers it.
const BuiltinRecord* textEncodingBuiltinTable();

}  // namespace zem
