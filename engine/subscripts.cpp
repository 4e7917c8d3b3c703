// Index arguments, normalised index sets, reads by index and the element
// offsets of list-like values.

#include "engine/subscripts.h"

#include <cstring>

#include "engine/interp.h"
#include "engine/variables.h"
#include "kernels/sort.h"

namespace zem {

namespace {

// Turns index arguments on the stack into checked index sets, reads array elements through them,
// and finds elements in lists stored as chains of records. checkIndexArguments has to come before
// normalizeIndices, which accepts just int64 and logical arrays; strides and the result shape are
// then worked out from the set. The set points into the arguments, so they must stay on the stack
// until the copy is done. Arrays are stored row by row, with the column subscript running fastest
// and dims beyond the second slowest. Container work rests on containerShapeOf, which checks the
// record chain against the dims.
constexpr int64_t kInt64Max = INT64_MAX;

inline bool isListLikeDescriptor(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

// Dims past the stored ones count as 1, so a 2-D value can be indexed with extra positions.
inline int64_t extentAt(int64_t ndims, const int64_t* dims, int64_t i) {
    return i < ndims ? dims[i] : 1;
}

// Word offset of the record following the one at `at`.
inline int64_t nextRecord(const Word* data, int64_t at) { return at + kRecordHeaderWords + data[at + 1]; }

// Builds the record that leads a cell or struct array: four header words, then a 1-by-m int64
// array holding the entries. It fills 8 + m words, for which the caller must have made room.
void writeDimsRecord(Word* at, int64_t m, const int64_t* entries) {
    at[0] = kFlagTyped;
    at[1] = typedDataWords(2, m, 8);
    at[2] = kKindNumeric;
    at[3] = 0;
    at[4] = kCodeInt64;
    at[5] = 2;
    at[6] = 1;
    at[7] = m;
    for (int64_t i = 0; i < m; ++i) at[8 + i] = entries[i];
}

}  // namespace

// Counts the elements of a shape, a negative dim counting as 0. On overflow it returns false and
// leaves outCount unwritten.
bool indexDimsProduct(int64_t ndims, const int64_t* dims, int64_t* outCount) {
    int64_t count = 1;
    for (int64_t i = 0; i < ndims; ++i) {
        const int64_t d = dims[i] < 1 ? 0 : dims[i];
        if (d != 0 && count > kInt64Max / d) return false;
        count *= d;
    }
    *outCount = count;
    return true;
}

// Describes an array without copying it: real and imag point into the given data and hold just as
// long as the value stays in place. Returns false for values that are not arrays and for headers
// that do not fit the value's size.
bool arrayViewOf(const Word* d, Word* data, ArrayView* out) {
    // Every field is set, the dims beyond ndims to 0, without clearing the
    // whole record first (this runs for every element read of a loop).
    out->ndims = 0;
    for (int64_t i = 0; i < kMaxArrayDims; ++i) out->dims[i] = 0;
    out->count = 0;
    out->real = nullptr;
    out->imag = nullptr;
    out->width = 0;
    out->elemKind = 0;
    out->isUnsigned = 0;
    out->typedKind = 0;
    const Word flags = d[0] & kKindFlagMask;
    if (flags == 0) {
        const bool complex = (d[0] & kFlagComplex) != 0;
        const int64_t columns = d[2];
        const int64_t words = d[1];
        out->ndims = 2;
        out->width = 8;
        // The sign of elemKind tells the classes apart: negative byte width for floating point,
        // positive for integers, chars and logicals. pushArrayOfClass relies on this.
        out->elemKind = -8;
        // An empty plain matrix is reported as 0-by-0 with null element pointers.
        if (columns <= 0 || words <= 0) return true;
        // Rows are not stored: 12 words in 3 columns give 4 rows when real and 2 when complex.
        const int64_t rows = words / columns / (complex ? 2 : 1);
        out->dims[0] = rows;
        out->dims[1] = columns;
        out->count = rows * columns;
        out->real = reinterpret_cast<uint8_t*>(data);
        if (complex) out->imag = reinterpret_cast<uint8_t*>(data + out->count);
        return true;
    }
    if (flags != kFlagTyped || d[2] < kKindNumeric || d[2] > kKindLogical) return false;
    // Four words are the smallest header: element code, number of dims and two dims. Checking
    // first keeps the reads below inside the value.
    if (d[1] < 4) return false;
    const Word code = data[0];
    const int64_t ndims = data[1];
    if (ndims < 2 || ndims > kMaxArrayDims || ndims + 2 > d[1]) return false;
    out->ndims = ndims;
    for (int64_t i = 0; i < ndims; ++i) out->dims[i] = data[2 + i] < 0 ? 0 : data[2 + i];
    if (!indexDimsProduct(ndims, out->dims, &out->count)) return false;
    out->typedKind = d[2];
    uint8_t* elements = reinterpret_cast<uint8_t*>(data + 2 + ndims);
    out->real = elements;
    switch (code) {
    case kCodeDouble:
    case kCodeComplexDouble:
        out->width = 8;
        out->elemKind = -8;
        if (code == kCodeComplexDouble) out->imag = elements + out->count * 8;
        break;
    case kCodeSingle:
    case kCodeComplexSingle:
        out->width = 4;
        out->elemKind = -4;
        if (code == kCodeComplexSingle) out->imag = elements + out->count * 4;
        break;
    default: {
        // The low seven bits are the byte width and 128 marks unsigned, so 130 is an unsigned
        // 2-byte element; other widths or higher bits are refused.
        const int64_t w = code & 127;
        if (w != 1 && w != 2 && w != 4 && w != 8) return false;
        if ((code & ~Word(127)) != 0 && (code & ~Word(127)) != 128) return false;
        out->width = w;
        out->elemKind = w;
        out->isUnsigned = (code & 128) != 0;
    }
    }
    // The elements must lie inside the value.
    const int64_t parts = out->imag ? 2 : 1;
    // The capacity is divided down instead of multiplying count up, which could overflow. A
    // complex single array with 5 payload words has 40 bytes, so at most 40 / 4 / 2 = 5 elements.
    if (out->count > 0 && out->count > (d[1] - 2 - ndims) * 8 / out->width / parts) return false;
    if (out->count == 0) out->real = out->imag = nullptr;
    return true;
}

bool arrayViewAt(EngineContext* ctx, int64_t depth, ArrayView* out) {
    return arrayViewOf(descriptorAt(ctx, depth), valueData(ctx, depth), out);
}

// Pushes a zero-filled array with the element class of cls; its dims and data are not used. The
// imaginary part is made only for floating-point classes, and both output pointers are null after
// an error.
int pushArrayOfClass(EngineContext* ctx, const ArrayView& cls, uint8_t complex, int64_t ndims,
                     const int64_t* dims, uint8_t** outReal, uint8_t** outImag) {
    *outReal = nullptr;
    if (outImag) *outImag = nullptr;
    int64_t count = 0;
    if (!indexDimsProduct(ndims, dims, &count)) return kErrObjTooLarge;
    const bool cplx = complex && cls.elemKind < 0;
    if (cls.elemKind == -8) {
        double* re = nullptr;
        double* im = nullptr;
        int rc = 0;
        // Up to two dims give a plain matrix, with missing dims taken as 1; more dims need the N-D
        // form.
        if (ndims <= 2) {
            const int64_t rows = ndims > 0 ? dims[0] : 1;
            const int64_t columns = ndims > 1 ? dims[1] : 1;
            rc = pushNewMatrix(ctx, rows, columns, &re, cplx ? &im : nullptr);
        } else {
            rc = pushNewArray(ctx, ndims, dims, &re, cplx ? &im : nullptr);
        }
        if (rc != 0) return rc;
        // Callers may leave elements unwritten, as copyByIndex does for offsets out of range, so
        // the new memory must start as zeros.
        if (count > 0 && re) std::memset(re, 0, size_t(count) * 8);
        if (count > 0 && im) std::memset(im, 0, size_t(count) * 8);
        *outReal = reinterpret_cast<uint8_t*>(re);
        if (outImag) *outImag = reinterpret_cast<uint8_t*>(im);
        return 0;
    }
    if (cls.elemKind == -4) {
        float* re = nullptr;
        float* im = nullptr;
        if (int rc = pushNewSingleArray(ctx, ndims, dims, &re, cplx ? &im : nullptr)) return rc;
        if (count > 0 && re) std::memset(re, 0, size_t(count) * 4);
        if (count > 0 && im) std::memset(im, 0, size_t(count) * 4);
        *outReal = reinterpret_cast<uint8_t*>(re);
        if (outImag) *outImag = reinterpret_cast<uint8_t*>(im);
        return 0;
    }
    void* data = nullptr;
    int rc = 0;
    // Char and logical go by kind, since width and sign alone would turn them into integer arrays.
    if (cls.typedKind == kKindChar) {
        uint16_t* chars = nullptr;
        rc = pushCharArray(ctx, ndims, dims, &chars);
        data = chars;
    } else if (cls.typedKind == kKindLogical) {
        uint8_t* bytes = nullptr;
        rc = pushLogicalArray(ctx, ndims, dims, &bytes);
        data = bytes;
    } else {
        rc = pushIntegerArray(ctx, ndims, dims, cls.width, cls.isUnsigned, &data);
    }
    if (rc != 0) return rc;
    if (count > 0 && data) std::memset(data, 0, size_t(count * cls.width));
    *outReal = static_cast<uint8_t*>(data);
    return 0;
}

// Views the storage as before * along * after elements around one dimension. For dims 2, 3, 4,
// dimension 0 gives 3, 2, 4 because columns run faster than rows, and dimension 1 gives 1, 3, 8.
void splitDimension(int64_t ndims, const int64_t* dims, int64_t* inOutDimension,
                    DimensionSplit* out) {
    // A negative dimension asks for the first one with extent above 1, or 0 if there is none, and
    // the choice is written back for the caller.
    if (*inOutDimension < 0) {
        int64_t q = 0;
        for (int64_t i = 0; i < ndims; ++i) {
            if (dims[i] > 1) {
                q = i;
                break;
            }
        }
        *inOutDimension = q;
    }
    const int64_t q = *inOutDimension;
    // Storage position of a dimension: 1 - q for the first two, q after.
    const int64_t p = q <= 1 ? 1 - q : q;
    auto atStorage = [&](int64_t s) -> int64_t {
        const int64_t dim = s <= 1 ? 1 - s : s;
        return dim < ndims ? dims[dim] : 1;
    };
    // Only storage positions below max(ndims, 2) can hold an extent other
    // than 1, so a dimension far beyond the value's costs no more than one
    // within it.
    const int64_t stored = ndims > 2 ? ndims : 2;
    const int64_t beforeEnd = p < stored ? p : stored;
    out->before = 1;
    for (int64_t s = 0; s < beforeEnd; ++s) {
        if ((s <= 1 ? 1 - s : s) < ndims) out->before *= atStorage(s);
    }
    out->along = p < ndims ? atStorage(p) : 1;
    out->after = 1;
    // For a dimension beyond the value's dims, along and after stay 1 and before holds the whole
    // element count.
    if (p < ndims) {
        for (int64_t s = p + 1; s < ndims; ++s) out->after *= atStorage(s);
    }
}

// Brings the index arguments to the two forms normalizeIndices reads, int64 and logical. Bit i of
// colonMask marks position i as a colon; colons take no stack entry, so the arguments are the top
// nonColon values.
int checkIndexArguments(EngineContext* ctx, int64_t n, uint32_t colonMask, int64_t* outNonColon,
                        uint8_t objectCheck, uint8_t* outSkipped) {
    int64_t nonColon = 0;
    for (int64_t i = 0; i < n && i < 32; ++i) {
        if (!(colonMask & (uint32_t(1) << i))) ++nonColon;
    }
    // The mask has 32 bits, so positions past them count as ordinary arguments.
    if (n > 32) nonColon += n - 32;
    if (outNonColon) *outNonColon = nonColon;
    if (outSkipped) *outSkipped = 0;
    // One more value must lie below the arguments: the one being indexed.
    if (nonColon > stackValueCount(ctx) - 1) return kErrIllegal;
    if (objectCheck) {
        const Word* d = descriptorAt(ctx, nonColon);
        const Word* r = d;
        // A variable reference is judged by the record it refers to, or by its own descriptor if
        // there is no such record.
        if (d[0] & kFlagVarRef) {
            const Word* record = referencedRecord(ctx, nonColon);
            if (record != nullptr) r = record;
        }
        const Word flags = r[0] & kKindFlagMask;
        // For list kinds outside the built-in range and for inline or function values, the
        // arguments are left unconverted and outSkipped tells the caller so.
        if ((flags == kFlagList && (r[2] < 0 || r[2] > kListSequence)) ||
            (flags == kFlagTyped && (r[2] == kKindInline || r[2] == kKindFunctionRef))) {
            if (outSkipped) *outSkipped = 1;
            return 0;
        }
    }
    for (int64_t k = 0; k < nonColon; ++k) {
        const Word* d = descriptorAt(ctx, k);
        // Logical masks and int64 lists already have the right form, so the common case needs no
        // conversion.
        if ((d[0] & kKindFlagMask) == kFlagTyped && d[2] == kKindLogical) continue;
        if ((d[0] & kKindFlagMask) == kFlagTyped && d[2] == kKindNumeric &&
            valueData(ctx, k)[0] == kCodeInt64) {
            continue;
        }
        // Everything else must convert to signed 8-byte integers; the general conversion errors
        // are then turned into the matching index errors.
        const int rc = convertToInteger(ctx, k, 8, 0, 1);
        if (rc == 0) continue;
        if (rc == kErrWrongType) return kErrBadIndexType;
        if (rc == kErrNonIntArg) return kErrNonIntegerIndex;
        if (rc == kErrOutOfRangeArg) return kErrIndexOutOfRange;
        return rc;
    }
    return 0;
}

// Fills out with one entry per position, each tied to its extent, plus the number of selected
// elements and the dims after growth. With growth set, indices may pass the target's extents; with
// dedupe set, lists are sorted and made unique inside the arguments themselves. Colons on an empty
// target take their extents from the right-hand side when rhsDims is given.
int normalizeIndices(EngineContext* ctx, int64_t targetNdims, const int64_t* targetDims,
                     int64_t rhsNdims, const int64_t* rhsDims, int64_t n, uint32_t colonMask,
                     uint8_t dedupe, uint8_t growth, IndexSet* out) {
    static const int64_t kEmpty[2] = {0, 0};
    if (targetDims == nullptr) {
        targetNdims = 2;
        targetDims = kEmpty;
    }
    if (targetNdims > kMaxArrayDims) return kErrBadDim;
    out->grows = 0;
    out->total = 0;
    // Bounds n before it is used to shift the colon mask and to index pos.
    if (n > kMaxIndexPositions) return kErrOutOfRangeArg;
    if (n < 1) return kErrIllegal;
    auto isColon = [&](int64_t i) { return (colonMask & (uint32_t(1) << i)) != 0; };
    int64_t nonColon = 0;
    for (int64_t i = 0; i < n; ++i) nonColon += isColon(i) ? 0 : 1;
    out->nonColon = nonColon;
    // A single index runs over all elements, but two or more must cover the target's dims unless
    // the last is a colon that can stand for the rest.
    if (n > 1 && n < targetNdims && !isColon(n - 1)) return kErrWrongNumInd;
    int64_t positions = n;
    if (n > 1 && isColon(n - 1)) {
        if (n < targetNdims) {
            // A final colon spreads over the missing dims: x(1, :) on a 2-by-3-by-4 target becomes
            // three positions and selects 1-by-3-by-4. Surplus final colons are dropped instead,
            // down to two positions.
            positions = targetNdims;
        } else {
            while (positions > targetNdims && positions > 2 && isColon(positions - 1)) --positions;
        }
    }
    out->positions = positions;
    // The index argument of each position, in order.
    int64_t argIndex = 0;
    for (int64_t i = 0; i < positions; ++i) {
        IndexPosition& p = out->pos[i];
        std::memset(&p, 0, sizeof p);
        if (i >= n || isColon(i)) {
            p.kind = kIndexColon;
            continue;
        }
        // Arguments were pushed in order, so the first is the deepest: with two of them, position
        // order means depth 1 and then depth 0.
        const int64_t depth = nonColon - 1 - argIndex;
        ++argIndex;
        const Word* d = descriptorAt(ctx, depth);
        Word* data = valueData(ctx, depth);
        if ((d[0] & kKindFlagMask) != kFlagTyped || d[1] < 4) return kErrBadIndexType;
        const int64_t andims = data[1];
        if (andims < 2 || andims + 2 > d[1]) return kErrBadIndexType;
        if (andims > kMaxArrayDims) return kErrBadDim;
        int64_t count = 0;
        if (!indexDimsProduct(andims, data + 2, &count)) return kErrBadIndexType;
        p.argNdims = andims;
        // Points into the argument on the stack, so the set is usable only until the arguments are
        // dropped.
        p.argDims = data + 2;
        p.count = count;
        if (d[2] == kKindLogical) {
            p.kind = kIndexMask;
            p.mask = reinterpret_cast<const uint8_t*>(data + 2 + andims);
        } else if (d[2] == kKindNumeric && data[0] == kCodeInt64) {
            p.kind = kIndexList;
            p.list = data + 2 + andims;
        } else {
            return kErrBadIndexType;
        }
    }
    const bool emptyTarget = targetNdims == 0 || targetDims[0] == 0;
    int64_t targetCount = 0;
    if (!indexDimsProduct(targetNdims, targetDims, &targetCount)) return kErrObjTooLarge;
    bool anyColon = false;
    for (int64_t i = 0; i < positions; ++i) anyColon = anyColon || out->pos[i].kind == kIndexColon;
    // With any colon on an empty target and no growth, the outcome is an empty 0-by-0 selection
    // whatever the other positions are, once a read has passed the checks below.
    if (emptyTarget && anyColon && !growth) {
        // A read still checks its other positions against the target's
        // extents, as a read without a colon does: x(1, :) of an empty x
        // is out of range like x(1). (Deletion keeps its own rules.)
        for (int64_t i = 0; i < positions && !dedupe; ++i) {
            const IndexPosition& p = out->pos[i];
            const int64_t extent =
                positions == 1 ? targetCount : extentAt(targetNdims, targetDims, i);
            if (p.kind == kIndexList) {
                for (int64_t j = 0; j < p.count; ++j) {
                    if (p.list[j] < 1 || p.list[j] > extent) return kErrIndexOutOfRange;
                }
            } else if (p.kind == kIndexMask) {
                // A true element selects a row or column that is not there.
                for (int64_t j = extent; j < p.count; ++j) {
                    if (p.mask[j] != 0) return kErrIndexOutOfRange;
                }
            }
        }
        out->positions = 2;
        out->pos[0].kind = out->pos[1].kind = kIndexColon;
        out->pos[0].extent = out->pos[1].extent = 0;
        out->total = 0;
        return 0;
    }
    const int64_t padded = positions > targetNdims ? positions : targetNdims;
    out->newNdims = padded < 2 ? 2 : padded;
    // Starts from the target's dims padded with ones; the branches below raise the entries that
    // growth needs.
    for (int64_t i = 0; i < out->newNdims; ++i) out->newDims[i] = extentAt(targetNdims, targetDims, i);

    auto trueCount = [](const IndexPosition& p) {
        int64_t t = 0;
        for (int64_t j = 0; j < p.count; ++j) t += p.mask[j] != 0;
        return t;
    };
    // Checks a list against an extent; the largest index, or an error.
    auto checkList = [&](IndexPosition& p, int64_t size, int64_t* outMax) -> int {
        // The largest index is found before duplicates go, and an index below 1 fails even when
        // growth is allowed.
        int64_t largest = 0;
        for (int64_t j = 0; j < p.count; ++j) {
            if (p.list[j] < 1) return kErrIndexOutOfRange;
            if (p.list[j] > largest) largest = p.list[j];
        }
        if (largest > size && !growth) return kErrIndexOutOfRange;
        if (dedupe && p.count > 1) {
            // Sorting brings equal indices together so that one pass can drop them: 3, 1, 3
            // becomes 1, 3 with count 2. This rewrites the index argument on the stack.
            sortInt64Keys(p.list, p.count);
            int64_t w = 1;
            for (int64_t j = 1; j < p.count; ++j) {
                if (p.list[j] != p.list[w - 1]) p.list[w++] = p.list[j];
            }
            p.count = w;
        }
        *outMax = largest;
        return 0;
    };

    if (positions == 1) {
        IndexPosition& p = out->pos[0];
        p.size = targetCount;
        if (p.kind == kIndexColon) {
            // x(:) on an empty target selects as many elements as the right-hand side has and,
            // when growing, takes over its dims.
            if (emptyTarget && rhsDims != nullptr) {
                int64_t rc = 0;
                if (!indexDimsProduct(rhsNdims, rhsDims, &rc)) return kErrObjTooLarge;
                p.extent = rc;
                if (growth && rc > 0) {
                    out->newNdims = rhsNdims < 2 ? 2 : rhsNdims;
                    if (out->newNdims > kMaxArrayDims) return kErrBadDim;
                    for (int64_t i = 0; i < out->newNdims; ++i) out->newDims[i] = extentAt(rhsNdims, rhsDims, i);
                }
            } else {
                p.extent = targetCount;
            }
        } else if (p.kind == kIndexMask) {
            // A mask that is not a vector must match the target in every dim, so a 2-by-3 mask on
            // a 3-by-2 target fails although both have 6 elements. A vector mask needs only the
            // same element count.
            const bool shaped = p.argNdims > 2 || (p.argDims[0] > 1 && p.argDims[1] > 1);
            if (shaped) {
                const int64_t m = p.argNdims > targetNdims ? p.argNdims : targetNdims;
                for (int64_t i = 0; i < m; ++i) {
                    if (extentAt(p.argNdims, p.argDims, i) != extentAt(targetNdims, targetDims, i)) {
                        return kErrIncompSizeSel;
                    }
                }
            } else if (p.count != targetCount) {
                return kErrIncompSizeSel;
            }
            p.extent = trueCount(p);
        } else {
            int64_t largest = 0;
            if (int rc = checkList(p, targetCount, &largest)) return rc;
            if (largest > targetCount) {
                // Growth of a vector (or an empty or scalar target).
                const int64_t rows = extentAt(targetNdims, targetDims, 0);
                const int64_t columns = extentAt(targetNdims, targetDims, 1);
                bool higher = false;
                for (int64_t i = 2; i < targetNdims; ++i) higher = higher || targetDims[i] != 1;
                // A single index cannot say which dimension of a matrix should grow, so this is
                // allowed only when at most one of the first two dims exceeds 1 and the higher
                // ones are 1.
                if (higher || (rows > 1 && columns > 1)) return kErrIndexOutOfRange;
                out->newNdims = 2;
                // A column grows downwards and anything else becomes a row: index 5 makes a 3-by-1
                // target 5-by-1, but a 1-by-3 or empty one 1-by-5.
                if (rows >= 2) {
                    out->newDims[0] = largest;
                    out->newDims[1] = 1;
                } else {
                    out->newDims[0] = 1;
                    out->newDims[1] = largest;
                }
            }
            p.extent = p.count;
        }
        out->total = p.extent;
    } else {
        int64_t total = 1;
        for (int64_t i = 0; i < positions; ++i) {
            IndexPosition& p = out->pos[i];
            const int64_t size = extentAt(targetNdims, targetDims, i);
            p.size = size;
            if (p.kind == kIndexColon) {
                if (emptyTarget && rhsDims != nullptr) {
                    // Each colon takes the extent of the right-hand side at the same position,
                    // dims beyond its own counting as 1.
                    p.extent = extentAt(rhsNdims, rhsDims, i);
                    if (growth && p.extent > out->newDims[i]) out->newDims[i] = p.extent;
                } else {
                    p.extent = size;
                }
            } else if (p.kind == kIndexMask) {
                // Here a mask covers one dimension, so its shape is ignored and only its length
                // must match the extent.
                if (p.count != size) return kErrIncompSizeSel;
                p.extent = trueCount(p);
            } else {
                int64_t largest = 0;
                if (int rc = checkList(p, size, &largest)) return rc;
                // Can be true only with growth, as checkList has refused larger indices otherwise.
                if (largest > out->newDims[i]) out->newDims[i] = largest;
                p.extent = p.count;
            }
            const int64_t e = p.extent < 0 ? 0 : p.extent;
            // Repeated indices can select more elements than the target has, so the product needs
            // its own overflow test.
            if (e != 0 && total > kInt64Max / e) return kErrObjTooLarge;
            total *= e;
        }
        out->total = total;
    }
    if (growth) {
        int64_t newCount = 0;
        // Only the overflow test matters here: the grown shape must still have a countable number
        // of elements.
        if (!indexDimsProduct(out->newNdims, out->newDims, &newCount)) return kErrObjTooLarge;
        if (out->newNdims > targetNdims) {
            // A new dimension of extent 1 does not change the element count, so it is not growth.
            for (int64_t i = targetNdims; i < out->newNdims; ++i) {
                if (out->newDims[i] != 1) out->grows = 1;
            }
        }
        for (int64_t i = 0; i < out->newNdims; ++i) {
            if (out->newDims[i] > extentAt(targetNdims, targetDims, i)) out->grows = 1;
        }
    }
    return 0;
}

// Gives the step in storage for each subscript. For dims 2, 3, 4 the strides are 3, 1 and 6, so
// zero-based (1, 2, 1) lies at 3 + 2 + 6 = 11.
void computeStrides(IndexSet* set, int64_t ndims, const int64_t* dims) {
    if (set->positions == 1) {
        // A single position counts straight through the storage, whatever the dims.
        set->strides[0] = 1;
        return;
    }
    set->strides[1] = 1;
    set->strides[0] = extentAt(ndims, dims, 1);
    int64_t s = extentAt(ndims, dims, 0) * extentAt(ndims, dims, 1);
    for (int64_t q = 2; q < set->positions; ++q) {
        set->strides[q] = s;
        s *= extentAt(ndims, dims, q);
    }
}

// With several positions the result has their extents. With one, a colon gives a column, a mask
// gives a row from a row source and a column otherwise, and a list mostly gives its own shape,
// except where a vector source sets the direction.
void readResultShape(const IndexSet& set, int64_t srcNdims, const int64_t* srcDims,
                     int64_t* outNdims, int64_t* outDims) {
    if (set.positions >= 2) {
        *outNdims = set.positions;
        for (int64_t i = 0; i < set.positions; ++i) outDims[i] = set.pos[i].extent;
        return;
    }
    const IndexPosition& p = set.pos[0];
    const int64_t n = set.total;
    const bool src2d = srcNdims == 2;
    *outNdims = 2;
    if (p.kind != kIndexList) {
        if (p.kind == kIndexMask && src2d && srcDims[0] == 1) {
            outDims[0] = 1;
            outDims[1] = n;
        } else {
            outDims[0] = n;
            outDims[1] = 1;
        }
        return;
    }
    const bool x2d = p.argNdims == 2;
    auto shapeOfX = [&]() {
        *outNdims = p.argNdims;
        for (int64_t i = 0; i < p.argNdims; ++i) outDims[i] = p.argDims[i];
    };
    if (src2d && srcDims[1] == 1) {
        // A column source stays a column when read with a row of indices: a 5-by-1 source with a
        // 1-by-3 list gives 3-by-1.
        if (x2d && p.argDims[0] == 1) {
            outDims[0] = n;
            outDims[1] = 1;
        } else if (x2d) {
            const bool scalar = srcDims[0] == 1;
            if (scalar && p.argDims[1] == 1) {
                outDims[0] = 1;
                outDims[1] = n;
            } else {
                shapeOfX();
            }
        } else {
            shapeOfX();
        }
        return;
    }
    // The mirror case: a row source read with a column of indices gives a row.
    if (src2d && x2d && srcDims[0] == 1 && p.argDims[1] == 1) {
        outDims[0] = 1;
        outDims[1] = n;
        return;
    }
    shapeOfX();
}

// Reads src at the index arguments on top of the stack and leaves the result in their place. No
// growth is allowed and duplicates are kept, so an index given twice copies its element twice.
int copyByIndex(EngineContext* ctx, const ArrayView& src, int64_t n, uint32_t colonMask) {
    IndexSet set;
    if (int rc = normalizeIndices(ctx, src.ndims, src.dims, 0, nullptr, n, colonMask, 0, 0, &set)) {
        return rc;
    }
    computeStrides(&set, src.ndims, src.dims);
    int64_t ndims = 0;
    int64_t dims[kMaxArrayDims];
    readResultShape(set, src.ndims, src.dims, &ndims, dims);
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    if (int rc = pushArrayOfClass(ctx, src, src.imag != nullptr, ndims, dims, &re, &im)) return rc;
    const int64_t w = src.width;
    int64_t k = 0;
    const int64_t limit = src.count;
    // k counts result elements in the order of the visits and must advance for a skipped offset
    // too, or the later elements would land in the wrong places.
    forEachSelected(set, [&](int64_t offset) {
        if (offset >= 0 && offset < limit && re != nullptr) {
            std::memcpy(re + k * w, src.real + offset * w, size_t(w));
            if (im && src.imag) std::memcpy(im + k * w, src.imag + offset * w, size_t(w));
        }
        ++k;
    });
    // The arguments go only now, because the set's lists and masks were read from them during the
    // copy.
    dropValues(ctx, 1, set.nonColon);
    return 0;
}

// ---------------------------------------------------------------------------
// Containers

int64_t countListItems(const Word* record) {
    const Word* data = record + kRecordHeaderWords;
    int64_t records = 0;
    // Records vary in length; word 1 of each header gives its data size, so counting means
    // stepping from header to header.
    for (int64_t at = 0; at < record[1]; at = nextRecord(data, at)) ++records;
    return records;
}

// Reads kind, dims and field count of a list value and the offset of its first element record. It
// returns false when the dims do not agree with the number of records, so that callers can walk
// the elements by count.
bool containerShapeOf(const Word* d, const Word* data, ContainerShape* out) {
    std::memset(out, 0, sizeof *out);
    if (!isListLikeDescriptor(d)) return false;
    const Word kind = d[2];
    out->kind = kind;
    const int64_t size = d[1];
    int64_t records = 0;
    for (int64_t at = 0; at < size; at = nextRecord(data, at)) ++records;
    out->ndims = 2;
    switch (kind) {
    case kListPlain:
        out->count = records;
        out->dims[0] = records == 0 ? 0 : 1;
        out->dims[1] = records;
        return true;
    case kListStruct:
        out->count = 1;
        out->dims[0] = out->dims[1] = 1;
        out->fields = records;
        return true;
    case kListCell:
    case kListStructArray: {
        if (records < 1) return false;
        // Cell and struct arrays begin with a record holding a 1-by-m int64 array; word 3 of its
        // data is m and the entries follow.
        const Word* dimsData = data + kRecordHeaderWords;
        if (dimsData[0] != kCodeInt64 || dimsData[1] != 2) return false;
        int64_t m = dimsData[3];
        const int64_t* entries = dimsData + 4;
        out->firstElement = nextRecord(data, 0);
        if (kind == kListStructArray) {
            if (m < 1) return false;
            // In a struct array the last entry is the field count, not a dim: entries 2, 3, 4 mean
            // a 2-by-3 array with 4 fields, followed by 24 field records.
            out->fields = entries[m - 1];
            --m;
        }
        if (m < 2 || m > kMaxArrayDims) {
            // A single dim n is read as n-by-1, and no dims at all as 0-by-0.
            if (m == 1) {
                out->dims[0] = entries[0];
                out->dims[1] = 1;
            } else if (m < 1) {
                out->dims[0] = out->dims[1] = 0;
            } else {
                return false;
            }
        } else {
            out->ndims = m;
            for (int64_t i = 0; i < m; ++i) out->dims[i] = entries[i] < 0 ? 0 : entries[i];
        }
        if (!indexDimsProduct(out->ndims, out->dims, &out->count)) return false;
        const int64_t elementRecords = records - 1;
        if (kind == kListCell && elementRecords != out->count) return false;
        if (kind == kListStructArray && out->fields > 0 && elementRecords != out->count * out->fields) return false;
        if (kind == kListStructArray && out->fields <= 0 && elementRecords != 0) return false;
        return true;
    }
    default:
        return false;
    }
}

// Finds the words taken up by one zero-based element. An element of a struct array is the run of
// its field records; a plain struct is a single element made of all its data.
bool containerElementSpan(const Word* d, const Word* data, const ContainerShape& shape,
                          int64_t element, int64_t* outOffset, int64_t* outWords) {
    if (element < 0 || element >= shape.count) return false;
    if (shape.kind == kListStruct) {
        *outOffset = 0;
        *outWords = d[1];
        return true;
    }
    const int64_t per = shape.kind == kListStructArray ? shape.fields : 1;
    int64_t at = shape.firstElement;
    // There is no table of positions, so the walk starts at the first element each time and costs
    // more for later ones.
    for (int64_t i = 0; i < element * per; ++i) at = nextRecord(data, at);
    int64_t end = at;
    for (int64_t i = 0; i < per; ++i) end = nextRecord(data, end);
    *outOffset = at;
    *outWords = end - at;
    return true;
}

// Pushes an int64 array with the container's shape, holding where each element's first record
// starts. Element records of 5, 7 and 6 words give 0, 5, 12, counted from the first element, or
// with absolute set, from the base of the data stack. gatherListElements takes such offsets.
int pushListElementOffsets(EngineContext* ctx, int64_t depth, uint8_t absolute) {
    const Word* d = descriptorAt(ctx, depth);
    Word* data = valueData(ctx, depth);
    ContainerShape shape;
    if (!containerShapeOf(d, data, &shape)) return kErrWrongType;
    const int64_t base = absolute ? int64_t(data - ctx->dataBase) + shape.firstElement : 0;
    void* out = nullptr;
    if (int rc = pushIntegerArray(ctx, shape.ndims, shape.dims, 8, 0, &out)) return rc;
    int64_t* offsets = static_cast<int64_t*>(out);
    if (shape.kind == kListStruct) {
        offsets[0] = base;
        return 0;
    }
    const int64_t per = shape.kind == kListStructArray ? shape.fields : 1;
    int64_t at = shape.firstElement;
    for (int64_t e = 0; e < shape.count; ++e) {
        offsets[e] = base + at - shape.firstElement;
        for (int64_t i = 0; i < per; ++i) at = nextRecord(data, at);
    }
    return 0;
}

// Builds a container from the elements named by the int64 offsets on top. A negative depth means
// that the offsets are absolute, its size being the container's depth. Structs give a struct or
// struct array, other lists a cell; the offsets and the container stay on the stack.
int gatherListElements(EngineContext* ctx, int64_t depth) {
    const bool absolute = depth < 0;
    if (depth < 0) depth = -depth;
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* raw = nullptr;
    if (int rc = getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, &isUnsigned, &raw)) return rc;
    if (width != 8 || isUnsigned) return kErrWrongType;
    if (ndims > kMaxArrayDims) return kErrBadDim;
    const int64_t* offsets = static_cast<const int64_t*>(raw);
    const Word* d = descriptorAt(ctx, depth);
    Word* data = valueData(ctx, depth);
    ContainerShape shape;
    if (!containerShapeOf(d, data, &shape)) return kErrWrongType;
    const bool structs = shape.kind == kListStruct || shape.kind == kListStructArray;
    // With no element or no field to copy there are no records, so an empty value of the matching
    // sort is pushed.
    if (count == 0 || (structs && shape.fields == 0)) {
        return structs ? pushEmptyStruct(ctx) : pushEmptyList(ctx);
    }
    const Word* base = absolute ? ctx->dataBase : data + shape.firstElement;
    const int64_t per = structs ? shape.fields : 1;
    const int64_t lo = absolute ? int64_t(data - ctx->dataBase) : 0;
    const int64_t hi = absolute ? lo + d[1] : d[1];
    // Sizes first.
    int64_t words = 0;
    // Every offset is checked in this first pass and nothing is written until it ends, so a bad
    // offset leaves the stack unchanged.
    for (int64_t e = 0; e < count; ++e) {
        int64_t at = offsets[e];
        for (int64_t i = 0; i < per; ++i) {
            // Both offset forms are brought to a position within the container's own data, so the
            // bounds tests can use its size d[1].
            const int64_t rel = absolute ? at - lo : at + shape.firstElement;
            // The header must lie inside the value before its size word is read, and the size is
            // then tested against the words left.
            if (rel < 0 || rel + kRecordHeaderWords > d[1] || (absolute && (at < lo || at >= hi))) {
                return kErrIndexOutOfRange;
            }
            const int64_t w = kRecordHeaderWords + base[at + 1];
            if (base[at + 1] < 0 || w > d[1] - rel) return kErrIndexOutOfRange;
            words += w;
            at += w;
        }
    }
    // One struct element becomes a plain struct, which has no dims record; its field records alone
    // are its data.
    const bool single = structs && count == 1;
    // Struct arrays add the field count after the dims: a 2-by-1 set of offsets with 3 fields
    // writes entries 2, 1, 3.
    const int64_t m = ndims + (structs ? 1 : 0);
    const int64_t dimsWords = single ? 0 : kRecordHeaderWords + typedDataWords(2, m, 8);
    words += dimsWords;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* out = ctx->dataBase + ctx->dataTop;
    int64_t w = 0;
    if (!single) {
        int64_t entries[kMaxArrayDims + 1];
        for (int64_t i = 0; i < ndims && i < kMaxArrayDims; ++i) entries[i] = dims[i];
        if (structs) entries[ndims] = shape.fields;
        writeDimsRecord(out, m, entries);
        w = dimsWords;
    }
    for (int64_t e = 0; e < count; ++e) {
        int64_t at = offsets[e];
        for (int64_t i = 0; i < per; ++i) {
            const int64_t rw = kRecordHeaderWords + base[at + 1];
            std::memmove(out + w, base + at, size_t(rw) * 8);
            w += rw;
            at += rw;
        }
    }
    // Records were written above the old top, and only now do the data top and a new descriptor
    // make them a value.
    ctx->dataTop += words;
    Word* desc = ctx->descriptorBase + ctx->descriptorTop;
    desc[0] = kFlagList;
    desc[1] = words;
    desc[2] = structs ? (single ? kListStruct : kListStructArray) : kListCell;
    ctx->descriptorTop += 3;
    return 0;
}

// Builds a plain list from records in the chain at firstRecord, either all count of them or those
// named by the one-based int64 array on top, in its order and with repeats. The index array is
// dropped, except with allElements, where none is read.
int selectListElements(EngineContext* ctx, const Word* firstRecord, int64_t count,
                       uint8_t allElements) {
    int64_t n = count;
    const int64_t* idx = nullptr;
    if (!allElements) {
        const Word* d = descriptorAt(ctx, 0);
        if ((d[0] & kKindFlagMask) != kFlagTyped || d[2] != kKindNumeric) return kErrWrongType;
        int64_t width = 0;
        uint8_t isUnsigned = 0;
        void* raw = nullptr;
        if (int rc = getIntegerArray(ctx, 0, nullptr, nullptr, &n, &width, &isUnsigned, &raw)) return rc;
        if (width != 8 || isUnsigned) return kErrIllegal;
        idx = static_cast<const int64_t*>(raw);
    }
    // Steps through k records from the start, so count must not exceed the records really present,
    // and a long selection walks the chain again for each item, in both passes.
    auto recordAt = [&](int64_t k) {  // k 0-based
        int64_t at = 0;
        for (int64_t i = 0; i < k; ++i) at = nextRecord(firstRecord, at);
        return at;
    };
    int64_t words = 0;
    for (int64_t j = 0; j < n; ++j) {
        const int64_t k = allElements ? j + 1 : idx[j];
        if (k < 1 || k > count) return kErrIndexOutOfRange;
        words += kRecordHeaderWords + firstRecord[recordAt(k - 1) + 1];
    }
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* out = ctx->dataBase + ctx->dataTop;
    int64_t w = 0;
    for (int64_t j = 0; j < n; ++j) {
        const int64_t k = allElements ? j + 1 : idx[j];
        const int64_t at = recordAt(k - 1);
        const int64_t rw = kRecordHeaderWords + firstRecord[at + 1];
        std::memmove(out + w, firstRecord + at, size_t(rw) * 8);
        // The fourth header word is not carried into the plain list, whereas gatherListElements
        // copies records with it.
        out[w + 3] = 0;
        w += rw;
    }
    ctx->dataTop += words;
    Word* desc = ctx->descriptorBase + ctx->descriptorTop;
    desc[0] = kFlagList;
    desc[1] = words;
    desc[2] = kListPlain;
    ctx->descriptorTop += 3;
    if (!allElements) dropValues(ctx, 1, 1);
    return 0;
}

// Finds the offset that an element has after the dims change, by turning the old offset into
// subscripts and these into the new offset. For 2-by-3 made 3-by-4, offset 5 is row 1, column 2,
// and becomes 1 * 4 + 2 = 6. The new dims must cover the subscripts, or the result names another
// element.
int64_t remapStorageOffset(int64_t offset, int64_t oldNdims, const int64_t* oldDims,
                           int64_t newNdims, const int64_t* newDims) {
    int64_t subs[kMaxArrayDims] = {};
    const int64_t m = oldNdims > newNdims ? oldNdims : newNdims;
    // Storage order: column, row, then dimensions 3, 4, ...
    int64_t rest = offset;
    const int64_t c = extentAt(oldNdims, oldDims, 1);
    const int64_t r = extentAt(oldNdims, oldDims, 0);
    // A zero extent gives subscript 0 here and below, which avoids dividing by zero.
    subs[1] = c > 0 ? rest % c : 0;
    rest = c > 0 ? rest / c : 0;
    subs[0] = r > 0 ? rest % r : 0;
    rest = r > 0 ? rest / r : 0;
    for (int64_t q = 2; q < m && q < kMaxArrayDims; ++q) {
        const int64_t e = extentAt(oldNdims, oldDims, q);
        subs[q] = e > 0 ? rest % e : 0;
        rest = e > 0 ? rest / e : 0;
    }
    int64_t out = 0;
    // Rebuilds the offset from the slowest dimension to the fastest, the reverse of the order
    // above: higher dims first, then the row, and the column last.
    for (int64_t q = (m < kMaxArrayDims ? m : kMaxArrayDims) - 1; q >= 2; --q) {
        out = out * extentAt(newNdims, newDims, q) + subs[q];
    }
    out = out * extentAt(newNdims, newDims, 0) + subs[0];
    out = out * extentAt(newNdims, newDims, 1) + subs[1];
    return out;
}

}  // namespace zem
