// find, nnz and isempty.

#include "builtins/core/find.h"

#include <cmath>
#include <cstring>

#include "builtins/core/reduce_util.h"

namespace zem {

using reduce::ArrayClass;
using reduce::ArrayView;

namespace {

// Looks for non-zero elements by walking an array in element order with one shared test, which
// treats NaN and a non-zero imaginary part as non-zero. The search runs twice over that test: the
// first pass counts matches so that the results can be pushed at their exact size, and the second
// fills them. The array stays on the stack below the results until they are filled, since its view
// is still being read. The emptiness test does not look at element values and decides from word or
// element counts.
bool elementNonZero(const ArrayView& x, int64_t k) {
    switch (x.cls) {
        case ArrayClass::Double: {
            const double r = x.re[k];
            if (r != 0.0 || std::isnan(r)) return true;
            if (x.im) {
                const double i = x.im[k];
                return i != 0.0 || std::isnan(i);
            }
            return false;
        }
        case ArrayClass::Single: {
            const float r = x.fre[k];
            if (r != 0.0f || std::isnan(r)) return true;
            if (x.fim) {
                const float i = x.fim[k];
                return i != 0.0f || std::isnan(i);
            }
            return false;
        }
        case ArrayClass::Integer:
        default: {
            uint64_t bits = 0;
            // The element's bytes land in a zeroed 64-bit word, so neither signedness nor byte
            // order matters for the test against 0. The width must not exceed 8.
            std::memcpy(&bits, static_cast<const uint8_t*>(x.data) + k * x.width,
                        size_t(x.width));
            return bits != 0;
        }
    }
}

// Copies element k of x into slot `slot` of an array of x's class holding
// `count` elements (both parts of a complex value).
void copyElement(const ArrayView& x, int64_t k, void* out, void* outIm, int64_t slot) {
    switch (x.cls) {
        case ArrayClass::Double:
            static_cast<double*>(out)[slot] = x.re[k];
            // The imaginary slot is requested only when the view is complex, which is what makes
            // reading x.im valid here.
            if (outIm) static_cast<double*>(outIm)[slot] = x.im[k];
            break;
        case ArrayClass::Single:
            static_cast<float*>(out)[slot] = x.fre[k];
            if (outIm) static_cast<float*>(outIm)[slot] = x.fim[k];
            break;
        case ArrayClass::Integer:
            std::memcpy(static_cast<uint8_t*>(out) + slot * x.width,
                        static_cast<const uint8_t*>(x.data) + k * x.width, size_t(x.width));
            break;
    }
}

}  // namespace

int find(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 1 || nargin > 3) return kErrIllegal;
    if (nargout < 1) nargout = 1;
    if (nargout > 3) return kErrTooManyArgout;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    // Optional arguments are taken off from the top, direction first and then count, so that the
    // array ends up at depth 0.
    bool fromLast = false;
    if (nargin == 3) {
        const Word* d = descriptorAt(ctx, 0);
        if (!reduce::isTypedValue(d) || d[2] != kKindChar) return kErrWrongType;
        const char* bytes = nullptr;
        int64_t length = 0;
        if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
        if (length > 0) {
            // Only the first byte is compared, so "l" works like "last"; a string of length 0
            // keeps the forward direction.
            if (bytes[0] == 'l') {
                fromLast = true;
            } else if (bytes[0] != 'f') {
                return kErrUnknownOpt;
            }
        }
        popValue(ctx);
    }
    // A negative cap switches the limit off, while a cap of 0 finds nothing.
    int64_t cap = -1;
    if (nargin >= 2) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &cap)) return rc;
        popValue(ctx);
    }
    ArrayView x;
    if (reduce::viewArray(ctx, 0, &x) != 0) return kErrWrongType47;
    if (nargout > 1 && x.ndims > 2) return kErrBadSize;
    const bool isRow = x.ndims == 2 && x.dims[0] == 1;
    // Splits a linear index into row and column below. When it is 0 the array has no elements, so
    // the loops do not run and nothing is divided by it.
    const int64_t columns = x.ndims >= 2 && !x.tooManyDims ? x.dims[1] : 1;

    // Counting pass, stopping at the cap.
    int64_t found = 0;
    for (int64_t step = 0; step < x.count; ++step) {
        if (cap >= 0 && found >= cap) break;
        const int64_t k = fromLast ? x.count - 1 - step : step;
        if (elementNonZero(x, k)) ++found;
    }
    // Without a match the results are 0-by-0, whatever the orientation of x.
    const int64_t rows = found == 0 ? 0 : (isRow ? 1 : found);
    const int64_t cols = found == 0 ? 0 : (isRow ? found : 1);
    const int64_t shape[2] = {rows, cols};

    void* values = nullptr;
    void* valuesIm = nullptr;
    double* columnIndex = nullptr;
    double* top = nullptr;
    // Pushed in the order values, columns, rows, so that the first result ends on top.
    if (nargout == 3) {
        if (int rc = reduce::pushLikeView(ctx, x, 2, shape, x.complex(), &values, &valuesIm)) {
            return rc;
        }
    }
    if (nargout >= 2) {
        if (int rc = pushNewMatrix(ctx, rows, cols, &columnIndex, nullptr)) return rc;
    }
    if (int rc = pushNewMatrix(ctx, rows, cols, &top, nullptr)) return rc;

    // Filling pass: from the first slot forward, or from the last backward.
    int64_t slot = fromLast ? found - 1 : 0;
    int64_t filled = 0;
    // With direction last the slots are filled downwards, which keeps the indices ascending. For
    // [5 0 7 9] and a cap of 2, found is 2: index 4 goes to slot 1, then index 3 to slot 0, giving
    // 3 4.
    for (int64_t step = 0; step < x.count && filled < found; ++step) {
        const int64_t f = fromLast ? x.count - 1 - step : step;
        if (!elementNonZero(x, f)) continue;
        if (nargout == 1) {
            top[slot] = double(f + 1);
        } else {
            // Rows are stored one after another, so the quotient is the row and the remainder the
            // column. In a 2-by-3 array, f = 4 gives row 4 / 3 + 1 = 2 and column 4 % 3 + 1 = 2.
            top[slot] = double(f / columns + 1);
            columnIndex[slot] = double(f % columns + 1);
        }
        if (nargout == 3) copyElement(x, f, values, valuesIm, slot);
        slot += fromLast ? -1 : 1;
        ++filled;
    }
    // Removes x from beneath the results, leaving just those on the stack.
    dropValues(ctx, nargout, 1);
    return 0;
}

int nnz(EngineContext* ctx) {
    ArrayView x;
    if (reduce::viewArray(ctx, 0, &x) != 0) return kErrWrongType47;
    int64_t count = 0;
    for (int64_t k = 0; k < x.count; ++k) {
        if (elementNonZero(x, k)) ++count;
    }
    // The count is complete before the array goes, because the view points into it.
    popValue(ctx);
    return pushRealScalar(ctx, double(count));
}

int isempty(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    bool empty = false;
    if (reduce::isDoubleMatrix(d)) {
        // Word 1 of the descriptor is the size of the data in words, and a matrix without data
        // words has no element.
        empty = d[1] == 0;
    } else if (reduce::isTypedValue(d) && d[2] >= kKindNumeric && d[2] <= kKindLogical) {
        int64_t count = 0;
        if (int rc = getDims(ctx, 0, nullptr, nullptr, &count)) return rc;
        empty = count == 0;
    } else if (reduce::isListValue(d) && (d[2] == kListCell || d[2] == kListStructArray)) {
        // A cell array or structure array always holds its dims record: it
        // is empty when it has no element besides it.
        int64_t count = 0;
        if (getListDims(ctx, 0, '?', nullptr, nullptr, &count, nullptr, nullptr) != 0) {
            return kErrWrongType47;
        }
        empty = count == 0;
    } else if (reduce::isListValue(d) && (d[2] == kListPlain || d[2] == kListStruct)) {
        // These two kinds are judged by their data size alone, without reading any dims.
        empty = d[1] == 0;
    } else {
        return kErrWrongType47;
    }
    popValue(ctx);
    return pushLogicalScalar(ctx, empty ? 1 : 0);
}

}  // namespace zem
