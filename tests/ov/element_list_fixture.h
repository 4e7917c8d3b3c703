#pragma once
// An OV block with one instance whose subplot 0 holds a given element list,
// and the hit test on it: the base of the hit-test fixtures. The derived
// fixture sets up `sp` (its scale) after calling SetUp.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "figures/element_kinds.h"
#include "figures/scale.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"
#include "ov/plot_list.h"

namespace ov_test {

struct Elem {
    int64_t kind, id, index;
    std::vector<double> payload;
};

class ElementListFixture : public ::testing::Test {
protected:
    static constexpr double kTol = 20;  // the hit tolerance of every device

    orv::OVMemory* memory = nullptr;
    void* block = nullptr;
    int64_t id = -1;
    orv::SubplotRecord sp{};
    orv::HitRecord h{};

    void SetUp() override {
        const int64_t size = 400000;
        block = std::malloc(size_t(size));
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(orv::createOVMemory(&memory, block, size, 0, 0, nullptr, 1), 0);
        ASSERT_EQ(orv::createInstance(&memory, &id), 0);
        orv::initScaleRecord(sp.scale);
        orv::clearHitRecord(&h);
    }
    void TearDown() override { std::free(block); }

    // The instance's list: subplot 0's start element, then the elements.
    void writeList(const std::vector<Elem>& elements) {
        orv::openPlotList(memory, id, 0, true);
        const double start = 0;
        ASSERT_EQ(orv::appendPlotElement(memory, orv::kPlotKindSubplotStart, -1, -1, &start, 1), 0);
        for (const Elem& e : elements)
            ASSERT_EQ(orv::appendPlotElement(memory, e.kind, e.id, e.index, e.payload.data(),
                                             int64_t(e.payload.size())),
                      0);
        ASSERT_EQ(orv::closePlotList(memory), 0);
    }
    // The list's data (good until the list changes).
    double* listData(int64_t* length = nullptr) {
        double* data = nullptr;
        int64_t n = 0;
        EXPECT_TRUE(orv::findElementList(memory, id, &data, &n));
        if (length) *length = n;
        return data;
    }
    bool hit(double px, double py, bool firstPress = false, bool* changed = nullptr) {
        return orv::hitTestElements(memory, id, 0, sp, px, py, kTol, false, firstPress, changed, &h);
    }
};

}  // namespace ov_test
