// Splitting arrays into lists and cell arrays, kind tests, list repetition.

#include "builtins/core/lists.h"

#include <cstring>
#include <limits>

#include "builtins/core/arith_util.h"
#include "builtins/core/filter.h"

namespace zem {

namespace {

// Splits arrays into lists or cell arrays and handles plain lists by their descriptors. An array
// of any supported class is first reduced to one view of raw elements, width and dims, so that the
// splitting code needs only index arithmetic. Pieces are pushed one by one above the source,
// packed into a list and, for cell arrays, reshaped; the source is removed last because the view
// points into it. Indices follow the element order in which the second dimension runs fastest,
// then the first, then the higher ones.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// An array of one of the classes these builtins split, with its elements.
struct ArrayView {
    // Selects how the pointers below are to be read and which push function makes the results.
    char cls = 0;        // 'd' double, 's' single, 'i' integer, char or logical
    Word kind = 0;       // kKindNumeric, kKindChar or kKindLogical for 'i'
    int64_t ndims = 0;
    int64_t dims[kMaxDims] = {};
    int64_t count = 0;
    const void* re = nullptr;
    // Null for real arrays and for class 'i'; its presence decides whether results get an
    // imaginary part.
    const void* im = nullptr;
    int64_t width = 0;   // bytes of an element
    uint8_t isUnsigned = 0;
};

// 47 for a value that is not a double, single, integer, char or logical
// array.
int viewArray(EngineContext* ctx, int64_t depth, ArrayView* v) {
    const Word* d = descriptorAt(ctx, depth);
    if (!arith::isArrayDescriptor(d)) return kErrWrongType47;
    const int64_t* dims = nullptr;
    double* dr = nullptr;
    double* di = nullptr;
    float* sr = nullptr;
    float* si = nullptr;
    void* data = nullptr;
    // The getters are tried in turn and the first that accepts the value fixes the class.
    if (getDoubleArray(ctx, depth, &v->ndims, &dims, &v->count, &dr, &di) == 0) {
        v->cls = 'd';
        v->re = dr;
        v->im = di;
        v->width = 8;
    } else if (getSingleArray(ctx, depth, &v->ndims, &dims, &v->count, &sr, &si) == 0) {
        v->cls = 's';
        v->re = sr;
        v->im = si;
        v->width = 4;
    } else if (getIntegerArray(ctx, depth, &v->ndims, &dims, &v->count, &v->width,
                               &v->isUnsigned, &data) == 0) {
        v->cls = 'i';
        // Integers, chars and logicals share one getter, so the descriptor's kind is kept to tell
        // them apart when results are pushed.
        v->kind = d[2];
        v->re = data;
    } else {
        return kErrWrongType47;
    }
    // Checked before the copy, as the view has room for kMaxDims entries.
    if (v->ndims < 0 || v->ndims > kMaxDims) return kErrWrongType47;
    for (int64_t i = 0; i < v->ndims; ++i) v->dims[i] = dims[i];
    return 0;
}

// Pushes the element of index k as a scalar of the array's class: a double
// through pushComplexScalar (real when its imaginary part is 0), a single
// 1-by-1 (complex when the array is), integers, chars and logicals 1-by-1.
int pushElement(EngineContext* ctx, const ArrayView& v, int64_t k) {
    const int64_t one[2] = {1, 1};
    switch (v.cls) {
        case 'd': {
            const double re = static_cast<const double*>(v.re)[k];
            if (v.im == nullptr) return pushRealScalar(ctx, re);
            return pushComplexScalar(ctx, re, static_cast<const double*>(v.im)[k]);
        }
        case 's': {
            float* r = nullptr;
            float* i = nullptr;
            if (int rc = pushNewSingleArray(ctx, 2, one, &r, v.im ? &i : nullptr)) return rc;
            r[0] = static_cast<const float*>(v.re)[k];
            if (v.im) i[0] = static_cast<const float*>(v.im)[k];
            return 0;
        }
        default:
            break;
    }
    void* out = nullptr;
    int rc = 0;
    if (v.kind == kKindChar) {
        uint16_t* c = nullptr;
        rc = pushCharArray(ctx, 2, one, &c);
        out = c;
    } else if (v.kind == kKindLogical) {
        uint8_t* b = nullptr;
        rc = pushLogicalArray(ctx, 2, one, &b);
        out = b;
    } else {
        rc = pushIntegerArray(ctx, 2, one, v.width, v.isUnsigned, &out);
    }
    if (rc != 0) return rc;
    // One copy by width serves all three kinds; it relies on the width being 2 for chars and 1 for
    // logicals, as the output pointers have it.
    std::memcpy(out, static_cast<const uint8_t*>(v.re) + k * v.width, size_t(v.width));
    return 0;
}

// Pushes an array of the view's class and the given dims whose element e
// (in element order) is the source element source(e).
template <typename SourceIndex>
int pushGathered(EngineContext* ctx, const ArrayView& v, int64_t ndims, const int64_t* dims,
                 int64_t count, SourceIndex source) {
    uint8_t* outRe = nullptr;
    // Stays null for integers, chars and logicals, which switches off the imaginary copy below.
    uint8_t* outIm = nullptr;
    int rc = 0;
    if (v.cls == 'd') {
        double* r = nullptr;
        double* i = nullptr;
        rc = pushNewArray(ctx, ndims, dims, &r, v.im ? &i : nullptr);
        outRe = reinterpret_cast<uint8_t*>(r);
        outIm = reinterpret_cast<uint8_t*>(i);
    } else if (v.cls == 's') {
        float* r = nullptr;
        float* i = nullptr;
        rc = pushNewSingleArray(ctx, ndims, dims, &r, v.im ? &i : nullptr);
        outRe = reinterpret_cast<uint8_t*>(r);
        outIm = reinterpret_cast<uint8_t*>(i);
    } else if (v.kind == kKindChar) {
        uint16_t* c = nullptr;
        rc = pushCharArray(ctx, ndims, dims, &c);
        outRe = reinterpret_cast<uint8_t*>(c);
    } else if (v.kind == kKindLogical) {
        uint8_t* b = nullptr;
        rc = pushLogicalArray(ctx, ndims, dims, &b);
        outRe = b;
    } else {
        void* p = nullptr;
        rc = pushIntegerArray(ctx, ndims, dims, v.width, v.isUnsigned, &p);
        outRe = static_cast<uint8_t*>(p);
    }
    if (rc != 0) return rc;
    const uint8_t* inRe = static_cast<const uint8_t*>(v.re);
    const uint8_t* inIm = static_cast<const uint8_t*>(v.im);
    const size_t w = size_t(v.width);
    // The output is a new value above the source, so the two do not overlap and source(e) may name
    // elements in any order.
    for (int64_t e = 0; e < count; ++e) {
        const int64_t k = source(e);
        std::memcpy(outRe + e * v.width, inRe + k * v.width, w);
        if (outIm != nullptr && inIm != nullptr) std::memcpy(outIm + e * v.width, inIm + k * v.width, w);
    }
    return 0;
}

// Position of a dimension in storage order (0 the fastest): 1, 0, 2, 3, ...
inline int64_t storagePosition(int64_t dim) { return dim == 0 ? 1 : dim == 1 ? 0 : dim; }

// Subscripts of element index e of an array of the given dims.
void subscriptsOf(int64_t e, int64_t ndims, const int64_t* dims, int64_t* sub) {
    // Peels off subscripts from the fastest dimension to the slowest. For dims 2-by-3 and e = 4,
    // the column is 4 % 3 = 1 and the rest 4 / 3 = 1 gives row 1, both 0-based.
    for (int64_t position = 0; position < ndims; ++position) {
        const int64_t k = storagePosition(position);
        // A dimension of length 0 yields subscript 0, avoiding a division by zero.
        sub[k] = dims[k] > 0 ? e % dims[k] : 0;
        e = dims[k] > 0 ? e / dims[k] : 0;
    }
}

// Drops trailing 1s while more than two dims remain.
int64_t trimDims(int64_t ndims, const int64_t* dims) {
    while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
    return ndims;
}

}  // namespace

// ---------------------------------------------------------------------------

int num2cell(EngineContext* ctx, int64_t n) {
    if (n < 1 || n > 2) return kErrWrongType47;
    ArrayView v;
    // With two arguments the array lies below the list of dimensions, hence depth n - 1.
    if (int rc = viewArray(ctx, n - 1, &v)) return rc;
    if (v.count == 0) {
        dropValues(ctx, 0, n);
        return pushEmptyList(ctx);
    }
    if (n == 1) {
        // Every element occupies a descriptor until the list is packed, so room for all of them is
        // checked up front.
        if (!descriptorRoom(ctx, v.count)) return kErrStackOverflow;
        for (int64_t k = 0; k < v.count; ++k) {
            if (int rc = pushElement(ctx, v, k)) return rc;
        }
        if (int rc = packList(ctx, v.count, 0, nullptr, 0)) return rc;
        // The list takes on the dims of the source, so element k of the array sits in cell k.
        if (int rc = reshapeTopList(ctx, v.ndims, v.dims)) return rc;
        dropValues(ctx, 1, 1);
        return 0;
    }

    // The kept dimensions.
    double* re = nullptr;
    int64_t entries = 0;
    if (getDoubleArray(ctx, 0, nullptr, nullptr, &entries, &re, nullptr) != 0) {
        return kErrWrongType47;
    }
    bool kept[kMaxDims] = {};
    for (int64_t i = 0; i < entries; ++i) {
        const double x = re[i];
        if (!(x >= 1.0)) return kErrBadDim;  // NaN included
        // Dimensions beyond the last are ignored. Comparing as doubles first keeps huge or
        // infinite values away from the integer conversion, and a fraction is cut off, so 2.5
        // marks dimension 2.
        if (x < double(v.ndims + 1)) kept[int64_t(x) - 1] = true;
    }
    int64_t cellDims[kMaxDims];
    int64_t sliceDims[kMaxDims];
    int64_t sliceCount = 1;
    // Each dimension goes either to the cell array or to the slices, with 1 on the other side. A
    // 2-by-3 array with dimension 1 kept gives a 1-by-3 cell array of 2-by-1 slices.
    for (int64_t k = 0; k < v.ndims; ++k) {
        cellDims[k] = kept[k] ? 1 : v.dims[k];
        sliceDims[k] = kept[k] ? v.dims[k] : 1;
        sliceCount *= sliceDims[k];
    }
    // Empty arrays have already returned, so sliceCount is at least 1 and divides the count
    // exactly.
    const int64_t cells = v.count / sliceCount;
    // The trimmed numbers serve only the pushed shapes; the index loops below go on using all
    // v.ndims dims.
    const int64_t cellNdims = trimDims(v.ndims, cellDims);
    const int64_t sliceNdims = trimDims(v.ndims, sliceDims);
    // Strides of A's dims in element order.
    int64_t stride[kMaxDims];
    {
        int64_t s = 1;
        // For dims 2, 3, 4 the strides are 3 for the first dimension, 1 for the second and 6 for
        // the third.
        for (int64_t position = 0; position < v.ndims; ++position) {
            const int64_t k = storagePosition(position);
            stride[k] = s;
            s *= v.dims[k];
        }
    }
    if (!descriptorRoom(ctx, cells)) return kErrStackOverflow;
    for (int64_t c = 0; c < cells; ++c) {
        int64_t cellSub[kMaxDims];
        subscriptsOf(c, v.ndims, cellDims, cellSub);
        // The base is the source index of the slice's first element. In the 2-by-3 case cell 1 has
        // base 1, and its elements are 1 and 1 + 3 = 4, the second column.
        int64_t base = 0;
        for (int64_t k = 0; k < v.ndims; ++k) base += cellSub[k] * stride[k];
        auto source = [&](int64_t e) {
            int64_t sub[kMaxDims];
            subscriptsOf(e, v.ndims, sliceDims, sub);
            int64_t at = base;
            for (int64_t k = 0; k < v.ndims; ++k) at += sub[k] * stride[k];
            return at;
        };
        if (int rc = pushGathered(ctx, v, sliceNdims, sliceDims, sliceCount, source)) return rc;
    }
    if (int rc = packList(ctx, cells, 0, nullptr, 0)) return rc;
    if (int rc = reshapeTopList(ctx, cellNdims, cellDims)) return rc;
    // The dimension list and the array both go only now, from under the finished cell array.
    dropValues(ctx, 1, 2);
    return 0;
}

int num2list(EngineContext* ctx, int64_t n) {
    if (n < 1 || n > 2) return kErrWrongType47;
    ArrayView v;
    if (int rc = viewArray(ctx, n - 1, &v)) return rc;
    // Stays 0 when no dimension is given, which later selects one list entry per element.
    int64_t dim = 0;
    if (n == 2) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
        // The view remains valid after this pop because the array lies underneath; from here on it
        // is the only argument left.
        popValue(ctx);
        if (dim < 1) return kErrBadDim;
    }
    if (v.count == 0) {
        popValue(ctx);
        return pushEmptyList(ctx);
    }
    if (dim == 0) {
        if (!descriptorRoom(ctx, v.count)) return kErrStackOverflow;
        for (int64_t k = 0; k < v.count; ++k) {
            // Pushed in element order, which becomes the order of the list.
            if (int rc = pushElement(ctx, v, k)) return rc;
        }
        if (int rc = packList(ctx, v.count, 0, nullptr, 0)) return rc;
        dropValues(ctx, 1, 1);
        return 0;
    }
    const int64_t d = dim - 1;
    // These values describe a dimension beyond the last: a single slice that is the whole array.
    int64_t blocks = 1;
    int64_t stride = v.count;
    int64_t length = 1;
    int64_t sliceDims[kMaxDims];
    int64_t sliceNdims = v.ndims;
    for (int64_t k = 0; k < v.ndims; ++k) sliceDims[k] = v.dims[k];
    if (d < v.ndims) {
        splitDimension(v.ndims, v.dims, d, &blocks, &stride, &length);
        if (d == v.ndims - 1) {
            // The last dimension is removed; a single remaining one makes a
            // column.
            sliceNdims = v.ndims - 1;
            // Taking dimension 2 of a 2-by-3 array leaves just the 2, so the slices are made
            // 2-by-1.
            if (sliceNdims == 1) {
                sliceDims[1] = 1;
                sliceNdims = 2;
            }
        } else {
            // An inner dimension has to stay as 1 to keep the later ones in place: dimension 1 of
            // a 2-by-3 array gives 1-by-3 slices.
            sliceDims[d] = 1;
        }
    }
    // Equals v.count / length, the elements of one slice.
    const int64_t sliceCount = blocks * stride;
    if (!descriptorRoom(ctx, length)) return kErrStackOverflow;
    for (int64_t a = 0; a < length; ++a) {
        auto source = [&](int64_t e) {
            // Splits e into its block and the offset inside it, then steps over the other slices.
            // For dimension 2 of a 2-by-3 array, stride is 1 and length 3, so slice a = 1 takes
            // elements 1 and 3 + 1 = 4.
            const int64_t o = e / stride;
            const int64_t i = e % stride;
            return o * length * stride + a * stride + i;
        };
        if (int rc = pushGathered(ctx, v, sliceNdims, sliceDims, sliceCount, source)) return rc;
    }
    if (int rc = packList(ctx, length, 0, nullptr, 0)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

int islist(EngineContext* ctx, uint8_t cellFlag) {
    const Word* d = descriptorAt(ctx, 0);
    bool truth = false;
    if (arith::isListValue(d)) {
        // Cell arrays count as lists only when the caller sets the flag; other list kinds give
        // false.
        truth = d[2] == kListPlain || (cellFlag && d[2] == kListCell);
    }
    popValue(ctx);
    return pushLogicalScalar(ctx, truth ? 1 : 0);
}

int replist(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 2, "li")) return rc;
    int64_t n = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &n)) return rc;
    popValue(ctx);
    // A count of zero or less replaces the list by an empty one.
    if (n < 1) {
        popValue(ctx);
        return pushEmptyList(ctx);
    }
    Word* d = descriptorAt(ctx, 0);
    const int64_t words = d[1];
    // The early return also keeps a word count of 0 out of the division in the room test.
    if (words == 0 || n == 1) return 0;  // no element to repeat, or once
    // The n copies lie one after another: the list's data are copied n - 1
    // times above it and its word count multiplied.
    if (n - 1 > (freeDataWords(ctx) - 1) / words) return kErrDataOverflow;
    Word* data = valueData(ctx, 0);
    // The room test divides instead of multiplying, so the products here cannot overflow. A list
    // of 5 words repeated 3 times is copied to offsets 5 and 10, dataTop rises by 10 and the size
    // becomes 15.
    for (int64_t k = 1; k < n; ++k) {
        std::memcpy(data + k * words, data, size_t(words) * 8);
    }
    ctx->dataTop += (n - 1) * words;
    d[1] = words * n;
    return 0;
}

}  // namespace zem
