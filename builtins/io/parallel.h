#pragma once
// Parallel jobs and tasks: the process-wide registry of cluster types, jobs
// and tasks, the objects parallelCluster, parallelJob and parallelTask of the
// library "!parallel", its builtins, and the operations with which a cluster
// type starts a task in an engine and stores its results.
//
// Records live on the C++ heap, outside every engine block, so that the
// engine that creates a job and the worker engines that run its tasks see
// the same records. Values cross between engines only as ZEM source text
// (value dumps, UTF-8) read back with str2obj.
//
// Locking: every "local" cluster type owns a mutex. Registry reads and
// changes take all of them (RegistryLock); a worker thread takes the one of
// its type. No lock is held while an interpreter runs a task or while
// str2obj reads a value back.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/engine.h"

namespace zem {

struct JobRecord;
struct TaskRecord;
struct WorkerRecord;
struct ClusterTypeRecord;

// Job and task states.
enum : int32_t {
    kParPending = 1,
    kParQueued = 2,
    kParRunning = 3,
    kParFinished = 4,
    kParFailed = 5,
    kParAnyChange = 6,  // wait without a state
};

// Result codes of a task besides the engine's.
constexpr int32_t kTaskRunning = 500;
constexpr int32_t kTaskCancelled = 501;
constexpr int32_t kTaskJobGone = 11;

using ClusterJobFn = int (*)(EngineContext*, ClusterTypeRecord*, int64_t jobId);
using ClusterWaitFn = int (*)(EngineContext*, ClusterTypeRecord*, int64_t jobId, int32_t state);
using ClusterPropertyFn = int (*)(EngineContext*, ClusterTypeRecord*, const char* name,
                                  int64_t length);

// Every registry list is a singly linked list of heap records that begin
// with {next, id}.
struct ListNode {
    ListNode* next;
    int64_t id;
};

struct ClusterTypeRecord {
    ClusterTypeRecord* next;
    int64_t id;
    char name[16];
    int64_t numWorkers;
    int64_t maxWorkers;
    int64_t workerCount;
    WorkerRecord* workers;
    ClusterJobFn start;
    ClusterJobFn cancel;
    ClusterWaitFn wait;
    ClusterPropertyFn getProperty;  // null: no type-specific properties
    ClusterPropertyFn setProperty;
};

// The "local" type appends its mutex, the worker memory size and the
// rebuild flag.
struct LocalClusterTypeRecord {
    ClusterTypeRecord common;
    std::mutex* mutex;
    uint64_t zemMemory;
    uint8_t rebuild;
};

struct JobRecord {
    JobRecord* next;
    int64_t id;
    int64_t clusterId;
    TaskRecord* tasks;
    int64_t pendingCount;
    int64_t runningCount;
    int64_t finishedCount;
    int64_t failedCount;
    int32_t state;
    int64_t startupLength;
    uint8_t autoUseLib;
    // Submitted from sandboxed code, or given function values made by
    // sandboxed code: its tasks, startup code and use line run sandboxed, and
    // its values are read back as sandboxed code reads them.
    uint8_t sandboxed;
    // Never reused, unlike the id: a worker still serving a deleted job
    // must not take the tasks of a new job that got the same id.
    uint64_t serial;
    double submitTime;
    double elapsedTime;
    // startupLength bytes of startup code follow the record.
};

struct TaskRecord {
    TaskRecord* next;
    int64_t id;
    int64_t jobId;
    int32_t state;
    int32_t resultCode;
    int64_t functionLength;
    int64_t nargout;
    int64_t inputsLength;
    int64_t outputsLength;
    uint8_t captureDiary;
    int64_t diaryLength;
    char* functionText;
    char* inputsText;
    char* outputsText;  // null while outputsLength is 0
    char* diaryText;    // null while diaryLength is 0
    int32_t savedAreaKind;
    int64_t savedOffset;
    // The four texts follow the record back to back.
};

// The engine record of the registry (only the first is used).
struct ParallelEngineRecord {
    ParallelEngineRecord* next;
    int64_t id;
    ClusterTypeRecord* clusterTypes;
    JobRecord* jobs;
    ClockCallback clock;
    intptr_t clockData;
    alignas(8) uint8_t clockState[8];
};

// Where an engine stood before a task was set up in it: frames above and
// values beyond it belong to the task.
struct TaskRunMark {
    int64_t frameIndex;
    int64_t descriptorTop;
    uint64_t jobSerial;
};

// ---------------------------------------------------------------------------
// Registry

// The registry's first engine record, or null before registerParallelEngine.
ParallelEngineRecord* parallelRegistry();
// Registers the application's main engine (once, before the cluster types).
int registerParallelEngine(EngineContext* ctx);
// Seconds since registration (wall clock).
double registryTime();

// Holds the mutex of every "local" cluster type (in list order) while it
// lives.
class RegistryLock {
public:
    RegistryLock();
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    void unlock();
    void lock();

private:
    bool held_ = false;
};

// List helpers: a record of byteSize bytes (zeroed) with the id one above
// the highest, appended at the end; null when out of memory.
ListNode* appendNumberedNode(ListNode** head, int64_t byteSize);
// Reallocates node to byteSize bytes in place in the list; null (the old
// record kept) when it is not in the list or the allocation fails.
ListNode* resizeListNode(ListNode** head, ListNode* node, int64_t byteSize);

ClusterTypeRecord* findClusterType(int64_t id);
JobRecord* findJob(int64_t id);
// The job of that id when it is still the one of that serial (0: any).
JobRecord* findJobOf(int64_t id, uint64_t serial);
TaskRecord* findTask(JobRecord* job, int64_t id);
// Appends a cluster type record of byteSize bytes; its id is given out.
ClusterTypeRecord* appendClusterType(int64_t byteSize);
// The mutex of a cluster type, null for types without one.
std::mutex* clusterMutex(ClusterTypeRecord* type);

// Recomputes the task's text references after a reallocation.
void refreshTaskPointers(TaskRecord* task);
// State transition of a task with its job's counts and state (job may be
// null: only the task changes).
void updateJobState(JobRecord* job, TaskRecord* task, int32_t newState);
void recomputeJobState(JobRecord* job);
// Frees every task of the job, unlinks and frees the job.
void deleteJobRecord(int64_t jobId);

// ---------------------------------------------------------------------------
// Operations of the cluster types

// Sets the task up to run in ctx (function and inputs read back, feval
// prepared). True when the task is running in the interpreter (its code is
// ready); false when it failed at once (already stored as failed). Takes
// the registry lock for its record work only. With claimed, the caller
// already moved the task to running under the lock.
bool startTask(EngineContext* ctx, int64_t jobId, uint64_t jobSerial, int64_t taskId,
               uint8_t sandboxed, TaskRunMark* outMark, uint8_t claimed);
// After the interpreter stopped with code (the job is the mark's): stores the outputs or the error,
// the diary and the final state; puts the saved code position back.
void storeTaskResults(EngineContext* ctx, int64_t jobId, int64_t taskId, int code,
                      const char* diary, int64_t diaryLength, const TaskRunMark& mark);
// Runs the prepared task code in ctx while the interpreter answers 500.
int runTaskInterpreter(EngineContext* ctx);

// State names.
const char* parallelStateName(int32_t state);

// ---------------------------------------------------------------------------
// Builtins and tables

int labindexBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// The table of the library "!parallel" (classes 1 to 3 are the cluster, job
// and task classes).
const BuiltinRecord* parallelBuiltinTable();

// Cluster types (clusters.cpp).
int registerLocalClusterType();
int registerSerialClusterType();
// Joins every worker thread and frees every worker (process exit).
void shutdownLocalClusters();

}  // namespace zem
