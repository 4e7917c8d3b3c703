// Special-function builtins: element-wise applications of the scalar
// kernels, binomial coefficients, prime factors, gcd and lcm.

#include <cmath>
#include <cstring>
#include <limits>

#include "numerics/numerics_table.h"
#include "numerics/special_kernels.h"

namespace zem {

namespace {

// Applies scalar kernels to arrays on the engine's data stack. Functions of one argument mostly
// overwrite the top value in place. Functions of several arguments view them through Operands,
// push fresh result arrays above them, fill those element by element and then drop the arguments
// from underneath. The order matters: arguments are read and checked while they are on top, and a
// failure after the results were pushed must take the results off again. The sub-code in a table
// row picks the variant where several names share a function.
constexpr double kEps = 2.220446049250313e-16;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Below this bound a double holds every integer exactly, which binomial() relies on when it turns
// its integer product into a double.
constexpr double kTwoTo53 = 9007199254740992.0;
// The first double too large for uint64_t; integerMagnitude() refuses from here on, since the cast
// would be undefined.
constexpr double kTwoTo64 = 18446744073709551616.0;

// A call that asks for no result still leaves one on the stack: nargout 0 gives 1, nargout 3 gives
// 3.
int outputCount(int64_t nargout) { return nargout < 1 ? 1 : int(nargout); }

// The top value as double data to be replaced in place; a complex value
// loses its imaginary part. 47 for any other kind.
int realTopInPlace(EngineContext* ctx, double** outData, int64_t* outCount) {
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleArray(ctx, 0, nullptr, nullptr, outCount, &re, &im) != 0) return kErrWrongType47;
    // Once makeTopReal has run, the pointer and the count from the first lookup are no longer
    // relied on; both are fetched again.
    if (im != nullptr) {
        if (int rc = makeTopReal(ctx)) return rc;
        if (getDoubleArray(ctx, 0, nullptr, nullptr, outCount, &re, nullptr) != 0) return kErrIllegal;
    }
    *outData = re;
    return 0;
}

// The top n arguments read element-wise: real parts (and imaginary parts
// for those who ask), scalars expanding to the common size.
struct Operands {
    // Index k counts in call order, so 0 is the first argument and n - 1 the one on top of the
    // stack. This is why a tolerance pushed last is read as the last operand.
    int64_t n = 0;
    int64_t ndims = 2;
    int64_t dims[kMaxDims] = {};
    int64_t count = 0;
    double* re[4] = {};
    double* im[4] = {};
    uint8_t nonScalar[4] = {};

    // A scalar operand has one element, which serves for every i. With x of 5 elements and a
    // scalar y, real(1, 4) reads re[1][0]; reading re[1][4] would run past its data.
    double real(int64_t k, int64_t i) const { return nonScalar[k] ? re[k][i] : re[k][0]; }
    double imag(int64_t k, int64_t i) const {
        // A null pointer marks an operand without an imaginary part, which then counts as zero.
        if (im[k] == nullptr) return 0.0;
        return nonScalar[k] ? im[k][i] : im[k][0];
    }
};

// The operands must be the top n values. Nothing is pushed here, so a caller can return the error
// at once; only the wrong-type code is translated, and other codes pass through unchanged.
int readOperands(EngineContext* ctx, int64_t n, Operands* ops) {
    ops->n = n;
    int rc = getElementwiseArgs(ctx, n, &ops->ndims, ops->dims, &ops->count, ops->re, ops->im,
                                nullptr, nullptr, nullptr, nullptr, nullptr, ops->nonScalar);
    if (rc == kErrWrongType) rc = kErrWrongType47;
    return rc;
}

// Pushes `outputs` uninitialised arrays of the common size, the last output
// first, so that output 0 ends on top; out[k] is output k's data.
int pushOutputs(EngineContext* ctx, const Operands& ops, int outputs, double** out) {
    for (int k = outputs - 1; k >= 0; --k) {
        if (int rc = pushNewArray(ctx, ops.ndims, ops.dims, &out[k], nullptr)) {
            // Takes off the arrays that were already pushed. With 3 outputs and a failure at k =
            // 1, only output 2 is there, and 3 - 1 - 1 = 1 value goes.
            dropValues(ctx, 0, outputs - 1 - k);
            return rc;
        }
    }
    return 0;
}

// Outputs are complete: the arguments below them go.
int finish(EngineContext* ctx, int outputs, int64_t nargin) {
    // Skips the results on top and removes the nargin values below them. The count must include a
    // default tolerance that was pushed, so callers with such a default pass the full number of
    // operands, not the nargin of the call.
    dropValues(ctx, outputs, nargin);
    return 0;
}

// A failure after the outputs were pushed: they go again.
int fail(EngineContext* ctx, int outputs, int rc) {
    // Only the results go; the arguments are left as they were before pushOutputs.
    dropValues(ctx, 0, outputs);
    return rc;
}

// The operands of a function whose last argument is a tolerance that
// defaults to eps (`defaulted`: the call left it out), and its outputs.
// On failure the pushed default goes again; the caller's arguments stay.
int readWithDefaultTolerance(EngineContext* ctx, bool defaulted, int64_t n, int outputs,
                             Operands* ops, double** out) {
    // The default has to be pushed before the operands are read, so that it becomes the last of
    // the n operands and expands as a scalar like any other.
    if (defaulted) {
        if (int rc = pushRealScalar(ctx, kEps)) return rc;
    }
    int rc = readOperands(ctx, n, ops);
    if (rc == 0) rc = pushOutputs(ctx, *ops, outputs, out);
    // pushOutputs has already removed its own arrays when it fails, so the default is on top again
    // and is the one value to drop.
    if (rc != 0 && defaulted) dropValues(ctx, 0, 1);
    return rc;
}

// Prime factors of n > 0 by trial division by 2, 3 and 6k +- 1; at most 32
// are divided out, a cofactor left above 1 is appended. Gives the count.
int primeFactors(uint64_t n, double* factors) {
    // The factors come out in ascending order. For 360 the calls give 2, 2, 2, 3, 3 and leave r =
    // 5; the loop does not start, since 5 > 5 / 5, and 5 is appended as the cofactor.
    int count = 0;
    uint64_t r = n;
    auto divide = [&](uint64_t d) {
        // The bound of 32 leaves room for the cofactor, so the caller's array needs 33 slots.
        while (count < 32 && r % d == 0 && r > 1) {
            factors[count++] = double(d);
            r /= d;
        }
    };
    divide(2);
    divide(3);
    // The test d <= r / d stands for d * d <= r without a product that could overflow. The steps
    // try 5, 7, 11, 13 and so on; a composite such as 25 is tried too but divides nothing, because
    // its primes are already out.
    for (uint64_t d = 5; count < 32 && d <= r / d; d += 6) {
        divide(d);
        divide(d + 2);
    }
    // If the loop ended because d passed the root of r, no smaller divisor is left and r is itself
    // prime.
    if (r > 1) factors[count++] = double(r);
    return count;
}

// The order of the arguments does not matter: if a < b, the first round only swaps them. For 12
// and 18 the pairs are (18, 12), (12, 6), (6, 0), giving 6. A zero operand returns the other one.
uint64_t euclid(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The binomial coefficient of integers 0 <= k <= n. With k the smaller of
// k and n - k, c_i = C(n - k + i, i) = c_(i-1) (n - k + i) / i grows with i
// and stays an exact integer: dividing c_(i-1) and i by their gcd first
// keeps every product at most the next coefficient, so every result below
// 2^53 is exact. From the first coefficient of 2^53 on the product goes on
// in doubles (relative error about 2k eps) for k up to 1000, and the
// logarithms of the gamma function give the rounded result beyond.
constexpr double kMaxProductSteps = 1000.0;

double binomial(double n, double k) {
    // C(n, k) equals C(n, n - k), so the shorter product is taken: C(50, 48) needs 2 steps, not
    // 48.
    if (n - k < k) k = n - k;
    if (k == 0) return 1.0;
    double c = 1.0;
    double i = 1.0;
    // For smaller n, the values n - k and base + step are exact integers, so the whole step can be
    // done in uint64_t.
    if (n < kTwoTo53) {
        uint64_t exact = 1;
        const uint64_t base = uint64_t(n - k);
        // For C(5, 2), base is 3. Step 1 gives factor 4 and exact = 4; step 2 has g = 2, so exact
        // / g = 2 and factor = 5, and the result is 10.
        for (; i <= k; i += 1.0) {
            const uint64_t step = uint64_t(i);
            const uint64_t g = euclid(exact, step);
            const uint64_t factor = (base + step) / (step / g);  // step/g divides base + step
            // The size is tested in doubles before the integers are multiplied. On a break, exact
            // still holds the coefficient of step i - 1 and i is the step not yet done, so the
            // loop in doubles can go on from there.
            if (double(exact / g) * double(factor) >= kTwoTo53) break;
            exact = (exact / g) * factor;
        }
        c = double(exact);
        // i has passed k only if no step broke off, so the result is exact and needs no rounding.
        if (i > k) return c;
    }
    if (k <= kMaxProductSteps) {
        for (; i <= k; i += 1.0) c *= (n - k + i) / i;
        // The true value is an integer, so the rounding error of the product is taken off by going
        // to the nearest one.
        return std::floor(c + 0.5);
    }
    const double e = logGamma(n + 1.0) - logGamma(k + 1.0) - logGamma(n - k + 1.0);
    if (std::isinf(e)) return kInf;
    return std::floor(std::exp(e) + 0.5);
}

// An integer-valued element as a 64-bit magnitude: 108 for a value that is
// not an integer, 104 for one beyond 64 bits or infinite.
int integerMagnitude(double x, uint64_t* out) {
    if (std::isinf(x)) return kErrOutOfRangeArg;
    // Written as a negated equality so that NaN, which equals nothing, is refused here too.
    if (!(x == std::floor(x))) return kErrBadArg;
    const double m = std::fabs(x);
    // The sign is dropped: -12 gives 12. Callers that need the sign look at the original value.
    if (m >= kTwoTo64) return kErrOutOfRangeArg;
    *out = uint64_t(m);
    return 0;
}

// Scratch for the Jacobi kernel: the free data stack above the results,
// at most this many doubles (the mean never needs 100 steps).
constexpr int64_t kJacobiScratch = 512;

}  // namespace

// erf 1, erfc 2, erfcx 3, erfinv 11, erfcinv 12, diln 20.
int specialUnaryBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    double* x = nullptr;
    int64_t count = 0;
    // The results replace the argument's own data, so nothing has to be pushed or dropped and the
    // stack keeps its height.
    if (int rc = realTopInPlace(ctx, &x, &count)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        switch (data) {
            // Sub-codes 1 to 3 become the kernel's kinds 0 to 2.
            case 1: case 2: case 3: x[i] = erfKernel(x[i], int(data) - 1); break;
            case 11: x[i] = inverseErf(x[i]); break;
            // Since erfc(y) = 1 - erf(y), the inverse of erfc at x is the inverse of erf at 1 - x;
            // x = 1 gives inverseErf(0).
            case 12: x[i] = inverseErf(1.0 - x[i]); break;
            case 20: x[i] = dilogarithm(x[i]); break;
            default: return kErrIllegal;
        }
    }
    return 0;
}

// gamma 1, gammaln 2, factorial 3.
int gammaFamilyBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    if (data < 1 || data > 3) return kErrIllegal;
    double* x = nullptr;
    int64_t count = 0;
    if (int rc = realTopInPlace(ctx, &x, &count)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        if (data == 1) {
            x[i] = gammaKernel(x[i], false);
        } else if (data == 3) {
            // factorial runs through the same kernel as gamma and differs only in the flag.
            x[i] = gammaKernel(x[i], true);
        } else {
            // Negative input is given NaN here and does not reach logGamma.
            x[i] = x[i] < 0 ? kNaN : logGamma(x[i]);
        }
    }
    return 0;
}

// The root of the sum of squares over both arguments; for complex input the imaginary parts are
// counted as two further components.
int hypotBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        const double parts[4] = {ops.real(1, i), ops.real(0, i), ops.imag(1, i), ops.imag(0, i)};
        // The imaginary parts join in as soon as one operand is complex; imag() gives zero for the
        // other.
        const int used = (ops.im[0] || ops.im[1]) ? 4 : 2;
        double m = std::fabs(parts[0]);
        for (int k = 1; k < used; ++k) {
            if (std::fabs(parts[k]) > m) m = std::fabs(parts[k]);
        }
        // These values are the result as they stand. Going on would divide by them, and 0 / 0 or
        // inf / inf would give NaN.
        if (std::isnan(m) || m == kInf || m == 0.0) {
            out[i] = m;
            continue;
        }
        double sum = 0.0;
        // Dividing by the largest part keeps the squares from overflowing. For 3e200 and 4e200, m
        // is 4e200, the sum is 0.5625 + 1 = 1.5625, its root is 1.25 and the result is 5e200.
        for (int k = 0; k < used; ++k) sum += (parts[k] / m) * (parts[k] / m);
        out[i] = m * std::sqrt(sum);
    }
    return finish(ctx, 1, 2);
}

// cart2pol 'p', cart2sph 's', pol2cart 'P', sph2cart 'S'.
int coordinateBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    // The spherical forms need all three coordinates; the polar ones take an optional third, which
    // is passed through unchanged.
    const bool needsThree = data == 's' || data == 'S';
    if (nargin < (needsThree ? 3 : 2)) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    if (nargout > 3) return kErrTooManyArgout;
    if (data != 'p' && data != 's' && data != 'P' && data != 'S') return kErrIllegal;
    const int outputs = outputCount(nargout);
    Operands ops;
    if (int rc = readOperands(ctx, nargin, &ops)) return rc;
    double* out[3] = {};
    if (int rc = pushOutputs(ctx, ops, outputs, out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        const double a = ops.real(0, i);
        const double b = ops.real(1, i);
        // A third coordinate left out counts as zero, so a third output asked for with two
        // arguments is filled with zeros.
        const double c = nargin > 2 ? ops.real(2, i) : 0.0;
        double r[3];
        switch (data) {
            case 'p':
                // The angle comes first and the radius second, the order in which pol2cart reads
                // them back.
                r[0] = std::atan2(b, a);
                r[1] = std::sqrt(a * a + b * b);
                r[2] = c;
                break;
            case 's': {
                const double rho = std::sqrt(a * a + b * b);
                r[0] = std::atan2(b, a);
                r[1] = std::atan(c / rho);
                // On the z axis rho is 0. For (0, 0, 2) the quotient is infinite and atan gives
                // pi/2, but at the origin 0 / 0 is NaN, and the elevation is set to 0.
                if (std::isnan(r[1])) r[1] = 0.0;
                r[2] = std::sqrt(a * a + b * b + c * c);
                break;
            }
            case 'P':
                r[0] = b * std::cos(a);
                r[1] = b * std::sin(a);
                r[2] = c;
                break;
            default:
                // Only 'S' gets here, as other codes were refused above. The operands are azimuth
                // a, elevation b and radius c, the order cart2sph returns.
                r[0] = c * std::cos(b) * std::cos(a);
                r[1] = c * std::cos(b) * std::sin(a);
                r[2] = c * std::sin(b);
                break;
        }
        // All three values are computed each time, but only the requested ones have an array to go
        // to.
        for (int k = 0; k < outputs; ++k) out[k][i] = r[k];
    }
    return finish(ctx, outputs, nargin);
}

int nthrootBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        const double x = ops.real(0, i);
        const double n = ops.real(1, i);
        // The sign of n does not matter for oddness, hence fabs before fmod; an infinite n gives
        // NaN there and counts as not odd.
        const bool oddInteger = n == std::floor(n) && std::fmod(std::fabs(n), 2.0) == 1.0;
        // pow gives NaN for a negative base with a fractional exponent. For odd n the root is
        // taken of -x and the sign put back: x = -8, n = 3 gives -2, while x = -8, n = 2 stays
        // NaN.
        out[i] = (x < 0 && oddInteger) ? -std::pow(-x, 1.0 / n) : std::pow(x, 1.0 / n);
    }
    return finish(ctx, 1, 2);
}

// gammainc(x, a) = P(a, x).
int gammaincBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        // The kernel takes a before x, the reverse of the call's order. One element that does not
        // converge fails the whole call, and no partial result is left.
        if (!incompleteGamma(ops.real(1, i), ops.real(0, i), &out[i])) {
            return fail(ctx, 1, kErrNoConvergence);
        }
    }
    return finish(ctx, 1, 2);
}

// beta 1, betaln 2.
int betaBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    if (data != 1 && data != 2) return kErrIllegal;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        const double a = ops.real(0, i);
        const double b = ops.real(1, i);
        if (data == 1) {
            out[i] = betaFunction(a, b);
        } else {
            // Working with logarithms avoids the overflow of the gamma values themselves. For a =
            // 2 and b = 3 this is log 1 + log 2 - log 24 = log(1/12).
            out[i] = (a < 0 || b < 0) ? kNaN : logGamma(a) + logGamma(b) - logGamma(a + b);
        }
    }
    return finish(ctx, 1, 2);
}

// betainc(x, a, b); the sub-code is the kernel.
int betaincBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 3) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    using Kernel = bool (*)(double, double, double, double*);
    // The table row stores the kernel's address in the sub-code. A function put there must have
    // exactly this signature, since calling through another type is undefined.
    const Kernel kernel = reinterpret_cast<Kernel>(data);
    if (kernel == nullptr) return kErrIllegal;
    Operands ops;
    if (int rc = readOperands(ctx, 3, &ops)) return rc;
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        if (!kernel(ops.real(0, i), ops.real(1, i), ops.real(2, i), &out[i])) {
            return fail(ctx, 1, kErrNoConvergence);
        }
    }
    return finish(ctx, 1, 3);
}

int nchoosekBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    // Every pair is checked before the output is pushed, so an early return has nothing to take
    // off the stack. The checks also establish 0 <= k <= n, which binomial() needs.
    for (int64_t i = 0; i < ops.count; ++i) {
        const double n = ops.real(0, i);
        const double k = ops.real(1, i);
        // NaN fails the equality and is refused here, but an infinite value equals its own floor
        // and needs the separate test below.
        if (!(n == std::floor(n)) || !(k == std::floor(k))) return kErrNonIntArg;
        if (std::isinf(n) || std::isinf(k)) return kErrOutOfRangeArg;
        if (n < 0 || k < 0 || n < k) return kErrBadArg;
    }
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) out[i] = binomial(ops.real(0, i), ops.real(1, i));
    return finish(ctx, 1, 2);
}

int factorBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    int64_t count = 0;
    // If the dimensions cannot be had, the call goes on, and the wrong kind of value is reported
    // by the reads that follow.
    if (getDims(ctx, 0, nullptr, nullptr, &count) == 0 && count != 1) return kErrNonScalarArg;
    // A non-integer double is refused as such before its range is looked at.
    double* re = nullptr;
    // An infinite value is let through on purpose, so that getIntegerScalar decides on it as a
    // matter of range.
    if (getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, nullptr) == 0 &&
        !(re[0] == std::floor(re[0])) && !std::isinf(re[0])) {
        return kErrNonIntArg;
    }
    int64_t value = 0;
    int rc = getIntegerScalar(ctx, 0, 1, &value);
    if (rc == kErrWrongType) rc = kErrWrongType47;
    if (rc != 0) return rc;
    const uint64_t n = uint64_t(value);
    if (n == 0) return kErrBadArg;
    double factors[33];
    // 1 has no prime factors and gives the empty matrix; 12 gives the row 2 2 3.
    const int found = n == 1 ? 0 : primeFactors(n, factors);
    // The factors are in a local array, so the argument can go before the result is pushed.
    dropValues(ctx, 0, 1);
    if (found == 0) return pushEmptyMatrix(ctx);
    double* row = nullptr;
    if (int prc = pushNewMatrix(ctx, 1, found, &row, nullptr)) return prc;
    std::memcpy(row, factors, sizeof(double) * size_t(found));
    return 0;
}

int isprimeBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    // The loop below reads the elements as 8-byte unsigned numbers, so the argument is converted
    // before its data pointer is fetched.
    int rc = convertToInteger(ctx, 0, 8, 1, 1);
    if (rc == kErrWrongType) rc = kErrWrongType47;
    if (rc != 0) return rc;
    int64_t ndims = 0, count = 0, width = 0;
    const int64_t* dims = nullptr;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, &isUnsigned, &data) != 0) {
        return kErrWrongType47;
    }
    int64_t shape[kMaxDims];
    // shape has kMaxDims entries, so this test must come before the copy.
    if (ndims > kMaxDims) return kErrObjTooLarge;
    for (int64_t d = 0; d < ndims; ++d) shape[d] = dims[d];
    uint8_t* out = nullptr;
    if (int prc = pushLogicalArray(ctx, ndims, shape, &out)) return prc;
    const uint64_t* values = static_cast<const uint64_t*>(data);
    double factors[33];
    for (int64_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, values + i, sizeof v);
        // A prime is its own single factor: 7 gives a count of 1, 9 gives 2. The test v > 1
        // settles 0 and 1 first and keeps 0 out of primeFactors, which needs n > 0.
        out[i] = v > 1 && primeFactors(v, factors) == 1;
    }
    // The logical result is on top; the converted argument below it is removed.
    dropValues(ctx, 1, 1);
    return 0;
}

// gcd 'd', lcm 'm'.
int gcdLcmBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    if (data != 'd' && data != 'm') return kErrIllegal;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    // A first pass only checks, before anything is pushed. The second pass can then ignore the
    // return codes of integerMagnitude, because the same values have already passed.
    for (int64_t i = 0; i < ops.count; ++i) {
        uint64_t m = 0;
        if (int rc = integerMagnitude(ops.real(0, i), &m)) return rc;
        if (int rc = integerMagnitude(ops.real(1, i), &m)) return rc;
    }
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        const double x = ops.real(0, i);
        const double y = ops.real(1, i);
        uint64_t a = 0, b = 0;
        integerMagnitude(x, &a);
        integerMagnitude(y, &b);
        // A zero operand is settled without euclid: gcd gives 0 and lcm gives NaN.
        if (a == 0 || b == 0) {
            out[i] = data == 'd' ? 0.0 : kNaN;
            continue;
        }
        const uint64_t g = euclid(a, b);
        if (data == 'd') {
            out[i] = double(g);
        } else {
            // Dividing first and multiplying as doubles avoids a 64-bit overflow. For -4 and 6, g
            // is 2, l is 2 * 6 = 12 and the differing signs make it -12; two negative operands
            // give a positive lcm.
            const double l = double(a / g) * double(b);
            out[i] = (x < 0) != (y < 0) ? -l : l;
        }
    }
    return finish(ctx, 1, 2);
}

// ellipam 'a' (am), ellipj 'j' ([sn, cn, dn]).
int jacobiBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    if (data != 'a' && data != 'j') return kErrIllegal;
    const int outputs = outputCount(nargout);
    if (outputs > (data == 'a' ? 1 : 3)) return kErrTooManyArgout;
    Operands ops;
    double* out[3] = {};
    // With two arguments the tolerance is pushed as the third, so from here on there are three
    // operands below the outputs in either case.
    if (int rc = readWithDefaultTolerance(ctx, nargin == 2, 3, outputs, &ops, out)) return rc;
    int64_t freeBytes = 0;
    Word* free = nullptr;
    // The free space is asked for after the outputs were pushed, so the scratch begins above them.
    // Nothing may be pushed while the loop runs, or it would share that memory; each element
    // reuses it from the start.
    getFreeDataSpace(ctx, &freeBytes, &free);
    int64_t scratchSize = freeBytes / int64_t(sizeof(double));
    if (scratchSize > kJacobiScratch) scratchSize = kJacobiScratch;
    double* scratch = reinterpret_cast<double*>(free);
    for (int64_t i = 0; i < ops.count; ++i) {
        double r[3];
        bool ok;
        if (data == 'a') {
            ok = jacobiElliptic(ops.real(0, i), ops.real(1, i), ops.real(2, i), &r[0], nullptr,
                                nullptr, nullptr, scratch, scratchSize);
        } else {
            // A null pointer tells the kernel that a result is not wanted, so r is filled only as
            // far as the copy below reads it.
            ok = jacobiElliptic(ops.real(0, i), ops.real(1, i), ops.real(2, i), nullptr, &r[0],
                                outputs > 1 ? &r[1] : nullptr, outputs > 2 ? &r[2] : nullptr,
                                scratch, scratchSize);
        }
        if (!ok) {
            dropValues(ctx, 0, outputs);
            // Only a tolerance pushed by this call is removed; one that was given belongs to the
            // caller's arguments and stays.
            if (nargin == 2) dropValues(ctx, 0, 1);
            return kErrNoConvergence;
        }
        for (int k = 0; k < outputs; ++k) out[k][i] = r[k];
    }
    return finish(ctx, outputs, 3);
}

// ellipe 'e', ellipf 'f'.
int ellipticIntegralBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    if (data != 'e' && data != 'f') return kErrIllegal;
    Operands ops;
    if (int rc = readOperands(ctx, 2, &ops)) return rc;
    double* out = nullptr;
    if (int rc = pushOutputs(ctx, ops, 1, &out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        const bool ok = data == 'e' ? ellipticE(ops.real(0, i), ops.real(1, i), &out[i])
                                    : ellipticF(ops.real(0, i), ops.real(1, i), &out[i]);
        // As in gammainc, one failing element ends the call, and the output goes while both
        // arguments stay.
        if (!ok) return fail(ctx, 1, kErrNoConvergence);
    }
    return finish(ctx, 1, 2);
}

// [K, E] = ellipke(m, tol).
int ellipkeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    const int outputs = outputCount(nargout);
    if (outputs > 2) return kErrTooManyArgout;
    Operands ops;
    double* out[2] = {};
    // One argument means the tolerance was left out; it is then pushed as operand 1, with m as
    // operand 0.
    if (int rc = readWithDefaultTolerance(ctx, nargin == 1, 2, outputs, &ops, out)) return rc;
    for (int64_t i = 0; i < ops.count; ++i) {
        // K and E come from a single kernel call; E is skipped when only one result was asked for.
        if (!ellipticKE(ops.real(0, i), ops.real(1, i), &out[0][i],
                        outputs > 1 ? &out[1][i] : nullptr)) {
            dropValues(ctx, 0, outputs);
            if (nargin == 1) dropValues(ctx, 0, 1);
            return kErrNoConvergence;
        }
    }
    // Two operands lie below the outputs whether the tolerance was given or pushed, so the count
    // is 2 and not nargin.
    return finish(ctx, outputs, 2);
}

const BuiltinRecord* numericsBuiltinTable() {
    // The sub-codes must agree with the tests in the functions: 'p' and 'P' are opposite
    // conversions, so case matters. The last four numbers are the least and most arguments and
    // results; ellipke has 1, 2, 1, 2, matching its own checks.
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("erf", specialUnaryBuiltin, 1, 1, 1, 1, 1),
        makeBuiltin("erfc", specialUnaryBuiltin, 2, 1, 1, 1, 1),
        makeBuiltin("erfcx", specialUnaryBuiltin, 3, 1, 1, 1, 1),
        makeBuiltin("erfinv", specialUnaryBuiltin, 11, 1, 1, 1, 1),
        makeBuiltin("erfcinv", specialUnaryBuiltin, 12, 1, 1, 1, 1),
        makeBuiltin("hypot", hypotBuiltin, 0, 2, 2, 1, 1),
        makeBuiltin("cart2pol", coordinateBuiltin, 'p', 2, 3, 1, 3),
        makeBuiltin("cart2sph", coordinateBuiltin, 's', 3, 3, 1, 3),
        makeBuiltin("pol2cart", coordinateBuiltin, 'P', 2, 3, 1, 3),
        makeBuiltin("sph2cart", coordinateBuiltin, 'S', 3, 3, 1, 3),
        makeBuiltin("nthroot", nthrootBuiltin, 0, 2, 2, 1, 1),
        makeBuiltin("gamma", gammaFamilyBuiltin, 1, 1, 1, 1, 1),
        makeBuiltin("gammaln", gammaFamilyBuiltin, 2, 1, 1, 1, 1),
        makeBuiltin("factorial", gammaFamilyBuiltin, 3, 1, 1, 1, 1),
        makeBuiltin("gammainc", gammaincBuiltin, 1, 2, 2, 1, 1),
        makeBuiltin("beta", betaBuiltin, 1, 2, 2, 1, 1),
        makeBuiltin("betaln", betaBuiltin, 2, 2, 2, 1, 1),
        makeBuiltin("betainc", betaincBuiltin, reinterpret_cast<intptr_t>(&incompleteBeta), 3, 3, 1, 1),
        makeBuiltin("nchoosek", nchoosekBuiltin, 0, 2, 2, 1, 1),
        makeBuiltin("factor", factorBuiltin, 0, 1, 1, 1, 1),
        makeBuiltin("isprime", isprimeBuiltin, 0, 1, 1, 1, 1),
        makeBuiltin("gcd", gcdLcmBuiltin, 'd', 2, 2, 1, 1),
        makeBuiltin("lcm", gcdLcmBuiltin, 'm', 2, 2, 1, 1),
        makeBuiltin("diln", specialUnaryBuiltin, 20, 1, 1, 1, 1),
        makeBuiltin("ellipam", jacobiBuiltin, 'a', 2, 3, 1, 1),
        makeBuiltin("ellipj", jacobiBuiltin, 'j', 2, 3, 1, 3),
        makeBuiltin("ellipe", ellipticIntegralBuiltin, 'e', 2, 2, 1, 1),
        makeBuiltin("ellipf", ellipticIntegralBuiltin, 'f', 2, 2, 1, 1),
        makeBuiltin("ellipke", ellipkeBuiltin, 0, 1, 2, 1, 2),
        makeBuiltin("cosd", degreeTrigBuiltin, 'c', 1, 1, 1, 1),
        makeBuiltin("sind", degreeTrigBuiltin, 's', 1, 1, 1, 1),
        makeBuiltin("tand", degreeTrigBuiltin, 't', 1, 1, 1, 1),
        makeBuiltin("secd", degreeTrigBuiltin, 'C', 1, 1, 1, 1),
        makeBuiltin("cscd", degreeTrigBuiltin, 'S', 1, 1, 1, 1),
        makeBuiltin("cotd", degreeTrigBuiltin, 'T', 1, 1, 1, 1),
        makeBuiltin("acosd", inverseDegreeTrigBuiltin, 'c', 1, 1, 1, 1),
        makeBuiltin("asind", inverseDegreeTrigBuiltin, 's', 1, 1, 1, 1),
        makeBuiltin("atand", inverseDegreeTrigBuiltin, 't', 1, 1, 1, 1),
        makeBuiltin("asecd", inverseDegreeTrigBuiltin, 'C', 1, 1, 1, 1),
        makeBuiltin("acscd", inverseDegreeTrigBuiltin, 'S', 1, 1, 1, 1),
        makeBuiltin("acotd", inverseDegreeTrigBuiltin, 'T', 1, 1, 1, 1),
        makeBuiltin("atan2d", atan2dBuiltin, 0, 2, 2, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
