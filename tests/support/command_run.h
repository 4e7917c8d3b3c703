#pragma once
// Fixture of tests that run commands end to end: an engine with the error
// table, a "+write" hook that collects fd output, the compiler and the
// function-application builtins; a prelude of functions is defined at set-up.

#include <gtest/gtest.h>

#include <string>

#include "builtins/core/apply.h"
#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/run_line.h"

namespace zem_test {

inline std::string& commandOutput() {
    static std::string output;
    return output;
}

inline int collectOutput(zem::EngineContext*, int64_t, const char* bytes, int64_t count, intptr_t) {
    commandOutput().append(bytes, size_t(count));
    return 0;
}

// A command and the code it must end with.
struct CommandCase {
    const char* command;
    int expected;
};

class CommandRunTest : public EngineTest {
protected:
    CommandRunTest() : EngineTest(int64_t(4) << 20) {}
    // Function definitions every test of the fixture can call.
    virtual const char* prelude() const = 0;
    void SetUp() override {
        EngineTest::SetUp();
        commandOutput().clear();
        hooks_[0] = zem::makeHook("+write", nullptr);
        hooks_[0].function = reinterpret_cast<zem::AnyFn>(&collectOutput);
        hooks_[0].minNargin = 1;
        hooks_[1] = zem::makeErrorTableRecord(zem::engineErrorTable());
        hooks_[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, hooks_, 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::applyBuiltinTable(), 0), 0);
        zem::installCompiler(ctx);
        ctx->lineInfo = 1;
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        ASSERT_EQ(run(prelude()), 0) << commandOutput();
    }
    // Runs one command to its end; the output it wrote is in commandOutput().
    int run(const std::string& line) {
        commandOutput().clear();
        return zem_test::runLineToEnd([this] { return ctx; }, line);
    }
    template <size_t N>
    void runCases(const CommandCase (&cases)[N]) {
        for (const CommandCase& c : cases) {
            EXPECT_EQ(run(c.command), c.expected) << c.command << "\n" << commandOutput();
        }
    }

private:
    zem::BuiltinRecord hooks_[3];
};

}  // namespace zem_test
