// The host builtins: clock and posixtime from an injected time source and
// from local time, the filter of getfile, the file dialogs through the
// prompt callback, quit, and what sandboxed code and worker engines may call.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ov/ov_memory.h"
#include "shell/host/host.h"
#include "shell/host/host_builtins.h"
#include "shell/session.h"
#include "tests/shell/host_fixture.h"

namespace {

// Readings handed out in turn by the injected source.
orv::HostTimeReading gReadings[2];
int gReadingCount = 0;
int gNextReading = 0;

bool injectedTime(orv::HostTimeReading* out) {
    if (gNextReading >= gReadingCount) return false;
    *out = gReadings[gNextReading++];
    return true;
}

// The prompt callback of the tests: records what it was asked and answers
// the prepared text (or cancels with 402).
struct PromptLog {
    int calls = 0;
    std::string prompt;
    std::string title;
    std::string answer;
    int result = 0;
};
PromptLog gPrompt;

int fakePrompt(const char* prompt, const char* title, const char*, char* answer, int64_t size,
               intptr_t) {
    ++gPrompt.calls;
    gPrompt.prompt = prompt != nullptr ? prompt : "";
    gPrompt.title = title != nullptr ? title : "";
    if (gPrompt.result != 0) return gPrompt.result;
    if (answer == nullptr || size <= 0) return 402;
    std::snprintf(answer, size_t(size), "%s", gPrompt.answer.c_str());
    return 0;
}

class HostBuiltins : public shell_test::HostFixture {
protected:
    void SetUp() override {
        startHost(int64_t(64) << 20, int64_t(256) << 20);
        host_.memory->inputPrompt = fakePrompt;
        host_.memory->inputPromptData = 0;
        gPrompt = PromptLog();
        gReadingCount = 0;
        gNextReading = 0;
    }
    void TearDown() override {
        orv::setHostTimeSource(nullptr);
        HostFixture::TearDown();
    }
};

orv::HostTimeReading reading(int year, int month, int day, int hour, int minute, double seconds) {
    orv::HostTimeReading r;
    r.year = year;
    r.month = month;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.seconds = seconds;
    return r;
}

// Every field comes from the reading at the call: a month end passed
// between two calls gives the new month's first day.
TEST_F(HostBuiltins, ClockTakesEveryFieldFromTheTimeAtTheCall) {
    gReadings[0] = reading(2027, 1, 31, 23, 59, 59.5);
    gReadings[1] = reading(2027, 2, 1, 0, 0, 0.25);
    gReadingCount = 2;
    orv::setHostTimeSource(injectedTime);
    EXPECT_EQ(run("fprintf('%d %d %d %d %d %.17g\\n', clock);"), "2027 1 31 23 59 59.5\n");
    EXPECT_EQ(run("c = clock; fprintf('%d %d %d %d %d %.17g|%d %d\\n', c, size(c));"),
              "2027 2 1 0 0 0.25|1 6\n");
}

TEST_F(HostBuiltins, PosixtimeAnswersTheReadingsSeconds) {
    gReadings[0].posixSeconds = 1801439999.5;
    gReadingCount = 1;
    orv::setHostTimeSource(injectedTime);
    EXPECT_EQ(run("fprintf('%.3f\\n', posixtime);"), "1801439999.500\n");
    // A source that cannot read the time is an error, not a made-up value.
    EXPECT_NE(run("posixtime").find("Illegal"), std::string::npos);
}

// 1801439999.5 s is 2027-01-31 23:59:59.5 UTC; a zone 5:30 east of UTC
// is already on 1 February.
TEST_F(HostBuiltins, BreakdownGivesTheLocalTimeOfARealtimeReading) {
    const char* saved = std::getenv("TZ");
    const std::string old = saved != nullptr ? saved : "";
    struct Case {
        const char* zone;
        int year, month, day, hour, minute;
    };
    const Case cases[] = {
        {"UTC0", 2027, 1, 31, 23, 59},
        {"XST-5:30", 2027, 2, 1, 5, 29},
        {"YST10", 2027, 1, 31, 13, 59},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        timespec t {};
        t.tv_sec = 1801439999;
        t.tv_nsec = 500000000;
        orv::HostTimeReading r;
        ASSERT_TRUE(orv::breakDownTime(t, &r)) << c.zone;
        EXPECT_EQ(r.year, c.year) << c.zone;
        EXPECT_EQ(r.month, c.month) << c.zone;
        EXPECT_EQ(r.day, c.day) << c.zone;
        EXPECT_EQ(r.hour, c.hour) << c.zone;
        EXPECT_EQ(r.minute, c.minute) << c.zone;
        EXPECT_EQ(r.seconds, 59.5) << c.zone;
        EXPECT_EQ(r.posixSeconds, 1801439999.5) << c.zone;
    }
    timespec bad {};
    bad.tv_nsec = 1000000000;
    orv::HostTimeReading r;
    EXPECT_FALSE(orv::breakDownTime(bad, &r));
    if (saved != nullptr) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(HostBuiltins, GetfileFilterFromMimeTypes) {
    struct Case {
        const char* types;
        const char* filter;
    };
    const Case cases[] = {
        {"text/html\nimage/gif", "html/gif|*.html;*.gif|All files|*.*||"},
        // The first row of a type only.
        {"text/plain", "txt|*.txt|All files|*.*||"},
        {"application/x-unknown", ""},
        {"", ""},
        // Space belongs to a token; unknown tokens add nothing.
        {"text/html \ntext/xml\r\n\tx/y\napplication/pdf", "xml/pdf|*.xml;*.pdf|All files|*.*||"},
    };
    for (const Case& c : cases) {
        char filter[orv::kFileFilterSize];
        orv::fileDialogFilter(c.types, filter, sizeof filter);
        EXPECT_STREQ(filter, c.filter) << c.types;
    }
    // The list stops growing once it holds 100 characters or more.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "application/postscript\n";
    char filter[orv::kFileFilterSize];
    orv::fileDialogFilter(many.c_str(), filter, sizeof filter);
    const std::string shown(filter);
    const std::string list = shown.substr(0, shown.find('|'));
    EXPECT_EQ(list.size(), 101u);  // 33 "ps/" and the last "ps"
    // A small buffer is cut, never overrun.
    char small[8];
    orv::fileDialogFilter("text/html", small, sizeof small);
    EXPECT_STREQ(small, "html|*.");
}

TEST_F(HostBuiltins, FileDialogsAskThroughThePromptCallback) {
    gPrompt.answer = "/tmp/dir/a b.txt";
    EXPECT_EQ(run("p = getfile('Pick', 'text/plain'); fprintf('[%s]\\n', p);"),
              "[/tmp/dir/a b.txt]\n");
    EXPECT_EQ(gPrompt.title, "Pick");
    EXPECT_NE(gPrompt.prompt.find("*.txt"), std::string::npos);
    EXPECT_EQ(run("p = putfile; fprintf('[%s]\\n', p);"), "[/tmp/dir/a b.txt]\n");
    EXPECT_EQ(gPrompt.title, "Save As");
    EXPECT_EQ(run("p = putfile('S', 'r.txt'); fprintf('[%s]\\n', p);"), "[/tmp/dir/a b.txt]\n");
    EXPECT_NE(gPrompt.prompt.find("r.txt"), std::string::npos);
    // A UTF-8 answer becomes characters.
    gPrompt.answer = "/tmp/caf\xC3\xA9";
    EXPECT_EQ(run("p = getfile; fprintf('%d %d\\n', length(p), double(p(end)));"), "9 233\n");
    // Cancelled (402) and empty answers give '' (0 by 0 as every empty
    // text), no error.
    gPrompt.result = 402;
    EXPECT_EQ(run("p = getfile; fprintf('%d %d %d\\n', ischar(p), size(p));"), "1 0 0\n");
    EXPECT_EQ(run("p = putfile('t'); fprintf('%d %d %d\\n', ischar(p), size(p));"), "1 0 0\n");
    gPrompt.result = 0;
    gPrompt.answer = "";
    EXPECT_EQ(run("p = getfile; fprintf('%d\\n', isempty(p));"), "1\n");
    // Without a prompt callback the dialog is cancelled.
    host_.memory->inputPrompt = nullptr;
    const int before = gPrompt.calls;
    EXPECT_EQ(run("p = getfile; fprintf('%d\\n', isempty(p));"), "1\n");
    EXPECT_EQ(gPrompt.calls, before);
}

TEST_F(HostBuiltins, WrongArgumentsAreErrors) {
    struct Case {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"getfile(1)", "Wrong type"},
        {"putfile('t', 2)", "Wrong type"},
        {"getfile('a', 'b', 'c')", "Wrong number of input arguments (3)"},
        {"clock(1)", "Wrong number of input arguments (1)"},
        {"textoutputopen('x')", "Not supported"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(run(c.code).find(c.message), std::string::npos) << c.code;
    }
    EXPECT_EQ(gPrompt.calls, 0);
}

TEST_F(HostBuiltins, QuitAsksTheFrontEndToEnd) {
    EXPECT_FALSE(host_.quitRequested);
    EXPECT_EQ(run("quit; disp(4)"), "         4\n");
    EXPECT_TRUE(host_.quitRequested);
}

TEST_F(HostBuiltins, SandboxedCodeReachesNoneOfThem) {
    for (const char* name : {"quit", "getfile", "putfile", "clock", "posixtime"}) {
        const std::string out =
            run(std::string("try, sandbox('") + name + "'); catch e, disp(e.identifier); end");
        EXPECT_EQ(out, "ZEM:secViolation\n") << name;
    }
    EXPECT_FALSE(host_.quitRequested);
    EXPECT_EQ(gPrompt.calls, 0);
}

// Worker engines copy the clocks; quit and the dialogs are unknown there.
TEST_F(HostBuiltins, WorkersRunTheClocksOnly) {
    const std::string out = run(
        "j = createJob(parcluster('local'));"
        "createTask(j, @clock, 1, {}); createTask(j, @posixtime, 1, {});"
        "submit(j); wait(j, 'finished'); o = fetchOutputs(j);"
        "fprintf('%d %d %d\\n', size(o{1}{1}), o{2}{1} > 1.7e9); delete(j);"
        "j = createJob(parcluster('local'));"
        "t1 = createTask(j, @quit, 0, {}); t2 = createTask(j, @getfile, 1, {});"
        "t3 = createTask(j, @putfile, 1, {});"
        "submit(j); wait(j, 'finished');"
        "fprintf('%s %s %s\\n', t1.ErrorIdentifier, t2.ErrorIdentifier, t3.ErrorIdentifier);"
        "delete(j);");
    EXPECT_EQ(out, "1 6 1\nZEM:undefFun ZEM:undefFun ZEM:undefFun\n");
    EXPECT_FALSE(host_.quitRequested);
    EXPECT_EQ(gPrompt.calls, 0);
}

}  // namespace
