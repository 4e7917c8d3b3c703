// The cluster types "serial" (tasks run one after the other in the calling
// engine) and "local" (worker engines in blocks of their own, each driven
// by an operating-system thread).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "builtins/io/fopen.h"
#include "builtins/io/parallel.h"
#include "compiler/codegen.h"
#include "compiler/functions.h"
#include "compiler/run.h"
#include "compiler/sources.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "kernels/rng.h"
#include "platform/clock.h"

namespace zem {

// One worker of the "local" type: a memory block, the engine built in it and the thread that
// drives it. Records are appended through ListNode casts, so next and id must stay in front. The
// memory is released with std::free and no constructor runs for the whole record, so a member with
// a constructor has to be built and destroyed by hand, as the atomics are.
struct WorkerRecord {
    WorkerRecord* next;
    int64_t id;
    LocalClusterTypeRecord* clusterType;
    int64_t currentJob;  // job id the worker's thread serves; -1 none
    // Handed to findJobOf together with currentJob, so the thread asks for that particular job and
    // not just for its id.
    uint64_t currentJobSerial;
    // Position in the list counted from 1; labindex returns it and the random generator is seeded
    // with it.
    int64_t index;
    int64_t tasksRun;
    int64_t currentTask;
    // Set by other threads to halt the running task and read through the engine's abort callback.
    // Cleared at set-up and again whenever a task is claimed.
    std::atomic<uint8_t> cancel;
    // Size of block in bytes, fixed when the worker is created; a changed ZEMMemory needs a new
    // worker.
    uint64_t memorySize;
    // Owned by the worker and used again for each job: a new engine is created over the old
    // contents.
    Word* block;
    EngineContext* engine;
    int32_t lastResult;
    // The engine holds a pointer to this field, so the record must not move while the engine is in
    // use.
    int64_t clockState;
    // Set only while setUpWorkerEngine runs, in the parent's own thread. It is null again before
    // the worker's thread starts, which keeps that thread away from the parent engine.
    EngineContext* parent;
    uint8_t capture;
    // The buffer is kept from task to task; only diaryLength returns to 0.
    int64_t diaryCapacity;
    int64_t diaryLength;
    char* diary;
    // Owned here; reapWorker or freeWorker joins and deletes it.
    std::thread* thread;
    // Set when its thread starts, cleared (under the mutex) when it ends.
    std::atomic<uint8_t> busy;
    uint8_t sandboxed;
};

namespace {

// Block sizes in bytes: 32 MiB by default, at least 256 KiB, and at most 1 MiB short of 2 GiB.
constexpr uint64_t kDefaultWorkerMemory = 33554432;
constexpr uint64_t kMinWorkerMemory = 262144;
constexpr uint64_t kMaxWorkerMemory = 2146435072;

void sleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// ---------------------------------------------------------------------------
// "serial"

int runSerialTasks(EngineContext* ctx, ClusterTypeRecord*, int64_t jobId) {
    // The ids are copied so that the registry lock is not held while tasks run. Each task is then
    // addressed by its id and the job's serial, not by a pointer that could go stale.
    std::vector<int64_t> ids;
    uint8_t sandboxed = 0;
    uint64_t serial = 0;
    {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return 0;
        for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) ids.push_back(t->id);
        sandboxed = job->sandboxed;
        serial = job->serial;
    }
    // The interpreter runs again from inside the builtin: the outer run's
    // flag, its threads and queued calls wait meanwhile.
    const uint8_t active = ctx->interpreterActive;
    const int64_t threadList = ctx->threadList;
    const int64_t currentThread = ctx->currentThread;
    const int64_t pendingCount = ctx->pendingCallCount;
    // Cleared so that the nested runs start with no threads or queued calls of the outer run; the
    // saved values go back after the last task.
    ctx->interpreterActive = 0;
    ctx->threadList = 0;
    ctx->currentThread = 0;
    ctx->pendingCallCount = 0;
    for (int64_t id : ids) {
        TaskRunMark mark{};
        // A task that cannot be started is passed over, and no result is stored for it here.
        if (!startTask(ctx, jobId, serial, id, sandboxed, &mark, 0)) continue;
        const int code = runTaskInterpreter(ctx);
        storeTaskResults(ctx, jobId, id, code, nullptr, 0, mark);
    }
    // The loop has no early return, so a failing task cannot leave the outer run without its
    // state.
    ctx->interpreterActive = active;
    ctx->threadList = threadList;
    ctx->currentThread = currentThread;
    ctx->pendingCallCount = pendingCount;
    return 0;
}

int serialCancel(EngineContext* ctx, ClusterTypeRecord*, int64_t) {
    return raiseError(ctx, kErrNotSupported);
}

// runSerialTasks returns only after going through the whole task list, so there is nothing left to
// wait for.
int serialWait(EngineContext*, ClusterTypeRecord*, int64_t, int32_t) { return 0; }

// ---------------------------------------------------------------------------
// Worker hooks and builtins

WorkerRecord* workerOf(intptr_t data) { return reinterpret_cast<WorkerRecord*>(data); }

// "+write": fds 1 to 3 go to the diary while the task captures it, and
// nowhere otherwise.
int workerWriteHook(EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    if (fd < 1 || fd > 3) return 302;
    WorkerRecord* w = workerOf(data);
    // Output without capture is accepted and discarded, so the writing code sees success.
    if (w == nullptr || !w->capture || count <= 0) return 0;
    // Bounds the sums below so that they cannot overflow.
    if (count > std::numeric_limits<int64_t>::max() / 4 - w->diaryLength - 1024) return kErrOutOfMem;
    if (w->diaryCapacity < count + w->diaryLength) {
        // The extra 1024 bytes save reallocations for small writes: a first write of 10 bytes
        // reserves 1034, and another 1024 bytes then fit without growing.
        const int64_t capacity = w->diaryCapacity + count + 1024;
        // Kept in a separate pointer, because a failed realloc leaves the old buffer valid and
        // still owned by the worker.
        char* grown = static_cast<char*>(std::realloc(w->diary, size_t(capacity)));
        if (grown == nullptr) return kErrOutOfMem;
        w->diary = grown;
        w->diaryCapacity = capacity;
    }
    std::memcpy(w->diary + w->diaryLength, bytes, size_t(count));
    w->diaryLength += count;
    return 0;
}

// "+readlib": while the worker is set up, its libraries come through the
// parent engine's own library hooks and search path.
int workerReadlibHook(EngineContext*, const char* name, const char* extension,
                      const char* directory, char* destination, int64_t capacity,
                      int64_t* outLength, int64_t startOffset, int64_t* outFirstLine,
                      uint8_t* outSandboxed, intptr_t data) {
    WorkerRecord* w = workerOf(data);
    // Outside set-up there is no parent to ask, and the answer is the same 300 as when no hook has
    // the library.
    if (w == nullptr || w->parent == nullptr) return 300;
    EngineContext* parent = w->parent;
    for (int64_t t = 0; t < parent->tableCount; ++t) {
        const RegisteredTable& table = parent->tableList[t];
        for (int64_t r = 0; r < table.recordCount; ++r) {
            const BuiltinRecord& rec = table.table[r];
            if (rec.function == nullptr || std::strcmp(rec.name, "+readlib") != 0) continue;
            const auto fn = reinterpret_cast<ReadSourceHookFn>(rec.function);
            // The hook runs on the parent engine, with the row's own data or, when that is 0, the
            // parent's default. This is the parent's data, not the worker's.
            const int rc = fn(parent, name, extension, directory, destination, capacity, outLength,
                              startOffset, outFirstLine, outSandboxed,
                              rec.data != 0 ? rec.data : parent->defaultHookData);
            // Only 300 passes the request to the next hook; success and any other error end the
            // search.
            if (rc != 300) return rc;
        }
    }
    return 300;
}

// Its table row starts with no worker; setUpWorkerEngine puts the worker's address into data in
// each engine's copy.
int workerLabindex(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin > 0) return kErrTooManyArgin;
    WorkerRecord* w = workerOf(data);
    return pushRealScalar(ctx, w != nullptr ? double(w->index) : 1.0);
}

// Called by the worker's engine as its abort callback, while another thread may be setting the
// flag; hence the atomic.
bool isWorkerCancelled(EngineContext*, intptr_t data) {
    WorkerRecord* w = workerOf(data);
    return w != nullptr && w->cancel.load() != 0;
}

// ---------------------------------------------------------------------------
// The worker builtin table: rows are taken by name from the application's
// tables (only builtins that exist as table rows there; inline builtins are
// compiled to opcodes in every engine anyway).

const char* const kWorkerZemNames[] = {
    "intmax", "intmin", "map2int", "str2obj", "split", "apply", "map", "cellfun", "c2dm",
    "d2cm", "ss2tf", "tf2ss", "zp2ss", "margin", "dmargin", "polyval", "roots", "poly",
    "polyder", "polyint", "fft", "ifft", "fft2", "ifft2", "fftn", "ifftn", "expm", "eig",
    "balance", "svd", "rank", "cond", "pinv", "null", "orth", "norm", "chol", "lu", "hess", "qr",
    "schur", "sqrtm", "logm", "funm", "householder", "householderapply", "linprog", "care",
    "dare", "lyap", "dlyap", "fzero", "fminbnd", "optimset", "fminsearch", "fsolve",
    "lsqcurvefit", "lsqnonlin", "fmincon", "odeset", "ode45", "ode23", "ode23s", "quad",
    "integral", "acosd", "acotd", "acscd", "asecd", "asind", "atan2d", "atand", "cosd", "cotd",
    "cscd", "secd", "sind", "tand", "nthroot", "beta", "betaln", "betainc", "erf", "erfc",
    "erfcinv", "erfcx", "erfinv", "factorial", "gamma", "gammaln", "gammainc", "nchoosek",
    "factor", "isprime", "gcd", "lcm", "diln", "ellipam", "ellipj", "ellipe", "ellipf",
    "ellipke", "hypot", "cart2pol", "cart2sph", "pol2cart", "sph2cart", "cdf", "icdf", "pdf",
    "random", "bitget", "bitset", "bitand", "bitor", "bitxor", "bitcmp", "bitshift", "bitall",
    "bitany", "graycode", "igraycode", "base64encode", "base64decode", "base32encode",
    "base32decode", "md5", "sha1", "sha2", "hmac", "utf8encode", "utf8decode", "utf32encode",
    "utf32decode", "unicodeclass", "lower", "upper", "regexp", "regexpi", "dumpvar", "arrayfun",
    "fevalx", "info", "inmem", "memory", "ispc", "isunix", "ismac", "isglobal", "iskeyword",
    "which",
};
// Looked up directly in the file builtin table, not in the parent's tables.
const char* const kWorkerFileHooks[] = {"+read", "+write", "+fclose", "+iocontrol"};
const char* const kWorkerFileNames[] = {"clock", "posixtime", "tic", "toc", "path"};
const char* const kWorkerThreadNames[] = {
    "threadnew", "threadkill", "threadsleep", "threadset", "semaphorenew", "semaphoredelete",
    "semaphorelock", "semaphoreunlock",
};

// Includes the end row, so at most 199 rows can be added; add ignores further ones.
constexpr int kWorkerTableSize = 200;
// Shared by the workers of the process and built once. Rows are bound to a worker only in an
// engine's own copy, never here.
BuiltinRecord gWorkerTable[kWorkerTableSize];
std::once_flag gWorkerTableOnce;

// First plain builtin row of that name in the engine's tables (or in one
// given table).
const BuiltinRecord* findRow(EngineContext* ctx, const BuiltinRecord* only, const char* name) {
    // The comparison is bounded by the size of the name field, so a name that fills it without a
    // terminator is still compared correctly.
    auto match = [&](const BuiltinRecord& r) {
        return r.function != nullptr && r.classBinding == 0 &&
               std::strncmp(r.name, name, sizeof r.name) == 0;
    };
    if (only != nullptr) {
        // A table passed in directly has no record count and ends at the row with an empty name.
        for (const BuiltinRecord* r = only; r->name[0] != '\0'; ++r) {
            if (match(*r)) return r;
        }
        return nullptr;
    }
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t i = 0; i < table.recordCount; ++i) {
            if (match(table.table[i])) return &table.table[i];
        }
    }
    return nullptr;
}

// Rows are grouped behind marker rows, so a new builtin has to be added behind the marker whose
// rules it should follow. Names the parent does not have are left out without an error.
void buildWorkerTable(EngineContext* parent) {
    int i = 0;
    auto add = [&](const BuiltinRecord& r) {
        if (i < kWorkerTableSize - 1) gWorkerTable[i++] = r;
    };
    BuiltinRecord write = makeHook("+write", nullptr);
    write.function = reinterpret_cast<AnyFn>(&workerWriteHook);
    write.minNargin = 1;  // LF line ends
    add(write);
    add(makeReadSourceHook(1, &workerReadlibHook));
    add(makeErrorTableRecord(engineErrorTable()));
    add(makeMarker("!ZEM"));
    for (const char* name : kWorkerZemNames) {
        if (const BuiltinRecord* r = findRow(parent, nullptr, name)) add(*r);
    }
    // Files and the search path stay out of sandboxed code, as in the
    // application's tables.
    add(makeMarker("@ZEM"));
    add(makeMarker("=fileio"));
    const BuiltinRecord* files = fileBuiltinTable();
    if (const BuiltinRecord* r = findRow(parent, files, "fopen")) add(*r);
    for (const char* name : kWorkerFileHooks) {
        for (const BuiltinRecord* r = files; r->name[0] != '\0'; ++r) {
            // The hooks are matched by name and function alone; findRow would also turn down a row
            // with a class binding.
            if (r->function != nullptr && std::strcmp(r->name, name) == 0) {
                add(*r);
                break;
            }
        }
    }
    for (const char* name : kWorkerFileNames) {
        if (const BuiltinRecord* r = findRow(parent, nullptr, name)) add(*r);
    }
    add(makeMarker("@thread"));
    for (const char* name : kWorkerThreadNames) {
        if (const BuiltinRecord* r = findRow(parent, nullptr, name)) add(*r);
    }
    // labindex stays callable from sandboxed tasks, as in the main engine.
    add(makeMarker("!parallel"));
    add(makeBuiltin("labindex", workerLabindex, 0, 0, 0, 1, 1));
    // The capacity check in add leaves i at 199 at most, so the end row has a place.
    gWorkerTable[i] = tableEnd();
}

// ---------------------------------------------------------------------------
// "local": workers

LocalClusterTypeRecord* localOf(ClusterTypeRecord* type) {
    // The cast needs common to be the first member, and the record to have been allocated in the
    // larger size, as registerLocalClusterType does.
    return reinterpret_cast<LocalClusterTypeRecord*>(type);
}

bool isLocal(ClusterTypeRecord* type) {
    return type != nullptr && std::strcmp(type->name, "local") == 0;
}

// Frees a worker whose thread has ended (joined).
void freeWorker(WorkerRecord* w) {
    // Blocks until the thread ends if it has not been joined yet. The caller must already have
    // taken the worker out of its list.
    if (w->thread != nullptr) {
        if (w->thread->joinable()) w->thread->join();
        delete w->thread;
        w->thread = nullptr;
    }
    // The worker's address is also its engine's default hook data, and so identifies the files it
    // opened. They are closed while the record still exists.
    closeFileSlots(reinterpret_cast<intptr_t>(w));
    std::free(w->diary);
    std::free(w->block);
    // These were built with placement new, so they are destroyed by hand before the raw memory
    // goes.
    w->cancel.~atomic();
    w->busy.~atomic();
    std::free(w);
}

// Joins the thread of a worker that is no longer busy.
void reapWorker(WorkerRecord* w) {
    // The join is short even with the registry lock held: the thread clears busy under that same
    // lock as its last act and does not take the lock again.
    if (w->thread != nullptr && !w->busy.load()) {
        if (w->thread->joinable()) w->thread->join();
        delete w->thread;
        w->thread = nullptr;
    }
}

// Removes the workers after the first `keep`; false (nothing removed) when
// one of them is still busy.
bool removeWorkers(LocalClusterTypeRecord* type, int64_t keep) {
    WorkerRecord** link = &type->common.workers;
    int64_t n = 0;
    // All workers to be removed are checked before the first one is freed. With keep = 2 and five
    // workers, a busy fourth worker leaves all five in place.
    for (WorkerRecord* w = *link; w != nullptr; w = w->next) {
        if (n++ >= keep && w->busy.load()) return false;
    }
    n = 0;
    while (*link != nullptr && n < keep) {
        link = &(*link)->next;
        ++n;
    }
    while (*link != nullptr) {
        WorkerRecord* w = *link;
        *link = w->next;
        freeWorker(w);
    }
    // Correct only if at least keep workers existed; rebuildWorkers passes 0 or a number below the
    // present count.
    type->common.workerCount = keep;
    return true;
}

// Removes or rebuilds workers as NumWorkers and ZEMMemory ask, then adds
// workers up to NumWorkers. False when a worker to remove is still busy.
bool rebuildWorkers(LocalClusterTypeRecord* type) {
    ClusterTypeRecord& c = type->common;
    if (type->rebuild || c.workerCount > c.numWorkers) {
        // A rebuild drops all workers, because their blocks still have the old size. A mere
        // reduction of NumWorkers keeps the first ones.
        if (!removeWorkers(type, type->rebuild ? 0 : c.numWorkers)) return false;
        type->rebuild = 0;
    }
    while (c.workerCount < c.numWorkers) {
        auto* w = reinterpret_cast<WorkerRecord*>(
            appendNumberedNode(reinterpret_cast<ListNode**>(&c.workers), sizeof(WorkerRecord)));
        if (w == nullptr) break;
        // The node is raw memory, so the atomics must be constructed before anything loads or
        // stores them.
        new (&w->cancel) std::atomic<uint8_t>(0);
        new (&w->busy) std::atomic<uint8_t>(0);
        w->clusterType = type;
        w->currentJob = -1;
        w->index = c.workerCount + 1;
        w->currentTask = -1;
        w->memorySize = type->zemMemory;
        w->block = static_cast<Word*>(std::malloc(size_t(type->zemMemory)));
        if (w->block == nullptr) {
            // A worker without memory takes no part.
            WorkerRecord** link = &c.workers;
            while (*link != w) link = &(*link)->next;
            *link = nullptr;
            freeWorker(w);
            break;
        }
        ++c.workerCount;
    }
    // Also true when memory ran out and there are fewer workers than asked for, or none;
    // startLocalJob deals with that.
    return true;
}

// Runs prepared code in a worker engine; on an error its frames go.
int runSetupCode(EngineContext* eng, const std::string& text, uint8_t sandboxed) {
    int rc = runCommandLine(eng, text.data(), int64_t(text.size()), 0);
    // The command's frame is marked before runInterpreter is called, so the code executes under
    // the sandbox flag.
    if (rc == kRunSuspended && sandboxed && eng->frameIndex >= 0) {
        currentFrame(eng)[kFrameSandbox] = 1;
    }
    while (rc == kRunSuspended) rc = runInterpreter(eng, 0);
    // The frames of failed code are removed, so the engine does not keep a half-run call.
    if (rc != 0) unwindFrames(eng, -1);
    return rc;
}

// "use a,b": the libraries in use in the parent's current context, and the
// library of the function it runs.
std::string parentUseLine(EngineContext* parent) {
    std::vector<std::string> names;
    // The stack height is remembered because the parent may be in the middle of a call; its own
    // values below this mark must survive.
    const int64_t top = parent->descriptorTop;
    if (const BuiltinRecord* info = findRow(parent, nullptr, "info")) {
        int rc = pushCString(parent, 1, "u");
        if (rc == 0) {
            // The builtin is called directly, without the interpreter, and with the same fallback
            // to the default hook data as the library hooks.
            rc = reinterpret_cast<BuiltinFn>(info->function)(
                parent, 1, 1, info->data != 0 ? info->data : parent->defaultHookData);
        }
        int64_t n = 0;
        if (rc == 0 && isListOrCell(parent, 0)) rc = expandList(parent, &n);
        if (rc == 0) {
            // Index 0 is the top of the stack, so counting down takes the expanded elements from
            // the deepest one up.
            for (int64_t k = n - 1; k >= 0; --k) {
                char name[kMaxNameLength + 1];
                int64_t length = 0;
                if (getByteString(parent, k, name, sizeof name, &length) == 0 && length > 0) {
                    names.emplace_back(name, size_t(length));
                }
            }
        }
    }
    // Each value takes three descriptor words. Everything above the mark goes, whether the call
    // succeeded or failed part way.
    if (parent->descriptorTop > top) dropValues(parent, 0, (parent->descriptorTop - top) / 3);
    // Walks from the current frame towards its callers and stops at the first one with a positive
    // function index; only that function's library is added.
    for (int64_t index = parent->frameIndex; index >= 0; index = callerFrameIndex(parent, index)) {
        const Word* frame = frameAt(parent, index);
        const int64_t function = frame[kFrameFunctionIndex];
        if (function <= 0) continue;
        const FunctionEntry* e = getFunctionEntry(parent, function);
        if (e == nullptr) break;
        // Only the low 29 bits hold the library's index; 0 means that there is none.
        const int64_t library = e->library & 0x1FFFFFFF;
        const char* text = nullptr;
        int64_t length = 0;
        if (library != 0 && getFunctionName(parent, library, &text, &length) == 0 && length > 0) {
            names.emplace_back(text, size_t(length));
        }
        break;
    }
    if (names.empty()) return std::string();
    std::string line = "use ";
    for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) line += ',';
        line += names[k];
    }
    return line;
}

// The text of a library read through the parent's "+readlib" hooks; empty
// when none serves it.
std::string parentLibrarySource(EngineContext* parent, const char* name) {
    std::string text;
    // The size is not known beforehand, so the read is repeated with 64 KiB, 256 KiB, 1 MiB, 4 MiB
    // and 16 MiB until the text fits.
    for (int64_t capacity = 65536; capacity <= (int64_t(1) << 24); capacity *= 4) {
        text.assign(size_t(capacity), '\0');
        int64_t length = 0;
        int rc = 300;
        for (int64_t t = 0; t < parent->tableCount && rc == 300; ++t) {
            const RegisteredTable& table = parent->tableList[t];
            for (int64_t r = 0; r < table.recordCount && rc == 300; ++r) {
                const BuiltinRecord& rec = table.table[r];
                if (rec.function == nullptr || std::strcmp(rec.name, "+readlib") != 0) continue;
                int64_t firstLine = 0;
                uint8_t sandboxed = 0;
                rc = reinterpret_cast<ReadSourceHookFn>(rec.function)(
                    parent, name, nullptr, nullptr, text.data(), capacity, &length, 0, &firstLine,
                    &sandboxed, rec.data != 0 ? rec.data : parent->defaultHookData);
            }
        }
        // Only an overflow is worth a larger buffer; any other failure ends in an empty string.
        if (rc == kErrDataOverflow) continue;
        if (rc != 0 || length <= 0 || length > capacity) return std::string();
        text.resize(size_t(length));
        return text;
    }
    return std::string();
}

// Creates the worker's engine anew and prepares it for the job: tables,
// options, generator, the use line and the job's startup code. Called with
// the registry lock held, in the parent's thread.
int setUpWorkerEngine(WorkerRecord* w, JobRecord* job, EngineContext* parent) {
    w->parent = parent;
    // A cancel of an earlier job must not halt this set-up.
    w->cancel.store(0);
    EngineContext* eng = nullptr;
    // The engine is built in the worker's existing block, so nothing of the previous job's engine
    // is carried over.
    int rc = createEngine(w->block, int64_t(w->memorySize), &eng);
    w->lastResult = rc;
    if (rc != 0) {
        w->engine = nullptr;
        w->parent = nullptr;
        return rc;
    }
    w->engine = eng;
    eng->defaultHookData = reinterpret_cast<intptr_t>(w);
    // Must be set before the table is registered: the rows bound below then belong to this
    // engine's copy and not to the shared gWorkerTable.
    eng->copyTables = 1;
    // Built once per process, from the tables of the first parent that gets here; later jobs use
    // the same rows.
    std::call_once(gWorkerTableOnce, [parent] { buildWorkerTable(parent); });
    rc = registerBuiltinTable(eng, gWorkerTable, 0);
    if (rc == 0) {
        // The copy's hook and labindex rows are bound to this worker.
        const RegisteredTable& copy = eng->tableList[eng->tableCount - 1];
        // Without this the rows would carry no worker, the diary would stay empty and labindex
        // would answer 1.
        for (int64_t i = 0; i < copy.recordCount; ++i) {
            BuiltinRecord& r = copy.table[i];
            if (r.function == reinterpret_cast<AnyFn>(&workerWriteHook) ||
                r.function == reinterpret_cast<AnyFn>(&workerReadlibHook) ||
                r.function == reinterpret_cast<AnyFn>(&workerLabindex)) {
                r.data = reinterpret_cast<intptr_t>(w);
            }
        }
        eng->lineInfo = 1;
        eng->optimizationLevel = 4;
        eng->discardAssertions = 1;
        eng->abortCallback = isWorkerCancelled;
        eng->abortData = reinterpret_cast<intptr_t>(w);
        w->clockState = 0;
        eng->clockCallback = orv::platform::measureHostTime;
        eng->clockState = reinterpret_cast<uint8_t*>(&w->clockState);
        eng->clockStride = int64_t(sizeof w->clockState);
        eng->clockData = 0;
        eng->clockCallback(eng->clockState, 0, 1, 0);
        // Texts cross as UTF-8 both ways.
        eng->bomCallback = detectUtf8Bom;
        eng->decodeCallback = utf8DecodeCallback;
        eng->encodeCallback = utf8EncodeCallback;
        rc = resetEngine(eng);
    }
    if (rc == 0) {
        installCompiler(eng);
        // Worker 1 is seeded with 1, worker 2 with 2, and so on: the workers draw different
        // sequences, but each one starts the same way for every job.
        const uint32_t seed = uint32_t(w->index);
        rngSeed(eng, 1, &seed, 1);
    }
    w->lastResult = rc;
    if (rc == 0) {
        if (job->autoUseLib) {
            const std::string use = parentUseLine(parent);
            // Functions typed at the parent's prompt form the pseudo-library
            // "_cli", which an engine makes for itself: their source is
            // defined in the worker the same way.
            if (use.find("_cli") != std::string::npos) {
                const std::string cli = parentLibrarySource(parent, "_cli");
                // Defined before the use line runs, since that line names "_cli".
                if (!cli.empty()) w->lastResult = runSetupCode(eng, cli, job->sandboxed);
            }
            if (!use.empty() && w->lastResult == 0) w->lastResult = runSetupCode(eng, use, job->sandboxed);
        }
        if (job->startupLength > 0) {
            // The startup code is stored directly behind the JobRecord, in job->startupLength
            // bytes. It is copied into a string before any of it runs.
            const std::string startup(reinterpret_cast<const char*>(job + 1), size_t(job->startupLength));
            rc = runSetupCode(eng, startup, job->sandboxed);
            w->lastResult = rc == 0 ? compilePendingFunctions(eng, 1) : rc;
        } else if (w->lastResult == 0) {
            w->lastResult = compilePendingFunctions(eng, 1);
        }
        if (w->lastResult != 0) unwindFrames(eng, -1);
    }
    w->parent = nullptr;
    w->currentJob = -1;
    w->capture = 0;
    w->diaryLength = 0;
    return w->lastResult;
}

// Raises, in the parent, the error a worker's set-up ended with: the
// worker's message under the same identifier (codes of identifiers are
// name ids of the worker's own pool).
int raiseWorkerError(EngineContext* parent, EngineContext* eng, int code) {
    // Without an engine there is no message to fetch, and the bare code is returned without
    // raising anything.
    if (eng == nullptr || code == 0) return code;
    char message[512];
    int64_t length = 0;
    getErrorMessageText(eng, code, 1, message, sizeof message, &length);
    const char* identifier = nullptr;
    int64_t idLength = -1;
    // Codes in the error tables have a fixed identifier. Other positive codes are looked up as
    // names in the worker's engine, because the same number could mean another name in the parent.
    if (const ErrorRecord* r = findErrorRecord(eng, code, 0)) {
        identifier = r->identifier;
    } else if (code > 0 && getNameText(eng, code, &identifier, &idLength) != 0) {
        identifier = nullptr;
    }
    if (identifier == nullptr) return raiseError(parent, code, length > 0 ? message : nullptr, length);
    char id[128];
    if (idLength < 0) idLength = int64_t(std::strlen(identifier));
    // Identifiers are cut to 127 bytes to leave room for the terminator.
    if (idLength > int64_t(sizeof id) - 1) idLength = int64_t(sizeof id) - 1;
    std::memcpy(id, identifier, size_t(idLength));
    id[idLength] = '\0';
    return raiseErrorById(parent, id, idLength, length > 0 ? message : nullptr, length);
}

// Body of a worker's thread: claims one task after the other from its job until none is queued.
// Several workers can serve one job, and the claim under the registry lock divides the tasks among
// them: with 2 workers and 5 tasks, whoever finishes first takes the next.
void workerThreadMain(WorkerRecord* w) {
    const int64_t jobId = w->currentJob;
    const uint64_t serial = w->currentJobSerial;
    EngineContext* eng = w->engine;
    for (;;) {
        int64_t taskId = -1;
        uint8_t sandboxed = 0;
        {
            RegistryLock lock;
            // A job that is gone is treated like one without queued tasks, and the thread ends.
            JobRecord* job = findJobOf(jobId, serial);
            TaskRecord* task = job != nullptr ? job->tasks : nullptr;
            while (task != nullptr && task->state > kParQueued) task = task->next;
            if (task == nullptr) {
                // Nothing left: the thread ends (joined by the next start).
                w->busy.store(0);
                return;
            }
            // Claimed here, so that no other worker takes it; a cancel from
            // now on halts it.
            task->resultCode = kTaskRunning;
            updateJobState(job, task, kParRunning);
            // Removes a cancel that was meant for the previous task, which would otherwise halt
            // this one at once.
            w->cancel.store(0);
            w->currentTask = task->id;
            w->capture = task->captureDiary;
            w->diaryLength = 0;
            taskId = task->id;
            sandboxed = job->sandboxed;
        }
        TaskRunMark mark{};
        // The task runs without the registry lock, so other workers can claim and store meanwhile.
        if (startTask(eng, jobId, serial, taskId, sandboxed, &mark, 1)) {
            const int code = runTaskInterpreter(eng);
            // The diary is handed over before the next claim sets its length back to 0.
            storeTaskResults(eng, jobId, taskId, code, w->diary, w->diaryLength, mark);
        }
        RegistryLock lock;
        ++w->tasksRun;
        w->capture = 0;
    }
}

int startLocalJob(EngineContext* ctx, ClusterTypeRecord* type, int64_t jobId) {
    LocalClusterTypeRecord* local = localOf(type);
    // Each round takes the lock and looks the job up again, since it can disappear while this
    // thread sleeps.
    for (;;) {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        if (job == nullptr) return raiseErrorById(ctx, "ZEM:staleJob", -1, "Stale job reference", -1);
        int64_t taskCount = 0;
        for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) ++taskCount;
        for (WorkerRecord* w = type->workers; w != nullptr; w = w->next) reapWorker(w);
        bool ready = rebuildWorkers(local);
        int64_t idle = 0;
        for (WorkerRecord* w = type->workers; w != nullptr; w = w->next) idle += w->busy.load() ? 0 : 1;
        // An empty worker list also ends the waiting, because no worker will ever become idle; the
        // error below reports it.
        if (ready && (idle > 0 || taskCount == 0 || type->workers == nullptr)) {
            int64_t pairs = 0;
            int64_t started = 0;
            int last = 0;
            EngineContext* lastEngine = nullptr;
            // No more workers are set up than there are tasks: 3 tasks on 8 idle workers prepare 3
            // engines.
            for (WorkerRecord* w = type->workers; w != nullptr && pairs < taskCount; w = w->next) {
                if (w->busy.load()) continue;
                // Failed set-ups count as well, so the final check can tell a set-up error from
                // having no worker at all.
                ++pairs;
                // Its earlier thread has ended: joined before the worker is
                // used again.
                reapWorker(w);
                last = setUpWorkerEngine(w, job, ctx);
                lastEngine = w->engine;
                // The set-up may run code: the job is looked up again.
                job = findJob(jobId);
                if (job == nullptr) break;
                if (last != 0) continue;
                w->currentJob = jobId;
                w->currentJobSerial = job->serial;
                w->sandboxed = job->sandboxed;
                // Set before the thread exists, so the worker cannot pass for idle in between. The
                // job fields are written earlier for the same reason: the thread reads them as
                // soon as it starts.
                w->busy.store(1);
                // The new thread first needs the registry lock and so waits until this function
                // releases it.
                w->thread = new std::thread(workerThreadMain, w);
                ++started;
            }
            if (last != 0) last = raiseWorkerError(ctx, lastEngine, last);
            lock.unlock();
            if (started > 0 || pairs > 0) return last;
            return raiseErrorById(ctx, "ZEM:noWorker", -1, "No worker available for cluster", -1);
        }
        // Every worker is busy with an earlier job, or one to remove is:
        // wait for it.
        lock.unlock();
        // Slept without the lock, because busy workers need it to store their results and finish.
        sleepOneMs();
        if (pollAbort(ctx)) return raiseError(ctx, kErrHalted);
    }
}

int cancelLocalJob(EngineContext* ctx, ClusterTypeRecord* type, int64_t jobId) {
    if (type == nullptr) return raiseErrorById(ctx, "ZEM:staleCluster", -1, "Stale cluster reference", -1);
    RegistryLock lock;
    JobRecord* job = findJob(jobId);
    if (job != nullptr) {
        // Tasks not yet claimed are marked as failed here and will not be picked up. Running ones
        // keep their state and stop once their engine polls the cancel flag.
        for (TaskRecord* t = job->tasks; t != nullptr; t = t->next) {
            if (t->state > kParQueued) continue;
            t->resultCode = kTaskCancelled;
            updateJobState(job, t, kParFailed);
        }
        // Reached when no task is left running; otherwise the job has not ended yet and gets no
        // elapsed time here.
        if (job->state == kParFinished || job->state == kParFailed) {
            job->elapsedTime = registryTime() - job->submitTime;
        }
    }
    for (WorkerRecord* w = type->workers; w != nullptr; w = w->next) w->cancel.store(1);
    return 0;
}

int waitLocalJob(EngineContext* ctx, ClusterTypeRecord*, int64_t jobId, int32_t code) {
    auto stateNow = [jobId]() -> int32_t {
        RegistryLock lock;
        JobRecord* job = findJob(jobId);
        return job != nullptr ? job->state : 0;
    };
    const int32_t s0 = stateNow();
    // A job that is gone or already past running returns at once, even when a change of state was
    // asked for.
    if (s0 == 0 || s0 > kParRunning) return 0;
    // Waiting for failure is treated as waiting for the end, so a job that finishes normally
    // releases the caller as well.
    const int32_t target = code == kParFailed ? kParFinished : code;
    for (;;) {
        const int32_t s = stateNow();
        if (s == 0) return 0;
        // For kParAnyChange the state is compared with the one found on entry; otherwise reaching
        // or passing the target is enough.
        if (code == kParAnyChange ? s != s0 : s >= target) return 0;
        sleepOneMs();
        if (pollAbort(ctx)) return raiseError(ctx, kErrHalted);
    }
}

int getLocalClusterProperty(EngineContext* ctx, ClusterTypeRecord* type, const char* name,
                            int64_t length) {
    // The name comes with a length, so the length is compared first and memcmp reads exactly 9
    // bytes.
    if (length != 9 || std::memcmp(name, "ZEMMemory", 9) != 0) return kErrUndefField;
    RegistryLock lock;
    const double bytes = double(localOf(type)->zemMemory);
    // Released before the push, which needs only the copied value.
    lock.unlock();
    return pushRealScalar(ctx, bytes);
}

int setLocalClusterProperty(EngineContext* ctx, ClusterTypeRecord* type, const char* name,
                            int64_t length) {
    if (length != 9 || std::memcmp(name, "ZEMMemory", 9) != 0) return kErrUndefField;
    int64_t value = 0;
    // Negative values are rejected before the casts to unsigned, which would turn them into huge
    // numbers. Both limits are themselves allowed.
    if (getIntegerScalar(ctx, 0, 0, &value) != 0 || value < 0 ||
        uint64_t(value) < kMinWorkerMemory || uint64_t(value) > kMaxWorkerMemory) {
        return raiseError(ctx, kErrOutOfRangeArg);
    }
    RegistryLock lock;
    localOf(type)->zemMemory = uint64_t(value);
    // Existing workers stay as they are until the next job starts, when rebuildWorkers replaces
    // them all.
    localOf(type)->rebuild = 1;
    return 0;
}

std::once_flag gShutdownOnce;

void shutdownAtExit() { shutdownLocalClusters(); }

}  // namespace

int registerSerialClusterType() {
    ClusterTypeRecord* t = appendClusterType(sizeof(ClusterTypeRecord));
    if (t == nullptr) return kErrOutOfMem;
    std::strcpy(t->name, "serial");
    t->numWorkers = 1;
    t->maxWorkers = 1;
    t->start = runSerialTasks;
    t->cancel = serialCancel;
    t->wait = serialWait;
    return 0;
}

int registerLocalClusterType() {
    // Allocated in the size of the local record, which localOf depends on.
    ClusterTypeRecord* t = appendClusterType(sizeof(LocalClusterTypeRecord));
    if (t == nullptr) return kErrOutOfMem;
    LocalClusterTypeRecord* local = localOf(t);
    std::strcpy(t->name, "local");
    // Only the wanted number; the workers and their blocks are created when a job starts.
    t->numWorkers = 8;
    t->maxWorkers = 320;
    t->start = startLocalJob;
    t->cancel = cancelLocalJob;
    t->wait = waitLocalJob;
    t->getProperty = getLocalClusterProperty;
    t->setProperty = setLocalClusterProperty;
    local->mutex = new std::mutex;
    local->zemMemory = kDefaultWorkerMemory;
    local->rebuild = 0;
    // Registering the type again does not add a second exit handler.
    std::call_once(gShutdownOnce, [] { std::atexit(shutdownAtExit); });
    return 0;
}

void shutdownLocalClusters() {
    ParallelEngineRecord* registry = parallelRegistry();
    if (registry == nullptr) return;
    for (ClusterTypeRecord* t = registry->clusterTypes; t != nullptr; t = t->next) {
        if (!isLocal(t)) continue;
        // Running tasks are halted; every thread ends and is joined.
        {
            // The lock covers only the setting of the flags. It must be free again before the
            // joins, because a worker's thread takes it to store results and to end; joining under
            // it would deadlock.
            RegistryLock lock;
            for (WorkerRecord* w = t->workers; w != nullptr; w = w->next) w->cancel.store(1);
        }
        for (WorkerRecord* w = t->workers; w != nullptr; w = w->next) {
            if (w->thread != nullptr && w->thread->joinable()) w->thread->join();
        }
        RegistryLock lock;
        while (t->workers != nullptr) {
            WorkerRecord* w = t->workers;
            // Unlinked first, so the list never points at a freed record.
            t->workers = w->next;
            freeWorker(w);
        }
        t->workerCount = 0;
    }
}

}  // namespace zem
