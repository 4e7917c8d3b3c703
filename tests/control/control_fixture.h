// The runtime fixture the response-plot tests share: a block with the
// figure, line-plot and response tables whose figures open a 640x480
// headless window, the open plot list cut into records, and the scale of
// the first subplot.

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "control/response/response.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"
#include "tests/ov/ov_runtime_fixture.h"

namespace control_test {

inline intptr_t headlessWindow(orv::OVMemory** memory, int64_t instance, intptr_t) {
    orv::setInstanceRect(memory, instance, 0, 640, 0, 480);
    return 1;
}

class ResponseRuntime : public ovd_test::Runtime {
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

// A record of a plot list: kind, id, index and the words after the count.
struct Record {
    int64_t kind, id, index;
    std::vector<double> payload;
};

// The records of a list, the subplot start included; the list must end
// exactly after the last.
inline std::vector<Record> records(const std::vector<double>& l) {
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

}  // namespace control_test
