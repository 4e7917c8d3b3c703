// arrayfun and fevalx, and the helpers that collect scalar results into
// arrays (shared with cellfun).
//
// arrayfun's state on the stack while it runs, from the bottom: the function
// value, the k arguments, the m result arrays (once the first call has
// returned), then two int64 scalars k and the index of the element being
// processed; the call's arguments or results lie above them.

#include "engine/arrayfun.h"

#include <cstring>
#include <limits>

#include "engine/calls.h"

namespace zem {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

bool isTypedKind(const Word* d, Word kind) {
    return (d[0] & kKindFlagMask) == kFlagTyped && d[2] == kind;
}

bool isListLikeValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

int pushInt64Scalar(EngineContext* ctx, int64_t value) {
    const int64_t one[2] = {1, 1};
    void* data = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, one, 8, 0, &data)) return rc;
    std::memcpy(data, &value, sizeof value);
    return 0;
}

// Pushes a 1-by-1 typed array of the kind, width and signedness of `from`
// holding the bytes at `bytes`.
int pushTypedScalar(EngineContext* ctx, const ElementInfo& from, const void* bytes) {
    const int64_t one[2] = {1, 1};
    void* data = nullptr;
    int rc = 0;
    if (from.kind == kKindChar) {
        uint16_t* chars = nullptr;
        rc = pushCharArray(ctx, 2, one, &chars);
        data = chars;
    } else if (from.kind == kKindLogical) {
        uint8_t* flags = nullptr;
        rc = pushLogicalArray(ctx, 2, one, &flags);
        data = flags;
    } else {
        rc = pushIntegerArray(ctx, 2, one, from.width, from.isUnsigned, &data);
    }
    if (rc != 0) return rc;
    std::memcpy(data, bytes, size_t(from.width));
    return 0;
}

// Pushes element `index` (0-based, element order) of the argument at depth:
// a double as a double scalar (complex only when its imaginary part is not
// 0), a single as a 1-by-1 single (complex when the array is), a typed
// element as a 1-by-1 array of its class; a list-like argument gives its
// element.
int pushArgumentElement(EngineContext* ctx, int64_t depth, int64_t index) {
    if (isListLikeValue(descriptorAt(ctx, depth))) return getListItem(ctx, depth, index + 1);
    ElementInfo a{};
    if (int rc = inspectElementValue(ctx, depth, &a)) return rc;
    if (index < 0 || index >= a.count) return kErrIndexOutOfRange;
    switch (a.cls) {
        case ElementClass::Double: {
            const double re = static_cast<const double*>(a.real)[index];
            const double im = a.imag ? static_cast<const double*>(a.imag)[index] : 0.0;
            return pushComplexScalar(ctx, re, im);
        }
        case ElementClass::Single: {
            const float re = static_cast<const float*>(a.real)[index];
            const float im = a.imag ? static_cast<const float*>(a.imag)[index] : 0.0f;
            const int64_t one[2] = {1, 1};
            float* r = nullptr;
            float* i = nullptr;
            if (int rc = pushNewSingleArray(ctx, 2, one, &r, a.imag ? &i : nullptr)) return rc;
            r[0] = re;
            if (i != nullptr) i[0] = im;
            return 0;
        }
        case ElementClass::Typed:
        default: {
            // The source lies below the new value and does not move.
            const uint8_t* bytes = static_cast<const uint8_t*>(a.real) + index * a.width;
            return pushTypedScalar(ctx, a, bytes);
        }
    }
}

// Element count of dims (0 when any is 0); false when it overflows.
bool dimsCount(int64_t ndims, const int64_t* dims, int64_t* outCount) {
    int64_t count = 1;
    for (int64_t q = 0; q < ndims; ++q) {
        if (dims[q] <= 0) {
            *outCount = 0;
            return true;
        }
    }
    for (int64_t q = 0; q < ndims; ++q) {
        if (count > kInt64Max / dims[q]) return false;
        count *= dims[q];
    }
    *outCount = count;
    return true;
}

// Strides of the element order (the column index varies fastest, then the
// row, then dimensions 3, 4, ...) for dims of ndims >= 2 entries.
void elementStrides(int64_t ndims, const int64_t* dims, int64_t* strides) {
    strides[1] = 1;
    strides[0] = dims[1];
    int64_t s = dims[0] * dims[1];
    for (int64_t q = 2; q < ndims; ++q) {
        strides[q] = s;
        s *= dims[q];
    }
}

// Copies the elements of a source of dims `from` (padded with 1 to ndims)
// into a destination of dims `to`, repeating the source along every
// dimension where its size is 1. width: bytes per element.
void expandElements(const uint8_t* source, uint8_t* destination, int64_t width, int64_t ndims,
                    const int64_t* from, const int64_t* to, int64_t count) {
    int64_t sourceStrides[kMaxDims];
    elementStrides(ndims, from, sourceStrides);
    for (int64_t q = 0; q < ndims; ++q) {
        if (from[q] == 1) sourceStrides[q] = 0;
    }
    // Order in which the subscripts vary: column, row, then 3, 4, ...
    int64_t order[kMaxDims];
    order[0] = 1;
    order[1] = 0;
    for (int64_t q = 2; q < ndims; ++q) order[q] = q;
    int64_t subscript[kMaxDims] = {};
    int64_t offset = 0;
    for (int64_t n = 0; n < count; ++n) {
        std::memcpy(destination + n * width, source + offset * width, size_t(width));
        for (int64_t p = 0; p < ndims; ++p) {
            const int64_t q = order[p];
            if (++subscript[q] < to[q]) {
                offset += sourceStrides[q];
                break;
            }
            offset -= sourceStrides[q] * (to[q] - 1);
            subscript[q] = 0;
        }
    }
}

// Replaces the argument at depth by its expansion to the common dims; 46
// for a value that cannot be expanded.
int expandArgument(EngineContext* ctx, int64_t depth, int64_t ndims, const int64_t* from,
                   const int64_t* to) {
    int64_t count = 0;
    if (!dimsCount(ndims, to, &count)) return kErrObjTooLarge;
    ElementInfo a{};
    if (inspectElementValue(ctx, depth, &a) != 0 || a.cls == ElementClass::Single) {
        return kErrWrongType;
    }
    if (a.cls == ElementClass::Double) {
        double* re = nullptr;
        double* im = nullptr;
        if (int rc = pushNewArray(ctx, ndims, to, &re, a.imag ? &im : nullptr)) return rc;
        if (count > 0) {
            const int64_t w = int64_t(sizeof(double));
            expandElements(static_cast<const uint8_t*>(a.real), reinterpret_cast<uint8_t*>(re), w,
                           ndims, from, to, count);
            if (im != nullptr) {
                expandElements(static_cast<const uint8_t*>(a.imag), reinterpret_cast<uint8_t*>(im),
                               w, ndims, from, to, count);
            }
        }
    } else {
        if (int rc = pushCollectorArray(ctx, a, ndims, to)) return rc;
        ElementInfo made{};
        if (int rc = inspectElementValue(ctx, 0, &made)) return rc;
        if (count > 0) {
            expandElements(static_cast<const uint8_t*>(a.real), static_cast<uint8_t*>(made.real),
                           a.width, ndims, from, to, count);
        }
    }
    replaceValueWithTop(ctx, depth + 1);
    return 0;
}

// arrayfun: pushes the state scalars and the arguments of call `index`, and
// schedules it. m: result arrays on the stack below the scalars.
int scheduleElementCall(EngineContext* ctx, int64_t k, int64_t index, int64_t m,
                        int64_t nargout) {
    if (int rc = pushInt64Scalar(ctx, k)) return rc;
    if (int rc = pushInt64Scalar(ctx, index)) return rc;
    // Argument j lies below the arrays, the two scalars and the j - 1
    // elements pushed before it: always at depth m + k + 1.
    for (int64_t j = 1; j <= k; ++j) {
        if (int rc = pushArgumentElement(ctx, m + k + 1, index)) return rc;
    }
    return scheduleFunctionCall(ctx, m + 2 + 2 * k, k, nargout, 1);
}

int arrayfunFirstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 2) return kErrTooFewArgin;
    const int64_t k = nargin - 1;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t count = 0;
    if (int rc = getElementDims(ctx, k - 1, &ndims, dims, &count)) return rc;
    for (int64_t j = 2; j <= k; ++j) {
        int64_t otherNdims = 0;
        int64_t other[kMaxDims];
        int64_t otherCount = 0;
        if (int rc = getElementDims(ctx, k - j, &otherNdims, other, &otherCount)) return rc;
        if (otherNdims != ndims || otherCount != count) return kErrIncompSize;
        for (int64_t q = 0; q < ndims; ++q) {
            if (other[q] != dims[q]) return kErrIncompSize;
        }
    }
    const int64_t m = nargout < 0 ? 1 : nargout;
    if (count == 0) {
        // No element, no call: m empty results.
        dropValues(ctx, 0, nargin);
        for (int64_t r = 0; r < m; ++r) {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
        }
        return 0;
    }
    return scheduleElementCall(ctx, k, 0, 0, m);
}

int arrayfunReentry(EngineContext* ctx, int64_t results, int64_t nargout) {
    const int64_t m = nargout < 0 ? 1 : nargout;
    // The function must give a value for every output asked of arrayfun.
    if (results < m) return kErrTooManyArgout;
    if (results > m) dropValues(ctx, m, results - m);

    int64_t index = 0;
    int64_t k = 0;
    if (int rc = getIntegerScalar(ctx, m, 0, &index)) return rc;
    if (int rc = getIntegerScalar(ctx, m + 1, 0, &k)) return rc;
    if (index < 0 || k < 1) return kErrIllegal;

    if (index == 0) {
        // The first results give the classes of the result arrays.
        dropValues(ctx, m, 2);
        int64_t ndims = 0;
        int64_t dims[kMaxDims];
        int64_t count = 0;
        if (int rc = getElementDims(ctx, m + k - 1, &ndims, dims, &count)) return rc;
        for (int64_t t = 0; t < m; ++t) {
            ElementInfo value{};
            if (int rc = inspectElementValue(ctx, t, &value)) return rc;
            if (value.count != 1) return kErrNonScalarArg;
            if (int rc = pushCollectorArray(ctx, value, ndims, dims)) return rc;
            ElementInfo array{};
            if (int rc = inspectElementValue(ctx, 0, &array)) return rc;
            if (int rc = inspectElementValue(ctx, t + 1, &value)) return rc;
            if (int rc = storeCollectedElement(array, 0, value, true)) return rc;
            replaceValueWithTop(ctx, t + 1);
        }
    } else {
        // Results at depths 0 .. m - 1, the scalars, then the arrays in the
        // same order.
        for (int64_t t = 0; t < m; ++t) {
            ElementInfo value{};
            if (int rc = inspectElementValue(ctx, t, &value)) return rc;
            if (value.count != 1) return kErrNonScalarArg;
            ElementInfo array{};
            if (int rc = inspectElementValue(ctx, m + 2 + t, &array)) return rc;
            if (index >= array.count) return kErrIllegal;
            if (int rc = storeCollectedElement(array, index, value, true)) return rc;
        }
        dropValues(ctx, 0, m + 2);
    }

    // The arrays are on top, the arguments and the function below them.
    int64_t count = 0;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    if (int rc = getElementDims(ctx, m + k - 1, &ndims, dims, &count)) return rc;
    if (index + 1 < count) return scheduleElementCall(ctx, k, index + 1, m, m);

    dropValues(ctx, m, k + 1);
    for (int64_t t = 0; t < m; ++t) {
        // Each array comes to the top once; after m turns the order is back.
        rollValues(ctx, m, 1);
        if (int rc = dropZeroImaginaryPart(ctx)) return rc;
    }
    return 0;
}

int fevalxFirstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 2) return kErrTooFewArgin;
    const int64_t k = nargin - 1;
    const Word* f = descriptorAt(ctx, k);
    if (!isTypedKind(f, kKindInline) && !isTypedKind(f, kKindFunctionRef) &&
        !isTypedKind(f, kKindChar)) {
        return kErrWrongType47;
    }
    // At most 5 arguments (the record's limit); guard the local tables.
    constexpr int64_t kMaxArgs = 8;
    if (k > kMaxArgs) return kErrTooManyArgin;
    int64_t argNdims[kMaxArgs];
    int64_t argDims[kMaxArgs][kMaxDims];
    int64_t ndims = 2;
    for (int64_t j = 0; j < k; ++j) {
        int64_t count = 0;
        if (int rc = getElementDims(ctx, k - 1 - j, &argNdims[j], argDims[j], &count)) return rc;
        if (argNdims[j] > ndims) ndims = argNdims[j];
    }
    int64_t common[kMaxDims];
    for (int64_t q = 0; q < ndims; ++q) {
        common[q] = 1;
        for (int64_t j = 0; j < k; ++j) {
            const int64_t size = q < argNdims[j] ? argDims[j][q] : 1;
            if (size == 1) continue;
            if (common[q] == 1) {
                common[q] = size;
            } else if (common[q] != size) {
                return kErrIncompSize;
            }
        }
    }
    for (int64_t j = 0; j < k; ++j) {
        bool same = argNdims[j] == ndims;
        for (int64_t q = 0; same && q < ndims; ++q) same = argDims[j][q] == common[q];
        if (same) continue;
        int64_t from[kMaxDims];
        for (int64_t q = 0; q < ndims; ++q) from[q] = q < argNdims[j] ? argDims[j][q] : 1;
        if (int rc = expandArgument(ctx, k - 1 - j, ndims, from, common)) return rc;
    }
    return scheduleFunctionCall(ctx, k, k, nargout, 1);
}

int fevalxReentry(EngineContext* ctx, int64_t results, int64_t nargout) {
    const int64_t keep = nargout < 0 ? 1 : nargout;
    if (nargout < 0 && results == 0) {
        // Called for a value that the function did not give.
        dropValues(ctx, 0, 1);
        return pushVoid(ctx);
    }
    if (results < keep) return kErrTooManyArgout;
    if (results > keep) dropValues(ctx, keep, results - keep);
    dropValues(ctx, keep, 1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Collecting scalar results

int inspectElementValue(EngineContext* ctx, int64_t depth, ElementInfo* out) {
    *out = ElementInfo{};
    double* re = nullptr;
    double* im = nullptr;
    int64_t count = 0;
    if (getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im) == 0) {
        out->cls = ElementClass::Double;
        out->count = count;
        out->width = int64_t(sizeof(double));
        out->real = re;
        out->imag = im;
        return 0;
    }
    float* sre = nullptr;
    float* sim = nullptr;
    if (getSingleArray(ctx, depth, nullptr, nullptr, &count, &sre, &sim) == 0) {
        out->cls = ElementClass::Single;
        out->count = count;
        out->width = int64_t(sizeof(float));
        out->real = sre;
        out->imag = sim;
        return 0;
    }
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &isUnsigned, &data) == 0) {
        out->cls = ElementClass::Typed;
        out->count = count;
        out->kind = descriptorAt(ctx, depth)[2];
        out->code = valueData(ctx, depth)[0];
        out->width = width;
        out->isUnsigned = isUnsigned;
        out->real = data;
        return 0;
    }
    return kErrWrongType;
}

int getElementDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, int64_t* dims,
                   int64_t* outCount) {
    int64_t ndims = 0;
    const int64_t* source = nullptr;
    int64_t count = 0;
    if (int rc = getDims(ctx, depth, &ndims, &source, &count)) return rc;
    if (ndims > kMaxDims) return kErrOutOfRangeArg;
    if (ndims < 2) {
        // A list (or a value of one dimension) counts as 1-by-n.
        dims[0] = count == 0 ? 0 : 1;
        dims[1] = count;
        ndims = 2;
    } else {
        for (int64_t q = 0; q < ndims; ++q) dims[q] = source[q];
    }
    *outNdims = ndims;
    *outCount = count;
    return 0;
}

int pushCollectorArray(EngineContext* ctx, const ElementInfo& sample, int64_t ndims,
                       const int64_t* dims) {
    int64_t count = 0;
    if (!dimsCount(ndims, dims, &count)) return kErrObjTooLarge;
    switch (sample.cls) {
        case ElementClass::Double: {
            double* re = nullptr;
            double* im = nullptr;
            if (int rc = pushNewArray(ctx, ndims, dims, &re, &im)) return rc;
            for (int64_t n = 0; n < count && re != nullptr; ++n) re[n] = im[n] = 0.0;
            return 0;
        }
        case ElementClass::Single: {
            float* re = nullptr;
            float* im = nullptr;
            if (int rc = pushNewSingleArray(ctx, ndims, dims, &re, &im)) return rc;
            for (int64_t n = 0; n < count && re != nullptr; ++n) re[n] = im[n] = 0.0f;
            return 0;
        }
        case ElementClass::Typed:
        default: {
            void* data = nullptr;
            int rc = 0;
            if (sample.kind == kKindChar) {
                uint16_t* chars = nullptr;
                rc = pushCharArray(ctx, ndims, dims, &chars);
                data = chars;
            } else if (sample.kind == kKindLogical) {
                uint8_t* flags = nullptr;
                rc = pushLogicalArray(ctx, ndims, dims, &flags);
                data = flags;
            } else {
                rc = pushIntegerArray(ctx, ndims, dims, sample.width, sample.isUnsigned, &data);
            }
            if (rc != 0) return rc;
            if (count > 0 && data != nullptr) std::memset(data, 0, size_t(count * sample.width));
            return 0;
        }
    }
}

int storeCollectedElement(const ElementInfo& array, int64_t index, const ElementInfo& value,
                          bool sameSignedness) {
    if (index < 0 || index >= array.count || value.count < 1) return kErrIllegal;
    if (array.cls != value.cls) return kErrWrongType;
    switch (value.cls) {
        case ElementClass::Double: {
            static_cast<double*>(array.real)[index] = static_cast<const double*>(value.real)[0];
            const double im = value.imag ? static_cast<const double*>(value.imag)[0] : 0.0;
            if (array.imag != nullptr) {
                static_cast<double*>(array.imag)[index] = im;
            } else if (im != 0.0) {
                return kErrWrongType;
            }
            return 0;
        }
        case ElementClass::Single: {
            static_cast<float*>(array.real)[index] = static_cast<const float*>(value.real)[0];
            const float im = value.imag ? static_cast<const float*>(value.imag)[0] : 0.0f;
            if (array.imag != nullptr) {
                static_cast<float*>(array.imag)[index] = im;
            } else if (im != 0.0f) {
                return kErrWrongType;
            }
            return 0;
        }
        case ElementClass::Typed:
        default:
            if (array.width != value.width) return kErrWrongType;
            if (sameSignedness && array.isUnsigned != value.isUnsigned) return kErrWrongType;
            std::memcpy(static_cast<uint8_t*>(array.real) + index * array.width, value.real,
                        size_t(value.width));
            return 0;
    }
}

int dropZeroImaginaryPart(EngineContext* ctx) {
    ElementInfo top{};
    if (inspectElementValue(ctx, 0, &top) != 0 || top.imag == nullptr) return 0;
    for (int64_t n = 0; n < top.count; ++n) {
        const bool zero = top.cls == ElementClass::Double
                              ? static_cast<const double*>(top.imag)[n] == 0.0
                              : static_cast<const float*>(top.imag)[n] == 0.0f;
        if (!zero) return 0;
    }
    return makeTopReal(ctx);
}

void replaceValueWithTop(EngineContext* ctx, int64_t depth) {
    if (depth < 1) return;
    // The values between the two go up over the top value, which thus lies
    // just above the replaced one; that one is then dropped.
    rollValues(ctx, depth, depth - 1);
    dropValues(ctx, depth, 1);
}

// ---------------------------------------------------------------------------
// Builtins

int arrayfun(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin >= 0) return arrayfunFirstEntry(ctx, nargin, nargout);
    return arrayfunReentry(ctx, -1 - nargin, nargout);
}

int fevalx(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin >= 0) return fevalxFirstEntry(ctx, nargin, nargout);
    return fevalxReentry(ctx, -1 - nargin, nargout);
}

}  // namespace zem
