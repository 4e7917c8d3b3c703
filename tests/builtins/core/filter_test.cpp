// Convolution, polynomial division and addition, and the digital filter,
// against hand-computed results.

#include "builtins/core/filter.h"

#include <functional>
#include <string>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// The tests push operands in call order, call one builtin and compare the values left on the
// stack. Comparison is exact: the inputs are small integers and binary fractions such as 0.5,
// whose results a double holds without rounding.
class FilterTest : public ArrayTest {
protected:
    void col(std::vector<double> values) { matrix(int64_t(values.size()), 1, values); }
    void ones(int64_t rows, int64_t columns) {
        matrix(rows, columns, std::vector<double>(size_t(rows * columns), 1.0));
    }
    // Checks the double value at depth: dims and real (and imaginary) parts.
    void expectMatrix(int64_t depth, std::vector<int64_t> dims, std::vector<double> re,
                      std::vector<double> im = {}) {
        EXPECT_EQ(dimsOf(depth), dims);
        // With no expected values only the dims are compared, which is what the rows with a 0-by-0
        // result use.
        if (re.empty()) return;
        EXPECT_EQ(reals(depth), re);
        // An empty im demands a real result. A complex one needs its zeros written out, as in i*i,
        // which is expected as {-1} with {0}.
        EXPECT_EQ(imags(depth), im);
    }
};

// Shared by the conv, conv2, filter and addpol tables. When rc is not 0 the loops stop after
// comparing the return code, so dims, re and im are left empty.
struct Case {
    const char* name;
    std::function<void()> push;
    int64_t nargin;
    int rc;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;
};

// The third argument is either a shape name or a dimension. Names are accepted in full or as one
// letter, so "s" and "valid" work while the prefix "fu" is an unknown option.
TEST_F(FilterTest, Conv) {
    // The full product of [1 2] and [1 3] is 1, 3 + 2, 6. The "same" part starts (nb - 1)/2 places
    // in, rounded down, for a second operand of length nb: [1 2 3] with [1 1] has the full result
    // 1 3 5 3 and keeps 1 3 5, while with [1 1 1] it has 1 3 6 5 3 and keeps 3 6 5. "valid" keeps
    // only places where the second operand overlaps completely, and is empty if that one is
    // longer.
    const std::vector<Case> cases = {
        {"product", [&] { row({1, 2}); row({1, 3}); }, 2, 0, {1, 3}, {1, 5, 6}, {}},
        {"same", [&] { row({1, 2, 3}); row({1, 1}); text("same"); }, 3, 0, {1, 3}, {1, 3, 5}, {}},
        {"same odd", [&] { row({1, 2, 3}); row({1, 1, 1}); text("s"); }, 3, 0, {1, 3}, {3, 6, 5}, {}},
        {"valid", [&] { row({1, 2, 3}); row({1, 1}); text("valid"); }, 3, 0, {1, 2}, {3, 5}, {}},
        {"valid empty", [&] { row({1, 2}); row({1, 2, 3}); text("v"); }, 3, 0, {0, 0}, {}, {}},
        {"full by empty name", [&] { row({1, 2}); row({1, 3}); text(""); }, 3, 0, {1, 3}, {1, 5, 6}, {}},
        {"column reused", [&] { row({1, 2, 3}); col({1, 1}); }, 2, 0, {2, 3}, {1, 2, 3, 1, 2, 3}, {}},
        {"columns", [&] { col({1, 2}); col({1, 3}); }, 2, 0, {3, 1}, {1, 5, 6}, {}},
        {"empty operand", [&] { empty(); row({1, 2}); }, 2, 0, {0, 0}, {}, {}},
        {"dim 2 of matrices", [&] { matrix(2, 2, {1, 2, 3, 4}); row({1, 1}); scalar(2); }, 3, 0,
         {2, 3}, {1, 3, 2, 3, 7, 4}, {}},
        {"complex", [&] { matrix(1, 2, {1, 0}, {0, 1}); row({1, 1}); }, 2, 0, {1, 3}, {1, 1, 0},
         {0, 1, 1}},
        {"both complex", [&] { matrix(1, 1, {0}, {1}); matrix(1, 1, {0}, {1}); }, 2, 0, {1, 1},
         {-1}, {0}},
        {"bad shape", [&] { row({1, 2}); row({1, 2}); text("x"); }, 3, zem::kErrUnknownOpt, {}, {}, {}},
        {"prefix shape", [&] { row({1, 2}); row({1, 2}); text("fu"); }, 3, zem::kErrUnknownOpt, {}, {}, {}},
        {"dim 3", [&] { row({1, 2}); row({1, 2}); scalar(3); }, 3, zem::kErrBadDim, {}, {}, {}},
        {"sizes", [&] { matrix(2, 2, {1, 2, 3, 4}); matrix(2, 3, {1, 2, 3, 4, 5, 6}); }, 2,
         zem::kErrIncompSize, {}, {}, {}},
        {"not a matrix", [&] { text("ab"); row({1}); }, 2, zem::kErrWrongType47, {}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::conv(ctx, k.nargin), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        expectMatrix(0, k.dims, k.re, k.im);
    }
}

// Unlike conv, the third argument can only be a shape, so a number there is a wrong type. The
// empty cases are not symmetric: an empty B returns A unchanged, but an empty A gives an empty
// result.
TEST_F(FilterTest, Conv2) {
    // The kernel [1 0; 0 1] adds A to a copy of itself moved one row down and one column right, so
    // the centre is 4 + 1 = 5. For "same" with a 2-by-2 kernel the kept part starts at the first
    // row and column of the full result, which is why the smaller edge sums 1 and 2 appear at the
    // top and left only.
    const std::vector<Case> cases = {
        {"full", [&] { matrix(2, 2, {1, 2, 3, 4}); row({1, 1}); }, 2, 0, {2, 3},
         {1, 3, 2, 3, 7, 4}, {}},
        {"valid", [&] { ones(3, 3); ones(2, 2); text("valid"); }, 3, 0, {2, 2}, {4, 4, 4, 4}, {}},
        {"same", [&] { ones(3, 3); ones(2, 2); text("same"); }, 3, 0, {3, 3},
         {1, 2, 2, 2, 4, 4, 2, 4, 4}, {}},
        {"empty B", [&] { row({1, 2}); empty(); }, 2, 0, {1, 2}, {1, 2}, {}},
        {"empty A", [&] { empty(); row({1, 2}); }, 2, 0, {0, 0}, {}, {}},
        {"valid too small", [&] { ones(1, 1); ones(2, 2); text("v"); }, 3, 0, {0, 0}, {}, {}},
        {"full 2-D kernel", [&] { matrix(2, 2, {1, 2, 3, 4}); matrix(2, 2, {1, 0, 0, 1}); }, 2, 0,
         {3, 3}, {1, 2, 0, 3, 5, 2, 0, 3, 4}, {}},
        {"complex B", [&] { row({1, 2}); matrix(1, 1, {1}, {2}); }, 2, 0, {1, 2}, {1, 2}, {2, 4}},
        {"complex A", [&] { matrix(1, 2, {1, 2}, {1, 0}); row({3}); }, 2, 0, {1, 2}, {3, 6}, {3, 0}},
        {"both complex", [&] { matrix(1, 1, {1}, {1}); matrix(1, 1, {1}, {-1}); }, 2, 0, {1, 1},
         {2}, {0}},
        {"bad shape", [&] { row({1}); row({1}); text("q"); }, 3, zem::kErrUnknownOpt, {}, {}, {}},
        {"number as shape", [&] { row({1}); row({1}); scalar(1); }, 3, zem::kErrWrongType47, {},
         {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::conv2(ctx, k.nargin), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        expectMatrix(0, k.dims, k.re, k.im);
    }
}

TEST_F(FilterTest, Conv2StopsWhenAborted) {
    ones(3, 3);
    ones(2, 2);
    // Asks for a stop the first time it is consulted, so conv2 has to return kErrHalted instead of
    // a result.
    ctx->abortCallback = [](zem::EngineContext*, intptr_t) { return true; };
    EXPECT_EQ(zem::conv2(ctx, 2), zem::kErrHalted);
    // Removed again so that nothing run on this context afterwards is halted.
    ctx->abortCallback = nullptr;
}

TEST_F(FilterTest, Deconv) {
    // Holds the quotient and the remainder separately, since deconv can leave two values on the
    // stack.
    struct DCase {
        const char* name;
        std::function<void()> push;
        int rc;
        std::vector<int64_t> qDims;
        std::vector<double> q;
        std::vector<int64_t> rDims;
        std::vector<double> r;
    };
    // [2 3 4] by [2 1]: the first quotient term is 1, leaving 3 - 1 = 2, the second is 1 again,
    // leaving 4 - 1 = 3. The remainder has one element fewer than the divisor, and a shorter
    // dividend is padded in front: 5 by a divisor of length 4 gives 0 0 5.
    const std::vector<DCase> cases = {
        {"exact", [&] { row({1, 5, 6}); row({1, 2}); }, 0, {1, 2}, {1, 3}, {1, 1}, {0}},
        {"column", [&] { col({1, 5, 6}); row({1, 2}); }, 0, {2, 1}, {1, 3}, {1, 1}, {0}},
        {"shorter dividend", [&] { row({1, 2, 3}); row({1, 2, 3, 4}); }, 0, {0, 0}, {}, {1, 3},
         {1, 2, 3}},
        {"with remainder", [&] { row({2, 3, 4}); row({2, 1}); }, 0, {1, 2}, {1, 1}, {1, 1}, {3}},
        {"much longer divisor", [&] { row({5}); row({1, 1, 1, 1}); }, 0, {0, 0}, {}, {1, 3},
         {0, 0, 5}},
        {"matrix dividend", [&] { ones(2, 2); row({1, 1}); }, zem::kErrIncompSize, {}, {}, {}, {}},
        {"empty divisor", [&] { row({1, 2}); empty(); }, zem::kErrIncompSize, {}, {}, {}, {}},
        {"not a matrix", [&] { text("a"); row({1}); }, zem::kErrWrongType47, {}, {}, {}, {}},
    };
    for (const DCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Runs each row with one and with two outputs. The quotient is on top in both, and the
        // remainder lies below it only when it was asked for.
        for (int64_t nargout : {1, 2}) {
            clear();
            k.push();
            ASSERT_EQ(zem::deconv(ctx, nargout), k.rc);
            if (k.rc != 0) continue;
            ASSERT_EQ(depthCount(), nargout);
            expectMatrix(0, k.qDims, k.q);
            if (nargout == 2) expectMatrix(1, k.rDims, k.r);
        }
    }
    // Complex divisor, real dividend: (x^2 + 1) / (x - i) = x + i, r = 0.
    clear();
    row({1, 0, 1});
    matrix(1, 2, {1, 0}, {0, -1});
    ASSERT_EQ(zem::deconv(ctx, 2), 0);
    expectMatrix(0, {1, 2}, {1, 0}, {0, 1});
    // The remainder is zero but stays complex, because the divisor was.
    expectMatrix(1, {1, 1}, {0}, {0});
    // Complex dividend, real divisor: (2i x + 4i) / (x + 2) = 2i.
    clear();
    matrix(1, 2, {0, 0}, {2, 4});
    row({1, 2});
    ASSERT_EQ(zem::deconv(ctx, 1), 0);
    expectMatrix(0, {1, 1}, {0}, {2});
}

// The operands are b, a, x, then optionally the initial state and the dimension. An empty state
// starts from zero and serves to reach the fifth argument.
TEST_F(FilterTest, Filter) {
    // With a = [1 -0.5] each output is x(n) + 0.5*y(n-1), so ones give 1, 1.5, 1.75. With a = [1
    // -1] the filter is a running sum, down the columns of [1 2; 3 4] by default and along the
    // rows for dimension 2. An initial state is added to the first output: 1 + 10 = 11, then 2 + 1
    // = 3. Along a dimension past the last every signal has one sample.
    const std::vector<Case> cases = {
        {"fir", [&] { row({1, 1}); scalar(1); row({1, 2, 3}); }, 3, 0, {1, 3}, {1, 3, 5}, {}},
        {"iir", [&] { scalar(1); row({1, -0.5}); row({1, 1, 1}); }, 3, 0, {1, 3}, {1, 1.5, 1.75}, {}},
        {"normalised", [&] { scalar(2); scalar(2); row({1, 2}); }, 3, 0, {1, 2}, {1, 2}, {}},
        {"columns", [&] { scalar(1); row({1, -1}); matrix(2, 2, {1, 2, 3, 4}); }, 3, 0, {2, 2},
         {1, 2, 4, 6}, {}},
        {"rows", [&] { scalar(1); row({1, -1}); matrix(2, 2, {1, 2, 3, 4}); empty(); scalar(2); },
         5, 0, {2, 2}, {1, 3, 3, 7}, {}},
        {"dim beyond", [&] { scalar(1); row({1, -1}); row({1, 2}); empty(); scalar(3); }, 5, 0,
         {1, 2}, {1, 2}, {}},
        {"initial state", [&] { row({1, 1}); scalar(1); row({1, 2}); scalar(10); }, 4, 0, {1, 2},
         {11, 3}, {}},
        {"complex coefficient", [&] { matrix(1, 1, {0}, {1}); scalar(1); row({1, 2}); }, 3, 0,
         {1, 2}, {0, 0}, {1, 2}},
        {"state size", [&] { scalar(1); scalar(1); row({1, 2}); row({1, 2}); }, 4,
         zem::kErrIncompSize, {}, {}, {}},
        {"two-row a", [&] { row({1, 1}); ones(2, 2); scalar(1); }, 3, zem::kErrNonScalarArg, {},
         {}, {}},
        {"integer x", [&] { scalar(1); scalar(1); integers(1, false, {1, 1}, {1}); }, 3,
         zem::kErrWrongType, {}, {}, {}},
        {"dim 0", [&] { scalar(1); scalar(1); row({1}); empty(); scalar(0); }, 5, zem::kErrBadDim,
         {}, {}, {}},
        {"dim 1.5", [&] { scalar(1); scalar(1); row({1}); empty(); scalar(1.5); }, 5,
         zem::kErrBadDim, {}, {}, {}},
        {"dim vector", [&] { scalar(1); scalar(1); row({1}); empty(); row({1, 2}); }, 5,
         zem::kErrNonScalarArg, {}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::filter(ctx, k.nargin, 1), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        expectMatrix(0, k.dims, k.re, k.im);
    }
}

TEST_F(FilterTest, FilterFinalStateAndSingle) {
    row({1, 1});
    scalar(1);
    row({1, 2, 3});
    // Two outputs leave y on top and the final state below it. The state is what the next sample
    // would receive, here b(2)*x(3) = 3, so a long signal can be filtered in pieces.
    ASSERT_EQ(zem::filter(ctx, 3, 2), 0);
    ASSERT_EQ(depthCount(), 2);
    expectMatrix(0, {1, 3}, {1, 3, 5});
    expectMatrix(1, {1, 1}, {3});

    // One state column per signal: y = x(n) + x(n-1) down each column.
    clear();
    row({1, 1});
    scalar(1);
    matrix(2, 2, {1, 2, 3, 4});
    // The states 10 and 20 belong to the first and second column, giving 1 + 10 = 11 and 2 + 20 =
    // 22 in the first row. By the second row they are used up: 3 + 1 = 4 and 4 + 2 = 6.
    row({10, 20});
    ASSERT_EQ(zem::filter(ctx, 4, 2), 0);
    expectMatrix(0, {2, 2}, {11, 22, 4, 6});
    expectMatrix(1, {1, 2}, {3, 4});

    // A single x gives a single y.
    clear();
    scalar(1);
    row({1, -1});
    // Only x is single here; the double coefficients do not raise the result to double.
    singles({1, 2}, {1, 2});
    ASSERT_EQ(zem::filter(ctx, 3, 1), 0);
    EXPECT_EQ(classOf(0), "single");
    EXPECT_EQ(singleReals(0), (std::vector<float>{1, 3}));

    // Normalisation by a complex a(1): (1 / i) x = -i x.
    clear();
    scalar(1);
    // The coefficients are divided by a(1), so an imaginary a(1) makes the result complex although
    // b and x are real.
    matrix(1, 1, {0}, {1});
    row({1, 2});
    ASSERT_EQ(zem::filter(ctx, 3, 1), 0);
    expectMatrix(0, {1, 2}, {0, 0}, {-1, -2});
}

// Polynomials are aligned at their last coefficient, the constant term, not at the first: [1 2 3]
// plus [1 1] is [1 3 4].
TEST_F(FilterTest, Addpol) {
    // When neither operand covers the other, the result takes the larger size in each direction
    // and both are placed at the bottom right. A 2-by-1 of ones and [1 2 3] give 0 0 1 above 1 2
    // 4, with zeros where neither reaches.
    const std::vector<Case> cases = {
        {"rows", [&] { row({1, 2, 3}); row({1, 1}); }, 2, 0, {1, 3}, {1, 3, 4}, {}},
        {"columns", [&] { col({1, 1}); col({1, 2, 3}); }, 2, 0, {3, 1}, {1, 3, 4}, {}},
        {"complex", [&] { row({1, 2}); matrix(1, 1, {0}, {1}); }, 2, 0, {1, 2}, {1, 2}, {0, 1}},
        {"empty x", [&] { empty(); row({1, 2}); }, 2, 0, {1, 2}, {1, 2}, {}},
        {"empty y", [&] { row({1, 2}); empty(); }, 2, 0, {1, 2}, {1, 2}, {}},
        {"neither contains", [&] { ones(2, 1); row({1, 2, 3}); }, 2, 0, {2, 3},
         {0, 0, 1, 1, 2, 4}, {}},
        {"not a matrix", [&] { row({1}); text("a"); }, 2, zem::kErrWrongType47, {}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::addpol(ctx), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        expectMatrix(0, k.dims, k.re, k.im);
    }
}

}  // namespace
