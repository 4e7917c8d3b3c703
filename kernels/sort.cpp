#include "kernels/sort.h"

#include <cmath>
#include <cstring>

namespace zem {

namespace {

// Largest gap of 1, 4, 13, 40, ... that is below n; 0 when n <= 1. Grows h
// only while 3h + 1 < n, so nothing can overflow.
int64_t firstGap(int64_t n) {
    if (n <= 1) return 0;
    int64_t h = 1;
    while (h <= (n - 2) / 3) h = 3 * h + 1;
    return h;
}

// The shared method: one gapped insertion pass per gap, largest gap first.
// A kernel record holds one candidate and answers four requests:
//   take(i)     copy element i (and its companion) into the candidate;
//   passes(p)   true when element p moves on past the candidate;
//   move(f, t)  copy element f (and its companion) to position t;
//   put(j)      store the candidate at position j.
template <typename Kernel>
void shellSort(Kernel& kernel, int64_t n) {
    for (int64_t h = firstGap(n); h >= 1; h /= 3) {
        for (int64_t i = h; i < n; ++i) {
            kernel.take(i);
            int64_t j = i;
            while (j >= h && kernel.passes(j - h)) {
                kernel.move(j - h, j);
                j -= h;
            }
            kernel.put(j);
        }
    }
}

// Real order with NaN last in both directions: true when p belongs after v.
bool realAfter(double p, double v, bool descending) {
    if (std::isnan(p)) return !std::isnan(v);
    return descending ? v > p : p > v;
}

struct RealStrided {
    double* values;
    int64_t stride;
    bool descending;
    double candidate;

    void take(int64_t i) { candidate = values[i * stride]; }
    bool passes(int64_t p) const { return realAfter(values[p * stride], candidate, descending); }
    void move(int64_t from, int64_t to) { values[to * stride] = values[from * stride]; }
    void put(int64_t j) { values[j * stride] = candidate; }
};

struct RealWithIndex {
    double* values;
    double* index;
    int64_t stride;
    bool descending;
    double candidate;
    double candidateIndex;

    void take(int64_t i) {
        candidate = values[i * stride];
        candidateIndex = index[i * stride];
    }
    bool passes(int64_t p) const {
        const double x = values[p * stride];
        if (realAfter(x, candidate, descending)) return true;
        return x == candidate && index[p * stride] > candidateIndex;
    }
    void move(int64_t from, int64_t to) {
        values[to * stride] = values[from * stride];
        index[to * stride] = index[from * stride];
    }
    void put(int64_t j) {
        values[j * stride] = candidate;
        index[j * stride] = candidateIndex;
    }
};

// Compares the keys (x^2 + y^2, |x|, y) of two complex numbers without NaN
// parts: -1, 0 or 1.
int compareComplexKeys(double ax, double ay, double bx, double by) {
    const double ma = ax * ax + ay * ay;
    const double mb = bx * bx + by * by;
    if (ma != mb) return ma > mb ? 1 : -1;
    const double xa = std::fabs(ax);
    const double xb = std::fabs(bx);
    if (xa != xb) return xa > xb ? 1 : -1;
    if (ay != by) return ay > by ? 1 : -1;
    return 0;
}

struct ComplexStrided {
    double* re;
    double* im;
    double* index;  // may be null
    int64_t stride;
    bool descending;
    double candidateRe;
    double candidateIm;
    double candidateIndex;

    void take(int64_t i) {
        candidateRe = re[i * stride];
        candidateIm = im[i * stride];
        if (index) candidateIndex = index[i * stride];
    }
    bool passes(int64_t p) const {
        const double x = re[p * stride];
        const double y = im[p * stride];
        const bool pNaN = std::isnan(x) || std::isnan(y);
        const bool vNaN = std::isnan(candidateRe) || std::isnan(candidateIm);
        if (pNaN) return !vNaN;
        if (vNaN) return false;
        const int order = compareComplexKeys(x, y, candidateRe, candidateIm);
        if (order != 0) return descending ? order < 0 : order > 0;
        return index != nullptr && index[p * stride] > candidateIndex;
    }
    void move(int64_t from, int64_t to) {
        re[to * stride] = re[from * stride];
        im[to * stride] = im[from * stride];
        if (index) index[to * stride] = index[from * stride];
    }
    void put(int64_t j) {
        re[j * stride] = candidateRe;
        im[j * stride] = candidateIm;
        if (index) index[j * stride] = candidateIndex;
    }
};

struct IndicesByComparator {
    int64_t* index;
    ElementComparator comparator;
    void* userData;
    bool descending;
    int64_t candidate;

    void take(int64_t i) { candidate = index[i]; }
    bool passes(int64_t p) const {
        const int64_t earlier = index[p];
        const int64_t r = comparator(candidate, earlier, userData);
        // The direction reverses the comparator's answer (by sign, so that
        // no negation can overflow), never the index rule for ties.
        if (r != 0) return descending ? r > 0 : r < 0;
        return candidate < earlier;
    }
    void move(int64_t from, int64_t to) { index[to] = index[from]; }
    void put(int64_t j) { index[j] = candidate; }
};

struct RealWithCompanion {
    double* values;
    int64_t* companion;
    int64_t stride;
    double candidate;
    int64_t candidateCompanion;

    void take(int64_t i) {
        candidate = values[i * stride];
        candidateCompanion = companion[i * stride];
    }
    bool passes(int64_t p) const { return values[p * stride] > candidate; }
    void move(int64_t from, int64_t to) {
        values[to * stride] = values[from * stride];
        companion[to * stride] = companion[from * stride];
    }
    void put(int64_t j) {
        values[j * stride] = candidate;
        companion[j * stride] = candidateCompanion;
    }
};

struct Int64Keys {
    int64_t* keys;
    int64_t* companion;  // may be null
    int64_t candidate;
    int64_t candidateCompanion;

    void take(int64_t i) {
        candidate = keys[i];
        if (companion) candidateCompanion = companion[i];
    }
    bool passes(int64_t p) const { return keys[p] > candidate; }
    void move(int64_t from, int64_t to) {
        keys[to] = keys[from];
        if (companion) companion[to] = companion[from];
    }
    void put(int64_t j) {
        keys[j] = candidate;
        if (companion) companion[j] = candidateCompanion;
    }
};

// ---------------------------------------------------------------------------
// Quick sort for inputs whose sorted order is fully determined
//
// When no two elements that the order treats as equal can be told apart
// (no +0 next to -0, every NaN with the same bits, or distinct companion
// values that break every tie), every correct sort gives the same result as
// the Shell sort above, bit for bit. Such inputs go through this in-place
// introspective quick sort, which is much faster on long vectors. An
// accessor answers before(a, b) (element a belongs strictly before element
// b) and swap(a, b) on positions.

constexpr int64_t kQuickSortMinimum = 48;  // shorter vectors keep the Shell sort
constexpr int64_t kInsertionRun = 16;

template <typename Access>
void insertionSortRange(Access& acc, int64_t lo, int64_t hi) {
    for (int64_t i = lo + 1; i < hi; ++i) {
        for (int64_t j = i; j > lo && acc.before(j, j - 1); --j) acc.swap(j, j - 1);
    }
}

template <typename Access>
void heapSortRange(Access& acc, int64_t lo, int64_t hi) {
    const int64_t n = hi - lo;
    auto sift = [&](int64_t root, int64_t size) {
        for (;;) {
            int64_t child = 2 * root + 1;
            if (child >= size) return;
            if (child + 1 < size && acc.before(lo + child, lo + child + 1)) ++child;
            if (!acc.before(lo + root, lo + child)) return;
            acc.swap(lo + root, lo + child);
            root = child;
        }
    };
    for (int64_t start = n / 2 - 1; start >= 0; --start) sift(start, n);
    for (int64_t end = n - 1; end > 0; --end) {
        acc.swap(lo, lo + end);
        sift(0, end);
    }
}

template <typename Access>
void quickSortRange(Access& acc, int64_t lo, int64_t hi, int depth) {
    while (hi - lo > kInsertionRun) {
        if (depth-- <= 0) {
            heapSortRange(acc, lo, hi);
            return;
        }
        // Median of three: afterwards lo + 1 <= pivot <= hi - 1, the pivot
        // at lo; both ends stop the scans below.
        const int64_t mid = lo + (hi - lo) / 2;
        if (acc.before(mid, lo + 1)) acc.swap(mid, lo + 1);
        if (acc.before(hi - 1, mid)) acc.swap(hi - 1, mid);
        if (acc.before(mid, lo + 1)) acc.swap(mid, lo + 1);
        acc.swap(mid, lo);
        int64_t i = lo + 1;
        int64_t j = hi - 1;
        for (;;) {
            do ++i; while (acc.before(i, lo));
            do --j; while (acc.before(lo, j));
            if (i >= j) break;
            acc.swap(i, j);
        }
        acc.swap(lo, j);
        // [lo, j) is not after the pivot, (j, hi) not before it.
        if (j - lo < hi - j - 1) {
            quickSortRange(acc, lo, j, depth);
            lo = j + 1;
        } else {
            quickSortRange(acc, j + 1, hi, depth);
            hi = j;
        }
    }
    insertionSortRange(acc, lo, hi);
}

template <typename Access>
void quickSort(Access& acc, int64_t n) {
    int depth = 0;
    for (int64_t m = n; m > 1; m >>= 1) depth += 2;
    quickSortRange(acc, 0, n, depth);
}

// NaN-free doubles along a stride.
template <bool kDescending>
struct RealAccess {
    double* values;
    int64_t stride;
    bool before(int64_t a, int64_t b) const {
        return kDescending ? values[a * stride] > values[b * stride]
                           : values[a * stride] < values[b * stride];
    }
    void swap(int64_t a, int64_t b) {
        const double t = values[a * stride];
        values[a * stride] = values[b * stride];
        values[b * stride] = t;
    }
};

// NaN-free doubles with distinct companions that break ties.
template <bool kDescending>
struct RealIndexAccess {
    double* values;
    double* index;
    int64_t stride;
    bool before(int64_t a, int64_t b) const {
        const double x = values[a * stride];
        const double y = values[b * stride];
        if (kDescending ? x > y : x < y) return true;
        return x == y && index[a * stride] < index[b * stride];
    }
    void swap(int64_t a, int64_t b) {
        double t = values[a * stride];
        values[a * stride] = values[b * stride];
        values[b * stride] = t;
        t = index[a * stride];
        index[a * stride] = index[b * stride];
        index[b * stride] = t;
    }
};

// Complex doubles without NaN parts, distinct companions breaking ties.
struct ComplexIndexAccess {
    double* re;
    double* im;
    double* index;
    int64_t stride;
    bool descending;
    bool before(int64_t a, int64_t b) const {
        const int order =
            compareComplexKeys(re[a * stride], im[a * stride], re[b * stride], im[b * stride]);
        if (order != 0) return descending ? order > 0 : order < 0;
        return index[a * stride] < index[b * stride];
    }
    void swap(int64_t a, int64_t b) {
        double t = re[a * stride];
        re[a * stride] = re[b * stride];
        re[b * stride] = t;
        t = im[a * stride];
        im[a * stride] = im[b * stride];
        im[b * stride] = t;
        t = index[a * stride];
        index[a * stride] = index[b * stride];
        index[b * stride] = t;
    }
};

// True when the companions rise strictly along the vector (so they are
// distinct and none is NaN).
bool strictlyIncreasing(const double* index, int64_t n, int64_t stride) {
    for (int64_t k = 1; k < n; ++k) {
        if (!(index[(k - 1) * stride] < index[k * stride])) return false;
    }
    return true;
}

// The quick path of sortRealStrided; false (nothing changed) when equal
// elements could be told apart.
bool quickSortRealStrided(double* values, int64_t n, int64_t stride, bool descending) {
    bool plusZero = false;
    bool minusZero = false;
    bool haveNaN = false;
    uint64_t nanBits = 0;
    for (int64_t k = 0; k < n; ++k) {
        const double x = values[k * stride];
        if (x == 0.0) {
            if (std::signbit(x)) {
                minusZero = true;
            } else {
                plusZero = true;
            }
        } else if (std::isnan(x)) {
            uint64_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            if (haveNaN && bits != nanBits) return false;
            haveNaN = true;
            nanBits = bits;
        }
    }
    if (plusZero && minusZero) return false;
    // NaNs go last in both directions: pack the numbers in front.
    int64_t count = n;
    if (haveNaN) {
        count = 0;
        for (int64_t k = 0; k < n; ++k) {
            const double x = values[k * stride];
            if (!std::isnan(x)) values[(count++) * stride] = x;
        }
        double nan = 0.0;
        std::memcpy(&nan, &nanBits, sizeof nan);
        for (int64_t k = count; k < n; ++k) values[k * stride] = nan;
    }
    if (descending) {
        RealAccess<true> acc{values, stride};
        quickSort(acc, count);
    } else {
        RealAccess<false> acc{values, stride};
        quickSort(acc, count);
    }
    return true;
}

}  // namespace

void sortRealStrided(double* values, int64_t n, int64_t stride, uint8_t descending) {
    if (n >= kQuickSortMinimum && quickSortRealStrided(values, n, stride, descending != 0)) return;
    RealStrided kernel{values, stride, descending != 0, 0.0};
    shellSort(kernel, n);
}

void sortRealWithIndex(double* values, double* index, int64_t n, int64_t stride,
                       uint8_t descending) {
    if (n >= kQuickSortMinimum && strictlyIncreasing(index, n, stride)) {
        bool anyNaN = false;
        for (int64_t k = 0; k < n && !anyNaN; ++k) anyNaN = std::isnan(values[k * stride]);
        if (!anyNaN) {
            if (descending != 0) {
                RealIndexAccess<true> acc{values, index, stride};
                quickSort(acc, n);
            } else {
                RealIndexAccess<false> acc{values, index, stride};
                quickSort(acc, n);
            }
            return;
        }
    }
    RealWithIndex kernel{values, index, stride, descending != 0, 0.0, 0.0};
    shellSort(kernel, n);
}

void sortComplexStrided(double* re, double* im, double* index, int64_t n, int64_t stride,
                        uint8_t descending) {
    if (index != nullptr && n >= kQuickSortMinimum && strictlyIncreasing(index, n, stride)) {
        bool anyNaN = false;
        for (int64_t k = 0; k < n && !anyNaN; ++k)
            anyNaN = std::isnan(re[k * stride]) || std::isnan(im[k * stride]);
        if (!anyNaN) {
            ComplexIndexAccess acc{re, im, index, stride, descending != 0};
            quickSort(acc, n);
            return;
        }
    }
    ComplexStrided kernel{re, im, index, stride, descending != 0, 0.0, 0.0, 0.0};
    shellSort(kernel, n);
}

void sortIndicesByComparator(int64_t n, ElementComparator comparator, int64_t* index,
                             void* userData, uint8_t descending) {
    for (int64_t k = 0; k < n; ++k) index[k] = k;
    IndicesByComparator kernel{index, comparator, userData, descending != 0, 0};
    shellSort(kernel, n);
}

void sortRealWithCompanion(double* values, int64_t* companion, int64_t n, int64_t stride) {
    RealWithCompanion kernel{values, companion, stride, 0.0, 0};
    shellSort(kernel, n);
}

void sortInt64Keys(int64_t* keys, int64_t n) {
    Int64Keys kernel{keys, nullptr, 0, 0};
    shellSort(kernel, n);
}

void sortInt64KeysWithCompanion(int64_t* keys, int64_t* companion, int64_t n) {
    Int64Keys kernel{keys, companion, 0, 0};
    shellSort(kernel, n);
}

}  // namespace zem
