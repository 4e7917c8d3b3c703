// The printer: numbers, symbols, strings, lists, depth, cycles and reports.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/lisp/lisp_fixture.h"

namespace zem {
namespace {

TEST(LispPrinter, Doubles) {
    LispFixture f;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {3.0, "3."},          {0.5, "0.5"},       {3e9, "3.e9"},        {0.05, "5.e-2"},
        {12345.678, "12345.678"}, {2.25, "2.25"}, {1e10, "1.e10"},      {2e9, "2.e9"},
        {0.1, "0.1"},         {0.0, "0."},        {-1.5, "-1.5"},       {1.0 / 3, "0.3333"},
        {2.0 / 3, "0.6667"},  {-0.05, "-5.e-2"},  {std::nan(""), "nan"}, {inf, "inf"},
        {-inf, "-inf"},       {1999999999.5, "1999999999.5"},
    };
    for (const Case& c : cases) {
        // The printer appends to out, so the text of the previous number has to go first.
        f.out.clear();
        printLispDouble(f.s, c.x);
        EXPECT_EQ(f.out, c.text) << c.x;
    }
    f.out.clear();
    // The smallest integer is an edge case because its negation, 2147483648, does not fit in
    // int32_t.
    printLispInteger(f.s, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(f.out, "-2147483648");
}

TEST(LispPrinter, Values) {
    LispFixture f;
    struct Case {
        const char* program;
        const char* output;
    } cases[] = {
        {"(prin1 '(quote x))", "'x'x\n"},
        {"(prin1 '(quote x y))", "(quote x y)(quote x y)\n"},
        {"(prin1 (cons 1 2.5))", "(1 . 2.5)(1 . 2.5)\n"},
        {"(prin1 #\\a)", "#\\a#\\a\n"},
        {"(princ #\\a)", "a#\\a\n"},
        {"(princ \"a\\\"b\")", "a\"b\"a\"b\"\n"},
        {"(prin1 \"a\\\\b\")", "\"a\\b\"\"a\\b\"\n"},
        {"(prin1 -2147483648)", "-2147483648-2147483648\n"},
        {"'|a b|", "|a b|\n"},
        {"'|a\\|b|", "a\\|b\n"},
        {"'|#x|", "|#x|\n"},
        {"'||", "\n"},
        {"'(1 (2 (3 (4 (5 (6 (7 (8 (9 (10))))))))))", "(1 (2 (3 (4 (5 (6 (7 (... ...))))))))\n"},
        {"(print 'a)", "a\na\n"},
        {"'(a . #\\b)", "(a . #\\b)\n"},
        {"#'car", "#<s_car>\n"},
        {"#'quote", "#<sf_quote>\n"},
        {"(function (lambda (x) x))", "((#<closure>) (x) x)\n"},
        {"'(,a ,@b `c)", "(,a ,@b `c)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.run(c.program), c.output) << c.program;
}

TEST(LispPrinter, ErrorReportsAndDump) {
    LispFixture f;
    // Both the count and the type are wrong in (car 1 2), and the count is what gets reported.
    // With one argument the type error shows.
    EXPECT_EQ(f.run("(car 1 2)"), "Too many arguments 'car'\n");
    EXPECT_EQ(f.run("(car 1)"), "Bad argument type 'car'\n");
    EXPECT_EQ(f.run("undefined-thing"), "Unknown variable 'undefined-thing'\n");
    EXPECT_EQ(f.run("(a . b)"), "Invalid dotted list\n");
    EXPECT_EQ(f.run("\"abc"), "String without right quote\n");
    EXPECT_EQ(std::string(lispStatusText(3)), "Unknown error");
    // 39 still has a text of its own, so 40 tests the step just past it, while 3 is a code without
    // one.
    EXPECT_EQ(std::string(lispStatusText(40)), "Unknown error");
    EXPECT_EQ(std::string(lispStatusText(39)), "Not implemented");
    // The mode selects the line end written after a value: 2 gives CR LF, 0 gives CR alone.
    f.s.newlineMode = 2;
    EXPECT_EQ(f.run("1"), "1\r\n");
    f.s.newlineMode = 0;
    EXPECT_EQ(f.run("1"), "1\r");
    f.s.newlineMode = 1;

    LispFixture g;
    g.run("(setq v 1) (defun f (x) x)");
    // The comparison below starts at the first character of the dump, so the echoed values of the
    // two forms must be cleared.
    g.out.clear();
    dumpLispBindings(g.s);
    // An entry is a pair of name and function. The function of f is itself a list, so the pair
    // prints without a dot as (f lambda (x) x), while a builtin gives (address . #<s_address>).
    std::string dump = g.out;
    // The newest binding first, then the builtins from the last row of the page.
    EXPECT_EQ(dump.substr(0, 52), "Fun: ((f lambda (x) x) (address . #<s_address>) (deb");
    EXPECT_NE(dump.find("\nMacro: nil\nVar: ((v . 1))\nProp: nil\n"), std::string::npos) << dump;
    g.s.output = nullptr;
    dumpLispBindings(g.s);  // no callback: nothing
}

TEST(LispPrinter, ArraysAndStringsSurviveCollections) {
    LispFixture f(64 << 10);
    int32_t holder, holder2;
    // holder hangs from a root cell and holder2 from holder, which keeps both arrays reachable
    // while the garbage below is collected.
    ASSERT_EQ(newCell(f.s, kRootProperties, false, &holder), 0);
    ASSERT_EQ(newCell(f.s, holder, true, &holder2), 0);
    const double v[3] = {1.5, -2, 0.25};
    // dims2x2 holds 1 and 2, so the second array has two dimensions but needs just 1 * 2 = 2 of
    // the three numbers in v.
    const int32_t dims3[1] = {3}, dims2x2[2] = {1, 2};
    ASSERT_EQ(makeLispDoubleArray(f.s, holder, v, 1, dims3), 0);
    ASSERT_EQ(makeLispDoubleArray(f.s, holder2, v, 2, dims2x2), 0);
    EXPECT_EQ(f.run("(setq s \"text\")"), "\"text\"\n");
    // Churn through several collections.
    EXPECT_EQ(f.run("(setq n 0) (block b (loop (setq n (+ n 1)) (list 1 2 3 \"garbage\") (if (eq n 20000) (return-from b n))))"),
              "0\n20000\n");
    f.out.clear();
    // An array of one dimension prints its elements, and the one with two dimensions below prints
    // as a bare mark.
    printLispObject(f.s, holder, 0, 8, false, false);
    EXPECT_EQ(f.out, "#(1.5 -2. 0.25)");
    f.out.clear();
    printLispObject(f.s, holder2, 0, 8, false, false);
    EXPECT_EQ(f.out, "#<array>");
    f.out.clear();
    f.s.set(holder2, 0, kLispCell, 0);  // a reference to root cell 0
    printLispObject(f.s, holder2, 0, 8, false, false);
    EXPECT_EQ(f.out, "specnil");
    EXPECT_EQ(f.run("s"), "\"text\"\n");
}

TEST(LispPrinter, CircularListsPrintFinitely) {
    LispFixture f(64 << 10);
    std::string text = f.run("(let ((x (list 1))) (rplacd x x))");
    // A printed element takes two characters, "1 ", so this bound leaves room for a printer that
    // gives up after about as many elements as there are cells.
    ASSERT_LT(text.size(), size_t(3 * f.s.cellCount + 16));
    EXPECT_EQ(text.substr(0, 6), "(1 1 1");
    EXPECT_EQ(text.substr(text.size() - 7), "1 ...)\n");
    // length notices that the list never ends and reports an error instead of looping.
    EXPECT_EQ(f.run("(let ((x (list 1 2))) (rplacd (cdr x) x) (length x))"), "Argument is not a sequence 'length'\n");
    // A list through its own car prints down to the depth limit.
    EXPECT_EQ(f.run("(let ((x (list 1))) (rplaca x x))"), "((((((((...))))))))\n");
}

}  // namespace
}  // namespace zem
