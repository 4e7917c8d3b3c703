// Matrix decomposition builtins over the dense kernels: eigenvalues and
// eigenvectors, singular values and the quantities built on them (rank,
// cond, pinv, orth, null, the 2-norm), LU, QR, Cholesky, Hessenberg and
// Schur forms, balancing, the matrix exponential and Householder
// reflections.
//
// Each builtin copies its matrix argument into working arrays, runs the
// kernel on them, then replaces its arguments by its results (the first
// output pushed last, so that it lies on top); chol alone factors its
// argument where it lies. A kernel that reports an
// unconverged iteration (false result, `unconverged` flag or a non-zero
// Jacobi sweep count) gives "ZEM:noConvergence".

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "kernels/eigen.h"
#include "kernels/linalg.h"
#include "kernels/safe_scale.h"
#include "numerics/dense_matrix.h"
#include "numerics/linalg_table.h"

namespace zem {

namespace {

// Used for the grouping tolerance of the eigenvectors and as the precision passed to
// computeHessenbergEigenvalues.
constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sub-codes of the rows that share a function (0 would be replaced by the
// engine's default data word).
constexpr intptr_t kSelectRank = 1;
// The numbers repeat between the two pairs, so a sub-code has a meaning only together with its own
// function: 1 is rank in rankPinvBuiltin but orth in orthNullBuiltin.
constexpr intptr_t kSelectPinv = 2;
constexpr intptr_t kSelectOrth = 1;
constexpr intptr_t kSelectNull = 2;

using Mat = DenseMatrix;

// Wraps readDenseMatrix with the error code wanted by nearly every caller here;
// householderApplyBuiltin passes another one for its vector.
int readMat(EngineContext* ctx, int64_t depth, Mat* out, int wrongType = kErrWrongType47) {
    return readDenseMatrix(ctx, depth, out, wrongType);
}

// The first matrix of the list is the first output of the builtin.
int replaceArgs(EngineContext* ctx, int64_t nargin, std::initializer_list<const Mat*> outs) {
    return replaceArgsWith(ctx, nargin, outs);
}

// Works for rectangular shapes too, with ones as far as the shorter side reaches. Only the
// diagonal is written, so it counts on init to leave zeros elsewhere.
Mat identity(int64_t rows, int64_t cols) {
    Mat e;
    e.init(rows, cols, false);
    for (int64_t k = 0; k < std::min(rows, cols); ++k) e.r(k, k) = 1.0;
    return e;
}

// A plain transpose without conjugation. fullSvd calls it for real matrices, where the two are the
// same.
Mat transposeOf(const Mat& a) {
    Mat t;
    t.init(a.n, a.m, a.cx);
    for (int64_t i = 0; i < a.m; ++i) {
        for (int64_t j = 0; j < a.n; ++j) {
            t.r(j, i) = a.rv(i, j);
            if (a.cx) t.iref(j, i) = a.i(i, j);
        }
    }
    return t;
}

// Copies columns first to first + count - 1, which must lie inside A. A count of zero gives a
// matrix with the rows of A and no columns, as orthNullBuiltin needs when nothing is left to
// return.
Mat columnsOf(const Mat& a, int64_t first, int64_t count) {
    Mat c;
    c.init(a.m, count, a.cx);
    for (int64_t i = 0; i < a.m; ++i) {
        for (int64_t j = 0; j < count; ++j) {
            c.r(i, j) = a.rv(i, first + j);
            if (a.cx) c.iref(i, j) = a.i(i, first + j);
        }
    }
    return c;
}

// Singular values of A, one per column, sorted decreasingly; the values
// for the columns beyond the number of rows are exactly zero.
int singularValues(EngineContext* ctx, const Mat& a, ScratchVector<double>* s) {
    s->assign(size_t(a.n), 0.0);
    // An empty matrix keeps the zeros just assigned, one for each column.
    if (a.empty()) return 0;
    uint8_t unconverged = 0;
    if (!a.cx) {
        if (int rc = checkRoom(ctx, a.n, 2)) return rc;
        // The kernel overwrites its matrix, so it works on a copy and the caller's A stays intact.
        // The null pointer says that no right vectors are wanted.
        ScratchVector<double> copy(a.re);
        ScratchVector<double> work(static_cast<size_t>(a.n) + 1);
        computeSvdReal(copy.data(), a.m, a.n, s->data(), nullptr, work.data(), &unconverged);
    } else {
        int64_t words = 0;
        if (int rc = checkRoom(ctx, a.m, a.n, &words)) return rc;
        // words is the element count m * n from the check above; this second check covers the work
        // array, whose size is several times that.
        if (int rc = checkRoom(ctx, words + a.n, 6)) return rc;
        ScratchVector<double> work(static_cast<size_t>(4 * words + 6 * a.n + 1));
        computeComplexSvdValues(a.re.data(), a.im.data(), a.m, a.n, s->data(), work.data(),
                                &unconverged);
    }
    if (unconverged) return kErrNoConvergence;
    // A wide matrix has at most m non-zero singular values. Setting the others to exact zeros
    // keeps rounding remainders from being counted or divided by in the callers.
    for (int64_t k = a.m; k < a.n; ++k) (*s)[size_t(k)] = 0.0;
    return 0;
}

// A = U*S*V' with U m-by-p and V n-by-q; full size p = m, q = n; economy
// size p = q = min(m, n). s holds the min(m, n) values.
int fullSvd(EngineContext* ctx, const Mat& a, bool economy, Mat* u, ScratchVector<double>* s,
            Mat* v) {
    const int64_t m = a.m;
    const int64_t n = a.n;
    const int64_t k = std::min(m, n);
    const int64_t p = economy ? k : m;
    const int64_t q = economy ? k : n;
    // Both squares are checked even for the economy size, because the real path needs full square
    // right factors as working storage.
    if (int rc = checkRoom(ctx, m, m)) return rc;
    if (int rc = checkRoom(ctx, n, n)) return rc;
    s->assign(size_t(k), 0.0);
    // No kernel runs on an empty matrix: a 0-by-3 A gives a 0-by-0 U, a 3-by-3 identity V and no
    // singular values, so the shapes still fit together.
    if (a.empty()) {
        *u = identity(m, p);
        *v = identity(n, q);
        if (a.cx) {
            u->makeComplex();
            v->makeComplex();
        }
        return 0;
    }
    uint8_t unconverged = 0;
    if (!a.cx) {
        // The real kernel leaves the left factor in the place of A, with A's shape. For m <= n its
        // n columns are enough to hold a full m-by-m U, so A can be used as it is.
        if (m <= n) {
            Mat b = a;  // becomes U (m-by-n, first m columns used)
            ScratchVector<double> values(static_cast<size_t>(n));
            Mat vf;
            vf.init(n, n, false);
            ScratchVector<double> work(static_cast<size_t>(2 * n));
            computeSvdReal(b.re.data(), m, n, values.data(), vf.re.data(), work.data(),
                           &unconverged);
            // Tested before the outputs are built, so an unconverged result does not reach them.
            if (unconverged) return kErrNoConvergence;
            *u = columnsOf(b, 0, p);
            *v = columnsOf(vf, 0, q);
            // The kernel returns n values; those past k belong to columns that do not exist in the
            // smaller dimension and are dropped.
            std::copy(values.begin(), values.begin() + k, s->begin());
        } else {
            // A tall A has too few columns to hold a full U in place. Its transpose is wide, and
            // A' = V*S*U' swaps the roles: the right factor of the transpose is U, and the left
            // factor left in b is V.
            Mat b = transposeOf(a);  // n-by-m, becomes the n-by-m left factor
            ScratchVector<double> values(static_cast<size_t>(m));
            Mat vf;
            vf.init(m, m, false);
            ScratchVector<double> work(static_cast<size_t>(2 * m));
            computeSvdReal(b.re.data(), n, m, values.data(), vf.re.data(), work.data(),
                           &unconverged);
            if (unconverged) return kErrNoConvergence;
            *u = columnsOf(vf, 0, p);
            *v = columnsOf(b, 0, q);
            std::copy(values.begin(), values.begin() + k, s->begin());
        }
        return 0;
    }
    // The complex kernel takes the column counts p and q itself and writes U and V directly, so
    // neither a transpose nor cutting out columns is needed.
    Mat b = a;
    u->init(m, p, true);
    v->init(n, q, true);
    ScratchVector<double> values(static_cast<size_t>(n));
    int64_t nn = 0;
    if (int rc = checkRoom(ctx, n, n, &nn)) return rc;
    if (int rc = checkRoom(ctx, nn + n, 6)) return rc;
    ScratchVector<double> work(static_cast<size_t>(6 * nn + 4 * n + 1));
    if (!computeSvdComplex(b.re.data(), b.im.data(), m, n, values.data(), u->re.data(),
                           u->im.data(), p, v->re.data(), v->im.data(), q, work.data())) {
        return kErrNoConvergence;
    }
    std::copy(values.begin(), values.begin() + k, s->begin());
    return 0;
}

// *rc is written only when the matrix is not square, so a caller can return it directly after a
// true result.
bool isSquareError(const Mat& a, int* rc) {
    if (!a.square()) {
        *rc = kErrNonSquareSize;
        return true;
    }
    return false;
}

// The named argument `tol`: *present set when given.
int takeTol(EngineContext* ctx, int64_t* nargin, double* tol, bool* present) {
    *present = false;
    if (countNamedArgs(ctx, *nargin) == 0) return 0;
    const int64_t id = ctx->internedNames[kNameTol];
    // An id of 0 is taken to mean that the name has no entry, so no argument can carry it.
    // takeNamedRealArg gets nargin by pointer, so that the count goes down with the argument it
    // removes.
    if (id != 0 && findNamedArg(ctx, *nargin, id) >= 0) {
        if (int rc = takeNamedRealArg(ctx, nargin, id, tol)) return rc;
        *present = true;
    }
    // Anything still named after tol has been taken is unknown here. Callers test the number of
    // positional arguments after this call, when nargin no longer includes named ones.
    if (countNamedArgs(ctx, *nargin) > 0) return kErrUnknownNamedArg;
    return 0;
}

// ---------------------------------------------------------------------------
// eig

bool complexLess(double ar, double ai, double br, double bi) {
    // Order by modulus, then by absolute real part, then by imaginary part. In a conjugate pair
    // the first two tie, so 3-4i comes before 3+4i.
    const double ma = std::hypot(ar, ai);
    const double mb = std::hypot(br, bi);
    if (ma != mb) return ma < mb;
    if (std::fabs(ar) != std::fabs(br)) return std::fabs(ar) < std::fabs(br);
    return ai < bi;
}

// NaN counts as larger than any number and so ends up last. Without the two tests the order would
// be inconsistent, as NaN fails every comparison.
bool realLess(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Shell sort (gaps 1, 4, 13, ...) of the eigenvalues; index[k] follows
// eigenvalue k (its position in the Schur form).
void sortEigenvalues(ScratchVector<double>& wr, ScratchVector<double>& wi, bool complex,
                     ScratchVector<int64_t>& index) {
    // wr, wi and index must have the same length; each move shifts the three together, so a value
    // keeps its Schur position.
    const int64_t n = int64_t(wr.size());
    int64_t h = 1;
    while (h < n / 3) h = 3 * h + 1;
    // For n = 20 the gaps are 13, 4 and 1. The integer division walks back through the same series
    // and ends the loop at 0; the pass with gap 1 is a plain insertion sort that completes the
    // order.
    for (; h >= 1; h /= 3) {
        for (int64_t i = h; i < n; ++i) {
            const double xr = wr[size_t(i)];
            const double xi = wi[size_t(i)];
            const int64_t xk = index[size_t(i)];
            int64_t j = i;
            while (j >= h) {
                const double yr = wr[size_t(j - h)];
                const double yi = wi[size_t(j - h)];
                const bool less = complex ? complexLess(xr, xi, yr, yi) : realLess(xr, yr);
                // Stops at the first element that is not larger, so equal values are not moved
                // past each other within one pass.
                if (!less) break;
                wr[size_t(j)] = yr;
                wi[size_t(j)] = yi;
                index[size_t(j)] = index[size_t(j - h)];
                j -= h;
            }
            wr[size_t(j)] = xr;
            wi[size_t(j)] = xi;
            index[size_t(j)] = xk;
        }
    }
}

// Column col of V multiplied by the unit factor that makes its first
// component of largest modulus real and positive (a real column:
// negated when that component is negative). A zero column stays as it is.
void normaliseColumnSign(Mat* v, int64_t col) {
    double big = 0.0;
    int64_t at = -1;
    for (int64_t row = 0; row < v->m; ++row) {
        const double m = v->cx ? std::hypot(v->rv(row, col), v->i(row, col))
                               : std::fabs(v->rv(row, col));
        // The strict comparison keeps the first of several equal components, and a NaN is never
        // chosen.
        if (m > big) {
            big = m;
            at = row;
        }
    }
    // A zero column has no component to turn, and an infinite one cannot be divided by, so both
    // stay as they are.
    if (at < 0 || std::isinf(big)) return;
    if (!v->cx) {
        if (v->rv(at, col) < 0.0)
            for (int64_t row = 0; row < v->m; ++row) v->r(row, col) = -v->rv(row, col);
        return;
    }
    // Multiplier conj(v_at) / |v_at|.
    const double pr = v->rv(at, col) / big;
    // Example: in the column (3, -4i) the largest component is -4i, so pr = 0 and pi = 1.
    // Multiplying by i gives (3i, 4).
    const double pi = -v->i(at, col) / big;
    if (pr == 1.0 && pi == 0.0) return;
    for (int64_t row = 0; row < v->m; ++row) {
        const double a = v->rv(row, col);
        const double b = v->i(row, col);
        v->r(row, col) = a * pr - b * pi;
        v->iref(row, col) = a * pi + b * pr;
    }
    // Set exactly, since the product above may leave a tiny imaginary part from rounding in the
    // component that is meant to be real.
    v->r(at, col) = big;
    v->iref(at, col) = 0.0;
}

// The power of two p with p <= (largest entry of A) < 2p, 1 for a zero
// matrix: the scale of A that the grouping tolerance of eig refers to.
double entryScale(const Mat& a) {
    const double big = largestMagnitude(a.re.data(), a.cx ? a.im.data() : nullptr,
                                        int64_t(a.re.size()));
    // Zero, NaN and infinite entries all fall back to 1; the negated comparison is what catches
    // NaN.
    if (!(big > 0.0) || !std::isfinite(big)) return 1.0;
    int e = 0;
    // frexp writes big as a fraction in [0.5, 1) times 2^e, so the wanted power is 2^(e - 1): for
    // 6, e is 3 and the scale is 4.
    std::frexp(big, &e);
    return std::ldexp(1.0, e - 1);
}

// For a real matrix the check is over after the real parts, as there are no imaginary ones to walk
// through.
bool allFinite(const Mat& a) {
    for (double x : a.re)
        if (!std::isfinite(x)) return false;
    for (double x : a.im)
        if (!std::isfinite(x)) return false;
    return true;
}

// [V, D] of a general matrix. The eigenvalues come from the Schur form
// A = U*T*U' and are sorted, then grouped: an eigenvalue alone in its group
// takes its vector from back-substitution on T (unit 2-norm, largest
// component real and positive); a group of k (nearly) equal eigenvalues
// takes the right singular vectors of A - lambda*I whose singular values lie
// within the grouping tolerance (at least the smallest one), and as many
// more copies of them as the group has members beyond their number: a
// defective eigenvalue has fewer independent vectors than its multiplicity,
// and the other singular vectors are no eigenvectors at all. The tolerance
// is n*eps*(|lambda| + 10*scale), scale the power of two of A's largest
// entry, so that it follows any scaling of A.
int eigenvectorsFromSchur(EngineContext* ctx, const Mat& a, Mat* vOut, Mat* dOut) {
    const int64_t n = a.n;
    // The QR iteration never converges on a NaN or an infinity (a 2-by-2
    // block would be taken as it stands).
    if (!allFinite(a)) return kErrNoConvergence;
    int64_t nn = 0;
    if (int rc = checkRoom(ctx, n, n, &nn)) return rc;
    // T, U, the vectors of T, their work and V and D: 6 n-by-n blocks, twice
    // as many words when complex.
    if (int rc = checkRoom(ctx, nn + n, a.cx ? 12 : 8)) return rc;
    ScratchVector<double> wr(static_cast<size_t>(n));
    ScratchVector<double> wi(static_cast<size_t>(n), 0.0);
    // A copy, because the Schur reduction overwrites its matrix while the original A is needed
    // again for the groups of equal eigenvalues.
    Mat t = a;
    Mat u;
    u.init(n, n, a.cx);
    if (!a.cx) {
        ScratchVector<double> work(static_cast<size_t>(n));
        uint8_t pair = 0;
        if (!computeRealSchur(t.re.data(), n, u.re.data(), &pair, work.data()))
            return kErrNoConvergence;
        // The real Schur form is triangular except for 2-by-2 blocks on the diagonal, one for each
        // complex pair, so the eigenvalues have to be computed from the blocks.
        computeQuasiTriangularEigenvalues(t.re.data(), n, wr.data(), wi.data());
    } else {
        ScratchVector<double> work(static_cast<size_t>(2 * n));
        if (!computeComplexSchur(t.re.data(), t.im.data(), n, u.re.data(), u.im.data(),
                                 work.data())) {
            return kErrNoConvergence;
        }
        // The complex Schur form is truly triangular and its diagonal holds the eigenvalues.
        for (int64_t k = 0; k < n; ++k) {
            wr[size_t(k)] = t.rv(k, k);
            wi[size_t(k)] = t.i(k, k);
        }
    }
    // Decides both the sorting rule and whether V and D get imaginary parts: a real matrix with
    // real eigenvalues keeps real results.
    bool anyComplex = a.cx;
    for (double x : wi) anyComplex = anyComplex || x != 0.0;
    ScratchVector<int64_t> index(static_cast<size_t>(n));
    // Before sorting, eigenvalue k belongs to diagonal position k of T; afterwards index tells
    // where each one came from.
    for (int64_t k = 0; k < n; ++k) index[size_t(k)] = k;
    sortEigenvalues(wr, wi, anyComplex, index);
    vOut->init(n, n, anyComplex);
    dOut->init(n, n, anyComplex);
    for (int64_t k = 0; k < n; ++k) {
        // V and D follow the sorted order, whereas T and U keep the order of the Schur form.
        dOut->r(k, k) = wr[size_t(k)];
        if (anyComplex) dOut->iref(k, k) = wi[size_t(k)];
    }
    // Groups: groupEnd[start] is one past the group that begins at start,
    // groupLimit[start] its tolerance.
    ScratchVector<int64_t> groupEnd(static_cast<size_t>(n), 0);
    ScratchVector<double> groupLimit(static_cast<size_t>(n), 0.0);
    ScratchVector<uint8_t> wanted(static_cast<size_t>(n), 0);
    bool anySingle = false;
    const double nd = double(n);
    const double scale = entryScale(a);
    for (int64_t start = 0; start < n;) {
        const double lr = wr[size_t(start)];
        const double li = wi[size_t(start)];
        // For n = 4, scale = 1 and an eigenvalue 1 this is 11 * 4 * 2^-52, about 9.8e-15. The term
        // with scale keeps the limit from vanishing for eigenvalues near zero.
        const double limit = (std::fabs(lr) + std::fabs(li) + 10.0 * scale) * nd * kEps;
        int64_t end = start + 1;
        // Each candidate is compared with the first member of the group and not with its
        // neighbour, so a chain of close values cannot drift away from the eigenvalue the group is
        // computed for.
        while (end < n &&
               limit > std::fabs(wr[size_t(end)] - lr) + std::fabs(wi[size_t(end)] - li)) {
            ++end;
        }
        groupEnd[size_t(start)] = end;
        groupLimit[size_t(start)] = limit;
        if (end == start + 1) {
            // wanted is indexed by position in T, which is how the back-substitution kernels
            // count, hence the detour through index.
            wanted[size_t(index[size_t(start)])] = 1;
            anySingle = true;
        }
        start = end;
    }
    // Skipped when every eigenvalue belongs to a larger group, as those take their vectors from
    // the singular value decomposition further down.
    if (anySingle) {
        Mat vs;
        vs.init(n, n, a.cx);
        if (!a.cx) {
            ScratchVector<double> work(static_cast<size_t>(nn + 2 * n));
            computeQuasiTriangularEigenvectors(t.re.data(), u.re.data(), n, wanted.data(),
                                               vs.re.data(), work.data());
        } else {
            ScratchVector<double> work(static_cast<size_t>(2 * nn + 2 * n));
            computeTriangularEigenvectors(t.re.data(), t.im.data(), u.re.data(), u.im.data(), n,
                                          wanted.data(), vs.re.data(), vs.im.data(),
                                          work.data());
        }
        for (int64_t s = 0; s < n; ++s) {
            // Passes over groups with several members. Entries that do not begin a group still
            // hold 0, which cannot equal s + 1, so they are skipped too.
            if (groupEnd[size_t(s)] != s + 1) continue;
            const int64_t k = index[size_t(s)];
            if (a.cx || wi[size_t(s)] == 0.0) {
                for (int64_t row = 0; row < n; ++row) {
                    vOut->r(row, s) = vs.rv(row, k);
                    if (anyComplex) vOut->iref(row, s) = vs.i(row, k);
                }
                continue;
            }
            // A complex pair of a real matrix: the block starts at k or k-1;
            // its columns hold the vector of the value with Im > 0.
            const bool firstOfBlock = k + 1 < n && t.rv(k + 1, k) != 0.0;
            const int64_t block = firstOfBlock ? k : k - 1;
            // The vectors of a conjugate pair are conjugates of each other: both read the same two
            // columns, real part and imaginary part, and differ in the sign of the latter.
            const double sign = wi[size_t(s)] > 0.0 ? 1.0 : -1.0;
            for (int64_t row = 0; row < n; ++row) {
                vOut->r(row, s) = vs.rv(row, block);
                vOut->iref(row, s) = sign * vs.rv(row, block + 1);
            }
        }
    }
    // Second pass, for the groups of several eigenvalues; single ones were filled in above and are
    // stepped over.
    for (int64_t start = 0; start < n;) {
        const int64_t end = groupEnd[size_t(start)];
        const int64_t k = end - start;
        if (k == 1) {
            start = end;
            continue;
        }
        const double lr = wr[size_t(start)];
        const double li = wi[size_t(start)];
        Mat b = a;
        if (li != 0.0) b.makeComplex();
        for (int64_t d = 0; d < n; ++d) {
            b.r(d, d) -= lr;
            if (b.cx) b.iref(d, d) -= li;
        }
        Mat uu;
        Mat v;
        ScratchVector<double> s;
        // The full size is asked for, and B is square, so V has n columns. The singular values
        // decrease, which puts the vectors B nearly annihilates in the last columns.
        if (int rc = fullSvd(ctx, b, false, &uu, &s, &v)) return rc;
        // The singular vectors within the tolerance, the smallest first
        // among the group's k; at least one.
        int64_t taken = 1;
        while (taken < k && s[size_t(n - 1 - taken)] <= groupLimit[size_t(start)]) ++taken;
        for (int64_t c = 0; c < k; ++c) {
            // Runs through the last taken columns of V and starts again when they are used up.
            // With n = 5, a group of 3 and taken = 2, the columns are 3, 4 and 3 again.
            const int64_t from = n - taken + c % taken;
            for (int64_t row = 0; row < n; ++row) {
                vOut->r(row, start + c) = v.rv(row, from);
                if (anyComplex) vOut->iref(row, start + c) = v.i(row, from);
            }
            normaliseColumnSign(vOut, start + c);
        }
        start = end;
    }
    return 0;
}

// A complex matrix equal to its conjugate transpose (exactly; a NaN makes
// it non-Hermitian).
bool isHermitian(const Mat& a) {
    // A real matrix is answered with false here; eigBuiltin tests those with isSymmetric instead.
    if (!a.cx) return false;
    for (int64_t i = 0; i < a.n; ++i) {
        if (!(a.i(i, i) == 0.0)) return false;
        for (int64_t j = i + 1; j < a.n; ++j) {
            // Written as negated equalities so that a NaN, which equals nothing, makes the test
            // fail. The diagonal has to be real, since it must equal its own conjugate.
            if (!(a.rv(i, j) == a.rv(j, i)) || !(a.i(i, j) == -a.i(j, i))) return false;
        }
    }
    return true;
}

// Compares real parts only, so it is meant for real matrices. The diagonal is not looked at;
// eigBuiltin has refused non-finite entries before calling it.
bool isSymmetric(const Mat& a) {
    for (int64_t i = 0; i < a.n; ++i) {
        for (int64_t j = i + 1; j < a.n; ++j) {
            if (!(a.rv(i, j) == a.rv(j, i))) return false;
        }
    }
    return true;
}

// eig of a real symmetric or complex Hermitian A: real eigenvalues in
// ascending order, orthonormal vectors with the sign rule of the general
// path. The eigenvalues are multiplied by 2^unscale.
int hermitianEig(EngineContext* ctx, int64_t nargin, Mat* a, bool two, int unscale) {
    const int64_t n = a->n;
    ScratchVector<double> d(static_cast<size_t>(n));
    Mat v;
    // V is allocated only when two outputs are wanted; otherwise the kernels get null pointers and
    // compute the eigenvalues alone.
    if (two) v.init(n, n, a->cx);
    if (!a->cx) {
        ScratchVector<double> work(static_cast<size_t>(6 * n));
        if (!computeSymmetricEigenTridiagonal(a->re.data(), n, d.data(),
                                              two ? v.re.data() : nullptr, work.data())) {
            return kErrNoConvergence;
        }
    } else {
        ScratchVector<double> work(static_cast<size_t>(5 * n));
        if (!computeHermitianEigen(a->re.data(), a->im.data(), n, d.data(),
                                   two ? v.re.data() : nullptr, two ? v.im.data() : nullptr,
                                   work.data())) {
            return kErrNoConvergence;
        }
    }
    // Undoes the scaling applied by eigBuiltin. The eigenvectors need no such step, because a
    // multiple of a matrix has the same ones.
    scaleByPowerOfTwo(d.data(), n, unscale);
    if (!two) {
        Mat e;
        e.init(n, 1, false);
        e.re = d;
        return replaceArgs(ctx, nargin, {&e});
    }
    // Fixes the free sign or unit factor of each vector, so that results do not depend on what the
    // kernel happened to return.
    for (int64_t k = 0; k < n; ++k) normaliseColumnSign(&v, k);
    Mat dm;
    dm.init(n, n, false);
    for (int64_t k = 0; k < n; ++k) dm.r(k, k) = d[size_t(k)];
    return replaceArgs(ctx, nargin, {&v, &dm});
}

int eigBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    int rc = 0;
    if (isSquareError(a, &rc)) return rc;
    const int64_t n = a.n;
    const bool two = nargout >= 2;
    // Answered before any kernel runs: the list of eigenvalues is 0-by-1, while V and D are both
    // 0-by-0.
    if (n == 0) {
        Mat e;
        e.init(0, two ? 0 : 1, false);
        if (two) return replaceArgs(ctx, nargin, {&e, &e});
        return replaceArgs(ctx, nargin, {&e});
    }
    // Keeps the sizes of the working arrays below, which are small multiples of n and n * n,
    // within what can be allocated.
    if (int rc2 = checkRoom(ctx, n, 4 * n + 4)) return rc2;
    // The QR sweeps never converge on an infinite or NaN entry (a block
    // would be taken as it stands and its diagonal reported): such a matrix
    // answers as the vectors' path does.
    if (!allFinite(a)) return kErrNoConvergence;
    // Every path squares entries or forms norms somewhere: a matrix outside
    // the safe range is scaled by a power of two (exactly) and its
    // eigenvalues scaled back; the vectors do not change.
    const int k = safeScaleExponent(
        largestMagnitude(a.re.data(), a.cx ? a.im.data() : nullptr, n * n));
    scaleByPowerOfTwo(a.re.data(), n * n, k);
    if (a.cx) scaleByPowerOfTwo(a.im.data(), n * n, k);
    // The symmetry test is exact: a single differing bit sends the matrix down the general path,
    // where the eigenvalues may come out complex. -k is the exponent that undoes the scaling.
    if (a.cx ? isHermitian(a) : isSymmetric(a)) return hermitianEig(ctx, nargin, &a, two, -k);
    if (two) {
        Mat v;
        Mat d;
        if (int rc2 = eigenvectorsFromSchur(ctx, a, &v, &d)) return rc2;
        // D alone is scaled back, and only its diagonal, as the other entries are zero.
        for (int64_t j = 0; j < n; ++j) {
            d.r(j, j) = std::ldexp(d.rv(j, j), -k);
            if (d.cx) d.iref(j, j) = std::ldexp(d.i(j, j), -k);
        }
        return replaceArgs(ctx, nargin, {&v, &d});
    }
    // Eigenvalues alone. They are returned in the order the kernels leave them; sortEigenvalues is
    // called just on the path with vectors.
    ScratchVector<double> wr(static_cast<size_t>(n));
    ScratchVector<double> wi(static_cast<size_t>(n), 0.0);
    if (a.cx) {
        Mat t = std::move(a);  // a is not read again
        ScratchVector<double> work(static_cast<size_t>(2 * n));
        // Null pointers for U: without vectors the transformations need not be collected.
        if (!computeComplexSchur(t.re.data(), t.im.data(), n, nullptr, nullptr, work.data())) {
            return kErrNoConvergence;
        }
        for (int64_t j = 0; j < n; ++j) {
            wr[size_t(j)] = t.rv(j, j);
            wi[size_t(j)] = t.i(j, j);
        }
    } else {
        Mat h = std::move(a);  // a is not read again
        ScratchVector<int64_t> pivots(static_cast<size_t>(n));
        // Elimination is a similarity transformation, so it keeps the eigenvalues. The pivots
        // would be needed only to recover vectors and are not read again.
        reduceToHessenbergByElimination(h.re.data(), n, pivots.data());
        if (!computeHessenbergEigenvalues(h.re.data(), n, kEps, wr.data(), wi.data())) {
            return kErrNoConvergence;
        }
    }
    scaleByPowerOfTwo(wr.data(), n, -k);
    scaleByPowerOfTwo(wi.data(), n, -k);
    Mat e;
    // An imaginary part is attached only if some eigenvalue has one, so a real spectrum is
    // returned as a real column.
    bool anyImag = false;
    for (double x : wi) anyImag = anyImag || x != 0.0;
    e.init(n, 1, anyImag);
    e.re = wr;
    if (anyImag) e.im = wi;
    return replaceArgs(ctx, nargin, {&e});
}

// ---------------------------------------------------------------------------
// svd and what is built on the singular values

int svdBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // Two outputs are not offered, and the size flag makes sense only with U, S and V, so it is
    // refused when just the values are asked for.
    if (nargout == 2 || (nargin >= 2 && nargout < 2)) return kErrTooFewArgout;
    Mat a;
    if (int rc = readMat(ctx, nargin - 1, &a)) return rc;
    bool economy = false;
    if (nargin >= 2) {
        uint8_t full = 1;
        if (getBoolean(ctx, 0, &full) != 0) return kErrWrongType;
        // The flag asks for the full size, so false selects the economy size.
        economy = full == 0;
    }
    if (nargout < 2) {
        ScratchVector<double> s;
        if (int rc = singularValues(ctx, a, &s)) return rc;
        Mat col;
        // singularValues returns one value per column; for a wide matrix the ones past the number
        // of rows are padding and are cut off here.
        col.init(std::min(a.m, a.n), 1, false);
        std::copy(s.begin(), s.begin() + col.m, col.re.begin());
        return replaceArgs(ctx, nargin, {&col});
    }
    Mat u;
    Mat v;
    ScratchVector<double> s;
    if (int rc = fullSvd(ctx, a, economy, &u, &s, &v)) return rc;
    Mat sm;
    // S takes its size from the columns of U and V, so that U*S*V' can be formed: a 5-by-3 matrix
    // gives a 5-by-3 S in full size and a 3-by-3 S in economy size.
    sm.init(u.n, v.n, false);
    for (size_t k = 0; k < s.size(); ++k) sm.r(int64_t(k), int64_t(k)) = s[k];
    return replaceArgs(ctx, nargin, {&u, &sm, &v});
}

// rank and pinv, by the sub-code.
int rankPinvBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    double tol = -1.0;
    bool given = false;
    // The named tolerance is taken off first, so that the limits on nargin below count positional
    // arguments only.
    if (int rc = takeTol(ctx, &nargin, &tol, &given)) return rc;
    if (nargin > 2) return kErrTooManyArgin;
    if (nargin < 1) return kErrTooFewArgin;
    Mat a;
    if (int rc = readMat(ctx, nargin - 1, &a)) return rc;
    // The positional tolerance is looked at only if no named one was given.
    if (!given && nargin == 2) {
        double t = 0.0;
        // A value of the wrong type is reported with the same code that readMat uses for the
        // matrix.
        if (int rc = getRealScalar(ctx, 0, &t)) return rc == kErrWrongType ? kErrWrongType47 : rc;
        tol = t;
        given = true;
    }
    const double factor = data == kSelectRank ? 1e-12 : 1.1102230246251565e-12;
    const double mn = double(std::max(a.m, a.n));
    if (data == kSelectRank) {
        ScratchVector<double> s;
        if (int rc = singularValues(ctx, a, &s)) return rc;
        // A negative tolerance means the default, which grows with the longer side and the largest
        // singular value: a 3-by-3 matrix with s[0] = 2 gets 6e-12. An empty s has no s[0], hence
        // the test.
        if (!given || tol < 0.0) tol = s.empty() ? 0.0 : mn * s[0] * factor;
        int64_t count = 0;
        // Values equal to the tolerance do not count, so a zero matrix, whose default tolerance is
        // 0, has rank 0.
        for (double x : s) count += x > tol ? 1 : 0;
        dropValues(ctx, 0, nargin);
        return pushRealScalar(ctx, double(count));
    }
    Mat u;
    Mat v;
    ScratchVector<double> s;
    // The economy size is enough, since columns of U and V without a singular value do not
    // contribute to the pseudo-inverse.
    if (int rc = fullSvd(ctx, a, true, &u, &s, &v)) return rc;
    if (!given || tol < 0.0) tol = s.empty() ? 0.0 : mn * s[0] * factor;
    int64_t r = 0;
    while (r < int64_t(s.size()) && s[size_t(r)] > tol) ++r;
    Mat x;
    x.init(a.n, a.m, a.cx);
    // X = V*S^-1*U' restricted to the first r singular values. These exceed a tolerance that is
    // not negative, so 1 / s_k does not divide by zero; with r = 0 the result is the zero matrix.
    for (int64_t i = 0; i < a.n; ++i) {
        for (int64_t j = 0; j < a.m; ++j) {
            double sr = 0.0;
            double si = 0.0;
            for (int64_t k = 0; k < r; ++k) {
                const double w = 1.0 / s[size_t(k)];
                // V(i,k) * conj(U(j,k)) / s_k
                const double vr = v.rv(i, k);
                const double vi = v.i(i, k);
                const double ur = u.rv(j, k);
                // The minus sign conjugates U, after which the two lines below are an ordinary
                // complex product.
                const double ui = -u.i(j, k);
                sr += (vr * ur - vi * ui) * w;
                si += (vr * ui + vi * ur) * w;
            }
            x.r(i, j) = sr;
            if (x.cx) x.iref(i, j) = si;
        }
    }
    return replaceArgs(ctx, nargin, {&x});
}

// orth and null, by the sub-code.
int orthNullBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    // Called without arguments, null is not a matrix function at all but yields the engine's null
    // value.
    if (data == kSelectNull && nargin == 0) return pushNull(ctx);
    if (nargin < 1) return kErrTooFewArgin;
    double tol = -1.0;
    bool given = false;
    if (int rc = takeTol(ctx, &nargin, &tol, &given)) return rc;
    if (nargin > 1) return kErrTooManyArgin;
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    Mat u;
    Mat v;
    ScratchVector<double> s;
    // The full size matters for null: a wide matrix has null vectors in the columns of V beyond
    // min(m, n), which the economy size leaves out.
    if (int rc = fullSvd(ctx, a, false, &u, &s, &v)) return rc;
    // Here just the value -1 stands for the default; another negative tolerance is used as it is.
    if (!given || tol == -1.0) {
        tol = s.empty() ? 0.0 : double(std::max(a.m, a.n)) * s[0] * 1e-12;
    }
    int64_t r = 0;
    while (r < int64_t(s.size()) && s[size_t(r)] > tol) ++r;
    // The first r columns of U span the range of A, the remaining n - r columns of V its null
    // space. A 2-by-3 matrix of rank 2 gives one null vector, column 2 of V.
    Mat out = data == kSelectOrth ? columnsOf(u, 0, r) : columnsOf(v, r, a.n - r);
    return replaceArgs(ctx, nargin, {&out});
}

int condBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    // The condition number of an empty matrix is 0.
    double c = 0.0;
    if (!a.empty()) {
        ScratchVector<double> s;
        if (int rc = singularValues(ctx, a, &s)) return rc;
        const double first = s.front();
        const double last = s.back();
        // NaN is tested first because it would pass by the comparison with zero. The zero test in
        // turn comes before the division, as a zero matrix would otherwise give 0/0.
        if (std::isnan(first) || std::isnan(last)) {
            c = kNaN;
        } else if (last == 0.0) {
            c = kInf;
        } else {
            c = first / last;
        }
    }
    dropValues(ctx, 0, nargin);
    return pushRealScalar(ctx, c);
}

// Square root of a sum of squares, scaled against overflow.
double scaledTwoNorm(const ScratchVector<double>& mags) {
    // Dividing by the largest magnitude keeps the squares in range: for {3e200, 4e200} the squares
    // would overflow, but 0.75 and 1 give 4e200 * 1.25 = 5e200. The entries must be magnitudes,
    // not signed values.
    double big = 0.0;
    for (double x : mags) {
        if (std::isnan(x)) return kNaN;
        big = std::max(big, x);
    }
    // Zero and infinity are returned as they are, since dividing by either would produce NaN.
    if (big == 0.0 || std::isinf(big)) return big;
    double sum = 0.0;
    for (double x : mags) {
        const double t = x / big;
        sum += t * t;
    }
    return big * std::sqrt(sum);
}

int normBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    enum Kind { kTwo, kOne, kPlusInf, kMinusInf, kFro, kGeneral };
    Kind kind = kTwo;
    double p = 2.0;
    Mat x;
    // The matrix is the first argument and therefore lies at the greater depth; the kind of norm,
    // if given, is at depth 0.
    if (int rc = readMat(ctx, nargin - 1, &x)) return rc;
    if (nargin >= 2) {
        if (isChar(ctx, 0)) {
            char text[8] = {};
            int64_t length = 0;
            if (getByteString(ctx, 0, text, sizeof text, &length) != 0) return kErrUnknownOpt;
            // Whole words are compared, so "froben" or "in" are unknown.
            if (length == 3 && std::memcmp(text, "fro", 3) == 0) {
                kind = kFro;
            } else if (length == 3 && std::memcmp(text, "inf", 3) == 0) {
                kind = kPlusInf;
            } else {
                return kErrUnknownOpt;
            }
        } else {
            int64_t rows = 0;
            int64_t cols = 0;
            double* re = nullptr;
            double* im = nullptr;
            if (getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im) != 0) return kErrWrongType47;
            if (rows != 1 || cols != 1) return kErrNonScalarArg;
            if (im != nullptr && im[0] != 0.0) return kErrWrongType;
            p = re[0];
            if (p == 1.0) {
                kind = kOne;
            } else if (p == 2.0) {
                kind = kTwo;
            } else if (p > 1e30) {
                kind = kPlusInf;
            } else if (p < -1e30) {
                kind = kMinusInf;
            } else {
                // A NaN exponent fails all the comparisons above and ends here as well.
                kind = kGeneral;
            }
        }
    }
    // Every norm of an empty array is 0 (an empty sum, the largest of no
    // sums).
    double result = 0.0;
    if (!x.empty()) {
        const bool vector = x.m == 1 || x.n == 1;
        const int64_t count = x.m * x.n;
        // Magnitude by storage index. hypot avoids the overflow that squaring large parts would
        // cause.
        auto mag = [&](int64_t k) {
            return x.cx ? std::hypot(x.re[size_t(k)], x.im[size_t(k)]) : std::fabs(x.re[size_t(k)]);
        };
        if (vector) {
            ScratchVector<double> mags(static_cast<size_t>(count));
            for (int64_t k = 0; k < count; ++k) mags[size_t(k)] = mag(k);
            switch (kind) {
            case kPlusInf:
                result = mags[0];
                // Once a NaN has been taken it stays: no later number compares greater than it.
                // The minimum below works the same way.
                for (double v : mags) result = (std::isnan(v) || v > result) ? v : result;
                break;
            case kMinusInf:
                result = mags[0];
                for (double v : mags) result = (std::isnan(v) || v < result) ? v : result;
                break;
            case kTwo:
            case kFro:
                result = scaledTwoNorm(mags);
                break;
            case kOne:
            case kGeneral: {
                double sum = 0.0;
                if (kind == kOne) {
                    for (double v : mags) sum += v;
                    result = sum;
                } else {
                    for (int64_t k = 0; k < count; ++k) {
                        if (x.cx) {
                            const double re = x.re[size_t(k)];
                            const double im = x.im[size_t(k)];
                            // |z|^p computed as (re^2 + im^2)^(p/2), which spares a square root
                            // for each element.
                            sum += std::pow(re * re + im * im, p / 2.0);
                        } else {
                            sum += std::pow(mags[size_t(k)], p);
                        }
                    }
                    result = std::pow(sum, 1.0 / p);
                }
                break;
            }
            }
        } else {
            switch (kind) {
            case kOne:
                result = 0.0;
                for (int64_t j = 0; j < x.n; ++j) {
                    double sum = 0.0;
                    // Entries are stored row by row, so element (i, j) is at i * n + j. This norm
                    // is the largest column sum, the infinity norm below the largest row sum.
                    for (int64_t i = 0; i < x.m; ++i) sum += mag(i * x.n + j);
                    // A NaN sum is taken over and then kept, because no later sum compares greater
                    // than NaN.
                    if (std::isnan(sum) || sum > result) result = sum;
                }
                break;
            case kPlusInf:
                result = 0.0;
                for (int64_t i = 0; i < x.m; ++i) {
                    double sum = 0.0;
                    for (int64_t j = 0; j < x.n; ++j) sum += mag(i * x.n + j);
                    if (std::isnan(sum) || sum > result) result = sum;
                }
                break;
            case kTwo: {
                ScratchVector<double> s;
                if (int rc = singularValues(ctx, x, &s)) return rc;
                // The values are sorted decreasingly, so the first is the 2-norm. The loop makes a
                // NaN anywhere among them visible in the result.
                result = s[0];
                for (double v : s) {
                    if (std::isnan(v)) result = v;
                }
                break;
            }
            case kFro: {
                // The Frobenius norm is the 2-norm of all entries taken as one long vector.
                ScratchVector<double> mags(static_cast<size_t>(count));
                for (int64_t k = 0; k < count; ++k) mags[size_t(k)] = mag(k);
                result = scaledTwoNorm(mags);
                break;
            }
            case kMinusInf:
            case kGeneral:
                // Minus infinity and general exponents are defined here for vectors only. The
                // arguments are still on the stack at this point, as for every other error return.
                return kErrUnknownOpt;
            }
        }
    }
    dropValues(ctx, 0, nargin);
    return pushRealScalar(ctx, result);
}

// ---------------------------------------------------------------------------
// Factorisations

// The argument (the only one) is factored where it lies on the data stack
// and stays there as the result: no working copy. The plain empty matrix
// goes the general way, which pushes it back in its canonical form.
int cholBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    int64_t rows = 0;
    int64_t cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    // The usual case: the kernel writes the factor over the argument, and nothing is pushed or
    // dropped because the argument already is the result.
    if (nargin == 1 && getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im) == 0 && rows > 0 &&
        rows == cols) {
        const bool ok = im != nullptr ? factorCholeskyComplex(re, im, rows)
                                      : factorCholeskyReal(re, rows);
        return ok ? 0 : kErrBadArg;
    }
    // Reached by empty, non-square and non-numeric arguments, so that these get their proper error
    // codes or the empty result.
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    int rc = 0;
    if (isSquareError(a, &rc)) return rc;
    const bool ok = a.cx ? factorCholeskyComplex(a.re.data(), a.im.data(), a.n)
                         : factorCholeskyReal(a.re.data(), a.n);
    // A false result means the factorisation could not be completed, as for a matrix that is not
    // positive definite.
    if (!ok) return kErrBadArg;
    return replaceArgs(ctx, nargin, {&a});
}

int luBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    const int64_t m = a.m;
    const int64_t n = a.n;
    const int64_t k = std::min(m, n);
    // perm[i] is the original row that ends up as row i. It starts as the identity so that it is
    // valid even when no kernel runs; the extra element keeps the array from being empty.
    ScratchVector<int64_t> perm(static_cast<size_t>(m) + 1);
    for (int64_t i = 0; i < m; ++i) perm[size_t(i)] = i;
    if (!a.empty()) {
        if (a.cx) {
            factorLuComplex(a.re.data(), a.im.data(), m, n, perm.data());
        } else {
            factorLuReal(a.re.data(), m, n, perm.data());
        }
    }
    // A single output gets both factors packed into one matrix: the multipliers of L below the
    // diagonal, U on and above it.
    if (nargout < 2) return replaceArgs(ctx, nargin, {&a});
    if (int rc = checkRoom(ctx, m, m)) return rc;
    Mat l;
    l.init(m, k, a.cx);
    for (int64_t row = 0; row < m; ++row) {
        // With two outputs the rows of L go back to their original places, so that A = L*U holds
        // without a permutation. If perm is {1, 0}, row 0 of the factor is written to row 1. With
        // three outputs L stays lower triangular.
        const int64_t target = nargout == 2 ? perm[size_t(row)] : row;
        for (int64_t j = 0; j < std::min(row, k); ++j) {
            l.r(target, j) = a.rv(row, j);
            if (a.cx) l.iref(target, j) = a.i(row, j);
        }
        // The unit diagonal of L is not stored in the packed form and has to be filled in.
        if (row < k) l.r(target, row) = 1.0;
    }
    Mat u;
    u.init(k, n, a.cx);
    for (int64_t row = 0; row < k; ++row) {
        for (int64_t j = row; j < n; ++j) {
            u.r(row, j) = a.rv(row, j);
            if (a.cx) u.iref(row, j) = a.i(row, j);
        }
    }
    if (nargout == 2) return replaceArgs(ctx, nargin, {&l, &u});
    Mat pm;
    pm.init(m, m, false);
    // Row i of P picks row perm[i] of A, so P*A = L*U.
    for (int64_t row = 0; row < m; ++row) pm.r(row, perm[size_t(row)]) = 1.0;
    return replaceArgs(ctx, nargin, {&l, &u, &pm});
}

int qrBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, nargin - 1, &a)) return rc;
    bool economy = false;
    if (nargin >= 2) {
        uint8_t full = 1;
        if (getBoolean(ctx, 0, &full) != 0) return kErrWrongType;
        economy = full == 0;
    }
    const int64_t m = a.m;
    const int64_t n = a.n;
    // The number of columns of Q. The economy size matters only for tall matrices: 5-by-3 gives 3
    // instead of 5, while a wide matrix keeps m.
    const int64_t g = (economy && n < m) ? n : m;
    if (int rc = checkRoom(ctx, m, g)) return rc;
    // Columns are exchanged only if the caller takes the third output, since otherwise the
    // exchange could not be undone.
    const bool pivot = nargout >= 3;
    ScratchVector<double> tau(static_cast<size_t>(std::min(m, n)) + 1);
    ScratchVector<int64_t> perm(static_cast<size_t>(n) + 1);
    // Identity to begin with, which is the right answer if there is no pivoting or nothing to
    // factor.
    for (int64_t j = 0; j < n; ++j) perm[size_t(j)] = j;
    ScratchVector<double> work(static_cast<size_t>(2 * m + n + 2));
    if (!a.empty()) {
        if (a.cx) {
            factorQrComplex(a.re.data(), a.im.data(), m, n, tau.data(), pivot ? perm.data() : nullptr,
                            work.data());
        } else {
            factorQrReal(a.re.data(), m, n, tau.data(), pivot ? perm.data() : nullptr, work.data());
        }
    }
    Mat q;
    if (nargout >= 2) {
        q.init(m, g, a.cx);
        if (a.empty()) {
            // Nothing to reflect: Q is the identity, even if A has rows but no columns.
            for (int64_t j = 0; j < std::min(m, g); ++j) q.r(j, j) = 1.0;
        } else if (a.cx) {
            formQrQComplex(a.re.data(), a.im.data(), m, n, tau.data(), q.re.data(), q.im.data(), g);
        } else {
            formQrQReal(a.re.data(), m, n, tau.data(), q.re.data(), g);
        }
    }
    if (!a.empty()) {
        // The entries below the diagonal still hold the reflection vectors from which Q is formed,
        // so they may be cleared only after the step above.
        clearBelowDiagonal(a.re.data(), m, n);
        if (a.cx) clearBelowDiagonal(a.im.data(), m, n);
    }
    if (nargout < 2) return replaceArgs(ctx, nargin, {&a});
    if (g < m) {
        // Economy size: R keeps the g rows that Q's g columns multiply,
        // so that A = Q*R holds (the rows below are zero).
        Mat top;
        top.init(g, n, a.cx);
        // Storage is row by row, so the first g rows are simply the first g * n elements.
        std::copy(a.re.begin(), a.re.begin() + g * n, top.re.begin());
        if (a.cx) std::copy(a.im.begin(), a.im.begin() + g * n, top.im.begin());
        a = top;
    }
    if (nargout == 2) return replaceArgs(ctx, nargin, {&q, &a});
    Mat e;
    // The economy size returns the permutation as a row of one-based column numbers.
    if (economy) {
        e.init(1, n, false);
        for (int64_t j = 0; j < n; ++j) e.r(0, j) = double(perm[size_t(j)] + 1);
    } else {
        if (int rc = checkRoom(ctx, n, n)) return rc;
        e.init(n, n, false);
        // Column j of E picks column perm[j] of A, so A*E = Q*R.
        for (int64_t j = 0; j < n; ++j) e.r(perm[size_t(j)], j) = 1.0;
    }
    return replaceArgs(ctx, nargin, {&q, &a, &e});
}

int hessBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    int rc = 0;
    if (isSquareError(a, &rc)) return rc;
    const int64_t n = a.n;
    Mat p;
    // P is collected only if it is returned; otherwise the kernels get null pointers and skip it.
    if (nargout >= 2) p.init(n, n, a.cx);
    ScratchVector<double> work(static_cast<size_t>(2 * n + 2));
    if (n > 0) {
        if (a.cx) {
            reduceToHessenbergComplex(a.re.data(), a.im.data(), n, nargout >= 2 ? p.re.data() : nullptr,
                                      nargout >= 2 ? p.im.data() : nullptr, work.data());
        } else {
            reduceToHessenbergReal(a.re.data(), n, nargout >= 2 ? p.re.data() : nullptr, work.data());
        }
    }
    // A Hessenberg matrix is zero below the first subdiagonal. Whatever the reduction left there
    // is cleared, starting with row 2 because rows 0 and 1 have no such entries.
    for (int64_t i = 2; i < n; ++i) {
        for (int64_t j = 0; j + 1 < i; ++j) {
            a.r(i, j) = 0.0;
            if (a.cx) a.iref(i, j) = 0.0;
        }
    }
    if (nargout < 2) return replaceArgs(ctx, nargin, {&a});
    return replaceArgs(ctx, nargin, {&p, &a});
}

int schurBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, nargin - 1, &a)) return rc;
    bool complexForm = false;
    if (nargin >= 2) {
        char text[4] = {};
        int64_t length = 0;
        if (!isChar(ctx, 0)) return kErrWrongType;
        // A failed read is an error only if the length came back as zero. Otherwise the first
        // letter decides, 'c' or 'r', and an empty option leaves the real form in place.
        if (getByteString(ctx, 0, text, sizeof text, &length) != 0 && length == 0) {
            return kErrUnknownOpt;
        }
        if (length > 0) {
            if (text[0] == 'c') {
                complexForm = true;
            } else if (text[0] != 'r') {
                return kErrUnknownOpt;
            }
        }
    }
    const bool two = nargout >= 2;
    // Comes before the check for a square matrix, so any empty matrix is returned as it is and the
    // kernels do not see a size of zero.
    if (a.empty()) {
        Mat e;
        if (two) return replaceArgs(ctx, nargin, {&e, &a});
        return replaceArgs(ctx, nargin, {&a});
    }
    int rc = 0;
    if (isSquareError(a, &rc)) return rc;
    const int64_t n = a.n;
    Mat u;
    if (two) u.init(n, n, a.cx);
    ScratchVector<double> work(static_cast<size_t>(2 * n + 2));
    if (a.cx) {
        if (!computeComplexSchur(a.re.data(), a.im.data(), n, two ? u.re.data() : nullptr,
                                 two ? u.im.data() : nullptr, work.data())) {
            return kErrNoConvergence;
        }
    } else {
        uint8_t pair = 0;
        if (!computeRealSchur(a.re.data(), n, two ? u.re.data() : nullptr, &pair, work.data())) {
            return kErrNoConvergence;
        }
        // pair reports 2-by-2 blocks in the real form. Without them it is triangular already and
        // thus equals the complex form, so the result stays real. A complex argument has taken the
        // branch above, where the option plays no part.
        if (complexForm && pair) {
            // The conversion needs somewhere to write imaginary parts, so both matrices are given
            // them first.
            a.makeComplex();
            if (two) u.makeComplex();
            convertRealSchurToComplex(a.re.data(), a.im.data(), two ? u.re.data() : nullptr,
                                      two ? u.im.data() : nullptr, n);
        }
    }
    if (!two) return replaceArgs(ctx, nargin, {&a});
    return replaceArgs(ctx, nargin, {&u, &a});
}

int balanceBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    int rc = 0;
    if (isSquareError(a, &rc)) return rc;
    const int64_t n = a.n;
    // Factors of 1 stand for no scaling, which is also right for the empty matrix; the extra
    // element avoids an empty array.
    ScratchVector<double> scale(static_cast<size_t>(n) + 1, 1.0);
    if (n > 0) balanceMatrix(a.re.data(), a.cx ? a.im.data() : nullptr, n, scale.data());
    if (nargout < 2) return replaceArgs(ctx, nargin, {&a});
    Mat t;
    t.init(n, n, false);
    // T is returned as a full diagonal matrix built from the scale factors.
    for (int64_t k = 0; k < n; ++k) t.r(k, k) = scale[size_t(k)];
    return replaceArgs(ctx, nargin, {&t, &a});
}

int expmBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Mat a;
    if (int rc = readMat(ctx, 0, &a)) return rc;
    // The exponential of an empty matrix is returned before the check for a square shape.
    if (a.empty()) return replaceArgs(ctx, nargin, {&a});
    int rc = 0;
    if (isSquareError(a, &rc)) return rc;
    const int64_t n = a.n;
    int64_t nn = 0;
    if (int rc2 = checkRoom(ctx, n, n, &nn)) return rc2;
    if (int rc2 = checkRoom(ctx, nn + n, 4)) return rc2;
    // A norm that takes more than 30 squarings: balanced first, so that
    // the scaling does not lose the entries far smaller than the largest.
    ScratchVector<int> shift;
    // The infinity norm, the largest row sum, which governs how often the scaling in the kernel
    // halves the matrix.
    const double norm = a.cx ? computeNormInfComplex(a.re.data(), a.im.data(), n)
                             : computeNormInfReal(a.re.data(), n);
    // Negated so that a NaN norm enters as well; allFinite then keeps matrices with NaN or
    // infinite entries from being balanced.
    if (!(norm < 536870912.0)) {  // 2^29
        if (allFinite(a)) {
            // A non-empty shift is also the sign that balancing took place and has to be undone at
            // the end.
            shift.assign(size_t(n), 0);
            balanceByPowersOfTwo(a.re.data(), a.cx ? a.im.data() : nullptr, n, shift.data());
        }
    }
    Mat e;
    e.init(n, n, a.cx);
    if (!a.cx) {
        ScratchVector<double> work(static_cast<size_t>(2 * nn + n));
        computeExpmReal(a.re.data(), n, e.re.data(), work.data());
    } else {
        // The complex kernel works on one buffer with all real parts first and all imaginary parts
        // after them, so A is packed into that form and the result split again.
        ScratchVector<double> packed(static_cast<size_t>(2 * nn));
        std::copy(a.re.begin(), a.re.end(), packed.begin());
        std::copy(a.im.begin(), a.im.end(), packed.begin() + nn);
        ScratchVector<double> result(static_cast<size_t>(2 * nn));
        ScratchVector<double> work(static_cast<size_t>(4 * nn + 2 * n));
        computeExpmComplex(packed.data(), n, result.data(), work.data());
        std::copy(result.begin(), result.begin() + nn, e.re.begin());
        std::copy(result.begin() + nn, result.end(), e.im.begin());
    }
    if (!shift.empty()) {
        // exp(A) = D*exp(D^-1*A*D)*D^-1.
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                // Element (i, j) is multiplied by 2^(shift_i - shift_j): shifts of 3 and 1 give a
                // factor of 4. Powers of two leave the digits unchanged unless the value leaves
                // the range of doubles.
                const int t = shift[size_t(i)] - shift[size_t(j)];
                e.r(i, j) = std::ldexp(e.rv(i, j), t);
                if (e.cx) e.iref(i, j) = std::ldexp(e.i(i, j), t);
            }
        }
    }
    return replaceArgs(ctx, nargin, {&e});
}

// ---------------------------------------------------------------------------
// Householder reflections

int householderBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Mat x;
    if (int rc = readMat(ctx, 0, &x)) return rc;
    // Tested before the empty case, so a matrix with several columns gets the column error even if
    // it has no rows. A scalar is accepted as a column of length 1.
    if (x.n > 1) return kErrNonColumnVector;
    if (x.m == 0 || x.n == 0) return kErrBadSize;
    const int64_t k = x.m;
    Mat u;
    u.init(k, 1, x.cx);
    double beta = 0.0;
    if (x.cx) {
        // The kernels fill the vector from its second element on; the first is 1 by convention and
        // is set here.
        makeHouseholderComplex(x.re.data(), x.im.data(), k, 1, u.re.data() + 1, u.im.data() + 1,
                               &beta);
        u.im[0] = 0.0;
    } else {
        makeHouseholderReal(x.re.data(), k, 1, u.re.data() + 1, &beta);
    }
    u.re[0] = 1.0;
    if (nargout < 2) return replaceArgs(ctx, nargin, {&u});
    Mat b;
    b.init(1, 1, false);
    b.re[0] = beta;
    return replaceArgs(ctx, nargin, {&u, &b});
}

int householderApplyBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Mat a;
    Mat u;
    // The arguments are A, u, beta and optionally the side, so with four of them A is at depth 3
    // and the side at depth 0.
    if (int rc = readMat(ctx, nargin - 1, &a)) return rc;
    if (int rc = readMat(ctx, nargin - 2, &u, kErrWrongType)) return rc;
    int64_t rows = 0;
    int64_t cols = 0;
    double* bre = nullptr;
    double* bim = nullptr;
    if (getDoubleMatrix(ctx, nargin - 3, &rows, &cols, &bre, &bim) != 0) return kErrWrongType;
    if (rows != 1 || cols != 1) return kErrNonScalarArg;
    if (bim != nullptr && bim[0] != 0.0) return kErrWrongType;
    const double beta = bre[0];
    // Without a side, or with an empty one, the reflection is applied from the left.
    bool right = false;
    if (nargin >= 4) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        char text[4] = {};
        int64_t length = 0;
        if (getByteString(ctx, 0, text, sizeof text, &length) != 0 && length == 0) {
            return kErrUnknownOpt;
        }
        if (length > 0) {
            if (text[0] == 'r') {
                right = true;
            } else if (text[0] != 'l') {
                return kErrUnknownOpt;
            }
        }
    }
    if (u.n != 1) return kErrNonColumnVector;
    // From the left the reflection combines the rows of A, so u needs as many elements as A has
    // rows; from the right it needs one for each column.
    if (u.m != (right ? a.n : a.m)) return kErrIncompSize;
    // The kernels receive u from its second element on and take the first to be 1, so a vector
    // scaled otherwise would give a wrong result without notice. The length is tested first, so an
    // empty u is not read.
    if (u.m == 0 || u.re[0] != 1.0 || (u.cx && u.im[0] != 0.0)) return kErrBadArg;
    const int64_t k = u.m;
    if (!u.cx) {
        // A real reflection does not mix real and imaginary parts, so the real kernel is run once
        // on each of them.
        for (int part = 0; part < (a.cx ? 2 : 1); ++part) {
            double* block = part == 0 ? a.re.data() : a.im.data();
            if (right) {
                applyHouseholderRightReal(block, a.m, k, a.n, u.re.data() + 1, beta);
            } else {
                applyHouseholderLeftReal(block, k, a.n, a.n, u.re.data() + 1, 1, beta);
            }
        }
    } else {
        // A complex u produces complex entries even from a real A, so A needs an imaginary part
        // before the kernel runs.
        a.makeComplex();
        if (right) {
            applyHouseholderRightComplex(a.re.data(), a.im.data(), a.m, k, a.n, u.re.data() + 1,
                                         u.im.data() + 1, beta);
        } else {
            applyHouseholderLeftComplex(a.re.data(), a.im.data(), k, a.n, a.n, u.re.data() + 1,
                                        u.im.data() + 1, 1, beta);
        }
    }
    return replaceArgs(ctx, nargin, {&a});
}

}  // namespace

// Rows that share a function differ in the data word. The limit of 65 arguments leaves room for
// named ones, which takeTol removes before the functions count again. Functions such as eigBuiltin
// read depth 0 without testing nargin, so they depend on the limits given here.
const BuiltinRecord* linalgBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("expm", withScratch<expmBuiltin>, 0, 1, 1, 1, 1),
        makeBuiltin("eig", withScratch<eigBuiltin>, 0, 1, 1, 1, 2),
        makeBuiltin("balance", withScratch<balanceBuiltin>, 0, 1, 1, 1, 2),
        makeBuiltin("svd", withScratch<svdBuiltin>, 0, 1, 2, 1, 3),
        makeBuiltin("rank", withScratch<rankPinvBuiltin>, kSelectRank, 1, 65, 1, 1),
        makeBuiltin("cond", withScratch<condBuiltin>, 0, 1, 1, 1, 1),
        makeBuiltin("pinv", withScratch<rankPinvBuiltin>, kSelectPinv, 1, 65, 1, 1),
        makeBuiltin("orth", withScratch<orthNullBuiltin>, kSelectOrth, 1, 65, 1, 1),
        makeBuiltin("null", withScratch<orthNullBuiltin>, kSelectNull, 0, 65, 1, 1),
        makeBuiltin("norm", withScratch<normBuiltin>, 0, 1, 2, 1, 1),
        makeBuiltin("chol", withScratch<cholBuiltin>, 0, 1, 1, 1, 1),
        makeBuiltin("lu", withScratch<luBuiltin>, 0, 1, 1, 1, 3),
        makeBuiltin("hess", withScratch<hessBuiltin>, 0, 1, 1, 1, 2),
        makeBuiltin("qr", withScratch<qrBuiltin>, 0, 1, 2, 1, 3),
        makeBuiltin("schur", withScratch<schurBuiltin>, 0, 1, 2, 1, 2),
        makeBuiltin("householder", withScratch<householderBuiltin>, 0, 1, 1, 1, 2),
        makeBuiltin("householderapply", withScratch<householderApplyBuiltin>, 0, 3, 4, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
