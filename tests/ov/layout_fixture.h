#pragma once
// A block with one instance and a hand-written section of declarations,
// shared by the layout, figure-option, builtin, save and stream tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "ov/embedded_streams.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/ov_memory.h"
#include "ov/undo_area.h"
#include "tests/support/run_line.h"

namespace ov_test {

// Words of a section under construction.
struct SectionWriter {
    std::vector<int64_t> words;

    int64_t position() const { return int64_t(words.size()); }
    // Appends a record; returns its position in the section.
    int64_t record(int64_t kind, const std::vector<int64_t>& payload) {
        const int64_t at = position();
        words.push_back(kind);
        words.push_back(2 + int64_t(payload.size()));
        words.insert(words.end(), payload.begin(), payload.end());
        return at;
    }
    static void text(std::vector<int64_t>& out, const std::string& s) {
        const int64_t n = int64_t(s.size());
        out.push_back(n);
        std::vector<int64_t> bytes(size_t((n + 8) / 8), 0);
        std::memcpy(bytes.data(), s.data(), s.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    int64_t textRecord(int64_t kind, const std::string& s) {
        std::vector<int64_t> p;
        text(p, s);
        return record(kind, p);
    }
    // A handler payload without inputs and outputs and with a dummy code value.
    static void handler(std::vector<int64_t>& out, int64_t nout = 0) {
        out.push_back(0);
        out.push_back(nout);
        for (int64_t k = 0; k < nout; ++k) out.push_back(109 + k);
        for (int k = 0; k < 4; ++k) out.push_back(0);
    }
    int64_t figure(const std::string& label) { return textRecord(29, label); }
    int64_t draw() {
        std::vector<int64_t> p;
        handler(p);
        return record(41, p);
    }
    int64_t mouse(int64_t kind, int64_t element) {
        std::vector<int64_t> p{element};
        handler(p);
        return record(kind, p);
    }
};

inline std::string& codeOutput() {
    static std::string output;
    return output;
}

// Output of fds 1 and 2 goes to codeOutput(); other fds are not ours.
inline int collectCodeOutput(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count,
                             intptr_t) {
    if (fd != 1 && fd != 2) return 302;
    codeOutput().append(bytes, size_t(count));
    return 0;
}

class OVLayoutTest : public ::testing::Test {
protected:
    orv::OVMemory* memory = nullptr;
    void* block = nullptr;
    int64_t id = -1;

    void SetUp() override {
        const int64_t size = 4 << 20;
        block = std::malloc(size_t(size));
        ASSERT_EQ(orv::createOVMemory(&memory, block, size, 0, 0, nullptr, 1), 0);
        ASSERT_EQ(orv::createInstance(&memory, &id), 0);
        ASSERT_EQ(orv::resetUndoSet(orv::undoBufferOf(memory), id), 0);
        memory->handlerContext.instance = id;
        inst()->rect[0] = 0;
        inst()->rect[1] = 800;
        inst()->rect[2] = 0;
        inst()->rect[3] = 600;
    }
    void TearDown() override {
        orv::resetEmbeddedStreams();
        std::free(block);
    }

    // Makes the engine run code: the output collector, the layout table and
    // the compiler.
    void enableCode() {
        outputHook_[0] = zem::makeHook("+write", nullptr);
        outputHook_[0].function = reinterpret_cast<zem::AnyFn>(&collectCodeOutput);
        outputHook_[0].minNargin = 1;
        outputHook_[1] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), outputHook_, 1), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::layoutBuiltinTable(), 0), 0);
        zem::installCompiler(ctx());
        ctx()->lineInfo = 1;
        ASSERT_EQ(zem::resetEngine(ctx()), 0);
        ctx()->defaultHookData = reinterpret_cast<intptr_t>(&memory->handlerContext);
    }
    // Runs a command to its end: its code; what it wrote is in codeOutput().
    int run(const std::string& line) {
        codeOutput().clear();
        return zem_test::runLineToEnd([this] { return ctx(); }, line);
    }

    zem::EngineContext* ctx() { return orv::engineOf(memory); }
    orv::OVInstance* inst() { return orv::findInstance(memory, id); }
    orv::SubplotRecord& sub(int64_t k) { return inst()->subplots[k]; }

    // Installs the section (header first) for the instance.
    void install(const SectionWriter& body, const char* name = "test") {
        std::vector<int64_t> w;
        w.push_back(1);
        w.push_back(8);
        w.push_back(id);
        w.push_back(0);
        int64_t nameWords[4] = {0, 0, 0, 0};
        std::strncpy(reinterpret_cast<char*>(nameWords), name, 31);
        w.insert(w.end(), nameWords, nameWords + 4);
        // Positions written by the body are relative to its start; the
        // header comes first, so they move by its 8 words.
        w.insert(w.end(), body.words.begin(), body.words.end());
        std::memcpy(orv::declArea(memory), w.data(), w.size() * 8);
        memory->declUsed = int64_t(w.size());
    }
    static int64_t inSection(int64_t bodyPosition) { return bodyPosition + 8; }

    int64_t undoCurrent() {
        int64_t inUse = 0, current = 0;
        orv::undoLevels(orv::undoBufferOf(memory), id, &inUse, &current);
        return current;
    }
    int64_t undoInUse() {
        int64_t inUse = 0, current = 0;
        orv::undoLevels(orv::undoBufferOf(memory), id, &inUse, &current);
        return inUse;
    }

    // The variable's value at the current level as numbers (rows, columns).
    std::vector<double> variable(int64_t v, int64_t* rows = nullptr, int64_t* columns = nullptr) {
        std::vector<double> out;
        EXPECT_EQ(orv::pushVariable(&memory, id, 0, v), 0);
        int64_t r = 0, c = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::getDoubleMatrix(ctx(), 0, &r, &c, &re, &im) == 0) out.assign(re, re + r * c);
        zem::popValue(ctx());
        if (rows) *rows = r;
        if (columns) *columns = c;
        return out;
    }
    // Assigns a rows x columns matrix (data row by row) to the variable.
    void assign(int64_t v, int64_t rows, int64_t columns, const std::vector<double>& data) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx(), rows, columns, &re, nullptr), 0);
        for (size_t k = 0; k < data.size(); ++k) re[k] = data[k];
        ASSERT_EQ(orv::writeVariable(&memory, id, -1, v, 0), 0);
        zem::popValue(ctx());
    }

private:
    zem::BuiltinRecord outputHook_[2];
};

}  // namespace ov_test
