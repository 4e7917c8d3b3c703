// Instance lifecycle: initialisation and its failure, redraws with draw
// handlers, keydown handlers and the built-in keys, idle scheduling with a
// fake clock, watch handlers; command execution with console input.

#include "tests/ov/ov_runtime_fixture.h"

#include "figures/plot_memory.h"
#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"

namespace {

using ovd_test::hostLog;

// Builds OV instances record by record and drives them through initialisation, redraw, keys, idle
// time, watches and closing. A test creates an instance, appends its declarations, calls
// initInstance and then the runtime function it is about. Results are read from variable values,
// from flags in the instance record and from the host log. Records are appended in order, so a
// figure's handlers have to follow it. The idle and command tests install plain functions as clock
// and abort callbacks, which take their settings from the globals gClock and gAbortChecks.
class Lifecycle : public ovd_test::Runtime {
protected:
    // The id goes unused because the append call takes no instance: the record joins the
    // declarations written last, so the figure belongs to the newest instance. Subtract the
    // section header from the returned position to compare it with figureIndex.
    int64_t figure(int64_t id, const char* label) {
        (void)id;
        int64_t pos = 0;
        EXPECT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, label, int64_t(std::strlen(label)), &pos), 0);
        return pos;
    }
    // The key travels as the label of the handler, and an empty one stands for any key. The value
    // that call leaves in v tells which handler ran.
    int64_t keydown(int64_t id, const char* key, const char* call) {
        return addHandler(id, orv::kDeclKeyDown, {}, {"v"}, call, key);
    }
};

TEST_F(Lifecycle, KeydownChoosesItsKeyThenTheAnyKeyHandler) {
    const int64_t id = newInstance({"v"});
    keydown(id, "a", "1");
    keydown(id, "", "2");
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, 'a'), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "v"), "1");
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, 'b'), 0);
    EXPECT_EQ(valueOf(id, "v"), "2");
    // Each key pushed an undo level: undo brings the first value back.
    EXPECT_EQ(valueOf(id, "v", 1), "1");
    EXPECT_NE(orv::findInstance(memory, id)->flags & orv::kInstVariablesChanged, 0);
}

// Both handlers accept any key, so only the order of their declarations decides between them.
TEST_F(Lifecycle, LaterAnyKeyHandlerWins) {
    const int64_t id = newInstance({"v"});
    keydown(id, "", "1");
    keydown(id, "", "2");
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, 'x'), 0);
    EXPECT_EQ(valueOf(id, "v"), "2");
}

// C3 A9 decodes to (3 << 6) + 0x29 = 0xE9. The separately encoded halves D83D and DE00 are joined
// to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Empty text gives -1, which no code point can equal.
TEST_F(Lifecycle, KeyTextCodePoints) {
    struct Case {
        const char* text;
        int64_t code;
    } cases[] = {
        {"a", 'a'},
        {"\xC3\xA9", 0xE9},
        {"\xEF\x9C\x80", 0xF700},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xED\xA0\xBD\xED\xB8\x80", 0x1F600},  // a surrogate pair, each half encoded
        {"\xED\xA0\xBDx", 0xFFFD},               // an unpaired high surrogate
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::keyTextCodePoint(c.text, int64_t(std::strlen(c.text))), c.code) << c.text;
    }
}

// The first call answers with the handler's own error and the failure is remembered, so later
// calls answer kOvInitInstanceFailed. resetInstance runs the init handler again, which is why the
// original code and a fresh message in the emptied log come back.
TEST_F(Lifecycle, FailedInitAnswers10063UntilReset) {
    ASSERT_EQ(run("function v = bad()\n error('no start'); end"), 0);
    const int64_t id = newInstance({"v"});
    addHandler(id, orv::kDeclInit, {}, {"v"}, "bad()");
    const int first = orv::initInstance(&memory, id);
    EXPECT_NE(first, 0);
    EXPECT_NE(first, orv::kOvInitInstanceFailed);
    EXPECT_NE(hostLog().err.find("in init handler"), std::string::npos) << hostLog().err;
    EXPECT_EQ(orv::initInstance(&memory, id), orv::kOvInitInstanceFailed);
    EXPECT_EQ(orv::initInstance(&memory, id), orv::kOvInitInstanceFailed);
    hostLog().err.clear();
    EXPECT_EQ(orv::resetInstance(&memory, id), first);
    EXPECT_NE(hostLog().err.find("in init handler"), std::string::npos);
    EXPECT_EQ(orv::findInstance(memory, id)->idleState, 0);
}

// initInstance includes a first redraw, so the draw handler has run although the test never calls
// redrawInstance.
TEST_F(Lifecycle, RedrawRunsTheDrawHandlerOfEachSubplot) {
    const int64_t id = newInstance({"v", "n"});
    figure(id, "First");
    addHandler(id, orv::kDeclDraw, {}, {"v"}, "_event");
    addHandler(id, orv::kDeclInit, {}, {"n"}, "0");
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "v"), "'draw'");
    const orv::OVInstance* r = orv::findInstance(memory, id);
    EXPECT_EQ(r->initialized, 1);
    EXPECT_NE(r->flags & orv::kInstRepaint, 0);
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
    // The handler draws nothing, which leaves a single record of four head words and one payload
    // word.
    ASSERT_EQ(length, 5);
    EXPECT_EQ(data[0], 82);
    EXPECT_EQ(data[4], 0);
    // Outside the handler the event is gone.
    EXPECT_EQ(memory->hitRecord.event, 0);
}

// No keydown handler is declared, so the built-in keys act. From One, + shows Two, the second +
// wraps to One, and - wraps back to Two. The expected values subtract the header because
// figureIndex counts from the start of the section.
TEST_F(Lifecycle, PlusAndMinusStepThroughTheFigures) {
    const int64_t id = newInstance({"v"});
    const int64_t start = 0;
    (void)start;
    const int64_t f1 = figure(id, "One");
    addHandler(id, orv::kDeclDraw, {}, {"v"}, "1");
    const int64_t f2 = figure(id, "Two");
    addHandler(id, orv::kDeclDraw, {}, {"v"}, "2");
    // A menu after the last figure: "+" wraps past it to the first figure.
    addHandler(id, orv::kDeclMenu, {}, {"v"}, "3", "Settings");
    int64_t header = 0;
    ASSERT_EQ(orv::findDeclarationSection(memory, id, &header), 0);
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    auto shown = [&] { return orv::findInstance(memory, id)->subplots[0].figureIndex; };
    EXPECT_EQ(shown(), f1 - header);
    EXPECT_EQ(valueOf(id, "v"), "1");
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, '+'), 0);
    EXPECT_EQ(shown(), f2 - header);
    EXPECT_EQ(valueOf(id, "v"), "2");
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, '+'), 0);
    EXPECT_EQ(shown(), f1 - header);
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, '-'), 0);
    EXPECT_EQ(shown(), f2 - header);
    EXPECT_EQ(orv::runKeyboardShortcut(&memory, id, 'q'), orv::kOvUndefElement);
    ASSERT_EQ(orv::runKeydownHandler(&memory, id, '3'), 0);
    EXPECT_EQ(memory->actionMode, 3);
}

// The runtime's clock for the idle tests: reference 0 reads `now`,
// reference 1 (process time of the handler) `used`.
struct FakeClock {
    double now = 0;
    double used = 0;
    // Only the addresses matter: fakeClock tells the references apart by them. A clockStride of 8
    // bytes is the size of one element, so reference 1 lies at refs[1].
    int64_t refs[4] = {};
};
FakeClock gClock;

// Restarting reference 1 answers 0 and a later read answers used, so the handler appears to run
// for exactly the time a test chose. Time stands still otherwise.
double fakeClock(void* state, uint8_t, uint8_t restart, intptr_t) {
    if (state == &gClock.refs[0]) return gClock.now;
    if (state == &gClock.refs[1]) return restart ? 0 : gClock.used;
    return 0;
}

// The next run is due after the handler's time divided by 0.9, held between 0.001 and 10 seconds.
// 0.045 / 0.9 = 0.05 gives 100.05, 20 / 0.9 is about 22.2 and is cut to 10, and 0 is raised to
// 0.001.
TEST_F(Lifecycle, IdleHandlerIsDueAfterItsShareOfTime) {
    const int64_t id = newInstance({"v"});
    addHandler(id, orv::kDeclIdle, {}, {"v"}, "1");
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    memory->clockCallback = fakeClock;
    memory->clockRefs = gClock.refs;
    memory->clockStride = 8;
    struct Case {
        double now, used, next;
    } cases[] = {
        {100, 0.045, 100.05},  // t / 0.9
        {200, 20, 210},        // at most 10 s
        {300, 0, 300.001},     // at least the shortest period
    };
    for (const Case& c : cases) {
        gClock.now = c.now;
        gClock.used = c.used;
        // A due time in the past lets the handler run whatever the case before left here.
        orv::findInstance(memory, id)->idleNext = -1;
        ASSERT_EQ(orv::runIdleHandler(&memory, id, false), 0) << hostLog().err;
        EXPECT_NEAR(orv::findInstance(memory, id)->idleNext, c.next, 1e-9) << c.used;
        EXPECT_EQ(orv::findInstance(memory, id)->idleLast, c.now);
    }
    // Not yet due.
    gClock.now = 300.0005;
    EXPECT_EQ(orv::runIdleHandler(&memory, id, false), orv::kOvNotNow);
}

// The assigned rate replaces the one derived from the handler's time, which would be 3 / 0.9,
// about 3.33 seconds. The lower limit still applies: 0.0001 becomes 0.001.
TEST_F(Lifecycle, IdleRateAssignedByTheHandler) {
    const int64_t id = newInstance({});
    addHandler(id, orv::kDeclIdle, {}, {"_idlerate"}, "0.0001");
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    memory->clockCallback = fakeClock;
    memory->clockRefs = gClock.refs;
    memory->clockStride = 8;
    gClock.now = 50;
    gClock.used = 3;
    ASSERT_EQ(orv::runIdleHandler(&memory, id, false), 0);
    EXPECT_NEAR(orv::findInstance(memory, id)->idleNext, 50.001, 1e-9);
}

// The answer is kOvUndefElement both when the handler is held back and after it has run, so only
// the value of w tells the two apart.
TEST_F(Lifecycle, WatchHandlersRunWhenTheirVariablesHoldValues) {
    const int64_t id = newInstance({"a", "b", "w"});
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    const int64_t a = variableId("a");
    addHandler(id, orv::kDeclWatch, {1, a}, {"w"}, "5");
    EXPECT_EQ(orv::runWatchHandlers(&memory, id), orv::kOvUndefElement);
    EXPECT_EQ(valueOf(id, "w"), "empty");
    // Appended after initInstance, so this init handler has not run yet; runAt runs it by its
    // position to give a its value.
    const int64_t setA = addHandler(id, orv::kDeclInit, {}, {"a"}, "1");
    ASSERT_EQ(runAt(id, setA), 0);
    EXPECT_EQ(orv::runWatchHandlers(&memory, id), orv::kOvUndefElement);
    EXPECT_EQ(valueOf(id, "w"), "5");
}

// The output of disp arrives in the host's error log. After the close, both the instance record
// and its declaration section must be gone.
TEST_F(Lifecycle, CloseRunsTerminateHandlersAndRemovesTheSection) {
    ASSERT_EQ(run("function v = bye()\n disp('bye'); v = 1; end"), 0);
    const int64_t id = newInstance({"v"});
    addHandler(id, orv::kDeclTerminate, {}, {"v"}, "bye()");
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    hostLog().err.clear();
    ASSERT_EQ(orv::closeInstance(&memory, id), 0);
    EXPECT_EQ(hostLog().err, "bye\n");
    EXPECT_EQ(orv::findInstance(memory, id), nullptr);
    int64_t header = 0;
    EXPECT_EQ(orv::findDeclarationSection(memory, id, &header), orv::kOvNonexistentInstance);
}

class Commands : public ovd_test::Runtime {
protected:
    // The base SetUp comes first because the console input functions are registered in the context
    // it provides. The tests that call fgetl(0) rely on this table.
    void SetUp() override {
        Runtime::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::consoleInputTable(), 1), 0);
    }
    void figure(const char* label) {
        int64_t pos = 0;
        EXPECT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, label, int64_t(std::strlen(label)), &pos), 0);
    }
    int command(const std::string& text) {
        return orv::executeCommand(&memory, text.c_str(), int64_t(text.size()));
    }
};

// The runtime's abort check: counts its calls and answers true from the
// call numbered stopAt on (0: never).
struct AbortCheckLog {
    int64_t calls = 0;
    int64_t stopAt = 0;
};
AbortCheckLog gAbortChecks;
// Counting comes before the comparison, so stopAt = 3 answers false twice and true from the third
// call on. The counters are global, so a test resets them before it installs the callback.
bool countedAbortCheck(intptr_t) {
    ++gAbortChecks.calls;
    return gAbortChecks.stopAt > 0 && gAbortChecks.calls >= gAbortChecks.stopAt;
}

// The sum is 200000 * 200001 / 2 = 20000100000, which a double holds exactly. At most 2000 checks
// means at least 100 iterations between checks on average.
TEST_F(Commands, LongLoopReturnsToTheHostInSlicesNotPerIteration) {
    gAbortChecks = AbortCheckLog{};
    memory->abortCheck = countedAbortCheck;
    EXPECT_EQ(command("k = 0; for j = 1:200000, k = k + j; end, disp(k == 20000100000)"), 0)
        << hostLog().err;
    EXPECT_EQ(hostLog().err, "true\n");
    // The host regains control now and then, far less often than once per
    // iteration.
    EXPECT_GE(gAbortChecks.calls, 1);
    EXPECT_LE(gAbortChecks.calls, 2000);
    memory->abortCheck = nullptr;
}

// The loop ends only through the third check, and the count stays at 3 because nothing asks again
// after the halt. Frame index 0 shows that the call frames are unwound, while k keeps its value
// for the next command.
TEST_F(Commands, AbortCheckStopsALongCommand) {
    gAbortChecks = AbortCheckLog{};
    gAbortChecks.stopAt = 3;
    memory->abortCheck = countedAbortCheck;
    EXPECT_EQ(command("k = 0; while true, k = k + 1; end"), zem::kRunHalted);
    EXPECT_EQ(gAbortChecks.calls, 3);
    EXPECT_NE(hostLog().err.find("Execution halted"), std::string::npos) << hostLog().err;
    EXPECT_EQ(ctx()->frameIndex, 0);
    // The next command runs.
    gAbortChecks.stopAt = 0;
    hostLog().err.clear();
    EXPECT_EQ(command("disp(k > 1000)"), 0);
    EXPECT_EQ(hostLog().err, "true\n");
    memory->abortCheck = nullptr;
}

// fgetl(0) suspends the program and executeCommand returns. The next text passed in becomes the
// awaited line and is not executed as a command; its carriage return is dropped.
TEST_F(Commands, ProgramWaitingForALineGetsTheNextTypedLine) {
    EXPECT_EQ(command("s = fgetl(0); disp(['got ', s])"), zem::kRunNeedHost) << hostLog().err;
    EXPECT_EQ(orv::consoleInputState(), 1);
    hostLog().err.clear();
    EXPECT_EQ(command("42\r"), 0);
    EXPECT_EQ(hostLog().err, "got 42\n");
    EXPECT_EQ(orv::consoleInputState(), 0);
}

// A handler is not suspended to wait for typing as a command is, so the read fails at once.
TEST_F(Commands, HandlerReadingTheConsoleGetsBadContext) {
    const int64_t id = newInstance({"v"});
    const int64_t h = addHandler(id, orv::kDeclDraw, {}, {"v"}, "fgetl(0)");
    EXPECT_EQ(runAt(id, h), zem::kErrBadContext);
}

// A 2 x 2 grid has subplots 0 to 3, so 7 is brought down to 3. Binding also directs plot writing
// there, which the last call ends.
TEST_F(Commands, CurrentSubplotBeyondTheGridBecomesTheLast) {
    const int64_t id = newInstance({});
    orv::setSubplotGrid(&memory, id, 2, 2);
    memory->currentInstance = id;
    memory->currentSubplot = 7;
    EXPECT_EQ(orv::bindCurrentInstance(&memory), 0);
    EXPECT_EQ(memory->currentSubplot, 3);
    EXPECT_EQ(memory->plotWriteSubplot, 3);
    EXPECT_EQ(memory->plotWriteInstance, id);
    orv::closeInstancePlotMemory(memory);
}

// The test never calls initInstance: the pending flag leaves that to the updates made with the
// next command, even one that has nothing to do with the instance.
TEST_F(Commands, DeferredUpdatesRedrawFlaggedInstances) {
    const int64_t id = newInstance({"v"});
    figure("F");
    addHandler(id, orv::kDeclDraw, {}, {"v"}, "7");
    orv::findInstance(memory, id)->flags |= orv::kInstInitPending;
    EXPECT_EQ(command("x = 1;"), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "v"), "7");
    const orv::OVInstance* r = orv::findInstance(memory, id);
    EXPECT_EQ(r->flags & (orv::kInstInitPending | orv::kInstRedrawRequested), 0);
    EXPECT_NE(r->flags & orv::kInstRepaint, 0);
}

// initInstance already runs the text once with firstrun true; the redraw runs it again with
// firstrun false, hence two lines in the log.
TEST_F(Commands, ScriptInstanceRunsItsText) {
    int64_t id = -1;
    ASSERT_EQ(orv::createInstance(&memory, &id), 0);
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclHeader(memory, id, 0, "s.m", -1, &pos), 0);
    const char text[] = "disp(firstrun)";
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclScript, text, int64_t(sizeof text - 1), &pos), 0);
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    EXPECT_EQ(orv::findInstance(memory, id)->kind, 2);
    ASSERT_EQ(orv::redrawInstance(&memory, id), 0);
    EXPECT_EQ(hostLog().err, "true\nfalse\n");
    EXPECT_EQ(orv::findInstance(memory, id)->scriptRunning, 0);
}

}  // namespace

namespace {

TEST_F(Lifecycle, InteractiveRedrawChangesNoFlagAndNoLayout) {
    // The draw handler sets the pointer shape (no variable: writing one
    // would mark the state changed).
    const int64_t id = newInstance({});
    figure(id, "F");
    addHandler(id, orv::kDeclDraw, {}, {"_cursor"}, "strcmp(_event, 'draw')");
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    orv::OVInstance* r = orv::findInstance(memory, id);
    // Flags start at 0 and the cursor at 5, so a bit raised by the redraw or a shape left
    // unwritten would show. The comparison in the handler is true, which arrives as shape 1.
    r->flags = 0;
    memory->hoverCursor = 5;
    ASSERT_EQ(orv::redrawInstanceInteractive(&memory, id), 0) << hostLog().err;
    EXPECT_EQ(orv::findInstance(memory, id)->flags, 0);
    EXPECT_EQ(memory->hoverCursor, 1);
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
    EXPECT_EQ(length, 5);
}

TEST_F(Lifecycle, LanguageInitWithoutLanguageBlocksOnlyChangesFlags) {
    const int64_t id = newInstance({});
    ASSERT_EQ(orv::initInstance(&memory, id), 0);
    orv::OVInstance* r = orv::findInstance(memory, id);
    r->flags = orv::kInstLanguageChanged;
    ASSERT_EQ(orv::runLanguageInitHandlers(&memory, id), 0);
    EXPECT_EQ(orv::findInstance(memory, id)->flags, orv::kInstRefreshTitle);
}

// An instance from createInstance alone has no declaration section. A redraw still initialises it,
// but a key has no section to search and the idle call has nothing due.
TEST_F(Lifecycle, FigureInstanceIsInitialisedByItsFirstRedraw) {
    int64_t id = -1;
    ASSERT_EQ(orv::createInstance(&memory, &id), 0);
    EXPECT_EQ(orv::findInstance(memory, id)->initialized, 0);
    ASSERT_EQ(orv::redrawInstance(&memory, id), 0);
    EXPECT_EQ(orv::findInstance(memory, id)->initialized, 1);
    EXPECT_EQ(orv::runKeydownHandler(&memory, id, 'a'), orv::kOvNonexistentInstance);
    EXPECT_EQ(orv::runIdleHandler(&memory, id, false), orv::kOvNotNow);
}

}  // namespace

namespace {

TEST_F(Lifecycle, SelectedSubplotDrawnAloneThenTheInstanceAgain) {
    const int64_t id = newInstance({"n"});
    figure(id, "First");
    addHandler(id, orv::kDeclInit, {}, {"n"}, "0");
    // n counts the runs of this handler: the redraw in initInstance takes it from 0 to 1, and the
    // two drawings below take it to 3.
    addHandler(id, orv::kDeclDraw, {}, {"n"}, "n + 1");
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    ASSERT_EQ(valueOf(id, "n"), "1");
    // A 1 x 1 grid counts as selected: its handler draws it alone into the
    // rectangle, then the redraw of the whole instance runs it once more.
    ASSERT_EQ(orv::drawSelectedSubplotOrInstance(&memory, id, 0, 300, 0, 200), 0) << hostLog().err;
    EXPECT_EQ(valueOf(id, "n"), "3");
    // The layout of the instance is back: the subplot fills its rectangle.
    const orv::OVInstance* r = orv::findInstance(memory, id);
    EXPECT_EQ(r->subplots[0].scale.outerRect[1] - r->subplots[0].scale.outerRect[0],
              r->rect[1] - r->rect[0]);
    // Two subplots, none selected: the instance is drawn as it is, no
    // handler runs.
    orv::setSubplotGrid(&memory, id, 1, 2);
    ASSERT_EQ(orv::drawSelectedSubplotOrInstance(&memory, id, 0, 300, 0, 200), 0);
    EXPECT_EQ(valueOf(id, "n"), "3");
}

}  // namespace
