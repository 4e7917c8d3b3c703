#pragma once
// Cooperative interpreter threads and counting semaphores.
//
// Every interpreter thread runs inside the one EngineContext: a thread is a
// ThreadRecord at the start of a VariableHeap block, followed in the same
// block by its stack area (its timer state, its data stack, its descriptor
// stack). A thread is named by the data index of its block; the main thread
// is 0 and keeps its saved context in mainThreadContext. Switching saves and
// restores the thread-dependent part of the context (stacks, frame index,
// random generator, code position, error state); everything else is shared.
//
// The interpreter switches threads at time-slice boundaries, when a thread
// sleeps and when a builtin must wait; the choice of the next thread follows
// credits: each runnable thread passed over earns its priority level, the
// one chosen starts again from 0.
//
// Semaphores live in one heap block of {id, count} pairs; id 0 marks a free
// pair, count 0 an unlocked semaphore.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Bytes of the record in front of a thread's stack area.
constexpr int64_t kThreadRecordBytes = int64_t(sizeof(ThreadRecord));
// Smallest stack area of a thread, in bytes.
constexpr int64_t kMinThreadStackBytes = 1024;
constexpr int64_t kDefaultThreadStackBytes = 8192;
// Priority levels: option Priority p gives level p + 21, clamped.
constexpr int64_t kMinThreadLevel = 1;
constexpr int64_t kDefaultThreadLevel = 21;
constexpr int64_t kMaxThreadLevel = 41;

// Creates a thread that calls the function value lying below the top
// `argumentCount` values with those arguments, in library `library`; the
// function value and its arguments are taken off the current stacks. 5 when
// the heap has no room for the block, 3 when the stack area cannot fit in
// the heap at all, or the error of setting up the call.
int createThread(EngineContext* ctx, int64_t stackBytes, int64_t library, int64_t argumentCount,
                 uint8_t sandbox, int64_t level, int64_t* outId);
// Makes a thread current: a record index, 0 for the main thread, or -1 to
// let the credit scheduler choose.
void switchThread(EngineContext* ctx, int64_t index);
// Copy the thread-dependent part of the context to and from a record.
void saveThreadContext(EngineContext* ctx, ThreadRecord* record);
void restoreThreadContext(EngineContext* ctx, const ThreadRecord* record);
// Removes a thread (switching to the main thread first when it is the
// current one); its frames are left and its block freed. An index that is
// not in the list is ignored.
void removeThread(EngineContext* ctx, int64_t index);
// The running thread's record; null for the main thread.
ThreadRecord* getCurrentThreadRecord(EngineContext* ctx);
// Record index of the thread with an id, 0 when there is none.
int64_t findThreadById(EngineContext* ctx, int64_t id);
// Number of threads in the list.
int64_t countThreads(EngineContext* ctx);

// The first free semaphore pair (the table grows from 8 pairs, doubling);
// 5 when the heap has no room.
int getFreeSemaphoreSlot(EngineContext* ctx, Word** outPair);

// ---------------------------------------------------------------------------
// Interpreter side

// Adds elapsed seconds to the running thread's slice (and total) time, or
// to sliceTime for the main thread; true when the slice is used up.
bool addSliceTime(EngineContext* ctx, double seconds);
// A run leaves with an answer: for 0, 500 and 502 a current interpreter
// thread is suspended (the main thread made current), for any other answer
// it is removed.
void leaveThreadRun(EngineContext* ctx, int answer);
// The code of the current context ended: a current interpreter thread has
// finished and is removed. True when the main context has code to run.
bool endThreadRun(EngineContext* ctx);
// Drops every thread and the semaphore table without touching the heap
// (which the caller resets): after resetEngineState nothing refers to them.
void forgetThreads(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Builtins (context, nargin, nargout, data word)

int threadnewBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int threadkillBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int threadsleepBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int threadsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int semaphorenewBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int semaphoredeleteBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int semaphorelockBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int semaphoreunlockBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The table of the thread and semaphore builtins, for registerBuiltinTable.
const BuiltinRecord* threadBuiltinTable();

}  // namespace zem
