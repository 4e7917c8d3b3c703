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

// Answers longer than the data stack's free room are an overflow, never a
// cut text.
TEST(XmlLifetime, LongAnswersAreAnOverflow) {
    XmlEngine e;
    std::string text = "<r a='" + std::string(3000, 'v') + "'>" + std::string(3000, 't') + "</r>";
    ASSERT_EQ(e.newDocument(text), 0);
    // Most of the free data stack taken by a value below the node.
    double* re = nullptr;
    ASSERT_EQ(pushNewMatrix(e.ctx, 1, freeDataWords(e.ctx) - 400, &re, nullptr), 0);
    rollValues(e.ctx, 2, 1);  // the node on top again
    const std::vector<Word> node = e.keepTop();
    for (const char* property : {"textContent", "xml", "attributes"}) {
        ASSERT_EQ(pushValueRecord(e.ctx, node.data()), 0);
        int64_t typeId = 0, subsId = 0;
        ASSERT_EQ(internName(e.ctx, "type", -1, 32, &typeId), 0);
        ASSERT_EQ(internName(e.ctx, "subs", -1, 32, &subsId), 0);
        e.ctx->internedNames[kNameType] = typeId;
        e.ctx->internedNames[kNameSubs] = subsId;
        ASSERT_EQ(pushEmptyStruct(e.ctx), 0);
        ASSERT_EQ(pushCString(e.ctx, -1, "."), 0);
        ASSERT_EQ(appendNamedElement(e.ctx, typeId), 0);
        ASSERT_EQ(pushCString(e.ctx, -1, property), 0);
        ASSERT_EQ(appendNamedElement(e.ctx, subsId), 0);
        const int64_t before = e.depth();
        // The document node's textContent is that of the root element.
        EXPECT_EQ(e.call(domSubsrefBuiltin, 2, 2, 1), kErrDataOverflow) << property;
        EXPECT_EQ(e.depth(), before) << property;
        popValue(e.ctx);
        popValue(e.ctx);
    }
}

// A DOMAttributes payload whose list lacks its 0 units is walked no further
// than its end.
TEST(XmlLifetime, AttributeMethodsStayInsideThePayload) {
    XmlEngine e;
    void* payload = nullptr;
    ASSERT_EQ(pushOpaqueValue(e.ctx, e.classId(3), 16, &payload), 0);
    uint16_t units[8] = {'a', 0, '1', 0, 'b', 'b', 'b', 'b'};
    std::memcpy(payload, units, sizeof units);
    ASSERT_EQ(e.call(attrLengthBuiltin, 3, 1, 1), 0);
    double n = 0;
    ASSERT_EQ(getRealScalar(e.ctx, 0, &n), 0);
    EXPECT_EQ(n, 1);
}

}  // namespace
