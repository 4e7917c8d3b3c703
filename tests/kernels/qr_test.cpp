// Householder reflections, Hessenberg reduction and QR.
#include "kernels/linalg.h"
#include "kernels/gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace zem;
using Vec = std::vector<double>;

// The gap between 1 and the next double, 2^-52. Bounds below are a small multiple of it times a
// dimension, because rounding errors add up over sums of that length. Where a product is compared
// with an input matrix, the bound is also multiplied by that matrix's norm, which makes it
// relative.
const double kEps = std::numeric_limits<double>::epsilon();

// A count of 0 gives an empty vector. That is how the tests express "no workspace" for orders up
// to 2.
Vec zerosOf(int64_t count) { return Vec(static_cast<size_t>(count), 0.0); }

// Entries are uniform in [-1, 1) and come from the caller's generator, so a matrix depends on the
// draws made before it in the same test. Adding or reordering draws changes the later matrices and
// the rounding errors measured on them.
Vec randomMatrix(std::mt19937_64& rng, int64_t count) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Vec a = zerosOf(count);
    for (double& x : a) x = dist(rng);
    return a;
}

// Squares are summed without scaling, so very large entries would overflow. The largest use is
// order 170 with entries up to 1e150: at most 28900 * 1e300, about 2.9e304, still below the double
// limit of about 1.8e308.
double frobenius(const Vec& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// The length is taken from a, so b must hold at least as many elements.
Vec difference(const Vec& a, const Vec& b) {
    Vec d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

// m-by-k times k-by-n, row-major, accumulated into zeros. It is a plain triple loop that calls no
// kernel, so a mistake in the kernels cannot cancel itself out in the expected values.
Vec multiply(const Vec& a, const Vec& b, int64_t m, int64_t k, int64_t n) {
    Vec c = zerosOf(m * n);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t l = 0; l < k; ++l)
            for (int64_t j = 0; j < n; ++j) c[i * n + j] += a[i * k + l] * b[l * n + j];
    return c;
}

// The input is m-by-n and the result n-by-m, so the row length of the result is m and element (i,
// j) moves to j * m + i.
Vec transpose(const Vec& a, int64_t m, int64_t n) {
    Vec t = zerosOf(m * n);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) t[j * m + i] = a[i * n + j];
    return t;
}

Vec identity(int64_t n) {
    Vec e = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i) e[i * n + i] = 1.0;
    return e;
}

// Complex helpers on (re, im) pairs of row-major matrices.
struct CMat {
    // Two arrays of equal length that share one index. The complex kernels take the parts as two
    // separate pointers, so they can be passed on without repacking.
    Vec re, im;
};

CMat zerosC(int64_t count) { return {zerosOf(count), zerosOf(count)}; }

// All real parts are drawn before the imaginary parts, so the two arrays use consecutive stretches
// of the generator's sequence.
CMat randomC(std::mt19937_64& rng, int64_t count) {
    CMat a;
    a.re = randomMatrix(rng, count);
    a.im = randomMatrix(rng, count);
    return a;
}

CMat multiplyC(const CMat& a, const CMat& b, int64_t m, int64_t k, int64_t n) {
    CMat c = zerosC(m * n);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t l = 0; l < k; ++l)
            for (int64_t j = 0; j < n; ++j) {
                // Both factors are read into locals, then (ar + i*ai)(br + i*bi) is added part by
                // part: the real part takes ar*br - ai*bi and the imaginary part ar*bi + ai*br.
                const double ar = a.re[i * k + l], ai = a.im[i * k + l];
                const double br = b.re[l * n + j], bi = b.im[l * n + j];
                c.re[i * n + j] += ar * br - ai * bi;
                c.im[i * n + j] += ar * bi + ai * br;
            }
    return c;
}

// Conjugate transpose: the imaginary part changes sign as it moves. A plain transpose would not
// invert a complex unitary Q, so the checks on Q^H*Q and Q*H*Q^H depend on this sign.
CMat adjoint(const CMat& a, int64_t m, int64_t n) {
    CMat t = zerosC(m * n);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            t.re[j * m + i] = a.re[i * n + j];
            t.im[j * m + i] = -a.im[i * n + j];
        }
    return t;
}

// The squared norm of a complex matrix is the sum of the squared norms of its parts, so the
// hypotenuse of the two real norms gives it.
double frobeniusC(const CMat& a) { return std::hypot(frobenius(a.re), frobenius(a.im)); }

CMat differenceC(const CMat& a, const CMat& b) {
    return {difference(a.re, b.re), difference(a.im, b.im)};
}

// Explicit H = I - tau*u*u^T, u = (1, v).
Vec explicitReflection(const Vec& v, double tau, int64_t k) {
    // The leading 1 of u is implicit in the kernels' storage, so v supplies elements 1 to k-1 and
    // may be longer than that. With k = 1 nothing is read from v and H is the single number 1 -
    // tau, which is -1 for tau = 2.
    Vec u = zerosOf(k);
    u[0] = 1.0;
    for (int64_t i = 1; i < k; ++i) u[i] = v[i - 1];
    Vec h = identity(k);
    for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < k; ++j) h[i * k + j] -= tau * u[i] * u[j];
    return h;
}

// ---------------------------------------------------------------------------
// Making reflections
// ---------------------------------------------------------------------------

TEST(MakeHouseholderReal, KnownReflections) {
    double v = 0.0, tau = 0.0;
    // Norm 5 and a positive lead give beta = -5. Then v = 4 / (3 - (-5)) = 0.5 and tau = 1 + 3/5 =
    // 1.6. Applied to x, the inner product with u is 3 + 0.5*4 = 5, so y0 = 3 - 1.6*5 = -5 and y1
    // = 4 - 1.6*0.5*5 = 0.
    const double x1[] = {3.0, 4.0};
    makeHouseholderReal(x1, 2, 1, &v, &tau);
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_DOUBLE_EQ(tau, 1.6);
    // H*x = (-5, 0)
    Vec y = {3.0, 4.0};
    applyHouseholderLeftReal(y.data(), 2, 1, 1, &v, 1, tau);
    EXPECT_NEAR(y[0], -5.0, 1e-15);
    EXPECT_NEAR(y[1], 0.0, 1e-15);

    // A negative lead turns beta to +5, so v = 4 / (-3 - 5) = -0.5 while tau stays 1.6. Taking
    // beta with the sign opposite to x0 makes x0 - beta a sum of magnitudes, so no digits cancel.
    const double x2[] = {-3.0, 4.0};
    makeHouseholderReal(x2, 2, 1, &v, &tau);
    EXPECT_DOUBLE_EQ(v, -0.5);
    EXPECT_DOUBLE_EQ(tau, 1.6);
    y = {-3.0, 4.0};
    applyHouseholderLeftReal(y.data(), 2, 1, 1, &v, 1, tau);
    EXPECT_NEAR(y[0], 5.0, 1e-15);
    EXPECT_NEAR(y[1], 0.0, 1e-15);

    // A zero lead counts as positive: beta = -4, v = 4 / (0 + 4) = 1 and tau = 1 + 0/4 = 1.
    const double x3[] = {0.0, 4.0};
    makeHouseholderReal(x3, 2, 1, &v, &tau);
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_DOUBLE_EQ(tau, 1.0);
}

TEST(MakeHouseholderReal, ZeroAndShortVectors) {
    // The starting values 7 and 9 differ from the expected ones, so the checks show that v and tau
    // are written even when there is nothing to reflect. With tau = 0 the reflection is the
    // identity.
    Vec v = {7.0, 7.0};
    double tau = 9.0;
    const double zero[] = {0.0, 0.0, 0.0};
    makeHouseholderReal(zero, 3, 1, v.data(), &tau);
    EXPECT_EQ(tau, 0.0);
    EXPECT_EQ(v, (Vec{0.0, 0.0}));

    // A vector of length one has no tail, so v may be null. tau = 2 makes H = -1, which follows
    // the same sign rule: -2.5 becomes +2.5.
    const double one[] = {-2.5};
    makeHouseholderReal(one, 1, 1, nullptr, &tau);
    EXPECT_EQ(tau, 2.0);

    // A tail of zeros: v = 0, tau = 2 (H negates x0).
    const double lead[] = {3.0, 0.0, 0.0};
    makeHouseholderReal(lead, 3, 1, v.data(), &tau);
    EXPECT_EQ(tau, 2.0);
    EXPECT_EQ(v, (Vec{0.0, 0.0}));
}

TEST(MakeHouseholderReal, StridedRandomVectorsAnnihilate) {
    std::mt19937_64 rng(201);
    for (int64_t k = 1; k <= 20; ++k) {
        // Strides run through 2, 3, 1 as k grows, so both contiguous and spaced vectors are
        // covered. The elements are gathered into xs so that the expected values can be computed
        // without a stride.
        const int64_t stride = 1 + k % 3;
        const Vec x = randomMatrix(rng, k * stride);
        Vec v = zerosOf(k), xs = zerosOf(k);
        for (int64_t i = 0; i < k; ++i) xs[i] = x[i * stride];
        double tau = 0.0;
        makeHouseholderReal(x.data(), k, stride, v.data(), &tau);
        // |x0| cannot exceed ||x||, so for a non-zero vector tau = 1 + |x0| / ||x|| lies between 1
        // and 2. It reaches 2 when the tail is zero, as for k = 1.
        EXPECT_GE(tau, 1.0);
        EXPECT_LE(tau, 2.0);
        // tau = 1 + |x0| / ||x||
        EXPECT_NEAR(tau, 1.0 + std::fabs(xs[0]) / frobenius(xs), 4 * kEps);
        const Vec h = explicitReflection(v, tau, k);
        // A reflection is symmetric and orthogonal, hence its own inverse. Squaring H tests that v
        // and tau fit each other, whatever x was.
        EXPECT_LE(frobenius(difference(multiply(h, h, k, k, k), identity(k))), 8 * k * kEps);
        const Vec hx = multiply(h, xs, k, k, 1);
        // The sign rule again, with x0 = 0 on the negative side. H*x must be (beta, 0, ..., 0),
        // which the next lines check element by element.
        const double beta = (xs[0] >= 0 ? -1.0 : 1.0) * frobenius(xs);
        EXPECT_NEAR(hx[0], beta, 8 * k * kEps);
        for (int64_t i = 1; i < k; ++i) EXPECT_NEAR(hx[i], 0.0, 8 * k * kEps);
    }
}

// Squaring these entries directly would give 0 at 1e-200 and infinity at 1e200. The expected v and
// tau are those of (3, 4), since both are ratios that do not change when x is multiplied by a
// positive number.
TEST(MakeHouseholderReal, IndependentOfScale) {
    const double x[] = {3e-200, 4e-200};
    double v = 0.0, tau = 0.0;
    makeHouseholderReal(x, 2, 1, &v, &tau);
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_DOUBLE_EQ(tau, 1.6);
    const double y[] = {3e200, 4e200};
    makeHouseholderReal(y, 2, 1, &v, &tau);
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_DOUBLE_EQ(tau, 1.6);
}

// For complex vectors beta takes the phase of x0, turned round: beta = -(x0 / |x0|) * ||x||. This
// keeps tau real and H Hermitian, so one real tau is enough beside the complex v.
TEST(MakeHouseholderComplex, AnnihilatesAndGivesBeta) {
    std::mt19937_64 rng(202);
    for (int64_t k = 1; k <= 12; ++k) {
        const int64_t stride = 1 + k % 2;
        const CMat x = randomC(rng, k * stride);
        Vec vr = zerosOf(k), vi = zerosOf(k);
        double tau = 0.0;
        makeHouseholderComplex(x.re.data(), x.im.data(), k, stride, vr.data(), vi.data(), &tau);
        CMat y = zerosC(k);
        double norm2 = 0.0;
        for (int64_t i = 0; i < k; ++i) {
            y.re[i] = x.re[i * stride];
            y.im[i] = x.im[i * stride];
            norm2 += y.re[i] * y.re[i] + y.im[i] * y.im[i];
        }
        // x0 is saved first because applying the reflection below overwrites y with H*x. The
        // expected beta needs the original lead.
        const double x0r = y.re[0], x0i = y.im[0];
        const double a0 = std::hypot(x0r, x0i);
        EXPECT_NEAR(tau, 1.0 + a0 / std::sqrt(norm2), 8 * kEps);
        applyHouseholderLeftComplex(y.re.data(), y.im.data(), k, 1, 1, vr.data(), vi.data(), 1,
                                    tau);
        const double nrm = std::sqrt(norm2);
        // The factor x0 / a0 is the unit phase of the lead, so this and the next line compare with
        // the two parts of beta. For k = 1 the norm equals a0 and the expectation is simply -x0.
        EXPECT_NEAR(y.re[0], -x0r / a0 * nrm, 16 * k * kEps);
        EXPECT_NEAR(y.im[0], -x0i / a0 * nrm, 16 * k * kEps);
        for (int64_t i = 1; i < k; ++i) {
            EXPECT_NEAR(y.re[i], 0.0, 16 * k * kEps);
            EXPECT_NEAR(y.im[i], 0.0, 16 * k * kEps);
        }
    }
}

TEST(MakeHouseholderComplex, SpecialVectors) {
    double tau = 5.0;
    // Non-zero starting values make it visible that a zero vector still gets v = 0 written to both
    // parts, not just tau = 0.
    Vec vr = {1.0}, vi = {1.0};
    const double zr[] = {0.0, 0.0}, zi[] = {0.0, 0.0};
    makeHouseholderComplex(zr, zi, 2, 1, vr.data(), vi.data(), &tau);
    EXPECT_EQ(tau, 0.0);
    EXPECT_EQ(vr[0], 0.0);
    EXPECT_EQ(vi[0], 0.0);

    const double onr[] = {0.0}, oni[] = {2.0};
    makeHouseholderComplex(onr, oni, 1, 1, nullptr, nullptr, &tau);
    EXPECT_EQ(tau, 2.0);

    // x0 = 0: beta = -||x||.
    const double xr[] = {0.0, 3.0}, xi[] = {0.0, 4.0};
    // A zero lead has no phase, so a real beta is used. Here the norm is 5, v = (3 + 4i) / 5 and
    // tau = 1. On applying, conj(v) * (3 + 4i) = 25/5 = 5, so the lead becomes 0 - 5 = -5 and the
    // second element (3 + 4i) - 5v = 0.
    makeHouseholderComplex(xr, xi, 2, 1, vr.data(), vi.data(), &tau);
    EXPECT_DOUBLE_EQ(tau, 1.0);
    Vec yr = {0.0, 3.0}, yi = {0.0, 4.0};
    applyHouseholderLeftComplex(yr.data(), yi.data(), 2, 1, 1, vr.data(), vi.data(), 1, tau);
    EXPECT_NEAR(yr[0], -5.0, 1e-15);
    EXPECT_NEAR(yi[0], 0.0, 1e-15);
    EXPECT_NEAR(yr[1], 0.0, 1e-15);
    EXPECT_NEAR(yi[1], 0.0, 1e-15);
}

// ---------------------------------------------------------------------------
// Applying
// ---------------------------------------------------------------------------

TEST(ApplyHouseholderReal, LeftAndRightMatchExplicitProducts) {
    std::mt19937_64 rng(203);
    // The block takes columns 2 to 5 of rows that are 7 wide. Columns 0, 1 and 6 act as guards
    // that the left application must leave alone.
    const int64_t k = 5, cols = 4, stride = 7;
    const Vec x = randomMatrix(rng, k);
    Vec v = zerosOf(k - 1);
    double tau = 0.0;
    makeHouseholderReal(x.data(), k, 1, v.data(), &tau);
    const Vec h = explicitReflection(v, tau, k);

    // Left: a k-by-cols block inside a matrix with row stride 7.
    Vec big = randomMatrix(rng, k * stride);
    Vec block = zerosOf(k * cols);
    for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < cols; ++j) block[i * cols + j] = big[i * stride + 2 + j];
    const Vec want = multiply(h, block, k, k, cols);
    Vec bigAfter = big;
    applyHouseholderLeftReal(bigAfter.data() + 2, k, cols, stride, v.data(), 1, tau);
    for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < stride; ++j) {
            // Inside the block the result matches the explicit product up to rounding. Outside it
            // the comparison is exact, since a kernel that respects cols and the stride never
            // writes there.
            if (j >= 2 && j < 2 + cols)
                EXPECT_NEAR(bigAfter[i * stride + j], want[i * cols + j - 2], 1e-14);
            else
                EXPECT_EQ(bigAfter[i * stride + j], big[i * stride + j]);
        }

    // Right: rows-by-k block.
    const int64_t rows = 3;
    // The right-hand block is packed, with row length k. The reflection mixes columns here, so its
    // order matches the number of columns and not the number of rows.
    Vec rb = randomMatrix(rng, rows * k);
    const Vec wantR = multiply(rb, h, rows, k, k);
    applyHouseholderRightReal(rb.data(), rows, k, k, v.data(), tau);
    EXPECT_LE(frobenius(difference(rb, wantR)), 1e-14);
}

TEST(ApplyHouseholderComplex, RightIsConjugateTransposeOfLeft) {
    // (H*Y)^H = Y^H * H for the Hermitian H.
    std::mt19937_64 rng(204);
    const int64_t k = 4, cols = 3;
    const CMat x = randomC(rng, k);
    Vec vr = zerosOf(k - 1), vi = zerosOf(k - 1);
    double tau = 0.0;
    makeHouseholderComplex(x.re.data(), x.im.data(), k, 1, vr.data(), vi.data(), &tau);
    const CMat y = randomC(rng, k * cols);
    // The left and right routines are checked against each other on the same data, without forming
    // H. The working copy leaves y unchanged for the adjoint taken below.
    CMat left = y;
    applyHouseholderLeftComplex(left.re.data(), left.im.data(), k, cols, cols, vr.data(),
                                vi.data(), 1, tau);
    CMat right = adjoint(y, k, cols);  // cols-by-k
    applyHouseholderRightComplex(right.re.data(), right.im.data(), cols, k, k, vr.data(),
                                 vi.data(), tau);
    EXPECT_LE(frobeniusC(differenceC(adjoint(left, k, cols), right)), 1e-14);
}

// ---------------------------------------------------------------------------
// Hessenberg reduction
// ---------------------------------------------------------------------------

TEST(ReduceToHessenbergReal, RandomMatrices) {
    std::mt19937_64 rng(205);
    for (int64_t n : {1, 2, 3, 4, 5, 8, 13, 24, 60}) {
        const Vec a = randomMatrix(rng, n * n);
        // The workspace is n - 2 doubles, one for each reflection the reduction makes. Orders 1
        // and 2 make none, and the condition keeps the size from going negative.
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n > 2 ? n - 2 : 0);
        reduceToHessenbergReal(h.data(), n, q.data(), work.data());
        // The condition j + 1 < i selects what lies below the subdiagonal; for n = 4 that is
        // (2,0), (3,0) and (3,1). The comparison is exact, so the reduction has to store true
        // zeros there and not leave rounding residue or reflection vectors.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j + 1 < i; ++j) EXPECT_EQ(h[i * n + j], 0.0);
        const Vec qt = transpose(q, n, n);
        const double na = frobenius(a);
        EXPECT_LE(frobenius(difference(multiply(qt, q, n, n, n), identity(n))), 4 * n * kEps);
        // The reduction is a similarity, H = Q^T*A*Q, so multiplying back as Q*H*Q^T must recover
        // A. Together with the orthogonality check this ties h and q to the same sequence of
        // reflections.
        const Vec back = multiply(multiply(q, h, n, n, n), qt, n, n, n);
        EXPECT_LE(frobenius(difference(back, a)), 4 * n * kEps * na) << n;
        // Without Q the same H results.
        Vec h2 = a;
        // Passing null for Q must skip the accumulation and nothing else, hence the exact
        // comparison of the two H.
        reduceToHessenbergReal(h2.data(), n, nullptr, work.data());
        EXPECT_EQ(h2, h);
    }
}

TEST(ReduceToHessenbergReal, SmallMatricesUnchanged) {
    // Below order 3 there is no element under the subdiagonal, so the matrix stays as it is and no
    // workspace is needed. The nines in q show that the identity is written and not assumed.
    Vec a = {1.0, 2.0, 3.0, 4.0}, q = {9, 9, 9, 9};
    reduceToHessenbergReal(a.data(), 2, q.data(), nullptr);
    EXPECT_EQ(a, (Vec{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(q, identity(2));
    Vec b = {5.0}, q1 = {0.0};
    reduceToHessenbergReal(b.data(), 1, q1.data(), nullptr);
    EXPECT_EQ(b[0], 5.0);
    EXPECT_EQ(q1[0], 1.0);
}

// The column-by-column reduction, step by step: the reference for the blocked
// reduction (same reflections) and, below kHessenbergBlockedFrom, the exact
// result of reduceToHessenbergReal.
void referenceHessenberg(Vec& a, int64_t n, Vec* q) {
    // Starting from the identity and multiplying each reflection in from the right gives Q =
    // H0*H1*..., the order for which A = Q*H*Q^T holds.
    if (q) *q = identity(n);
    Vec v = zerosOf(n);
    // One step for each column with at least two elements below the diagonal. For n = 4 these are
    // i = 0 and 1, with reflections of length 3 and 2; for n < 3 the loop does not run.
    for (int64_t i = 0; i + 3 <= n; ++i) {
        const int64_t len = n - 1 - i;
        double tau;
        // The vector is column i from row i + 1 down, so its stride is the row length n. The
        // reflection leaves row i and above alone, which is why the form keeps a subdiagonal and
        // does not become triangular.
        makeHouseholderReal(a.data() + (i + 1) * n + i, len, n, v.data(), &tau);
        applyHouseholderLeftReal(a.data() + (i + 1) * n, len, n, n, v.data(), 1, tau);
        // The left application makes these elements zero up to rounding, so they are set to exact
        // zeros. Element (i + 1, i) is kept: it holds beta.
        for (int64_t r = i + 2; r < n; ++r) a[r * n + i] = 0.0;
        // The matching right application completes the similarity. It changes columns i + 1
        // onwards in all rows, so the zeros just made in column i survive.
        applyHouseholderRightReal(a.data() + (i + 1), n, len, n, v.data(), tau);
        if (q) applyHouseholderRightReal(q->data() + (i + 1), n, len, n, v.data(), tau);
    }
}

// H upper Hessenberg with exact zeros, Q orthogonal, A = Q*H*Q^T, and both
// within rounding of the step-by-step reduction.
void expectHessenbergOf(const Vec& a, const Vec& h, const Vec& q, int64_t n) {
    // ASSERT_EQ leaves this helper at the first failure but not the test that called it, so a loop
    // over sizes in the caller goes on with the next one.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j + 1 < i; ++j) ASSERT_EQ(h[i * n + j], 0.0) << n << ' ' << i << ' ' << j;
    const double na = frobenius(a);
    const Vec qt = transpose(q, n, n);
    EXPECT_LE(frobenius(difference(multiply(qt, q, n, n, n), identity(n))), 4 * n * kEps) << n;
    const Vec back = multiply(multiply(q, h, n, n, n), qt, n, n, n);
    EXPECT_LE(frobenius(difference(back, a)), 4 * n * kEps * na) << n;
    // Against the step-by-step reduction: each reflection is made from a
    // column that the earlier ones changed with other roundings, so the
    // differences (Q's above all) grow with the matrix's sensitivity, not
    // with n alone; measured up to about 5 (H) and 60 (Q) times n*eps here.
    Vec hr = a, qr;
    // The reference sizes and fills qr itself, so qr can start empty. hr must start as a copy of A
    // because it is reduced in place.
    referenceHessenberg(hr, n, &qr);
    EXPECT_LE(frobenius(difference(h, hr)), 20 * n * kEps * na) << n;
    EXPECT_LE(frobenius(difference(q, qr)), 200 * n * kEps) << n;
}

TEST(ReduceToHessenbergRealBlocked, SizesAroundPanelsAndTail) {
    std::mt19937_64 rng(207);
    // Panels of 32 columns while more than 128 rows remain, then one
    // reflection at a time.
    for (int64_t n : {1, 2, 3, 4, 31, 32, 33, 67, 128, 129, 130, 131, 159, 160, 161, 162, 193, 200,
                      301}) {
        const Vec a = randomMatrix(rng, n * n);
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n > 2 ? n - 2 : 0);
        // The blocked version reports through its return value whether it did the reduction, so
        // the flag is checked before h and q are examined.
        ASSERT_TRUE(reduceToHessenbergRealBlocked(h.data(), n, q.data(), work.data()));
        expectHessenbergOf(a, h, q, n);
        // Without Q the same H results, bit for bit.
        Vec h2 = a;
        ASSERT_TRUE(reduceToHessenbergRealBlocked(h2.data(), n, nullptr, work.data()));
        EXPECT_EQ(h2, h) << n;
    }
}

TEST(ReduceToHessenbergRealBlocked, EveryProductPath) {
    std::mt19937_64 rng(212);
    // Large enough for the panel stage to run, which needs more than 128 rows, so the matrix
    // products inside it are exercised on each path.
    const int64_t n = 195;
    const Vec a = randomMatrix(rng, n * n);
    for (GemmPath path :
         {GemmPath::kAvx512, GemmPath::kWide, GemmPath::kNarrow, GemmPath::kPlain}) {
        // The path is a setting that outlives the call. It is put back to kAuto before the result
        // is asserted, because a failing ASSERT_TRUE returns from the test and would leave the
        // forced path in place for the tests that follow.
        setGemmPath(path);
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n - 2);
        const bool done = reduceToHessenbergRealBlocked(h.data(), n, q.data(), work.data());
        setGemmPath(GemmPath::kAuto);
        ASSERT_TRUE(done);
        expectHessenbergOf(a, h, q, n);
    }
}

TEST(ReduceToHessenbergRealBlocked, ScaledAndGradedMatrices) {
    std::mt19937_64 rng(208);
    const int64_t n = 170;
    for (double scale : {1e-150, 1e150}) {  // squares stay normal numbers
        Vec a = randomMatrix(rng, n * n);
        // Row i is multiplied by 2^-(i % 7), so neighbouring rows differ by up to a factor of 64:
        // row 6 has 1/64 and row 7 has 1 again. Powers of two add no rounding of their own.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) a[i * n + j] *= scale * std::pow(2.0, -double(i % 7));
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n - 2);
        ASSERT_TRUE(reduceToHessenbergRealBlocked(h.data(), n, q.data(), work.data()));
        expectHessenbergOf(a, h, q, n);
    }
}

TEST(ReduceToHessenbergRealBlocked, HessenbergInputUnchanged) {
    // Every reflection has a zero tail and tau = 2: it changes the sign of row
    // and column i + 1, exactly, through the panels and through the tail.
    std::mt19937_64 rng(209);
    for (int64_t n : {40, 200}) {
        Vec a = randomMatrix(rng, n * n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j + 1 < i; ++j) a[i * n + j] = 0.0;
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n - 2);
        ASSERT_TRUE(reduceToHessenbergRealBlocked(h.data(), n, q.data(), work.data()));
        Vec sign = zerosOf(n);  // diagonal of Q: reflection i turns index i + 1
        // Reflection i runs from 0 to n - 3 and flips index i + 1, so the first and last indices
        // are never flipped. For n = 4 the diagonal of Q is 1, -1, -1, 1.
        for (int64_t i = 0; i < n; ++i) sign[i] = i == 0 || i == n - 1 ? 1.0 : -1.0;
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                // H = D*A*D for the diagonal sign matrix D, so an element changes sign when
                // exactly one of its two indices was flipped. Sign changes do not round, which
                // permits exact comparison.
                ASSERT_EQ(h[i * n + j], sign[i] * sign[j] * a[i * n + j]) << n << ' ' << i << ' ' << j;
                ASSERT_EQ(q[i * n + j], i == j ? sign[i] : 0.0) << n << ' ' << i << ' ' << j;
            }
        }
    }
    // The zero matrix, and one whose columns have nothing below the
    // subdiagonal in every other panel.
    const int64_t n = 180;
    Vec z = zerosOf(n * n), q = zerosOf(n * n), work = zerosOf(n - 2);
    // A zero column gives tau = 0 and not 2, so nothing is flipped and Q is exactly the identity,
    // unlike the sign pattern above.
    ASSERT_TRUE(reduceToHessenbergRealBlocked(z.data(), n, q.data(), work.data()));
    EXPECT_EQ(z, zerosOf(n * n));
    EXPECT_EQ(q, identity(n));
    Vec a = randomMatrix(rng, n * n);
    // With panels of 32, the odd ones are cleared below the subdiagonal: columns 32 to 63, 96 to
    // 127 and 160 to 179.
    for (int64_t j = 0; j < n; ++j)
        if ((j / 32) % 2 == 1)
            for (int64_t i = j + 2; i < n; ++i) a[i * n + j] = 0.0;
    // q and work still hold what the zero matrix left in them, so the check also relies on the
    // reduction setting q itself.
    Vec h = a;
    ASSERT_TRUE(reduceToHessenbergRealBlocked(h.data(), n, q.data(), work.data()));
    expectHessenbergOf(a, h, q, n);
}

TEST(ReduceToHessenbergReal, StepByStepBelowBlockedSize) {
    std::mt19937_64 rng(210);
    // The casts give the braced list a single element type; mixing int with int64_t would stop the
    // compiler from deducing it.
    for (int64_t n : {int64_t(3), int64_t(5), int64_t(17), kHessenbergBlockedFrom - 1}) {
        const Vec a = randomMatrix(rng, n * n);
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n - 2);
        reduceToHessenbergReal(h.data(), n, q.data(), work.data());
        Vec hr = a, qr;
        referenceHessenberg(hr, n, &qr);
        // Equality is exact because below the blocked size the kernel performs the same steps in
        // the same order as the reference. Reordering its arithmetic would break this even if the
        // result stayed accurate.
        EXPECT_EQ(h, hr) << n;
        EXPECT_EQ(q, qr) << n;
    }
    // From the blocked size on: within rounding of the step-by-step result
    // (work of n - 2 doubles only, as the callers give).
    for (int64_t n : {kHessenbergBlockedFrom, kHessenbergBlockedFrom + 1, int64_t(150)}) {
        const Vec a = randomMatrix(rng, n * n);
        Vec h = a, q = zerosOf(n * n), work = zerosOf(n - 2);
        reduceToHessenbergReal(h.data(), n, q.data(), work.data());
        expectHessenbergOf(a, h, q, n);
    }
}

TEST(ComputeRealSchur, AroundBlockedReductionSize) {
    std::mt19937_64 rng(211);
    for (int64_t n : {kHessenbergBlockedFrom - 1, kHessenbergBlockedFrom, int64_t(170)}) {
        const Vec a = randomMatrix(rng, n * n);
        Vec t = a, u = zerosOf(n * n), work = zerosOf(n);
        ASSERT_TRUE(computeRealSchur(t.data(), n, u.data(), nullptr, work.data())) << n;
        // A real Schur form is upper triangular except for 2-by-2 diagonal blocks that hold
        // complex conjugate pairs of eigenvalues, so a subdiagonal element may be non-zero but
        // anything lower must be exactly zero.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j + 1 < i; ++j) ASSERT_EQ(t[i * n + j], 0.0);
        // Elements (i, i-1) and (i+1, i) both non-zero would join three rows into one block.
        // Requiring one of them to be zero limits blocks to order 2.
        for (int64_t i = 1; i + 1 < n; ++i)  // no two consecutive subdiagonal entries
            EXPECT_TRUE(t[i * n + i - 1] == 0.0 || t[(i + 1) * n + i] == 0.0) << n << ' ' << i;
        const Vec ut = transpose(u, n, n);
        EXPECT_LE(frobenius(difference(multiply(ut, u, n, n, n), identity(n))), 20 * n * kEps);
        const Vec back = multiply(multiply(u, t, n, n, n), ut, n, n, n);
        EXPECT_LE(frobenius(difference(back, a)), 20 * n * kEps * frobenius(a)) << n;
    }
}

TEST(ReduceToHessenbergComplex, RandomMatrices) {
    std::mt19937_64 rng(206);
    for (int64_t n : {1, 2, 3, 5, 9, 20}) {
        const CMat a = randomC(rng, n * n);
        CMat h = a, q = zerosC(n * n);
        // The complex reduction is given 2*n doubles of workspace, against n - 2 for the real one.
        Vec work = zerosOf(2 * n);
        reduceToHessenbergComplex(h.re.data(), h.im.data(), n, q.re.data(), q.im.data(),
                                  work.data());
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j + 1 < i; ++j) {
                EXPECT_EQ(h.re[i * n + j], 0.0);
                EXPECT_EQ(h.im[i * n + j], 0.0);
            }
        const CMat qh = adjoint(q, n, n);
        // The product Q^H*Q must have a unit real part and a vanishing imaginary part, so the
        // target pairs the identity with zeros.
        CMat eye = {identity(n), zerosOf(n * n)};
        EXPECT_LE(frobeniusC(differenceC(multiplyC(qh, q, n, n, n), eye)), 8 * n * kEps);
        const CMat back = multiplyC(multiplyC(q, h, n, n, n), qh, n, n, n);
        EXPECT_LE(frobeniusC(differenceC(back, a)), 8 * n * kEps * frobeniusC(a)) << n;
    }
}

// ---------------------------------------------------------------------------
// QR factorisation
// ---------------------------------------------------------------------------

struct QrResult {
    // r is m-by-n with the part below the diagonal cleared, q is m-by-qCols, and tau has min(m, n)
    // entries. perm stays empty without pivoting; otherwise perm[j] is the input column that ended
    // up in position j.
    Vec r, q, tau;
    std::vector<int64_t> perm;
};

QrResult qrReal(const Vec& a, int64_t m, int64_t n, bool pivot, int64_t qCols) {
    QrResult res;
    res.r = a;
    const int64_t kk = m < n ? m : n;
    res.tau = zerosOf(kk);
    // -1 is not a valid column, so an entry the factorisation failed to write would not pass for a
    // real index.
    if (pivot) res.perm.assign(static_cast<size_t>(n), -1);
    Vec work = zerosOf(m + n);
    factorQrReal(res.r.data(), m, n, res.tau.data(), pivot ? res.perm.data() : nullptr,
                 work.data());
    res.q = zerosOf(m * qCols);
    // Q is built from the reflection vectors that the factorisation stores below the diagonal of
    // r, so this must come before clearBelowDiagonal wipes them.
    formQrQReal(res.r.data(), m, n, res.tau.data(), res.q.data(), qCols);
    clearBelowDiagonal(res.r.data(), m, n);
    return res;
}

TEST(FactorQrReal, OneByOne) {
    // With a single element the reflection is -1 (tau = 2), so R = -5 and Q = -1, whose product is
    // 5 again.
    const QrResult res = qrReal({5.0}, 1, 1, false, 1);
    EXPECT_EQ(res.r[0], -5.0);
    EXPECT_EQ(res.q[0], -1.0);
    EXPECT_EQ(res.tau[0], 2.0);
}

TEST(FactorQrReal, RandomMatricesWithAndWithoutPivoting) {
    std::mt19937_64 rng(207);
    // Square, tall and wide shapes, including a single row and a single column, where the number
    // of reflections is limited by the smaller dimension.
    const int64_t sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},  {7, 7},  {12, 12}, {6, 3},
                                {3, 6}, {1, 4}, {4, 1}, {25, 10}, {10, 25}, {33, 33}, {60, 60}};
    for (const auto& s : sizes) {
        const int64_t m = s[0], n = s[1];
        const Vec a = randomMatrix(rng, m * n);
        const double na = frobenius(a);
        for (bool pivot : {false, true}) {
            const QrResult res = qrReal(a, m, n, pivot, m);
            // Pivoting factors A with its columns reordered, A*P = Q*R. Column j of the comparison
            // matrix is therefore column perm[j] of A; without pivoting it is A itself.
            Vec ap = a;
            if (pivot)
                for (int64_t i = 0; i < m; ++i)
                    for (int64_t j = 0; j < n; ++j) ap[i * n + j] = a[i * n + res.perm[j]];
            const Vec qt = transpose(res.q, m, m);
            EXPECT_LE(frobenius(difference(multiply(qt, res.q, m, m, m), identity(m))),
                      4 * m * kEps)
                << m << "x" << n;
            EXPECT_LE(frobenius(difference(multiply(res.q, res.r, m, m, n), ap)),
                      4 * (m + n) * kEps * na)
                << m << "x" << n << " pivot " << pivot;
            if (pivot) {
                // |R(k,k)| does not increase along the diagonal.
                for (int64_t k = 1; k < (m < n ? m : n); ++k)
                    EXPECT_LE(std::fabs(res.r[k * n + k]),
                              std::fabs(res.r[(k - 1) * n + (k - 1)]) * (1 + 1e-12));
            }
        }
    }
}

TEST(FactorQrReal, DiagonalSignsOppositeToLeadingElement) {
    // Each diagonal element is -sign(x0)*||x||, x the column segment of its step.
    Vec a = {3.0, 1.0, 4.0, 2.0};  // column 0 = (3, 4)
    Vec tau = zerosOf(2), work = zerosOf(2);
    factorQrReal(a.data(), 2, 2, tau.data(), nullptr, work.data());
    EXPECT_NEAR(a[0], -5.0, 1e-15);
    // Row-major, so a[2] is row 1, column 0. The leading 1 of the reflection vector is not stored,
    // which leaves the diagonal free for R.
    EXPECT_DOUBLE_EQ(a[2], 0.5);  // v stored below the diagonal
    EXPECT_DOUBLE_EQ(tau[0], 1.6);
    Vec b = {-3.0, 1.0, 4.0, 2.0};
    factorQrReal(b.data(), 2, 2, tau.data(), nullptr, work.data());
    EXPECT_NEAR(b[0], 5.0, 1e-15);
}

TEST(FactorQrReal, EconomyQ) {
    std::mt19937_64 rng(208);
    const int64_t m = 9, n = 4;
    const Vec a = randomMatrix(rng, m * n);
    // Asking for n columns gives the first 4 columns of the 9-by-9 Q. They are orthonormal, so
    // Q^T*Q is the identity of order 4, while Q*Q^T is not an identity.
    const QrResult res = qrReal(a, m, n, false, n);  // Q is m-by-n
    const Vec qt = transpose(res.q, m, n);
    EXPECT_LE(frobenius(difference(multiply(qt, res.q, n, m, n), identity(n))), 4 * m * kEps);
    // Rows 4 to 8 of R are zero after clearing, so the top n-by-n part is enough to rebuild A from
    // the narrow Q.
    Vec r = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) r[i * n + j] = res.r[i * n + j];
    EXPECT_LE(frobenius(difference(multiply(res.q, r, m, n, n), a)), 8 * m * kEps);
}

TEST(FactorQrReal, PivotingTieTakesLeftColumn) {
    // Columns 0 and 2 have squared norm 25, column 1 has 4; column 0 stays.
    Vec a = {3.0, 2.0, 0.0, 4.0, 0.0, 5.0};  // 2-by-3
    Vec tau = zerosOf(2), work = zerosOf(5);
    std::vector<int64_t> perm(3);
    factorQrReal(a.data(), 2, 3, tau.data(), perm.data(), work.data());
    EXPECT_EQ(perm[0], 0);
    // The tie is now between columns 1 and 2, and the lower index wins again, this time with an
    // exchange: perm[0] = 1 says that input column 1 moved to the front.
    Vec b = {2.0, 3.0, 0.0, 0.0, 4.0, 5.0};  // norms 4, 25, 25 -> column 1 first
    factorQrReal(b.data(), 2, 3, tau.data(), perm.data(), work.data());
    EXPECT_EQ(perm[0], 1);
}

TEST(FactorQrReal, PivotingStopsOnZeroNorms) {
    // Rank one with exactly representable arithmetic: after one step the
    // remaining column norms are exactly zero.
    Vec a = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const Vec a0 = a;
    const QrResult res = qrReal(a, 3, 3, true, 3);
    // tau = 0 makes the remaining reflections the identity, so Q is still well defined after the
    // early stop. Only the first step acts: it turns the lead 1 into -1.
    EXPECT_EQ(res.tau[1], 0.0);
    EXPECT_EQ(res.tau[2], 0.0);
    const Vec qt = transpose(res.q, 3, 3);
    EXPECT_LE(frobenius(difference(multiply(qt, res.q, 3, 3, 3), identity(3))), 1e-15);
    Vec ap = a0;
    for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < 3; ++j) ap[i * 3 + j] = a0[i * 3 + res.perm[j]];
    EXPECT_LE(frobenius(difference(multiply(res.q, res.r, 3, 3, 3), ap)), 1e-15);

    // A zero matrix stops at once: Q = I, R = 0.
    const QrResult z = qrReal(zerosOf(6), 2, 3, true, 2);
    EXPECT_EQ(z.q, identity(2));
    EXPECT_EQ(z.tau, zerosOf(2));
    EXPECT_EQ(z.r, zerosOf(6));
    // The permutation is complete even though no step ran: the columns keep their input order, and
    // the -1 fill is gone.
    EXPECT_EQ(z.perm, (std::vector<int64_t>{0, 1, 2}));
}

TEST(ClearBelowDiagonal, WideAndTall) {
    Vec a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Below the diagonal of a 4-by-3 matrix lie 4, then 7 and 8, then the whole last row. In the
    // wide 2-by-3 case below it is just the 4.
    clearBelowDiagonal(a.data(), 4, 3);
    EXPECT_EQ(a, (Vec{1, 2, 3, 0, 5, 6, 0, 0, 9, 0, 0, 0}));
    Vec b = {1, 2, 3, 4, 5, 6};
    clearBelowDiagonal(b.data(), 2, 3);
    EXPECT_EQ(b, (Vec{1, 2, 3, 0, 5, 6}));
}

TEST(FactorQrComplex, RandomMatrices) {
    std::mt19937_64 rng(209);
    const int64_t sizes[][2] = {{1, 1}, {2, 2}, {5, 5}, {7, 3}, {3, 7}, {16, 16}};
    for (const auto& s : sizes) {
        const int64_t m = s[0], n = s[1];
        const CMat a = randomC(rng, m * n);
        for (bool pivot : {false, true}) {
            CMat r = a;
            const int64_t kk = m < n ? m : n;
            // The complex factorisation gets 2*m + n doubles of workspace, where the real one gets
            // m + n. tau stays a real array.
            Vec tau = zerosOf(kk), work = zerosOf(2 * m + n);
            std::vector<int64_t> perm(static_cast<size_t>(n));
            factorQrComplex(r.re.data(), r.im.data(), m, n, tau.data(),
                            pivot ? perm.data() : nullptr, work.data());
            CMat q = zerosC(m * m);
            // Q is formed while r still holds the reflection vectors in both parts. After that the
            // real clearing routine is run on each part separately.
            formQrQComplex(r.re.data(), r.im.data(), m, n, tau.data(), q.re.data(), q.im.data(),
                           m);
            clearBelowDiagonal(r.re.data(), m, n);
            clearBelowDiagonal(r.im.data(), m, n);
            CMat ap = a;
            if (pivot)
                for (int64_t i = 0; i < m; ++i)
                    for (int64_t j = 0; j < n; ++j) {
                        ap.re[i * n + j] = a.re[i * n + perm[j]];
                        ap.im[i * n + j] = a.im[i * n + perm[j]];
                    }
            CMat eye = {identity(m), zerosOf(m * m)};
            EXPECT_LE(frobeniusC(differenceC(multiplyC(adjoint(q, m, m), q, m, m, m), eye)),
                      8 * m * kEps);
            EXPECT_LE(frobeniusC(differenceC(multiplyC(q, r, m, m, n), ap)),
                      8 * (m + n) * kEps * frobeniusC(a))
                << m << "x" << n;
        }
    }
}

TEST(FactorQrComplex, OneByOneNegatesPhase) {
    // (3 + 4i): R = -(3 + 4i), Q = -1.
    Vec re = {3.0}, im = {4.0}, tau = {0.0}, work = zerosOf(2);
    factorQrComplex(re.data(), im.data(), 1, 1, tau.data(), nullptr, work.data());
    // The scaling by 1/sqrt(max |x|^2) rounds: equal up to a few ulps.
    EXPECT_NEAR(re[0], -3.0, 8 * kEps);
    EXPECT_NEAR(im[0], -4.0, 8 * kEps);
    EXPECT_NEAR(tau[0], 2.0, 4 * kEps);
    Vec qr = {0.0}, qi = {0.0};
    // Q = 1 - tau = -1, and Q*R = -1 * -(3 + 4i) returns the input. tau is real, so the imaginary
    // part of Q is exactly zero while the real part carries tau's rounding.
    formQrQComplex(re.data(), im.data(), 1, 1, tau.data(), qr.data(), qi.data(), 1);
    EXPECT_NEAR(qr[0], -1.0, 4 * kEps);
    EXPECT_EQ(qi[0], 0.0);
}

}  // namespace
