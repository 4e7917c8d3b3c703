// any, all and the numeric reductions, selectMedian, and the reductions
// reached through their opcodes.

#include "builtins/core/reduce.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "tests/builtins/core/arith_fixture.h"
#include "tests/engine/interp_support.h"

namespace {

using zem_test::ArithTest;
using zem_test::inf;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

// Checks any, all and the numeric reductions at three levels: builtins called directly on pushed
// values, the median selection on bare arrays, and assembled bytecode run by the interpreter. For
// the direct calls a table row holds a function that pushes the operands and a call with its
// options already bound. ReduceTest::runCases resets the stack, runs both in that order and
// compares the return code, then the one result. zem::any covers any and all through a flag, and
// zem::sum covers the numeric reductions through a character.
struct Case {
    const char* name;
    std::function<void(ArithTest&)> push;
    std::function<int(zem::EngineContext*)> call;
    int code;
    std::string cls;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im = {};
};

// Supplies the loop that runs a table of rows against one engine, with the fixture itself handed
// to each row's push function.
class ReduceTest : public ArithTest {
public:
    void runCases(const std::vector<Case>& cases) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            // Whatever the previous row left behind must be gone, or the count below would be
            // wrong.
            reset();
            k.push(*this);
            // A wrong code leaves runCases at once, so the rows after it do not run; a wrong value
            // further down is only recorded.
            ASSERT_EQ(k.call(ctx), k.code);
            if (k.code != 0) continue;
            // The operands, including a dimension or weight argument, must have been replaced by
            // exactly one value.
            ASSERT_EQ(count(), 1);
            zem_test::Value v = read();
            EXPECT_EQ(v.cls, k.cls);
            EXPECT_EQ(v.dims, k.dims);
            // Some rows expect NaN, which is unequal to itself, so a plain vector comparison could
            // not pass.
            EXPECT_TRUE(sameNumbers(v.re, k.re)) << show(v.re);
            EXPECT_TRUE(sameNumbers(v.im, k.im)) << show(v.im);
        }
    }
};

// The middle argument is 0 for any and 1 for all; nargin 2 means that a dimension lies on top of
// the array.
auto anyOf(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::any(c, 0, nargin); };
}
auto allOf(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::any(c, 1, nargin); };
}
// The character picks the reduction and its case matters: 'm' is the mean and 'M' the central
// moment.
auto reduction(char op, int64_t nargin) {
    return [op, nargin](zem::EngineContext* c) { return zem::sum(c, op, nargin); };
}

TEST_F(ReduceTest, AnyAndAll) {
    // An empty array gives false for any and true for all. NaN counts as true, and so does a
    // complex number with just one nonzero part. A matrix is reduced by columns unless a dimension
    // is given, and a dimension beyond the last one tests each element by itself. The uint64 value
    // 2^62 has only zeros in its lower 32 bits, so looking at half of the word would miss it. Text
    // is accepted, but single values and lists are refused.
    const std::vector<Case> cases = {
        {"any([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, anyOf(1), 0, "logical", {1, 1}, {0}},
        {"all([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, allOf(1), 0, "logical", {1, 1}, {1}},
        {"any(zeros(0,3)) is a scalar", [](ArithTest& t) { t.pushND({0, 3}, {}); }, anyOf(1), 0,
         "logical", {1, 1}, {0}},
        {"any(NaN)", [](ArithTest& t) { t.pushS(nan()); }, anyOf(1), 0, "logical", {1, 1}, {1}},
        {"any(0+0i)", [](ArithTest& t) { t.pushZ(1, 1, {0}, {0}); }, anyOf(1), 0, "logical", {1, 1},
         {0}},
        {"any([0 1i])", [](ArithTest& t) { t.pushZ(1, 2, {0, 0}, {0, 1}); }, anyOf(1), 0, "logical",
         {1, 1}, {1}},
        {"all('ab')", [](ArithTest& t) { t.pushText("ab"); }, allOf(1), 0, "logical", {1, 1}, {1}},
        {"any(int8([0 0]))", [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {0, 0}); }, anyOf(1), 0,
         "logical", {1, 1}, {0}},
        {"all([1 0; 1 1])", [](ArithTest& t) { t.pushD(2, 2, {1, 0, 1, 1}); }, allOf(1), 0,
         "logical", {1, 2}, {1, 0}},
        {"any([1 0; 0 0], 2)", [](ArithTest& t) { t.pushD(2, 2, {1, 0, 0, 0}); t.pushS(2); },
         anyOf(2), 0, "logical", {2, 1}, {1, 0}},
        {"any(x, 5) element-wise", [](ArithTest& t) { t.pushD(1, 3, {0, 2, nan()}); t.pushS(5); },
         anyOf(2), 0, "logical", {1, 3}, {0, 1, 1}},
        {"any(uint64 big)", [](ArithTest& t) { t.pushInt(8, true, {1, 1}, {int64_t(1) << 62}); },
         anyOf(1), 0, "logical", {1, 1}, {1}},
        {"any(single)", [](ArithTest& t) { t.pushSingle({1, 1}, {1}); }, anyOf(1),
         zem::kErrWrongType47, "", {}, {}},
        {"any(list)", [](ArithTest& t) { t.pushListOf({1}); }, anyOf(1), zem::kErrWrongType47, "",
         {}, {}},
        {"any(x, 0)", [](ArithTest& t) { t.pushS(1); t.pushS(0); }, anyOf(2), zem::kErrBadDim, "",
         {}, {}},
        {"any(x, 1.5)", [](ArithTest& t) { t.pushS(1); t.pushS(1.5); }, anyOf(2),
         zem::kErrNonIntArg, "", {}, {}},
    };
    runCases(cases);
}

// Without a dimension, rows collapse to a scalar and matrices reduce along the first dimension, so
// a 2-by-2-by-2 array becomes 1-by-2-by-2. The second argument depends on the reduction: it is the
// dimension for sum, prod, mean and median, the weight for var and std, and the order for moment.
// For var the dimension comes third.
TEST_F(ReduceTest, NumericReductions) {
    // Mean 2.5 and squared deviations that add up to 5. Dividing by n - 1 gives the variance 5/3,
    // and weight 1 divides by n and gives 1.25. The fourth powers average 2.5625, so the kurtosis
    // is 2.5625 / 1.25², which is 1.64.
    auto row1234 = [](ArithTest& t) { t.pushRow({1, 2, 3, 4}); };
    // Empty input gives 0 for sum, 1 for prod and NaN for mean and median, but sum([], 1) stays
    // empty. One value has variance 0/0, thus NaN, unless weight 1 divides by n. The moments of
    // order 0 and 1 are fixed at 1 and 0 even when the data hold NaN. For order 3, [1 2 3 6] has
    // mean 3 and deviations -2, -1, 0 and 3, whose cubes average 4.5. The median of complex data
    // looks at the real parts only. Integer, logical and text operands are refused.
    const std::vector<Case> cases = {
        {"sum([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, reduction('s', 1), 0, "double", {1, 1},
         {0}},
        {"prod([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, reduction('p', 1), 0, "double",
         {1, 1}, {1}},
        {"mean([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, reduction('m', 1), 0, "double",
         {1, 1}, {nan()}},
        {"median([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, reduction('d', 1), 0, "double",
         {1, 1}, {nan()}},
        {"sum([], 1)", [](ArithTest& t) { t.pushD(0, 0, {}); t.pushS(1); }, reduction('s', 2), 0,
         "double", {0, 0}, {}},
        {"sum([1 2 3])", [](ArithTest& t) { t.pushRow({1, 2, 3}); }, reduction('s', 1), 0, "double",
         {1, 1}, {6}},
        {"sum(5)", [](ArithTest& t) { t.pushS(5); }, reduction('s', 1), 0, "double", {1, 1}, {5}},
        {"mean([1 2; 3 4])", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); }, reduction('m', 1), 0,
         "double", {1, 2}, {2, 3}},
        {"sum([1 2; 3 4], 2)", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); t.pushS(2); },
         reduction('s', 2), 0, "double", {2, 1}, {3, 7}},
        {"sum(x, 3) is x", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); t.pushS(3); },
         reduction('s', 2), 0, "double", {2, 2}, {1, 2, 3, 4}},
        {"mean(x, 1) of a row is x", [](ArithTest& t) { t.pushRow({1, 5}); t.pushS(1); },
         reduction('m', 2), 0, "double", {1, 2}, {1, 5}},
        {"prod([1 2; 3 4])", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); }, reduction('p', 1), 0,
         "double", {1, 2}, {3, 8}},
        {"sum of a 2x2x2 along 3",
         [](ArithTest& t) { t.pushND({2, 2, 2}, {1, 2, 3, 4, 10, 20, 30, 40}); t.pushS(3); },
         reduction('s', 2), 0, "double", {2, 2}, {11, 22, 33, 44}},
        {"sum of a 2x2x2 along 1",
         [](ArithTest& t) { t.pushND({2, 2, 2}, {1, 2, 3, 4, 10, 20, 30, 40}); },
         reduction('s', 1), 0, "double", {1, 2, 2}, {4, 6, 40, 60}},
        {"sum complex", [](ArithTest& t) { t.pushZ(1, 2, {1, 2}, {3, -1}); }, reduction('s', 1), 0,
         "double", {1, 1}, {3}, {2}},
        {"prod complex", [](ArithTest& t) { t.pushZ(1, 2, {0, 0}, {1, 1}); }, reduction('p', 1), 0,
         "double", {1, 1}, {-1}, {0}},
        {"median([3 1 2])", [](ArithTest& t) { t.pushRow({3, 1, 2}); }, reduction('d', 1), 0,
         "double", {1, 1}, {2}},
        {"median([4 1 3 2])", [](ArithTest& t) { t.pushRow({4, 1, 3, 2}); }, reduction('d', 1), 0,
         "double", {1, 1}, {2.5}},
        {"median([1 NaN 3])", [](ArithTest& t) { t.pushRow({1, nan(), 3}); }, reduction('d', 1), 0,
         "double", {1, 1}, {nan()}},
        {"median complex is real", [](ArithTest& t) { t.pushZ(1, 3, {5, 1, 3}, {1, 1, 9}); },
         reduction('d', 1), 0, "double", {1, 1}, {3}},
        {"median of columns", [](ArithTest& t) { t.pushD(3, 2, {1, 9, 5, 7, 3, 8}); },
         reduction('d', 1), 0, "double", {1, 2}, {3, 8}},
        {"var([1 2 3 4])", row1234, reduction('v', 1), 0, "double", {1, 1}, {5.0 / 3.0}},
        {"var([1 2 3 4], 1)", [](ArithTest& t) { t.pushRow({1, 2, 3, 4}); t.pushS(1); },
         reduction('v', 2), 0, "double", {1, 1}, {1.25}},
        {"std(7)", [](ArithTest& t) { t.pushS(7); }, reduction('t', 1), 0, "double", {1, 1},
         {nan()}},
        {"std(7, 1)", [](ArithTest& t) { t.pushS(7); t.pushS(1); }, reduction('t', 2), 0, "double",
         {1, 1}, {0}},
        {"var(x, 0, 3) NaN", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(0); t.pushS(3); },
         reduction('v', 3), 0, "double", {1, 2}, {nan(), nan()}},
        {"var(x, 1, 3) zeros", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(1); t.pushS(3); },
         reduction('v', 3), 0, "double", {1, 2}, {0, 0}},
        {"var complex is real", [](ArithTest& t) { t.pushZ(1, 2, {0, 0}, {1, -1}); },
         reduction('v', 1), 0, "double", {1, 1}, {2}},
        {"moment(x, 0)", [](ArithTest& t) { t.pushRow({1, nan()}); t.pushS(0); }, reduction('M', 2),
         0, "double", {1, 1}, {1}},
        {"moment(x, 1)", [](ArithTest& t) { t.pushRow({1, nan()}); t.pushS(1); }, reduction('M', 2),
         0, "double", {1, 1}, {0}},
        {"moment([1 2 3 6], 3)", [](ArithTest& t) { t.pushRow({1, 2, 3, 6}); t.pushS(3); },
         reduction('M', 2), 0, "double", {1, 1}, {(-8.0 - 1.0 + 0.0 + 27.0) / 4.0}},
        {"moment(x, -1)", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(-1); }, reduction('M', 2),
         zem::kErrOutOfRangeArg, "", {}, {}},
        {"moment(x, 1.5)", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(1.5); }, reduction('M', 2),
         zem::kErrNonIntArg, "", {}, {}},
        {"skewness([1 2 3])", [](ArithTest& t) { t.pushRow({1, 2, 3}); }, reduction('e', 1), 0,
         "double", {1, 1}, {0}},
        {"kurtosis([1 2 3 4])", row1234, reduction('k', 1), 0, "double", {1, 1}, {1.64}},
        {"kurtosis([5 5])", [](ArithTest& t) { t.pushRow({5, 5}); }, reduction('k', 1), 0, "double",
         {1, 1}, {nan()}},
        {"sum(int8(1))", [](ArithTest& t) { t.pushIntScalar(1, false, 1); }, reduction('s', 1),
         zem::kErrWrongType47, "", {}, {}},
        {"sum(true)", [](ArithTest& t) { t.pushLogical({1, 1}, {1}); }, reduction('s', 1),
         zem::kErrWrongType47, "", {}, {}},
        {"sum('a')", [](ArithTest& t) { t.pushText("a"); }, reduction('s', 1), zem::kErrWrongType47,
         "", {}, {}},
        {"sum(x, 0)", [](ArithTest& t) { t.pushRow({1}); t.pushS(0); }, reduction('s', 2),
         zem::kErrBadDim, "", {}, {}},
        {"unknown sub-code", [](ArithTest& t) { t.pushS(1); }, reduction('?', 1), zem::kErrIllegal,
         "", {}, {}},
    };
    runCases(cases);
}

TEST_F(ReduceTest, ComplexSkewnessAndKurtosis) {
    // x = [1i, -1i]: mean 0, m2 = -1, m3 = 0, m4 = 1; skewness 0, kurtosis
    // m4 / m2^2 = 1.
    reset();
    pushZ(1, 2, {0, 0}, {1, -1});
    // The powers are taken of the complex deviations themselves, not of their absolute values.
    // That is why m2 is negative here, while var of the same data in the table above is the
    // positive real number 2.
    ASSERT_EQ(zem::sum(ctx, 'k', 1), 0);
    zem_test::Value v = read();
    ASSERT_EQ(v.re.size(), 1u);
    EXPECT_NEAR(v.re[0], 1.0, 1e-12);
    // The result keeps an imaginary part even though its value is about zero.
    ASSERT_EQ(v.im.size(), 1u);
    EXPECT_NEAR(v.im[0], 0.0, 1e-12);
    reset();
    pushZ(1, 2, {0, 0}, {1, -1});
    // The third powers of 1i and -1i cancel, so the numerator is zero whatever root of m2 is used.
    ASSERT_EQ(zem::sum(ctx, 'e', 1), 0);
    v = read();
    EXPECT_NEAR(v.re[0], 0.0, 1e-12);
}

TEST(SelectMedian, Values) {
    struct Case {
        std::vector<double> values;
        // Distance between neighbouring values of the series, counted in array elements.
        int64_t stride;
        double median;
    };
    // An even count averages the two middle values, so 4, 1, 3, 2 gives 2.5. A NaN at any place
    // makes the median NaN, but infinities are ordered like other numbers. No values at all give 0
    // here, whereas the median builtin answers NaN for [], so that case has to be settled outside
    // this function.
    const std::vector<Case> cases = {
        {{}, 1, 0},
        {{7}, 1, 7},
        {{3, 1, 2}, 1, 2},
        {{4, 1, 3, 2}, 1, 2.5},
        {{1, 5, 1, 5, 1}, 1, 1},
        {{2, 2, 2, 2}, 1, 2},
        {{9, -1, 8, -2, 7, -3}, 2, 8},  // 9, 8, 7 along a stride of 2
        {{1, nan(), 3}, 1, nan()},
        {{-inf(), inf(), 0}, 1, 0},
    };
    for (const Case& k : cases) {
        // The function receives a writable pointer, so it works on a copy and the table stays as
        // written.
        std::vector<double> v = k.values;
        // The count is the number of values visited, not the array length: six elements at a
        // stride of 2 are three values.
        const int64_t n = k.stride == 1 ? int64_t(v.size()) : int64_t(v.size()) / k.stride;
        const double m = zem::selectMedian(v.data(), n, k.stride);
        EXPECT_TRUE(sameNumbers({m}, {k.median})) << m;
    }
}

TEST(SelectMedian, SortedConstantAndShuffledDataAgreeWithSorting) {
    // Large sorted, reversed, constant and organ-pipe data (the inputs that
    // make a last-element pivot quadratic) give the median of the sorted data.
    const int64_t n = 1000000;
    // One vector for each of the four shapes, filled together in the loop below.
    std::vector<std::vector<double>> inputs(4, std::vector<double>(size_t(n)));
    for (int64_t i = 0; i < n; ++i) {
        inputs[0][size_t(i)] = double(i + 1);
        inputs[1][size_t(i)] = double(n - i);
        inputs[2][size_t(i)] = 3.0;
        // Climbs from 0 to 499999 in the first half, then falls from 500000 to 1.
        inputs[3][size_t(i)] = double(i < n / 2 ? i : n - i);
    }
    for (auto& v : inputs) {
        // The reference order is taken from a copy made before the call, since selectMedian gets
        // the input itself.
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        // The count is even, so the two middle elements are averaged; for 1 to 1000000 they are
        // 500000 and 500001, giving 500000.5. The values are whole numbers, so the half is exact
        // and can be compared with equality.
        const double expected = (sorted[size_t(n / 2 - 1)] + sorted[size_t(n / 2)]) * 0.5;
        EXPECT_EQ(zem::selectMedian(v.data(), n, 1), expected);
    }
    // An odd count from a pseudo-random sequence.
    std::vector<double> r(100001);
    // A fixed seed makes the sequence the same on each run.
    uint64_t s = 12345;
    for (double& x : r) {
        // Unsigned arithmetic wraps modulo 2^64, and this generator depends on it; a signed type
        // would make the overflow undefined.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Dropping 11 bits leaves 53, which a double holds exactly.
        x = double(s >> 11);
    }
    std::vector<double> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    // Of 100001 sorted values the one at index 50000 has as many before it as after it, so no
    // averaging takes place.
    EXPECT_EQ(zem::selectMedian(r.data(), int64_t(r.size()), 1), sorted[50000]);
}

// ---------------------------------------------------------------------------
// Through the opcodes

using zem_test::BytecodeAsm;

// Runs whole bytecode sequences, so operand decoding and dispatch are covered along with the
// reductions themselves.
class ReduceOpcodes : public zem_test::InterpTest {};

TEST_F(ReduceOpcodes, SumAndMedianRun) {
    struct Case {
        const char* name;
        BytecodeAsm code;
        std::vector<double> values;
    };
    std::vector<Case> cases;
    {
        BytecodeAsm a;  // sum(1:4)
        // The range operands are start, end and step, in the same order as in a direct call of
        // pushintrange; the operand of sum is its argument count.
        a.op("pushintrange", {1, 4, 1}).op("sum", {1}).op("retexpr");
        cases.push_back({"sum(1:4)", a, {10}});
    }
    {
        BytecodeAsm a;  // median(1:2000) on sorted data
        // 2000 sorted values have 1000 and 1001 in the middle, hence 1000.5.
        a.op("pushintrange", {1, 2000, 1}).op("median", {1}).op("retexpr");
        cases.push_back({"median(1:2000)", a, {1000.5}});
    }
    {
        BytecodeAsm a;  // any([0 0])
        // The closing conversion to double is needed because the check below reads doubles, while
        // any yields a logical value.
        a.op("push0").op("push0").op("horzcat", {2}).op("any", {1}).op("logical").op("double").op("retexpr");
        cases.push_back({"double(any([0 0]))", a, {0}});
    }
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The engine is shared by the cases, so each one starts from a fresh state and depth 0
        // holds its own result.
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        // On failure the text captured from the engine's second output stream is shown with the
        // return code.
        ASSERT_EQ(run(k.code.code()), 0) << output.fd2;
        EXPECT_EQ(doubles(0), k.values);
    }
}

TEST_F(ReduceOpcodes, MaxWithPosition) {
    // [m, i] = max([3 7 7 1]): m = 7 on top, i = 2 (the first occurrence).
    BytecodeAsm a;
    // The two operands of max are the argument count and the number of results, and run() is asked
    // for the same two results.
    a.op("pushrealint", {3})
        .op("pushrealint", {7})
        .op("pushrealint", {7})
        .op("pushrealint", {1})
        .op("horzcat", {4})
        .op("max", {1, 2})
        .op("retexpr");
    ASSERT_EQ(run(a.code(), 2), 0) << output.fd2;
    EXPECT_EQ(doubles(0), std::vector<double>{7});
    // Positions count from 1. The 7 stands at positions 2 and 3, so a comparison that also accepts
    // equal values would report 3.
    EXPECT_EQ(doubles(1), std::vector<double>{2});
}

TEST_F(ReduceOpcodes, UniqueWithThreeResults) {
    // [c, i, j] = unique([3 1 2 1 3]): c on top, then i, then j.
    BytecodeAsm a;
    // The operand of unique is the number of results wanted, not the number of arguments.
    a.op("pushrealint", {3})
        .op("push1")
        .op("pushrealint", {2})
        .op("push1")
        .op("pushrealint", {3})
        .op("horzcat", {5})
        .op("unique", {3})
        .op("retexpr");
    ASSERT_EQ(run(a.code(), 3), 0) << output.fd2;
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3}));
    // For each value of c this is its first position in the input: 1 is at positions 2 and 4 and
    // gives 2, and 3 is at 1 and 5 and gives 1.
    EXPECT_EQ(doubles(1), (std::vector<double>{2, 3, 1}));
    // For each input element this is its position in c, so c(j) rebuilds the input. It looks just
    // like the input because c is 1, 2, 3, where value and position agree.
    EXPECT_EQ(doubles(2), (std::vector<double>{3, 1, 2, 1, 3}));
}

}  // namespace
