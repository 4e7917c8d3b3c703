// Element writes x(i) = v and reads x(i) of local variables with a local
// index variable, which the interpreter does at once when every step would
// take its quick way: cases are run in that form and in a form that goes the
// general way (the index returned by a function), and the results, classes and messages
// must agree; copies, globals, persistents and functions keep their values.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/command_run.h"

namespace {

using Case = zem_test::CommandCase;

class IndexQuickRun : public zem_test::CommandRunTest {
protected:
    const char* prelude() const override {
        return "function r = same(a)\n  r = a;\n"
               "function x = filled(n)\n  x = zeros(1, n);\n  for i = 1:n\n    x(i) = 2 * i;\n"
               "  end\n"
               "function s = total(x)\n  s = 0;\n  for i = 1:numel(x)\n    s = s + x(i);\n  end\n"
               "function r = counted()\n  persistent p\n  if isempty(p)\n    p = zeros(1, 3);\n"
               "  end\n  i = 2;\n  p(i) = p(i) + 1;\n  r = p;\n"
               "function r = globalfill()\n  global gq\n  for i = 1:3\n    gq(i) = 10 * i;\n"
               "  end\n  r = gq;\n";
    }
    // What a statement leaves: its message ('' when none), then x and y
    // with their classes.
    std::string outcome(const std::string& setup, const std::string& statement) {
        const std::string command = setup + " y = 'none'; m = ''; try, " + statement +
                                    "; catch err, m = err.message; end; disp(m); disp(x); "
                                    "disp(class(x)); disp(y); disp(class(y))";
        EXPECT_EQ(run(command), 0) << command << "\n" << zem_test::commandOutput();
        return zem_test::commandOutput();
    }
    // x(i) = v and y = x(i), quick form against the general one (the same
    // index, returned by a function).
    void compareForms(const std::string& setup, const std::string& value) {
        EXPECT_EQ(outcome(setup, "x(i) = " + value), outcome(setup, "x(same(i)) = " + value))
            << setup << " x(i) = " << value;
        EXPECT_EQ(outcome(setup, "y = x(i)"), outcome(setup, "y = x(same(i))")) << setup;
    }
};

TEST_F(IndexQuickRun, WritesAndReadsInLoops) {
    const Case cases[] = {
        {"x = zeros(1, 6); for i = 1:6, x(i) = i; end; assert(isequal(x, 1:6));", 0},
        {"x = zeros(1, 6); for i = 1:6, x(i + 0) = i; end; y = zeros(1, 6); "
         "for i = 1:6, y(i) = i; end; assert(isequal(x, y));", 0},
        // A matrix indexed by one number, as the general way does it.
        {"x = zeros(2, 3); y = x; for i = 1:6, x(i) = i; y(i + 0) = i; end; "
         "assert(isequal(x, y)); assert(isequal(size(x), [2 3]));", 0},
        {"x = [5 6 7]; s = 0; for i = 1:3, s = s + x(i); end; assert(s == 18);", 0},
        {"x = [5 6; 7 8]; for i = 1:4, a = x(i); b = x(i + 0); assert(isequal(a, b)); end", 0},
        {"x = [5 6 7]; i = 2; y = x(i); assert(isequal(class(y), 'double')); assert(y == 6);", 0},
        // The index variable is the target.
        {"x = 1; x(x) = 4; assert(isequal(x, 4));", 0},
        {"x = 3; x = [x 2 1]; i = 3; x(i) = x(i) * 5; assert(isequal(x, [3 2 5]));", 0},
        // NaN, Inf and -0 stored and read bit for bit.
        {"x = [1 2 3]; i = 1; x(i) = NaN; i = 2; x(i) = -Inf; i = 3; x(i) = -0; "
         "assert(isnan(x(1))); assert(x(2) == -Inf); assert(1 / x(3) == -Inf);", 0},
        // Loop variables as index.
        {"x = zeros(1, 4); for k = [4 2 3 1], x(k) = k * k; end; assert(isequal(x, [1 4 9 16]));", 0},
        {"x = zeros(1, 3); k = 1; while k <= 3, x(k) = k; k = k + 1; end; "
         "assert(isequal(x, [1 2 3]));", 0},
    };
    runCases(cases);
}

TEST_F(IndexQuickRun, CopiesStayApart) {
    const Case cases[] = {
        {"x = [1 2 3]; y = x; i = 1; x(i) = 5; assert(isequal(y, [1 2 3])); "
         "assert(isequal(x, [5 2 3]));", 0},
        {"x = [1 2 3]; y = x; i = 2; y(i) = 9; assert(isequal(x, [1 2 3])); "
         "assert(isequal(y, [1 9 3]));", 0},
        {"x = [1 2 3]; c = {x}; i = 3; x(i) = 0; assert(isequal(c{1}, [1 2 3]));", 0},
        {"x = [1 2 3]; s.a = x; i = 3; x(i) = 0; assert(isequal(s.a, [1 2 3]));", 0},
    };
    runCases(cases);
}

TEST_F(IndexQuickRun, OtherCasesTakeTheGeneralWay) {
    struct Form {
        const char* target;
        const char* index;
        const char* value;
    };
    const Form forms[] = {
        // Indexes outside, zero, negative, fractional, NaN, infinite, huge.
        {"[1 2 3]", "0", "9"},
        {"[1 2 3]", "-1", "9"},
        {"[1 2 3]", "1.5", "9"},
        {"[1 2 3]", "NaN", "9"},
        {"[1 2 3]", "4", "9"},
        {"[1 2 3]", "5", "9"},
        {"[1 2 3]", "Inf", "9"},
        {"[1 2 3]", "-Inf", "9"},
        {"[1 2 3]", "1e300", "9"},
        {"zeros(2, 2)", "5", "1"},
        {"zeros(2, 3)", "6", "1"},
        {"[]", "1", "3"},
        // Other classes of target, index and value.
        {"int8([1 2 3])", "2", "300"},
        {"[1 2 3]", "2", "int8(5)"},
        {"[1 2 3]", "2", "single(4)"},
        {"[1 2 3]", "2", "2i"},
        {"[1 2 3]", "2", "true"},
        {"[1 2 3]", "2", "'a'"},
        {"[1 2 3]", "2", "[]"},
        {"[1 2 3]", "2", "[4 5]"},
        {"[1 2 3]", "2", "{4}"},
        {"true(1, 3)", "2", "0"},
        {"true(1, 3)", "2", "5"},
        {"'abc'", "2", "'z'"},
        {"'abc'", "2", "65"},
        {"[1 2 3] + 1i", "2", "7"},
        {"single([1 2 3])", "2", "7"},
        {"{1, 2}", "2", "5"},
        {"{1, 2}", "3", "5"},
        {"[1 2 3]", "int8(2)", "7"},
        {"[1 2 3]", "single(2)", "7"},
        {"[1 2 3]", "true", "7"},
        {"[1 2 3]", "[1 3]", "7"},
        {"[1 2 3]", "2 + 0i", "7"},
        {"[1 2 3]", "'a'", "7"},
        {"[1 2 3]", "{2}", "7"},
    };
    for (const Form& f : forms) {
        compareForms(std::string("x = ") + f.target + "; i = " + f.index + ";", f.value);
    }
}

TEST_F(IndexQuickRun, ErrorsInsideFunctionsAreCaught) {
    const Case cases[] = {
        {"x = [1 2 3]; i = 0; ok = 0; try, x(i) = 1; catch, ok = 1; end; assert(ok == 1);", 0},
        {"x = [1 2 3]; i = 0; y = x(i);", 1},
    };
    for (const Case& c : cases) {
        const int rc = run(c.command);
        if (c.expected == 0) {
            EXPECT_EQ(rc, 0) << c.command << "\n" << zem_test::commandOutput();
        } else {
            EXPECT_NE(rc, 0) << c.command;
        }
    }
}

TEST_F(IndexQuickRun, FunctionsGlobalsAndPersistents) {
    const Case cases[] = {
        {"assert(isequal(filled(4), [2 4 6 8]));", 0},
        {"assert(total([1 2 3 4]) == 10);", 0},
        {"assert(total(filled(100)) == 10100);", 0},
        {"clear functions; a = counted(); b = counted(); assert(isequal(b, [0 2 0]));", 0},
        {"global gq; gq = zeros(1, 3); r = globalfill(); assert(isequal(r, [10 20 30])); "
         "assert(isequal(gq, [10 20 30]));", 0},
        {"global gw; gw = [1 2 3]; i = 2; gw(i) = 8; y = gw(i); assert(y == 8); "
         "assert(isequal(gw, [1 8 3]));", 0},
        {"st.a = zeros(1, 5); for k = 1:20, st.a(mod(k, 5) + 1) = k; end; "
         "assert(isequal(st.a, [20 16 17 18 19]));", 0},
        // Field steps: nested, missing fields, values that are no structure.
        {"st.b.c = [1 2 3]; k = 2; st.b.c(k) = 7; assert(isequal(st.b.c, [1 7 3])); "
         "assert(st.b.c(k) == 7);", 0},
        {"st.a = 1; k = 2; st.z(k) = 4; assert(isequal(st.z, [0 4])); assert(st.a == 1);", 0},
        {"st = struct('a', {1, 2}); k = 2; st(k).a = 5; assert(st(2).a == 5);", 0},
        {"st = 5; ok = 0; try, st.a(1) = 2; catch, ok = 1; end; assert(ok == 1);", 0},
        {"u.a = [1 2]; t = u; k = 1; u.a(k) = 9; assert(isequal(t.a, [1 2]));", 0},
    };
    runCases(cases);
}

}  // namespace
