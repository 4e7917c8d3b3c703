// Complex-curve records of the Nyquist and Nichols plots.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/response/response.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "tests/ov/ov_runtime_fixture.h"

namespace {

intptr_t headlessWindow(orv::OVMemory** memory, int64_t instance, intptr_t) {
    orv::setInstanceRect(memory, instance, 0, 640, 0, 480);
    return 1;
}

class CurveRecords : public ovd_test::Runtime {
protected:
    void SetUp() override {
        Runtime::SetUp();
        zem::EngineContext* c = ctx();
        ASSERT_EQ(zem::registerBuiltinTable(c, orv::figureBuiltinTable(), 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(c, orv::plotsBuiltinTable(), 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(c, orv::responseBuiltinTable(), 0), 0);
        memory->createWindow = &headlessWindow;
    }

    std::vector<double> list() {
        int64_t length = 0;
        const double* data = orv::openPlotListForTest(memory, &length, nullptr);
        return data ? std::vector<double>(data, data + length) : std::vector<double>();
    }

    orv::ScaleRecord& scale0() {
        return orv::findInstance(memory, memory->handlerContext.instance)->subplots[0].scale;
    }
};

struct Record {
    int64_t kind, id, index;
    std::vector<double> payload;
};

std::vector<Record> records(const std::vector<double>& l) {
    std::vector<Record> out;
    size_t p = 0;
    while (p + 4 <= l.size()) {
        Record r{int64_t(l[p]), int64_t(l[p + 1]), int64_t(l[p + 2]), {}};
        const size_t n = size_t(l[p + 3]);
        r.payload.assign(l.begin() + long(p + 4), l.begin() + long(p + 4 + n));
        out.push_back(r);
        p += 4 + n;
    }
    EXPECT_EQ(p, l.size());
    return out;
}

TEST_F(CurveRecords, NyquistOfFirstOrderLag) {
    ASSERT_EQ(run("nyquist(1,[1 1])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 23);
    EXPECT_EQ(r[1].payload, std::vector<double>({0, 1, 1, 1, 1}));
    EXPECT_EQ(r[2].kind, 2);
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
        EXPECT_LE(w[i], w[i + 1]);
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

TEST_F(CurveRecords, ConstantSystemGivesAnEmptyCurve) {
    ASSERT_EQ(run("nyquist(2,1)"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].kind, 2);
    ASSERT_EQ(r[2].payload.size(), 9u);
    EXPECT_EQ(r[2].payload[8], 0);
}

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
    const double expected[6] = {2, c / q, 0, -s / q, 0, 1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[2].payload[9 + k], expected[k], 1e-15) << k;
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
        EXPECT_EQ(position, 2);
        for (size_t k = 0; k < l.size(); ++k) EXPECT_EQ(l[k], 12345.0) << capacity << " " << k;
    }
    // Nyquist asks for 800 d + 10 doubles.
    std::vector<double> l(12 + 1610 + 8, 12345.0);
    int64_t position = 0;
    orv::ResponseCall call{};
    call.ctx = ctx();
    call.list = l.data();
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
