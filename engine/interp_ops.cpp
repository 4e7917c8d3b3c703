// Instructions of the interpreter that work on the value stacks only:
// literals, stack and list operations, variables, error statements,
// conversions and the builtin-like opcodes.

#include <cstring>

#include "builtins/core/concat.h"
#include "builtins/core/core.h"
#include "builtins/core/funvalues.h"
#include "builtins/core/ranges.h"
#include "builtins/io/display.h"
#include "builtins/io/fd.h"
#include "builtins/io/io_module.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/index.h"
#include "engine/inline_ops.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"

namespace zem {

namespace {

// Word 2 means a list kind only if the list flag stands alone among these six, so a descriptor
// that also carries one of the others is not a sequence, whatever its third word holds.
inline bool isSequence(const Word* d) {
    return (d[0] & (kFlagTyped | kFlagList | kFlagVarRef | kFlagVoid | kFlagNamedArg |
                    kFlagResume)) == kFlagList &&
           d[2] == kListSequence;
}

// The literal sits among code units, at an address that need not be aligned for a double, so its 8
// bytes are copied rather than read through a cast pointer.
double readDouble(const CodeUnit* p) {
    double x = 0;
    std::memcpy(&x, p, 8);
    return x;
}

// A 1-by-1 integer value.
int pushIntegerScalar(EngineContext* ctx, int64_t width, uint8_t isUnsigned, uint64_t bits) {
    const int64_t dims[2] = {1, 1};
    void* data = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, dims, width, isUnsigned, &data)) return rc;
    // Only the low width bytes of bits are stored, so callers may pass a sign-extended value: with
    // width 2, the 64-bit pattern of -2 stores the bytes FE FF, which is -2 as an int16.
    std::memcpy(data, &bits, size_t(width));  // little-endian: the low bytes
    return 0;
}

int pushSingleScalar(EngineContext* ctx, double re, double im, bool complex) {
    const int64_t dims[2] = {1, 1};
    float* real = nullptr;
    float* imag = nullptr;
    // A null address for the imaginary part asks for a real array, so imag stays null unless
    // complex is set.
    if (int rc = pushNewSingleArray(ctx, 2, dims, &real, complex ? &imag : nullptr)) return rc;
    real[0] = float(re);
    if (complex && imag) imag[0] = float(im);
    return 0;
}

// nargin / nargout of the current frame.
int pushFrameCount(EngineContext* ctx, FrameWord word) {
    const Word* frame = currentFrame(ctx);
    Word n = frame ? frame[word] : 0;
    // A negative count in the frame reads as 0, and so does a missing frame.
    return pushRealScalar(ctx, n < 0 ? 0.0 : double(n));
}

// 32-byte name i of a frame's variable table; null when it has none there.
const char* frameVariableName(EngineContext* ctx, const Word* frame, int64_t i) {
    // A positive table word counts elements of codeBase, while 32 * i counts bytes because it is
    // added after the cast: name 2 starts 64 bytes into the table.
    const Word table = frame[kFrameNameTable];
    if (table > 0) return reinterpret_cast<const char*>(ctx->codeBase + table) + 32 * i;
    // With table word 0 the names are in the frame itself, behind the header and one word for each
    // embedded name.
    if (table == 0 && frame[kFrameEmbeddedNameCount] > i) {
        return reinterpret_cast<const char*>(frame + kFrameHeaderWords +
                                             frame[kFrameEmbeddedNameCount]) +
               32 * i;
    }
    return nullptr;  // names on the data stack, or none
}

// var2struct: the current function's set variables as a structure.
int variablesToStruct(EngineContext* ctx) {
    // The empty structure goes on the stack before the frame search, so each early return of 0
    // below still leaves a result.
    if (int rc = pushEmptyStruct(ctx)) return rc;
    int64_t index = ctx->frameIndex;
    // Frames without local variables and without a function are passed over towards their callers,
    // so the variables come from the nearest frame that has either.
    while (index >= 0) {
        const Word* frame = frameAt(ctx, index);
        if (frame[kFrameLocalCount] > 0 || frame[kFrameFunctionIndex] != -1) break;
        index = callerFrameIndex(ctx, index);
    }
    if (index < 0) return 0;
    const Word* frame = frameAt(ctx, index);
    const int64_t count = frame[kFrameLocalCount];
    // Without variables, or with a name table word below -1, the structure stays empty.
    if (count <= 0 || frame[kFrameNameTable] < -1) return 0;
    for (int64_t i = 0; i < count; ++i) {
        // The frame's words may not move while values are pushed: the frame
        // lies below the descriptor top.
        Word slot = frameAt(ctx, index)[kFrameHeaderWords + i];
        // A slot below 1 holds no heap offset: the variable is unset and gets no field.
        if (slot < 1) continue;
        const Word* block = ctx->heapBase + slot;
        if (isBindingRecord(ctx, slot)) {
            // This slot leads to a function entry instead of a value: word 2 after the 4-word
            // header selects the entry, and the entry's code word is then taken as the heap offset
            // of the record to copy.
            const FunctionEntry* entry = getFunctionEntry(ctx, block[4 + 2]);
            if (entry == nullptr || entry->code < 1) continue;
            block = ctx->heapBase + entry->code;
        }
        const char* name = frameVariableName(ctx, frameAt(ctx, index), i);
        if (name == nullptr) return 0;
        // A name that fills its whole field may have no terminating zero, so the scan also stops
        // at kMaxNameLength.
        int64_t length = 0;
        while (length < kMaxNameLength && name[length] != '\0') ++length;
        if (length == 0) continue;
        int64_t nameId = 0;
        if (int rc = internName(ctx, name, length, kMaxNameLength, &nameId)) return rc;
        if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
        // The value needs block[1] data words, and appendNamedElement then puts a 4-word record
        // header before them; both are checked at once, before the push.
        if (!dataRoom(ctx, block[1] + 4)) return kErrDataOverflow;
        if (int rc = pushValueRecord(ctx, block)) return rc;
        if (int rc = appendNamedElement(ctx, nameId)) return rc;
    }
    return 0;
}

int notSupported() { return kErrNotSupported; }

// Library of the running frame (the base library without a frame).
int64_t frameLibrary(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    return frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
}

}  // namespace

// Inside a frame only that frame's values count, and opcodes check their operands against this
// number so that they do not reach into the caller's values. Without a frame the whole stack
// counts, three words per descriptor: a top of 12 gives 4.
int64_t stackValueCount(EngineContext* ctx) {
    return ctx->frameIndex >= 0 ? getFrameValueCount(ctx) : ctx->descriptorTop / 3;
}

// Works from the top value down and replaces each list sequence among the top n values by its
// elements, keeping the order. For a, seq(x, y), b with b on top, the result is a, x, y, b and the
// count is 4. Expanded values are stepped over, so a sequence nested in one stays as it is. An
// empty sequence just disappears.
int expandValueSequences(EngineContext* ctx, int64_t n, int64_t* outCount) {
    int64_t total = 0;
    int64_t depth = 0;  // depth of the value examined, counting expanded ones
    for (int64_t k = 0; k < n; ++k) {
        if (!isSequence(descriptorAt(ctx, depth))) {
            ++depth;
            ++total;
            continue;
        }
        // Bring it to the top, expand it, and put its values back in place.
        rollValues(ctx, depth + 1, 1);
        int64_t m = 0;
        if (int rc = expandList(ctx, &m)) {
            // The failed sequence is still on top; rolling the same depth + 1 values by depth
            // completes the rotation and restores the order the caller had.
            rollValues(ctx, depth + 1, depth);
            return rc;
        }
        // The depth values that were above the sequence now lie below its m elements. Rolling them
        // back to the top keeps the depths already examined valid.
        if (depth > 0) rollValues(ctx, depth + m, depth);
        depth += m;
        total += m;
    }
    if (outCount) *outCount = total;
    return 0;
}

// Runs one instruction and answers 0 or an error code. The next position is set before the switch,
// so a case that does not branch needs no work of its own; the index opcodes and eval receive or
// replace it.
int runStackOpcode(EngineContext* ctx, const CodeUnit* ip, const CodeUnit** outNext) {
    const CodeUnit op = ip[0];
    // The first two operands are fetched ahead for all opcodes; cases with wider or no operands
    // ignore these and read from ip themselves.
    const int64_t o1 = ip[1];
    const int64_t o2 = ip[2];
    // The operand kind decides the length: no operands take 1 unit, short ones 1 plus their number
    // (2 operands lead to ip + 3), and other kinds are measured from the instruction itself.
    const OpcodeInfo& info = kOpcodeInfo[op];
    *outNext = ip + (info.kind == kOperandNone    ? 1
                     : info.kind == kOperandShort ? 1 + info.count
                                                  : getInstructionLength(ip));
    switch (op) {
    // ---- literals --------------------------------------------------------
    case kOpPushj: return pushComplexScalar(ctx, 0.0, 1.0);
    case kOpPushpi: return pushRealScalar(ctx, 3.14159265358979323846);
    case kOpPushgoldenratio: return pushRealScalar(ctx, 1.61803398874989484820);
    case kOpNull: return pushNull(ctx);
    case kOpPushrealint: return pushRealScalar(ctx, double(o1));
    case kOpPushintimag: return pushComplexScalar(ctx, 0.0, double(o1));
    case kOpPushreal: return pushRealScalar(ctx, readDouble(ip + 1));
    case kOpPushimag: return pushComplexScalar(ctx, 0.0, readDouble(ip + 1));
    // The code holds single literals as doubles too; they are rounded to single only when pushed.
    case kOpPushsinglereal: return pushSingleScalar(ctx, readDouble(ip + 1), 0, false);
    case kOpPushsingleimag: return pushSingleScalar(ctx, 0, readDouble(ip + 1), true);
    // The operand's low byte is read as signed: 0xFE becomes -2 and not 254.
    case kOpPushint8: return pushIntegerScalar(ctx, 1, 0, uint64_t(int64_t(int8_t(o1 & 0xFF))));
    case kOpPushint16: return pushIntegerScalar(ctx, 2, 0, uint64_t(o1));
    case kOpPushint32: return pushIntegerScalar(ctx, 4, 0, uint64_t(o1));
    case kOpPushuint8: return pushIntegerScalar(ctx, 1, 1, uint64_t(o1) & 0xFF);
    case kOpPushuint16: return pushIntegerScalar(ctx, 2, 1, uint64_t(o1) & 0xFFFF);
    case kOpPushuint32: return pushIntegerScalar(ctx, 4, 1, uint64_t(o1));
    case kOpPushint32wide:
    case kOpPushuint32wide: {
        // The low half comes first. Casting each unit to 16 unsigned bits keeps a sign bit in the
        // low half from flooding the high half: 0x5678 followed by 0x1234 gives 0x12345678.
        const uint64_t bits = uint64_t(uint16_t(ip[1])) | (uint64_t(uint16_t(ip[2])) << 16);
        return pushIntegerScalar(ctx, 4, op == kOpPushuint32wide, bits);
    }
    case kOpPushint64: return pushIntegerScalar(ctx, 8, 0, uint64_t(o1));
    case kOpPushuint64: return pushIntegerScalar(ctx, 8, 1, uint64_t(o1));
    case kOpPushint64wide:
    case kOpPushuint64wide: {
        uint64_t bits = 0;
        std::memcpy(&bits, ip + 1, 8);
        return pushIntegerScalar(ctx, 8, op == kOpPushuint64wide, bits);
    }
    case kOpPushstring:
        // kOpInfo passes -1 to pushCString in place of a length, so a negative operand must not
        // get through as if it were one.
        if (o1 < 0) return kErrIllegal;
        return pushCString(ctx, o1, reinterpret_cast<const char*>(ip + 2));
    case kOpPushwstring:
        if (o1 < 0) return kErrIllegal;
        return pushWideString(ctx, o1, reinterpret_cast<const uint16_t*>(ip + 2));
    case kOpPushuint8array: {
        // The length takes two units, low half first, so the bytes start at ip + 3.
        const int32_t n = int32_t(uint32_t(uint16_t(ip[1])) | (uint32_t(uint16_t(ip[2])) << 16));
        // A zero or negative length gives a 1-by-0 array, and the copy below is skipped.
        const int64_t dims[2] = {1, n > 0 ? n : 0};
        void* data = nullptr;
        if (int rc = pushIntegerArray(ctx, 2, dims, 1, 1, &data)) return rc;
        if (n > 0) std::memcpy(data, ip + 3, size_t(n));
        return 0;
    }
    case kOpPushvoid: return pushVoid(ctx);
    case kOpPushkey: return pushNamedArgMarker(ctx, o1);
    case kOpDispstring:
        if (o1 > 0) writeToFd(ctx, kFdStdout, reinterpret_cast<const char*>(ip + 2), o1);
        return 0;
    case kOpDispwstring:
        // The operand counts 16-bit characters while writeToFd takes bytes: 3 characters write 6
        // bytes.
        if (o1 > 0) writeToFd(ctx, kFdStdout, reinterpret_cast<const char*>(ip + 2), 2 * o1);
        return 0;
    case kOpPushemptya: return pushEmptyMatrix(ctx);
    case kOpPushintrange: return pushintrange(ctx, double(o1), double(o2), double(ip[3]), 0);
    case kOpInfo: return pushCString(ctx, -1, getEngineVersion());

    // ---- stack -------------------------------------------------------------
    case kOpPickn:
        // o1 is how far down the group starts and o2 how many values it has, so o1 must be at
        // least o2. With o1 = 3 and o2 = 2, two values are duplicated and the top one is left out.
        if (o2 < 0 || o1 < o2 || o1 > stackValueCount(ctx)) return kErrIllegal;
        return duplicateValues(ctx, o1 - o2, o2);
    case kOpRolln:
        if (o1 < 0 || o1 > stackValueCount(ctx)) return kErrIllegal;
        rollValues(ctx, o1, o2);
        return 0;

    // ---- lists ---------------------------------------------------------------
    case kOpHorzcat:
    case kOpMakelist: {
        // The check applies to the operand, before expansion; n can end up larger or smaller than
        // o1 when sequences are among the values.
        if (o1 < 0 || o1 > stackValueCount(ctx)) return kErrIllegal;
        int64_t n = 0;
        if (int rc = expandValueSequences(ctx, o1, &n)) return rc;
        // The last argument of horzcat is the dimension: 2 here, 1 for kOpVertcat.
        return op == kOpHorzcat ? horzcat(ctx, n, 2) : makelist(ctx, n);
    }
    case kOpVertcat: return horzcat(ctx, o1, 1);
    case kOpCat: return horzcat(ctx, o1, -1);
    // The value on top joins the list just below it; the arguments say one value, append, no name.
    case kOpAddtolist: return packList(ctx, 1, 1, nullptr, 0);
    case kOpList2num: {
        int64_t n = 0;
        if (int rc = expandList(ctx, &n)) return rc;
        return horzcat(ctx, n, 2);
    }

    // ---- variables -----------------------------------------------------------
    case kOpGlobal: {
        const Word* frame = currentFrame(ctx);
        // Sandboxed code is refused before anything is declared.
        if (frame && frame[kFrameSandbox] != 0) return kErrSecViolationGlobal;
        // The owner is the running function only when the second operand asks for it and there is
        // a frame; otherwise it is -1.
        const int64_t owner = o2 != 0 && frame ? frame[kFrameFunctionIndex] : -1;
        return declareGlobal(ctx, o1, owner);
    }
    case kOpClear: return clearVariables(ctx, o1);
    case kOpGetvar: return getVariable(ctx, o1);
    case kOpSetvar: return setVariable(ctx, o1);
    case kOpInc: return increment(ctx, o1, 1.0);
    case kOpDec: return increment(ctx, o1, -1.0);
    case kOpClearop: clearVariable(ctx, o1); return 0;
    case kOpPushvarrefget: return pushVariableReference(ctx, o1, 0);
    case kOpPushvarrefset: return pushVariableReference(ctx, o1, 1);
    case kOpSetvarfromref: return setFromReference(ctx);
    case kOpIsdefined: return isVariableDefined(ctx, o1);
    case kOpShowvar: return showVariable(ctx, o1);
    case kOpSetshowvar: return setAndShowVariable(ctx, o1);
    case kOpShowwithvarname: return showWithVarName(ctx, o1);
    case kOpSubsref:
    case kOpSubsasgn:
    case kOpExtractfield:
    case kOpExtractindfield:
    case kOpExtractmat:
    case kOpExtractlistel:
    case kOpExtractstructarrayel:
    case kOpExtractstructarrayelind:
    case kOpGetexprbeg:
    case kOpGetexprend:
    case kOpGetexprmatrixrow:
    case kOpGetexprmatrixcol:
    case kOpGetvarindfromref:
    case kOpSetvarindfromref:
        // The index opcodes get the whole instruction and outNext, so they can decode their own
        // operands and change where execution goes on.
        return runIndexOpcode(ctx, ip, outNext);
    case kOpNargin:
    case kOpNargout: {
        // A zero operand asks about the running frame. Any other value asks about the function
        // value on top of the stack.
        if (o1 == 0) return pushFrameCount(ctx, op == kOpNargin ? kFrameNargin : kFrameNargout);
        const Word* frame = currentFrame(ctx);
        const int64_t library = frame && frame[kFrameLibraryContext] > 0
                                    ? frame[kFrameLibraryContext]
                                    : 0;
        int64_t nin = 0, nout = 0;
        if (int rc = getCallableArity(ctx, 0, 0, library, &nin, &nout)) return rc;
        // The function value is popped only after its arity is known, and the count takes its
        // place; on an error it stays on the stack.
        popValue(ctx);
        return pushRealScalar(ctx, double(op == kOpNargin ? nin : nout));
    }
    case kOpVar2struct: return variablesToStruct(ctx);

    // ---- error statements ------------------------------------------------
    case kOpError: return errorOrWarning(ctx, o1, 0);
    case kOpWarning: return errorOrWarning(ctx, o1, 1);
    case kOpRethrow: return rethrowError(ctx, o1);
    case kOpLasterr: return pushLastError(ctx, o1, 'l');
    case kOpLasterror: return pushLastError(ctx, 1, 'L');
    case kOpPushcaughterror: return pushLastError(ctx, 1, 'M');
    case kOpAssert: {
        // The condition is the deepest of the o1 values, at depth o1 - 1, with the message and its
        // arguments above it.
        if (o1 < 1 || o1 > stackValueCount(ctx)) return kErrIllegal;
        uint8_t truth = 0;
        if (int rc = getTruthValue(ctx, o1 - 1, &truth)) return rc;
        if (truth) {
            dropValues(ctx, 0, o1);
            return 0;
        }
        if (o1 == 1) return kErrAssert;
        // The message arguments alone go to the error call, one fewer than o1, so the condition is
        // still on the stack and has to be popped when nothing is raised.
        int rc = errorOrWarning(ctx, o1 - 1, 0);
        if (rc == 0) popValue(ctx);  // an empty message raises nothing
        return rc;
    }

    // ---- conversions (overloadable: 46 becomes 47) -----------------------
    case kOpReal:
    case kOpDouble:
    case kOpSingle:
    case kOpInt8:
    case kOpInt16:
    case kOpInt32:
    case kOpUint8:
    case kOpUint16:
    case kOpUint32:
    case kOpInt64:
    case kOpUint64: {
        // Both tables are indexed by op - kOpInt8, so these eight opcodes must stay consecutive
        // and in this order. For kOpUint16, k is 4, which gives width 2 and unsigned.
        static const int8_t widths[] = {1, 2, 4, 1, 2, 4, 8, 8};
        static const uint8_t unsignedFlags[] = {0, 0, 0, 1, 1, 1, 0, 1};
        int rc = 0;
        if (op == kOpReal) {
            rc = makeTopReal(ctx);
        } else if (op == kOpDouble || op == kOpSingle) {
            rc = convertToFloat(ctx, 0, op == kOpSingle ? 1 : 0, nullptr);
        } else {
            const int k = op - kOpInt8;
            rc = convertToInteger(ctx, 0, widths[k], unsignedFlags[k], 0);
        }
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }

    // ---- arithmetic and comparisons ----------------------------------------
    case kOpPlus: return applyElementwiseOperator(ctx, '+');
    case kOpMinus: return applyElementwiseOperator(ctx, '-');
    case kOpTimes: return applyElementwiseOperator(ctx, '*');
    case kOpRdivide: return applyElementwiseOperator(ctx, '/');
    case kOpLdivide: return applyElementwiseOperator(ctx, '\\');
    case kOpRem: return applyElementwiseOperator(ctx, '%');
    case kOpMod: return applyElementwiseOperator(ctx, 'o');
    case kOpPower: return applyElementwiseOperator(ctx, '^');
    case kOpRealpow: return applyElementwiseOperator(ctx, 'r');
    case kOpEq: return eq(ctx, '=');
    case kOpNe: return eq(ctx, '~');
    case kOpLt: return eq(ctx, '<');
    case kOpGt: return eq(ctx, '>');
    case kOpLe: return eq(ctx, 'L');
    case kOpGe: return eq(ctx, 'G');
    case kOpUminus: return uminus(ctx);
    case kOpUplus: return uplus(ctx);

    // ---- function values that need the instruction itself -----------------
    case kOpStr2funincontext: {
        // A negative operand selects library 0, the base library.
        const int rc = str2fun(ctx, o1 < 0 ? 0 : o1);
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    case kOpEval: {
        // The string's code returns to the instruction after eval and runs
        // from its own first instruction.
        setCodePosition(ctx, *outNext);
        const int rc = eval(ctx, frameLibrary(ctx), o1);
        // After a successful eval the stored code position is the start of the new code, and
        // execution goes there. On an error, or without a position, outNext still points behind
        // the eval instruction.
        if (rc == 0) {
            if (const CodeUnit* start = getCodePosition(ctx)) *outNext = start;
        }
        return rc;
    }

    default: {
        // The other builtin-like opcodes go to the handler their module
        // installed.
        const InlineOpFn fn = inlineOpHandler(op);
        int64_t nargin = 0;
        int64_t nargout = 0;
        // An opcode without an installed handler and one whose argument counts cannot be decoded
        // end in the same error.
        if (fn == nullptr || !decodeInlineCounts(ip, &nargin, &nargout)) return notSupported();
        // The I/O opcodes reach only fds 1 and 2 from sandboxed code.
        if (op >= kOpShow && op <= kOpClc) {
            if (int rc = checkSandboxedIoOpcode(ctx, op, nargin)) return rc;
        }
        return fn(ctx, op, nargin, nargout);
    }
    }
}

}  // namespace zem
