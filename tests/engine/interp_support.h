#pragma once
// Fixture for the execution core: a fresh engine with its base frame, the
// engine error table, output of fds 1 and 2 captured, hand-assembled code in
// code memory, hand-made function entries and native builtin tables.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "compiler/run.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/bytecode_asm.h"

namespace zem_test {

struct CapturedOutput {
    std::string fd1;
    std::string fd2;
};

inline int captureOutput(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count,
                         intptr_t data) {
    auto* out = reinterpret_cast<CapturedOutput*>(data);
    if (fd == 1) {
        out->fd1.append(bytes, size_t(count));
    } else if (fd == 2) {
        out->fd2.append(bytes, size_t(count));
    } else {
        return 302;
    }
    return 0;
}

class InterpTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        zem::BuiltinRecord hook = zem::makeHook(
            "+write", reinterpret_cast<zem::HookFn>(reinterpret_cast<void (*)()>(&captureOutput)), 0,
            reinterpret_cast<intptr_t>(&output));
        hook.minNargin = 1;  // LF line ends
        base_[0] = zem::makeErrorTableRecord(zem::engineErrorTable());
        base_[1] = hook;
        base_[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, base_, 0), 0);
    }

    // Runs one command line to its end (unwinding the frames after an
    // error); the run's answer.
    int line(const std::string& text) {
        int rc = zem::runCommandLine(ctx, text.data(), int64_t(text.size()), 0);
        if (rc != zem::kRunSuspended) return rc;
        do {
            rc = zem::runInterpreter(ctx, 0);
        } while (rc == zem::kRunSuspended);
        if (rc != 0) zem::unwindFrames(ctx, 0);
        return rc;
    }

    // Global index of record i of the next table registered.
    int64_t nextGlobalIndex(int64_t i) const {
        int64_t n = 0;
        for (int64_t t = 0; t < ctx->tableCount; ++t) n += ctx->tableList[t].recordCount;
        return n + i;
    }
    int16_t nativeOpcode(int64_t globalIndex) const {
        return int16_t(zem::kFirstNativeOpcode + globalIndex);
    }

    // Copies code into code memory at a multiple of 4 units; its unit offset.
    int64_t load(const std::vector<int16_t>& code) {
        int64_t at = (ctx->codeEnd + 3) / 4 * 4;
        EXPECT_LT(at + int64_t(code.size()), ctx->codeCapacity / 2);
        std::memcpy(ctx->codeBase + at, code.data(), code.size() * 2);
        ctx->codeEnd = at + int64_t(code.size());
        return at;
    }
    void startAt(int64_t unitOffset) {
        ctx->codePosition.areaKind = zem::kAreaCode;
        ctx->codePosition.offset = unitOffset * 2;
        ctx->codePosition.safeCodeActive = 0;
    }
    // Enters a host frame without header (nargout results kept by retexpr)
    // and runs code there.
    int run(const std::vector<int16_t>& code, int64_t nargout = 1, uint8_t hostPolling = 0,
            int64_t nargin = 0) {
        int64_t at = load(code);
        int rc = zem::enterFunction(ctx, nullptr, nullptr, 0, 0, nargout, nargin, 0, 0, 0);
        EXPECT_EQ(rc, 0);
        startAt(at);
        return zem::runInterpreter(ctx, hostPolling);
    }

    // A code header with names and input slots, followed by code.
    static std::vector<int16_t> function(int16_t flags, const std::vector<std::string>& names,
                                         const std::vector<int16_t>& inputs, int16_t nargout,
                                         const std::vector<int16_t>& code, int16_t line = 1) {
        std::vector<int16_t> u = {flags, int16_t(names.size()), int16_t(inputs.size()), nargout,
                                  line};
        for (int16_t s : inputs) u.push_back(s);
        if (!(flags & zem::kCodeNoNames)) {
            for (const std::string& n : names) {
                int16_t units[16] = {};
                std::memcpy(units, n.data(), n.size() < 32 ? n.size() : 32);
                u.insert(u.end(), units, units + 16);
            }
        }
        u.insert(u.end(), code.begin(), code.end());
        return u;
    }
    // Defines name in the base library with the compiled code given; its
    // entry index.
    int64_t defineCompiled(const char* name, const std::vector<int16_t>& headerAndCode) {
        int64_t index = -1;
        EXPECT_EQ(zem::defineFunctionEntry(ctx, name, -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
        int64_t at = load(headerAndCode);
        zem::getFunctionEntry(ctx, index)->code = at;
        return index;
    }
    const int16_t* codeAt(int64_t unitOffset) const {
        return reinterpret_cast<const int16_t*>(ctx->codeBase) + unitOffset;
    }

    int64_t intern(const char* name) {
        int64_t id = 0;
        EXPECT_EQ(zem::internName(ctx, name, -1, 32, &id), 0);
        return id;
    }
    // Values above the current frame's locals; in the base frame, those
    // above the words that resetEngine reserves.
    int64_t values() {
        if (ctx->frameIndex == 0) return (ctx->descriptorTop - zem::kBaseFrameWords) / 3;
        return zem::getFrameValueCount(ctx);
    }
    double topScalar(int64_t depth = 0) {
        double x = 0;
        EXPECT_EQ(zem::getRealScalar(ctx, depth, &x), 0);
        return x;
    }
    std::string topString(int64_t depth = 0) {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        EXPECT_EQ(zem::getWideString(ctx, depth, &chars, &length), 0);
        std::string s;
        for (int64_t i = 0; i < length; ++i) s.push_back(char(chars[i]));
        return s;
    }

    CapturedOutput output;
    zem::BuiltinRecord base_[3];
};

}  // namespace zem_test
