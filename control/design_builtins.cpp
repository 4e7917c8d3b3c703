// Control-design builtins of the "!ZEM" section: conversions between system
// forms (c2dm, d2cm, ss2tf, tf2ss, zp2ss), stability margins by polynomial
// algebra (margin, dmargin) and movezero. Arguments are read into working
// copies whose storage comes from the free data stack (ScratchScope); the
// kernels of control/lti_convert.h and control/freq_response.h do the
// numerical work on those copies.

#include "control/design_builtins.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "control/freq_response.h"
#include "control/lti_convert.h"
#include "engine/errors.h"
#include "engine/raise.h"
#include "kernels/eigen.h"
#include "kernels/linalg.h"
#include "numerics/dense_matrix.h"

namespace zem {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

using Mat = DenseMatrix;
using Vec = ScratchVector<double>;

int raiseNoncausal(EngineContext* ctx) {
    return raiseErrorById(ctx, "ZEM:incompSize", -1, "Noncausal transfer function", -1);
}

Mat realMatrix(int64_t rows, int64_t cols) {
    Mat a;
    a.init(rows, cols, false);
    return a;
}

// 0 when working matrices of these rows-by-columns sizes fit the free data
// stack together, else 3: sizes that come from the arguments are checked
// before anything of them is allocated.
int checkWorkRoom(EngineContext* ctx, std::initializer_list<std::pair<int64_t, int64_t>> sizes) {
    int64_t total = 0;
    for (const auto& [rows, cols] : sizes) {
        int64_t words = 0;
        if (checkRoom(ctx, rows, cols, &words) != 0) return kErrDataOverflow;
        if (words > freeDataWords(ctx) - total) return kErrDataOverflow;
        total += words;
    }
    return 0;
}

// Reads a double matrix (real parts only) or answers `wrongType`.
int readReal(EngineContext* ctx, int64_t depth, Mat* out, int wrongType = kErrWrongType) {
    if (int rc = readDenseMatrix(ctx, depth, out, wrongType)) return rc;
    out->cx = false;
    out->im.clear();
    return 0;
}

// The sampling period at depth 0: a double 1-by-1 with no imaginary part.
int popPeriod(EngineContext* ctx, double* t) {
    Mat v;
    if (readDenseMatrix(ctx, 0, &v, kErrWrongType) != 0) return raiseError(ctx, kErrWrongType);
    // The count is tested before the value is looked at, so an empty matrix is reported as a
    // non-scalar.
    if (v.count() != 1) return raiseError(ctx, kErrNonScalarArg);
    if (v.imAt(0) != 0.0) return raiseError(ctx, kErrWrongType);
    *t = v.reAt(0);
    popValue(ctx);
    return 0;
}

// The method letter at depth 0 (a char array; the empty string gives
// `fallback`), removed from the stack.
int popMethod(EngineContext* ctx, char fallback, char* method) {
    if (!isChar(ctx, 0)) return raiseError(ctx, kErrWrongType);
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, 0, &chars, &length)) return raiseError(ctx, rc);
    *method = length > 0 ? (chars[0] < 128 ? char(chars[0]) : '?') : fallback;
    popValue(ctx);
    return 0;
}

// Free data-stack room for `words` doubles of kernel scratch beyond what the
// open scope already lent.
int takeScratch(Vec* v, int64_t words) {
    if (words < 0) return kErrDataOverflow;
    ScratchScope* scope = ScratchScope::current();
    if (scope == nullptr) return kErrDataOverflow;
    void* p = scope->take(words);
    if (p == nullptr) return kErrDataOverflow;
    scope->give(p, words);
    v->assign(std::size_t(words), 0.0);
    return 0;
}

// The four state-space matrices at depths 3 (A) .. 0 (D), checked for
// compatible sizes (20) and kind (46).
int readStateSpace(EngineContext* ctx, Mat* a, Mat* b, Mat* c, Mat* d) {
    for (int k = 0; k < 4; ++k) {
        Mat* dst = k == 0 ? a : k == 1 ? b : k == 2 ? c : d;
        if (int rc = readReal(ctx, 3 - k, dst)) return raiseError(ctx, rc);
    }
    const int64_t n = a->m;
    if (a->n != n || b->m != n || d->n != b->n || c->n != n || c->m != d->m) {
        return raiseError(ctx, kErrIncompSize);
    }
    return 0;
}

// X := inverse of the n-by-n matrix `m` (destroyed) by left division.
void invertInto(Mat* m, Mat* x, ScratchVector<int64_t>* perm) {
    const int64_t n = m->m;
    *x = realMatrix(n, n);
    for (int64_t i = 0; i < n; ++i) x->r(i, i) = 1.0;
    perm->assign(std::size_t(n), 0);
    if (n > 0) solveLeftDivisionReal(m->re.data(), x->re.data(), n, n, perm->data(), 0);
}

// r := alpha * a * b.
Mat product(const Mat& a, const Mat& b, double alpha) {
    Mat r = realMatrix(a.m, b.n);
    for (int64_t i = 0; i < a.m; ++i) {
        for (int64_t k = 0; k < a.n; ++k) {
            const double f = alpha * a.rv(i, k);
            for (int64_t j = 0; j < b.n; ++j) r.r(i, j) += f * b.rv(k, j);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// c2dm and d2cm

// State-space Tustin maps. Forward (c2dm): M = (I - A T/2)^-1, Ad = (I + A
// T/2) M, Bd = M B, Cd = T C M, Dd = D + (T/2) C M B. Backward (d2cm): M = (I
// + A)^-1, Ac = (2/T)(A - I) M, Bc = 2 M B, Cc = (2/T) C M, Dc = D - C M B.
void tustinStateSpace(bool forward, double t, const Mat& a, const Mat& b, const Mat& c,
                      const Mat& d, Mat* ad, Mat* bd, Mat* cd, Mat* dd) {
    const int64_t n = a.m;
    Mat left = realMatrix(n, n);
    Mat right = realMatrix(n, n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            const double e = i == j ? 1.0 : 0.0;
            if (forward) {
                left.r(i, j) = e - a.rv(i, j) * t / 2.0;
                right.r(i, j) = e + a.rv(i, j) * t / 2.0;
            } else {
                left.r(i, j) = e + a.rv(i, j);
                right.r(i, j) = a.rv(i, j) - e;
            }
        }
    }
    Mat m;
    ScratchVector<int64_t> perm;
    invertInto(&left, &m, &perm);
    const double ka = forward ? 1.0 : 2.0 / t;
    const double kb = forward ? 1.0 : 2.0;
    const double kc = forward ? t : 2.0 / t;
    const double kd = forward ? t / 2.0 : -1.0;
    *ad = product(right, m, ka);
    *bd = product(m, b, kb);
    Mat cm = product(c, m, 1.0);
    *cd = realMatrix(cm.m, cm.n);
    for (int64_t k = 0; k < cm.count(); ++k) cd->re[std::size_t(k)] = kc * cm.re[std::size_t(k)];
    // kd already carries the sign and scale of the correction to D: T/2 forward and -1 backward. D
    // is therefore copied and the product simply added.
    Mat cmb = product(cm, b, kd);
    *dd = d;
    for (int64_t k = 0; k < dd->count(); ++k) dd->re[std::size_t(k)] += cmb.re[std::size_t(k)];
}

int discretiseStateSpace(EngineContext* ctx, bool toDiscrete, char method, double t,
                         int64_t nargin, int64_t nargout) {
    Mat a, b, c, d;
    if (int rc = readStateSpace(ctx, &a, &b, &c, &d)) return rc;
    const int64_t n = a.m;
    const int64_t m = b.n;
    const int64_t p = c.m;
    if (checkWorkRoom(ctx, {{n, n}, {n, n}, {n, m}, {p, n}, {p, m}}) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    Mat ad, bd, cd, dd;
    // d2cm comes here whatever the letter, since convertTime lets only 't' through for it. The
    // scratch vector is just a test for room: it is emptied and shrunk before tustinStateSpace
    // runs, so that the working matrices made there can use the same space.
    if (!toDiscrete || method == 't') {
        Vec room;
        if (takeScratch(&room, n * (2 * n + 1)) != 0) return raiseError(ctx, kErrDataOverflow);
        room.clear();
        room.shrink_to_fit();
        tustinStateSpace(toDiscrete, t, a, b, c, d, &ad, &bd, &cd, &dd);
    } else if (method == 'z') {
        ad = realMatrix(n, n);
        bd = realMatrix(n, m);
        Vec scratch;
        if (takeScratch(&scratch, zohStateSpaceScratch(n, m)) != 0) {
            return raiseError(ctx, kErrDataOverflow);
        }
        zohStateSpace(a.re.data(), b.re.data(), n, m, t, ad.re.data(), bd.re.data(),
                      scratch.data());
        // With the zero-order hold only A and B change; C and D are passed on as they were read.
        // The first-order hold below also computes a new D and keeps C.
        cd = c;
        dd = d;
    } else {  // 'f'
        ad = realMatrix(n, n);
        bd = realMatrix(n, m);
        dd = realMatrix(p, m);
        Vec scratch;
        if (takeScratch(&scratch, fohStateSpaceScratch(n, m)) != 0) {
            return raiseError(ctx, kErrDataOverflow);
        }
        fohStateSpace(a.re.data(), b.re.data(), c.re.data(), d.re.data(), n, m, p, t,
                      ad.re.data(), bd.re.data(), dd.re.data(), scratch.data(), nullptr,
                      nullptr);
        cd = c;
    }
    const Mat* outs[4] = {&ad, &bd, &cd, &dd};
    // The arguments can go before the results are pushed because the results live in working
    // matrices, not on the stack. Pushing runs from the last output to the first, so that the
    // first one ends on top.
    dropValues(ctx, 0, nargin);
    const int64_t k = nargout < 1 ? 1 : nargout;
    for (int64_t i = k; i-- > 0;) {
        if (int rc = pushDenseMatrix(ctx, *outs[i])) return rc;
    }
    return 0;
}

// Each row of num and den is a transfer function of its own, so both need the same number of rows.
// Coefficients are in descending powers, which makes the degrees n = den.n - 1 and w = num.n - 1.
// With fewer than two outputs only the denominator is computed into a result and returned.
int discretiseTransferFunction(EngineContext* ctx, bool toDiscrete, char method, double t,
                               int64_t nargin, int64_t nargout) {
    if (nargout > 2) return raiseError(ctx, kErrTooManyArgout);
    Mat num, den;
    if (int rc = readReal(ctx, 1, &num)) return raiseError(ctx, rc);
    if (int rc = readReal(ctx, 0, &den)) return raiseError(ctx, rc);
    if (num.m != den.m) return raiseError(ctx, kErrIncompSize);
    if (num.n > den.n) return raiseNoncausal(ctx);
    const int64_t rows = den.m;
    const int64_t n = den.n - 1;
    const int64_t w = num.n - 1;
    int64_t numCols = n + 1;
    int64_t scratchWords = 0;
    if (!toDiscrete) {
        scratchWords = n + 1;
    } else if (method == 'z') {
        // A numerator shorter than the denominator has no direct term, so its zero-order-hold
        // result needs one column less. For num = [1] and den = [1 1], n is 1 and method 'z' gives
        // one numerator column, while 't' and 'f' give two.
        numCols = num.n == den.n ? n + 1 : n;
        scratchWords = zohTransferFunctionScratch(n);
    } else if (method == 'f') {
        scratchWords = fohTransferFunctionScratch(n);
    } else if (method == 't') {
        scratchWords = n + 1;
    } else {  // 'm'
        numCols = num.n < den.n ? n : num.n;
        scratchWords = matchedTransferFunctionScratch(n);
    }
    const bool wantNum = nargout >= 2;
    Mat dd = realMatrix(rows, den.n > 0 ? den.n : 0);
    Mat nd = realMatrix(wantNum ? rows : 0, wantNum ? numCols : 0);
    Vec scratch;
    // A denominator with no columns makes n = -1. The scratch request and the row loop are then
    // both skipped, and the results keep their rows but have no columns.
    if (rows > 0 && n >= 0 && takeScratch(&scratch, scratchWords) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    for (int64_t i = 0; i < rows && n >= 0; ++i) {
        const double* b = num.re.data() + i * num.n;
        double* a = den.re.data() + i * den.n;
        double* numOut = wantNum ? nd.re.data() + i * numCols : nullptr;
        double* denOut = dd.re.data() + i * den.n;
        if (!toDiscrete) {
            // The four numbers give the substitution (p x + q) / (r x + s) for the old variable.
            // Here z becomes (T s + 2) / (-T s + 2), the inverse of the Tustin map used for c2dm.
            substituteBilinear(b, w, a, n, t, 2.0, -t, 2.0, numOut, denOut, scratch.data());
        } else if (method == 'z') {
            zohTransferFunction(b, w, a, n, t, numOut, denOut, scratch.data());
        } else if (method == 'f') {
            fohTransferFunction(b, w, a, n, t, numOut, denOut, scratch.data());
        } else if (method == 't') {
            // Puts s = (2/T)(z - 1) / (z + 1) into both polynomials. With T = 1 the numbers are 2,
            // -2, 1 and 1, so s = 0 corresponds to z = 1.
            substituteBilinear(b, w, a, n, 2.0 / t, -2.0 / t, 1.0, 1.0, numOut, denOut, a);
        } else {
            matchedTransferFunction(b, w, a, n, t, numOut, denOut, scratch.data());
        }
    }
    if (wantNum) return replaceArgsWith(ctx, nargin, {&nd, &dd});
    return replaceArgsWith(ctx, nargin, {&dd});
}

// The argument count tells the forms apart: 3 is num, den, T and 5 is A, B, C, D, T, each with one
// more when a method letter follows. The letter lies on top of the period, so it must be popped
// first. What is left is 2 or 4, which selects the transfer-function or the state-space path.
int convertTime(EngineContext* ctx, int64_t nargin, int64_t nargout, bool toDiscrete) {
    char method = toDiscrete ? 'z' : 't';
    int64_t left = nargin;
    if (nargin == 4 || nargin == 6) {
        if (int rc = popMethod(ctx, method, &method)) return rc;
        --left;
        const char* known = toDiscrete ? "zftm" : "t";
        // strchr also finds the terminating NUL of the list, so a string starting with a NUL
        // character would pass as known without the second test.
        if (std::strchr(known, method) == nullptr || method == '\0') {
            return raiseError(ctx, kErrUnknownOpt);
        }
    }
    double t = 0.0;
    if (int rc = popPeriod(ctx, &t)) return rc;
    --left;
    if (left == 4) {
        // The 'm' method exists here only for transfer functions. It has to be stopped before
        // discretiseStateSpace, whose last branch takes any remaining letter as 'f'.
        if (toDiscrete && method == 'm') return raiseError(ctx, kErrNotSupported);
        return discretiseStateSpace(ctx, toDiscrete, method, t, left, nargout);
    }
    return discretiseTransferFunction(ctx, toDiscrete, method, t, left, nargout);
}

int c2dmBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return convertTime(ctx, nargin, nargout, true);
}

int d2cmBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return convertTime(ctx, nargin, nargout, false);
}

// ---------------------------------------------------------------------------
// ss2tf, tf2ss, zp2ss

int ss2tfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    int64_t iu = 0;
    // The arguments still on the stack once the input index is taken.
    int64_t args = nargin;
    if (nargin == 5) {
        Mat v;
        if (readDenseMatrix(ctx, 0, &v, kErrWrongType) != 0) return raiseError(ctx, kErrWrongType);
        if (v.count() != 1) return raiseError(ctx, kErrNonScalarArg);
        const double x = std::trunc(v.reAt(0));
        // The input index counts from 1 and is truncated, so 2.7 selects input 2. Values below 1
        // and NaN become 0, which means no index was given. Very large values are capped before
        // the cast, since converting a double outside the int64_t range is undefined.
        iu = x >= 1.0 ? (x < 9.0e18 ? int64_t(x) : INT64_MAX) : 0;
        popValue(ctx);
        args = 4;
    }
    Mat a, b, c, d;
    for (int k = 0; k < 4; ++k) {
        Mat* dst = k == 0 ? &a : k == 1 ? &b : k == 2 ? &c : &d;
        if (int rc = readReal(ctx, 3 - k, dst)) return raiseError(ctx, rc);
    }
    const int64_t n = a.m;
    if (a.n != n) return raiseError(ctx, kErrIncompSize);
    // B and C may be left empty, which counts as zero, so their sizes are compared only when there
    // is something to compare. The number of inputs and outputs then comes from whichever of B, C
    // and D provides it.
    if (b.m != n && b.m != 0 && n != 0) return raiseError(ctx, kErrIncompSize);
    if (c.n != n && c.n != 0 && n != 0) return raiseError(ctx, kErrIncompSize);
    const bool dGiven = !d.empty();
    if (dGiven && ((b.n > 0 && d.n != b.n) || (c.m > 0 && d.m != c.m))) {
        return raiseError(ctx, kErrIncompSize);
    }
    const int64_t inputs = b.n > 0 ? b.n : d.n;
    const int64_t outputs = dGiven ? d.m : c.m;
    // Without an index the system must have a single input. With one, the index may go up to the
    // number of inputs, and index 1 is accepted even when no input is known. k is the zero-based
    // column of B and D.
    if (iu == 0 && inputs > 1) return raiseError(ctx, kErrTooFewArgin);
    if (iu > (inputs > 1 ? inputs : 1)) return raiseError(ctx, kErrIndexOutOfRange);
    const int64_t k = iu > 0 ? iu - 1 : 0;
    bool useD = false;
    for (int64_t i = 0; i < d.count(); ++i) {
        if (d.reAt(i) != 0.0) useD = true;  // NaN counts as non-zero
    }
    // Full-size B (n-by-inputs) and C (outputs-by-n), zero where not given.
    const int64_t cols = inputs > 0 ? inputs : 1;
    const bool wantNum = nargout >= 2;
    // A D of zeros is treated like no D at all: the numerator is then of lower degree than the
    // denominator and needs only n columns. For n = 2 that is 2 columns, against 3 when D has a
    // non-zero entry.
    const int64_t numCols = useD ? n + 1 : n;
    if (n >= std::numeric_limits<int64_t>::max() / 2 ||
        checkWorkRoom(ctx, {{n, cols}, {outputs, n}, {outputs, cols}, {1, n + 1},
                            {wantNum ? outputs : 0, numCols}, {n, n}}) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    Mat bf = realMatrix(n, cols);
    // Copying only when the shape matches keeps the zeros for an empty B and stops a B with rows
    // from being copied into a system without states. C and D are guarded in the same way below.
    if (b.m == n) {
        for (int64_t i = 0; i < b.count(); ++i) bf.re[std::size_t(i)] = b.reAt(i);
    }
    Mat cf = realMatrix(outputs, n);
    if (c.n == n && c.m == outputs) {
        for (int64_t i = 0; i < c.count(); ++i) cf.re[std::size_t(i)] = c.reAt(i);
    }
    Mat df = realMatrix(outputs, cols);
    if (useD && d.m == outputs && d.n == cols) df = d;
    Mat den = realMatrix(1, n + 1);
    Mat num = realMatrix(wantNum ? outputs : 0, numCols);
    Vec scratch;
    if (takeScratch(&scratch, stateSpaceToTransferFunctionScratch(n) + n * n + n) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    stateSpaceToTransferFunction(a.re.data(), bf.re.data(), cf.re.data(),
                                 useD ? df.re.data() : nullptr, k, n, cols,
                                 wantNum ? outputs : 0, scratch.data(),
                                 wantNum && numCols > 0 ? num.re.data() : nullptr,
                                 den.re.data());
    if (!wantNum) return replaceArgsWith(ctx, args, {&den});
    // Leading columns that are zero in every row go, the last one stays.
    int64_t skip = 0;
    // A column goes only when it is zero in all rows, so that the outputs stay aligned at the
    // constant term. The rows [0 1 2] and [0 0 3] lose one column and become [1 2] and [0 3]. A
    // NaN compares as non-zero and stops the trimming.
    while (skip + 1 < numCols) {
        bool zero = true;
        for (int64_t i = 0; i < num.m; ++i) {
            if (num.rv(i, skip) != 0.0) zero = false;
        }
        if (!zero) break;
        ++skip;
    }
    Mat trimmed = realMatrix(num.m, numCols - skip);
    for (int64_t i = 0; i < num.m; ++i) {
        for (int64_t j = skip; j < numCols; ++j) trimmed.r(i, j - skip) = num.rv(i, j);
    }
    return replaceArgsWith(ctx, args, {&trimmed, &den});
}

// A result without elements is normalised to 0-by-0, so a system without states gives plain empty
// matrices rather than 0-by-1 or 1-by-0 ones. The results are working copies, so the arguments can
// be dropped first, and the last output is pushed first to leave the first on top.
int pushOutputs(EngineContext* ctx, int64_t nargin, int64_t nargout, Mat* a, Mat* b, Mat* c,
                Mat* d) {
    for (Mat* x : {a, b, c, d}) {
        if (x->count() == 0) x->m = x->n = 0;
    }
    const Mat* outs[4] = {a, b, c, d};
    dropValues(ctx, 0, nargin);
    const int64_t k = nargout < 1 ? 1 : (nargout > 4 ? 4 : nargout);
    for (int64_t i = k; i-- > 0;) {
        if (int rc = pushDenseMatrix(ctx, *outs[i])) return rc;
    }
    return 0;
}

// Builds one state-space system with a single input and one output per row of num, all sharing the
// denominator row den. For num = [1] and den = [1 3 2] there are n = 2 states and p = 1 output, so
// A is 2-by-2, B 2-by-1, C 1-by-2 and D 1-by-1. A num without rows gives four empty results.
int tf2ssBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat num, den;
    if (int rc = readReal(ctx, 0, &den)) return raiseError(ctx, rc);
    if (den.m != 1) return raiseError(ctx, kErrNonRowVector);
    if (int rc = readReal(ctx, 1, &num)) return raiseError(ctx, rc);
    Mat a, b, c, d;
    if (num.m == 0) return pushOutputs(ctx, nargin, nargout, &a, &b, &c, &d);
    if (num.n > den.n) return raiseNoncausal(ctx);
    const int64_t n = den.n - 1;
    const int64_t p = num.m;
    // A denominator without coefficients is no polynomial.
    if (n < 0) return raiseError(ctx, kErrBadArg);
    if (checkWorkRoom(ctx, {{n, n}, {n, 1}, {p, n}, {p, 1}}) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    a = realMatrix(n, n);
    b = realMatrix(n, 1);
    c = realMatrix(p, n);
    d = realMatrix(p, 1);
    if (num.n == 0) {
        // A numerator without coefficients is the zero polynomial.
        num = realMatrix(p, 1);
    }
    transferFunctionToStateSpace(num.re.data(), num.n - 1, p, den.re.data(), n, a.re.data(),
                                 b.re.data(), c.re.data(), d.re.data());
    return pushOutputs(ctx, nargin, nargout, &a, &b, &c, &d);
}

// The shapes of the zero and pole arrays don't matter, only their element counts; there is one
// state per pole. Of the gain only the first element is used, hence the test that there is one.
// More zeros than poles is refused as noncausal.
int zp2ssBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (int rc = checkArgSignature(ctx, 3, "CCr")) return raiseError(ctx, rc);
    Mat z, p, kv;
    if (int rc = readDenseMatrix(ctx, 2, &z, kErrWrongType47)) return raiseError(ctx, rc);
    if (int rc = readDenseMatrix(ctx, 1, &p, kErrWrongType47)) return raiseError(ctx, rc);
    if (int rc = readDenseMatrix(ctx, 0, &kv, kErrWrongType47)) return raiseError(ctx, rc);
    if (kv.count() < 1) return raiseError(ctx, kErrWrongType47);
    const int64_t nz = z.count();
    const int64_t np = p.count();
    if (nz > np) return raiseNoncausal(ctx);
    if (checkWorkRoom(ctx, {{np, np}, {np, 1}, {1, np}}) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    Mat a = realMatrix(np, np);
    Mat b = realMatrix(np, 1);
    Mat c = realMatrix(1, np);
    Mat d = realMatrix(1, 1);
    Vec scratch;
    if (takeScratch(&scratch, zeroPoleToStateSpaceScratch(nz, np)) != 0) {
        return raiseError(ctx, kErrDataOverflow);
    }
    // The kernel answers false when the roots don't combine into real polynomials, for example a
    // single complex pole without its conjugate. The arguments are still on the stack at that
    // point, because pushOutputs is what drops them.
    if (!zeroPoleToStateSpace(z.re.data(), z.imData(), nz, p.re.data(), p.imData(), np,
                              kv.reAt(0), a.re.data(), b.re.data(), c.re.data(), d.re.data(),
                              scratch.data())) {
        return raiseErrorById(ctx, "ZEM:badArg", -1,
                              "Zeros or poles don't make polynomials with real coefficients",
                              -1);
    }
    return pushOutputs(ctx, nargin, nargout, &a, &b, &c, &d);
}

// ---------------------------------------------------------------------------
// margin and dmargin

// P(s) * Q(-s): degree dp + dq.
Vec multiplyByReflected(const double* p, int64_t dp, const double* q, int64_t dq) {
    Vec r(std::size_t(dp + dq + 1), 0.0);
    for (int64_t i = 0; i <= dp; ++i) {
        for (int64_t j = 0; j <= dq; ++j) {
            // Coefficient j of q multiplies s^(dq - j); its sign flips for odd powers.
            const double sign = ((dq - j) % 2 != 0) ? -1.0 : 1.0;
            r[std::size_t(i + j)] += p[i] * sign * q[j];
        }
    }
    return r;
}

// P - Q with the constant terms aligned (P at least as long as Q).
Vec subtractLowAligned(const Vec& p, const Vec& q) {
    Vec r = p;
    const std::size_t shift = p.size() - q.size();
    for (std::size_t j = 0; j < q.size(); ++j) r[shift + j] -= q[j];
    return r;
}

// The coefficients of the powers s^(2k + parity) of an even or odd
// polynomial e (descending powers), as a polynomial in u = s^2, with exact
// leading zeros removed. Empty when nothing but zeros remains.
Vec squarePart(const Vec& e, int parity) {
    const int64_t deg = int64_t(e.size()) - 1;
    Vec r;
    for (int64_t i = 0; i <= deg; ++i) {
        const int64_t power = deg - i;
        if (power % 2 == parity) r.push_back(e[std::size_t(i)]);
    }
    std::size_t lead = 0;
    while (lead < r.size() && r[lead] == 0.0) ++lead;
    r.erase(r.begin(), r.begin() + std::ptrdiff_t(lead));
    return r;
}

// The roots of r (degree r.size() - 1, leading coefficient non-zero).
void rootsOf(Vec r, Vec* re, Vec* im) {
    const int64_t deg = int64_t(r.size()) - 1;
    re->assign(std::size_t(deg > 0 ? deg : 0), 0.0);
    im->assign(re->size(), 0.0);
    if (deg < 1) return;
    Vec work(std::size_t(deg * deg + deg), 0.0);
    uint8_t unconverged = 0;
    findRealPolyRoots(r.data(), deg, re->data(), im->data(), work.data(), &unconverged);
}

// c = den + num aligned at the constant term, leading zeros dropped.
Vec closedLoop(const double* num, int64_t m, const double* den, int64_t n) {
    Vec c(den, den + n + 1);
    for (int64_t j = 0; j <= m; ++j) c[std::size_t(n - m + j)] += num[j];
    std::size_t lead = 0;
    while (lead + 1 < c.size() && c[lead] == 0.0) ++lead;
    c.erase(c.begin(), c.begin() + std::ptrdiff_t(lead));
    return c;
}

// Routh-Hurwitz test of den + num.
bool isClosedLoopStableContinuous(const double* num, int64_t m, const double* den, int64_t n) {
    Vec c = closedLoop(num, m, den, n);
    const int64_t deg = int64_t(c.size()) - 1;
    // A stable polynomial must have all its coefficients of one strict sign, so a negative one is
    // flipped and a zero or opposite sign ends the test. The negated comparisons also reject NaN.
    if (c[0] < 0.0) {
        for (double& x : c) {
            if (!(x < 0.0)) return false;
            x = -x;
        }
    } else {
        for (int64_t i = 1; i <= deg; ++i) {
            if (!(c[std::size_t(i)] > 0.0)) return false;
        }
    }
    Vec upper, lower;
    for (int64_t i = 0; i <= deg; ++i) (i % 2 == 0 ? upper : lower).push_back(c[std::size_t(i)]);
    // Each pass derives the next Routh row from the two above. For [1 2 3 4] the rows [1 3] and [2
    // 4] give 3 - (1/2) * 4 = 1, then 4, so the loop is stable; with 7 in place of 4 the first
    // value is -0.5 and it is not. Refusing a zero as well counts the borderline case as unstable
    // and keeps the next division by lower[0] valid.
    for (int64_t row = 0; row + 1 < deg; ++row) {
        Vec next;
        for (std::size_t k = 0; k + 1 < upper.size(); ++k) {
            const double l = k + 1 < lower.size() ? lower[k + 1] : 0.0;
            next.push_back(upper[k + 1] - (upper[0] / lower[0]) * l);
        }
        if (next.empty()) next.push_back(0.0);
        if (next[0] <= 0.0) return false;
        upper = lower;
        lower = next;
    }
    return true;
}

// Schur-Cohn reduction of den + num.
bool isClosedLoopStableDiscrete(const double* num, int64_t m, const double* den, int64_t n) {
    Vec c = closedLoop(num, m, den, n);
    if (c[0] < 0.0) {
        for (double& x : c) x = -x;
    }
    // Each step subtracts the reversed polynomial times d, which makes the last coefficient zero,
    // and drops it. The new c[0] is the old one times 1 - d^2, positive just when |d| < 1. For [1
    // -0.5 0.5], d = 0.5 leaves [0.75 -0.25], then d = -1/3 leaves about 0.67: stable. The copy is
    // needed because each coefficient is combined with its mirror image.
    for (int64_t k = int64_t(c.size()) - 1; k > 0; --k) {
        const double d = c[std::size_t(k)] / c[0];
        Vec old(c.begin(), c.begin() + k + 1);
        for (int64_t i = 0; i <= k; ++i) {
            c[std::size_t(i)] = old[std::size_t(i)] - d * old[std::size_t(k - i)];
        }
        c.resize(std::size_t(k));
        if (!(c[0] > 0.0)) return false;
    }
    return true;
}

// The range of loop gain factors around 1, with the frequencies that set its two ends. An end that
// no crossover narrows stays infinite.
struct GainMargins {
    double gmin = -kInf;
    double gmax = kInf;
    double wmin = 0.0;
    double wmax = kInf;
};

// -1/h is the factor that moves the real response value h onto -1. For h = -0.5 it is 2 and may
// lower gmax; for h = -4 it is 0.25 and may raise gmin; a positive h gives a negative factor,
// which can only raise gmin. For h = 0 the quotient is infinite and the strict comparisons leave
// the limits alone, as they do for NaN.
void considerGain(GainMargins* g, double h, double w) {
    const double c = -1.0 / h;
    if (c <= 1.0 && c > g->gmin) {
        g->gmin = c;
        g->wmin = w;
    } else if (c >= 1.0 && c < g->gmax) {
        g->gmax = c;
        g->wmax = w;
    }
}

// Phase crossovers: H(jw) is real where num(s) den(-s) - den(s) num(-s),
// odd in s, vanishes on the imaginary axis.
void computeGainMargins(const double* num, int64_t m, const double* den, int64_t n,
                        GainMargins* g) {
    // For H = 1/(s + 1)^3 the difference is -2s^3 - 6s, so squarePart gives [-2 -6] and u = -3. At
    // w = sqrt(3), H is -1/8 and gmax becomes 8. Frequency 0, where H is 1, gives gmin = -1.
    Vec d = subtractLowAligned(multiplyByReflected(num, m, den, n),
                               multiplyByReflected(den, n, num, m));
    Vec re, im;
    rootsOf(squarePart(d, 1), &re, &im);
    double hr = 0.0, hi = 0.0;
    evalTransferFunction(num, m, den, n, 0.0, 0.0, &hr, &hi);
    considerGain(g, hr, 0.0);
    for (std::size_t i = 0; i < re.size(); ++i) {
        // Only a real negative u = s^2 lies on the imaginary axis, at s = j sqrt(-u). Zero is left
        // out because that frequency has already been tried above the loop.
        if (im[i] != 0.0 || !(re[i] < 0.0)) continue;
        const double w = std::sqrt(-re[i]);
        evalTransferFunction(num, m, den, n, 0.0, w, &hr, &hi);
        considerGain(g, hr, w);
    }
}

// Gain crossovers: |H(jw)| = 1 where den(s) den(-s) - num(s) num(-s), even
// in s, vanishes on the imaginary axis. False when there is none.
bool computePhaseMargin(const double* num, int64_t m, const double* den, int64_t n, double* pm,
                        double* wpm) {
    Vec e = subtractLowAligned(multiplyByReflected(den, n, den, n),
                               multiplyByReflected(num, m, num, m));
    Vec re, im;
    rootsOf(squarePart(e, 0), &re, &im);
    bool found = false;
    *pm = 0.0;
    *wpm = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i) {
        if (im[i] != 0.0 || !(re[i] <= 0.0)) continue;
        const double w = std::sqrt(-re[i]);
        double hr = 0.0, hi = 0.0;
        evalTransferFunction(num, m, den, n, 0.0, w, &hr, &hi);
        // The angle of -H is the distance in phase between H and -1, in radians from 0 to pi; the
        // smallest one over the crossovers wins. For H = 1/s the crossover is at w = 1, where H =
        // -j, so the distance is pi/2. Here u = 0 is allowed, since nothing has tested frequency 0
        // before.
        const double dist = std::fabs(std::atan2(-hi, -hr));
        if (!found || dist < *pm) {
            *pm = dist;
            *wpm = w;
            found = true;
        }
    }
    return found;
}

int computeMargins(EngineContext* ctx, int64_t nargin, int64_t nargout, bool discrete) {
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return raiseError(ctx, rc);
    double t = 1.0;
    int64_t left = nargin;
    // The sampling period is optional for dmargin and is 1 when left out. It lies on top of the
    // polynomials, so it is popped before they are read at depths 0 and 1.
    if (discrete && nargin > 2) {
        if (int rc = popRealScalar(ctx, &t)) return raiseError(ctx, rc);
        --left;
    }
    if (left != 2) return raiseError(ctx, kErrIllegal);
    Mat num, den;
    if (int rc = readReal(ctx, 0, &den)) return raiseError(ctx, rc);
    if (den.m != 1) return raiseError(ctx, kErrNonRowVector);
    if (int rc = readReal(ctx, 1, &num)) return raiseError(ctx, rc);
    if (num.m != 1) return raiseError(ctx, kErrNonRowVector);
    const int64_t n = den.n - 1;
    int64_t m = num.n - 1;
    Vec room;
    // This is a test for room only: the vector is released at once so that the polynomial helpers,
    // which make their own vectors, can use the space. For n = 2 it asks for 25 words in the
    // continuous case and 31 in the discrete one.
    const int64_t need = n < 0 ? 0 : n * (n + (discrete ? 11 : 9)) + (discrete ? 5 : 3);
    if (takeScratch(&room, need) != 0) return raiseError(ctx, kErrDataOverflow);
    room.clear();
    room.shrink_to_fit();
    dropValues(ctx, 0, 2);
    if (m > n) return raiseError(ctx, kErrIncompSize);
    const int64_t outs = nargout < 1 ? 1 : nargout;
    if (n < 0 || m < 0) {
        // An empty polynomial gives no system to measure.
        for (int64_t i = 0; i < outs; ++i) {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
        }
        return 0;
    }
    // The gain range is searched outwards from factor 1 and only means something if the loop is
    // stable there. An unstable loop therefore gives an empty matrix for each requested output and
    // no error.
    const bool stable = discrete
                            ? isClosedLoopStableDiscrete(num.re.data(), m, den.re.data(), n)
                            : isClosedLoopStableContinuous(num.re.data(), m, den.re.data(), n);
    if (!stable) {
        for (int64_t i = 0; i < outs; ++i) {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
        }
        return 0;
    }
    GainMargins g;
    double pm = 0.0, wpm = 0.0;
    bool crossover = false;
    if (!discrete) {
        computeGainMargins(num.re.data(), m, den.re.data(), n, &g);
        crossover = computePhaseMargin(num.re.data(), m, den.re.data(), n, &pm, &wpm);
    } else {
        // The unit circle mapped onto the imaginary axis: z = (1 + w)/(1 - w).
        Vec nw(std::size_t(n + 1), 0.0), dw(std::size_t(n + 1), 0.0), sc(std::size_t(n + 1), 0.0);
        // The numbers -1, -1, 1, -1 spell (-w - 1) / (w - 1), which equals (1 + w) / (1 - w). Both
        // results are used with degree n, whatever the degree of num, so the continuous searches
        // can work on them unchanged.
        substituteBilinear(num.re.data(), m, den.re.data(), n, -1.0, -1.0, 1.0, -1.0, nw.data(),
                           dw.data(), sc.data());
        g.wmax = kPi;  // nu = infinity
        computeGainMargins(nw.data(), n, dw.data(), n, &g);
        // On the unit circle z = e^(jwT) corresponds to the mapped frequency nu = tan(wT/2), and
        // this is the inverse. For nu = 1 and T = 0.5 it gives pi.
        auto back = [t](double nu) { return 2.0 * std::atan(nu) / t; };
        g.wmin = back(g.wmin);
        g.wmax = back(g.wmax);
        // z = -1 (frequency pi/T) is the last gain candidate.
        double hr = 0.0, hi = 0.0;
        evalTransferFunction(num.re.data(), m, den.re.data(), n, -1.0, 0.0, &hr, &hi);
        // The point z = -1 corresponds to an infinite mapped frequency, so no root of the mapped
        // polynomial can stand for it. Its frequency is already a true one, which is why it is
        // offered only after wmin and wmax have been converted back.
        considerGain(&g, hr, kPi / t);
        crossover = computePhaseMargin(nw.data(), n, dw.data(), n, &pm, &wpm);
        wpm = back(wpm);
    }
    // Outputs are pushed from last to first: phase crossover frequency, the two gain frequencies,
    // phase margin, and the gain range on top. Without a gain crossover the phase margin and its
    // frequency are empty matrices, while the gain outputs are still given.
    if (outs >= 4) {
        if (int rc = crossover ? pushRealScalar(ctx, wpm) : pushEmptyMatrix(ctx)) return rc;
    }
    double* row = nullptr;
    if (outs >= 3) {
        if (int rc = pushNewMatrix(ctx, 1, 2, &row, nullptr)) return rc;
        row[0] = g.wmin;
        row[1] = g.wmax;
    }
    if (outs >= 2) {
        if (int rc = crossover ? pushRealScalar(ctx, pm) : pushEmptyMatrix(ctx)) return rc;
    }
    if (int rc = pushNewMatrix(ctx, 1, 2, &row, nullptr)) return rc;
    row[0] = g.gmin;
    row[1] = g.gmax;
    return 0;
}

int marginBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return computeMargins(ctx, nargin, nargout, false);
}

int dmarginBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return computeMargins(ctx, nargin, nargout, true);
}

// ---------------------------------------------------------------------------
// movezero

// A 1-by-1 double at depth 0, removed.
int popPlace(EngineContext* ctx, double* re, double* im) {
    Mat v;
    if (readDenseMatrix(ctx, 0, &v, kErrWrongType) != 0) return raiseError(ctx, kErrWrongType);
    if (v.count() != 1) return raiseError(ctx, kErrBadArg);
    *re = v.reAt(0);
    *im = v.imAt(0);
    popValue(ctx);
    return 0;
}

int movezeroBuiltin(EngineContext* ctx, int64_t, int64_t nargout, intptr_t) {
    double l = 0.0, mu = 0.0, bRe = 0.0, cIm = 0.0;
    if (int rc = popPlace(ctx, &l, &mu)) return rc;
    if (int rc = popPlace(ctx, &bRe, &cIm)) return rc;
    Mat p;
    if (readDenseMatrix(ctx, 0, &p, kErrWrongType) != 0) return raiseError(ctx, kErrWrongType);
    if (p.m > 1 && p.n > 1) return raiseError(ctx, kErrNonVector);
    const int64_t count = p.count();
    if (count == 0) {
        // The empty polynomial itself serves as the first result. The second is pushed above it,
        // so the two are swapped to bring the first back on top.
        if (nargout >= 2) {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
            reverseValues(ctx, 2);
        }
        return 0;
    }
    if (p.cx) {
        double sIm = 0.0, sRe = 0.0;
        for (int64_t k = 0; k < count; ++k) {
            sIm += std::fabs(p.imAt(k));
            sRe += std::fabs(p.reAt(k));
        }
        // Rounding residue in the imaginary parts is tolerated: the polynomial is refused only
        // when their sum is large both against the real parts and in itself. With 3 coefficients,
        // a sum of 0.002 passes whatever the ratio, as it is below 0.003.
        if (sIm / sRe > 1e-6 && sIm > 0.001 * double(count)) return raiseError(ctx, kErrWrongType);
        if (int rc = makeTopReal(ctx)) return rc;
    }
    // A complex root comes with its conjugate, so at least degree 2, or three coefficients, is
    // needed to hold the pair.
    if (cIm != 0.0 && count < 3) return raiseError(ctx, kErrBadArg);
    // Old and new factors, monic, of degree 1 or 2: {a1, a0} for x + a0 or
    // x^2 + a1 x + a0.
    int oldDeg = 1, newDeg = 1;
    double o1 = 0.0, o0 = -bRe, n1 = 0.0, n0 = -l;
    double rRe = l, rIm = 0.0;
    bool done = false;
    if (cIm != 0.0) {
        oldDeg = 2;
        o1 = -2.0 * bRe;
        o0 = bRe * bRe + cIm * cIm;
        newDeg = 2;
        // Opposite signs mean that the pair has been moved across the real axis, so it splits into
        // two real roots, at bRe and at l. Moving 1 + 2i to 3 - i replaces x^2 - 2x + 5 by (x -
        // 1)(x - 3), that is n1 = -4 and n0 = 3. Otherwise the new pair is l plus and minus mu i.
        if (cIm * mu < 0.0) {
            n1 = -(bRe + l);
            n0 = bRe * l;
        } else {
            n1 = -2.0 * l;
            n0 = l * l + mu * mu;
            rIm = mu;
        }
        // A real root can leave the axis only together with another real one. The real root
        // nearest to bRe is taken as the moved root itself and the next nearest as its partner;
        // with roots 1, 2 and 10 and bRe = 1 the partner is 2. If there is none, the single factor
        // set up above stays and the root moves along the axis to l.
        done = true;
    } else if (mu > 0.0 && count >= 3) {
        const int64_t deg = count - 1;
        // The root finder gets a copy, since the coefficients in p are still needed for the
        // division below.
        Vec copy(p.re.begin(), p.re.end());
        Vec re(std::size_t(deg), 0.0), im(std::size_t(deg), 0.0);
        uint8_t unconverged = 0;
        findRealPolyRootsLaguerre(copy.data(), deg, re.data(), im.data(), &unconverged);
        int64_t first = -1;
        double best = 1e19;
        for (int64_t i = 0; i < deg; ++i) {
            const double dist = std::fabs(re[std::size_t(i)] - bRe);
            if (im[std::size_t(i)] == 0.0 && dist < best) {
                best = dist;
                first = i;
            }
        }
        double partner = 1e19;
        best = 1e19;
        for (int64_t i = 0; i < deg; ++i) {
            const double dist = std::fabs(re[std::size_t(i)] - bRe);
            if (i != first && im[std::size_t(i)] == 0.0 && dist < best) {
                best = dist;
                partner = re[std::size_t(i)];
            }
        }
        if (partner < 1e18) {
            oldDeg = 2;
            o1 = -(bRe + partner);
            o0 = bRe * partner;
            newDeg = 2;
            n1 = -2.0 * l;
            n0 = l * l + mu * mu;
            rIm = mu;
            done = true;
        }
    }
    (void)done;
    // Synthetic division by the old factor; the remainder is dropped.
    double* c = p.re.data();
    const int64_t deg = count - 1;
    if (deg >= oldDeg) {
        // Divides in place, leaving the quotient in the leading coefficients. Moving the root 1 of
        // [1 -3 2] to 5 starts with o0 = -1, which gives [1 -2 0], so the quotient is x - 2. The
        // old factor is monic, so no coefficient has to be divided.
        for (int64_t k = 0; k + oldDeg <= deg; ++k) {
            if (oldDeg == 1) {
                c[k + 1] -= o0 * c[k];
            } else {
                c[k + 1] -= o1 * c[k];
                c[k + 2] -= o0 * c[k];
            }
        }
        for (int64_t k = deg - oldDeg + 1; k <= deg; ++k) c[k] = 0.0;
        // Multiply the quotient (degree deg - oldDeg) by the new factor.
        const int64_t q = deg - oldDeg;
        // Runs from the last coefficient down because each new value needs the old ones to its
        // left. The quotient [1 -2] times x - 5 gives 10, then -7, then 1, so the result is [1 -7
        // 10]. Old and new factor have the same degree in every branch, so the number of
        // coefficients doesn't change.
        for (int64_t k = q + newDeg; k >= 0; --k) {
            double v = k <= q ? c[k] : 0.0;
            if (k - 1 >= 0 && k - 1 <= q) v += (newDeg == 1 ? n0 : n1) * c[k - 1];
            if (newDeg == 2 && k - 2 >= 0 && k - 2 <= q) v += n0 * c[k - 2];
            c[k] = v;
        }
    }
    p.cx = false;
    p.im.clear();
    popValue(ctx);
    if (int rc = pushDenseMatrix(ctx, p)) return rc;
    if (nargout >= 2) {
        // The second output is the place the root really got, which is real when the pair was
        // split or no partner was found. It is pushed last and then swapped below the polynomial.
        int rc = rIm != 0.0 ? pushComplexScalar(ctx, rRe, rIm) : pushRealScalar(ctx, rRe);
        if (rc != 0) return rc;
        reverseValues(ctx, 2);
    }
    return 0;
}

}  // namespace

// The table is static, so the returned pointer stays valid. Each builtin is wrapped in withScratch
// because the helpers above draw on the current scratch scope; takeScratch reports an overflow
// when there is none, so a new entry using them needs the same wrapper.
const BuiltinRecord* controlDesignBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("c2dm", withScratch<c2dmBuiltin>, 0, 3, 6, 1, 4),
        makeBuiltin("d2cm", withScratch<d2cmBuiltin>, 0, 3, 6, 1, 4),
        makeBuiltin("dmargin", withScratch<dmarginBuiltin>, 0, 2, 4, 1, 4),
        makeBuiltin("margin", withScratch<marginBuiltin>, 0, 2, 3, 1, 4),
        makeBuiltin("movezero", withScratch<movezeroBuiltin>, 0, 3, 3, 1, 2),
        makeBuiltin("ss2tf", withScratch<ss2tfBuiltin>, 0, 4, 5, 1, 2),
        makeBuiltin("tf2ss", withScratch<tf2ssBuiltin>, 0, 2, 2, 1, 4),
        makeBuiltin("zp2ss", withScratch<zp2ssBuiltin>, 0, 3, 3, 1, 4),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
