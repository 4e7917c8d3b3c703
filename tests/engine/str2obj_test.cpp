// str2obj (values read back from source text, safe code only) and split.

#include "engine/str2obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "tests/engine/interp_support.h"

namespace {

using namespace zem;

// Adds the compiler and the builtins under test to the interpreter fixture, since str2obj has to
// compile its text before running it. The tests call the builtins directly with nargin and nargout
// and read the results from the stack.
class Str2objTest : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
        ASSERT_EQ(registerBuiltinTable(ctx, str2objBuiltinTable(), 0), 0);
    }
    void pushText(const std::string& text) {
        ASSERT_EQ(pushCString(ctx, int64_t(text.size()), text.data()), 0);
    }
    std::string charsAt(int64_t depth) {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        EXPECT_EQ(getWideString(ctx, depth, &chars, &n), 0);
        // Narrows each 16-bit unit to a char, which is enough for the ASCII texts used here.
        return std::string(chars, chars + n);
    }
    // The pieces split leaves on top, as strings; the list is dropped.
    std::vector<std::string> pieces() {
        std::vector<std::string> out;
        Word* first = nullptr;
        int64_t count = 0;
        EXPECT_EQ(getListItems(ctx, 0, &count, &first), 0);
        // List items count from 1. getListItem pushes the item above the list, so the pop brings
        // the list back to depth 0 for the next turn.
        for (int64_t i = 1; i <= count; ++i) {
            EXPECT_EQ(getListItem(ctx, 0, i), 0);
            out.push_back(charsAt(0));
            popValue(ctx);
        }
        popValue(ctx);
        return out;
    }
    // Values above the depth recorded by mark().
    void mark() { base_ = ctx->descriptorTop; }
    // Counted from the mark, so values already on the stack when a test starts do not matter. A
    // descriptor takes 3 words.
    int64_t values() const { return (ctx->descriptorTop - base_) / 3; }
    int64_t base_ = 0;
};

TEST_F(Str2objTest, SplitCutsAtWholeSeparators) {
    struct Case {
        std::string text, separator;
        std::vector<std::string> expected;
    };
    // Empty pieces are dropped, at the ends as well as between neighbouring separators. Matching
    // runs from the left without overlap: in "aaa" the separator "aa" takes the first two chars
    // and leaves "a".
    const Case cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a,", ",", {"a"}},
        {"", ",", {}},
        {",", ",", {}},
        {"abc", "xyz", {"abc"}},
        {"abc", ",", {"abc"}},
        {"a::b:c::d", "::", {"a", "b:c", "d"}},
        {"::::", "::", {}},
        {"aaa", "aa", {"a"}},
        {"x", "longer", {"x"}},
        {"one two  three", " ", {"one", "two", "three"}},
    };
    for (const Case& c : cases) {
        const int64_t before = ctx->descriptorTop;
        pushText(c.text);
        pushText(c.separator);
        ASSERT_EQ(splitBuiltin(ctx, 2, 1, 0), 0) << c.text;
        // The two arguments are replaced by one list, which is one descriptor of 3 words above the
        // start.
        EXPECT_EQ(ctx->descriptorTop, before + 3) << c.text;
        EXPECT_EQ(pieces(), c.expected) << c.text << " / " << c.separator;
        EXPECT_EQ(ctx->descriptorTop, before);
    }
}

TEST_F(Str2objTest, SplitRefusesBadArguments) {
    // An empty separator would match everywhere: refused, arguments kept.
    mark();
    pushText("abc");
    pushText("");
    EXPECT_EQ(splitBuiltin(ctx, 2, 1, 0), kErrBadArg);
    EXPECT_EQ(values(), 2);
    dropValues(ctx, 0, 2);
    pushText("abc");
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(splitBuiltin(ctx, 2, 1, 0), kErrWrongType47);
    dropValues(ctx, 0, 2);
    pushText("abc");
    EXPECT_EQ(splitBuiltin(ctx, 1, 1, 0), kErrTooFewArgin);
    popValue(ctx);
}

TEST_F(Str2objTest, ReadsValuesBack) {
    mark();
    pushText("[1 2; 3 4]");
    ASSERT_EQ(str2objBuiltin(ctx, 1, 1, 0), 0);
    EXPECT_EQ(values(), 1);
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im), 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3, 4}));
    popValue(ctx);

    // Several outputs: the first on top.
    pushText("1, 'ab', -2.5");
    // nargout must equal the number of values the text yields, here 3. Result i lies at depth i -
    // 1.
    ASSERT_EQ(str2objBuiltin(ctx, 1, 3, 0), 0);
    EXPECT_EQ(values(), 3);
    EXPECT_EQ(doubles(0), (std::vector<double>{1}));
    EXPECT_EQ(charsAt(1), "ab");
    EXPECT_EQ(doubles(2), (std::vector<double>{-2.5}));
    dropValues(ctx, 0, 3);
    // The temporary code and its frame must be gone after a successful call.
    EXPECT_EQ(ctx->codePosition.areaKind, kAreaNone);
    EXPECT_EQ(ctx->frameIndex, 0);
}

TEST_F(Str2objTest, RefusesWhatItCannotRun) {
    struct Case {
        std::string text;
        int64_t nargout;
        int expected;
    };
    // The cases fail for different reasons: a call that is not allowed, a number of values that
    // does not fit nargout either way, and a matrix whose rows have 2 and 1 columns.
    const Case cases[] = {
        {"split('a', 'b')", 1, kErrBadArg},  // a builtin outside the safe set
        {"[1 2; 3 4]", 2, kErrTooManyArgout},  // one value, two wanted
        {"1, 2", 1, kErrTooFewArgout},       // two values, one wanted
        {"[1 2; 3]", 1, kErrIncompSize},     // the run fails
    };
    for (const Case& c : cases) {
        const int64_t frame = ctx->frameIndex;
        const int64_t depth = ctx->descriptorTop;
        pushText(c.text);
        EXPECT_EQ(str2objBuiltin(ctx, 1, c.nargout, 0), c.expected) << c.text;
        // Nothing is left of the temporary code: the argument remains.
        EXPECT_EQ(ctx->frameIndex, frame) << c.text;
        // The one descriptor above the start is the text argument. A failed call does not consume
        // it, so the caller has to pop it.
        EXPECT_EQ(ctx->descriptorTop, depth + 3) << c.text;
        EXPECT_EQ(ctx->codePosition.areaKind, kAreaNone) << c.text;
        popValue(ctx);
    }
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    EXPECT_EQ(str2objBuiltin(ctx, 1, 1, 0), kErrWrongType47);
    popValue(ctx);
}

}  // namespace
