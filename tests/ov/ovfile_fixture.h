/*
 * Gives each test its own OV memory block with the compiler installed, and helpers that feed it
 * texts and read back the declaration records. A test calls create() first; parse(), load(), run()
 * and the lookups work on the block it makes. The write and read hooks reach the running test
 * through currentHost(), which SetUp and TearDown set and clear, while the growth callback gets
 * the host as its data argument. Growth moves the block, so m(), ctx() and w() derive their
 * pointers from host.memory at each call; don't hold one across a call that may grow it.
 */
#pragma once
// A runtime block with the compiler, the OV-file builtins, a "+write" hook
// that collects fd 2 and a "+readlib" hook that serves texts from a map by
// name; the block can grow (to a fresh allocation, as realloc may).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "compiler/codegen.h"
#include "compiler/run.h"
#include "compiler/sources.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/ov_errors.h"
#include "ov/ov_builtins.h"
#include "ov/ov_memory.h"
#include "ov/ovfile.h"
#include "tests/support/run_line.h"

namespace ov_test {

struct OVFileHost {
    orv::OVMemory* memory = nullptr;
    // Must match the real allocation: growth copies this many bytes out of the old block.
    int64_t size = 0;
    int64_t growth = 0;  // bytes added by each growth; 0 refuses
    int grows = 0;
    std::string out;     // fds 1 and 2
    std::map<std::string, std::string> files;
    std::string lastDirectory;  // the folder hint of the last read
};

inline OVFileHost*& currentHost() {
    static OVFileHost* host = nullptr;
    return host;
}

// Ignores the third argument and adds a fixed step: a 1 MB block with growth of 1 MB becomes 2 MB.
// Both refusals return before the old block is touched, so it stays usable.
inline bool growHostBlock(orv::OVMemory** block, int64_t* size, int64_t, intptr_t data) {
    OVFileHost* host = reinterpret_cast<OVFileHost*>(data);
    if (host->growth <= 0) return false;
    const int64_t next = host->size + host->growth;
    void* grown = std::malloc(size_t(next));
    if (grown == nullptr) return false;
    std::memcpy(grown, *block, size_t(host->size));
    // Overwrites the old copy before freeing it, so code still using a pointer into it is less
    // likely to find plausible values.
    std::memset(*block, 0xA5, size_t(host->size));
    std::free(*block);
    *block = static_cast<orv::OVMemory*>(grown);
    host->size = next;
    *size = next;
    ++host->grows;
    return true;
}

inline int collectWrite(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t) {
    if (fd != 1 && fd != 2) return 302;
    currentHost()->out.append(bytes, size_t(count));
    return 0;
}

// A null destination asks for the size alone. The extension works with or without its dot:
// "fixture" with "zmk" or ".zmk" looks up "fixture.zmk". An unknown name gives 300, too small a
// buffer 3.
inline int readMapped(zem::EngineContext*, const char* name, const char* extension,
                      const char* directory, char* destination, int64_t capacity, int64_t* outLength, int64_t startOffset,
                      int64_t* outFirstLine, uint8_t*, intptr_t) {
    currentHost()->lastDirectory = directory != nullptr ? directory : "";
    std::string key = name;
    if (extension != nullptr && extension[0] != '\0') {
        key += extension[0] == '.' ? "" : ".";
        key += extension;
    }
    auto it = currentHost()->files.find(key);
    if (it == currentHost()->files.end()) return 300;
    const std::string& text = it->second;
    // An offset past the end yields an empty text: 12 into 10 bytes gives from = 10 and n = 0.
    const int64_t from = startOffset < int64_t(text.size()) ? startOffset : int64_t(text.size());
    const int64_t n = int64_t(text.size()) - from;
    if (outFirstLine) *outFirstLine = 1;
    if (destination == nullptr) {
        *outLength = n;
        return 0;
    }
    if (n > capacity) return 3;
    std::memcpy(destination, text.data() + from, size_t(n));
    *outLength = n;
    return 0;
}

class OVFileTest : public ::testing::Test {
protected:
    OVFileHost host;
    zem::BuiltinRecord hooks[4];

    void SetUp() override { currentHost() = &host; }
    void TearDown() override {
        std::free(host.memory);
        host.memory = nullptr;
        currentHost() = nullptr;
    }
    // A failed ASSERT in here returns from create() only; the calling test carries on.
    void create(int64_t size = 3 << 20) {
        // A test may start again with another size: the earlier block goes.
        std::free(host.memory);
        host.memory = nullptr;
        void* block = std::malloc(size_t(size));
        host.size = size;
        ASSERT_EQ(orv::createOVMemory(&host.memory, block, size, 0, 0, nullptr, 1), 0);
        zem::EngineContext* ctx = orv::engineOf(host.memory);
        hooks[0] = zem::makeHook("+write", nullptr);
        hooks[0].function = reinterpret_cast<zem::AnyFn>(&collectWrite);
        hooks[0].minNargin = 1;
        hooks[1] = zem::makeReadSourceHook(1, &readMapped);
        hooks[2] = zem::makeReadSourceHook(0, &readMapped);
        hooks[3] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, hooks, 1), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, orv::ovDispatchBuiltinTable(), 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, orv::ovFileBuiltinTable(), 0), 0);
        ctx->bomCallback = zem::detectUtf8Bom;
        zem::installCompiler(ctx);
        ctx->lineInfo = 1;
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        // Set last, so this callback serves no growth during the setup above.
        host.memory->growBlock = growHostBlock;
        host.memory->growBlockData = reinterpret_cast<intptr_t>(&host);
    }
    orv::OVMemory* m() { return host.memory; }
    zem::EngineContext* ctx() { return orv::engineOf(host.memory); }
    int64_t* w() { return orv::declWords(host.memory); }

    int parse(const std::string& text, int64_t* id, const char* name = "t.ov") {
        return orv::parseOVFile(&host.memory, id, name, -1, nullptr, text.data(),
                                int64_t(text.size()), nullptr, 0, false);
    }
    int load(const std::string& text, int64_t* id, const char* name = "t.ov",
             const std::string* data = nullptr) {
        return orv::loadOVFile(&host.memory, id, name, -1, nullptr, text.data(), int64_t(text.size()),
                               data ? data->data() : nullptr, data ? int64_t(data->size()) : 0);
    }
    // Kinds of the records of the instance's section after its header.
    std::vector<int64_t> kinds(int64_t id) {
        std::vector<int64_t> out;
        int64_t header = 0;
        if (orv::findDeclarationSection(m(), id, &header) != 0) return out;
        const int64_t end = orv::declSectionEnd(m(), header);
        // Word 1 of a record is its length in words, the header's included: a header at 10 with
        // length 6 puts the first record at 16.
        for (int64_t p = header + w()[header + 1]; p < end; p += w()[p + 1]) out.push_back(w()[p]);
        return out;
    }
    // Returns a word index into w(), or -1 without a section or match; the record's payload starts
    // two words further on.
    int64_t firstOf(int64_t id, int64_t kind) {
        int64_t header = 0, cursor = -1;
        if (orv::findDeclarationSection(m(), id, &header) != 0) return -1;
        if (orv::findDeclarationInSection(m(), header, -1, &cursor, kind) != 0) return -1;
        return cursor;
    }
    int64_t variableId(const char* name) {
        int64_t id = 0;
        if (orv::findNamedVariable(orv::nameArea(m()), name, int64_t(std::strlen(name)), &id) != 0) return -1;
        return id;
    }
    // Runs a command line to its end.
    int run(const std::string& line) {
        // Passes a way to fetch the context, not a pointer, because a growth while the line runs
        // replaces host.memory.
        return zem_test::runLineToEnd([this] { return ctx(); }, line);
    }
};

}  // namespace ov_test
