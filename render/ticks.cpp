// Tick positions of linear and logarithmic axes.

#include "render/ticks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "builtins/io/numfmt.h"

namespace orv {

namespace {

// Minor-tick lists, coarsest first.
constexpr double kTicks0[] = {1, -1e6};
constexpr double kTicks1[] = {1, -1e5};
constexpr double kTicks2[] = {1, -1e4};
constexpr double kTicks3[] = {1, -1000};
constexpr double kTicks4[] = {1, -100};
constexpr double kTicks5[] = {1, -10};
constexpr double kTicks6[] = {1, 2, 5, -10};
constexpr double kTicks7[] = {1, 2, 4, 6, 8, -10};
constexpr double kTicks8[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, -10};
constexpr double kTicks9[] = {1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 9, -10};
constexpr double kTicks10[] = {1,   1.2, 1.4, 1.6, 1.8, 2,   2.2, 2.4, 2.6, 2.8,
                               3,   3.2, 3.4, 3.6, 3.8, 4,   4.5, 5,   5.5, 6,
                               6.5, 7,   7.5, 8,   8.5, 9,   9.5, -10};
constexpr double kTicks11[] = {1,   1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2,
                               2.2, 2.4, 2.6, 2.8, 3,   3.2, 3.4, 3.6, 3.8, 4,   4.2,
                               4.4, 4.6, 4.8, 5,   5.2, 5.4, 5.6, 5.8, 6,   6.2, 6.4,
                               6.6, 6.8, 7,   7.2, 7.4, 7.6, 7.8, 8,   8.2, 8.4, 8.6,
                               8.8, 9,   9.2, 9.4, 9.6, 9.8, -10};

// Label lists that are not minor-tick lists too.
constexpr double kLabels8[] = {1, 2, 3, 4, 5, 6, 8, -10};
constexpr double kLabels11[] = {1,   1.2, 1.4, 1.6, 1.8, 2, 2.2, 2.4, 2.6, 2.8, 3,
                                3.5, 4,   4.5, 5,   5.5, 6, 6.5, 7,   8,   9,   -10};

constexpr const double* kTickLists[kLogTickListCount] = {
    kTicks0, kTicks1, kTicks2, kTicks3, kTicks4, kTicks5,
    kTicks6, kTicks7, kTicks8, kTicks9, kTicks10, kTicks11};

constexpr const double* kLabelLists[kLogLabelListCount] = {
    kTicks0, kTicks1, kTicks2,  kTicks3, kTicks4,   kTicks5,  kTicks6,
    kTicks7, kLabels8, kTicks8, kTicks9, kLabels11, kTicks10, kTicks11};

static_assert(sizeof kLabelLists / sizeof kLabelLists[0] == kLogLabelListCount);

// Scans the lists from list 1 on, entry by entry: the scan stops at the
// first ratio (an entry over the one before it; for the closing entry -F,
// F over the last mantissa) below minRatio, or at the end of the table.
// The last list whose closing entry was reached is chosen (list 0 when
// none). *nonInteger tells whether the scan met a mantissa that is not an
// integer before choosing that list. A NaN ratio limit stops the scan at
// once.
int scanLogLists(const double* const* lists, int count, double minRatio, bool* nonInteger) {
    int chosen = 0;
    bool metNonInteger = false;
    bool chosenNonInteger = false;
    for (int l = 1; l < count; ++l) {
        const double* entries = lists[l];
        double previous = entries[0];
        if (previous != std::floor(previous)) metNonInteger = true;
        for (int i = 1;; ++i) {
            const double v = entries[i];
            const double ratio = (v > 0 ? v : -v) / previous;
            if (!(ratio >= minRatio)) {
                if (nonInteger) *nonInteger = chosenNonInteger;
                return chosen;
            }
            if (v < 0) {
                chosen = l;
                chosenNonInteger = metNonInteger;
                break;
            }
            if (v != std::floor(v)) metNonInteger = true;
            previous = v;
        }
    }
    if (nonInteger) *nonInteger = chosenNonInteger;
    return chosen;
}

// Writes value into every non-null output.
void setEach(double value, double* a, double* b, double* c) {
    if (a) *a = value;
    if (b) *b = value;
    if (c) *c = value;
}

}  // namespace

const double* logTickList(int index) {
    return index >= 0 && index < kLogTickListCount ? kTickLists[index] : nullptr;
}

const double* logLabelList(int index) {
    return index >= 0 && index < kLogLabelListCount ? kLabelLists[index] : nullptr;
}

bool computeTickSpacing(double lo, double hi, double labelLimit, double minTickStep,
                        double minLabelStep, double* firstMinor, double* minorStep,
                        double* firstMajor, double* majorStep, double* firstLabel,
                        double* labelStep) {
    const bool wantLabels = firstLabel != nullptr && labelStep != nullptr;
    double range = hi - lo;
    if (std::isnan(range)) {
        setEach(1, firstMinor, firstMajor, firstLabel);
        setEach(1, minorStep, majorStep, labelStep);
        return false;
    }
    if (std::fabs(range) < 1e-8 || std::fabs(range) > 1e18) {
        const double mid = (lo + hi) / 2;
        setEach(mid, firstMinor, firstMajor, firstLabel);
        setEach(1, minorStep, majorStep, labelStep);
        return false;
    }
    if (lo > hi) {
        const double t = lo;
        lo = hi;
        hi = t;
        range = hi - lo;  // the decade search needs the positive width
    }

    // The decade h: the largest power of ten not above the range.
    double h = 1;
    while (range > h) h *= 10;
    while (h > range) h *= 0.1;

    double first = std::ceil(lo / h) * h;
    double m;
    if (lo > first || first >= hi) {
        m = h * 0.1;
        first = std::ceil(lo / m) * m;
    } else {
        m = h >= minTickStep ? h : 10 * h;
    }
    double minor;
    if (m > 50 * minTickStep)
        minor = m * 0.02;
    else if (m > 20 * minTickStep)
        minor = m * 0.05;
    else if (m > 10 * minTickStep)
        minor = m * 0.1;
    else if (m > 5 * minTickStep)
        minor = m * 0.2;
    else if (m > 2 * minTickStep)
        minor = m * 0.5;
    else
        minor = m;
    const double minorFirst = std::ceil(lo / minor) * minor;
    if (firstMinor) *firstMinor = minorFirst;
    if (minorStep) *minorStep = minor;
    if (firstMajor) *firstMajor = first;
    if (majorStep) *majorStep = m;
    if (!wantLabels) return true;

    auto fits = [&](double f, double s) {
        return s >= minLabelStep && f >= lo && f + s < labelLimit;
    };
    auto take = [&](double f, double s) {
        *firstLabel = f;
        *labelStep = s;
        return true;
    };
    // 1. The minor ticks.
    if (fits(minorFirst, minor)) return take(minorFirst, minor);
    // 2. Tenths, fifths and halves of the major step.
    if (m * 0.1 >= minor) {
        constexpr double kFractions[3] = {10, 5, 2};
        for (const double k : kFractions) {
            const double s = m / k;
            if (!(s >= minLabelStep)) continue;
            const double f = std::ceil(lo * k / m) * s;
            if (fits(f, s)) return take(f, s);
        }
    }
    // 3. The major ticks, 4. every second one.
    if (fits(first, m)) return take(first, m);
    if (2 * m >= minLabelStep) {
        const double s = 2 * m;
        const double f = std::ceil(lo / s) * s;
        if (fits(f, s)) return take(f, s);
    }
    // 5. From ten decades down in steps of 1/2, 1/5, 1/10 and 1/20.
    const double H = 10 * h;
    constexpr double kParts[5] = {1, 2, 5, 10, 20};
    int j = 0;
    double s = H;
    double f = std::ceil(lo / H) * H;
    while (j < 4) {
        const double finer = H / kParts[j + 1];
        const bool fitsNow = !(f < lo || f + s >= labelLimit);
        if (!(finer >= minLabelStep) || fitsNow) break;
        ++j;
        s = finer;
        f = std::ceil(lo * kParts[j] / H) * s;
    }
    if (s < minLabelStep) {
        if (f + s < labelLimit || f > labelLimit) f += s;
        s = 10 * H;
    }
    return take(f, s);
}

bool computeLogTicks(double lo, double hi, double minTickRatio, double minLabelRatio,
                     double* startDecade, const double** minorList, const double** majorList,
                     const double** labelList) {
    auto decadeLists = [&](double start) {
        if (startDecade) *startDecade = start;
        if (minorList) *minorList = kTicks5;
        if (majorList) *majorList = kTicks5;
        if (labelList) *labelList = kTicks5;
        return false;
    };
    if (std::fabs(hi - lo) < 1e-8) return decadeLists(lo);
    if (std::isnan(lo) || std::isnan(hi)) return decadeLists(1);
    const double smaller = lo < hi ? lo : hi;
    // A limit of 0 or below has no decade; one that small or that large
    // that its decade leaves the normal numbers cannot be walked.
    if (!(smaller > 0) || !std::isfinite(smaller)) return decadeLists(1);
    double decade = 1;
    while (smaller > decade && std::isfinite(decade)) decade *= 10;
    if (!std::isfinite(decade)) return decadeLists(1);
    while (decade > smaller) decade *= 0.1;
    if (!std::isnormal(decade)) return decadeLists(1);

    bool nonInteger = false;
    const int minor = scanLogLists(kTickLists, kLogTickListCount, minTickRatio, &nonInteger);
    const int label = scanLogLists(kLabelLists, kLogLabelListCount, minLabelRatio, nullptr);
    if (startDecade) *startDecade = decade;
    if (minorList) *minorList = kTickLists[minor];
    if (majorList) *majorList = nonInteger ? kTicks8 : kTicks5;
    if (labelList) *labelList = kLabelLists[label];
    return true;
}

bool LogTickWalk::next(double* value) {
    if (!list) return false;
    for (;;) {
        if (!(decade < end)) return false;
        const double entry = list[index];
        if (entry > 0) {
            ++index;
            *value = entry * decade;
            return true;
        }
        const double grown = -entry * decade;
        // Every list closes with a factor above 1; anything else would
        // walk the same decade again.
        if (!(grown > decade)) return false;
        decade = grown;
        index = 0;
    }
}

TickLabelForm chooseTickLabelForm(double first, double step, double end, int64_t digits) {
    const TickLabelForm compact{'K', digits};
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(first)) return compact;
    // The label farthest from 0 needs the most digits.
    constexpr int64_t kMostLabels = 100000;
    double largest = 0;
    for (int64_t k = 0; k < kMostLabels; ++k) {
        const double v = first + double(k) * step;
        if (!(v < end)) break;
        if (std::fabs(v) >= 0.01 * step) largest = std::fmax(largest, std::fabs(v));
    }
    if (!(largest > 0) || !std::isfinite(largest)) return compact;
    // The decade of the step's one digit (0.1 may sit a rounding below it).
    const int64_t stepDecade = int64_t(std::floor(std::log10(step) + 1e-9));
    const int64_t topDecade = int64_t(std::floor(std::log10(largest)));
    const int64_t needed = topDecade - stepDecade;
    if (needed <= digits) return compact;
    // A double holds 17 significant digits; more would only show rounding.
    constexpr int64_t kMostFractionDigits = 16;
    if (largest >= 1e-3 && largest < 1e15) {
        const int64_t fraction = std::min(std::max<int64_t>(-stepDecade, 0),
                                          std::max<int64_t>(kMostFractionDigits - topDecade, 0));
        return {'f', fraction};
    }
    return {'e', std::min(needed, kMostFractionDigits)};
}

int64_t formatTickLabel(char* buffer, double v, const TickLabelForm& form) {
    int64_t length = 0;
    zem::formatDouble(buffer, &length, v, form.digits, form.conversion, 0, 1, 0, 0, 0, 0, 0,
                      kTickLabelBytes);
    if (form.conversion == 'K' || length <= 0) return length;
    // Trailing zeros of the fraction go, and the point with them when no
    // digit is left behind it.
    int64_t point = -1, exponent = length;
    for (int64_t i = 0; i < length; ++i) {
        if (buffer[i] == '.') {
            point = i;
        } else if (buffer[i] == 'e' || buffer[i] == 'E') {
            exponent = i;
            break;
        }
    }
    if (point < 0 || point > exponent) return length;
    int64_t cut = exponent;
    while (cut > point + 1 && buffer[cut - 1] == '0') --cut;
    if (cut == point + 1) cut = point;
    std::memmove(buffer + cut, buffer + exponent, size_t(length - exponent));
    return length - (exponent - cut);
}

}  // namespace orv
