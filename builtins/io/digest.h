#pragma once
// Message digests (MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512), HMAC over
// any of them, and the builtins md5, sha1, sha2 and hmac.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// The state of any of the hash functions: chaining words, the buffered
// partial block, its fill count and the message length in bytes.
struct HashState {
    uint64_t h[8];
    uint8_t buffer[128];
    int64_t fill;
    uint64_t lengthLow;   // message length in bytes (low and high words)
    uint64_t lengthHigh;
};

// One row of the table of hash methods.
struct HashMethod {
    int32_t blockSize;   // bytes
    int32_t digestSize;  // bytes
    void (*init)(HashState* state);
    void (*update)(HashState* state, const uint8_t* bytes, int64_t count);
    void (*finish)(HashState* state);
    void (*output)(const HashState* state, uint8_t* out);
    void (*wipe)(HashState* state);
};

// Rows in this order: MD5, SHA-1, SHA-256, SHA-224, SHA-512, SHA-384.
enum HashMethodIndex : int {
    kHashMd5 = 0,
    kHashSha1 = 1,
    kHashSha256 = 2,
    kHashSha224 = 3,
    kHashSha512 = 4,
    kHashSha384 = 5,
};
const HashMethod* hashMethod(int index);

// One-shot digest of count bytes; out receives digestSize bytes.
void computeDigest(int index, const uint8_t* bytes, int64_t count, uint8_t* out);
// HMAC (RFC 2104) of a message under a key; out receives digestSize bytes.
void computeHmac(int index, const uint8_t* key, int64_t keyLength, const uint8_t* message,
                 int64_t messageLength, uint8_t* out);
// Lower-case hexadecimal text of bytes (2 * count characters, no NUL).
void digestToHex(const uint8_t* bytes, int64_t count, char* out);

// md5 ('5'), sha1 ('1'), sha2 ('2'): data [, type=..., variant=...].
int digestBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// hmac(method, key, message [, type=...]).
int hmacBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Writes the rows of the digest builtins into table from index `at`;
// returns the next free index.
int appendDigestBuiltins(BuiltinRecord* table, int at);

}  // namespace zem
