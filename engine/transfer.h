#pragma once
// Handing values and calls to an engine from outside it, and named memory
// blocks inside an engine's block.
//
// A transfer record carries the operations that queue a host call or a
// buffer of values in a receiving engine's pending-call queue (16 entries),
// which the interpreter empties at its next start. The receiving engine is
// found at each use: the owner callback applied to the target, or the
// target itself, so that a record stays valid when the engine's block
// moves. The queue operations do not lock: they run on the receiving
// engine's thread or while it is idle.
//
// Transfer buffer (64-bit words): n, the number of arguments (as a double);
// the value record of the function to call; the value records of its n
// arguments, the first first. A value record is {three descriptor words,
// name word 0, data words}.
//
// Named blocks: zeroed areas between the registered-table area and the data
// stack, found again by name (at most 32 bytes are significant). Each entry
// is a 32-byte name (NUL-terminated when shorter), a size word d and d data
// words; they are never freed and move with the block.

#include <cstdint>

#include "engine/engine.h"
#include "engine/interp.h"

namespace zem {

struct TransferRecord;

// Queues a host callback function(context, data): true when queued, false
// when the receiving engine's queue is full.
using QueuePendingCallFn = bool (*)(const TransferRecord* record, PendingCallFn function,
                                    intptr_t data, intptr_t ownerWord);
// Queues a transfer buffer: true when queued, false when the queue is full.
using QueuePendingValuesFn = bool (*)(const TransferRecord* record, const Word* buffer,
                                      intptr_t ownerWord1, intptr_t ownerWord2);

struct TransferRecord {
    TransferOwner owner;                // transferOwner of the source engine, or null
    QueuePendingCallFn queueCall;       // queuePendingCall
    QueuePendingValuesFn queueValues;   // queuePendingValues
    intptr_t target;                    // transferTarget with an owner, else the engine
};
static_assert(sizeof(TransferRecord) == 32, "a transfer record is four words");

constexpr int64_t kPendingCallCapacity = 16;

// Fills a transfer record that queues into this engine.
void getTransferOps(EngineContext* ctx, TransferRecord* outRecord);
// Bytes to allocate for copyValuesOut of the value at depth plus the top
// count values: 64 × (their data words + 4 each).
int getTransferSize(EngineContext* ctx, int64_t depth, int64_t count, int64_t* outSize);
// Fills the record and writes the transfer buffer: the value at depth (the
// function), then the top count values, deepest first. The values stay.
int copyValuesOut(EngineContext* ctx, int64_t depth, int64_t count, TransferRecord* outRecord,
                  Word* buffer);
bool queuePendingCall(const TransferRecord* record, PendingCallFn function, intptr_t data,
                      intptr_t ownerWord);
bool queuePendingValues(const TransferRecord* record, const Word* buffer, intptr_t ownerWord1,
                        intptr_t ownerWord2);

// The data of the named block of that name (NUL-terminated; only its first
// 32 bytes count), created zeroed with `bytes` bytes of data when missing
// (an existing block is returned whatever size is asked). 600 when the data
// stack cannot give the room, 104 for a negative size.
int getNamedBlock(EngineContext* ctx, const char* name, int64_t bytes, void** outData);

}  // namespace zem
