#pragma once
// Small helpers shared by the arithmetic, comparison, conversion and list
// builtins of this folder.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/engine.h"

namespace zem {
namespace arith {

inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTypedValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isListValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

// A double, single, integer, char or logical array.
inline bool isArrayDescriptor(const Word* d) {
    return isDoubleMatrix(d) ||
           (isTypedValue(d) && d[2] >= kKindNumeric && d[2] <= kKindLogical && d[1] >= 2);
}

// A value of a class (an object of a builtin or a user class).
inline bool isObjectDescriptor(const Word* d) {
    if (isListValue(d)) return d[2] < 0 || d[2] > kListSequence;
    if (isTypedValue(d)) return d[2] > kKindPendingNamed;
    return false;
}

// Element count of typed data {code, ndims, dims...}.
inline int64_t typedCount(const Word* p) {
    int64_t count = 1;
    for (int64_t i = 0; i < p[1]; ++i) count *= p[2 + i] < 0 ? 0 : p[2 + i];
    return count;
}

// A double rounded to single precision; values beyond the single range give
// the largest single or an infinity as round-to-nearest does, without the
// out-of-range conversion.
inline float toSingle(double x) {
    constexpr double kMax = double(FLT_MAX);
    constexpr double kHalfway = 0x1.ffffffp127;  // midway between FLT_MAX and 2^128
    if (std::isnan(x)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return std::signbit(x) ? -nan : nan;
    }
    if (x > kMax) return x >= kHalfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
    if (x < -kMax) return x <= -kHalfway ? -std::numeric_limits<float>::infinity() : -FLT_MAX;
    return static_cast<float>(x);
}

// True when x is a whole number (infinities included, NaN not). The test is
// exact: rounding x + 0.5 would misjudge odd values above 2^52.
inline bool isWholeNumber(double x) { return x == std::floor(x); }

// convertToLogical for the value at a depth, singles included: a single
// array is widened to double first, which keeps every element's truth.
inline int convertToLogicalValue(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if (isTypedValue(d) && d[2] == kKindNumeric && d[1] >= 1) {
        const Word code = valueData(ctx, depth)[0];
        if (code == kCodeSingle || code == kCodeComplexSingle) {
            if (int rc = convertToFloat(ctx, depth, 0, nullptr)) return rc;
        }
    }
    return convertToLogical(ctx, depth);
}

}  // namespace arith
}  // namespace zem
