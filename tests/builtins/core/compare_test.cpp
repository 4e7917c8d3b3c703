// Relations, logical operators, floating-point class tests, === and isequal.

#include <functional>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::inf;
using zem_test::nan;
using zem_test::show;
using zem_test::Value;

using P = ArithTest;

// Describes one call of an engine function that takes an operator letter: '=' '~' '<' '>' 'L' 'G'
// for relations, with L for <= and G for >=, '&' '|' '^' for logic, and 'f' 'i' 'n' for the
// floating-point tests. When code is not 0, dims and expected are not looked at.
struct Case {
    const char* name;
    std::function<void(ArithTest*)> push;
    char op;
    int code;
    std::vector<int64_t> dims;
    std::vector<double> expected;  // the logical result's elements
};

// Adds two runners: check() for functions that take an operator letter and give a logical array,
// and isequalOf() for isequal, which takes a count of arguments.
class Compare : public ArithTest {
protected:
    // One runner serves three families of functions, because they share the signature of context
    // and letter. The number of operands is passed in, since relations and logic take two and the
    // class tests one. A failed ASSERT ends the table early.
    void check(int (*fn)(zem::EngineContext*, char), int64_t operands,
               const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            c.push(this);
            ASSERT_EQ(count(), operands);
            ASSERT_EQ(fn(ctx, c.op), c.code);
            if (c.code != 0) continue;
            ASSERT_EQ(count(), 1);
            const Value v = read();
            // The class is checked apart from the numbers, as a double 1 would pass the comparison
            // of elements.
            EXPECT_EQ(v.cls, "logical");
            EXPECT_EQ(v.dims, c.dims);
            // Exact comparison is enough here: the elements are 0 or 1, and NaN never appears in a
            // logical result.
            EXPECT_EQ(v.re, c.expected) << show(v.re);
        }
    }
    // isequal of the pushed values.
    int isequalOf(const std::function<void(ArithTest*)>& push, bool* result) {
        // Whatever is on the stack afterwards is counted as an argument, so values left by an
        // earlier case have to go first.
        reset();
        push(this);
        const int64_t n = count();
        // Passes the code back to the caller. The result is written only on success, so the
        // caller's initial value stands after an error.
        int rc = zem::isequal(ctx, n);
        if (rc == 0) {
            EXPECT_EQ(count(), 1);
            *result = truth();
        }
        return rc;
    }
};

// All six relations go through eq, with the letter choosing among them.
TEST_F(Compare, Relations) {
    // NaN is unequal to everything, itself included, so only ~= is true for it. Equality looks at
    // both complex parts but order at the real parts alone: 1 + 2i < 2 holds. int8 -1 equals uint8
    // 255 because the pair is compared as uint8, whereas int16 300 and int8 100 are compared as
    // int16; narrowed to int8, 300 would be 44 and the answer wrong. As uint64, -1 is the largest
    // value and not below 6. Null may be tested with == and ~= but has no order.
    check(zem::eq, 2, {
        {"row == scalar", [](P* t) { t->pushRow({1, 2, 3}); t->pushS(2); }, '=', 0, {1, 3}, {0, 1, 0}},
        {"sizes differ", [](P* t) { t->pushRow({1, 2}); t->pushRow({1, 2, 3}); }, '=',
         zem::kErrIncompSize, {}, {}},
        {"empty == scalar", [](P* t) { t->pushD(0, 0, {}); t->pushS(5); }, '=', 0, {0, 0}, {}},
        {"NaN == NaN", [](P* t) { t->pushS(nan()); t->pushS(nan()); }, '=', 0, {1, 1}, {0}},
        {"NaN ~= NaN", [](P* t) { t->pushS(nan()); t->pushS(nan()); }, '~', 0, {1, 1}, {1}},
        {"NaN < 1", [](P* t) { t->pushS(nan()); t->pushS(1); }, '<', 0, {1, 1}, {0}},
        {"NaN >= 1", [](P* t) { t->pushS(nan()); t->pushS(1); }, 'G', 0, {1, 1}, {0}},
        {"complex ==", [](P* t) { t->pushC(1, 2); t->pushC(1, 2); }, '=', 0, {1, 1}, {1}},
        {"complex ~= conjugate", [](P* t) { t->pushC(1, 2); t->pushC(1, -2); }, '~', 0, {1, 1}, {1}},
        {"complex < real compares real parts", [](P* t) { t->pushC(1, 2); t->pushS(2); }, '<', 0,
         {1, 1}, {1}},
        {"real == zero imaginary", [](P* t) { t->pushS(1); t->pushZ(1, 1, {1}, {0}); }, '=', 0, {1, 1},
         {1}},
        {"complex NaN imaginary", [](P* t) { t->pushC(1, nan()); t->pushC(1, nan()); }, '=', 0, {1, 1},
         {0}},
        {"gt", [](P* t) { t->pushRow({1, 2, 3}); t->pushS(2); }, '>', 0, {1, 3}, {0, 0, 1}},
        {"ge", [](P* t) { t->pushRow({1, 2, 3}); t->pushS(2); }, 'G', 0, {1, 3}, {0, 1, 1}},
        {"le", [](P* t) { t->pushS(2); t->pushRow({1, 2, 3}); }, 'L', 0, {1, 3}, {0, 1, 1}},
        {"lt", [](P* t) { t->pushRow({1, 5}); t->pushRow({2, 4}); }, '<', 0, {1, 2}, {1, 0}},
        {"-0 == +0", [](P* t) { t->pushS(-0.0); t->pushS(0); }, '=', 0, {1, 1}, {1}},
        {"int8(-1) == uint8(255)",
         [](P* t) { t->pushIntScalar(1, false, -1); t->pushIntScalar(1, true, 255); }, '=', 0, {1, 1},
         {1}},
        {"int16(300) > int8(100)",
         [](P* t) { t->pushIntScalar(2, false, 300); t->pushIntScalar(1, false, 100); }, '>', 0,
         {1, 1}, {1}},
        {"signed order", [](P* t) { t->pushInt(4, false, {1, 2}, {-5, 5}); t->pushIntScalar(4, false, 0); },
         '<', 0, {1, 2}, {1, 0}},
        {"unsigned order",
         [](P* t) { t->pushInt(8, true, {1, 2}, {-1, 5}); t->pushIntScalar(8, true, 6); }, '<', 0,
         {1, 2}, {0, 1}},
        {"single and double", [](P* t) { t->pushSingle({1, 1}, {0.5f}); t->pushS(0.5); }, '=', 0,
         {1, 1}, {1}},
        {"single order", [](P* t) { t->pushSingle({1, 2}, {1, 3}); t->pushSingle({1, 1}, {2}); }, 'L', 0,
         {1, 2}, {1, 0}},
        {"text == text", [](P* t) { t->pushText("abc"); t->pushText("abc"); }, '=', 0, {1, 3},
         {1, 1, 1}},
        {"char == code", [](P* t) { t->pushText("a"); t->pushS(97); }, '=', 0, {1, 1}, {1}},
        {"text lengths differ", [](P* t) { t->pushText("abc"); t->pushText("ab"); }, '=',
         zem::kErrIncompSize, {}, {}},
        {"null == null", [](P* t) { t->pushNull(); t->pushNull(); }, '=', 0, {1, 1}, {1}},
        {"null == 0", [](P* t) { t->pushNull(); t->pushS(0); }, '=', 0, {1, 1}, {0}},
        {"null ~= null", [](P* t) { t->pushNull(); t->pushNull(); }, '~', 0, {1, 1}, {0}},
        {"0 ~= null", [](P* t) { t->pushS(0); t->pushNull(); }, '~', 0, {1, 1}, {1}},
        {"null < 1", [](P* t) { t->pushNull(); t->pushS(1); }, '<', zem::kErrWrongType47, {}, {}},
        {"list == 1", [](P* t) { t->pushListOf({1}); t->pushS(1); }, '=', zem::kErrWrongType47, {},
         {}},
        {"N-D", [](P* t) { t->pushND({1, 1, 2}, {1, 2}); t->pushS(2); }, '=', 0, {1, 1, 2}, {0, 1}},
    });
}

// One function handles and, or and xor by letter, though it is named after the first.
TEST_F(Compare, LogicalOperators) {
    // Any nonzero value counts as true: NaN does, and so does a complex number with a zero real
    // part such as i. The operands may differ in class, so the character a with the int16 row 0,
    // -3 gives 0, 1. A list is refused on either side, with kErrWrongType and not the
    // kErrWrongType47 that the relations return.
    check(zem::logicalAnd, 2, {
        {"and with scalar", [](P* t) { t->pushRow({1, 0, 2}); t->pushS(1); }, '&', 0, {1, 3},
         {1, 0, 1}},
        {"NaN or 0", [](P* t) { t->pushS(nan()); t->pushS(0); }, '|', 0, {1, 1}, {1}},
        {"xor", [](P* t) { t->pushS(1); t->pushRow({1, 0}); }, '^', 0, {1, 2}, {0, 1}},
        {"or of rows", [](P* t) { t->pushRow({0, 0, 1}); t->pushRow({0, 1, 0}); }, '|', 0, {1, 3},
         {0, 1, 1}},
        {"char and integer", [](P* t) { t->pushText("a"); t->pushInt(2, false, {1, 2}, {0, -3}); }, '&',
         0, {1, 2}, {0, 1}},
        {"complex", [](P* t) { t->pushC(0, 1); t->pushS(1); }, '&', 0, {1, 1}, {1}},
        {"single", [](P* t) { t->pushSingle({1, 2}, {0, 0.5f}); t->pushS(1); }, '&', 0, {1, 2},
         {0, 1}},
        {"sizes differ", [](P* t) { t->pushRow({1, 0}); t->pushRow({1, 0, 1}); }, '|',
         zem::kErrIncompSize, {}, {}},
        {"list and 1", [](P* t) { t->pushListOf({1}); t->pushS(1); }, '&', zem::kErrWrongType, {}, {}},
        {"1 or list", [](P* t) { t->pushS(1); t->pushListOf({1}); }, '|', zem::kErrWrongType, {}, {}},
    });
}

// The letters f, i and n select isfinite, isinf and isnan within one function.
TEST_F(Compare, FloatingPointClassTests) {
    // A complex element is infinite if either part is, and finite only if both parts are, so 1 +
    // Inf i gives 1 for i and 0 for f. Singles and integers are refused instead of being
    // converted.
    check(zem::isfinite, 1, {
        {"isfinite", [](P* t) { t->pushRow({1, inf(), -inf(), nan()}); }, 'f', 0, {1, 4}, {1, 0, 0, 0}},
        {"isinf", [](P* t) { t->pushRow({1, inf(), -inf(), nan()}); }, 'i', 0, {1, 4}, {0, 1, 1, 0}},
        {"isnan", [](P* t) { t->pushRow({1, inf(), -inf(), nan()}); }, 'n', 0, {1, 4}, {0, 0, 0, 1}},
        {"isinf of complex", [](P* t) { t->pushC(1, inf()); }, 'i', 0, {1, 1}, {1}},
        {"isfinite of complex", [](P* t) { t->pushC(1, inf()); }, 'f', 0, {1, 1}, {0}},
        {"isnan of complex", [](P* t) { t->pushC(nan(), 0); }, 'n', 0, {1, 1}, {1}},
        {"empty", [](P* t) { t->pushD(0, 0, {}); }, 'f', 0, {0, 0}, {}},
        {"N-D", [](P* t) { t->pushND({1, 1, 2}, {nan(), 0}); }, 'n', 0, {1, 1, 2}, {1, 0}},
        {"single", [](P* t) { t->pushSingle({1, 1}, {1}); }, 'n', zem::kErrWrongType47, {}, {}},
        {"integer", [](P* t) { t->pushIntScalar(1, false, 1); }, 'f', zem::kErrWrongType47, {}, {}},
    });
}

// The strict comparison answers one logical for the whole pair and, unlike ==, tells classes and
// representations apart.
TEST_F(Compare, Identity) {
    struct SameCase {
        const char* name;
        std::function<void(ArithTest*)> push;
        bool same;
    };
    // NaN is the same as NaN here, while 0 and -0 differ, the reverse of what == says about both.
    // Class and shape count too: 1 is not the same as int8 1, a row differs from a column, and a
    // stored zero imaginary part sets a value apart from a real one.
    const std::vector<SameCase> cases = {
        {"1 === 1", [](P* t) { t->pushS(1); t->pushS(1); }, true},
        {"1 === int8(1)", [](P* t) { t->pushS(1); t->pushIntScalar(1, false, 1); }, false},
        {"NaN === NaN", [](P* t) { t->pushS(nan()); t->pushS(nan()); }, true},
        {"0 === -0", [](P* t) { t->pushS(0); t->pushS(-0.0); }, false},
        {"[1 2] === [1 2]", [](P* t) { t->pushRow({1, 2}); t->pushRow({1, 2}); }, true},
        {"row and column", [](P* t) { t->pushRow({1, 2}); t->pushD(2, 1, {1, 2}); }, false},
        {"real and zero imaginary", [](P* t) { t->pushS(1); t->pushZ(1, 1, {1}, {0}); }, false},
        {"int8(100)+int8(100) and int8(-56)",
         [](P* t) {
             t->pushIntScalar(1, false, 100);
             t->pushIntScalar(1, false, 100);
             // Replaces the two int8 values by their wrapped sum, 200 - 256 = -56, so a computed
             // value is compared with a pushed one. That leaves the two operands the loop below
             // expects.
             ASSERT_EQ(zem::applyElementwiseOperator(t->engine(), '+'), 0);
             t->pushIntScalar(1, false, -56);
         },
         true},
        {"equal lists", [](P* t) { t->pushListOf({1, 2}); t->pushListOf({1, 2}); }, true},
        {"lists differ", [](P* t) { t->pushListOf({1, 2}); t->pushListOf({1, 3}); }, false},
        {"field names differ", [](P* t) { t->pushStructOf({"a"}, {1}); t->pushStructOf({"b"}, {1}); },
         false},
        {"equal structures", [](P* t) { t->pushStructOf({"a"}, {1}); t->pushStructOf({"a"}, {1}); },
         true},
        {"char and uint16", [](P* t) { t->pushText("a"); t->pushIntScalar(2, true, 97); }, false},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pair is tried as === and as its negation. The operands are pushed again each time,
        // because same() replaces them with its answer.
        for (uint8_t negate : {0, 1}) {
            reset();
            c.push(this);
            ASSERT_EQ(count(), 2);
            ASSERT_EQ(zem::same(ctx, negate), 0);
            ASSERT_EQ(count(), 1);
            // Comparing two truth values with != flips the expectation when negate is 1: a pair
            // that is the same gives true != true, which is false.
            EXPECT_EQ(truth(), c.same != (negate != 0));
        }
    }
}

// isequal compares by value and ignores class, so its answers differ from those of === in many
// rows.
TEST_F(Compare, Isequal) {
    // equal matters only when code is 0; rows that expect an error set it to false as a filler.
    struct EqualCase {
        const char* name;
        std::function<void(ArithTest*)> push;
        int code;
        bool equal;
    };
    // Numbers of different classes can be equal, text equals its character codes, and a zero
    // imaginary part equals none. NaN makes a pair unequal, and so does a difference in shape. The
    // order of the arguments matters for containers: 5 followed by a list is false, but a list
    // followed by 5 is an error, as is an empty matrix followed by a list.
    const std::vector<EqualCase> cases = {
        {"one argument", [](P* t) { t->pushS(1); }, 0, true},
        {"three equal", [](P* t) { t->pushS(1); t->pushS(1); t->pushS(1); }, 0, true},
        {"first differs", [](P* t) { t->pushS(2); t->pushS(1); t->pushS(1); }, 0, false},
        {"double and int8", [](P* t) { t->pushS(1); t->pushIntScalar(1, false, 1); }, 0, true},
        {"row and column", [](P* t) { t->pushRow({1, 2}); t->pushD(2, 1, {1, 2}); }, 0, false},
        {"NaN", [](P* t) { t->pushS(nan()); t->pushS(nan()); }, 0, false},
        {"text and codes", [](P* t) { t->pushText("ab"); t->pushRow({97, 98}); }, 0, true},
        {"complex", [](P* t) { t->pushC(1, 2); t->pushC(1, 2); }, 0, true},
        {"complex and real", [](P* t) { t->pushC(1, 2); t->pushS(1); }, 0, false},
        {"zero imaginary and real", [](P* t) { t->pushZ(1, 1, {1}, {0}); t->pushS(1); }, 0, true},
        {"singles", [](P* t) { t->pushSingle({1, 2}, {1, 2}); t->pushSingle({1, 2}, {1, 2}); }, 0,
         true},
        {"uint8 and int8", [](P* t) { t->pushIntScalar(1, true, 255); t->pushIntScalar(1, false, -1); },
         0, true},
        {"N-D and matrix", [](P* t) { t->pushND({1, 2, 2}, {1, 2, 3, 4}); t->pushD(2, 2, {1, 2, 3, 4}); },
         0, false},
        {"structures in other field order",
         [](P* t) {
             // Fields are matched by name, not by position: both structures hold a = 1 and b = 2.
             t->pushStructOf({"a", "b"}, {1, 2});
             t->pushStructOf({"b", "a"}, {2, 1});
         },
         0, true},
        {"structures with other values",
         [](P* t) {
             // Here the values agree position by position but not by name, since a is 1 in the
             // first and 2 in the second.
             t->pushStructOf({"a", "b"}, {1, 2});
             t->pushStructOf({"b", "a"}, {1, 2});
         },
         0, false},
        {"field counts differ",
         [](P* t) {
             // The first structure's only field is present and equal in the second, so the result
             // depends on comparing the number of fields.
             t->pushStructOf({"a"}, {1});
             t->pushStructOf({"a", "b"}, {1, 2});
         },
         0, false},
        {"field missing",
         [](P* t) {
             // Equal counts and equal values, but no field name in common.
             t->pushStructOf({"a"}, {1});
             t->pushStructOf({"b"}, {1});
         },
         0, false},
        {"structure and list", [](P* t) { t->pushListOf({1}); t->pushStructOf({"a"}, {1}); }, 0, false},
        {"equal lists", [](P* t) { t->pushListOf({1, 2}); t->pushListOf({1, 2}); }, 0, true},
        {"lists of other lengths", [](P* t) { t->pushListOf({1, 2}); t->pushListOf({1}); }, 0, false},
        {"list and cell", [](P* t) { t->pushListOf({1}); t->pushCellOf({1, 1}, {1}); }, 0, false},
        {"cells of other dims", [](P* t) { t->pushCellOf({1, 2}, {1, 2}); t->pushCellOf({2, 1}, {1, 2}); },
         0, false},
        {"equal cells", [](P* t) { t->pushCellOf({2, 1}, {1, 2}); t->pushCellOf({2, 1}, {1, 2}); }, 0,
         true},
        {"5 and list", [](P* t) { t->pushS(5); t->pushListOf({5}); }, 0, false},
        {"list and 5", [](P* t) { t->pushListOf({5}); t->pushS(5); }, zem::kErrWrongType, false},
        {"empty and list", [](P* t) { t->pushD(0, 0, {}); t->pushListOf({5}); }, zem::kErrWrongType,
         false},
        {"nested lists",
         [](P* t) {
             t->pushListOf({1});
             t->pushListOf({2});
             // Wraps the two lists pushed before it into one, so that the comparison has to
             // descend a level.
             ASSERT_EQ(zem::packList(t->engine(), 2, 0, nullptr, 0), 0);
             t->pushListOf({1});
             t->pushListOf({2});
             ASSERT_EQ(zem::packList(t->engine(), 2, 0, nullptr, 0), 0);
         },
         0, true},
    };
    for (const EqualCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set to false so that it is defined even if isequal fails.
        bool result = false;
        // EXPECT and not ASSERT, so one wrong code does not hide the rows after it.
        EXPECT_EQ(isequalOf(c.push, &result), c.code);
        if (c.code == 0) {
            EXPECT_EQ(result, c.equal);
        }
    }
}

// Guards the stack effect for more than two arguments: all three go, one logical comes back and
// the value below stays.
TEST_F(Compare, IsequalDropsEveryArgument) {
    pushS(42);  // below the arguments
    pushS(1);
    pushS(2);
    pushS(2);
    // The count of 3 is what separates the arguments from the 42 underneath.
    ASSERT_EQ(zem::isequal(ctx, 3), 0);
    ASSERT_EQ(count(), 2);
    // The last two arguments are equal and only the first differs, so comparing just the top pair
    // would give true.
    EXPECT_FALSE(truth());
    EXPECT_EQ(doubles(1), std::vector<double>{42});
}

}  // namespace
