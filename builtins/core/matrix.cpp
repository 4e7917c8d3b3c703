// Matrix product, matrix division, inverse, determinant and matrix power of
// 2-D double matrices, with the scalar and non-double cases handed to the
// element-wise operations.

#include "builtins/core/matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "builtins/core/elementary.h"
#include "builtins/core/core.h"
#include "builtins/core/transpose.h"
#include "builtins/core/trig.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "engine/interp.h"
#include "kernels/gemm.h"
#include "kernels/linalg.h"

namespace zem {

namespace {

// A view of a stack matrix, not an owner: re and im point into the data stack, and im is null for
// a real matrix. Elements lie row by row, so element (i, j) is re[i * cols + j]. Views stay in use
// after a push above them, but must be taken again once a value below is dropped or widened,
// because the data then moves.
struct Matrix {
    int64_t rows = 0;
    int64_t cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    bool scalar() const { return rows == 1 && cols == 1; }
    bool square() const { return rows == cols; }
    bool empty() const { return rows == 0 || cols == 0; }
};

// Tests the kind bits alone. They are all zero for a double matrix, so one masked compare is
// enough to separate doubles from other values.
inline bool isDoubleMatrixAt(EngineContext* ctx, int64_t depth) {
    return (descriptorAt(ctx, depth)[0] & kKindFlagMask) == 0;
}

// The result code of getDoubleMatrix is not passed on, so callers test the kind first. A matrix
// without columns is turned into 0-by-0: 3-by-0 then counts as square and as having no rows, while
// 0-by-3 keeps its 3 columns and is not square.
inline Matrix matrixAt(EngineContext* ctx, int64_t depth) {
    Matrix m;
    getDoubleMatrix(ctx, depth, &m.rows, &m.cols, &m.re, &m.im);
    if (m.cols == 0) m.rows = 0;
    return m;
}

// descriptorTop counts words and a descriptor takes three of them, so a top of 6 means two values.
inline int64_t valueCount(const EngineContext* ctx) { return ctx->descriptorTop / 3; }

// Scaled (Smith) complex division (a + bi) / (c + di). A zero divisor gives
// a/c for a real dividend or one with a zero imaginary part, else NaN parts.
inline void divideComplex(double a, double b, double c, double d, double* re, double* im) {
    // Dividing by the larger part of the divisor keeps |r| at most 1 and avoids forming c*c + d*d,
    // which could overflow. For (1 + 2i) / (3 + 4i) the second branch runs: r = 0.75, t = 1 / 6.25
    // = 0.16, giving 0.44 + 0.08i.
    if (std::fabs(c) > std::fabs(d)) {
        const double r = d / c;
        const double t = 1.0 / (r * d + c);
        *re = (a + r * b) * t;
        *im = (b - r * a) * t;
    } else if (d != 0) {
        // Reached also when both parts have equal size; the d != 0 test keeps a zero divisor away
        // from this quotient.
        const double r = c / d;
        const double t = 1.0 / (r * c + d);
        *re = (r * a + b) * t;
        *im = (r * b - a) * t;
    } else if (b == 0) {
        *re = a / c;
        *im = 0;
    } else {
        *re = std::nan("");
        *im = std::nan("");
    }
}

// Shape test of operands that are not both double matrices: 47 when they
// cannot be read as numeric arrays of compatible sizes; otherwise which of
// them have more than one element.
int nonDoubleOperands(EngineContext* ctx, bool* xNonScalar, bool* yNonScalar) {
    // These arrays are there to receive what getElementwiseArgs reports; of all of it, the
    // nonScalar flags alone are used. Whatever error it returns becomes 47.
    double* dr[2];
    double* di[2];
    float* sr[2];
    float* si[2];
    void* in[2];
    int64_t widths[2];
    uint8_t flags[2];
    uint8_t nonScalar[2] = {0, 0};
    int64_t dims[kMaxDims];
    if (getElementwiseArgs(ctx, 2, nullptr, dims, nullptr, dr, di, sr, si, in, widths, flags,
                           nonScalar) != 0) {
        return kErrWrongType47;
    }
    *xNonScalar = nonScalar[0] != 0;
    *yNonScalar = nonScalar[1] != 0;
    return 0;
}

// Free descriptor-stack words as the permutation vector of the solvers.
inline int64_t* permutationSpace(EngineContext* ctx, int64_t n) {
    // Nothing is reserved here: the words stay free, and a later descriptor push would write over
    // them. Take the space after the last push, and let its contents matter only during the solver
    // call.
    if (n > ctx->descriptorCapacity - ctx->descriptorTop) return nullptr;
    return ctx->descriptorBase + ctx->descriptorTop;
}

// Free data-stack words above the top, as doubles.
inline double* scratchAboveTop(EngineContext* ctx) {
    // Makes no room test of its own. Callers compare the size they need with the free space before
    // they write here, and use the words before anything else is pushed.
    return reinterpret_cast<double*>(ctx->dataBase + ctx->dataTop);
}

// Replaces the top value by its pseudo-inverse through the first registered
// builtin named "pinv"; 26 when there is none.
int applyPseudoInverse(EngineContext* ctx) {
    // sizeof counts the terminating zero, so five bytes are compared and a longer name that merely
    // starts with these letters does not match.
    static const char kName[] = "pinv";
    // Tables are searched in list order and the first match wins, so an earlier table takes
    // precedence over a later one.
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        if (table.table == nullptr) continue;
        for (int64_t i = 0; i < table.recordCount; ++i) {
            const BuiltinRecord& r = table.table[i];
            if (r.function == nullptr || std::memcmp(r.name, kName, sizeof kName) != 0) continue;
            const BuiltinFn fn = reinterpret_cast<BuiltinFn>(r.function);
            // A record without data of its own, marked by 0, is called with the context's default
            // hook data instead.
            return invokeBuiltin(ctx, fn, r.name, 1, 1, r.data != 0 ? r.data : ctx->defaultHookData,
                                 true);
        }
    }
    // No such builtin: the caller's non-square operand is then reported as the error itself.
    return kErrNonSquareSize;
}

// Pushes the real n-by-n identity.
int pushIdentity(EngineContext* ctx, int64_t n, bool complex) {
    // With complex set, the matrix also gets an imaginary block of zeros. inv asks for it when its
    // operand is complex, since the complex solver works on both blocks of the right-hand side.
    if (int rc = pushZeroMatrix(ctx, n, n, complex ? 1 : 0)) return rc;
    if (n > 0) {
        double* re = reinterpret_cast<double*>(valueData(ctx, 0));
        // The diagonal lies n + 1 elements apart: for n = 3 the ones go to positions 0, 4 and 8.
        for (int64_t i = 0; i < n; ++i) re[i * n + i] = 1;
    }
    return 0;
}

// A 1-by-1 result in place of both scalar operands, complex when asked even
// with a zero imaginary part.
int replaceTwoByScalar(EngineContext* ctx, double re, double im, bool complex) {
    // The result arrives as plain doubles, not as pointers into the operands, so both can be
    // dropped before the new scalar takes their place.
    dropValues(ctx, 0, 2);
    double* r = nullptr;
    double* i = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, 1, &r, complex ? &i : nullptr)) return rc;
    r[0] = re;
    if (complex) i[0] = im;
    return 0;
}

// False for NaN, which equals nothing. Infinities are not excluded by this test alone, so mpower
// also bounds the magnitude.
inline bool isPowerIntegral(double y) { return roundHalfUp(y) == y; }

// x^y of real scalars when the result is real; false for a negative (or
// NaN) base with a non-integer exponent.
bool scalarRealPower(double x, double y, double* out) {
    // Squaring by one multiplication, for a base of either sign.
    if (y == 2) {
        *out = x * x;
        return true;
    }
    // A NaN base fails this comparison and continues to the integer test with the negative ones.
    if (x >= 0) {
        *out = std::pow(x, y);
        return true;
    }
    // A negative base with a fractional exponent has no real result: (-4)^0.5 returns false here,
    // and mpower computes it as a complex power.
    if (!isPowerIntegral(y)) return false;
    // The power is taken of the magnitude and the sign is restored from the parity of y. (-2)^3
    // gives 8, and 3 is odd, so -8; (-2)^-2 gives 0.25, and the even exponent leaves it positive.
    // A negative odd y works too, as fmod then gives -1, which is not 0.
    const double p = std::pow(std::fabs(x), y);
    // Truncation to an integer: every double from 2^53 on (and the
    // infinities) is even.
    const bool odd = std::fabs(y) < 9007199254740992.0 && std::fmod(y, 2.0) != 0;
    *out = odd ? -p : p;
    return true;
}

// X^p for a square matrix on top and an integer p in 2..1023 by repeated
// squaring in two work matrices above the stack top.
int powerBySquaring(EngineContext* ctx, int64_t p) {
    const Matrix x = matrixAt(ctx, 0);
    const int64_t n = x.rows;
    const bool complex = x.im != nullptr;
    // The size in doubles, taken from the descriptor: n*n for a real matrix, 2*n*n for a complex
    // one, so both blocks are covered by the copies below.
    const int64_t words = descriptorAt(ctx, 0)[1];
    // Two work matrices of this size must fit, with one word left over. Halving the free space
    // instead of doubling words keeps the comparison from overflowing.
    if (words > (freeDataWords(ctx) - 1) / 2) return kErrDataOverflow;
    double* cur = scratchAboveTop(ctx);
    double* tmp = cur + words;
    std::memcpy(cur, x.re, size_t(words) * 8);
    // Finds the highest set bit of p. Starting from cur = X accounts for that bit, so the loop
    // begins one below it.
    int top = 0;
    while ((p >> (top + 1)) != 0) ++top;
    // After the step for a bit, cur holds X^(p >> bit): squaring doubles the exponent and a set
    // bit adds one. For p = 13, binary 1101, top is 3 and cur goes from X to X^3, X^6 and X^13.
    for (int bit = top - 1; bit >= 0; --bit) {
        if (complex) {
            multiplyComplexMatrices(n, n, n, cur, cur, tmp);
        } else {
            multiplyRealMatrices(n, n, n, cur, cur, tmp);
        }
        // The kernels write their output while still reading their inputs, so the target must be a
        // different buffer. The square goes to tmp; multiplying by X brings the result back to
        // cur, and without that product a swap does the same. X itself must stay unchanged until
        // the loop ends.
        if ((p >> bit) & 1) {
            if (complex) {
                multiplyComplexMatrices(n, n, n, tmp, x.re, cur);
            } else {
                multiplyRealMatrices(n, n, n, tmp, x.re, cur);
            }
        } else {
            std::swap(cur, tmp);
        }
    }
    // The power has the size and complexity of X, so it can overwrite the data and the descriptor
    // stays as it is.
    std::memcpy(x.re, cur, size_t(words) * 8);
    return 0;
}

// X^p by the complex Schur form, X on top, p already popped.
int powerBySchur(EngineContext* ctx, double pr, double pi) {
    // An empty matrix is its own power and stays on the stack unchanged.
    if (matrixAt(ctx, 0).empty()) return 0;
    if (int rc = makeTopComplex(ctx, nullptr)) return rc;
    if (!isDoubleMatrixAt(ctx, 0)) return kErrWrongType;
    // The view is taken after the conversion to complex, since the Schur routine needs an
    // imaginary block too.
    Matrix x = matrixAt(ctx, 0);
    if (!x.square()) return kErrNonSquareSize;
    const int64_t n = x.rows;
    double* ur = nullptr;
    double* ui = nullptr;
    // Space for the unitary factor, pushed above X; both are dropped once the result is complete.
    if (int rc = pushNewMatrix(ctx, n, n, &ur, &ui)) return rc;
    const int64_t workWords = 2 * n - 2;
    if (!dataRoom(ctx, workWords)) return kErrDataOverflow;
    // The work array sits at the far end of the data stack, clear of X and the factor just pushed.
    // It takes 2n - 2 doubles: 4 for n = 3, none for n = 1.
    double* work = reinterpret_cast<double*>(ctx->dataBase + ctx->dataCapacity - workWords);
    if (!computeComplexSchur(x.re, x.im, n, ur, ui, work)) return kErrNoConvergence;
    // Pushed only after the Schur step, when the work array at the end of the stack is no longer
    // needed.
    if (int rc = pushZeroMatrix(ctx, n, n, 1)) return rc;
    const Matrix f = matrixAt(ctx, 0);
    // The diagonal of the triangular Schur form holds the eigenvalues. Their powers start off the
    // diagonal of F; computeSchurMatrixFunction then completes F, using the factor, into the
    // matrix that is kept.
    for (int64_t k = 0; k < n; ++k) {
        computeComplexPower(x.re[k * n + k], x.im[k * n + k], pr, pi, &f.re[k * n + k],
                           &f.im[k * n + k]);
    }
    uint8_t significant = 1;
    if (!computeSchurMatrixFunction(x.re, x.im, ur, ui, n, f.re, f.im, &significant, nullptr)) {
        return kErrNoConvergence;
    }
    // When the flag comes back cleared the imaginary part does not count, and the result is made
    // real.
    if (!significant) makeTopReal(ctx);
    // Removes X and the factor from beneath F, which becomes the single result.
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Product kernels

namespace {

// Products with fewer multiply-adds than this, and matrix-vector products,
// keep the dot-product loops below; larger ones go through the blocked
// product. (Counted in floating point: the three sizes may be large.)
constexpr double kBlockedProductWork = 4096.0;

// 16 by 16 by 16 gives exactly 4096 and takes the blocked route; 15 by 15 by 15 gives 3375 and
// uses the loops. A single column keeps to the loops at any size, and so does inner = 0, for which
// they write zeros.
bool useBlockedProduct(int64_t rows, int64_t inner, int64_t cols) {
    return cols > 1 && inner > 0 &&
           double(rows) * double(inner) * double(cols) >= kBlockedProductWork;
}

}  // namespace

// Computes c = a * b with a rows-by-inner, b inner-by-cols and c rows-by-cols, stored row by row
// without gaps. c must not overlap a or b: the loops store results while later elements still need
// the inputs.
void multiplyRealMatrices(int64_t rows, int64_t inner, int64_t cols, const double* a,
                          const double* b, double* c) {
    if (useBlockedProduct(rows, inner, cols)) {
        gemmReal(false, false, rows, cols, inner, 1.0, a, inner, b, cols, 0.0, c, cols);
        return;
    }
    for (int64_t i = 0; i < rows; ++i) {
        const double* ai = a + i * inner;
        for (int64_t j = 0; j < cols; ++j) {
            double s = 0;
            int64_t k = 0;
            // Four products per pass, added to s one after another, so the order of summation is
            // that of a plain loop. With inner = 10 the passes start at k = 0 and 4, and the loop
            // after this one adds k = 8 and 9.
            for (; k + 4 <= inner; k += 4) {
                s += ai[k] * b[k * cols + j];
                s += ai[k + 1] * b[(k + 1) * cols + j];
                s += ai[k + 2] * b[(k + 2) * cols + j];
                s += ai[k + 3] * b[(k + 3) * cols + j];
            }
            for (; k < inner; ++k) s += ai[k] * b[k * cols + j];
            c[i * cols + j] = s;
        }
    }
}

// Takes a pointer to the real block alone and finds the imaginary block directly behind it, so
// each operand and the result must be one contiguous pair of blocks. As in the real kernel, c must
// not overlap a or b.
void multiplyComplexMatrices(int64_t rows, int64_t inner, int64_t cols, const double* a,
                             const double* b, double* c) {
    const double* aIm = a + rows * inner;
    const double* bIm = b + inner * cols;
    double* cIm = c + rows * cols;
    if (useBlockedProduct(rows, inner, cols)) {
        // Four real products: re = ar*br - ai*bi, im = ar*bi + ai*br.
        gemmReal(false, false, rows, cols, inner, 1.0, a, inner, b, cols, 0.0, c, cols);
        // The factor -1 with 1.0 for the old contents subtracts from what the previous call
        // stored. That previous call has 0.0 there and overwrites c, so the two cannot change
        // places; the pair for the imaginary block works the same way.
        gemmReal(false, false, rows, cols, inner, -1.0, aIm, inner, bIm, cols, 1.0, c, cols);
        gemmReal(false, false, rows, cols, inner, 1.0, a, inner, bIm, cols, 0.0, cIm, cols);
        gemmReal(false, false, rows, cols, inner, 1.0, aIm, inner, b, cols, 1.0, cIm, cols);
        return;
    }
    for (int64_t i = 0; i < rows; ++i) {
        const double* ar = a + i * inner;
        const double* ai = aIm + i * inner;
        for (int64_t j = 0; j < cols; ++j) {
            double sr = 0;
            double si = 0;
            int64_t k = 0;
            for (; k + 4 <= inner; k += 4) {
                // The same four-at-a-time split as in the real kernel, with the remaining terms
                // added after it.
                for (int64_t q = k; q < k + 4; ++q) {
                    const double br = b[q * cols + j];
                    const double bi = bIm[q * cols + j];
                    sr += ar[q] * br - ai[q] * bi;
                    si += ai[q] * br + ar[q] * bi;
                }
            }
            for (; k < inner; ++k) {
                const double br = b[k * cols + j];
                const double bi = bIm[k * cols + j];
                sr += ar[k] * br - ai[k] * bi;
                si += ai[k] * br + ar[k] * bi;
            }
            c[i * cols + j] = sr;
            cIm[i * cols + j] = si;
        }
    }
}

// ---------------------------------------------------------------------------
// Operators

int mtimes(EngineContext* ctx) {
    if (valueCount(ctx) < 2) return kErrWrongType47;
    // Other numeric types have no matrix product here: two arrays with more than one element are
    // refused, while a scalar with an array is an element-wise product.
    if (!isDoubleMatrixAt(ctx, 1) || !isDoubleMatrixAt(ctx, 0)) {
        bool xn = false, yn = false;
        if (int rc = nonDoubleOperands(ctx, &xn, &yn)) return rc;
        if (xn && yn) return kErrBadSize;
        return applyElementwiseOperator(ctx, '*');
    }
    const Matrix x = matrixAt(ctx, 1);
    const Matrix y = matrixAt(ctx, 0);
    if (x.scalar() && y.scalar()) {
        // The four parts are copied first, because the result is written over an operand.
        const double a = x.re[0], b = x.im ? x.im[0] : 0.0;
        const double c = y.re[0], d = y.im ? y.im[0] : 0.0;
        // A complex x already has room for both parts, so the result goes into its slot and y is
        // popped. It stays complex even when the imaginary part comes out as zero.
        if (x.im) {
            x.re[0] = y.im ? a * c - b * d : a * c;
            x.im[0] = y.im ? a * d + b * c : b * c;
            popValue(ctx);
        } else if (y.im) {
            // Here y is the operand with the imaginary slot, so x is removed from below it. That
            // shifts y, hence the new view before writing.
            dropValues(ctx, 1, 1);
            const Matrix r = matrixAt(ctx, 0);
            r.re[0] = c * a;
            r.im[0] = d * a;
        } else {
            x.re[0] = a * c;
            popValue(ctx);
        }
        return 0;
    }
    if (x.scalar() || y.scalar()) return applyElementwiseOperator(ctx, '*');
    // This comes before the size check, so an operand pair such as 0-by-3 and 5-by-2 gives the
    // empty matrix and no error. Since matrixAt reduces 3-by-0 to 0-by-0, a 3-by-0 times 0-by-4
    // product is empty as well.
    if (x.rows == 0 || y.cols == 0) {
        dropValues(ctx, 0, 2);
        return pushEmptyMatrix(ctx);
    }
    if (x.cols != y.rows) return kErrIncompSize;
    const bool complex = x.im || y.im;
    // The result needs storage of its own, as the kernels cannot write over an operand. It is
    // pushed on top, leaving the views of x and y usable.
    if (int rc = pushZeroMatrix(ctx, x.rows, y.cols, complex ? 1 : 0)) return rc;
    const Matrix r = matrixAt(ctx, 0);
    const int64_t m = x.rows, k = x.cols, n = y.cols;
    if (x.im && y.im) {
        // Only the real pointers are passed; the kernel locates the imaginary blocks behind them.
        multiplyComplexMatrices(m, k, n, x.re, y.re, r.re);
    } else if (y.im) {
        // With one complex operand its two blocks are multiplied separately by the real one: two
        // real products, where the complex kernel would do the work of four.
        multiplyRealMatrices(m, k, n, x.re, y.re, r.re);
        multiplyRealMatrices(m, k, n, x.re, y.im, r.im);
    } else if (x.im) {
        multiplyRealMatrices(m, k, n, x.re, y.re, r.re);
        multiplyRealMatrices(m, k, n, x.im, y.re, r.im);
    } else {
        multiplyRealMatrices(m, k, n, x.re, y.re, r.re);
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// Computes X / Y, with Y on top and X below it. The solvers overwrite X with the solution, so
// popping Y leaves the result.
int mrdivide(EngineContext* ctx) {
    if (valueCount(ctx) < 2) return kErrWrongType47;
    if (!isDoubleMatrixAt(ctx, 1) || !isDoubleMatrixAt(ctx, 0)) {
        bool xn = false, yn = false;
        if (int rc = nonDoubleOperands(ctx, &xn, &yn)) return rc;
        // Only the divisor has to be a scalar for the other numeric types; x may be an array,
        // divided element by element.
        if (yn) return kErrBadSize;
        return applyElementwiseOperator(ctx, '/');
    }
    Matrix x = matrixAt(ctx, 1);
    Matrix y = matrixAt(ctx, 0);
    if (x.scalar() && y.scalar()) {
        const double a = x.re[0], b = x.im ? x.im[0] : 0.0;
        const double c = y.re[0];
        // A real divisor divides the two parts separately, in x's own slot.
        if (!y.im) {
            x.re[0] = a / c;
            if (x.im) x.im[0] = b / c;
            popValue(ctx);
            return 0;
        }
        double re = 0, im = 0;
        divideComplex(a, b, c, y.im[0], &re, &im);
        if (x.im) {
            x.re[0] = re;
            x.im[0] = im;
            popValue(ctx);
            return 0;
        }
        // A real x has no room for an imaginary part, so both operands give way to a new complex
        // scalar.
        return replaceTwoByScalar(ctx, re, im, true);
    }
    if (y.scalar()) return applyElementwiseOperator(ctx, '/');
    if (!y.square()) {
        // Y is on top, where its pseudo-inverse replaces it; the stack then holds X and pinv(Y) in
        // the order mtimes expects.
        if (int rc = applyPseudoInverse(ctx)) return rc;
        return mtimes(ctx);
    }
    const int64_t n = y.rows;
    // An X without rows skips the size check and is returned as it is, once Y has been popped.
    if (x.rows > 0 && x.cols != n) return kErrIncompSize;
    if (x.rows == 0) {
        popValue(ctx);
        return 0;
    }
    int64_t* perm = permutationSpace(ctx, n);
    if (perm == nullptr) return kErrStackOverflow;
    if (y.im) {
        if (!x.im) {
            // Widen x in place: its zero imaginary block goes between its
            // real block and y's data, which moves up.
            const int64_t w = x.rows * n;
            if (!dataRoom(ctx, w)) return kErrDataOverflow;
            Word* yData = valueData(ctx, 0);
            // Y's size is read before the move. The regions can overlap, so memmove is required:
            // for a 2-by-3 X, w is 6 and Y moves up by six doubles.
            const int64_t yWords = descriptorAt(ctx, 0)[1];
            std::memmove(yData + w, yData, size_t(yWords) * 8);
            std::memset(yData, 0, size_t(w) * 8);
            // The stack top and X's descriptor must both account for the inserted block before the
            // views are taken again; the old y.re would point at the zeros.
            ctx->dataTop += w;
            Word* dx = descriptorAt(ctx, 1);
            dx[0] |= kFlagComplex;
            dx[1] = 2 * w;
            x = matrixAt(ctx, 1);
            y = matrixAt(ctx, 0);
        }
        solveRightDivisionComplex(y.re, x.re, n, x.rows, perm);
    } else {
        // With a real Y, the imaginary block of X is just more rows with the same divisor, because
        // storage is row by row. A complex 2-by-3 X is solved as a real 4-by-3 one.
        solveRightDivisionReal(y.re, x.re, n, x.im ? 2 * x.rows : x.rows, perm);
    }
    popValue(ctx);
    return 0;
}

int mldivide(EngineContext* ctx) {
    if (valueCount(ctx) < 2) return kErrWrongType47;
    if (!isDoubleMatrixAt(ctx, 1) || !isDoubleMatrixAt(ctx, 0)) {
        bool xn = false, yn = false;
        if (int rc = nonDoubleOperands(ctx, &xn, &yn)) return rc;
        // The divisor is x here, so its shape is the one that matters, the reverse of mrdivide.
        if (xn) return kErrBadSize;
        return applyElementwiseOperator(ctx, '\\');
    }
    Matrix x = matrixAt(ctx, 1);
    Matrix y = matrixAt(ctx, 0);
    if (x.scalar() && y.scalar()) {
        const double a = y.re[0], b = y.im ? y.im[0] : 0.0;
        const double c = x.re[0];
        double re = 0, im = 0;
        if (!x.im) {
            re = a / c;
            im = b / c;
        } else {
            divideComplex(a, b, c, x.im[0], &re, &im);
        }
        const bool complex = x.im || y.im;
        if (x.im) {
            x.re[0] = re;
            x.im[0] = im;
            popValue(ctx);
            return 0;
        }
        // Reached with a real x only. The quotient is complex exactly when y was.
        return replaceTwoByScalar(ctx, re, im, complex);
    }
    if (x.scalar()) return applyElementwiseOperator(ctx, '\\');
    if (!x.square()) {
        // applyPseudoInverse works on the top value, so X is swapped up and afterwards swapped
        // back. mtimes then forms pinv(X) * Y in the right order, which matters for matrices.
        rollValues(ctx, 2, 1);
        if (int rc = applyPseudoInverse(ctx)) return rc;
        rollValues(ctx, 2, 1);
        return mtimes(ctx);
    }
    const int64_t n = x.rows;
    if (y.cols > 0 && y.rows != n) return kErrIncompSize;
    // A right-hand side without columns is already the result.
    if (y.cols == 0) {
        dropValues(ctx, 1, 1);
        return 0;
    }
    int64_t* perm = permutationSpace(ctx, n);
    if (perm == nullptr) return kErrStackOverflow;
    if (x.im) {
        // Y is the top value, so it can be widened without moving anything above it. Its view is
        // taken again afterwards, while X below keeps its place.
        if (int rc = makeTopComplex(ctx, nullptr)) return rc;
        y = matrixAt(ctx, 0);
        solveLeftDivisionComplex(x.re, y.re, n, y.cols, perm);
    } else {
        // The imaginary block of Y cannot pass as extra columns, since the rows are stored one
        // after another; a flag tells the solver that it is there.
        solveLeftDivisionReal(x.re, y.re, n, y.cols, perm, y.im ? 1 : 0);
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Solves X * R = I: the identity is pushed above X, overwritten by the solution, and X is dropped
// from beneath it. A 1-by-1 matrix is inverted in place instead.
int inv(EngineContext* ctx) {
    if (valueCount(ctx) < 1 || !isDoubleMatrixAt(ctx, 0)) return kErrWrongType47;
    const Matrix x = matrixAt(ctx, 0);
    if (!x.square()) return kErrNonSquareSize;
    if (x.scalar()) {
        if (!x.im) {
            x.re[0] = 1.0 / x.re[0];
        } else {
            double re = 0, im = 0;
            // A complex zero reaches the zero-divisor case of divideComplex, where the real
            // dividend 1 gives an infinite real part and a zero imaginary one.
            divideComplex(1, 0, x.re[0], x.im[0], &re, &im);
            x.re[0] = re;
            x.im[0] = im;
        }
        return 0;
    }
    const int64_t n = x.rows;
    if (int rc = pushIdentity(ctx, n, x.im != nullptr)) return rc;
    // Taken after the identity is pushed, since that push uses some of the free descriptor words.
    int64_t* perm = permutationSpace(ctx, n);
    if (perm == nullptr) return kErrStackOverflow;
    if (n > 0) {
        const Matrix b = matrixAt(ctx, 0);
        if (x.im) {
            solveLeftDivisionComplex(x.re, b.re, n, n, perm);
        } else {
            solveLeftDivisionReal(x.re, b.re, n, n, perm, 0);
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Replaces X by its determinant. A non-square matrix gives the incompatible-size error here,
// unlike in inv.
int det(EngineContext* ctx) {
    if (valueCount(ctx) < 1 || !isDoubleMatrixAt(ctx, 0)) return kErrWrongType47;
    const Matrix x = matrixAt(ctx, 0);
    if (!x.square()) return kErrIncompSize;
    // A 1-by-1 matrix is its own determinant and stays in place.
    if (x.scalar()) return 0;
    const int64_t n = x.rows;
    int64_t* perm = permutationSpace(ctx, n);
    if (perm == nullptr) return kErrStackOverflow;
    double re = 1, im = 0;
    if (x.im) {
        computeDetComplex(x.re, x.im, &re, &im, n, perm);
    } else {
        computeDetReal(x.re, &re, n, perm);
    }
    // The results are in locals, so X can go before the push. x.im is afterwards only tested for
    // null, never read through.
    popValue(ctx);
    return x.im ? pushComplexScalar(ctx, re, im) : pushRealScalar(ctx, re);
}

// Chooses a method by operand shape: direct powers for two scalars, a matrix exponential for s^Y,
// repeated multiplication for X^p with a small integer p, and the Schur form for other scalar
// exponents. Two non-scalar matrices are refused.
int mpower(EngineContext* ctx) {
    if (valueCount(ctx) < 2) return kErrWrongType47;
    if (!isDoubleMatrixAt(ctx, 1) || !isDoubleMatrixAt(ctx, 0)) {
        bool xn = false, yn = false;
        if (int rc = nonDoubleOperands(ctx, &xn, &yn)) return rc;
        if (xn || yn) return kErrBadSize;
        return applyElementwiseOperator(ctx, '^');
    }
    const Matrix x = matrixAt(ctx, 1);
    const Matrix y = matrixAt(ctx, 0);
    if (x.scalar() && y.scalar()) {
        const double a = x.re[0], b = x.im ? x.im[0] : 0.0;
        const double c = y.re[0], d = y.im ? y.im[0] : 0.0;
        double r = 0;
        // The real route is tried for two real operands; when it declines, the complex power is
        // computed and pushed as a complex scalar.
        if (!x.im && !y.im && scalarRealPower(a, c, &r)) {
            x.re[0] = r;
            popValue(ctx);
            return 0;
        }
        double re = 0, im = 0;
        computeComplexPower(a, b, c, d, &re, &im);
        dropValues(ctx, 0, 2);
        return pushComplexScalar(ctx, re, im);
    }
    if (x.scalar()) {
        // s^Y = exp(log(s)*Y).
        if (y.empty()) {
            // Removing s leaves the empty Y as the result.
            dropValues(ctx, 1, 1);
            return 0;
        }
        if (!y.square()) return kErrNonSquareSize;
        const double sr = x.re[0], si = x.im ? x.im[0] : 0.0;
        const bool complex = x.im || y.im;
        if (complex && !y.im) {
            // The complex routine needs an imaginary block in Y even when only s is complex. This
            // has to happen while Y is still the top value, before the result is pushed.
            if (int rc = makeTopComplex(ctx, nullptr)) return rc;
        }
        const int64_t n = y.rows;
        if (int rc = pushZeroMatrix(ctx, n, n, complex ? 1 : 0)) return rc;
        // Workspace in doubles, twice as much for complex operands: for n = 3 it is 21 or 42. The
        // room is checked after the result is pushed, because the scratch area starts above it.
        const int64_t workWords = complex ? n * (4 * n + 2) : n * (2 * n + 1);
        if (!dataRoom(ctx, workWords)) return kErrDataOverflow;
        double* work = scratchAboveTop(ctx);
        const Matrix e = matrixAt(ctx, 0);
        const Matrix a = matrixAt(ctx, 1);
        if (complex) {
            computeScalarPowerMatrixComplex(sr, si, a.re, n, e.re, work);
        } else {
            computeScalarPowerMatrixReal(sr, a.re, n, e.re, work);
        }
        dropValues(ctx, 1, 2);
        return 0;
    }
    // An exponent such as 2.5 or 1024, or a complex one, fails this test and goes to the Schur
    // route at the end.
    if (y.scalar() && !y.im && isPowerIntegral(y.re[0]) && std::fabs(y.re[0]) <= 1023) {
        if (x.empty()) {
            popValue(ctx);
            return 0;
        }
        if (!x.square()) return kErrNonSquareSize;
        // The exponent is read before its value is popped.
        int64_t p = int64_t(y.re[0]);
        popValue(ctx);
        const int64_t n = x.rows;
        // X^0 is the real identity, whatever X contains and even if X is complex.
        if (p == 0) {
            popValue(ctx);
            return pushIdentity(ctx, n, false);
        }
        if (p < 0) {
            // A negative power is a power of the inverse: X^-3 becomes inv(X)^3. inv replaces the
            // top value, and powerBySquaring takes its own view of it, so the older x is not used
            // again.
            if (int rc = inv(ctx)) return rc;
            p = -p;
        }
        // The matrix on top is already the answer; powerBySquaring is meant for exponents from 2
        // up.
        if (p == 1) return 0;
        return powerBySquaring(ctx, p);
    }
    if (!y.scalar()) return kErrIncompSize;
    double pr = 0, pi = 0;
    // Popping the exponent leaves X on top, as powerBySchur requires; that function makes its own
    // tests for an empty or non-square X.
    if (int rc = popComplexScalar(ctx, &pr, &pi)) return rc;
    return powerBySchur(ctx, pr, pi);
}

// ---------------------------------------------------------------------------
// Opcode handlers

namespace {

// One handler serves all six opcodes and selects the operator by the opcode it is given, so a new
// operator needs both a case here and an entry in the table below.
int handleMatrixOp(EngineContext* ctx, int64_t opcode, int64_t, int64_t) {
    switch (opcode) {
    case kOpMtimes: return mtimes(ctx);
    case kOpMrdivide: return mrdivide(ctx);
    case kOpMldivide: return mldivide(ctx);
    case kOpInv: return inv(ctx);
    case kOpDet: return det(ctx);
    case kOpMpower: return mpower(ctx);
    default: return kErrIllegal;
    }
}

}  // namespace

void installMatrixBuiltins() {
    // Static storage, so the entries remain valid after this function returns.
    static const InlineOpEntry entries[] = {
        {kOpMtimes, handleMatrixOp}, {kOpMrdivide, handleMatrixOp},
        {kOpMldivide, handleMatrixOp}, {kOpInv, handleMatrixOp},
        {kOpDet, handleMatrixOp},    {kOpMpower, handleMatrixOp},
    };
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
}

void installMathBuiltins() {
    installMatrixBuiltins();
    installTransposeBuiltins();
    installElementaryBuiltins();
    installTrigBuiltins();
}

}  // namespace zem
