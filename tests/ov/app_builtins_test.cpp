// The application and handler-context builtins as ZEM code sees them, with
// host callbacks that record what they are asked: figures, instance texts,
// window size, progress, dialogs, status text and idle pacing.

#include "tests/ov/ov_runtime_fixture.h"

#include "ov/commands.h"

namespace {

using ovd_test::hostLog;
using HostLog = ovd_test::HostLog;

// Runs script text through command() while fake host callbacks record what they are asked in the
// shared HostLog. A test then looks at the return code, the log and the instance fields in memory.
// Script output and error messages both arrive in hostLog().err, which command() clears before
// each run; the other log entries pile up within a test, so many checks look at back(). Prompt
// answers must be queued before the command that asks for them. Window handles start at 1001,
// because 0 would mean that the host refused the window.
intptr_t openWindow(orv::OVMemory**, int64_t, intptr_t) {
    ++hostLog().windows;
    return 1000 + hostLog().windows;
}

// Each letter is recorded, but only two use values, and case matters: 'S' takes a new size from
// it, 's' fills in the current one. For other letters values is not touched.
int windowRequest(orv::OVMemory**, int64_t, char letter, double* values, const char*, intptr_t) {
    hostLog().requests.push_back(letter);
    if (letter == 'S') {
        hostLog().status.push_back("size " + std::to_string(int64_t(values[0])) + "x" +
                                   std::to_string(int64_t(values[1])));
    }
    if (letter == 's') {
        values[0] = 640;
        values[1] = 480;
    }
    return 0;
}

// The text and initial value are logged before an answer is sought, so a cancelled showing is
// recorded too. An empty queue cancels, which keeps a dialog that asks again from looping forever.
int prompt(const char* text, const char*, const char* initial, char* answer, int64_t size, intptr_t) {
    HostLog& log = hostLog();
    log.defaults.push_back(std::string(text) + "|" + (initial != nullptr ? initial : ""));
    if (log.answers.empty()) return orv::kOvCancelled;
    // This must be a copy: the erase below invalidates a reference to the front element.
    const std::string a = log.answers.front();
    log.answers.erase(log.answers.begin());
    if (a == "<cancel>") return orv::kOvCancelled;
    if (answer != nullptr) {
        // Cuts an answer that is too long for the buffer and always terminates it when size is
        // positive.
        std::snprintf(answer, size_t(size), "%s", a.c_str());
    }
    return 0;
}

class AppBuiltins : public ovd_test::Runtime {
protected:
    void SetUp() override {
        Runtime::SetUp();
        // The base SetUp comes first, since these lines already write through memory.
        memory->createWindow = openWindow;
        memory->windowRequest = windowRequest;
        memory->inputPrompt = prompt;
    }
    // Passes the address of the memory pointer, so a command is able to replace the block. Look
    // instances up again afterwards instead of keeping older pointers.
    int command(const std::string& text) {
        hostLog().err.clear();
        return orv::executeCommand(&memory, text.c_str(), int64_t(text.size()));
    }
};

TEST_F(AppBuiltins, FiguresAreCreatedAndAddressedById) {
    // Ids count from 0, and the figure created last becomes the current one.
    ASSERT_EQ(command("a = figure; b = figure; c = currentfigure; disp([a b c])"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "         0         1         1\n");
    EXPECT_EQ(hostLog().windows, 2);
    EXPECT_TRUE(orv::findInstance(memory, 1)->isFigureWindow);
    EXPECT_EQ(memory->currentInstance, 1);
    // Naming an existing id makes that figure current and sends the host an 'f' request.
    ASSERT_EQ(command("figure(0); disp(currentfigure)"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "         0\n");
    EXPECT_EQ(hostLog().requests.back(), 'f');
    // An OV-file instance is no figure window.
    const int64_t ov = newInstance({});
    EXPECT_EQ(command("figure(" + std::to_string(ov) + ")"), orv::kOvInvalidFigureId);
    EXPECT_NE(hostLog().err.find("Invalid figure ID"), std::string::npos) << hostLog().err;
    EXPECT_EQ(command("currentfigure(" + std::to_string(ov) + ")"), orv::kOvInvalidFigureId);
    EXPECT_EQ(command("drawnow"), 0);
    EXPECT_EQ(hostLog().requests.back(), 'u');
    EXPECT_EQ(command("figuretitle('Hello')"), 0);
    EXPECT_EQ(hostLog().requests.back(), 't');
}

TEST_F(AppBuiltins, RefusedWindowLeavesNoInstance) {
    // A handle of 0 is a refusal, and no half-made instance may remain after it.
    memory->createWindow = [](orv::OVMemory**, int64_t, intptr_t) -> intptr_t { return 0; };
    EXPECT_EQ(command("figure"), orv::kOvCannotCreateFigure);
    EXPECT_EQ(memory->instanceCount, 0);
    // A missing callback has its own error code, distinct from a host that refuses.
    memory->createWindow = nullptr;
    EXPECT_EQ(command("figure"), orv::kOvCreateFigureUnsupported);
}

TEST_F(AppBuiltins, InstanceTextsWindowSizeAndProgress) {
    // This figure gets id 0 and serves all cases below, which run in order and build on its state.
    ASSERT_EQ(command("figure;"), 0);
    // A null output means that only the return code is compared, not the error text.
    struct Case {
        const char* code;
        int rc;
        const char* output;
    } cases[] = {
        {"ovtitle('Flow'); disp(ovtitle)", 0, "Flow\n"},
        {"ovtitle([]); disp(isempty(ovtitle))", 0, "true\n"},
        {"ovversion('1.2'); disp(ovversion)", 0, "1.2\n"},
        {"disp(ovwindowsize)", 0, "       640       480\n"},
        {"ovwindowsize([800, 600])", 0, ""},
        {"ovwindowsize([1 2 3])", zem::kErrBadSize, nullptr},
        {"ovwindowsize([])", 0, ""},
        {"progress(2)", 0, ""},
        {"progress([1 2])", zem::kErrNonScalarArg, nullptr},
        {"progress({1})", zem::kErrWrongType47, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(c.code), c.rc) << c.code << "\n" << hostLog().err;
        if (c.output != nullptr) {
            EXPECT_EQ(hostLog().err, c.output) << c.code;
        }
    }
    // progress(2) was limited to 1, and the two failing calls after it left that value alone.
    // Likewise -5 ends up as -1.
    EXPECT_EQ(orv::findInstance(memory, 0)->progressValue, 1);
    ASSERT_EQ(command("progress(-5)"), 0);
    EXPECT_EQ(orv::findInstance(memory, 0)->progressValue, -1);
    ASSERT_FALSE(hostLog().status.empty());
    // Still the size set by [800, 600]: neither the rejected [1 2 3] nor the empty matrix added
    // another status entry.
    EXPECT_EQ(hostLog().status.back(), "size 800x600");
    // -1 stands for no current instance, in which case these builtins fail instead of doing
    // nothing.
    memory->currentInstance = -1;
    EXPECT_EQ(command("progress(0.5)"), zem::kErrBadContext);
    EXPECT_EQ(command("ovtitle"), zem::kErrBadContext);
}

TEST_F(AppBuiltins, InstanceTextFallsBackToTheDeclaration) {
    const int64_t id = newInstance({});
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclTitle, "Declared", 8, &pos), 0);
    memory->currentInstance = id;
    // Reads the declared title, overrides it, then passes a number, which drops the override so
    // that the declared title shows again.
    ASSERT_EQ(command("disp(ovtitle); ovtitle('New'); disp(ovtitle); ovtitle(3); disp(ovtitle)"), 0)
        << hostLog().err;
    EXPECT_EQ(hostLog().err, "Declared\nNew\nDeclared\n");
    // No version was declared or set, so the result is empty and not an error.
    EXPECT_EQ(command("disp(isempty(ovversion))"), 0);
    EXPECT_EQ(hostLog().err, "true\n");
}

TEST_F(AppBuiltins, DialogEditsValuesUntilTheyParse) {
    // "4" supplies one value for two outputs, so the dialog is shown again; "4,5" fills both.
    hostLog().answers = {"4", "4,5"};
    ASSERT_EQ(command("[a, b] = dialog('Values', 1, [2 3]); disp([a b])"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "         4         5\n");
    ASSERT_EQ(hostLog().defaults.size(), 2u);
    // Several initial values are joined by commas into one line, matrices in brackets.
    EXPECT_EQ(hostLog().defaults[0], "Values|1,[2,3]");
    // The second showing starts from the text that did not parse.
    EXPECT_EQ(hostLog().defaults[1], "Values|4");
}

TEST_F(AppBuiltins, DialogCancelled) {
    // An extra leading output turns cancelling into a plain false with empty values. Without it,
    // cancelling ends the command with kOvCancelled. Two values for a single output are an error.
    struct Case {
        const char* code;
        int rc;
        const char* output;
    } cases[] = {
        {"[ok, a] = dialog('x', 1); disp(ok); disp(size(a))", 0, "false\n         0         0\n"},
        {"a = dialog('x', 1)", orv::kOvCancelled, ""},
        {"ok = dialog('Sure?'); disp(ok)", 0, "false\n"},
        {"a = dialog('x', 1, 2)", zem::kErrTooFewArgout, nullptr},
    };
    for (const Case& c : cases) {
        // Assigned anew for each case, so an answer that one case leaves unused cannot reach the
        // next.
        hostLog().answers = {"<cancel>"};
        EXPECT_EQ(command(c.code), c.rc) << c.code << "\n" << hostLog().err;
        if (c.output != nullptr) {
            EXPECT_EQ(hostLog().err, c.output) << c.code;
        }
    }
}

TEST_F(AppBuiltins, DialogOptions) {
    // Equal to the initial text of the dialog below, which is what makes the option take effect.
    hostLog().answers = {"1"};
    // Unchanged text with NoChangeIsCancel counts as cancelled.
    ASSERT_EQ(command("o = dialogset('Prompt', 'P', 'NoChangeIsCancel', true); [ok, a] = dialog(o, 1); disp(ok)"), 0)
        << hostLog().err;
    EXPECT_EQ(hostLog().err, "false\n");
    EXPECT_EQ(hostLog().defaults.back(), "P|1");
    ASSERT_EQ(command("o = dialogset(Prompt='R'); disp(o.Prompt)"), 0);
    EXPECT_EQ(hostLog().err, "R\n");
    hostLog().answers = {"8"};
    ASSERT_EQ(command("[ok, a] = dialog(dialogset(Prompt='S'), 2);"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().defaults.back(), "S|2");
    hostLog().answers = {"7"};
    // The prompt text can also be given as a named argument of dialog itself, without an options
    // value.
    ASSERT_EQ(command("[ok, a] = dialog(2, Prompt='Q'); disp(ok); disp(a)"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "true\n         7\n");
    EXPECT_EQ(hostLog().defaults.back(), "Q|2");
    // The typed function call must not yield a value for a; the command ends as cancelled.
    hostLog().answers = {"fopen('x')", "<cancel>"};
    EXPECT_EQ(command("a = dialog('x', 1)"), orv::kOvCancelled) << hostLog().err;
    EXPECT_EQ(command("dialogset('Bogus', 1)"), zem::kErrUnknownOpt);
}

TEST_F(AppBuiltins, HandlerContextWithoutInstance) {
    // Without an instance these reads give empty, 0 or false rather than an error.
    ASSERT_EQ(command("disp(isempty(_x)); disp(isempty(_event)); disp(isempty(_key)); disp(_width); disp(firstrun)"), 0)
        << hostLog().err;
    EXPECT_EQ(hostLog().err, "true\ntrue\ntrue\n         0\nfalse\n");
    // Without an instance the argument is consumed and nothing happens.
    EXPECT_EQ(command("_msg('x'); _idletime(1); _idleprop(0.5); _cursor(true)"), 0);
    EXPECT_TRUE(hostLog().status.empty());
    // The argument is still checked although there is no instance to apply it to.
    EXPECT_EQ(command("_idletime([1 2])"), zem::kErrNonScalarArg);
    EXPECT_EQ(command("_msg(3)"), zem::kErrWrongType47);
    // Valid only inside a constant definition, as in the last test.
    EXPECT_EQ(command("_auto"), zem::kErrBadContext);
}

TEST_F(AppBuiltins, HandlerContextInAnInstance) {
    ASSERT_EQ(command("figure;"), 0);
    // The flags mark which of the coordinates set below are valid.
    memory->hitRecord.flags = orv::kHitX | orv::kHitY | orv::kHitX1 | orv::kHitY1;
    memory->hitRecord.x = 3;
    memory->hitRecord.y = 4;
    memory->hitRecord.x1 = 6;
    memory->hitRecord.y1 = 2;
    memory->hitRecord.key = 0xF700;
    memory->hitRecord.event = 34;
    // From (3, 4) and (6, 2): _rho is sqrt(9 + 16) = 5, _kx is 6 / 3 = 2 and _dx is 6 - 3 = 3. The
    // key and event codes are shown by name.
    ASSERT_EQ(command("disp([_x _y _rho _kx _dx]); disp(_key); disp(_event)"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "         3         4         5         2         3\nup\nmouseup\n");
    memory->hitRecord.key = 'a';
    ASSERT_EQ(command("disp(_key)"), 0);
    EXPECT_EQ(hostLog().err, "a\n");
    orv::OVInstance* r = orv::findInstance(memory, 0);
    r->rect[1] = 300;
    r->rect[3] = 200;
    ASSERT_EQ(command("disp([_width _height])"), 0);
    EXPECT_EQ(hostLog().err, "       300       200\n");
    // The doubled backslash leaves the newline escape to the script's sprintf. Of the two
    // resulting lines only the first reaches the status text.
    ASSERT_EQ(command(std::string("_msg(sprintf('one\\ntwo')); _idletime(0.25)")), 0) << hostLog().err;
    ASSERT_EQ(hostLog().status.size(), 1u);
    EXPECT_EQ(hostLog().status[0], "one");
    // Looked up again because commands have run since r was found.
    r = orv::findInstance(memory, 0);
    EXPECT_EQ(r->idleRateMode, 1);
    EXPECT_EQ(r->idleNext, 0.25);
    // An empty argument leaves the idle mode as _idletime set it.
    ASSERT_EQ(command("_idleprop([])"), 0);
    EXPECT_EQ(orv::findInstance(memory, 0)->idleRateMode, 1);
    ASSERT_EQ(command("_cursor(0)"), 0);
    EXPECT_EQ(memory->hoverCursor, 0);
}

TEST_F(AppBuiltins, AutoNumbersConstantDefinitions) {
    // Each _auto yields a new number, so two constants defined this way differ.
    ASSERT_EQ(command("define a = _auto; define b = _auto; disp(a ~= b)"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "true\n");
}

}  // namespace
