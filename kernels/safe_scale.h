#pragma once
// Scaling by powers of two for the kernels that square entries or form
// norms (Schur forms, Hessenberg reductions, eigenvalue iterations, singular
// values). A matrix whose largest entry lies outside
// [2^-kSafeScaleExponent, 2^kSafeScaleExponent] is multiplied on entry by a
// power of two that brings its largest entry just inside that range, and the
// results that scale with it (eigenvalues, singular values, the Schur or
// Hessenberg factor) are multiplied back on return. A power of two changes
// no digit: only entries so much smaller than the largest that they leave
// the range of doubles are affected, as they would be in any product with
// the largest one. Inside the range (every ordinary matrix) nothing is
// touched, and the check costs one pass over the entries.

#include <cmath>
#include <cstdint>

namespace zem {

// Inside 2^+-128 a product of four entries, and a sum of squares over any
// matrix that fits in memory, stays far from overflow and from the
// subnormal range.
constexpr int kSafeScaleExponent = 128;

// The largest |x| of count entries (re, and im when non-null); NaN when one
// is NaN.
inline double largestMagnitude(const double* re, const double* im, int64_t count) {
    double big = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        const double a = std::fabs(re[i]);
        if (a > big || a != a) big = a;
        if (im != nullptr) {
            const double b = std::fabs(im[i]);
            if (b > big || b != b) big = b;
        }
        if (big != big) return big;
    }
    return big;
}

// The exponent k for which big*2^k lies inside the safe range (just inside
// its nearer bound); 0 when big already does, or is zero, infinite or NaN.
inline int safeScaleExponent(double big) {
    if (!(big > 0.0) || std::isinf(big)) return 0;
    int e = 0;
    std::frexp(big, &e);  // 2^(e-1) <= big < 2^e
    if (e > kSafeScaleExponent) return kSafeScaleExponent - e;
    if (e - 1 < -kSafeScaleExponent) return -kSafeScaleExponent - (e - 1);
    return 0;
}

// x[0 .. count) *= 2^k, exactly unless a result leaves the normal range.
inline void scaleByPowerOfTwo(double* x, int64_t count, int k) {
    if (k == 0 || x == nullptr) return;
    // 2^k itself must be a normal double: split larger exponents in two.
    while (k > 1000 || k < -1000) {
        const int step = k > 0 ? 1000 : -1000;
        const double f = std::ldexp(1.0, step);
        for (int64_t i = 0; i < count; ++i) x[i] *= f;
        k -= step;
    }
    const double f = std::ldexp(1.0, k);
    for (int64_t i = 0; i < count; ++i) x[i] *= f;
}

}  // namespace zem
