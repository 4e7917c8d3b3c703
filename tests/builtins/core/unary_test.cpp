// Unary minus and complex conjugate.

#include <functional>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;
using zem_test::Value;

// Checks negation and complex conjugation over the numeric classes, text, logicals and refused
// operands. Each row pushes one value, and Unary::check then calls the function on it and compares
// the return code, the stacks and, on success, the value read back. Both functions are expected to
// work on the operand where it lies, so neither the number of values nor the data top may move.
struct Case {
    const char* name;
    std::function<void(ArithTest*)> push;
    int code;
    std::string cls;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;
};

class Unary : public ArithTest {
protected:
    void check(int (*fn)(zem::EngineContext*), const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            c.push(this);
            // Read after the push, so the later comparison covers just what the call itself does
            // to the data stack.
            const int64_t dataTop = ctx->dataTop;
            auto before = stacks();
            ASSERT_EQ(fn(ctx), c.code);
            // Holds for both outcomes: on success the result takes the operand's place, on refusal
            // the operand stays.
            EXPECT_EQ(count(), 1);
            EXPECT_EQ(ctx->dataTop, dataTop);  // in place
            if (c.code != 0) {
                // A refused call must not have changed anything, not even part of the operand.
                EXPECT_EQ(stacks(), before);
                continue;
            }
            const Value v = read();
            EXPECT_EQ(v.cls, c.cls);
            EXPECT_EQ(v.dims, c.dims);
            EXPECT_TRUE(sameNumbers(v.re, c.re)) << show(v.re);
            EXPECT_TRUE(sameNumbers(v.im, c.im)) << show(v.im);
        }
    }
};

using P = ArithTest;

TEST_F(Unary, Minus) {
    // Integers wrap at their width: int8 -128 and INT64_MIN have no positive counterpart and stay
    // as they are, and uint8 5 gives 256 - 5 = 251. Text and logicals change class first, so "a"
    // gives 65536 - 97 as uint16 and true gives 255 as uint8. For floating values the sign is
    // flipped in both parts, and 0 is listed as -0.0.
    check(zem::uminus, {
        {"matrix", [](P* t) { t->pushD(2, 2, {1, -2, 0, 3}); }, 0, "double", {2, 2},
         {-1, 2, -0.0, -3}, {}},
        {"negative zero", [](P* t) { t->pushS(-0.0); }, 0, "double", {1, 1}, {0}, {}},
        {"NaN", [](P* t) { t->pushS(nan()); }, 0, "double", {1, 1}, {nan()}, {}},
        {"complex", [](P* t) { t->pushC(1, 2); }, 0, "double", {1, 1}, {-1}, {-2}},
        {"N-D complex", [](P* t) { t->pushND({1, 1, 2}, {1, 2}, {3, -4}); }, 0, "double",
         {1, 1, 2}, {-1, -2}, {-3, 4}},
        {"single", [](P* t) { t->pushSingle({1, 2}, {1.5f, 0}, {2, -3}); }, 0, "single", {1, 2},
         {-1.5, -0.0}, {-2, 3}},
        {"int8 minimum", [](P* t) { t->pushIntScalar(1, false, -128); }, 0, "int8", {1, 1}, {-128},
         {}},
        {"uint8", [](P* t) { t->pushIntScalar(1, true, 5); }, 0, "uint8", {1, 1}, {251}, {}},
        {"int64", [](P* t) { t->pushInt(8, false, {1, 2}, {INT64_MIN, 7}); }, 0, "int64", {1, 2},
         {double(INT64_MIN), -7}, {}},
        {"char", [](P* t) { t->pushText("a"); }, 0, "uint16", {1, 1}, {65536 - 97}, {}},
        {"logical", [](P* t) { t->pushLogical({1, 1}, {1}); }, 0, "uint8", {1, 1}, {255}, {}},
        {"list", [](P* t) { t->pushCellOf({1, 1}, {1}); }, zem::kErrWrongType47, "", {}, {}, {}},
        {"null", [](P* t) { t->pushNull(); }, zem::kErrWrongType47, "", {}, {}, {}},
    });
}

TEST_F(Unary, Conjugate) {
    // Only the imaginary part changes sign, element by element: {3, -4} becomes {-3, 4}. Operands
    // without one come back unchanged in value and class; text stays char here, whereas uminus
    // turns it into uint16.
    check(zem::conj, {
        {"complex", [](P* t) { t->pushC(1, 2); }, 0, "double", {1, 1}, {1}, {-2}},
        {"real stays real", [](P* t) { t->pushRow({1, 2}); }, 0, "double", {1, 2}, {1, 2}, {}},
        {"char stays char", [](P* t) { t->pushText("abc"); }, 0, "char", {1, 3}, {97, 98, 99}, {}},
        {"logical stays logical", [](P* t) { t->pushLogical({1, 1}, {1}); }, 0, "logical", {1, 1},
         {1}, {}},
        {"integer", [](P* t) { t->pushIntScalar(2, false, -3); }, 0, "int16", {1, 1}, {-3}, {}},
        {"single complex", [](P* t) { t->pushSingle({1, 1}, {1}, {2}); }, 0, "single", {1, 1}, {1},
         {-2}},
        {"N-D complex", [](P* t) { t->pushND({1, 1, 2}, {1, 2}, {3, -4}); }, 0, "double",
         {1, 1, 2}, {1, 2}, {-3, 4}},
        {"list", [](P* t) { t->pushListOf({1}); }, zem::kErrWrongType47, "", {}, {}, {}},
    });
}

}  // namespace
