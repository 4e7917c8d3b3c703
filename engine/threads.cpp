// Cooperative interpreter threads: creation on a stack area of their own in
// the variable heap, the credit scheduler, context switches, removal; the
// thread and semaphore builtins.

#include "engine/threads.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/options.h"
#include "kernels/rng.h"

namespace zem {

namespace {

// Credits and thread ids stop at this value instead of wrapping.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

inline char* contextBytes(EngineContext* ctx) { return reinterpret_cast<char*>(ctx); }

ThreadRecord* recordOf(EngineContext* ctx, int64_t index) {
    // Index 0 stands for the main thread, whose record lies in the context itself. Other indexes
    // are word offsets from heapBase, so hold on to the index rather than the pointer across calls
    // that may move the heap.
    if (index == 0) return &ctx->mainThreadContext;
    return reinterpret_cast<ThreadRecord*>(ctx->heapBase + index);
}

// Words of a thread's timer state: the host's stride rounded up to whole
// words, at least one word so that the callback never writes past it.
int64_t timerWords(const EngineContext* ctx) {
    int64_t stride = ctx->clockStride;
    if (stride < 8) return 1;
    if (stride > 4096) stride = 4096;
    // A stride of 20 bytes gives (20 + 7) / 8 = 3 words.
    return (stride + 7) / 8;
}

// The stack area of a heap thread follows its record wherever the heap now
// lies: its saved offsets are brought up to date before they are used.
void refreshOffsets(EngineContext* ctx, int64_t index) {
    if (index == 0) return;
    ThreadRecord* r = recordOf(ctx, index);
    const int64_t area =
        int64_t((reinterpret_cast<char*>(r) + kThreadRecordBytes) - contextBytes(ctx));
    // The timer state lies directly behind the record, so its stored offset shows how far the
    // block has moved. After a move by 64 bytes delta is 64, and the three offsets take the same
    // correction.
    const int64_t delta = area - r->timerStateOffset;
    if (delta == 0) return;
    r->timerStateOffset += delta;
    r->dataBaseOffset += delta;
    r->descriptorBaseOffset += delta;
}

void* timerOf(EngineContext* ctx, int64_t index) {
    refreshOffsets(ctx, index);
    return contextBytes(ctx) + recordOf(ctx, index)->timerStateOffset;
}

// Makes a context current without touching credits or slice times.
void enterContext(EngineContext* ctx, int64_t index) {
    // The save must come while currentThread still names the outgoing thread; later its state
    // would land in the wrong record. The target's offsets are refreshed before the restore turns
    // them into pointers.
    saveThreadContext(ctx, recordOf(ctx, ctx->currentThread));
    refreshOffsets(ctx, index);
    restoreThreadContext(ctx, recordOf(ctx, index));
    ctx->currentThread = index;
}

// Leaves the frames of a thread that is not current, releasing their
// variables, and comes back to the running context unchanged.
void releaseFrames(EngineContext* ctx, int64_t index) {
    // The running state is parked in a local record and currentThread is left alone, so this is no
    // thread switch: no credit or slice time changes.
    ThreadRecord running;
    saveThreadContext(ctx, &running);
    refreshOffsets(ctx, index);
    restoreThreadContext(ctx, recordOf(ctx, index));
    unwindFrames(ctx, 0);
    // Saves the emptied stacks, so that the record no longer describes frames whose variables are
    // gone.
    saveThreadContext(ctx, recordOf(ctx, index));
    restoreThreadContext(ctx, &running);
}

// Walks the thread list; the walk is bounded so that a damaged list cannot
// loop for ever.
template <typename Visit>
void forEachThread(EngineContext* ctx, Visit visit) {
    int64_t steps = 0;
    for (int64_t t = ctx->threadList; t > 0 && t < ctx->heapWords && steps < ctx->heapWords;
         ++steps) {
        ThreadRecord* r = recordOf(ctx, t);
        // The successor is read before the visit, so the walk does not depend on what the visitor
        // does to the record. A visitor returns false to stop the walk.
        const int64_t next = r->nextThread;
        if (!visit(t, r)) return;
        t = next;
    }
}

bool isAwake(EngineContext* ctx, int64_t index) {
    const ThreadRecord* r = recordOf(ctx, index);
    // A negative wake time means not sleeping. Without a clock a sleep could never end, so a
    // thread then counts as awake.
    if (r->wakeTime < 0 || ctx->clockCallback == nullptr) return true;
    return ctx->clockCallback(timerOf(ctx, index), 0, 0, ctx->clockData) >= r->wakeTime;
}

// An id argument: a real double scalar, truncated. 46 for other kinds and
// complex values, 105 for non-scalars; a value no id can have gives 0.
int readId(EngineContext* ctx, int64_t depth, int64_t* outId) {
    double re = 0.0;
    double im = 0.0;
    if (int rc = getComplexScalar(ctx, depth, &re, &im)) return rc;
    // In the range test below a NaN fails both comparisons and becomes 0, and the bound of 9.0e18
    // lies under the int64 limit, so the cast cannot overflow. An argument of 3.9 gives id 3.
    if (im != 0.0) return kErrWrongType;
    *outId = (re > -9.0e18 && re < 9.0e18) ? int64_t(re) : 0;
    return 0;
}

// The pair of a semaphore id, null when there is none.
Word* findSemaphore(EngineContext* ctx, int64_t id) {
    // Id 0 marks a free pair, so searching for it would find an unused slot. A table index below 1
    // means that there is no table.
    if (id == 0 || ctx->semaphoreTable < 1) return nullptr;
    Word* pairs = ctx->heapBase + ctx->semaphoreTable;
    for (int64_t i = 0; i < ctx->semaphoreCapacity; ++i) {
        if (pairs[2 * i] == id) return pairs + 2 * i;
    }
    return nullptr;
}

// Builtins without a result push the void value when asked for one with a
// negative nargout.
int finishWithoutResult(EngineContext* ctx, int64_t nargout) {
    return nargout < 0 ? pushVoid(ctx) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Context switching

void saveThreadContext(EngineContext* ctx, ThreadRecord* r) {
    // The stack bases are stored as byte distances from the context, not as pointers. Timer
    // offset, credit, sleep state and list link are not touched here; they live in the record
    // alone.
    r->descriptorBaseOffset =
        int64_t(reinterpret_cast<char*>(ctx->descriptorBase) - contextBytes(ctx));
    r->descriptorCapacity = ctx->descriptorCapacity;
    r->descriptorTop = ctx->descriptorTop;
    r->frameIndex = ctx->frameIndex;
    r->dataBaseOffset = int64_t(reinterpret_cast<char*>(ctx->dataBase) - contextBytes(ctx));
    r->dataCapacity = ctx->dataCapacity;
    r->dataTop = ctx->dataTop;
    r->rng = ctx->rng;
    r->codePosition = ctx->codePosition;
    r->errorCode = ctx->errorCode;
    r->errorFunction = ctx->errorFunction;
    r->errorLine = ctx->errorLine;
    r->errorFlag = ctx->errorFlag;
    std::memcpy(r->errorLocation, ctx->errorLocation, sizeof r->errorLocation);
}

void restoreThreadContext(EngineContext* ctx, const ThreadRecord* r) {
    ctx->descriptorBase = reinterpret_cast<Word*>(contextBytes(ctx) + r->descriptorBaseOffset);
    ctx->descriptorCapacity = r->descriptorCapacity;
    ctx->descriptorTop = r->descriptorTop;
    ctx->frameIndex = r->frameIndex;
    ctx->dataBase = reinterpret_cast<Word*>(contextBytes(ctx) + r->dataBaseOffset);
    ctx->dataCapacity = r->dataCapacity;
    ctx->dataTop = r->dataTop;
    ctx->rng = r->rng;
    ctx->codePosition = r->codePosition;
    ctx->errorCode = r->errorCode;
    ctx->errorFunction = r->errorFunction;
    ctx->errorLine = r->errorLine;
    ctx->errorFlag = r->errorFlag;
    std::memcpy(ctx->errorLocation, r->errorLocation, sizeof ctx->errorLocation);
    // Ends the text even if the saved bytes hold no terminator.
    ctx->errorLocation[kErrorLocationSize - 1] = '\0';
}

// Index -1 asks the scheduler to pick; another index is entered directly, whether or not it has
// code, credit or is asleep. Entering a thread starts a new slice and uses up its credit.
void switchThread(EngineContext* ctx, int64_t index) {
    if (index == ctx->currentThread) return;
    int64_t target = index;
    if (index == -1) {
        if (ctx->threadList == 0) return;
        // The records tell which threads have code: bring the running one's
        // up to date first.
        saveThreadContext(ctx, recordOf(ctx, ctx->currentThread));
        target = 0;
        // The main thread is the fallback and wins ties, since a thread needs strictly more credit
        // to replace it. Among threads with equal credit the one nearer the head of the list wins.
        int64_t best = ctx->mainThreadContext.credit;
        forEachThread(ctx, [&](int64_t t, ThreadRecord* r) {
            // A thread without code can neither be picked nor gather credit.
            if (r->codePosition.areaKind == kAreaNone) return true;
            // The credit is compared first, so the clock is asked just for threads that could win.
            // A sleeper is passed over but still gathers credit below.
            if (r->credit > best && isAwake(ctx, t)) {
                target = t;
                best = r->credit;
            }
            // Credit grows after the comparison and counts from the next pick on. With main at 0
            // and threads A and B at credit 0 with priorities 1 and 3, the first pick stays with
            // main and leaves 1 and 3; the second takes B, leaving A at 2 and B reset to 0; the
            // third takes A.
            r->credit = r->credit <= kInt64Max - r->priority ? r->credit + r->priority : kInt64Max;
            return true;
        });
        // The picked thread has slept long enough; -1 makes isAwake treat it as awake until it
        // sleeps again.
        if (target != 0) recordOf(ctx, target)->wakeTime = -1.0;
        if (target == ctx->currentThread) return;
    }
    enterContext(ctx, target);
    if (target == 0) {
        ctx->sliceTime = 0.0;
        ctx->mainThreadContext.credit = 0;
    } else {
        ThreadRecord* r = recordOf(ctx, target);
        r->sliceSeconds = 0.0;
        r->credit = 0;
    }
}

ThreadRecord* getCurrentThreadRecord(EngineContext* ctx) {
    return ctx->currentThread == 0 ? nullptr : recordOf(ctx, ctx->currentThread);
}

int64_t findThreadById(EngineContext* ctx, int64_t id) {
    int64_t found = 0;
    // 0 is the answer for not found, and the main thread cannot be reached by id because it is not
    // in the list.
    if (id == 0) return 0;
    forEachThread(ctx, [&](int64_t t, ThreadRecord* r) {
        if (r->threadId != id) return true;
        found = t;
        return false;
    });
    return found;
}

int64_t countThreads(EngineContext* ctx) {
    int64_t n = 0;
    forEachThread(ctx, [&](int64_t, ThreadRecord*) {
        ++n;
        return true;
    });
    return n;
}

// ---------------------------------------------------------------------------
// Creation and removal

int createThread(EngineContext* ctx, int64_t stackBytes, int64_t library, int64_t argumentCount,
                 uint8_t sandbox, int64_t level, int64_t* outId) {
    // The function value counts as well as its arguments, and a value takes three descriptor
    // words.
    const int64_t values = argumentCount + 1;
    if (argumentCount < 0 || values > ctx->descriptorTop / 3) return kErrIllegal;
    if (level < kMinThreadLevel) level = kMinThreadLevel;
    if (level > kMaxThreadLevel) level = kMaxThreadLevel;
    const int64_t s = stackBytes < kMinThreadStackBytes ? kMinThreadStackBytes : stackBytes;
    // A stack area that the whole heap could not hold never fits; this also
    // keeps the size arithmetic below far from overflow.
    if (s / 8 >= ctx->heapWords) return kErrDataOverflow;
    // The added word makes up for the remainder that the division drops.
    const int64_t words = (s + kThreadRecordBytes) / 8 + 1;
    if (words > ctx->heapWords) return kErrDataOverflow;
    const int64_t timer = timerWords(ctx);
    // Half of the stack area in words goes to descriptors; the other half is shared by timer state
    // and data. For s = 65536 and one timer word: 4096 descriptor words, 4095 data words and 1
    // timer word, together 65536 bytes.
    const int64_t half = s / 16;
    // Refuses a clock state that would leave fewer than 8 words for data.
    if (half - timer < 8) return kErrDataOverflow;

    int64_t index = 0;
    if (int rc = allocVariableBlock(ctx, words, 0, &index)) return rc;
    ThreadRecord* r = recordOf(ctx, index);
    // The block is cleared first, so the fields set below are those whose neutral value is not
    // zero: -1 for no frame, no error function and no sleep.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    const int64_t area =
        int64_t((reinterpret_cast<char*>(r) + kThreadRecordBytes) - contextBytes(ctx));
    std::memset(contextBytes(ctx) + area, 0, size_t(timer) * 8);
    r->timerStateOffset = area;
    r->dataBaseOffset = area + 8 * timer;
    r->dataCapacity = half - timer;
    r->descriptorBaseOffset = r->dataBaseOffset + 8 * r->dataCapacity;
    r->descriptorCapacity = half;
    r->frameIndex = -1;
    r->codePosition.areaKind = kAreaNone;
    r->errorFunction = -1;
    r->priority = level;
    r->wakeTime = -1.0;
    r->rng = ctx->rng;

    // The function value and its arguments, copied onto the new stacks.
    const Word* sourceDescriptors = ctx->descriptorBase + ctx->descriptorTop - 3 * values;
    const int64_t dataWords = dataWordsOfTop(ctx, values);
    const Word* sourceData = ctx->dataBase + ctx->dataTop - dataWords;
    const int64_t previous = ctx->currentThread;
    enterContext(ctx, index);
    int rc = 0;
    // Room is tested after the switch, so the tests apply to the new thread's stacks.
    if (!descriptorRoom(ctx, values)) {
        rc = kErrStackOverflow;
    } else if (dataWords > 0 && !dataRoom(ctx, dataWords)) {
        rc = kErrDataOverflow;
    }
    if (rc == 0) {
        std::memcpy(ctx->descriptorBase, sourceDescriptors, size_t(3 * values) * 8);
        if (dataWords > 0) std::memcpy(ctx->dataBase, sourceData, size_t(dataWords) * 8);
        ctx->descriptorTop = 3 * values;
        ctx->dataTop = dataWords;
        // Acts on the generator of the new thread, whose context is current; the creator's lies
        // saved in its own record.
        rngReset(ctx);
        rc = feval(ctx, 0, library < 0 ? 0 : library, values, 0, 0);
    }
    // The mark goes on the frame that feval set up; if no frame was left there is nothing to mark.
    if (rc == 0 && sandbox && ctx->frameIndex >= 0) currentFrame(ctx)[kFrameSandbox] = 1;
    if (rc != 0) {
        // The frames are left while their context is current, then the creator comes back, and the
        // block is freed last; otherwise the context would point into freed memory. The creator's
        // values have not been dropped at this point.
        unwindFrames(ctx, 0);
        enterContext(ctx, previous);
        freeVariableBlock(ctx, index);
        return rc;
    }
    enterContext(ctx, previous);
    dropValues(ctx, 0, values);

    // Looked up again, since the calls since the first look-up may have moved the heap.
    r = recordOf(ctx, index);
    r->nextThread = ctx->threadList;
    // The thread joins the head of the list after everything that can fail, so a failed creation
    // leaves no trace there.
    ctx->threadList = index;
    r->threadId = ctx->nextThreadId;
    if (ctx->nextThreadId < kInt64Max) ++ctx->nextThreadId;
    r->sliceSeconds = 0.0;
    r->totalSeconds = 0.0;
    r->lastSleep = 0.0;
    r->wakeTime = -1.0;
    r->credit = 0;
    if (ctx->clockCallback != nullptr) ctx->clockCallback(timerOf(ctx, index), 0, 1, ctx->clockData);
    if (outId) *outId = r->threadId;
    return 0;
}

void removeThread(EngineContext* ctx, int64_t index) {
    // The main thread cannot be removed.
    if (index <= 0) return;
    int64_t previous = 0;
    bool listed = false;
    forEachThread(ctx, [&](int64_t t, ThreadRecord*) {
        if (t == index) {
            listed = true;
            return false;
        }
        previous = t;
        return true;
    });
    // An index that is not in the list is ignored, so a second removal does not free the block
    // again.
    if (!listed) return;
    if (index == ctx->currentThread) {
        // A thread that removes itself must leave its stacks before the block that holds them is
        // freed; the main thread then becomes current.
        unwindFrames(ctx, 0);
        switchThread(ctx, 0);
    } else {
        releaseFrames(ctx, index);
    }
    // The link is read and the record taken out of the list before the free, after which the
    // record may not be touched.
    const int64_t next = recordOf(ctx, index)->nextThread;
    if (previous == 0) {
        ctx->threadList = next;
    } else {
        recordOf(ctx, previous)->nextThread = next;
    }
    freeVariableBlock(ctx, index);
}

// ---------------------------------------------------------------------------
// Semaphore table

int getFreeSemaphoreSlot(EngineContext* ctx, Word** outPair) {
    // A table index below 1 makes the capacity 0, whatever the capacity field says.
    const int64_t capacity = ctx->semaphoreTable >= 1 ? ctx->semaphoreCapacity : 0;
    if (capacity > 0) {
        Word* pairs = ctx->heapBase + ctx->semaphoreTable;
        for (int64_t i = 0; i < capacity; ++i) {
            if (pairs[2 * i] == 0) {
                *outPair = pairs + 2 * i;
                return 0;
            }
        }
    }
    if (capacity > ctx->heapWords) return kErrVarOverflow;
    // Capacity goes 8, 16, 32 and so on. A pair takes two words and the block ends in one extra
    // word, so 8 pairs need 17 words.
    const int64_t grown = capacity == 0 ? 8 : 2 * capacity;
    int64_t index = 0;
    if (int rc = allocVariableBlock(ctx, 2 * grown + 1, 0, &index)) return rc;
    // The base is read after the allocation, which may have moved the heap. For the same reason
    // the pair handed out should be used before anything else is allocated.
    Word* pairs = ctx->heapBase + index;
    if (capacity > 0) {
        std::memcpy(pairs, ctx->heapBase + ctx->semaphoreTable, size_t(2 * capacity) * 8);
        freeVariableBlock(ctx, ctx->semaphoreTable);
    }
    // Clears the new pairs and the extra word. Growing from 8 to 16 pairs clears 17 words from
    // word 16 on, and the first of these pairs is handed out.
    std::memset(pairs + 2 * capacity, 0, size_t(2 * (grown - capacity) + 1) * 8);
    ctx->semaphoreTable = index;
    ctx->semaphoreCapacity = grown;
    *outPair = pairs + 2 * capacity;
    return 0;
}

// ---------------------------------------------------------------------------
// Interpreter side

bool addSliceTime(EngineContext* ctx, double seconds) {
    // Written so that a NaN also becomes 0; added to the sums, it would make later comparisons
    // false and the slice would never end.
    if (!(seconds > 0.0)) seconds = 0.0;
    if (ctx->currentThread == 0) {
        ctx->sliceTime += seconds;
        // True means that the slice is used up. Reaching the limit exactly is not enough.
        return ctx->sliceTime > ctx->timeSlice;
    }
    ThreadRecord* r = recordOf(ctx, ctx->currentThread);
    r->sliceSeconds += seconds;
    r->totalSeconds += seconds;
    return r->sliceSeconds > ctx->timeSlice;
}

void leaveThreadRun(EngineContext* ctx, int answer) {
    if (ctx->currentThread == 0) return;
    // With these answers the thread stays in the list and keeps its stacks, so it can be entered
    // again; other answers remove it.
    if (answer == 0 || answer == kRunSuspended || answer == kRunWait) {
        switchThread(ctx, 0);
    } else {
        removeThread(ctx, ctx->currentThread);
    }
}

bool endThreadRun(EngineContext* ctx) {
    if (ctx->currentThread != 0) removeThread(ctx, ctx->currentThread);
    // After a removal the main context is current, so true means that it still has code to go on
    // with.
    return ctx->codePosition.areaKind != kAreaNone;
}

void forgetThreads(EngineContext* ctx) {
    if (ctx->currentThread != 0) {
        // Restores directly rather than through switchThread, which would first save the running
        // state into a heap record that is being forgotten.
        restoreThreadContext(ctx, &ctx->mainThreadContext);
        ctx->currentThread = 0;
    }
    ctx->threadList = 0;
    // Dropping the indexes is all that happens to the list and the table: no frame is unwound and
    // no block freed. The id counters keep their values.
    ctx->semaphoreTable = -1;
    ctx->semaphoreCapacity = 0;
}

// ---------------------------------------------------------------------------
// Builtins

int threadnewBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > ctx->descriptorTop / 3) return kErrIllegal;
    int64_t stack = kDefaultThreadStackBytes;
    int64_t level = kDefaultThreadLevel;
    uint8_t sandbox = 0;
    if (nargin > 1) {
        int64_t depth = -1;
        if (int rc = collectOptionsAt(ctx, &nargin, -4, 0, kThreadOptionTable, &depth)) return rc;
        if (depth < 0 || depth >= nargin) return kErrIllegal;
        double size = 0.0;
        double priority = 0.0;
        if (int rc = getOptionScalar(ctx, depth, "StackSize", kThreadOptionTable,
                                     double(kDefaultThreadStackBytes), &size)) {
            return rc;
        }
        // Priority is relative: the 0 used when the option is absent gives the default level
        // below.
        if (int rc = getOptionScalar(ctx, depth, "Priority", kThreadOptionTable, 0.0, &priority)) {
            return rc;
        }
        if (int rc = getOptionBoolean(ctx, depth, "Sandbox", kThreadOptionTable, 0, &sandbox)) {
            return rc;
        }
        // Casting an infinity or a NaN to an integer is undefined, so both are refused first.
        if (!std::isfinite(size) || !std::isfinite(priority)) return kErrOutOfRangeArg;
        // Sizes beyond any heap are kept large, so that they are refused as
        // not fitting rather than wrapped.
        if (size < double(kMinThreadStackBytes)) size = double(kMinThreadStackBytes);
        if (size > 4.0e18) size = 4.0e18;
        stack = int64_t(size);
        // Truncation goes towards zero, so a priority of -1.7 gives the default level minus 1. The
        // limits are applied as doubles, before the cast.
        double l = std::trunc(priority) + double(kDefaultThreadLevel);
        if (l < double(kMinThreadLevel)) l = double(kMinThreadLevel);
        if (l > double(kMaxThreadLevel)) l = double(kMaxThreadLevel);
        level = int64_t(l);
        // createThread takes the topmost values as function and arguments, so the options value
        // has to be gone by then.
        dropValues(ctx, depth, 1);
        --nargin;
    }
    const Word* frame = currentFrame(ctx);
    // The new thread resolves its function in the caller's library; without a frame that is 0.
    const int64_t library = frame != nullptr ? frame[kFrameLibraryContext] : 0;
    int64_t id = 0;
    if (int rc = createThread(ctx, stack, library, nargin - 1, sandbox, level, &id)) return rc;
    if (nargout == 0) return 0;
    if (int rc = pushRealScalar(ctx, double(id))) {
        // The caller never gets the id, so nobody could address the thread; it is removed again.
        removeThread(ctx, findThreadById(ctx, id));
        return rc;
    }
    return 0;
}

int threadkillBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 1 || ctx->descriptorTop < 3) return kErrIllegal;
    int64_t id = 0;
    if (int rc = readId(ctx, 0, &id)) return rc;
    const int64_t index = findThreadById(ctx, id);
    if (index == 0) return kErrInvalidID;
    // The argument is popped and the void value pushed before the removal, because a thread may
    // kill itself: afterwards the main thread's stacks are current and the push would land there.
    popValue(ctx);
    if (int rc = finishWithoutResult(ctx, nargout)) return rc;
    removeThread(ctx, index);
    return 0;
}

int threadsleepBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 1 || nargin > 2 || nargin > ctx->descriptorTop / 3) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, nargin, "r[r")) return rc;
    double period = 0.0;
    double flag = 0.0;
    // The first argument lies deepest, so the period is at depth nargin - 1 and the optional flag
    // on top.
    getRealScalar(ctx, nargin - 1, &period);
    if (nargin == 2) getRealScalar(ctx, 0, &flag);
    dropValues(ctx, 0, nargin);
    // Nothing to wait for: a period that is zero, negative or NaN, the main thread, or no clock.
    // The call then returns at once as an ordinary one.
    if (!(period > 0.0) || ctx->currentThread == 0 || ctx->clockCallback == nullptr) {
        return finishWithoutResult(ctx, nargout);
    }
    const int64_t current = ctx->currentThread;
    void* timer = timerOf(ctx, current);
    const double elapsed = ctx->clockCallback(timer, 0, 1, ctx->clockData);
    ThreadRecord* r = recordOf(ctx, current);
    // With the flag set, time already spent is taken off to keep a steady rhythm: period 1.0, last
    // sleep 1.0 and 1.3 elapsed give 0.7. A thread too far behind gets a negative value, which
    // isAwake reads as not sleeping.
    r->wakeTime = flag != 0.0 ? period + r->lastSleep - elapsed : period;
    r->lastSleep = period;
    // The result is settled before the sleep is announced, so the call is complete when the thread
    // goes on.
    if (int rc = finishWithoutResult(ctx, nargout)) return rc;
    return kRunSleep;
}

int threadsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (int rc = setOptions(ctx, nargin, kThreadOptionTable)) return rc;
    // setOptions leaves its result on the stack; a caller that wants none must not find it there.
    if (nargout == 0) popValue(ctx);
    return 0;
}

int semaphorenewBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 0) return kErrTooManyArgin;
    Word* pair = nullptr;
    if (int rc = getFreeSemaphoreSlot(ctx, &pair)) return rc;
    if (ctx->nextSemaphoreId >= kInt64Max) return kErrVarOverflow;
    // Ids come from a counter and are not reused after a deletion, so an old id does not reach a
    // newer semaphore.
    const int64_t id = ++ctx->nextSemaphoreId;
    pair[0] = id;
    pair[1] = 0;
    if (nargout == 0) return 0;
    if (int rc = pushRealScalar(ctx, double(id))) {
        // Id 0 gives the slot back when the id cannot be delivered.
        pair[0] = 0;
        return rc;
    }
    return 0;
}

int semaphoredeleteBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 1 || ctx->descriptorTop < 3) return kErrIllegal;
    int64_t id = 0;
    if (int rc = readId(ctx, 0, &id)) return rc;
    Word* pair = findSemaphore(ctx, id);
    if (pair == nullptr) return kErrInvalidID;
    // Deletes even a locked semaphore. A waiting thread that retries its lock then gets the
    // invalid id error.
    pair[0] = 0;
    pair[1] = 0;
    popValue(ctx);
    return finishWithoutResult(ctx, nargout);
}

int semaphorelockBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 1 || ctx->descriptorTop < 3) return kErrIllegal;
    int64_t id = 0;
    if (int rc = readId(ctx, 0, &id)) return rc;
    Word* pair = findSemaphore(ctx, id);
    if (pair == nullptr) return kErrInvalidID;
    if (pair[1] > 0) {
        // Taken: an asking caller hears false at once; anyone else waits,
        // the id left in place for the retry.
        if (nargout < 1) return kRunWait;
        popValue(ctx);
        return pushLogicalScalar(ctx, 0);
    }
    // The pair does not record who took the lock, so a different thread may unlock it.
    pair[1] = 1;
    popValue(ctx);
    if (nargout >= 1) return pushLogicalScalar(ctx, 1);
    return finishWithoutResult(ctx, nargout);
}

int semaphoreunlockBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 1 || ctx->descriptorTop < 3) return kErrIllegal;
    int64_t id = 0;
    if (int rc = readId(ctx, 0, &id)) return rc;
    Word* pair = findSemaphore(ctx, id);
    if (pair == nullptr) return kErrInvalidID;
    // Unlocking a free semaphore is an error, which keeps the count from going negative.
    if (pair[1] <= 0) return kErrSemAlrdyUnlocked;
    pair[1] -= 1;
    popValue(ctx);
    return finishWithoutResult(ctx, nargout);
}

const BuiltinRecord* threadBuiltinTable() {
    // Built once, at the first call. Later calls return the same address, by which sameTable
    // recognises a table registered before.
    static const BuiltinRecord* table = [] {
        // Threads stay out of sandboxed code.
        static BuiltinRecord t[10];
        t[0] = makeMarker("@thread");
        // The four numbers are the fewest and most inputs, then the fewest and most outputs:
        // threadnew takes 1 to 65 inputs and gives at most one result.
        t[1] = makeBuiltin("threadnew", &threadnewBuiltin, 0, 1, 65, 0, 1);
        t[2] = makeBuiltin("threadkill", &threadkillBuiltin, 0, 1, 1, 0, 0);
        t[3] = makeBuiltin("threadsleep", &threadsleepBuiltin, 0, 1, 2, 0, 0);
        t[4] = makeBuiltin("threadset", &threadsetBuiltin, 0, 0, 65, 0, 1);
        t[5] = makeBuiltin("semaphorenew", &semaphorenewBuiltin, 0, 0, 0, 0, 1);
        t[6] = makeBuiltin("semaphoredelete", &semaphoredeleteBuiltin, 0, 1, 1, 0, 0);
        t[7] = makeBuiltin("semaphorelock", &semaphorelockBuiltin, 0, 1, 1, 0, 1);
        t[8] = makeBuiltin("semaphoreunlock", &semaphoreunlockBuiltin, 0, 1, 1, 0, 0);
        // The closing entry must stay last, and the array size has to grow with new builtins. An
        // entry put in the middle shifts the global indexes of those behind it.
        t[9] = tableEnd();
        return static_cast<const BuiltinRecord*>(t);
    }();
    return table;
}

}  // namespace zem
