// Parallel jobs and tasks: registry, records, objects and the builtins of
// the library "!parallel".

#include "builtins/io/parallel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "builtins/io/dump.h"
#include "builtins/io/fd.h"
#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/str2obj.h"

namespace zem {

namespace {

// Keeps a process-wide registry of cluster types, jobs and tasks and shows it to interpreted code
// as opaque objects that hold ids, not pointers. A job starts pending, receives tasks whose
// function and inputs are stored as dumped source text, and is then handed to the start callback
// of its cluster type. To run a task, startTask reads those texts back and sets up the call,
// runTaskInterpreter drives it, and storeTaskResults dumps the outputs into the record and settles
// the job's counters. Records can move or vanish while the registry lock is free, so texts are
// copied out before interpreter work and records are looked up again by id afterwards.
ParallelEngineRecord* gRegistry = nullptr;
// Id of the cluster type used when a call names none. The initial 0 is the id that
// appendNumberedNode gives to the first type appended.
int64_t gDefaultCluster = 0;
// Job ids can be used again after a deletion, serials are not. The counter is incremented before
// use, so the first job gets 1 and 0 stays free to mean "any job" in findJobOf.
uint64_t gJobSerial = 0;  // under the registry lock

// Stands for a time that is not known yet: a new job has it as both submit time and elapsed time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Class numbers of the library's table.
enum : int64_t { kClassCluster = 1, kClassJob = 2, kClassTask = 3 };

// Hands back the code of the raised error, so a builtin can raise and leave in one return
// statement. The three stale helpers below rely on this.
int raiseId(EngineContext* ctx, const char* id, const char* message) {
    return raiseErrorById(ctx, id, -1, message, -1);
}
int staleCluster(EngineContext* ctx) { return raiseId(ctx, "ZEM:staleCluster", "Stale cluster reference"); }
int staleJob(EngineContext* ctx) { return raiseId(ctx, "ZEM:staleJob", "Stale job reference"); }
int staleTask(EngineContext* ctx) { return raiseId(ctx, "ZEM:staleTask", "Stale task reference"); }

// The texts of a task lie directly behind the fixed record in the same allocation, so growing a
// text means reallocating the whole record.
char* taskTail(TaskRecord* task) { return reinterpret_cast<char*>(task + 1); }
// The startup text follows the job record in the same block. It has startupLength bytes and no
// terminator, and the address is stale once setJobProperty has resized the record.
char* jobStartup(JobRecord* job) { return reinterpret_cast<char*>(job + 1); }

// Byte size of a task record with its four texts; -1 on overflow.
int64_t taskRecordBytes(int64_t a, int64_t b, int64_t c, int64_t d) {
    // Capping each length at an eighth of the int64 range keeps the sum of four below half of it,
    // so adding the record size cannot overflow.
    const int64_t limit = std::numeric_limits<int64_t>::max() / 8;
    if (a < 0 || b < 0 || c < 0 || d < 0 || a > limit || b > limit || c > limit || d > limit) return -1;
    return int64_t(sizeof(TaskRecord)) + a + b + c + d;
}

// True when the calling frame runs sandboxed.
bool callerSandboxed(EngineContext* ctx) {
    // With no frame active there is no calling code to inherit a mark from, so the answer is
    // false.
    const Word* frame = currentFrame(ctx);
    return frame != nullptr && frame[kFrameSandbox] != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry and lists

ParallelEngineRecord* parallelRegistry() { return gRegistry; }

// Appends a zeroed record and numbers it one above the highest id in the list: ids 0, 1, 4 give 5,
// and an empty list gives 0. After the last record is deleted its id is handed out again, which is
// why jobs also carry a serial. The record types passed through here must begin with the same link
// and id fields as ListNode.
ListNode* appendNumberedNode(ListNode** head, int64_t byteSize) {
    if (byteSize < int64_t(sizeof(ListNode))) return nullptr;
    // Starting at -1 makes the first id 0. The single walk finds both the highest id and the link
    // at the tail where the new node goes.
    int64_t highest = -1;
    ListNode** link = head;
    while (*link != nullptr) {
        if ((*link)->id > highest) highest = (*link)->id;
        link = &(*link)->next;
    }
    // Callers depend on the zero fill: createJobRecord, for one, does not set the task counters,
    // the sandbox mark or the startup length itself.
    ListNode* node = static_cast<ListNode*>(std::calloc(1, size_t(byteSize)));
    if (node == nullptr) return nullptr;
    node->next = nullptr;
    node->id = highest + 1;
    *link = node;
    return node;
}

// Changes the size of a record that is in the list and repairs the link leading to it. The record
// may move, so after success the caller must use the returned pointer and drop the old one. On
// failure the result is null and the old record stays linked and unchanged.
ListNode* resizeListNode(ListNode** head, ListNode* node, int64_t byteSize) {
    if (byteSize < int64_t(sizeof(ListNode))) return nullptr;
    // The link is found before reallocating, because afterwards the old address may no longer be
    // used, not even to search for it.
    ListNode** link = head;
    while (*link != nullptr && *link != node) link = &(*link)->next;
    // A node that is not in this list is left untouched instead of being reallocated without a
    // link to repair.
    if (*link == nullptr) return nullptr;
    ListNode* grown = static_cast<ListNode*>(std::realloc(node, size_t(byteSize)));
    if (grown == nullptr) return nullptr;
    *link = grown;
    return grown;
}

// Sets up the registry from the context's clock. It has to run before cluster types are appended
// or jobs are created, because it sets both lists of the first record to empty.
int registerParallelEngine(EngineContext* ctx) {
    auto* record = static_cast<ParallelEngineRecord*>(std::calloc(1, sizeof(ParallelEngineRecord)));
    if (record == nullptr) return kErrOutOfMem;
    // Appended to the list; only the first record is used.
    int64_t highest = -1;
    ParallelEngineRecord** link = &gRegistry;
    while (*link != nullptr) {
        if ((*link)->id > highest) highest = (*link)->id;
        link = &(*link)->next;
    }
    record->id = highest + 1;
    *link = record;
    // When a record already existed, the new one only extends the list: the fields are set on the
    // first one, which is where gRegistry points.
    ParallelEngineRecord* first = gRegistry;
    first->clusterTypes = nullptr;
    first->jobs = nullptr;
    first->clock = ctx->clockCallback;
    first->clockData = ctx->clockData;
    std::memset(first->clockState, 0, sizeof first->clockState);
    // The state block is cleared before this call, the one place that passes 1 as third argument;
    // registryTime passes 0 with the same state and data.
    if (first->clock != nullptr) first->clock(first->clockState, 0, 1, first->clockData);
    return 0;
}

// Reads the engine clock through the state prepared at registration. Without a registry or a clock
// the time is 0.0, so differences between two readings are then 0 as well.
double registryTime() {
    ParallelEngineRecord* r = gRegistry;
    if (r == nullptr || r->clock == nullptr) return 0.0;
    return r->clock(r->clockState, 0, 0, r->clockData);
}

// Returns null for a type without a mutex, which RegistryLock simply skips. A zeroed record fresh
// from appendClusterType has no start callback yet and is treated the same way, before its name is
// looked at.
std::mutex* clusterMutex(ClusterTypeRecord* type) {
    if (type == nullptr || type->start == nullptr) return nullptr;
    // Only the "local" kind carries a mutex; it is recognised by its name.
    if (std::strcmp(type->name, "local") != 0) return nullptr;
    // The cast is valid only after the name test, since just the "local" kind is allocated with
    // the larger record that has the mutex field.
    return reinterpret_cast<LocalClusterTypeRecord*>(type)->mutex;
}

// The lock is not recursive: a second RegistryLock on a thread that already holds one would lock
// the same std::mutex again. Functions that take it themselves, such as addTask, must therefore be
// called without it.
RegistryLock::RegistryLock() { lock(); }
RegistryLock::~RegistryLock() { unlock(); }

// Takes the mutex of each type that has one, in list order. Since all threads follow the same
// order, two of them cannot end up waiting for each other. The held_ flag makes a repeated call on
// the same object do nothing.
void RegistryLock::lock() {
    if (held_ || gRegistry == nullptr) return;
    // Cluster types are never removed, so the list is stable.
    for (ClusterTypeRecord* t = gRegistry->clusterTypes; t != nullptr; t = t->next) {
        if (std::mutex* m = clusterMutex(t)) m->lock();
    }
    held_ = true;
}

// Walks the list again instead of remembering what was locked, so the set of mutexes must not
// change while the lock is held. Callers use it to release early; held_ then turns the
// destructor's call into a no-op.
void RegistryLock::unlock() {
    if (!held_ || gRegistry == nullptr) return;
    for (ClusterTypeRecord* t = gRegistry->clusterTypes; t != nullptr; t = t->next) {
        if (std::mutex* m = clusterMutex(t)) m->unlock();
    }
    held_ = false;
}

// Walks without locking, which the permanence of cluster types allows. An id with no record gives
// null, which the builtins report as a stale cluster.
ClusterTypeRecord* findClusterType(int64_t id) {
    if (gRegistry == nullptr) return nullptr;
    for (ClusterTypeRecord* t = gRegistry->clusterTypes; t != nullptr; t = t->next) {
        if (t->id == id) return t;
    }
    return nullptr;
}

// The record comes back zeroed except for link and id, and the caller fills in the rest. byteSize
// may exceed the common record, which is how a kind like "local" gets extra fields.
ClusterTypeRecord* appendClusterType(int64_t byteSize) {
    if (gRegistry == nullptr) return nullptr;
    return reinterpret_cast<ClusterTypeRecord*>(
        appendNumberedNode(reinterpret_cast<ListNode**>(&gRegistry->clusterTypes), byteSize));
}

// To be called with the registry lock held. The pointer is good only until the lock is released,
// since the job may then be deleted or moved by a longer startup text.
JobRecord* findJob(int64_t id) {
    if (gRegistry == nullptr) return nullptr;
    for (JobRecord* j = gRegistry->jobs; j != nullptr; j = j->next) {
        if (j->id == id) return j;
    }
    return nullptr;
}

// Guards against a reused id. If job 2 with serial 7 is deleted and a new job gets id 2 with
// serial 8, a worker that still asks for serial 7 receives null instead of the wrong job. Serial 0
// accepts whichever job has the id.
JobRecord* findJobOf(int64_t id, uint64_t serial) {
    JobRecord* job = findJob(id);
    return job != nullptr && (serial == 0 || job->serial == serial) ? job : nullptr;
}

// Accepts a null job, so the result of findJobOf can be passed straight in and a single null check
// covers both a missing job and a missing task.
TaskRecord* findTask(JobRecord* job, int64_t id) {
    if (job == nullptr) return nullptr;
    for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) {
        if (t->id == id) return t;
    }
    return nullptr;
}

// Derives the text pointers from the lengths, so it must run after each move of the record and
// each change of a length. The order is function, inputs, outputs, diary: lengths 5, 10, 3 and 4
// give offsets 0, 5, 15 and 18. Empty outputs or an empty diary get a null pointer, and no text
// has a terminator.
void refreshTaskPointers(TaskRecord* task) {
    char* p = taskTail(task);
    task->functionText = p;
    task->inputsText = p + task->functionLength;
    char* out = task->inputsText + task->inputsLength;
    task->outputsText = task->outputsLength > 0 ? out : nullptr;
    task->diaryText = task->diaryLength > 0 ? out + task->outputsLength : nullptr;
}

// Derives the job state from the counters. With work pending the job is running if some task runs,
// otherwise queued, so it can fall back from running to queued between two tasks. A failure shows
// only when nothing is pending or running: one failed and two finished tasks make the job failed.
// With all counters at 0 the result is finished.
void recomputeJobState(JobRecord* job) {
    if (job->pendingCount > 0) {
        job->state = job->runningCount > 0 ? kParRunning : kParQueued;
    } else if (job->runningCount > 0) {
        job->state = kParRunning;
    } else {
        job->state = job->failedCount > 0 ? kParFailed : kParFinished;
    }
}

// Moves a task to a new state and keeps the job's counters in step. It relies on the numeric order
// pending, queued, running, finished, failed. Pending and queued share pendingCount, so a change
// between those two moves no counter. A null job is accepted and just the task changes.
void updateJobState(JobRecord* job, TaskRecord* task, int32_t newState) {
    const int32_t old = task->state;
    if (job != nullptr) {
        // A task can skip the running state, for instance when it fails before its call is set up.
        // It then goes from pendingCount directly to the finished or failed count.
        if (old <= kParQueued && newState > kParQueued) {
            --job->pendingCount;
            if (newState == kParRunning) {
                ++job->runningCount;
            } else if (newState == kParFinished) {
                ++job->finishedCount;
            } else {
                ++job->failedCount;
            }
        } else if (old == kParRunning && newState > kParRunning) {
            // Only a running task gets here, so a task that has already ended is not counted a
            // second time.
            --job->runningCount;
            if (newState == kParFinished) {
                ++job->finishedCount;
            } else {
                ++job->failedCount;
            }
        }
    }
    task->state = newState;
    // Comes last, because the job state is computed from the counters adjusted above.
    if (job != nullptr) recomputeJobState(job);
}

namespace {

// The final state of a task, and the job's elapsed time once it is done.
void settleTask(JobRecord* job, TaskRecord* task, int32_t state) {
    // The counters must be settled first: the test below asks whether this was the job's last open
    // task. A job submitted at 12.0 whose last task ends at 15.5 gets an elapsed time of 3.5.
    updateJobState(job, task, state);
    if (job != nullptr && (job->state == kParFinished || job->state == kParFailed)) {
        job->elapsedTime = registryTime() - job->submitTime;
    }
}

}  // namespace

// Unlinks the job and frees its tasks and then the record itself. The caller holds the registry
// lock, and pointers to the job or its tasks are dead afterwards. An unknown id does nothing.
void deleteJobRecord(int64_t jobId) {
    if (gRegistry == nullptr) return;
    JobRecord** link = &gRegistry->jobs;
    while (*link != nullptr && (*link)->id != jobId) link = &(*link)->next;
    JobRecord* job = *link;
    if (job == nullptr) return;
    *link = job->next;
    TaskRecord* t = job->tasks;
    while (t != nullptr) {
        // The link is read before the free, since the record cannot be read after it.
        TaskRecord* next = t->next;
        std::free(t);
        t = next;
    }
    std::free(job);
}

// These names are also what parseJobState compares against, so changing one changes the words that
// the wait builtin accepts.
const char* parallelStateName(int32_t state) {
    switch (state) {
        case kParPending: return "pending";
        case kParQueued: return "queued";
        case kParRunning: return "running";
        case kParFinished: return "finished";
        case kParFailed: return "failed";
        default: return "?";
    }
}

// ---------------------------------------------------------------------------
// Values as text

namespace {

// Pushes the value read back from UTF-8 source text; the null value for an
// empty text. The values of sandboxed work are read as sandboxed code reads
// them: its function values stay sandboxed wherever they go.
int pushFromSourceText(EngineContext* ctx, const std::string& text, uint8_t sandboxed) {
    // Both a missing function text and missing inputs end here; callers that want an empty list
    // for missing outputs test for that before calling.
    if (text.empty()) return pushNull(ctx);
    if (int rc = pushUtf8String(ctx, int64_t(text.size()), text.data())) return rc;
    const int64_t top = ctx->descriptorTop;
    int rc = readValueFromText(ctx, sandboxed);
    // After a failed read the source string may still be on the stack. It is popped only when the
    // stack height shows that it was not consumed.
    if (rc != 0 && ctx->descriptorTop == top) popValue(ctx);
    return rc;
}

// The source-text dump of the value at depth, UTF-8 encoded (through the
// engine's encoder, the low byte of each character without one).
int dumpArgumentToBytes(EngineContext* ctx, int64_t depth, std::string* out) {
    // The dump works on a copy, so the argument itself stays in place for the caller and its depth
    // does not change.
    if (int rc = duplicateValues(ctx, depth, 1)) return rc;
    int rc = dumpTopValueToChars(ctx);
    if (rc == 0) {
        uint8_t* bytes = nullptr;
        int64_t count = 0;
        rc = encodeCharArg(ctx, 0, 0, &bytes, &count);
        // The bytes are copied out before the value is popped, so the result does not depend on
        // the stack afterwards.
        if (rc == 0) out->assign(reinterpret_cast<const char*>(bytes), size_t(count));
    }
    popValue(ctx);
    return rc;
}

// Pushes a char row decoded from UTF-8 bytes.
int pushUtf8Text(EngineContext* ctx, const std::string& text) {
    return pushUtf8String(ctx, int64_t(text.size()), text.data());
}

}  // namespace

// ---------------------------------------------------------------------------
// Running tasks

int runTaskInterpreter(EngineContext* ctx) {
    // Starting from the suspended code makes the loop run at least once. A run that suspends is
    // resumed at once on the same thread, and the first other code is the outcome of the task.
    int rc = kRunSuspended;
    while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
    return rc;
}

namespace {

// Leaves the frames and values a task set up above the mark.
void unwindToMark(EngineContext* ctx, const TaskRunMark& mark) {
    // Drops only what lies above the mark, so values and frames that existed before the task
    // survive. If the mark has frame 4 and frame 6 is current, 5 is passed on; a mark without a
    // frame passes -1.
    if (ctx->frameIndex > mark.frameIndex) {
        unwindFrames(ctx, mark.frameIndex >= 0 ? mark.frameIndex + 1 : -1);
    }
    if (ctx->descriptorTop > mark.descriptorTop) {
        // A value takes three descriptor words, hence the division: a mark at 6 and a top at 15
        // leave three values to drop.
        dropValues(ctx, 0, (ctx->descriptorTop - mark.descriptorTop) / 3);
    }
}

}  // namespace

// Sets up the call of one task and leaves it ready for runTaskInterpreter. It works in three
// steps: copy the texts under the lock, build the call without it, then lock again to record the
// outcome. True means the task is under way and storeTaskResults must follow with the same mark;
// false means the stack is back at the mark. With claimed set, the first step leaves state and
// result code alone.
bool startTask(EngineContext* ctx, int64_t jobId, uint64_t jobSerial, int64_t taskId,
               uint8_t sandboxed, TaskRunMark* outMark, uint8_t claimed) {
    std::string functionText, inputsText;
    int64_t nargout = 0;
    *outMark = TaskRunMark{ctx->frameIndex, ctx->descriptorTop, jobSerial};
    {
        // The lock covers this block only. Reading the texts and calling the function can run
        // arbitrary code, including builtins that take the lock themselves.
        RegistryLock lock;
        JobRecord* job = findJobOf(jobId, jobSerial);
        if (job == nullptr) return false;
        // Replaces a serial of 0 by the job's real one, so that the later lookups with this mark
        // are bound to this very job.
        outMark->jobSerial = job->serial;
        TaskRecord* task = findTask(job, taskId);
        // A task goes with its job: nothing is left to mark.
        if (task == nullptr) return false;
        // The code position is kept in the record as well as in a local: the local serves a failed
        // start, the record serves storeTaskResults once the task has run.
        task->savedAreaKind = ctx->codePosition.areaKind;
        task->savedOffset = ctx->codePosition.offset;
        // Copies are needed because the record may be reallocated or freed as soon as the lock is
        // released.
        functionText.assign(task->functionText, size_t(task->functionLength));
        inputsText.assign(task->inputsText, size_t(task->inputsLength));
        nargout = task->nargout;
        if (!claimed) {
            task->resultCode = kTaskRunning;
            if (task->state <= kParQueued) updateJobState(job, task, kParRunning);
        }
    }
    const CodePosition saved = ctx->codePosition;
    // The function, its inputs expanded, and the call.
    int rc = pushFromSourceText(ctx, functionText, sandboxed);
    if (rc == 0) rc = pushFromSourceText(ctx, inputsText, sandboxed);
    int64_t n = 0;
    // The inputs arrive as one list and are spread over the stack. A list of two values gives n =
    // 2, and feval is then told about three values: the function and its two inputs.
    if (rc == 0) rc = expandList(ctx, &n);
    if (rc == 0 && nargout < 0) rc = kErrOutOfRangeArg;
    if (rc == 0) {
        // An error left by earlier work must not be taken for one of this task.
        clearError(ctx);
        rc = feval(ctx, 0, 0, n + 1, nargout, 0);
    }
    // Both codes count as a successful start. The frame is marked only if the call created a new
    // one; otherwise the current frame belongs to the caller and must keep its own mark.
    if (rc == 0 || rc == kRunSuspended) {
        // Work submitted from sandboxed code stays sandboxed.
        if (sandboxed && ctx->frameIndex > outMark->frameIndex) currentFrame(ctx)[kFrameSandbox] = 1;
        rc = kTaskRunning;
    } else {
        // Whatever part of the call was built is removed before the failure is recorded, so a
        // partly filled stack is not left to the caller.
        unwindToMark(ctx, *outMark);
        ctx->codePosition = saved;
    }
    RegistryLock lock;
    // The job may have been deleted while the function was being set up, so the pointers from the
    // first block must not be used here. The serial keeps a new job with the same id from being
    // taken for it.
    JobRecord* job = findJobOf(jobId, outMark->jobSerial);
    TaskRecord* task = findTask(job, taskId);
    if (task == nullptr) {
        // With the record gone there is nobody to receive the results, so even a call that started
        // well is undone.
        if (rc == kTaskRunning) {
            unwindToMark(ctx, *outMark);
            ctx->codePosition = saved;
        }
        return false;
    }
    task->resultCode = rc;
    if (rc != kTaskRunning) {
        // A start that fails is final: the task goes to failed with the error code as its result,
        // which may also complete the job.
        settleTask(job, task, kParFailed);
        return false;
    }
    if (task->state <= kParQueued) updateJobState(job, task, kParRunning);
    return true;
}

// Ends a task begun by startTask: packs and dumps its outputs, restores the stack and the code
// position, and writes the results into the record. code is the result of the run, 0 for success,
// and can still turn into an error here. If the job was deleted meanwhile, the stack is restored
// all the same and the results are dropped.
void storeTaskResults(EngineContext* ctx, int64_t jobId, int64_t taskId, int code,
                      const char* diary, int64_t diaryLength, const TaskRunMark& mark) {
    int64_t nargout = 0;
    int32_t areaKind = 0;
    int64_t offset = 0;
    bool known = false;
    {
        RegistryLock lock;
        if (TaskRecord* task = findTask(findJobOf(jobId, mark.jobSerial), taskId)) {
            nargout = task->nargout;
            areaKind = task->savedAreaKind;
            offset = task->savedOffset;
            known = true;
        }
    }
    std::string outputs;
    if (code == 0) {
        // The outputs, the first on top, become a list in order.
        const int64_t count = (ctx->descriptorTop - mark.descriptorTop) / 3;
        // A successful run must have left its frame and at least nargout values above the mark.
        // With nargout 2 and one value there, the task fails for too few outputs.
        if (ctx->frameIndex > mark.frameIndex || count < nargout || nargout < 0) {
            code = kErrTooFewArgout;
        } else {
            // Packing expects the last element on top, while the call leaves the first output
            // there, so the order is turned round first.
            reverseValues(ctx, nargout);
            code = packList(ctx, nargout, 0, nullptr, 0);
            if (code == 0) code = dumpArgumentToBytes(ctx, 0, &outputs);
        }
    }
    // Runs on success and failure alike. The outputs are already held as text at this point, so
    // the values can go.
    unwindToMark(ctx, mark);
    if (known) {
        ctx->codePosition.areaKind = areaKind;
        ctx->codePosition.offset = offset;
    }
    if (diary == nullptr) diaryLength = 0;

    RegistryLock lock;
    JobRecord* job = findJobOf(jobId, mark.jobSerial);
    // Looked up afresh, since the lock was free while the outputs were dumped and the pointer from
    // the first block may be stale.
    TaskRecord* task = findTask(job, taskId);
    if (task == nullptr) return;
    ListNode** head = reinterpret_cast<ListNode**>(&job->tasks);
    if (code == 0) {
        // The function and input lengths are unchanged, so reallocation keeps those texts in place
        // and the new ones are laid out behind them.
        const int64_t bytes = taskRecordBytes(task->functionLength, task->inputsLength,
                                              int64_t(outputs.size()), diaryLength);
        TaskRecord* grown = bytes < 0 ? nullptr
                                      : reinterpret_cast<TaskRecord*>(resizeListNode(
                                            head, reinterpret_cast<ListNode*>(task), bytes));
        if (grown == nullptr) {
            // Not being able to store the outputs turns a successful run into a failed task. The
            // next block then still tries to keep the diary, which needs less room.
            code = kErrOutOfMem;
        } else {
            task = grown;
            // The lengths come first, then the pointers that depend on them, and only then the
            // copies through those pointers.
            task->outputsLength = int64_t(outputs.size());
            task->diaryLength = diaryLength;
            refreshTaskPointers(task);
            if (!outputs.empty()) std::memcpy(task->outputsText, outputs.data(), outputs.size());
            if (diaryLength > 0) std::memcpy(task->diaryText, diary, size_t(diaryLength));
        }
    }
    // A failed task keeps its diary, since that may explain the error. If memory is short even for
    // this, the diary is dropped and the original error code stands.
    if (code != 0 && diaryLength > 0 && task->diaryLength == 0) {
        const int64_t bytes = taskRecordBytes(task->functionLength, task->inputsLength,
                                              task->outputsLength, diaryLength);
        TaskRecord* grown = bytes < 0 ? nullptr
                                      : reinterpret_cast<TaskRecord*>(resizeListNode(
                                            head, reinterpret_cast<ListNode*>(task), bytes));
        if (grown != nullptr) {
            task = grown;
            task->diaryLength = diaryLength;
            refreshTaskPointers(task);
            std::memcpy(task->diaryText, diary, size_t(diaryLength));
        }
    }
    task->resultCode = code;
    settleTask(job, task, code != 0 ? kParFailed : kParFinished);
}

// ---------------------------------------------------------------------------
// Objects

namespace {

// Class id of class k of this library in the engine's table list; 0 when
// the table is not registered.
int64_t parallelClassId(EngineContext* ctx, int64_t k) {
    // The position of the table in the engine's list is not fixed, so it is searched by content:
    // record 2 must be the "^parallelJob" marker. This ties the function to the order of the first
    // entries in buildTable.
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        if (table.recordCount > 3 && std::strcmp(table.table[2].name, "^parallelJob") == 0) {
            return builtinClassId(t, k);
        }
    }
    return 0;
}

// Payload words by class: a cluster has -1 and its type id, a job has its cluster id or -1 and its
// job id, a task has its job id and its task id. Readers here use just the second word of clusters
// and jobs, so -1 is harmless there.
int pushParallelObject(EngineContext* ctx, int64_t classNumber, int64_t word1, int64_t word2) {
    const int64_t classId = parallelClassId(ctx, classNumber);
    if (classId == 0) return kErrNotSupported;
    void* payload = nullptr;
    if (int rc = pushOpaqueValue(ctx, classId, 16, &payload)) return rc;
    int64_t words[2] = {word1, word2};
    std::memcpy(payload, words, sizeof words);
    return 0;
}

// The two data words of an object of class k at depth; 47 for anything else.
int getParallelObject(EngineContext* ctx, int64_t depth, int64_t classNumber, int64_t* word1,
                      int64_t* word2) {
    Word kind = 0;
    int64_t bytes = 0;
    void* data = nullptr;
    if (getTypedValueData(ctx, depth, &kind, &bytes, &data) != 0) return kErrWrongType47;
    // The test for 0 matters because parallelClassId gives 0 when the table is not registered, and
    // a value of kind 0 would otherwise match.
    if (kind != parallelClassId(ctx, classNumber) || kind == 0 || bytes < 16) return kErrWrongType47;
    int64_t words[2];
    // Copied instead of read through a cast pointer, so the payload needs no particular alignment.
    std::memcpy(words, data, sizeof words);
    if (word1) *word1 = words[0];
    if (word2) *word2 = words[1];
    return 0;
}

// The cluster type of a name given as a char array (8-bit form, exact).
int clusterByName(EngineContext* ctx, int64_t depth, int64_t* outId) {
    // The callers have already checked that a registry exists. An unknown name raises its own
    // error, while an argument that is not a char array only returns a type code.
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (!isChar(ctx, depth) || getWideString(ctx, depth, &chars, &length) != 0) return kErrWrongType47;
    for (ClusterTypeRecord* t = gRegistry->clusterTypes; t != nullptr; t = t->next) {
        const int64_t n = int64_t(std::strlen(t->name));
        if (n != length) continue;
        bool same = true;
        for (int64_t i = 0; i < n && same; ++i) same = char(chars[i] & 0xFF) == t->name[i];
        if (same) {
            *outId = t->id;
            return 0;
        }
    }
    return raiseId(ctx, "ZEM:unknownCluster", "Unknown cluster name");
}

int parclusterBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (gRegistry == nullptr) return raiseError(ctx, kErrNotSupported);
    if (nargin > 1) return kErrTooManyArgin;
    int64_t id = gDefaultCluster;
    if (nargin == 1) {
        if (int rc = clusterByName(ctx, 0, &id)) return rc;
        popValue(ctx);
    }
    return pushParallelObject(ctx, kClassCluster, -1, id);
}

int pardefautclusterBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (gRegistry == nullptr) return raiseError(ctx, kErrNotSupported);
    if (nargin > 1) return kErrTooManyArgin;
    if (nargin == 1) {
        int64_t id = 0;
        // The argument may be a cluster object or a name. An object is checked against the
        // registry because its id is plain data; a name has just been found there.
        if (getParallelObject(ctx, 0, kClassCluster, nullptr, &id) == 0) {
            if (findClusterType(id) == nullptr) return staleCluster(ctx);
        } else if (isChar(ctx, 0)) {
            if (int rc = clusterByName(ctx, 0, &id)) return rc;
        } else {
            return kErrWrongType;
        }
        popValue(ctx);
        // Set only after the argument has been accepted, so a failed call leaves the previous
        // default in force.
        gDefaultCluster = id;
    }
    if (nargout == 0) return 0;
    // A negative nargout together with an argument yields a void value, so setting the default
    // does not produce a cluster object as a result.
    if (nargout < 0 && nargin == 1) return pushVoid(ctx);
    return pushParallelObject(ctx, kClassCluster, -1, gDefaultCluster);
}

// A new job record on a cluster type; null when out of memory.
JobRecord* createJobRecord(int64_t clusterId) {
    // The caller holds the lock and has checked the cluster id. The counters, the sandbox mark and
    // the startup length are left at the zeros from the allocation.
    auto* job = reinterpret_cast<JobRecord*>(
        appendNumberedNode(reinterpret_cast<ListNode**>(&gRegistry->jobs), sizeof(JobRecord)));
    if (job == nullptr) return nullptr;
    job->clusterId = clusterId;
    job->serial = ++gJobSerial;
    job->tasks = nullptr;
    job->state = kParPending;
    job->autoUseLib = 1;
    job->submitTime = kNaN;
    job->elapsedTime = kNaN;
    return job;
}

int createJobBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (gRegistry == nullptr) return raiseError(ctx, kErrNotSupported);
    if (nargin > 1) return kErrTooManyArgin;
    int64_t clusterId = gDefaultCluster;
    if (nargin == 1) {
        // On an error the argument is still on the stack; it is popped further down, after the job
        // exists.
        if (int rc = getParallelObject(ctx, 0, kClassCluster, nullptr, &clusterId)) return rc;
    }
    int64_t jobId = 0;
    {
        RegistryLock lock;
        if (findClusterType(clusterId) == nullptr) return staleCluster(ctx);
        JobRecord* job = createJobRecord(clusterId);
        if (job == nullptr) return raiseError(ctx, kErrOutOfMem);
        // Just the id leaves the locked block, since the record must not be touched once the lock
        // is gone.
        jobId = job->id;
    }
    if (nargin == 1) popValue(ctx);
    return pushParallelObject(ctx, kClassJob, clusterId, jobId);
}

// Adds a task with the dumps of fun (depth 2) and inputs (depth 0) and
// nargout (depth 1) to the job; its id goes out.
int addTask(EngineContext* ctx, int64_t jobId, int64_t* outTaskId) {
    std::string fun, inputs;
    int64_t nargout = 0;
    // The stack holds fun, nargout and inputs with inputs on top, and the dumps below leave these
    // depths unchanged.
    if (int rc = getIntegerScalar(ctx, 1, 0, &nargout)) return rc;
    // The accepted range is 0 to 64 outputs; 65 or -1 raises an out-of-range error before anything
    // is dumped.
    if (nargout < 0 || nargout > 64) return raiseError(ctx, kErrOutOfRangeArg);
    if (int rc = dumpArgumentToBytes(ctx, 2, &fun)) return rc;
    if (int rc = dumpArgumentToBytes(ctx, 0, &inputs)) return rc;
    // Work that carries function values made by sandboxed code runs
    // sandboxed, as work submitted from sandboxed code does: the dumps do not
    // keep the mark.
    const bool sandboxed = callerSandboxed(ctx) || holdsSandboxedFunctionValue(ctx, 2) ||
                           holdsSandboxedFunctionValue(ctx, 0);
    // Taken only after the dumps and the sandbox checks, so that no interpreter work happens under
    // the lock. The caller must not hold it already.
    RegistryLock lock;
    JobRecord* job = findJob(jobId);
    if (job == nullptr) return staleJob(ctx);
    const int64_t bytes = taskRecordBytes(int64_t(fun.size()), int64_t(inputs.size()), 0, 0);
    TaskRecord* task = nullptr;
    // A job accepts tasks only while it is pending. If it is already submitted, or memory runs
    // out, task stays null and the same createTask error is raised.
    if (job->state < kParQueued && bytes > 0) {
        task = reinterpret_cast<TaskRecord*>(
            appendNumberedNode(reinterpret_cast<ListNode**>(&job->tasks), bytes));
    }
    if (task == nullptr) return raiseId(ctx, "ZEM:createTask", "Cannot create task");
    task->jobId = jobId;
    task->state = kParPending;
    task->resultCode = 0;
    task->functionLength = int64_t(fun.size());
    task->inputsLength = int64_t(inputs.size());
    task->nargout = nargout;
    // Must follow the two lengths and precede the copies, which write through the pointers set
    // here.
    refreshTaskPointers(task);
    std::memcpy(task->functionText, fun.data(), fun.size());
    std::memcpy(task->inputsText, inputs.data(), inputs.size());
    // Counts the task as open without recomputing the job state: the job has to remain pending
    // until it is submitted, or no further task could be added.
    ++job->pendingCount;
    // The mark is set and not cleared: one sandboxed task makes the whole job sandboxed, including
    // how its outputs are read back.
    if (sandboxed) job->sandboxed = 1;
    *outTaskId = task->id;
    return 0;
}

int createTaskBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 4) return nargin < 4 ? kErrTooFewArgin : kErrTooManyArgin;
    if (checkArgSignature(ctx, 4, "?fil") != 0) return kErrWrongType47;
    int64_t jobId = 0;
    // With four arguments the job lies at depth 3, below the three values that addTask expects at
    // depths 2, 1 and 0.
    if (int rc = getParallelObject(ctx, 3, kClassJob, nullptr, &jobId)) return rc;
    int64_t taskId = 0;
    if (int rc = addTask(ctx, jobId, &taskId)) return rc;
    dropValues(ctx, 0, 4);
    return pushParallelObject(ctx, kClassTask, jobId, taskId);
}

int batchBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (gRegistry == nullptr) return raiseError(ctx, kErrNotSupported);
    if (nargin != 3) return nargin < 3 ? kErrTooFewArgin : kErrTooManyArgin;
    if (checkArgSignature(ctx, 3, "fil") != 0) return kErrWrongType47;
    int64_t jobId = 0;
    ClusterTypeRecord* type = nullptr;
    {
        RegistryLock lock;
        // The record pointer may be used after the lock is released, because cluster types stay in
        // the list; the job, by contrast, is remembered by id.
        type = findClusterType(gDefaultCluster);
        if (type == nullptr) return staleCluster(ctx);
        JobRecord* job = createJobRecord(type->id);
        if (job == nullptr) return raiseError(ctx, kErrOutOfMem);
        jobId = job->id;
    }
    // addTask reads fun at depth 2: the three arguments are exactly that.
    int64_t taskId = 0;
    // A job whose only task could not be created would be useless, so it is removed again. addTask
    // has released its own lock by now, which allows a new one here.
    if (int rc = addTask(ctx, jobId, &taskId)) {
        RegistryLock lock;
        deleteJobRecord(jobId);
        return rc;
    }
    {
        RegistryLock lock;
        if (JobRecord* job = findJob(jobId)) {
            if (callerSandboxed(ctx)) job->sandboxed = 1;
        }
    }
    // The arguments are replaced by the job object before the cluster starts the job, so the
    // object is already in place as the result when start is called.
    dropValues(ctx, 0, 3);
    if (int rc = pushParallelObject(ctx, kClassJob, -1, jobId)) return rc;
    return type->start(ctx, type, jobId);
}

// submit ('s') and cancel ('c').
int submitBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t jobId = 0;
    if (int rc = getParallelObject(ctx, 0, kClassJob, nullptr, &jobId)) return rc;
    ClusterTypeRecord* type = nullptr;
    {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return staleJob(ctx);
        type = findClusterType(job->clusterId);
        if (type == nullptr) return staleCluster(ctx);
        if (data == 's') {
            // A job can be submitted once: queued, running, finished and failed jobs are all
            // refused.
            if (job->state >= kParQueued) {
                return raiseId(ctx, "ZEM:jobAlrdySubmitted", "Job already submitted");
            }
            // The states are set directly because pending and queued tasks share a counter, so no
            // count changes.
            for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) t->state = kParQueued;
            // Skipped for a job without tasks, since with all counters at 0 the recomputation
            // would declare it finished.
            if (job->tasks != nullptr) recomputeJobState(job);
            job->submitTime = registryTime();
            if (callerSandboxed(ctx)) job->sandboxed = 1;
        }
    }
    popValue(ctx);
    return data == 's' ? type->start(ctx, type, jobId) : type->cancel(ctx, type, jobId);
}

// Maps a state name back to its number by comparing exactly, including case. 0 means unknown, so
// the numbering of real states must not use 0.
int32_t parseJobState(const char* text, int64_t length) {
    for (int32_t s = kParPending; s <= kParFailed; ++s) {
        const char* name = parallelStateName(s);
        // The lengths are compared first, so memcmp does not read past the shorter text and a
        // prefix such as "run" does not match.
        if (int64_t(std::strlen(name)) == length && std::memcmp(name, text, size_t(length)) == 0) return s;
    }
    return 0;
}

int waitBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    int64_t jobId = 0;
    // The job is the first argument and so the deepest: depth 1 when a state follows, depth 0
    // otherwise.
    if (int rc = getParallelObject(ctx, nargin - 1, kClassJob, nullptr, &jobId)) return rc;
    int32_t state = kParAnyChange;
    if (nargin == 2) {
        // The longest state name has 8 characters. A text too long for the buffer cannot be a
        // state and leads to the same error as an unknown word.
        char text[16];
        int64_t length = 0;
        if (!isChar(ctx, 0)) return kErrWrongType47;
        if (getByteString(ctx, 0, text, sizeof text, &length) != 0 ||
            (state = parseJobState(text, length)) == 0) {
            return raiseId(ctx, "ZEM:parState", "Unknown job state");
        }
    }
    ClusterTypeRecord* type = nullptr;
    {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return staleJob(ctx);
        type = findClusterType(job->clusterId);
        if (type == nullptr) return staleCluster(ctx);
    }
    // The arguments go before waiting; from here on the job is known by its id alone.
    dropValues(ctx, 0, nargin);
    return type->wait(ctx, type, jobId, state);
}

int deleteBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t jobId = 0;
    // Deletion does not ask about the state, so a running job can be removed as well. Objects that
    // still hold its id are reported as stale when used, as long as the id has not been given out
    // again.
    if (int rc = getParallelObject(ctx, 0, kClassJob, nullptr, &jobId)) return rc;
    {
        RegistryLock lock;
        if (findJob(jobId) == nullptr) return staleJob(ctx);
        // A worker still running one of its tasks finds the job gone when it
        // stores the results, and drops them.
        deleteJobRecord(jobId);
    }
    popValue(ctx);
    return 0;
}

// Pushes a list of task objects.
int pushTaskList(EngineContext* ctx, int64_t jobId, const std::vector<int64_t>& ids) {
    for (int64_t id : ids) {
        if (int rc = pushParallelObject(ctx, kClassTask, jobId, id)) return rc;
    }
    return packList(ctx, int64_t(ids.size()), 0, nullptr, 0);
}

// With at most one output the result is a list of all tasks. With two it is waiting and running,
// with three also done, where done covers finished and failed tasks alike.
int findTaskBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t jobId = 0;
    if (int rc = getParallelObject(ctx, 0, kClassJob, nullptr, &jobId)) return rc;
    // The ids are collected under the lock and the objects built after it, so no stack work is
    // done while other threads wait.
    std::vector<int64_t> all, waiting, running, done;
    {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return staleJob(ctx);
        for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) {
            all.push_back(t->id);
            (t->state <= kParQueued ? waiting : t->state == kParRunning ? running : done).push_back(t->id);
        }
    }
    popValue(ctx);
    const int64_t start = ctx->descriptorTop;
    // Removes everything pushed since the argument was popped, so a failure halfway leaves no
    // stray objects or lists.
    auto fail = [&](int rc) {
        if (ctx->descriptorTop > start) dropValues(ctx, 0, (ctx->descriptorTop - start) / 3);
        return rc;
    };
    if (nargout <= 1) {
        if (int rc = pushTaskList(ctx, jobId, all)) return fail(rc);
        return 0;
    }
    // The first output ends on top.
    if (nargout >= 3) {
        if (int rc = pushTaskList(ctx, jobId, done)) return fail(rc);
    }
    if (int rc = pushTaskList(ctx, jobId, running)) return fail(rc);
    if (int rc = pushTaskList(ctx, jobId, waiting)) return fail(rc);
    return 0;
}

// Returns one element per task in creation order. A task without stored outputs, whether
// unfinished or failed, contributes an empty list, so positions still correspond to tasks.
int fetchOutputsBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t jobId = 0;
    if (int rc = getParallelObject(ctx, 0, kClassJob, nullptr, &jobId)) return rc;
    std::vector<std::string> texts;
    uint8_t sandboxed = 0;
    {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return staleJob(ctx);
        sandboxed = job->sandboxed;
        for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) {
            // The outputs are copied by length since they have no terminator, and the null pointer
            // of a task without outputs becomes an empty text.
            texts.emplace_back(t->outputsText != nullptr ? t->outputsText : "",
                               size_t(t->outputsText != nullptr ? t->outputsLength : 0));
        }
    }
    popValue(ctx);
    const int64_t start = ctx->descriptorTop;
    for (const std::string& text : texts) {
        // The job's sandbox mark goes along, so function values among the outputs of sandboxed
        // work come back sandboxed.
        const int rc = text.empty() ? pushEmptyList(ctx) : pushFromSourceText(ctx, text, sandboxed);
        if (rc != 0) {
            if (ctx->descriptorTop > start) dropValues(ctx, 0, (ctx->descriptorTop - start) / 3);
            return rc;
        }
    }
    return packList(ctx, int64_t(texts.size()), 0, nullptr, 0);
}

// Prints a word for the class and the object's id, for example "job 3". The id is the one in the
// object; the registry is not asked, so a deleted job still prints. The object is popped only when
// all output succeeded.
int dispBuiltinOf(EngineContext* ctx, int64_t nargin, int64_t classNumber) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t id = 0;
    if (int rc = getParallelObject(ctx, 0, classNumber, nullptr, &id)) return rc;
    // Indexed by class number, so the order must match the class constants. Entry 0 is a filler,
    // as classes start at 1.
    static const char* const words[] = {"", "cluster ", "job ", "task "};
    int rc = writeToFd(ctx, 1, words[classNumber], -1);
    if (rc == 0) rc = writeNumberToFd(ctx, 1, double(id));
    if (rc == 0) rc = writeNewlineToFd(ctx, 1);
    if (rc == 0) popValue(ctx);
    return rc;
}

int clusterDisp(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return dispBuiltinOf(ctx, nargin, kClassCluster); }
int jobDisp(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return dispBuiltinOf(ctx, nargin, kClassJob); }
int taskDisp(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return dispBuiltinOf(ctx, nargin, kClassTask); }

// The property name of a subscript structure at depth: {type: ".", subs: name}.
int propertyName(EngineContext* ctx, int64_t depth, char* name, int64_t size, int64_t* outLength) {
    // Accepts a dot access only. Another subscript type gives a variable-type error, and a name
    // that does not fit the buffer or is not a char array gives the undefined-field error, since
    // no property could match it.
    if (!isStruct(ctx, depth)) return kErrWrongType;
    if (int rc = getStructField(ctx, depth, ctx->internedNames[kNameType])) return rc;
    char type[4];
    int64_t length = 0;
    int rc = isChar(ctx, 0) ? getByteString(ctx, 0, type, sizeof type, &length) : kErrWrongType;
    // The field value is popped on success and failure alike, which keeps depth valid for the
    // second field access below.
    popValue(ctx);
    if (rc != 0) return kErrWrongType;
    if (!(length == 1 && type[0] == '.')) return kErrWrongVarType;
    if ((rc = getStructField(ctx, depth, ctx->internedNames[kNameSubs]))) return rc;
    rc = isChar(ctx, 0) ? getByteString(ctx, 0, name, size, outLength) : kErrWrongType;
    popValue(ctx);
    if (rc != 0) return kErrUndefField;
    return 0;
}

bool is(const char* name, int64_t length, const char* property) {
    // The name carries a length and is not assumed to end in NUL. Comparing the lengths first also
    // keeps memcmp within both texts.
    return int64_t(std::strlen(property)) == length && std::memcmp(name, property, size_t(length)) == 0;
}

// A truth from any scalar.
int scalarTruth(EngineContext* ctx, int64_t depth, uint8_t* out) {
    double x = 0;
    // Numbers are tried first, then logical values. NaN differs from 0 and so counts as true.
    if (getRealScalar(ctx, depth, &x) == 0) {
        *out = x != 0 ? 1 : 0;
        return 0;
    }
    return getBoolean(ctx, depth, out);
}

// Pushes a cluster property.
int clusterProperty(EngineContext* ctx, int64_t clusterId, const char* name, int64_t length) {
    ClusterTypeRecord* type = findClusterType(clusterId);
    if (type == nullptr) return staleCluster(ctx);
    // The cluster kind is asked first and may override the common properties. Its undefined-field
    // code means "not mine" and leads on to the names below; other codes, 0 included, are final.
    if (type->getProperty != nullptr) {
        const int rc = type->getProperty(ctx, type, name, length);
        if (rc != kErrUndefField) return rc;
    }
    if (is(name, length, "Jobs")) {
        std::vector<int64_t> ids;
        {
            RegistryLock lock;
            // Ids only, as the objects are built after the lock is released.
            for (JobRecord* j = gRegistry->jobs; j != nullptr; j = j->next) ids.push_back(j->id);
        }
        const int64_t start = ctx->descriptorTop;
        for (int64_t id : ids) {
            if (int rc = pushParallelObject(ctx, kClassJob, clusterId, id)) {
                dropValues(ctx, 0, (ctx->descriptorTop - start) / 3);
                return rc;
            }
        }
        return packList(ctx, int64_t(ids.size()), 0, nullptr, 0);
    }
    if (is(name, length, "Name")) return pushCString(ctx, int64_t(std::strlen(type->name)), type->name);
    if (is(name, length, "NumWorkers")) {
        RegistryLock lock;
        // The count is copied under the lock and the lock released by hand, so that the push runs
        // without it.
        const double n = double(type->numWorkers);
        lock.unlock();
        return pushRealScalar(ctx, n);
    }
    return kErrUndefField;
}

int setClusterProperty(EngineContext* ctx, int64_t clusterId, const char* name, int64_t length) {
    ClusterTypeRecord* type = findClusterType(clusterId);
    if (type == nullptr) return staleCluster(ctx);
    if (type->setProperty != nullptr) {
        // As when reading, the kind's own setter goes first and the undefined-field code passes
        // the name on to the common properties.
        const int rc = type->setProperty(ctx, type, name, length);
        if (rc != kErrUndefField) return rc;
    }
    if (is(name, length, "NumWorkers")) {
        double x = 0;
        // The test is written as a negated range so that NaN is refused too. With maxWorkers 8,
        // the values 1 to 8 pass, while 0, 9 and 2.5 raise an error.
        if (getRealScalar(ctx, 0, &x) != 0 || !(x >= 1 && x <= double(type->maxWorkers)) ||
            x != std::floor(x)) {
            return raiseError(ctx, kErrOutOfRangeArg);
        }
        RegistryLock lock;
        type->numWorkers = int64_t(x);
        return 0;
    }
    return kErrUndefField;
}

int jobProperty(EngineContext* ctx, int64_t jobId, const char* name, int64_t length) {
    // Held while the small scalar properties are pushed. The branches that handle a text or a list
    // copy their data and release it first.
    RegistryLock lock;
    JobRecord* job = findJob(jobId);
    if (job == nullptr) return staleJob(ctx);
    if (is(name, length, "AutoUseLib")) return pushLogicalScalar(ctx, job->autoUseLib);
    if (is(name, length, "ElapsedTime")) return pushRealScalar(ctx, job->elapsedTime);
    if (is(name, length, "ID")) return pushRealScalar(ctx, double(job->id));
    if (is(name, length, "Parent")) return pushParallelObject(ctx, kClassCluster, -1, job->clusterId);
    if (is(name, length, "Startup")) {
        // Copied by length, as the startup text has no terminator. A job that had none set has
        // length 0 and gives an empty char value.
        const std::string text(jobStartup(job), size_t(job->startupLength));
        lock.unlock();
        return pushUtf8Text(ctx, text);
    }
    if (is(name, length, "State")) {
        const char* state = parallelStateName(job->state);
        return pushCString(ctx, int64_t(std::strlen(state)), state);
    }
    if (is(name, length, "Tasks")) {
        std::vector<int64_t> ids;
        for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) ids.push_back(t->id);
        lock.unlock();
        return pushTaskList(ctx, jobId, ids);
    }
    return kErrUndefField;
}

int setJobProperty(EngineContext* ctx, int64_t jobId, const char* name, int64_t length) {
    if (is(name, length, "AutoUseLib")) {
        uint8_t truth = 0;
        // The value is converted before locking, so an unsuitable value is rejected without
        // touching the registry.
        if (int rc = scalarTruth(ctx, 0, &truth)) return rc;
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return staleJob(ctx);
        job->autoUseLib = truth;
        return 0;
    }
    if (is(name, length, "Startup")) {
        if (!isChar(ctx, 0)) return kErrWrongType47;
        std::string text;
        {
            // The encoding is done on a duplicate, because the value argument must stay on the
            // stack until subsasgnOf drops it.
            if (int rc = duplicateValues(ctx, 0, 1)) return rc;
            uint8_t* bytes = nullptr;
            int64_t count = 0;
            const int rc = encodeCharArg(ctx, 0, 0, &bytes, &count);
            if (rc == 0) text.assign(reinterpret_cast<const char*>(bytes), size_t(count));
            popValue(ctx);
            if (rc != 0) return rc;
        }
        // Read before the lock is taken and applied after the resize: a startup text supplied by
        // sandboxed code makes the job sandboxed.
        const bool sandboxed = callerSandboxed(ctx);
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return staleJob(ctx);
        const int64_t limit = std::numeric_limits<int64_t>::max() / 2;
        // The record is resized to fit the new text exactly, whether longer or shorter. It may
        // move, so from here on only grown is valid. The tasks are separate allocations and are
        // not affected.
        JobRecord* grown = int64_t(text.size()) > limit
                               ? nullptr
                               : reinterpret_cast<JobRecord*>(resizeListNode(
                                     reinterpret_cast<ListNode**>(&gRegistry->jobs),
                                     reinterpret_cast<ListNode*>(job),
                                     int64_t(sizeof(JobRecord)) + int64_t(text.size())));
        if (grown == nullptr) return raiseError(ctx, kErrOutOfMem);
        grown->startupLength = int64_t(text.size());
        if (!text.empty()) std::memcpy(jobStartup(grown), text.data(), text.size());
        if (sandboxed) grown->sandboxed = 1;
        return 0;
    }
    RegistryLock lock;
    // An unknown property on a deleted job is reported as a stale job rather than as an undefined
    // field.
    if (findJob(jobId) == nullptr) return staleJob(ctx);
    return kErrUndefField;
}

int taskProperty(EngineContext* ctx, int64_t jobId, int64_t taskId, const char* name,
                 int64_t length) {
    RegistryLock lock;
    JobRecord* job = findJob(jobId);
    if (job == nullptr) return staleJob(ctx);
    TaskRecord* task = findTask(job, taskId);
    if (task == nullptr) return staleTask(ctx);
    if (is(name, length, "CaptureDiary")) return pushLogicalScalar(ctx, task->captureDiary);
    if (is(name, length, "Diary")) {
        const std::string text(task->diaryText != nullptr ? task->diaryText : "",
                               size_t(task->diaryText != nullptr ? task->diaryLength : 0));
        lock.unlock();
        return pushUtf8Text(ctx, text);
    }
    if (is(name, length, "ErrorIdentifier") || is(name, length, "ErrorMessage")) {
        // Only the code is stored with a task; the text is looked up in the error table after
        // unlocking. Code 0, or a code without a record, gives an empty text.
        const int code = task->resultCode;
        lock.unlock();
        const ErrorRecord* record = code != 0 ? findErrorRecord(ctx, code, 0) : nullptr;
        // The length tells the two names apart: "ErrorIdentifier" has 15 characters,
        // "ErrorMessage" has 12.
        const char* text = record == nullptr ? ""
                           : length == 15    ? record->identifier
                                             : record->message;
        if (text == nullptr) text = "";
        return pushCString(ctx, int64_t(std::strlen(text)), text);
    }
    if (is(name, length, "Function") || is(name, length, "InputArguments") ||
        is(name, length, "OutputArguments")) {
        // The condition above leaves three possible names with different first letters, so the
        // first letter is enough to choose the text.
        const bool outputs = name[0] == 'O';
        const char* p = name[0] == 'F' ? task->functionText : name[0] == 'I' ? task->inputsText : task->outputsText;
        const int64_t n = name[0] == 'F' ? task->functionLength : name[0] == 'I' ? task->inputsLength : task->outputsLength;
        const std::string text(p != nullptr ? p : "", size_t(p != nullptr ? n : 0));
        const uint8_t sandboxed = job->sandboxed;
        lock.unlock();
        // Missing outputs read as an empty list, whereas pushFromSourceText would turn an empty
        // text into the null value.
        if (outputs && text.empty()) return pushEmptyList(ctx);
        return pushFromSourceText(ctx, text, sandboxed);
    }
    if (is(name, length, "ID")) return pushRealScalar(ctx, double(task->id));
    if (is(name, length, "NumOutputArguments")) return pushRealScalar(ctx, double(task->nargout));
    if (is(name, length, "Parent")) return pushParallelObject(ctx, kClassJob, job->clusterId, job->id);
    if (is(name, length, "State")) {
        const char* state = parallelStateName(task->state);
        return pushCString(ctx, int64_t(std::strlen(state)), state);
    }
    return kErrUndefField;
}

int setTaskProperty(EngineContext* ctx, int64_t jobId, int64_t taskId, const char* name,
                    int64_t length) {
    uint8_t truth = 0;
    const bool capture = is(name, length, "CaptureDiary");
    if (capture) {
        // Converted before the lock is taken. The name is judged only after the lookups below, so
        // a stale job or task is reported ahead of an undefined property.
        if (int rc = scalarTruth(ctx, 0, &truth)) return rc;
    }
    RegistryLock lock;
    JobRecord* job = findJob(jobId);
    if (job == nullptr) return staleJob(ctx);
    TaskRecord* task = findTask(job, taskId);
    if (task == nullptr) return staleTask(ctx);
    if (!capture) return kErrUndefField;
    task->captureDiary = truth;
    return 0;
}

// The subscript errors carry their own table message (the failed field
// access that led here had set another).
int raisePlain(EngineContext* ctx, int rc) {
    // Other codes, such as those returned by the stale helpers, pass through unchanged so that the
    // message already raised is kept.
    if (rc == kErrUndefField || rc == kErrWrongVarType || rc == kErrWrongType) return raiseError(ctx, rc);
    return rc;
}

// subsref (object, s) of class k.
int subsrefOf(EngineContext* ctx, int64_t nargin, int64_t classNumber) {
    // The object is at depth 1 and the subscript structure on top. The property is pushed above
    // both, and on success the two arguments are removed from beneath it.
    if (nargin != 2) return nargin < 2 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t w1 = 0, w2 = 0;
    if (int rc = getParallelObject(ctx, 1, classNumber, &w1, &w2)) return rc;
    char name[40];
    int64_t length = 0;
    if (int rc = propertyName(ctx, 0, name, sizeof name, &length)) return raisePlain(ctx, rc);
    int rc = 0;
    switch (classNumber) {
        case kClassCluster: rc = clusterProperty(ctx, w2, name, length); break;
        case kClassJob: rc = jobProperty(ctx, w2, name, length); break;
        default: rc = taskProperty(ctx, w1, w2, name, length); break;
    }
    if (rc != 0) return raisePlain(ctx, rc);
    // Starts at depth 1 to spare the result on top: from object, s, result only the result
    // remains.
    dropValues(ctx, 1, 2);
    return 0;
}

int subsasgnOf(EngineContext* ctx, int64_t nargin, int64_t classNumber) {
    if (nargin != 3) return nargin < 3 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t w1 = 0, w2 = 0;
    // Here the new value is on top, the subscript structure at depth 1 and the object at depth 2.
    // The setters read the value at depth 0 and leave it there.
    if (int rc = getParallelObject(ctx, 2, classNumber, &w1, &w2)) return rc;
    char name[40];
    int64_t length = 0;
    if (int rc = propertyName(ctx, 1, name, sizeof name, &length)) return raisePlain(ctx, rc);
    int rc = 0;
    switch (classNumber) {
        case kClassCluster: rc = setClusterProperty(ctx, w2, name, length); break;
        case kClassJob: rc = setJobProperty(ctx, w2, name, length); break;
        default: rc = setTaskProperty(ctx, w1, w2, name, length); break;
    }
    if (rc != 0) return raisePlain(ctx, rc);
    dropValues(ctx, 0, 2);  // the object itself is the result
    return 0;
}

int clusterSubsref(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return subsrefOf(ctx, nargin, kClassCluster); }
int jobSubsref(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return subsrefOf(ctx, nargin, kClassJob); }
int taskSubsref(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return subsrefOf(ctx, nargin, kClassTask); }
int clusterSubsasgn(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return subsasgnOf(ctx, nargin, kClassCluster); }
int jobSubsasgn(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return subsasgnOf(ctx, nargin, kClassJob); }
int taskSubsasgn(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) { return subsasgnOf(ctx, nargin, kClassTask); }

const BuiltinRecord* buildTable() {
    // The array is filled exactly, end marker included, so a new builtin needs a larger size here
    // as well as its line below.
    static BuiltinRecord table[26];
    int i = 0;
    // The library name and the three class markers must stay first and in this order:
    // parallelClassId recognises the table by its record 2, and the marker numbers equal the class
    // constants.
    table[i++] = makeMarker("!parallel");
    table[i++] = makeMarker("^parallelCluster", 1);
    table[i++] = makeMarker("^parallelJob", 2);
    table[i++] = makeMarker("^parallelTask", 3);
    table[i++] = makeBuiltin("parcluster", parclusterBuiltin, 0, 0, 1, 1, 1, -1);
    table[i++] = makeBuiltin("disp", clusterDisp, 0, 1, 1, 0, 0, 1);
    table[i++] = makeBuiltin("subsasgn", clusterSubsasgn, 0, 3, 3, 1, 1, 1);
    table[i++] = makeBuiltin("subsref", clusterSubsref, 0, 2, 2, 1, 1, 1);
    table[i++] = makeBuiltin("batch", batchBuiltin, 0, 3, 3, 1, 1, -2);
    table[i++] = makeBuiltin("pardefautcluster", pardefautclusterBuiltin, 0, 0, 1, 0, 1, -1);
    table[i++] = makeBuiltin("createJob", createJobBuiltin, 0, 0, 1, 1, 1, -2);
    table[i++] = makeBuiltin("createTask", createTaskBuiltin, 0, 4, 4, 1, 1, 2);
    // Shares its function with submit; the character passed as data selects which of the two is
    // done.
    table[i++] = makeBuiltin("cancel", submitBuiltin, 'c', 1, 1, 0, 0, 2);
    table[i++] = makeBuiltin("delete", deleteBuiltin, 0, 1, 1, 0, 0, 2);
    table[i++] = makeBuiltin("disp", jobDisp, 0, 1, 1, 0, 0, 2);
    table[i++] = makeBuiltin("findTask", findTaskBuiltin, 0, 1, 1, 1, 3, 2);
    table[i++] = makeBuiltin("submit", submitBuiltin, 's', 1, 1, 0, 0, 2);
    table[i++] = makeBuiltin("subsasgn", jobSubsasgn, 0, 3, 3, 1, 1, 2);
    table[i++] = makeBuiltin("subsref", jobSubsref, 0, 2, 2, 1, 1, 2);
    table[i++] = makeBuiltin("wait", waitBuiltin, 0, 1, 2, 0, 0, 2);
    table[i++] = makeBuiltin("disp", taskDisp, 0, 1, 1, 0, 0, 3);
    table[i++] = makeBuiltin("subsasgn", taskSubsasgn, 0, 3, 3, 1, 1, 3);
    table[i++] = makeBuiltin("subsref", taskSubsref, 0, 2, 2, 1, 1, 3);
    table[i++] = makeBuiltin("fetchOutputs", fetchOutputsBuiltin, 0, 1, 1, 1, 1, 2);
    table[i++] = makeBuiltin("labindex", labindexBuiltin, 0, 0, 0, 1, 1);
    table[i++] = tableEnd();
    return table;
}

}  // namespace

// Answers 1 regardless of the calling context and accepts no arguments.
int labindexBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin > 0) return kErrTooManyArgin;
    return pushRealScalar(ctx, 1.0);
}

const BuiltinRecord* parallelBuiltinTable() {
    // The static makes the table be built once, on the first call, even if several threads arrive
    // together; later calls return the same pointer.
    static const BuiltinRecord* table = buildTable();
    return table;
}

}  // namespace zem
