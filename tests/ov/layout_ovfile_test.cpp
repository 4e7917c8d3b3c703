// The layout builtins, embedded streams and saving on instances compiled
// from OV-file text, in a block that grows.

#include <string>

#include "ov/embedded_streams.h"
#include "ov/layout.h"
#include "ov/save.h"
#include "ov/undo_area.h"
#include "tests/ov/ovfile_fixture.h"

namespace {

using ov_test::OVFileTest;

// Checks layout builtins, embedded streams and saving on an instance compiled from one OV text.
// The fixture creates the block, installs a write hook for one fd, loads the text and makes the
// new instance current, so commands run by the tests act on it. Two tests grow the block midway
// and ask for the same results again. The last one feeds saved text back to the compiler, runs its
// data and compares a second save with the first.
const char kDemo[] =
    "title \"Demo\"\n"
    "help\n"
    "{@\n"
    "How to use it.\n"
    "@}\n"
    "variables a b\n"
    "variable _nondumpable c\n"
    "figure \"Signal\"\n"
    "draw disp(1)\n"
    "figure \"Spectrum\"\n"
    "draw disp(2)\n"
    "figure \"Phase\"\n"
    "draw disp(3)\n"
    "embeddedfile \"man\"\n"
    "{@\n"
    "TWFu\n"
    "@}\n"
    "embeddedfile \"lines\"\n"
    "{@\n"
    "first\n"
    "second\n"
    "@}\n"
    "functions\n"
    "{@\n"
    "function y = twice(x)\n"
    "data = 2;\n"
    "y = data * x;\n"
    "@}\n";

constexpr int64_t kSaveFd = 60;

// Shared by saveWrite() and save(), which clears it first so that each result holds one save only.
std::string& savedText() {
    static std::string text;
    return text;
}

// Takes kSaveFd alone; for other fds it returns 302 and leaves the saved text as it is.
int saveWrite(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t) {
    if (fd != kSaveFd) return 302;
    savedText().append(bytes, size_t(count));
    return 0;
}

class CompiledLayout : public OVFileTest {
protected:
    zem::BuiltinRecord saveHook[2];
    int64_t id = -1;

    void SetUp() override {
        OVFileTest::SetUp();
        create();
        saveHook[0] = zem::makeHook("+write", nullptr);
        saveHook[0].function = reinterpret_cast<zem::AnyFn>(&saveWrite);
        saveHook[0].minNargin = 1;
        saveHook[1] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), saveHook, 1), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::layoutBuiltinTable(), 0), 0);
        // load() sets id, so the undo set and the handler context can be bound to the instance
        // only after it.
        ASSERT_EQ(load(kDemo, &id, "demo.ov"), 0) << host.out;
        orv::resetUndoSet(orv::undoBufferOf(m()), id);
        m()->handlerContext.instance = id;
    }
    void TearDown() override {
        orv::resetEmbeddedStreams();
        OVFileTest::TearDown();
    }
    orv::OVInstance* inst() { return orv::findInstance(m(), id); }
    std::string out(const std::string& code) {
        host.out.clear();
        EXPECT_EQ(run(code), 0) << code << "\n" << host.out;
        return host.out;
    }
    std::string save(bool whole) {
        savedText().clear();
        EXPECT_EQ(orv::writeOVFile(&host.memory, id, kSaveFd, whole), 0) << host.out;
        return savedText();
    }
};

TEST_F(CompiledLayout, SubplotsByLabel) {
    out("subplots(sprintf('Signal\\tSpectrum\\nPhase'))");
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 2);
    // Places count row by row: row 1, column 1 of a 2 x 2 grid is 1 * 2 + 1 = 3. The text names
    // nothing there, so the place holds -3.
    EXPECT_EQ(inst()->subplots[3].figureIndex, -3);
    EXPECT_STREQ(inst()->subplots[1].scale.title, "Spectrum");
    EXPECT_GE(inst()->subplots[2].handlers[orv::kHandlerDraw], 0);
    // Tabs separate columns and newlines rows; the bar at the end is the tab before the empty
    // fourth place.
    EXPECT_EQ(out("fprintf('[%s]', strrep(subplots, char(9), '|'))"), "[Signal|Spectrum\nPhase|]");
    // Growth of the block keeps the layout and the declarations it refers to.
    host.growth = 1 << 20;
    ASSERT_TRUE(orv::expandOVMemory(&host.memory, 10006));
    EXPECT_EQ(out("fprintf('[%s]', strrep(subplots, char(9), '|'))"), "[Signal|Spectrum\nPhase|]");
}

TEST_F(CompiledLayout, EmbeddedFilesOfTheOVFile) {
    // The four base64 characters TWFu decode to three bytes, 77 97 110.
    EXPECT_EQ(out("f = efopen('man', 'base64'); fprintf('%d ', fread(f)); fclose(f);"), "77 97 110 ");
    EXPECT_EQ(out("f = efopen('lines'); fprintf('%s|', fgetl(f), fgetl(f)); fclose(f);"), "first|second|");
    // Streams stay readable after the block moved.
    ASSERT_EQ(run("g = efopen('lines');"), 0);
    host.growth = 1 << 20;
    ASSERT_TRUE(orv::expandOVMemory(&host.memory, 10006));
    EXPECT_EQ(out("fprintf('%s', fgetl(g)); fclose(g);"), "first");
}

TEST_F(CompiledLayout, SaveReopenSave) {
    out("subplots(sprintf('Signal\\tPhase'))");
    const int64_t a = variableId("a");
    ASSERT_EQ(zem::pushRealScalar(ctx(), 4.25), 0);
    ASSERT_EQ(orv::writeVariable(&host.memory, id, -1, a, 0), 0);
    zem::popValue(ctx());
    const std::string first = save(true);
    // Saving must not change what a later save writes.
    EXPECT_EQ(first, save(true));
    EXPECT_NE(first.find("\nHow to use it.\n\nSaved as OV file (default values are new).\n@}\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("data = 2;"), std::string::npos);
    EXPECT_NE(first.find("\ndata\n{@\n%OV demo.ov\n\na = 4.25;\n"), std::string::npos) << first;
    EXPECT_NE(first.find("_plots = "), std::string::npos) << first;

    // The saved text compiles again; its data give the values back.
    int64_t again = -1;
    ASSERT_EQ(load(first, &again, "demo.ov"), 0) << host.out;
    orv::resetUndoSet(orv::undoBufferOf(m()), again);
    int64_t cursor = -1;
    ASSERT_EQ(orv::findDeclaration(m(), again, &cursor, orv::kDeclData), 0);
    // A record starts with its kind and length, so its text begins two words after the cursor.
    const orv::DeclText data = orv::readDeclText(m(), cursor + 2);
    // The copy gives the running code a text of its own, apart from the declarations.
    const std::string dataText(data.bytes, size_t(data.length));
    m()->handlerContext.instance = again;
    ASSERT_EQ(orv::runInputHandler(&host.memory, again, dataText.data(), int64_t(dataText.size())), 0)
        << host.out;
    // inst() and save() go by id, so from here they work on the reopened instance.
    id = again;
    EXPECT_EQ(inst()->gridCols, 2);
    const std::string second = save(true);
    std::string expected = first;
    const std::string line = "Saved as OV file (default values are new).\n";
    // Each save adds its note to the help text, so the second save differs from the first by one
    // blank line and one more note.
    expected.insert(expected.find(line) + line.size(), "\n" + line);
    EXPECT_EQ(second, expected);
}

}  // namespace
