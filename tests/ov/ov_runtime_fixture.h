#pragma once
// A runtime block with the compiler, the OV builtins and host callbacks that
// record what the runtime asks of its host; helpers that build an
// instance's section by hand (header, variables, handler records whose
// calls are compiled as the OV-file compiler compiles them).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/instance.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "ov/undo_area.h"
#include "tests/support/run_line.h"

namespace ovd_test {

struct HostLog {
    std::string err;                     // fd 1 and 2 output
    std::vector<std::string> status;     // statusText texts
    std::vector<std::string> answers;    // inputPrompt answers to give, in order
    std::vector<std::string> defaults;   // texts the prompt was shown with
    int64_t windows = 0;                 // createWindow calls
    std::vector<char> requests;          // windowRequest letters
    int64_t size = 0;                    // the block's size (growBlock)
};

inline HostLog& hostLog() {
    static HostLog log;
    return log;
}

inline int collectWrite(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t) {
    if (fd != 1 && fd != 2) return zem::kErrBadFileID;
    hostLog().err.append(bytes, size_t(count));
    return 0;
}

class Runtime : public ::testing::Test {
protected:
    orv::OVMemory* memory = nullptr;
    void* block = nullptr;
    zem::BuiltinRecord hooks[2];

    void SetUp() override { create(int64_t(4) << 20); }
    void TearDown() override {
        std::free(memory != nullptr ? static_cast<void*>(memory) : block);
        memory = nullptr;
        block = nullptr;
    }

    void create(int64_t size) {
        // A test may start again with another size: the block of SetUp goes.
        std::free(memory != nullptr ? static_cast<void*>(memory) : block);
        memory = nullptr;
        block = nullptr;
        hostLog() = HostLog{};
        hostLog().size = size;
        block = std::malloc(size_t(size));
        ASSERT_EQ(orv::createOVMemory(&memory, block, size, 0, 0, nullptr, 1), 0);
        zem::EngineContext* c = ctx();
        hooks[0] = zem::makeHook("+write", nullptr);
        hooks[0].function = reinterpret_cast<zem::AnyFn>(&collectWrite);
        hooks[0].data = 1;  // not the handler context
        hooks[0].minNargin = 1;
        hooks[1] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(c, hooks, 1), 0);
        ASSERT_EQ(zem::registerBuiltinTable(c, orv::ovDispatchBuiltinTable(), 0), 0);
        zem::trustApplicationLibrary(c);
        zem::installCompiler(c);
        c->lineInfo = 1;
        ASSERT_EQ(zem::resetEngine(c), 0);
        memory->statusText = [](int64_t, const char* text, intptr_t) { hostLog().status.push_back(text); };
        memory->growBlock = &growBlock;
    }

    static bool growBlock(orv::OVMemory** b, int64_t* size, int64_t, intptr_t) {
        const int64_t wanted = hostLog().size + hostLog().size / 2;
        void* grown = std::realloc(*b, size_t(wanted));
        if (grown == nullptr) return false;
        *b = static_cast<orv::OVMemory*>(grown);
        hostLog().size = wanted;
        *size = wanted;
        return true;
    }

    zem::EngineContext* ctx() { return orv::engineOf(memory); }

    // Runs a typed command as the prompt does.
    int run(const std::string& line) {
        return zem_test::runLineToEnd([this] { return ctx(); }, line);
    }

    // An instance with a section (library 0) whose undo set holds the named
    // variables; the set has its rows.
    int64_t newInstance(const std::vector<std::string>& variables) {
        int64_t id = -1;
        EXPECT_EQ(orv::createInstance(&memory, &id), 0);
        int64_t pos = 0;
        EXPECT_EQ(orv::appendDeclHeader(memory, id, 0, "test.ov", -1, &pos), 0);
        for (const std::string& name : variables) {
            int64_t v = 0;
            orv::addNamedVariable(orv::nameArea(memory), name.c_str(), 0, &v);
            EXPECT_EQ(orv::addUndoVariable(orv::undoBufferOf(memory), id, v, 0), 0);
        }
        EXPECT_EQ(orv::resetUndoSet(orv::undoBufferOf(memory), id), 0);
        orv::findInstance(memory, id)->kind = 1;
        return id;
    }

    int64_t variableId(const char* name) {
        int64_t id = 0;
        EXPECT_EQ(orv::findNamedVariable(orv::nameArea(memory), name, 0, &id), 0) << name;
        return id;
    }

    // Appends a handler record: prefix words after the kind and length, the
    // output ids by name (standard names included), the call compiled with
    // nout outputs. Answers the record's position.
    int64_t addHandler(int64_t instance, int64_t kind, const std::vector<int64_t>& prefix,
                       const std::vector<std::string>& outputs, const std::string& call,
                       const char* keyText = nullptr) {
        std::vector<int64_t> out;
        for (const std::string& name : outputs) out.push_back(variableId(name.c_str()));
        // The compiler collects the OV variables the call reads.
        int64_t target[64] = {0, 0};
        orv::OVInstance* r = orv::findInstance(memory, instance);
        r->compileTarget = target;
        memory->handlerContext.instance = instance;
        zem::EngineContext* c = ctx();
        const int64_t before = c->descriptorTop;
        int rc = zem::compileCodeValue(c, call.c_str(), int64_t(call.size()), 0, int64_t(out.size()));
        r = orv::findInstance(memory, instance);
        r->compileTarget = nullptr;
        memory->handlerContext.instance = -1;
        EXPECT_EQ(rc, 0) << call << "\n" << hostLog().err;
        if (rc != 0) return -1;
        EXPECT_EQ(c->descriptorTop, before + 3);
        int64_t words = 0;
        EXPECT_EQ(zem::getValueRecordSize(c, 0, &words), 0);
        std::vector<int64_t> code(size_t(words), 0);
        EXPECT_EQ(zem::copyValueRecord(c, 0, code.data()), 0);
        zem::popValue(c);
        int64_t pos = 0;
        EXPECT_EQ(orv::beginDeclRecord(memory, kind, &pos), 0);
        if (keyText != nullptr) {
            EXPECT_EQ(orv::appendDeclText(memory, pos, keyText, int64_t(std::strlen(keyText))), 0);
        }
        for (int64_t w : prefix) EXPECT_EQ(orv::appendDeclWord(memory, pos, w), 0);
        const std::vector<int64_t> in(target + 2, target + 2 + target[0]);
        EXPECT_EQ(orv::appendDeclHandler(memory, pos, int64_t(in.size()), int64_t(out.size()),
                                         out.data(), in.data(), code.data(), words),
                  0);
        return pos;
    }

    // The variable's value at the current level: its real elements, or
    // "empty" / "no value" markers.
    std::string valueOf(int64_t instance, const char* name, int64_t back = 0) {
        const int64_t v = variableId(name);
        int64_t* undo = orv::undoBufferOf(memory);
        if (!orv::undoCellHasValue(undo, instance, back, v)) return "empty";
        if (orv::pushVariable(&memory, instance, back, v) != 0) return "error";
        return popShown();
    }

    // The top value as text (popped): numbers joined by blanks, chars as
    // they are.
    std::string popShown() {
        zem::EngineContext* c = ctx();
        std::string s;
        if (zem::isChar(c, 0)) {
            char buffer[400];
            int64_t n = 0;
            zem::popByteString(c, buffer, int64_t(sizeof buffer), &n);
            return "'" + std::string(buffer, size_t(n)) + "'";
        }
        int64_t rows = 0, cols = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::getDoubleMatrix(c, 0, &rows, &cols, &re, &im) != 0) {
            zem::popValue(c);
            return "?";
        }
        if (rows * cols == 0) s = "[]";
        for (int64_t k = 0; k < rows * cols; ++k) {
            char t[40];
            std::snprintf(t, sizeof t, "%s%g", k ? " " : "", re[k]);
            s += t;
        }
        zem::popValue(c);
        return s;
    }

    int runAt(int64_t instance, int64_t record, orv::HandlerCall call = {}) {
        return orv::runHandler(&memory, instance, record, call);
    }
};

}  // namespace ovd_test
