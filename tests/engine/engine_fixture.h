#pragma once
// A fresh engine in a heap block for each test.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"

namespace zem_test {

inline double nan() { return std::numeric_limits<double>::quiet_NaN(); }

class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(int64_t bytes = int64_t(1) << 20) : bytes_(bytes) {}
    void SetUp() override {
        block_.assign(size_t(bytes_ / 8), 0);
        ASSERT_EQ(zem::createEngine(block_.data(), bytes_, &ctx), 0);
    }
    // Snapshot of both stacks, for "left unchanged on failure" checks.
    std::vector<zem::Word> stacks() const {
        std::vector<zem::Word> v(ctx->descriptorBase, ctx->descriptorBase + ctx->descriptorTop);
        v.push_back(-12345);
        v.insert(v.end(), ctx->dataBase, ctx->dataBase + ctx->dataTop);
        return v;
    }
    // Real elements of the double matrix at a depth.
    std::vector<double> doubles(int64_t depth) {
        double* re = nullptr;
        int64_t count = 0;
        EXPECT_EQ(zem::getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, nullptr), 0);
        return std::vector<double>(re, re + count);
    }
    int64_t bytes_;
    std::vector<zem::Word> block_;
    zem::EngineContext* ctx = nullptr;
};

}  // namespace zem_test
