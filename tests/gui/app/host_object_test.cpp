// The graphical program's host: the growth rule of the block, the
// application's folder, the search path, progress texts, the prompt dialog
// and message boxes through the prompter, the window requests, the
// placement, the stop key, the file dialogs of getfile and putfile and the
// main window's timer and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest/QTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/io/search_path.h"
#include "ov/ov_memory.h"
#include "platform/settings_store.h"
#include "shell/app/associations.h"
#include "shell/app/gui_host.h"
#include "shell/app/ov_app.h"
#include "shell/platform/prompter.h"
#include "shell/frames/main_frame.h"
#include "shell/frames/recent_file_list.h"
#include "shell/frames/window_placement.h"
#include "shell/host/app_support.h"
#include "shell/host/host.h"
#include "shell/host/host_builtins.h"
#include "shell/platform/ctrl_break.h"
#include "shell/session.h"

namespace {

// Exercises the graphical shell's helpers without a user at the screen. A test queues answers in a
// scripted prompter, calls a helper directly or runs a command through a session, then compares
// return values, out-parameters and the prompter's recorded call strings. HostObject holds a host
// that exists only after start(), and MainWindow adds a settings store in a temporary folder. The
// prompter, the dialog and quit handlers, the maximise setting and the engine's search path live
// outside the fixture, so a test that sets one puts it back before it ends.
constexpr int64_t kMiB = int64_t(1) << 20;

using orv::gui::PromptAnswer;
using orv::gui::ScriptedPrompter;

// A scripted prompter for the length of a test.
class ScopedPrompter {
public:
    // The member is built before this body runs, though it is declared further down, so the
    // address handed over is that of a finished object.
    ScopedPrompter() { orv::gui::setPrompter(&prompter); }
    // The destructor body runs before the member is destroyed, so the installed pointer is cleared
    // while the prompter still exists.
    ~ScopedPrompter() { orv::gui::setPrompter(nullptr); }
    // Replies are queued per kind (textReplies, messageAnswers, fileReplies) and used in order; a
    // text question with no reply left comes back as cancelled. Each question is logged in calls
    // as its parts joined by '|', such as "edit|Title|Prompt|old".
    ScriptedPrompter prompter;
};

// Tests that need an engine call start() themselves, since the limits differ from test to test;
// the others leave host_ as constructed, and started_ keeps TearDown() from destroying a host that
// was not created.
class HostObject : public testing::Test {
protected:
    void TearDown() override {
        if (started_) orv::destroyHost(&host_);
    }
    // Both sizes are in bytes: the block's first size and the limit it may grow to. A host from an
    // earlier call is destroyed first, and host_ is then replaced whole so that no field of the
    // old one carries over.
    void start(int64_t memMin, int64_t memMax) {
        if (started_) orv::destroyHost(&host_);
        host_ = orv::Host();
        ASSERT_EQ(orv::createHost(&host_, memMin, memMax), 0);
        started_ = true;
    }
    // Its address is passed to growBlock as the callback's data, so the object has to stay where
    // it is while the host lives.
    orv::Host host_;
    bool started_ = false;
};

// The mark is the limit less a sixteenth of it. The size passed in decides, not host_.size: the
// host's block is really 32 MiB here, and the call is still refused because the argument says 120.
// A request of 127 MiB, below the limit but above the size, does not get round the mark either.
TEST_F(HostObject, GrowthWithinOneSixteenthOfTheLimitIsRefused) {
    start(32 * kMiB, 128 * kMiB);
    orv::OVMemory* block = host_.memory;
    int64_t size = 120 * kMiB;  // 120 MB >= 128 MB - 8 MB
    // A request of 0 names no size and asks for growth by half; a positive one names the size
    // wanted.
    EXPECT_FALSE(orv::growBlock(&block, &size, 0, reinterpret_cast<intptr_t>(&host_)));
    // A refusal has to leave the caller's size and pointer and the host's own record alone, since
    // the old block stays in use.
    EXPECT_EQ(size, 120 * kMiB);
    EXPECT_EQ(block, host_.memory);
    EXPECT_EQ(host_.size, 32 * kMiB);
    // A positive request refused likewise.
    EXPECT_FALSE(orv::growBlock(&block, &size, 127 * kMiB, reinterpret_cast<intptr_t>(&host_)));
}

// Half of 32 MiB on top gives 48, which is cut to the limit of 40. The refusal mark is 40 - 2.5 =
// 37.5 MiB, so a block of 32 may still grow.
TEST_F(HostObject, GrowthByHalfIsCappedAtTheLimit) {
    start(32 * kMiB, 40 * kMiB);
    orv::OVMemory* block = host_.memory;
    int64_t size = 32 * kMiB;
    ASSERT_TRUE(orv::growBlock(&block, &size, 0, reinterpret_cast<intptr_t>(&host_)));
    EXPECT_EQ(size, 40 * kMiB);  // 48 MB capped
    EXPECT_EQ(host_.size, 40 * kMiB);
    // Growth may hand back a different block, so the caller's pointer, the host's memory and the
    // engine pointer taken from the block have to agree afterwards. A stale one of the three would
    // point into the old block.
    EXPECT_EQ(block, host_.memory);
    EXPECT_EQ(host_.ctx, orv::engineOf(block));
}

// With a limit of 33 MiB the mark is about 30.9, so a block of 32 could not grow at all. A request
// of 1, 10 or 32 MiB already fits, and that has to be settled before the mark is looked at, or the
// call would answer false.
TEST_F(HostObject, PositiveRequestNotAboveTheSizeChangesNothing) {
    start(32 * kMiB, 33 * kMiB);
    orv::OVMemory* block = host_.memory;
    orv::OVMemory* const before = block;
    // Near the limit (refused growth), a smaller request is still true.
    for (int64_t requested : {int64_t(1), 10 * kMiB, 32 * kMiB}) {
        // Set anew in each round because growBlock writes through the pointer; a change made in
        // one round would otherwise hide in the next.
        int64_t size = 32 * kMiB;
        EXPECT_TRUE(orv::growBlock(&block, &size, requested, reinterpret_cast<intptr_t>(&host_)))
            << requested;
        EXPECT_EQ(size, 32 * kMiB);
        EXPECT_EQ(block, before);
        EXPECT_EQ(host_.size, 32 * kMiB);
    }
}

// A positive request is met exactly: 32 MiB becomes 36, not the 48 that growth by half would give.
// The mark is 64 - 4 = 60 MiB, so both calls start below it.
TEST_F(HostObject, PositiveRequestGrowsToItsSize) {
    start(32 * kMiB, 64 * kMiB);
    orv::OVMemory* block = host_.memory;
    int64_t size = 32 * kMiB;
    ASSERT_TRUE(orv::growBlock(&block, &size, 36 * kMiB, reinterpret_cast<intptr_t>(&host_)));
    EXPECT_EQ(size, 36 * kMiB);
    EXPECT_EQ(host_.size, 36 * kMiB);
    // Beyond the limit: the limit.
    ASSERT_TRUE(orv::growBlock(&block, &size, 100 * kMiB, reinterpret_cast<intptr_t>(&host_)));
    // The second call started from the 36 MiB the first one left, and the 100 asked for was cut to
    // 64. It still counts as success although the caller got less than it wanted, so callers must
    // read the size back.
    EXPECT_EQ(size, 64 * kMiB);
}

TEST_F(HostObject, ApplicationDirectory) {
    struct Case {
        const char* folder;
        const char* want;
    };
    // Only a last component that is exactly x64 or x86 is taken off: the match is case-sensitive,
    // covers the whole name and ignores the same name further up. Taking it off "/x64" has to
    // leave the root "/", not an empty string.
    const Case cases[] = {
        {"/opt/orv/x64", "/opt/orv"},
        {"/opt/orv/x86", "/opt/orv"},
        {"/opt/orv/X64", "/opt/orv/X64"},
        {"/opt/orv/x64bit", "/opt/orv/x64bit"},
        {"/opt/orv", "/opt/orv"},
        {"/x64", "/"},
        {"/opt/x64/bin", "/opt/x64/bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(orv::applicationDirectoryOf(c.folder), c.want) << c.folder;
    // The running program's folder (no x64 there).
    char folder[4096];
    orv::executableFolder(folder, sizeof folder);
    EXPECT_EQ(orv::applicationDirectory(), std::string(folder));
}

// A line ends at CR or CR LF, and each line is written with a ';' in front, so the text starts
// with one unless the input is empty. Lines are added whole or not at all.
TEST_F(HostObject, LibrarySearchPath) {
    const std::string fits(1000, 'a');
    // With the 1000 characters before it and two semicolons this makes 1032 bytes, which is too
    // long, while the 20-character line of the last case makes 1022 and fits. The short "C" after
    // the long line would fit by itself but is dropped too, so the result is a plain prefix of the
    // list.
    const std::string tooLong(30, 'b');
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"A\r\nB", ";A;B"},
        {"", ""},
        {"A\rB", ";A;B"},
        {"A\nB", ";A\nB"},           // a lone LF belongs to the line
        {"A\r\n", ";A;"},            // the empty last line counts
        {"\r\nA", ";;A"},
        // A line that does not fit whole is left out, and every line after it.
        {fits + "\r\n" + tooLong + "\r\nC", ";" + fits},
        {fits + "\r\n" + std::string(20, 'c'), ";" + fits + ";" + std::string(20, 'c')},
    };
    for (const Case& c : cases) EXPECT_EQ(orv::librarySearchPathText(c.text), c.want) << c.text;
    // One character more than the longest case above, 1023 bytes if the line is taken. Whether it
    // is taken or left out, the result has to stay within the constant.
    EXPECT_LE(int64_t(orv::librarySearchPathText(fits + "\r\n" + std::string(21, 'c')).size()),
              orv::kLibrarySearchPathBytes);
    // The engine's path gets it.
    const std::string saved = zem::getSearchPath();
    // This changes the engine library's own path, which works without a started host, so
    // destroying host_ would not undo it.
    ASSERT_EQ(orv::setLibrarySearchPath("A\r\nB"), 0);
    // rfind with position 0 tests for a prefix only: other text may follow the library folders in
    // the engine's path.
    EXPECT_EQ(std::string(zem::getSearchPath()).rfind(";A;B", 0), 0u) << zem::getSearchPath();
    // Without this the made-up folders would stay in the path for the tests that run later in the
    // same process.
    zem::setSearchPath(saved.c_str(), -1);
}

TEST_F(HostObject, ProgressTexts) {
    struct Case {
        bool running;
        double fraction;
        const char* want;
    };
    // The percentage is cut, not rounded: 0.999 gives 99.9 and shows 99, so "100 %" appears only
    // when the work is complete. A negative fraction means the amount is unknown, and the text is
    // empty when nothing runs, whatever the fraction.
    const Case cases[] = {
        {true, 0.5, "50 %"},   {true, 1.0, "100 %"}, {true, 0.999, "99 %"},
        {true, 0.0, "0 %"},    {true, -0.5, "Running"}, {true, -1, "Running"},
        {false, 0.5, ""},      {false, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::progressText(c.running, c.fraction), c.want) << c.fraction;
    }
    // The pane shows it.
    QLabel pane;
    orv::gui::GuiHost gui;
    gui.progressTarget = &pane;
    // The callback's last argument carries the GuiHost as an integer, and the text goes to the
    // label set there. The first argument is the running flag and the third the fraction, here
    // 0.25.
    orv::gui::guiProgress(1, 2.0, 0.25, reinterpret_cast<intptr_t>(&gui));
    EXPECT_EQ(pane.text(), QStringLiteral("25 %"));
    orv::gui::guiProgress(0, 0, -1, reinterpret_cast<intptr_t>(&gui));
    EXPECT_EQ(pane.text(), QString());
}

TEST_F(HostObject, Utf8PrefixStopsAtCharacterBoundaries) {
    const char text[] = "a\xC3\xA9\xE2\x82\xAC";  // a, é (2 bytes), € (3 bytes)
    struct Case {
        int64_t capacity;
        int64_t want;
    };
    // The characters end at bytes 1, 3 and 6. A capacity of 2 would split the second one and falls
    // back to 1; 4 and 5 fall inside the third and fall back to 3; 10 is more than the text has
    // and gives its full 6.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {10, 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(orv::gui::utf8PrefixLength(text, 6, c.capacity), c.want) << c.capacity;
    }
}

TEST_F(HostObject, DialogAnswerIsCutAtACharacterBoundary) {
    ScopedPrompter scoped;
    orv::gui::GuiHost gui;
    // The buffer is both input and output: its first length bytes are the text the dialog starts
    // with, and the answer overwrites them.
    char buffer[8] = "old";
    int64_t length = 3;
    scoped.prompter.textReplies.push_back({true, QString::fromUtf8("h\xC3\xA9llo")});
    // Title and prompt are passed with their byte lengths, 5 and 6. The capacity is given as 2
    // though the array has 8 bytes: "h" takes one byte and the next character needs two, so only
    // the "h" goes in and length becomes 1.
    ASSERT_TRUE(orv::gui::askInput(&gui, "Title", 5, "Prompt", 6, buffer, 2, &length, false));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 'h');
    // The log shows the old text "old" as the dialog's starting value. value(0) gives an empty
    // string if nothing was recorded, so a missing call fails the comparison instead of stopping
    // the program.
    EXPECT_EQ(scoped.prompter.calls.value(0), QStringLiteral("edit|Title|Prompt|old"));
    // Cancel leaves the buffer and its length.
    std::memcpy(buffer, "keep", 4);
    length = 4;
    // The one queued reply has been used, so the prompter cancels. A cancelled dialog must not
    // touch the buffer, as the caller goes on with the text it had.
    EXPECT_FALSE(orv::gui::askInput(&gui, "T", 1, "P", 1, buffer, 8, &length, false));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buffer, 4), "keep");
}

TEST_F(HostObject, MessageBoxesAndPrompts) {
    ScopedPrompter scoped;
    orv::gui::GuiHost gui;
    // Used one per box in this order; the third is Ok so that the false answer of the box without
    // a choice cannot come from the reply.
    scoped.prompter.messageAnswers = {PromptAnswer::Ok, PromptAnswer::Cancel, PromptAnswer::Ok};
    testing::internal::CaptureStderr();
    // A null buffer turns the question into a message box, and the last argument says whether it
    // offers OK and Cancel.
    EXPECT_TRUE(orv::gui::askInput(&gui, "Ask", 3, "Go on?", 6, nullptr, 0, nullptr, true));
    EXPECT_FALSE(orv::gui::askInput(&gui, "Ask", 3, "Go on?", 6, nullptr, 0, nullptr, true));
    // Without OK/Cancel the answer is false whatever is pressed.
    EXPECT_FALSE(orv::gui::askInput(&gui, "", 0, "Note", 4, nullptr, 0, nullptr, false));
    // Each box is also written to the error stream as "title: text"; an empty title keeps its
    // colon and space.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ask: Go on?\nAsk: Go on?\n: Note\n");
    // The runtime's callback: OK 0, Cancel 402; with a buffer the default
    // answer is edited and the result NUL-terminated within the size.
    scoped.prompter.messageAnswers = {PromptAnswer::Ok, PromptAnswer::Cancel};
    testing::internal::CaptureStderr();
    EXPECT_EQ(orv::gui::guiInputPrompt("Sure?", "Q", nullptr, nullptr, 0, reinterpret_cast<intptr_t>(&gui)), 0);
    EXPECT_EQ(orv::gui::guiInputPrompt("Sure?", "Q", nullptr, nullptr, 0, reinterpret_cast<intptr_t>(&gui)), 402);
    testing::internal::GetCapturedStderr();
    // Five bytes hold four characters and the final NUL, so the reply "abcdefg" comes back as
    // "abcd".
    char answer[5];
    scoped.prompter.textReplies.push_back({true, QStringLiteral("abcdefg")});
    EXPECT_EQ(orv::gui::guiInputPrompt("Name", "Q", "xy", answer, 5, reinterpret_cast<intptr_t>(&gui)), 0);
    EXPECT_STREQ(answer, "abcd");
    EXPECT_EQ(scoped.prompter.calls.last(), QStringLiteral("edit|Q|Name|xy"));
    // No text reply is left, so this is a cancelled edit, and it gives the same 402 as a cancelled
    // box.
    EXPECT_EQ(orv::gui::guiInputPrompt("Name", "Q", "xy", answer, 5, reinterpret_cast<intptr_t>(&gui)), 402);
}

// The second argument is the instance number and the letter selects the request: 't' sets the
// title, 'S' sets the size, 's' reads it and 'f' brings the window to the front. 0 means done and
// 1 refused.
TEST_F(HostObject, WindowRequests) {
    orv::gui::GuiHost gui;
    const intptr_t data = reinterpret_cast<intptr_t>(&gui);
    double values[2] = {0, 0};
    // Unknown letters; 't' without a view does nothing and succeeds.
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'q', values, nullptr, data), 1);
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 't', nullptr, "Title", data), 0);
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'S', values, nullptr, data), 1);
    // With a view in a frame of an area.
    QMdiArea area;
    area.resize(800, 600);
    // Made without a parent because addSubWindow puts it into a frame that the area owns; area
    // deletes both when the test returns.
    auto* view = new QWidget;
    QMdiSubWindow* frame = area.addSubWindow(view);
    frame->resize(300, 250);
    area.show();
    frame->show();
    // From here on requests for instance 5 reach this widget. The link is kept outside the
    // GuiHost, whose fields the test never sets.
    orv::gui::setInstanceView(5, view);
    values[0] = 200;
    values[1] = 120;
    const QPoint place = frame->pos();
    // The size asked for is that of the view, not of the frame round it: the frame has to grow or
    // shrink by its border and title, and its position must not move.
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'S', values, nullptr, data), 0);
    EXPECT_EQ(view->size(), QSize(200, 120));
    EXPECT_EQ(frame->pos(), place);
    // Zeroed so that the 200 and 120 checked below can only come from the read request, not from
    // the values sent before.
    values[0] = values[1] = 0;
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 's', values, nullptr, data), 0);
    EXPECT_EQ(values[0], 200);
    EXPECT_EQ(values[1], 120);
    // Reading a size with nowhere to put it is refused, and so is a title request without a text
    // below, even though the view exists.
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 's', nullptr, nullptr, data), 1);
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 't', nullptr, "Figure 9", data), 0);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Figure 9"));
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 't', nullptr, nullptr, data), 1);
    // Minimised first, so that 'f' has to restore the frame as well as make it the active one.
    frame->showMinimized();
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'f', nullptr, nullptr, data), 0);
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_EQ(area.activeSubWindow(), frame);
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'u', nullptr, nullptr, data), 0);
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'x', nullptr, nullptr, data), 1);
    // Unlinked while the view still exists, since the area deletes it at the end of the test.
    // Without a view 'u' is refused, unlike 't', which succeeds.
    orv::gui::setInstanceView(5, nullptr);
    EXPECT_EQ(orv::gui::guiWindowRequest(nullptr, 5, 'u', nullptr, nullptr, data), 1);
}

TEST_F(HostObject, PlacementRangesAndPullBack) {
    using orv::gui::WindowPlacement;
    struct Case {
        int32_t left, top, right, bottom;
        bool accepted;
    };
    // The cases sit on both sides of each bound: left and top may go down to -20, right and bottom
    // lie between 10 and 3000, and the edges may not be crossed, as in left 50 with right 40. Four
    // times -1 fails because right and bottom are below 10.
    const Case cases[] = {
        {-20, -20, 10, 10, true},     {-21, 0, 100, 100, false}, {0, -21, 100, 100, false},
        {0, 0, 3001, 100, false},     {0, 0, 100, 3001, false},  {0, 0, 9, 100, false},
        {0, 0, 100, 9, false},        {50, 0, 40, 100, false},   {0, 50, 100, 40, false},
        {0, 0, 3000, 3000, true},     {-1, -1, -1, -1, false},
    };
    for (const Case& c : cases) {
        WindowPlacement p;
        // No accepted case can produce this value, so finding it afterwards shows that a refused
        // placement left the output alone.
        p.left = 12345;
        EXPECT_EQ(orv::gui::restoredPlacement(1, 1, c.left, c.top, c.right, c.bottom, 1920, 1080, &p),
                  c.accepted)
            << c.left << " " << c.top << " " << c.right << " " << c.bottom;
        if (!c.accepted) {
            EXPECT_EQ(p.left, 12345);
        }
    }
    // Nothing stored: refused.
    EXPECT_FALSE(orv::gui::restoredPlacement(std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, 1920, 1080, nullptr));
    // Show commands: 0 and above 11 become 1; the current one when missing.
    struct Show {
        std::optional<int32_t> stored;
        int32_t want;
    };
    // The second argument below, 2, is the current show command, and it is used only when nothing
    // was stored. 11 is the last value kept as it is; 12 falls back to 1.
    for (const Show& s : {Show{0, 1}, Show{12, 1}, Show{3, 3}, Show{11, 11}, Show{std::nullopt, 2}}) {
        WindowPlacement p;
        ASSERT_TRUE(orv::gui::restoredPlacement(s.stored, 2, 0, 0, 100, 100, 1920, 1080, &p));
        EXPECT_EQ(p.showCommand, s.want);
        EXPECT_EQ(p.flags, 0);
    }
    // A left edge past the screen is pulled back to the screen width less
    // the icon's; the right edge stays. The top likewise.
    WindowPlacement p;
    // The limits are 1920 - 32 = 1888 across and 1080 - 32 = 1048 down. Left 2500 and top 2000 are
    // past them and are pulled back; since right and bottom are kept, the window comes out wider
    // and taller than it was stored.
    ASSERT_TRUE(orv::gui::restoredPlacement(1, 1, 2500, 2000, 2900, 2100, 1920, 1080, &p));
    EXPECT_EQ(p.left, 1920 - 32);
    EXPECT_EQ(p.right, 2900);
    EXPECT_EQ(p.top, 1080 - 32);
    EXPECT_EQ(p.bottom, 2100);
    // One pixel inside the limit of 1888, so the edge stays where it was.
    ASSERT_TRUE(orv::gui::restoredPlacement(1, 1, 1887, 0, 1900, 100, 1920, 1080, &p));
    EXPECT_EQ(p.left, 1887);
    // Show states.
    using orv::gui::ShowState;
    for (int32_t cmd : {2, 6, 7, 11}) EXPECT_EQ(orv::gui::showStateOf(cmd), ShowState::Minimized) << cmd;
    EXPECT_EQ(orv::gui::showStateOf(3), ShowState::Maximized);
    // Commands outside the known range, such as 0 and 12, count as normal too, so the mapping has
    // an answer for a number it does not know.
    for (int32_t cmd : {0, 1, 4, 5, 8, 9, 10, 12}) EXPECT_EQ(orv::gui::showStateOf(cmd), ShowState::Normal) << cmd;
    // These three commands map back to the same states through showStateOf, so a state saved at
    // close is the one restored at the next start.
    EXPECT_EQ(orv::gui::showCommandOf(ShowState::Normal), 1);
    EXPECT_EQ(orv::gui::showCommandOf(ShowState::Minimized), 2);
    EXPECT_EQ(orv::gui::showCommandOf(ShowState::Maximized), 3);
}

// Reading the latch clears it, so one press stops one run and not the next as well. The first poll
// makes sure that no press is pending from before.
TEST_F(HostObject, StopKeyLatchIsTakenOnce) {
    EXPECT_FALSE(orv::gui::pollCtrlBreak());
    orv::gui::raiseCtrlBreak();
    EXPECT_TRUE(orv::gui::pollCtrlBreak());
    EXPECT_FALSE(orv::gui::pollCtrlBreak());
}

TEST_F(HostObject, QtFileFilters) {
    struct Case {
        const char* filter;
        const char* want;
    };
    // The input is a row of name and pattern pairs split by '|' and closed by an empty one. Qt
    // wants "name (patterns)" with ";;" between the pairs and spaces between patterns, so the ';'
    // in "*.html;*.gif" becomes a space.
    const Case cases[] = {
        {"", ""},
        {"txt|*.txt|All files|*.*||", "txt (*.txt);;All files (*.*)"},
        {"html/gif|*.html;*.gif|All files|*.*||", "html/gif (*.html *.gif);;All files (*.*)"},
    };
    for (const Case& c : cases) EXPECT_EQ(orv::gui::qtFileFilter(c.filter), QString::fromUtf8(c.want)) << c.filter;
}

// getfile and putfile through the file-dialog handler the program installs.
bool scriptedDialog(const orv::FileDialogRequest& request, std::string* path, intptr_t) {
    QString chosen;
    bool ok = false;
    if (request.save) {
        // The save dialog gets the suggested name and an empty filter, which is why its log
        // entries end in a bare '|'.
        ok = orv::gui::prompter().saveFile(nullptr, QString::fromUtf8(request.title),
                                           QString::fromUtf8(request.defaultName), QString(), &chosen);
    } else {
        ok = orv::gui::prompter().openFile(nullptr, QString::fromUtf8(request.title),
                                           orv::gui::qtFileFilter(request.filter), &chosen);
    }
    // The path is written only when a file was chosen; a false return then makes getfile and
    // putfile give empty text without an error.
    if (ok) *path = chosen.toStdString();
    return ok;
}

TEST_F(HostObject, FileDialogsOfGetfileAndPutfile) {
    start(32 * kMiB, 64 * kMiB);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // Errors go to the same file as the output, so an unexpected message would show up in the text
    // compared below.
    host_.out = out;
    host_.err = out;
    orv::Session session;
    session.host = &host_;
    ScopedPrompter scoped;
    orv::setFileDialogHandler(scriptedDialog, 0);
    // One reply per command in this order; the second is a cancelled dialog.
    scoped.prompter.fileReplies = {{true, QStringLiteral("/tmp/a b.txt")}, {false, QString()},
                                   {true, QStringLiteral("/tmp/out.dat")}};
    orv::runCommand(&session, "x = getfile('Pick', 'text/plain'); disp(['<' x '>'])");
    orv::runCommand(&session, "y = getfile(); disp(['<' y '>']); disp(ischar(y))");
    orv::runCommand(&session, "z = putfile('Keep', 'out.dat'); disp(['<' z '>'])");
    // Taken out before the assertions, because a failing ASSERT leaves the test at once and would
    // skip the reset.
    orv::setFileDialogHandler(nullptr, 0);
    // A stream that was just written must be repositioned before it is read, and the reading has
    // to start at the first command's output.
    std::rewind(out);
    std::string text;
    char chunk[256];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) text.append(chunk, n);
    std::fclose(out);
    // The host lives on until TearDown(), so it must not be left holding the closed file.
    host_.out = stdout;
    host_.err = stderr;
    EXPECT_EQ(text, "</tmp/a b.txt>\n<>\ntrue\n</tmp/out.dat>\n");
    ASSERT_EQ(scoped.prompter.calls.size(), 3);
    EXPECT_EQ(scoped.prompter.calls[0], QStringLiteral("open|Pick|txt (*.txt);;All files (*.*)"));
    // Called without arguments, getfile passes an empty title and an empty filter, so both fields
    // of the entry are empty.
    EXPECT_EQ(scoped.prompter.calls[1], QStringLiteral("open||"));
    EXPECT_EQ(scoped.prompter.calls[2], QStringLiteral("save|Keep|out.dat|"));
}

int gQuits = 0;
// Adds the data instead of counting calls: a total of 1 shows both that the handler ran once and
// that the 1 given at installation reached it.
void countQuit(intptr_t data) { gQuits += int(data); }

TEST_F(HostObject, QuitCallsTheFrontEndsHandler) {
    start(32 * kMiB, 64 * kMiB);
    orv::Session session;
    session.host = &host_;
    gQuits = 0;
    orv::setQuitHandler(countQuit, 1);
    orv::runCommand(&session, "quit");
    orv::setQuitHandler(nullptr, 0);
    EXPECT_EQ(gQuits, 1);
    EXPECT_TRUE(host_.quitRequested);
    // Sandboxed code does not reach it.
    testing::internal::CaptureStderr();
    orv::runCommand(&session, "sandbox('quit')");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("quit"), std::string::npos);
    EXPECT_EQ(gQuits, 1);
}

TEST_F(HostObject, ShellCommands) {
    using orv::gui::ShellCommand;
    struct Case {
        QStringList args;
        ShellCommand::Kind kind;
        bool valid;
        QStringList files;
    };
    // The first argument is the program's own name and is skipped. "-p" needs a file after it, and
    // "-pt" needs a file, a printer, a driver and a port, so one with only a file and a printer is
    // invalid.
    const Case cases[] = {
        {{"gui"}, ShellCommand::New, true, {}},
        {{"gui", "a.ov", "b.ov"}, ShellCommand::Open, true, {"a.ov", "b.ov"}},
        {{"gui", "-p", "a.ov"}, ShellCommand::Print, true, {"a.ov"}},
        {{"gui", "-p"}, ShellCommand::New, false, {}},
        {{"gui", "-pt", "a.ov", "P", "D", "L"}, ShellCommand::PrintTo, true, {"a.ov"}},
        {{"gui", "-pt", "a.ov", "P"}, ShellCommand::New, false, {}},
        {{"gui", "-Register"}, ShellCommand::Register, true, {}},
        {{"gui", "-Unregister"}, ShellCommand::Unregister, true, {}},
        {{"gui", "-Embedding"}, ShellCommand::Embedding, true, {}},
        {{"gui", "-Automation"}, ShellCommand::Automation, true, {}},
    };
    for (const Case& c : cases) {
        const ShellCommand command = orv::gui::parseShellCommand(c.args);
        EXPECT_EQ(command.valid, c.valid) << c.args.join(' ').toStdString();
        // For an invalid command line only the flag is checked; its kind and files are not looked
        // at.
        if (!c.valid) continue;
        EXPECT_EQ(command.kind, c.kind) << c.args.join(' ').toStdString();
        EXPECT_EQ(command.files, c.files) << c.args.join(' ').toStdString();
    }
    const ShellCommand printTo = orv::gui::parseShellCommand({"gui", "-pt", "f", "P", "D", "L"});
    EXPECT_EQ(printTo.printer, QStringLiteral("P"));
    EXPECT_EQ(printTo.driver, QStringLiteral("D"));
    EXPECT_EQ(printTo.port, QStringLiteral("L"));
    // The templates: 107, 110, 109, 111, 112, 113; New offers only 110.
    std::vector<int> ids;
    int withNewName = 0;
    for (const orv::gui::DocTemplate& t : orv::gui::docTemplates()) {
        ids.push_back(t.id);
        if (t.newName != nullptr) {
            ++withNewName;
            EXPECT_EQ(t.id, 110);
            EXPECT_STREQ(t.newName, "Command Window");
        }
    }
    // Compared as a vector, so the order of the templates counts as well as the set of numbers.
    EXPECT_EQ(ids, (std::vector<int>{107, 110, 109, 111, 112, 113}));
    EXPECT_EQ(withNewName, 1);
    EXPECT_EQ(orv::gui::templateForFile(QStringLiteral("x.txt")).id, 107);
}

// Gives each test its own settings file in a fresh folder, so that frames in different tests never
// read each other's bars or placement. The host is not started here; a test that needs one calls
// start().
class MainWindow : public HostObject {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orv_frame_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        store_ = std::make_unique<orv::platform::SettingsStore>(folder_ + "/registry.txt");
    }
    void TearDown() override {
        std::remove((folder_ + "/registry.txt").c_str());
        std::remove((folder_ + "/registry.txt.lock").c_str());  // the writers' lock beside it
        // Removes the folder only if it is empty, which is why the two files go first and why a
        // test that makes more files deletes them itself.
        std::remove(folder_.c_str());
        HostObject::TearDown();
    }
    std::string folder_;
    std::unique_ptr<orv::platform::SettingsStore> store_;
    const std::string key_ = "HKEY_CURRENT_USER\\Software\\Halvorn\\gui-test\\1.0";
};

TEST_F(MainWindow, BarsPanesAndMenus) {
    orv::gui::MainFrame frame(store_.get(), key_);
    ASSERT_NE(frame.toolBar(), nullptr);
    int buttons = 0;
    int separators = 0;
    // Separators are actions as well, so they have to be told apart before buttons are counted or
    // icons checked.
    for (QAction* a : frame.toolBar()->actions()) {
        if (a->isSeparator()) {
            ++separators;
        } else {
            ++buttons;
            EXPECT_EQ(a->icon().pixmap(16, 15).size(), QSize(16, 15));
        }
    }
    EXPECT_EQ(buttons, 14);
    EXPECT_EQ(separators, 4);
    // Each action carries its command number as data; checking the first and the last catches a
    // bar built in another order.
    EXPECT_EQ(frame.toolBar()->actions().first()->data().toInt(), orv::gui::kIdFileOpen);
    EXPECT_EQ(frame.toolBar()->actions().last()->data().toInt(), orv::gui::kIdModeSelect);
    EXPECT_EQ(frame.progressPane()->width(), 64);
    frame.showStatusText(QStringLiteral("Busy"));
    EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("Busy"));
    ASSERT_NE(frame.action(orv::gui::kIdFileNew), nullptr);
    EXPECT_EQ(frame.action(orv::gui::kIdFileNew)->text(), QStringLiteral("New Command &Window"));
    int opened = 0;
    frame.newCommandWindow = [&] { ++opened; };
    frame.action(orv::gui::kIdFileNew)->trigger();
    EXPECT_EQ(opened, 1);
    // The status-text callback goes to pane 0.
    orv::gui::GuiHost gui;
    gui.statusBar = frame.statusBar();
    orv::gui::guiStatusText(0, "From a figure", reinterpret_cast<intptr_t>(&gui));
    EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("From a figure"));
}

TEST_F(MainWindow, TimerStepSkipsWhileAHandlerRuns) {
    start(32 * kMiB, 64 * kMiB);
    orv::gui::MainFrame frame(store_.get(), key_);
    // Called directly instead of waiting for the timer. Control does not return to the event loop
    // before the wait at the end, so the timer cannot add steps in between and the exact counts
    // hold.
    frame.timerStep();
    EXPECT_EQ(frame.timerSteps(), 0);  // no host yet
    frame.setHost(&host_);
    frame.timerStep();
    EXPECT_EQ(frame.timerSteps(), 1);
    // A step taken while a handler runs would enter the engine a second time from inside it, so it
    // is dropped: the count stays at 1 and goes on to 2 once the mark is cleared.
    host_.memory->handlerRunning = 1;
    frame.timerStep();
    EXPECT_EQ(frame.timerSteps(), 1);
    host_.memory->handlerRunning = 0;
    frame.timerStep();
    EXPECT_EQ(frame.timerSteps(), 2);
    // The timer runs by itself.
    QTRY_VERIFY_WITH_TIMEOUT(frame.timerSteps() > 3, 5000);
    // The frame is destroyed at the end of the test and the host after it in TearDown(); the frame
    // lets go of the host before either happens.
    frame.setHost(nullptr);
}

TEST_F(MainWindow, CloseSavesBarsAndPlacement) {
    {
        orv::gui::MainFrame frame(store_.get(), key_);
        frame.setGeometry(40, 50, 600, 400);
        frame.show();
        // A document that must not be left keeps the window open.
        bool leave = false;
        // Asked during close: false refuses the close and keeps the window, true lets it go on.
        // The variable is captured by reference, so changing it below changes the answer.
        frame.saveAllModified = [&] { return leave; };
        EXPECT_FALSE(frame.close());
        EXPECT_TRUE(frame.isVisible());
        leave = true;
        ASSERT_TRUE(frame.close());
    }
    // A second store on the same file, loaded afresh, so the values below have to have reached the
    // disk and not just the first store's memory.
    orv::platform::SettingsStore again(folder_ + "/registry.txt");
    ASSERT_TRUE(again.load());
    const std::string bars = again.readString(key_, "BarSettings", "");
    EXPECT_FALSE(bars.empty());
    // The bars' state is stored as text made of lower-case hex digits, and any other character
    // makes this fail.
    EXPECT_EQ(bars.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(again.intValue(key_, "WindowShowCmd"), 1);
    EXPECT_EQ(again.intValue(key_, "WindowFlags"), 0);
    const auto left = again.intValue(key_, "WindowLeft");
    const auto right = again.intValue(key_, "WindowRight");
    const auto top = again.intValue(key_, "WindowTop");
    const auto bottom = again.intValue(key_, "WindowBottom");
    // All four values are optional and are dereferenced below, so a missing one has to stop the
    // test here.
    ASSERT_TRUE(left && right && top && bottom);
    // The right edge is stored as left plus width, so the difference is the full 600.
    // QRect::right() would be one less.
    EXPECT_EQ(*right - *left, 600);
    EXPECT_EQ(*bottom - *top, 400);
    // The next frame takes it back.
    orv::gui::MainFrame next(&again, key_);
    ASSERT_TRUE(next.restorePlacement());
    EXPECT_EQ(next.geometry().size(), QSize(600, 400));
    next.close();
}

TEST_F(MainWindow, FigureWindowFrameOnlyHides) {
    QMdiArea area;
    auto* figure = new orv::gui::OVMDIDocFrame;
    figure->setWidget(new QWidget);
    figure->isFigureWindowFrame = true;
    area.addSubWindow(figure);
    auto* other = new orv::gui::OVMDIDocFrame;
    other->setWidget(new QWidget);
    // With this attribute Qt deletes the frame once its close is accepted; the figure's frame does
    // without it and must survive its own close.
    other->setAttribute(Qt::WA_DeleteOnClose);
    area.addSubWindow(other);
    area.show();
    figure->show();
    other->show();
    // The figure's frame refuses the close and hides itself instead, so the area still lists two
    // windows afterwards.
    EXPECT_FALSE(figure->close());
    EXPECT_FALSE(figure->isVisible());
    EXPECT_EQ(area.subWindowList().size(), 2);
    EXPECT_TRUE(other->close());
    // The delete is posted as an event and no event loop runs here, so it has to be sent by hand
    // before the area's list gets shorter.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area.subWindowList().size(), 1);
    // MaxOVFileWin read at each activation.
    bool maximise = true;
    // Read through a callback at each activation, so a changed setting takes effect without a new
    // frame. It is static and captures a local variable, so it must be cleared before the test
    // returns.
    orv::gui::OVMDIDocFrame::setMaximizeSetting([&] { return maximise; });
    figure->activateFrame();
    EXPECT_TRUE(figure->isMaximized());
    maximise = false;
    // The frame is still maximised from the activation above; without this the last check would
    // see the old state.
    figure->showNormal();
    figure->activateFrame();
    EXPECT_FALSE(figure->isMaximized());
    orv::gui::OVMDIDocFrame::setMaximizeSetting(nullptr);
}

}  // namespace

namespace {

// getfile and putfile hand the dialog their caption and suggested name as
// UTF-8, whatever the characters (beyond Latin-1, beyond the BMP), and cut
// a caption too long for their buffer at a character's boundary.
TEST_F(HostObject, FileDialogsGetTheirTextsAsUtf8) {
    start(32 * kMiB, 64 * kMiB);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    host_.out = out;
    host_.err = out;
    orv::Session session;
    session.host = &host_;
    ScopedPrompter scoped;
    orv::setFileDialogHandler(scriptedDialog, 0);
    // The dialogs are all cancelled because only the texts they were given matter here.
    scoped.prompter.fileReplies = {{false, QString()}, {false, QString()}, {false, QString()}};
    orv::runCommand(&session, "putfile('保存 é', 'défaut.txt');");
    orv::runCommand(&session, "getfile('Öffnen 😀');");
    orv::runCommand(&session, "putfile(repmat('é', 1, 200), 'ü.txt');");
    orv::setFileDialogHandler(nullptr, 0);
    std::fclose(out);
    host_.out = stdout;
    host_.err = stderr;
    ASSERT_EQ(scoped.prompter.calls.size(), 3);
    EXPECT_EQ(scoped.prompter.calls[0], QStringLiteral("save|保存 é|défaut.txt|"));
    // The emoji lies outside the BMP: four bytes in UTF-8 and two units in a QString. A conversion
    // that goes character by character through 16 bits would lose it.
    EXPECT_EQ(scoped.prompter.calls[1], QStringLiteral("open|Öffnen 😀|"));
    // 255 bytes of room: 127 two-byte characters.
    EXPECT_EQ(scoped.prompter.calls[2], QStringLiteral("save|") + QString(127, QChar(0xE9)) + QStringLiteral("|ü.txt|"));
}

// The recent-file list: the four newest files, first the newest, kept in
// the store as File1..File4 under "Recent File List", shown in the File
// menu before Exit and opened on click; a file that is gone is taken off
// with a message.
TEST_F(MainWindow, RecentFilesAreKeptShownAndOpened) {
    ScopedPrompter scoped;
    orv::gui::RecentFileList list(store_.get(), key_);
    orv::gui::MainFrame frame(store_.get(), key_);
    frame.setRecentFileList(&list);
    QStringList opened;
    frame.openRecent = [&](const QString& path) { opened << path; };
    QMenu* file = nullptr;
    for (QAction* a : frame.menuBar()->actions()) {
        if (a->text() == QStringLiteral("&File")) file = a->menu();
    }
    ASSERT_NE(file, nullptr);
    // Lists what follows the print preview entry as plain strings, with "-" for a separator and a
    // mark on disabled entries, so that order, grouping and state are checked in one comparison.
    auto shown = [&] {
        QStringList out;
        bool after = false;
        for (QAction* a : file->actions()) {
            if (a->text() == QStringLiteral("Print Pre&view")) {
                after = true;
                continue;
            }
            if (after) out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (disabled)"));
        }
        return out;
    };
    // Empty: one disabled item.
    EXPECT_EQ(shown(), (QStringList{"-", "Recent File (disabled)", "-", "E&xit"}));

    const std::string dir = folder_;
    const QString a = QString::fromStdString(dir + "/a.ov");
    // The ampersand in the name is there for the menu, where a single one would mark a shortcut
    // key instead of being shown.
    const QString b = QString::fromStdString(dir + "/b&c.ovd");
    const QString c = QString::fromStdString(dir + "/c.zmk");
    const QString d = QString::fromStdString(dir + "/d.ov");
    const QString e = QString::fromStdString(dir + "/e.txt");
    // The files are really created, because a click on an entry whose file does not exist takes it
    // off the list.
    for (const QString& f : {a, b, c, d, e}) {
        std::FILE* made = std::fopen(f.toStdString().c_str(), "w");
        ASSERT_NE(made, nullptr);
        std::fclose(made);
    }
    for (const QString& f : {a, b, c, d, e}) list.add(f);
    list.add(QString::fromStdString(dir + "/./b&c.ovd"));  // the same file moves up
    frame.refreshRecentFiles();
    // Five additions leave e, d, c, b, with a pushed out as the fifth. Adding b again by a path
    // with "/./" in it finds the same file and moves it to the front instead of listing it twice.
    const QStringList files = {b, e, d, c};
    EXPECT_EQ(list.files(), files);
    QStringList expected = {"-"};
    for (int i = 0; i < 4; ++i) expected << orv::gui::RecentFileList::menuText(i, files[i]);
    expected << "-" << "E&xit";
    EXPECT_EQ(shown(), expected);
    // The position counts from 0 but the number shown from 1, with '&' making it the shortcut key;
    // an ampersand in the path is doubled. A path that is too long keeps its first folder and its
    // file name with "..." between.
    EXPECT_EQ(orv::gui::RecentFileList::menuText(0, QStringLiteral("/x/a&b.ov")), QStringLiteral("&1 /x/a&&b.ov"));
    EXPECT_EQ(orv::gui::RecentFileList::menuText(3, QStringLiteral("/home/user/") + QString(60, 'q') + "/f.ov"),
              QStringLiteral("&4 /home/.../f.ov"));
    {
        orv::platform::SettingsStore again(folder_ + "/registry.txt");
        ASSERT_TRUE(again.load());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(again.readString(key_ + "\\Recent File List", "File" + std::to_string(i + 1), ""),
                      files[i].toStdString());
        }
        // A new list reads them back.
        orv::gui::RecentFileList read(&again, key_);
        EXPECT_EQ(read.files(), files);
    }
    // A click opens the entry's file.
    QAction* second = frame.findChild<QAction*>(QStringLiteral("recentFile2"));
    ASSERT_NE(second, nullptr);
    second->trigger();
    EXPECT_EQ(opened, QStringList{e});
    EXPECT_TRUE(scoped.prompter.calls.isEmpty());
    // A file that is gone: taken off the list and the store, with a message.
    ASSERT_EQ(std::remove(d.toStdString().c_str()), 0);
    QAction* third = frame.findChild<QAction*>(QStringLiteral("recentFile3"));
    ASSERT_NE(third, nullptr);
    third->trigger();
    EXPECT_EQ(opened, QStringList{e});
    EXPECT_EQ(list.files(), (QStringList{b, e, c}));
    ASSERT_EQ(scoped.prompter.calls.size(), 1);
    EXPECT_TRUE(scoped.prompter.calls[0].startsWith(QStringLiteral("message|Orvaline|")));
    EXPECT_TRUE(scoped.prompter.calls[0].contains(d));
    // A separator, three files, a separator and Exit.
    EXPECT_EQ(shown().size(), 3 + 3);
    orv::platform::SettingsStore again(folder_ + "/registry.txt");
    ASSERT_TRUE(again.load());
    // c moves up from File4 to File3, and File4 has to be deleted: left in the store, it would
    // bring c back a second time when the list is next read.
    EXPECT_EQ(again.readString(key_ + "\\Recent File List", "File3", ""), c.toStdString());
    EXPECT_FALSE(again.stringValue(key_ + "\\Recent File List", "File4").has_value());
    // d is already gone. The others must go too, or TearDown() could not remove the folder.
    for (const QString& f : {a, b, c, e}) std::remove(f.toStdString().c_str());
}

// Settings that cannot be written when the window closes are not lost
// without a word: the store a folder, a link that leads to itself, a path
// below a plain file.
TEST_F(MainWindow, CloseSaysWhenTheSettingsCannotBeWritten) {
    const std::string dir = folder_;
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> make;
        std::function<void()> clean;
    } cases[] = {
        {"a folder", dir + "/store-folder", [&] { mkdir((dir + "/store-folder").c_str(), 0700); },
         [&] { rmdir((dir + "/store-folder").c_str()); }},
        {"a link loop", dir + "/loop", [&] { ASSERT_EQ(symlink((dir + "/loop").c_str(), (dir + "/loop").c_str()), 0); },
         [&] { unlink((dir + "/loop").c_str()); }},
        {"below a file", dir + "/plain/registry.txt",
         [&] {
             // An ordinary file, so no path below it can be created.
             std::FILE* f = std::fopen((dir + "/plain").c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
         },
         [&] { unlink((dir + "/plain").c_str()); }},
    };
    for (const Case& c : cases) {
        c.make();
        // A new one in each round, so its log holds this case's message alone and a count of 1
        // means one message.
        ScopedPrompter scoped;
        orv::platform::SettingsStore store(c.path);
        {
            orv::gui::MainFrame frame(&store, key_);
            frame.show();
            // The window closes although the save failed: the user is told, but is not kept in the
            // program by a store that cannot be written.
            EXPECT_TRUE(frame.close()) << c.what;
            EXPECT_TRUE(frame.settingsSaveFailed()) << c.what;
        }
        // Counted after the frame is gone, so a second message from its destructor would be
        // noticed as well.
        ASSERT_EQ(scoped.prompter.calls.size(), 1) << c.what;
        EXPECT_TRUE(scoped.prompter.calls[0].startsWith(
            QStringLiteral("message|Orvaline|The settings cannot be saved in \"%1\"").arg(QString::fromStdString(c.path))))
            << scoped.prompter.calls[0].toStdString();
        c.clean();
        // All three names are tried in each round; unlink just fails for those that do not exist.
        for (const char* lock : {"/store-folder.lock", "/loop.lock", "/plain.lock"}) unlink((dir + lock).c_str());
    }
    // A store that can be written says nothing.
    ScopedPrompter scoped;
    {
        orv::gui::MainFrame frame(store_.get(), key_);
        frame.show();
        EXPECT_TRUE(frame.close());
        EXPECT_FALSE(frame.settingsSaveFailed());
    }
    EXPECT_TRUE(scoped.prompter.calls.isEmpty());
    std::remove((folder_ + "/registry.txt.lock").c_str());
}

// Every window shows the program's icon: the main window and the document
// windows inside it take the one the program sets, the icon its desktop
// entry names.
TEST_F(MainWindow, EveryWindowShowsTheProgramsIcon) {
    const QIcon icon = orv::gui::programIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = icon.pixmap(QSize(32, 32)).toImage();
    EXPECT_EQ(drawn.size(), QSize(32, 32));
    // The two points, low in the middle and near the corner, must differ in colour, which an empty
    // or single-colour picture cannot satisfy.
    EXPECT_NE(drawn.pixelColor(16, 26), drawn.pixelColor(1, 1));  // a page with its band, not blank
    qApp->setWindowIcon(icon);
    {
        orv::gui::MainFrame frame(store_.get(), key_);
        // The sub-window is given no icon of its own, so what it shows has to come from the
        // application.
        auto* sub = frame.mdiArea()->addSubWindow(new QWidget);
        frame.show();
        sub->show();
        for (QWidget* w : {static_cast<QWidget*>(&frame), static_cast<QWidget*>(sub)}) {
            // Compared as drawn images, since QIcon has no equality operator.
            EXPECT_EQ(w->windowIcon().pixmap(QSize(32, 32)).toImage(), drawn);
        }
    }
    // The icon belongs to the whole application and would otherwise stay set for the tests that
    // follow.
    qApp->setWindowIcon(QIcon());
}

}  // namespace
