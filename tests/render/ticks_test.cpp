#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "render/ticks.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row: a linear case (computeTickSpacing with lo, hi, a = label limit,
// b = smallest tick step, c = smallest label step; expect = first minor,
// minor step, first major, major step, first label, label step) or a
// logarithmic one (computeLogTicks with lo, hi, a = tick ratio, b = label
// ratio; lists = minor, major, label list numbers; start = start decade).
struct TickCase {
    const char* name;
    bool log;
    double lo, hi, a, b, c;
    bool ok;
    double expect[6];
    int lists[3];
    double start;
};

// The expected values follow the algorithm by hand; see the comments.
const TickCase kCases[] = {
    // decade 10 with 0 inside: majors 0 step 10; 10 > 5 * 0.5 gives minor
    // step 1; labels: 1 < 1.5, m/10 = 1 < 1.5, m/5 = 2 fits.
    {"0..10", false, 0, 10, 10, 0.5, 1.5, true, {0, 1, 0, 10, 0, 2}, {}, 0},
    // lo > hi: the swapped call's ticks, not an endless decade search.
    {"10..0", false, 10, 0, 10, 0.5, 1.5, true, {0, 1, 0, 10, 0, 2}, {}, 0},
    // decade 1: majors -1 step 1; 1 > 20 * 0.02 gives 0.05; m/5 = 0.2 fits.
    {"-1..1", false, -1, 1, 1, 0.02, 0.2, true, {-1, 0.05, -1, 1, -1, 0.2}, {}, 0},
    // 1 > 5 * 0.1 gives minor 0.2; labels in the last stage: 10 does not
    // fit below 7, 5 is the finest step not below 3.
    {"0..7 label 3", false, 0, 7, 7, 0.1, 3, true, {0, 0.2, 0, 1, 0, 5}, {}, 0},
    // Even 10 is below 12: one label, step 10 * 10.
    {"0..7 label 12", false, 0, 7, 7, 0.1, 12, true, {0, 0.2, 0, 1, 0, 100}, {}, 0},
    // The same with room up to 20: 10 is taken, still below 12, and
    // 0 + 10 < 20 moves the first label on by one step.
    {"0..7 label 12 limit 20", false, 0, 7, 20, 0.1, 12, true, {0, 0.2, 0, 1, 10, 100}, {}, 0},
    // h = 10 is below the tick step 20: majors step 100, 100 > 2 * 20 gives
    // minor 50; labels go down from 100 to 100/20 = 5.
    {"0..10 tick 20", false, 0, 10, 10, 20, 1, true, {0, 50, 0, 100, 0, 5}, {}, 0},
    // Degenerate ranges.
    {"5e-9 wide", false, 0, 5e-9, 5e-9, 0.5, 1.5, false,
     {2.5e-9, 1, 2.5e-9, 1, 2.5e-9, 1}, {}, 0},
    {"2e18 wide", false, -1e18, 1e18, 1e18, 1, 1, false, {0, 1, 0, 1, 0, 1}, {}, 0},
    {"NaN limit", false, kNaN, 1, 1, 0.5, 1.5, false, {1, 1, 1, 1, 1, 1}, {}, 0},

    // Logarithmic: zero width gives the decade lists and the lower limit.
    {"log zero width", true, 5, 5, 2, 2, 0, false, {}, {5, 5, 5}, 5},
    // Ratio 1.1: lists up to 9 pass (smallest ratio 10/9), list 10 stops at
    // 2.4 / 2.2; list 9 holds 1.5, so majors on every integer mantissa.
    // Labels: the table stops in its list 11 at 2.4 / 2.2 and keeps 10.
    {"log fine", true, 1, 1000, 1.1, 1.1, 0, true, {}, {9, 8, 10}, 1},
    // Ratio 1.3: list 6 (smallest ratio 2) passes, list 7 stops at 8 / 6.
    {"log 1.3", true, 3, 300, 1.3, 3, 0, true, {}, {6, 5, 5}, 1},
    // Few pixels per decade: list 1 (ratio 1e5) passes, list 2 does not.
    {"log 5e4", true, 250, 1e4, 5e4, 2e5, 0, true, {}, {1, 5, 0}, 100},
    {"log 0.05", true, 20, 0.05, 3, 3, 0, true, {}, {5, 5, 5}, 0.01},
    // A smaller limit that is not positive, or whose decade is no normal
    // number, has no walk: false at once with the decade lists.
    {"log negative", true, -100, -1, 1.1, 1.1, 0, false, {}, {5, 5, 5}, 1},
    {"log zero", true, 0, 10, 1.1, 1.1, 0, false, {}, {5, 5, 5}, 1},
    {"log denormal", true, 5e-324, 1, 1.1, 1.1, 0, false, {}, {5, 5, 5}, 1},
    {"log tiny", true, 1e-310, 1, 1.1, 1.1, 0, false, {}, {5, 5, 5}, 1},
    {"log huge", true, 1.5e308, 1.7e308, 1.1, 1.1, 0, false, {}, {5, 5, 5}, 1},
    {"log NaN", true, kNaN, 10, 1.1, 1.1, 0, false, {}, {5, 5, 5}, 1},
};

TEST(Ticks, TableOfCases) {
    for (const TickCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.log) {
            double out[6] = {-7, -7, -7, -7, -7, -7};
            const bool ok = orv::computeTickSpacing(c.lo, c.hi, c.a, c.b, c.c, &out[0], &out[1],
                                                    &out[2], &out[3], &out[4], &out[5]);
            EXPECT_EQ(ok, c.ok);
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], c.expect[i], 1e-12) << "output " << i;
        } else {
            double start = -7;
            const double* lists[3] = {nullptr, nullptr, nullptr};
            const bool ok = orv::computeLogTicks(c.lo, c.hi, c.a, c.b, &start, &lists[0],
                                                 &lists[1], &lists[2]);
            EXPECT_EQ(ok, c.ok);
            EXPECT_DOUBLE_EQ(start, c.start);
            EXPECT_EQ(lists[0], orv::logTickList(c.lists[0]));
            EXPECT_EQ(lists[1], orv::logTickList(c.lists[1]));
            const double* wantLabels = c.ok ? orv::logLabelList(c.lists[2])
                                            : orv::logTickList(orv::kLogDecadeList);
            EXPECT_EQ(lists[2], wantLabels);
        }
    }
}

TEST(Ticks, WithoutLabelOutputsNoLabelSearch) {
    double fMin = 0, sMin = 0, fMaj = 0, sMaj = 0;
    EXPECT_TRUE(orv::computeTickSpacing(-1, 1, 1, 0.02, 0.2, &fMin, &sMin, &fMaj, &sMaj,
                                        nullptr, nullptr));
    EXPECT_DOUBLE_EQ(fMin, -1);
    EXPECT_DOUBLE_EQ(sMin, 0.05);
    EXPECT_DOUBLE_EQ(sMaj, 1);
    // A NaN range fills only the outputs given.
    EXPECT_FALSE(orv::computeTickSpacing(kNaN, kNaN, 0, 0, 0, &fMin, &sMin, nullptr, nullptr,
                                         nullptr, nullptr));
    EXPECT_EQ(fMin, 1);
    EXPECT_EQ(sMin, 1);
}

TEST(Ticks, TablesAreOrderedAndClosed) {
    // Every list starts with 1, rises, and closes with a factor.
    for (int t = 0; t < 2; ++t) {
        const int count = t == 0 ? orv::kLogTickListCount : orv::kLogLabelListCount;
        for (int l = 0; l < count; ++l) {
            const double* list = t == 0 ? orv::logTickList(l) : orv::logLabelList(l);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list[0], 1);
            int i = 1;
            while (list[i] > 0) {
                EXPECT_GT(list[i], list[i - 1]);
                EXPECT_LT(list[i], 10);
                ++i;
            }
            EXPECT_LE(list[i], -10);
        }
    }
    EXPECT_EQ(orv::logTickList(12), nullptr);
    EXPECT_EQ(orv::logLabelList(-1), nullptr);
    // The shared lists and the three of the label table alone.
    EXPECT_EQ(orv::logLabelList(7), orv::logTickList(7));
    EXPECT_EQ(orv::logLabelList(9), orv::logTickList(8));
    EXPECT_EQ(orv::logLabelList(13), orv::logTickList(11));
    const double labels8[] = {1, 2, 3, 4, 5, 6, 8, -10};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(orv::logLabelList(8)[i], labels8[i]);
    EXPECT_EQ(orv::logLabelList(11)[10], 3);
    EXPECT_EQ(orv::logLabelList(11)[11], 3.5);
    EXPECT_EQ(orv::logLabelList(11)[21], -10);
    EXPECT_EQ(orv::logTickList(10)[15], 4);
    EXPECT_EQ(orv::logTickList(10)[16], 4.5);
    EXPECT_EQ(orv::logTickList(11)[49], 9.8);
}

std::vector<double> walkAll(const double* list, double start, double end) {
    std::vector<double> out;
    orv::LogTickWalk walk(list, start, end);
    for (double v; walk.next(&v) && out.size() < 1000;) out.push_back(v);
    return out;
}

TEST(Ticks, WalkStopsWhenTheDecadeReachesTheEnd) {
    const std::vector<double> v = walkAll(orv::logTickList(6), 1, 30);
    const std::vector<double> want = {1, 2, 5, 10, 20, 50};  // 50 lies past 30: the caller skips it
    EXPECT_EQ(v, want);
    EXPECT_EQ(walkAll(orv::logTickList(6), 1, 100), want);
    EXPECT_EQ(walkAll(orv::logTickList(0), 1, 1e13), (std::vector<double>{1, 1e6, 1e12}));
    EXPECT_TRUE(walkAll(orv::logTickList(5), 1, kNaN).empty());
    EXPECT_TRUE(walkAll(orv::logTickList(5), 10, 10).empty());
    EXPECT_TRUE(walkAll(nullptr, 1, 10).empty());
    // A decade that overflows ends the walk at an infinite end.
    EXPECT_EQ(walkAll(orv::logTickList(0), 1e300, INFINITY).size(), 2u);
}

// The labels first + k * step below end in the form chosen for them: every
// label reads its own value (to a millionth of a step) and differs from
// its neighbours, in the compact form while its digits suffice, else in one
// form for the whole axis with the digits the step needs.
TEST(Ticks, LabelFormsGiveEachLabelItsOwnValue) {
    struct Case {
        const char* name;
        double first, step, end;
        int64_t digits;
        char conversion;
        int64_t formDigits;
        std::vector<std::string> texts;  // empty: only read back
    };
    const Case cases[] = {
        // One digit cannot tell 1.04 from 1; GNU Octave writes 1.02, 1.04.
        {"1.01..1.1", 1.01, 0.01, 1.1001, 1, 'f', 2,
         {"1.01", "1.02", "1.03", "1.04", "1.05", "1.06", "1.07", "1.08", "1.09", "1.1"}},
        {"1..1.1 by 0.02", 1, 0.02, 1.1001, 1, 'f', 2,
         {"1", "1.02", "1.04", "1.06", "1.08", "1.1"}},
        // "12e4" three times before; GNU Octave writes 124500, 125000.
        {"124500..126500", 124500, 500, 126501, 1, 'f', 0,
         {"124500", "125000", "125500", "126000", "126500"}},
        // Digits enough already: the compact form stays.
        {"-0.001..0.001", -0.001, 0.0005, 0.0011, 1, 'K', 1, {}},
        {"0..5e-9", 0, 1e-9, 5.5e-9, 1, 'K', 1, {}},
        {"0..10", 0, 2, 10.5, 1, 'K', 1, {}},
        {"0.3 by 0.1", 0.3, 0.1, 0.95, 1, 'K', 1, {}},
        {"x 0..1e6", 0, 2e5, 1.1e6, 3, 'K', 3, {}},
        // A large offset: ten decimals' worth of step below 1e6.
        {"1e6 + 2e-4 k", 1e6, 2e-4, 1e6 + 1.1e-3, 3, 'f', 4,
         {"1000000", "1000000.0002", "1000000.0004", "1000000.0006", "1000000.0008",
          "1000000.001"}},
        {"1 + 1e-9 k", 1, 1e-9, 1 + 4.5e-9, 1, 'f', 9,
         {"1", "1.000000001", "1.000000002", "1.000000003", "1.000000004"}},
        {"-2 - 1e-9 k", -2 - 3e-9, 1e-9, -2 + 0.5e-9, 1, 'f', 9,
         {"-2.000000003", "-2.000000002", "-2.000000001", "-2"}},
        // Small and huge values keep a mantissa and an exponent.
        {"1.5e-7 by 2e-9", 1.5e-7, 2e-9, 1.575e-7, 1, 'e', 2,
         {"1.5e-7", "1.52e-7", "1.54e-7", "1.56e-7"}},
        {"1e20 by 1e5", 1e20, 1e5, 1e20 + 2.5e5, 1, 'e', 15,
         {"1e20", "1.000000000000001e20", "1.000000000000002e20"}},
        {"-1e15 by 50", -1e15 - 100, 50, -1e15 + 1, 1, 'e', 14,
         {"-1.0000000000001e15", "-1.00000000000005e15", "-1e15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const orv::TickLabelForm form = orv::chooseTickLabelForm(c.first, c.step, c.end, c.digits);
        EXPECT_EQ(form.conversion, c.conversion);
        EXPECT_EQ(form.digits, c.formDigits);
        std::vector<std::string> texts;
        std::string previous;
        for (int k = 0; k < 1000; ++k) {
            double v = c.first + k * c.step;
            if (!(v < c.end)) break;
            if (std::fabs(v) < 0.01 * c.step) v = 0;
            char buffer[orv::kTickLabelBytes];
            const int64_t length = orv::formatTickLabel(buffer, v, form);
            ASSERT_GT(length, 0);
            ASSERT_LT(length, orv::kTickLabelBytes);
            const std::string text(buffer, size_t(length));
            EXPECT_NEAR(std::strtod(text.c_str(), nullptr), v, 1e-6 * c.step) << text;
            EXPECT_NE(text, previous);
            previous = text;
            texts.push_back(text);
        }
        EXPECT_GE(texts.size(), 2u);
        if (!c.texts.empty()) {
            EXPECT_EQ(texts, c.texts);
        }
    }
}

TEST(Ticks, LabelFormsOfDegenerateWalks) {
    // No label, a zero step, NaN or infinite values: the compact form.
    const double cases[][3] = {
        {0, 0, 1}, {1, -1, 5}, {kNaN, 1, 5}, {0, kNaN, 5}, {5, 1, 5},
        {0, std::numeric_limits<double>::infinity(), 5}, {1e300, 1e290, 1.5e300},
    };
    for (const auto& c : cases) {
        const orv::TickLabelForm form = orv::chooseTickLabelForm(c[0], c[1], c[2], 3);
        EXPECT_EQ(form.conversion, c[0] == 1e300 ? 'e' : 'K');
    }
    char buffer[orv::kTickLabelBytes];
    for (const char conversion : {'f', 'e', 'K'}) {
        for (const double v : {kNaN, std::numeric_limits<double>::infinity(), -1e308, 4.9e-324}) {
            const int64_t length = orv::formatTickLabel(buffer, v, {conversion, 16});
            EXPECT_GT(length, 0);
            EXPECT_LT(length, orv::kTickLabelBytes);
        }
    }
}

}  // namespace
