#include "kernels/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Element-wise equality that treats NaN as equal to NaN.
void expectSameDoubles(const std::vector<double>& got, const std::vector<double>& want,
                       const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k])) {
            EXPECT_TRUE(std::isnan(got[k])) << what << " at " << k;
        } else {
            EXPECT_EQ(got[k], want[k]) << what << " at " << k;
        }
    }
}

// Random doubles from a small set, so that duplicates are common, with NaNs.
std::vector<double> randomValues(std::mt19937_64& rng, size_t n, int distinct, bool withNaN) {
    std::vector<double> v(n);
    for (double& x : v) {
        const int r = int(rng() % uint64_t(distinct + (withNaN ? 1 : 0)));
        x = r == distinct ? kNaN : double(r - distinct / 2) * 0.5;
    }
    return v;
}

// Reference order: ascending or descending numbers, NaN last either way.
bool referenceBefore(double a, double b, bool descending) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return descending ? a > b : a < b;
}

TEST(SortRealStrided, SmallTables) {
    struct Case {
        std::vector<double> in;
        uint8_t descending;
        std::vector<double> out;
    };
    const std::vector<Case> cases = {
        {{}, 0, {}},
        {{kNaN}, 0, {kNaN}},
        {{3, kNaN, 1, kNaN, 2}, 0, {1, 2, 3, kNaN, kNaN}},
        {{3, kNaN, 1, kNaN, 2}, 1, {3, 2, 1, kNaN, kNaN}},
        {{3, kNaN, 1, kNaN, 2}, 7, {3, 2, 1, kNaN, kNaN}},  // any non-zero flag
        {{kNaN, kInf, -kInf, 0}, 0, {-kInf, 0, kInf, kNaN}},
        {{kNaN, kInf, -kInf, 0}, 1, {kInf, 0, -kInf, kNaN}},
        {{2, 1}, 0, {1, 2}},
        {{5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -7, -8}, 0,
         {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.in;
        zem::sortRealStrided(v.data(), int64_t(v.size()), 1, c.descending);
        expectSameDoubles(v, c.out, "sortRealStrided");
    }
}

TEST(SortRealStrided, MatchesReferenceOnRandomInput) {
    std::mt19937_64 rng(1);
    for (size_t n : {2u, 3u, 4u, 5u, 13u, 14u, 40u, 41u, 200u, 1000u}) {
        for (uint8_t descending : {0, 1}) {
            std::vector<double> v = randomValues(rng, n, 30, true);
            std::vector<double> want = v;
            std::stable_sort(want.begin(), want.end(), [&](double a, double b) {
                return referenceBefore(a, b, descending != 0);
            });
            zem::sortRealStrided(v.data(), int64_t(n), 1, descending);
            expectSameDoubles(v, want, "random");
        }
    }
}

TEST(SortRealStrided, StrideTouchesOnlyItsElements) {
    // Stride 3 over 4 elements; the others must stay as they were.
    std::vector<double> v = {9, -1, -1, kNaN, -2, -2, 4, -3, -3, 1};
    zem::sortRealStrided(v.data(), 4, 3, 0);
    expectSameDoubles(v, {1, -1, -1, 4, -2, -2, 9, -3, -3, kNaN}, "stride 3");

    // Negative stride, base at the last element: ascending along k means
    // values decreasing with the address.
    std::vector<double> w = {2, kNaN, 7, 1, 5};
    zem::sortRealStrided(w.data() + 4, 5, -1, 0);
    expectSameDoubles(w, {kNaN, 7, 5, 2, 1}, "stride -1");
    std::vector<double> d = {2, kNaN, 7, 1, 5};
    zem::sortRealStrided(d.data() + 4, 5, -1, 1);
    expectSameDoubles(d, {kNaN, 1, 2, 5, 7}, "stride -1 descending");
}

TEST(SortRealWithIndex, EqualValuesOrderedByCompanion) {
    std::vector<double> v = {2, 1, 2, 1};
    std::vector<double> idx = {1, 2, 3, 4};
    zem::sortRealWithIndex(v.data(), idx.data(), 4, 1, 0);
    EXPECT_EQ(v, (std::vector<double>{1, 1, 2, 2}));
    EXPECT_EQ(idx, (std::vector<double>{2, 4, 1, 3}));

    v = {2, 1, 2, 1};
    idx = {1, 2, 3, 4};
    zem::sortRealWithIndex(v.data(), idx.data(), 4, 1, 1);
    EXPECT_EQ(v, (std::vector<double>{2, 2, 1, 1}));
    EXPECT_EQ(idx, (std::vector<double>{1, 3, 2, 4}));
}

TEST(SortRealWithIndex, IndexPresetGivesStableOrder) {
    // With the companion preset to 1..n the result is what a stable sort
    // gives: every value with its original position. NaNs keep no defined
    // order among themselves, so they are checked as a set.
    std::mt19937_64 rng(2);
    for (size_t n : {7u, 60u, 500u}) {
        for (uint8_t descending : {0, 1}) {
            const std::vector<double> in = randomValues(rng, n, 8, true);
            std::vector<size_t> order(n);
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return referenceBefore(in[a], in[b], descending != 0);
            });
            // Stride 2 into an interleaved buffer, with the index elsewhere.
            std::vector<double> v(2 * n, -100.0), idx(2 * n, -100.0);
            for (size_t k = 0; k < n; ++k) {
                v[2 * k] = in[k];
                idx[2 * k] = double(k + 1);
            }
            zem::sortRealWithIndex(v.data(), idx.data(), int64_t(n), 2, descending);
            std::vector<double> nanIndices;
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(v[2 * k + 1], -100.0);
                EXPECT_EQ(idx[2 * k + 1], -100.0);
                const size_t src = order[k];
                if (std::isnan(in[src])) {
                    EXPECT_TRUE(std::isnan(v[2 * k]));
                    nanIndices.push_back(idx[2 * k]);
                } else {
                    EXPECT_EQ(v[2 * k], in[src]) << k;
                    EXPECT_EQ(idx[2 * k], double(src + 1)) << k;
                }
            }
            std::vector<double> wantNaN;
            for (size_t k = 0; k < n; ++k)
                if (std::isnan(in[k])) wantNaN.push_back(double(k + 1));
            std::sort(nanIndices.begin(), nanIndices.end());
            EXPECT_EQ(nanIndices, wantNaN);
        }
    }
}

struct Complex {
    double re, im;
};

void runComplex(std::vector<Complex> in, std::vector<double>* index, int64_t stride,
                uint8_t descending, std::vector<Complex>* out) {
    const size_t n = in.size();
    std::vector<double> re(n * size_t(stride), 99.0), im(n * size_t(stride), 99.0);
    for (size_t k = 0; k < n; ++k) {
        re[k * size_t(stride)] = in[k].re;
        im[k * size_t(stride)] = in[k].im;
    }
    std::vector<double> idx;
    if (index) {
        idx.assign(n * size_t(stride), 99.0);
        for (size_t k = 0; k < n; ++k) idx[k * size_t(stride)] = (*index)[k];
    }
    zem::sortComplexStrided(re.data(), im.data(), index ? idx.data() : nullptr, int64_t(n),
                            stride, descending);
    out->clear();
    for (size_t k = 0; k < n; ++k) {
        out->push_back({re[k * size_t(stride)], im[k * size_t(stride)]});
        if (index) (*index)[k] = idx[k * size_t(stride)];
    }
    for (size_t k = 0; k < re.size(); ++k) {
        if (k % size_t(stride) != 0) {
            EXPECT_EQ(re[k], 99.0);
            EXPECT_EQ(im[k], 99.0);
        }
    }
}

void expectComplex(const std::vector<Complex>& got, const std::vector<Complex>& want,
                   const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        const bool nanGot = std::isnan(got[k].re) || std::isnan(got[k].im);
        const bool nanWant = std::isnan(want[k].re) || std::isnan(want[k].im);
        if (nanWant) {
            EXPECT_TRUE(nanGot) << what << " at " << k;
        } else {
            EXPECT_EQ(got[k].re, want[k].re) << what << " at " << k;
            EXPECT_EQ(got[k].im, want[k].im) << what << " at " << k;
        }
    }
}

TEST(SortComplexStrided, KeyOrder) {
    struct Case {
        std::vector<Complex> in;
        uint8_t descending;
        std::vector<Complex> out;
    };
    const std::vector<Case> cases = {
        // squared moduli 9, 2, 4, 2; 1 - i before 1 + i by the imaginary part
        {{{-3, 0}, {1, 1}, {0, 2}, {1, -1}}, 0, {{1, -1}, {1, 1}, {0, 2}, {-3, 0}}},
        {{{-3, 0}, {1, 1}, {0, 2}, {1, -1}}, 1, {{-3, 0}, {0, 2}, {1, 1}, {1, -1}}},
        // Equal modulus: smaller |re| first, then smaller im.
        {{{3, 4}, {-5, 0}, {0, 5}, {4, -3}, {0, -5}}, 0,
         {{0, -5}, {0, 5}, {3, 4}, {4, -3}, {-5, 0}}},
        // A NaN part in either component goes last in both directions.
        {{{0, kNaN}, {2, 0}, {kNaN, 0}, {1, 0}}, 0, {{1, 0}, {2, 0}, {kNaN, 0}, {kNaN, 0}}},
        {{{0, kNaN}, {2, 0}, {kNaN, 0}, {1, 0}}, 1, {{2, 0}, {1, 0}, {kNaN, 0}, {kNaN, 0}}},
        {{{1, 0}, {0, kNaN}, {2, 0}}, 0, {{1, 0}, {2, 0}, {0, kNaN}}},
        {{{1, 0}, {0, kNaN}, {2, 0}}, 1, {{2, 0}, {1, 0}, {0, kNaN}}},
        // Squares overflow to infinity: the later key components decide.
        {{{2e300, 0}, {1e300, 0}, {0, 1e300}, {0, -1e300}}, 0,
         {{0, -1e300}, {0, 1e300}, {1e300, 0}, {2e300, 0}}},
        {{{kInf, 0}, {1, 1}}, 0, {{1, 1}, {kInf, 0}}},
    };
    for (const Case& c : cases) {
        for (int64_t stride : {1, 3}) {
            std::vector<Complex> out;
            runComplex(c.in, nullptr, stride, c.descending, &out);
            expectComplex(out, c.out, "complex");
        }
    }
}

TEST(SortComplexStrided, CompanionBreaksTiesInBothDirections) {
    // 1, -1 and 1 tie completely (x and -x are not told apart); i and -i
    // differ by the imaginary part.
    const std::vector<Complex> in = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    std::vector<double> idx = {1, 2, 3, 4, 5};
    std::vector<Complex> out;
    runComplex(in, &idx, 1, 0, &out);
    expectComplex(out, {{0, -1}, {0, 1}, {1, 0}, {-1, 0}, {1, 0}}, "ascending");
    EXPECT_EQ(idx, (std::vector<double>{4, 2, 1, 3, 5}));

    idx = {1, 2, 3, 4, 5};
    runComplex(in, &idx, 2, 1, &out);
    expectComplex(out, {{1, 0}, {-1, 0}, {1, 0}, {0, 1}, {0, -1}}, "descending");
    EXPECT_EQ(idx, (std::vector<double>{1, 3, 5, 2, 4}));
}

TEST(SortComplexStrided, CompanionGivesStableOrderOnRandomInput) {
    std::mt19937_64 rng(3);
    const size_t n = 400;
    std::vector<Complex> in(n);
    for (Complex& z : in) {
        z.re = double(int(rng() % 7) - 3);
        z.im = double(int(rng() % 7) - 3);
    }
    auto key = [](const Complex& z) {
        return std::make_tuple(z.re * z.re + z.im * z.im, std::fabs(z.re), z.im);
    };
    for (uint8_t descending : {0, 1}) {
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return descending ? key(in[b]) < key(in[a]) : key(in[a]) < key(in[b]);
        });
        std::vector<double> idx(n);
        for (size_t k = 0; k < n; ++k) idx[k] = double(k + 1);
        std::vector<Complex> out;
        runComplex(in, &idx, 1, descending, &out);
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(idx[k], double(order[k] + 1)) << k;
            EXPECT_EQ(out[k].re, in[order[k]].re);
            EXPECT_EQ(out[k].im, in[order[k]].im);
        }
    }
}

// Comparator data: the values to compare and a count of calls.
struct CompareData {
    const std::vector<int>* values;
    int64_t calls;
};

int64_t compareInts(int64_t a, int64_t b, void* user) {
    auto* d = static_cast<CompareData*>(user);
    ++d->calls;
    const int x = (*d->values)[size_t(a)], y = (*d->values)[size_t(b)];
    return x < y ? -1 : x > y ? 1 : 0;
}

// Answers with extreme magnitudes, so that reversing it by negation would
// overflow.
int64_t compareIntsExtreme(int64_t a, int64_t b, void* user) {
    const int64_t r = compareInts(a, b, user);
    return r < 0 ? std::numeric_limits<int64_t>::min() : r > 0 ? std::numeric_limits<int64_t>::max() : 0;
}

int64_t compareAllEqual(int64_t, int64_t, void* user) {
    ++static_cast<CompareData*>(user)->calls;
    return 0;
}

TEST(SortIndicesByComparator, SmallCounts) {
    std::vector<int> values = {42};
    CompareData data{&values, 0};
    int64_t index[2] = {-5, -5};
    zem::sortIndicesByComparator(0, compareInts, index, &data, 0);
    EXPECT_EQ(index[0], -5);
    zem::sortIndicesByComparator(1, compareInts, index, &data, 1);
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], -5);
    EXPECT_EQ(data.calls, 0);
}

TEST(SortIndicesByComparator, AllEqualGivesIdentityBothWays) {
    std::vector<int> values(50, 0);
    for (uint8_t descending : {0, 1}) {
        CompareData data{&values, 0};
        std::vector<int64_t> index(50, -1);
        zem::sortIndicesByComparator(50, compareAllEqual, index.data(), &data, descending);
        for (int64_t k = 0; k < 50; ++k) EXPECT_EQ(index[size_t(k)], k);
        EXPECT_GT(data.calls, 0);
    }
}

TEST(SortIndicesByComparator, StablePermutationBothWays) {
    std::mt19937_64 rng(4);
    for (size_t n : {2u, 5u, 41u, 300u}) {
        std::vector<int> values(n);
        for (int& v : values) v = int(rng() % 10);
        for (uint8_t descending : {0, 1}) {
            std::vector<int64_t> want(n);
            std::iota(want.begin(), want.end(), 0);
            std::stable_sort(want.begin(), want.end(), [&](int64_t a, int64_t b) {
                return descending ? values[size_t(a)] > values[size_t(b)]
                                  : values[size_t(a)] < values[size_t(b)];
            });
            for (auto comparator : {compareInts, compareIntsExtreme}) {
                CompareData data{&values, 0};
                std::vector<int64_t> index(n, -1);
                zem::sortIndicesByComparator(int64_t(n), comparator, index.data(), &data,
                                             descending);
                EXPECT_EQ(index, want) << "n " << n << " descending " << int(descending);
            }
        }
    }
}

TEST(SortRealWithCompanion, NegativeStrideLeavesValuesDescendingInMemory) {
    std::vector<double> v = {0.5, 3.0, 2.0, 9.0, 1.0};
    const int64_t big = (int64_t(1) << 62) + 1;  // not representable as a double
    std::vector<int64_t> c = {1, 2, big, 4, -big};
    zem::sortRealWithCompanion(v.data() + 4, c.data() + 4, 5, -1);
    EXPECT_EQ(v, (std::vector<double>{9.0, 3.0, 2.0, 1.0, 0.5}));
    EXPECT_EQ(c, (std::vector<int64_t>{4, 2, big, -big, 1}));

    std::vector<double> w = {3, 1, 2};
    std::vector<int64_t> d = {30, 10, 20};
    zem::sortRealWithCompanion(w.data(), d.data(), 3, 1);
    EXPECT_EQ(w, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(d, (std::vector<int64_t>{10, 20, 30}));
}

TEST(SortRealWithCompanion, NaNNeitherMovesNorIsPassed) {
    std::vector<double> v = {3, kNaN, 1, 0};
    std::vector<int64_t> c = {1, 2, 3, 4};
    zem::sortRealWithCompanion(v.data(), c.data(), 4, 1);
    // Gap 1 only: 3 cannot pass the NaN, so 1 and 0 sort behind it.
    expectSameDoubles(v, {3, kNaN, 0, 1}, "nan");
    EXPECT_EQ(c, (std::vector<int64_t>{1, 2, 4, 3}));
}

TEST(SortInt64Keys, SignedOrder) {
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    struct Case {
        std::vector<int64_t> in, out;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{7}, {7}},
        {{5, -1, 3}, {-1, 3, 5}},
        {{hi, 0, lo, -1, hi, lo}, {lo, lo, -1, 0, hi, hi}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> k = c.in;
        zem::sortInt64Keys(k.data(), int64_t(k.size()));
        EXPECT_EQ(k, c.out);
    }
    std::mt19937_64 rng(5);
    std::vector<int64_t> keys(777);
    for (int64_t& x : keys) x = int64_t(rng());
    std::vector<int64_t> want = keys;
    std::sort(want.begin(), want.end());
    zem::sortInt64Keys(keys.data(), int64_t(keys.size()));
    EXPECT_EQ(keys, want);
}

TEST(SortInt64KeysWithCompanion, CompanionTravelsWithKey) {
    std::mt19937_64 rng(6);
    const size_t n = 333;
    std::vector<int64_t> keys(n), companion(n);
    for (size_t k = 0; k < n; ++k) {
        keys[k] = int64_t(rng() % 50) - 25;
        companion[k] = int64_t(k + 1);
    }
    const std::vector<int64_t> original = keys;
    zem::sortInt64KeysWithCompanion(keys.data(), companion.data(), int64_t(n));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<int64_t> seen = companion;
    std::sort(seen.begin(), seen.end());
    for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(seen[k], int64_t(k + 1));  // a permutation of 1..n
        EXPECT_EQ(keys[k], original[size_t(companion[k] - 1)]);
    }
}

}  // namespace
