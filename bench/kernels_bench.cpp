// Timings of the dense matrix kernels on random n-by-n matrices: LU, linear
// solves, inverse and determinant, QR, eigenvalues (elimination Hessenberg
// form and double-shift QR) and the SVD with both factors; also the FFT and
// the sort of a long vector. Each iteration copies the input, since every kernel
// works in place; the copy is O(n^2) against O(n^3) work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/eigen.h"
#include "kernels/fft.h"
#include "kernels/linalg.h"
#include "kernels/sort.h"

namespace {

// The fixed seed makes each run time the same matrix, so results of separate runs compare. Each
// caller passes its own seed, and n is squared in 64 bits.
std::vector<double> randomMatrix(int64_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> a(size_t(n * n));
    for (double& x : a) x = dist(rng);
    return a;
}

void setFlops(benchmark::State& state, double flops) {
    state.counters["Gflop/s"] =
        benchmark::Counter(flops * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

void BM_LuReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 1);
    std::vector<double> a(input.size());
    std::vector<int64_t> perm(static_cast<size_t>(n));
    for (auto _ : state) {
        // Both vectors have the same size, so this assignment reuses the storage of a and the
        // timed loop allocates nothing.
        a = input;
        zem::factorLuReal(a.data(), n, n, perm.data());
        benchmark::DoNotOptimize(a.data());
    }
    // The leading term of the operation count of LU, 2/3 n^3: about 5.3e6 for n = 200. Lower-order
    // terms are left out, which matters most at n = 50.
    setFlops(state, 2.0 / 3.0 * std::pow(double(n), 3));
}

void BM_QrReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 2);
    std::vector<double> a(input.size()), tau(static_cast<size_t>(n)), work(static_cast<size_t>(n));
    for (auto _ : state) {
        a = input;
        zem::factorQrReal(a.data(), n, n, tau.data(), nullptr, work.data());
        benchmark::DoNotOptimize(a.data());
    }
    // Householder QR of a square matrix costs 4/3 n^3 to leading order, twice the LU count.
    setFlops(state, 4.0 / 3.0 * std::pow(double(n), 3));
}

// Times two stages as one figure: the reduction to Hessenberg form, then the iteration on that
// form. Only eigenvalues are computed, real parts in wr and imaginary parts in wi, so pivots is
// not read after the reduction.
void BM_EigenvaluesReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 3);
    std::vector<double> a(input.size()), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
    std::vector<int64_t> pivots(static_cast<size_t>(n));
    for (auto _ : state) {
        a = input;
        zem::reduceToHessenbergByElimination(a.data(), n, pivots.data());
        // Needs the Hessenberg form that the reduction has just left in a. 2^-52, about 2.2e-16,
        // is the gap between 1 and the next double.
        const bool ok = zem::computeHessenbergEigenvalues(a.data(), n, std::ldexp(1.0, -52),
                                                          wr.data(), wi.data());
        if (!ok) state.SkipWithError("eigenvalue iteration did not converge");
        benchmark::DoNotOptimize(wr.data());
    }
}

void BM_SvdReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 4);
    std::vector<double> a(input.size()), s(static_cast<size_t>(n)), v(size_t(n * n)), work(size_t(2 * n));
    for (auto _ : state) {
        a = input;
        // Cleared for each iteration, so the test below sees only this call's outcome.
        uint8_t unconverged = 0;
        zem::computeSvdReal(a.data(), n, n, s.data(), v.data(), work.data(), &unconverged);
        if (unconverged) state.SkipWithError("SVD did not converge");
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_SolveReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 5);
    const std::vector<double> rhs = randomMatrix(n, 6);
    std::vector<double> a(input.size()), b(static_cast<size_t>(n));
    std::vector<int64_t> perm(static_cast<size_t>(n));
    for (auto _ : state) {
        a = input;
        // The generator returns n * n values, of which only the first n serve as the right-hand
        // side. It is copied afresh because the solve overwrites b with the solution.
        b.assign(rhs.begin(), rhs.begin() + n);
        zem::solveLeftDivisionReal(a.data(), b.data(), n, 1, perm.data(), 0);
        benchmark::DoNotOptimize(b.data());
    }
}

// The inverse: a solve against the n columns of the identity.
void BM_InverseReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 7);
    std::vector<double> a(input.size()), b(input.size());
    std::vector<int64_t> perm(static_cast<size_t>(n));
    for (auto _ : state) {
        a = input;
        b.assign(b.size(), 0.0);
        // The diagonal entries lie n + 1 apart: for n = 100, i = 2 sets element 202. The identity
        // is rebuilt inside the timed loop because the previous solve replaced it, at O(n^2) cost.
        for (int64_t i = 0; i < n; ++i) b[size_t(i * n + i)] = 1.0;
        zem::solveLeftDivisionReal(a.data(), b.data(), n, n, perm.data(), 0);
        benchmark::DoNotOptimize(b.data());
    }
}

void BM_DetReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 8);
    std::vector<double> a(input.size());
    std::vector<int64_t> perm(static_cast<size_t>(n));
    for (auto _ : state) {
        a = input;
        double det = 0;
        zem::computeDetReal(a.data(), &det, n, perm.data());
        // The determinant is a single scalar, so the value itself is kept alive, not a pointer to
        // an array.
        benchmark::DoNotOptimize(det);
    }
}

// One complex transform of n points (the source is overwritten, so it is
// restored every iteration).
void BM_Fft(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<double> input(static_cast<size_t>(n));
    std::mt19937_64 rng(static_cast<uint64_t>(n));
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    for (double& x : input) x = dist(rng);
    const size_t count = static_cast<size_t>(n);
    std::vector<double> srcRe(count), srcIm(count), outRe(count), outIm(count);
    // The work space is counted in Words, and its size comes from the kernel's own query for this
    // n. It is allocated once, outside the timing.
    std::vector<zem::Word> work(size_t(zem::fftWorkWords(n)));
    for (auto _ : state) {
        srcRe = input;
        // The input is purely real, yet the imaginary part must be zeroed again too, since the
        // transform overwrites both halves of its source.
        srcIm.assign(size_t(n), 0.0);
        zem::fftMixedRadix(srcRe.data(), srcIm.data(), n, 1, 1, outRe.data(), outIm.data(), false,
                           work.data(), int64_t(work.size()), nullptr);
        benchmark::DoNotOptimize(outRe.data());
    }
}

void BM_SortReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::mt19937_64 rng(static_cast<uint64_t>(n));
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    std::vector<double> input(static_cast<size_t>(n)), v(static_cast<size_t>(n));
    for (double& x : input) x = dist(rng);
    for (auto _ : state) {
        // Without this copy, iterations after the first would time the sorting of already sorted
        // data.
        v = input;
        zem::sortRealStrided(v.data(), n, 1, 0);
        benchmark::DoNotOptimize(v.data());
    }
}

}  // namespace

BENCHMARK(BM_SolveReal)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InverseReal)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetReal)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
// 65536 is 2^16, a pure power of two, while 100000 = 2^5 * 5^5 also needs factors of 5, so the two
// sizes exercise different radices.
BENCHMARK(BM_Fft)->Arg(65536)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortReal)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Each Arg registers a separate run whose value arrives as state.range(0). From 50 to 500 the
// cubic work grows 1000 times, so the rates show how the kernel scales with size.
BENCHMARK(BM_LuReal)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QrReal)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenvaluesReal)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvdReal)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Arg(500)->Unit(benchmark::kMillisecond);
