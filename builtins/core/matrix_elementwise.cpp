// Element-wise product, quotients and power for the matrix operators'
// scalar and non-double cases: class unification, scalar expansion and the
// real, complex, single and integer arithmetic of the four operations.

#include "builtins/core/matrix_elementwise.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zem {

namespace {

constexpr double kPi = 3.141592653589793;

inline bool isIntegral(double y) { return roundHalfUp(y) == y; }

// Even for the power rules: an integer whose remainder by 2 is 0; infinities
// and every value from 2^53 on count as even.
inline bool isEvenIntegral(double y) { return std::isinf(y) || std::fmod(y, 2.0) == 0; }

// x^y for real operands when the result stays real; false when it needs a
// complex result (negative or NaN base with a non-integer exponent).
inline bool realPower(double x, double y, double* out) {
    if (x >= 0) {
        *out = std::pow(x, y);
        return true;
    }
    if (!isIntegral(y)) return false;
    const double p = std::pow(std::fabs(x), y);
    *out = isEvenIntegral(y) ? p : -p;
    return true;
}

// Smith's division (a + bi) / (c + di), with the zero-divisor rules.
inline void complexDivide(double a, double b, double c, double d, bool xReal, double* re,
                          double* im) {
    if (std::fabs(c) > std::fabs(d)) {
        const double r = d / c;
        const double t = 1.0 / (r * d + c);
        *re = (a + r * b) * t;
        *im = (b - r * a) * t;
    } else if (d != 0) {
        const double r = c / d;
        const double t = 1.0 / (r * c + d);
        *re = (r * a + b) * t;
        *im = (r * b - a) * t;
    } else if (xReal) {
        // A real dividend over a zero divisor: +Inf times the dividend.
        *re = std::numeric_limits<double>::infinity() * a;
        *im = 0;
    } else if (b == 0) {
        *re = a / c;
        *im = 0;
    } else {
        *re = std::nan("");
        *im = std::nan("");
    }
}

struct Args {
    int64_t ndims = 2;
    int64_t dims[kMaxDims] = {1, 1};
    int64_t count = 1;
    double* dr[2] = {nullptr, nullptr};
    double* di[2] = {nullptr, nullptr};
    float* sr[2] = {nullptr, nullptr};
    float* si[2] = {nullptr, nullptr};
    void* in[2] = {nullptr, nullptr};
    int64_t width[2] = {0, 0};
    uint8_t isUnsigned[2] = {0, 0};
    uint8_t nonScalar[2] = {0, 0};
};

// Floating-point element loop for doubles (T = double) and singles
// (T = float). Operands are indexed 0 (x) and 1 (y) after the role exchange.
template <typename T>
int floatLoop(EngineContext* ctx, char op, const T* xr, const T* xi, const T* yr, const T* yi,
              int64_t sx, int64_t sy, const Args& a) {
    const bool complex = xi != nullptr || yi != nullptr;
    T* rr = nullptr;
    T* ri = nullptr;
    int rc = 0;
    if constexpr (sizeof(T) == 8) {
        rc = pushNewArray(ctx, a.ndims, a.dims, &rr, complex ? &ri : nullptr);
    } else {
        rc = pushNewSingleArray(ctx, a.ndims, a.dims, &rr, complex ? &ri : nullptr);
    }
    if (rc != 0) return rc;
    const int64_t n = a.count;
    // A double exponent that is one scalar 2 or a scalar integer takes the
    // real route for every element.
    const bool scalarY = sy == 0 && n > 0;
    const bool squareY = sizeof(T) == 8 && scalarY && yi == nullptr && double(yr[0]) == 2.0;
    for (int64_t k = 0; k < n; ++k) {
        const double xre = double(xr[k * sx]);
        const double xim = xi ? double(xi[k * sx]) : 0.0;
        const double yre = double(yr[k * sy]);
        const double yim = yi ? double(yi[k * sy]) : 0.0;
        double re = 0;
        double im = 0;
        switch (op) {
        case '*':
            re = xre * yre - xim * yim;
            im = xre * yim + xim * yre;
            if (!xi) {
                re = xre * yre;
                im = xre * yim;
            } else if (!yi) {
                re = xre * yre;
                im = xim * yre;
            }
            break;
        case '/':
            if (!yi) {
                re = xre / yre;
                im = xim / yre;
            } else {
                complexDivide(xre, xim, yre, yim, xi == nullptr, &re, &im);
            }
            break;
        default:  // '^'
            if (complex) {
                if (!yi && squareY) {
                    re = xre * xre - xim * xim;
                    im = 2 * xre * xim;
                } else {
                    matrixComplexPower(xre, xim, yre, yim, &re, &im);
                }
            } else if (squareY) {
                re = xre * xre;
            } else if (!realPower(xre, yre, &re)) {
                if (ri == nullptr) {
                    void* p = nullptr;
                    if (int e = makeTopComplex(ctx, &p)) return e;
                    ri = static_cast<T*>(p);
                }
                matrixComplexPower(xre, 0, yre, 0, &re, &im);
            }
            break;
        }
        rr[k] = T(re);
        if (ri) ri[k] = T(im);
    }
    return 0;
}

inline void storeInteger(void* data, int64_t index, int64_t width, uint64_t v) {
    uint8_t* p = static_cast<uint8_t*>(data) + index * width;
    switch (width) {
    case 1: { const uint8_t b = uint8_t(v); std::memcpy(p, &b, 1); break; }
    case 2: { const uint16_t b = uint16_t(v); std::memcpy(p, &b, 2); break; }
    case 4: { const uint32_t b = uint32_t(v); std::memcpy(p, &b, 4); break; }
    default: std::memcpy(p, &v, 8); break;
    }
}

int integerLoop(EngineContext* ctx, char op, int ix, int iy, int64_t sx, int64_t sy,
                const Args& a) {
    if (op == '^') return kErrBadArg;
    const int64_t w = a.width[0];
    const bool u = a.isUnsigned[0] != 0;
    void* out = nullptr;
    if (int rc = pushIntegerArray(ctx, a.ndims, a.dims, w, u ? 1 : 0, &out)) return rc;
    for (int64_t k = 0; k < a.count; ++k) {
        const int64_t x = readIntegerElement(a.in[ix], k * sx, w, u);
        const int64_t y = readIntegerElement(a.in[iy], k * sy, w, u);
        uint64_t r = 0;
        if (op == '*') {
            r = uint64_t(x) * uint64_t(y);
        } else if (y == 0) {
            r = 0;
        } else if (u) {
            r = uint64_t(x) / uint64_t(y);
        } else if (y == -1) {
            r = uint64_t(0) - uint64_t(x);  // wraps for the most negative value
        } else {
            r = uint64_t(x / y);
        }
        storeInteger(out, k, w, r);
    }
    return 0;
}

}  // namespace

double roundHalfUp(double x) {
    const double r = std::floor(x);
    // x - r is exact for every finite x; an infinity or NaN stays itself.
    return x - r >= 0.5 ? r + 1 : r;
}

void matrixComplexPower(double a, double b, double c, double d, double* outRe, double* outIm) {
    if (c == 0 && d == 0) {
        *outRe = 1;
        *outIm = 0;
        return;
    }
    if (a == 0 && b == 0) {
        *outRe = 0;
        *outIm = 0;
        return;
    }
    double l = 0;
    double t = 0;
    if (b == 0 && a >= 0) {
        l = std::log(a);
    } else if (b == 0) {
        l = std::log(-a);
        t = kPi;
    } else {
        l = 0.5 * std::log(a * a + b * b);
        t = std::atan2(b, a);
    }
    const double m = std::exp(l * c - t * d);
    const double phi = t * c + l * d;
    *outRe = m * std::cos(phi);
    *outIm = m * std::sin(phi);
}

int matrixElementwiseOperator(EngineContext* ctx, char op) {
    if (op != '*' && op != '/' && op != '\\' && op != '^') return kErrIllegal;
    if (ctx->descriptorTop < 6) return kErrWrongType47;
    int rc = unifyNumericClass(ctx, 2);
    if (rc == kErrWrongType) return kErrWrongType47;
    if (rc != 0) return rc;
    Args a;
    rc = getElementwiseArgs(ctx, 2, &a.ndims, a.dims, &a.count, a.dr, a.di, a.sr, a.si, a.in,
                            a.width, a.isUnsigned, a.nonScalar);
    if (rc == kErrWrongType) return kErrWrongType47;
    if (rc != 0) return rc;
    int ix = 0;
    int iy = 1;
    if (op == '\\') {
        ix = 1;
        iy = 0;
        op = '/';
    }
    const int64_t sx = a.nonScalar[ix] ? 1 : 0;
    const int64_t sy = a.nonScalar[iy] ? 1 : 0;
    if (a.dr[0] && a.dr[1]) {
        rc = floatLoop<double>(ctx, op, a.dr[ix], a.di[ix], a.dr[iy], a.di[iy], sx, sy, a);
    } else if (a.sr[0] && a.sr[1]) {
        rc = floatLoop<float>(ctx, op, a.sr[ix], a.si[ix], a.sr[iy], a.si[iy], sx, sy, a);
    } else if (a.in[0] && a.in[1]) {
        rc = integerLoop(ctx, op, ix, iy, sx, sy, a);
    } else {
        rc = kErrWrongType47;
    }
    if (rc != 0) return rc;
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace zem
