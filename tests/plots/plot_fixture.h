// The runtime fixture the plot tests share: a block with the line-plot
// table and the tables a test names, figures that open counted headless
// windows, typed commands whose plot list stays open, readers of that list
// and of the current scale, and a limited-room check with canary words.

#pragma once

#include "tests/ov/ov_runtime_fixture.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "figures/plot_memory.h"
#include "ov/declarations.h"
#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"

namespace plots_test {

inline intptr_t openWindow(orv::OVMemory**, int64_t, intptr_t) {
    ++ovd_test::hostLog().windows;
    return 1000 + ovd_test::hostLog().windows;
}

class PlotRuntime : public ovd_test::Runtime {
protected:
    // Makes the block and registers the line-plot table, then each table.
    void setUpPlots(std::initializer_list<const zem::BuiltinRecord*> tables) {
        Runtime::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::plotsBuiltinTable(), 0), 0);
        for (const zem::BuiltinRecord* table : tables) ASSERT_EQ(zem::registerBuiltinTable(ctx(), table, 0), 0);
        memory->createWindow = openWindow;
    }

    // Runs a line as a typed command whose plot list stays open afterwards.
    int typed(const std::string& line) {
        ovd_test::hostLog().err.clear();
        EXPECT_EQ(orv::bindCurrentInstance(&memory), 0);
        return run(line);
    }

    // Runs a command in a new block: its code; the list stays open.
    int fresh(const std::string& line) {
        TearDown();
        SetUp();
        return typed(line);
    }

    std::vector<double> list() {
        int64_t length = 0;
        const double* data = orv::openPlotListForTest(memory, &length, nullptr);
        return data == nullptr ? std::vector<double>{} : std::vector<double>(data, data + length);
    }

    orv::OVInstance& instance() { return *orv::findInstance(memory, memory->currentInstance); }
    orv::ScaleRecord& scale(int64_t subplot = 0) { return instance().subplots[subplot].scale; }

    static uint64_t bits(double v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, 8);
        return b;
    }

    // Sets the room of the open list to the words written plus spare and
    // puts canary words after it; canariesIntact() tells whether they are.
    void limitRoom(int64_t spare) {
        int64_t length = 0, capacity = 0;
        double* data = const_cast<double*>(orv::openPlotListForTest(memory, &length, &capacity));
        ASSERT_NE(data, nullptr);
        room_ = length + spare;
        ASSERT_LT(room_ + 8, capacity);
        memory->plotWriteRoom = room_;
        for (int64_t i = 0; i < 8; ++i) data[room_ + i] = 12345.0 + double(i);
    }
    bool canariesIntact() {
        int64_t length = 0;
        const double* data = orv::openPlotListForTest(memory, &length, nullptr);
        for (int64_t i = 0; i < 8; ++i)
            if (data[room_ + i] != 12345.0 + double(i)) return false;
        return true;
    }
    int64_t room_ = 0;

    // A sandboxed instance whose figures "One" and "Two" draw with the
    // handlers first and second in a 1-by-2 subplot grid: its id and its
    // plot block after a redraw.
    void drawSandboxedPair(const std::string& first, const std::string& second, int64_t* instance,
                           std::vector<double>* out) {
        const int64_t id = newInstance({});
        *instance = id;
        int64_t header = 0, one = 0, two = 0;
        ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "One", 3, &one), 0);
        addHandler(id, orv::kDeclDraw, {}, {}, first);
        ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "Two", 3, &two), 0);
        addHandler(id, orv::kDeclDraw, {}, {}, second);
        ASSERT_EQ(orv::findDeclarationSection(memory, id, &header), 0);
        ASSERT_EQ(orv::setInstanceSandbox(memory, id, true), 0);
        ASSERT_EQ(orv::initInstance(&memory, id), 0) << ovd_test::hostLog().err;
        orv::setSubplotGrid(&memory, id, 1, 2);
        ASSERT_EQ(orv::setSubplotFigure(&memory, id, 0, 0, one - header, true), 0);
        ASSERT_EQ(orv::setSubplotFigure(&memory, id, 0, 1, two - header, true), 0);
        ASSERT_EQ(orv::redrawInstance(&memory, id), 0) << ovd_test::hostLog().err;
        double* data = nullptr;
        int64_t length = 0;
        ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
        out->assign(data, data + length);
    }
};

}  // namespace plots_test
