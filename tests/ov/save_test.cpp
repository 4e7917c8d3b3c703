// Saving instances as OV files and OV data files.

#include "builtins/io/fd.h"
#include "builtins/io/fopen.h"
#include "layout_fixture.h"
#include "ov/ov_errors.h"
#include "ov/save.h"

namespace {

using ov_test::OVLayoutTest;
using ov_test::SectionWriter;

constexpr int64_t kSaveFd = 50;

// The descriptor being saved to: its text, and the failures asked for.
struct Channel {
    std::string text;
    int64_t failAfter = -1;  // bytes accepted before writes fail; -1 never
    bool failFlush = false;
    int flushes = 0;
};
Channel* gChannel = nullptr;

int channelWrite(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t) {
    if (fd != kSaveFd) return 302;
    if (count == 0) return 0;
    if (gChannel->failAfter >= 0 && int64_t(gChannel->text.size()) + count > gChannel->failAfter)
        return zem::kErrIoErr;
    gChannel->text.append(bytes, size_t(count));
    return 0;
}

int channelBuffering(zem::EngineContext*, int64_t fd, uint8_t on, intptr_t) {
    if (fd != kSaveFd) return 302;
    if (!on) {
        ++gChannel->flushes;
        if (gChannel->failFlush) return zem::kErrIoErr;
    }
    return 0;
}

const char kSource[] =
    "title \"Demo\"\n"
    "help\n"
    "{@\n"
    "Some help.\n"
    "@}\n"
    "variable a, b\n"
    "variable _nondumpable c\n"
    "functions\n"
    "{@\n"
    "function y = f(x)\n"
    "data = 3;\n"
    "y = data + x;\n"
    "@}\n"
    "figure \"Plot\"\n"
    "draw f(_x)\n"
    "data\n"
    "{@\n"
    "a = 5;\n"
    "@}\n";

class Saving : public OVLayoutTest {
protected:
    Channel channel;
    zem::BuiltinRecord hooks[3];

    void SetUp() override {
        OVLayoutTest::SetUp();
        gChannel = &channel;
        hooks[0] = zem::makeHook("+write", nullptr);
        hooks[0].function = reinterpret_cast<zem::AnyFn>(&channelWrite);
        hooks[0].minNargin = 1;  // LF line ends
        hooks[1] = zem::makeHook("+iocbuffering", nullptr);
        hooks[1].function = reinterpret_cast<zem::AnyFn>(&channelBuffering);
        hooks[2] = zem::tableEnd();
        enableCode();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), hooks, 1), 0);
        // An instance whose set gets its variables before its first reset.
        ASSERT_EQ(orv::createInstance(&memory, &id), 0);
        memory->handlerContext.instance = id;
        // Variables: a with a value, b with "no value", c not dumpable.
        char* names = orv::nameArea(memory);
        int64_t* undo = orv::undoBufferOf(memory);
        const char* vars[3] = {"a", "b", "c"};
        for (int k = 0; k < 3; ++k) {
            int64_t v = 0;
            ASSERT_EQ(orv::addNamedVariable(names, vars[k], 0, &v), 0);
            ASSERT_EQ(orv::addUndoVariable(undo, id, v, k == 2 ? 1 : 0), 0);
            ids[k] = v;
        }
        ASSERT_EQ(orv::resetUndoSet(undo, id), 0);
        installSource(kSource);
        EXPECT_EQ(run("1;"), 0);
        assign(ids[0], 1, 2, {1.5, -2});
        assign(ids[1], 0, 0, {});
        assign(ids[2], 1, 1, {9});
    }
    void TearDown() override {
        gChannel = nullptr;
        OVLayoutTest::TearDown();
    }
    int64_t ids[3] = {0, 0, 0};

    // A section with the kept source of the text.
    void installSource(const std::string& text) {
        SectionWriter w;
        std::vector<int64_t> p{0, 0, 0, int64_t(text.size())};
        std::vector<int64_t> bytes(text.size() / 8 + 1, 0);
        std::memcpy(bytes.data(), text.data(), text.size());
        p.insert(p.end(), bytes.begin(), bytes.end());
        w.record(49, p);
        const int64_t figure = inSection(w.figure("Plot"));
        w.draw();
        install(w, "demo.ov");
        orv::setSubplotFigure(&memory, id, 0, 0, figure, true);
    }
    std::string save(bool whole) {
        channel.text.clear();
        EXPECT_EQ(orv::writeOVFile(&memory, id, kSaveFd, whole), 0);
        return channel.text;
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Saving, WholeFileReplacesTheDataBlock) {
    const std::string text = save(true);
    // The source without its data block, the function block untouched.
    EXPECT_EQ(text.rfind("title \"Demo\"\nhelp\n{@\nSome help.\n\n"
                         "Saved as OV file (default values are new).\n@}\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("data = 3;\ny = data + x;\n@}\nfigure \"Plot\"\ndraw f(_x)\ndata\n{@\n%OV demo.ov\n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("a = 5;"), std::string::npos) << text;
    EXPECT_NE(text.find("a = [1.5,-2];\n"), std::string::npos) << text;
    EXPECT_NE(text.find("b = [];\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nc = "), std::string::npos) << text;  // not dumpable
    EXPECT_NE(text.find("_plots = "), std::string::npos) << text;
    EXPECT_NE(text.find("_plotprops = "), std::string::npos) << text;
    EXPECT_NE(text.find("_plot3d = "), std::string::npos) << text;
    EXPECT_NE(text.find("_plotparam = "), std::string::npos) << text;
    EXPECT_EQ(text.find("_plotpos"), std::string::npos) << text;  // not in free layout
    EXPECT_EQ(text.substr(text.size() - 4), "\n@}\n");
    EXPECT_GE(channel.flushes, 1);

    // The same instance saved twice gives the same text.
    EXPECT_EQ(save(true), text);
    // Saved, opened again (its text kept) and saved again: one more saved
    // line, after an empty one, in the help block; nothing else changed.
    installSource(text);
    const std::string again = save(true);
    EXPECT_EQ(count(again, "Saved as OV file (default values are new)."), 2u) << again;
    std::string expected = text;
    const std::string line = "Saved as OV file (default values are new).\n";
    expected.insert(expected.find(line) + line.size(), "\n" + line);
    EXPECT_EQ(again, expected);
    installSource(again);
    EXPECT_EQ(count(save(true), "Saved as"), 3u);
}

TEST_F(Saving, SourceCopyRules) {
    struct Case {
        std::string source, expectedStart;
    } cases[] = {
        // A data block after CR LF loses both bytes, after LF only the LF.
        {"title \"T\"\r\ndata\r\n{@\r\nx=1;\r\n@}\r\nfigure \"F\"\r\n", "title \"T\"\r\nfigure \"F\"\r\n\ndata\n{@\n"},
        {"title \"T\"\n\ndata {@@}\nfigure \"F\"\n", "title \"T\"\n\nfigure \"F\"\n\ndata\n{@\n"},
        // A help block on one line gets no saved line.
        {"help {@ short help @}\ntitle \"T\"\n", "help {@ short help @}\ntitle \"T\"\n\ndata\n{@\n"},
        // "data" inside a function block is not a declaration.
        {"functions\n{@\ndata\n@}\n", "functions\n{@\ndata\n@}\n\ndata\n{@\n"},
        // In a comment or after a continuation it is no declaration either.
        {"title \"T\" % data\ncontents ...\n data\n", "title \"T\" % data\ncontents ...\n data\n\ndata\n{@\n"},
    };
    for (const Case& c : cases) {
        installSource(c.source);
        const std::string text = save(true);
        EXPECT_EQ(text.substr(0, c.expectedStart.size()), c.expectedStart) << c.source << "\n---\n" << text;
    }
}

TEST_F(Saving, DataFilesAndCharset) {
    std::string text = save(false);
    EXPECT_EQ(text.rfind("%OV demo.ov\n\na = [1.5,-2];\n", 0), 0u) << text;
    memory->charsetName = "macintosh";
    text = save(false);
    EXPECT_EQ(text.rfind("%OV demo.ov\n\n// charset=macintosh\na = ", 0), 0u) << text;
    text = save(true);
    EXPECT_EQ(text.rfind("// charset=macintosh\ntitle", 0), 0u) << text;
    memory->charsetName = nullptr;
    // No section, or no kept source for a whole file.
    EXPECT_EQ(orv::writeOVFile(&memory, id + 7, kSaveFd, false), orv::kOvNonexistentInstance);
    SectionWriter w;
    w.figure("Plot");
    install(w, "");
    EXPECT_EQ(orv::writeOVFile(&memory, id, kSaveFd, true), orv::kOvOVSrcNotAvailable);
    channel.text.clear();
    EXPECT_EQ(orv::writeOVFile(&memory, id, kSaveFd, false), 0);
    EXPECT_EQ(channel.text.rfind("a = ", 0), 0u) << channel.text;  // no name: no "%OV " line
}

TEST_F(Saving, WriteErrorsEndTheSave) {
    const std::string full = save(true);
    // Every point where the descriptor can refuse bytes: the save fails.
    for (int64_t cut : {int64_t(0), int64_t(10), int64_t(full.find("data\n{@")),
                        int64_t(full.find("a = ")), int64_t(full.find("_plots")),
                        int64_t(full.find("_plotparam")), int64_t(full.size()) - 2}) {
        channel.failAfter = cut;
        channel.text.clear();
        EXPECT_EQ(orv::writeOVFile(&memory, id, kSaveFd, true), zem::kErrIoErr) << cut;
    }
    channel.failAfter = -1;
    // The flush fails: so does the save.
    channel.failFlush = true;
    channel.text.clear();
    EXPECT_EQ(orv::writeOVFile(&memory, id, kSaveFd, true), zem::kErrIoErr);
    channel.failFlush = false;
    // Nothing left on the stack after a failure.
    const int64_t top = ctx()->descriptorTop;
    channel.failAfter = int64_t(full.find("_plotprops"));
    orv::writeOVFile(&memory, id, kSaveFd, true);
    EXPECT_EQ(ctx()->descriptorTop, top);
}

TEST_F(Saving, ASaveToAFullDeviceFails) {
    ASSERT_EQ(zem::registerBuiltinTable(ctx(), zem::fileBuiltinTable(), 0), 0);
    ASSERT_EQ(run("fd = fopen('/dev/full', 'w'); fprintf('%d', fd);"), 0) << ov_test::codeOutput();
    const int64_t fd = std::stoll(ov_test::codeOutput());
    ASSERT_GT(fd, 6);
    EXPECT_EQ(orv::writeOVFile(&memory, id, fd, true), zem::kErrIoErr);
    EXPECT_EQ(orv::writeOVFile(&memory, id, fd, false), zem::kErrIoErr);
    EXPECT_EQ(run("fclose(fd);"), 0);
}

}  // namespace
