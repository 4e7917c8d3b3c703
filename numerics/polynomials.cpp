// Polynomial builtins. A polynomial is a real or complex double vector of
// coefficients, highest power first; its orientation is ignored and every
// polynomial result is a row. roots and poly rest on the polynomial kernels;
// polyval, polyder and polyint compute directly.

#include "numerics/polynomials.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kernels/eigen.h"
#include "numerics/dense_matrix.h"

namespace zem {

namespace {

// Evaluates, differentiates, integrates and multiplies out polynomials, and finds their roots, for
// values on the engine's stack. Each builtin reads its arguments by stack depth into Poly buffers,
// checks their shape, and computes into further buffers. Only then does it replace the arguments
// by the results, so bad input or a kernel that does not converge returns an error code while the
// arguments still lie on the stack. The N-D branch of polyval is the exception: it builds its
// result on the stack itself. The builtins share no state and reach the engine only through the
// table at the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A coefficient vector (or a matrix read row after row), complex when cx.
using Poly = DenseMatrix;

int readPoly(EngineContext* ctx, int64_t depth, Poly* out) {
    return readDenseMatrix(ctx, depth, out, kErrWrongType47);
}

// Replaces the nargin arguments by the outputs, the first left on top. An
// empty polynomial result is the plain empty matrix, whatever its shape.
int replaceArgs(EngineContext* ctx, int64_t nargin, Poly* first, Poly* second) {
    // Setting both sizes to zero turns a 1-by-0 row, such as the derivative of a constant, into
    // 0-by-0. A null second means that one output is left.
    for (Poly* p : {first, second}) {
        if (p != nullptr && p->count() == 0) p->m = p->n = 0;
    }
    if (second != nullptr) return replaceArgsWith(ctx, nargin, {first, second});
    return replaceArgsWith(ctx, nargin, {first});
}

Poly row(int64_t k, bool complex) {
    Poly r;
    r.init(1, k, complex);
    return r;
}

// d(i) = (b+1-i) p(i), i = 1..b, for p of b+1 coefficients.
Poly derivative(const Poly& p) {
    // For [3 2 1], b is 2 and the factors are 2 and 1, giving [6 2]. An empty p makes b equal to
    // -1, which the next line clamps to a row of length 0.
    const int64_t b = p.count() - 1;
    Poly d = row(b > 0 ? b : 0, p.cx);
    for (int64_t i = 0; i < b; ++i) {
        const double f = double(b - i);
        d.re[size_t(i)] = f * p.re[size_t(i)];
        if (d.cx) d.im[size_t(i)] = f * p.im[size_t(i)];
    }
    return d;
}

// out(i+j) += sign * a(i) b(j) in complex arithmetic.
void addProduct(const Poly& a, const Poly& b, double sign, Poly* out) {
    for (int64_t i = 0; i < a.count(); ++i) {
        for (int64_t j = 0; j < b.count(); ++j) {
            const double ar = a.re[size_t(i)], ai = a.imAt(i);
            const double br = b.re[size_t(j)], bi = b.imAt(j);
            out->re[size_t(i + j)] += sign * (ar * br - ai * bi);
            // A real out is used only when both factors are real, so no imaginary part is lost
            // here.
            if (out->cx) out->im[size_t(i + j)] += sign * (ar * bi + ai * br);
        }
    }
}

// ---------------------------------------------------------------------------

// Horner's rule over every element of x (re, im: count values each, im
// null for real x) into yr, yi (yi null: the result is real).
void hornerAll(const Poly& p, const double* xre, const double* xim, int64_t count, double* yr,
               double* yi) {
    for (int64_t e = 0; e < count; ++e) {
        const double xr = xre[e];
        double ar = 0.0;
        double ai = 0.0;
        if (xim != nullptr) {
            const double xi = xim[e];
            for (int64_t k = 0; k < p.count(); ++k) {
                // The new real part waits in t because the next line still needs the old ar.
                const double t = ar * xr - ai * xi + p.re[size_t(k)];
                ai = ar * xi + ai * xr + p.imAt(k);
                ar = t;
            }
        } else {
            // Real x: the real and imaginary coefficient sequences separately.
            for (int64_t k = 0; k < p.count(); ++k) {
                // With p = [1 2 3] and x = 2, ar runs through 1, 4 and 11. The two sums never mix
                // because a real x cannot carry one part into the other.
                ar = ar * xr + p.re[size_t(k)];
                ai = ai * xr + p.imAt(k);
            }
        }
        yr[e] = ar;
        if (yi != nullptr) yi[e] = ai;
    }
}

// The polynomial lies at depth 1 and the points at depth 0. A failed matrix read of the points is
// not yet an error, since they may still be an N-D array.
int polyvalBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Poly p;
    if (int rc = readPoly(ctx, 1, &p)) return rc;
    if (!p.isVector()) return kErrNonVector;
    Poly x;
    if (readPoly(ctx, 0, &x) == 0) {
        Poly y;
        // The result takes the shape of x, not of p, and is complex as soon as either is.
        y.init(x.m, x.n, x.cx || p.cx);
        hornerAll(p, x.re.data(), x.imData(), x.count(), y.re.data(), y.imData());
        return replaceArgs(ctx, nargin, &y, nullptr);
    }
    // An N-D array of class double keeps its dims.
    if (isChar(ctx, 0) || isLogical(ctx, 0)) return kErrWrongType47;
    int64_t nd = 0;
    const int64_t* dimsAt = nullptr;
    int64_t count = 0;
    double* xre = nullptr;
    double* xim = nullptr;
    if (getDoubleArray(ctx, 0, &nd, &dimsAt, &count, &xre, &xim) != 0) return kErrWrongType47;
    if (int rc = checkRoom(ctx, 2, count)) return rc;
    // The dims are copied, and the values computed into yr and yi, before the arguments are
    // dropped, because dimsAt, xre and xim come from the argument on the stack.
    const ScratchVector<int64_t> dims(dimsAt, dimsAt + nd);
    const bool cx = xim != nullptr || p.cx;
    ScratchVector<double> yr(static_cast<size_t>(count));
    ScratchVector<double> yi(static_cast<size_t>(count));
    // yi is filled even for a real result, but copied out only when cx is set.
    hornerAll(p, xre, xim, count, yr.data(), yi.data());
    dropValues(ctx, 0, nargin);
    // The result must stay below the scratch that holds yr and yi.
    if (int rc = checkPushRoom(ctx, (cx ? 2 : 1) * count + 2 + nd)) return rc;
    void* payload = nullptr;
    if (int rc = pushTypedArray(ctx, kKindNumeric, cx ? kCodeComplexDouble : kCodeDouble, nd,
                                dims.data(), &payload)) {
        return rc;
    }
    double* out = static_cast<double*>(payload);
    if (count > 0) {
        std::memcpy(out, yr.data(), size_t(count) * sizeof(double));
        // The payload holds the whole real block first, then the imaginary block, so the second
        // copy starts count doubles in.
        if (cx) std::memcpy(out + count, yi.data(), size_t(count) * sizeof(double));
    }
    return 0;
}

int polyderBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Poly p;
    Poly q;
    if (int rc = readPoly(ctx, nargin - 1, &p)) return rc;
    if (nargin == 2) {
        if (int rc = readPoly(ctx, 0, &q)) return rc;
    }
    if (!p.isVector() || (nargin == 2 && !q.isVector())) return kErrNonVector;
    // With one argument there is no denominator to return.
    if (nargout >= 2 && nargin < 2) return kErrTooFewArgout;
    // An empty polynomial counts as the zero polynomial.
    if (p.count() == 0) p.init(1, 1, p.cx);
    if (nargin == 2 && q.count() == 0) q.init(1, 1, q.cx);
    const bool cx = p.cx || q.cx;
    if (nargin == 1) {
        Poly d = derivative(p);
        return replaceArgs(ctx, nargin, &d, nullptr);
    }
    const int64_t b = p.count() - 1;
    const int64_t k = q.count() - 1;
    // Bounds the longest rows built below: b + k + 1 for the product and 2k + 1 for the squared
    // denominator.
    if (int rc = checkRoom(ctx, 2, 2 * k + b + 2)) return rc;
    // Two inputs with one output give the derivative of the product p*q.
    if (nargout < 2) {
        Poly r = row(b + k + 1, cx);
        addProduct(p, q, 1.0, &r);
        Poly d = derivative(r);
        return replaceArgs(ctx, nargin, &d, nullptr);
    }
    // Two outputs give the quotient rule for p/q: (p'q - pq') over q*q. For p = [1 0] and q = [1
    // 1] that is [0 1] over [1 2 1]; leading zeros and common factors stay.
    Poly den = row(2 * k + 1, cx);
    addProduct(q, q, 1.0, &den);
    Poly num = row(b + k, cx);
    addProduct(derivative(p), q, 1.0, &num);
    addProduct(p, derivative(q), -1.0, &num);
    return replaceArgs(ctx, nargin, &num, &den);
}

int polyintBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Poly p;
    if (int rc = readPoly(ctx, nargin - 1, &p)) return rc;
    double kr = 0.0;
    double ki = 0.0;
    if (nargin == 2) {
        Poly k;
        if (int rc = readPoly(ctx, 0, &k)) return rc;
        // The integration constant must be exactly one element; an empty one is refused too.
        if (k.count() != 1) return kErrWrongType47;
        kr = k.re[0];
        ki = k.imAt(0);
    }
    // An empty polynomial gives an empty result, even when a constant was passed.
    if (p.count() == 0) {
        Poly empty;
        return replaceArgs(ctx, nargin, &empty, nullptr);
    }
    if (!p.isVector()) return kErrNonVector;
    const int64_t n = p.count();
    // A complex constant makes the result complex although p is real. For p = [3 2 1] the divisors
    // are 3, 2 and 1, giving [1 1 1] followed by the constant.
    Poly r = row(n + 1, p.cx || ki != 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const double f = double(n - i);
        r.re[size_t(i)] = p.re[size_t(i)] / f;
        if (r.cx) r.im[size_t(i)] = p.imAt(i) / f;
    }
    r.re[size_t(n)] = kr;
    if (r.cx) r.im[size_t(n)] = ki;
    return replaceArgs(ctx, nargin, &r, nullptr);
}

// The roots of one polynomial of c coefficients (c-1 roots) into column col
// of out. Leading zero coefficients lower the degree: each one stands for a
// root at infinity, placed first; an all-zero polynomial has NaN roots.
int rootsOfOne(const double* cr, const double* ci, int64_t c, bool cx, Poly* out, int64_t col,
               bool* anyComplex) {
    int64_t lead = 0;
    while (lead < c && cr[lead] == 0.0 && (!cx || ci[lead] == 0.0)) ++lead;
    const int64_t d = c - 1;
    // Writes both parts every time, so out must have been set up as complex, whatever the input
    // is.
    auto put = [&](int64_t i, double re, double im) {
        out->re[size_t(i * out->n + col)] = re;
        out->im[size_t(i * out->n + col)] = im;
    };
    if (lead == c) {
        for (int64_t i = 0; i < d; ++i) put(i, kNaN, 0.0);
        return 0;
    }
    // For [0 0 1 -3], c is 4, d is 3 and lead is 2: two infinities fill the first places, and the
    // remaining degree 1 gives the root 3 in the last.
    for (int64_t i = 0; i < lead; ++i) put(i, kInf, 0.0);
    const int64_t deg = d - lead;
    // Only the last coefficient is nonzero, as in [0 5], so no finite root is left and the kernel
    // is not called.
    if (deg <= 0) return 0;
    ScratchVector<double> re(static_cast<size_t>(deg)), im(static_cast<size_t>(deg));
    ScratchVector<double> ar(cr + lead, cr + c);
    uint8_t unconverged = 0;
    if (cx) {
        ScratchVector<double> ai(ci + lead, ci + c);
        ScratchVector<double> work(size_t(2 * deg * deg + 2 * deg));
        findComplexPolyRoots(ar.data(), ai.data(), deg, re.data(), im.data(), work.data(),
                             &unconverged);
        *anyComplex = true;
    } else {
        ScratchVector<double> work(size_t(deg * deg + deg));
        if (findRealPolyRoots(ar.data(), deg, re.data(), im.data(), work.data(), &unconverged)) {
            *anyComplex = true;
        }
    }
    if (unconverged) return kErrNoConvergence;
    for (int64_t i = 0; i < deg; ++i) put(lead + i, re[size_t(i)], im[size_t(i)]);
    return 0;
}

int rootsBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Poly p;
    if (int rc = readPoly(ctx, nargin - 1, &p)) return rc;
    int64_t dim = 0;
    if (nargin == 2) {
        double v = 0.0;
        if (getRealScalar(ctx, 0, &v) != 0) return kErrWrongType47;
        // This form also rejects NaN, which compares unequal to itself; an infinity passes here
        // and fails the next test.
        if (!(v == std::floor(v))) return kErrNonIntArg;
        if (v != 1.0 && v != 2.0) return kErrBadArg;
        dim = int64_t(v);
    }
    // Each polynomial becomes one row of coefficients.
    int64_t polys = 0;
    int64_t c = 0;
    bool byRows = false;
    // Orientation is ignored only without a dimension argument. With one, a 1-by-5 row along
    // dimension 1 is five constants, which have no roots and give an empty result.
    if (dim == 0 && p.isVector()) {
        polys = p.count() > 0 ? 1 : 0;
        c = p.count();
        byRows = true;
    } else if (dim == 2) {
        polys = p.m;
        c = p.n;
        byRows = true;
    } else {
        polys = p.n;
        c = p.m;
    }
    Poly out;
    if (c <= 1 || polys == 0) return replaceArgs(ctx, nargin, &out, nullptr);
    if (int rc = checkRoom(ctx, 2 * c + 2, c)) return rc;
    if (int rc = checkRoom(ctx, c - 1, polys)) return rc;
    // Column j holds the c - 1 roots of polynomial j. It starts out complex because whether the
    // imaginary part is needed is known only after the last polynomial.
    out.init(c - 1, polys, true);
    ScratchVector<double> cr(static_cast<size_t>(c)), ci(static_cast<size_t>(c));
    bool anyComplex = false;
    for (int64_t j = 0; j < polys; ++j) {
        for (int64_t i = 0; i < c; ++i) {
            // Elements are stored row after row, so a column is read in steps of p.n. A vector is
            // contiguous either way.
            const size_t at = byRows ? size_t(j * c + i) : size_t(i * p.n + j);
            cr[size_t(i)] = p.re[at];
            ci[size_t(i)] = p.imAt(int64_t(at));
        }
        if (int rc = rootsOfOne(cr.data(), ci.data(), c, p.cx, &out, j, &anyComplex)) return rc;
    }
    // One polynomial with complex roots makes the whole result complex; otherwise the imaginary
    // parts are left out.
    out.cx = anyComplex;
    return replaceArgs(ctx, nargin, &out, nullptr);
}

int polyBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Poly a;
    if (int rc = readPoly(ctx, 0, &a)) return rc;
    Poly c;
    if (a.count() == 0) {
        // An empty argument has no roots, and the product of no factors is the constant 1.
        c = row(1, false);
        c.re[0] = 1.0;
        return replaceArgs(ctx, nargin, &c, nullptr);
    }
    // A square matrix gives its characteristic polynomial. A 1-by-1 value goes the vector way as a
    // single root r, which gives the same [1 -r].
    if (a.m > 1 && a.m == a.n) {
        const int64_t n = a.n;
        if (int rc = checkRoom(ctx, 3, n * n + 2 * n + 2)) return rc;
        c = row(n + 1, a.cx);
        if (a.cx) {
            ScratchVector<int64_t> perm(static_cast<size_t>(n));
            computeCharPolyComplex(a.re.data(), a.im.data(), n, c.re.data(), c.im.data(),
                                   perm.data());
        } else {
            ScratchVector<double> work(size_t(4 * n + 1));
            if (!computeCharPolyReal(a.re.data(), n, c.re.data(), work.data())) {
                return kErrNoConvergence;
            }
        }
        return replaceArgs(ctx, nargin, &c, nullptr);
    }
    if (!a.isVector()) return kErrNonVector;
    const int64_t n = a.count();
    c = row(n + 1, a.cx);
    if (a.cx) {
        // A true answer from the kernel means that the result can be returned as real.
        if (buildPolyFromComplexRoots(a.re.data(), a.im.data(), n, c.re.data(), c.im.data())) {
            c.cx = false;
        }
    } else {
        buildPolyFromRealRoots(a.re.data(), n, c.re.data());
    }
    return replaceArgs(ctx, nargin, &c, nullptr);
}

}  // namespace

// The table is static, so the returned pointer stays valid. polyval reads depth 1 without looking
// at nargin and relies on its row asking for two inputs.
const BuiltinRecord* polynomialBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("poly", withScratch<polyBuiltin>, 0, 1, 1, 1, 1),
        makeBuiltin("polyder", withScratch<polyderBuiltin>, 0, 1, 2, 1, 2),
        makeBuiltin("polyint", withScratch<polyintBuiltin>, 0, 1, 2, 1, 1),
        makeBuiltin("polyval", withScratch<polyvalBuiltin>, 0, 2, 2, 1, 1),
        makeBuiltin("roots", withScratch<rootsBuiltin>, 0, 1, 2, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
