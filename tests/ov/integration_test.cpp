// OV files compiled by the OV-file compiler, run by the dispatcher and the
// lifecycle.

#include "tests/ov/ov_runtime_fixture.h"

#include "ov/lifecycle.h"
#include "ov/menus.h"
#include "ov/ovfile.h"

namespace {

using ovd_test::hostLog;

class Integration : public ovd_test::Runtime {
protected:
    void SetUp() override {
        Runtime::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::ovFileBuiltinTable(), 0), 0);
    }
    int64_t load(const std::string& text, const char* name = "t.ov") {
        int64_t id = -1;
        const int rc = orv::loadOVFile(&memory, &id, name, -1, nullptr, text.data(), int64_t(text.size()),
                                       nullptr, 0);
        EXPECT_EQ(rc, 0) << text << "\n" << hostLog().err;
        return id;
    }
};

TEST_F(Integration, MakeKeydownAndDraw) {
    const int64_t id = load(
        "variables x y k d\n"
        "init x = 3\n"
        "make y = 2*x\n"
        "figure \"Main\"\n"
        "draw d = y + 1\n"
        "keydown \"a\" x = x + 1\n"
        "keydown k = _key\n");
    ASSERT_GE(id, 0);
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "3");
    EXPECT_EQ(valueOf(id, "d"), "7");
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, 'a'), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "4");
    EXPECT_EQ(valueOf(id, "d"), "9");
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, 'q'), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "k"), "'q'");
}

TEST_F(Integration, IdleAndFailingInit) {
    const int64_t id = load("variables a b\ninit a = bad(1)\nidle b = 2\nfunctions {@\nfunction r = bad(v)\nerror('no %d', v);\n@}\n");
    ASSERT_GE(id, 0);
    EXPECT_NE(orv::initInstance(&memory, id), 0);
    EXPECT_EQ(orv::initInstance(&memory, id), orv::kOvInitInstanceFailed);
}

// The position of the first entry of a type (menu, Paste As, Copy As).
int64_t firstEntry(orv::OVMemory* m, int64_t id, int64_t type) {
    int64_t cursor = -1;
    const char* name = nullptr;
    int64_t length = 0;
    EXPECT_EQ(orv::nextMenuEntry(m, id, type, &cursor, &name, &length, nullptr, nullptr), 0);
    return cursor;
}

TEST_F(Integration, DataMenuImportAndExport) {
    const int64_t id = load(
        "variables x d\n"
        "init x = 1\n"
        "figure \"Main\"\n"
        "draw d = x + 1\n"
        "menu \"Double\" x = 2*x\n"
        "import \"Text\" x = _xdata\n"
        "export \"Text\" _xdata = x\n"
        "data {@\nx = 5;\n@}\n");
    ASSERT_GE(id, 0);
    // The data declaration's values come after the init handlers.
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "5");
    EXPECT_EQ(valueOf(id, "d"), "6");
    // A menu entry runs its handler, then the instance is drawn again.
    ASSERT_EQ(orv::runMenuHandler(&memory, id, firstEntry(memory, id, orv::kEntryMenu)), 0)
        << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "10");
    EXPECT_EQ(valueOf(id, "d"), "11");
    EXPECT_NE(orv::findInstance(memory, id)->flags & orv::kInstVariablesChanged, 0);
    // Paste As reads the text through _xdata; undo brings 10 back.
    const char pasted[] = "[1 2]";
    ASSERT_EQ(orv::runImportHandler(&memory, id, firstEntry(memory, id, orv::kEntryImportItem), pasted, -1),
              0)
        << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "'[1 2]'");
    EXPECT_EQ(valueOf(id, "x", 1), "10");
    // Copy As leaves the exported text in free plot memory.
    char* text = nullptr;
    int64_t length = -1;
    ASSERT_EQ(orv::runExportHandler(&memory, id, firstEntry(memory, id, orv::kEntryExport), &text, &length),
              0)
        << hostLog().err;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, size_t(length)), "[1 2]");
}

}  // namespace
