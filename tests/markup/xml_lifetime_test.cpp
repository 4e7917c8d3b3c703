// DOM nodes and SAX parser objects that outlive their document or parser:
// after release, after an engine's state reset, and in another engine.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "markup/xml/xml_builtins.h"
#include "markup/xml/xml_dom.h"
#include "tests/engine/engine_fixture.h"

namespace {

using namespace zem;

// An engine with the xml table registered, able to call its builtins the
// way the interpreter does (the running class set first).
struct XmlEngine {
    std::vector<Word> block;
    EngineContext* ctx = nullptr;
    int64_t tablePosition = -1;

    explicit XmlEngine(int64_t bytes = int64_t(1) << 21) {
        block.assign(size_t(bytes / 8), 0);
        EXPECT_EQ(createEngine(block.data(), bytes, &ctx), 0);
        EXPECT_EQ(registerBuiltinTable(ctx, xmlBuiltinTable(), 0), 0);
        for (int64_t t = 0; t < ctx->tableCount; ++t) {
            if (std::strcmp(ctx->tableList[t].table[0].name, "!xml") == 0) tablePosition = t;
        }
        EXPECT_GE(tablePosition, 0);
    }
    int64_t classId(int64_t number) const { return tablePosition * 128 + number + 9; }
    int call(BuiltinFn fn, int64_t classNumber, int64_t nargin, int64_t nargout) {
        ctx->currentClassId = classId(classNumber);
        return fn(ctx, nargin, nargout, 0);
    }
    int64_t depth() const { return ctx->descriptorTop / 3; }
    // The top value as a record that can be pushed again, here or elsewhere.
    std::vector<Word> keepTop() {
        int64_t words = 0;
        EXPECT_EQ(getValueRecordSize(ctx, 0, &words), 0);
        std::vector<Word> record(size_t(words), 0);
        EXPECT_EQ(copyValueRecord(ctx, 0, record.data()), 0);
        return record;
    }
    int newDocument(const std::string& text) {
        std::vector<uint16_t> units(text.begin(), text.end());
        EXPECT_EQ(pushWideString(ctx, int64_t(units.size()), units.data()), 0);
        return call(xmlreadstringBuiltin, 2, 1, 1);
    }
    int64_t invalidNodeCode() { return findName(ctx, "dom:invalid", -1); }
};

TEST(XmlLifetime, DocumentNodesAfterReleaseResetAndInAnotherEngine) {
    XmlEngine e;
    ASSERT_EQ(e.newDocument("<r><a/></r>"), 0);
    const std::vector<Word> node = e.keepTop();
    ASSERT_EQ(e.call(domDispBuiltin, 2, 1, 0), 0);

    // Another engine: the node names a slot of the first one.
    XmlEngine other;
    ASSERT_EQ(pushValueRecord(other.ctx, node.data()), 0);
    const int foreign = other.call(domDispBuiltin, 2, 1, 0);
    EXPECT_NE(foreign, 0);
    EXPECT_EQ(foreign, other.invalidNodeCode());

    // The reset frees the document's block: the node no longer validates
    // and its slot is free again.
    resetEngineState(e.ctx);
    ASSERT_EQ(pushValueRecord(e.ctx, node.data()), 0);
    const int stale = e.call(domDispBuiltin, 2, 1, 0);
    EXPECT_NE(stale, 0);
    EXPECT_EQ(stale, e.invalidNodeCode());
    e.ctx->descriptorTop = 0;
    e.ctx->dataTop = 0;
    for (int k = 0; k < 32; ++k) ASSERT_EQ(e.newDocument("<z/>"), 0) << k;
    const int full = e.newDocument("<z/>");
    EXPECT_EQ(full, findName(e.ctx, "dom:tooManyDoc", -1));
    popValue(e.ctx);  // the text refused
    // Release them all (the node values are on the stack).
    for (int k = 0; k < 32; ++k) {
        const int64_t d = e.depth();
        ASSERT_EQ(e.call(xmlreleaseBuiltin, 2, 1, 0), 0);
        ASSERT_EQ(e.depth(), d - 1);
    }
}

TEST(XmlLifetime, SaxParsersAfterReleaseResetAndInAnotherEngine) {
    XmlEngine e;
    ASSERT_EQ(pushRealScalar(e.ctx, 99), 0);
    ASSERT_EQ(e.call(saxnewBuiltin, 4, 1, 1), 0);
    const std::vector<Word> parser = e.keepTop();
    ASSERT_EQ(pushValueRecord(e.ctx, parser.data()), 0);
    ASSERT_EQ(e.call(saxcurrentlineBuiltin, 0, 1, 1), 0);
    popValue(e.ctx);  // the line

    XmlEngine other;
    ASSERT_EQ(pushValueRecord(other.ctx, parser.data()), 0);
    EXPECT_EQ(other.call(saxnextBuiltin, 0, 1, 1), kErrWrongType);

    // The first event of a parser on an fd that reads nothing.
    ASSERT_EQ(pushValueRecord(e.ctx, parser.data()), 0);
    ASSERT_EQ(e.call(saxnextBuiltin, 0, 1, 1), 0);
    popValue(e.ctx);

    // A copy used after the release, and a second release.
    ASSERT_EQ(e.call(saxreleaseBuiltin, 0, 1, 0), 0);
    ASSERT_EQ(pushValueRecord(e.ctx, parser.data()), 0);
    EXPECT_EQ(e.call(saxnextBuiltin, 0, 1, 1), kErrWrongType);
    EXPECT_EQ(e.call(saxreleaseBuiltin, 0, 1, 0), kErrWrongType);

    // A parser whose block went with a reset; a new parser reusing the
    // block does not make the old object valid again.
    e.ctx->descriptorTop = 0;
    e.ctx->dataTop = 0;
    ASSERT_EQ(pushRealScalar(e.ctx, 99), 0);
    ASSERT_EQ(e.call(saxnewBuiltin, 4, 1, 1), 0);
    const std::vector<Word> second = e.keepTop();
    resetEngineState(e.ctx);
    ASSERT_EQ(pushRealScalar(e.ctx, 99), 0);
    ASSERT_EQ(e.call(saxnewBuiltin, 4, 1, 1), 0);
    ASSERT_EQ(pushValueRecord(e.ctx, second.data()), 0);
    EXPECT_EQ(e.call(saxnextBuiltin, 0, 1, 1), kErrWrongType);
    popValue(e.ctx);  // the refused object
    ASSERT_EQ(e.call(saxreleaseBuiltin, 0, 1, 0), 0);
}

}  // namespace
