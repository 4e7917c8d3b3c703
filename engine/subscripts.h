#pragma once
// Subscripting rules that do not depend on where the indexed value lives:
// checking and normalising the index arguments of a(i, j, ...), walking the
// selected elements in storage order, the shape of a read, the growth of an
// assigned array, and the element offsets of lists, cell arrays and
// structure arrays.
//
// Storage order: the column index varies fastest, then the row index, then
// dimension 3, 4 and so on. For dims {d1, d2, d3, ...} the element at
// 0-based subscripts (i1, i2, i3, ...) lies at i2 + d2 * (i1 + d1 * (i3 + d3
// * (...))); a linear index k designates storage position k - 1.
//
// Index arguments: the non-colon positions lie on the stack in order, the
// last on top, directly above the indexed value. A colon position has no
// argument; bit i of the colon mask is set when position i is a colon. At
// most 16 positions. The per-position lists, masks and counters live in an
// IndexSet on the caller's frame and point into the index arguments, so
// nothing is allocated anywhere.

#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/variables.h"

namespace zem {

constexpr int kMaxIndexPositions = 16;
constexpr int kMaxArrayDims = 32;

// A numeric, char or logical array wherever it lies (data stack or heap).
struct ArrayView {
    int64_t ndims;
    int64_t dims[kMaxArrayDims];
    int64_t count;
    uint8_t* real;     // first element
    uint8_t* imag;     // first imaginary part, null when real
    int64_t width;     // bytes per element part
    int64_t elemKind;  // -8 double, -4 single, else the integer width
    uint8_t isUnsigned;
    Word typedKind;    // 0 double matrix, else 5, 6 or 7
};

// True when at least `count` values lie on the stack above the current
// frame's locals (stackValueCount(ctx) >= count, without its division).
inline bool frameHoldsValues(EngineContext* ctx, int64_t count) {
    const Word* frame = currentFrame(ctx);
    const int64_t words =
        frame == nullptr ? ctx->descriptorTop : ctx->descriptorTop - ctx->frameIndex - frameLocalWords(frame);
    return words >= 3 * count;
}

// The value record that a reference whose data words are given designates,
// checked as referencedRecord checks it; null when the block is not live or
// the record does not lie inside it.
inline Word* designatedRecord(EngineContext* ctx, const Word* ref) {
    const int64_t block = ref[kRefBlock];
    const int64_t offset = ref[kRefOffset];
    if (block < 1 || block >= ctx->heapWords) return nullptr;
    const uint64_t header = uint64_t(ctx->heapBase[block - 1]);
    if (!(header & kHeapUsedBit)) return nullptr;
    const int64_t size = int64_t(header & kHeapSizeMask);
    if (size > ctx->heapWords - block) return nullptr;
    if (offset < 0 || offset > size - kRecordHeaderWords) return nullptr;
    Word* record = ctx->heapBase + block + offset;
    if (record[1] < 0 || record[1] > size - kRecordHeaderWords - offset) return nullptr;
    return record;
}

// True for the descriptor of a real double scalar.
inline bool isRealDoubleScalar(const Word* d) { return d[0] == 0 && d[1] == 1 && d[2] == 1; }

// The storage offset that one or two real double scalar index arguments on
// top of the stack select inside a real double matrix of `count` elements
// in `columns` columns, when they are whole numbers inside it. False
// otherwise (colons, arrays, other classes, 0, negative, fractional, NaN or
// beyond the end): the general indexing rules then decide, with their
// growth and messages.
inline bool scalarSubscriptOffset(const EngineContext* ctx, int64_t n, int64_t count,
                                  int64_t columns, int64_t* outOffset) {
    if (count <= 0 || columns <= 0) return false;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop;
    const Word* v = ctx->dataBase + ctx->dataTop;
    if (n == 1) {
        if (!isRealDoubleScalar(d - 3)) return false;
        double x = 0;
        std::memcpy(&x, v - 1, 8);
        if (!(x >= 1.0 && x <= double(count))) return false;
        const int64_t k = int64_t(x);
        if (double(k) != x) return false;
        *outOffset = k - 1;
        return true;
    }
    if (n == 2) {
        if (!isRealDoubleScalar(d - 3) || !isRealDoubleScalar(d - 6)) return false;
        double i = 0;
        double j = 0;
        std::memcpy(&i, v - 2, 8);
        std::memcpy(&j, v - 1, 8);
        const int64_t rows = count / columns;
        if (!(i >= 1.0 && i <= double(rows) && j >= 1.0 && j <= double(columns))) return false;
        const int64_t r = int64_t(i);
        const int64_t c = int64_t(j);
        if (double(r) != i || double(c) != j) return false;
        *outOffset = (r - 1) * columns + (c - 1);
        return true;
    }
    return false;
}

// Describes the value whose descriptor words and data are given; false when
// it is no numeric, char or logical array (or has more than 32 dims).
bool arrayViewOf(const Word* descriptor, Word* data, ArrayView* out);
// The same for the value at a depth of the stack.
bool arrayViewAt(EngineContext* ctx, int64_t depth, ArrayView* out);

// Pushes a new array of the class of `cls` (complex when asked and the
// class is floating), zero-filled; pointers to its parts (null when empty).
int pushArrayOfClass(EngineContext* ctx, const ArrayView& cls, uint8_t complex, int64_t ndims,
                     const int64_t* dims, uint8_t** outReal, uint8_t** outImag);

// Element count of dims with overflow checking; false on overflow.
bool indexDimsProduct(int64_t ndims, const int64_t* dims, int64_t* outCount);

struct DimensionSplit {
    int64_t after;
    int64_t before;
    int64_t along;
};
// Splits the dims around one dimension (0-based; negative: the first whose
// extent exceeds 1, written back).
void splitDimension(int64_t ndims, const int64_t* dims, int64_t* inOutDimension,
                    DimensionSplit* out);

// Converts the index arguments in place (logical arrays stay masks, the
// rest become int64 arrays of 1-based indices). With objectCheck, an object
// or function value below the indices (or designated by a reference there)
// leaves them untouched and sets *outSkipped.
int checkIndexArguments(EngineContext* ctx, int64_t n, uint32_t colonMask, int64_t* outNonColon,
                        uint8_t objectCheck, uint8_t* outSkipped);

enum IndexKind : uint8_t { kIndexColon = 0, kIndexMask = 1, kIndexList = 2 };

struct IndexPosition {
    uint8_t kind;
    const uint8_t* mask;    // mask bytes
    int64_t* list;          // 1-based indices
    int64_t count;          // elements of the mask or of the list
    int64_t extent;         // elements selected along this position
    int64_t size;           // extent of the target along this position
    int64_t argNdims;       // shape of the index argument
    const int64_t* argDims;
};

struct IndexSet {
    int64_t positions;  // after colon expansion
    int64_t nonColon;
    int64_t total;
    IndexPosition pos[kMaxArrayDims];
    int64_t strides[kMaxArrayDims];  // source stride of each position
    // Growth outputs.
    int64_t newNdims;
    int64_t newDims[kMaxArrayDims];
    uint8_t grows;
};

// Normalises the index arguments on top (already checked) against the
// target dims (null: 0-by-0) and the right-hand side dims (null: none).
// dedupe sorts list indices and removes duplicates in place; growth allows
// indices beyond the end and fills the growth outputs.
int normalizeIndices(EngineContext* ctx, int64_t targetNdims, const int64_t* targetDims,
                     int64_t rhsNdims, const int64_t* rhsDims, int64_t n, uint32_t colonMask,
                     uint8_t dedupe, uint8_t growth, IndexSet* out);

// Strides of the positions of an index set for a target of the given dims
// (linear indexing: stride 1).
void computeStrides(IndexSet* set, int64_t ndims, const int64_t* dims);

// Walks the selection in the result's storage order, calling f(offset)
// with the storage offset in the target of every selected element.
template <class F>
void forEachSelected(const IndexSet& set, F&& f) {
    if (set.total <= 0) return;
    const int64_t n = set.positions;
    int64_t order[kMaxArrayDims];
    for (int64_t i = 0; i < n; ++i) order[i] = i;
    if (n >= 2) {
        order[0] = 1;
        order[1] = 0;
    }
    int64_t k[kMaxArrayDims];
    int64_t m[kMaxArrayDims];
    auto first = [&](int64_t q) {
        const IndexPosition& p = set.pos[q];
        k[q] = 0;
        if (p.kind == kIndexColon) {
            m[q] = 0;
        } else if (p.kind == kIndexList) {
            m[q] = p.list[0] - 1;
        } else {
            int64_t j = 0;
            while (j < p.count && p.mask[j] == 0) ++j;
            m[q] = j;
        }
    };
    auto next = [&](int64_t q) -> bool {
        const IndexPosition& p = set.pos[q];
        if (++k[q] >= p.extent) return false;
        if (p.kind == kIndexColon) {
            ++m[q];
        } else if (p.kind == kIndexList) {
            m[q] = p.list[k[q]] - 1;
        } else {
            int64_t j = m[q] + 1;
            while (j < p.count && p.mask[j] == 0) ++j;
            m[q] = j;
        }
        return true;
    };
    for (int64_t i = 0; i < n; ++i) first(i);
    while (true) {
        int64_t offset = 0;
        for (int64_t i = 0; i < n; ++i) offset += m[i] * set.strides[i];
        f(offset);
        int64_t level = 0;
        while (level < n) {
            const int64_t q = order[level];
            if (next(q)) break;
            first(q);
            ++level;
        }
        if (level == n) return;
    }
}

// Shape of the result of a read with one index position (see the rules in
// subscripts.cpp); several positions read with the result extents.
void readResultShape(const IndexSet& set, int64_t srcNdims, const int64_t* srcDims,
                     int64_t* outNdims, int64_t* outDims);

// Pushes the elements of src that the index arguments on top select, drops
// the indices and leaves the result on top (above the indexed value).
int copyByIndex(EngineContext* ctx, const ArrayView& src, int64_t n, uint32_t colonMask);

// Container shape: dims of a list (1-by-n, 0-by-0 when empty), a structure
// (1-by-1), a cell array or structure array (their dims element). Gives
// the word offset of the first element after the dims element, the element
// count and the field count of a structure array. False for other values.
struct ContainerShape {
    Word kind;
    int64_t ndims;
    int64_t dims[kMaxArrayDims];
    int64_t count;
    int64_t fields;         // structure arrays and structures
    int64_t firstElement;   // word offset of the first element record
};
bool containerShapeOf(const Word* descriptor, const Word* data, ContainerShape* out);

// Number of element records of a list-like record.
int64_t countListItems(const Word* record);

// Word offsets (from the start of the data) of the records of element e of
// a container, and the words it spans.
bool containerElementSpan(const Word* descriptor, const Word* data, const ContainerShape& shape,
                          int64_t element, int64_t* outOffset, int64_t* outWords);

// Pushes the element offsets array of the list-like value at depth.
int pushListElementOffsets(EngineContext* ctx, int64_t depth, uint8_t absolute);
// Builds the value of the elements that the offsets array on top selects
// from the list-like source at |depth| (negative: absolute offsets).
int gatherListElements(EngineContext* ctx, int64_t depth);
// Copies the elements that the int64 index array on top selects from a
// list's records into a new list (every record with allElements); the
// index array is dropped.
int selectListElements(EngineContext* ctx, const Word* firstRecord, int64_t count,
                       uint8_t allElements);

// Storage offset in new dims of the element at storage offset `offset` in
// old dims (same subscripts).
int64_t remapStorageOffset(int64_t offset, int64_t oldNdims, const int64_t* oldDims,
                           int64_t newNdims, const int64_t* newDims);

// Writes the dims record that leads a cell or structure array's data at out:
// an int64 row of m = ndims (+1 for a structure array) values, the dims and,
// for a structure array, the field count.
inline void writeContainerDimsRecord(Word* out, int64_t ndims, const int64_t* dims, int64_t m,
                                     bool structArray, int64_t fields) {
    out[0] = kFlagTyped;
    out[1] = typedDataWords(2, m, 8);
    out[2] = kKindNumeric;
    out[3] = 0;
    out[4] = kCodeInt64;
    out[5] = 2;
    out[6] = 1;
    out[7] = m;
    for (int64_t i = 0; i < ndims; ++i) out[8 + i] = dims[i];
    if (structArray) out[8 + ndims] = fields;
}

}  // namespace zem
