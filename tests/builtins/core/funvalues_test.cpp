// deal, str2fun, fun2str and isfun on the value stacks (eval, which needs
// the compiler and the interpreter, is tested with the libraries' run tests).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/core/funvalues.h"
#include "engine/calls.h"
#include "engine/engine.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// Calls the function-value builtins directly on the engine's stacks and reads the outcome back
// through small helpers that take a depth, 0 being the top. Tests that run several cases set
// descriptorTop and dataTop back to 0 in between, which discards all values at once and lets
// values() count just the current ones. Function references are checked by the name and library
// number stored in them, and the functions they name are not called.
class FunValuesTest : public zem_test::EngineTest {
protected:
    double scalar(int64_t depth) {
        double x = 0;
        EXPECT_EQ(getRealScalar(ctx, depth, &x), 0);
        return x;
    }
    // At most 255 bytes are asked for, one less than the buffer holds, and the string is built
    // from the returned length, so it does not depend on a terminator.
    std::string text(int64_t depth) {
        char buffer[256];
        int64_t length = 0;
        EXPECT_EQ(getByteString(ctx, depth, buffer, 255, &length), 0);
        return std::string(buffer, size_t(length));
    }
    // The class is checked as well as the value, so a numeric 1 in place of a logical fails the
    // test.
    bool truth() {
        uint8_t b = 0;
        EXPECT_TRUE(isLogical(ctx, 0));
        EXPECT_EQ(getBoolean(ctx, 0, &b), 0);
        return b != 0;
    }
    // A value takes three descriptor words, so a descriptorTop of 6 means two values.
    int64_t values() const { return ctx->descriptorTop / 3; }
};

TEST_F(FunValuesTest, DealDistributesInputs) {
    // A single input is repeated for all outputs. With several inputs the first nargout are kept
    // and the rest dropped, and asking for more outputs than inputs is an error. An nargout of -1
    // yields one value if there is an input, and 0 yields none.
    struct Case {
        std::vector<double> inputs;
        int64_t nargout;
        int rc;
        std::vector<double> outputs;  // output 1 first (it lies on top)
    } cases[] = {
        {{7}, 2, 0, {7, 7}},             // [a, b] = deal(7)
        {{7}, 3, 0, {7, 7, 7}},
        {{7}, 1, 0, {7}},
        {{7}, -1, 0, {7}},
        {{7}, 0, 0, {}},
        {{1, 2, 3}, 2, 0, {1, 2}},       // [a, b] = deal(1, 2, 3)
        {{1, 2}, 2, 0, {1, 2}},
        {{1, 2}, -1, 0, {1}},
        {{1, 2}, 3, kErrTooManyArgout, {}},  // [a, b, c] = deal(1, 2)
        {{}, 0, 0, {}},
        {{}, 1, kErrTooManyArgout, {}},
    };
    for (const Case& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        for (double x : c.inputs) ASSERT_EQ(pushRealScalar(ctx, x), 0);
        // Inputs are pushed in order, so the last one lies on top, while the results need output 1
        // on top. For inputs 1, 2, 3 and two outputs the stack goes from 3 on top to 1 on top with
        // 2 below it.
        EXPECT_EQ(deal(ctx, int64_t(c.inputs.size()), c.nargout), c.rc);
        if (c.rc != 0) continue;
        ASSERT_EQ(values(), int64_t(c.outputs.size()));
        for (size_t k = 0; k < c.outputs.size(); ++k) EXPECT_EQ(scalar(int64_t(k)), c.outputs[k]);
    }
}

// With nargout -1 and nothing to hand out, a void value stands in for the result, so the stack
// still grows by one.
TEST_F(FunValuesTest, DealWithoutInputOrOutputPushesVoid) {
    EXPECT_EQ(deal(ctx, 0, -1), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(descriptorAt(ctx, 0)[0], kFlagVoid);
}

TEST_F(FunValuesTest, Str2funMakesAReferenceWithoutLookup) {
    for (const char* name : {"sin", "noSuchFunction", "not a name"}) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        ASSERT_EQ(pushCString(ctx, -1, name), 0);
        // The library number 5 is arbitrary and only has to come back unchanged from the
        // reference. Even text that cannot be a function name is accepted.
        ASSERT_EQ(str2fun(ctx, 5), 0);
        ASSERT_EQ(values(), 1);
        const char* refName = nullptr;
        int64_t length = 0, library = -1;
        ASSERT_EQ(getFunctionReference(ctx, 0, &refName, &length, &library), 0);
        EXPECT_EQ(std::string(refName, size_t(length)), name);
        EXPECT_EQ(library, 5);
    }
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    ASSERT_EQ(pushRealScalar(ctx, 5), 0);
    EXPECT_EQ(str2fun(ctx, 0), kErrWrongType);
}

// Only the low byte of a wide character is kept: 0x141 becomes 0x41, the letter A.
TEST_F(FunValuesTest, Str2funNarrowsCharactersToBytes) {
    const uint16_t wide[] = {'a', 0x141, 'b'};
    ASSERT_EQ(pushWideString(ctx, 3, wide), 0);
    ASSERT_EQ(str2fun(ctx, 0), 0);
    const char* refName = nullptr;
    int64_t length = 0, library = -1;
    ASSERT_EQ(getFunctionReference(ctx, 0, &refName, &length, &library), 0);
    // The literal is split because b is a hexadecimal digit: written together, \x41b would be read
    // as one escape.
    EXPECT_EQ(std::string(refName, size_t(length)), "a\x41" "b");
}

TEST_F(FunValuesTest, Fun2strGivesTheNameOrText) {
    ASSERT_EQ(pushCString(ctx, -1, "cos"), 0);
    ASSERT_EQ(str2fun(ctx, 0), 0);
    ASSERT_EQ(fun2str(ctx), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_TRUE(isChar(ctx, 0));
    EXPECT_EQ(text(0), "cos");

    // An inline value {R = 0, L = 5, "x + 1"}.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    void* payload = nullptr;
    // The payload starts with two 16-bit lengths, R and L, followed by the text. Here 4 + 5 = 9 of
    // the 16 bytes are used.
    ASSERT_EQ(pushOpaqueValue(ctx, kKindInline, 16, &payload), 0);
    uint8_t* bytes = static_cast<uint8_t*>(payload);
    const int16_t r = 0, l = 5;
    std::memcpy(bytes, &r, 2);
    std::memcpy(bytes + 2, &l, 2);
    // No terminator is copied; fun2str has to take the length from L.
    std::memcpy(bytes + 4, "x + 1", 5);
    ASSERT_EQ(fun2str(ctx), 0);
    EXPECT_EQ(text(0), "x + 1");

    // Without text.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    ASSERT_EQ(pushOpaqueValue(ctx, kKindInline, 8, &payload), 0);
    // All zero means L = 0. An inline value without text gives kErrWrongType, whereas the number
    // below gives kErrWrongType47.
    std::memset(payload, 0, 8);
    EXPECT_EQ(fun2str(ctx), kErrWrongType);

    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    EXPECT_EQ(fun2str(ctx), kErrWrongType47);
}

TEST_F(FunValuesTest, Isfun) {
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    ASSERT_EQ(isfun(ctx), 0);
    EXPECT_FALSE(truth());
    popValue(ctx);
    ASSERT_EQ(pushCString(ctx, -1, "sin"), 0);
    ASSERT_EQ(isfun(ctx), 0);
    EXPECT_FALSE(truth());  // a name is not a function value
    popValue(ctx);
    ASSERT_EQ(pushFunctionReference(ctx, "sin", 3, 0), 0);
    ASSERT_EQ(isfun(ctx), 0);
    EXPECT_TRUE(truth());
    // The earlier results were popped, so one value left shows that isfun replaces its argument
    // instead of pushing on top of it.
    EXPECT_EQ(values(), 1);
}

}  // namespace
