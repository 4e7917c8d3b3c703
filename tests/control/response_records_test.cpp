// The records that the response plots write into the open plot list of a
// figure created at the prompt.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control/response/response.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/commands.h"
#include "ov/declarations.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"
#include "tests/control/control_fixture.h"

namespace {

class ResponseRecords : public control_test::ResponseRuntime {};

using control_test::Record;
using control_test::records;

TEST_F(ResponseRecords, BodeMagnitudeOfFirstOrderLag) {
    ASSERT_EQ(run("bodemag(1,[1 1])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].kind, 82);
    EXPECT_EQ(r[0].payload, std::vector<double>({0}));
    EXPECT_EQ(r[1].kind, 21);
    EXPECT_EQ(r[1].index, 1);
    EXPECT_EQ(r[1].payload, std::vector<double>({0, 1, 1, 1, 1}));
    EXPECT_EQ(r[2].kind, 1);
    ASSERT_EQ(r[2].payload.size(), 2u * 200 + 9);
    EXPECT_EQ(r[2].payload[8], 200);
    // A fresh linear axis: the estimate gives [0, 10].
    const double* x = &r[2].payload[9];
    const double* y = x + 200;
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[199], 10);
    for (int i = 0; i < 200; ++i) EXPECT_NEAR(y[i], 1 / std::sqrt(1 + x[i] * x[i]), 1e-12);
}

TEST_F(ResponseRecords, DiscreteBodeRecordCarriesTheSamplingPeriod) {
    ASSERT_EQ(run("dbodemag(1,[1 -0.5],0.1)"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 25);
    EXPECT_EQ(r[1].payload, std::vector<double>({0.1, 0, 1, 1, 1, -0.5}));
    // Linear axis: 0 .. pi/T; at pi/T the point is z = -1: 1/1.5.
    const double* x = &r[2].payload[9];
    EXPECT_NEAR(x[199], 10 * M_PI, 1e-12);
    EXPECT_NEAR(r[2].payload[9 + 200 + 199], 1 / 1.5, 1e-12);
    // A delay is ignored with a warning on fd 2, and the curve is still drawn.
    ovd_test::hostLog().err.clear();
    ASSERT_EQ(run("dbodemag(1,[1 -0.5],0.1,responseset('Delay',1))"), 0);
    EXPECT_EQ(ovd_test::hostLog().err, "Delay option is ignored for discrete-time responses.\n");
    EXPECT_EQ(records(list()).size(), 5u);
}

TEST_F(ResponseRecords, TwoRowsAndStateSpaceRecords) {
    ASSERT_EQ(run("step([1;2],[1 1;1 2],'r',id=4)"), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].kind, 36);
    EXPECT_EQ(r[1].id, 4);
    EXPECT_EQ(r[1].payload, std::vector<double>({0, 1, 1, 1, 1}));
    EXPECT_EQ(r[2].kind, 1);
    EXPECT_EQ(r[2].index, 1);
    EXPECT_EQ(r[2].payload[8], 203);
    EXPECT_EQ(r[3].kind, 36);
    EXPECT_EQ(r[3].index, 2);
    EXPECT_EQ(r[3].payload, std::vector<double>({0, 1, 2, 1, 2}));
    EXPECT_EQ(r[4].index, 2);
    // The last value of 2/(s + 2) over the span 10/2 = 5: 1 - e^-10.
    EXPECT_NEAR(r[4].payload.back(), 1 - std::exp(-10.0), 1e-12);

    ASSERT_EQ(run("clf; sigma([-1 0;0 -2],[1 0;0 1],[1 1],[0 0])"), 0) << ovd_test::hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].kind, 33);
    EXPECT_EQ(r[1].payload, std::vector<double>({2, 1, 2, -1, 0, 0, -2, 1, 0, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(r[2].kind, 1);
    EXPECT_EQ(r[3].kind, 1);
}

TEST_F(ResponseRecords, DiscreteStepPointLayouts) {
    // 1/(2z - 1) over [0, 3] at Ts = 1: y = 0, 0.5, 0.75, 0.875.
    struct Case {
        const char* style;
        std::vector<double> t, y;
    };
    const Case cases[] = {
        {"'-b'", {0, 0, 1, 2, 3}, {0, 0, 0.5, 0.75, 0.875}},
        {"plotset('Stairs',true)", {0, 0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 0, 0, 0.5, 0.5, 0.75, 0.75, 0.875}},
        {"'o'", {0, 1, 2, 3}, {0, 0.5, 0.75, 0.875}},
    };
    ASSERT_EQ(run("plot(1)"), 0);  // a figure, so that clf may run
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("clf; dstep(1,[2 -1],1,") + c.style + ",Range=[0 3])"), 0)
            << ovd_test::hostLog().err;
        const std::vector<Record> r = records(list());
        ASSERT_EQ(r.size(), 3u) << c.style;
        EXPECT_EQ(r[1].kind, 38);
        const size_t n = c.t.size();
        ASSERT_EQ(r[2].payload[8], double(n)) << c.style;
        ASSERT_EQ(r[2].payload.size(), 9 + 2 * n);
        EXPECT_EQ(std::vector<double>(r[2].payload.begin() + 9, r[2].payload.begin() + long(9 + n)), c.t) << c.style;
        EXPECT_EQ(std::vector<double>(r[2].payload.begin() + long(9 + n), r[2].payload.end()), c.y) << c.style;
    }
    // Stems from -2: the points before 0 are at rest; the stem base 0 joins
    // the automatic y range of data above 2.
    ASSERT_EQ(run("clf; dstep(1,[1 -0.5],1,plotset('Stems',true),Range=[-2 1],Offset=3)"), 0);
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r[2].payload[8], 4);
    EXPECT_EQ(std::vector<double>(r[2].payload.begin() + 9, r[2].payload.end()),
              std::vector<double>({-2, -1, 0, 1, 3, 3, 3, 4}));
    EXPECT_EQ(scale0().limitMin[orv::kAxisY], 0);
    // On a logarithmic y axis the stem base is 1.
    ASSERT_EQ(run("clf"), 0);
    scale0().scaleFlags |= orv::kScaleLogY;
    ASSERT_EQ(run("dstep(1,[1 -0.5],1,plotset('Stems',true),Range=[-2 1],Offset=3)"), 0);
    EXPECT_EQ(scale0().limitMin[orv::kAxisY], 1);
}

TEST_F(ResponseRecords, InitialStateRecord) {
    ASSERT_EQ(run("initial([-1 0;0 -2],[1 1],[1;2])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 43);
    EXPECT_EQ(r[1].payload, std::vector<double>({2, 1, -1, 0, 0, -2, 1, 1, 1, 2}));
    const size_t n = size_t(r[2].payload[8]);
    ASSERT_EQ(n, 203u);
    for (size_t i = 2; i < n; ++i) {
        const double t = r[2].payload[9 + i];
        EXPECT_NEAR(r[2].payload[9 + n + i], std::exp(-t) + 2 * std::exp(-2 * t), 1e-12);
    }
    ASSERT_EQ(run("clf; dinitial(0.5,1,1,2)"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> d = records(list());
    EXPECT_EQ(d[1].kind, 44);
    EXPECT_EQ(d[1].payload, std::vector<double>({1, 1, 1, 0.5, 1, 2}));
}

TEST_F(ResponseRecords, OverflowWritesNoCurve) {
    // A response whose records cannot fit in the plot memory fails with
    // 10001 and leaves no line record.
    ASSERT_EQ(run("plot(1:3)"), 0);
    const std::vector<double> before = list();
    EXPECT_EQ(run("dstep(1,[1 -0.5],1e-6,Range=[0 0.9])"), orv::kOvPlotOverflow);
    const std::vector<Record> r = records(list());
    for (size_t i = records(before).size(); i < r.size(); ++i) EXPECT_NE(r[i].kind, 1);
}

}  // namespace

namespace {

class ResponseWithoutWindows : public ovd_test::Runtime {
protected:
    void SetUp() override {
        Runtime::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::responseBuiltinTable(), 0), 0);
        memory->createWindow = nullptr;
    }
};

TEST_F(ResponseWithoutWindows, DrawingFailsButValuesComeBack) {
    EXPECT_EQ(run("bodemag(1,[1 1])"), orv::kOvCreateFigureUnsupported);
    EXPECT_EQ(run("initial(-1,1,2)"), orv::kOvCreateFigureUnsupported);
    int64_t length = 0;
    orv::openPlotListForTest(memory, &length, nullptr);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(run("[y,t]=step(1,[1 1]); m=bodemag(1,[1 1]);"), 0) << ovd_test::hostLog().err;
}

}  // namespace

namespace {

TEST_F(ResponseRecords, LogarithmicAxisGivesALogarithmicGrid) {
    ASSERT_EQ(run("plot(1)"), 0);
    scale0().scaleFlags |= orv::kScaleLogX;
    ovd_test::hostLog().err.clear();
    ASSERT_EQ(run("[m,w]=bodemag(1,[1 1]); disp(abs(w(1)-0.1)<1e-15); disp(abs(w(200)-10)<1e-15);"
                  "disp(abs(m(1)-1/sqrt(1.01))<1e-15); disp(max(abs(m-1./sqrt(1+w.^2)))<1e-12);"
                  "disp(abs(w(2)/w(1)-100^(1/199))<1e-12)"),
              0);
    EXPECT_EQ(ovd_test::hostLog().err, "true\ntrue\ntrue\ntrue\ntrue\n");
    // Given limits (mode 2 or more) fix the range of the next redraw.
    orv::setXYLimits(scale0(), 2, 4, 0, 1);
    ovd_test::hostLog().err.clear();
    ASSERT_EQ(run("[y,t]=step(1,[1 1]); disp([numel(t) t(1) t(end)])"), 0);
    EXPECT_EQ(ovd_test::hostLog().err, "       201         2         4\n");
}

}  // namespace

namespace {

std::vector<double> storedPlot(orv::OVMemory* memory, int64_t id) {
    double* data = nullptr;
    int64_t length = 0;
    EXPECT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
    return data ? std::vector<double>(data, data + length) : std::vector<double>();
}

TEST_F(ResponseRecords, DrawHandlersRecomputeOverTheShownRangeAlsoWhenSandboxed) {
    const int64_t id = newInstance({});
    int64_t header = 0, one = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "One", 3, &one), 0);
    addHandler(id, orv::kDeclDraw, {}, {}, "bodemag(1, [1 1])");
    ASSERT_EQ(orv::findDeclarationSection(memory, id, &header), 0);
    ASSERT_EQ(orv::setInstanceSandbox(memory, id, true), 0);
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << ovd_test::hostLog().err;
    ASSERT_EQ(orv::setSubplotFigure(&memory, id, 0, 0, one - header, true), 0);
    ASSERT_EQ(orv::redrawInstance(&memory, id), 0) << ovd_test::hostLog().err;
    std::vector<Record> r = records(storedPlot(memory, id));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 21);
    EXPECT_EQ(r[2].payload[9], 0);
    EXPECT_EQ(r[2].payload[9 + 199], 10);
    // Fixed x limits: the next redraw computes the curve over them.
    orv::setXYLimits(orv::findInstance(memory, id)->subplots[0].scale, 1, 2, 0, 1);
    ASSERT_EQ(orv::redrawInstance(&memory, id), 0) << ovd_test::hostLog().err;
    r = records(storedPlot(memory, id));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].payload[9], 1);
    EXPECT_EQ(r[2].payload[9 + 199], 2);
    EXPECT_NEAR(r[2].payload[9 + 200], 1 / std::sqrt(2.0), 1e-15);
}

TEST_F(ResponseRecords, DrawHandlerThatOutgrowsASmallBlockDrawsAfterGrowth) {
    TearDown();
    create(int64_t(512) << 10);
    ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::responseBuiltinTable(), 0), 0);
    const int64_t id = newInstance({});
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "F", 1, &pos), 0);
    // 100,001 samples as a line of 100,002 points: 200,017 words.
    addHandler(id, orv::kDeclDraw, {}, {}, "dstep(1, [1 -0.5], 1e-4, '-', Range=[0 10])");
    const int64_t sizeBefore = ovd_test::hostLog().size;
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << ovd_test::hostLog().err;
    EXPECT_GT(ovd_test::hostLog().size, sizeBefore);
    const std::vector<Record> r = records(storedPlot(memory, id));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 38);
    EXPECT_EQ(r[2].payload[8], 100002);
    EXPECT_EQ(r[2].payload.back(), 2);  // 1/(z - 0.5) settles at 2
}

}  // namespace

namespace {

TEST_F(ResponseRecords, LeadingZerosAreRemovedFromTheRecord) {
    ASSERT_EQ(run("step([0 1],[1 1])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].kind, 36);
    EXPECT_EQ(r[1].payload, std::vector<double>({0, 1, 1, 1, 1}));
    // A discrete state-space step: kind 42, T first, no input count.
    ASSERT_EQ(run("clf; dstep(0.5, 1, 1, 0, 2, Range=[0 2])"), 0) << ovd_test::hostLog().err;
    const std::vector<Record> d = records(list());
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1].kind, 42);
    EXPECT_EQ(d[1].payload, std::vector<double>({2, 1, 1, 0.5, 1, 1, 0}));
}

}  // namespace

namespace {

// The space test of the discrete responses counts the points of the final
// layout of every output (rest points before 0 included) and the samples
// computed behind the records: a list with exactly that room after the
// system-definition record refuses the curves, one word more accepts them.
TEST_F(ResponseRecords, DiscreteSpaceTestCountsEveryPointOfEveryOutput) {
    struct Case {
        const char* call;
        int64_t definition;  // words of the system-definition record
        int64_t words;       // line records + samples (+ the state of a state space)
    };
    const Case cases[] = {
        // Stems from -2: 4 points (21 words), 2 samples.
        {"dstep(1, [1 -0.5], 1, plotset('Stems', true), Range=[-2 1])", 10, 21 + 2},
        // Stairs from 0: 5 points (23 words), 2 samples.
        {"dstep(1, [1 -0.5], 1, plotset('Stairs', true), Range=[0 1])", 10, 23 + 2},
        // A line from -3: (-3, 0), (-1, 0), then 2 samples; two outputs of
        // 21 words, 2 x 2 samples and a state of 2 (twice).
        {"dstep([0.5 0; 0 0.5], [1; 1], [1 0; 0 1], [0; 0], 1, '-', Range=[-3 1])", 19, 42 + 4 + 4},
    };
    ASSERT_EQ(run("plot(1)"), 0);
    int64_t length = 0, capacity = 0;
    orv::openPlotListForTest(memory, &length, &capacity);
    ASSERT_GT(capacity, 1000);
    for (const Case& c : cases) {
        for (int64_t spare = 0; spare <= 1; ++spare) {
            // Fill the list to capacity - words - spare with plot records
            // of 13 + 2k words after the subplot start.
            const int64_t target = capacity - c.definition - c.words - spare;
            const int64_t loops = target > 5000 ? (target - 5000) / 2013 : 0;
            ASSERT_EQ(run("clf; for i = 1:" + std::to_string(loops) + ", plot(1:1000); end; plot(1)"),
                      0);
            orv::openPlotListForTest(memory, &length, nullptr);
            int64_t rest = target - length;
            std::string fill;
            if (rest % 2 == 0) {
                fill += "plot(1); ";
                rest -= 15;
            }
            fill += "plot(1:" + std::to_string((rest - 13) / 2) + ");";
            ASSERT_EQ(run(fill), 0) << ovd_test::hostLog().err;
            orv::openPlotListForTest(memory, &length, nullptr);
            ASSERT_EQ(length, target) << c.call;
            const int rc = run(c.call);
            if (spare == 0) {
                EXPECT_EQ(rc, orv::kOvPlotOverflow) << c.call;
                // The definition record stays (a redraw starts afresh); no curve.
                orv::openPlotListForTest(memory, &length, nullptr);
                EXPECT_EQ(length, target + c.definition) << c.call;
            } else {
                EXPECT_EQ(rc, 0) << c.call << ovd_test::hostLog().err;
            }
        }
    }
}

}  // namespace
