// Text-field controls: editing keys in place in the element list, the
// values of number fields, and the commit through the mousedrag handler.

#include <cmath>

#include "figures/plot_memory.h"
#include "ov/hit_test.h"
#include "ov/plot_list.h"
#include "ov/text_fields.h"
#include "ov_runtime_fixture.h"

namespace {

using ovd_test::hostLog;

struct FieldSpec {
    int64_t kind;  // 75 number, 76 text
    int64_t base;
    int64_t capacity;
    std::string text;
};

class TextFieldTest : public ovd_test::Runtime {
protected:
    int64_t id = -1;
    std::vector<int64_t> fields;  // word positions of the field elements

    // An instance whose subplot 0 runs `mousedrag 0 (x, s) = deal(_x1, _str1)`.
    void makeInstance(const std::string& call = "deal(_x1, _str1)",
                      const std::vector<std::string>& extra = {}) {
        std::vector<std::string> names{"x", "s"};
        names.insert(names.end(), extra.begin(), extra.end());
        id = newInstance(names);
        const int64_t record = addHandler(id, orv::kDeclMouseDrag, {0}, {"x", "s"}, call);
        int64_t header = 0;
        ASSERT_EQ(orv::findDeclarationSection(memory, id, &header), 0);
        inst()->subplots[0].handlers[orv::kHandlerMouseDrag] =
            orv::handlerPayloadOffset(memory, record) - header;
        // Initialised: a redraw after Enter draws and keeps the variables.
        inst()->initialized = 1;
    }
    orv::OVInstance* inst() { return orv::findInstance(memory, id); }

    // Subplot 0's start element, then the fields; the first gets the focus
    // with its whole text selected.
    void drawFields(const std::vector<FieldSpec>& specs) {
        orv::openPlotList(memory, id, 0, true);
        const double start = 0;
        ASSERT_EQ(orv::appendPlotElement(memory, orv::kPlotKindSubplotStart, -1, -1, &start, 1), 0);
        fields.clear();
        int64_t position = 5;
        for (size_t k = 0; k < specs.size(); ++k) {
            const FieldSpec& f = specs[k];
            std::vector<double> payload(10 + 4, 0.0);
            payload[1] = 100;
            payload[3] = 20;
            payload[7] = double(f.base);
            payload[8] = double(f.capacity);
            std::string bytes = "L" + std::to_string(k) + '\0' + f.text + '\0';
            bytes.resize(4 * 8, '\0');
            std::memcpy(payload.data() + 10, bytes.data(), bytes.size());
            ASSERT_EQ(orv::appendPlotElement(memory, f.kind, int64_t(k), int64_t(k), payload.data(),
                                             int64_t(payload.size())),
                      0);
            fields.push_back(position);
            position += 4 + int64_t(payload.size());
        }
        ASSERT_EQ(orv::closePlotList(memory), 0);
        focus(0);
    }
    void focus(size_t k) {
        inst()->focusSubplot = 0;
        inst()->focusElement = fields[k];
        inst()->textCaret = 0;
        inst()->textSelectionEnd = 32000;
    }
    // The text of field k as it lies in the list.
    std::string text(size_t k) {
        double* data = nullptr;
        int64_t words = 0;
        EXPECT_TRUE(orv::findElementList(memory, id, &data, &words));
        const char* label = reinterpret_cast<const char*>(data + fields[k] + 4 + 10);
        return std::string(label + std::strlen(label) + 1);
    }
    int key(int64_t code) { return orv::editTextFieldKey(&memory, id, code); }
    void type(const std::string& keys) {
        for (char c : keys) ASSERT_EQ(key(static_cast<unsigned char>(c)), 0);
    }
};

TEST(TextFieldValue, BasesAndDecimalNumbers) {
    struct Case {
        const char* text;
        int64_t base;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"17", 8, true, 15},   {"fF", 16, true, 255},  {"10", 16, true, 16},
        {"1e-5", 10, true, 1e-5}, {"-2.5", 0, true, -2.5}, {"e", 10, false, 0},
        {"", 10, false, 0},    {"", 8, true, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(orv::textFieldValue(c.text, int64_t(std::strlen(c.text)), c.base, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(TextFieldTest, DecimalFieldFiltersKeysAndCommitsItsValue) {
    makeInstance();
    drawFields({{75, 10, 20, "7"}});
    const int64_t levels = [&] {
        int64_t inUse = 0, current = 0;
        orv::undoLevels(orv::undoBufferOf(memory), id, &inUse, &current);
        return current;
    }();
    // The typed key replaces the selected text; "x" is refused.
    type("x");
    EXPECT_EQ(text(0), "7");
    type("1e-5");
    EXPECT_EQ(text(0), "1e-5");
    EXPECT_EQ(inst()->textCaret, 4);
    ASSERT_EQ(key(orv::kKeyReturn), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "1e-05") << hostLog().err;
    EXPECT_EQ(valueOf(id, "s"), "'1e-5'");
    EXPECT_EQ(inst()->focusSubplot, -1);
    EXPECT_EQ(inst()->textCaret, -1);
    int64_t inUse = 0, current = 0;
    orv::undoLevels(orv::undoBufferOf(memory), id, &inUse, &current);
    EXPECT_EQ(current, levels + 1);
    // The commit filled the record as a number field's.
    EXPECT_EQ(memory->hitRecord.flags & 0x6404, 0x6404);
}

TEST_F(TextFieldTest, OctalAndHexadecimalFields) {
    struct Case {
        int64_t base;
        const char* keys;
        const char* text;
        const char* x;
    };
    const Case cases[] = {
        {8, "1789", "17", "15"},  // 8 and 9 are no octal digits
        {16, "fFg", "fF", "255"},
    };
    for (const Case& c : cases) {
        makeInstance();
        drawFields({{75, c.base, 10, ""}});
        type(c.keys);
        EXPECT_EQ(text(0), c.text);
        ASSERT_EQ(key(orv::kKeyLineFeed), 0);
        EXPECT_EQ(valueOf(id, "x"), c.x);
    }
}

TEST_F(TextFieldTest, CapacityAndSelection) {
    makeInstance();
    drawFields({{76, 0, 3, "abc"}});
    // Caret at the end, nothing selected: a fourth byte does not fit.
    inst()->textCaret = 3;
    inst()->textSelectionEnd = 3;
    type("d");
    EXPECT_EQ(text(0), "abc");
    // With "b" selected the selection goes first.
    inst()->textCaret = 1;
    inst()->textSelectionEnd = 2;
    type("X");
    EXPECT_EQ(text(0), "aXc");
    EXPECT_EQ(inst()->textCaret, 2);
    EXPECT_EQ(inst()->textSelectionEnd, 2);
    // Left with a selection keeps its start; right goes to its end.
    inst()->textCaret = 0;
    inst()->textSelectionEnd = 32000;
    ASSERT_EQ(key(orv::kKeyRight), 0);
    EXPECT_EQ(inst()->textCaret, 3);
    inst()->textCaret = 1;
    inst()->textSelectionEnd = 3;
    ASSERT_EQ(key(orv::kKeyLeft), 0);
    EXPECT_EQ(inst()->textCaret, 1);
    EXPECT_EQ(inst()->textSelectionEnd, 1);
}

TEST_F(TextFieldTest, MultiByteCharacters) {
    makeInstance();
    drawFields({{76, 0, 20, ""}});
    ASSERT_EQ(key(0xE9), 0);  // é: two bytes
    type("7");
    EXPECT_EQ(text(0), "\xC3\xA9" "7");
    // Back over the digit and the whole character, forward over both bytes.
    ASSERT_EQ(key(orv::kKeyLeft), 0);
    ASSERT_EQ(key(orv::kKeyLeft), 0);
    EXPECT_EQ(inst()->textCaret, 0);
    ASSERT_EQ(key(orv::kKeyRight), 0);
    EXPECT_EQ(inst()->textCaret, 2);
    // Backspace removes both bytes; the digit stays.
    ASSERT_EQ(key(orv::kKeyBackspace), 0);
    EXPECT_EQ(text(0), "7");
    EXPECT_EQ(inst()->textCaret, 0);
    ASSERT_EQ(key(orv::kKeyBackspace), 0);  // nothing before the caret
    EXPECT_EQ(text(0), "7");
}

TEST_F(TextFieldTest, TabCommitsAndWrapsToTheFirstField) {
    makeInstance();
    drawFields({{76, 0, 20, "one"}, {76, 0, 20, "two"}});
    focus(1);
    inst()->textCaret = 3;
    inst()->textSelectionEnd = 3;
    type("!");
    ASSERT_EQ(key(orv::kKeyTab), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "s"), "'two!'");
    EXPECT_EQ(inst()->focusElement, fields[0]);
    EXPECT_EQ(inst()->textCaret, 0);
    EXPECT_EQ(inst()->textSelectionEnd, 32000);
    ASSERT_EQ(key(orv::kKeyTab), 0);
    EXPECT_EQ(inst()->focusElement, fields[1]);
    // A focused element that is no field answers 12.
    inst()->focusElement = 0;
    EXPECT_EQ(key('a'), 12);
}

TEST_F(TextFieldTest, FailingCommitLeavesNoUndoLevel) {
    makeInstance("deal(_x1, [1 2] * [3 4])");
    drawFields({{76, 0, 20, "abc"}});
    int64_t inUse = 0, before = 0, after = 0;
    orv::undoLevels(orv::undoBufferOf(memory), id, &inUse, &before);
    EXPECT_NE(orv::commitTextField(&memory, id, true), 0);
    orv::undoLevels(orv::undoBufferOf(memory), id, &inUse, &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(inst()->flags & orv::kInstRedrawRequested, 0);
}

TEST_F(TextFieldTest, CommittedTextSurvivesAGrowingBlock) {
    // The handler's input comes from a make handler that overflows the
    // engine area: the block grows and moves while the commit runs.
    makeInstance("deal(_x1 + numel(big) * 0, _str1)", {"big"});
    addHandler(id, orv::kDeclMake, {}, {"big"}, "zeros(1, 300000)");
    drawFields({{75, 10, 20, ""}});
    const int64_t sizeBefore = hostLog().size;
    type("1e-5");
    ASSERT_EQ(key(orv::kKeyReturn), 0) << hostLog().err;
    EXPECT_GT(hostLog().size, sizeBefore);
    EXPECT_EQ(valueOf(id, "x"), "1e-05");
    EXPECT_EQ(valueOf(id, "s"), "'1e-5'");
}

}  // namespace
