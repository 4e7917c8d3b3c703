// Memory sizes, listings and lookups of the introspection builtins, run
// against an engine whose output is captured.

#include "compiler/introspection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/io/fd.h"
#include "compiler/codegen.h"
#include "compiler/optional.h"
#include "compiler/run.h"
#include "engine/interp.h"
#include "tests/engine/interp_support.h"

namespace {

using namespace zem;

// Runs the introspection builtins on an engine whose output ends up in strings: output.fd1 holds
// what went to standard output, and output.fd2 is shown when a line fails. SetUp first lets the
// base fixture create the engine, then installs the compiler and registers the introspection
// table, so that line() can run source text that calls these builtins. Tests clear fd1 before the
// output they examine.
class IntrospectionTest : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
        ASSERT_EQ(registerBuiltinTable(ctx, introspectionBuiltinTable(), 0), 0);
    }
};

TEST_F(IntrospectionTest, MemorySizesTakeTheirUnit) {
    struct Case {
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {65535, "65535 bytes"},
        {65536, "64 KB"},
        {100000, "97 KB"},
        {67108863, "65535 KB"},
        {67108864, "64 MB"},
        {int64_t(68719476735), "65535 MB"},
        {int64_t(68719476736), "64 GB"},
        {int64_t(3) << 40, "3072 GB"},
    };
    // A size stays in its unit up to 65535 and moves to the next one at 65536, so 65536 bytes
    // become 64 KB. Division drops the fraction: 100000 / 1024 is 97.66 and prints as 97 KB.
    for (const Case& c : cases) {
        output.fd1.clear();
        ASSERT_EQ(writeMemorySize(ctx, kFdStdout, c.bytes), 0);
        EXPECT_EQ(output.fd1, c.expected) << c.bytes;
    }
}

TEST_F(IntrospectionTest, VariableListingDescribesEachKind) {
    ASSERT_EQ(line("a = [1 2 3; 4 5 6]; z = 1 + 2i; s.x = 1; c = cell(2, 1); "
                   "t = 'ab'; q = true; e = [s, s]; w = {1, 2}; n = int8([1 2]);"),
              0);
    // Clearing here leaves just the listing to search. Each entry is looked for on its own, so the
    // order of the variables does not matter.
    output.fd1.clear();
    ASSERT_EQ(line("info('v')"), 0) << output.fd2;
    const std::string& out = output.fd1;
    struct Case {
        const char* expected;
    } cases[] = {
        {"a (2x3)\n"},
        {"z (1x1 complex)\n"},
        {"s (struct size="},
        {"c (cell array size="},
        {"t (char array ndim=2)\n"},
        {"q (logical array ndim=2)\n"},
        {"e (struct array size="},
        {"n (array ndim=2)\n"},
        {"w (list length=2 size="},
        {"ans (not defined)\n"},
    };
    for (const Case& c : cases) EXPECT_NE(out.find(c.expected), std::string::npos) << c.expected << "\n" << out;
    // None of the variables is an object, so no entry may be described as one.
    EXPECT_EQ(out.find("object class="), std::string::npos) << out;
}

int zqoptBuiltin(EngineContext* ctx, int64_t, int64_t, intptr_t) { return pushRealScalar(ctx, 7); }

TEST_F(IntrospectionTest, OptionalLibrariesAndFeatures) {
    // The host fills the list; the compiler offers nothing of its own.
    static const BuiltinRecord optional[] = {makeMarker("@zqopt"),
                                             makeBuiltin("zqopt", zqoptBuiltin, 0, 0, 0, 0, 1),
                                             tableEnd()};
    static const BuiltinRecord other[] = {makeMarker("@zqother"), tableEnd()};
    // Registration takes no engine context, so the list is not tied to this test's engine, and the
    // unusual names keep clear of other entries. The list holds the table's address, as the loop
    // below checks, which is why the tables are static. The same pair again is accepted, but
    // another table under a used name is refused.
    ASSERT_EQ(registerOptionalLibrary(optional, "zqopt"), 0);
    EXPECT_EQ(registerOptionalLibrary(optional, "zqopt"), 0);  // again: nothing added
    EXPECT_EQ(registerOptionalLibrary(other, "zqopt"), kErrBadArg);
    EXPECT_EQ(registerOptionalLibrary(nullptr, "zqnull"), kErrBadArg);
    EXPECT_EQ(registerOptionalLibrary(other, ""), kErrBadArg);
    int64_t named = 0;
    // The list ends with an entry whose name is null.
    for (const OptionalLibrary* e = optionalLibraries(); e->name != nullptr; ++e) {
        if (std::strcmp(e->name, "zqopt") == 0) {
            ++named;
            EXPECT_EQ(e->table, optional);
        }
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(installOptionalLibrary(ctx, optionalLibraries(), "zqopt", 5), 0);
    EXPECT_EQ(installOptionalLibrary(ctx, optionalLibraries(), "zqopt", 5), 0);
    // The length is 4, so zqop is a mere prefix of the registered name and must not match.
    EXPECT_EQ(installOptionalLibrary(ctx, optionalLibraries(), "zqop", 4), kErrUnknownOpt);
    output.fd1.clear();
    ASSERT_EQ(line("disp(zqopt())"), 0) << output.fd2;
    EXPECT_NE(output.fd1.find('7'), std::string::npos) << output.fd1;
    static const BuiltinRecord features[] = {makeMarker("=zqfeat"), tableEnd()};
    // The leading "=" marks the record as a feature and is left out of the lookup. The name must
    // match in full and in case.
    ASSERT_EQ(registerBuiltinTable(ctx, features, 0), 0);
    EXPECT_TRUE(hasFeatureRecord(ctx, "zqfeat", 6));
    EXPECT_FALSE(hasFeatureRecord(ctx, "zqfea", 5));
    EXPECT_FALSE(hasFeatureRecord(ctx, "ZQFEAT", 6));
    EXPECT_FALSE(hasFeatureRecord(ctx, "", 0));
}

}  // namespace
