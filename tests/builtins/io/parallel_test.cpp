// The parallel registry, its records and the two cluster types, driven by
// commands in an engine of their own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/io/io_module.h"
#include "builtins/io/parallel.h"
#include "engine/str2obj.h"
#include "platform/clock.h"
#include "tests/support/command_run.h"

namespace {

using zem::JobRecord;
using zem::ListNode;
using zem::TaskRecord;

// ---------------------------------------------------------------------------
// Lists

struct Node {
    // The link has to stay the first member: the tests cast a ListNode pointer to Node and back,
    // and the registry functions see nothing but the link. With the payload in front, the cast
    // would read the wrong bytes.
    ListNode link;
    int64_t payload;
};

// Frees the nodes with std::free, the same release that unlinkId uses. A null head is an empty
// list and frees nothing.
void freeList(ListNode* head) {
    while (head != nullptr) {
        // The successor is read before the node is freed, because the node's memory may not be
        // touched afterwards.
        ListNode* next = head->next;
        std::free(head);
        head = next;
    }
}

// Appends one full-size record and returns the id it was given. A refused record gives -100, which
// no expectation below uses, so a failure shows up as a wrong id instead of a null dereference.
int64_t appendId(ListNode** head) {
    ListNode* n = zem::appendNumberedNode(head, sizeof(Node));
    return n == nullptr ? -100 : n->id;
}

// Walks the address of each link rather than the nodes, so removing the head takes the same path
// as removing a later node. An id that is not in the list changes nothing.
void unlinkId(ListNode** head, int64_t id) {
    for (ListNode** link = head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->id == id) {
            ListNode* gone = *link;
            *link = gone->next;
            std::free(gone);
            return;
        }
    }
}

TEST(ParallelLists, IdsAreOneAboveTheHighest) {
    ListNode* head = nullptr;
    EXPECT_EQ(appendId(&head), 0);
    EXPECT_EQ(appendId(&head), 1);
    EXPECT_EQ(appendId(&head), 2);
    // A freed highest id is given again; a freed lower one is not.
    unlinkId(&head, 2);
    EXPECT_EQ(appendId(&head), 2);
    unlinkId(&head, 0);
    // After id 0 is gone the list holds 1 and 2, so the next id is 3; counting the nodes would
    // have given 2, a duplicate.
    EXPECT_EQ(appendId(&head), 3);
    // Order of the list is creation order.
    const int64_t expected[] = {1, 2, 3};
    int i = 0;
    for (ListNode* n = head; n != nullptr; n = n->next) EXPECT_EQ(n->id, expected[i++]);
    // The count is checked too, since the loop above would also pass on a list that ended early.
    EXPECT_EQ(i, 3);
    // Too small a record is refused.
    EXPECT_EQ(zem::appendNumberedNode(&head, 4), nullptr);
    freeList(head);
}

// Grows the middle one of three records, so that both the link before it and the link after it
// have to survive a possible move.
TEST(ParallelLists, ResizeKeepsTheLinks) {
    ListNode* head = nullptr;
    appendId(&head);
    ListNode* middle = zem::appendNumberedNode(&head, sizeof(Node));
    appendId(&head);
    reinterpret_cast<Node*>(middle)->payload = 77;
    // From here on only grown may be used: middle can point to released memory once the block has
    // moved.
    ListNode* grown = zem::resizeListNode(&head, middle, 4096);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->id, 1);
    EXPECT_EQ(reinterpret_cast<Node*>(grown)->payload, 77);
    // The predecessor has to point at the new address; a stale link here would leave the list
    // running through the old block.
    EXPECT_EQ(head->next, grown);
    EXPECT_EQ(grown->next->id, 2);
    // A record that is not in the list is left alone.
    Node outside{};
    EXPECT_EQ(zem::resizeListNode(&head, &outside.link, 64), nullptr);
    freeList(head);
}

// ---------------------------------------------------------------------------
// State transitions

struct Counts {
    // The pending count covers tasks in state 1 as well as state 2: the cases below take one from
    // it for either old state.
    int64_t pending, running, finished, failed;
    int32_t state;
};

// One transition of a single task: the job's counts and state before it, the task's old and new
// state, and what the job must hold afterwards.
struct TransitionCase {
    Counts before;
    int32_t oldState;
    int32_t newState;
    Counts after;
};

// The job's state follows from the counts left after the move, not from the task's new state
// alone. With 2 pending and 1 running, a finishing task leaves 2 / 0 / 1, and the job falls back
// to queued (2) because nothing runs any more. With nothing pending or running, a single failure
// makes the job failed (5), even beside two finished tasks.
TEST(ParallelStates, UpdateJobStateMovesTheCounts) {
    const TransitionCase cases[] = {
        // queued -> running: pending 2 running 0 -> 1 / 1, job running
        {{2, 0, 0, 0, 2}, 2, 3, {1, 1, 0, 0, 3}},
        // pending -> failed (cancelled before it started)
        {{1, 0, 0, 0, 2}, 1, 5, {0, 0, 0, 1, 5}},
        // queued -> finished directly
        {{1, 0, 0, 0, 2}, 2, 4, {0, 0, 1, 0, 4}},
        // running -> finished, the last task
        {{0, 1, 2, 0, 3}, 3, 4, {0, 0, 3, 0, 4}},
        // running -> failed while others finished: failed job
        {{0, 1, 2, 0, 3}, 3, 5, {0, 0, 2, 1, 5}},
        // running -> finished with tasks still queued: queued job
        {{2, 1, 0, 0, 3}, 3, 4, {2, 0, 1, 0, 2}},
        // running -> running changes no count
        {{1, 1, 0, 0, 3}, 3, 3, {1, 1, 0, 0, 3}},
    };
    for (const TransitionCase& c : cases) {
        // Both records are zeroed and built on the stack for each case, so no registry or lock is
        // involved and no count carries over from the case before.
        JobRecord job{};
        job.pendingCount = c.before.pending;
        job.runningCount = c.before.running;
        job.finishedCount = c.before.finished;
        job.failedCount = c.before.failed;
        job.state = c.before.state;
        TaskRecord task{};
        task.state = c.oldState;
        zem::updateJobState(&job, &task, c.newState);
        EXPECT_EQ(task.state, c.newState);
        EXPECT_EQ(job.pendingCount, c.after.pending) << c.oldState << "->" << c.newState;
        EXPECT_EQ(job.runningCount, c.after.running) << c.oldState << "->" << c.newState;
        EXPECT_EQ(job.finishedCount, c.after.finished) << c.oldState << "->" << c.newState;
        EXPECT_EQ(job.failedCount, c.after.failed) << c.oldState << "->" << c.newState;
        EXPECT_EQ(job.state, c.after.state) << c.oldState << "->" << c.newState;
    }
    // Without a job only the task changes.
    TaskRecord alone{};
    alone.state = 2;
    zem::updateJobState(nullptr, &alone, 5);
    EXPECT_EQ(alone.state, 5);
}

// The names run from 1 to 5. Values just outside that range and a negative one give a question
// mark instead of reading past a table or returning null.
TEST(ParallelStates, Names) {
    const struct {
        int32_t state;
        const char* name;
    } cases[] = {{1, "pending"}, {2, "queued"}, {3, "running"}, {4, "finished"},
                 {5, "failed"},  {0, "?"},      {6, "?"},       {-1, "?"}};
    for (const auto& c : cases) EXPECT_STREQ(zem::parallelStateName(c.state), c.name);
}

// The four texts lie end to end straight after the record in one block, in the order function,
// inputs, outputs, diary. The 17 extra bytes are the sum of the lengths 5 + 7 + 3 + 2.
TEST(ParallelRecords, TaskTextsFollowTheRecord) {
    const int64_t lengths[4] = {5, 7, 3, 2};
    auto* task = static_cast<TaskRecord*>(std::calloc(1, sizeof(TaskRecord) + 17));
    ASSERT_NE(task, nullptr);
    task->functionLength = lengths[0];
    task->inputsLength = lengths[1];
    // The outputs and diary lengths are still zero from calloc here, as for a task that has not
    // run. A text of length zero gets a null pointer, not the address where it would start.
    zem::refreshTaskPointers(task);
    char* tail = reinterpret_cast<char*>(task + 1);
    EXPECT_EQ(task->functionText, tail);
    EXPECT_EQ(task->inputsText, tail + 5);
    EXPECT_EQ(task->outputsText, nullptr);
    EXPECT_EQ(task->diaryText, nullptr);
    task->outputsLength = lengths[2];
    task->diaryLength = lengths[3];
    zem::refreshTaskPointers(task);
    // Outputs start at 5 + 7 = 12 and the diary at 12 + 3 = 15. The pointers are derived from the
    // lengths, so they have to be refreshed after a length changes or the block moves.
    EXPECT_EQ(task->outputsText, tail + 12);
    EXPECT_EQ(task->diaryText, tail + 15);
    std::free(task);
}

// ---------------------------------------------------------------------------
// Commands

class ParallelCommandTest : public zem_test::CommandRunTest {
protected:
    // Defines twice, which a task below calls through the handle @twice.
    const char* prelude() const override { return "function y = twice(x), y = 2 * x; endfunction"; }
    void SetUp() override {
        zem_test::CommandRunTest::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::str2objBuiltinTable(), 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::ioBuiltinTable(), 0), 0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::parallelBuiltinTable(), 0), 0);
        // The registry is process-wide: made once, with the first engine's
        // clock.
        if (zem::parallelRegistry() == nullptr) {
            ctx->clockCallback = orv::platform::measureHostTime;
            ctx->clockState = reinterpret_cast<uint8_t*>(&clock_);
            ctx->clockStride = 8;
            ASSERT_EQ(zem::registerParallelEngine(ctx), 0);
            ASSERT_EQ(zem::registerLocalClusterType(), 0);
            ASSERT_EQ(zem::registerSerialClusterType(), 0);
        }
        // Leaves the variable c holding the local cluster with 8 workers for the test body. Tests
        // that depend on another number of workers set it again themselves.
        ASSERT_EQ(run("pardefautcluster('local'); c = parcluster('local'); c.NumWorkers = 8;"), 0)
            << zem_test::commandOutput();
    }
    // The text a command printed.
    std::string show(const std::string& command) {
        // A failing command is reported but does not end the test, so the text is returned in
        // either case and the caller's comparison shows it.
        EXPECT_EQ(run(command), 0) << command << "\n" << zem_test::commandOutput();
        return zem_test::commandOutput();
    }
    // Counts under the registry lock, which is held until the return, because worker threads may
    // be using the list meanwhile. Tests compare this with an earlier count rather than with zero,
    // since the registry outlives a single test.
    int64_t jobCount() {
        int64_t n = 0;
        zem::RegistryLock lock;
        for (JobRecord* j = zem::parallelRegistry()->jobs; j != nullptr; j = j->next) ++n;
        return n;
    }
    int64_t clock_ = 0;
};

// There is no wait between submit and fetchOutputs: the serial cluster has finished the task when
// submit returns. In {{3}} the outer cell has one entry per task and the inner one an entry per
// output.
TEST_F(ParallelCommandTest, SerialJobRunsInsideSubmit) {
    EXPECT_EQ(show("s = parcluster('serial'); j = createJob(s); createTask(j, @plus, 1, {1, 2});"
                   " submit(j); disp(dumpvar(fetchOutputs(j))); disp(j.State)"),
              "{{3}}\nfinished\n");
    // By now the job has finished inside submit, and cancel is refused with the not-supported
    // code.
    EXPECT_EQ(run("cancel(j)"), zem::kErrNotSupported);
    // Errors raised by identifier: the code is the identifier's name id.
    EXPECT_NE(run("submit(j)"), 0);
    EXPECT_NE(zem_test::commandOutput().find("Job already submitted"), std::string::npos);
    EXPECT_EQ(run("delete(j)"), 0);
}

TEST_F(ParallelCommandTest, JobAndTaskRecordsFollowTheBuiltins) {
    const int64_t before = jobCount();
    ASSERT_EQ(run("s = parcluster('serial'); j = createJob(s); t1 = createTask(j, @twice, 1, {4});"
                  " t2 = createTask(j, @plus, 1, {1});"),
              0);
    EXPECT_EQ(jobCount(), before + 1);
    {
        // The lock lives only in this block, so it is released before the next command enters the
        // registry through the builtins.
        zem::RegistryLock lock;
        JobRecord* job = zem::parallelRegistry()->jobs;
        while (job->next != nullptr) job = job->next;
        EXPECT_EQ(job->clusterId, 1);
        EXPECT_EQ(job->state, zem::kParPending);
        EXPECT_EQ(job->pendingCount, 2);
        EXPECT_EQ(job->autoUseLib, 1);
        ASSERT_NE(job->tasks, nullptr);
        // The text is compared through its stored length, since the next text follows it directly
        // in the block and a terminator cannot be relied on.
        EXPECT_EQ(std::string(job->tasks->functionText, size_t(job->tasks->functionLength)), "@twice");
        EXPECT_EQ(job->tasks->nargout, 1);
        // Task ids start at 0 within the job, so the second task has id 1.
        EXPECT_EQ(job->tasks->next->id, 1);
    }
    ASSERT_EQ(run("submit(j);"), 0);
    {
        zem::RegistryLock lock;
        JobRecord* job = zem::parallelRegistry()->jobs;
        while (job->next != nullptr) job = job->next;
        // One task finished, one failed (too few inputs): the job failed.
        EXPECT_EQ(job->finishedCount, 1);
        EXPECT_EQ(job->failedCount, 1);
        EXPECT_EQ(job->pendingCount, 0);
        EXPECT_EQ(job->state, zem::kParFailed);
        EXPECT_EQ(job->tasks->state, zem::kParFinished);
        EXPECT_EQ(job->tasks->resultCode, 0);
        // Results are kept as text: twice(4) is 8, and the single output is stored as the cell
        // {8}.
        EXPECT_EQ(std::string(job->tasks->outputsText, size_t(job->tasks->outputsLength)), "{8}");
        EXPECT_EQ(job->tasks->next->state, zem::kParFailed);
        EXPECT_NE(job->tasks->next->resultCode, 0);
        // A failed task stores no outputs; its result code is what tells it from a task that
        // returned nothing.
        EXPECT_EQ(job->tasks->next->outputsLength, 0);
    }
    EXPECT_EQ(show("disp(t1.State); disp(t2.State); disp(j.State)"), "finished\nfailed\nfailed\n");
    ASSERT_EQ(run("delete(j);"), 0);
    EXPECT_EQ(jobCount(), before);
}

// Twenty tasks share 8 workers, and each returns the index of the worker that ran it. Only the
// range 1 to 8 is checked, because which worker takes which task depends on scheduling.
TEST_F(ParallelCommandTest, LocalJobUsesEveryWorkerIndex) {
    EXPECT_EQ(show("j = createJob(c); for k = 1:20, createTask(j, @labindex, 1, {}); end;"
                   " submit(j); wait(j, 'finished'); o = fetchOutputs(j);"
                   " v = zeros(1, 20); for k = 1:20, v(k) = o{k}{1}; end;"
                   " disp(all(v >= 1 & v <= 8)); disp(numel(o)); disp(j.State); delete(j);"),
              "true\n        20\nfinished\n");
    // Outside a job labindex is 1.
    EXPECT_EQ(show("disp(labindex)"), "         1\n");
}

// With one worker the spinning task keeps t2 queued, so one cancel meets both a running and a
// waiting task, and both end as failed with the halted identifier. The loop on t.State matters:
// without it the cancel could come before the spin had started. Startup supplies the definition of
// spin for the job.
TEST_F(ParallelCommandTest, CancelHaltsARunningTask) {
    EXPECT_EQ(show("c.NumWorkers = 1; j = createJob(c);"
                   " j.Startup = 'function spin(), while true, end; endfunction';"
                   " t = createTask(j, @spin, 0, {});"
                   " t2 = createTask(j, @plus, 1, {1, 2}); submit(j);"
                   " while ~strcmp(t.State, 'running'), end;"
                   " disp(j.State); cancel(j); wait(j, 'failed');"
                   " disp(t.ErrorIdentifier); disp(t2.ErrorIdentifier); disp(t2.State); delete(j);"),
              "running\nZEM:halted\nZEM:halted\nfailed\n");
}

// Many jobs one after the other: workers are reused, nothing is lost.
TEST_F(ParallelCommandTest, TwoHundredCycles) {
    const int64_t before = jobCount();
    ASSERT_EQ(run("c.NumWorkers = 2;"), 0);
    // ok counts the cycles whose two results are both right; for k = 3 they are 6 and 4. The
    // outputs are indexed by task creation order, whichever of the two workers finishes first.
    EXPECT_EQ(show("ok = 0; for k = 1:200,"
                   " j = createJob(c); createTask(j, @times, 1, {k, 2}); createTask(j, @plus, 1, {k, 1});"
                   " submit(j); wait(j, 'finished'); o = fetchOutputs(j);"
                   " ok = ok + (o{1}{1} == 2 * k && o{2}{1} == k + 1); delete(j); end; disp(ok)"),
              "       200\n");
    EXPECT_EQ(jobCount(), before);
    // Submitting and deleting at once: the workers find the job gone.
    EXPECT_EQ(show("for k = 1:50, j = createJob(c); createTask(j, @times, 1, {k, 2});"
                   " submit(j); delete(j); end; disp(1)"),
              "         1\n");
    // Deleting straight after submit must still take each of the 50 jobs out of the registry.
    EXPECT_EQ(jobCount(), before);
}

}  // namespace
