#pragma once
// Pushing and reading numeric values for the tests of the matrix,
// transposition, elementary and trigonometric builtins.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/engine_fixture.h"

namespace zem_test {

constexpr double kPi = 3.141592653589793;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A numeric value read back: its dims, real and imaginary parts (empty
// imaginary part for a real value).
struct MatrixValue {
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;
    bool complex = false;
};

class MathTest : public EngineTest {
public:
    zem::EngineContext* context() { return ctx; }

protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A marker below the arguments, to check how many values remain.
        ASSERT_EQ(zem::pushRealScalar(ctx, -777), 0);
    }

public:
    // Pushes a double matrix given row by row; a non-empty im makes it complex.
    void push(int64_t rows, int64_t cols, std::vector<double> re, std::vector<double> im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, cols, &r, im.empty() ? nullptr : &i), 0);
        ASSERT_EQ(int64_t(re.size()), rows * cols);
        if (!re.empty()) std::memcpy(r, re.data(), re.size() * 8);
        if (!im.empty()) std::memcpy(i, im.data(), im.size() * 8);
    }
    void pushScalar(double re, double im = 0, bool complex = false) {
        if (complex) {
            push(1, 1, {re}, {im});
        } else {
            push(1, 1, {re});
        }
    }
    // An N-D double array given in element order.
    void pushArray(std::vector<int64_t> dims, std::vector<double> re, std::vector<double> im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(zem::pushNewArray(ctx, int64_t(dims.size()), dims.data(), &r,
                                    im.empty() ? nullptr : &i),
                  0);
        if (!re.empty()) std::memcpy(r, re.data(), re.size() * 8);
        if (!im.empty()) std::memcpy(i, im.data(), im.size() * 8);
    }
    void pushSingle(std::vector<int64_t> dims, std::vector<float> values) {
        float* r = nullptr;
        ASSERT_EQ(zem::pushNewSingleArray(ctx, int64_t(dims.size()), dims.data(), &r, nullptr), 0);
        std::memcpy(r, values.data(), values.size() * 4);
    }
    void pushInt8(std::vector<int64_t> dims, std::vector<int8_t> values) {
        void* p = nullptr;
        ASSERT_EQ(zem::pushIntegerArray(ctx, int64_t(dims.size()), dims.data(), 1, 0, &p), 0);
        std::memcpy(p, values.data(), values.size());
    }

    // Values above the marker.
    int64_t results() const { return ctx->descriptorTop / 3 - 1; }

    MatrixValue top(int64_t depth = 0) {
        MatrixValue v;
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        int64_t count = 0;
        double* re = nullptr;
        double* im = nullptr;
        EXPECT_EQ(zem::getDoubleArray(ctx, depth, &ndims, &dims, &count, &re, &im), 0);
        v.dims.assign(dims, dims + ndims);
        v.re.assign(re, re + count);
        if (im) {
            v.complex = true;
            v.im.assign(im, im + count);
        }
        return v;
    }

    // Checks one result above the marker: its dims and values (exactly, or
    // within tol relative to max(1, |expected|)).
    void expectTop(std::vector<int64_t> dims, std::vector<double> re, std::vector<double> im = {},
                   double tol = 0) {
        EXPECT_EQ(results(), 1);
        const MatrixValue v = top();
        EXPECT_EQ(v.dims, dims);
        EXPECT_EQ(v.complex, !im.empty());
        compare(v.re, re, tol);
        if (!im.empty()) compare(v.im, im, tol);
    }

    static void compare(const std::vector<double>& got, const std::vector<double>& want,
                        double tol) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            if (std::isnan(want[k])) {
                EXPECT_TRUE(std::isnan(got[k])) << "element " << k << " is " << got[k];
            } else if (tol == 0 || std::isinf(want[k])) {
                EXPECT_EQ(got[k], want[k]) << "element " << k;
            } else {
                const double scale = std::fabs(want[k]) > 1 ? std::fabs(want[k]) : 1.0;
                EXPECT_NEAR(got[k], want[k], tol * scale) << "element " << k;
            }
        }
    }
};

}  // namespace zem_test
