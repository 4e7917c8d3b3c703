// The bytecode interpreter: entry, loop head with pending calls and abort
// polling, fast-path dispatch, instruction results, the error path, control
// flow, calls and returns. Operations that only work on the value stacks are
// in interp_ops.cpp.

#include <cstring>
#include <initializer_list>

#include "compiler/debugger.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/index.h"
#include "engine/interp.h"
#include "engine/loops.h"
#include "engine/objects.h"
#include "engine/raise.h"
#include "engine/threads.h"
#include "engine/variables.h"

namespace zem {

namespace {

// Byte offset of a pointer in the area of a kind; -1 when it cannot be told.
int64_t offsetIn(EngineContext* ctx, int32_t kind, const CodeUnit* p) {
    const uint8_t* base = nullptr;
    switch (kind) {
    case kAreaCode: base = reinterpret_cast<const uint8_t*>(ctx->codeBase); break;
    case kAreaData: base = reinterpret_cast<const uint8_t*>(ctx->dataBase); break;
    case kAreaHeap: base = reinterpret_cast<const uint8_t*>(ctx->heapBase); break;
    case kAreaStatic: base = reinterpret_cast<const uint8_t*>(getStaticCodeArea()); break;
    default: return -1;
    }
    if (base == nullptr) return -1;
    return int64_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// Thread check after an instruction that is not on the fast path; true when
// the run must end (nothing runnable with code remains).
// Switches to the next thread from the instruction at ip; the position to go
// on with is the code position afterwards. True when nothing is left.
bool switchThreads(EngineContext* ctx, const CodeUnit* ip) {
    const CodeUnit* at = ip;
    return switchToNextThread(ctx, &at);
}

bool threadCheck(EngineContext* ctx, const CodeUnit* ip) {
    bool doSwitch = false;
    if (ctx->switchCallback != nullptr) {
        doSwitch = ctx->switchCallback(ctx->switchData);
    } else if (ctx->clockCallback != nullptr && ctx->clockState != nullptr) {
        double e = ctx->clockCallback(ctx->clockState, 0, 1, ctx->clockData);
        doSwitch = addSliceTime(ctx, e);
    } else {
        doSwitch = ctx->switchData != 0;
    }
    if (!doSwitch) {
        setCodePosition(ctx, ip);
        return false;
    }
    return switchThreads(ctx, ip);
}

enum Route : uint8_t {
    kRouteStack,   // an instruction of runStackOpcode
    kRouteNative,  // a native builtin call
    kRouteBad,     // a negative opcode
    kRouteNop,
    kRoutePush0,
    kRoutePush1,
    kRoutePop,
    kRouteDonotjump,
    kRouteJump,
    kRouteStmtinfo,
    kRouteJumpiftrue,
    kRouteJumpiffalse,
    kRouteJumpor,
    kRouteJumpand,
    kRouteJumpifdiff,
    kRouteGetfor,
    kRouteGetcount,
    kRouteMakevec,
    kRouteDiscardcount,
    kRoutePushrealint,
    kRoutePushreal,
    kRoutePlus,
    kRouteMinus,
    kRouteTimes,
    kRouteRdivide,
    kRouteEq,
    kRouteNe,
    kRouteLt,
    kRouteGt,
    kRouteLe,
    kRouteGe,
    kRouteCall,
    kRouteCalllocal,
    kRouteFeval,
    kRouteBuiltin,
    kRouteFevalfreelistargs,
    kRouteRet,
    kRouteRetexpr,
    kRouteAbort,
    kRouteGetvarfromref,
    kRouteSetcatch,
    kRouteIndex,
};

// Dense dispatch: every opcode is routed to one of the cases of the loop, so
// that the switch compiles to a single jump table.
struct RouteTable {
    uint8_t route[kOpcodeCount];
};
constexpr RouteTable makeRoutes() {
    RouteTable t{};
    for (int i = 0; i < kOpcodeCount; ++i) t.route[i] = kRouteStack;
    t.route[kOpNop] = kRouteNop;
    t.route[kOpPush0] = kRoutePush0;
    t.route[kOpPush1] = kRoutePush1;
    t.route[kOpPop] = kRoutePop;
    t.route[kOpDonotjump] = kRouteDonotjump;
    t.route[kOpJump] = kRouteJump;
    t.route[kOpStmtinfo] = kRouteStmtinfo;
    t.route[kOpJumpiftrue] = kRouteJumpiftrue;
    t.route[kOpJumpiffalse] = kRouteJumpiffalse;
    t.route[kOpJumpor] = kRouteJumpor;
    t.route[kOpJumpand] = kRouteJumpand;
    t.route[kOpJumpifdiff] = kRouteJumpifdiff;
    t.route[kOpGetfor] = kRouteGetfor;
    t.route[kOpGetcount] = kRouteGetcount;
    t.route[kOpMakevec] = kRouteMakevec;
    t.route[kOpDiscardcount] = kRouteDiscardcount;
    t.route[kOpPushrealint] = kRoutePushrealint;
    t.route[kOpPushreal] = kRoutePushreal;
    t.route[kOpPlus] = kRoutePlus;
    t.route[kOpMinus] = kRouteMinus;
    t.route[kOpTimes] = kRouteTimes;
    t.route[kOpRdivide] = kRouteRdivide;
    t.route[kOpEq] = kRouteEq;
    t.route[kOpNe] = kRouteNe;
    t.route[kOpLt] = kRouteLt;
    t.route[kOpGt] = kRouteGt;
    t.route[kOpLe] = kRouteLe;
    t.route[kOpGe] = kRouteGe;
    t.route[kOpCall] = kRouteCall;
    t.route[kOpCalllocal] = kRouteCalllocal;
    t.route[kOpFeval] = kRouteFeval;
    t.route[kOpBuiltin] = kRouteBuiltin;
    t.route[kOpFevalfreelistargs] = kRouteFevalfreelistargs;
    t.route[kOpRet] = kRouteRet;
    t.route[kOpRetexpr] = kRouteRetexpr;
    t.route[kOpAbort] = kRouteAbort;
    t.route[kOpGetvarfromref] = kRouteGetvarfromref;
    t.route[kOpSetcatch] = kRouteSetcatch;
    for (int o : {kOpSubsref, kOpSubsasgn, kOpExtractfield, kOpExtractindfield, kOpExtractmat,
                  kOpExtractlistel, kOpExtractstructarrayel, kOpExtractstructarrayelind,
                  kOpGetexprbeg, kOpGetexprend, kOpGetexprmatrixrow, kOpGetexprmatrixcol,
                  kOpGetvarindfromref, kOpSetvarindfromref}) {
        t.route[o] = kRouteIndex;
    }
    return t;
}
constexpr RouteTable kRoutes = makeRoutes();

inline unsigned routeOf(CodeUnit op) {
    if (op < 0) return kRouteBad;
    if (op >= kOpcodeCount) return kRouteNative;
    return kRoutes.route[op];
}

// Frame words of the current frame, or null.
inline Word* frameOrNull(EngineContext* ctx) { return currentFrame(ctx); }

// Fast paths for the commonest values: real double scalars {0, 1, 1} and
// logical scalars {2, 5, 7} (element code, ndims 2, dims 1 1, the byte).
inline bool isRealScalar(const Word* d) { return d[0] == 0 && d[1] == 1 && d[2] == 1; }

inline double scalarAt(const EngineContext* ctx, int64_t fromTop) {
    double x;
    std::memcpy(&x, ctx->dataBase + ctx->dataTop - fromTop, 8);
    return x;
}

// Truth of the top value when it is a real or logical scalar; false when
// the general test is needed.
inline bool quickTruth(const EngineContext* ctx, uint8_t* truth) {
    const Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
    if (isRealScalar(d)) {
        *truth = scalarAt(ctx, 1) != 0.0;
        return true;
    }
    if (d[0] == kFlagTyped && d[1] == 5 && d[2] == kKindLogical) {
        const Word* data = ctx->dataBase + ctx->dataTop - 5;
        if (data[0] == kCodeUint8 && data[1] == 2 && data[2] == 1 && data[3] == 1) {
            *truth = (data[4] & 0xFF) != 0;
            return true;
        }
    }
    return false;
}

inline void popTop(EngineContext* ctx) {
    ctx->dataTop -= ctx->descriptorBase[ctx->descriptorTop - 2];
    ctx->descriptorTop -= 3;
}

// Binary operators on two real scalars, computed in place; false when the
// operands need the general implementation.
inline bool quickArithmetic(EngineContext* ctx, CodeUnit op) {
    if (ctx->descriptorTop < 6) return false;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop - 6;
    if (!isRealScalar(d) || !isRealScalar(d + 3)) return false;
    const double a = scalarAt(ctx, 2);
    const double b = scalarAt(ctx, 1);
    double r;
    switch (op) {
    case kOpPlus: r = a + b; break;
    case kOpMinus: r = a - b; break;
    case kOpTimes: r = a * b; break;
    case kOpRdivide: r = a / b; break;
    default: return false;
    }
    std::memcpy(ctx->dataBase + ctx->dataTop - 2, &r, 8);
    ctx->dataTop -= 1;
    ctx->descriptorTop -= 3;
    return true;
}

inline bool quickComparison(EngineContext* ctx, CodeUnit op) {
    if (ctx->descriptorTop < 6 || !dataRoom(ctx, 3)) return false;
    Word* d = ctx->descriptorBase + ctx->descriptorTop - 6;
    if (!isRealScalar(d) || !isRealScalar(d + 3)) return false;
    const double a = scalarAt(ctx, 2);
    const double b = scalarAt(ctx, 1);
    bool r;
    switch (op) {
    case kOpEq: r = a == b; break;
    case kOpNe: r = a != b; break;
    case kOpLt: r = a < b; break;
    case kOpGt: r = a > b; break;
    case kOpLe: r = a <= b; break;
    default: r = a >= b; break;
    }
    Word* data = ctx->dataBase + ctx->dataTop - 2;
    data[0] = kCodeUint8;
    data[1] = 2;
    data[2] = 1;
    data[3] = 1;
    data[4] = r ? 1 : 0;
    ctx->dataTop += 3;
    d[0] = kFlagTyped;
    d[1] = 5;
    d[2] = kKindLogical;
    ctx->descriptorTop -= 3;
    return true;
}

}  // namespace

int runInterpreter(EngineContext* ctx, uint8_t hostPolling) {
    // Entry.
    if (ctx->interpreterActive && !ctx->codePosition.safeCodeActive) return 0;
    if (ctx->errorCode == kRunDebug) return kRunDebug;
    runPendingCalls(ctx, nullptr);
    if (ctx->codePosition.areaKind == kAreaNone) {
        if (ctx->threadList == 0) return 0;
        if (switchToNextThread(ctx, nullptr)) return 0;
    }
    if (ctx->clockCallback != nullptr && ctx->threadList != 0 && ctx->clockState != nullptr) {
        ctx->clockCallback(ctx->clockState, 0, 1, ctx->clockData);
    }
    const CodeUnit* ip = getCodePosition(ctx);
    // A nested run (accepted temporary code run by a builtin) leaves the
    // report of its error to the builtin's caller.
    const bool nested = ctx->interpreterActive != 0;
    ctx->interpreterActive = 1;

    int64_t passes = 0;
    int64_t fastJumps = 0;
    char lastCallName[kMaxNameLength + 1] = {0};
    int64_t lastCallNameId = 0;
    int result = 0;  // answer when leaving
    int rc = 0;
    const CodeUnit* next = nullptr;
    CodeUnit op = 0;

    for (;;) {
        // ---- loop head -------------------------------------------------
        if (ip == nullptr) goto end_of_run;
        if (ctx->pendingErrorBlock > 0) {
            freeVariableBlock(ctx, ctx->pendingErrorBlock);
            ctx->pendingErrorBlock = -1;
        }
        ctx->errorFunction = -1;
        ctx->errorLine = -1;
        ctx->errorFlag = 0;
        ctx->errorLocation[0] = '\0';
        if (ctx->pendingCallCount > 0) {
            const CodeUnit* at = ip;  // ip itself stays in a register
            runPendingCalls(ctx, &at);
            ip = at;
            if (ip == nullptr) goto end_of_run;
        }
        if (passes++ > kAbortPollPasses) {
            passes = 0;
            if (ctx->abortCallback != nullptr && ctx->abortCallback(ctx, ctx->abortData)) {
                runAbortHooks(ctx);
                bool abort = true;
                if (ctx->interruptDebugging) {
                    abort = ctx->interruptToggle != 0;
                    ctx->interruptToggle = uint8_t(!ctx->interruptToggle);
                }
                if (abort) {
                    op = ip[0];
                    if (ctx->interruptDebugging) {
                        // Break to the debugger, as checkAbort does.
                        if (ctx->frameIndex >= 0) currentFrame(ctx)[kFrameDebugState] = 2;
                        next = ip;
                        rc = kRunDebug;
                        goto debug_stop;
                    }
                    rc = kRunHalted;
                    goto error_path;
                }
            }
        }

    dispatch:
        op = ip[0];
        switch (routeOf(op)) {
        // ---- fast path -------------------------------------------------
        case kRouteNop:
            ip += 1;
            goto dispatch;
        case kRoutePush0:
        case kRoutePush1:
            if (!descriptorRoom(ctx, 1)) {
                rc = kErrStackOverflow;
                goto error_path;
            }
            if (!dataRoom(ctx, 1)) {
                rc = kErrDataOverflow;
                goto error_path;
            }
            {
                Word* d = ctx->descriptorBase + ctx->descriptorTop;
                d[0] = 0;
                d[1] = 1;
                d[2] = 1;
                ctx->descriptorTop += 3;
                double x = op == kOpPush1 ? 1.0 : 0.0;
                std::memcpy(ctx->dataBase + ctx->dataTop, &x, 8);
                ctx->dataTop += 1;
            }
            ip += 1;
            goto dispatch;
        case kRoutePop:
            if (ctx->descriptorTop >= 3) popTop(ctx);
            ip += 1;
            goto dispatch;
        case kRouteDonotjump:
            ip += 2;
            goto dispatch;
        case kRouteJump: {
            const CodeUnit* target = ip + 2 + ip[1];
            if (ip[1] >= 0) {
                ip = target;
                goto dispatch;
            }
            if (hostPolling) {
                ip = target;
                rc = checkAbort(ctx);
                next = ip;
                goto polled;
            }
            ip = target;
            // A loop made only of fast-path instructions still passes the
            // loop head now and then, so that it can be aborted.
            if (++fastJumps >= kFastJumpBudget) {
                fastJumps = 0;
                continue;
            }
            goto dispatch;
        }
        case kRouteStmtinfo: {
            Word* frame = frameOrNull(ctx);
            if (frame != nullptr) {
                frame[kFrameFunctionIndex] = ip[1];
                frame[kFrameLine] = ip[2];
                if ((frame[kFrameDebugState] != 0 || ctx->breakpointCount > 0 ||
                     ctx->echoFunction != -1 || ctx->profile.function != -1) &&
                    statementStep(ctx, frame, ip[1], ip[2]) == kRunDebug) {
                    next = ip + 3;
                    rc = kRunDebug;
                    goto debug_stop;
                }
            }
            ip += 3;
            goto dispatch;
        }

        // ---- control flow ------------------------------------------------
        case kRouteJumpiftrue:
        case kRouteJumpiffalse: {
            uint8_t truth = 0;
            if (!quickTruth(ctx, &truth)) {
                rc = getTruthValue(ctx, 0, &truth);
                if (rc != 0) goto error_path;
            }
            popTop(ctx);
            const bool taken = (op == kOpJumpiftrue) == (truth != 0);
            if (!taken) {
                next = ip + 2;
                break;
            }
            const CodeUnit* target = ip + 2 + ip[1];
            if (op == kOpJumpiffalse && ip[1] < 0 && hostPolling) {
                ip = target;
                rc = checkAbort(ctx);
                next = ip;
                goto polled;
            }
            next = target;
            break;
        }
        case kRouteJumpor:
        case kRouteJumpand: {
            uint8_t truth = 0;
            rc = getTruthValue(ctx, 0, &truth);
            if (rc != 0) goto error_path;
            if ((op == kOpJumpor) == (truth != 0)) {
                next = ip + 2 + ip[1];
            } else {
                popValue(ctx);
                next = ip + 2;
            }
            break;
        }
        case kRouteJumpifdiff:
        case kRouteGetfor:
        case kRouteGetcount:
        case kRouteMakevec:
        case kRouteDiscardcount:
            rc = runLoopOpcode(ctx, ip, &next);
            break;
        case kRouteIndex:
            // May call a function: the position past the instruction is
            // saved first and execution goes on wherever it is afterwards.
            setCodePosition(ctx, ip + getInstructionLength(ip));
            rc = runIndexOpcode(ctx, ip, &next);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;

        // ---- the commonest value operations, with their general form as
        // fallback ----------------------------------------------------------
        case kRoutePushrealint:
        case kRoutePushreal:
            if (!descriptorRoom(ctx, 1)) {
                rc = kErrStackOverflow;
                goto error_path;
            }
            if (!dataRoom(ctx, 1)) {
                rc = kErrDataOverflow;
                goto error_path;
            }
            {
                Word* d = ctx->descriptorBase + ctx->descriptorTop;
                d[0] = 0;
                d[1] = 1;
                d[2] = 1;
                ctx->descriptorTop += 3;
                double x = 0;
                if (op == kOpPushrealint) {
                    x = double(ip[1]);
                    next = ip + 2;
                } else {
                    std::memcpy(&x, ip + 1, 8);
                    next = ip + 5;
                }
                std::memcpy(ctx->dataBase + ctx->dataTop, &x, 8);
                ctx->dataTop += 1;
            }
            rc = 0;
            break;
        case kRoutePlus:
        case kRouteMinus:
        case kRouteTimes:
        case kRouteRdivide:
            if (quickArithmetic(ctx, op)) {
                rc = 0;
                next = ip + 1;
                break;
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;
        case kRouteEq:
        case kRouteNe:
        case kRouteLt:
        case kRouteGt:
        case kRouteLe:
        case kRouteGe:
            if (quickComparison(ctx, op)) {
                rc = 0;
                next = ip + 1;
                break;
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;

        // ---- calls and returns -------------------------------------------
        case kRouteCall: {
            int64_t nameId = ip[1];
            if (nameId == 0) {
                if (lastCallNameId == 0) {
                    rc = kErrIllegal;
                    goto error_path;
                }
            } else if (nameId != lastCallNameId) {
                const char* text = nullptr;
                int64_t length = 0;
                rc = getNameText(ctx, nameId, &text, &length);
                if (rc != 0) goto error_path;
                if (length > kMaxNameLength) length = kMaxNameLength;
                std::memcpy(lastCallName, text, size_t(length));
                lastCallName[length] = '\0';
                lastCallNameId = nameId;
            }
            setCodePosition(ctx, ip + 4);
            const Word* frame = frameOrNull(ctx);
            const int64_t library = frame ? frame[kFrameLibraryContext] : 0;
            rc = callFunctionByName(ctx, lastCallName, library < 0 ? 0 : library, ip[2], ip[3], 0,
                                    0, 1);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;
        }
        case kRouteCalllocal:
            rc = kErrNotSupported;
            goto error_path;
        case kRouteFeval:
        case kRouteBuiltin: {
            setCodePosition(ctx, ip + 3);
            const Word* frame = frameOrNull(ctx);
            const int64_t library = frame ? frame[kFrameLibraryContext] : 0;
            rc = feval(ctx, op == kOpBuiltin ? 1 : 0, library < 0 ? 0 : library, ip[1], ip[2], 1);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;
        }
        case kRouteFevalfreelistargs: {
            const int64_t count = ip[1];
            if (count < 1 || count > stackValueCount(ctx)) {
                rc = kErrIllegal;
                goto error_path;
            }
            bool dropped = false;
            const Word* top = descriptorAt(ctx, 0);
            if (top[0] == 0 && top[1] == 0) {
                popValue(ctx);
                dropped = true;
            } else {
                rollValues(ctx, count, count - 1);
            }
            int64_t values = 0;
            rc = expandValueSequences(ctx, count - 1, &values);
            if (rc != 0) goto error_path;
            setCodePosition(ctx, ip + 3);
            const Word* frame = frameOrNull(ctx);
            const int64_t library = frame ? frame[kFrameLibraryContext] : 0;
            rc = feval(ctx, 0, library < 0 ? 0 : library, values + (dropped ? 0 : 1), ip[2], 1);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;
        }
        case kRouteRet:
        case kRouteRetexpr: {
            rc = op == kOpRet ? returnFromFunction(ctx) : leaveFrame(ctx);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            if (ip == nullptr) goto end_of_run;
            if (op == kOpRet && hostPolling) {
                rc = checkAbort(ctx);
                next = ip;
                goto polled;
            }
            goto after_instruction;
        }
        case kRouteAbort:
            if (ctx->currentThread != 0) {
                // Ends the interpreter thread; the main thread goes on.
                removeThread(ctx, ctx->currentThread);
                ip = getCodePosition(ctx);
                continue;
            }
            ctx->codePosition.areaKind = kAreaNone;
            ip = nullptr;
            goto end_of_run;

        // ---- operations that may call a function -------------------------
        case kRouteGetvarfromref:
            setCodePosition(ctx, ip + 1);
            rc = resolveTopReference(ctx);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;

        // ---- try / catch -------------------------------------------------
        case kRouteSetcatch: {
            Word* frame = frameOrNull(ctx);
            if (frame != nullptr) {
                if (ip[1] > 0) {
                    const int32_t kind = ctx->codePosition.areaKind;
                    const int64_t offset = offsetIn(ctx, kind, ip + 3 + ip[1]);
                    frame[kFrameCatchKind] = offset >= 0 ? kind : 0;
                    frame[kFrameCatchOffset] = offset;
                } else {
                    frame[kFrameCatchKind] = 0;
                }
                frame[kFrameCatchDepth] = ip[2];
            }
            next = ip + 3;
            break;
        }

        case kRouteBad:
            rc = kErrNotSupported;
            goto error_path;
        case kRouteNative:
            rc = runNativeCall(ctx, ip);
            if (rc == 0) {
                ip = getCodePosition(ctx);
                goto after_instruction;
            }
            goto call_result;
        default:  // kRouteStack
            rc = runStackOpcode(ctx, ip, &next);
            break;
        }

        // ---- instruction results ------------------------------------------
        if (rc == 0) {
            ip = next;
            goto after_instruction;
        }
        if (rc == kRunSleep || rc == kRunWait || rc == kRunNeedHost || rc == kRunSuspended ||
            rc == kRunDebug) {
            if (next == nullptr) next = ip + getInstructionLength(ip);
            goto results;
        }
        goto error_path;

    call_result:
        // A call that failed: its error, or a scheduler answer. 500, 504 and
        // 505 go on where the call left the position; 502 and 503 retry the
        // instruction from its opcode.
        if (rc >= kRunSuspended && rc <= kRunDebug && rc != kRunHalted) {
            next = getCodePosition(ctx);
            goto results;
        }
        goto error_path;

    results:
        switch (rc) {
        case kRunSleep:
            ip = next;
            if (switchThreads(ctx, ip)) goto end_of_run;
            ip = getCodePosition(ctx);
            // An interpreter thread chosen goes on at once; the main thread
            // lets checkAbort decide.
            if (ctx->currentThread != 0) continue;
            rc = checkAbort(ctx);
            next = ip;
            goto polled;
        case kRunWait:
            // Retried from its opcode; another thread may run meanwhile.
            if (ctx->currentThread != 0) {
                result = kRunSuspended;
                goto leave;
            }
            if (switchThreads(ctx, ip)) goto end_of_run;
            ip = getCodePosition(ctx);
            if (ctx->currentThread != 0) continue;
            rc = checkAbort(ctx);
            next = ip;
            goto polled;
        case kRunNeedHost:
            result = kRunNeedHost;
            goto leave;
        case kRunSuspended:
            ip = next;
            rc = checkAbort(ctx);
            next = ip;
            goto polled;
        default:  // kRunDebug
            goto debug_stop;
        }

    polled:
        // After checkAbort at a polled jump, a return, or a scheduler answer:
        // next is where execution goes on.
        if (rc == kRunSuspended) {
            ip = next;
            result = kRunSuspended;
            goto leave;
        }
        if (rc == kRunDebug) goto debug_stop;
        if (rc == kRunHalted) goto error_path;
        ip = next;
        continue;

    debug_stop : {
        Word* frame = frameOrNull(ctx);
        ip = next;
        if (frame != nullptr && frame[kFrameDebugState] >= 2) {
            const int64_t offset = offsetIn(ctx, ctx->codePosition.areaKind, ip);
            frame[kFrameResumeKind] = offset >= 0 ? ctx->codePosition.areaKind : 0;
            frame[kFrameResumeOffset] = offset;
        }
        ctx->errorCode = kRunDebug;
        result = kRunDebug;
        goto leave;
    }

    after_instruction:
        if (ctx->threadList != 0 && ip != nullptr) {
            if (threadCheck(ctx, ip)) goto end_of_run;
            ip = getCodePosition(ctx);
        }
        continue;

    error_path : {
        if (isOverloadableError(rc)) {
            // Operators, indexing and display on objects: a method may
            // take the instruction's place.
            int replaced = rc;
            if (runOverloadFallback(ctx, ip, rc, &replaced)) {
                setErrorMessage(ctx, 0, nullptr, 0, 0);
                ctx->errorCode = 0;
                ip = getCodePosition(ctx);
                if (ip == nullptr) goto end_of_run;
                continue;
            }
            rc = replaced;
        }
        const int c = rc;
        ctx->errorCode = c;
        if (ctx->errorFunction == -1 && ctx->errorLine < 1) recordErrorLocation(ctx, c, 0);
        if (ctx->errorLocation[0] == '\0' && c != kErrUser && c != kRunHalted) {
            char name[32];
            getOpcodeName(ctx, int64_t(op), 1, name);
            int64_t n = 0;
            while (n < 32 && n < kErrorLocationSize - 1 && name[n] != '\0') ++n;
            std::memcpy(ctx->errorLocation, name, size_t(n));
            ctx->errorLocation[n] = '\0';
        }
        if (ctx->pendingErrorBlock <= 0) {
            char text[124];
            int64_t length = 0;
            getErrorMessageText(ctx, c, 1, text, sizeof text, &length);
            setErrorMessage(ctx, c, text, length, 0);
        }
        commitLastError(ctx);
        if (c != kRunHalted) {
            CodePosition target{};
            if (findErrorHandler(ctx, c == kErrSecViolation || c == kErrSecViolationGlobal,
                                 &target)) {
                ctx->codePosition.areaKind = target.areaKind;
                ctx->codePosition.offset = target.offset;
                ip = getCodePosition(ctx);
                // The error is handled: instructions that leave rc alone
                // (setcatch, a quick conditional jump) must not see it.
                rc = 0;
                continue;
            }
        }
        ctx->codePosition.areaKind = kAreaNone;
        ip = nullptr;
        if (c != 402 && !nested) reportErrorWithTraceback(ctx, c);
        result = c;
        goto leave;
    }
    }

end_of_run: {
    ctx->codePosition.areaKind = kAreaNone;
    // A finished interpreter thread goes; the main thread may still have code.
    const bool mainHasCode = endThreadRun(ctx);
    if (!ctx->codePosition.safeCodeActive) ctx->interpreterActive = 0;
    return mainHasCode ? kRunSuspended : 0;
}

leave:
    if (ip != nullptr) setCodePosition(ctx, ip);
    leaveThreadRun(ctx, result);
    if (!ctx->codePosition.safeCodeActive) ctx->interpreterActive = 0;
    return result == kRunWait ? kRunSuspended : result;
}

}  // namespace zem
