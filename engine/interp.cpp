// The bytecode interpreter: entry, loop head with pending calls and abort
// polling, fast-path dispatch, instruction results, the error path, control
// flow, calls and returns. Operations that only work on the value stacks are
// in interp_ops.cpp.

#include <cstring>
#include <initializer_list>

#include "compiler/debugger.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "engine/assign.h"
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
    kRouteGetvar,
    kRouteSetvar,
    kRoutePushvarref,
    kRouteCount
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
    t.route[kOpGetvar] = kRouteGetvar;
    t.route[kOpSetvar] = kRouteSetvar;
    t.route[kOpPushvarrefget] = kRoutePushvarref;
    t.route[kOpPushvarrefset] = kRoutePushvarref;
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
    if (uint16_t(op) >= kOpcodeCount) return op < 0 ? kRouteBad : kRouteNative;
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

// The number a real double scalar or a logical scalar stands for; false
// for any other value. The data of the value end at dataEnd.
inline bool scalarOperand(const Word* d, const Word* dataEnd, double* out, bool* logical) {
    if (isRealScalar(d)) {
        std::memcpy(out, dataEnd - 1, 8);
        *logical = false;
        return true;
    }
    if (d[0] == kFlagTyped && d[1] == 5 && d[2] == kKindLogical) {
        const Word* data = dataEnd - 5;
        if (data[0] == kCodeUint8 && data[1] == 2 && data[2] == 1 && data[3] == 1) {
            *out = double(data[4] & 0xFF);
            *logical = true;
            return true;
        }
    }
    return false;
}

// The two operands of a binary operator when both are real scalars, or one
// is a real scalar and the other a logical scalar (which takes part as the
// double 0 or 1 and gives a double result, as in the general operator);
// false otherwise (two logicals make another class). *start receives where
// the lower operand's data begin.
[[gnu::always_inline]] inline bool scalarOperands(EngineContext* ctx, double* a, double* b,
                                                  Word** start) {
    if (ctx->descriptorTop < 6) return false;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop - 6;
    Word* top = ctx->dataBase + ctx->dataTop;
    if (isRealScalar(d) && isRealScalar(d + 3)) {
        std::memcpy(a, top - 2, 8);
        std::memcpy(b, top - 1, 8);
        *start = top - 2;
        return true;
    }
    bool la = false, lb = false;
    if (!scalarOperand(d + 3, top, b, &lb)) return false;
    Word* below = top - d[4];
    if (!scalarOperand(d, below, a, &la)) return false;
    if (la && lb) return false;
    *start = below - d[1];
    return true;
}

// Binary operators on two scalar operands, computed in place; false when
// the operands need the general implementation.
inline bool quickArithmetic(EngineContext* ctx, CodeUnit op) {
    double a, b;
    Word* start = nullptr;
    if (!scalarOperands(ctx, &a, &b, &start)) return false;
    double r;
    switch (op) {
    case kOpPlus: r = a + b; break;
    case kOpMinus: r = a - b; break;
    case kOpTimes: r = a * b; break;
    case kOpRdivide: r = a / b; break;
    default: return false;
    }
    const int64_t at = start - ctx->dataBase;
    const int64_t descriptorTop = ctx->descriptorTop - 3;
    Word* d = ctx->descriptorBase + descriptorTop - 3;
    std::memcpy(start, &r, 8);
    d[0] = 0;
    d[1] = 1;
    d[2] = 1;
    ctx->dataTop = at + 1;
    ctx->descriptorTop = descriptorTop;
    return true;
}

inline bool quickComparison(EngineContext* ctx, CodeUnit op) {
    double a, b;
    Word* start = nullptr;
    if (!scalarOperands(ctx, &a, &b, &start)) return false;
    // The logical result takes 5 words where the operands began.
    const int64_t at = start - ctx->dataBase;
    if (!(at + 5 < ctx->dataCapacity)) return false;
    bool r;
    switch (op) {
    case kOpEq: r = a == b; break;
    case kOpNe: r = a != b; break;
    case kOpLt: r = a < b; break;
    case kOpGt: r = a > b; break;
    case kOpLe: r = a <= b; break;
    default: r = a >= b; break;
    }
    const int64_t descriptorTop = ctx->descriptorTop - 3;
    Word* d = ctx->descriptorBase + descriptorTop - 3;
    start[0] = kCodeUint8;
    start[1] = 2;
    start[2] = 1;
    start[3] = 1;
    start[4] = r ? 1 : 0;
    d[0] = kFlagTyped;
    d[1] = 5;
    d[2] = kKindLogical;
    ctx->dataTop = at + 5;
    ctx->descriptorTop = descriptorTop;
    return true;
}

// The frame found for a current frame, kept between instructions of the
// quick path (which never enter or leave frames); forgotten at every full
// pass of the loop head.
struct SlotFrameCache {
    int64_t current = -2;  // frameIndex it was found for; -2: none
    int64_t index = -1;
};

// Slot word of a local slot in the frame findSlotFrame chooses, when that
// frame is found among the callers; null when the general look-up must
// decide.
inline Word* quickSlotWord(EngineContext* ctx, int64_t slot, SlotFrameCache& cache) {
    int64_t index = ctx->frameIndex;
    if (index < 0 || slot < 0) return nullptr;
    Word* frame;
    if (cache.current == index) {
        index = cache.index;
        frame = ctx->descriptorBase + index;
    } else {
        frame = ctx->descriptorBase + index;
        // As findSlotFrame: frames without slots are passed over towards
        // the callers (a command line's fragment frame above the base frame).
        while (frame[kFrameLocalCount] <= 0 && frame[kFrameReturnKind] != kBaseFrameKind) {
            const Word distance = frame[kFrameCallerDistance];
            if (distance <= 0 || distance > index) return nullptr;
            index -= distance;
            frame = ctx->descriptorBase + index;
        }
        cache.current = ctx->frameIndex;
        cache.index = index;
    }
    const Word count = frame[kFrameLocalCount];
    if (slot >= count) return nullptr;
    if (index + kFrameHeaderWords + slot >= ctx->descriptorCapacity) return nullptr;
    return frame + kFrameHeaderWords + slot;
}

// Words of a used heap block whose data lie inside the heap; 0 otherwise.
inline int64_t liveBlockWords(const EngineContext* ctx, Word dataIndex) {
    if (dataIndex < 1 || dataIndex >= ctx->heapWords) return 0;
    const uint64_t h = uint64_t(ctx->heapBase[dataIndex - 1]);
    if (!(h & kHeapUsedBit)) return 0;
    const int64_t size = int64_t(h & kHeapSizeMask);
    return size <= ctx->heapWords - dataIndex ? size : 0;
}

// getvar of a local variable holding a real double scalar: pushed directly.
// False when the general instruction is needed (other values, bound
// globals, unset variables, no room: its errors and messages).
inline bool quickGetVariable(EngineContext* ctx, int64_t slot, SlotFrameCache& cache) {
    const Word* s = quickSlotWord(ctx, slot, cache);
    if (s == nullptr) return false;
    const Word v = *s;
    if (liveBlockWords(ctx, v) < kRecordHeaderWords + 1) return false;
    const Word* record = ctx->heapBase + v;
    // A binding record starts with the reference flag, never with 0.
    if (!isRealScalar(record)) return false;
    // The stack tops are read once: the stores below may not alias them.
    const int64_t descriptorTop = ctx->descriptorTop;
    const int64_t dataTop = ctx->dataTop;
    // Room as descriptorRoom(1) and dataRoom(1) tell it.
    if (!(descriptorTop + 3 < ctx->descriptorCapacity) || !(dataTop + 1 < ctx->dataCapacity)) {
        return false;
    }
    const Word value = record[kRecordHeaderWords];
    Word* d = ctx->descriptorBase + descriptorTop;
    Word* data = ctx->dataBase + dataTop;
    d[0] = 0;
    d[1] = 1;
    d[2] = 1;
    data[0] = value;
    ctx->descriptorTop = descriptorTop + 3;
    ctx->dataTop = dataTop + 1;
    return true;
}

// setvar of a real double scalar into a local variable that is unset (a
// new block) or whose block has exactly the size of a scalar record
// (overwritten in place), as the general instruction does in these cases.
inline bool quickSetVariable(EngineContext* ctx, int64_t slot, SlotFrameCache& cache) {
    if (ctx->descriptorTop < 3) return false;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
    if (!isRealScalar(d)) return false;
    Word* slotWord = quickSlotWord(ctx, slot, cache);
    if (slotWord == nullptr) return false;
    Word v = *slotWord;
    if (v <= 0) {
        // An unset variable gets its block as in the general instruction;
        // when the heap has no room, that instruction reports it.
        int64_t block = -1;
        if (allocVariableBlock(ctx, kRecordHeaderWords + 1, 1, &block) != 0) return false;
        *slotWord = block;
        v = block;
    } else if (liveBlockWords(ctx, v) != kRecordHeaderWords + 1) {
        // A binding record is larger than a scalar record.
        return false;
    }
    const int64_t dataTop = ctx->dataTop;
    const int64_t descriptorTop = ctx->descriptorTop;
    const Word value = ctx->dataBase[dataTop - 1];
    Word* record = ctx->heapBase + v;
    record[0] = 0;
    record[1] = 1;
    record[2] = 1;
    record[3] = 0;
    record[4] = value;
    ctx->dataTop = dataTop - 1;
    ctx->descriptorTop = descriptorTop - 3;
    return true;
}

// pushvarrefget and pushvarrefset of a local variable that holds a value
// record (no binding to a global or persistent variable): the reference
// pushed word for word as pushVariableReference pushes it. False when the
// general instruction must decide (unset variables, bindings, no room:
// its blocks, errors and messages).
inline bool quickPushReference(EngineContext* ctx, int64_t slot, uint8_t forWriting,
                               SlotFrameCache& cache) {
    if (!descriptorRoom(ctx, 1) || !dataRoom(ctx, kRefWords)) return false;
    Word* slotWord = quickSlotWord(ctx, slot, cache);
    if (slotWord == nullptr) return false;
    const Word v = *slotWord;
    const int64_t words = liveBlockWords(ctx, v);
    if (words < kRecordHeaderWords) return false;
    const Word* record = ctx->heapBase + v;
    // A binding record starts with the reference flag.
    if (record[0] & kFlagVarRef) return false;
    if (record[1] < 0 || record[1] > words - kRecordHeaderWords) return false;
    Word* data = ctx->dataBase + ctx->dataTop;
    data[kRefSetFlag] = forWriting;
    data[kRefConstant] = 2;
    data[kRefSlotLocation] = slotLocationOf(ctx, slotWord);
    data[kRefBlock] = v;
    data[kRefOffset] = 0;
    data[kRefCreated] = 0;
    data[kRefSlot] = slot;
    ctx->dataTop += kRefWords;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagVarRef;
    d[1] = kRefWords;
    d[2] = 0;
    ctx->descriptorTop += 3;
    return true;
}

// The element x(i) of a local variable x holding a real double matrix,
// where the local variable i holds a real double scalar selecting an
// element inside it: null when pushvarrefget or pushvarrefset x, getvar i
// and the indexed instruction must run one by one. Room is asked for the
// reference, the index and the index conversion of the general path, so
// that wherever this answers, those instructions would have succeeded and
// chosen the same element.
inline Word* quickLocalElement(EngineContext* ctx, int64_t target, int64_t index,
                               SlotFrameCache& cache) {
    if (!descriptorRoom(ctx, 2) || !dataRoom(ctx, kRefWords + 1 + 4)) return nullptr;
    const Word* ts = quickSlotWord(ctx, target, cache);
    if (ts == nullptr) return nullptr;
    const Word tv = *ts;
    const int64_t words = liveBlockWords(ctx, tv);
    if (words < kRecordHeaderWords) return nullptr;
    Word* record = ctx->heapBase + tv;
    if (record[0] != 0 || record[1] <= 0 || record[2] <= 0 ||
        record[1] > words - kRecordHeaderWords) {
        return nullptr;
    }
    const Word* is = quickSlotWord(ctx, index, cache);
    if (is == nullptr) return nullptr;
    const Word iv = *is;
    if (liveBlockWords(ctx, iv) < kRecordHeaderWords + 1) return nullptr;
    const Word* indexRecord = ctx->heapBase + iv;
    if (!isRealScalar(indexRecord)) return nullptr;
    double x = 0;
    std::memcpy(&x, indexRecord + kRecordHeaderWords, 8);
    if (!(x >= 1.0 && x <= double(record[1]))) return nullptr;
    const int64_t k = int64_t(x);
    if (double(k) != x) return nullptr;
    return record + kRecordHeaderWords + (k - 1);
}

// frameHoldsValues, expanded here for the quick paths.
inline bool quickFrameHolds(const EngineContext* ctx, int64_t count) {
    const int64_t index = ctx->frameIndex;
    const int64_t words = index < 0 ? ctx->descriptorTop
                                    : ctx->descriptorTop - index -
                                          frameLocalWords(ctx->descriptorBase + index);
    return words >= 3 * count;
}

// getcount on a real double range {start, end} or {start, step, end}: the
// loop's next value pushed and the start advanced in place. Answers 1 when
// pushed, 0 when the range is finished, -1 when the general instruction is
// needed.
inline int quickRangeStep(EngineContext* ctx) {
    const int64_t top = ctx->descriptorTop;
    if (ctx->frameIndex >= 0) {
        const Word* frame = ctx->descriptorBase + ctx->frameIndex;
        if (top - ctx->frameIndex - frameLocalWords(frame) < 3) return -1;
    } else if (top < 3) {
        return -1;
    }
    const Word* d = ctx->descriptorBase + top - 3;
    const Word n = d[1];
    if (d[0] != 0 || (n != 2 && n != 3) || d[2] != n) return -1;
    Word* range = ctx->dataBase + ctx->dataTop - n;
    double p, s = 1.0, e;
    std::memcpy(&p, range, 8);
    if (n == 3) std::memcpy(&s, range + 1, 8);
    std::memcpy(&e, range + n - 1, 8);
    if (!(s >= 0 ? p <= e : p >= e)) return 0;
    const int64_t dataTop = ctx->dataTop;
    // Room as descriptorRoom(1) and dataRoom(1) tell it.
    if (!(top + 3 < ctx->descriptorCapacity) || !(dataTop + 1 < ctx->dataCapacity)) return -1;
    Word* nd = ctx->descriptorBase + top;
    Word* data = ctx->dataBase + dataTop;
    const double q = p + s;
    nd[0] = 0;
    nd[1] = 1;
    nd[2] = 1;
    std::memcpy(data, &p, 8);
    std::memcpy(range, &q, 8);
    ctx->descriptorTop = top + 3;
    ctx->dataTop = dataTop + 1;
    return 1;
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
    SlotFrameCache slotCache;
    int64_t fastJumps = 0;
    char lastCallName[kMaxNameLength + 1] = {0};
    int64_t lastCallNameId = 0;
    // The name of lastCallName is at most 32 identifier characters: the
    // call may take the quick look-up by its id.
    bool lastCallQuick = false;
    int result = 0;  // answer when leaving
    int rc = 0;
    const CodeUnit* next = nullptr;
    CodeUnit op = 0;

    // Every route by its label: the instructions that skip the loop head
    // dispatch their successor through it.
    static const void* const kRouteTargets[kRouteCount] = {
        &&at_stack,
        &&at_native,
        &&at_bad,
        &&at_nop,
        &&at_push0,
        &&at_push1,
        &&at_pop,
        &&at_donotjump,
        &&at_jump,
        &&at_stmtinfo,
        &&at_jumpiftrue,
        &&at_jumpiffalse,
        &&at_jumpor,
        &&at_jumpand,
        &&at_jumpifdiff,
        &&at_getfor,
        &&at_getcount,
        &&at_makevec,
        &&at_discardcount,
        &&at_pushrealint,
        &&at_pushreal,
        &&at_plus,
        &&at_minus,
        &&at_times,
        &&at_rdivide,
        &&at_eq,
        &&at_ne,
        &&at_lt,
        &&at_gt,
        &&at_le,
        &&at_ge,
        &&at_call,
        &&at_calllocal,
        &&at_feval,
        &&at_builtin,
        &&at_fevalfreelistargs,
        &&at_ret,
        &&at_retexpr,
        &&at_abort,
        &&at_getvarfromref,
        &&at_setcatch,
        &&at_index,
        &&at_getvar,
        &&at_setvar,
        &&at_pushvarref,
    };
#define FAST_DISPATCH()                   \
    do {                                  \
        op = ip[0];                       \
        goto* kRouteTargets[routeOf(op)]; \
    } while (0)

    // After an instruction handled on the quick path (real scalars), which
    // leaves the error state, the pending error block, the frames and the
    // threads as they were, the loop head reduces to its pass count, unless
    // a pending call, a thread or the abort poll needs it whole. The next
    // instruction is dispatched from each quick handler itself.
#define QUICK_NEXT()                                                                          \
    do {                                                                                      \
        if (ctx->threadList != 0 || ctx->pendingCallCount > 0 || passes > kAbortPollPasses) { \
            goto after_instruction;                                                           \
        }                                                                                     \
        ++passes;                                                                             \
        op = ip[0];                                                                           \
        goto* kRouteTargets[routeOf(op)];                                                     \
    } while (0)

    for (;;) {
        // ---- loop head -------------------------------------------------
        slotCache.current = -2;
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

        op = ip[0];
        switch (routeOf(op)) {
        // ---- fast path -------------------------------------------------
        case kRouteNop:
        at_nop:
            ip += 1;
            FAST_DISPATCH();
        case kRoutePush0:
        at_push0:
        case kRoutePush1:
        at_push1:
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
            FAST_DISPATCH();
        case kRoutePop:
        at_pop:
            if (ctx->descriptorTop >= 3) popTop(ctx);
            ip += 1;
            FAST_DISPATCH();
        case kRouteDonotjump:
        at_donotjump:
            ip += 2;
            FAST_DISPATCH();
        case kRouteJump:
        at_jump: {
            const CodeUnit* target = ip + 2 + ip[1];
            if (ip[1] >= 0) {
                ip = target;
                FAST_DISPATCH();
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
            FAST_DISPATCH();
        }
        case kRouteStmtinfo:
        at_stmtinfo: {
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
            FAST_DISPATCH();
        }

        // ---- control flow ------------------------------------------------
        case kRouteJumpiftrue:
        at_jumpiftrue:
        case kRouteJumpiffalse:
        at_jumpiffalse: {
            uint8_t truth = 0;
            const bool quick = quickTruth(ctx, &truth);
            if (!quick) {
                rc = getTruthValue(ctx, 0, &truth);
                if (rc != 0) goto error_path;
            }
            popTop(ctx);
            const bool taken = (op == kOpJumpiftrue) == (truth != 0);
            if (!taken) {
                next = ip + 2;
                if (quick) {
                    ip = next;
                    QUICK_NEXT();
                }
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
            if (quick) {
                ip = next;
                QUICK_NEXT();
            }
            break;
        }
        case kRouteJumpor:
        at_jumpor:
        case kRouteJumpand:
        at_jumpand: {
            uint8_t truth = 0;
            const bool quick = quickTruth(ctx, &truth);
            if (!quick) {
                rc = getTruthValue(ctx, 0, &truth);
                if (rc != 0) goto error_path;
            }
            if ((op == kOpJumpor) == (truth != 0)) {
                next = ip + 2 + ip[1];
            } else {
                popValue(ctx);
                next = ip + 2;
            }
            if (quick) {
                ip = next;
                QUICK_NEXT();
            }
            break;
        }
        case kRouteGetcount:
        at_getcount: {
            const int step = quickRangeStep(ctx);
            if (step >= 0) {
                ip = step > 0 ? ip + 2 : ip + 2 + ip[1];
                QUICK_NEXT();
            }
            rc = runLoopOpcode(ctx, ip, &next);
            break;
        }
        case kRouteGetvar:
        at_getvar:
            if (quickGetVariable(ctx, ip[1], slotCache)) {
                ip += 2;
                QUICK_NEXT();
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;
        case kRouteSetvar:
        at_setvar:
            if (quickSetVariable(ctx, ip[1], slotCache)) {
                ip += 2;
                QUICK_NEXT();
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;
        case kRouteJumpifdiff:
        at_jumpifdiff:
        case kRouteGetfor:
        at_getfor:
        case kRouteMakevec:
        at_makevec:
        case kRouteDiscardcount:
        at_discardcount:
            rc = runLoopOpcode(ctx, ip, &next);
            break;
        case kRoutePushvarref:
        at_pushvarref:
            // x(i) = v as pushvarrefset x, getvar i, setvarindfromref 1 0,
            // or x(i) as pushvarrefget x, getvar i, getvarindfromref 1 0 1:
            // done at once when the three would all take their quick paths
            // and nothing (pending call, thread, abort poll) is due between
            // them. The passes of the two skipped instructions are counted.
            if (ip[2] == kOpGetvar && ctx->threadList == 0 && ctx->pendingCallCount == 0 &&
                passes < kAbortPollPasses) {
                if (op == kOpPushvarrefset && ip[4] == kOpSetvarindfromref && ip[5] == 1 &&
                    ip[6] == 0 && ctx->descriptorTop >= 3 &&
                    isRealScalar(ctx->descriptorBase + ctx->descriptorTop - 3) &&
                    quickFrameHolds(ctx, 1)) {
                    if (Word* element = quickLocalElement(ctx, ip[1], ip[3], slotCache)) {
                        *element = ctx->dataBase[ctx->dataTop - 1];
                        ctx->dataTop -= 1;
                        ctx->descriptorTop -= 3;
                        passes += 2;
                        ip += 7;
                        QUICK_NEXT();
                    }
                } else if (op == kOpPushvarrefget && ip[4] == kOpGetvarindfromref && ip[5] == 1 &&
                           ip[6] == 0 && (ip[7] == 1 || ip[7] == -1) &&
                           descriptorRoom(ctx, 3) && dataRoom(ctx, kRefWords + 1 + 5) &&
                           quickFrameHolds(ctx, 0)) {
                    if (const Word* element = quickLocalElement(ctx, ip[1], ip[3], slotCache)) {
                        const int64_t descriptorTop = ctx->descriptorTop;
                        const int64_t dataTop = ctx->dataTop;
                        const Word value = *element;
                        Word* d = ctx->descriptorBase + descriptorTop;
                        d[0] = 0;
                        d[1] = 1;
                        d[2] = 1;
                        ctx->dataBase[dataTop] = value;
                        ctx->descriptorTop = descriptorTop + 3;
                        ctx->dataTop = dataTop + 1;
                        passes += 2;
                        ip += 8;
                        QUICK_NEXT();
                    }
                }
            }
            if (quickPushReference(ctx, ip[1], op == kOpPushvarrefset ? 1 : 0, slotCache)) {
                ip += 2;
                QUICK_NEXT();
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;
        case kRouteIndex:
        at_index:
            // The commonest element writes and reads of variables and field
            // steps of references, which call nothing and cannot fail when
            // they answer, go on as quick instructions.
            if (op == kOpSetvarindfromref) {
                if (storeScalarInPlace(ctx, ip[1], uint32_t(uint16_t(ip[2])))) {
                    ip += 3;
                    QUICK_NEXT();
                }
            } else if (op == kOpGetvarindfromref && (ip[3] == 1 || ip[3] == -1)) {
                if (readScalarElement(ctx, ip[1], uint32_t(uint16_t(ip[2])), true)) {
                    ip += 4;
                    QUICK_NEXT();
                }
            } else if (op == kOpExtractfield) {
                if (moveReferenceOntoField(ctx, ip[1])) {
                    ip += 2;
                    QUICK_NEXT();
                }
            } else if (op == kOpExtractmat) {
                if (readScalarElement(ctx, ip[1], uint32_t(uint16_t(ip[2])), false)) {
                    ip += 4;
                    QUICK_NEXT();
                }
            }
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
        at_pushrealint:
        case kRoutePushreal:
        at_pushreal:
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
                    ip += 2;
                } else {
                    std::memcpy(&x, ip + 1, 8);
                    ip += 5;
                }
                std::memcpy(ctx->dataBase + ctx->dataTop, &x, 8);
                ctx->dataTop += 1;
            }
            QUICK_NEXT();
        case kRoutePlus:
        at_plus:
        case kRouteMinus:
        at_minus:
        case kRouteTimes:
        at_times:
        case kRouteRdivide:
        at_rdivide:
            if (quickArithmetic(ctx, op)) {
                ip += 1;
                QUICK_NEXT();
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;
        case kRouteEq:
        at_eq:
        case kRouteNe:
        at_ne:
        case kRouteLt:
        at_lt:
        case kRouteGt:
        at_gt:
        case kRouteLe:
        at_le:
        case kRouteGe:
        at_ge:
            if (quickComparison(ctx, op)) {
                ip += 1;
                QUICK_NEXT();
            }
            rc = runStackOpcode(ctx, ip, &next);
            break;

        // ---- calls and returns -------------------------------------------
        case kRouteCall:
        at_call: {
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
                lastCallQuick = length > 0 && length <= kMaxNameLength;
                for (int64_t k = 0; k < length && k < kMaxNameLength && lastCallQuick; ++k) {
                    lastCallQuick = isIdentifierChar(uint8_t(text[k]));
                }
                if (length > kMaxNameLength) length = kMaxNameLength;
                std::memcpy(lastCallName, text, size_t(length));
                lastCallName[length] = '\0';
                lastCallNameId = nameId;
            }
            setCodePosition(ctx, ip + 4);
            const Word* frame = frameOrNull(ctx);
            const int64_t library = frame ? frame[kFrameLibraryContext] : 0;
            rc = lastCallQuick ? callCompiledFunctionById(ctx, lastCallNameId,
                                                          library < 0 ? 0 : library, ip[2], ip[3])
                               : -1;
            if (rc < 0) {
                rc = callFunctionByName(ctx, lastCallName, library < 0 ? 0 : library, ip[2],
                                        ip[3], 0, 0, 1);
            }
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;
        }
        case kRouteCalllocal:
        at_calllocal:
            rc = kErrNotSupported;
            goto error_path;
        case kRouteFeval:
        at_feval:
        case kRouteBuiltin:
        at_builtin: {
            setCodePosition(ctx, ip + 3);
            const Word* frame = frameOrNull(ctx);
            const int64_t library = frame ? frame[kFrameLibraryContext] : 0;
            rc = feval(ctx, op == kOpBuiltin ? 1 : 0, library < 0 ? 0 : library, ip[1], ip[2], 1);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;
        }
        case kRouteFevalfreelistargs:
        at_fevalfreelistargs: {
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
        at_ret:
        case kRouteRetexpr:
        at_retexpr: {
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
        at_abort:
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
        at_getvarfromref:
            setCodePosition(ctx, ip + 1);
            rc = resolveTopReference(ctx);
            if (rc != 0) goto call_result;
            ip = getCodePosition(ctx);
            goto after_instruction;

        // ---- try / catch -------------------------------------------------
        case kRouteSetcatch:
        at_setcatch: {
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
        at_bad:
            rc = kErrNotSupported;
            goto error_path;
        case kRouteNative:
        at_native:
            rc = runNativeCall(ctx, ip);
            if (rc == 0) {
                ip = getCodePosition(ctx);
                goto after_instruction;
            }
            goto call_result;
        default:  // kRouteStack
        at_stack:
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

#undef QUICK_NEXT
#undef FAST_DISPATCH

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
