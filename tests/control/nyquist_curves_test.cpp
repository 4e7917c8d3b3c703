// Complex-curve records of the Nyquist and Nichols plots.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control/response/response.h"
#include "figures/device.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "render/erlocus_image.h"
#include "tests/control/control_fixture.h"

namespace {

// Commands go through run(), and the tests read the plot list back with records(list()). Records
// of earlier commands in the same test stay in the list, so later checks index past them, and r[0]
// comes before the first command's own records.
class CurveRecords : public control_test::ResponseRuntime {};

using control_test::Record;
using control_test::records;

TEST_F(CurveRecords, NyquistOfFirstOrderLag) {
    ASSERT_EQ(run("nyquist(1,[1 1])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 23);
    // The system record holds the two degrees, 0 and 1, then the numerator 1 and the denominator
    // 1, 1.
    EXPECT_EQ(r[1].payload, std::vector<double>({0, 1, 1, 1, 1}));
    EXPECT_EQ(r[2].kind, 2);
    // Eight style words come first, then the point count in word 8, then three blocks of p values:
    // real part, imaginary part and frequency. That gives the 3p + 9 words checked below.
    const int64_t p = int64_t(r[2].payload[8]);
    ASSERT_GT(p, 10);
    ASSERT_EQ(r[2].payload.size(), size_t(3 * p + 9));
    const double* x = &r[2].payload[9];
    const double* y = x + p;
    const double* w = y + p;
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(w[0], 0);
    EXPECT_NEAR(x[p - 1], 0, 1e-15);
    EXPECT_NEAR(y[p - 1], 0, 1e-15);
    EXPECT_EQ(w[p - 1], INFINITY);
    for (int64_t i = 0; i + 1 < p; ++i) {
        // Equal neighbours are allowed because the infinite frequency may occur twice at the end
        // of the curve.
        EXPECT_LE(w[i], w[i + 1]);
        // An infinite w would turn the quotient for y into infinity over infinity, a NaN that no
        // tolerance accepts.
        if (std::isinf(w[i])) continue;  // theta = pi, then the end point
        // 1/(1 + jw) = (1 - jw)/(1 + w^2).
        EXPECT_NEAR(x[i], 1 / (1 + w[i] * w[i]), 1e-12);
        EXPECT_NEAR(y[i], -w[i] / (1 + w[i] * w[i]), 1e-12);
    }
    // The automatic limits take in the square [-5, 5] x [-5, 5] only.
    const orv::ScaleRecord& s = scale0();
    EXPECT_LE(s.limitMin[orv::kAxisX], -5);
    EXPECT_GE(s.limitMax[orv::kAxisX], 5);
    EXPECT_LE(s.limitMin[orv::kAxisY], -5);
    EXPECT_GE(s.limitMax[orv::kAxisY], 5);
}

// A system without dynamics still gets both of its records, but the curve stops after the count
// word, so a reader has to accept a count of 0 with no coordinates behind it.
TEST_F(CurveRecords, ConstantSystemGivesAnEmptyCurve) {
    ASSERT_EQ(run("nyquist(2,1)"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].kind, 2);
    ASSERT_EQ(r[2].payload.size(), 9u);
    EXPECT_EQ(r[2].payload[8], 0);
}

// The gain of 1/(s^2 + s) grows without bound as the frequency nears 0, so the limits must not
// simply follow the largest sample. The x axis is phase in radians: it approaches -pi at high
// frequency, hence the bound of -3.
TEST_F(CurveRecords, NicholsOfAnIntegratorKeepsFiniteLimits) {
    ASSERT_EQ(run("nichols(1,[1 1 0])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 24);
    EXPECT_EQ(r[2].kind, 2);
    const orv::ScaleRecord& s = scale0();
    EXPECT_TRUE(std::isfinite(s.limitMax[orv::kAxisY]));
    EXPECT_GE(s.limitMax[orv::kAxisY], 5);
    EXPECT_LE(s.limitMin[orv::kAxisX], -3.0);
}

TEST_F(CurveRecords, DiscreteKindsAndGivenFrequencies) {
    // Both commands add a system record and a curve record, which together with r[0] makes five.
    // Two given frequencies give 9 + 3 * 2 = 15 words per curve.
    ASSERT_EQ(run("dnyquist(1,[1 -0.5],[0 1]); dnichols(1,[1 -0.5],[0 1])"), 0)
        << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].kind, 27);
    EXPECT_EQ(r[3].kind, 28);
    // 1/(e^(jw) - 0.5) at w = 0 and 1.
    const double c = std::cos(1.0) - 0.5, s = std::sin(1.0), q = c * c + s * s;
    ASSERT_EQ(r[2].payload.size(), 15u);
    EXPECT_EQ(r[2].payload[8], 2);
    // The order is both real parts, both imaginary parts, then both frequencies. At w = 0 the
    // value is 1/(1 - 0.5) = 2, and at w = 1 it is the reciprocal of c + js, which is (c - js)/q.
    const double expected[6] = {2, c / q, 0, -s / q, 0, 1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[2].payload[9 + k], expected[k], 1e-15) << k;
    // With two points the phases sit in words 9 and 10 and the gains in 11 and 12, so these are
    // the values at w = 1. The gain is a plain magnitude, not decibels.
    EXPECT_NEAR(r[4].payload[10], std::atan2(-s, c), 1e-15);
    EXPECT_NEAR(r[4].payload[12], 1 / std::sqrt(q), 1e-15);
}

// A nearly full plot list: the Nichols sampler refuses before it writes.
TEST_F(CurveRecords, NicholsWithoutRoomLeavesTheCanary) {
    const double num[1] = {1}, den[3] = {1, 3, 2};
    orv::ResponseSystem sys{};
    sys.num = num;
    sys.den = den;
    sys.numDegree = 0;
    sys.denDegree = 2;
    const orv::DrawStyle style = orv::builtinDrawStyle();
    for (int64_t capacity : {4, 12, 16, 21}) {
        std::vector<double> l(size_t(capacity) + 8, 12345.0);
        int64_t position = 2;
        orv::ResponseCall call{};
        call.ctx = ctx();
        call.nargout = 0;
        call.list = l.data();
        call.capacity = capacity;
        call.position = &position;
        call.sys = &sys;
        call.optionDepth = -1;
        call.styles = &style;
        call.id = -1;
        call.index = 1;
        EXPECT_EQ(orv::nicholsResponse(call), orv::kOvPlotOverflow) << capacity;
        // A refusal must leave the write position where it was, or the list would seem to contain
        // a record that was never written.
        EXPECT_EQ(position, 2);
        for (size_t k = 0; k < l.size(); ++k) EXPECT_EQ(l[k], 12345.0) << capacity << " " << k;
    }
    // Nyquist asks for 800 d + 10 doubles.
    std::vector<double> l(12 + 1610 + 8, 12345.0);
    int64_t position = 0;
    orv::ResponseCall call{};
    call.ctx = ctx();
    call.list = l.data();
    // For degree 2 the request is 800 * 2 + 10 = 1610 doubles. The reported capacity of 1621 stays
    // one below 12 + 1610, while the buffer itself has 1630, so the refusal is tested right at the
    // edge.
    call.capacity = 12 + 1609;
    call.position = &position;
    call.sys = &sys;
    call.optionDepth = -1;
    call.styles = &style;
    call.id = -1;
    call.index = 1;
    EXPECT_EQ(orv::nyquistResponse(call), orv::kOvPlotOverflow);
    for (double v : l) EXPECT_EQ(v, 12345.0);
}

}  // namespace

namespace {

TEST_F(CurveRecords, RootLocusRecord) {
    ASSERT_EQ(run("rlocus(1,[1 2 0])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 47);
    // Degrees 0 and 2, then the numerator 1 and the denominator 1, 2, 0.
    EXPECT_EQ(r[1].payload, std::vector<double>({0, 2, 1, 1, 2, 0}));
    EXPECT_EQ(r[2].kind, 9);
    // Four style words, then two branches and the closing -1.
    const std::vector<double>& p = r[2].payload;
    // A branch is stored as its point count c, then c real parts, then c imaginary parts, so the
    // walk advances by 1 + 2c words. Unlike the curve records, this kind starts after four words.
    size_t at = 4;
    std::vector<double> starts;
    for (int b = 0; b < 2; ++b) {
        ASSERT_LT(at, p.size());
        const size_t c = size_t(p[at]);
        ASSERT_GE(c, 2u);
        starts.push_back(p[at + 1]);
        for (size_t k = 0; k < c; ++k) {
            // -den/num = -(s^2 + 2s) is real and not negative on the locus.
            const double x = p[at + 1 + k], y = p[at + 1 + c + k];
            // For s = x + jy the imaginary part of s^2 + 2s is 2xy + 2y and the real part is x^2 -
            // y^2 + 2x. A point belongs to the locus when the first vanishes and the negated
            // second, the gain, is at least 0.
            EXPECT_NEAR(-(2 * x * y + 2 * y), 0, 1e-9);
            EXPECT_GE(-(x * x - y * y + 2 * x), -1e-9);
        }
        at += 1 + 2 * c;
    }
    // Landing exactly one word before the end proves that both counts were right and that nothing
    // follows the terminator.
    ASSERT_EQ(at + 1, p.size());
    EXPECT_EQ(p[at], -1);
    // Branches start at the poles 0 and -2, where the gain is 0. Sorting keeps the test
    // independent of the order in which the branches are written.
    std::sort(starts.begin(), starts.end());
    EXPECT_NEAR(starts[0], -2, 1e-12);
    EXPECT_NEAR(starts[1], 0, 1e-12);
    // The automatic limits take in the poles.
    EXPECT_LE(scale0().limitMin[orv::kAxisX], -2);
}

TEST(RootMatching, GreedyPrefersTheSameHalfPlaneElseTheNearest) {
    // New roots 1 + j and 1 - j against previous points 1 - 0.9j and 1 + 0.9j.
    const double pRe[2] = {1, 1}, pIm[2] = {-0.9, 0.9};
    const double nRe[2] = {1, 1}, nIm[2] = {1, -1};
    int64_t assign[2] = {-1, -1};
    uint8_t used[2];
    double largest = 0;
    // Pairing within the half-planes costs 0.1 twice, so the returned total is 0.2 and the largest
    // single step is 0.1. Pairing by index would cost 1.9 twice.
    EXPECT_NEAR(orv::matchRootsGreedy(pRe, pIm, 2, nRe, nIm, 2, assign, used, &largest), 0.2,
                1e-15);
    EXPECT_EQ(assign[0], 1);
    EXPECT_EQ(assign[1], 0);
    EXPECT_NEAR(largest, 0.1, 1e-15);
    // Only a point in the other half-plane is left: the nearest pair is taken.
    const double qRe[1] = {2}, qIm[1] = {-0.5};
    const double mRe[1] = {2}, mIm[1] = {0.5};
    // The distance from 2 - 0.5j to 2 + 0.5j is 1, and the pair is still accepted: the half-plane
    // is a preference, not a condition.
    EXPECT_NEAR(orv::matchRootsGreedy(qRe, qIm, 1, mRe, mIm, 1, assign, used, &largest), 1.0,
                1e-15);
    EXPECT_EQ(assign[0], 0);
    // The optimal matching keeps conjugate roots on conjugate points.
    EXPECT_NEAR(orv::matchRootsOptimal(pRe, pIm, 2, nRe, nIm, 2, assign, used, &largest), 0.2,
                1e-15);
    EXPECT_EQ(assign[0], 1);
    EXPECT_EQ(assign[1], 0);
}

TEST(RootLocusBranches, TooLittleRoomGivesAnEmptySet) {
    const double den[3] = {1, 2, 0}, num[1] = {1};
    std::vector<double> out(26 * 2 + 21 + 9, 7.0);
    // The empty set is the terminator alone: a return value of 1 and -1 in the first word. A
    // reader that walks branches until -1 therefore needs no special case for it.
    EXPECT_EQ(orv::computeRlocusBranches(den, 2, num, 0, 0.02, -2, 2, -2, 2, out.data(),
                                         int64_t(out.size()), 1000),
              1);
    EXPECT_EQ(out[0], -1);
    // A numerator of higher degree exchanges the roles: branches start at its roots.
    std::vector<double> big(4000, 0.0);
    const double num2[3] = {1, 0, -4};
    const double den2[2] = {1, 1};
    // The numerator s^2 - 4 outranks the denominator s + 1, so the branches start at 2 and -2.
    // Word 0 is a point count and word 1 the first real part; its absolute value is compared
    // because either root may come first.
    const int64_t n = orv::computeRlocusBranches(den2, 1, num2, 2, 0.02, -5, 5, -5, 5,
                                                 big.data(), 4000, 2000);
    ASSERT_GT(n, 3);
    const double s0 = big[1];
    EXPECT_NEAR(std::fabs(s0), 2, 1e-12);
}

}  // namespace

namespace {

TEST_F(CurveRecords, PlotRootsRecords) {
    ASSERT_EQ(run("plotroots([1 3 2])"), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 45);
    EXPECT_EQ(r[1].id, -1);
    EXPECT_EQ(r[1].index, 1);
    // The polynomial record is the degree followed by its coefficients, highest power first.
    EXPECT_EQ(r[1].payload, std::vector<double>({2, 1, 3, 2}));
    EXPECT_EQ(r[2].kind, 1);
    // Two roots take 8 style words, the count, two real parts and two imaginary parts: 13 words.
    ASSERT_EQ(r[2].payload.size(), 13u);
    orv::DrawStyle st{};
    orv::readStyleWords(r[2].payload.data(), &st);
    EXPECT_EQ(st.marker, 'x');
    // The roots are separate points, so the style asks for markers without a connecting line.
    EXPECT_EQ(st.lineStyle, 0);
    EXPECT_EQ(r[2].payload[8], 2);
    std::vector<double> x(r[2].payload.begin() + 9, r[2].payload.begin() + 11);
    // The order of the roots is left open, so they are sorted before the comparison.
    std::sort(x.begin(), x.end());
    EXPECT_NEAR(x[0], -2, 1e-12);
    EXPECT_NEAR(x[1], -1, 1e-12);
    EXPECT_EQ(r[2].payload[11], 0);
    EXPECT_EQ(r[2].payload[12], 0);
    EXPECT_LE(scale0().limitMin[orv::kAxisX], -2);
}

TEST_F(CurveRecords, PlotRootsRowsLeadingZerosComplexAndId) {
    // Every matrix row is a polynomial of its own and yields two records with the row number as
    // index. Leading zeros are dropped, so 0 0 1 1 becomes degree 1, while the trailing zeros of 1
    // -1 0 0 are kept and give a double root at 0, hence three points.
    ASSERT_EQ(run("plotroots([0 0 1 1; 1 -1 0 0], 'r', 7)"), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].payload, std::vector<double>({1, 1, 1}));
    EXPECT_EQ(r[1].id, 7);
    EXPECT_EQ(r[2].payload[8], 1);
    EXPECT_NEAR(r[2].payload[9], -1, 1e-12);
    EXPECT_EQ(r[3].index, 2);
    EXPECT_EQ(r[3].payload, std::vector<double>({3, 1, -1, 0, 0}));
    EXPECT_EQ(r[4].payload[8], 3);
    // Complex coefficients use a different record kind, whose degree is followed by two words per
    // coefficient. The list already holds five records, so this command's pair is r[5] and r[6].
    ASSERT_EQ(run("plotroots([1j 1])"), 0) << ovd_test::hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[5].kind, 46);
    EXPECT_EQ(r[5].payload, std::vector<double>({1, 0, 1, 1, 0}));
    // The root of j s + 1: s = j.
    EXPECT_NEAR(r[6].payload[9], 0, 1e-12);
    EXPECT_NEAR(r[6].payload[10], 1, 1e-12);
    // A row of zeros: degree 0 and no point; one column: nothing.
    ASSERT_EQ(run("plotroots([0 0]); plotroots(5)"), 0);
    r = records(list());
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[7].payload, std::vector<double>({0, 0}));
    EXPECT_EQ(r[8].payload[8], 0);
    // The id is the last argument accepted, so a fourth one is an error, and text is refused as a
    // coefficient matrix.
    EXPECT_EQ(run("plotroots([1 1], 'r', 3, 4)"), zem::kErrTooManyArgin);
    EXPECT_EQ(run("plotroots('ab')"), zem::kErrWrongType);
}

}  // namespace

namespace {

TEST_F(CurveRecords, LsimRecords) {
    ASSERT_EQ(run("dlsim(1,[1 -0.5],[1 1 1 1],1)"), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kind, 1);
    EXPECT_EQ(r[1].index, 1);
    // Skips the eight style words, leaving the count, the times and the outputs. The recursion
    // y[k+1] = 0.5 y[k] + 1 from 0 gives 0, 1, 1.5, 1.75.
    const std::vector<double> tail(r[1].payload.begin() + 8, r[1].payload.end());
    EXPECT_EQ(tail, std::vector<double>({4, 0, 1, 2, 3, 0, 1, 1.5, 1.75}));
    // Two outputs: records with index 1 and 2.
    ASSERT_EQ(run("dlsim([0.5 0; 0 0.25],[1;1],eye(2),[0;0],[1 1 1],1)"), 0)
        << ovd_test::hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].index, 1);
    EXPECT_EQ(r[3].index, 2);
    // The second state follows x[k+1] = 0.25 x[k] + 1, so the output reads 0, 1, 1.25.
    EXPECT_EQ(std::vector<double>(r[3].payload.begin() + 8, r[3].payload.end()),
              std::vector<double>({3, 0, 1, 2, 0, 1, 1.25}));
    // Ts = 0: a record with no point.
    ASSERT_EQ(run("dlsim(1,[1 -0.5],[1 1],0)"), 0);
    r = records(list());
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[4].payload.size(), 9u);
    EXPECT_EQ(r[4].payload[8], 0);
    // A zoomed far away range: refused at once, no record.
    EXPECT_EQ(run("lsim(-1,1,1,0,(0:0.1:10)',0:0.1:10,Range=[1000 1000.001])"),
              zem::kErrObjTooLarge);
    EXPECT_EQ(records(list()).size(), 5u);
}

}  // namespace

namespace {

TEST_F(CurveRecords, HybridStepOfFirstOrderLag) {
    // The arguments are the discrete numerator and denominator, the sampling period, then the
    // continuous numerator and denominator. A discrete part of 1 passes the step on unchanged, so
    // the plain step response of 1/(s + 1) is expected.
    ASSERT_EQ(run("hstep(1,1,1,1,[1 1])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kind, 1);
    const std::vector<double>& p = r[1].payload;
    // (0,0), (0,0), then 1 - e^-t every 0.1 up to 20.
    ASSERT_EQ(p[8], 203);
    const double* x = &p[9];
    const double* y = x + 203;
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(y[1], 0);
    for (int k = 0; k <= 200; ++k) {
        EXPECT_NEAR(x[2 + k], 0.1 * k, 1e-12);
        EXPECT_NEAR(y[2 + k], 1 - std::exp(-0.1 * k), 1e-12) << k;
    }
}

TEST_F(CurveRecords, HybridStepRowsIdsAndScaledDenominator) {
    // Two discrete rows give two lines. The given id counts up with the row, 5 then 6, and the
    // index starts at 1.
    ASSERT_EQ(run("hstep([1;1],[1;2],1,1,[1 1],id=5)"), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].id, 5);
    EXPECT_EQ(r[1].index, 1);
    EXPECT_EQ(r[2].id, 6);
    EXPECT_EQ(r[2].index, 2);
    // 1/2 of the first line.
    for (size_t k = 9 + 203; k < r[1].payload.size(); ++k)
        EXPECT_NEAR(r[2].payload[k], r[1].payload[k] / 2, 1e-12);
    // dend = [2 -1] equals [1 -0.5] with numd halved.
    ASSERT_EQ(run("hstep(1,[2 -1],1,1,[1 1]); hstep(0.5,[1 -0.5],1,1,[1 1])"), 0);
    r = records(list());
    ASSERT_EQ(r.size(), 5u);
    ASSERT_EQ(r[3].payload.size(), r[4].payload.size());
    for (size_t k = 8; k < r[3].payload.size(); ++k)
        EXPECT_NEAR(r[3].payload[k], r[4].payload[k], 1e-12);
}

TEST_F(CurveRecords, HybridStepRefusesBadPeriodsAndEmptyRanges) {
    // Puts something into the list first, so that the count taken next can show that the refused
    // calls add nothing.
    ASSERT_EQ(run("plot(1:3)"), 0);
    const size_t before = records(list()).size();
    EXPECT_EQ(run("hstep(1,1,0,1,[1 1])"), zem::kErrBadArg);
    EXPECT_EQ(run("hstep(1,1,Inf,1,[1 1])"), zem::kErrBadArg);
    EXPECT_EQ(run("hstep(1,1,NaN,1,[1 1])"), zem::kErrBadArg);
    EXPECT_EQ(run("hstep(1,1,-1,1,[1 1])"), zem::kErrBadArg);
    EXPECT_EQ(records(list()).size(), before);
    // A fixed axis that ends before 0: no sample, and no write past the list.
    orv::setXYLimits(scale0(), -5, -3, 0, 1);
    ASSERT_EQ(run("hstep(1,1,1,1,[1 1])"), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), before + 1);
    EXPECT_EQ(r.back().payload[8], 2);
    // A fixed axis showing 3 to 4: M = 200, samples from time 3 on.
    orv::setXYLimits(scale0(), 3, 4, 0, 1);
    ASSERT_EQ(run("hstep(1,1,1,1,[1 1])"), 0) << ovd_test::hostLog().err;
    r = records(list());
    const std::vector<double>& p = r.back().payload;
    const int64_t n = int64_t(p[8]);
    // M intervals give 201 samples, 0.005 apart, and here the two leading points are absent. The
    // outputs begin at word 9 + n, so p[9 + n] belongs to time 3.
    ASSERT_EQ(n, 201);
    EXPECT_NEAR(p[9], 3, 1e-12);
    EXPECT_NEAR(p[9 + 200], 4, 1e-12);
    EXPECT_NEAR(p[9 + n], 1 - std::exp(-3.0), 1e-12);
}

TEST_F(CurveRecords, HybridStepOverAZeroSpan) {
    // Every pole at the origin (z = 1 on the discrete side): the estimated
    // span is 0 and spans no period; the line has its two leading points and
    // the sample at 0.
    ASSERT_EQ(run("hstep(1,[1 -1],1,1,[1 0])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].payload[8], 3);
}

}  // namespace

namespace {

// Covers the element's layout, its effect on the axis limits and the argument checks. The layout
// is n, the n + 1 coefficients, the n x n matrix and a threshold count, followed by thresholds and
// colours when there are some.
TEST_F(CurveRecords, ErlocusElementAndLimits) {
    // erlocus creates no figure.
    EXPECT_EQ(run("erlocus([1 0 0],eye(2))"), zem::kErrBadContext);
    // The point lies away from the origin, so the limit checks below show that erlocus itself
    // brings x = 0 into view.
    ASSERT_EQ(run("plot(5,5)"), 0);
    ASSERT_EQ(run("erlocus([1 0 0],eye(2))"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].kind, 48);
    EXPECT_EQ(r[2].id, -1);
    EXPECT_EQ(r[2].index, 1);
    EXPECT_EQ(r[2].payload, std::vector<double>({2, 1, 0, 0, 1, 0, 0, 1, 0}));
    EXPECT_LE(scale0().limitMin[orv::kAxisX], 0);
    EXPECT_GE(scale0().limitMax[orv::kAxisX], 0);
    // Thresholds squared and colour bytes.
    ASSERT_EQ(run("erlocus([1 2 1],eye(2),[0.5 1],[1 0 0; 0 1 0])"), 0);
    const std::vector<Record> r2 = records(list());
    ASSERT_EQ(r2.size(), 4u);
    const std::vector<double>& p = r2[3].payload;
    // For n = 2 the thresholds' count is word 8. Two squared thresholds follow, and the six colour
    // bytes share one double, so the record has 12 words.
    ASSERT_EQ(p.size(), 2u * 3 + 2 + 1 + 3);
    EXPECT_EQ(p[8], 2);
    EXPECT_EQ(p[9], 0.25);
    EXPECT_EQ(p[10], 1);
    uint8_t bytes[8];
    // The colour bytes are packed into the storage of a double, so they are copied out as raw
    // bytes and not converted as a number. The last two of the eight are padding and stay
    // unchecked.
    std::memcpy(bytes, &p[11], 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), std::vector<uint8_t>({255, 0, 0, 0, 255, 0}));
    // Thresholds without colours are refused, as are colours without three columns, a column of
    // coefficients and a matrix that does not fit the polynomial. A constant with an empty matrix
    // succeeds but draws nothing, so the count stays at 4.
    EXPECT_EQ(run("erlocus([1 0 0],eye(2),[1 2])"), zem::kErrTooManyArgin);
    EXPECT_EQ(run("erlocus([1 0 0],eye(2),[1 2],[1 0; 0 1])"), zem::kErrBadSize);
    EXPECT_EQ(run("erlocus([1; 0; 0],eye(2))"), zem::kErrNonRowVector);
    EXPECT_EQ(run("erlocus([1 0 0],ones(2,3))"), zem::kErrIncompSize);
    ASSERT_EQ(run("erlocus(3,[])"), 0);
    EXPECT_EQ(records(list()).size(), 4u);
}

}  // namespace


namespace {

// The renderer's reading of the element erlocus writes.
class Renderer : public control_test::ResponseRuntime {};

TEST_F(Renderer, ErlocusRecordDecodesToTheArgumentsOfTheCommand) {
    ASSERT_EQ(run("plot(5,5)"), 0);
    struct Case {
        const char* command;
        std::vector<double> p, m, thresholds;
        std::vector<uint8_t> colours;
    };
    // Covers the element without thresholds and with one or three of them. Three colours take 9
    // bytes, which no longer fit into one double. A component of 0.5 becomes 127, as 127.5 is cut
    // down. The threshold is written as 0.1 * 0.1 because the comparison is exact and that product
    // differs from 0.01 in its last bits.
    const Case cases[] = {
        {"erlocus([1 2 1],[2 1; 1 3])", {1, 2, 1}, {2, 1, 1, 3}, {}, {}},
        {"erlocus([1 0 -1 5],eye(3),[0.5 1 3],[1 0 0; 0 1 0; 0 0 0.5])",
         {1, 0, -1, 5},
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         {0.25, 1, 9},
         {255, 0, 0, 0, 255, 0, 0, 0, 127}},
        {"erlocus([2 1],4,0.1,[0.2 0.4 0.6])", {2, 1}, {4}, {0.1 * 0.1}, {51, 102, 153}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.command), 0) << c.command << ovd_test::hostLog().err;
        const std::vector<Record> r = records(list());
        // The list grows with every case, so the newest element is the last record.
        ASSERT_EQ(r.back().kind, 48) << c.command;
        const std::vector<double>& w = r.back().payload;
        orv::ErlocusPieces e{};
        ASSERT_TRUE(orv::decodeErlocusPayload(w.data(), int64_t(w.size()), &e)) << c.command;
        const int64_t n = int64_t(c.p.size()) - 1;
        EXPECT_EQ(e.n, n) << c.command;
        EXPECT_EQ(std::vector<double>(e.p, e.p + n + 1), c.p) << c.command;
        EXPECT_EQ(std::vector<double>(e.m, e.m + n * n), c.m) << c.command;
        ASSERT_EQ(e.c, int64_t(c.thresholds.size())) << c.command;
        // Without thresholds there is nothing behind the count, so the two pointers are not read.
        if (e.c == 0) continue;
        EXPECT_EQ(std::vector<double>(e.thresholds, e.thresholds + e.c), c.thresholds) << c.command;
        EXPECT_EQ(std::vector<uint8_t>(e.colours, e.colours + 3 * e.c), c.colours) << c.command;
    }
}

}  // namespace
