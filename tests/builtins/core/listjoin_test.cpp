// Joining lists and cell arrays, prependtolist, complex and imag.

#include <functional>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::sameNumbers;
using zem_test::show;
using zem_test::Value;

using P = ArithTest;
using Push = std::function<void(ArithTest*)>;

// Checks join and prependtolist, the in-place conversion of a cell array to a list, and the
// builtins complex and imag. The list tests put a marker 99 below the arguments and expect it
// untouched under the single result, which shows that exactly the given number of values was
// consumed. The Parts fixture does the same kind of table run for complex and imag, comparing
// class, dims, real and imaginary parts. Both also compare the data words of the remaining values
// with the data-stack top, so that leftovers are noticed.
class ListJoin : public ArithTest {
protected:
    // The scalar elements of the list on top.
    std::vector<double> elements() {
        std::vector<double> out;
        int64_t n = 0;
        // With a null item pointer only the number of items is asked for.
        EXPECT_EQ(zem::getListItems(ctx, 0, &n, nullptr), 0);
        for (int64_t k = 1; k <= n; ++k) {
            // Items are numbered from 1. The item is pushed on top of the list, so it has to be
            // popped before the next round, which expects the list at depth 0 again.
            EXPECT_EQ(zem::getListItem(ctx, 0, k), 0);
            out.push_back(doubles(0).at(0));
            zem::popValue(ctx);
        }
        return out;
    }
};

TEST_F(ListJoin, Join) {
    struct Case {
        const char* name;
        Push push;
        int64_t nargin;
        int code;
        std::vector<double> expected;
    };
    // Lists and cell arrays may be mixed and the result is a plain list. Cells contribute their
    // elements in storage order, so a 2-by-2 cell adds four items and loses its shape. Empty lists
    // add nothing, and no argument at all gives an empty list.
    const std::vector<Case> cases = {
        {"no argument", [](P*) {}, 0, 0, {}},
        {"list and cell", [](P* t) { t->pushListOf({1, 2}); t->pushCellOf({1, 1}, {3}); }, 2, 0,
         {1, 2, 3}},
        {"2-by-2 cell", [](P* t) { t->pushCellOf({2, 2}, {1, 2, 3, 4}); }, 1, 0, {1, 2, 3, 4}},
        {"cell, cell, empty list",
         [](P* t) {
             t->pushCellOf({1, 1}, {1});
             t->pushCellOf({2, 1}, {2, 3});
             t->pushListOf({});
         },
         3, 0, {1, 2, 3}},
        {"three lists", [](P* t) { t->pushListOf({1}); t->pushListOf({}); t->pushListOf({2, 3}); }, 3,
         0, {1, 2, 3}},
        {"list and structure", [](P* t) { t->pushListOf({1}); t->pushStructOf({"a"}, {1}); }, 2,
         zem::kErrWrongType47, {}},
        {"number", [](P* t) { t->pushS(1); }, 1, zem::kErrWrongType47, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        pushS(99);  // below the arguments
        c.push(this);
        // The marker is not counted in nargin; join must not reach down to it.
        ASSERT_EQ(zem::join(ctx, c.nargin), c.code);
        if (c.code != 0) continue;
        ASSERT_EQ(count(), 2);
        EXPECT_EQ(read().cls, "list");
        EXPECT_EQ(elements(), c.expected);
        EXPECT_EQ(doubles(1), std::vector<double>{99});
        // The result's data end at the data-stack top.
        EXPECT_EQ(zem::dataWordsOfTop(ctx, 2), ctx->dataTop);
    }
}

TEST_F(ListJoin, Prependtolist) {
    struct Case {
        const char* name;
        Push push;
        // Counts the list as well as the values before it: two values and a list make 3.
        int64_t n;
        int code;
        std::vector<double> expected;
    };
    // The last argument has to be a list or a cell array, and the result is a plain list either
    // way. With n = 1 there is nothing to prepend, but a cell is still turned into a list.
    const std::vector<Case> cases = {
        {"values before a list",
         [](P* t) {
             t->pushS(1);
             t->pushS(2);
             t->pushListOf({3, 4});
         },
         3, 0, {1, 2, 3, 4}},
        {"a value before a cell", [](P* t) { t->pushS(1); t->pushCellOf({1, 2}, {2, 3}); }, 2, 0,
         {1, 2, 3}},
        {"a list alone", [](P* t) { t->pushListOf({5, 6}); }, 1, 0, {5, 6}},
        {"a cell alone", [](P* t) { t->pushCellOf({2, 1}, {5, 6}); }, 1, 0, {5, 6}},
        {"before a structure", [](P* t) { t->pushS(1); t->pushStructOf({"a"}, {1}); }, 2,
         zem::kErrWrongType47, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        pushS(99);
        c.push(this);
        ASSERT_EQ(zem::prependtolist(ctx, c.n), c.code);
        if (c.code != 0) continue;
        ASSERT_EQ(count(), 2);
        EXPECT_EQ(read().cls, "list");
        EXPECT_EQ(elements(), c.expected);
        EXPECT_EQ(doubles(1), std::vector<double>{99});
    }
}

TEST_F(ListJoin, ConvertCellArrayToList) {
    pushCellOf({1, 3}, {7, 8, 9});
    // Kept to show that the conversion gives data words back: the top must fall, and what remains
    // must still be exactly the data of the one value.
    const int64_t top = ctx->dataTop;
    zem::convertCellArrayToList(ctx);
    EXPECT_EQ(read().cls, "list");
    EXPECT_EQ(elements(), (std::vector<double>{7, 8, 9}));
    EXPECT_LT(ctx->dataTop, top);
    EXPECT_EQ(zem::dataWordsOfTop(ctx, 1), ctx->dataTop);
}

// One case for complex or imag. An im of {0} is not the same as an empty im: the first expects a
// complex value whose imaginary part is zero.
struct PartsCase {
    const char* name;
    Push push;
    int code;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;  // empty: real
};

class Parts : public ArithTest {
protected:
    // The builtin comes as a function without arguments, so that complex and imag can share this
    // loop. It is run after push, when the arguments are already on the stack.
    void check(const std::function<int()>& run, const std::vector<PartsCase>& cases) {
        for (const PartsCase& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            c.push(this);
            ASSERT_EQ(run(), c.code);
            if (c.code != 0) continue;
            // Both arguments of complex, or the one of imag, must have been replaced by a single
            // value.
            ASSERT_EQ(count(), 1);
            const Value v = read();
            EXPECT_EQ(v.cls, "double");
            EXPECT_EQ(v.dims, c.dims);
            EXPECT_TRUE(sameNumbers(v.re, c.re)) << show(v.re);
            // For an expected real result this also fails if the value carries an imaginary part,
            // even one of zeros.
            EXPECT_TRUE(sameNumbers(v.im, c.im)) << show(v.im);
            EXPECT_EQ(zem::dataWordsOfTop(ctx, 1), ctx->dataTop);
        }
    }
};

// A scalar is expanded to the size of the other argument: [1 2] with 3 gives [1+3i 2+3i]. Only the
// real part of an argument is used, so 1+2i with 3 gives 1+3i. Arguments that are not double are
// refused.
TEST_F(Parts, Complex) {
    check([this] { return zem::complex(ctx); },
          {
              {"zero imaginary part stays complex", [](P* t) { t->pushS(1); t->pushS(0); }, 0, {1, 1},
               {1}, {0}},
              {"row and scalar", [](P* t) { t->pushRow({1, 2}); t->pushS(3); }, 0, {1, 2}, {1, 2},
               {3, 3}},
              {"scalar and column", [](P* t) { t->pushS(3); t->pushD(2, 1, {1, 2}); }, 0, {2, 1},
               {3, 3}, {1, 2}},
              {"sizes differ", [](P* t) { t->pushRow({1, 2}); t->pushRow({3, 4, 5}); },
               zem::kErrIncompSize, {}, {}, {}},
              {"real part of a complex argument", [](P* t) { t->pushC(1, 2); t->pushS(3); }, 0, {1, 1},
               {1}, {3}},
              {"N-D", [](P* t) { t->pushND({1, 1, 2}, {1, 2}); t->pushS(0); }, 0, {1, 1, 2}, {1, 2},
               {0, 0}},
              {"single", [](P* t) { t->pushSingle({1, 1}, {1}); t->pushS(2); }, zem::kErrWrongType47,
               {}, {}, {}},
              {"text", [](P* t) { t->pushS(1); t->pushText("a"); }, zem::kErrWrongType47, {}, {}, {}},
          });
}

// The result is real in all accepted cases, and a real input gives zeros of the same dims. For
// [1+2i 3] it is [2 0]. A single is refused even if it has an imaginary part.
TEST_F(Parts, Imag) {
    check([this] { return zem::imag(ctx); },
          {
              {"real scalar", [](P* t) { t->pushS(3); }, 0, {1, 1}, {0}, {}},
              {"complex row", [](P* t) { t->pushZ(1, 2, {1, 3}, {2, 0}); }, 0, {1, 2}, {2, 0}, {}},
              {"N-D complex", [](P* t) { t->pushND({1, 1, 2}, {1, 2}, {3, -4}); }, 0, {1, 1, 2},
               {3, -4}, {}},
              {"N-D real", [](P* t) { t->pushND({1, 1, 2}, {1, 2}); }, 0, {1, 1, 2}, {0, 0}, {}},
              {"empty", [](P* t) { t->pushD(0, 0, {}); }, 0, {0, 0}, {}, {}},
              {"single", [](P* t) { t->pushSingle({1, 1}, {0}, {1}); }, zem::kErrWrongType47, {}, {},
               {}},
              {"text", [](P* t) { t->pushText("a"); }, zem::kErrWrongType47, {}, {}, {}},
              {"list", [](P* t) { t->pushListOf({1}); }, zem::kErrWrongType47, {}, {}, {}},
          });
}

}  // namespace
