// The searches of the response plots end on any data, and stop when the
// host asks for a stop (Ctrl+C): the Nyquist and Nichols samplers, the
// frequency grid of the Bode plots and the root locus.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/response/response.h"
#include "engine/errors.h"
#include "figures/style.h"
#include "tests/control/control_fixture.h"

namespace {

// Counts the host's stop checks; answers "stop" from the stopAt-th on
// (never when stopAt < 0).
struct StopChecks {
    int64_t count = 0;
    int64_t stopAt = -1;
};

bool countStopCheck(zem::EngineContext*, intptr_t data) {
    StopChecks* s = reinterpret_cast<StopChecks*>(data);
    ++s->count;
    return s->stopAt >= 0 && s->count >= s->stopAt;
}

class SearchLimits : public control_test::ResponseRuntime {
protected:
    void watchStops(int64_t stopAt) {
        checks_ = StopChecks{0, stopAt};
        ctx()->abortCallback = countStopCheck;
        ctx()->abortData = reinterpret_cast<intptr_t>(&checks_);
    }

    // A call of a response callback that returns its values (no subplot).
    orv::ResponseCall callFor(const orv::ResponseSystem& sys, bool discrete) {
        list_.assign(200000, 0.0);
        position_ = 0;
        orv::ResponseCall call{};
        call.ctx = ctx();
        call.nargout = 3;
        call.list = list_.data();
        call.capacity = int64_t(list_.size());
        call.position = &position_;
        call.sys = &sys;
        call.discrete = discrete;
        call.t = 1;
        call.optionDepth = -1;
        call.styles = &style_;
        call.id = -1;
        call.index = 1;
        return call;
    }

    StopChecks checks_;
    std::vector<double> list_;
    int64_t position_ = 0;
    orv::DrawStyle style_ = orv::builtinDrawStyle();
};

TEST_F(SearchLimits, NyquistCurveWithAPoleNearMinusInfinityEnds) {
    // A pole near -3.7e298 maps to the end of the angle range: the sampler
    // once split the interval before it for ever.
    watchStops(-1);
    ASSERT_EQ(run("[x, y, w] = nyquist([-31.212778 0 -3], [1e-300 0.037245 0.632083 -243.800729]);"
                  " [p, m, f] = nichols([-31.212778 0 -3], [1e-300 0.037245 0.632083 -243.800729]);"),
              0)
        << ovd_test::hostLog().err;
}

TEST_F(SearchLimits, CurveOutsideTheWindowOverAHugeRangeEndsAtTheEvaluationLimit) {
    // H = 1e6 lies outside the window in one region everywhere, so every
    // point replaces the last and the budget never fills: the range of
    // 1e15 radians ends at the limit of 32 evaluations per point of the
    // budget (400) plus 100000, asked for a stop every 256 evaluations.
    watchStops(-1);
    ASSERT_EQ(run("[x, y, w] = dnyquist(1e6 * [1 -0.5], [1 -0.5], Range=[0 1e15]);"), 0)
        << ovd_test::hostLog().err;
    const int64_t evaluations = 32 * 400 + 100000;
    EXPECT_GE(checks_.count, evaluations / 256);
    EXPECT_LE(checks_.count, evaluations / 256 + 50);
    // The curve still ends with its end point.
    ovd_test::hostLog().err.clear();
    ASSERT_EQ(run("disp(w(end) == 1e15 && abs(x(end) - 1e6) < 1e-3)"), 0);
    EXPECT_EQ(ovd_test::hostLog().err, "true\n");
}

TEST_F(SearchLimits, StopRequestHaltsTheNyquistAndNicholsSamplers) {
    // 1/(z^40 - 0.5): the phase turns 40 times, far more than 256
    // evaluations.
    std::vector<double> den(41, 0.0);
    den[0] = 1;
    den[40] = -0.5;
    const double num[1] = {1};
    orv::ResponseSystem sys{};
    sys.num = num;
    sys.den = den.data();
    sys.numDegree = 0;
    sys.denDegree = 40;
    for (bool nichols : {false, true}) {
        watchStops(-1);
        orv::ResponseCall call = callFor(sys, true);
        EXPECT_EQ(nichols ? orv::nicholsResponse(call) : orv::nyquistResponse(call), 0);
        zem::dropValues(ctx(), 0, 3);
        EXPECT_GT(checks_.count, 0) << nichols;
        watchStops(1);
        call = callFor(sys, true);
        EXPECT_EQ(nichols ? orv::nicholsResponse(call) : orv::nyquistResponse(call),
                  zem::kErrHalted)
            << nichols;
        EXPECT_EQ(checks_.count, 1) << nichols;
    }
}

TEST_F(SearchLimits, StopRequestHaltsTheBodeGridOfAStateSpace) {
    const double a[4] = {0, 1, -2, -3}, b[2] = {0, 1}, c[2] = {1, 0}, d[1] = {0};
    orv::ResponseSystem sys{};
    sys.stateSpace = true;
    sys.a = a;
    sys.b = b;
    sys.c = c;
    sys.d = d;
    sys.n = 2;
    sys.m = 1;
    sys.p = 1;
    watchStops(1);
    orv::ResponseCall call = callFor(sys, false);
    call.nargout = 2;
    EXPECT_EQ(orv::computeFreqResponse(call, 'm'), zem::kErrHalted);
    EXPECT_EQ(checks_.count, 1);
    // Without a request the 200 points come out, each asked for a stop.
    watchStops(-1);
    call = callFor(sys, false);
    call.nargout = 2;
    EXPECT_EQ(orv::computeFreqResponse(call, 'm'), 0);
    EXPECT_EQ(checks_.count, 200);
}

TEST_F(SearchLimits, StopRequestHaltsTheRootLocus) {
    const double den[4] = {1, 3, 2, 0}, num[2] = {1, 4};
    std::vector<double> out(20000, 0.0);
    watchStops(1);
    EXPECT_EQ(orv::computeRlocusBranches(den, 3, num, 1, 0.02, -5, 5, -5, 5, out.data(),
                                         int64_t(out.size()), 5000, ctx()),
              -1);
    EXPECT_EQ(checks_.count, 1);
    // Asked before every root set; the same branches as without a context.
    watchStops(-1);
    const int64_t n = orv::computeRlocusBranches(den, 3, num, 1, 0.02, -5, 5, -5, 5, out.data(),
                                                 int64_t(out.size()), 5000, ctx());
    EXPECT_GE(checks_.count, 50);
    std::vector<double> again(out.size(), 0.0);
    ASSERT_EQ(orv::computeRlocusBranches(den, 3, num, 1, 0.02, -5, 5, -5, 5, again.data(),
                                         int64_t(again.size()), 5000),
              n);
    for (int64_t k = 0; k < n; ++k) EXPECT_EQ(out[size_t(k)], again[size_t(k)]) << k;
}

}  // namespace
