// Element-wise arithmetic operators (plus, minus, times, rdivide, ldivide,
// rem, mod, power, realpow) for every numeric class, and the complex power.
//
// Operands are brought to one class, then combined element by element into
// a newly pushed result; a scalar operand is read with a step of zero. Two
// real double scalars are combined in place without any conversion.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "builtins/core/arith_util.h"
#include "builtins/core/core.h"
#include "engine/elementwise.h"

namespace zem {

namespace {

using arith::isWholeNumber;
using arith::toSingle;

constexpr double kPi = 3.14159265358979323846;

// Rounds a double result to the element type.
template <class T>
inline T narrow(double x) {
    if constexpr (std::is_same_v<T, float>) {
        return toSingle(x);
    } else {
        return x;
    }
}

inline double modReal(double x, double y) {
    if (y == 0) return x;
    // Whole numbers below 2^52 in magnitude: the same result from integer
    // remainders, every step being exact in both forms. A zero result takes
    // the sign of the dividend of the second remainder, as fmod gives it.
    if (std::fabs(x) < 0x1p52 && std::fabs(y) < 0x1p52) {
        const int64_t a = int64_t(x);
        const int64_t b = int64_t(y);
        if (double(a) == x && double(b) == y) {
            const int64_t s = a % b + b;
            const int64_t r = s % b;
            if (r == 0) return s < 0 ? -0.0 : 0.0;
            return double(r);
        }
    }
    return std::fmod(std::fmod(x, y) + y, y);
}

// Real x raised to a real y by the element rule: a negative (or NaN) base
// with a whole exponent keeps a real result; with any other exponent it
// answers false and the caller takes the complex route.
inline bool realPowerElement(double x, double y, double* out) {
    if (x >= 0) {
        *out = std::pow(x, y);
        return true;
    }
    if (!isWholeNumber(y)) return false;
    const double p = std::pow(std::fabs(x), y);
    *out = std::fmod(y, 2.0) == 0 ? p : -p;
    return true;
}

// The binary operators on two real doubles that the in-place path handles.
inline double realScalarOperation(char op, double x, double y) {
    switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    case '*': return x * y;
    case '/': return x / y;
    case '\\': return y / x;
    case '%': return std::fmod(x, y);
    default: return modReal(x, y);  // 'o'
    }
}

// ---------------------------------------------------------------------------
// Floating-point classes

// One operand of a floating-point loop: real parts, imaginary parts (null
// when real) and the step (0 for a scalar, 1 otherwise).
template <class T>
struct FloatOperand {
    const T* re;
    const T* im;
    int64_t step;
};

template <class T, class F>
void realLoop(int64_t n, const FloatOperand<T>& x, const FloatOperand<T>& y, T* out, F f) {
    const T* a = x.re;
    const T* b = y.re;
    const int64_t sa = x.step;
    const int64_t sb = y.step;
    for (int64_t i = 0; i < n; ++i) out[i] = f(a[i * sa], b[i * sb]);
}

// Smith's division (a + bi) / (c + di) in the element type; xReal tells
// that the dividend has no imaginary part.
template <class T>
inline void smithDivide(T a, T b, T c, T d, bool xReal, T* re, T* im) {
    if (std::fabs(c) > std::fabs(d)) {
        const T r = d / c;
        const T t = T(1) / (r * d + c);
        *re = (a + r * b) * t;
        *im = (b - r * a) * t;
    } else if (!(d == 0)) {
        const T r = c / d;
        const T t = T(1) / (r * c + d);
        *re = (r * a + b) * t;
        *im = (r * b - a) * t;
    } else if (xReal) {
        // A real dividend over a zero (or NaN with zero imaginary part)
        // divisor: a signed infinity, NaN for a zero dividend.
        *re = std::numeric_limits<T>::infinity() * a;
        *im = T(0);
    } else if (b == 0) {
        *re = a / c;
        *im = T(0);
    } else {
        *re = std::numeric_limits<T>::quiet_NaN();
        *im = std::numeric_limits<T>::quiet_NaN();
    }
}

// Both operands real, result real except for power, which may switch the
// result to complex. The result is the top value.
template <class T>
int floatRealCase(EngineContext* ctx, char op, int64_t n, const FloatOperand<T>& x,
                  const FloatOperand<T>& y, T* out) {
    constexpr bool kDouble = std::is_same_v<T, double>;
    if constexpr (kDouble) {
        // The loops every real double path shares.
        if (combineRealDoubles(op, n, x.re, x.step, y.re, y.step, out)) return 0;
    }
    switch (op) {
    case '+': realLoop(n, x, y, out, [](T a, T b) { return a + b; }); return 0;
    case '-': realLoop(n, x, y, out, [](T a, T b) { return a - b; }); return 0;
    case '*': realLoop(n, x, y, out, [](T a, T b) { return a * b; }); return 0;
    case '/': realLoop(n, x, y, out, [](T a, T b) { return a / b; }); return 0;
    case '%':
        realLoop(n, x, y, out,
                 [](T a, T b) { return narrow<T>(std::fmod(double(a), double(b))); });
        return 0;
    case 'o':
        realLoop(n, x, y, out, [](T a, T b) { return narrow<T>(modReal(double(a), double(b))); });
        return 0;
    case 'r':
        realLoop(n, x, y, out,
                 [](T a, T b) { return narrow<T>(std::pow(double(a), double(b))); });
        return 0;
    default: break;  // '^'
    }
    // A scalar exponent of exactly 2 is a product, and a whole scalar exponent
    // keeps the result real.
    if constexpr (kDouble) {
        if (y.step == 0 && n > 0) {
            const double e = double(y.re[0]);
            if (e == 2) {
                realLoop(n, x, y, out, [](T a, T) { return a * a; });
                return 0;
            }
            if (isWholeNumber(e)) {
                const bool even = std::fmod(e, 2.0) == 0;
                for (int64_t i = 0; i < n; ++i) {
                    const double a = double(x.re[i * x.step]);
                    double r;
                    if (even) {
                        r = std::pow(std::fabs(a), e);
                    } else if (a >= 0) {
                        r = std::pow(a, e);
                    } else {
                        r = -std::pow(-a, e);
                    }
                    out[i] = r;
                }
                return 0;
            }
        }
    }
    T* outIm = nullptr;
    for (int64_t i = 0; i < n; ++i) {
        const double a = double(x.re[i * x.step]);
        const double b = double(y.re[i * y.step]);
        double r = 0;
        if (realPowerElement(a, b, &r)) {
            out[i] = narrow<T>(r);
            if (outIm) outIm[i] = T(0);
            continue;
        }
        if (outIm == nullptr) {
            // The first element that needs it makes the result complex;
            // the elements before keep a zero imaginary part.
            void* im = nullptr;
            if (int rc = makeTopComplex(ctx, &im)) return rc;
            outIm = static_cast<T*>(im);
        }
        double pr = 0, pi = 0;
        computeComplexPower(a, 0, b, 0, &pr, &pi);
        out[i] = narrow<T>(pr);
        outIm[i] = narrow<T>(pi);
    }
    return 0;
}

// At least one operand complex; the result is complex.
template <class T>
int floatComplexCase(char op, int64_t n, const FloatOperand<T>& x, const FloatOperand<T>& y,
                     T* outRe, T* outIm) {
    constexpr bool kDouble = std::is_same_v<T, double>;
    const T* a = x.re;
    const T* b = x.im;
    const T* c = y.re;
    const T* d = y.im;
    const int64_t sx = x.step;
    const int64_t sy = y.step;
    switch (op) {
    case '+':
    case '-': {
        const T sign = op == '+' ? T(1) : T(-1);
        for (int64_t i = 0; i < n; ++i) {
            outRe[i] = op == '+' ? a[i * sx] + c[i * sy] : a[i * sx] - c[i * sy];
            if (b && d) {
                outIm[i] = op == '+' ? b[i * sx] + d[i * sy] : b[i * sx] - d[i * sy];
            } else if (b) {
                outIm[i] = b[i * sx];
            } else {
                outIm[i] = sign * d[i * sy];
            }
        }
        return 0;
    }
    case '*':
        for (int64_t i = 0; i < n; ++i) {
            const T ar = a[i * sx];
            const T cr = c[i * sy];
            if (b && d) {
                const T bi = b[i * sx];
                const T di = d[i * sy];
                outRe[i] = ar * cr - bi * di;
                outIm[i] = ar * di + bi * cr;
            } else if (b) {
                outRe[i] = ar * cr;
                outIm[i] = b[i * sx] * cr;
            } else {
                outRe[i] = ar * cr;
                outIm[i] = ar * d[i * sy];
            }
        }
        return 0;
    case '/':
        for (int64_t i = 0; i < n; ++i) {
            const T ar = a[i * sx];
            const T cr = c[i * sy];
            if (d == nullptr) {
                // Complex over real: each part divided.
                outRe[i] = ar / cr;
                outIm[i] = b[i * sx] / cr;
            } else {
                smithDivide(ar, b ? b[i * sx] : T(0), cr, d[i * sy], b == nullptr, &outRe[i],
                            &outIm[i]);
            }
        }
        return 0;
    case '^':
        if (kDouble && d == nullptr && sy == 0 && n > 0 && c[0] == 2) {
            for (int64_t i = 0; i < n; ++i) {
                const T ar = a[i * sx];
                const T bi = b[i * sx];
                outRe[i] = ar * ar - bi * bi;
                outIm[i] = T(2) * ar * bi;
            }
            return 0;
        }
        for (int64_t i = 0; i < n; ++i) {
            double pr = 0, pi = 0;
            computeComplexPower(double(a[i * sx]), b ? double(b[i * sx]) : 0.0,
                                double(c[i * sy]), d ? double(d[i * sy]) : 0.0, &pr, &pi);
            outRe[i] = narrow<T>(pr);
            outIm[i] = narrow<T>(pi);
        }
        return 0;
    default:  // '%' and 'o' have no complex form
        return kErrWrongType;
    }
}

// The floating-point class T: pushes the result and fills it.
template <class T>
int floatOperation(EngineContext* ctx, char op, int64_t ndims, const int64_t* dims, int64_t n,
                   FloatOperand<T> x, FloatOperand<T> y) {
    if (op == 'r') {
        x.im = nullptr;
        y.im = nullptr;
    }
    const bool complex = x.im != nullptr || y.im != nullptr;
    T* re = nullptr;
    T* im = nullptr;
    int rc;
    if constexpr (std::is_same_v<T, double>) {
        rc = pushNewArray(ctx, ndims, dims, &re, complex ? &im : nullptr);
    } else {
        rc = pushNewSingleArray(ctx, ndims, dims, &re, complex ? &im : nullptr);
    }
    if (rc != 0) return rc;
    if (!complex) return floatRealCase(ctx, op, n, x, y, re);
    if (n == 0) return op == '%' || op == 'o' ? kErrWrongType : 0;
    return floatComplexCase(op, n, x, y, re, im);
}

// ---------------------------------------------------------------------------
// Integer classes: computed on the unsigned type of the width, so that
// every result wraps without overflow.

template <class U>
int integerLoop(char op, bool isSigned, int64_t n, const U* x, int64_t sx, const U* y, int64_t sy,
                U* out) {
    using S = std::make_signed_t<U>;
    switch (op) {
    case '+':
        for (int64_t i = 0; i < n; ++i) {
            out[i] = U(uint64_t(x[i * sx]) + uint64_t(y[i * sy]));
        }
        return 0;
    case '-':
        for (int64_t i = 0; i < n; ++i) {
            out[i] = U(uint64_t(x[i * sx]) - uint64_t(y[i * sy]));
        }
        return 0;
    case '*':
        for (int64_t i = 0; i < n; ++i) {
            out[i] = U(uint64_t(x[i * sx]) * uint64_t(y[i * sy]));
        }
        return 0;
    case '/':
        if (!isSigned) {
            for (int64_t i = 0; i < n; ++i) {
                const U b = y[i * sy];
                out[i] = b == 0 ? U(0) : U(x[i * sx] / b);
            }
            return 0;
        }
        for (int64_t i = 0; i < n; ++i) {
            const S a = S(x[i * sx]);
            const S b = S(y[i * sy]);
            if (b == 0) {
                out[i] = 0;
            } else if (b == -1) {
                // Negation wraps: the most negative value stays itself.
                out[i] = U(uint64_t(0) - uint64_t(x[i * sx]));
            } else {
                out[i] = U(S(a / b));
            }
        }
        return 0;
    case '%':
    case 'o':
        if (!isSigned) {
            for (int64_t i = 0; i < n; ++i) {
                const U b = y[i * sy];
                out[i] = b == 0 ? U(0) : U(x[i * sx] % b);
            }
            return 0;
        }
        for (int64_t i = 0; i < n; ++i) {
            const S a = S(x[i * sx]);
            const S b = S(y[i * sy]);
            if (b == 0) {
                out[i] = op == 'o' ? U(a) : U(0);
                continue;
            }
            // x rem -1 is 0 for every x, the most negative one included.
            S r = b == -1 ? S(0) : S(a % b);
            // r and b have opposite signs here, so r + b cannot overflow.
            if (op == 'o' && r != 0 && ((r < 0) != (b < 0))) r = S(r + b);
            out[i] = U(r);
        }
        return 0;
    default:  // '^' and 'r' are not defined for integer classes
        return kErrBadArg;
    }
}

int integerOperation(EngineContext* ctx, char op, int64_t ndims, const int64_t* dims, int64_t n,
                     int64_t width, bool isUnsigned, const void* x, int64_t sx, const void* y,
                     int64_t sy) {
    void* out = nullptr;
    if (int rc = pushIntegerArray(ctx, ndims, dims, width, isUnsigned ? 1 : 0, &out)) return rc;
    const bool isSigned = !isUnsigned;
    switch (width) {
    case 1:
        return integerLoop(op, isSigned, n, static_cast<const uint8_t*>(x), sx,
                           static_cast<const uint8_t*>(y), sy, static_cast<uint8_t*>(out));
    case 2:
        return integerLoop(op, isSigned, n, static_cast<const uint16_t*>(x), sx,
                           static_cast<const uint16_t*>(y), sy, static_cast<uint16_t*>(out));
    case 4:
        return integerLoop(op, isSigned, n, static_cast<const uint32_t*>(x), sx,
                           static_cast<const uint32_t*>(y), sy, static_cast<uint32_t*>(out));
    default:
        return integerLoop(op, isSigned, n, static_cast<const uint64_t*>(x), sx,
                           static_cast<const uint64_t*>(y), sy, static_cast<uint64_t*>(out));
    }
}

// ---------------------------------------------------------------------------
// Real double matrices combined where their operands lie

// Two real double matrices, at least one of them not a scalar, whose dims
// agree or one of which is a scalar, with an operator other than power.
// The operands are the stack's own copies and leave it with the operation,
// so the result is written where x's elements begin instead of into a new
// array that would then be moved down over them: with a scalar x that is
// one word below y's elements, each element being read before that word
// is written. The element loops are those of the general path, with the
// same roles of the operands, so every result is bit for bit the same.
// False when the general path must decide (nothing changed).
bool realDoubleInPlace(EngineContext* ctx, char op) {
    if (op == '^' || op == 'r') return false;
    const Word* dx = descriptorAt(ctx, 1);
    const Word* dy = descriptorAt(ctx, 0);
    if (dx[0] != 0 || dy[0] != 0 || dx[1] < 1 || dy[1] < 1 || dx[2] < 1 || dy[2] < 1) return false;
    const bool xScalar = dx[1] == 1 && dx[2] == 1;
    const bool yScalar = dy[1] == 1 && dy[2] == 1;
    if (xScalar && yScalar) return false;
    if (!xScalar && !yScalar && (dx[1] != dy[1] || dx[2] != dy[2])) return false;
    const int64_t n = xScalar ? dy[1] : dx[1];
    // Only where the general path could push its result: the answers on a
    // full stack stay the same.
    if (!descriptorRoom(ctx, 1) || !dataRoom(ctx, n)) return false;
    double* yd = reinterpret_cast<double*>(ctx->dataBase + ctx->dataTop - dy[1]);
    double* xd = yd - dx[1];
    // A scalar x is read from a copy: its word receives the first result.
    double scalar = *xd;
    const double* xs = xScalar ? &scalar : xd;
    if (!combineRealDoubles(op, n, xs, xScalar ? 0 : 1, yd, yScalar ? 0 : 1, xd)) {
        // The remainders, with the same roles as in the general path.
        const FloatOperand<double> x{xs, nullptr, xScalar ? 0 : 1};
        const FloatOperand<double> y{yd, nullptr, yScalar ? 0 : 1};
        if (floatRealCase(ctx, op, n, x, y, xd) != 0) return false;  // not reached without power
    }
    const int64_t freed = dx[1] + dy[1] - n;
    Word* d = descriptorAt(ctx, 1);
    if (xScalar) {
        d[1] = dy[1];
        d[2] = dy[2];
    }
    ctx->descriptorTop -= 3;
    ctx->dataTop -= freed;
    return true;
}

bool isArithmeticOperator(char op) {
    switch (op) {
    case '+': case '-': case '*': case '/': case '\\': case '%': case 'o': case '^': case 'r':
        return true;
    default:
        return false;
    }
}

}  // namespace

void computeComplexPower(double a, double b, double c, double d, double* outRe, double* outIm) {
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
    double l, theta;
    if (b == 0 && a >= 0) {
        l = std::log(a);
        theta = 0;
    } else if (b == 0) {
        l = std::log(-a);
        theta = kPi;
    } else {
        l = 0.5 * std::log(a * a + b * b);
        theta = std::atan2(b, a);
    }
    const double m = std::exp(l * c - theta * d);
    const double phi = theta * c + l * d;
    *outRe = m * std::cos(phi);
    *outIm = m * std::sin(phi);
}

int applyElementwiseOperator(EngineContext* ctx, char op) {
    if (!isArithmeticOperator(op)) return kErrIllegal;
    if (ctx->descriptorTop < 6) return kErrIllegal;

    // Two real double scalars: the result overwrites x and y is popped.
    const Word* dx = descriptorAt(ctx, 1);
    const Word* dy = descriptorAt(ctx, 0);
    if (dx[0] == 0 && dx[1] == 1 && dy[0] == 0 && dy[1] == 1 && op != '^' && op != 'r') {
        Word* data = ctx->dataBase + ctx->dataTop - 2;
        double x, y;
        std::memcpy(&x, data, 8);
        std::memcpy(&y, data + 1, 8);
        const double r = realScalarOperation(op, x, y);
        std::memcpy(data, &r, 8);
        popValue(ctx);
        return 0;
    }

    if (realDoubleInPlace(ctx, op)) return 0;

    if (int rc = unifyNumericClass(ctx, 2)) return rc == kErrWrongType ? kErrWrongType47 : rc;

    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t n = 0;
    double* re[2];
    double* im[2];
    float* fre[2];
    float* fim[2];
    void* ints[2];
    int64_t widths[2];
    uint8_t unsignedFlags[2];
    uint8_t nonScalar[2];
    if (int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &n, re, im, fre, fim, ints, widths,
                                    unsignedFlags, nonScalar)) {
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }

    // x is argument 0, y argument 1; ldivide is rdivide with the roles
    // exchanged, and for plus and times a scalar x moves to the y side so
    // that it is the one read with a step of zero.
    int ix = 0;
    int iy = 1;
    if (op == '\\') {
        ix = 1;
        iy = 0;
        op = '/';
    } else if ((op == '+' || op == '*') && !nonScalar[0] && nonScalar[1]) {
        ix = 1;
        iy = 0;
    }
    const int64_t sx = nonScalar[ix] ? 1 : 0;
    const int64_t sy = nonScalar[iy] ? 1 : 0;

    int rc;
    if (re[ix] && re[iy]) {
        rc = floatOperation<double>(ctx, op, ndims, dims, n, {re[ix], im[ix], sx},
                                    {re[iy], im[iy], sy});
    } else if (fre[ix] && fre[iy]) {
        rc = floatOperation<float>(ctx, op, ndims, dims, n, {fre[ix], fim[ix], sx},
                                   {fre[iy], fim[iy], sy});
    } else if (ints[ix] && ints[iy] && widths[ix] == widths[iy] &&
               unsignedFlags[ix] == unsignedFlags[iy]) {
        rc = integerOperation(ctx, op, ndims, dims, n, widths[ix], unsignedFlags[ix] != 0,
                              ints[ix], sx, ints[iy], sy);
    } else {
        rc = kErrWrongType47;  // not reached after unification
    }
    if (rc != 0) return rc;
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace zem
