// Scale safety of the kernels that square entries or form norms: a matrix
// multiplied by 2^+-600 gives results multiplied by the same power (values,
// Schur and Hessenberg factors) or unchanged (orthogonal factors, vectors),
// and the Hermitian eigenvalue kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/eigen.h"
#include "kernels/linalg.h"
#include "kernels/safe_scale.h"

namespace safe_scale_test {

using Vec = std::vector<double>;
// The spacing of doubles at 1, 2^-52. Bounds written as a small multiple of it ask for agreement
// to the last few bits, while 1e-13 allows some hundred times more, for vectors and longer
// iterations.
const double kUlp = std::numeric_limits<double>::epsilon();

// Draws from the caller's generator in sequence, so the matrices of a test depend on its seed and
// on the order of the calls. An added draw, or a new size in the middle of a loop, changes each
// matrix drawn after it.
Vec randomEntries(std::mt19937_64& rng, int64_t count) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Vec a(static_cast<size_t>(count));
    for (double& x : a) x = dist(rng);
    return a;
}

// Works on its own copy, so the caller keeps the unscaled matrix. A power of two changes only the
// exponent of an entry, so the scaling is exact while the result stays a normal number, and
// scaled(x, -e) then undoes scaled(x, e) without rounding.
Vec scaled(Vec a, int e) {
    for (double& x : a) x = std::ldexp(x, e);
    return a;
}

// max |x - y| / max |y|.
double relativeGap(const Vec& x, const Vec& y) {
    // The second argument is the reference: it sets the length of the comparison and the divisor,
    // so x needs at least as many entries as y. The divisor is the largest entry of the whole
    // vector, so a tiny entry is judged by absolute error on that scale.
    double gap = 0.0;
    double big = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
        gap = std::max(gap, std::fabs(x[i] - y[i]));
        big = std::max(big, std::fabs(y[i]));
    }
    // A reference of zeros gives the absolute difference instead of 0/0. This happens for
    // imaginary parts when a matrix has only real eigenvalues.
    return big > 0.0 ? gap / big : gap;
}

// Entries near 1 times 2^600 have squares near 2^1200, above the largest double (just under
// 2^1024). Times 2^-600 the squares are near 2^-1200, below the smallest denormal 2^-1074, and
// become 0. At 1000 even plain sums have little room: about 24 more doublings reach infinity.
const int kExponents[] = {600, -600, 900, -900, 1000};

// The eigenvalue sets (wr + i*wi) and (wr0 + i*wi0): the largest distance
// from a member of one to the nearest of the other, over the largest modulus.
double setGap(const Vec& wr, const Vec& wi, const Vec& wr0, const Vec& wi0) {
    double gap = 0.0, big = 0.0;
    for (size_t i = 0; i < wr0.size(); ++i) big = std::max(big, std::hypot(wr0[i], wi0[i]));
    // Two passes with the roles exchanged, because one direction can miss a lost eigenvalue. For
    // computed {1, 1} against {1, 2}, pass 0 finds a match for both members and a distance of 0.
    // Pass 1 starts from the reference, finds 2 at distance 1 from its nearest partner, and the
    // result is 1/2.
    for (int pass = 0; pass < 2; ++pass) {
        const Vec& ar = pass ? wr0 : wr;
        const Vec& ai = pass ? wi0 : wi;
        const Vec& br = pass ? wr : wr0;
        const Vec& bi = pass ? wi : wi0;
        for (size_t i = 0; i < ar.size(); ++i) {
            // Starts at infinity so that the first distance replaces it. If the other set were
            // empty, the infinity would stay and fail the comparison.
            double nearest = HUGE_VAL;
            for (size_t j = 0; j < br.size(); ++j)
                nearest = std::min(nearest, std::hypot(ar[i] - br[j], ai[i] - bi[j]));
            gap = std::max(gap, nearest);
        }
    }
    return big > 0.0 ? gap / big : gap;
}

// |U*T*U^H - A|_F / |A|_F and |U^H*U - I|_F for n-by-n complex factors
// (imaginary parts empty for real ones).
void schurResiduals(const Vec& a, const Vec& aIm, const Vec& t, const Vec& tIm, const Vec& u,
                    const Vec& uIm, int64_t n, double* residual, double* orthogonality) {
    // Reads an empty imaginary part as zeros, so real and complex factors go through the same
    // complex arithmetic below.
    auto im = [](const Vec& v, int64_t k) { return v.empty() ? 0.0 : v[size_t(k)]; };
    double num = 0.0, den = 0.0, orth = 0.0;
    // Here wr and wi hold the product W = U*T, not eigenvalues. It is finished before the second
    // loop nest starts, since each entry of W*U^H needs a whole row of W.
    Vec wr(static_cast<size_t>(n * n)), wi(static_cast<size_t>(n * n));
    for (int64_t i = 0; i < n; ++i)  // W = U*T
        for (int64_t j = 0; j < n; ++j) {
            double sr = 0.0, si = 0.0;
            for (int64_t k = 0; k < n; ++k) {
                const double xr = u[size_t(i * n + k)], xi = im(uIm, i * n + k);
                const double yr = t[size_t(k * n + j)], yi = im(tIm, k * n + j);
                sr += xr * yr - xi * yi;
                si += xr * yi + xi * yr;
            }
            wr[size_t(i * n + j)] = sr;
            wi[size_t(i * n + j)] = si;
        }
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            // One pass over k builds two entries at once: sr + i*si sums W(i, k)*conj(U(j, k)),
            // and gr + i*gi sums conj(U(k, i))*U(k, j). The conjugations are the minus signs on ui
            // and pi.
            double sr = 0.0, si = 0.0, gr = 0.0, gi = 0.0;
            for (int64_t k = 0; k < n; ++k) {
                // (W*U^H)(i, j) and (U^H*U)(i, j)
                const double ur = u[size_t(j * n + k)], ui = -im(uIm, j * n + k);
                sr += wr[size_t(i * n + k)] * ur - wi[size_t(i * n + k)] * ui;
                si += wr[size_t(i * n + k)] * ui + wi[size_t(i * n + k)] * ur;
                const double pr = u[size_t(k * n + i)], pi = -im(uIm, k * n + i);
                const double qr = u[size_t(k * n + j)], qi = im(uIm, k * n + j);
                gr += pr * qr - pi * qi;
                gi += pr * qi + pi * qr;
            }
            const double ar = a[size_t(i * n + j)], ai = im(aIm, i * n + j);
            // These are plain sums of squares, so the caller must pass A and T near unit scale. T
            // from a run at 2^e has to be multiplied by 2^-e first, or the squares would overflow
            // or vanish. A must not be zero, as den is the divisor.
            num += (sr - ar) * (sr - ar) + (si - ai) * (si - ai);
            den += ar * ar + ai * ai;
            // The identity is subtracted on the diagonal only. The sum is not divided by a norm,
            // so it measures the absolute departure from orthonormal columns.
            orth += (gr - (i == j ? 1.0 : 0.0)) * (gr - (i == j ? 1.0 : 0.0)) + gi * gi;
        }
    *residual = std::sqrt(num / den);
    *orthogonality = std::sqrt(orth);
}

// The cases fix the range left alone as 2^-128 up to, but not including, 2^128. Zero, infinity and
// NaN have no useful exponent and give 0, so they too are left unscaled.
TEST(SafeScale, ExponentChoice) {
    EXPECT_EQ(zem::safeScaleExponent(1.0), 0);
    EXPECT_EQ(zem::safeScaleExponent(0.0), 0);
    EXPECT_EQ(zem::safeScaleExponent(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(zem::safeScaleExponent(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(zem::safeScaleExponent(std::ldexp(1.0, 127)), 0);
    EXPECT_EQ(zem::safeScaleExponent(std::ldexp(1.0, -128)), 0);
    // Just outside: brought just inside the nearer bound.
    EXPECT_EQ(zem::safeScaleExponent(std::ldexp(1.0, 128)), -1);
    // 1.5*2^-129 lies below the lower bound; one doubling gives 1.5*2^-128, which is inside.
    EXPECT_EQ(zem::safeScaleExponent(std::ldexp(1.5, -129)), 1);
    // 1e300 lies between 2^996 and 2^997. The exponent 128 - 997 = -869 moves it between 2^127 and
    // 2^128, the highest binade allowed.
    EXPECT_EQ(zem::safeScaleExponent(1e300), 128 - 997);
    // The smallest denormal is 2^-1074, and -1074 + 946 = -128 lands exactly on the lower bound.
    EXPECT_EQ(zem::safeScaleExponent(std::numeric_limits<double>::denorm_min()), 946);
    Vec x = {std::numeric_limits<double>::denorm_min(), 3.0};
    // 2^1074 is itself too large for a double, so one multiplication by a stored factor could not
    // do this. The denormal must come out as exactly 1, while 3*2^1074 overflows to infinity.
    zem::scaleByPowerOfTwo(x.data(), 2, 1074);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_TRUE(std::isinf(x[1]));
    EXPECT_EQ(zem::largestMagnitude(x.data(), nullptr, 0), 0.0);
    const double re[] = {1.0, -4.0}, im[] = {-5.0, 0.5};
    // Real and imaginary parts count as separate numbers: the result is 5, the largest |re| or
    // |im|, not the modulus |1 - 5i| = sqrt(26).
    EXPECT_EQ(zem::largestMagnitude(re, im, 2), 5.0);
    // The NaN stands before a larger number, so it has to survive the later comparison with 7. A
    // plain running maximum could drop it.
    const double withNaN[] = {1.0, std::numeric_limits<double>::quiet_NaN(), 7.0};
    EXPECT_TRUE(std::isnan(zem::largestMagnitude(withNaN, nullptr, 3)));
}

// The sizes cover tall, square and wide matrices, and n = 1. Singular vectors are fixed only up to
// sign (a phase when complex), so comparing them entry by entry also requires the scaled run to
// choose the same signs as the unscaled one.
TEST(SafeScale, SvdRealAndComplex) {
    std::mt19937_64 rng(31);
    for (int64_t m : {3, 12, 40}) {
        for (int64_t n : {1, 5, 12}) {
            const Vec a = randomEntries(rng, m * n);
            const Vec b = randomEntries(rng, m * n);
            // The kernel works in place: u0 enters as A and leaves as U. The copy keeps a intact
            // for the scaled runs.
            Vec u0 = a, s0(static_cast<size_t>(n)), v0(static_cast<size_t>(n * n)), work(static_cast<size_t>(2 * n));
            // Starts at 1, so a kernel that did not write the flag would fail the check for 0.
            uint8_t unconverged = 1;
            zem::computeSvdReal(u0.data(), m, n, s0.data(), v0.data(), work.data(), &unconverged);
            ASSERT_EQ(unconverged, 0);
            for (int e : kExponents) {
                Vec u = scaled(a, e), s(static_cast<size_t>(n)), v(static_cast<size_t>(n * n));
                zem::computeSvdReal(u.data(), m, n, s.data(), v.data(), work.data(), &unconverged);
                ASSERT_EQ(unconverged, 0) << m << " " << n << " " << e;
                // The singular values carry the factor 2^e and are scaled back before the
                // comparison; U and V must not carry it and are compared as they are.
                EXPECT_LT(relativeGap(scaled(s, -e), s0), 8 * kUlp) << m << " " << n << " " << e;
                EXPECT_LT(relativeGap(u, u0), 1e-13) << m << " " << n << " " << e;
                EXPECT_LT(relativeGap(v, v0), 1e-13) << m << " " << n << " " << e;
            }
            // Complex, full U and V, both shapes.
            const int64_t nU = std::min(m, n), nV = n;
            // Workspace for the complex kernel, reused by the scaled runs: for n = 12 it is 48 +
            // 864 = 912 doubles. U has min(m, n) columns, so a 3-by-12 matrix gets a 3-by-3 U and
            // a 12-by-12 V.
            const int64_t words = 4 * n + 6 * n * n;
            Vec ar = a, ai = b, sc0(static_cast<size_t>(n)), ur0(static_cast<size_t>(m * nU)), ui0(static_cast<size_t>(m * nU)),
                vr0(static_cast<size_t>(n * nV)), vi0(static_cast<size_t>(n * nV)), cwork(static_cast<size_t>(words));
            ASSERT_TRUE(zem::computeSvdComplex(ar.data(), ai.data(), m, n, sc0.data(), ur0.data(),
                                               ui0.data(), nU, vr0.data(), vi0.data(), nV,
                                               cwork.data()));
            for (int e : kExponents) {
                Vec br = scaled(a, e), bi = scaled(b, e), sc(static_cast<size_t>(n)), ur(ur0.size()),
                    ui(ui0.size()), vr(vr0.size()), vi(vi0.size());
                ASSERT_TRUE(zem::computeSvdComplex(br.data(), bi.data(), m, n, sc.data(),
                                                   ur.data(), ui.data(), nU, vr.data(),
                                                   vi.data(), nV, cwork.data()));
                EXPECT_LT(relativeGap(scaled(sc, -e), sc0), 8 * kUlp) << m << " " << n << " " << e;
                EXPECT_LT(relativeGap(ur, ur0), 1e-13);
                EXPECT_LT(relativeGap(vi, vi0), 1e-13);
            }
        }
    }
}

TEST(SafeScale, SchurHessenbergAndEigenvalues) {
    std::mt19937_64 rng(32);
    for (int64_t n : {2, 7, 30, 70}) {
        const Vec a = randomEntries(rng, n * n);
        const Vec b = randomEntries(rng, n * n);
        // One buffer serves the real and complex kernels in turn, so nothing in it may be relied
        // on after the next call.
        Vec work(static_cast<size_t>(2 * n + 2));
        // Real Schur.
        Vec t0 = a, u0(static_cast<size_t>(n * n));
        ASSERT_TRUE(zem::computeRealSchur(t0.data(), n, u0.data(), nullptr, work.data()));
        // Complex Schur.
        Vec tr0 = a, ti0 = b, ur0(static_cast<size_t>(n * n)), ui0(static_cast<size_t>(n * n));
        ASSERT_TRUE(zem::computeComplexSchur(tr0.data(), ti0.data(), n, ur0.data(), ui0.data(),
                                             work.data()));
        // Householder Hessenberg forms.
        Vec h0 = a, q0(static_cast<size_t>(n * n));
        zem::reduceToHessenbergReal(h0.data(), n, q0.data(), work.data());
        Vec hr0 = a, hi0 = b, qr0(static_cast<size_t>(n * n)), qi0(static_cast<size_t>(n * n));
        zem::reduceToHessenbergComplex(hr0.data(), hi0.data(), n, qr0.data(), qi0.data(),
                                       work.data());
        // Eigenvalues by elimination and the Hessenberg iteration.
        Vec e0 = a, wr0(static_cast<size_t>(n)), wi0(static_cast<size_t>(n));
        std::vector<int64_t> pivots(static_cast<size_t>(n));
        // The elimination overwrites e0 with the Hessenberg matrix that the eigenvalue iteration
        // then takes, so the two calls must stay in this order.
        zem::reduceToHessenbergByElimination(e0.data(), n, pivots.data());
        ASSERT_TRUE(zem::computeHessenbergEigenvalues(e0.data(), n, std::ldexp(1.0, -52),
                                                      wr0.data(), wi0.data()));
        // Schur forms are not unique (the order of the eigenvalues along the
        // diagonal): their eigenvalues are compared, and their residuals
        // with those of the unscaled matrix.
        double realResidual0 = 0.0, realOrth0 = 0.0, complexResidual0 = 0.0, complexOrth0 = 0.0;
        // The residuals of the unscaled run are the yardstick for the scaled ones. The empty
        // braces stand for zero imaginary parts.
        schurResiduals(a, {}, t0, {}, u0, {}, n, &realResidual0, &realOrth0);
        schurResiduals(a, b, tr0, ti0, ur0, ui0, n, &complexResidual0, &complexOrth0);
        Vec sr0(static_cast<size_t>(n)), si0(static_cast<size_t>(n));
        // The real form may keep 2-by-2 diagonal blocks for complex pairs, so its diagonal alone
        // does not give the eigenvalues. The complex form is triangular, and there the diagonal is
        // enough.
        zem::computeQuasiTriangularEigenvalues(t0.data(), n, sr0.data(), si0.data());
        Vec cr0(static_cast<size_t>(n)), ci0(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
            cr0[size_t(k)] = tr0[size_t(k * n + k)];
            ci0[size_t(k)] = ti0[size_t(k * n + k)];
        }
        for (int e : kExponents) {
            double residual = 0.0, orthogonality = 0.0;
            Vec t = scaled(a, e), u(static_cast<size_t>(n * n));
            ASSERT_TRUE(zem::computeRealSchur(t.data(), n, u.data(), nullptr, work.data()));
            Vec sr(static_cast<size_t>(n)), si(static_cast<size_t>(n));
            zem::computeQuasiTriangularEigenvalues(t.data(), n, sr.data(), si.data());
            EXPECT_LT(setGap(scaled(sr, -e), scaled(si, -e), sr0, si0), 1e-13) << n << " " << e;
            // T is brought back to the scale of a, which also keeps the squares inside
            // schurResiduals in range. U is passed as it came, since it should not depend on e.
            schurResiduals(a, {}, scaled(t, -e), {}, u, {}, n, &residual, &orthogonality);
            // The factor 4 allows for a different but equally good path of the iteration. The
            // added 1e-14 keeps the bound usable when the unscaled residual is almost zero.
            EXPECT_LT(residual, 4 * realResidual0 + 1e-14) << n << " " << e;
            EXPECT_LT(orthogonality, 4 * realOrth0 + 1e-14) << n << " " << e;
            Vec tr = scaled(a, e), ti = scaled(b, e), ur(static_cast<size_t>(n * n)), ui(static_cast<size_t>(n * n));
            ASSERT_TRUE(zem::computeComplexSchur(tr.data(), ti.data(), n, ur.data(), ui.data(),
                                                 work.data()));
            Vec cr(static_cast<size_t>(n)), ci(static_cast<size_t>(n));
            for (int64_t k = 0; k < n; ++k) {
                cr[size_t(k)] = std::ldexp(tr[size_t(k * n + k)], -e);
                ci[size_t(k)] = std::ldexp(ti[size_t(k * n + k)], -e);
            }
            EXPECT_LT(setGap(cr, ci, cr0, ci0), 1e-13) << n << " " << e;
            schurResiduals(a, b, scaled(tr, -e), scaled(ti, -e), ur, ui, n, &residual,
                           &orthogonality);
            EXPECT_LT(residual, 4 * complexResidual0 + 1e-14) << n << " " << e;
            EXPECT_LT(orthogonality, 4 * complexOrth0 + 1e-14) << n << " " << e;
            Vec h = scaled(a, e), q(static_cast<size_t>(n * n));
            zem::reduceToHessenbergReal(h.data(), n, q.data(), work.data());
            // Unlike the Schur forms, the Hessenberg form comes from a fixed sequence of
            // reflections, so H and Q can be compared entry by entry.
            EXPECT_LT(relativeGap(scaled(h, -e), h0), 1e-13) << n << " " << e;
            EXPECT_LT(relativeGap(q, q0), 1e-13) << n << " " << e;
            Vec hr = scaled(a, e), hi = scaled(b, e), qr(static_cast<size_t>(n * n)), qi(static_cast<size_t>(n * n));
            zem::reduceToHessenbergComplex(hr.data(), hi.data(), n, qr.data(), qi.data(),
                                           work.data());
            EXPECT_LT(relativeGap(scaled(hi, -e), hi0), 1e-13) << n << " " << e;
            EXPECT_LT(relativeGap(qr, qr0), 1e-13) << n << " " << e;
            Vec g = scaled(a, e), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
            zem::reduceToHessenbergByElimination(g.data(), n, pivots.data());
            ASSERT_TRUE(zem::computeHessenbergEigenvalues(g.data(), n, std::ldexp(1.0, -52),
                                                          wr.data(), wi.data()));
            // Compared position by position, not through setGap: this iteration has to return the
            // eigenvalues in the same order at each scale.
            EXPECT_LT(relativeGap(scaled(wr, -e), wr0), 1e-13) << n << " " << e;
            EXPECT_LT(relativeGap(scaled(wi, -e), wi0), 1e-13) << n << " " << e;
        }
    }
}

TEST(SafeScale, SymmetricAndHermitianEigen) {
    std::mt19937_64 rng(33);
    for (int64_t n : {1, 2, 9, 40}) {
        Vec s = randomEntries(rng, n * n), h = randomEntries(rng, n * n);
        // Makes s symmetric and h antisymmetric with a zero diagonal by copying the upper triangle
        // down, so that s + i*h is Hermitian. For n = 2, h becomes [0 x; -x 0].
        for (int64_t i = 0; i < n; ++i) {
            h[i * n + i] = 0.0;
            for (int64_t j = 0; j < i; ++j) {
                s[i * n + j] = s[j * n + i];
                h[i * n + j] = -h[j * n + i];
            }
        }
        Vec work(static_cast<size_t>(6 * n)), d0(static_cast<size_t>(n)), v0(static_cast<size_t>(n * n)), a = s;
        ASSERT_TRUE(zem::computeSymmetricEigenTridiagonal(a.data(), n, d0.data(), v0.data(),
                                                          work.data()));
        Vec ar = s, ai = h, hd0(static_cast<size_t>(n)), vr0(static_cast<size_t>(n * n)), vi0(static_cast<size_t>(n * n));
        ASSERT_TRUE(
            zem::computeHermitianEigen(ar.data(), ai.data(), n, hd0.data(), vr0.data(), vi0.data(), work.data()));
        // The Hermitian vectors: orthonormal, A*V = V*D.
        double worstOrth = 0.0, worstResidual = 0.0;
        // Rebuilds V^H*V and A*V from their real and imaginary parts, using s and h, because the
        // kernel was given the copies ar and ai. Column q of V belongs to hd0[q], hence the factor
        // in the residual.
        for (int64_t p = 0; p < n; ++p) {
            for (int64_t q = 0; q < n; ++q) {
                double dr = 0.0, di = 0.0, rr = 0.0, ri = 0.0;
                for (int64_t k = 0; k < n; ++k) {
                    // (V^H V)(p, q)
                    dr += vr0[k * n + p] * vr0[k * n + q] + vi0[k * n + p] * vi0[k * n + q];
                    di += vr0[k * n + p] * vi0[k * n + q] - vi0[k * n + p] * vr0[k * n + q];
                    // (A V)(p, q)
                    rr += s[p * n + k] * vr0[k * n + q] - h[p * n + k] * vi0[k * n + q];
                    ri += s[p * n + k] * vi0[k * n + q] + h[p * n + k] * vr0[k * n + q];
                }
                worstOrth = std::max(worstOrth, std::hypot(dr - (p == q ? 1.0 : 0.0), di));
                worstResidual = std::max(worstResidual, std::hypot(rr - vr0[p * n + q] * hd0[size_t(q)],
                                                                   ri - vi0[p * n + q] * hd0[size_t(q)]));
            }
        }
        // The bound grows with the order because each checked entry is a sum of n products: 2e-14
        // for n = 1 and 4.1e-13 for n = 40.
        EXPECT_LT(worstOrth, 1e-14 * double(n + 1)) << n;
        EXPECT_LT(worstResidual, 1e-14 * double(n + 1)) << n;
        // Eigenvalues must come in ascending order, which also gives the comparisons by position
        // below a fixed order.
        for (int64_t k = 1; k < n; ++k) EXPECT_LE(hd0[size_t(k - 1)], hd0[size_t(k)]);
        for (int e : kExponents) {
            Vec b = scaled(s, e), d(static_cast<size_t>(n)), v(static_cast<size_t>(n * n));
            ASSERT_TRUE(zem::computeSymmetricEigenTridiagonal(b.data(), n, d.data(), v.data(),
                                                              work.data()));
            EXPECT_LT(relativeGap(scaled(d, -e), d0), 1e-13) << n << " " << e;
            EXPECT_LT(relativeGap(v, v0), 1e-13) << n << " " << e;
            Vec br = scaled(s, e), bi = scaled(h, e), hd(static_cast<size_t>(n)), vr(static_cast<size_t>(n * n)),
                vi(static_cast<size_t>(n * n));
            ASSERT_TRUE(zem::computeHermitianEigen(br.data(), bi.data(), n, hd.data(), vr.data(),
                                                   vi.data(), work.data()));
            EXPECT_LT(relativeGap(scaled(hd, -e), hd0), 1e-13) << n << " " << e;
            EXPECT_LT(relativeGap(vi, vi0), 1e-13) << n << " " << e;
        }
    }
}

TEST(ComputeHermitianEigen, KnownValuesAndFailures) {
    // [2 i 0; -i 2 i; 0 -i 2]: 2 - sqrt(2), 2, 2 + sqrt(2).
    Vec re = {2, 0, 0, 0, 2, 0, 0, 0, 2}, im = {0, 1, 0, -1, 0, 1, 0, -1, 0};
    Vec d(3), work(15);
    ASSERT_TRUE(zem::computeHermitianEigen(re.data(), im.data(), 3, d.data(), nullptr, nullptr,
                                           work.data()));
    EXPECT_NEAR(d[0], 2.0 - std::sqrt(2.0), 4 * kUlp);
    EXPECT_NEAR(d[1], 2.0, 4 * kUlp);
    EXPECT_NEAR(d[2], 2.0 + std::sqrt(2.0), 4 * kUlp);
    Vec one = {-3.0}, oneIm = {0.0}, v = {0.0}, vIm = {0.0};
    ASSERT_TRUE(zem::computeHermitianEigen(one.data(), oneIm.data(), 1, d.data(), v.data(),
                                           vIm.data(), work.data()));
    EXPECT_EQ(d[0], -3.0);
    // A 1-by-1 eigenvector may have any phase, so only its modulus is checked.
    EXPECT_EQ(std::hypot(v[0], vIm[0]), 1.0);
    EXPECT_FALSE(zem::computeHermitianEigen(nullptr, nullptr, 0, d.data(), nullptr, nullptr,
                                            work.data()));
    // The infinity is at (0, 1) only, with 0 at (1, 0), so the failure has to be found from the
    // upper triangle.
    Vec inf = {1.0, std::numeric_limits<double>::infinity(), 0.0, 1.0}, infIm(4, 0.0);
    EXPECT_FALSE(zem::computeHermitianEigen(inf.data(), infIm.data(), 2, d.data(), nullptr,
                                            nullptr, work.data()));
}

TEST(SafeScale, PolynomialRoots) {
    // Roots t and 2t for t far from 1: the companion matrix would leave the
    // safe range; the substitution x = 2^j*y keeps it inside.
    for (double t : {1e150, 1e-150, std::ldexp(1.0, 500), std::ldexp(1.0, -500)}) {
        // (x - t)*(x - 2t) = x^2 - 3t*x + 2t^2. For t = 2^500 the last coefficient is 2^1001,
        // still finite, but its square is not. The workspace is n*n + n doubles here and twice
        // that for the complex kernel.
        Vec c = {1.0, -3.0 * t, 2.0 * t * t}, re(2), im(2), work(2 * 2 + 2);
        uint8_t unconverged = 1;
        EXPECT_FALSE(zem::findRealPolyRoots(c.data(), 2, re.data(), im.data(), work.data(),
                                            &unconverged));
        EXPECT_EQ(unconverged, 0);
        // The order of the roots is not assumed. As t is positive, sorting puts t before 2t, and
        // dividing by t makes the bounds relative.
        std::sort(re.begin(), re.end());
        EXPECT_NEAR(re[0] / t, 1.0, 8 * kUlp) << t;
        EXPECT_NEAR(re[1] / t, 2.0, 8 * kUlp) << t;
        EXPECT_EQ(im[0], 0.0);
        // (z - i*t)*(z - 2i*t) = z^2 - 3i*t*z - 2t^2, so both roots are imaginary. Their moduli
        // add up to 3t in either order, and their real parts must vanish on the scale of t.
        Vec cr = {1.0, 0.0, -2.0 * t * t}, ci = {0.0, -3.0 * t, 0.0}, work2(2 * 4 + 4);
        zem::findComplexPolyRoots(cr.data(), ci.data(), 2, re.data(), im.data(), work2.data(),
                                  &unconverged);
        EXPECT_EQ(unconverged, 0);
        EXPECT_NEAR(std::hypot(re[0], im[0]) + std::hypot(re[1], im[1]), 3.0 * t, 32 * kUlp * t);
        EXPECT_NEAR(std::fabs(re[0]) + std::fabs(re[1]), 0.0, 32 * kUlp * t);
    }
    // Scaled coefficients leave the roots alone, bit for bit.
    Vec c = {0.5, -1.25, 3.0, 0.75}, re0(3), im0(3), work(3 * 3 + 3);
    // The kernel gets a copy because c is scaled afresh in the loop.
    Vec copy = c;
    zem::findRealPolyRoots(copy.data(), 3, re0.data(), im0.data(), work.data(), nullptr);
    for (int e : kExponents) {
        // Halving gives exponents from -450 to 500. The common factor is exact in each coefficient
        // and cancels in their ratios, so the roots can be required to be equal, order included.
        Vec cs = scaled(c, e / 2), re(3), im(3);
        zem::findRealPolyRoots(cs.data(), 3, re.data(), im.data(), work.data(), nullptr);
        EXPECT_EQ(re, re0) << e;
        EXPECT_EQ(im, im0) << e;
    }
}

}  // namespace safe_scale_test
