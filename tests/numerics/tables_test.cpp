// The geometry and quaternion tables once registered: completion offers their
// names, and the quaternion class takes its name from the table's first row.

#include <gtest/gtest.h>

#include <string>

#include "compiler/codegen.h"
#include "compiler/completion.h"
#include "numerics/geometry.h"
#include "numerics/quaternion.h"
#include "tests/engine/interp_support.h"

namespace {

using namespace zem;

// Registers the geometry and quaternion builtin tables on top of a compiler-equipped interpreter,
// then checks them through name completion and through script code. The base SetUp has to run
// first because the later steps work on ctx, and a registration that does not return 0 stops the
// test.
class NumericTables : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
        ASSERT_EQ(registerBuiltinTable(ctx, geometryBuiltinTable(), 0), 0);
        ASSERT_EQ(registerBuiltinTable(ctx, quaternionBuiltinTable(), 0), 0);
    }
    // Copies the completion out by its length n. A null result becomes an empty string, so a
    // missing completion shows up as an ordinary mismatch.
    std::string complete(const std::string& text) {
        const char* out = nullptr;
        int64_t n = 0;
        completeName(ctx, text.data(), int64_t(text.size()), int64_t(text.size()), &out, &n);
        return out == nullptr ? "" : std::string(out, size_t(n));
    }
};

TEST_F(NumericTables, CompletionOffersTheNames) {
    // expected holds only the part still to be typed.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"delaun", "ay"},  {"tsear", "ch"},    {"voron", "oi"},   {"gridd", "ata"},
        {"quatern", "ion"}, {"isquat", "ernion"}, {"qsle", "rp"}, {"rpy2", "q"},
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.text), c.expected) << c.text;
}

TEST_F(NumericTables, ClassNameAndDisplay) {
    ASSERT_EQ(line("q = quaternion(1, 2, 3, 4); disp(class(q)); disp(q2str(q * q));"), 0)
        << output.fd2;
    // Squaring 1+2i+3j+4k gives the real part 1 - 4 - 9 - 16 = -28, and the others double: 4, 6,
    // 8.
    EXPECT_EQ(output.fd1, "quaternion\n-28+4i+6j+8k\n");
}

}  // namespace
