// Menus, Paste As / Copy As entries and languages of OV files: the
// enumerations the host builds its menus from, entry states from
// _menuFlags, the link line of pasted data.

#include <string>
#include <vector>

#include "ov/menus.h"
#include "tests/ov/ovfile_fixture.h"

namespace {

using ov_test::OVFileTest;

// Compiles short OV texts and checks what a host can learn from them to build its menus.
// nextMenuEntry walks the entries of one type with a cursor that starts at -1 and then holds the
// position of the entry found, counted from the section header. The same cursor is what
// getMenuEntryState, runImportHandler and stepFigureList take to name an entry, so most tests
// enumerate first and act afterwards. Code 10042 marks the end of an enumeration and also a
// language that is not found.
class Menus : public OVFileTest {
protected:
    int64_t id = -1;
    // The assertion leaves only this helper, not the calling test, so after a failed parse the
    // test goes on with whatever id holds.
    void compile(const std::string& text) {
        create();
        ASSERT_EQ(parse(text, &id), 0) << host.out;
    }
    // The enumeration of a type as text: "T:name" titles, "S:name" submenus,
    // "S-" their ends, "-" separators, plain names for entries.
    std::string enumerate(int64_t type, bool submenus, bool titles) {
        std::string out;
        int64_t cursor = -1;
        // The bound ends the walk even if the cursor should stop advancing.
        for (int guard = 0; guard < 100; ++guard) {
            const char* name = nullptr;
            int64_t length = 0;
            uint8_t s = 0, t = 0;
            // A null pointer for a flag asks for an enumeration without submenus or without
            // titles, which is why it is passed instead of ignoring the result.
            const int rc = orv::nextMenuEntry(m(), id, type, &cursor, &name, &length,
                                              submenus ? &s : nullptr, titles ? &t : nullptr);
            if (rc == 10042) break;
            EXPECT_EQ(rc, 0);
            if (rc != 0) break;
            if (!out.empty()) out += ",";
            if (t) out += "T:";
            // A submenu flag with a name opens a submenu and one without a name closes it. Without
            // the flag, a missing name means a separator.
            if (s) out += name ? "S:" : "S-";
            if (name) out += std::string(name, size_t(length));
            else if (!s) out += "-";
        }
        return out;
    }
};

// Entries outside any beginmenu are given the title Settings. It is reported only when titles are
// asked for.
TEST_F(Menus, EntriesBeforeAnyMenuStartWithSettings) {
    compile("variable a\nmenu \"One\" a = 1\nmenu \"Two\" a = 2\n");
    EXPECT_EQ(enumerate(orv::kEntryMenu, true, true), "T:Settings,One,Two");
    EXPECT_EQ(enumerate(orv::kEntryMenu, false, false), "One,Two");
}

// Two separators in a row count as one, and the one before endmenu is dropped because no entry
// follows it.
TEST_F(Menus, SeparatorsAreFolded) {
    compile("variable a\nbeginmenu \"File\"\nmenu \"One\" a = 1\nseparator\nseparator\n"
            "menu \"Two\" a = 2\nseparator\nendmenu\n");
    EXPECT_EQ(enumerate(orv::kEntryMenu, true, true), "T:File,One,-,Two");
}

// An empty submenu reports neither its start nor its end, so starts and ends stay paired.
TEST_F(Menus, EmptySubmenusAreSkipped) {
    compile("variable a\nbeginmenu \"M\"\nbeginsubmenu \"Empty\"\n"
            "endsubmenu\nbeginsubmenu \"Full\"\nmenu \"X\" a = 1\nendsubmenu\nendmenu\n");
    EXPECT_EQ(enumerate(orv::kEntryMenu, true, true), "T:M,S:Full,X,S-");
}

// The link line supplies an instance and an export index, stored in words 2 and 3 of the import
// record; a number that is absent becomes -1. All cases use the same record, so the -1 pair of the
// second case also shows that 7 and 3 from the first are not kept.
TEST_F(Menus, ImportLinks) {
    compile("variable a\nimport \"Data\" a = 1\n");
    int64_t cursor = -1;
    const char* name = nullptr;
    int64_t length = 0;
    ASSERT_EQ(orv::nextMenuEntry(m(), id, orv::kEntryImportAll, &cursor, &name, &length, nullptr, nullptr), 0);
    int64_t header = 0;
    ASSERT_EQ(orv::findDeclarationSection(m(), id, &header), 0);
    // The cursor is relative to the section, so the header is added to index the declaration words
    // directly.
    const int64_t at = header + cursor;
    struct Case {
        const char* text;
        int64_t instance, exportIndex;
    } cases[] = {
        {"%OV xdata \"matrix\"\r\n%OV link 07 03\r\n[1 2]", 7, 3},
        {"one line", -1, -1},
        {"%OV xdata \"matrix\"\n%OV lonk 01 02\n[1 2]", -1, -1},  // unchanged
        {"%OV xdata \"m\"\n\n\n%OV link 12 ", 12, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(orv::runImportHandler(&host.memory, id, cursor, c.text, -1), 0) << c.text;
        EXPECT_EQ(w()[at + 2], c.instance) << c.text;
        EXPECT_EQ(w()[at + 3], c.exportIndex) << c.text;
    }
}

// The label splits at the semicolon into name and code. British is left out because its code en is
// already taken by English. Without a semicolon the name serves as code too, and with nothing
// after it the whole label does, giving Empty and "Empty;".
TEST_F(Menus, Languages) {
    compile("title \"T\"\nbeginlanguage \"English;en\"\nendlanguage\nbeginlanguage \"Deutsch;de\"\n"
            "endlanguage\nbeginlanguage \"British;en\"\nendlanguage\nbeginlanguage \"Plain\"\n"
            "beginlanguage \"Empty;\"\nendlanguage\n");
    std::vector<std::string> names;
    int64_t cursor = -1;
    const char *name = nullptr, *code = nullptr;
    int64_t nl = 0, cl = 0;
    while (orv::nextLanguage(m(), id, &cursor, &name, &nl, &code, &cl) == 0) {
        names.push_back(std::string(name, size_t(nl)) + "/" + std::string(code, size_t(cl)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"English/en", "Deutsch/de", "Plain/Plain", "Empty/Empty;"}));
    orv::OVInstance* r = orv::findInstance(m(), id);
    const int64_t english = r->language;
    r->flags = 0;
    // A language is found by its code or its name, in either case of letters: DE and deutsch
    // select the same record.
    ASSERT_EQ(orv::selectLanguageByName(m(), id, "DE", -1), 0);
    EXPECT_NE(r->language, english);
    EXPECT_TRUE(r->flags & orv::kInstLanguageChanged);
    const int64_t german = r->language;
    ASSERT_EQ(orv::selectLanguageByName(m(), id, "english", -1), 0);
    EXPECT_EQ(r->language, english);
    ASSERT_EQ(orv::selectLanguageByName(m(), id, "deutsch", -1), 0);
    EXPECT_EQ(r->language, german);
    EXPECT_EQ(orv::selectLanguageByName(m(), id, "fr", -1), 10042);
    // The state adds 1 for enabled and 2 for checked, so the current language answers 3 and the
    // other one 1.
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, german, 0, nullptr, 0), 3);
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, english, 0, nullptr, 0), 1);
}

// The two unlabelled imports are alternatives of "I": enumerating all imports finds three,
// enumerating items finds one. That item is enabled through its second import, which therefore
// also receives the data.
TEST_F(Menus, StatesFromMenuFlags) {
    compile("variables a b\nmenu \"A\" _checkmark(a>0) a = 1\nmenu \"B\" :enable(b) b = 2\n"
            "menu \"P\" _param = 3\n"
            "import \"I\" _enable(0) a = 3\nimport \"\" _enable(1) a = 4\nimport \"\" _enable(0) a = 5\n"
            "export \"E\" _enable(a) _xdata = a\n");
    std::vector<int64_t> menus, imports, exports;
    for (int64_t type : {orv::kEntryMenu, orv::kEntryImportAll, orv::kEntryExport}) {
        int64_t cursor = -1;
        const char* name = nullptr;
        int64_t length = 0;
        while (orv::nextMenuEntry(m(), id, type, &cursor, &name, &length, nullptr, nullptr) == 0) {
            (type == orv::kEntryMenu ? menus : type == orv::kEntryExport ? exports : imports).push_back(cursor);
        }
    }
    ASSERT_EQ(menus.size(), 3u);
    ASSERT_EQ(imports.size(), 3u);
    ASSERT_EQ(exports.size(), 1u);
    // One Paste As item for the labelled import and its alternatives.
    int64_t cursor = -1, n = 0;
    const char* name = nullptr;
    int64_t length = 0;
    while (orv::nextMenuEntry(m(), id, orv::kEntryImportItem, &cursor, &name, &length, nullptr, nullptr) == 0) ++n;
    EXPECT_EQ(n, 1);
    // a = 1, b = 0.
    const char* names[2] = {"a", "b"};
    // The value goes through the stack: pushed, written to the variable, then popped so that the
    // stack does not grow.
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(zem::pushRealScalar(ctx(), k == 0 ? 1 : 0), 0);
        ASSERT_EQ(orv::writeVariable(&host.memory, id, -1, variableId(names[k]), 0), 0);
        zem::popValue(ctx());
    }
    // Four subplots with none selected leave _param without a subplot to refer to. Selecting bit 2
    // alone further down supplies one.
    orv::findInstance(m(), id)->gridRows = 2;
    orv::findInstance(m(), id)->gridCols = 2;
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, menus[0], 5, nullptr, 0), 3);
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, menus[1], 5, nullptr, 0), 0);
    // No single subplot selected: a handler using _param is disabled.
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, menus[2], 5, nullptr, 0), 0);
    // The Paste As item is enabled when any alternative is.
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, imports[0], 5, nullptr, 0), 1);
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, exports[0], 5, nullptr, 0), 1);
    // The data go to the first enabled alternative.
    EXPECT_EQ(orv::findImportForData(&host.memory, id, imports[0], "x", 1), imports[1]);
    // With one subplot selected the _param entry is enabled.
    orv::findInstance(m(), id)->selection = 1 << 2;
    orv::findInstance(m(), id)->flags |= orv::kInstStateChanged;
    EXPECT_EQ(orv::getMenuEntryState(&host.memory, id, menus[2], 5, nullptr, 0), 1);
}

// With no figure shown, a step forward gives the first figure and a step back the last. Steps past
// either end wrap around, skipping the menus, submenu and separator between and after the figures.
// Position 5 is no figure and gives -1.
TEST_F(Menus, FigureListWrapsPastTrailingMenus) {
    compile("variable a\nfigure \"F1\"\ndraw disp(1)\nmenu \"M\" a = 1\nfigure \"F2\"\n"
            "figure \"F3\"\nbeginsubmenu \"S\"\nendsubmenu\nseparator\n");
    std::vector<int64_t> figures;
    int64_t cursor = -1;
    const char* name = nullptr;
    int64_t length = 0;
    while (orv::nextMenuEntry(m(), id, orv::kEntryFigure, &cursor, &name, &length, nullptr, nullptr) == 0) {
        figures.push_back(cursor);
    }
    ASSERT_EQ(figures.size(), 3u);
    struct Case {
        int64_t shown;
        int step;
        int64_t chosen;
    } cases[] = {
        {-1, 1, figures[0]}, {-1, -1, figures[2]}, {figures[0], 1, figures[1]},
        {figures[2], 1, figures[0]}, {figures[0], -1, figures[2]}, {figures[1], -1, figures[0]},
        {5, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::stepFigureList(m(), id, c.shown, c.step), c.chosen) << c.shown << " " << c.step;
    }
}

TEST_F(Menus, UserInterfaceOptions) {
    // The words take effect in the order written, so appmenus acts on what noappmenus has set
    // before it.
    compile("userinterface noappmenus appmenus notoolbar\n");
    // appmenus clears 0x20 only: 0x02 stays.
    EXPECT_EQ(orv::findInstance(m(), id)->uiOptions, 0x42);
    EXPECT_TRUE(orv::isUIOptionEnabled(m(), id, 1));
    EXPECT_FALSE(orv::isUIOptionEnabled(m(), id, 4));
    EXPECT_FALSE(orv::isUIOptionEnabled(m(), id, 11));
    EXPECT_TRUE(orv::isUIOptionEnabled(m(), id, 12));
    EXPECT_FALSE(orv::isUIOptionEnabled(m(), id, 13));
    EXPECT_EQ(orv::clipboardCookie(nullptr, 0), 0);
    // c = ((0*2)^0^'a') = 97, then 194^0^'b' = 160.
    EXPECT_EQ(orv::clipboardCookie("ab", 2), 160);
    // The result is -1 and not 255, so a byte above 127 enters the sum with its sign.
    EXPECT_EQ(orv::clipboardCookie("\xff", 1), -1);
}

}  // namespace
