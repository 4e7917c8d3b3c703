#pragma once
// Pseudo-random number generators. Five generators, selected by type, each
// advancing the small state kept in EngineContext::rng and producing 32-bit
// words; doubles are formed from the words (uniform, normal or raw).
// Nothing here allocates; only the name lookup can report an error.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

enum : int64_t {
    kRngKiss = 1,
    kRngOriginal = 2,
    kRngMcg16807 = 3,
    kRngOverton32 = 4,
    kRngMwc = 5,
};
constexpr int64_t kRngTypeCount = 6;  // table entries, entry 0 included

// Kinds of rngDrawDouble.
enum : int {
    kRngDrawUniform = 0,
    kRngDrawNormal = 1,
    kRngDrawRaw = 2,
    kRngDrawDivisor = 3,
};

// One generator: its type, its name and the number by which a raw word is
// divided to give a uniform value (also reported as the largest raw value).
struct RngTypeRecord {
    int64_t type;
    const char* name;  // null for entry 0
    double divisor;
};

// Indexed by type; entry 0 is a placeholder that is never selected.
extern const RngTypeRecord kRngTypes[kRngTypeCount];

// Default seed words by position (s0..s3).
extern const uint32_t kRngDefaultSeeds[4];

// Record of a type; entry 0 for a type outside 1..5.
const RngTypeRecord& rngTypeRecord(int64_t type);

// Selects kiss with the four default seed words.
void rngReset(EngineContext* ctx);

// Looks up a generator name ("default" is a second name of kiss). A length
// >= 0 is the byte length, a negative one means NUL-terminated. Exact and
// case-sensitive. Returns 0 with *outType set, or kErrUnknownOpt with
// nothing written.
int rngTypeFromName(const char* name, int64_t length, int64_t* outType);

// Makes type current (0 keeps the current type), clears the four state
// words and seeds them from count words by the rules of the current type.
// words may be null when count is 0; extra words are ignored. mcg16807
// takes its default seed for a word that would fix its stream at 2^31 - 1
// (a multiple of 2^31 - 1 when read as a signed 32-bit integer, 0 included).
void rngSeed(EngineContext* ctx, int64_t type, const uint32_t* words, int64_t count);

// Advances the current generator one step and returns its output word;
// 0 with no change for a type outside 1..5.
uint32_t rngNextUint32(EngineContext* ctx);

// kind 0: uniform (word / divisor); 1: standard normal by Box-Muller from two
// uniform draws, always finite (a zero first word is drawn again); 2: the
// raw word; 3: the divisor (no draw); other: 0.0.
double rngDrawDouble(EngineContext* ctx, int kind);

}  // namespace zem
