#include "kernels/rng.h"

#include <cmath>

namespace zem {

const RngTypeRecord kRngTypes[kRngTypeCount] = {
    {0, nullptr, 1.0},
    {kRngKiss, "kiss", 4294967296.0},
    {kRngOriginal, "original", 4294967296.0},
    {kRngMcg16807, "mcg16807", 2147483647.0},
    {kRngOverton32, "overton32", 4294967296.0},
    {kRngMwc, "mwc", 4294967296.0},
};

const uint32_t kRngDefaultSeeds[4] = {362436069u, 521288629u, 380116160u, 123456789u};

namespace {

constexpr uint32_t kMcgDefaultSeed = 1144108930u;
constexpr uint32_t kOvertonBase[3] = {735593496u, 1640766258u, 481793190u};
constexpr double kTwoPi = 6.283185307179586;

uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
uint32_t rotr(uint32_t x, int r) { return (x >> r) | (x << (32 - r)); }

// The multiply-with-carry pair shared by kiss and mwc; returns their output.
uint32_t stepMwcPair(uint32_t* s) {
    s[0] = 36969u * (s[0] & 0xFFFFu) + (s[0] >> 16);
    s[1] = 18000u * (s[1] & 0xFFFFu) + (s[1] >> 16);
    return (s[0] << 16) + s[1];
}

constexpr int64_t kMcgModulus = 2147483647;

// True when the state word, read as a signed 32-bit integer, is a multiple
// of the modulus.
bool isMcgFixedPoint(uint32_t word) {
    const int64_t x = word >= 0x80000000u ? int64_t(word) - 4294967296 : int64_t(word);
    return x % kMcgModulus == 0;
}

// A uniform draw in (0, 1] for the logarithm of Box-Muller: a zero word is
// drawn again. A generator stuck at zero (overton32 seeded with zero words
// yields nothing else) would loop forever, so after a bounded number of
// zero words the smallest positive step is taken instead.
double drawPositiveUniform(EngineContext* ctx, double divisor) {
    constexpr int kMaxZeroRedraws = 64;
    for (int k = 0; k <= kMaxZeroRedraws; ++k) {
        const uint32_t w = rngNextUint32(ctx);
        if (w != 0) return double(w) / divisor;
    }
    return 1.0 / divisor;
}

bool sameText(const char* a, int64_t length, const char* b) {
    int64_t k = 0;
    for (; k < length; ++k) {
        if (b[k] == '\0' || a[k] != b[k]) return false;
    }
    return b[k] == '\0';
}

}  // namespace

const RngTypeRecord& rngTypeRecord(int64_t type) {
    if (type < 1 || type >= kRngTypeCount) return kRngTypes[0];
    return kRngTypes[type];
}

void rngReset(EngineContext* ctx) {
    ctx->rng.type = kRngKiss;
    for (int k = 0; k < 4; ++k) ctx->rng.s[k] = kRngDefaultSeeds[k];
}

int rngTypeFromName(const char* name, int64_t length, int64_t* outType) {
    if (name == nullptr) return kErrUnknownOpt;
    if (length < 0) {
        length = 0;
        while (name[length] != '\0') ++length;
    }
    if (sameText(name, length, "default")) {
        *outType = kRngKiss;
        return kOk;
    }
    for (int64_t t = 1; t < kRngTypeCount; ++t) {
        if (sameText(name, length, kRngTypes[t].name)) {
            *outType = kRngTypes[t].type;
            return kOk;
        }
    }
    return kErrUnknownOpt;
}

void rngSeed(EngineContext* ctx, int64_t type, const uint32_t* words, int64_t count) {
    RngState& r = ctx->rng;
    if (type != 0) r.type = type;
    for (int k = 0; k < 4; ++k) r.s[k] = 0;
    if (words == nullptr || count < 0) count = 0;

    switch (r.type) {
    case kRngKiss:
    case kRngMwc: {
        const int64_t used = r.type == kRngKiss ? 4 : 2;
        for (int64_t k = 0; k < used; ++k) {
            if (k < count) r.s[k] = words[k];
            if (r.s[k] == 0) r.s[k] = kRngDefaultSeeds[k];
        }
        break;
    }
    case kRngOriginal:
        for (int64_t k = 0; k < 2 && k < count; ++k) r.s[k] = words[k];
        if (r.s[1] == 0) r.s[1] = 1;
        break;
    case kRngMcg16807:
        // A word congruent to 0 modulo 2^31 - 1 (0 itself, 2147483647, and
        // 0x80000001 read as -2147483647) is a fixed point of the recurrence:
        // the stream would stay at 2^31 - 1 and every uniform draw would be
        // exactly 1. Such words take the default seed, as 0 does.
        r.s[0] = (count > 0 && !isMcgFixedPoint(words[0])) ? words[0] : kMcgDefaultSeed;
        break;
    case kRngOverton32:
        if (count == 0) {
            for (int k = 0; k < 3; ++k) r.s[k] = kOvertonBase[k];
        } else if (count == 1) {
            const uint32_t w = words[0];
            r.s[0] = (w & 0xFFFFFFu) + kOvertonBase[0];
            r.s[1] = (w & 0xFFFFFu) + kOvertonBase[1];
            r.s[2] = (w >> 13) + kOvertonBase[2];
        } else {
            for (int64_t k = 0; k < 3 && k < count; ++k) r.s[k] = words[k];
        }
        break;
    default:
        break;  // unknown type: the words stay 0
    }
}

uint32_t rngNextUint32(EngineContext* ctx) {
    uint32_t* s = ctx->rng.s;
    switch (ctx->rng.type) {
    case kRngKiss: {
        s[3] ^= s[3] << 17;
        s[3] ^= s[3] >> 13;
        s[3] ^= s[3] << 5;
        s[2] = 69069u * s[2] + 1234567u;
        const uint32_t mwc = stepMwcPair(s);
        return (s[2] ^ mwc) + s[3];
    }
    case kRngOriginal:
        s[0] = 1664525u * s[0] + 1013904223u;
        s[1] ^= s[1] << 13;
        s[1] ^= s[1] >> 17;
        s[1] ^= s[1] << 5;
        return s[1] ^ s[0];
    case kRngMcg16807: {
        // Schrage's method; the state word is read as a signed 32-bit value.
        // Every intermediate fits in 32 bits, so 64-bit arithmetic gives the
        // same results without any risk of overflow.
        const int64_t x0 = s[0] >= 0x80000000u ? int64_t(s[0]) - 4294967296 : int64_t(s[0]);
        const int64_t hi = x0 / 127773;  // truncating
        const int64_t lo = x0 - hi * 127773;
        int64_t x = 16807 * lo - 2836 * hi;
        if (x <= 0) x += kMcgModulus;
        s[0] = uint32_t(x);
        return s[0];
    }
    case kRngOverton32:
        s[0] = rotr(s[0] * 2648253259u, 14);
        s[2] = rotl(s[2] * 1834882833u, 15);
        s[1] = rotl(s[1] * 773663125u, 16);
        return s[2] + s[1] + s[0];
    case kRngMwc:
        return stepMwcPair(s);
    default:
        return 0;
    }
}

double rngDrawDouble(EngineContext* ctx, int kind) {
    const double divisor = rngTypeRecord(ctx->rng.type).divisor;
    switch (kind) {
    case kRngDrawUniform:
        return double(rngNextUint32(ctx)) / divisor;
    case kRngDrawNormal: {
        // A zero first draw would make the logarithm infinite (and the
        // product NaN when the sine is 0): it is drawn again.
        const double u1 = drawPositiveUniform(ctx, divisor);
        const double u2 = double(rngNextUint32(ctx)) / divisor;
        const double angle = kTwoPi * u2;
        const double radius = std::sqrt(-2.0 * std::log(u1));
        return std::sin(angle) * radius;
    }
    case kRngDrawRaw:
        return double(rngNextUint32(ctx));
    case kRngDrawDivisor:
        return divisor;
    default:
        return 0.0;
    }
}

}  // namespace zem
