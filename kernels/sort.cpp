#include "kernels/sort.h"

#include <cmath>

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

}  // namespace

void sortRealStrided(double* values, int64_t n, int64_t stride, uint8_t descending) {
    RealStrided kernel{values, stride, descending != 0, 0.0};
    shellSort(kernel, n);
}

void sortRealWithIndex(double* values, double* index, int64_t n, int64_t stride,
                       uint8_t descending) {
    RealWithIndex kernel{values, index, stride, descending != 0, 0.0, 0.0};
    shellSort(kernel, n);
}

void sortComplexStrided(double* re, double* im, double* index, int64_t n, int64_t stride,
                        uint8_t descending) {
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
