// Class and shape predicates, logical and not, uplus, swapbytes, cast and
// typecast.

#include <cstring>
#include <functional>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::inf;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;
using zem_test::Value;

using P = ArithTest;
using Push = std::function<void(ArithTest*)>;

// Checks what the engine says about a value's class and shape, and what its conversions make of
// it. The tables are lists of rows whose push callable puts operands on freshly reset stacks; the
// function under test then runs, and its return code is compared before any result is read.
// Predicates are read back with truth(), while conversions go through Conversions::check, which
// reads the whole value and compares class, dims and numbers. Rows with a non-zero code describe
// refusals, so their remaining columns are not looked at.
class Types : public ArithTest {
public:
    // A 0-by-n double matrix (descriptor {0, 0, n}).
    void pushEmptyRows(int64_t columns) {
        // The ASSERT returns before the descriptor is touched if the push fails.
        ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
        // Widening the descriptor needs no data behind it, since 0 rows times n columns is still
        // no elements.
        zem::descriptorAt(ctx, 0)[2] = columns;
    }
};

TEST_F(Types, Predicates) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because these predicates take just the context.
        // isvector needs a shape letter as well and has its own test.
        int (*fn)(zem::EngineContext*);
        Push push;
        int code;
        bool truth;
    };
    const Push text = [](P* t) { t->pushText("a"); };
    const Push flag = [](P* t) { t->pushLogical({1, 1}, {1}); };
    const Push one = [](P* t) { t->pushS(1); };
    // The arguments are width in bytes, unsigned flag and value, so (1, false, 1) is an int8 and
    // (8, true, 1) a uint64.
    const Push int8 = [](P* t) { t->pushIntScalar(1, false, 1); };
    const Push uint64 = [](P* t) { t->pushIntScalar(8, true, 1); };
    const Push single = [](P* t) { t->pushSingle({1, 1}, {1}); };
    const Push list = [](P* t) { t->pushListOf({1}); };
    const Push cell = [](P* t) { t->pushCellOf({1, 1}, {1}); };
    const Push empty = [](P* t) { t->pushD(0, 0, {}); };
    // Text and logicals count as isinteger but not as isnumeric, whereas an int8 is numeric. For a
    // list or cell, ischar, isnumeric and isfloat answer false, but isscalar refuses with an error
    // code. An empty matrix is not a scalar.
    const std::vector<Case> cases = {
        {"ischar text", zem::ischar, text, 0, true},
        {"ischar double", zem::ischar, one, 0, false},
        {"ischar list", zem::ischar, list, 0, false},
        {"islogical true", zem::islogical, flag, 0, true},
        {"islogical double", zem::islogical, one, 0, false},
        {"isnumeric text", zem::isnumeric, text, 0, false},
        {"isnumeric true", zem::isnumeric, flag, 0, false},
        {"isnumeric double", zem::isnumeric, one, 0, true},
        {"isnumeric int8", zem::isnumeric, int8, 0, true},
        {"isnumeric single", zem::isnumeric, single, 0, true},
        {"isnumeric list", zem::isnumeric, list, 0, false},
        {"isfloat single", zem::isfloat, single, 0, true},
        {"isfloat double", zem::isfloat, one, 0, true},
        {"isfloat N-D complex", zem::isfloat,
         [](P* t) { t->pushND({1, 1, 2}, {1, 2}, {3, 4}); }, 0, true},
        {"isfloat int8", zem::isfloat, int8, 0, false},
        {"isfloat cell", zem::isfloat, cell, 0, false},
        {"isinteger text", zem::isinteger, text, 0, true},
        {"isinteger true", zem::isinteger, flag, 0, true},
        {"isinteger uint64", zem::isinteger, uint64, 0, true},
        {"isinteger double", zem::isinteger, one, 0, false},
        {"isinteger single", zem::isinteger, single, 0, false},
        {"isscalar 5", zem::isscalar, one, 0, true},
        {"isscalar empty", zem::isscalar, empty, 0, false},
        {"isscalar text", zem::isscalar, text, 0, true},
        {"isscalar row", zem::isscalar, [](P* t) { t->pushRow({1, 2}); }, 0, false},
        {"isscalar list", zem::isscalar, list, zem::kErrWrongType47, false},
        {"isscalar null", zem::isscalar, [](P* t) { t->pushNull(); }, zem::kErrWrongType47, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Shows whether the predicate touches more than its own operand: this value has to remain
        // beneath the answer.
        pushS(99);  // below the argument
        c.push(this);
        // Taken after the pushes, so that a refused call can be shown to leave the stacks exactly
        // as it found them.
        auto before = stacks();
        ASSERT_EQ(c.fn(ctx), c.code);
        if (c.code != 0) {
            EXPECT_EQ(stacks(), before);
            // A refusal leaves the operand in place and no answer to read.
            continue;
        }
        // The 99 and the answer: the argument must have been replaced, not left under the result.
        ASSERT_EQ(count(), 2);
        EXPECT_EQ(truth(), c.truth);
    }
}

// Asks isvector about each value four times, once per shape letter, so one row covers all four
// predicates.
TEST_F(Types, ShapePredicates) {
    struct Case {
        const char* name;
        Push push;
        int code;
        bool vector, column, row, matrix;
    };
    // The two-dimensional rows fit one rule: row if there is at most 1 row, column if at most 1
    // column, vector if either holds. Hence 0-by-3 is a row and a vector but no column, and 0-by-0
    // is everything. A third dimension above 1 rules out all four, even for 1-by-1-by-3, while
    // 2-by-3-by-1 still counts as a matrix. The cast to Types holds because the loop passes this,
    // which is a Types.
    const std::vector<Case> cases = {
        {"empty", [](P* t) { t->pushD(0, 0, {}); }, 0, true, true, true, true},
        {"0-by-3", [](P* t) { static_cast<Types*>(t)->pushEmptyRows(3); }, 0, true, false, true, true},
        {"scalar", [](P* t) { t->pushS(1); }, 0, true, true, true, true},
        {"row", [](P* t) { t->pushRow({1, 2, 3}); }, 0, true, false, true, true},
        {"column", [](P* t) { t->pushD(3, 1, {1, 2, 3}); }, 0, true, true, false, true},
        {"2-by-2", [](P* t) { t->pushD(2, 2, {1, 2, 3, 4}); }, 0, false, false, false, true},
        {"2-by-3-by-4", [](P* t) { t->pushND({2, 3, 4}, std::vector<double>(24, 1)); }, 0, false,
         false, false, false},
        {"2-by-3-by-1", [](P* t) { t->pushND({2, 3, 1}, std::vector<double>(6, 1)); }, 0, false,
         false, false, true},
        {"1-by-1-by-3", [](P* t) { t->pushND({1, 1, 3}, {1, 2, 3}); }, 0, false, false, false, false},
        {"text row", [](P* t) { t->pushText("abc"); }, 0, true, false, true, true},
        {"logical column", [](P* t) { t->pushLogical({2, 1}, {1, 0}); }, 0, true, true, false, true},
        {"single 3-D", [](P* t) { t->pushSingle({1, 2, 2}, {1, 2, 3, 4}); }, 0, false, false, false,
         false},
        {"list", [](P* t) { t->pushListOf({1, 2}); }, zem::kErrWrongType47, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char shapes[] = {'v', 'c', 'r', 'm'};
        // Must stay in the order of the letters in shapes, since one index k reads both arrays.
        const bool expected[] = {c.vector, c.column, c.row, c.matrix};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(shapes[k]);
            // The operand is pushed afresh for every letter, because a successful call has
            // replaced the last one with its answer.
            reset();
            c.push(this);
            ASSERT_EQ(zem::isvector(ctx, shapes[k]), c.code);
            if (c.code == 0) {
                EXPECT_EQ(truth(), expected[k]);
            }
        }
    }
}

// One conversion: the operands to push, the expected code and, when that is 0, the class, dims and
// values of the result. There is no imaginary column because check() demands a real result.
struct ConversionCase {
    const char* name;
    Push push;
    int code;
    std::string cls;
    std::vector<int64_t> dims;
    std::vector<double> re;
};

class Conversions : public ArithTest {
protected:
    // run wraps the function under test so that functions with extra arguments, such as cast(ctx,
    // 1), fit the same loop. operands is the number of values each row has to push: 1 for the
    // unary conversions, 2 for cast and typecast, whose class name is an operand too.
    void check(const std::function<int()>& run, const std::vector<ConversionCase>& cases,
               int64_t operands) {
        for (const ConversionCase& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            c.push(this);
            // Checks the table row itself, before the call: a push that failed or put down the
            // wrong number of values stops the test here.
            ASSERT_EQ(count(), operands);
            ASSERT_EQ(run(), c.code);
            if (c.code != 0) continue;
            // All operands are consumed and replaced by one result, also when there were two.
            ASSERT_EQ(count(), 1);
            const Value v = read();
            EXPECT_EQ(v.cls, c.cls);
            EXPECT_EQ(v.dims, c.dims);
            EXPECT_TRUE(sameNumbers(v.re, c.re)) << show(v.re);
            // Holds for complex operands as well: logical folds both parts into one flag, and
            // swapbytes and typecast keep the real part alone.
            EXPECT_TRUE(v.im.empty());
        }
    }
};

TEST_F(Conversions, LogicalAndNot) {
    // Anything that is not zero becomes 1, NaN and negative numbers included. The complex row
    // shows that both parts count: 0+1i has a zero real part and still gives 1.
    const std::vector<ConversionCase> logicalCases = {
        {"doubles", [](P* t) { t->pushRow({0, 2, nan()}); }, 0, "logical", {1, 3}, {0, 1, 1}},
        {"complex", [](P* t) { t->pushZ(1, 2, {0, 0}, {0, 1}); }, 0, "logical", {1, 2}, {0, 1}},
        {"singles", [](P* t) { t->pushSingle({1, 2}, {0, -1}); }, 0, "logical", {1, 2}, {0, 1}},
        {"text", [](P* t) { t->pushText("a"); }, 0, "logical", {1, 1}, {1}},
        {"list", [](P* t) { t->pushListOf({1}); }, zem::kErrWrongType47, "", {}, {}},
    };
    // The second argument picks the function: 0 converts to logical, 1 gives the negation used for
    // the next table.
    check([this] { return zem::logical(ctx, 0); }, logicalCases, 1);
    // Operands need not be logical: -3 counts as true and so becomes 0. The result is logical
    // whatever the operand's class, and an N-D array keeps its dims.
    const std::vector<ConversionCase> notCases = {
        {"int8", [](P* t) { t->pushInt(1, false, {1, 2}, {0, -3}); }, 0, "logical", {1, 2}, {1, 0}},
        {"N-D", [](P* t) { t->pushND({1, 1, 2}, {0, 5}); }, 0, "logical", {1, 1, 2}, {1, 0}},
        {"logical", [](P* t) { t->pushLogical({1, 2}, {1, 0}); }, 0, "logical", {1, 2}, {0, 1}},
        {"null", [](P* t) { t->pushNull(); }, zem::kErrWrongType47, "", {}, {}},
    };
    check([this] { return zem::logical(ctx, 1); }, notCases, 1);
}

TEST_F(Conversions, Uplus) {
    // Unary plus is not a plain copy. Text turns into its uint16 character codes, "AB" giving 65
    // and 66, and a logical turns into uint8; doubles and int8 keep their class.
    check([this] { return zem::uplus(ctx); },
          {
              {"text", [](P* t) { t->pushText("AB"); }, 0, "uint16", {1, 2}, {65, 66}},
              {"true", [](P* t) { t->pushLogical({1, 1}, {1}); }, 0, "uint8", {1, 1}, {1}},
              {"double", [](P* t) { t->pushRow({-1, 2}); }, 0, "double", {1, 2}, {-1, 2}},
              {"int8", [](P* t) { t->pushIntScalar(1, false, -4); }, 0, "int8", {1, 1}, {-4}},
              {"list", [](P* t) { t->pushListOf({1}); }, zem::kErrWrongType47, "", {}, {}},
          },
          1);
}

TEST_F(Conversions, Swapbytes) {
    // Works out the expected double apart from the engine. memcpy moves the bits between double
    // and integer without breaking the aliasing rules that a pointer cast would.
    auto swapped64 = [](double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        bits = __builtin_bswap64(bits);
        double y;
        std::memcpy(&y, &bits, 8);
        return y;
    };
    auto swapped32 = [](float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        bits = __builtin_bswap32(bits);
        float y;
        std::memcpy(&y, &bits, 4);
        // The expected column holds doubles. Widening loses nothing: 1.0f is 0x3F800000, and its
        // swapped form 0x0000803F is a tiny denormal float that a double represents exactly.
        return double(y);
    };
    // Worked values: uint16 1 is 0x0001 and becomes 0x0100 = 256; int32 1 becomes 0x01000000 =
    // 16777216. A character takes two bytes, so "A" goes from 0x0041 to 0x4100 = 16640 and stays
    // char. One-byte classes do not change.
    check([this] { return zem::swapbytes(ctx); },
          {
              {"uint16", [](P* t) { t->pushIntScalar(2, true, 1); }, 0, "uint16", {1, 1}, {256}},
              {"int8", [](P* t) { t->pushIntScalar(1, false, -5); }, 0, "int8", {1, 1}, {-5}},
              {"int32", [](P* t) { t->pushIntScalar(4, false, 1); }, 0, "int32", {1, 1}, {16777216}},
              {"text", [](P* t) { t->pushText("A"); }, 0, "char", {1, 1}, {16640}},
              {"logical", [](P* t) { t->pushLogical({1, 1}, {1}); }, 0, "logical", {1, 1}, {1}},
              {"complex double", [](P* t) { t->pushC(1, 2); }, 0, "double", {1, 1}, {swapped64(1)}},
              {"complex single", [](P* t) { t->pushSingle({1, 1}, {1}, {2}); }, 0, "single", {1, 1},
               {swapped32(1)}},
              {"list", [](P* t) { t->pushListOf({1}); }, zem::kErrWrongType47, "", {}, {}},
          },
          1);
}

TEST_F(Conversions, Cast) {
    // Pushes the value first and the class name second, so that the name is on top when cast runs.
    auto named = [](Push value, const char* cls) {
        return [value, cls](P* t) {
            value(t);
            t->pushText(cls);
        };
    };
    auto d = [](double x) { return [x](P* t) { t->pushS(x); }; };
    auto i = [](int64_t width, bool isUnsigned, int64_t x) {
        return [=](P* t) { t->pushIntScalar(width, isUnsigned, x); };
    };
    // Fractions are cut toward zero and integers wrap instead of saturating: 300 to int8 is 300 -
    // 256 = 44. NaN, Inf and 1e300 give 0 in the narrow classes while 1e20 gives INT64_MIN in
    // int64; both fit a conversion that first yields INT64_MIN and then keeps the low bits, which
    // are 0. "int" and "float" are not class names. The uint64 maximum is compared as a double,
    // where it rounds to 2^64.
    check([this] { return zem::cast(ctx, 0); },
          {
              {"300 to int8 wraps", named(d(300), "int8"), 0, "int8", {1, 1}, {44}},
              {"-1 to uint8", named(d(-1), "uint8"), 0, "uint8", {1, 1}, {255}},
              {"2.7 to int16", named(d(2.7), "int16"), 0, "int16", {1, 1}, {2}},
              {"-2.7 to int16", named(d(-2.7), "int16"), 0, "int16", {1, 1}, {-2}},
              {"65 to char", named(d(65), "char"), 0, "char", {1, 1}, {65}},
              {"int8 to double", named(i(1, false, -1), "double"), 0, "double", {1, 1}, {-1}},
              {"uint8 to int16", named(i(1, true, 200), "int16"), 0, "int16", {1, 1}, {200}},
              {"int8 to uint16", named(i(1, false, -1), "uint16"), 0, "uint16", {1, 1}, {65535}},
              {"int16 to uint8", named(i(2, false, 300), "uint8"), 0, "uint8", {1, 1}, {44}},
              {"single to double", named([](P* t) { t->pushSingle({1, 1}, {2.5f}); }, "double"), 0,
               "double", {1, 1}, {2.5}},
              {"single to int8", named([](P* t) { t->pushSingle({1, 1}, {-3.5f}); }, "int8"), 0,
               "int8", {1, 1}, {-3}},
              {"double to single", named(d(0.1), "single"), 0, "single", {1, 1}, {double(0.1f)}},
              {"to logical", named([](P* t) { t->pushRow({0, 2, nan()}); }, "logical"), 0, "logical",
               {1, 3}, {0, 1, 1}},
              {"text to double", named([](P* t) { t->pushText("AB"); }, "double"), 0, "double",
               {1, 2}, {65, 66}},
              {"NaN to int8", named(d(nan()), "int8"), 0, "int8", {1, 1}, {0}},
              {"Inf to uint8", named(d(inf()), "uint8"), 0, "uint8", {1, 1}, {0}},
              {"1e300 to int32", named(d(1e300), "int32"), 0, "int32", {1, 1}, {0}},
              {"1e20 to int64", named(d(1e20), "int64"), 0, "int64", {1, 1}, {double(INT64_MIN)}},
              {"-1 to uint64", named(d(-1), "uint64"), 0, "uint64", {1, 1}, {18446744073709551615.0}},
              {"int", named(d(1), "int"), zem::kErrUnknownOpt, "", {}, {}},
              {"float", named(d(1), "float"), zem::kErrUnknownOpt, "", {}, {}},
              {"long name", named(d(1), "doubledoubledouble"), zem::kErrUnknownOpt, "", {}, {}},
              {"list", named([](P* t) { t->pushListOf({1}); }, "double"), zem::kErrWrongType47, "",
               {}, {}},
              {"class not text", [](P* t) { t->pushS(1); t->pushS(2); }, zem::kErrWrongType47, "", {},
               {}},
          },
          2);
}

// Typecast reinterprets bytes instead of converting values, so the element count changes with the
// width. A row stays a row and a column a column: 8-by-1 bytes give 4-by-1 uint16. A scalar split
// into smaller elements becomes a row.
TEST_F(Conversions, Typecast) {
    auto named = [](Push value, const char* cls) {
        return [value, cls](P* t) {
            value(t);
            t->pushText(cls);
        };
    };
    // Width 1 and unsigned, so the values are uint8 and can be read as raw memory.
    auto bytes = [](std::vector<int64_t> dims, std::vector<int64_t> values) {
        return [=](P* t) { t->pushInt(1, true, dims, values); };
    };
    // Bytes are in little-endian order: double 1 is 0x3FF0000000000000, hence six zeros, then 240
    // and 63. int16 -2 is 0xFFFE and splits into 0xFE and 0xFF, that is -2 and -1. Three bytes
    // cannot fill whole uint16 elements and give kErrBadSize. Logical is the exception to keeping
    // raw bits: 2 and 255 both become 1.
    check([this] { return zem::cast(ctx, 1); },
          {
              {"single to uint32", named([](P* t) { t->pushSingle({1, 1}, {1}); }, "uint32"), 0,
               "uint32", {1, 1}, {1065353216}},
              {"bytes to uint32", named(bytes({1, 4}, {1, 0, 0, 0}), "uint32"), 0, "uint32", {1, 1},
               {1}},
              {"three bytes to uint16", named(bytes({1, 3}, {1, 2, 3}), "uint16"), zem::kErrBadSize,
               "", {}, {}},
              {"byte column to uint16", named(bytes({2, 1}, {1, 0}), "uint16"), 0, "uint16", {1, 1},
               {1}},
              {"byte row", named(bytes({1, 8}, {1, 0, 2, 0, 3, 0, 4, 0}), "uint16"), 0, "uint16",
               {1, 4}, {1, 2, 3, 4}},
              {"byte column", named(bytes({8, 1}, {1, 0, 2, 0, 3, 0, 4, 0}), "uint16"), 0, "uint16",
               {4, 1}, {1, 2, 3, 4}},
              {"double to bytes", named([](P* t) { t->pushS(1); }, "uint8"), 0, "uint8", {1, 8},
               {0, 0, 0, 0, 0, 0, 240, 63}},
              {"complex gives its real part", named([](P* t) { t->pushC(1, 2); }, "uint8"), 0, "uint8",
               {1, 8}, {0, 0, 0, 0, 0, 0, 240, 63}},
              {"bytes to single", named(bytes({1, 4}, {0, 0, 128, 63}), "single"), 0, "single", {1, 1},
               {1}},
              {"bytes to double", named(bytes({1, 8}, {0, 0, 0, 0, 0, 0, 240, 63}), "double"), 0,
               "double", {1, 1}, {1}},
              {"uint16 to char", named([](P* t) { t->pushIntScalar(2, true, 65); }, "char"), 0, "char",
               {1, 1}, {65}},
              {"int16 to int8", named([](P* t) { t->pushIntScalar(2, false, -2); }, "int8"), 0, "int8",
               {1, 2}, {-2, -1}},
              {"empty", named([](P* t) { t->pushD(0, 0, {}); }, "uint16"), 0, "uint16", {0, 0}, {}},
              {"bytes to logical stay 0 or 1", named(bytes({1, 3}, {0, 2, 255}), "logical"), 0,
               "logical", {1, 3}, {0, 1, 1}},
              {"unknown class", named(bytes({1, 2}, {1, 2}), "int128"), zem::kErrUnknownOpt, "", {},
               {}},
          },
          2);
}

}  // namespace
