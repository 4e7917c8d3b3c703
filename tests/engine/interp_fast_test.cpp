// The interpreter's quick handling of real double scalars (variable reads
// and writes, range loops, arithmetic, comparisons) and of calls of user
// functions: every result, class, error and message must be what the
// general instructions give, including the values that leave the quick
// path (NaN, -0, Inf, integer classes, complex, logical, empty, globals,
// persistent variables, values that change their kind in a loop).

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/run.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/interp_support.h"

namespace {

using namespace zem;

// A value as it lies on the stacks.
struct Value {
    Word flags = -1;
    Word words = -1;
    Word third = -1;
    std::vector<Word> data;
    double real() const {
        double x = 0;
        if (!data.empty()) std::memcpy(&x, data.data(), 8);
        return x;
    }
};

class InterpFast : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
    }
    // The value of an expression, evaluated as temporary code.
    Value value(const std::string& text) {
        Value v;
        int64_t values = 0;
        int rc = compileTemporaryCode(ctx, text.data(), int64_t(text.size()), &values);
        EXPECT_EQ(rc, 0) << text;
        if (rc != 0) return v;
        EXPECT_EQ(values, 1) << text;
        rc = runInterpreter(ctx, 0);
        while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
        EXPECT_EQ(rc, 0) << text << "\n" << output.fd2;
        if (rc != 0) return v;
        const Word* d = descriptorAt(ctx, 0);
        v.flags = d[0];
        v.words = d[1];
        v.third = d[2];
        const Word* p = valueData(ctx, 0);
        for (int64_t i = 0; i < d[1]; ++i) v.data.push_back(p[i]);
        popValue(ctx);
        return v;
    }
    double real(const std::string& text) {
        const Value v = value(text);
        EXPECT_EQ(v.flags, 0) << text;
        EXPECT_EQ(v.words, 1) << text;
        EXPECT_EQ(v.third, 1) << text;
        return v.real();
    }
    // The logical scalar an expression gives.
    int logical(const std::string& text) {
        const Value v = value(text);
        EXPECT_EQ(v.flags, kFlagTyped) << text;
        EXPECT_EQ(v.third, kKindLogical) << text;
        if (v.data.size() < 5 || v.data[0] != kCodeUint8) return -1;
        return int(v.data[4] & 0xFF);
    }
    static bool negativeZero(double x) { return x == 0 && std::signbit(x); }
};

TEST_F(InterpFast, RangeLoopSums) {
    ASSERT_EQ(line("s = 0; for i = 1:1000, s = s + i; end"), 0) << output.fd2;
    EXPECT_EQ(real("s"), 500500.0);
    EXPECT_EQ(real("i"), 1000.0);  // the loop variable keeps its last value
    ASSERT_EQ(line("s = 0; for i = 10:-2.5:0, s = s * 2 + i; end"), 0) << output.fd2;
    EXPECT_EQ(real("s"), ((((10.0 * 2 + 7.5) * 2 + 5) * 2 + 2.5) * 2 + 0));
    EXPECT_EQ(real("i"), 0.0);
    // Each value is start + k·step, the last one the end itself (the
    // counts and values of GNU Octave); the step is never accumulated.
    struct Case {
        const char* loop;
        double count;
        double last;
        double third;  // the value of the third pass
    } cases[] = {
        {"for x = 0:0.1:1", 11, 1.0, 0.2},
        {"for x = 0:0.1:0.3", 4, 0.3, 0.2},
        {"for x = 0:0.01:5", 501, 5.0, 0.02},
        {"for x = 2:0.01:5", 301, 5.0, 2.02},
        {"for x = 5:-0.1:0", 51, 0.0, 5 - 2 * 0.1},
        {"for x = -1:0.1:1", 21, 1.0, -1 + 2 * 0.1},
        {"for x = 1e16:1:1e16+2", 3, 1e16 + 2, 1e16 + 2},
        {"for x = 0.1:5", 5, 4.1, 2.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        const std::string text =
            std::string("n = 0; t = 0; ") + c.loop + ", n = n + 1; if n == 3, t = x; end, end";
        ASSERT_EQ(line(text.c_str()), 0) << output.fd2;
        EXPECT_EQ(real("n"), c.count);
        EXPECT_EQ(real("x"), c.last);
        EXPECT_EQ(real("t"), c.third);
    }
}

TEST_F(InterpFast, RangesThatDoNotRun) {
    ASSERT_EQ(line("k = 7; for k = 5:1, q = 1; end"), 0) << output.fd2;
    EXPECT_EQ(real("k"), 7.0);
    ASSERT_EQ(line("m = 3; for m = NaN:5, m = 9; end"), 0) << output.fd2;
    EXPECT_EQ(real("m"), 3.0);
    ASSERT_EQ(line("c = 0; for j = 1:NaN:5, c = c + 1; end"), 0) << output.fd2;
    EXPECT_EQ(real("c"), 0.0);
    ASSERT_EQ(line("c = 0; for j = 1:-Inf, c = c + 1; end"), 0) << output.fd2;
    EXPECT_EQ(real("c"), 0.0);
}

TEST_F(InterpFast, IntegerAndComplexRangesKeepTheirClass) {
    ASSERT_EQ(line("s = int8(0); for i = int8(1):int8(100), s = s + i; end"), 0) << output.fd2;
    Value s = value("s");
    EXPECT_EQ(s.flags, kFlagTyped);
    EXPECT_EQ(s.third, kKindNumeric);
    EXPECT_EQ(s.data[0], kCodeInt8);
    EXPECT_EQ(int8_t(s.data[4] & 0xFF), -70);  // 5050 wrapped to 8 bits
    Value i = value("i");
    EXPECT_EQ(i.data[0], kCodeInt8);
    EXPECT_EQ(int8_t(i.data[4] & 0xFF), 100);
    ASSERT_EQ(line("t = 0; for z = (1+2i):(3+2i), t = t + z; end"), 0) << output.fd2;
    Value t = value("t");
    EXPECT_EQ(t.flags & kFlagComplex, kFlagComplex);
}

TEST_F(InterpFast, VariablesChangingKindInsideALoop) {
    // Scalar -> matrix -> scalar -> logical -> int -> complex.
    ASSERT_EQ(line("v = 1; for i = 1:6, if i == 2, v = [1 2 3]; elseif i == 3, v = 4; "
                   "elseif i == 4, v = true; elseif i == 5, v = int16(9); "
                   "elseif i == 6, v = 2 + 3i; else, v = v + 1; end; end"),
              0)
        << output.fd2;
    Value v = value("v");
    EXPECT_EQ(v.flags, kFlagComplex);
    ASSERT_EQ(v.words, 2);
    double re = 0, im = 0;
    std::memcpy(&re, &v.data[0], 8);
    std::memcpy(&im, &v.data[1], 8);
    EXPECT_EQ(re, 2.0);
    EXPECT_EQ(im, 3.0);
    // A logical result stored and used again.
    ASSERT_EQ(line("b = 1 < 2; c = b + 1;"), 0) << output.fd2;
    EXPECT_EQ(logical("b"), 1);
    EXPECT_EQ(real("c"), 2.0);
    // A matrix variable overwritten by a scalar and read back.
    ASSERT_EQ(line("w = zeros(1, 0); w = 5; w = w * 2;"), 0) << output.fd2;
    EXPECT_EQ(real("w"), 10.0);
    ASSERT_EQ(line("e = []; e = e + 1;"), 0) << output.fd2;
    Value e = value("e");
    EXPECT_EQ(e.words, 0);
}

TEST_F(InterpFast, ArithmeticEdgeValues) {
    ASSERT_EQ(line("a = -0;"), 0);
    EXPECT_TRUE(negativeZero(real("a")));
    ASSERT_EQ(line("z = 0; m = -1; r = z * m;"), 0);
    EXPECT_TRUE(negativeZero(real("r")));
    ASSERT_EQ(line("r = 1 / r;"), 0);
    EXPECT_EQ(real("r"), -INFINITY);
    ASSERT_EQ(line("n = NaN; r = n - n; q = Inf - Inf; p = 0 / 0;"), 0);
    EXPECT_TRUE(std::isnan(real("r")));
    EXPECT_TRUE(std::isnan(real("q")));
    EXPECT_TRUE(std::isnan(real("p")));
    ASSERT_EQ(line("h = 1e308; h = h * 10;"), 0);
    EXPECT_EQ(real("h"), INFINITY);
}

TEST_F(InterpFast, ComparisonsGiveLogicals) {
    ASSERT_EQ(line("n = NaN; a = 1; b = 2;"), 0);
    EXPECT_EQ(logical("a < b"), 1);
    EXPECT_EQ(logical("a > b"), 0);
    EXPECT_EQ(logical("a <= a"), 1);
    EXPECT_EQ(logical("b >= a"), 1);
    EXPECT_EQ(logical("a == a"), 1);
    EXPECT_EQ(logical("a ~= a"), 0);
    EXPECT_EQ(logical("n == n"), 0);
    EXPECT_EQ(logical("n ~= n"), 1);
    EXPECT_EQ(logical("n < a"), 0);
    EXPECT_EQ(logical("n >= a"), 0);
    EXPECT_EQ(logical("-0 == 0"), 1);
    ASSERT_EQ(line("c = 0; for i = 1:10, if i > 5, c = c - 1; else c = c * 2; end; end"), 0);
    EXPECT_EQ(real("c"), 0.0 * 32 - 5);
    ASSERT_EQ(line("k = 0; while k < 1000, k = k + 1; end"), 0);
    EXPECT_EQ(real("k"), 1000.0);
    ASSERT_EQ(line("k = 0; while n ~= n && k < 3, k = k + 1; end"), 0);
    EXPECT_EQ(real("k"), 3.0);
    // Short-circuit operators keep the value that decides them.
    EXPECT_TRUE(std::isnan(real("n || 0")));
    EXPECT_TRUE(std::isnan(real("0 || n")));
    EXPECT_EQ(real("n && 1"), 1.0);
    EXPECT_EQ(real("0 && n"), 0.0);
    EXPECT_EQ(logical("(a < b) || n"), 1);
    ASSERT_EQ(line("c = 0; for i = 1:20, if i == 3 || i ~= 4 && i <= 7, c = c + (i >= 2); end; end"),
              0);
    EXPECT_EQ(real("c"), 5.0);
}

TEST_F(InterpFast, LogicalScalarsMixedWithDoubles) {
    ASSERT_EQ(line("t = 1 < 2; f = 2 < 1; n = NaN;"), 0);
    EXPECT_EQ(real("t + 2.5"), 3.5);
    EXPECT_EQ(real("3 - f"), 3.0);
    EXPECT_EQ(real("t / 0"), INFINITY);
    EXPECT_TRUE(std::isnan(real("0 / f")));
    EXPECT_TRUE(std::isnan(real("n * t")));
    EXPECT_TRUE(negativeZero(real("-0 * f")));
    EXPECT_TRUE(negativeZero(real("f * -1")));
    EXPECT_FALSE(negativeZero(real("t - 1")));
    EXPECT_FALSE(negativeZero(real("-0 + f")));
    EXPECT_EQ(logical("t < 2"), 1);
    EXPECT_EQ(logical("t == 1"), 1);
    EXPECT_EQ(logical("0.5 > f"), 1);
    EXPECT_EQ(logical("n ~= t"), 1);
    EXPECT_EQ(logical("n == f"), 0);
    // Two logicals leave the quick path: their sum is no double.
    const Value both = value("t + t");
    EXPECT_EQ(both.flags, kFlagTyped);
    EXPECT_EQ(both.third, kKindNumeric);
    EXPECT_EQ(logical("t == f"), 0);
    ASSERT_EQ(line("c = 0; for i = 1:20, c = c + (i > 5) * 2 - (i == 7); end"), 0) << output.fd2;
    EXPECT_EQ(real("c"), 29.0);
}

TEST_F(InterpFast, UndefinedVariablesRaiseTheGeneralError) {
    output.fd2.clear();
    // An unknown name is looked up as a function.
    EXPECT_EQ(line("for i = 1:3, s = undefinedThing + i; end"), kErrUndefFun);
    EXPECT_NE(output.fd2.find("undefinedThing"), std::string::npos) << output.fd2;
    // The loop stopped at its first pass.
    EXPECT_EQ(real("i"), 1.0);
    output.fd2.clear();
    EXPECT_EQ(line("clear s; for i = 1:3, s = s + 1; end"), kErrUndefVar);
    EXPECT_NE(output.fd2.find("'s'"), std::string::npos) << output.fd2;
}

TEST_F(InterpFast, GlobalAndPersistentVariablesInLoops) {
    ctx->lineInfo = 1;
    ASSERT_EQ(line("global G\nG = 1; for i = 1:10, G = G + i; end"), 0) << output.fd2;
    EXPECT_EQ(real("G"), 56.0);
    ASSERT_EQ(line("function r = readg()\nglobal G\nr = G;\n"), 0);
    EXPECT_EQ(line("b = readg();"), 0) << output.fd2;
    EXPECT_EQ(real("b"), 56.0);
    ASSERT_EQ(line("function r = counter()\npersistent n\nif n, n = n + 1; else, n = 1; end\n"
                   "r = n;\n"),
              0);
    EXPECT_EQ(line("for i = 1:50, a = counter(); end"), 0) << output.fd2;
    EXPECT_EQ(real("a"), 50.0);
    // A global as the loop variable.
    ASSERT_EQ(line("global L\nfor L = 1:4, end"), 0) << output.fd2;
    EXPECT_EQ(real("L"), 4.0);
}

TEST_F(InterpFast, UserFunctionCalls) {
    ASSERT_EQ(line("function y = f(x)\ny = x + 1;\n"), 0);
    ASSERT_EQ(line("s = 0; for i = 1:1000, s = f(s); end"), 0) << output.fd2;
    EXPECT_EQ(real("s"), 1000.0);
    // A redefinition between calls is seen by the next call.
    ASSERT_EQ(line("function y = f(x)\ny = x - 1;\n"), 0);
    ASSERT_EQ(line("for i = 1:10, s = f(s); end"), 0) << output.fd2;
    EXPECT_EQ(real("s"), 990.0);
    // Recursion, and a call with the wrong number of arguments.
    ASSERT_EQ(line("function r = fact(n)\nif n <= 1, r = 1; else, r = n * fact(n - 1); end\n"), 0);
    EXPECT_EQ(real("fact(10)"), 3628800.0);
    output.fd2.clear();
    EXPECT_EQ(line("q = f(1, 2);"), kErrTooManyArgin);
    // A function whose output is not set.
    ASSERT_EQ(line("function y = noout(x)\nz = x;\n"), 0);
    output.fd2.clear();
    EXPECT_EQ(line("q = noout(1);"), kErrUndefVar);
    // Values of other classes pass through unchanged.
    ASSERT_EQ(line("u = f(int8(-128)); w = f(true); c = f(1i);"), 0) << output.fd2;
    EXPECT_EQ(real("u"), -129.0);  // f subtracts 1 now
    EXPECT_EQ(real("w"), 0.0);
    Value c = value("c");
    EXPECT_EQ(c.flags, kFlagComplex);
    // Errors inside a called function unwind to the base frame.
    ASSERT_EQ(line("function r = fails(a)\nr = a + undefinedInside;\n"), 0);
    output.fd2.clear();
    EXPECT_EQ(line("for i = 1:3, x = fails(i); end"), kErrUndefFun);
    EXPECT_NE(output.fd2.find("undefinedInside"), std::string::npos) << output.fd2;
    EXPECT_EQ(ctx->frameIndex, 0);
}

// The quick call by name id picks the entry findFunctionEntry picks: the
// library itself first, then its used libraries, the last used first,
// private functions of used libraries only while they are visible.
TEST_F(InterpFast, QuickCallLookUpFollowsLibrariesAndUseLists) {
    const auto library = [&](const char* name) {
        int64_t index = -1;
        EXPECT_EQ(registerLibrary(ctx, name, -1, 1, &index), 0);
        return index;
    };
    const auto load = [&](int64_t lib, const std::string& text) {
        return compileLibrarySource(ctx, lib, text.data(), int64_t(text.size()), nullptr, 1, 0, 1);
    };
    const auto use = [&](int64_t lib, const std::string& text) {
        return processUseStatements(ctx, lib, text.data(), int64_t(text.size()), nullptr, 1, 0, 0);
    };
    const int64_t mainLib = library("mainlib");
    const int64_t a = library("alib");
    const int64_t b = library("blib");
    const int64_t c = library("clib");
    ASSERT_EQ(load(a, "function y = f(x)\ny = x + 1;\n"), 0);
    ASSERT_EQ(load(b, "function y = f(x)\ny = x + 2;\nfunction y = g(x)\ny = x + 3;\n"), 0);
    ASSERT_EQ(load(c, "function y = g(x)\ny = x + 5;\nprivate\nfunction y = f(x)\ny = x + 4;\n"),
              0);
    const int64_t f = intern("f");
    const int64_t g = intern("g");
    const int64_t h = intern("h");
    // The entry the quick call enters, or -1 when it leaves the call to the
    // general path.
    const auto quick = [&](int64_t nameId, int64_t lib) -> int64_t {
        const int64_t before = ctx->frameIndex;
        EXPECT_EQ(pushRealScalar(ctx, 1), 0);
        const int rc = callCompiledFunctionById(ctx, nameId, lib, 1, 1);
        if (rc != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(ctx->frameIndex, before);
            popValue(ctx);
            return -1;
        }
        const int64_t index = currentFrame(ctx)[kFrameFunctionIndex];
        unwindFrames(ctx, 0);
        return index;
    };
    const auto general = [&](const char* name, int64_t lib) {
        return findFunctionEntry(ctx, name, -1, nullptr, 0, lib, 1, nullptr);
    };
    const auto libraryOf = [&](int64_t index) {
        return index < 0 ? -1 : getFunctionEntry(ctx, index)->library & kEntryLibraryMask;
    };
    ASSERT_EQ(use(mainLib, "use alib, blib, clib"), 0);
    ctx->privateVisible = 1;
    EXPECT_EQ(libraryOf(quick(f, mainLib)), c);
    ctx->privateVisible = 0;
    EXPECT_EQ(libraryOf(quick(f, mainLib)), b);
    EXPECT_EQ(libraryOf(quick(g, mainLib)), c);
    EXPECT_EQ(libraryOf(quick(f, c)), c);
    for (const char* uses : {"use alib, blib, clib", "use clib, blib, alib", "use blib, alib",
                             "use clib", "use clib, alib, clib", "use alib"}) {
        ASSERT_EQ(use(mainLib, uses), 0) << uses;
        for (const uint8_t visible : {uint8_t(0), uint8_t(1)}) {
            ctx->privateVisible = visible;
            EXPECT_EQ(quick(f, mainLib), general("f", mainLib)) << uses << " " << int(visible);
            EXPECT_EQ(quick(g, mainLib), general("g", mainLib)) << uses << " " << int(visible);
            EXPECT_EQ(quick(h, mainLib), -1) << uses;
            EXPECT_EQ(quick(f, c), general("f", c)) << uses;
            EXPECT_EQ(quick(f, a), general("f", a)) << uses;
        }
    }
    ctx->privateVisible = 0;
    // A function of the library itself hides the used ones.
    ASSERT_EQ(load(mainLib, "function y = f(x)\ny = x + 6;\n"), 0);
    ASSERT_EQ(use(mainLib, "use alib, blib"), 0);
    EXPECT_EQ(quick(f, mainLib), general("f", mainLib));
    EXPECT_EQ(libraryOf(quick(f, mainLib)), mainLib);
}

TEST_F(InterpFast, TryCatchAroundQuickInstructions) {
    ASSERT_EQ(line("k = 0; for i = 1:5, try, k = k + missingVar; catch, k = k + 1; end; end"), 0)
        << output.fd2;
    EXPECT_EQ(real("k"), 5.0);
    EXPECT_EQ(real("i"), 5.0);
}

TEST_F(InterpFast, CombinedAssignmentsMatchTheGeneralInstructions) {
    // c = a op b is done in one step for real doubles; r.c = a op b takes
    // the general instructions. Values, shapes and bits must agree.
    ASSERT_EQ(line("s = 3; z = -0; n = NaN; m = -NaN; f = Inf; row = [1 -2 0 NaN Inf -0];"
                   "col = [4; 5; -6]; mat = [1 2; 3 4; 5 6]; big = (1:1000) / 7; r = struct();"),
              0)
        << output.fd2;
    const char* operands[] = {"s", "z", "n", "m", "f", "row", "col", "mat", "big",
                              "0", "1", "7", "-3", "2.5", "1e300", "s"};
    const char* ops[] = {"+", "-", ".*", "./"};
    int checked = 0;
    for (const char* a : operands) {
        if (std::isdigit(static_cast<unsigned char>(a[0])) || a[0] == '-') continue;
        for (const char* b : operands) {
            for (const char* op : ops) {
                const std::string expr = std::string(a) + " " + op + " " + b;
                const int fused = line("c = " + expr + ";");
                const std::string fusedErr = output.fd2;
                output.fd2.clear();
                const int general = line("r.c = " + expr + ";");
                EXPECT_EQ(fused, general) << expr;
                if (fused != 0 || general != 0) {
                    output.fd2.clear();
                    continue;
                }
                const Value x = value("c");
                const Value y = value("r.c");
                EXPECT_EQ(x.flags, y.flags) << expr;
                EXPECT_EQ(x.words, y.words) << expr;
                EXPECT_EQ(x.third, y.third) << expr;
                EXPECT_EQ(x.data, y.data) << expr;  // bit for bit
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
    // Reductions of a variable: s = sum(x) reads x's elements in place.
    ASSERT_EQ(line("e = []; t = 'abc'; i8 = int8([100 100]); cx = [1+2i 3]; one = -0;"), 0);
    for (const char* a : {"s", "z", "n", "f", "row", "col", "mat", "big", "e", "t", "i8", "cx",
                          "one"}) {
        for (const char* fn : {"sum", "prod", "mean"}) {
            const std::string expr = std::string(fn) + "(" + a + ")";
            const int fused = line("c = " + expr + ";");
            const int general = line("r.c = " + expr + ";");
            EXPECT_EQ(fused, general) << expr;
            if (fused != 0 || general != 0) continue;
            const Value x = value("c");
            const Value y = value("r.c");
            EXPECT_EQ(x.flags, y.flags) << expr;
            EXPECT_EQ(x.words, y.words) << expr;
            EXPECT_EQ(x.third, y.third) << expr;
            EXPECT_EQ(x.data, y.data) << expr;
        }
    }
    EXPECT_EQ(real("sum(big)"), [] {
        double acc = 0;
        for (int k = 1; k <= 1000; ++k) acc += double(k) / 7;
        return acc;
    }());
    EXPECT_TRUE(negativeZero(real("one")));
    ASSERT_EQ(line("c = sum(one);"), 0);
    EXPECT_FALSE(negativeZero(real("c")));  // 0 + -0
    // Sizes that do not agree: the general error.
    output.fd2.clear();
    const int rc = line("c = row + col;");
    EXPECT_NE(rc, 0);
    const std::string fusedMessage = output.fd2;
    output.fd2.clear();
    EXPECT_EQ(line("r.c = row + col;"), rc);
    EXPECT_EQ(output.fd2, fusedMessage);
}

TEST_F(InterpFast, CombinedAssignmentsIntoEveryKindOfTarget) {
    // The target aliases an operand, held another kind of value, is unset,
    // or is bound to a global.
    ASSERT_EQ(line("a = [1 2 3]; a = a + 1; b = 10; b = a .* b; t = 'text'; t = b - 1;"
                   "q = {1, 2}; q = 2 ./ a; global G\nG = 5; G = G * 2;"),
              0)
        << output.fd2;
    const Value a = value("a");
    ASSERT_EQ(a.words, 3);
    EXPECT_EQ(a.real(), 2.0);
    const Value b = value("b");
    ASSERT_EQ(b.words, 3);
    double x = 0;
    std::memcpy(&x, &b.data[2], 8);
    EXPECT_EQ(x, 40.0);
    EXPECT_EQ(value("t").flags, 0);
    EXPECT_EQ(value("t").words, 3);
    std::memcpy(&x, &value("q").data[1], 8);
    EXPECT_EQ(x, 2.0 / 3.0);
    ASSERT_EQ(line("function r = readG()\nglobal G\nr = G;\n"), 0);
    EXPECT_EQ(line("g = readG();"), 0) << output.fd2;
    EXPECT_EQ(real("g"), 10.0);  // the global itself was written
    // A loop variable that held a matrix, and one bound to a global.
    ASSERT_EQ(line("k = [1 2 3]; for k = 1:3, end; global J\nfor J = 2:2:6, end"), 0)
        << output.fd2;
    EXPECT_EQ(real("k"), 3.0);
    ASSERT_EQ(line("function r = readJ()\nglobal J\nr = J;\n"), 0);
    EXPECT_EQ(line("j = readJ();"), 0) << output.fd2;
    EXPECT_EQ(real("j"), 6.0);
    // Variables that change between scalars and arrays inside one run of
    // quick instructions: each change gives the slot another block.
    ASSERT_EQ(line("v = [1 2]; for k = 1:3, a = k + 1; a = v + a; c = a .* 2; d = k * 3; "
                   "e = d + k; a = e - 1; f = a + a; end"),
              0)
        << output.fd2;
    EXPECT_EQ(real("a"), 11.0);
    EXPECT_EQ(real("e"), 12.0);
    EXPECT_EQ(real("f"), 22.0);
    const Value cv = value("c");
    ASSERT_EQ(cv.words, 2);
    std::memcpy(&x, &cv.data[1], 8);
    EXPECT_EQ(x, 12.0);
    // Repeated assignments reuse their blocks: the heap does not grow.
    ASSERT_EQ(line("v = zeros(1, 100); w = v + 1; u = 1; i = 0;"), 0);
    const int64_t used = getUsedHeapWords(ctx);
    ASSERT_EQ(line("for i = 1:500, w = v + i; u = u * 1.5; end"), 0) << output.fd2;
    EXPECT_EQ(getUsedHeapWords(ctx), used);
}

// Counting loops with and without statement positions, at the lowest and
// the highest optimisation level: the loop's step, taken at the loop's end
// together with the end's and the body's positions when nothing watches the
// statements, must give what the instructions one by one give.
TEST_F(InterpFast, CountingLoopsWithAndWithoutStatementPositions) {
    struct Case {
        const char* text;
        const char* name;
        double expected;
        const char* other;  // a second variable to check, or null
        double otherExpected;
    };
    const Case cases[] = {
        {"s = 0; for i = 1:1000, s = s + i; end", "s", 500500, "i", 1000},
        {"s = 0;\nfor i = 1:10\n  s = s + i;\nend\n", "s", 55, "i", 10},
        {"s = 0;\nfor i = 10:-2.5:0\n  s = s * 2 + i;\nend\n", "s", 245, "i", 0},
        {"s = 0; for i = 5:-1:1, s = s - i; end", "s", -15, "i", 1},
        // Empty ranges and NaN bounds leave the variable as it was.
        {"k = 7; for k = 5:1, k = 0; end", "k", 7, nullptr, 0},
        {"m = 3; for m = NaN:5, m = 9; end", "m", 3, nullptr, 0},
        {"c = 0; for j = 1:NaN:5, c = c + 1; end\nfor j = 1:NaN, c = c + 1; end", "c", 0,
         nullptr, 0},
        // The body changes the loop variable; the range goes on as it was.
        {"c = 0; for i = 1:5, i = i * 10; c = c + i; end", "c", 150, "i", 50},
        {"s = 0; for i = 1:10, for j = 1:i, s = s + j; end; end", "s", 220, "j", 10},
        {"s = 0; for i = 1:10, if i > 5, break; end; s = s + i; end", "s", 15, "i", 6},
        {"s = 0;\nfor i = 1:10\n  if i == 2 || i == 4, continue; end\n  s = s + i;\nend\n", "s",
         49, "i", 10},
        {"s = 0; for i = 1:Inf, s = s + i; if s > 20, break; end; end", "s", 21, "i", 6},
        {"x = 1; h = 2; for i = 1:10, x = x / h; end", "x", 1.0 / 1024, nullptr, 0},
        {"w = 0; for i = 1:10, w = i - w; end", "w", 5, nullptr, 0},
        {"y = 1; for i = 1:10, y = y * i; end", "y", 3628800, nullptr, 0},
        // A logical accumulator becomes a double at its first sum.
        {"s = 1 < 2; for i = 1:3, s = s + i; end", "s", 7, nullptr, 0},
        {"for i = 1:3, end", "i", 3, nullptr, 0},
        {"for i = 1:4\nend\nt = i * 2;\n", "t", 8, nullptr, 0},
        // The loop variable and the sum beyond the first eight slots.
        {"v1 = 1; v2 = 2; v3 = 3; v4 = 4; v5 = 5; v6 = 6; v7 = 7; v8 = 8; v9 = 0;\n"
         "for v10 = 1:100, v9 = v9 + v10; end",
         "v9", 5050, "v10", 100},
        {"s = 0; for i = 1:100000, s = s + i; end", "s", 5000050000.0, "i", 100000},
    };
    for (const uint8_t info : {uint8_t(0), uint8_t(1)}) {
        for (const int64_t level : {int64_t(1), int64_t(4)}) {
            ctx->lineInfo = info;
            ctx->optimizationLevel = level;
            for (const Case& c : cases) {
                ASSERT_EQ(line(c.text), 0) << c.text << "\n" << output.fd2;
                EXPECT_EQ(real(c.name), c.expected) << c.text << " " << int(info) << level;
                if (c.other != nullptr) {
                    EXPECT_EQ(real(c.other), c.otherExpected) << c.text << " " << int(info) << level;
                }
            }
            // A loop variable that becomes a row keeps the last row.
            ASSERT_EQ(line("for i = 1:3, i = [i i]; end"), 0) << output.fd2;
            const Value row = value("i");
            ASSERT_EQ(row.words, 2);
            EXPECT_EQ(row.real(), 3.0);
            // An accumulator that becomes a row inside the loop.
            ASSERT_EQ(line("s = 0; for i = 1:4, if i == 3, s = [s s]; end; s = s + i; end"), 0);
            const Value sum = value("s");
            ASSERT_EQ(sum.words, 2);
            EXPECT_EQ(sum.real(), 10.0);
            // A complex accumulator.
            ASSERT_EQ(line("s = 1i; for i = 1:4, s = s + i; end"), 0) << output.fd2;
            const Value z = value("s");
            EXPECT_EQ(z.flags, kFlagComplex);
            ASSERT_EQ(z.words, 2);
            double im = 0;
            std::memcpy(&im, &z.data[1], 8);
            EXPECT_EQ(z.real(), 10.0);
            EXPECT_EQ(im, 1.0);
            // An error in a later pass stops the loop in that pass.
            output.fd2.clear();
            EXPECT_EQ(line("r = [1 2]; for i = 1:3, q = r(i); end"), kErrIndexOutOfRange);
            EXPECT_EQ(real("i"), 3.0);
            EXPECT_EQ(real("q"), 2.0);
        }
    }
}

int gAbortAsked = 0;
bool abortAtOnce(EngineContext*, intptr_t) {
    ++gAbortAsked;
    return true;
}

TEST_F(InterpFast, EndlessQuickLoopIsStillAborted) {
    // Only quick instructions in the loop: the abort poll still comes after
    // a few hundred passes through the loop head.
    ASSERT_EQ(line("k = 0;"), 0);
    gAbortAsked = 0;
    ctx->abortCallback = abortAtOnce;
    const std::string text = "while 1 < 2, k = k + 1; end";
    ASSERT_EQ(runCommandLine(ctx, text.data(), int64_t(text.size()), 0), kRunSuspended);
    int rc = runInterpreter(ctx, 0);
    EXPECT_EQ(rc, kRunHalted);
    EXPECT_EQ(gAbortAsked, 1);
    unwindFrames(ctx, 0);
    ctx->abortCallback = nullptr;
    const double k = real("k");
    // The same pass count as the general loop head: 502 passes, 6 per
    // iteration (stmtinfo and jump skip the loop head).
    EXPECT_EQ(k, 83.0);
    // In host polling mode every backward jump hands control back.
    ASSERT_EQ(line("k = 0;"), 0);
    const std::string counted = "for j = 1:5, k = k + j; end";
    ASSERT_EQ(runCommandLine(ctx, counted.data(), int64_t(counted.size()), 0), kRunSuspended);
    int suspended = 0;
    while ((rc = runInterpreter(ctx, 1)) == kRunSuspended) ++suspended;
    EXPECT_EQ(rc, 0);
    EXPECT_GE(suspended, 5);
    EXPECT_EQ(real("k"), 15.0);
}

TEST_F(InterpFast, EndlessCountingLoopWithPositionsIsStillAborted) {
    // The step of a counting loop, taken at its end together with the
    // positions, counts the passes of getcount and setvar: the abort poll
    // comes after 502 of them. The body's sum takes 4 passes, the step 2,
    // and 5 go before the first sum: the sum of pass n begins after 6n - 1
    // passes, and the 83rd is the last to begin before 502.
    ctx->lineInfo = 1;
    ctx->optimizationLevel = 4;
    ASSERT_EQ(line("k = 0; j = 0;"), 0);
    gAbortAsked = 0;
    ctx->abortCallback = abortAtOnce;
    const std::string text = "for j = 1:1e9, k = k + j; end";
    ASSERT_EQ(runCommandLine(ctx, text.data(), int64_t(text.size()), 0), kRunSuspended);
    int rc = runInterpreter(ctx, 0);
    EXPECT_EQ(rc, kRunHalted);
    EXPECT_EQ(gAbortAsked, 1);
    unwindFrames(ctx, 0);
    ctx->abortCallback = nullptr;
    EXPECT_EQ(real("j"), 84.0);  // the step of pass 84 was taken
    EXPECT_EQ(real("k"), 83.0 * 84.0 / 2.0);
    // Every backward jump hands control back in host polling mode, and in
    // slices every 16th poll does.
    for (const uint8_t polling : {kHostPollingEveryIteration, kHostPollingSlices}) {
        ASSERT_EQ(line("k = 0;"), 0);
        const std::string counted = polling == kHostPollingEveryIteration
                                        ? "for j = 1:5, k = k + j; end"
                                        : "for j = 1:20000, k = k + j; end";
        ASSERT_EQ(runCommandLine(ctx, counted.data(), int64_t(counted.size()), 0), kRunSuspended);
        int suspended = 0;
        while ((rc = runInterpreter(ctx, polling)) == kRunSuspended) ++suspended;
        EXPECT_EQ(rc, 0);
        if (polling == kHostPollingEveryIteration) {
            EXPECT_GE(suspended, 5);
            EXPECT_EQ(real("k"), 15.0);
        } else {
            // 6 passes a pass of the loop, a poll every 502, a slice every
            // 16 polls: 120000 passes make 14 slices.
            EXPECT_EQ(suspended, 14);
            EXPECT_EQ(real("k"), 200010000.0);
        }
    }
}

}  // namespace
