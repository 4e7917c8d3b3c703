// apply, map and cellfun: calls of a function value over the elements of
// lists and cell arrays, through the re-entry protocol (see apply.h).
//
// Loop state of map on the stack, from the bottom: the function value, the
// L list arguments, the collectors, e (the number of calls) and L as real
// scalars. The collectors depend on map's nargout n: n > 0, n lists (the
// one for the first result nearest the top); n < 0, one list; n = 0, a
// counter (a real scalar, the number of calls made). The index of the next
// call is the element count of the collector nearest the top, or the
// counter's value.
//
// Loop state of cellfun, from the bottom: the function value, the L
// arguments, the result array ([] until the first result), the index of the
// next call, e and L as real scalars.

#include "builtins/core/apply.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compiler/functions.h"
#include "engine/arrayfun.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

constexpr intptr_t kSubMap = 'm';
constexpr intptr_t kSubCellfun = 'c';
constexpr int64_t kMaxApplyOutputs = 65536;
constexpr int64_t kDeclaredOutputCap = 256;

inline bool isListLikeValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }
inline bool isVoidValue(const Word* d) { return (d[0] & kFlagVoid) != 0; }
inline bool isObjectKind(Word kind) { return kind < 0 || kind > kListSequence; }

int64_t runningLibrary(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    return frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
}

// A real scalar of the loop state, read as a count.
int readCount(EngineContext* ctx, int64_t depth, int64_t* out) {
    double x = 0;
    if (getRealScalar(ctx, depth, &x) != 0 || !(x >= 0) || x > 9.0e15 || x != std::floor(x)) {
        return kErrIllegal;
    }
    *out = int64_t(x);
    return 0;
}

// Adds delta to the real scalar at depth, in place.
int addToCount(EngineContext* ctx, int64_t depth, double delta) {
    double* x = nullptr;
    int64_t count = 0;
    if (getDoubleArray(ctx, depth, nullptr, nullptr, &count, &x, nullptr) != 0 || count != 1) {
        return kErrIllegal;
    }
    x[0] += delta;
    return 0;
}

// Appends the top value to the plain list lying `depth` below it (depth
// counted with the top value at 0), as an unnamed element. Only the values
// above the list move, so a growing collector is never copied.
int appendTopToListAt(EngineContext* ctx, int64_t depth) {
    if (depth < 1) return kErrIllegal;
    Word* list = descriptorAt(ctx, depth);
    if (!isListLikeValue(list) || list[2] != kListPlain) return kErrIllegal;
    if (!dataRoom(ctx, 4)) return kErrDataOverflow;
    const Word* top = descriptorAt(ctx, 0);
    const Word flags = top[0];
    const Word words = top[1];
    const Word third = top[2];
    // The data above the list: the values between (`between` words) and the
    // top value (`words` words). The top value's data go first, then a gap
    // of 4 words opens for its record header in front of them.
    const int64_t between = dataWordsOfTop(ctx, depth) - words;
    Word* start = ctx->dataBase + ctx->dataTop - between - words;
    if (between > 0 && words > 0) std::rotate(start, start + between, start + between + words);
    std::memmove(start + 4, start, size_t(between + words) * 8);
    start[0] = flags;
    start[1] = words;
    start[2] = third;
    start[3] = 0;
    ctx->dataTop += 4;
    list[1] += words + 4;
    // The top descriptor goes; the ones between keep their order.
    ctx->descriptorTop -= 3;
    return 0;
}

// ---------------------------------------------------------------------------
// apply

// Answers of a call that the callee refused for its argument or output
// count: 192 and 193 from name resolution, 126 from a function (user,
// inline or builtin) that declares fewer outputs than asked.
inline bool refusesOutputCount(int rc) {
    return rc == kErrIncorrectNargin || rc == kErrIncorrectNargout || rc == kErrTooManyArgout;
}

int applyFirstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 2) return kErrTooFewArgin;
    const Word* args = descriptorAt(ctx, nargin - 2);
    if (!isListLikeValue(args) || (args[2] != kListPlain && args[2] != kListCell)) {
        return kErrWrongType47;
    }
    // A structure as last argument holds named arguments: it goes down to lie
    // just above the function value.
    bool named = false;
    if (nargin > 2) {
        const Word* last = descriptorAt(ctx, 0);
        if (isListLikeValue(last) && last[2] == kListStruct) {
            rollValues(ctx, nargin - 1, nargin - 2);
            named = true;
        } else if (nargin == 4) {
            return kErrWrongType47;
        }
    }
    // The output count: the last argument of three without a structure, the
    // third of four (on top after the rotation).
    bool counted = false;
    int64_t n = 0;
    if ((nargin == 3 && !named) || nargin == 4) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &n)) return rc;
        if (n < 0 || n > kMaxApplyOutputs) return kErrOutOfRangeArg;
        popValue(ctx);
        counted = true;
    }
    int64_t i = 0;
    if (int rc = expandList(ctx, &i)) return rc;
    if (named) {
        // Each named field becomes a marker and a copy of its value.
        Word* first = nullptr;
        int64_t fields = 0;
        if (int rc = getListItems(ctx, i, &fields, &first)) return rc;
        const int64_t size = descriptorAt(ctx, i)[1];
        int64_t at = 0;
        for (int64_t f = 0; f < fields && at + 4 <= size; ++f) {
            // The structure lies below everything pushed here and stays put.
            const Word* record = first + at;
            at += record[1] + 4;
            if (record[3] == 0) continue;
            if (int rc = pushNamedArgMarker(ctx, record[3])) return rc;
            if (int rc = pushValueRecord(ctx, record)) return rc;
            i += 2;
        }
        dropValues(ctx, i, 1);
    }
    if (!counted) {
        // The declared output count of the function, methods resolved with
        // the class of the first object among the arguments.
        int64_t classId = 0;
        for (int64_t depth = i - 1; depth >= 0; --depth) {
            const Word* d = descriptorAt(ctx, depth);
            if (isListLikeValue(d) && isObjectKind(d[2])) {
                classId = d[2];
                break;
            }
        }
        int64_t declaredIn = 0;
        if (int rc = getCallableArity(ctx, i, classId, runningLibrary(ctx), &declaredIn, &n)) {
            return rc;
        }
        if (n > kDeclaredOutputCap) n = kDeclaredOutputCap;
        if (n == 0 && nargout == 1) n = 1;
    }
    // A function that refuses the output count is tried with fewer outputs.
    const int64_t before = ctx->descriptorTop;
    for (;;) {
        const int rc = scheduleFunctionCall(ctx, i, i, n, 1);
        if (!refusesOutputCount(rc) || n <= 0) return rc;
        // A refused inline function can leave a value (its copy or its
        // captured variables) below the arguments, and a refused name
        // leaves the message of its refusal pending: both go before the
        // next try.
        if (ctx->descriptorTop > before) dropValues(ctx, i, (ctx->descriptorTop - before) / 3);
        setErrorMessage(ctx, 0, nullptr, 0, 0);
        clearError(ctx);
        --n;
    }
}

int applyReentry(EngineContext* ctx, int64_t results) {
    // The first result (on top) becomes the list's first element.
    reverseValues(ctx, results);
    if (int rc = packList(ctx, results, 0, nullptr, 0)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

// ---------------------------------------------------------------------------
// map and cellfun

// Collector values of map for its nargout.
inline int64_t collectorCount(int64_t nargout) { return nargout > 0 ? nargout : 1; }

// Values of the state above the arguments (e and L included).
inline int64_t stateValues(bool cellfun, int64_t nargout) {
    return cellfun ? 4 : collectorCount(nargout) + 2;
}

// Element count of a list-like argument (a structure counts 1); 46 for
// another value.
int elementCount(EngineContext* ctx, int64_t depth, int64_t* out) {
    return getListDims(ctx, depth, '?', nullptr, nullptr, out, nullptr, nullptr);
}

int finishMap(EngineContext* ctx, int64_t nargout, int64_t argCount, int64_t calls) {
    const Word* collector = descriptorAt(ctx, 2);
    const bool counting = !isListLikeValue(collector);
    if (counting) {
        // Only counted: nothing is returned but the void value when a value
        // was asked for.
        dropValues(ctx, 0, argCount + 1 + 3);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    dropValues(ctx, 0, 2);
    const int64_t c = collectorCount(nargout);
    // The last cell-array argument with exactly one element per call gives
    // its shape to the collectors.
    for (int64_t j = argCount; j >= 1; --j) {
        const int64_t depth = c + (argCount - j);
        const Word* d = descriptorAt(ctx, depth);
        if (!isListLikeValue(d) || d[2] != kListCell) continue;
        int64_t ndims = 0;
        const int64_t* source = nullptr;
        int64_t count = 0;
        if (int rc = getListDims(ctx, depth, 'c', &ndims, &source, &count, nullptr, nullptr)) {
            return rc;
        }
        if (count != calls) continue;
        if (ndims > kMaxDims) return kErrOutOfRangeArg;
        int64_t dims[kMaxDims];
        for (int64_t q = 0; q < ndims; ++q) dims[q] = source[q];
        for (int64_t t = 0; t < c; ++t) {
            rollValues(ctx, c, 1);
            if (int rc = reshapeTopList(ctx, ndims, dims)) return rc;
        }
        break;
    }
    dropValues(ctx, c, argCount + 1);
    return 0;
}

int finishCellfun(EngineContext* ctx, int64_t argCount) {
    dropValues(ctx, 0, 3);
    if (int rc = dropZeroImaginaryPart(ctx)) return rc;
    dropValues(ctx, 1, argCount + 1);
    return 0;
}

// Makes the next call, or finishes when every call was made. The state is
// on top of the stack.
int nextCall(EngineContext* ctx, bool cellfun, int64_t nargout) {
    int64_t argCount = 0;
    int64_t calls = 0;
    if (int rc = readCount(ctx, 0, &argCount)) return rc;
    if (int rc = readCount(ctx, 1, &calls)) return rc;
    if (argCount < 1) return kErrIllegal;

    int64_t index = 0;
    if (cellfun) {
        if (int rc = readCount(ctx, 2, &index)) return rc;
    } else if (isListLikeValue(descriptorAt(ctx, 2))) {
        if (int rc = getListItems(ctx, 2, &index, nullptr)) return rc;
    } else if (int rc = readCount(ctx, 2, &index)) {
        return rc;
    }
    if (index >= calls) {
        return cellfun ? finishCellfun(ctx, argCount) : finishMap(ctx, nargout, argCount, calls);
    }

    // Argument j lies below the state and the j - 1 values pushed before it:
    // always at the same depth.
    const int64_t s = stateValues(cellfun, nargout);
    const int64_t depth = s + argCount - 1;
    if (cellfun) {
        if (int rc = getListItem(ctx, depth, index + 1)) return rc;
        for (int64_t j = 2; j <= argCount; ++j) {
            if (int rc = duplicateValues(ctx, depth, 1)) return rc;
        }
    } else {
        for (int64_t j = 1; j <= argCount; ++j) {
            int64_t count = 0;
            if (int rc = elementCount(ctx, depth, &count)) return rc;
            if (int rc = getListItem(ctx, depth, count == 1 ? 1 : index + 1)) return rc;
        }
    }
    return scheduleFunctionCall(ctx, s + 2 * argCount, argCount, cellfun ? 1 : nargout, 1);
}

int mapFirstEntry(EngineContext* ctx, bool cellfun, int64_t nargin, int64_t nargout) {
    if (nargin < 2) return kErrTooFewArgin;
    const int64_t argCount = nargin - 1;
    int64_t calls = 0;
    if (cellfun) {
        if (int rc = elementCount(ctx, argCount - 1, &calls)) return rc;
    } else {
        bool found = false;
        for (int64_t j = 1; j <= argCount; ++j) {
            int64_t count = 0;
            if (int rc = elementCount(ctx, argCount - j, &count)) return rc;
            if (count == 1) continue;
            if (found && count != calls) return kErrIncompSize;
            calls = count;
            found = true;
        }
        if (!found) calls = 1;
    }

    if (cellfun) {
        if (int rc = pushEmptyMatrix(ctx)) return rc;
        if (int rc = pushRealScalar(ctx, 0.0)) return rc;
    } else if (nargout == 0) {
        if (int rc = pushRealScalar(ctx, 0.0)) return rc;
    } else {
        for (int64_t c = 0; c < collectorCount(nargout); ++c) {
            if (int rc = pushEmptyList(ctx)) return rc;
        }
    }

    if (calls == 0) {
        if (cellfun) {
            dropValues(ctx, 0, argCount + 3);
            return pushEmptyMatrix(ctx);
        }
        if (nargout == 0) {
            dropValues(ctx, 0, argCount + 2);
            return 0;
        }
        dropValues(ctx, collectorCount(nargout), argCount + 1);
        return 0;
    }
    if (int rc = pushRealScalar(ctx, double(calls))) return rc;
    if (int rc = pushRealScalar(ctx, double(argCount))) return rc;
    return nextCall(ctx, cellfun, nargout);
}

// Stores the result of a cellfun call (on top) into the result array.
int collectCellfunResult(EngineContext* ctx, int64_t argCount) {
    ElementInfo value{};
    if (int rc = inspectElementValue(ctx, 0, &value)) return rc;
    if (value.count != 1) return kErrBadSize;
    int64_t index = 0;
    if (int rc = readCount(ctx, 3, &index)) return rc;
    if (index == 0) {
        // The first result decides the class; the array takes the shape of
        // the first argument (below the other arguments, the state and the
        // result).
        int64_t ndims = 0;
        int64_t dims[kMaxDims];
        int64_t count = 0;
        if (int rc = getElementDims(ctx, argCount + 4, &ndims, dims, &count)) return rc;
        if (int rc = pushCollectorArray(ctx, value, ndims, dims)) return rc;
        // The new array takes the place of the [] of the state.
        replaceValueWithTop(ctx, 5);
        if (int rc = inspectElementValue(ctx, 0, &value)) return rc;
    }
    ElementInfo array{};
    if (inspectElementValue(ctx, 4, &array) != 0) return kErrWrongType;
    if (index >= array.count) return kErrIllegal;
    if (int rc = storeCollectedElement(array, index, value, false)) return rc;
    if (int rc = addToCount(ctx, 3, 1.0)) return rc;
    popValue(ctx);
    return 0;
}

int mapReentry(EngineContext* ctx, bool cellfun, int64_t results, int64_t nargout) {
    // A void result stands for no value.
    if (results == 1 && isVoidValue(descriptorAt(ctx, 0))) {
        popValue(ctx);
        results = 0;
    }
    int64_t argCount = 0;
    if (int rc = readCount(ctx, results, &argCount)) return rc;

    if (cellfun) {
        if (results == 0) return kErrTooManyArgout;
        if (results > 1) dropValues(ctx, 1, results - 1);
        if (int rc = collectCellfunResult(ctx, argCount)) return rc;
        return nextCall(ctx, true, nargout);
    }

    if (results == 0) {
        if (nargout > 0) return kErrTooManyArgout;
        if (nargout < 0 && isListLikeValue(descriptorAt(ctx, 2))) {
            // From now on the calls are only counted.
            int64_t made = 0;
            if (int rc = getListItems(ctx, 2, &made, nullptr)) return rc;
            if (int rc = pushRealScalar(ctx, double(made))) return rc;
            replaceValueWithTop(ctx, 3);
        }
    }
    const bool counting = !isListLikeValue(descriptorAt(ctx, results + 2));
    if (counting) {
        if (results > 0) dropValues(ctx, 0, results);
        if (int rc = addToCount(ctx, 2, 1.0)) return rc;
        return nextCall(ctx, false, nargout);
    }

    // Collecting: result j goes to collector j.
    const int64_t wanted = collectorCount(nargout);
    if (results < wanted) return kErrTooManyArgout;
    if (results > wanted) dropValues(ctx, wanted, results - wanted);
    for (int64_t j = 1; j <= wanted; ++j) {
        // With result j on top, wanted - j + 1 results remain above L and e.
        const int64_t remaining = wanted - j + 1;
        if (int rc = appendTopToListAt(ctx, remaining + 1 + j)) return rc;
    }
    return nextCall(ctx, false, nargout);
}

}  // namespace

// ---------------------------------------------------------------------------
// Builtins

int apply(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin >= 0) return applyFirstEntry(ctx, nargin, nargout);
    return applyReentry(ctx, -1 - nargin);
}

int map(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    const bool cellfun = data == kSubCellfun;
    if (!cellfun && data != kSubMap) return kErrIllegal;
    if (nargin >= 0) return mapFirstEntry(ctx, cellfun, nargin, nargout);
    return mapReentry(ctx, cellfun, -1 - nargin, nargout);
}

const BuiltinRecord* applyBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("apply", apply, 0, 2, 4, 1, 1),
        makeBuiltin("map", map, kSubMap, 2, 64, 0, 64),
        makeBuiltin("cellfun", map, kSubCellfun, 2, 64, 1, 1),
        makeBuiltin("arrayfun", arrayfun, 0, 2, 64, 0, 64),
        makeBuiltin("fevalx", fevalx, 0, 2, 6, 0, 5),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
