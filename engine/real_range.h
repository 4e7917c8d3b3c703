#pragma once
// Arithmetic of real ranges start:step:end, shared by the colon operator
// and the counting loops so that both give the same values: the element
// count comes from the lifted quotient, and element k is start + k·step,
// computed afresh (never accumulated), the last one never beyond the end.

#include <cmath>
#include <cstdint>

namespace zem {

// 1 + 1000·2^-52: lifts a quotient that rounding left just below a whole
// count over it.
constexpr double kRangeCountFactor = 1.0 + 1000.0 * 2.220446049250313e-16;

// The lifted quotient ((end - start) + step) / step · (1 + 1000·2^-52) of
// start:step:end, whose floor is the element count: below 1 or NaN when
// the range is empty, +inf when it never ends (a step of 0 towards the
// end, an infinite end). Element k exists when k + 1 <= the quotient (k a
// whole number), which asks no floor.
inline double realRangeQuotient(double start, double step, double end) {
    return (((end - start) + step) / step) * kRangeCountFactor;
}

// The quotient of a range with the step 1: the division by 1 is exact and
// left out.
inline double realUnitRangeQuotient(double start, double end) {
    return ((end - start) + 1.0) * kRangeCountFactor;
}

// The element count of start:step:end as a double (see realRangeQuotient).
inline double realRangeCount(double start, double step, double end) {
    return std::floor(realRangeQuotient(start, step, end));
}

// Element k (0-based) of a range; `last` when k is its last element, which
// is held at the end when the product carries it past.
inline double realRangeElement(double start, double step, double end, double k, bool last) {
    if (k == 0) return start;
    const double x = start + k * step;
    if (last && (step > 0 ? x > end : step < 0 && x < end)) return end;
    return x;
}

// The count and the last element of start:step:end, as a counting loop
// keeps them once it has begun: *count is 0 for an empty range and +inf for
// one without end (whose loop keeps going with start + k·step).
inline void realRangeLimits(double start, double step, double end, bool unit, double* count,
                            double* last) {
    const double c =
        std::floor(unit ? realUnitRangeQuotient(start, end) : realRangeQuotient(start, step, end));
    *count = c >= 1 ? c : 0;  // NaN: no element
    *last = *count >= 1 && !std::isinf(*count) ? realRangeElement(start, step, end, *count - 1, true)
                                              : start;
}

// Element k of a range whose count less 1 and last element are known (k
// not above countLess1).
inline double realRangeElementOf(double start, double step, double countLess1, double last,
                                 double k) {
    if (k < countLess1) return k == 0 ? start : start + k * step;
    return last;
}

}  // namespace zem
