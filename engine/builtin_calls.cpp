// Native builtin calls (by opcode, by function pointer, from the native call
// instruction), re-entry after a scheduled call, the pending-call queue, the
// thread switch, tracebacks and runFunction.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "builtins/io/fd.h"
#include "builtins/io/text.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/threads.h"

namespace zem {

namespace {

// A record whose own data word is 0 receives the context's defaultHookData instead, so 0 in a
// record means "use the default" and is not passed on as a value of its own.
intptr_t dataWordOf(EngineContext* ctx, const BuiltinRecord* r) {
    return r->data != 0 ? r->data : ctx->defaultHookData;
}

// Literals and the host's source name rely on the default length of -1; names from the function
// table are not NUL-terminated, so their length must be passed.
void writeText(EngineContext* ctx, const char* text, int64_t length = -1) {
    writeToFd(ctx, kFdStderr, text, length);
}

// Name of a function-table entry (not NUL-terminated).
void writeEntryName(EngineContext* ctx, int64_t index) {
    const char* text = nullptr;
    int64_t length = 0;
    // A failed lookup writes nothing, and the caller goes on with the rest of its line.
    if (getFunctionName(ctx, index, &text, &length) == 0 && text) writeText(ctx, text, length);
}

// One line of a traceback: "-> " [library "/" ["."]] [class "::"] name ";" line.
void writeFrameLine(EngineContext* ctx, const Word* frame) {
    const int64_t function = frame[kFrameFunctionIndex];
    writeText(ctx, "-> ");
    // Index -2 marks an inline function, which has no table entry to look up; frameIsListed and
    // setLocationName treat the same value alike.
    if (function == -2) {
        writeText(ctx, "(inline)");
    } else {
        const FunctionEntry* entry = getFunctionEntry(ctx, function);
        if (entry != nullptr && isFunctionKind(*entry)) {
            const int64_t library = entry->library & kEntryLibraryMask;
            // The host may name the text the function came from.
            const char* source = ctx->sourceNameCallback != nullptr
                                     ? ctx->sourceNameCallback(ctx, function, ctx->sourceNameData)
                                     : nullptr;
            if (source != nullptr || library != 0) {
                if (source != nullptr) {
                    writeText(ctx, source);
                } else {
                    writeEntryName(ctx, library);
                }
                writeText(ctx, (entry->library & kEntryPrivateBit) ? "/." : "/");
            }
        }
        if (frame[kFrameClassContext] != 0) {
            const char* text = nullptr;
            int64_t length = 0;
            if (getNameText(ctx, frame[kFrameClassContext], &text, &length) == 0) {
                writeText(ctx, text, length);
                writeText(ctx, "::");
            }
        }
        writeEntryName(ctx, function);
    }
    writeText(ctx, ";");
    writeNumberToFd(ctx, kFdStderr, double(frame[kFrameLine]));
    writeNewlineToFd(ctx, kFdStderr);
}

void writeRecursionCount(EngineContext* ctx, int64_t count) {
    writeNumberToFd(ctx, kFdStderr, double(count));
    writeText(ctx, " recursive calls");
    writeNewlineToFd(ctx, kFdStderr);
}

// Frames with any other negative function index are left out of a traceback, though the walk still
// passes through them.
bool frameIsListed(const Word* frame) {
    return frame[kFrameFunctionIndex] >= 0 || frame[kFrameFunctionIndex] == -2;
}

// An inline frame (-2) does not count as hiding anything, because the index must be at least 0.
bool frameHidesImplementation(EngineContext* ctx, const Word* frame) {
    const FunctionEntry* entry = getFunctionEntry(ctx, frame[kFrameFunctionIndex]);
    return frame[kFrameFunctionIndex] >= 0 && entry != nullptr && isFunctionKind(*entry) &&
           (entry->library & kEntryHiddenBit) != 0;
}

// The location name of a function: "(inline)", empty, or its name.
void setLocationName(EngineContext* ctx, int64_t function) {
    // Cleared first, so a negative index or a failed name lookup leaves an empty location rather
    // than the name from an earlier error.
    ctx->errorLocation[0] = '\0';
    if (function == -2) {
        copyTextBounded(ctx->errorLocation, kErrorLocationSize - 1, "(inline)", 8);
        return;
    }
    if (function < 0) return;
    const char* text = nullptr;
    int64_t length = 0;
    if (getFunctionName(ctx, function, &text, &length) == 0 && text) {
        // One byte stays reserved for the terminator, since the copied name brings none; longer
        // names are cut.
        if (length > kErrorLocationSize - 1) length = kErrorLocationSize - 1;
        std::memcpy(ctx->errorLocation, text, size_t(length));
        ctx->errorLocation[length] = '\0';
    }
}

#ifdef ORVALINE_CHECK_BUILTIN_STACKS
// What the stacks held before a builtin call, for the check after it.
struct StackSnapshot {
    // Stays false when the call cannot be checked, and checkStacksAfter then returns at once.
    bool valid = false;
    int64_t descriptorTop = 0;
    int64_t dataTop = 0;
    // Sum of the data-word counts of the arguments, taken before the call because the builtin
    // consumes their descriptors.
    int64_t argumentWords = 0;
    int64_t frameIndex = 0;
    int64_t thread = 0;
    CodePosition position{};
};

StackSnapshot takeSnapshot(EngineContext* ctx, int64_t nargin) {
    StackSnapshot s;
    // Each value takes three descriptor words. A negative nargin, or one claiming more values than
    // the stack holds, gives an invalid snapshot instead of a read below the stack's start.
    if (nargin < 0 || 3 * nargin > ctx->descriptorTop) return s;
    // A call retried after a wait finds the state it kept (a resume marker
    // on top, perhaps buffers below it) above its arguments: not checked.
    if (ctx->descriptorTop >= 3 && (descriptorAt(ctx, 0)[0] & kFlagResume) != 0) return s;
    for (int64_t depth = 0; depth < nargin; ++depth) s.argumentWords += descriptorAt(ctx, depth)[1];
    s.valid = true;
    s.descriptorTop = ctx->descriptorTop;
    s.dataTop = ctx->dataTop;
    s.frameIndex = ctx->frameIndex;
    s.thread = ctx->currentThread;
    s.position = ctx->codePosition;
    return s;
}

// Ends the process, so the broken builtin is named right where it happened and not at some later
// use of the shifted stacks.
[[noreturn]] void stackMismatch(const char* name, int64_t nargin, int64_t nargout,
                                const char* what, int64_t found) {
    std::fprintf(stderr,
                 "builtin '%s' (nargin %lld, nargout %lld) broke the stack convention: %s %lld\n",
                 name != nullptr ? name : "?", static_cast<long long>(nargin),
                 static_cast<long long>(nargout), what, static_cast<long long>(found));
    std::fflush(stderr);
    std::abort();
}

void checkStacksAfter(EngineContext* ctx, const StackSnapshot& s, const char* name,
                      int64_t nargin, int64_t nargout) {
    // A call that entered a frame (a scheduled function), switched threads
    // or moved the code position (code it runs next) is checked when it
    // comes back, not here.
    if (!s.valid || ctx->frameIndex != s.frameIndex || ctx->currentThread != s.thread ||
        ctx->codePosition.areaKind != s.position.areaKind ||
        ctx->codePosition.offset != s.position.offset) {
        return;
    }
    // Growth is measured from where the stack would stand with the arguments gone. With
    // descriptorTop 12 before a call of nargin 2 and 9 after it, grown is 9 - (12 - 6) = 3, that
    // is one result.
    const int64_t grown = ctx->descriptorTop - (s.descriptorTop - 3 * nargin);
    if (grown < 0 || grown % 3 != 0) stackMismatch(name, nargin, nargout, "descriptor words", grown);
    const int64_t results = grown / 3;
    // A positive nargout demands exactly that many results, a negative one exactly one, and 0
    // allows either none or one.
    const bool countFits = nargout > 0 ? results == nargout
                         : nargout < 0 ? results == 1
                                       : results <= 1;
    if (!countFits) stackMismatch(name, nargin, nargout, "results", results);
    int64_t resultWords = 0;
    for (int64_t depth = 0; depth < results; ++depth) resultWords += descriptorAt(ctx, depth)[1];
    // The data stack must have lost the arguments' words and gained the results'. From dataTop 20,
    // with 5 argument words and 3 result words, it must end at 18.
    const int64_t expected = s.dataTop - s.argumentWords + resultWords;
    if (ctx->dataTop != expected) {
        stackMismatch(name, nargin, nargout, "data words off by", ctx->dataTop - expected);
    }
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Builtin calls

namespace {

// Runs call(), turning a C++ exception that would leave a builtin into an
// error code: a failed allocation is "Not enough memory", anything else an
// unknown error; no input ends the program.
template <typename Call>
int withoutExceptions(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return kErrOutOfMem;
    } catch (const std::length_error&) {
        // A standard container throws length_error when asked for more elements than it can ever
        // hold, so an absurd size ends as the same error as a failed allocation.
        return kErrOutOfMem;
    } catch (...) {
        return kErrUnknown;
    }
}

}  // namespace

// The other call paths here end in this function, apart from the generic hook in runNativeCall.
// The name and checkStacks matter just in builds with ORVALINE_CHECK_BUILTIN_STACKS; elsewhere
// they are ignored.
int invokeBuiltin(EngineContext* ctx, BuiltinFn function, const char* name, int64_t nargin,
                  int64_t nargout, intptr_t data, bool checkStacks) {
#ifdef ORVALINE_CHECK_BUILTIN_STACKS
    StackSnapshot snapshot;
    if (checkStacks) snapshot = takeSnapshot(ctx, nargin);
#else
    (void)name;
    (void)checkStacks;
#endif
    const int rc = withoutExceptions([&] { return function(ctx, nargin, nargout, data); });
#ifdef ORVALINE_CHECK_BUILTIN_STACKS
    // A nonzero code skips the check: a call that failed or was suspended is not held to the
    // argument and result counts.
    if (rc == 0 && checkStacks) checkStacksAfter(ctx, snapshot, name, nargin, nargout);
#endif
    return rc;
}

// Builtin indices run on through the registered tables in order. With tables of 100 and 50
// records, index 120 is record 20 of table 1. Null means the index is negative or past the last
// table, and the out parameters are then left untouched.
const BuiltinRecord* findBuiltinByIndex(EngineContext* ctx, int64_t index, int64_t* outTable,
                                        int64_t* outRecord) {
    if (index < 0) return nullptr;
    // The answer is remembered per index until a table is registered: a
    // call in a loop then skips the walk over the tables before its own.
    auto& lookup = ctx->methodLookup;
    // Each index has one slot, chosen by remainder, so two indices that share a slot simply
    // replace each other.
    auto& way = lookup.natives[uint64_t(index) % (sizeof lookup.natives / sizeof lookup.natives[0])];
    // The slot stores the generation plus one, so a slot still holding generation 0 does not match
    // a counter that is also 0. The bounds on table and record are tested again before they are
    // used to index the lists.
    if (way.generation == lookup.generation + 1 && way.index == index && way.table >= 0 &&
        way.table < ctx->tableCount && way.record < ctx->tableList[way.table].recordCount) {
        if (outTable) *outTable = way.table;
        if (outRecord) *outRecord = way.record;
        return &ctx->tableList[way.table].table[way.record];
    }
    // The loop below reduces index to a position inside a table; the slot must be keyed by the
    // full index, which is kept here.
    const int64_t wanted = index;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        if (index < table.recordCount) {
            way.generation = lookup.generation + 1;
            way.index = wanted;
            way.table = t;
            way.record = index;
            if (outTable) *outTable = t;
            if (outRecord) *outRecord = index;
            return &table.table[index];
        }
        index -= table.recordCount;
    }
    return nullptr;
}

int callBuiltinByOpcode(EngineContext* ctx, CodeUnit opcode, int64_t nargin, int64_t nargout) {
    // The subtraction is cut to 16 bits, so the index comes out non-negative whatever the sign of
    // the code unit; an opcode below the first native one wraps to a large index.
    const int64_t index = uint16_t(uint16_t(opcode) - kFirstNativeOpcode);
    int64_t table = 0;
    const BuiltinRecord* r = findBuiltinByIndex(ctx, index, &table, nullptr);
    if (r == nullptr || r->function == nullptr) return kErrIllegal;
    // Set before the call, so the builtin runs with the class its own record is bound to.
    ctx->currentClassId = builtinClassId(table, r->classBinding);
    return invokeBuiltin(ctx, reinterpret_cast<BuiltinFn>(r->function), r->name, nargin, nargout,
                         dataWordOf(ctx, r), false);
}

// Searches the tables by function pointer, because the record supplies the class, the data word
// and the name. The first match wins if a function is registered twice. A function found in no
// table still runs, with the default data and currentClassId left as it was.
int callBuiltin(EngineContext* ctx, BuiltinFn function, int64_t nargin, int64_t nargout) {
    if (function == nullptr) return kErrIllegal;
    intptr_t data = ctx->defaultHookData;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t i = 0; i < table.recordCount; ++i) {
            const BuiltinRecord& r = table.table[i];
            if (r.function == reinterpret_cast<AnyFn>(function)) {
                ctx->currentClassId = builtinClassId(t, r.classBinding);
                data = dataWordOf(ctx, &r);
                return invokeBuiltin(ctx, function, r.name, nargin, nargout, data, false);
            }
        }
    }
    return invokeBuiltin(ctx, function, nullptr, nargin, nargout, data, false);
}

int reenterScheduledBuiltin(EngineContext* ctx, int64_t results) {
    // The return position lies just past the builtin's call instruction:
    // opcode, nargin, nargout.
    if (ctx->codePosition.offset < 6) return kErrIllegal;
    const CodeUnit* position = getCodePosition(ctx);
    if (position == nullptr) return kErrIllegal;
    // A negative nargin tells the builtin that it is being re-entered and how many results wait on
    // the stack: -1 - results gives -1 for none and -3 for two. Opcode and nargout are read back
    // from the call instruction, three units before the return position.
    return callBuiltinByOpcode(ctx, position[-3], -1 - results, position[-1]);
}

int runNativeCall(EngineContext* ctx, const CodeUnit* ip) {
    const int64_t index = int64_t(ip[0]) - kFirstNativeOpcode;
    const int64_t nargin = ip[1];
    const int64_t nargout = ip[2];
    int64_t table = 0;
    int64_t position = 0;
    const BuiltinRecord* r = findBuiltinByIndex(ctx, index, &table, &position);
    if (r == nullptr) return kErrNotSupported;

    // Sandboxed code may call only builtins of sections allowed there.
    if (ctx->frameIndex >= 0 && currentFrame(ctx)[kFrameSandbox] != 0) {
        // Records named with a leading '!' or '@' divide a table into sections, and the last
        // marker before the record decides. In the order "!", "a", "@", "b", the builtin a may be
        // called and b may not. Before the first marker nothing is permitted, and markers of other
        // tables do not count.
        bool permitted = false;
        const BuiltinRecord* records = ctx->tableList[table].table;
        for (int64_t i = 0; i < position; ++i) {
            if (records[i].name[0] == '!') permitted = true;
            if (records[i].name[0] == '@') permitted = false;
        }
        if (!permitted) return kErrSecViolation;
    }
    // Methods of builtin classes are reached through the argument's class.
    if (r->classBinding > 0) return kErrWrongType47;
    if (r->function == nullptr) return kErrIllegal;

    // Moved past the instruction before the call, because a builtin may schedule a function and be
    // re-entered later; reenterScheduledBuiltin then finds opcode, nargin and nargout just behind
    // this position.
    setCodePosition(ctx, ip + kNativeCallLength);
    ctx->currentClassId = builtinClassId(table, r->classBinding);
    const intptr_t data = dataWordOf(ctx, r);
    // isalpha is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned conversion.
    const unsigned char first = static_cast<unsigned char>(r->name[0]);
    // Names starting with a letter, '_' or '?' are ordinary builtins. The rest are special
    // records, and of those the two generic names below are the ones code may call.
    if (std::isalpha(first) || first == '_' || first == '?') {
        return invokeBuiltin(ctx, reinterpret_cast<BuiltinFn>(r->function), r->name, nargin,
                             nargout, data, true);
    }
    if (std::strcmp(r->name, "+genericFun") != 0 && std::strcmp(r->name, "+genericFun0") != 0) {
        return kErrIllegal;
    }
    // A generic function: its first argument names the function to call.
    if (nargin < 1) return kErrTooFewArgin;
    char name[kErrorLocationSize];
    int64_t length = 0;
    // Depth counts from the top, so the first argument lies at nargin - 1. The name is copied out
    // before the hook runs, since the hook may consume the arguments and the name is needed for
    // the error report.
    if (int rc = getByteString(ctx, nargin - 1, name, sizeof name, &length)) return rc;
    const int rc = withoutExceptions([&] {
        return reinterpret_cast<GenericFunHookFn>(r->function)(ctx, nullptr, 0, 0, 1, nargin,
                                                               nargout, data);
    });
    // kRunSuspended and kRunDebug are not failures, so they leave the error location alone. For a
    // real error the location becomes the called function's name rather than that of the generic
    // builtin.
    if (rc != 0 && rc != kRunSuspended && rc != kRunDebug) {
        copyTextBounded(ctx->errorLocation, kErrorLocationSize, name, length);
        ctx->errorLocation[kErrorLocationSize - 1] = '\0';
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Pending calls and threads

void runPendingCalls(EngineContext* ctx, const CodeUnit** ip) {
    // Takes one entry from the front of the queue per invocation; later entries wait for the next
    // one. A null ip means the caller keeps no instruction pointer to save or reload.
    if (ctx->pendingCallCount <= 0) return;
    // Copied and removed before it runs: the shift overwrites slot 0, and the called function then
    // finds the queue already without this entry.
    const PendingCall entry = ctx->pendingCalls[0];
    int64_t count = ctx->pendingCallCount;
    // The count is capped at 16 entries, which keeps the shift below from reading further.
    if (count > 16) count = 16;
    for (int64_t i = 1; i < count; ++i) ctx->pendingCalls[i - 1] = ctx->pendingCalls[i];
    ctx->pendingCallCount = count - 1;

    if (entry.function != nullptr) {
        // The position is written to the context for the function to see and read back afterwards,
        // because the function may change it.
        if (ip) setCodePosition(ctx, *ip);
        reinterpret_cast<PendingCallFn>(entry.function)(ctx, entry.data);
        if (ip) *ip = getCodePosition(ctx);
        return;
    }
    // A call block: one double n, then n + 1 value records.
    const Word* block = reinterpret_cast<const Word*>(entry.data);
    if (block == nullptr) return;
    double n = 0;
    std::memcpy(&n, block, sizeof n);
    // Written as a negated range so that NaN is refused too; the conversion to an integer that
    // follows needs a finite value in range.
    if (!(n >= 0 && n < 32768)) return;
    // n counts the arguments, and one more record comes with them for the function itself: n = 2
    // means three values are pushed and handed to feval.
    const int64_t values = int64_t(n) + 1;
    const int64_t topBefore = ctx->descriptorTop;
    const Word* record = block + 1;
    int rc = 0;
    for (int64_t i = 0; i < values && rc == 0; ++i) {
        rc = pushValueRecord(ctx, record);
        // A record is four header words followed by record[1] data words, so one with 5 data words
        // is 9 words long.
        record += 4 + record[1];
    }
    if (ip && rc == 0) setCodePosition(ctx, *ip);
    // Taken after the caller's ip has been stored, so the failure path below returns to the
    // interrupted instruction.
    const CodePosition interrupted = ctx->codePosition;
    if (rc == 0) rc = feval(ctx, 0, 0, values, 0, 1);
    // Frame indices and descriptorTop are measured on the same stack, so a current frame at or
    // above the old top was entered by this feval. Its result belongs to nobody and is marked to
    // be discarded when the frame returns.
    if (rc == 0 && ctx->frameIndex >= topBefore) {
        currentFrame(ctx)[kFrameReenterBuiltin] = kReenterDiscard;
    }
    if (rc != 0) {
        // Leave the frames entered since and the values pushed; the failure
        // is not reported and the interrupted code goes on.
        unwindFrames(ctx, topBefore > 0 ? topBefore : 1);
        if (ctx->descriptorTop > topBefore) {
            // Three descriptor words make one value: 9 words above the old top are 3 values to
            // drop.
            const int64_t above = (ctx->descriptorTop - topBefore) / 3;
            dropValues(ctx, 0, above);
        }
        ctx->codePosition = interrupted;
    }
    if (ip) *ip = getCodePosition(ctx);
}

bool switchToNextThread(EngineContext* ctx, const CodeUnit** ip) {
    // The running thread's position must be in the context before the switch, or the thread would
    // resume from a stale one.
    if (ip && *ip) setCodePosition(ctx, *ip);
    switchThread(ctx, -1);
    // After the switch, codePosition belongs to the thread that was chosen. If it has code, *ip is
    // reloaded and false tells the caller to go on there; otherwise thread 0 is made current and
    // true says that there is nothing to run.
    if (ctx->codePosition.areaKind != kAreaNone) {
        if (ip) *ip = getCodePosition(ctx);
        if (ctx->switchCallback == nullptr) ctx->switchData = 0;
        return false;
    }
    if (ctx->currentThread != 0) switchThread(ctx, 0);
    return true;
}

// ---------------------------------------------------------------------------
// Error report with the call chain

void reportErrorWithTraceback(EngineContext* ctx, int code) {
    int64_t start = ctx->frameIndex;
    // With errorFlag set, the report starts at the calling frame instead, unless the current frame
    // has return kind 0 or has no caller.
    if (start >= 0 && ctx->errorFlag) {
        const int64_t caller = callerFrameIndex(ctx, start);
        if (caller >= 0 && frameAt(ctx, start)[kFrameReturnKind] != 0) start = caller;
    }
    // Functions that hide their implementation are reported from outside.
    if (!ctx->privateVisible && start >= 0) {
        int64_t outermost = -1;
        // Each hiding frame found replaces the one before, so the outermost wins. If u calls
        // hidden h1, which calls visible v, which calls hidden h2, an error in h2 is located in
        // h1, with u's function and line. A base frame ends the walk before it is tested, a frame
        // of return kind 0 after.
        for (int64_t index = start; index >= 0; index = callerFrameIndex(ctx, index)) {
            const Word* frame = frameAt(ctx, index);
            if (frame[kFrameReturnKind] == kBaseFrameKind) break;
            if (frameHidesImplementation(ctx, frame)) outermost = index;
            if (frame[kFrameReturnKind] == 0) break;
        }
        if (outermost >= 0) {
            const int64_t caller = callerFrameIndex(ctx, outermost);
            if (caller >= 0) {
                ctx->errorFunction = frameAt(ctx, caller)[kFrameFunctionIndex];
                ctx->errorLine = frameAt(ctx, caller)[kFrameLine];
            }
            setLocationName(ctx, frameAt(ctx, outermost)[kFrameFunctionIndex]);
            // The traceback lists callers of start, so moving start outward also keeps the frames
            // inside the hidden function out of it.
            start = outermost;
        }
    }
    // The message has to come first; the lines of the call chain are written below it.
    reportError(ctx, code, 0);
    if (start < 0) return;
    const Word* startFrame = frameAt(ctx, start);
    if (startFrame[kFrameReturnKind] == 0 || startFrame[kFrameReturnKind] == kBaseFrameKind) return;

    int64_t previousFunction = 0;
    int64_t previousLine = 0;
    bool havePrevious = false;
    // Counts the repeats after the line already written, hence the + 1 when it is reported: five
    // equal frames give one line, a run of 4 and "5 recursive calls".
    int64_t run = 0;
    int64_t listed = 0;
    // The limit counts frames visited, listed or not, and bounds the output of a very deep
    // recursion.
    for (int64_t index = callerFrameIndex(ctx, start); index >= 0 && listed < 1000000;
         index = callerFrameIndex(ctx, index), ++listed) {
        const Word* frame = frameAt(ctx, index);
        if (frameIsListed(frame)) {
            const int64_t function = frame[kFrameFunctionIndex];
            const int64_t line = frame[kFrameLine];
            // Function and line must both match, so recursion through two different lines is
            // written out in full. Unlisted frames in between do not break a run.
            if (havePrevious && function == previousFunction && line == previousLine) {
                ++run;
            } else {
                if (run > 0) writeRecursionCount(ctx, run + 1);
                run = 0;
                writeFrameLine(ctx, frame);
                previousFunction = function;
                previousLine = line;
                havePrevious = true;
            }
        }
        // Tested after the frame is written, so the outermost frame of the chain still gets its
        // line.
        if (frame[kFrameReturnKind] == 0 || frame[kFrameReturnKind] == kBaseFrameKind) break;
    }
    // A run that reaches the end of the chain has no differing frame after it to trigger its
    // count, so it is written here.
    if (run > 0) writeRecursionCount(ctx, run + 1);
}

// ---------------------------------------------------------------------------
// Host calls of a function by name

int runFunction(EngineContext* ctx, const char* name, int64_t libraryContext, int64_t nargin,
                int64_t nargout, uint8_t sandboxed) {
    char text[kMaxNameLength + 1];
    int64_t length = 0;
    while (length < kMaxNameLength && name[length] != '\0') ++length;
    std::memcpy(text, name, size_t(length));
    text[length] = '\0';

    // Failures before the interpreter starts all pass through here. The location is the requested
    // name, with no function index or line, and the code position is cleared so that no code is
    // left to run. The error code is handed back for the caller to return.
    auto fail = [&](int rc) {
        ctx->errorFunction = -1;
        ctx->errorLine = 0;
        copyTextBounded(ctx->errorLocation, kErrorLocationSize - 1, text, length);
        ctx->errorLocation[length < kErrorLocationSize ? length : kErrorLocationSize - 1] = '\0';
        reportError(ctx, rc, 1);
        ctx->codePosition.areaKind = kAreaNone;
        return rc;
    };

    int64_t index = -1;
    int64_t classId = 0;
    if (int rc = resolveFunction(ctx, text, libraryContext, nargin, nargout, &index, &classId,
                                 nullptr, nullptr, nullptr)) {
        return fail(rc);
    }
    const FunctionEntry* entry = getFunctionEntry(ctx, index);
    // The code offset must lie from 1 up to but not including codeEnd, as it is added to codeBase
    // below to read the header.
    if (entry == nullptr || !isFunctionKind(*entry) || entry->code < 1 ||
        entry->code >= ctx->codeEnd) {
        return fail(raiseErrorDetailed(ctx, kErrUndefFun, -1, 0, -1, text));
    }
    const CodeUnit* header = reinterpret_cast<const CodeUnit*>(ctx->codeBase) + entry->code;
    if (int rc = enterFunction(ctx, nullptr, header, libraryContext, classId, nargout, nargin, 0, 0,
                               0)) {
        return fail(rc);
    }
    Word* frame = currentFrame(ctx);
    // The header's flags override what enterFunction put into the frame, and kCodeTrusted wins if
    // both are set. With neither flag the frame's value stands.
    if (header[0] & kCodeTrusted) {
        frame[kFrameSandbox] = 0;
    } else if (header[0] & kCodeSandboxed) {
        frame[kFrameSandbox] = 1;
    }
    // Comes after the header flags on purpose: a host asking for a sandbox gets one even when the
    // header carries kCodeTrusted.
    if (sandboxed) frame[kFrameSandbox] = 1;
    ctx->codePosition.areaKind = kAreaCode;
    // entry->code and the header length count code units, while offset counts bytes, two per unit:
    // code at 100 with a header of 10 units starts at byte 220.
    ctx->codePosition.offset = (entry->code + codeHeaderUnits(header)) * 2;
    ctx->codePosition.safeCodeActive = 0;
    // The interpreter's result is returned as it is, without the fail path above.
    return runInterpreter(ctx, 0);
}

}  // namespace zem
