// The layout builtins and the embedded streams, run as ZEM code in an
// instance's context.

#include "builtins/io/fd.h"
#include "engine/interp.h"
#include "layout_fixture.h"

namespace {

using ov_test::codeOutput;
using ov_test::OVLayoutTest;
using ov_test::SectionWriter;

// Installs one compiled section with the figures Alpha, Beta and Gamma, a language and four
// embedded texts, and then runs ZEM code against the instance. Results are checked in two ways:
// through what the code prints, and directly in the instance and subplot records that the builtins
// change.
class LayoutBuiltins : public OVLayoutTest {
protected:
    // Positions of the three figure records in the installed section, the values that figureIndex
    // is compared with.
    int64_t alpha = 0, beta = 0, gamma = 0;
    // The records must all be written before install takes the section, and code can run only
    // after enableCode, so the order of the steps counts.
    void SetUp() override {
        OVLayoutTest::SetUp();
        SectionWriter w;
        alpha = inSection(w.figure("Alpha"));
        w.draw();
        beta = inSection(w.figure("Beta"));
        w.draw();
        gamma = inSection(w.figure("Gamma"));
        w.draw();
        w.textRecord(16, "English;en");
        w.record(18, {});
        std::vector<int64_t> p;
        SectionWriter::text(p, "lines");
        // The length is given explicitly. The 9 bytes mix the three kinds of line end: CR after a,
        // and CR LF after b and c.
        SectionWriter::text(p, std::string("a\rb\r\nc\r\nd", 9));
        w.record(48, p);
        p.clear();
        SectionWriter::text(p, "crlf");
        SectionWriter::text(p, std::string("a\r\nb\rc", 6));
        w.record(48, p);
        p.clear();
        SectionWriter::text(p, "man");
        // Base64 text, which only a stream opened with the 'base64' option decodes.
        SectionWriter::text(p, "TWFu");
        w.record(48, p);
        p.clear();
        SectionWriter::text(p, "ten");
        SectionWriter::text(p, "0123456789");
        w.record(48, p);
        install(w);
        enableCode();
    }
    // For code that must succeed. Many tests compare it with a second out(...) whose code displays
    // the expected matrix, so the number format of disp does not matter.
    std::string out(const std::string& code) {
        const int rc = run(code);
        EXPECT_EQ(rc, 0) << code << "\n" << codeOutput();
        return codeOutput();
    }
};

TEST_F(LayoutBuiltins, SubplotsTextSetsTheGrid) {
    EXPECT_EQ(out("subplots(sprintf('Alpha\\tBeta\\nGamma'))"), "");
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 2);
    // Cells are numbered along the rows: the TAB puts Beta beside Alpha, and the newline puts
    // Gamma at index 2, the start of the second row.
    EXPECT_EQ(sub(0).figureIndex, alpha);
    EXPECT_EQ(sub(1).figureIndex, beta);
    EXPECT_EQ(sub(2).figureIndex, gamma);
    EXPECT_EQ(sub(3).figureIndex, -3);
    // The text read back names each cell of the grid, so the empty fourth cell shows as a TAB
    // after Gamma that the input did not have.
    EXPECT_EQ(out("t = subplots; disp(double(t))"), out("disp(double(sprintf('Alpha\\tBeta\\nGamma\\t')))"));
    // A cell the next text leaves out keeps nothing of its old figure.
    sub(3).handlers[orv::kHandlerMouseDown] = 40;
    out("subplots(sprintf('Beta\\tAlpha\\nGamma'))");
    EXPECT_EQ(sub(3).figureIndex, -3);
    // The handler 40 was put there by hand. Setting the grid again must reset it to -2, or an
    // empty cell would keep reacting with the code of an earlier figure.
    EXPECT_EQ(sub(3).handlers[orv::kHandlerMouseDown], -2);
    EXPECT_STREQ(sub(3).scale.title, "");
    EXPECT_STREQ(sub(0).scale.title, "Beta");
    // A label that no figure has: the undefined figure.
    out("subplots('Delta')");
    EXPECT_EQ(inst()->gridRows, 1);
    EXPECT_EQ(sub(0).figureIndex, -2);
    // 29 TABs: a 1 x 25 grid, the cells beyond it left alone.
    out("subplots(repmat(char(9), 1, 29))");
    EXPECT_EQ(inst()->gridRows, 1);
    // 29 TABs ask for 30 columns, but a record has room for 25 subplots.
    EXPECT_EQ(inst()->gridCols, 25);
    // The grid is stored in the layout variables.
    EXPECT_EQ(variable(orv::kVarPl).size(), 2u + 25 * 6);
    EXPECT_EQ(out("x = subplots('Beta'); disp(x)"), "Beta\n");
    inst()->figureEventRunning = 1;
    // The grid cannot be replaced while a figure event is running, since the handler may still be
    // using its subplot.
    EXPECT_EQ(run("subplots('Beta')"), zem::kErrBadContext);
}

TEST_F(LayoutBuiltins, SpringsPositionsAndSize) {
    // Values out of range are adjusted and not refused: the zeros become 0.5, while 0.3 and 2 both
    // become 1. The last element comes back as 0 although 1 was given.
    EXPECT_EQ(out("subplotspring([0 0 0.3 2 1 1]); disp(subplotspring)"),
              out("disp([0.5 0.5 1 1 1 0])"));
    EXPECT_EQ(inst()->freeLayout, 1);
    EXPECT_EQ(out("subplotpos([1 11 2 12]); disp(subplotpos)"), out("disp([1 11 2 12])"));
    // Positions are stored at 8 units each: 1 * 8 = 8 for the first, 12 * 8 = 96 for the last.
    EXPECT_DOUBLE_EQ(sub(0).scale.outerRect[0], 8);
    EXPECT_DOUBLE_EQ(sub(0).scale.outerRect[3], 96);
    EXPECT_EQ(run("subplotsize([0 5])"), zem::kErrBadArg);
    EXPECT_EQ(run("subplotsize([1 2 3])"), zem::kErrBadSize);
    EXPECT_EQ(out("subplotsize([]); disp(subplotsize)"), out("disp([100 75])"));
    // With two outputs the result is 800 and 600, not the 50 and 40 just set. These are kept in
    // nominalSize, where 50 * 8 = 400.
    EXPECT_EQ(out("subplotsize([50 40]); [w, h] = subplotsize; disp([w h])"), out("disp([800 600])"));
    EXPECT_DOUBLE_EQ(inst()->nominalSize[0], 400);
    EXPECT_EQ(run("subplotspring([1 1 1])"), zem::kErrBadSize);
    EXPECT_EQ(run("subplotspring('abc')"), zem::kErrWrongType);
}

TEST_F(LayoutBuiltins, PropertiesSynchronisationAndOverview) {
    out("subplots(sprintf('Alpha\\tBeta'))");
    // F 0x41: log x and log y; 0xc0: log y only; 0x80: dB y.
    struct Case {
        int F;
        int64_t flags;
    } cases[] = {{0x41, orv::kScaleLogX | orv::kScaleLogY}, {0xc0, orv::kScaleLogY}, {0x80, orv::kScaleDbY}};
    for (const Case& c : cases) {
        out("subplotprops([" + std::to_string(c.F) + " 0 0 0 0; 0 0 0 0 0])");
        // The mask leaves the bits for logarithmic and dB scales, so other flags of the scale
        // cannot disturb the comparison.
        EXPECT_EQ(sub(0).scale.scaleFlags & 0x13, c.flags) << c.F;
    }
    // What is read back is more than what was set: 32896 is 0x8080, the 0x80 of the last case with
    // 0x8000 added, and the second subplot, set to 0, gives 0x8000 alone. The elements are printed
    // row by row.
    EXPECT_EQ(out("p = subplotprops; fprintf('%g ', p)"), "32896 0 0 0 0 32768 0 0 0 0 ");
    EXPECT_EQ(run("subplotprops([], [2 zeros(1, 16)])"), 0);  // empty first: nothing
    // With a first matrix that is not empty the second one is read too, and its leading 2 is out
    // of range for two subplots.
    EXPECT_EQ(run("subplotprops([0 0 0 0 0; 0 0 0 0 0], [2 zeros(1, 16)])"), zem::kErrIndexOutOfRange);
    EXPECT_EQ(run("subplotprops(zeros(2, 6))"), zem::kErrBadSize);
    EXPECT_EQ(run("subplotprops('ab')"), zem::kErrWrongType);
    out("subplotprops([0 1 4 2 8; 0 0 0 0 0])");
    EXPECT_EQ(out("p = subplotprops; disp(p(1, 2:5))"), out("disp([1 4 2 8])"));
    // Rows [1 5] and [1 5]: x synchronised, the first scale copied.
    out("subplotsync([1 5; 1 5])");
    EXPECT_EQ(sub(1).syncMode, 2);
    EXPECT_EQ(sub(1).syncGroup, 5);
    // The copied x scale counts as set by the user, so it is not computed afresh from the second
    // figure's own data.
    EXPECT_EQ(sub(1).scale.axisMode[orv::kAxisX], orv::kAxisByUser);
    EXPECT_EQ(out("disp(subplotsync)"), out("disp([1 5; 1 5])"));
    out("subplotsync([])");
    EXPECT_EQ(out("fprintf('%d', isempty(subplotsync))"), "1");
    // scalesync of 1 and 3 with "x" on a 2 x 2 grid.
    out("subplots(sprintf('Alpha\\tBeta\\nGamma\\tAlpha'))");
    out("scalesync([1 3], 'x')");
    EXPECT_EQ(sub(0).syncMode, 2);
    EXPECT_EQ(sub(2).syncMode, 2);
    // Subplots are counted from 1 in ZEM code, so 1 and 3 are sub(0) and sub(2). The group number
    // is chosen by scalesync, hence only the equality is checked.
    EXPECT_EQ(sub(0).syncGroup, sub(2).syncGroup);
    EXPECT_EQ(sub(1).syncMode, 1);
    EXPECT_EQ(run("scalesync(1, 'z')"), zem::kErrUnknownOpt);
    EXPECT_EQ(run("scalesync(1.5)"), zem::kErrNonIntArg);
    // No subplot being drawn: 400.
    EXPECT_EQ(run("scaleoverview([1 2])"), zem::kErrBadContext);
    // Set by hand to pretend that the second subplot is being drawn, since scaleoverview acts on
    // that one. It is put back to -1 at the end.
    memory->plotWriteSubplot = 1;
    out("scaleoverview([1 2], 'x')");
    EXPECT_EQ(sub(1).scale.showsOverview, 1);
    EXPECT_DOUBLE_EQ(sub(1).scale.overviewRect[1], 2);
    EXPECT_EQ(run("scaleoverview([1 2 3])"), zem::kErrBadSize);
    memory->plotWriteSubplot = -1;
}

TEST_F(LayoutBuiltins, ParametersIdleStateAndLanguage) {
    out("subplots(sprintf('Alpha\\tBeta'))");
    out("subplotparam({7, 'x'})");
    EXPECT_EQ(out("p = subplotparam; fprintf('%g %s', p{1}, p{2})"), "7 x");
    // Called with an argument, idlestate sets the state and returns the new one, so both calls
    // give 0.
    EXPECT_EQ(out("fprintf('%d %d', idlestate(false), idlestate)"), "0 0");
    EXPECT_EQ(inst()->idleEnabled, 0);
    EXPECT_EQ(run("ovcurrentlanguage('Klingon')"), 10042);
    // The refused language leaves no current language behind; the failed call changed nothing.
    EXPECT_EQ(out("fprintf('%d', isempty(ovcurrentlanguage))"), "1");
    // The code is matched without regard to case: 'EN' finds the record "English;en", and the name
    // and code come back as written there.
    EXPECT_EQ(out("ovcurrentlanguage('EN'); [n, c] = ovcurrentlanguage; disp([n ' ' c])"), "English en\n");
    memory->handlerContext.instance = -1;
    // Names an instance that does not exist. The builtins report a bad context here and do not go
    // on to make a new figure, as they try to when both ids are -1.
    memory->currentInstance = 5;
    EXPECT_EQ(run("subplotprops"), zem::kErrBadContext);
    EXPECT_EQ(run("idlestate"), zem::kErrBadContext);
    memory->currentInstance = -1;
    EXPECT_EQ(run("subplotsync"), 10044);  // no host window for a new figure
}

TEST_F(LayoutBuiltins, EmbeddedTextStreams) {
    // CR, LF and CR LF all end lines.
    EXPECT_EQ(out("f = efopen('crlf'); disp(fgetl(f)); disp(fgetl(f)); disp(fgetl(f)); "
                  "fprintf('%d', isempty(fgetl(f))); fclose(f);"),
              "a\nb\nc\n1");
    EXPECT_EQ(out("f = efopen('lines', 'text'); a = fgetl(f); b = fgetl(f); c = fgetl(f); "
                  "d = fgetl(f); disp([a b c d]); fclose(f);"),
              "abcd\n");
    EXPECT_EQ(out("f = efopen('ten'); fread(f, 4); fprintf('%d', ftell(f)); fclose(f);"), "4");
    EXPECT_EQ(out("f = efopen('ten'); fseek(f, -3, 'eof'); disp(char(fread(f)')); fclose(f);"), "789\n");
    EXPECT_EQ(run("efopen('nothing')"), zem::kErrFileNotFound);
    EXPECT_EQ(run("efopen('ten', 'hex')"), zem::kErrUnknownOpt);
    EXPECT_EQ(run("efopen(3)"), zem::kErrWrongType);
    // Embedded texts can only be read, so writing is an input/output error although the stream is
    // open.
    EXPECT_EQ(run("f = efopen('ten'); fwrite(f, 65)"), zem::kErrIoErr);
    EXPECT_EQ(run("f = efopen('ten'); fclose(f); fclose(f)"), zem::kErrBadFileID);
}

TEST_F(LayoutBuiltins, EmbeddedBase64Streams) {
    // RFC 4648: "Man" is "TWFu".
    EXPECT_EQ(out("f = efopen('man', 'base64'); x = fread(f); fprintf('%g;', x); fprintf('%d %d ', size(x)); "
                  "fprintf('%d ', ftell(f)); fseek(f, 1, 'bof'); fprintf('%d ', fread(f, 1)); "
                  "fprintf('%d', feof(f)); fclose(f);"),
              "77;97;110;3 1 3 97 0");
    // Counting back from the end also uses the decoded length, so -1 lands on 110.
    EXPECT_EQ(out("f = efopen('man', 'base64'); fseek(f, -1, 'eof'); fprintf('%d', fread(f, 1)); fclose(f);"),
              "110");
}

TEST_F(LayoutBuiltins, ThirtyTwoStreamsAtMost) {
    EXPECT_EQ(run("for k = 1:32, f(k) = efopen('ten'); end"), 0) << codeOutput();
    EXPECT_EQ(run("efopen('ten')"), zem::kErrTooManyOpenFiles);
    EXPECT_EQ(run("fclose('all')"), 0) << codeOutput();
    // Closing them all frees the places, so a new stream can be opened again.
    EXPECT_EQ(run("g = efopen('ten');"), 0);
}

TEST_F(LayoutBuiltins, StreamsReadFromTheInstanceThatOpenedThem) {
    ASSERT_EQ(run("f = efopen('crlf');"), 0);
    // Another instance becomes current: the stream still reads its opener's text.
    int64_t other = -1;
    ASSERT_EQ(orv::createInstance(&memory, &other), 0);
    // Changes only the context in which code runs. The stream must have stored the id of its
    // opener, since this instance has no text named crlf.
    memory->handlerContext.instance = other;
    EXPECT_EQ(out("disp(fgetl(f))"), "a\n");
    memory->handlerContext.instance = id;
    // Once the opener's section is gone: 10043.
    memory->declUsed = 0;
    // Sets the used size of the declarations to 0, which takes away the text behind the open
    // stream. The read then fails with 10043 and does not use leftover bytes.
    EXPECT_EQ(run("fgetl(f)"), 10043);
}

TEST_F(LayoutBuiltins, SandboxedCodeReadsOnlyTheStreamsItOpened) {
    ASSERT_EQ(run("f = efopen('ten'); fprintf('%d', f);"), 0);
    // The number of a stream opened outside the sandbox, taken from the printed output for use in
    // the direct calls below.
    const int64_t outside = std::stoll(codeOutput());
    // Looked up in the builtin table and called directly, because the call has to happen inside a
    // frame that this test builds itself. The table ends with an empty name.
    zem::BuiltinFn efopen = nullptr;
    for (const zem::BuiltinRecord* r = orv::layoutBuiltinTable(); r->name[0] != 0; ++r)
        if (std::string(r->name) == "efopen") efopen = reinterpret_cast<zem::BuiltinFn>(r->function);
    ASSERT_NE(efopen, nullptr);
    ASSERT_EQ(zem::enterFunction(ctx(), nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
    // Must be set before efopen is called, as the stream is marked by the sandbox state of the
    // frame that opens it.
    zem::currentFrame(ctx())[zem::kFrameSandbox] = 1;
    ASSERT_EQ(zem::pushCString(ctx(), -1, "ten"), 0);
    ASSERT_EQ(efopen(ctx(), 1, 1, reinterpret_cast<intptr_t>(&memory->handlerContext)), 0);
    double fd = 0;
    ASSERT_EQ(zem::popRealScalar(ctx(), &fd), 0);
    char buffer[8];
    int64_t n = 0;
    EXPECT_EQ(zem::readFromFd(ctx(), int64_t(fd), buffer, 4, 0, &n), 0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "0123");
    EXPECT_EQ(zem::readFromFd(ctx(), outside, buffer, 4, 0, &n), zem::kErrSecViolation);
    // Removes the sandboxed frame, so the reads that follow run with the rights of the outer code.
    zem::unwindFrames(ctx(), 0);
    // Code outside the sandbox reads both.
    EXPECT_EQ(zem::readFromFd(ctx(), outside, buffer, 4, 0, &n), 0);
    EXPECT_EQ(zem::readFromFd(ctx(), int64_t(fd), buffer, 4, 0, &n), 0);
    // Reading goes on at position 4, where the sandboxed read of "0123" stopped, so both sides
    // share one position per stream.
    EXPECT_EQ(std::string(buffer, size_t(n)), "4567");
}

}  // namespace
