// Flips, rot90 and repmat. Arrays are moved as raw elements of their width
// (a complex array's imaginary block as a second set of elements with the
// same layout); containers through the array of their element positions.

#include "builtins/core/rearrange.h"

#include <cmath>
#include <cstring>

#include "builtins/core/concat.h"
#include "builtins/core/reduce_util.h"

namespace zem {

using reduce::ArrayClass;
using reduce::ArrayView;
using reduce::Split;

namespace {

constexpr int64_t kInt64Max = INT64_MAX;

// Relies on the list kinds from kListPlain to kListStructArray having consecutive values; a new
// kind placed between them would count as a container too.
bool isContainer(const Word* d) {
    return reduce::isListValue(d) && d[2] >= kListPlain && d[2] <= kListStructArray;
}

// Records per element when gathering from the container at depth: -1 for a
// list or cell array (one record, a cell array results), the field count
// for a structure or structure array.
int64_t gatherFieldCount(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if (d[2] == kListPlain || d[2] == kListCell) return -1;
    int64_t fields = 0;
    getListDims(ctx, depth, 's', nullptr, nullptr, nullptr, &fields, nullptr);
    return fields;
}

// Raw element data of a view: the real (or only) block and the imaginary
// block, each of count elements of width bytes.
struct RawData {
    // Elements are handled as bytes so that one loop serves every class. The imaginary pointer is
    // null for real and for integer arrays, and callers test it before use.
    uint8_t* real;
    uint8_t* imag;
    int64_t width;
};

// Gives pointers into the viewed value, not a copy: writing through them changes the array on the
// stack, which flipBlock depends on.
RawData rawData(const ArrayView& x) {
    switch (x.cls) {
        case ArrayClass::Double:
            return {reinterpret_cast<uint8_t*>(x.re), reinterpret_cast<uint8_t*>(x.im), 8};
        case ArrayClass::Single:
            return {reinterpret_cast<uint8_t*>(x.fre), reinterpret_cast<uint8_t*>(x.fim), 4};
        case ArrayClass::Integer:
        default: return {static_cast<uint8_t*>(x.data), nullptr, x.width};
    }
}

// The buffer limits the width to 8 bytes. The two elements must be distinct, since memcpy does not
// allow overlapping areas.
void swapBytes(uint8_t* a, uint8_t* b, int64_t width) {
    uint8_t t[8];
    std::memcpy(t, a, size_t(width));
    std::memcpy(a, b, size_t(width));
    std::memcpy(b, t, size_t(width));
}

// Reverses in place every vector along the split dimension; its elements lie stride places apart.
// Length 5 swaps 0 with 4 and 1 with 3 and leaves the middle alone, so no element is swapped with
// itself.
void flipBlock(uint8_t* base, const Split& s, int64_t width) {
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            for (int64_t i = 0; i < s.length / 2; ++i) {
                swapBytes(base + (start + i * s.stride) * width,
                          base + (start + (s.length - 1 - i) * s.stride) * width, width);
            }
        }
    }
}

// With a container and the rearranged array of its element positions on
// top: builds the result from the positions and removes the container and
// the array below it.
int finishContainer(EngineContext* ctx) {
    // Stack: container, positions.
    const int64_t fields = gatherFieldCount(ctx, 1);
    // The gathered result lands on top, so on success the two values beneath it, positions and
    // container, are dropped together.
    if (int rc = gatherElementRecords(ctx, 1, fields)) return rc;
    dropValues(ctx, 1, 2);
    return 0;
}

// A double truncated toward zero and limited to the int64 range (NaN 0).
int64_t truncateCount(double x) {
    if (std::isnan(x)) return 0;
    // The bound lies a little below 2^63, about 9.22e18, so the cast at the end is defined for all
    // that pass. Examples: 2.9 gives 2, -0.5 gives 0, infinity gives the int64 maximum.
    if (x >= 9.0e18) return kInt64Max;
    if (x <= -9.0e18) return -kInt64Max;
    return int64_t(x);
}

}  // namespace

// A selector of 1 or more names the dimension, counted from 1, and x is the only argument. A
// selector of 0 means that the dimension is a second argument on top of x.
int flipAlongDimension(EngineContext* ctx, int64_t selector) {
    const int64_t nargs = selector >= 1 ? 1 : 2;
    if (int rc = checkArgSignature(ctx, nargs, nullptr)) return rc;
    const int64_t xDepth = nargs - 1;
    const bool container = isContainer(descriptorAt(ctx, xDepth));
    if (container) {
        // Container records can differ in size and cannot be swapped in place, so an array of
        // their positions is flipped instead. Rolling it below the dimension argument puts it at
        // xDepth, where a plain array would be.
        if (int rc = pushElementRecordPositions(ctx, xDepth, 0)) return rc;
        if (nargs == 2) rollValues(ctx, 2, 1);
    }
    ArrayView x;
    if (int rc = reduce::viewArray(ctx, xDepth, &x)) {
        if (container) {
            // Puts the dimension argument back below the positions and drops these, so the caller
            // finds its original arguments after the error.
            if (nargs == 2) rollValues(ctx, 2, 1);
            popValue(ctx);
        }
        return rc;
    }
    int64_t dim = selector - 1;
    if (selector == 0) {
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
    }
    // A dimension beyond those of x, or one of length 1, has nothing to reverse; x is then
    // returned unchanged and without an error.
    const bool flips = !x.tooManyDims && dim < x.ndims && x.dims[dim] > 1;
    if (flips) {
        const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
        const RawData raw = rawData(x);
        flipBlock(raw.real, s, raw.width);
        if (raw.imag) flipBlock(raw.imag, s, raw.width);
    }
    if (!container) return 0;
    // Nothing moved, so dropping the positions is enough and the costly rebuilding of the
    // container is avoided.
    if (!flips) {
        popValue(ctx);
        return 0;
    }
    return finishContainer(ctx);
}

int fliplr(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    // Only plain lists take the path below, which reverses records without a position array.
    // Everything else is flipped along dimension 2.
    if (!(reduce::isListValue(d) && d[2] == kListPlain)) return flipAlongDimension(ctx, 2);
    const int64_t size = d[1];
    if (!dataRoom(ctx, size)) return kErrDataOverflow;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    const Word* source = valueData(ctx, 0);
    // The copy is built in the free space above the top, which the room check has secured; the
    // stack tops move only once it is filled.
    Word* copy = ctx->dataBase + ctx->dataTop;
    // Each record goes to the mirrored place of the copy.
    for (int64_t at = 0; at < size;) {
        // A record takes 4 words plus the length held in its second word. With records of 5 and 7
        // words, size 12, the first goes to 12 - 0 - 5 = 7 and the second to 12 - 5 - 7 = 0.
        const int64_t words = source[at + 1] + 4;
        // Keeps the walk moving forward and the memcpy inside the list, whatever length a record
        // states.
        if (words < 4 || words > size - at) break;
        std::memcpy(copy + (size - at - words), source + at, size_t(words) * 8);
        at += words;
    }
    ctx->dataTop += size;
    Word* top = ctx->descriptorBase + ctx->descriptorTop;
    top[0] = kFlagList;
    top[1] = size;
    top[2] = kListPlain;
    ctx->descriptorTop += 3;
    // The original list now lies directly below the finished copy and is removed from there.
    dropValues(ctx, 1, 1);
    return 0;
}

int rot90(EngineContext* ctx, int64_t nargin) {
    if (nargin < 1 || nargin > 2) return kErrIllegal;
    const int64_t xDepth = nargin - 1;
    const bool container = isContainer(descriptorAt(ctx, xDepth));
    if (container) {
        // As in the flips, a container is turned through its positions, placed below k so that
        // xDepth finds them.
        if (int rc = pushElementRecordPositions(ctx, xDepth, 0)) return rc;
        if (nargin == 2) rollValues(ctx, 2, 1);
    }
    // Stack: x, [positions,] [k]
    ArrayView x;
    if (reduce::viewArray(ctx, xDepth, &x) != 0) {
        if (container) {
            if (nargin == 2) rollValues(ctx, 2, 1);
            popValue(ctx);
        }
        return kErrWrongType47;
    }
    if (x.tooManyDims) return kErrOutOfRangeArg;
    const int64_t extra = container ? 1 : 0;
    // An empty x is its own result: k, if given, and the positions are dropped unread. This also
    // keeps the page size below from being 0 as a divisor.
    if (x.count == 0) {
        dropValues(ctx, 0, (nargin - 1) + extra);
        return 0;
    }
    int64_t k = 1;
    if (nargin == 2) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &k)) return rc;
        popValue(ctx);
    }
    // The low two bits give k modulo 4 for negative k as well: -1 becomes 3, one clockwise quarter
    // turn, and 5 becomes 1.
    const int64_t r = k & 3;
    if (r == 0) {
        if (container) popValue(ctx);
        return 0;
    }
    const int64_t m = x.dims[0];
    const int64_t n = x.ndims >= 2 ? x.dims[1] : 1;
    int64_t rdims[kMaxDims];
    for (int64_t i = 0; i < x.ndims; ++i) rdims[i] = x.dims[i];
    // An odd number of quarter turns exchanges rows and columns; a half turn keeps the shape.
    // Higher dimensions are never touched.
    if (r != 2) {
        rdims[0] = n;
        rdims[1] = m;
    }
    void* out = nullptr;
    void* outIm = nullptr;
    if (int rc = reduce::pushLikeView(ctx, x, x.ndims, rdims, x.complex(), &out, &outIm)) return rc;
    const RawData raw = rawData(x);
    const int64_t w = raw.width;
    const int64_t page = m * n;
    // Each page of m by n elements is turned on its own, so pages of a higher-dimensional array
    // keep their order.
    const int64_t pages = x.count / page;
    for (int part = 0; part < 2; ++part) {
        const uint8_t* src = part == 0 ? raw.real : raw.imag;
        uint8_t* dst = static_cast<uint8_t*>(part == 0 ? out : outIm);
        if (src == nullptr || dst == nullptr) continue;
        for (int64_t p = 0; p < pages; ++p) {
            const uint8_t* sp = src + p * page * w;
            uint8_t* dp = dst + p * page * w;
            for (int64_t i = 0; i < m; ++i) {
                for (int64_t c = 0; c < n; ++c) {
                    // Elements are stored row by row, so (i, c) is at i · n + c. For the 2-by-3
                    // array 1 2 3; 4 5 6 and r = 1, the 3 at (0, 2) goes to (3 - 1 - 2) · 2 + 0 =
                    // 0, giving 3 6; 2 5; 1 4. With r = 3 the 4 comes first.
                    int64_t at = 0;
                    if (r == 1) {
                        at = (n - 1 - c) * m + i;
                    } else if (r == 2) {
                        at = (m - 1 - i) * n + (n - 1 - c);
                    } else {
                        at = c * m + (m - 1 - i);
                    }
                    std::memcpy(dp + at * w, sp + (i * n + c) * w, size_t(w));
                }
            }
        }
    }
    if (!container) {
        dropValues(ctx, 1, 1);
        return 0;
    }
    // x, positions, rotated positions
    dropValues(ctx, 1, 1);
    return finishContainer(ctx);
}

int repmat(EngineContext* ctx, int64_t nargin) {
    if (nargin < 2 || nargin > 3) return kErrIllegal;
    const int64_t xDepth = nargin - 1;
    const Word* dx = descriptorAt(ctx, xDepth);
    const bool container = isContainer(dx);
    const bool structLike = container && (dx[2] == kListStruct || dx[2] == kListStructArray);
    if (container) {
        if (int rc = pushElementRecordPositions(ctx, xDepth, 0)) return rc;
        // The positions were pushed above the sizes and must go below them, directly over x. The
        // roll by 1 in undo completes the full turn and brings them back on top.
        rollValues(ctx, nargin, nargin - 1);
    }
    // Stack: x, [positions,] sizes...
    auto undo = [&]() {
        if (container) {
            rollValues(ctx, nargin, 1);
            popValue(ctx);
        }
    };
    ArrayView x;
    if (reduce::viewArray(ctx, xDepth, &x) != 0) {
        undo();
        return kErrWrongType47;
    }
    for (int64_t depth = 0; depth < nargin - 1; ++depth) {
        if (!reduce::isDoubleMatrix(descriptorAt(ctx, depth))) {
            undo();
            return kErrWrongType47;
        }
    }
    int64_t counts[kMaxDims];
    int64_t ncounts = 0;
    if (nargin == 2) {
        int64_t rows = 0;
        int64_t columns = 0;
        double* re = nullptr;
        getDoubleMatrix(ctx, 0, &rows, &columns, &re, nullptr);
        const int64_t elements = rows * columns;
        // A single number n repeats x n times in both directions; a longer vector gives one count
        // for each dimension.
        if (elements == 1) {
            counts[0] = counts[1] = truncateCount(re[0]);
            ncounts = 2;
        } else {
            if (elements < 1 || elements > kMaxDims) return kErrOutOfRangeArg;
            for (int64_t i = 0; i < elements; ++i) counts[i] = truncateCount(re[i]);
            ncounts = elements;
        }
        popValue(ctx);
    } else {
        int64_t m = 0;
        int64_t n = 0;
        if (int rc = getIntegerScalar(ctx, 1, 0, &m)) return rc;
        if (int rc = getIntegerScalar(ctx, 0, 0, &n)) return rc;
        counts[0] = m;
        counts[1] = n;
        ncounts = 2;
        popValue(ctx);
        popValue(ctx);
    }
    bool empty = false;
    // One count below 1 makes the whole result 0-by-0, even if the others are positive: counts 2
    // and 0 do not give a result with rows but no columns.
    for (int64_t i = 0; i < ncounts; ++i) empty = empty || counts[i] < 1;
    if (empty) {
        if (container) {
            // Removes the positions and the container, then pushes an empty value of the matching
            // family; cell arrays give an empty list, like plain lists.
            dropValues(ctx, 0, 2);
            return structLike ? pushEmptyStruct(ctx) : pushEmptyList(ctx);
        }
        const int64_t zero[2] = {0, 0};
        void* out = nullptr;
        void* outIm = nullptr;
        if (int rc = reduce::pushLikeView(ctx, x, 2, zero, false, &out, &outIm)) return rc;
        dropValues(ctx, 1, 1);
        return 0;
    }
    if (x.tooManyDims) return kErrOutOfRangeArg;
    // At least 2, since both ways of reading the sizes give two or more counts. The fixed uses of
    // subscripts 0 and 1 below depend on this.
    const int64_t rnd = ncounts > x.ndims ? ncounts : x.ndims;
    int64_t sdims[kMaxDims];
    int64_t rdims[kMaxDims];
    int64_t total = 1;
    for (int64_t i = 0; i < rnd; ++i) {
        sdims[i] = i < x.ndims ? x.dims[i] : 1;
        const int64_t c = i < ncounts ? counts[i] : 1;
        // Overflow is tested by division before each multiplication, which matters because
        // truncateCount can give the int64 maximum. A zero length is skipped, as it cannot
        // overflow and must not be a divisor.
        if (sdims[i] != 0 && c > kInt64Max / sdims[i]) return kErrObjTooLarge;
        rdims[i] = c * sdims[i];
        if (rdims[i] != 0 && total > kInt64Max / rdims[i]) return kErrObjTooLarge;
        total *= rdims[i];
    }
    void* out = nullptr;
    void* outIm = nullptr;
    if (int rc = reduce::pushLikeView(ctx, x, rnd, rdims, x.complex(), &out, &outIm)) return rc;
    const RawData raw = rawData(x);
    const int64_t w = raw.width;
    // With no elements there is nothing to copy, and a zero length in sdims would make the
    // remainders below divide by zero.
    if (total > 0 && x.count > 0) {
        // Result subscripts counted in element order: dimension 1 fastest,
        // then 0, then 2, 3, ...
        int64_t sub[kMaxDims] = {};
        for (int64_t e = 0; e < total; ++e) {
            // Source offset of x(sub mod sdims).
            int64_t higher = 0;
            // Folds the subscripts from dimension 3 upwards into a page number, the last dimension
            // weighing most. For a 2-by-3 x repeated 2 by 2, result place (3, 4) reads (3 % 2) · 3
            // + 4 % 3 = 4, the fifth element.
            for (int64_t i = rnd - 1; i >= 2; --i) higher = higher * sdims[i] + sub[i] % sdims[i];
            const int64_t src = higher * (sdims[0] * sdims[1]) + (sub[0] % sdims[0]) * sdims[1] + sub[1] % sdims[1];
            std::memcpy(static_cast<uint8_t*>(out) + e * w, raw.real + src * w, size_t(w));
            if (outIm && raw.imag) {
                std::memcpy(static_cast<uint8_t*>(outIm) + e * w, raw.imag + src * w, size_t(w));
            }
            // Next subscript.
            if (++sub[1] < rdims[1]) continue;
            sub[1] = 0;
            if (++sub[0] < rdims[0]) continue;
            sub[0] = 0;
            for (int64_t i = 2; i < rnd; ++i) {
                if (++sub[i] < rdims[i]) break;
                sub[i] = 0;
            }
        }
    }
    if (!container) {
        dropValues(ctx, 1, 1);
        return 0;
    }
    dropValues(ctx, 1, 1);  // the original positions
    // A position that occurs several times in the tiled array has its record gathered again each
    // time, which is how the container's elements are repeated.
    return finishContainer(ctx);
}

}  // namespace zem
