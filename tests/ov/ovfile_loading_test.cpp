// Opening documents and giving instances their data: data files name their
// OV file, library files are refused, the default input function assigns
// only what the data assign and runs sandboxed; the OV-file builtins
// "+readlib", ovload and ovvariables.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "builtins/io/fopen.h"
#include "builtins/io/search_path.h"
#include "compiler/functions.h"
#include "ov/instance_records.h"
#include "ov/undo_area.h"
#include "tests/ov/ovfile_fixture.h"

namespace {

using ov_test::OVFileTest;

const char kFixture[] =
    "title \"Fixture\"\n"
    "variables x y\n"
    "variable _nondumpable z\n"
    "init x = 1\n"
    "functions {@\n"
    "function r = fixtureTwice(a)\n"
    "r = 2 * a;\n"
    "@}\n";

class Loading : public OVFileTest {
protected:
    zem::BuiltinRecord extra[4];
    void setUp() {
        create();
        extra[0] = zem::makeMarker("@ZEM");
        extra[1] = zem::makeBuiltin("sandbox", zem::sandboxBuiltin, 0, 1, 2, 0, 1);
        extra[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), zem::fileBuiltinTable(), 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), extra, 0), 0);
        host.files["fixture.ov"] = kFixture;
    }
    // The instance's variable as a double (NaN without value).
    double value(int64_t id, const char* name) {
        const int64_t v = variableId(name);
        if (v < 0 || !orv::undoCellHasValue(orv::undoBufferOf(m()), id, 0, v)) return -1;
        EXPECT_EQ(orv::pushVariable(&host.memory, id, 0, v), 0);
        double x = -2;
        if (zem::popRealScalar(ctx(), &x) != 0) zem::popValue(ctx());
        return x;
    }
    // What the init handler would assign, done here by hand.
    void initialise(int64_t id) {
        const double values[3] = {1, 2, 3};
        const char* names[3] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(zem::pushRealScalar(ctx(), values[k]), 0);
            ASSERT_EQ(orv::writeVariable(&host.memory, id, -1, variableId(names[k]), 0), 0);
            zem::popValue(ctx());
        }
    }
    // The data record of the instance's section.
    std::string dataOf(int64_t id) {
        int64_t cursor = -1;
        if (orv::findDeclaration(m(), id, &cursor, orv::kDeclData) != 0) return "";
        const orv::DeclText t = orv::readDeclText(m(), cursor + 2);
        return std::string(t.bytes, size_t(t.length));
    }
};

TEST_F(Loading, DataFilesNameTheirOVFile) {
    setUp();
    const std::string data = "%OV fixture.ov\nx = 1.2;\n";
    int64_t id = -1;
    uint8_t isData = 9;
    ASSERT_EQ(orv::openOVDocument(&host.memory, &id, "saved.ovd", -1, "/data/dir/saved.ovd", data.data(),
                                  int64_t(data.size()), &isData), 0) << host.out;
    EXPECT_EQ(isData, 1);
    EXPECT_EQ(dataOf(id), data);
    // The OV file was looked for beside the data file.
    EXPECT_EQ(host.lastDirectory, "/data/dir/");
    initialise(id);
    ASSERT_EQ(orv::runInputHandler(&host.memory, id, data.data(), int64_t(data.size())), 0) << host.out;
    EXPECT_EQ(value(id, "x"), 1.2);
    EXPECT_EQ(value(id, "y"), 2);
    EXPECT_EQ(value(id, "z"), 3);
    // _d_ is gone again.
    EXPECT_LT(zem::findFunctionEntry(ctx(), "_d_", 3, nullptr, 0, 0, 0, nullptr), 0);
}

TEST_F(Loading, DataRunSandboxed) {
    setUp();
    const std::string data = "%OV fixture.ov\nx = 5; f = fopen('/tmp/ovfile-test', 'w'); y = 9;\n";
    int64_t id = -1;
    uint8_t isData = 0;
    ASSERT_EQ(orv::openOVDocument(&host.memory, &id, "saved.ovd", -1, nullptr, data.data(),
                                  int64_t(data.size()), &isData), 0);
    initialise(id);
    EXPECT_EQ(orv::runInputHandler(&host.memory, id, data.data(), int64_t(data.size())), 403);
    EXPECT_EQ(value(id, "x"), 1);
    EXPECT_EQ(value(id, "y"), 2);
}

TEST_F(Loading, WhatIsADataFile) {
    setUp();
    int64_t id = -1;
    uint8_t isData = 9;
    // Exactly "%OV " is an OV file (an empty one: a comment line).
    ASSERT_EQ(orv::openOVDocument(&host.memory, &id, "p.ov", -1, nullptr, "%OV ", 4, &isData), 0);
    EXPECT_EQ(isData, 0);
    EXPECT_FALSE(orv::isScriptInstance(m(), id));
    // A library file is refused whatever its text.
    EXPECT_EQ(orv::openOVDocument(&host.memory, &id, "a.zmk", -1, nullptr, "title \"T\"", 9, &isData),
              10059);
    EXPECT_STREQ(orv::errorMessage(m(), 10059), "Library file cannot be opened in place of OV file");
    // A data file naming an OV file that no hook finds.
    const std::string missing = "%OV nowhere.ov\nx = 1;\n";
    EXPECT_EQ(orv::openOVDocument(&host.memory, &id, "n.ovd", -1, nullptr, missing.data(),
                                  int64_t(missing.size()), &isData), 224);
    // A name of 250 bytes or more.
    const std::string longName = "%OV " + std::string(250, 'n') + "\n";
    EXPECT_EQ(orv::openOVDocument(&host.memory, &id, "l.ovd", -1, nullptr, longName.data(),
                                  int64_t(longName.size()), &isData), 10000);
}

TEST_F(Loading, TheDefaultInputFunctionLeavesTheRest) {
    setUp();
    int64_t id = -1;
    ASSERT_EQ(load(kFixture, &id, "fixture.ov"), 0);
    initialise(id);
    // z is not dumpable: the data cannot reach it (an assignment to a name
    // that is no output is a local of _d_).
    const std::string data = "y = [4 5]; z = 7;";
    ASSERT_EQ(orv::runInputHandler(&host.memory, id, data.data(), int64_t(data.size())), 0) << host.out;
    EXPECT_EQ(value(id, "x"), 1);
    EXPECT_EQ(value(id, "z"), 3);
}

TEST_F(Loading, InstanceLibrariesAreServedByName) {
    setUp();
    int64_t id = -1;
    ASSERT_EQ(load(kFixture, &id, "fixture.ov"), 0);
    char buffer[256];
    int64_t length = 0, line = 0;
    uint8_t sandboxed = 9;
    const zem::BuiltinRecord* table = orv::ovFileBuiltinTable();
    auto hook = reinterpret_cast<zem::ReadSourceHookFn>(table[1].function);
    const intptr_t data = ctx()->defaultHookData;
    ASSERT_EQ(hook(ctx(), "_OV_fixture", "zmk", nullptr, buffer, sizeof buffer, &length, 0, &line,
                   &sandboxed, data), 0);
    EXPECT_EQ(std::string(buffer, size_t(length)), "\nfunction r = fixtureTwice(a)\nr = 2 * a;\n");
    EXPECT_EQ(line, 5);
    EXPECT_EQ(sandboxed, 0);
    // The size alone, from an offset.
    length = 0;
    ASSERT_EQ(hook(ctx(), "_OV_fixture", "zmk", nullptr, nullptr, 0, &length, 10, &line, nullptr, data), 0);
    EXPECT_EQ(length, 31);
    // Help files and other names are passed on.
    EXPECT_EQ(hook(ctx(), "_OV_fixture", "hlp", nullptr, buffer, sizeof buffer, &length, 0, &line,
                   nullptr, data), 300);
    EXPECT_EQ(hook(ctx(), "_OV_other", "zmk", nullptr, buffer, sizeof buffer, &length, 0, &line,
                   nullptr, data), 300);
    EXPECT_EQ(hook(ctx(), "fixture", "zmk", nullptr, buffer, sizeof buffer, &length, 0, &line,
                   nullptr, data), 300);
}

intptr_t acceptWindow(orv::OVMemory**, int64_t, intptr_t) { return 1; }

TEST_F(Loading, OvloadAndOvvariables) {
    setUp();
    host.out.clear();
    // Without window support.
    EXPECT_EQ(run("ovload('variable x = 1')"), 10044);
    m()->createWindow = acceptWindow;
    ASSERT_EQ(run("id = ovload('variables a b', struct('a', 1, 'b', 'q'));"), 0) << host.out;
    ASSERT_EQ(m()->instanceCount, 1);
    const int64_t id = orv::instanceRecordId(orv::instanceRecordAt(m(), 0));
    const orv::OVInstance* r = orv::findInstance(m(), id);
    EXPECT_EQ(r->flags, orv::kInstRecompile | orv::kInstInitPending);
    EXPECT_EQ(r->sandboxed, 0);
    const std::string data = dataOf(id);
    EXPECT_EQ(data, "a = 1;\nb = 'q';\n");
    ASSERT_EQ(orv::runInputHandler(&host.memory, id, data.data(), int64_t(data.size())), 0) << host.out;
    host.out.clear();
    ASSERT_EQ(run("disp(true)"), 0);
    const std::string yes = host.out;
    host.out.clear();
    ASSERT_EQ(run("v = ovvariables(id); disp(v.a + 1); disp(v.b)"), 0) << host.out;
    EXPECT_NE(host.out.find("q"), std::string::npos);
    // From a sandbox: the new instance is sandboxed.
    ASSERT_EQ(run("t = ['variable c = 1' char(10) 'functions {@' char(10) 'function r = sbox1()' "
                  "char(10) 'r = 1;' char(10) '@}' char(10)];"), 0) << host.out;
    ASSERT_EQ(run("sandbox('ovload(t);', struct('t', t))"), 0) << host.out;
    const int64_t id2 = orv::instanceRecordId(orv::instanceRecordAt(m(), 1));
    EXPECT_EQ(orv::findInstance(m(), id2)->sandboxed, 1);
    // Its functions are compiled sandboxed too.
    ASSERT_EQ(orv::compileInstanceFunctions(&host.memory, id2), 0);
    const int64_t f = zem::findFunctionEntry(ctx(), "sbox1", 5, nullptr, 0, orv::getInstanceLibrary(m(), id2),
                                             0, nullptr);
    ASSERT_GE(f, 0) << host.out;
    EXPECT_NE(zem::getFunctionEntry(ctx(), f)->library & zem::kEntrySandboxedBit, 0);
    // A script given to ovload makes a script instance; the calling code
    // goes on after it.
    host.out.clear();
    ASSERT_EQ(run("k = 2; s = ovload('q = 1;'); disp(k + 1 == 3)"), 0) << host.out;
    EXPECT_TRUE(orv::isScriptInstance(m(), orv::instanceRecordId(orv::instanceRecordAt(m(), 2))));
    EXPECT_EQ(host.out, yes);
    // One made outside a sandbox is not.
    EXPECT_EQ(orv::findInstance(m(), id)->sandboxed, 0);
}

}  // namespace

namespace {

std::string readFixture(const char* name) {
    std::string path = std::string(ORV_FIXTURE_DIR) + "/ov/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The fixture OV file on disk, opened as a document and through a data file
// that names it.
TEST_F(Loading, FixtureFileAndItsDataFile) {
    setUp();
    const std::string text = readFixture("fixture.ov");
    ASSERT_FALSE(text.empty());
    host.files["fixture.ov"] = text;
    int64_t id = -1;
    uint8_t isData = 9;
    ASSERT_EQ(orv::openOVDocument(&host.memory, &id, "fixture.ov", -1, ORV_FIXTURE_DIR "/ov/fixture.ov",
                                  text.data(), int64_t(text.size()), &isData), 0) << host.out;
    EXPECT_EQ(isData, 0);
    // One figure, a menu of two entries under its title, one import.
    std::vector<int64_t> k = kinds(id);
    EXPECT_EQ(std::count(k.begin(), k.end(), orv::kDeclFigure), 1);
    EXPECT_EQ(std::count(k.begin(), k.end(), orv::kDeclMenu), 2);
    EXPECT_EQ(std::count(k.begin(), k.end(), orv::kDeclKeyDown), 2);
    EXPECT_EQ(std::count(k.begin(), k.end(), orv::kDeclMake), 1);
    // The kept source lost its charset line; its block is the function block.
    const int64_t kept = firstOf(id, orv::kDeclKeptSource);
    const orv::DeclText t = orv::readDeclText(m(), kept + 5);
    EXPECT_EQ(std::string(t.bytes, size_t(t.length)), text.substr(text.find('\n') + 1));
    host.out.clear();
    EXPECT_EQ(run("[p, q] = fixtureStart(); disp(p + q == 3)"), 0) << host.out;

    const std::string data = "%OV fixture.ov\nx = 1.2;\n";
    int64_t second = -1;
    ASSERT_EQ(orv::openOVDocument(&host.memory, &second, "saved.ovd", -1, nullptr, data.data(),
                                  int64_t(data.size()), &isData), 0) << host.out;
    EXPECT_EQ(isData, 1);
    for (const char* v : {"x", "y"}) {
        ASSERT_EQ(zem::pushRealScalar(ctx(), v[0] == 'x' ? 1 : 2), 0);
        ASSERT_EQ(orv::writeVariable(&host.memory, second, -1, variableId(v), 0), 0);
        zem::popValue(ctx());
    }
    ASSERT_EQ(orv::runInputHandler(&host.memory, second, data.data(), int64_t(data.size())), 0) << host.out;
    EXPECT_EQ(value(second, "x"), 1.2);
    EXPECT_EQ(value(second, "y"), 2);
}

}  // namespace

namespace {

// Every prefix of the fixture either compiles or fails leaving the block as
// it was (no instance, no section), and nothing reads past the text.
TEST_F(Loading, EveryPrefixOfTheFixture) {
    setUp();
    const std::string text = readFixture("fixture.ov");
    ASSERT_FALSE(text.empty());
    for (size_t n = 0; n <= text.size(); ++n) {
        // A copy of exactly n bytes, so that reading past it is caught by
        // the sanitizer runs.
        std::vector<char> prefix(text.begin(), text.begin() + std::ptrdiff_t(n));
        const int64_t used = m()->declUsed;
        const int64_t instances = m()->instanceCount;
        int64_t id = -1;
        host.out.clear();
        const int rc = orv::parseOVFile(&host.memory, &id, "fixture.ov", -1, nullptr,
                                        prefix.empty() ? "" : prefix.data(), int64_t(n), nullptr, 0, false);
        zem::unwindFrames(ctx(), -1);
        if (rc != 0) {
            EXPECT_EQ(m()->declUsed, used) << n;
            EXPECT_EQ(m()->instanceCount, instances) << n;
            EXPECT_EQ(id, -1) << n;
        } else if (id >= 0) {
            orv::removeDeclarationSection(m(), id);
            ASSERT_EQ(orv::deleteInstance(&host.memory, id), 0) << n;
            EXPECT_EQ(m()->declUsed, used) << n;
        }
    }
}

}  // namespace
