// Call frames on the descriptor stack: entering a function with its
// arguments, returning its outputs, leaving and unwinding frames, finding a
// catch, variable names, code positions and abort polling.

#include <cstring>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

// Base address that kAreaStatic offsets count from. It is one pointer for the whole process,
// shared by all contexts. While it is null, codePointer answers null for static positions and
// setCodePosition leaves the offset as it was.
const CodeUnit* gStaticCodeArea = nullptr;

// A marker is a stack value of its own that lies directly below the value it names, with the name
// id in word 2. A named argument therefore takes two stack values, which is why the argument
// counts below subtract markers once or twice.
inline bool isMarker(const Word* d) { return (d[0] & kFlagNamedArg) != 0; }
// The mask keeps six flags and demands that kFlagList alone is set among them, so a value carrying
// the list flag together with, say, kFlagTyped or kFlagVoid is not taken for a list.
inline bool isListLike(const Word* d) {
    return (d[0] & (kFlagTyped | kFlagList | kFlagVarRef | kFlagVoid | kFlagNamedArg |
                    kFlagResume)) == kFlagList;
}

// Heap index of the value record a slot word designates, following a binding
// to a global or persistent variable; -1 when unset.
int64_t slotValueIndex(EngineContext* ctx, Word slotWord) {
    // The range test also catches the -1 of an unset slot, so callers can pass slot words without
    // looking at them first.
    if (slotWord < 1 || slotWord > ctx->heapWords) return -1;
    const Word* block = ctx->heapBase + slotWord;
    // A binding is a variable reference record with seven data words. Data starts at word 4 of a
    // block, so block[4 + 2] is the third data word, an index into the function table.
    if ((block[0] & kFlagVarRef) && block[1] == 7) {
        int64_t entry = block[4 + 2];
        if (entry < 0 || entry >= ctx->functionCount) return -1;
        const FunctionEntry& e = functionEntries(ctx)[entry];
        if (e.kindName != kEntryVariable) return -1;
        // For a variable entry the code field is used as the heap index of the value. Anything
        // below 1 counts as unset, just like an unset local slot.
        return e.code >= 1 ? e.code : -1;
    }
    return slotWord;
}

// Data words of the values between descriptor indexes from and to.
int64_t dataWordsBetween(EngineContext* ctx, int64_t from, int64_t to) {
    // A descriptor is three words and its word 1 is the value's length on the data stack. Two
    // descriptors with lengths 1 and 5 give 6, the amount dataTop must drop when both are popped
    // in one step.
    int64_t words = 0;
    for (int64_t i = from; i + 3 <= to; i += 3) words += ctx->descriptorBase[i + 1];
    return words;
}

// Releases every slot of a frame (releaseSlot for each: the block of a set
// slot is freed, as freeVariableBlock frees it, and the slot becomes -1).
void releaseFrameSlots(EngineContext* ctx, Word* frame) {
    // A frame built from an empty list has kFrameLocalCount 0 but still owns one embedded slot, so
    // the embedded count decides whenever it is above zero.
    int64_t n = frame[kFrameEmbeddedNameCount] > 0 ? frame[kFrameEmbeddedNameCount]
                                                   : frame[kFrameLocalCount];
    Word* slots = frameSlots(frame);
    Word* heap = ctx->heapBase;
    const int64_t heapWords = ctx->heapWords;
    for (int64_t i = 0; i < n; ++i) {
        const Word block = slots[i];
        // The used bit sits in the word just before the block, so both the flag change and the
        // note about the freed block work on block - 1. Slot words outside the heap are only
        // reset.
        if (block >= 1 && block <= heapWords) {
            heap[block - 1] = Word(uint64_t(heap[block - 1]) & ~kHeapUsedBit);
            noteFreedHeapBlock(ctx, block - 1);
        }
        slots[i] = -1;
    }
}

// Pops the values above the frame at index, releases its variables and pops
// the frame itself.
void discardFrame(EngineContext* ctx, int64_t index) {
    // The data words must be counted before descriptorTop moves, because they are summed from the
    // descriptors being popped. The frame's own words are still readable after the top is lowered,
    // which lets callerFrameIndex run last. The code position is not touched; callers set it
    // themselves.
    Word* frame = frameAt(ctx, index);
    int64_t localEnd = index + frameLocalWords(frame);
    if (localEnd < ctx->descriptorTop) {
        ctx->dataTop -= dataWordsBetween(ctx, localEnd, ctx->descriptorTop);
    }
    releaseFrameSlots(ctx, frame);
    ctx->descriptorTop = index;
    ctx->frameIndex = callerFrameIndex(ctx, index);
}

// Stored names have a fixed width and carry no terminator when they fill it, so the terminator is
// tested only for shorter text. The text "ab" with length 2 matches a stored "ab" but not "abc",
// whose third character is not zero.
bool nameMatches(const char* stored, const char* text, int64_t length) {
    if (length > kMaxNameLength) return false;
    if (std::memcmp(stored, text, size_t(length)) != 0) return false;
    return length == kMaxNameLength || stored[length] == '\0';
}

// Allocates a variable block for the value at depth and copies it there.
int storeValue(EngineContext* ctx, int64_t depth, Word* slot) {
    // A variable block is four record words followed by the data, so a value with 3 data words
    // asks for 7. The slot is written only after the copy, so a failed allocation leaves it at -1
    // and the caller's cleanup finds nothing to release there.
    const Word* d = descriptorAt(ctx, depth);
    int64_t index = 0;
    if (int rc = allocVariableBlock(ctx, d[1] + 4, 1, &index)) return rc;
    copyValueRecord(ctx, depth, ctx->heapBase + index);
    *slot = index;
    return 0;
}

// Copies a value record into a fresh variable block with a zero name id.
int storeRecord(EngineContext* ctx, const Word* record, Word* slot) {
    // The source is a record in memory rather than a value on the stack: a list element, or the
    // empty varargin list built on the C++ stack. Word 3 is cleared, so a list element's name does
    // not follow its value into the variable.
    int64_t words = record[1];
    int64_t index = 0;
    if (int rc = allocVariableBlock(ctx, words + 4, 1, &index)) return rc;
    Word* block = ctx->heapBase + index;
    block[0] = record[0];
    block[1] = record[1];
    block[2] = record[2];
    block[3] = 0;
    if (words > 0) std::memcpy(block + 4, record + 4, size_t(words) * 8);
    *slot = index;
    return 0;
}

// Where a header lies, for the frame's name table word.
inline Word nameTableFor(EngineContext* ctx, const CodeUnit* header) {
    // The result encodes the place by sign: positive is a distance in code units from codeBase,
    // below -1 is a negated byte distance from dataBase, and -1 means no names. Names 40 bytes
    // into code memory give 20; 40 bytes into the data stack they give -40. Headers elsewhere,
    // such as in the static area, give -1.
    if (header == nullptr || (header[0] & kCodeNoNames)) return -1;
    const uint8_t* names = reinterpret_cast<const uint8_t*>(
        header + kCodeHeaderUnits + (header[2] > 0 ? header[2] : 0));
    const uint8_t* code = reinterpret_cast<const uint8_t*>(ctx->codeBase);
    if (names >= code && names < code + ctx->codeCapacity * 2) {
        // Zero cannot be stored as a distance, because a zero name table word tells
        // getLocalVariableName that the names are embedded in the frame. The data case likewise
        // needs at least 2 bytes, since -1 already means no names.
        int64_t units = (names - code) / 2;
        return units > 0 ? units : -1;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(ctx->dataBase);
    if (names >= data && names < data + ctx->dataCapacity * 8) {
        int64_t bytes = names - data;
        return bytes >= 2 ? -bytes : -1;
    }
    return -1;
}

// Breakpoint records {function index, line} in the heap.
bool entryBreakpoint(EngineContext* ctx, const CodeUnit* code) {
    // Only the first instruction of the body is examined. It must be a statement record, whose
    // second unit is the function index to look up; a body that starts otherwise never stops on
    // entry.
    if (ctx->breakpointCount <= 0 || ctx->breakpointBlock < 0 || code == nullptr) return false;
    if (code[0] != kOpStmtinfo) return false;
    int64_t function = code[1];
    const Word* records = ctx->heapBase + ctx->breakpointBlock;
    for (int64_t i = 0; i < ctx->breakpointCount; ++i) {
        // A record with a line of zero or less stands for the function's entry. Records with a
        // real line number are passed over here.
        if (records[2 * i] == function && records[2 * i + 1] <= 0) return true;
    }
    return false;
}


// enterFunction for the common call of a compiled function: a header
// without varargin, namedargin or expression form, and positional
// arguments only. Builds the very frame the general path builds, with the
// same checks in the same order. Answers -1 (nothing changed) when the
// general path must decide.
inline int enterPlainFunction(EngineContext* ctx, const CodePosition* returnPosition,
                              const CodeUnit* header, int64_t libraryContext,
                              int64_t classContext, int64_t a, int64_t b,
                              uint8_t reenterBuiltin) {
    // Every answer of -1 comes before the first write, so the general path starts from an
    // untouched stack. The count and room errors also come before any write and leave the
    // arguments where the caller put them.
    const int16_t flags = header[0];
    if (flags & (kCodeDefine | kCodeVarargin | kCodeNamedargin)) return -1;
    Word* base = ctx->descriptorBase;
    const int64_t top = ctx->descriptorTop;
    // Depth 0 is the top value, three words below descriptorTop. A single marker among the
    // arguments is enough to hand the call to the general path.
    for (int64_t depth = 0; depth < b; ++depth) {
        if (isMarker(base + top - 3 * (depth + 1))) return -1;
    }
    const int64_t declaredIn = header[2] > 0 ? header[2] : 0;
    const int64_t declaredOut = header[3] > 0 ? header[3] : 0;
    const bool varargout = (flags & kCodeVarargout) != 0;

    // 4. Argument counts.
    if (b > declaredIn) return kErrTooManyArgin;
    // A nargout that was not given is negative and passes this test whatever the header declares.
    if (!varargout && a > declaredOut) return kErrTooManyArgout;

    // 7. Room for the frame.
    const int64_t localCount = header[1] > 0 ? header[1] : 0;
    // The arguments only shift upward, so the new top is top + frameWords and nothing has to be
    // added for them. With top 90 and a frame of 30 words, the capacity must be above 120.
    const int64_t frameWords = kFrameHeaderWords + localCount;
    if (top + frameWords >= ctx->descriptorCapacity) return kErrStackOverflow;

    // 8. The frame goes below the arguments.
    const int64_t index = top - 3 * b;
    if (b == 1) {
        // One argument: its three words move up, the last first.
        Word* from = base + index;
        Word* to = from + frameWords;
        to[2] = from[2];
        to[1] = from[1];
        to[0] = from[0];
    } else if (b > 0) {
        std::memmove(base + index + frameWords, base + index, size_t(3 * b) * 8);
    }
    Word* frame = base + index;
    const int64_t callerIndex = ctx->frameIndex;
    frame[kFrameReturnKind] = returnPosition ? returnPosition->areaKind : 0;
    frame[kFrameReturnOffset] = returnPosition ? returnPosition->offset : 0;
    // Without a caller callerIndex is -1, so a frame at index 12 stores 13 and callerFrameIndex
    // computes 12 - 13 = -1 again. The end of the chain needs no special case here.
    frame[kFrameCallerDistance] = index - callerIndex;
    frame[kFrameCatchKind] = 0;
    frame[kFrameCatchOffset] = 0;
    frame[kFrameCatchDepth] = 0;
    frame[kFrameCalleeValueKept] = 0;
    frame[kFrameResumeKind] = 0;
    frame[kFrameResumeOffset] = 0;
    frame[kFrameLibraryContext] = libraryContext;
    frame[kFrameClassContext] = classContext;
    frame[kFrameLocalCount] = localCount;
    // -1 means nargout was not given and the function has outputs, so the first one is returned if
    // it is set. -2 means it was not given and none are declared, so returnFromFunction takes
    // nothing from the slots.
    frame[kFrameNargout] = a >= 0 ? a : (declaredOut > 0 ? -1 : -2);
    frame[kFrameNargin] = b;
    // Outputs occupy the first slots, so with varargout this count is also the slot number of the
    // varargout list: three declared outputs give 2, with plain outputs in slots 0 and 1 and the
    // list in slot 2. Without varargout it is at least nargout, so the list is never looked for.
    frame[kFramePlainOutputCount] = varargout ? declaredOut - 1 : (a > 0 ? a : 1);
    frame[kFrameEmbeddedNameCount] = 0;
    frame[kFrameReenterBuiltin] = reenterBuiltin ? 1 : 0;
    // The caller's sandbox state is inherited only when there is a position to return to and a
    // caller frame. That frame lies below index, so moving the arguments has not disturbed it.
    frame[kFrameSandbox] =
        returnPosition && callerIndex >= 0 ? base[callerIndex + kFrameSandbox] : 0;
    frame[kFrameLine] = -1;
    frame[kFrameFunctionIndex] = -1;
    frame[kFrameDebugState] = 0;
    frame[kFrameNameTable] = nameTableFor(ctx, header);
    Word* slots = frameSlots(frame);
    // The slots must read -1 before the first argument is bound, because the failure path below
    // releases all of them, bound or not.
    for (int64_t i = 0; i < localCount; ++i) slots[i] = -1;
    ctx->descriptorTop = top + frameWords;
    ctx->frameIndex = index;

    // 9. Arguments into their slots, the last first.
    const CodeUnit* inputSlots = header + kCodeHeaderUnits;
    // The last argument is on top of the stack, so positions count down while values are popped.
    // Each round removes one descriptor and its data words, whether or not the value was stored.
    for (int64_t pos = b - 1; pos >= 0; --pos) {
        const Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
        const int64_t words = d[1];
        // An input may have no usable slot: a negative number, or one beyond the locals, drops the
        // argument without storing it.
        int64_t slot = inputSlots[pos];
        if (slot >= localCount) slot = -1;
        if (slot >= 0) {
            // A slot that is already set means two inputs share it. The second binding is refused,
            // as overwriting the slot word would lose the block it holds.
            int rc = slots[slot] != -1 ? kErrNamedArgReassign : 0;
            int64_t block = 0;
            if (rc == 0) rc = allocVariableBlock(ctx, words + 4, 1, &block);
            if (rc != 0) {
                // As the general path: release what was bound, drop the
                // arguments left and remove the frame.
                for (int64_t i = 0; i < localCount; ++i) releaseSlot(ctx, &slots[i]);
                // The argument that failed has not been popped yet, so it is counted here too. If
                // the second from last of three fails, two are dropped. Unlike a refused count, a
                // failure at this stage consumes the arguments.
                const int64_t above = (ctx->descriptorTop - index - frameWords) / 3;
                if (above > 0) dropValues(ctx, 0, above);
                ctx->descriptorTop = index;
                ctx->frameIndex = callerIndex;
                return rc;
            }
            Word* record = ctx->heapBase + block;
            const Word* data = ctx->dataBase + ctx->dataTop - words;
            record[0] = d[0];
            record[1] = words;
            record[2] = d[2];
            record[3] = 0;
            if (words == 1) {
                record[4] = data[0];
            } else if (words > 0) {
                std::memmove(record + 4, data, size_t(words) * 8);
            }
            slots[slot] = block;
        }
        ctx->descriptorTop -= 3;
        ctx->dataTop -= words;
    }

    // 12. Debug state.
    if (callerIndex >= 0 && base[callerIndex + kFrameDebugState] == 3 &&
        (!(flags & kCodeHidden) || ctx->privateVisible)) {
        frame[kFrameDebugState] = 2;
    }
    if (ctx->breakpointCount > 0 && entryBreakpoint(ctx, header + codeHeaderUnits(header))) {
        frame[kFrameDebugState] = 2;
    }
    return 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Code headers

int64_t codeHeaderUnits(const CodeUnit* header) {
    // The units are the fixed part, one slot number for each input, then the names of all locals
    // unless kCodeNoNames is set. Two inputs and three locals give kCodeHeaderUnits + 2 + 3 *
    // kCodeNameUnits. The first instruction starts right after, so both entry paths use this to
    // find the body.
    int64_t nargin = header[2] > 0 ? header[2] : 0;
    int64_t units = kCodeHeaderUnits + nargin;
    if ((header[0] & kCodeNoNames) == 0 && header[1] > 0) units += kCodeNameUnits * header[1];
    return units;
}

// The index i is a local slot, not an input position; a caller with an input position must
// translate it through the header's slot numbers first. The name returned has a fixed width and
// may lack a terminator, so compare it with nameMatches.
const char* codeHeaderVariableName(const CodeUnit* header, int64_t i) {
    if (header == nullptr || (header[0] & kCodeNoNames) || i < 0 || i >= header[1]) return nullptr;
    int64_t nargin = header[2] > 0 ? header[2] : 0;
    return reinterpret_cast<const char*>(header + kCodeHeaderUnits + nargin + kCodeNameUnits * i);
}

// ---------------------------------------------------------------------------
// Frames

int64_t callerFrameIndex(EngineContext* ctx, int64_t index) {
    // A base frame ends the chain whatever distance it holds, and so does a distance of zero or
    // less. Otherwise a frame at 60 with distance 25 has its caller at 35.
    if (index < 0) return -1;
    Word distance = ctx->descriptorBase[index + kFrameCallerDistance];
    if (ctx->descriptorBase[index + kFrameReturnKind] == kBaseFrameKind || distance <= 0) return -1;
    int64_t caller = index - distance;
    return caller >= 0 ? caller : -1;
}

// Frames without locals, such as those of expression functions, are skipped, so code running in
// them sees the variables of the nearest caller that has slots.
int64_t findSlotFrame(EngineContext* ctx) {
    int64_t index = ctx->frameIndex;
    int64_t last = -1;
    while (index >= 0) {
        const Word* frame = frameAt(ctx, index);
        if (frame[kFrameLocalCount] > 0 || frame[kFrameReturnKind] == kBaseFrameKind) return index;
        last = index;
        index = callerFrameIndex(ctx, index);
    }
    // No frame with slots: the base frame, when the stack holds one.
    if (ctx->descriptorTop >= kFrameHeaderWords && ctx->descriptorBase[0] == kBaseFrameKind) return 0;
    // The outermost frame visited, or -1 when there was no frame at all.
    return last;
}

void releaseSlot(EngineContext* ctx, Word* slot) {
    // The slot becomes -1 in either case, so releasing it again does nothing. The failure paths
    // rely on this when they run over slots that were never bound.
    if (*slot >= 1) freeVariableBlock(ctx, *slot);
    *slot = -1;
}

namespace {

// enterFunction in general, after the check of nargin.
__attribute__((noinline)) int enterAnyFunction(
    EngineContext* ctx, const CodePosition* returnPosition, const CodeUnit* header,
    int64_t libraryContext, int64_t classContext, int64_t nargout, int64_t nargin,
    uint8_t calleeIsValue, uint8_t variablesFromList, uint8_t reenterBuiltin) {
    // Both counts are local copies because they change on the way: b grows by one when captured
    // values join the arguments, and a becomes 1 for an expression. A marker and its value count
    // as two in b.
    int64_t b = nargin;
    int64_t a = nargout;
    const int64_t available = ctx->descriptorTop / 3;
    bool expression = false;
    int64_t declaredOutputs = 0;  // for nargout not given
    bool capturedPushed = false;  // an inline function's captured values were pushed
    bool madeSandboxed = false;   // an inline function made by sandboxed code

    // 1. Callee given as a value: an inline function below the arguments.
    if (calleeIsValue) {
        if (variablesFromList) return kErrIllegal;
        // The callee lies directly below its b arguments, so it is found at depth b.
        const Word* d = descriptorAt(ctx, b);
        if (!(d[0] & kFlagTyped) || d[2] != kKindInline) return kErrWrongType;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(valueData(ctx, b));
        int64_t bytes = d[1] * 8;
        int16_t codeUnitsCount = 0;
        // The value's data is a 2-byte unit count followed by that many 2-byte units, beginning
        // with the header. A count of 20 therefore needs 42 bytes. The size must be known to cover
        // the count and the fixed header part before either is read.
        if (bytes < 2 + 2 * kCodeHeaderUnits) return kErrWrongType;
        std::memcpy(&codeUnitsCount, data, 2);
        header = reinterpret_cast<const CodeUnit*>(data + 2);
        // The order of the tests matters: codeHeaderUnits reads header fields, so it may run only
        // once the count is known to cover the fixed part and to fit in the value's bytes.
        if (codeUnitsCount < kCodeHeaderUnits || 2 + 2 * int64_t(codeUnitsCount) > bytes ||
            codeHeaderUnits(header) > codeUnitsCount) {
            return kErrWrongType;
        }
        madeSandboxed = (header[0] & kCodeSandboxed) != 0;
        if (header[0] & kCodeDefine) {
            if (b != 0) return kErrTooManyArgin;
            if (a != -1 && a != 1) return kErrTooManyArgout;
            // With the header gone the frame gets no locals and no name table, and findSlotFrame
            // resolves variables in an enclosing frame.
            header = nullptr;
            a = 1;
        } else {
            Word* captured = nullptr;
            if (getInlineFunctionParts(ctx, b, nullptr, nullptr, &captured) == 0 && captured) {
                if (int rc = pushValueRecord(ctx, captured)) return rc;
                // The captured values were pushed on top and have to come first, so the b
                // arguments are rolled above them: [x y cap] becomes [cap x y]. They then count as
                // the first positional argument, both in the checks and in the nargin the frame
                // records.
                rollValues(ctx, b + 1, b);
                b += 1;
                capturedPushed = true;
            }
        }
    } else if (header != nullptr && (header[0] & kCodeDefine)) {
        // 2. A compiled expression function.
        if (b != 0) return kErrTooManyArgin;
        if (a > 1) return kErrTooManyArgout;
        if (a < 0) a = 1;
        // Marking the call as an expression makes withHeader false, so no arguments are bound and
        // no slots are made for it.
        expression = true;
    }

    // 3. Variables from a list.
    if (variablesFromList) {
        if (b != 0) return kErrIllegal;
        // The availability test comes first because there may be no value at depth 0 to look at.
        if (available < 1 || !isListLike(descriptorAt(ctx, 0))) return kErrWrongType;
    }

    const bool withHeader = header != nullptr && !expression;
    int16_t flags = withHeader ? header[0] : 0;
    const int64_t declaredIn = withHeader ? (header[2] > 0 ? header[2] : 0) : 0;
    const int64_t declaredOut = withHeader ? (header[3] > 0 ? header[3] : 0) : 0;
    const bool varargin = (flags & kCodeVarargin) != 0;
    const bool namedargin = (flags & kCodeNamedargin) != 0;
    const bool varargout = (flags & kCodeVarargout) != 0;
    int64_t e = 0;
    int64_t positional = b;

    // 4. Argument counts.
    if (withHeader) {
        for (int64_t depth = 0; depth < b; ++depth) {
            if (isMarker(descriptorAt(ctx, depth))) ++e;
        }
        // Each named argument takes two values. Five values with one marker among them are three
        // positional arguments and one named one.
        positional = b - 2 * e;
        // A refused call leaves the arguments as they came: the captured
        // values pushed above go again.
        auto refuse = [&](int code) {
            // The captured value is the lowest of the b arguments, at depth b - 1, so one value is
            // dropped beneath the others.
            if (capturedPushed) dropValues(ctx, b - 1, 1);
            return code;
        };
        // More markers than values to go with them, for example a lone marker: 1 - 2 = -1.
        if (positional < 0) return refuse(kErrIllegalNamedArg);
        // Normally a named argument fills one declared input, so it counts once. With namedargin
        // the named ones all go into the structure, which takes the last input, so only positional
        // ones count against the remaining inputs. Five values with two markers need three inputs
        // in the first case and one besides the structure in the second.
        if (!varargin && b - e - (namedargin ? e : 0) > declaredIn - (namedargin ? 1 : 0)) {
            return refuse(kErrTooManyArgin);
        }
        if (!varargout && a > declaredOut) return refuse(kErrTooManyArgout);
        declaredOutputs = declaredOut;
    }
    const int64_t receivedNargin = withHeader ? positional : b - 2 * e;

    // 5. Named arguments gathered into a structure.
    int64_t values = b;  // argument values on the stack above the callee
    if (withHeader && namedargin) {
        if (int rc = pushEmptyStruct(ctx)) return rc;
        // Walk the arguments from the top down. A pair (marker m, value v)
        // with j other values X between it and the structure S:
        // [m v X.. S] -> [X.. S m v] -> [X.. S v m] -> [X.. S v] -> [X.. S'].
        // The values below keep their depth, so the walk stays where it is.
        int64_t depth = 1;
        // The structure just pushed is at depth 0 and is not counted, so the walk starts at depth
        // 1 and ends after the b original values.
        int64_t remaining = b;
        while (remaining > 0) {
            if (remaining >= 2 && isMarker(descriptorAt(ctx, depth + 1))) {
                const int64_t nameId = descriptorAt(ctx, depth + 1)[2];
                rollValues(ctx, depth + 2, 2);
                rollValues(ctx, 2, 1);
                popValue(ctx);
                if (int rc = appendNamedElement(ctx, nameId)) return rc;
                remaining -= 2;
                values -= 2;
            } else {
                ++depth;
                --remaining;
            }
        }
        // The structure is now the last positional value. For the arguments p, marker, v the
        // values go from 3 to 1 and back up to 2: p and the structure.
        positional += 1;
        values += 1;
    }

    // 6. varargin: the surplus positional values packed into a list.
    bool emptyVarargin = false;
    if (withHeader && varargin) {
        // The position of varargin equals the number of plain inputs before it. For three declared
        // inputs ending in varargin, v is 2; five plain values leave k = 3, which are packed, and
        // values falls from 5 to 3.
        const int64_t v = declaredIn - 1 - (namedargin ? 1 : 0);  // varargin input
        const int64_t plain = positional - (namedargin ? 1 : 0);
        const int64_t k = plain - v;
        // With k at 0 an empty list is packed and pushed, since it lands exactly in the varargin
        // position.
        if (k >= 0) {
            if (namedargin) {
                rollValues(ctx, k + 1, k);  // the structure below the surplus
                if (int rc = packList(ctx, k, 0, nullptr, 0)) return rc;
                rollValues(ctx, 2, 1);      // the structure stays last
            } else {
                if (int rc = packList(ctx, k, 0, nullptr, 0)) return rc;
            }
            values += 1 - k;
            positional += 1 - k;
        } else {
            // Fewer values than plain inputs: a list pushed now would be bound to one of the
            // missing plain inputs, so the empty list is stored straight into its slot after
            // binding.
            emptyVarargin = true;
        }
    }
    if (variablesFromList) values = 1;

    // 7. Room for the frame.
    int64_t listCount = 0;
    int64_t embedded = 0;
    int64_t localCount = 0;
    if (variablesFromList) {
        Word* first = nullptr;
        getListItems(ctx, 0, &listCount, &first);
        // At least one embedded slot is reserved even for an empty list. The non-zero count is
        // what marks the frame as carrying its own names.
        embedded = listCount > 0 ? listCount : 1;
        localCount = listCount;
    } else if (withHeader) {
        localCount = header[1] > 0 ? header[1] : 0;
    }
    // An embedded variable takes five words: one slot word and 32 bytes of name. Three variables
    // add 15 words, first the three slots and then 96 bytes of names.
    const int64_t frameWords = embedded > 0 ? kFrameHeaderWords + 5 * embedded
                                            : kFrameHeaderWords + localCount;
    if (ctx->descriptorTop + frameWords >= ctx->descriptorCapacity) return kErrStackOverflow;

    // 8. The frame goes below the arguments (and the callee value).
    const int64_t moved = values + (calleeIsValue ? 1 : 0);
    const int64_t index = ctx->descriptorTop - 3 * moved;
    Word* base = ctx->descriptorBase;
    std::memmove(base + index + frameWords, base + index, size_t(3 * moved) * 8);
    Word* frame = base + index;
    // Clearing the whole frame also clears the embedded name area, so shorter names end in a zero
    // and unnamed list elements have an empty name.
    std::memset(frame, 0, size_t(frameWords) * 8);
    const int64_t callerIndex = ctx->frameIndex;
    frame[kFrameReturnKind] = returnPosition ? returnPosition->areaKind : 0;
    frame[kFrameReturnOffset] = returnPosition ? returnPosition->offset : 0;
    frame[kFrameCallerDistance] = index - callerIndex;
    frame[kFrameCalleeValueKept] = calleeIsValue ? 1 : 0;
    frame[kFrameLibraryContext] = libraryContext;
    frame[kFrameClassContext] = classContext;
    frame[kFrameLocalCount] = localCount;
    frame[kFrameNargout] = a >= 0 ? a : (declaredOutputs > 0 ? -1 : -2);
    frame[kFrameNargin] = receivedNargin;
    frame[kFramePlainOutputCount] = varargout ? declaredOut - 1 : (a > 0 ? a : 1);
    frame[kFrameEmbeddedNameCount] = embedded;
    frame[kFrameReenterBuiltin] = reenterBuiltin ? 1 : 0;
    frame[kFrameSandbox] =
        returnPosition && callerIndex >= 0 ? base[callerIndex + kFrameSandbox] : 0;
    // A function value made by sandboxed code runs sandboxed, whoever calls it.
    if (madeSandboxed && frame[kFrameSandbox] == 0) frame[kFrameSandbox] = kSandboxOn;
    frame[kFrameLine] = -1;
    // -2 marks a frame whose callee came as a value, -1 any other new frame.
    frame[kFrameFunctionIndex] = calleeIsValue ? -2 : -1;
    frame[kFrameNameTable] = embedded > 0 ? 0 : nameTableFor(ctx, header);
    Word* slots = frameSlots(frame);
    const int64_t slotCount = embedded > 0 ? embedded : localCount;
    for (int64_t i = 0; i < slotCount; ++i) slots[i] = -1;
    ctx->descriptorTop += frameWords;
    ctx->frameIndex = index;

    // Undo on a failure while binding: release what was bound, drop the
    // arguments left, keep the callee value, and remove the frame.
    auto fail = [&](int rc) {
        for (int64_t i = 0; i < slotCount; ++i) releaseSlot(ctx, &slots[i]);
        const int64_t keep = calleeIsValue ? 1 : 0;
        // This count includes the callee value, which is lowest, so above - keep values are
        // dropped from the top. Its descriptor then moves down to where the frame began; its data
        // words never moved, so the value is intact for the caller.
        const int64_t above = (ctx->descriptorTop - index - frameWords) / 3;
        if (above > keep) dropValues(ctx, 0, above - keep);
        if (keep) std::memmove(base + index, base + index + frameWords, 3 * 8);
        ctx->descriptorTop = index + 3 * keep;
        ctx->frameIndex = callerIndex;
        return rc;
    };

    // 9. Arguments into their slots, from the last one down.
    if (withHeader) {
        const CodeUnit* inputSlots = header + kCodeHeaderUnits;
        int64_t pos = positional;  // positional values still on the stack
        int64_t left = values;
        while (left > 0) {
            // With namedargin all markers have already gone into the structure, so pairs are
            // looked for only without it. The value is on top and its marker is one below.
            const bool named = !namedargin && left >= 2 && isMarker(descriptorAt(ctx, 1));
            int64_t slot = -1;
            // A marker on top has no value above it that it could name.
            if (isMarker(descriptorAt(ctx, 0))) return fail(kErrIllegalNamedArg);
            if (named) {
                const char* text = nullptr;
                int64_t length = 0;
                getNameText(ctx, descriptorAt(ctx, 1)[2], &text, &length);
                bool found = false;
                // The name is compared with those of the declared inputs only, so other locals
                // cannot be set from a call. A header without names gives null for each, and every
                // named argument is then unknown.
                for (int64_t i = 0; i < declaredIn && !found; ++i) {
                    const char* name = codeHeaderVariableName(header, inputSlots[i]);
                    if (name && inputSlots[i] >= 0 && nameMatches(name, text, length)) {
                        slot = inputSlots[i];
                        found = true;
                    }
                }
                if (!found) return fail(kErrUnknownNamedArg);
            } else {
                --pos;
                int64_t input = pos;
                // The structure goes to the last declared input even when plain inputs were
                // omitted. With three declared inputs and one plain argument, positional is 2: the
                // structure at pos 1 goes to input 2, the argument at pos 0 to input 0, and input
                // 1 stays unset.
                if (namedargin && pos == positional - 1) input = declaredIn - 1;
                slot = input < declaredIn ? inputSlots[input] : -1;
            }
            if (slot >= localCount) slot = -1;
            if (slot >= 0) {
                // This is how an input given both by name and by position is refused: whichever
                // comes second finds the slot taken.
                if (slots[slot] != -1) return fail(kErrNamedArgReassign);
                if (int rc = storeValue(ctx, 0, &slots[slot])) return fail(rc);
            }
            popValue(ctx);
            if (named) popValue(ctx);
            left -= named ? 2 : 1;
        }
        if (emptyVarargin) {
            int64_t input = declaredIn - 1 - (namedargin ? 1 : 0);
            int64_t slot = input >= 0 ? inputSlots[input] : -1;
            // The slot may already be set if a named argument used the name of this input; that
            // value is then kept.
            if (slot >= 0 && slot < localCount && slots[slot] == -1) {
                const Word emptyList[4] = {kFlagList, 0, kListPlain, 0};
                if (int rc = storeRecord(ctx, emptyList, &slots[slot])) return fail(rc);
            }
        }
    }

    // 10. Variables from the list's elements.
    if (variablesFromList) {
        Word* record = nullptr;
        int64_t count = 0;
        getListItems(ctx, 0, &count, &record);
        char* names = reinterpret_cast<char*>(slots + embedded);
        for (int64_t i = 0; i < count && i < listCount; ++i) {
            const char* text = nullptr;
            int64_t length = 0;
            // An element without a name id, or one whose name cannot be fetched, still becomes a
            // variable, with an empty name.
            if (record[3] != 0 && getNameText(ctx, record[3], &text, &length) == 0) {
                if (length > kMaxNameLength) length = kMaxNameLength;
                std::memcpy(names + 32 * i, text, size_t(length));
            }
            if (int rc = storeRecord(ctx, record, &slots[i])) return fail(rc);
            // Records follow each other without gaps, each four words plus its data. They are read
            // in place from the list on the stack, so the list is popped only after the loop.
            record += 4 + record[1];
        }
        popValue(ctx);
    }

    // 12. Debug state.
    frame = frameAt(ctx, index);
    frame[kFrameDebugState] = 0;
    if (callerIndex >= 0 && base[callerIndex + kFrameDebugState] == 3 &&
        (!withHeader || !(flags & kCodeHidden) || ctx->privateVisible)) {
        frame[kFrameDebugState] = 2;
    }
    if (withHeader && entryBreakpoint(ctx, header + codeHeaderUnits(header))) {
        frame[kFrameDebugState] = 2;
    }
    return 0;
}

}  // namespace

int enterFunction(EngineContext* ctx, const CodePosition* returnPosition, const CodeUnit* header,
                  int64_t libraryContext, int64_t classContext, int64_t nargout, int64_t nargin,
                  uint8_t calleeIsValue, uint8_t variablesFromList, uint8_t reenterBuiltin) {
    // The limit is the number of values on the stack, less the callee if it is one of them. With
    // descriptorTop 12 there are four values, so nargin may be 4, or 3 with a callee value.
    if (nargin < 0 || nargin > ctx->descriptorTop / 3 - (calleeIsValue ? 1 : 0)) return kErrIllegal;
    if (header != nullptr && !calleeIsValue && !variablesFromList) {
        const int rc = enterPlainFunction(ctx, returnPosition, header, libraryContext,
                                          classContext, nargout, nargin, reenterBuiltin);
        // Zero and the error codes are final. Only -1 goes on to the general path, which then
        // repeats the checks from the start.
        if (rc >= 0) return rc;
    }
    return enterAnyFunction(ctx, returnPosition, header, libraryContext, classContext, nargout,
                            nargin, calleeIsValue, variablesFromList, reenterBuiltin);
}

int returnFromFunction(EngineContext* ctx) {
    if (ctx->frameIndex < 0) {
        ctx->codePosition.areaKind = kAreaNone;
        return 0;
    }
    const int64_t index = ctx->frameIndex;
    Word* frame = frameAt(ctx, index);
    const int64_t c = frame[kFrameNargout];
    const int64_t p = frame[kFramePlainOutputCount];
    Word* slots = frameSlots(frame);
    const int64_t localCount = frame[kFrameLocalCount];

    // 1. Back to the caller's position.
    ctx->codePosition.areaKind = int32_t(frame[kFrameReturnKind]);
    ctx->codePosition.offset = frame[kFrameReturnOffset];
    ctx->codePosition.safeCodeActive = 0;
    if (ctx->codePosition.areaKind == kBaseFrameKind) ctx->codePosition.areaKind = kAreaNone;

    // 2. varargout.
    int64_t varargoutIndex = -1;
    int64_t varargoutCount = 0;
    // The varargout list is needed when more outputs are wanted than there are plain ones, or when
    // nargout was not given and there are no plain ones. It lies in slot p, right after the plain
    // outputs: with p = 2 and c = 4, slot 2 is read.
    if ((p < c || (c == -1 && p < 1)) && p >= 0 && p < localCount) {
        varargoutIndex = slotValueIndex(ctx, slots[p]);
        if (varargoutIndex >= 0) {
            const Word* record = ctx->heapBase + varargoutIndex;
            if (!isListLike(record)) return kErrVarargoutNotList;
            const Word* r = record + 4;
            const Word* end = r + record[1];
            while (r < end) {
                ++varargoutCount;
                r += 4 + r[1];
            }
        }
    }

    // 3. Which outputs are returned. The value records of the first few
    // are remembered for step 5: nothing in between changes the heap.
    constexpr int64_t kKnownOutputs = 8;
    int64_t known[kKnownOutputs];
    int64_t plainReturned = 0;
    int64_t listReturned = 0;
    if (c == -1) {
        if (p >= 1) {
            // With nargout not given an unset first output is no error; nothing is returned and
            // step 6 decides about void.
            if (localCount > 0 && (known[0] = slotValueIndex(ctx, slots[0])) >= 0) {
                plainReturned = 1;
            }
        } else if (varargoutCount > 0) {
            listReturned = 1;
        }
    } else if (c >= 0) {
        // With c = 4 and p = 2, two outputs come from slots 0 and 1 and two from the varargout
        // list, which must hold at least two elements. Here, unlike the case above, an unset plain
        // output is an error.
        plainReturned = c < p ? c : p;
        for (int64_t k = 0; k < plainReturned; ++k) {
            const int64_t value = k < localCount ? slotValueIndex(ctx, slots[k]) : -1;
            if (value < 0) return raiseErrorDetailed(ctx, kErrUndefVar, k, 0, -1, nullptr);
            if (k < kKnownOutputs) known[k] = value;
        }
        listReturned = c - plainReturned;
        if (varargoutCount < listReturned) return kErrNotEnoughVarargoutEl;
    }
    const int64_t returned = plainReturned + listReturned;

    // 4. The values above the locals go. The outputs are pushed above the
    // locals first and moved down onto the frame's place afterwards, so that
    // no slot word is overwritten before it is read.
    const int64_t localEnd = index + frameLocalWords(frame);
    if (localEnd < ctx->descriptorTop) {
        // Temporaries and a kept callee value go here, before the outputs are pushed, so that the
        // outputs' data words land where they can stay.
        ctx->dataTop -= dataWordsBetween(ctx, localEnd, ctx->descriptorTop);
        ctx->descriptorTop = localEnd;
    }
    const CodePosition back = ctx->codePosition;

    // 5. Outputs onto the stacks, the last first so that the first is on top.
    int rc = 0;
    if (returned > 0 && (index + 7 * returned >= ctx->descriptorCapacity ||
                         !descriptorRoom(ctx, returned))) {
        rc = kErrStackOverflow;
    }
    if (rc == 0 && listReturned > 0) {
        const Word* record = ctx->heapBase + varargoutIndex;
        // List elements differ in length, so each wanted one is reached by stepping from the first
        // record. They are pushed before the plain outputs because they come after them in the
        // output order and so belong deeper in the stack.
        for (int64_t want = listReturned - 1; want >= 0 && rc == 0; --want) {
            const Word* r = record + 4;
            for (int64_t k = 0; k < want; ++k) r += 4 + r[1];
            rc = dataRoom(ctx, r[1]) ? pushValueRecord(ctx, r) : kErrDataOverflow4;
        }
    }
    for (int64_t k = plainReturned - 1; k >= 0 && rc == 0; --k) {
        const Word* r =
            ctx->heapBase + (k < kKnownOutputs ? known[k] : slotValueIndex(ctx, slots[k]));
        const int64_t words = r[1];
        if (!dataRoom(ctx, words)) {
            rc = kErrDataOverflow4;
            break;
        }
        // pushValueRecord, whose room checks have just been made: the
        // descriptor room for all outputs above, the data room here.
        Word* to = ctx->dataBase + ctx->dataTop;
        if (words == 1) {
            to[0] = r[4];
        } else if (words > 0) {
            std::memmove(to, r + 4, size_t(words) * 8);
        }
        ctx->dataTop += words;
        Word* d = ctx->descriptorBase + ctx->descriptorTop;
        d[0] = r[0];
        d[1] = words;
        d[2] = r[2];
        ctx->descriptorTop += 3;
    }
    const int64_t pushed = (ctx->descriptorTop - localEnd) / 3;
    // Outputs already pushed are taken back on a failure, so the caller gets an error code and no
    // partial results.
    if (rc != 0 && pushed > 0) dropValues(ctx, 0, pushed);

    // The frame and its variables go; the outputs move down onto its place.
    const Word reenter = frame[kFrameReenterBuiltin];
    releaseFrameSlots(ctx, frame);
    const int64_t caller = callerFrameIndex(ctx, index);
    const int64_t kept = rc == 0 ? pushed : 0;
    if (kept == 1) {
        Word* to = ctx->descriptorBase + index;
        const Word* from = ctx->descriptorBase + localEnd;
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    } else if (kept > 0) {
        std::memmove(ctx->descriptorBase + index, ctx->descriptorBase + localEnd,
                     size_t(3 * kept) * 8);
    }
    // Only descriptors move; a frame has no words on the data stack. With index 30, localEnd 60
    // and two outputs, six words go from 60 to 30 and the top becomes 36.
    ctx->descriptorTop = index + 3 * kept;
    ctx->frameIndex = caller;
    if (rc != 0) return rc;

    // 6. A function called for its value yields void when it returns nothing
    // (not for a call whose results are discarded: nothing may be left on
    // the stack of the code it interrupted).
    if (reenter == kReenterDiscard) {
        if (kept > 0) dropValues(ctx, 0, kept);
        return 0;
    }
    // Void is pushed only for an ordinary call. A scheduled builtin is told the number of results
    // instead and must not find an extra value.
    if (returned == 0 && reenter == 0) {
        if (int v = pushVoid(ctx)) return v;
    }
    // 7. Re-entry of the builtin that scheduled the call.
    if (reenter == 1 && back.areaKind != kAreaNone) return reenterScheduledBuiltin(ctx, returned);
    return 0;
}

// Unlike returnFromFunction, this takes the results from the values left above the locals and not
// from the output slots. It suits frames whose code leaves its result on the stack, and it reports
// no missing outputs.
int leaveFrame(EngineContext* ctx) {
    if (ctx->frameIndex < 0) {
        ctx->codePosition.areaKind = kAreaNone;
        return 0;
    }
    const int64_t index = ctx->frameIndex;
    Word* frame = frameAt(ctx, index);
    ctx->codePosition.areaKind = int32_t(frame[kFrameReturnKind]);
    ctx->codePosition.offset = frame[kFrameReturnOffset];
    ctx->codePosition.safeCodeActive = 0;
    if (ctx->codePosition.areaKind == kBaseFrameKind) ctx->codePosition.areaKind = kAreaNone;

    const int64_t localEnd = index + frameLocalWords(frame);
    const int64_t count = localEnd < ctx->descriptorTop ? (ctx->descriptorTop - localEnd) / 3 : 0;
    const int64_t nargout = frame[kFrameNargout];
    // A negative nargout, -1 or -2, asks for one value. The number kept is then limited to what is
    // there.
    int64_t keep = nargout >= 0 ? nargout : 1;
    if (keep > count) keep = count;
    const Word reenter = frame[kFrameReenterBuiltin];
    if (reenter == kReenterDiscard) keep = 0;
    // The surplus lies beneath the results: with five values and nargout 2, three are dropped at
    // depth 2 and the top two remain.
    if (count > keep) dropValues(ctx, keep, count - keep);
    releaseFrameSlots(ctx, frame);
    const int64_t caller = callerFrameIndex(ctx, index);
    if (keep > 0) {
        // After the drop the kept values end at descriptorTop, so they are copied from there. The
        // caller's index was read beforehand because this overwrites the frame.
        std::memmove(ctx->descriptorBase + index, ctx->descriptorBase + ctx->descriptorTop - 3 * keep,
                     size_t(3 * keep) * 8);
    }
    ctx->descriptorTop = index + 3 * keep;
    ctx->frameIndex = caller;
    if (reenter == 1 && ctx->codePosition.areaKind != kAreaNone) {
        return reenterScheduledBuiltin(ctx, keep);
    }
    return 0;
}

int unwindFrames(EngineContext* ctx, int64_t target) {
    // Target 0 removes all frames down to the base frame and ends execution. Target -1 stops at a
    // frame with a resume position, and a positive target removes the frames at or above that
    // index. In those two cases the code position is left for the caller to set.
    if (target == 0) ctx->codePosition.areaKind = kAreaNone;
    while (ctx->frameIndex >= 0) {
        const int64_t index = ctx->frameIndex;
        const Word* frame = frameAt(ctx, index);
        if (frame[kFrameReturnKind] == kBaseFrameKind) break;
        if (target == -1 && frame[kFrameResumeKind] != 0) break;
        // With target 40, frames at 60 and 40 are discarded and one at 12 stays.
        if (target > 0 && index < target) break;
        discardFrame(ctx, index);
    }
    return 0;
}

bool findErrorHandler(EngineContext* ctx, uint8_t securityError, CodePosition* target) {
    // Find the frame that handles the error without changing anything.
    int64_t index = ctx->frameIndex;
    while (index >= 0) {
        const Word* frame = frameAt(ctx, index);
        if (frame[kFrameReturnKind] == kBaseFrameKind) break;
        // A security error passes over catches in sandboxed frames, so sandboxed code cannot
        // handle it itself.
        if (frame[kFrameCatchKind] != 0 && (!securityError || frame[kFrameSandbox] == 0)) break;
        // A zero return kind, as written when a function is entered without a return position,
        // bounds the search: callers beyond it are not considered. The frame's own catch has been
        // tested on the line before, so it can still handle the error.
        if (frame[kFrameReturnKind] == 0) break;
        index = callerFrameIndex(ctx, index);
    }
    if (index < 0) return false;
    const Word* found = frameAt(ctx, index);
    // The loop also stops at the base frame and at frames without a return position, so the
    // conditions are tested again before the frame counts as a handler.
    if (found[kFrameCatchKind] == 0) return false;
    if (securityError && found[kFrameSandbox] != 0) return false;
    // A null target makes this a pure query: the stack and the frames stay unchanged.
    if (target == nullptr) return true;

    // Leave the frames above it, then drop its values above the try's.
    while (ctx->frameIndex > index) discardFrame(ctx, ctx->frameIndex);
    Word* frame = frameAt(ctx, index);
    const int64_t localEnd = index + frameLocalWords(frame);
    const int64_t count = localEnd < ctx->descriptorTop ? (ctx->descriptorTop - localEnd) / 3 : 0;
    // The catch depth does not include a kept callee value, so that is added. With depth 2, a kept
    // callee and six values present, three stay and the top three are dropped.
    int64_t keep = frame[kFrameCatchDepth] + frame[kFrameCalleeValueKept];
    if (keep < 0) keep = 0;
    if (count > keep) dropValues(ctx, 0, count - keep);
    target->areaKind = int32_t(frame[kFrameCatchKind]);
    target->offset = frame[kFrameCatchOffset];
    target->safeCodeActive = 0;
    return true;
}

int64_t getFrameValueCount(EngineContext* ctx) {
    if (ctx->frameIndex < 0) return 0;
    const Word* frame = currentFrame(ctx);
    // A callee value kept above the locals is included in this count.
    int64_t words = ctx->descriptorTop - ctx->frameIndex - frameLocalWords(frame);
    return words > 0 ? words / 3 : 0;
}

void getStackDepth(EngineContext* ctx, int64_t* outDepth) {
    // The depth is in descriptor words and includes the frames, so it is not a number of values.
    if (outDepth) *outDepth = ctx->descriptorTop;
}

bool isInFunction(EngineContext* ctx) {
    int64_t index = ctx->frameIndex;
    while (index >= 0) {
        const Word* frame = frameAt(ctx, index);
        if (frame[kFrameReturnKind] == kBaseFrameKind) break;
        if (frame[kFrameLocalCount] > 0) return true;
        index = callerFrameIndex(ctx, index);
    }
    // No frame with locals was met. The answer is then no only if a base frame lies at the bottom
    // of the stack; without one, the code counts as running inside a function.
    return !(ctx->descriptorTop > 0 && ctx->descriptorBase[0] == kBaseFrameKind);
}

const char* getLocalVariableName(EngineContext* ctx, int64_t slot) {
    int64_t index = findSlotFrame(ctx);
    if (index < 0 || slot < 0) return nullptr;
    const Word* frame = frameAt(ctx, index);
    const Word table = frame[kFrameNameTable];
    // Reads the encoding made by nameTableFor. The header's names carry no count here, so for
    // these two cases the caller must pass a slot within the frame's locals.
    if (table > 0) {
        const char* names = reinterpret_cast<const char*>(ctx->codeBase + table);
        return names + 32 * slot;
    }
    if (table < -1) {
        // The table word is negative, so subtracting it moves forward: -40 gives the address 40
        // bytes into the data stack.
        const char* names = reinterpret_cast<const char*>(ctx->dataBase) - table;
        return names + 32 * slot;
    }
    if (table == 0) {
        const int64_t capacity = frame[kFrameEmbeddedNameCount];
        if (slot >= capacity) return nullptr;
        // Embedded names start after the slot words, and the number of slots is the embedded
        // count, not the local count, which may be 0 for an empty list.
        return reinterpret_cast<const char*>(frame + kFrameHeaderWords + capacity) + 32 * slot;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Code positions

void setStaticCodeArea(const CodeUnit* start) { gStaticCodeArea = start; }
const CodeUnit* getStaticCodeArea() { return gStaticCodeArea; }

const CodeUnit* codePointer(EngineContext* ctx, int32_t areaKind, int64_t offset) {
    // Offsets are in bytes while code units are two bytes wide, so an odd offset can never be a
    // position.
    if (offset < 0 || (offset & 1)) return nullptr;
    const uint8_t* base = nullptr;
    int64_t limit = 0;
    switch (areaKind) {
    case kAreaCode:
        base = reinterpret_cast<const uint8_t*>(ctx->codeBase);
        limit = ctx->codeCapacity * 2;
        break;
    case kAreaData:
        base = reinterpret_cast<const uint8_t*>(ctx->dataBase);
        limit = ctx->dataCapacity * 8;
        break;
    case kAreaHeap:
        base = reinterpret_cast<const uint8_t*>(ctx->heapBase);
        limit = ctx->heapWords * 8;
        break;
    case kAreaStatic:
        if (gStaticCodeArea == nullptr) return nullptr;
        // The static area has no recorded length, so only the sign and evenness of the offset are
        // checked for it.
        return reinterpret_cast<const CodeUnit*>(
            reinterpret_cast<const uint8_t*>(gStaticCodeArea) + offset);
    default:
        return nullptr;
    }
    if (offset >= limit) return nullptr;
    return reinterpret_cast<const CodeUnit*>(base + offset);
}

const CodeUnit* getCodePosition(EngineContext* ctx) {
    const int64_t offset = ctx->codePosition.offset;
    if (ctx->codePosition.areaKind == kAreaCode) {
        // codePointer for code memory, the usual case.
        if (offset < 0 || (offset & 1) || offset >= ctx->codeCapacity * 2) return nullptr;
        return reinterpret_cast<const CodeUnit*>(reinterpret_cast<const uint8_t*>(ctx->codeBase) +
                                                 offset);
    }
    return codePointer(ctx, ctx->codePosition.areaKind, offset);
}

void setCodePosition(EngineContext* ctx, const CodeUnit* pointer) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pointer);
    const uint8_t* base = nullptr;
    // The area kind must already be right, and the pointer must lie in that area; only the offset
    // is computed. The offset is not checked against the area's size here, but codePointer does so
    // for the sized areas when the position is read.
    switch (ctx->codePosition.areaKind) {
    case kAreaCode: base = reinterpret_cast<const uint8_t*>(ctx->codeBase); break;
    case kAreaData: base = reinterpret_cast<const uint8_t*>(ctx->dataBase); break;
    case kAreaHeap: base = reinterpret_cast<const uint8_t*>(ctx->heapBase); break;
    case kAreaStatic: base = reinterpret_cast<const uint8_t*>(gStaticCodeArea); break;
    default: return;
    }
    if (base == nullptr || p == nullptr) return;
    ctx->codePosition.offset = int64_t(reinterpret_cast<uintptr_t>(p) -
                                       reinterpret_cast<uintptr_t>(base));
}

void saveCodePosition(EngineContext* ctx, CodePosition* out) {
    if (out) *out = ctx->codePosition;
}

void restoreCodePosition(EngineContext* ctx, const CodePosition* position) {
    if (position == nullptr) return;
    ctx->codePosition.areaKind = position->areaKind;
    ctx->codePosition.offset = position->offset;
    // The flag is cleared and not taken from the saved position, although saveCodePosition copies
    // it.
    ctx->codePosition.safeCodeActive = 0;
}

// ---------------------------------------------------------------------------
// Abort polling

void runAbortHooks(EngineContext* ctx) {
    const BuiltinRecord* last = nullptr;
    for (;;) {
        // Find the record after `last` (from the start when none was called).
        bool passedLast = last == nullptr;
        bool lastFound = last == nullptr;
        const BuiltinRecord* next = nullptr;
        for (int64_t t = 0; t < ctx->tableCount && next == nullptr; ++t) {
            const RegisteredTable& table = ctx->tableList[t];
            for (int64_t i = 0; i < table.recordCount; ++i) {
                const BuiltinRecord* r = &table.table[i];
                if (!passedLast) {
                    if (r == last) {
                        passedLast = true;
                        lastFound = true;
                    }
                    continue;
                }
                if (r->function != nullptr && std::strncmp(r->name, "+onabort", 32) == 0) {
                    next = r;
                    break;
                }
            }
        }
        if (!lastFound || next == nullptr) return;
        // A record without data of its own gets the context's default hook data.
        intptr_t data = next->data != 0 ? next->data : ctx->defaultHookData;
        reinterpret_cast<AbortHookFn>(next->function)(ctx, data);
        last = next;
    }
}

int checkAbort(EngineContext* ctx) {
    // Resetting the toggle makes the next positive pollAbort under interrupt debugging answer 0
    // first.
    ctx->interruptToggle = 0;
    if (ctx->abortCallback == nullptr || !ctx->abortCallback(ctx, ctx->abortData)) {
        return kRunSuspended;
    }
    runAbortHooks(ctx);
    if (!ctx->interruptDebugging) return kRunHalted;
    // State 2 is set on the current frame, the same value that a breakpoint on entry gives a new
    // frame.
    if (ctx->frameIndex >= 0) currentFrame(ctx)[kFrameDebugState] = 2;
    return kRunDebug;
}

int pollAbort(EngineContext* ctx) {
    if (ctx->abortCallback == nullptr || !ctx->abortCallback(ctx, ctx->abortData)) return 0;
    runAbortHooks(ctx);
    if (!ctx->interruptDebugging) return 1;
    // Under interrupt debugging positive polls alternate: the first answers 0 and sets the toggle,
    // the second answers 1 and clears it. The abort hooks run on both.
    int answer = ctx->interruptToggle ? 1 : 0;
    ctx->interruptToggle = uint8_t(!ctx->interruptToggle);
    return answer;
}

}  // namespace zem
