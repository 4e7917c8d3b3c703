// Handler dispatch: make handlers and the invalidation of derived
// variables, output assignment (instance variables, _msg, _idlerate),
// cancel, and the export of exchanged data into a buffer, also when the
// block grows while the handler runs.

#include "tests/ov/ov_runtime_fixture.h"

#include "figures/plot_memory.h"
#include "ov/plot_list.h"

namespace {

using ovd_test::hostLog;

// Runs handlers of an instance and checks where their results go. addHandler stores the inputs,
// outputs and source of a handler and returns the position that runAt takes, and a HandlerCall
// carries the details of one run, such as its name, buffer and retry flag. Outputs end in instance
// variables, the status text, the idle settings or a buffer; a cancelled or failed run leaves its
// variables empty. hostLog collects messages, status lines and the block size, and memory holds
// state that outlasts a run, such as handlerRunning.
class Dispatch : public ovd_test::Runtime {};

TEST_F(Dispatch, MakeHandlerRecomputesAfterItsInputChanges) {
    const int64_t id = newInstance({"x", "y", "z"});
    // Not run by the test itself: reading y while it is empty is what starts this handler.
    const int64_t make = addHandler(id, orv::kDeclMake, {}, {"y"}, "2*x");
    const int64_t setX = addHandler(id, orv::kDeclInit, {}, {"x"}, "3");
    const int64_t readY = addHandler(id, orv::kDeclDraw, {}, {"z"}, "1 + y");
    ASSERT_GE(make, 0);
    orv::HandlerCall call;
    call.name = "init";
    ASSERT_EQ(runAt(id, setX, call), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "x"), "3");
    EXPECT_EQ(valueOf(id, "y"), "empty");
    ASSERT_EQ(runAt(id, readY), 0) << hostLog().err;
    // The read of y ran the make handler first, so y is 2 * 3 = 6 and z is 1 + 6 = 7.
    EXPECT_EQ(valueOf(id, "y"), "6");
    EXPECT_EQ(valueOf(id, "z"), "7");
    // A new x empties y again; the next reader of y runs the make handler.
    const int64_t setX2 = addHandler(id, orv::kDeclInit, {}, {"x"}, "10");
    ASSERT_EQ(runAt(id, setX2), 0);
    EXPECT_EQ(valueOf(id, "y"), "empty");
    ASSERT_EQ(runAt(id, readY), 0);
    EXPECT_EQ(valueOf(id, "z"), "21");
}

TEST_F(Dispatch, OutputsGoToVariablesAndStatusText) {
    ASSERT_EQ(run("function [p, q] = two()\n p = 5; q = sprintf('first\\nsecond'); end"), 0)
        << hostLog().err;
    const int64_t id = newInstance({"a"});
    // Results go to outputs by position, p to a and q to _msg, of which the status shows the first
    // line.
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"a", "_msg"}, "two()");
    ASSERT_EQ(runAt(id, h), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "a"), "5");
    ASSERT_EQ(hostLog().status.size(), 1u);
    EXPECT_EQ(hostLog().status[0], "first");
    EXPECT_EQ(orv::findInstance(memory, id)->statusShown, 1);
}

TEST_F(Dispatch, IdleRateOutputs) {
    const int64_t id = newInstance({});
    struct Case {
        const char* output;
        const char* value;
        int64_t mode;
        double next;
    } cases[] = {
        {"_idlerate", "0.25", 1, 0.25},
        {"_idleamount", "0.5", 2, 0.5},
        {"_idlerate", "[]", 0, 0},  // empty: nothing changes
    };
    for (const Case& c : cases) {
        // Both start from 0 so that the empty case can show that nothing was written.
        orv::OVInstance* r = orv::findInstance(memory, id);
        r->idleRateMode = 0;
        r->idleNext = 0;
        const int64_t h = addHandler(id, orv::kDeclIdle, {}, {c.output}, c.value);
        ASSERT_EQ(runAt(id, h), 0) << c.output << " " << c.value;
        // Looked up again, as a run may grow the block and move the record.
        r = orv::findInstance(memory, id);
        EXPECT_EQ(r->idleRateMode, c.mode) << c.value;
        EXPECT_EQ(r->idleNext, c.next) << c.value;
    }
}

TEST_F(Dispatch, CancelLeavesOutputsUnassigned) {
    ASSERT_EQ(run("function v = stop()\n v = 1; cancel; end"), 0) << hostLog().err;
    ASSERT_EQ(run("function v = quietstop()\n v = 1; cancel(false); end"), 0);
    const int64_t id = newInstance({"a"});
    const int64_t h1 = addHandler(id, orv::kDeclDraw, {}, {"a"}, "stop()");
    const int64_t h2 = addHandler(id, orv::kDeclDraw, {}, {"a"}, "quietstop()");
    // A plain cancel reaches the caller as a code, cancel(false) as success; neither writes an
    // error text.
    EXPECT_EQ(runAt(id, h1), orv::kOvCancelled);
    EXPECT_EQ(valueOf(id, "a"), "empty");
    EXPECT_EQ(runAt(id, h2), 0);
    EXPECT_EQ(valueOf(id, "a"), "empty");
    // A mark left at 1 would make the next handler be refused as nested.
    EXPECT_EQ(memory->handlerRunning, 0);
    EXPECT_EQ(hostLog().err, "");
}

TEST_F(Dispatch, FailingHandlerIsReportedWithItsName) {
    ASSERT_EQ(run("function v = boom()\n error('boom'); end"), 0);
    const int64_t id = newInstance({"a"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"a"}, "boom()");
    orv::HandlerCall call;
    call.name = "draw";
    EXPECT_NE(runAt(id, h, call), 0);
    EXPECT_NE(hostLog().err.find("boom"), std::string::npos) << hostLog().err;
    EXPECT_NE(hostLog().err.find("in draw handler\n"), std::string::npos) << hostLog().err;
    EXPECT_EQ(valueOf(id, "a"), "empty");
}

TEST_F(Dispatch, ExportWritesHeaderLinkAndDump) {
    ASSERT_EQ(run("function [t, d] = exp()\n t = 'matrix'; d = [1,2;3,4]; end"), 0);
    // With 2, lines end in CR LF, as the expected header shows.
    memory->lineEnd = 2;
    int64_t id = -1;
    for (int k = 0; k < 8; ++k) id = newInstance({});
    ASSERT_EQ(id, 7);
    // An export record: its label, then the handler.
    const int64_t h = addHandler(id, orv::kDeclExport, {}, {"_xdatatype", "_xdata"}, "exp()", "Matrix");
    uint8_t buffer[400] = {};
    int64_t length = -1;
    orv::HandlerCall call;
    // The link line holds the instance id and this index in two digits each, 7 and 3 giving 07 03;
    // the quoted word comes from _xdatatype.
    call.exportIndex = 3;
    call.buffer = buffer;
    call.size = int64_t(sizeof buffer);
    call.outLength = &length;
    ASSERT_EQ(runAt(id, h, call), 0) << hostLog().err;
    const std::string text(reinterpret_cast<char*>(buffer), size_t(length));
    const std::string head = "%OV xdata \"matrix\"\r\n%OV link 07 03\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    // The rest is source text that evaluates back to the value.
    std::string rest = text.substr(head.size());
    EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // Reading the text back skips the header lines for the value and takes the type from the first
    // of them.
    ASSERT_EQ(orv::pushXData(&memory, orv::kVarXData, bytes, int64_t(text.size())), 0) << text;
    EXPECT_EQ(popShown(), "1 2 3 4");
    ASSERT_EQ(orv::pushXData(&memory, orv::kVarXDataType, bytes, int64_t(text.size())), 0);
    EXPECT_EQ(popShown(), "'matrix'");
}

TEST_F(Dispatch, PlainExportOfARow) {
    const int64_t id = newInstance({});
    // This run has neither a type output nor an export index, and no header is written: the
    // numbers have a tab between them and one line end, 4 bytes.
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"_xdata"}, "[1,2]");
    uint8_t buffer[100] = {};
    int64_t length = -1;
    orv::HandlerCall call;
    call.buffer = buffer;
    call.size = int64_t(sizeof buffer);
    call.outLength = &length;
    ASSERT_EQ(runAt(id, h, call), 0) << hostLog().err;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size_t(length)), "1\t2\n");
}

// The export buffer in free plot memory is located when the outputs are
// written: a handler that overflows the engine, grows the block and runs
// again still writes where the buffer now lies.
TEST_F(Dispatch, ExportIntoPlotMemoryAfterGrowth) {
    // The result is small but comes from a row of 250000 elements, 2000000 bytes as doubles, too
    // much for the engine at first.
    ASSERT_EQ(run("function d = big()\n z = zeros(1, 250000); d = [1, 2] + 0*z(1:2); end"), 0);
    const int64_t id = newInstance({});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"_xdata"}, "big()");
    int64_t length = -1;
    orv::HandlerCall call;
    // Allows a second run after the block has grown; otherwise the call would return the overflow
    // code.
    call.retry = true;
    call.exportToPlotScratch = true;
    call.outLength = &length;
    const int64_t before = hostLog().size;
    ASSERT_EQ(runAt(id, h, call), 0) << hostLog().err;
    EXPECT_GT(hostLog().size, before);
    double* area = nullptr;
    int64_t bytes = 0;
    // Has to follow the run, since growth changes where the free area lies.
    orv::largestFreePlotArea(orv::plotMemoryOf(memory), &area, &bytes);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 4), "1\t2\n");
}

// A handler that overflows without the retry flag grows the block for the
// next event and does not run again.
TEST_F(Dispatch, OverflowingHandlerGrowsTheBlockOnce) {
    // Each run prints a line of its own, so the log tells how often the handler started.
    ASSERT_EQ(run("function d = huge()\n disp('ran'); z = zeros(1, 250000); d = z(1); end"), 0);
    const int64_t id = newInstance({"x"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"x"}, "huge()");
    hostLog().err.clear();
    const int64_t before = hostLog().size;
    const int rc = runAt(id, h);
    EXPECT_TRUE(orv::isOVOverflowCode(rc)) << rc;
    EXPECT_GT(hostLog().size, before);
    const std::string& log = hostLog().err;
    const size_t ran = log.find("ran\n");
    ASSERT_NE(ran, std::string::npos) << log;
    EXPECT_EQ(log.find("ran\n", ran + 1), std::string::npos) << log;
    EXPECT_NE(log.find("OV memory expanded to"), std::string::npos) << log;
}

TEST_F(Dispatch, ImportedDataIsReadAsSafeCode) {
    // Text without a header line is the value itself, of type text. Behind a header the rest is
    // evaluated and must give one value, so 1, 2 fails; findstr is refused here although other
    // handlers may call it. The type can be read even if the value fails.
    struct Case {
        const char* text;
        int rc;
        const char* value;
        const char* type;
    } cases[] = {
        {"plain words", 0, "'plain words'", "'text'"},
        {"%OV xdata \"pair\"\n%OV link 01 02\n[5, 6]", 0, "5 6", "'pair'"},
        {"%OV xdata \"two\"\n1, 2", zem::kErrTooManyArgin, "", "'two'"},
        {"%OV xdata \"unsafe\"\nfindstr('ab', 'b')", zem::kErrBadArg, "", "'unsafe'"},
    };
    for (const Case& c : cases) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.text);
        const int64_t n = int64_t(std::strlen(c.text));
        // A successful push is undone by popShown, so the descriptor top must be back here after
        // success and failure alike.
        const int64_t top = ctx()->descriptorTop;
        ASSERT_EQ(orv::pushXData(&memory, orv::kVarXData, bytes, n), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(popShown(), c.value) << c.text;
        }
        EXPECT_EQ(ctx()->descriptorTop, top) << c.text;
        ASSERT_EQ(orv::pushXData(&memory, orv::kVarXDataType, bytes, n), 0);
        EXPECT_EQ(popShown(), c.type);
    }
}

}  // namespace

namespace {

// Global because the two callbacks are not given the test object; refs serves as clock storage,
// and its addresses tell the clocks apart.
struct ProgressLog {
    std::vector<std::string> calls;
    int64_t refs[4] = {};
};
ProgressLog gProgress;

// Replaces real time: the clock at refs[2] reads 1 second and the others 0, so the reports have
// fixed numbers.
double progressClock(void* state, uint8_t, uint8_t, intptr_t) {
    return state == &gProgress.refs[2] ? 1.0 : 0.0;
}

void recordProgress(uint8_t running, double seconds, double value, intptr_t) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %g %g", int(running), seconds, value);
    gProgress.calls.push_back(text);
}

TEST_F(Dispatch, LongHandlerReportsItsProgress) {
    ASSERT_EQ(run("function v = work()\n progress(0.5); s = 0; for k = 1:3000000, s = s + 1; end; v = s; end"), 0);
    const int64_t id = newInstance({"a"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"a"}, "work()");
    gProgress = ProgressLog{};
    memory->clockCallback = progressClock;
    memory->clockRefs = gProgress.refs;
    // The stride of 8 bytes equals the size of an element of refs, so clock 2 lies at byte 16,
    // which is refs[2].
    memory->clockStride = 8;
    memory->progress = recordProgress;
    ASSERT_EQ(runAt(id, h), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "a"), "3e+06");
    ASSERT_GE(gProgress.calls.size(), 2u);
    // Running, seconds, value: 1 second from the fake clock and 0.5 from the handler. The last
    // report has running 0 and value -1.
    EXPECT_EQ(gProgress.calls.front(), "1 1 0.5");
    EXPECT_EQ(gProgress.calls.back(), "0 0 -1");
}

TEST_F(Dispatch, AbortCheckStopsALongHandler) {
    // The loop has no exit of its own; the abort check, true at each call, is what stops it.
    ASSERT_EQ(run("function v = forever()\n v = 0; while true, v = v + 1; end; end"), 0);
    const int64_t id = newInstance({"a"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"a"}, "forever()");
    memory->abortCheck = [](intptr_t) { return true; };
    orv::HandlerCall call;
    call.name = "draw";
    EXPECT_EQ(runAt(id, h, call), zem::kRunSuspended);
    EXPECT_NE(hostLog().err.find("in draw handler"), std::string::npos) << hostLog().err;
    EXPECT_EQ(valueOf(id, "a"), "empty");
    EXPECT_EQ(memory->handlerRunning, 0);
    EXPECT_EQ(ctx()->frameIndex, 0);
}

TEST_F(Dispatch, SandboxedInstanceRunsItsHandlersSandboxed) {
    const int64_t id = newInstance({"a"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"a"}, "findstr('abcb', 'b')");
    ASSERT_EQ(runAt(id, h), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "a"), "2 4");
    // The flag acts at run time: the same record that gave 2 4 is now refused.
    ASSERT_EQ(orv::setInstanceSandbox(memory, id, true), 0);
    EXPECT_EQ(runAt(id, h), zem::kErrSecViolation);
}

TEST_F(Dispatch, HandlersDoNotNest) {
    const int64_t id = newInstance({"a"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"a"}, "1");
    // Poses as a running handler; the new one is turned away before it assigns.
    memory->handlerRunning = 1;
    EXPECT_EQ(runAt(id, h), orv::kOvCancelled);
    EXPECT_EQ(valueOf(id, "a"), "empty");
    memory->handlerRunning = 0;
}

}  // namespace

namespace {

// An import handler reads the pasted data through _xdata and _xdatatype.
TEST_F(Dispatch, ImportHandlerReadsThePastedData) {
    ASSERT_EQ(run("function [v, t] = take()\n v = _xdata; t = _xdatatype; end"), 0);
    const int64_t id = newInstance({"v", "t"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"v", "t"}, "take()");
    struct Case {
        const char* data;
        const char* value;
        const char* type;
    } cases[] = {
        {"%OV xdata \"row\"\r\n%OV link 01 02\r\n[7, 8]", "7 8", "'row'"},
        {"just text", "'just text'", "'text'"},
    };
    for (const Case& c : cases) {
        // The call takes writable bytes, so the literal is copied; the copy must live until the
        // run ends.
        std::string data = c.data;
        orv::HandlerCall call;
        call.buffer = reinterpret_cast<uint8_t*>(data.data());
        call.size = int64_t(data.size());
        ASSERT_EQ(runAt(id, h, call), 0) << c.data << "\n" << hostLog().err;
        EXPECT_EQ(valueOf(id, "v"), c.value);
        EXPECT_EQ(valueOf(id, "t"), c.type);
        // The data are gone from the hit record after the handler.
        EXPECT_EQ(memory->hitRecord.event, 0);
    }
}

}  // namespace
