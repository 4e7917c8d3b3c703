// diff, kron, tril, triu and diag.

#include "builtins/core/diagonals.h"

#include <functional>
#include <string>
#include <vector>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

using Case = zem_test::ResultCase;

// Checks differences, Kronecker products, triangle extraction and diagonals against tables of
// expected results. In a row, one lambda pushes the operands, a callable runs the engine function,
// and the remaining fields give the expected code, class, dimensions and elements, with imaginary
// parts last where needed. The helpers below adapt the engine functions to one callable shape, so
// that runCases can handle all the tables alike. Matrices are written row by row, both as input
// and as expected output.
class DiagonalsTest : public zem_test::ResultCaseTest {};

// nargin is captured by value, as the callable runs long after this helper has returned. It counts
// the array plus any order and dimension pushed after it.
auto differences(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::diff(c, nargin); };
}
// The Kronecker product takes exactly two operands, so there is no count to bind and a plain
// function fits the table.
int callKron(zem::EngineContext* c) { return zem::kron(c); }
// Lower and upper extraction share zem::tril; the letter 'l' or 'u' picks the side that is kept.
auto lower(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::tril(c, 'l', nargin); };
}
auto upper(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::tril(c, 'u', nargin); };
}
auto diagonal(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::diag(c, nargin); };
}

TEST_F(DiagonalsTest, Diff) {
    // The first differences are 3, 5, 7 and the second are 2, 2, so the result shows which order
    // was applied.
    auto squares = [](ArithTest& t) { t.pushRow({1, 4, 9, 16}); };
    auto m22 = [](ArithTest& t) { t.pushD(2, 2, {1, 2, 4, 8}); };
    // An order of 2.7 is cut to 2 and gives {2, 2}, an empty order counts as 1, and order 0
    // returns the input. Negative and NaN orders are out of range. Four elements cannot be
    // differenced four times, so order 4 gives 0x0, as does dimension 3 of a 2x2 matrix, whose
    // length there is 1. For [1 2; 4 8] the default works down the columns, {3, 6}, and dimension
    // 2 gives {1, 4}.
    const std::vector<Case> cases = {
        {"diff([1 4 9 16])", squares, differences(1), 0, "double", {1, 3}, {3, 5, 7}},
        {"diff([1 4 9 16], 2)", [&](ArithTest& t) { squares(t); t.pushS(2); }, differences(2), 0,
         "double", {1, 2}, {2, 2}},
        {"diff([1 4 9 16], 4)", [&](ArithTest& t) { squares(t); t.pushS(4); }, differences(2), 0,
         "double", {0, 0}, {}},
        {"diff([1 4 9 16], 0)", [&](ArithTest& t) { squares(t); t.pushS(0); }, differences(2), 0,
         "double", {1, 4}, {1, 4, 9, 16}},
        {"diff([1 4 9 16], 2.7)", [&](ArithTest& t) { squares(t); t.pushS(2.7); }, differences(2), 0,
         "double", {1, 2}, {2, 2}},
        {"diff([1 4 9 16], -1)", [&](ArithTest& t) { squares(t); t.pushS(-1); }, differences(2),
         zem::kErrOutOfRangeArg, "", {}, {}},
        {"diff(x, NaN)", [&](ArithTest& t) { squares(t); t.pushS(nan()); }, differences(2),
         zem::kErrOutOfRangeArg, "", {}, {}},
        {"diff(x, [1 2])", [&](ArithTest& t) { squares(t); t.pushRow({1, 2}); }, differences(2),
         zem::kErrBadSize, "", {}, {}},
        {"diff(x, [])", [&](ArithTest& t) { squares(t); t.pushD(0, 0, {}); }, differences(2), 0,
         "double", {1, 3}, {3, 5, 7}},
        {"diff([1 2; 4 8])", m22, differences(1), 0, "double", {1, 2}, {3, 6}},
        {"diff([1 2; 4 8], 1, 2)", [&](ArithTest& t) { m22(t); t.pushS(1); t.pushS(2); },
         differences(3), 0, "double", {2, 1}, {1, 4}},
        {"diff([1 2; 4 8], 1, 3)", [&](ArithTest& t) { m22(t); t.pushS(1); t.pushS(3); },
         differences(3), 0, "double", {0, 0}, {}},
        {"diff(x, 1, 0)", [&](ArithTest& t) { m22(t); t.pushS(1); t.pushS(0); }, differences(3),
         zem::kErrBadDim, "", {}, {}},
        {"diff complex", [](ArithTest& t) { t.pushZ(1, 3, {1, 2, 4}, {0, 1, 3}); }, differences(1),
         0, "double", {1, 2}, {1, 2}, {1, 2}},
        {"diff along 3", [](ArithTest& t) { t.pushND({1, 2, 2}, {1, 2, 5, 7}); t.pushS(1); t.pushS(3); },
         differences(3), 0, "double", {1, 2}, {4, 5}},
        {"diff(int8([1 2]))", [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {1, 2}); },
         differences(1), zem::kErrWrongType47, "", {}, {}},
        {"diff(x, int8(1))", [&](ArithTest& t) { squares(t); t.pushIntScalar(1, false, 1); },
         differences(2), zem::kErrWrongType47, "", {}, {}},
    };
    // The 1x2x2 input stores its pages one after the other, {1, 2} then {5, 7}. Differencing along
    // dimension 3 gives {5-1, 7-2} = {4, 5}, and the remaining single page is dropped from the
    // dimensions, leaving 1x2.
    runCases(cases);
}

TEST_F(DiagonalsTest, Kron) {
    // Each element of the first operand scales a full copy of the second, and sizes multiply: 2x2
    // with 1x2 gives 2x4, where the row [1 2] becomes 1 1 2 2. The complex factor is tried on
    // either side because the real and imaginary parts combine differently. (1+1i)(1-1i) = 2 keeps
    // an imaginary part of 0 in the expected values. An empty operand gives 0x0, even against a
    // 1x2.
    const std::vector<Case> cases = {
        {"kron([1 2], [1; 1])", [](ArithTest& t) { t.pushRow({1, 2}); t.pushD(2, 1, {1, 1}); },
         callKron, 0, "double", {2, 2}, {1, 2, 1, 2}},
        {"kron([1 2; 3 4], [1 1])", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); t.pushRow({1, 1}); },
         callKron, 0, "double", {2, 4}, {1, 1, 2, 2, 3, 3, 4, 4}},
        {"kron(1i, [1 2])", [](ArithTest& t) { t.pushC(0, 1); t.pushRow({1, 2}); }, callKron, 0,
         "double", {1, 2}, {0, 0}, {1, 2}},
        {"kron([1 2], 1i)", [](ArithTest& t) { t.pushRow({1, 2}); t.pushC(0, 1); }, callKron, 0,
         "double", {1, 2}, {0, 0}, {1, 2}},
        {"kron(1+1i, 1-1i)", [](ArithTest& t) { t.pushC(1, 1); t.pushC(1, -1); }, callKron, 0,
         "double", {1, 1}, {2}, {0}},
        {"kron([], [1 2])", [](ArithTest& t) { t.pushD(0, 0, {}); t.pushRow({1, 2}); }, callKron, 0,
         "double", {0, 0}, {}},
        {"kron(int8, 1)", [](ArithTest& t) { t.pushIntScalar(1, false, 1); t.pushS(1); }, callKron,
         zem::kErrWrongType47, "", {}, {}},
    };
    runCases(cases);
}

TEST_F(DiagonalsTest, Triangles) {
    // Ones make the kept region visible directly, as a 0 in the result can come only from
    // clearing.
    const std::vector<double> ones9(9, 1.0);
    auto ones3 = [ones9](ArithTest& t) { t.pushD(3, 3, ones9); };
    // With offset k, the lower form keeps elements where column - row <= k and the upper form
    // those where column - row >= k. So tril with -1 also clears the main diagonal, and triu with
    // 1 keeps three elements of a 3x3. The offset 9.0e18 still fits in a signed 64-bit integer and
    // must clear everything without wrapping round. The class is preserved, char included, and
    // complex input has both parts cleared. N-D input is refused with a code that depends on its
    // class: int8 gives the dimension error, double the wrong-type one.
    const std::vector<Case> cases = {
        {"tril(ones(3))", ones3, lower(1), 0, "double", {3, 3}, {1, 0, 0, 1, 1, 0, 1, 1, 1}},
        {"tril(ones(3), -1)", [&](ArithTest& t) { ones3(t); t.pushS(-1); }, lower(2), 0, "double",
         {3, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0}},
        {"triu(ones(3), 1)", [&](ArithTest& t) { ones3(t); t.pushS(1); }, upper(2), 0, "double",
         {3, 3}, {0, 1, 1, 0, 0, 1, 0, 0, 0}},
        {"triu(ones(3), huge)", [&](ArithTest& t) { ones3(t); t.pushS(9.0e18); }, upper(2), 0,
         "double", {3, 3}, std::vector<double>(9, 0)},
        {"tril(int8(ones(2, 3)))", [](ArithTest& t) { t.pushInt(1, false, {2, 3}, {1, 1, 1, 1, 1, 1}); },
         lower(1), 0, "int8", {2, 3}, {1, 0, 0, 1, 1, 0}},
        {"triu complex", [](ArithTest& t) { t.pushZ(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8}); }, upper(1), 0,
         "double", {2, 2}, {1, 2, 0, 4}, {5, 6, 0, 8}},
        {"tril single", [](ArithTest& t) { t.pushSingle({2, 2}, {1, 2, 3, 4}); }, lower(1), 0,
         "single", {2, 2}, {1, 0, 3, 4}},
        {"triu('ab')", [](ArithTest& t) { t.pushText("ab"); t.pushS(1); }, upper(2), 0, "char",
         {1, 2}, {0, 'b'}},
        {"tril of a 2x2x2 int8",
         [](ArithTest& t) { t.pushInt(1, false, {2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1}); }, lower(1),
         zem::kErrBadDim, "", {}, {}},
        {"tril of an N-D double", [](ArithTest& t) { t.pushND({2, 2, 2}, std::vector<double>(8, 1)); },
         lower(1), zem::kErrWrongType47, "", {}, {}},
        {"tril(list)", [](ArithTest& t) { t.pushListOf({1}); }, lower(1), zem::kErrWrongType47, "",
         {}, {}},
    };
    runCases(cases);
}

TEST_F(DiagonalsTest, Diag) {
    auto m23 = [](ArithTest& t) { t.pushD(2, 3, {1, 2, 3, 4, 5, 6}); };
    // A vector of n elements becomes a square matrix of side n + |k|: [1 2] with k = 1 gives 3x3,
    // with 1 and 2 one column right of the main diagonal. A scalar counts as a vector, so diag(5,
    // 2) is 3x3 with 5 in the top right corner. A matrix goes the other way and yields a column:
    // [1 2 3; 4 5 6] gives {1, 5} for k = 0, {2, 6} for k = 1 and {4} for k = -1. Past the last
    // diagonal, at k = 3, the result is 0x0.
    const std::vector<Case> cases = {
        {"diag([1 2])", [](ArithTest& t) { t.pushRow({1, 2}); }, diagonal(1), 0, "double", {2, 2},
         {1, 0, 0, 2}},
        {"diag([1 2], 1)", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(1); }, diagonal(2), 0,
         "double", {3, 3}, {0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"diag([1 2], -1)", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(-1); }, diagonal(2), 0,
         "double", {3, 3}, {0, 0, 0, 1, 0, 0, 0, 2, 0}},
        {"diag(5)", [](ArithTest& t) { t.pushS(5); }, diagonal(1), 0, "double", {1, 1}, {5}},
        {"diag(5, 2)", [](ArithTest& t) { t.pushS(5); t.pushS(2); }, diagonal(2), 0, "double",
         {3, 3}, {0, 0, 5, 0, 0, 0, 0, 0, 0}},
        {"diag([1 2 3; 4 5 6])", m23, diagonal(1), 0, "double", {2, 1}, {1, 5}},
        {"diag([1 2 3; 4 5 6], 1)", [&](ArithTest& t) { m23(t); t.pushS(1); }, diagonal(2), 0,
         "double", {2, 1}, {2, 6}},
        {"diag([1 2 3; 4 5 6], -1)", [&](ArithTest& t) { m23(t); t.pushS(-1); }, diagonal(2), 0,
         "double", {1, 1}, {4}},
        {"diag([1 2 3; 4 5 6], 3)", [&](ArithTest& t) { m23(t); t.pushS(3); }, diagonal(2), 0,
         "double", {0, 0}, {}},
        {"diag('ab')", [](ArithTest& t) { t.pushText("ab"); }, diagonal(1), 0, "char", {2, 2},
         {'a', 0, 0, 'b'}},
        {"diag(complex column)", [](ArithTest& t) { t.pushZ(2, 1, {1, 2}, {3, 4}); }, diagonal(1), 0,
         "double", {2, 2}, {1, 0, 0, 2}, {3, 0, 0, 4}},
        {"diag(uint16 matrix)", [](ArithTest& t) { t.pushInt(2, true, {2, 2}, {7, 8, 9, 10}); },
         diagonal(1), 0, "uint16", {2, 1}, {7, 10}},
        {"diag([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, diagonal(1), 0, "double", {0, 0}, {}},
        {"diag of an N-D array", [](ArithTest& t) { t.pushND({2, 2, 2}, std::vector<double>(8, 1)); },
         diagonal(1), zem::kErrBadDim, "", {}, {}},
        {"diag(x, huge)", [](ArithTest& t) { t.pushRow({1}); t.pushS(9.0e18); }, diagonal(2),
         zem::kErrDataOverflow, "", {}, {}},
        {"diag(list)", [](ArithTest& t) { t.pushListOf({1}); }, diagonal(1), zem::kErrWrongType, "",
         {}, {}},
    };
    // For the huge offset the side would be about 9.0e18, and its square does not fit in 64 bits,
    // so the expected outcome is the overflow code. A list gets kErrWrongType here, while tril
    // answers it with kErrWrongType47.
    runCases(cases);
}

}  // namespace
