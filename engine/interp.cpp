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
#include "engine/elementwise.h"
#include "engine/index.h"
#include "engine/inline_ops.h"
#include "engine/interp.h"
#include "engine/loops.h"
#include "engine/objects.h"
#include "engine/raise.h"
#include "engine/real_range.h"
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

// Dense dispatch: every code unit is routed to one of the cases of the loop,
// so that the switch compiles to a single jump table and a dispatch is one
// load from this table: opcodes, native builtin numbers above them, and
// negative units.
struct RouteTable {
    uint8_t route[65536];
};
constexpr RouteTable makeRoutes() {
    RouteTable t{};
    for (int i = 0; i < 65536; ++i) {
        t.route[i] = i < kOpcodeCount ? kRouteStack : i < 32768 ? kRouteNative : kRouteBad;
    }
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

inline unsigned routeOf(CodeUnit op) { return kRoutes.route[uint16_t(op)]; }

// True when statements are watched: breakpoints, echo or profiling.
inline bool statementHooksSet(const EngineContext* ctx) {
    return ctx->breakpointCount > 0 || ctx->echoFunction != -1 || ctx->profile.function != -1;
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
// quick path (which never enter or leave frames, nor move the block);
// forgotten at every full pass of the loop head.
constexpr int64_t kKnownScalarSlots = 8;
struct SlotFrameCache {
    int64_t current = -2;    // frameIndex it was filled for; -2: none
    Word* slots = nullptr;   // slot 0 of the frame that holds the slots
    int64_t count = 0;       // slots below the frame's local count and the stack's end
    int64_t valuesFrom = 0;  // descriptor index where the current frame's values begin
    // Records of the first slots found to be real scalar records in blocks
    // of their size since the cache was filled (null: not known). Quick
    // instructions keep them scalars; one that gives a slot another block
    // forgets the whole cache.
    Word* scalars[kKnownScalarSlots] = {};
};

// Fills the cache for the current frame: the frame findSlotFrame chooses
// when it is found among the callers. False when the general look-up must
// decide.
[[gnu::noinline]] bool fillSlotCache(EngineContext* ctx, SlotFrameCache& cache) {
    int64_t index = ctx->frameIndex;
    if (index < 0) return false;
    Word* frame = ctx->descriptorBase + index;
    const int64_t valuesFrom = index + frameLocalWords(frame);
    // As findSlotFrame: frames without slots are passed over towards the
    // callers (a command line's fragment frame above the base frame).
    while (frame[kFrameLocalCount] <= 0 && frame[kFrameReturnKind] != kBaseFrameKind) {
        const Word distance = frame[kFrameCallerDistance];
        if (distance <= 0 || distance > index) return false;
        index -= distance;
        frame = ctx->descriptorBase + index;
    }
    int64_t count = frame[kFrameLocalCount];
    const int64_t fit = ctx->descriptorCapacity - index - kFrameHeaderWords;
    if (count > fit) count = fit;
    for (Word*& known : cache.scalars) known = nullptr;
    cache.slots = frame + kFrameHeaderWords;
    cache.count = count > 0 ? count : 0;
    cache.valuesFrom = valuesFrom;
    cache.current = ctx->frameIndex;
    return true;
}

// Slot word of a local slot in the frame findSlotFrame chooses, when that
// frame is found among the callers; null when the general look-up must
// decide.
[[gnu::always_inline]] inline Word* quickSlotWord(EngineContext* ctx, int64_t slot,
                                                 SlotFrameCache& cache) {
    if (cache.current != ctx->frameIndex && !fillSlotCache(ctx, cache)) return nullptr;
    if (uint64_t(slot) >= uint64_t(cache.count)) return nullptr;
    return cache.slots + slot;
}

// Descriptor index where the values of the current frame begin (0 without
// a frame).
inline int64_t frameValuesFrom(EngineContext* ctx, SlotFrameCache& cache) {
    const int64_t index = ctx->frameIndex;
    if (index < 0) return 0;
    if (cache.current == index) return cache.valuesFrom;
    return index + frameLocalWords(ctx->descriptorBase + index);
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

// The new block of quickTargetBlock when the variable's own block cannot
// take the value.
[[gnu::noinline]] int64_t quickFreshBlock(EngineContext* ctx, Word v, int64_t need, bool* fresh,
                                         int64_t* old) {
    if (v > 0) {
        const int64_t words = liveBlockWords(ctx, v);
        if (words < kRecordHeaderWords || (ctx->heapBase[v] & kFlagVarRef)) return -1;
        *old = v;
    }
    int64_t block = -1;
    if (allocVariableBlock(ctx, need, 1, &block) != 0) return -1;
    *fresh = true;
    return block;
}

// The block a local variable's new value of `need` words goes to, as setvar
// chooses it: the variable's own block when it has exactly that size, else a
// new block (*fresh set; the caller frees the old one, *old, once the new
// value is written). -1 when the general instruction must decide: a binding
// to a global or persistent variable, a damaged slot, no room in the heap
// (setvar reports it).
[[gnu::always_inline]] inline int64_t quickTargetBlock(EngineContext* ctx, Word* slotWord,
                                                      int64_t need, bool* fresh, int64_t* old) {
    const Word v = *slotWord;
    *fresh = false;
    *old = -1;
    // A binding record is never `need` words long for need <= 5, but may be
    // for larger values: its flag decides.
    if (v > 0 && liveBlockWords(ctx, v) == need && !(ctx->heapBase[v] & kFlagVarRef)) return v;
    return quickFreshBlock(ctx, v, need, fresh, old);
}

// setvar of a real double scalar into a local variable, as the general
// instruction does it.
inline bool quickSetVariable(EngineContext* ctx, int64_t slot, SlotFrameCache& cache) {
    if (ctx->descriptorTop < 3) return false;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
    if (!isRealScalar(d)) return false;
    Word* slotWord = quickSlotWord(ctx, slot, cache);
    if (slotWord == nullptr) return false;
    bool fresh = false;
    int64_t old = -1;
    const int64_t block = quickTargetBlock(ctx, slotWord, kRecordHeaderWords + 1, &fresh, &old);
    if (block < 0) return false;
    const int64_t dataTop = ctx->dataTop;
    const int64_t descriptorTop = ctx->descriptorTop;
    const Word value = ctx->dataBase[dataTop - 1];
    Word* record = ctx->heapBase + block;
    record[0] = 0;
    record[1] = 1;
    record[2] = 1;
    record[3] = 0;
    record[4] = value;
    if (fresh) {
        if (old > 0) freeVariableBlock(ctx, old);
        *slotWord = block;
        cache.current = -2;  // the slot has another block
    }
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
    pushReferenceTo(ctx, slotWord, forWriting, 0, slot);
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
inline bool quickFrameHolds(EngineContext* ctx, int64_t count, SlotFrameCache& cache) {
    return ctx->descriptorTop - frameValuesFrom(ctx, cache) >= 3 * count;
}

// The words of the real double range of the counting loop on top (above
// the current frame's values) once its loop has begun, from the start kept
// after its elements on (getcount appends them at the first pass,
// engine/loops.h): start, step, count less 1, last element, next pass;
// null otherwise.
inline Word* quickRange(EngineContext* ctx, SlotFrameCache& cache) {
    const int64_t top = ctx->descriptorTop;
    if (top - frameValuesFrom(ctx, cache) < 3) return nullptr;
    const Word* d = ctx->descriptorBase + top - 3;
    if (d[0] != kBegunRangeFlags || d[1] - d[2] != kBegunRangeExtraWords) return nullptr;
    return ctx->dataBase + ctx->dataTop - kBegunRangeExtraWords;
}

// The loop's value *p at the range's next pass k: start + k·step, the last
// one kept with the range, as the colon operator gives them; false when
// the range is finished.
[[gnu::always_inline]] inline bool nextRangeValue(const Word* kept, double* p) {
    double b, s, countLess1, last, k;
    std::memcpy(&b, kept, 8);
    std::memcpy(&s, kept + 1, 8);
    std::memcpy(&countLess1, kept + 2, 8);
    std::memcpy(&last, kept + 3, 8);
    std::memcpy(&k, kept + 4, 8);
    if (!(k <= countLess1)) return false;
    // Pass 0 ran in getcount itself, which prepared the range: k > 0 here.
    *p = k < countLess1 ? b + k * s : last;
    return true;
}

// The next pass of a range (its kept words).
[[gnu::always_inline]] inline void advanceRangePass(Word* kept) {
    double k;
    std::memcpy(&k, kept + 4, 8);
    k += 1;
    std::memcpy(kept + 4, &k, 8);
}

// getcount on a real double range: the loop's next value pushed and the
// start advanced in place. Answers 1 when pushed, 0 when the range is
// finished, -1 when the general instruction is needed.
inline int quickRangeStep(EngineContext* ctx, SlotFrameCache& cache) {
    Word* kept = quickRange(ctx, cache);
    if (kept == nullptr) return -1;
    double p;
    if (!nextRangeValue(kept, &p)) return 0;
    const int64_t top = ctx->descriptorTop;
    const int64_t dataTop = ctx->dataTop;
    // Room as descriptorRoom(1) and dataRoom(1) tell it.
    if (!(top + 3 < ctx->descriptorCapacity) || !(dataTop + 1 < ctx->dataCapacity)) return -1;
    advanceRangePass(kept);
    Word* nd = ctx->descriptorBase + top;
    nd[0] = 0;
    nd[1] = 1;
    nd[2] = 1;
    std::memcpy(ctx->dataBase + dataTop, &p, 8);
    ctx->descriptorTop = top + 3;
    ctx->dataTop = dataTop + 1;
    return 1;
}

// A local variable holding a real double value.
struct QuickOperand {
    const double* data;
    int64_t count;    // elements
    int64_t columns;
    int64_t block;    // heap data index of the variable's block
    int64_t words;    // the block's words
};

// The real double operand of a local variable; false for any other value.
[[gnu::always_inline]] inline bool quickRealOperand(EngineContext* ctx, int64_t slot,
                                                    SlotFrameCache& cache, QuickOperand* out) {
    const Word* s = quickSlotWord(ctx, slot, cache);
    if (s == nullptr) return false;
    const Word v = *s;
    const int64_t words = liveBlockWords(ctx, v);
    const Word* record = ctx->heapBase + v;
    if (words == kRecordHeaderWords + 1) {
        // The commonest case first: a scalar.
        if (!isRealScalar(record)) return false;
    } else if (words < kRecordHeaderWords + 1 || record[0] != 0 || record[1] < 1 ||
               record[2] < 1 || record[1] > words - kRecordHeaderWords) {
        return false;
    }
    out->data = reinterpret_cast<const double*>(record + kRecordHeaderWords);
    out->count = record[1];
    out->columns = record[2];
    out->block = v;
    out->words = words;
    return true;
}

// The record of a local variable holding a real double scalar in a block of
// exactly a scalar record's size; null otherwise.
// quickScalarRecord once the cache is known to be filled for the current
// frame.
[[gnu::always_inline]] inline Word* filledScalarRecord(const EngineContext* ctx, int64_t slot,
                                                       SlotFrameCache& cache, Word* block) {
    if (uint64_t(slot) >= uint64_t(cache.count)) return nullptr;
    const Word v = cache.slots[slot];
    const bool knowable = uint64_t(slot) < uint64_t(kKnownScalarSlots);
    if (knowable && cache.scalars[slot] != nullptr) {
        *block = v;
        return cache.scalars[slot];
    }
    if (v < 1 || v > ctx->heapWords - (kRecordHeaderWords + 1)) return nullptr;
    Word* record = ctx->heapBase + v;
    if ((uint64_t(record[-1]) & (kHeapUsedBit | kHeapSizeMask)) !=
        (kHeapUsedBit | uint64_t(kRecordHeaderWords + 1))) {
        return nullptr;
    }
    if (!isRealScalar(record)) return nullptr;
    if (knowable) cache.scalars[slot] = record;
    *block = v;
    return record;
}

// True when the cache is filled for the current frame (filling it if need
// be).
[[gnu::always_inline]] inline bool slotCacheReady(EngineContext* ctx, SlotFrameCache& cache) {
    return cache.current == ctx->frameIndex || fillSlotCache(ctx, cache);
}

[[gnu::always_inline]] inline Word* quickScalarRecord(EngineContext* ctx, int64_t slot,
                                                      SlotFrameCache& cache, Word* block) {
    if (!slotCacheReady(ctx, cache)) return nullptr;
    return filledScalarRecord(ctx, slot, cache, block);
}

// filledScalarRecord for a slot not yet known, out of line.
[[gnu::noinline]] Word* learnScalarRecord(const EngineContext* ctx, int64_t slot,
                                          SlotFrameCache& cache) {
    Word block = -1;
    return filledScalarRecord(ctx, slot, cache, &block);
}

// getvar a; getvar b; plus | minus | times | rdivide; setvar c, where a, b
// and c are among the first slots and hold real double scalars: the
// commonest form of quickScalarAssign, with nothing to decide but the
// operator. False when the general forms must look.
[[gnu::always_inline]] inline bool quickScalarVariables(EngineContext* ctx, const CodeUnit* ip,
                                                        SlotFrameCache& cache) {
    static_assert((kKnownScalarSlots & (kKnownScalarSlots - 1)) == 0,
                  "one test of the three slots needs a power of two");
    // Negative slots convert to large unsigned numbers.
    const uint64_t a = uint16_t(ip[1]), b = uint16_t(ip[3]), c = uint16_t(ip[6]);
    if ((a | b | c) >= uint64_t(kKnownScalarSlots) || ip[5] != kOpSetvar ||
        !slotCacheReady(ctx, cache)) {
        return false;
    }
    Word* aRecord = cache.scalars[a];
    if (aRecord == nullptr && (aRecord = learnScalarRecord(ctx, int64_t(a), cache)) == nullptr) {
        return false;
    }
    Word* bRecord = cache.scalars[b];
    if (bRecord == nullptr && (bRecord = learnScalarRecord(ctx, int64_t(b), cache)) == nullptr) {
        return false;
    }
    Word* out = cache.scalars[c];
    if (out == nullptr && (out = learnScalarRecord(ctx, int64_t(c), cache)) == nullptr) {
        return false;
    }
    // The pushes of a and b.
    if (!(ctx->descriptorTop + 6 < ctx->descriptorCapacity) ||
        !(ctx->dataTop + 2 < ctx->dataCapacity)) {
        return false;
    }
    double x, y, r;
    std::memcpy(&x, aRecord + kRecordHeaderWords, 8);
    std::memcpy(&y, bRecord + kRecordHeaderWords, 8);
    switch (ip[4]) {
    case kOpPlus: r = x + y; break;
    case kOpMinus: r = x - y; break;
    case kOpTimes: r = x * y; break;
    case kOpRdivide: r = x / y; break;
    default: return false;
    }
    out[3] = 0;
    std::memcpy(out + kRecordHeaderWords, &r, 8);
    return true;
}

// A scalar record for a local variable that is unset or holds another kind
// of value, in the block setvar would choose (the old one freed); null when
// setvar must decide.
[[gnu::noinline]] Word* quickScalarTarget(EngineContext* ctx, Word* slotWord,
                                         SlotFrameCache& cache) {
    bool fresh = false;
    int64_t old = -1;
    const int64_t block = quickTargetBlock(ctx, slotWord, kRecordHeaderWords + 1, &fresh, &old);
    if (block < 0) return nullptr;
    Word* out = ctx->heapBase + block;
    out[0] = 0;
    out[1] = 1;
    out[2] = 1;
    if (fresh) {
        if (old > 0) freeVariableBlock(ctx, old);
        *slotWord = block;
        cache.current = -2;  // the slot has another block
    }
    return out;
}

// quickAssignBinary for the commonest case, real double scalars into a
// variable that already holds a scalar record (or one of the operands):
// written separately so that it stays small.
[[gnu::always_inline]] inline const CodeUnit* quickScalarAssign(EngineContext* ctx,
                                                               const CodeUnit* ip,
                                                               SlotFrameCache& cache) {
    if (!slotCacheReady(ctx, cache)) return nullptr;
    const CodeUnit* p = ip + 2;
    double b = 0;
    Word bBlock = -1;
    switch (p[0]) {
    case kOpGetvar: {
        const Word* r = filledScalarRecord(ctx, p[1], cache, &bBlock);
        if (r == nullptr) return nullptr;
        std::memcpy(&b, r + kRecordHeaderWords, 8);
        p += 2;
        break;
    }
    case kOpPush0: p += 1; break;
    case kOpPush1: b = 1.0; p += 1; break;
    case kOpPushrealint: b = double(p[1]); p += 2; break;
    case kOpPushreal: std::memcpy(&b, p + 1, 8); p += 5; break;
    default: return nullptr;
    }
    const CodeUnit op = p[0];
    if ((op != kOpPlus && op != kOpMinus && op != kOpTimes && op != kOpRdivide) ||
        p[1] != kOpSetvar) {
        return nullptr;
    }
    Word aBlock = -1;
    Word* aRecord = filledScalarRecord(ctx, ip[1], cache, &aBlock);
    if (aRecord == nullptr) return nullptr;
    // The pushes of a and b.
    if (!(ctx->descriptorTop + 6 < ctx->descriptorCapacity) ||
        !(ctx->dataTop + 2 < ctx->dataCapacity)) {
        return nullptr;
    }
    const int64_t cSlot = p[2];
    if (uint64_t(cSlot) >= uint64_t(cache.count)) return nullptr;
    Word* cs = cache.slots + cSlot;
    double a;
    std::memcpy(&a, aRecord + kRecordHeaderWords, 8);
    double r;
    switch (op) {
    case kOpPlus: r = a + b; break;
    case kOpMinus: r = a - b; break;
    case kOpTimes: r = a * b; break;
    default: r = a / b; break;
    }
    Word* out;
    Word cBlock = -1;
    if (*cs == aBlock) {
        out = aRecord;
    } else if ((out = filledScalarRecord(ctx, cSlot, cache, &cBlock)) == nullptr) {
        out = quickScalarTarget(ctx, cs, cache);
        if (out == nullptr) return nullptr;
    }
    // Setvar's header words: a real scalar record already has the first three.
    out[3] = 0;
    std::memcpy(out + kRecordHeaderWords, &r, 8);
    return p + 3;
}

// c = a op b for + - * / as the instructions
//   getvar a; getvar b | push0 | push1 | pushrealint k | pushreal r;
//   plus | minus | times | rdivide; setvar c
// run them, done at once when a and b are local real double values (scalars,
// or arrays whose sizes agree or one of which is a scalar) and c a local
// variable: the result goes straight into c's block instead of through copies
// on the stacks. Room is asked for as those instructions ask for it, so that
// wherever this answers they would have succeeded with the same value and
// the same heap blocks. The instruction after setvar, or null when the
// instructions must run one by one.
inline const CodeUnit* quickAssignBinary(EngineContext* ctx, const CodeUnit* ip,
                                         SlotFrameCache& cache) {
    const CodeUnit* p = ip + 2;
    double constant = 0;
    int64_t bSlot = -1;
    switch (p[0]) {
    case kOpGetvar: bSlot = p[1]; p += 2; break;
    case kOpPush0: p += 1; break;
    case kOpPush1: constant = 1.0; p += 1; break;
    case kOpPushrealint: constant = double(p[1]); p += 2; break;
    case kOpPushreal: std::memcpy(&constant, p + 1, 8); p += 5; break;
    default: return nullptr;
    }
    char op;
    switch (p[0]) {
    case kOpPlus: op = '+'; break;
    case kOpMinus: op = '-'; break;
    case kOpTimes: op = '*'; break;
    case kOpRdivide: op = '/'; break;
    default: return nullptr;
    }
    if (p[1] != kOpSetvar) return nullptr;
    const int64_t cSlot = p[2];

    QuickOperand x;
    if (!quickRealOperand(ctx, ip[1], cache, &x)) return nullptr;
    QuickOperand y{&constant, 1, 1, -1, 0};
    if (bSlot >= 0 && !quickRealOperand(ctx, bSlot, cache, &y)) return nullptr;
    const double* a = x.data;
    const double* b = y.data;
    const int64_t na = x.count, nb = y.count;
    const bool aScalar = na == 1 && x.columns == 1;
    const bool bScalar = nb == 1 && y.columns == 1;
    if (!aScalar && !bScalar && (na != nb || x.columns != y.columns)) return nullptr;
    const int64_t n = aScalar ? nb : na;
    const int64_t columns = aScalar ? y.columns : x.columns;
    // The pushes of a and b, and for arrays the operator's new array.
    if (aScalar && bScalar) {
        if (!descriptorRoom(ctx, 2) || !dataRoom(ctx, 2)) return nullptr;
    } else if (!descriptorRoom(ctx, 3) || !dataRoom(ctx, na + nb + n)) {
        return nullptr;
    }

    Word* cs = quickSlotWord(ctx, cSlot, cache);
    if (cs == nullptr) return nullptr;
    bool fresh = false;
    int64_t old = -1;
    const int64_t need = n + kRecordHeaderWords;
    int64_t block;
    if (*cs == x.block && x.words == need) {
        block = x.block;  // c = c op b: c's own block, already looked at
    } else {
        // Operand addresses stay valid: the heap never moves a used block.
        block = quickTargetBlock(ctx, cs, need, &fresh, &old);
        if (block < 0) return nullptr;
    }
    Word* record = ctx->heapBase + block;
    double* out = reinterpret_cast<double*>(record + kRecordHeaderWords);
    if (aScalar && bScalar) {
        double r;
        switch (op) {
        case '+': r = a[0] + b[0]; break;
        case '-': r = a[0] - b[0]; break;
        case '*': r = a[0] * b[0]; break;
        default: r = a[0] / b[0]; break;
        }
        *out = r;
    } else {
        combineRealDoubles(op, n, a, aScalar ? 0 : 1, b, bScalar ? 0 : 1, out);
    }
    record[0] = 0;
    record[1] = n;
    record[2] = columns;
    record[3] = 0;
    if (fresh) {
        if (old > 0) freeVariableBlock(ctx, old);
        *cs = block;
        cache.current = -2;  // the slot has another block
    }
    return p + 3;
}

// s = sum(x), prod(x) or mean(x) as the instructions getvar x; sum 1 (prod,
// mean); setvar s run them, done at once when x is a local real double
// vector (or scalar) and s a local variable: the elements are reduced where
// they lie instead of in a copy on the stack, by the reduction the builtin
// itself uses. Room is asked for as the instructions ask for it. The
// instruction after setvar, or null.
inline const CodeUnit* quickAssignReduction(EngineContext* ctx, const CodeUnit* ip,
                                            SlotFrameCache& cache) {
    const CodeUnit* p = ip + 2;
    char op;
    switch (p[0]) {
    case kOpSum: op = 's'; break;
    case kOpProd: op = 'p'; break;
    case kOpMean: op = 'm'; break;
    default: return nullptr;
    }
    int64_t nargin = 0, nargout = 0;
    if (!decodeInlineCounts(p, &nargin, &nargout) || nargin != 1 || nargout != 1) return nullptr;
    p += getInstructionLength(p);
    if (p[0] != kOpSetvar) return nullptr;
    const RealVectorReductionFn reduce = realVectorReduction();
    if (reduce == nullptr) return nullptr;
    QuickOperand x;
    if (!quickRealOperand(ctx, ip[1], cache, &x)) return nullptr;
    if (x.columns != 1 && x.columns != x.count) return nullptr;  // a vector
    // The copy of x and the builtin's result above it.
    if (!descriptorRoom(ctx, 2) || !dataRoom(ctx, x.count + 1)) return nullptr;
    Word* cs = quickSlotWord(ctx, p[1], cache);
    if (cs == nullptr) return nullptr;
    bool fresh = false;
    int64_t old = -1;
    const int64_t block = quickTargetBlock(ctx, cs, kRecordHeaderWords + 1, &fresh, &old);
    if (block < 0) return nullptr;
    const double r = reduce(op, x.data, x.count);
    Word* record = ctx->heapBase + block;
    record[0] = 0;
    record[1] = 1;
    record[2] = 1;
    record[3] = 0;
    std::memcpy(record + kRecordHeaderWords, &r, 8);
    if (fresh) {
        if (old > 0) freeVariableBlock(ctx, old);
        *cs = block;
        cache.current = -2;  // the slot has another block
    }
    return p + 2;
}

// The record setvar would give the loop variable when it does not hold a
// scalar record: null when setvar must decide.
[[gnu::noinline]] Word* loopVariableTarget(EngineContext* ctx, int64_t slot,
                                           SlotFrameCache& cache) {
    if (uint64_t(slot) >= uint64_t(cache.count)) return nullptr;
    return quickScalarTarget(ctx, cache.slots + slot, cache);
}

// getcount followed by setvar i, as the two instructions run them on a
// real double range and a local variable i: the loop's next value goes
// straight into i's block. Answers as quickRangeStep.
[[gnu::always_inline]] inline int quickRangeStepInto(EngineContext* ctx, CodeUnit slot,
                                                    SlotFrameCache& cache) {
    if (!slotCacheReady(ctx, cache)) return -1;
    const int64_t top = ctx->descriptorTop;
    if (top - cache.valuesFrom < 3) return -1;
    const Word* d = ctx->descriptorBase + top - 3;
    if (d[0] != kBegunRangeFlags || d[1] - d[2] != kBegunRangeExtraWords) return -1;
    const int64_t dataTop = ctx->dataTop;
    Word* kept = ctx->dataBase + dataTop - kBegunRangeExtraWords;
    double p;
    if (!nextRangeValue(kept, &p)) return 0;
    // Room for the push of getcount.
    if (!(top + 3 < ctx->descriptorCapacity) || !(dataTop + 1 < ctx->dataCapacity)) return -1;
    // A negative slot converts to a large unsigned number.
    const uint64_t k = uint16_t(slot);
    Word* record = k < uint64_t(kKnownScalarSlots) ? cache.scalars[k] : nullptr;
    if (record == nullptr) {
        Word block = -1;
        record = filledScalarRecord(ctx, int64_t(slot), cache, &block);
        if (record == nullptr) record = loopVariableTarget(ctx, int64_t(slot), cache);
        if (record == nullptr) return -1;
    }
    advanceRangePass(kept);
    record[3] = 0;
    std::memcpy(record + kRecordHeaderWords, &p, 8);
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
    // Abort polls left before a slice ends (slice mode only).
    int64_t slicePollsLeft = kSlicePolls;
    // Polled jumps and returns: every-iteration mode only.
    const bool pollIterations = hostPolling == kHostPollingEveryIteration;
    SlotFrameCache slotCache;
    // The current frame and whether its statements go unwatched (no
    // debugging state, breakpoints, echo or profiling), as last seen by the
    // loop head: only instructions that pass it enter or leave frames or
    // change these, and the statement step itself, which updates them.
    Word* stmtFrame = nullptr;
    bool statementsQuiet = false;
    // stmtFrame while its statements go unwatched, else null: stmtinfo's
    // whole work then is to note the position.
    Word* quietFrame = nullptr;
    int64_t passLimit = -1;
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
    // passLimit is the abort poll's pass count, or -1 while threads run or
    // calls are pending (both only change in instructions that pass the
    // loop head, which sets it; a call queued from elsewhere meanwhile waits
    // for the next poll at the latest).
#define QUICK_NEXT()                                          \
    do {                                                      \
        if (passes > passLimit) goto after_instruction;       \
        ++passes;                                             \
        op = ip[0];                                           \
        goto* kRouteTargets[routeOf(op)];                     \
    } while (0)

    for (;;) {
        // ---- loop head -------------------------------------------------
        slotCache.current = -2;
        stmtFrame = frameOrNull(ctx);
        statementsQuiet = stmtFrame != nullptr && stmtFrame[kFrameDebugState] == 0 &&
                          !statementHooksSet(ctx);
        quietFrame = statementsQuiet ? stmtFrame : nullptr;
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
            if (hostPolling == kHostPollingSlices && --slicePollsLeft <= 0) {
                // The slice is over: the host gets control before ip runs.
                result = kRunSuspended;
                goto leave;
            }
        }

        passLimit = ctx->threadList == 0 && ctx->pendingCallCount == 0 ? kAbortPollPasses : -1;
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
            if (pollIterations) {
                ip = target;
                rc = checkAbort(ctx);
                next = ip;
                goto polled;
            }
            // The back jump of a counting loop takes its step at once:
            // getcount; setvar i as at_getcount runs them. These count
            // their passes, so the loop polls without the jump budget.
            if (target[0] == kOpGetcount && target[2] == kOpSetvar && passes < passLimit) {
                const int step = quickRangeStepInto(ctx, target[3], slotCache);
                if (step > 0) {
                    passes += 1;
                    ip = target + 4;
                    QUICK_NEXT();
                }
                if (step == 0) {
                    ip = target + 2 + target[1];
                    QUICK_NEXT();
                }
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
            if (Word* frame = quietFrame) {
                // The end of a counting loop: stmtinfo (of the end); jump
                // back to getcount; setvar i; and mostly the stmtinfo of the
                // body's first statement. The step is taken at once, as
                // at_jump takes it, and only the position that the last of
                // these instructions leaves is noted: nothing between them
                // can look at the frame's position.
                if (ip[3] == kOpJump && ip[4] < 0 && passes < passLimit && !pollIterations) {
                    const CodeUnit* target = ip + 5 + ip[4];
                    if (target[0] == kOpGetcount && target[2] == kOpSetvar) {
                        const int step = quickRangeStepInto(ctx, target[3], slotCache);
                        if (step > 0) {
                            passes += 1;
                            const CodeUnit* body = target + 4;
                            const CodeUnit* at = body[0] == kOpStmtinfo ? body : ip;
                            frame[kFrameFunctionIndex] = at[1];
                            frame[kFrameLine] = at[2];
                            ip = body[0] == kOpStmtinfo ? body + 3 : body;
                            QUICK_NEXT();
                        }
                        if (step == 0) {
                            frame[kFrameFunctionIndex] = ip[1];
                            frame[kFrameLine] = ip[2];
                            ip = target + 2 + target[1];
                            QUICK_NEXT();
                        }
                    }
                }
                frame[kFrameFunctionIndex] = ip[1];
                frame[kFrameLine] = ip[2];
                ip += 3;
                FAST_DISPATCH();
            }
            if (Word* frame = stmtFrame) {
                frame[kFrameFunctionIndex] = ip[1];
                frame[kFrameLine] = ip[2];
                if (!statementsQuiet) {
                    if ((frame[kFrameDebugState] != 0 || statementHooksSet(ctx)) &&
                        statementStep(ctx, frame, ip[1], ip[2]) == kRunDebug) {
                        next = ip + 3;
                        rc = kRunDebug;
                        goto debug_stop;
                    }
                    statementsQuiet = frame[kFrameDebugState] == 0 && !statementHooksSet(ctx);
                    quietFrame = statementsQuiet ? frame : nullptr;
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
            if (op == kOpJumpiffalse && ip[1] < 0 && pollIterations) {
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
            // getcount; setvar i at once when nothing is due between them.
            if (ip[2] == kOpSetvar && passes < passLimit) {
                const int step = quickRangeStepInto(ctx, ip[3], slotCache);
                if (step > 0) {
                    passes += 1;
                    ip += 4;
                    QUICK_NEXT();
                }
                if (step == 0) {
                    ip += 2 + ip[1];
                    QUICK_NEXT();
                }
            }
            const int step = quickRangeStep(ctx, slotCache);
            if (step >= 0) {
                ip = step > 0 ? ip + 2 : ip + 2 + ip[1];
                QUICK_NEXT();
            }
            rc = runLoopOpcode(ctx, ip, &next);
            break;
        }
        case kRouteGetvar:
        at_getvar:
            if (ip[2] == kOpGetvar && passes + 2 <= passLimit &&
                quickScalarVariables(ctx, ip, slotCache)) {
                passes += 3;
                ip += 7;
                QUICK_NEXT();
            }
            // c = a op b in one step when nothing is due between its four
            // instructions; the passes of the skipped ones are counted as
            // they would be (push0 and push1 do not pass the count).
            if (const int64_t skipped = ip[2] == kOpPush0 || ip[2] == kOpPush1 ? 2 : 3;
                passes + skipped - 1 <= passLimit) {
                const CodeUnit* after = quickScalarAssign(ctx, ip, slotCache);
                if (after == nullptr) after = quickAssignBinary(ctx, ip, slotCache);
                if (after != nullptr) {
                    passes += skipped;
                    ip = after;
                    QUICK_NEXT();
                }
            }
            // s = sum(x): the builtin would pass the loop head once.
            if (passes + 2 <= passLimit && ip[2] >= kOpSum && ip[2] <= kOpMean) {
                if (const CodeUnit* after = quickAssignReduction(ctx, ip, slotCache)) {
                    passes += 2;
                    ip = after;
                    QUICK_NEXT();
                }
            }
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
            if (ip[2] == kOpGetvar && passes < passLimit) {
                if (op == kOpPushvarrefset && ip[4] == kOpSetvarindfromref && ip[5] == 1 &&
                    ip[6] == 0 && ctx->descriptorTop >= 3 &&
                    isRealScalar(ctx->descriptorBase + ctx->descriptorTop - 3) &&
                    quickFrameHolds(ctx, 1, slotCache)) {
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
                           quickFrameHolds(ctx, 0, slotCache)) {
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
            if (op == kOpRet && pollIterations) {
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
                // As after a catch: the instruction's error is gone, and
                // the instructions that leave rc alone (setcatch, a quick
                // conditional jump) must not take it for their own.
                rc = 0;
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

int runNestedCode(EngineContext* ctx) {
    const int64_t threadList = ctx->threadList;
    const int64_t currentThread = ctx->currentThread;
    const int64_t pendingCount = ctx->pendingCallCount;
    const uint8_t active = ctx->interpreterActive;
    ctx->threadList = 0;
    ctx->currentThread = 0;
    ctx->pendingCallCount = 0;
    const int rc = runInterpreter(ctx, 0);
    ctx->threadList = threadList;
    ctx->currentThread = currentThread;
    ctx->pendingCallCount = pendingCount;
    ctx->interpreterActive = active;
    return rc;
}

}  // namespace zem
