// apply, map and cellfun run through the interpreter: each test assembles
// a little code that calls the builtin with a compiled user function.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builtins/core/lists.h"
#include "tests/engine/interp_support.h"

namespace {

using zem::Word;
using zem_test::BytecodeAsm;
using zem_test::InterpTest;

// Runs apply, map and cellfun inside the interpreter, because they call back into user functions.
// SetUp registers the builtin table and defines a handful of small compiled functions. A test then
// assembles code that pushes a function name and its argument lists, calls the builtin by its
// global index and ends with retexpr, after which the results are inspected on the stack. Where a
// test runs more than one program, resetEngine separates the runs; the builtins and functions from
// SetUp stay usable after it.
class ApplyTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Read before the table is registered, so it is the index that the table's first entry is
        // going to get.
        first = nextGlobalIndex(0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::listBuiltinTable(), 0), 0);
        // sq(x) = x .* x
        {
            BytecodeAsm a;
            // Operands of getvar and setvar are positions in the name list passed to function: in
            // {"y", "x"} the output y is 0 and the input x is 1. The list after the names gives
            // the positions of the inputs, and the number after that is the count of outputs.
            a.op("getvar", {1}).op("getvar", {1}).op("times").op("setvar", {0}).op("ret");
            defineCompiled("sq", function(0, {"y", "x"}, {1}, 1, a.code()));
        }
        // add(x, y) = x + y
        {
            BytecodeAsm a;
            a.op("getvar", {1}).op("getvar", {2}).op("plus").op("setvar", {0}).op("ret");
            defineCompiled("add", function(0, {"z", "x", "y"}, {1, 2}, 1, a.code()));
        }
        // [p, q] = two(x): p = x, q = x .* x
        {
            BytecodeAsm a;
            // With two outputs in front, the input x moves to position 2.
            a.op("getvar", {2}).op("setvar", {0});
            a.op("getvar", {2}).op("getvar", {2}).op("times").op("setvar", {1}).op("ret");
            defineCompiled("two", function(0, {"p", "q", "x"}, {2}, 2, a.code()));
        }
        // none(x): no output
        {
            BytecodeAsm a;
            // Returns without setting anything, which lets the tests see what happens when a
            // result is wanted and there is none.
            a.op("ret");
            defineCompiled("none", function(0, {"x"}, {0}, 0, a.code()));
        }
        // id(x) = x
        {
            BytecodeAsm a;
            a.op("getvar", {1}).op("setvar", {0}).op("ret");
            defineCompiled("id", function(0, {"y", "x"}, {1}, 1, a.code()));
        }
        // wrap(x) = {x}, a list
        {
            BytecodeAsm a;
            // The result is a list, which map could store but cellfun has to refuse as an array
            // element.
            a.op("getvar", {1}).op("makelist", {1}).op("setvar", {0}).op("ret");
            defineCompiled("wrap", function(0, {"y", "x"}, {1}, 1, a.code()));
        }
        // pair(x) = [x, x]
        {
            BytecodeAsm a;
            // Gives two elements for one input, to break cellfun's rule of one element per call.
            a.op("getvar", {1}).op("getvar", {1}).op("horzcat", {2}).op("setvar", {0}).op("ret");
            defineCompiled("pair", function(0, {"y", "x"}, {1}, 1, a.code()));
        }
        // tochar(x) = char(x)
        {
            BytecodeAsm a;
            a.op("getvar", {1}).op("char", {1}).op("setvar", {0}).op("ret");
            defineCompiled("tochar", function(0, {"y", "x"}, {1}, 1, a.code()));
        }
    }
    // The three indices rely on apply, map and cellfun being the first entries of the table, in
    // this order.
    int64_t apply() const { return first; }
    int64_t map() const { return first + 1; }
    int64_t cellfun() const { return first + 2; }

    // Pushes a list of integer literals.
    static void list(BytecodeAsm& a, std::vector<int> values) {
        for (int v : values) a.op("pushrealint", {v});
        // Takes as many values off the stack as were just pushed; for an empty vector it makes an
        // empty list.
        a.op("makelist", {int(values.size())});
    }
    // Pushes an r-by-c cell array of integer literals (element order).
    static void cell(BytecodeAsm& a, int rows, int columns, std::vector<int> values) {
        list(a, values);
        a.op("pushrealint", {rows}).op("pushrealint", {columns}).op("reshape", {3});
    }
    // Real scalars of the elements of the list or cell array at depth.
    std::vector<double> items(int64_t depth = 0) {
        int64_t count = 0;
        EXPECT_EQ(zem::getCellDims(ctx, depth, nullptr, nullptr, &count, nullptr), 0);
        std::vector<double> out;
        for (int64_t k = 1; k <= count; ++k) {
            EXPECT_EQ(zem::getListItem(ctx, depth, k), 0);
            out.push_back(topScalar());
            // Popping brings the list back to the given depth; without it the next getListItem
            // would look one value too high.
            zem::popValue(ctx);
        }
        return out;
    }
    // Names just the kinds that these tests tell apart. The kind flags in the first descriptor
    // word choose the branch, and a value with none of them set is a double array, complex if that
    // flag is set.
    std::string kindOf(int64_t depth = 0) {
        const Word* d = zem::descriptorAt(ctx, depth);
        if ((d[0] & zem::kKindFlagMask) == zem::kFlagList) {
            // For lists, the third descriptor word separates plain lists from cell arrays.
            return d[2] == zem::kListPlain ? "list" : d[2] == zem::kListCell ? "cell" : "other";
        }
        if ((d[0] & zem::kKindFlagMask) == zem::kFlagVoid) return "void";
        if ((d[0] & zem::kKindFlagMask) == 0) return d[0] & zem::kFlagComplex ? "complex" : "double";
        if ((d[0] & zem::kKindFlagMask) == zem::kFlagTyped) {
            if (d[2] == zem::kKindChar) return "char";
            if (d[2] == zem::kKindNumeric) {
                // The first data word of a numeric array holds its element type.
                const Word code = zem::valueData(ctx, depth)[0];
                return code == zem::kCodeInt8 ? "int8" : "numeric";
            }
        }
        return "other";
    }
    std::vector<int64_t> dims(int64_t depth = 0) {
        int64_t ndims = 0;
        const int64_t* p = nullptr;
        EXPECT_EQ(zem::getDims(ctx, depth, &ndims, &p, nullptr), 0);
        // A reported count below 2 is raised to 2, so that rows and columns are returned in any
        // case.
        if (ndims < 2) ndims = 2;
        return std::vector<int64_t>(p, p + ndims);
    }
    // The elements are copied, so the vector stays valid when the stack changes. Imaginary parts
    // are not asked for.
    std::vector<double> reals(int64_t depth = 0) {
        double* re = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getDoubleArray(ctx, depth, nullptr, nullptr, &n, &re, nullptr), 0);
        return std::vector<double>(re, re + n);
    }
    int64_t first = 0;
};

TEST_F(ApplyTest, ApplyCallsOnceWithTheListedArguments) {
    BytecodeAsm a;
    a.text("add");
    list(a, {1, 2});
    // Two arguments, the name and the list, and one output. The call is add(1, 2), so the list
    // supplies all arguments of a single call.
    a.native(apply(), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    // The result is wrapped in a list even when the function gives just one.
    EXPECT_EQ(kindOf(), "list");
    EXPECT_EQ(items(), (std::vector<double>{3}));
}

TEST_F(ApplyTest, ApplyWithAnOutputCount) {
    BytecodeAsm a;
    a.text("two");
    list(a, {3});
    // The third argument asks two for both outputs. The builtin itself still has one output, since
    // p = 3 and q = 9 arrive in one list.
    a.op("pushrealint", {2}).native(apply(), 3, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    EXPECT_EQ(items(), (std::vector<double>{3, 9}));
}

TEST_F(ApplyTest, ApplyRetriesWithFewerOutputs) {
    BytecodeAsm a;
    a.text("sq");
    list(a, {4});
    // sq has a single output but three are asked for. apply has to settle for fewer, so the list
    // holds only 16.
    a.op("pushrealint", {3}).native(apply(), 3, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(items(), (std::vector<double>{16}));
    // The attempts with too many outputs must not leave anything allocated on the heap.
    EXPECT_EQ(zem::getUsedHeapWords(ctx), 0);
}

TEST_F(ApplyTest, ApplyArgumentErrors) {
    struct Case {
        const char* name;
        // -2 stands for no count argument, because -1 is itself one of the values under test.
        int count;   // -2: none
        bool numberAsArgs;
        int rc;
    };
    const std::vector<Case> cases = {
        {"not a list", -2, true, zem::kErrWrongType47},
        {"count -1", -1, false, zem::kErrOutOfRangeArg},
        {"count 70000", 70000, false, zem::kErrOutOfRangeArg},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The case before ended in an error, so its state has to be cleared before new code can
        // run.
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        BytecodeAsm a;
        a.text("sq");
        if (k.numberAsArgs) {
            a.op("pushrealint", {1});
        } else {
            list(a, {1});
        }
        int n = 2;
        if (k.count != -2) {
            a.real(double(k.count));
            n = 3;
        }
        a.native(apply(), n, 1).op("retexpr");
        // run only says that the code failed; which error it was is read from ctx->errorCode.
        EXPECT_NE(run(a.code()), 0);
        EXPECT_EQ(ctx->errorCode, k.rc);
    }
}

TEST_F(ApplyTest, MapCollectsResults) {
    BytecodeAsm a;
    a.text("sq");
    list(a, {1, 2, 3});
    a.native(map(), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(kindOf(), "list");
    EXPECT_EQ(items(), (std::vector<double>{1, 4, 9}));
}

TEST_F(ApplyTest, MapWithAOneElementListAndTwoOutputs) {
    BytecodeAsm a;
    a.text("add");
    list(a, {1, 2, 3});
    list(a, {10});
    // A list with one element is used again for all calls: 1+10, 2+10, 3+10.
    a.native(map(), 3, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    EXPECT_EQ(items(), (std::vector<double>{11, 12, 13}));

    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm b;
    b.text("two");
    list(b, {2, 3});
    b.native(map(), 2, 2).op("retexpr");
    // The second argument tells run to expect two results.
    ASSERT_EQ(run(b.code(), 2), 0) << output.fd2;
    ASSERT_EQ(values(), 2);
    // As elsewhere on the stack, output 1 lies on top. The lists gather one output over all calls,
    // not all outputs of one call.
    EXPECT_EQ(items(0), (std::vector<double>{2, 3}));   // first outputs
    EXPECT_EQ(items(1), (std::vector<double>{4, 9}));   // second outputs
}

TEST_F(ApplyTest, MapOverACellKeepsItsShape) {
    BytecodeAsm a;
    a.text("sq");
    cell(a, 2, 2, {1, 2, 3, 4});
    a.native(map(), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    EXPECT_EQ(kindOf(), "cell");
    EXPECT_EQ(dims(), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(items(), (std::vector<double>{1, 4, 9, 16}));
}

// Three limits of map: lists of 2 and 3 elements do not match, since only a one-element list is
// repeated; an empty list gives an empty list; and asking for an output of a function that has
// none is an error.
TEST_F(ApplyTest, MapErrorsAndEmptyLists) {
    BytecodeAsm a;
    a.text("add");
    list(a, {1, 2});
    list(a, {1, 2, 3});
    a.native(map(), 3, 1).op("retexpr");
    EXPECT_NE(run(a.code()), 0);
    EXPECT_EQ(ctx->errorCode, zem::kErrIncompSize);

    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm b;
    b.text("sq");
    list(b, {});
    b.native(map(), 2, 1).op("retexpr");
    ASSERT_EQ(run(b.code()), 0) << output.fd2;
    EXPECT_EQ(kindOf(), "list");
    EXPECT_EQ(items(), (std::vector<double>{}));

    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm c;
    c.text("none");
    list(c, {1, 2});
    c.native(map(), 2, 1).op("retexpr");
    EXPECT_NE(run(c.code()), 0);
    EXPECT_EQ(ctx->errorCode, zem::kErrTooManyArgout);
}

TEST_F(ApplyTest, MapWithoutResults) {
    // Asked for at most one output: a function without outputs gives void.
    BytecodeAsm a;
    a.text("none");
    list(a, {1, 2});
    // An nargout of -1 means at most one output, which turns the error for a function without
    // outputs into a void result.
    a.native(map(), 2, -1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(kindOf(), "void");

    // With results, at most one output collects them.
    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm b;
    b.text("sq");
    list(b, {2, 3});
    b.native(map(), 2, -1).op("retexpr");
    ASSERT_EQ(run(b.code()), 0) << output.fd2;
    EXPECT_EQ(items(), (std::vector<double>{4, 9}));

    // No output: the calls are made, nothing is left.
    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm c;
    c.text("sq");
    list(c, {2, 3});
    // The 7 gives retexpr something to return. As it is then the only value, map cannot have left
    // any of its results behind.
    c.native(map(), 2, 0).op("pushrealint", {7}).op("retexpr");
    ASSERT_EQ(run(c.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 7);
}

TEST_F(ApplyTest, CellfunBuildsAnArray) {
    BytecodeAsm a;
    a.text("sq");
    cell(a, 2, 3, {1, 2, 3, 4, 5, 6});
    a.native(cellfun(), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(kindOf(), "double");
    EXPECT_EQ(dims(), (std::vector<int64_t>{2, 3}));
    // The elements keep their storage order and the 2-by-3 shape of the cell, but are packed into
    // one double array instead of a cell.
    EXPECT_EQ(reals(), (std::vector<double>{1, 4, 9, 16, 25, 36}));

    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm b;
    b.text("add");
    cell(b, 1, 2, {1, 2});
    // An argument that is not a cell is passed to all calls alike: 1+2 and 2+2.
    b.op("pushrealint", {2});
    b.native(cellfun(), 3, 1).op("retexpr");
    ASSERT_EQ(run(b.code()), 0) << output.fd2;
    EXPECT_EQ(reals(), (std::vector<double>{3, 4}));

    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm c;
    c.text("tochar");
    // 65 and 66 are the codes of A and B; the two character results are joined into one char
    // array.
    cell(c, 1, 2, {65, 66});
    c.native(cellfun(), 2, 1).op("retexpr");
    ASSERT_EQ(run(c.code()), 0) << output.fd2;
    EXPECT_EQ(kindOf(), "char");
    EXPECT_EQ(topString(), "AB");
}

TEST_F(ApplyTest, CellfunResultClasses) {
    // Cell arrays of mixed elements through the identity.
    struct Case {
        const char* name;
        // Must leave exactly two values, as the loop packs them with makelist 2.
        std::function<void(BytecodeAsm&)> elements;  // pushes two values
        const char* function;
        int rc;
        std::string kind;
    };
    // The class of the first result decides that of the array, and later results have to match it:
    // char after double or int32 after int8 is an error. The exception is a complex result after
    // real ones, which makes the whole array complex. A result must be a single element and not a
    // list.
    const std::vector<Case> cases = {
        {"int8", [](BytecodeAsm& a) { a.op("pushrealint", {1}).op("int8");
                                      a.op("pushrealint", {2}).op("int8"); }, "id", 0, "int8"},
        {"real then complex", [](BytecodeAsm& a) { a.op("pushrealint", {1});
                                                   a.op("pushrealint", {2}).imag(3).op("plus"); },
         "id", 0, "complex"},
        {"all real", [](BytecodeAsm& a) { a.op("pushrealint", {1}).op("pushrealint", {2}); }, "id",
         0, "double"},
        {"char after double", [](BytecodeAsm& a) { a.op("pushrealint", {1}).text("a"); }, "id",
         zem::kErrWrongType, ""},
        {"int32 after int8", [](BytecodeAsm& a) { a.op("pushrealint", {1}).op("int8");
                                                  a.op("pushrealint", {2}).op("int32"); },
         "id", zem::kErrWrongType, ""},
        {"two elements", [](BytecodeAsm& a) { a.op("pushrealint", {1}).op("pushrealint", {2}); },
         "pair", zem::kErrBadSize, ""},
        {"list result", [](BytecodeAsm& a) { a.op("pushrealint", {1}).op("pushrealint", {2}); },
         "wrap", zem::kErrWrongType, ""},
        {"no value", [](BytecodeAsm& a) { a.op("pushrealint", {1}).op("pushrealint", {2}); },
         "none", zem::kErrTooManyArgout, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        BytecodeAsm a;
        a.text(k.function);
        k.elements(a);
        // Turns the two values into a 1-by-2 cell, which is why the successful cases below expect
        // dims 1 and 2.
        a.op("makelist", {2}).op("pushrealint", {1}).op("pushrealint", {2}).op("reshape", {3});
        a.native(cellfun(), 2, 1).op("retexpr");
        const int rc = run(a.code());
        // Failing cases leave nothing to inspect, so their kind is empty and the checks after this
        // block are skipped.
        if (k.rc != 0) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(ctx->errorCode, k.rc);
            continue;
        }
        ASSERT_EQ(rc, 0) << output.fd2;
        ASSERT_EQ(values(), 1);
        EXPECT_EQ(kindOf(), k.kind);
        EXPECT_EQ(dims(), (std::vector<int64_t>{1, 2}));
        // The first result was the real number 1. It must have been given an imaginary part of 0
        // when the second, 2+3i, made the array complex.
        if (k.kind == "complex") {
            double* re = nullptr;
            double* im = nullptr;
            ASSERT_EQ(zem::getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im), 0);
            EXPECT_EQ(re[0], 1);
            EXPECT_EQ(im[0], 0);
            EXPECT_EQ(re[1], 2);
            EXPECT_EQ(im[1], 3);
        }
    }
    // An empty cell array gives [].
    ASSERT_EQ(zem::resetEngine(ctx), 0);
    BytecodeAsm b;
    b.text("sq");
    list(b, {});
    b.native(cellfun(), 2, 1).op("retexpr");
    ASSERT_EQ(run(b.code()), 0) << output.fd2;
    // sq is not called at all, so no result can set the class. The outcome is a 0-by-0 double,
    // whereas map gives an empty list for the same input.
    EXPECT_EQ(kindOf(), "double");
    EXPECT_EQ(dims(), (std::vector<int64_t>{0, 0}));
}

}  // namespace
