// deal, eval, str2fun, fun2str and isfun.

#include "builtins/core/funvalues.h"

#include <cstring>

#include "compiler/inline.h"
#include "compiler/opcodes.h"
#include "compiler/run.h"
#include "engine/calls.h"
#include "engine/inline_ops.h"
#include "engine/interp.h"

namespace zem {

namespace {

// Implements the operations on values that stand for code, working directly on the engine's stack:
// arguments are read from the top, the result is pushed, and the arguments are then removed from
// under it. Small adapters give the operations the one signature the interpreter's handler table
// expects and supply the running frame's library where a name has to be resolved. Text evaluation
// differs from the rest, as it first parks its source at the far end of the data stack and shrinks
// the capacity around it while the compiler pushes values.
inline bool isTypedKind(const Word* d, Word kind) {
    return (d[0] & kKindFlagMask) == kFlagTyped && d[2] == kind;
}

// Library of the running frame (the base library without a frame).
int64_t frameLibrary(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    // A library number that is not positive counts as 0, the same as having no frame.
    return frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
}

int dealOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return deal(ctx, nargin, nargout);
}
int str2funOp(EngineContext* ctx, int64_t, int64_t, int64_t) {
    const int rc = str2fun(ctx, frameLibrary(ctx));
    // Through this handler a value that is not a char array is reported as 47, although the
    // function itself answers 46.
    return rc == kErrWrongType ? kErrWrongType47 : rc;
}
int fun2strOp(EngineContext* ctx, int64_t, int64_t, int64_t) { return fun2str(ctx); }
int isfunOp(EngineContext* ctx, int64_t, int64_t, int64_t) { return isfun(ctx); }
int inlineOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t) {
    return inlineFunction(ctx, frameLibrary(ctx), nargin);
}
int existOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t) {
    return existName(ctx, frameLibrary(ctx), nargin);
}

}  // namespace

int deal(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 0 || nargin > stackValueCount(ctx)) return kErrIllegal;
    int64_t m = nargout;
    // A negative count means the caller did not fix the number of results: without inputs the void
    // value is pushed, otherwise one result is given.
    if (m < 0) {
        if (nargin == 0) return pushVoid(ctx);
        m = 1;
    }
    if (nargin == 1) {
        if (m == 0) {
            popValue(ctx);
            return 0;
        }
        // The input itself serves as one of the results, so m results need m - 1 copies.
        for (int64_t k = 1; k < m; ++k) {
            if (int rc = duplicateValues(ctx, 0, 1)) return rc;
        }
        return 0;
    }
    if (nargin < m) return kErrTooManyArgout;
    // Surplus inputs are the last ones and lie on top. With inputs a, b, c and two results, c is
    // dropped and the reversal puts a on top of b, as the first result belongs on top.
    if (nargin > m) dropValues(ctx, 0, nargin - m);
    reverseValues(ctx, m);
    return 0;
}

int eval(EngineContext* ctx, int64_t library, int64_t nargout) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    if (!isChar(ctx, 0)) return kErrWrongType47;
    uint8_t* bytes = nullptr;
    int64_t count = 0;
    int rc = encodeCharArg(ctx, 0, 0, &bytes, &count);
    if (rc == kErrWrongType) return kErrWrongType47;
    if (rc != 0) return rc;
    // The text moves to the far end of the free room, which is closed off
    // while the string is compiled, so that nothing pushed meanwhile can
    // overwrite it.
    const int64_t words = (count + 7) / 8;
    const int64_t argumentWords = descriptorAt(ctx, 0)[1];
    // The argument is popped before compiling, so its words count as free room here.
    const int64_t freeAfterPop = freeDataWords(ctx) + argumentWords;
    if (words + 1 >= freeAfterPop) return kErrDataOverflow;
    const int64_t savedCapacity = ctx->dataCapacity;
    Word* far = ctx->dataBase + savedCapacity - words;
    // The move comes before the pop, while the encoded bytes are still intact, and allows for
    // source and target overlapping.
    if (count > 0) std::memmove(far, bytes, size_t(count));
    popValue(ctx);
    ctx->dataCapacity = savedCapacity - words;
    rc = 0;
    // The void value goes onto the stack after the capacity is lowered, so that it cannot run into
    // the parked text.
    if (nargout < 0) {
        rc = pushVoid(ctx);
        nargout = 0;
    }
    if (rc == 0) {
        rc = compileAndRunText(ctx, reinterpret_cast<const char*>(far), count, nargout, 0, 0,
                               library, 0, 1, 0, 0, 1);
    }
    // Restored on success and failure alike; from here on later pushes may overwrite the text.
    ctx->dataCapacity = savedCapacity;
    return rc;
}

int str2fun(EngineContext* ctx, int64_t library) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    if (!isChar(ctx, 0)) return kErrWrongType;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, 0, &chars, &length)) return rc;
    // Narrowed in place: byte i lands at or before unit i, already read.
    char* bytes = reinterpret_cast<char*>(chars);
    for (int64_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(chars[i] & 0xFF);
    // A reference made by sandboxed code calls its function sandboxed.
    const Word* frame = currentFrame(ctx);
    const uint8_t sandboxed = frame != nullptr && frame[kFrameSandbox] != 0 ? 1 : 0;
    // The name is read from the argument's own text, so the reference is pushed first and the
    // argument removed from beneath it afterwards.
    if (int rc = pushFunctionReference(ctx, bytes, length, library, sandboxed)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

int fun2str(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    const char* text = nullptr;
    int64_t length = 0;
    if (isTypedKind(d, kKindFunctionRef)) {
        int64_t library = 0;
        if (int rc = getFunctionReference(ctx, 0, &text, &length, &library)) return rc;
    } else if (isTypedKind(d, kKindInline)) {
        if (getInlineFunctionParts(ctx, 0, &text, &length, nullptr) != 0 || length <= 0) {
            return kErrWrongType;
        }
    } else {
        return kErrWrongType47;
    }
    // The text belongs to the function value, which therefore stays on the stack until the char
    // row has been made.
    if (int rc = pushCString(ctx, length, text)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

int isfun(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    // Decided before the pop, while the descriptor still describes the value.
    const bool yes = isTypedKind(d, kKindFunctionRef) || isTypedKind(d, kKindInline);
    popValue(ctx);
    return pushLogicalScalar(ctx, yes ? 1 : 0);
}

void installFunctionValueOps() {
    // Static storage keeps the table's address good after the return, and the count is computed
    // from the array so that an added row is picked up by itself.
    static const InlineOpEntry kEntries[] = {
        {kOpDeal, &dealOp},     {kOpStr2fun, &str2funOp}, {kOpFun2str, &fun2strOp},
        {kOpIsfun, &isfunOp},   {kOpInline, &inlineOp},   {kOpExist, &existOp},
    };
    installInlineOps(kEntries, int64_t(sizeof(kEntries) / sizeof(kEntries[0])));
}

}  // namespace zem
