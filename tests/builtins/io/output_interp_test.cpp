// The interpreter's display and I/O instructions reach the output builtins:
// show instructions with a variable's name, the builtin-like opcodes of disp,
// sprintf and fprintf, and their refusal of other fds in sandboxed frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/io/io_module.h"
#include "engine/inline_ops.h"
#include "tests/engine/interp_support.h"

namespace {

using zem_test::BytecodeAsm;

class OutputInterp : public zem_test::InterpTest {
protected:
    // Runs code in a frame whose sandbox word is given.
    int runWithSandbox(const std::vector<int16_t>& code, zem::Word sandbox) {
        const int64_t at = load(code);
        EXPECT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
        zem::currentFrame(ctx)[zem::kFrameSandbox] = sandbox;
        startAt(at);
        return zem::runInterpreter(ctx, 0);
    }
};

TEST_F(OutputInterp, SetShowVarShowsTheValueUnderItsName) {
    ctx->displayFormat = 'f';
    BytecodeAsm a;
    a.op("pushrealint", {5}).op("setshowvar", {0}).op("push1").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(output.fd1, "ans =\n     5\n");
}

TEST_F(OutputInterp, DispAndSprintfOpcodes) {
    BytecodeAsm a;
    a.text("%d-").op("pushrealint", {7}).op("sprintf", {2}).op("show", {1}).op("push1").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(output.fd1, "7-\n");
}

TEST_F(OutputInterp, FprintfToAnotherFdFailsInASandbox) {
    BytecodeAsm a;
    a.op("pushrealint", {5}).text("x").op("fprintf", {2, 0}).op("push1").op("retexpr");
    EXPECT_EQ(runWithSandbox(a.code(), 1), zem::kErrSecViolation);
    zem::unwindFrames(ctx, 0);
}

TEST_F(OutputInterp, FprintfToStandardErrorWorksInASandbox) {
    BytecodeAsm a;
    a.op("pushrealint", {2}).text("y").op("fprintf", {2, 0}).op("push1").op("retexpr");
    EXPECT_EQ(runWithSandbox(a.code(), 1), 0);
    EXPECT_EQ(output.fd2, "y");
}

}  // namespace
