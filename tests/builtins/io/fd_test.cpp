// The write path of the fd layer: "+write" chains, redirection of fds 1 and
// 2, line ends per hook, the fd-6 sink, buffering and control requests.

#include "builtins/io/fd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using zem::BuiltinRecord;

// What one hook saw; it owns the fds listed (all when the list is empty)
// and answers `answer` for them, 302 for the others.
struct Hook {
    // With no arguments the hook owns every fd and answers 0. The answer 302 has a meaning of its
    // own in the chain: not mine, ask the next record.
    Hook(std::vector<int64_t> ownedFds = {}, int answerCode = 0)
        : owned(std::move(ownedFds)), answer(answerCode) {}
    std::vector<int64_t> owned;
    int answer;
    std::vector<std::pair<int64_t, std::string>> calls;  // every call, owned or not
    std::vector<std::pair<int64_t, int64_t>> controls;     // (fd, request)
    // What controlHook hands back through its value pointer for an owned fd.
    int64_t valueOut = 0;
    std::vector<std::pair<int64_t, int>> buffering;
    // The empty list is tested first, so clearing `owned` in the middle of a test turns a hook
    // from selective into one that takes every fd.
    bool owns(int64_t fd) const {
        if (owned.empty()) return true;
        for (int64_t f : owned) {
            if (f == fd) return true;
        }
        return false;
    }
};

// Every hook call, in order, tagged with the hook's name.
std::vector<std::string> gOrder;

// The address of this pair travels through the engine as the record's data value and comes back to
// the hook, so it must live as long as the hook can be called.
struct Tagged {
    const char* tag;
    Hook* hook;
};

// Logs the call before checking ownership, so a test can see that a hook was asked even when it
// passed the fd on. The text is copied by count, because the bytes need not end in a zero.
int writeHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    auto* t = reinterpret_cast<Tagged*>(data);
    t->hook->calls.emplace_back(fd, std::string(bytes, size_t(count)));
    gOrder.push_back(std::string(t->tag) + ":" + std::to_string(fd));
    return t->hook->owns(fd) ? t->hook->answer : 302;
}

// For an fd it does not own, the value is left untouched. For an owned one it is set even when the
// answer is an error, which ControlRequests relies on.
int controlHook(zem::EngineContext*, int64_t fd, int64_t request, int64_t* value, intptr_t data) {
    auto* t = reinterpret_cast<Tagged*>(data);
    t->hook->controls.emplace_back(fd, request);
    if (!t->hook->owns(fd)) return 302;
    *value = t->hook->valueOut;
    return t->hook->answer;
}

// Like writeHook, it records the request first and decides on the fd afterwards.
int bufferingHook(zem::EngineContext*, int64_t fd, uint8_t on, intptr_t data) {
    auto* t = reinterpret_cast<Tagged*>(data);
    t->hook->buffering.emplace_back(fd, on);
    return t->hook->owns(fd) ? t->hook->answer : 302;
}

// Accepts any hook signature and casts it to the one function type records hold. Nothing checks
// that the name fits the signature, so "+write" must be paired with writeHook, "+iocontrol" with
// controlHook and so on.
template <typename F>
BuiltinRecord hookRecord(const char* name, F* fn, Tagged* tagged, int lineEndMode = 1) {
    auto generic = reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(fn));
    BuiltinRecord r = zem::makeHook(name, generic, 0, reinterpret_cast<intptr_t>(tagged));
    // For a "+write" record this field selects the line end: 0 for CR, 1 for LF, 2 for CR LF.
    // EachHookGetsItsOwnLineEnd checks all three.
    r.minNargin = int8_t(lineEndMode);
    return r;
}

class FdTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // gOrder is a global, so entries from an earlier test would otherwise appear in this one.
        gOrder.clear();
    }
    // Registers a table of the given records (kept alive by the fixture).
    void registerTable(std::vector<BuiltinRecord> records) {
        // The end record is added here, so tests list just their own records.
        records.push_back(zem::tableEnd());
        tables_.push_back(records);
        // The pointer must come from the copy in tables_, as the parameter is gone after the
        // return. When tables_ grows, the inner vectors are moved and keep their storage, so
        // pointers registered earlier stay valid.
        ASSERT_EQ(zem::registerBuiltinTable(ctx, tables_.back().data(), 0), 0);
    }
    std::vector<std::vector<BuiltinRecord>> tables_;
};

// With no hook to ask, fds 1, 2, 3 and 6 accept and drop the text with answer 0; the other fds
// tried here answer 302.
TEST_F(FdTest, WithoutWriteHooksStandardFdsSwallowOutput) {
    struct Case {
        int64_t fd;
        int answer;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 302}, {5, 302}, {6, 0}, {1024, 302}};
    for (const Case& c : cases) {
        EXPECT_EQ(zem::writeToFd(ctx, c.fd, "abc", 3), c.answer) << c.fd;
        EXPECT_EQ(zem::writeNewlineToFd(ctx, c.fd), c.answer) << c.fd;
    }
    // A table without "+write" records changes nothing.
    Hook h;
    Tagged t{"c", &h};
    registerTable({hookRecord("+iocontrol", &controlHook, &t)});
    EXPECT_EQ(zem::writeToFd(ctx, 1, "abc", 3), 0);
    EXPECT_EQ(zem::writeToFd(ctx, 5, "abc", 3), 302);
}

// Records are asked in the order of registration, across tables. The plain record in front of the
// first hook shows that the search steps over entries with other names.
TEST_F(FdTest, ChainPassesOnWhile302) {
    Hook files{{1024, 1025}}, console{{1, 2, 3, 4}}, late{{7}};
    Tagged tf{"files", &files}, tc{"console", &console}, tl{"late", &late};
    registerTable({zem::makeBuiltin("plain", nullptr, 0, 0, 0, 0, 0),
                   hookRecord("+write", &writeHook, &tf)});
    registerTable({hookRecord("+write", &writeHook, &tc), hookRecord("+writer", &writeHook, &tl)});

    // A count of -1 means the text ends at its zero byte; the hook then gets the real length, here
    // 5.
    EXPECT_EQ(zem::writeToFd(ctx, 1, "hello", -1), 0);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"files:1", "console:1"}));
    ASSERT_EQ(console.calls.size(), 1u);
    EXPECT_EQ(console.calls[0].second, "hello");

    gOrder.clear();
    EXPECT_EQ(zem::writeToFd(ctx, 1025, "x", 1), 0);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"files:1025"}));

    // Nobody owns fd 7 ("+writer" is not "+write"): 302 after every record.
    gOrder.clear();
    EXPECT_EQ(zem::writeToFd(ctx, 7, "x", 1), 302);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"files:7", "console:7"}));
    EXPECT_TRUE(late.calls.empty());

    // An error answer ends the chain.
    files.owned = {};
    files.answer = 303;
    gOrder.clear();
    EXPECT_EQ(zem::writeToFd(ctx, 1, "x", 1), 303);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"files:1"}));
}

TEST_F(FdTest, HookDataDefaultsToTheContextsData) {
    Hook h;
    Tagged t{"d", &h};
    BuiltinRecord r = hookRecord("+write", &writeHook, &t);
    // Data of 0 in the record makes the engine pass the context's default instead. Without that,
    // the hook would get a null Tagged pointer.
    r.data = 0;
    ctx->defaultHookData = reinterpret_cast<intptr_t>(&t);
    registerTable({r});
    EXPECT_EQ(zem::writeToFd(ctx, 1, "via default", -1), 0);
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0].second, "via default");
}

// Each row sets target and copy flag for fds 1 and 2 and lists the hook calls expected. With a
// copy, the fd itself is written first and the target second. Redirection is a single step: in the
// row {2, 9, 1, 0}, text for fd 1 goes to 1 and 2 but never on to 9.
TEST_F(FdTest, Redirection) {
    Hook all;
    Tagged t{"h", &all};
    registerTable({hookRecord("+write", &writeHook, &t)});
    struct Case {
        int64_t target1, target2;
        uint8_t copy1, copy2;
        int64_t fd;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {1, 2, 0, 0, 1, {"h:1"}},
        {9, 2, 0, 0, 1, {"h:9"}},         // sent to the target instead
        {9, 2, 1, 0, 1, {"h:1", "h:9"}},  // to the fd, then a copy
        {2, 1, 0, 0, 1, {"h:2"}},         // the target's redirection is not followed
        {2, 2, 1, 1, 1, {"h:1"}},         // the target copies itself: no copy
        {2, 9, 1, 0, 1, {"h:1", "h:2"}},
        {1, 9, 0, 1, 2, {"h:2", "h:9"}},
        {9, 2, 0, 0, 3, {"h:3"}},         // only fds 1 and 2 are redirected
    };
    for (const Case& c : cases) {
        // Index 0 belongs to fd 1 and index 1 to fd 2. All four fields are set in every round, so
        // no row depends on the one before.
        ctx->redirectTarget[0] = c.target1;
        ctx->redirectTarget[1] = c.target2;
        ctx->redirectCopy[0] = c.copy1;
        ctx->redirectCopy[1] = c.copy2;
        gOrder.clear();
        EXPECT_EQ(zem::writeToFd(ctx, c.fd, "x", 1), 0);
        EXPECT_EQ(gOrder, c.order) << c.fd << "->" << c.target1;
        gOrder.clear();
        // A line end takes the same route as text, copies included.
        EXPECT_EQ(zem::writeNewlineToFd(ctx, c.fd), 0);
        EXPECT_EQ(gOrder, c.order) << "newline " << c.fd;
    }
}

TEST_F(FdTest, CopyIsSkippedAfterAnError) {
    Hook first{{1}, 303}, second{{9}};
    Tagged t1{"a", &first}, t2{"b", &second};
    registerTable({hookRecord("+write", &writeHook, &t1), hookRecord("+write", &writeHook, &t2)});
    ctx->redirectTarget[0] = 9;
    ctx->redirectCopy[0] = 1;
    EXPECT_EQ(zem::writeToFd(ctx, 1, "x", 1), 303);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"a:1"}));
    // 302 in the first dispatch is no error: the copy is made, its answer wins.
    first.owned = {5};
    gOrder.clear();
    EXPECT_EQ(zem::writeToFd(ctx, 1, "x", 1), 0);
    EXPECT_EQ(gOrder, (std::vector<std::string>{"a:1", "b:1", "a:9", "b:9"}));
}

TEST_F(FdTest, EachHookGetsItsOwnLineEnd) {
    Hook cr{{5}}, crlf{{6, 7}}, lf{{1}};
    Tagged a{"cr", &cr}, b{"crlf", &crlf}, c{"lf", &lf};
    registerTable({hookRecord("+write", &writeHook, &a, 0), hookRecord("+write", &writeHook, &b, 2),
                   hookRecord("+write", &writeHook, &c, 1)});
    // Fd 1 belongs to the last record, so the line end passes through all three hooks. Each gets
    // it in its own form, even the two that refuse it.
    EXPECT_EQ(zem::writeNewlineToFd(ctx, 1), 0);
    ASSERT_EQ(cr.calls.size(), 1u);
    EXPECT_EQ(cr.calls[0].second, "\r");
    ASSERT_EQ(crlf.calls.size(), 1u);
    EXPECT_EQ(crlf.calls[0].second, "\r\n");
    ASSERT_EQ(lf.calls.size(), 1u);
    EXPECT_EQ(lf.calls[0].second, "\n");
    // The first hook refuses fd 7 and the second takes it, so the last entry in its log must be
    // this call.
    EXPECT_EQ(zem::writeNewlineToFd(ctx, 7), 0);
    EXPECT_EQ(crlf.calls.back(), (std::pair<int64_t, std::string>(7, "\r\n")));
}

TEST_F(FdTest, Fd6IsASinkThatFillsTheCaptureBuffer) {
    Hook h;
    Tagged t{"h", &h};
    registerTable({hookRecord("+write", &writeHook, &t)});
    // Without a capture buffer everything is dropped.
    EXPECT_EQ(zem::writeToFd(ctx, 6, "lost", -1), 0);
    EXPECT_EQ(zem::writeNewlineToFd(ctx, 6), 0);
    EXPECT_EQ(zem::setFdBuffering(ctx, 6, 1), 0);

    char buffer[12];
    std::memset(buffer, '#', sizeof(buffer));
    int64_t count = 0;
    ctx->captureBuffer.buffer = reinterpret_cast<uint8_t*>(buffer);
    // The capacity is two less than the real array, so the last two '#' act as guard bytes that
    // show a write past the end.
    ctx->captureBuffer.capacity = 10;
    ctx->captureBuffer.count = &count;
    EXPECT_EQ(zem::writeToFd(ctx, 6, "abc", -1), 0);
    EXPECT_EQ(zem::writeNewlineToFd(ctx, 6), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "abc\n");
    // Beyond the capacity the rest is dropped.
    EXPECT_EQ(zem::writeToFd(ctx, 6, "0123456789", 10), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(std::string(buffer, 12), "abc\n012345##");
    EXPECT_EQ(zem::writeToFd(ctx, 6, "more", 4), 0);
    EXPECT_EQ(count, 10);
    // Output redirected to fd 6 is captured too.
    count = 0;
    // The count was set back to 0, so capture starts at the front again and overwrites "abc".
    ctx->redirectTarget[0] = 6;
    EXPECT_EQ(zem::writeToFd(ctx, 1, "out", 3), 0);
    EXPECT_EQ(std::string(buffer, 3), "out");
    // This hook would accept any fd, so an empty log proves that fd 6 is handled before the chain
    // is asked.
    EXPECT_TRUE(h.calls.empty());
    // A count outside the buffer writes nothing.
    count = 50;
    EXPECT_EQ(zem::writeToFd(ctx, 6, "x", 1), 0);
    EXPECT_EQ(count, 50);
}

// An empty write still reaches the hooks, so a caller can learn from the answer whether an fd is
// taken. A null pointer counts as empty whatever the count: the hook sees "", not 5 bytes.
TEST_F(FdTest, ZeroLengthWritesAreProbes) {
    Hook h{{1}};
    Tagged t{"h", &h};
    registerTable({hookRecord("+write", &writeHook, &t)});
    EXPECT_EQ(zem::writeToFd(ctx, 1, "", -1), 0);
    EXPECT_EQ(zem::writeToFd(ctx, 1, nullptr, 5), 0);
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_EQ(h.calls[0].second, "");
    EXPECT_EQ(h.calls[1].second, "");
}

// displayDigits limits the digits after the point, not all digits: with 4, 12345 stays whole and
// 3.14159265 becomes 3.1416. 0.05 lies below the fixed range and prints as 5e-2, 3e9 above it.
TEST_F(FdTest, WriteNumber) {
    Hook h;
    Tagged t{"h", &h};
    registerTable({hookRecord("+write", &writeHook, &t)});
    struct Case {
        int64_t digits;
        double x;
        const char* text;
    };
    // The g style of the engine's number formatter: fixed between 0.1 and
    // 2e9, at most displayDigits fraction digits, exponents without '+'.
    const Case cases[] = {
        {4, 3.14159265, "3.1416"}, {4, 12, "12"},          {4, 12345, "12345"},
        {4, 0.5, "0.5"},           {4, 1e-5, "1e-5"},      {4, 0.05, "5e-2"},
        {10, M_PI, "3.1415926536"}, {4, 3e9, "3e9"},       {4, NAN, "nan"},
        {4, INFINITY, "inf"},      {4, -INFINITY, "-inf"}, {4, -7, "-7"},
    };
    for (const Case& c : cases) {
        h.calls.clear();
        ctx->displayDigits = c.digits;
        EXPECT_EQ(zem::writeNumberToFd(ctx, 2, c.x), 0);
        // Exactly one call means that the number arrives as one piece of text.
        ASSERT_EQ(h.calls.size(), 1u);
        EXPECT_EQ(h.calls[0], (std::pair<int64_t, std::string>(2, c.text)));
    }
    // A huge precision stays within 78 characters.
    ctx->displayDigits = 1000;
    h.calls.clear();
    zem::writeNumberToFd(ctx, 1, -1.2345e-300);
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_LE(h.calls[0].second.size(), 78u);
}

TEST_F(FdTest, ControlRequests) {
    int64_t out = -1;
    uint8_t flag = 7;
    // Unlike writes, control requests on fd 1 have no silent default: without a hook the answer is
    // 302.
    EXPECT_EQ(zem::ioControlFd(ctx, 1, zem::kIoFlush, 0, &out, &flag), 302);

    Hook other{{9}}, files{{1030}};
    Tagged to{"o", &other}, tf{"f", &files};
    // The hook that does not own fd 1030 comes first, so each request below has to be passed on
    // once.
    registerTable({hookRecord("+iocontrol", &controlHook, &to),
                   hookRecord("+iocontrol", &controlHook, &tf)});
    files.valueOut = 1234;
    EXPECT_EQ(zem::ioControlFd(ctx, 1030, zem::kIoTell, 0, &out, &flag), 0);
    EXPECT_EQ(out, 1234);
    EXPECT_EQ(other.controls.size(), 1u);  // asked first, passed on

    // Request 4 copies the value whatever the answer, unless it is 302.
    files.answer = 303;
    files.valueOut = 77;
    EXPECT_EQ(zem::ioControlFd(ctx, 1030, zem::kIoTell, 0, &out, nullptr), 303);
    EXPECT_EQ(out, 77);
    // Request 0 sets the flag; request 5 leaves both outs alone.
    files.answer = 0;
    files.valueOut = 1;
    EXPECT_EQ(zem::ioControlFd(ctx, 1030, zem::kIoEndOfFile, 0, &out, &flag), 0);
    EXPECT_EQ(flag, 1);
    // 77 is left from the previous request: the end-of-file request reports through the flag
    // alone. Either output pointer may be null, as the calls below show.
    EXPECT_EQ(out, 77);
    files.valueOut = 0;
    EXPECT_EQ(zem::ioControlFd(ctx, 1030, zem::kIoEndOfFile, 0, nullptr, &flag), 0);
    EXPECT_EQ(flag, 0);
    files.valueOut = 555;
    EXPECT_EQ(zem::ioControlFd(ctx, 1030, zem::kIoFlush, 0, &out, &flag), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(flag, 0);
    // No redirection for control requests.
    ctx->redirectTarget[0] = 1030;
    EXPECT_EQ(zem::ioControlFd(ctx, 1, zem::kIoFlush, 0, nullptr, nullptr), 302);
}

TEST_F(FdTest, Buffering) {
    // Same contrast as for control requests: fd 1 without a hook answers 302, while fd 6 is
    // accepted with no hook at all.
    EXPECT_EQ(zem::setFdBuffering(ctx, 1, 1), 302);
    EXPECT_EQ(zem::setFdBuffering(ctx, 6, 1), 0);
    Hook console{{1, 2, 3}};
    Tagged t{"c", &console};
    registerTable({hookRecord("+iocbuffering", &bufferingHook, &t)});
    EXPECT_EQ(zem::setFdBuffering(ctx, 1, 1), 0);
    EXPECT_EQ(zem::setFdBuffering(ctx, 3, 0), 0);
    EXPECT_EQ(zem::setFdBuffering(ctx, 4, 0), 302);
    // Redirected: the target is asked instead.
    ctx->redirectTarget[1] = 3;
    EXPECT_EQ(zem::setFdBuffering(ctx, 2, 1), 0);
    // Fd 4 is in the log although it was refused, and the last entry shows fd 3 because the
    // request for fd 2 was redirected there.
    const std::vector<std::pair<int64_t, int>> expected = {{1, 1}, {3, 0}, {4, 0}, {3, 1}};
    EXPECT_EQ(console.buffering, expected);
}

}  // namespace
