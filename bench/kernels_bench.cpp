// Timings of the dense matrix kernels on random n-by-n matrices: LU, QR,
// eigenvalues (elimination Hessenberg form and double-shift QR) and the SVD
// with both factors. Each iteration copies the input, since every kernel
// works in place; the copy is O(n^2) against O(n^3) work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/eigen.h"
#include "kernels/linalg.h"

namespace {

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
        a = input;
        zem::factorLuReal(a.data(), n, n, perm.data());
        benchmark::DoNotOptimize(a.data());
    }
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
    setFlops(state, 4.0 / 3.0 * std::pow(double(n), 3));
}

void BM_EigenvaluesReal(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::vector<double> input = randomMatrix(n, 3);
    std::vector<double> a(input.size()), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
    std::vector<int64_t> pivots(static_cast<size_t>(n));
    for (auto _ : state) {
        a = input;
        zem::reduceToHessenbergByElimination(a.data(), n, pivots.data());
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
        uint8_t unconverged = 0;
        zem::computeSvdReal(a.data(), n, n, s.data(), v.data(), work.data(), &unconverged);
        if (unconverged) state.SkipWithError("SVD did not converge");
        benchmark::DoNotOptimize(s.data());
    }
}

}  // namespace

BENCHMARK(BM_LuReal)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QrReal)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenvaluesReal)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvdReal)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Arg(500)->Unit(benchmark::kMillisecond);
