// The event structures of saxnext, written in one pass, are the same values
// word for word as those built field by field with the generic builders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "markup/xml/xml_builtins_internal.h"

namespace sax_event_test {

using namespace zem;

// An engine in its own memory block, with the six field names interned once. A test pushes values
// on the engine's stack and takes them off as raw words with takeTop or as text with charAt. The
// block has to live as long as ctx is used, since the engine was created inside it.
struct Engine {
    std::vector<Word> block;
    EngineContext* ctx = nullptr;
    int64_t eventId = 0, tagId = 0, attrId = 0, textId = 0, nameId = 0, valueId = 0;

    Engine() {
        // 2 MiB, which is 262144 words of 8 bytes. The vector is sized once and not resized
        // afterwards, as that could move the memory under the engine.
        const int64_t bytes = int64_t(1) << 21;
        block.assign(size_t(bytes / 8), 0);
        EXPECT_EQ(createEngine(block.data(), bytes, &ctx), 0);
        EXPECT_EQ(xmlimpl::intern(ctx, "event", &eventId), 0);
        EXPECT_EQ(xmlimpl::intern(ctx, "tag", &tagId), 0);
        EXPECT_EQ(xmlimpl::intern(ctx, "attr", &attrId), 0);
        EXPECT_EQ(xmlimpl::intern(ctx, "text", &textId), 0);
        EXPECT_EQ(xmlimpl::intern(ctx, "name", &nameId), 0);
        EXPECT_EQ(xmlimpl::intern(ctx, "value", &valueId), 0);
    }
    // The top value as its descriptor and data words; popped.
    std::vector<Word> takeTop() {
        // The size is asked first because the record's length depends on the value. The copy is
        // made before the pop, so the words outlive the value on the stack.
        int64_t words = 0;
        EXPECT_EQ(getValueRecordSize(ctx, 0, &words), 0);
        std::vector<Word> record(size_t(words), 0);
        EXPECT_EQ(copyValueRecord(ctx, 0, record.data()), 0);
        popValue(ctx);
        return record;
    }
    std::u16string charAt(int64_t depth) {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        EXPECT_EQ(getWideString(ctx, depth, &chars, &length), 0);
        // Copied into a string of its own, so the result does not depend on the value staying on
        // the stack.
        return std::u16string(chars, chars + length);
    }
};

// An attribute list as the parser hands it: name, 0, value, 0, ..., 0.
std::vector<uint16_t> attributeList(const std::vector<std::pair<std::u16string, std::u16string>>& a) {
    std::vector<uint16_t> list;
    for (const auto& [name, value] : a) {
        list.insert(list.end(), name.begin(), name.end());
        list.push_back(0);
        list.insert(list.end(), value.begin(), value.end());
        list.push_back(0);
    }
    // The closing 0 stands where another name would start, so no attributes at all give a list of
    // a single 0. An empty name also puts a 0 at that place; the case with one checks that both
    // builders read such a list alike.
    list.push_back(0);
    return list;
}

// One event to build in both ways. With withAttributes false the builders get a null list and no
// attr field is made; true with an empty vector gives a list without entries, and the attr field
// is still there.
struct EventCase {
    const char* event;
    int field;  // 0 none, 1 tag, 2 text
    std::u16string text;
    bool withAttributes;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
};

TEST(XmlSaxEvent, OnePassValueEqualsTheFieldByFieldValue) {
    const std::vector<EventCase> cases = {
        {"docBegin", 0, u"", false, {}},
        {"docEnd", 0, u"", false, {}},
        {"elBegin", 1, u"item", true, {}},
        {"elEmpty", 1, u"e", true, {}},
        {"elBegin", 1, u"item", true, {{u"id", u"i1"}}},
        {"elBegin", 1, u"abcd", true, {{u"id", u"i17"}, {u"kind", u"beta"}, {u"price", u"12.05"}}},
        {"elBegin", 1, u"x:y", true, {{u"a", u""}, {u"", u"v"}, {u"long", u"caf\u00e9 \U0001F600 text"}}},
        {"elEnd", 1, u"tags", false, {}},
        {"elEnd", 1, u"", false, {}},
        {"text", 2, u"", false, {}},
        {"text", 2, u"a", false, {}},
        {"text", 2, u"abc", false, {}},
        {"text", 2, u"abcd", false, {}},
        {"text", 2, u"abcde", false, {}},
        {"text", 2, u"x < y caf\u00e9 1.25e3 long text run", false, {}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.text.size()));
        // A new engine for each case, so no case depends on what an earlier one left on the stack.
        Engine e;
        const int64_t fieldId = c.field == 0 ? 0 : c.field == 1 ? e.tagId : e.textId;
        const std::vector<uint16_t> list = attributeList(c.attributes);
        const uint16_t* attributes = c.withAttributes ? list.data() : nullptr;
        const uint16_t* text = reinterpret_cast<const uint16_t*>(c.text.data());
        const int32_t length = int32_t(c.text.size());

        // Field by field.
        ASSERT_EQ(pushEmptyStruct(e.ctx), 0);
        ASSERT_EQ(pushCString(e.ctx, -1, c.event), 0);
        // The value just pushed becomes a field of the struct beneath it. The order event, then
        // tag or text, then attr matters, because the comparison below is word for word and not by
        // field name.
        ASSERT_EQ(appendNamedElement(e.ctx, e.eventId), 0);
        if (fieldId != 0) {
            ASSERT_EQ(pushWideString(e.ctx, length, text), 0);
            ASSERT_EQ(appendNamedElement(e.ctx, fieldId), 0);
        }
        if (attributes != nullptr) {
            ASSERT_EQ(xmlimpl::pushAttributeArray(e.ctx, attributes, e.nameId, e.valueId, nullptr, 0), 0);
            ASSERT_EQ(appendNamedElement(e.ctx, e.attrId), 0);
        }
        // Noted while the struct is still on the stack. takeTop then pops it, so the second build
        // starts from the same place and must end at the same dataTop.
        const int64_t dataTop = e.ctx->dataTop;
        const std::vector<Word> expected = e.takeTop();

        // In one pass.
        ASSERT_EQ(xmlimpl::pushSaxEvent(e.ctx, c.event, e.eventId, fieldId, text, length, attributes,
                                        e.attrId, e.nameId, e.valueId),
                  0);
        EXPECT_EQ(e.ctx->dataTop, dataTop);
        const std::vector<Word> got = e.takeTop();
        // Has to stop the test on a mismatch, as the loop indexes both vectors by the size of got.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "word " << i;
    }
}

TEST(XmlSaxEvent, FieldsReadBack) {
    Engine e;
    const std::vector<uint16_t> list = attributeList({{u"id", u"i7"}, {u"kind", u"x &amp; y"}});
    const std::u16string tag = u"item";
    ASSERT_EQ(xmlimpl::pushSaxEvent(e.ctx, "elBegin", e.eventId, e.tagId,
                                    reinterpret_cast<const uint16_t*>(tag.data()), 4, list.data(),
                                    e.attrId, e.nameId, e.valueId),
              0);
    // The field read lands on top of the struct. Popping it after each check brings the struct
    // back to depth 0 for the next read.
    ASSERT_EQ(getStructField(e.ctx, 0, e.eventId), 0);
    EXPECT_EQ(e.charAt(0), u"elBegin");
    popValue(e.ctx);
    ASSERT_EQ(getStructField(e.ctx, 0, e.tagId), 0);
    EXPECT_EQ(e.charAt(0), u"item");
    popValue(e.ctx);
    ASSERT_EQ(getStructField(e.ctx, 0, e.attrId), 0);
    // The attribute array is now on top, and its elements count from 1: element 1 is id with i7,
    // element 2 is kind.
    ASSERT_EQ(getStructArrayField(e.ctx, 0, 2, e.nameId), 0);
    EXPECT_EQ(e.charAt(0), u"kind");
    popValue(e.ctx);
    ASSERT_EQ(getStructArrayField(e.ctx, 0, 1, e.valueId), 0);
    EXPECT_EQ(e.charAt(0), u"i7");
    popValue(e.ctx);
    ASSERT_EQ(getStructArrayField(e.ctx, 0, 2, e.valueId), 0);
    // The entity comes back as it went in: building the event does not decode text, it stores the
    // units it is given.
    EXPECT_EQ(e.charAt(0), u"x &amp; y");
}

// Written over the top value (saxnext's argument), the event leaves the
// stack as pushing it and dropping the value below would.
TEST(XmlSaxEvent, ReplacesTheTopValue) {
    Engine e;
    const std::vector<uint16_t> list = attributeList({{u"id", u"i7"}, {u"k", u"v"}});
    const std::u16string tag = u"item";
    const uint16_t* text = reinterpret_cast<const uint16_t*>(tag.data());
    ASSERT_EQ(pushRealScalar(e.ctx, 5), 0);  // stays below
    ASSERT_EQ(pushCharRow(e.ctx, 37, nullptr), 0);  // the value replaced
    const int64_t depth = e.ctx->descriptorTop;
    ASSERT_EQ(xmlimpl::pushSaxEvent(e.ctx, "elBegin", e.eventId, e.tagId, text, 4, list.data(),
                                    e.attrId, e.nameId, e.valueId),
              0);
    // Removes one value at depth 1, the character row under the new event. The scalar 5 stays
    // below, and the stack is what the replacing call has to reproduce.
    dropValues(e.ctx, 1, 1);
    const int64_t dataTop = e.ctx->dataTop;
    const std::vector<Word> expected = e.takeTop();

    // The event was popped by takeTop, so this row restores the stack of the first run: the scalar
    // with a row of 37 characters above it.
    ASSERT_EQ(pushCharRow(e.ctx, 37, nullptr), 0);
    // Starts as neither 0 nor 1, so the check below also shows that the call wrote the flag.
    uint8_t replaced = 9;
    ASSERT_EQ(xmlimpl::pushSaxEvent(e.ctx, "elBegin", e.eventId, e.tagId, text, 4, list.data(),
                                    e.attrId, e.nameId, e.valueId, &replaced),
              0);
    EXPECT_EQ(replaced, 1);
    // Two values before and two after: the event took the row's place instead of going on top of
    // it.
    EXPECT_EQ(e.ctx->descriptorTop, depth);
    EXPECT_EQ(e.ctx->dataTop, dataTop);
    EXPECT_EQ(e.takeTop(), expected);
    double below = 0;
    // takeTop has removed the event, so depth 0 is now the scalar, which must have survived the
    // overwrite.
    ASSERT_EQ(getRealScalar(e.ctx, 0, &below), 0);
    EXPECT_EQ(below, 5);
}

// With the data stack nearly full the event is refused as the field-by-field
// builders refuse it, and the stack keeps room for the error.
TEST(XmlSaxEvent, NoRoomIsADataOverflow) {
    // The text event below takes 3 + 10 + 15 words.
    for (int64_t spare : {1, 8, 20, 27, 28, 60}) {
        SCOPED_TRACE(spare);
        Engine e;
        const int64_t depth = e.ctx->descriptorTop;
        // Fill the data stack up to `spare` free words.
        const int64_t units = (freeDataWords(e.ctx) - spare - 4) * 4;
        ASSERT_EQ(pushCharRow(e.ctx, units, nullptr), 0);
        const std::u16string text = u"some text that does not fit in the room left";
        const int rc = xmlimpl::pushSaxEvent(e.ctx, "text", e.eventId, e.textId,
                                             reinterpret_cast<const uint16_t*>(text.data()),
                                             int32_t(text.size()), nullptr, e.attrId, e.nameId,
                                             e.valueId);
        // The event needs 3 + 10 + 15 = 28 words and must leave some room over: 28 spare words are
        // still refused, and of the values tried only 60 is enough.
        EXPECT_EQ(rc, spare > 28 ? 0 : int(kErrDataOverflow));
        // Over a small top value the room is short all the same: the event
        // is then built above it, as far as it fits.
        if (spare >= 8 && spare <= 20) {
            ASSERT_EQ(pushRealScalar(e.ctx, 1), 0);
            uint8_t replaced = 9;
            const int again = xmlimpl::pushSaxEvent(
                e.ctx, "text", e.eventId, e.textId, reinterpret_cast<const uint16_t*>(text.data()),
                int32_t(text.size()), nullptr, e.attrId, e.nameId, e.valueId, &replaced);
            // The flag must come back as 0, as the scalar was not overwritten; a caller can tell
            // from it whether its argument is still on the stack.
            EXPECT_EQ(again, int(kErrDataOverflow));
            EXPECT_EQ(replaced, 0);
        }
        // Holds for refused events too: whatever a failed call leaves behind must stay within the
        // data stack.
        EXPECT_LE(e.ctx->dataTop, e.ctx->dataCapacity);
        EXPECT_GE(e.ctx->descriptorTop, depth + 3);
    }
}

}  // namespace sax_event_test
