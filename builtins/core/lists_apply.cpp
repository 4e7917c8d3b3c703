// apply, map and cellfun: builtins that call a function value. A builtin
// cannot run a function inside its own call: it schedules the call and
// returns; when the function returns, the builtin is entered again with
// nargin = -1 - k and the k results on top (the first on top). Between
// entries its state lives as ordinary values on the stack.
//
// map's state, from the bottom: the function value, the L arguments, the
// collectors (one list per requested output, the first output's nearest
// the top; one list for a negative nargout; a counter when results are only
// counted), e (the number of calls) and L. cellfun's: the function value,
// the L arguments, the result array ([] until the first result), the index
// of the next call, e and L.

#include <cstring>

#include "builtins/core/arith_util.h"
#include "builtins/core/lists.h"
#include "compiler/functions.h"
#include "engine/calls.h"
#include "engine/interp.h"

namespace zem {

namespace {

constexpr int64_t kMaxApplyOutputs = 65536;

inline bool isVoidValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagVoid; }

// The class of an object value, 0 for other values.
int64_t objectClass(const Word* d) {
    if (arith::isObjectDescriptor(d)) return d[2];
    return 0;
}

// The library of the running function, for private functions.
int64_t runningLibrary(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    return frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
}

// A real scalar's value read in place (the state's counters).
double* scalarSlot(EngineContext* ctx, int64_t depth) {
    int64_t rows = 0;
    int64_t columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, depth, &rows, &columns, &re, &im) != 0) return nullptr;
    if (rows != 1 || columns != 1 || im != nullptr) return nullptr;
    return re;
}

int64_t elementCount(EngineContext* ctx, int64_t depth, int* outRc) {
    int64_t count = 0;
    *outRc = getListDims(ctx, depth, '?', nullptr, nullptr, &count, nullptr, nullptr);
    return count;
}

bool isCounting(EngineContext* ctx, int64_t depth) {
    return !arith::isListValue(descriptorAt(ctx, depth));
}

// Number of state values between the arguments and {e, L}.
int64_t stateCount(char sub, int64_t nargout) {
    if (sub == 'c') return 2;
    return nargout > 0 ? nargout : 1;
}

int finishMap(EngineContext* ctx, char sub, int64_t nargout, int64_t L, int64_t e) {
    popValue(ctx);  // L
    popValue(ctx);  // e
    if (sub == 'c') {
        popValue(ctx);  // the index
        double* re = nullptr;
        double* im = nullptr;
        float* fre = nullptr;
        float* fim = nullptr;
        int64_t count = 0;
        bool allZero = true;
        if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == 0 && im != nullptr) {
            for (int64_t i = 0; i < count && allZero; ++i) allZero = im[i] == 0.0;
            if (allZero) makeTopReal(ctx);
        } else if (getSingleArray(ctx, 0, nullptr, nullptr, &count, &fre, &fim) == 0 &&
                   fim != nullptr) {
            for (int64_t i = 0; i < count && allZero; ++i) allZero = fim[i] == 0.0f;
            if (allZero) makeTopReal(ctx);
        }
        dropValues(ctx, 1, 1 + L);
        return 0;
    }
    if (isCounting(ctx, 0)) {
        dropValues(ctx, 0, 1 + L + 1);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    const int64_t c = nargout > 0 ? nargout : 1;
    // The last cell argument with e elements gives its dims to the results.
    for (int64_t j = L - 1; j >= 0; --j) {
        const int64_t depth = c + (L - 1 - j);
        const Word* d = descriptorAt(ctx, depth);
        if (!arith::isListValue(d) || d[2] != kListCell) continue;
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        int64_t count = 0;
        if (getCellDims(ctx, depth, &ndims, &dims, &count, nullptr) != 0 || count != e) continue;
        if (ndims > kMaxDims) break;
        int64_t shape[kMaxDims];
        for (int64_t i = 0; i < ndims; ++i) shape[i] = dims[i];
        for (int64_t r = 0; r < c; ++r) {
            if (int rc = reshapeTopList(ctx, ndims, shape)) return rc;
            rollValues(ctx, c, 1);
        }
        break;
    }
    dropValues(ctx, c, 1 + L);
    return 0;
}

// Schedules the next call, or finishes when every call has been made.
int nextCall(EngineContext* ctx, char sub, int64_t nargout) {
    double* lSlot = scalarSlot(ctx, 0);
    double* eSlot = scalarSlot(ctx, 1);
    if (lSlot == nullptr || eSlot == nullptr) return kErrWrongType;
    const int64_t L = int64_t(*lSlot);
    const int64_t e = int64_t(*eSlot);
    const int64_t S = stateCount(sub, nargout);
    int64_t X = 0;
    if (sub == 'c' || isCounting(ctx, 2)) {
        double* x = scalarSlot(ctx, 2);
        if (x == nullptr) return kErrWrongType;
        X = int64_t(*x);
    } else {
        int rc = 0;
        X = elementCount(ctx, 2, &rc);
        if (rc != 0) return rc;
        if (descriptorAt(ctx, 2)[1] == 0) X = 0;
    }
    if (X >= e) return finishMap(ctx, sub, nargout, L, e);

    const int64_t argsBase = S + 2;  // depth of the last argument
    if (sub == 'c') {
        if (int rc = getListItem(ctx, argsBase + (L - 1), X + 1)) return rc;
        for (int64_t j = 1; j < L; ++j) {
            if (int rc = duplicateValues(ctx, argsBase + (L - 1 - j) + j, 1)) return rc;
        }
    } else {
        for (int64_t j = 0; j < L; ++j) {
            const int64_t depth = argsBase + (L - 1 - j) + j;
            int rc = 0;
            const int64_t count = elementCount(ctx, depth, &rc);
            if (rc != 0) return rc;
            if (int rc2 = getListItem(ctx, depth, count == 1 ? 1 : X + 1)) return rc2;
        }
    }
    const int64_t functionDepth = L + argsBase + L;
    return scheduleFunctionCall(ctx, functionDepth, L, sub == 'c' ? 1 : nargout, 1);
}

// Stores the cellfun result on top into element X of the result array and
// advances the index; the result is dropped.
int storeCellfunResult(EngineContext* ctx, int64_t L) {
    const Word* rd = descriptorAt(ctx, 0);
    if (!arith::isArrayDescriptor(rd)) return kErrWrongType;
    int64_t n = 0;
    if (int rc = getDims(ctx, 0, nullptr, nullptr, &n)) return rc;
    if (n != 1) return kErrBadSize;
    // Stack: ..., array, index, e, L, result.
    double* index = scalarSlot(ctx, 3);
    if (index == nullptr) return kErrWrongType;
    const int64_t X = int64_t(*index);

    double* re = nullptr;
    double* im = nullptr;
    float* fre = nullptr;
    float* fim = nullptr;
    void* ints = nullptr;
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    const bool isDouble = getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im) == 0;
    const bool isSingle =
        !isDouble && getSingleArray(ctx, 0, nullptr, nullptr, nullptr, &fre, &fim) == 0;
    if (!isDouble && !isSingle &&
        getIntegerArray(ctx, 0, nullptr, nullptr, nullptr, &width, &isUnsigned, &ints) != 0) {
        return kErrWrongType;
    }

    if (X == 0) {
        // The result array: the first argument's dims, this result's class.
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        if (int rc = getDims(ctx, 4 + L, &ndims, &dims, nullptr)) return rc;
        if (ndims < 2) ndims = 2;
        if (ndims > kMaxDims) return kErrObjTooLarge;
        int64_t shape[kMaxDims];
        for (int64_t i = 0; i < ndims; ++i) shape[i] = dims[i];
        const Word kind = rd[2];
        rollValues(ctx, 5, 1);  // the [] on top
        popValue(ctx);
        int rc = 0;
        if (isDouble) {
            double* r = nullptr;
            double* i = nullptr;
            rc = pushNewArray(ctx, ndims, shape, &r, &i);
        } else if (isSingle) {
            float* r = nullptr;
            float* i = nullptr;
            rc = pushNewSingleArray(ctx, ndims, shape, &r, &i);
        } else if (kind == kKindChar) {
            uint16_t* c = nullptr;
            rc = pushCharArray(ctx, ndims, shape, &c);
        } else if (kind == kKindLogical) {
            uint8_t* b = nullptr;
            rc = pushLogicalArray(ctx, ndims, shape, &b);
        } else {
            void* p = nullptr;
            rc = pushIntegerArray(ctx, ndims, shape, width, isUnsigned, &p);
        }
        if (rc != 0) return rc;
        rollValues(ctx, 5, 4);
        // The result moved with the rolls: read it again.
        if (isDouble) getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im);
        if (isSingle) getSingleArray(ctx, 0, nullptr, nullptr, nullptr, &fre, &fim);
        if (!isDouble && !isSingle) {
            getIntegerArray(ctx, 0, nullptr, nullptr, nullptr, &width, &isUnsigned, &ints);
        }
        index = scalarSlot(ctx, 3);
        if (index == nullptr) return kErrWrongType;
    }
    int64_t count = 0;
    if (isDouble) {
        double* ar = nullptr;
        double* ai = nullptr;
        if (getDoubleArray(ctx, 4, nullptr, nullptr, &count, &ar, &ai) != 0) return kErrWrongType;
        if (X >= count) return kErrIndexOutOfRange;
        ar[X] = re[0];
        if (ai) ai[X] = im ? im[0] : 0.0;
    } else if (isSingle) {
        float* ar = nullptr;
        float* ai = nullptr;
        if (getSingleArray(ctx, 4, nullptr, nullptr, &count, &ar, &ai) != 0) return kErrWrongType;
        if (X >= count) return kErrIndexOutOfRange;
        ar[X] = fre[0];
        if (ai) ai[X] = fim ? fim[0] : 0.0f;
    } else {
        void* data = nullptr;
        int64_t arrayWidth = 0;
        uint8_t arrayUnsigned = 0;
        if (getIntegerArray(ctx, 4, nullptr, nullptr, &count, &arrayWidth, &arrayUnsigned,
                            &data) != 0 ||
            arrayWidth != width) {
            return kErrWrongType;
        }
        if (X >= count) return kErrIndexOutOfRange;
        std::memcpy(static_cast<uint8_t*>(data) + X * width, ints, size_t(width));
    }
    *index = double(X + 1);
    popValue(ctx);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int apply(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t /*data*/) {
    if (nargin < 0) {
        const int64_t k = -1 - nargin;
        reverseValues(ctx, k);
        if (int rc = packList(ctx, k, 0, nullptr, 0)) return rc;
        dropValues(ctx, 1, 1);
        return 0;
    }
    if (nargin < 2 || nargin > 4) return kErrWrongType47;
    int64_t a = nargin;
    {
        const Word* args = descriptorAt(ctx, a - 2);
        if (!arith::isListValue(args) || (args[2] != kListPlain && args[2] != kListCell)) {
            return kErrWrongType47;
        }
    }
    bool hasStruct = false;
    if (a > 2) {
        const Word* top = descriptorAt(ctx, 0);
        if (arith::isListValue(top) && top[2] == kListStruct) {
            hasStruct = true;
            rollValues(ctx, a - 1, a - 2);  // fun, s, args[, n]
        } else if (a == 4) {
            return kErrWrongType47;
        }
    }
    bool hasCount = false;
    int64_t n = 0;
    if ((a == 3 && !hasStruct) || a == 4) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &n)) return rc;
        if (n < 0 || n > kMaxApplyOutputs) return kErrOutOfRangeArg;
        popValue(ctx);
        hasCount = true;
    }
    int64_t i = 0;
    if (int rc = expandList(ctx, &i)) return rc;
    if (hasStruct) {
        // Named arguments: a marker and a copy of each named field.
        const Word* sd = descriptorAt(ctx, i);
        const Word* data = valueData(ctx, i);
        const int64_t size = sd[1];
        for (int64_t at = 0; at + 4 <= size;) {
            const Word* r = data + at;
            if (r[1] < 0 || r[1] > size - at - 4) break;
            if (r[3] != 0) {
                if (int rc = pushNamedArgMarker(ctx, r[3])) return rc;
                if (int rc = pushValueRecord(ctx, r)) return rc;
                i += 2;
            }
            at += r[1] + 4;
        }
        dropValues(ctx, i, 1);
    }
    if (!hasCount) {
        int64_t classId = 0;
        for (int64_t k = i - 1; k >= 0 && classId == 0; --k) {
            classId = objectClass(descriptorAt(ctx, k));
        }
        int64_t nin = 0;
        int64_t nout = 0;
        if (int rc = getCallableArity(ctx, i, classId, runningLibrary(ctx), &nin, &nout)) {
            return rc;
        }
        n = nout;
        if (n > 256) n = 256;
        if (n == 0 && nargout >= 1) n = 1;
    }
    for (;;) {
        const int rc = scheduleFunctionCall(ctx, i, i, n, 1);
        // A user function refuses too many outputs with 126.
        const bool refused = rc == kErrIncorrectNargin || rc == kErrIncorrectNargout ||
                             rc == kErrTooManyArgout;
        if (refused && n > 0) {
            --n;
            continue;
        }
        return rc;
    }
}

int map(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    const char sub = data == 'c' ? 'c' : 'm';
    if (nargin >= 0) {
        if (nargin < 2) return kErrTooFewArgin;
        const int64_t L = nargin - 1;
        int64_t e = 1;
        bool seen = false;
        for (int64_t j = 0; j < (sub == 'c' ? 1 : L); ++j) {
            int rc = 0;
            const int64_t count = elementCount(ctx, L - 1 - j, &rc);
            if (rc != 0) return rc;
            if (sub == 'c') {
                e = count;
            } else if (count != 1) {
                if (seen && count != e) return kErrIncompSize;
                e = count;
                seen = true;
            }
        }
        // The state.
        if (sub == 'c') {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
            if (int rc = pushRealScalar(ctx, 0)) return rc;
        } else if (nargout == 0) {
            if (int rc = pushRealScalar(ctx, 0)) return rc;
        } else {
            const int64_t c = nargout > 0 ? nargout : 1;
            for (int64_t r = 0; r < c; ++r) {
                if (int rc = pushEmptyList(ctx)) return rc;
            }
        }
        if (e == 0) {
            if (sub == 'c') {
                dropValues(ctx, 0, 1 + L + 2);
                return pushEmptyMatrix(ctx);
            }
            if (nargout == 0) {
                dropValues(ctx, 0, 1 + L + 1);
                return 0;
            }
            const int64_t c = nargout > 0 ? nargout : 1;
            dropValues(ctx, c, 1 + L);
            return 0;
        }
        if (int rc = pushRealScalar(ctx, double(e))) return rc;
        if (int rc = pushRealScalar(ctx, double(L))) return rc;
        return nextCall(ctx, sub, nargout);
    }

    // Re-entry with k results.
    int64_t k = -1 - nargin;
    double* lSlot = scalarSlot(ctx, k);
    if (lSlot == nullptr) return kErrWrongType;
    const int64_t L = int64_t(*lSlot);
    if (k == 1 && isVoidValue(descriptorAt(ctx, 0))) {
        popValue(ctx);
        k = 0;
    }
    if (sub == 'c') {
        if (k == 0) return kErrTooManyArgout;
        if (k > 1) dropValues(ctx, 1, k - 1);
        if (int rc = storeCellfunResult(ctx, L)) return rc;
        return nextCall(ctx, sub, nargout);
    }
    if (k == 0) {
        if (nargout > 0) return kErrTooManyArgout;
        if (nargout < 0 && !isCounting(ctx, 2)) {
            // From now on the results are only counted.
            int rc = 0;
            const int64_t count = descriptorAt(ctx, 2)[1] == 0 ? 0 : elementCount(ctx, 2, &rc);
            if (rc != 0) return rc;
            rollValues(ctx, 3, 1);
            popValue(ctx);
            if (int rc2 = pushRealScalar(ctx, double(count))) return rc2;
            rollValues(ctx, 3, 2);
        }
    }
    if (nargout == 0 || isCounting(ctx, 2 + k)) {
        dropValues(ctx, 0, k);
        double* counter = scalarSlot(ctx, 2);
        if (counter == nullptr) return kErrWrongType;
        *counter += 1;
        return nextCall(ctx, sub, nargout);
    }
    // Collecting: result r goes to collector r.
    const int64_t c = nargout > 0 ? nargout : 1;
    if (k < c) return kErrTooManyArgout;
    if (k > c) dropValues(ctx, c, k - c);
    for (int64_t r = 0; r < c; ++r) {
        rollValues(ctx, c + 3, 1);  // the collector on top
        rollValues(ctx, 2, 1);      // the result above it
        if (int rc = packList(ctx, 1, 1, nullptr, 0)) return rc;
        rollValues(ctx, c + 2, c + 1);
    }
    return nextCall(ctx, sub, nargout);
}

const BuiltinRecord* listBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeBuiltin("apply", &apply, 0, 2, 4, 1, 1),
        makeBuiltin("map", &map, 'm', 2, 64, 0, 64),
        makeBuiltin("cellfun", &map, 'c', 2, 64, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
