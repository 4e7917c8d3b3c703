// Concatenation: arrays of every class joined along any dimension, and
// containers joined through arrays of element positions, which go through
// the same size rules and copy loops as numbers do.

#include "builtins/core/concat.h"

#include <cstring>
#include <limits>

#include "builtins/core/constructors.h"
#include "builtins/core/fields.h"
#include "builtins/core/ranges.h"
#include "builtins/core/reshape.h"
#include "builtins/core/size.h"
#include "builtins/core/subscripts.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// Joins values that lie on the engine's stack, addressed by depth from the top, and leaves one
// result in their place. horzcat checks the operands and sends arrays straight to concatArrays.
// For containers it has one array of record positions pushed per operand, joins those arrays with
// concatArrays too, and lets gatherElementRecords copy the records that the joined positions name.
// Such positions are offsets into the data area, so the containers must not move in between.
// structmerge and makelist build their results field by field on the stack. Each push makes the
// values below it one deeper, so a depth holds only at its place in the sequence.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Bounds both the dimension one may join along and the local dims arrays, so raising it enlarges
// those too.
constexpr int64_t kMaxDimension = 16;

inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTyped(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isListLike(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

inline bool isArrayKind(const Word* d) {
    return isDoubleMatrix(d) || (isTyped(d) && d[2] >= kKindNumeric && d[2] <= kKindLogical);
}
// Plain lists and cells may be joined with each other; gatherElementRecords makes a cell of them
// whichever came in.
inline bool isListOrCellKind(const Word* d) {
    return isListLike(d) && (d[2] == kListPlain || d[2] == kListCell);
}
inline bool isStructKind(const Word* d) {
    return isListLike(d) && (d[2] == kListStruct || d[2] == kListStructArray);
}

// Does not test for room and does not advance dataTop. The caller checks the room first and has to
// keep the data area in step with the word count given here.
inline void writeDescriptor(EngineContext* ctx, Word flags, Word words, Word third) {
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = flags;
    d[1] = words;
    d[2] = third;
    ctx->descriptorTop += 3;
}

// Writes a dims record (a signed 64-bit 1-by-m row) at p.
void writeDimsRecord(Word* p, const int64_t* entries, int64_t m) {
    // Four header words, then typed data: code, two dimensions 1 and m, and the entries. For m = 2
    // the data is 6 words and the whole record 10, or 8 + m in general.
    p[0] = kFlagTyped;
    p[1] = 4 + m;
    p[2] = kKindNumeric;
    // In field records this word holds the name id, and the dims record carries none.
    p[3] = 0;
    p[4] = kCodeInt64;
    p[5] = 2;
    p[6] = 1;
    p[7] = m;
    for (int64_t i = 0; i < m; ++i) p[8 + i] = entries[i];
}

// ---------------------------------------------------------------------------
// Arrays

enum class ArrayClass { Double, Single, Integer };

// Sorts an array into one of three storage families and also answers its exact code. A plain
// double matrix has no code word in its data, so it must be recognised from the descriptor before
// the data is read. Char and logical arrays land in Integer.
ArrayClass classOf(EngineContext* ctx, int64_t depth, Word* outCode) {
    const Word* d = descriptorAt(ctx, depth);
    if (isDoubleMatrix(d)) {
        *outCode = kCodeDouble;
        return ArrayClass::Double;
    }
    const Word code = valueData(ctx, depth)[0];
    *outCode = code;
    if (code == kCodeDouble || code == kCodeComplexDouble) return ArrayClass::Double;
    if (code == kCodeSingle || code == kCodeComplexSingle) return ArrayClass::Single;
    return ArrayClass::Integer;
}

bool isComplexValue(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    // A plain double matrix carries its complexity as a descriptor flag, other arrays in their
    // element code.
    if (isDoubleMatrix(d)) return (d[0] & kFlagComplex) != 0;
    const Word code = valueData(ctx, depth)[0];
    return code == kCodeComplexDouble || code == kCodeComplexSingle;
}

// Dims of an array operand copied out (at most 16, else false).
bool operandDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, int64_t* dims) {
    int64_t ndims = 0;
    const int64_t* p = nullptr;
    if (getDims(ctx, depth, &ndims, &p, nullptr) != 0) return false;
    // The lower bound lets callers read dims[0] and dims[1] without a test of their own.
    if (ndims < 2 || ndims > kMaxDimension) return false;
    for (int64_t i = 0; i < ndims; ++i) dims[i] = p[i];
    *outNdims = ndims;
    return true;
}

// An operand that holds no elements in the size rule: two-dimensional with
// no rows, or no columns.
inline bool skipped(int64_t ndims, const int64_t* dims) {
    // A 0-by-3 and a 2-by-0-by-4 operand are passed over, but a 0-by-3-by-2 one is not and must
    // satisfy the size check.
    return (ndims == 2 && dims[0] == 0) || dims[1] == 0;
}

// Element pointers of an array value after conversion.
struct Elements {
    // Byte pointers let one copy loop serve all classes. im stays null for real and integer data.
    const uint8_t* re = nullptr;
    const uint8_t* im = nullptr;
};

// The getters' return codes are not examined, as concatArrays has already converted each operand
// to cls.
Elements elementsOf(EngineContext* ctx, int64_t depth, ArrayClass cls) {
    Elements e;
    if (cls == ArrayClass::Double) {
        double* re = nullptr;
        double* im = nullptr;
        getDoubleArray(ctx, depth, nullptr, nullptr, nullptr, &re, &im);
        e.re = reinterpret_cast<const uint8_t*>(re);
        e.im = reinterpret_cast<const uint8_t*>(im);
    } else if (cls == ArrayClass::Single) {
        float* re = nullptr;
        float* im = nullptr;
        getSingleArray(ctx, depth, nullptr, nullptr, nullptr, &re, &im);
        e.re = reinterpret_cast<const uint8_t*>(re);
        e.im = reinterpret_cast<const uint8_t*>(im);
    } else {
        void* data = nullptr;
        getIntegerArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        e.re = static_cast<const uint8_t*>(data);
    }
    return e;
}

// Joins the top n array values (n >= 2) along dim and replaces them by the
// result.
int concatArrays(EngineContext* ctx, int64_t n, int64_t dim) {
    // Class of the result: the first operand's.
    Word code = 0;
    // Depth n - 1 is the operand pushed first, that is the leftmost one.
    const ArrayClass cls = classOf(ctx, n - 1, &code);
    // Kept apart from the code because char, logical and integer arrays share the Integer family,
    // and the result has to be pushed as the right one of them.
    const Word firstKind = isDoubleMatrix(descriptorAt(ctx, n - 1)) ? kKindNumeric
                                                                   : descriptorAt(ctx, n - 1)[2];
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    if (cls == ArrayClass::Integer) {
        width = elementWidth(code);
        isUnsigned = code >= 128 ? 1 : 0;
        if (width != 1 && width != 2 && width != 4 && width != 8) return kErrWrongType47;
    }
    // Converts in place, so the first operand's class wins: int8 joined with a double gives int8,
    // and a double joined with int8 gives double. In the Integer family the first operand and
    // those with the same code are left alone.
    for (int64_t depth = 0; depth < n; ++depth) {
        int rc = 0;
        if (cls == ArrayClass::Double) {
            rc = convertToFloat(ctx, depth, 0, nullptr);
        } else if (cls == ArrayClass::Single) {
            rc = convertToFloat(ctx, depth, 1, nullptr);
        } else if (depth < n - 1) {
            Word other = 0;
            const bool same = classOf(ctx, depth, &other) == ArrayClass::Integer && other == code;
            if (!same) rc = convertToInteger(ctx, depth, width, isUnsigned, 0);
        }
        if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    }

    // Size: the reference is the first operand with more than two
    // dimensions or at least one row; the last operand when there is none.
    int64_t dims[kMaxDimension];
    int64_t ndims = 0;
    int64_t reference = -1;  // depth
    // Operands pushed before the reference have no rows and take no further part, neither in the
    // size nor in the copying. With 0-by-3, 2-by-2 and 2-by-1 operands the reference is the 2-by-2
    // one.
    for (int64_t depth = n - 1; depth >= 0; --depth) {
        if (!operandDims(ctx, depth, &ndims, dims)) return kErrObjTooLarge;
        if (ndims > 2 || dims[0] >= 1) {
            reference = depth;
            break;
        }
    }
    // With 0-by-2 and 0-by-3 operands no one qualifies, so the result takes the last one's size,
    // 0-by-3.
    if (reference < 0) {
        reference = 0;
        if (!operandDims(ctx, 0, &ndims, dims)) return kErrObjTooLarge;
    }
    int64_t result[kMaxDimension];
    // Joining along a dimension that the reference lacks pads with ones: two 2-by-2 arrays along 3
    // start from 2-by-2-by-1 and end as 2-by-2-by-2.
    const int64_t resultNdims = ndims > dim ? ndims : dim;
    for (int64_t i = 0; i < resultNdims; ++i) result[i] = i < ndims ? dims[i] : 1;
    bool complex = isComplexValue(ctx, reference);
    for (int64_t depth = reference - 1; depth >= 0; --depth) {
        if (!operandDims(ctx, depth, &ndims, dims)) return kErrObjTooLarge;
        if (skipped(ndims, dims)) continue;
        if (ndims > resultNdims) return kErrIncompSize;
        for (int64_t i = 0; i < resultNdims; ++i) {
            const int64_t size = i < ndims ? dims[i] : 1;
            // Sizes add up along the joined dimension and must agree in the others: 2-by-3 and
            // 2-by-4 along dimension 2 give 2-by-7.
            if (i == dim - 1) {
                if (size > kInt64Max - result[i]) return kErrObjTooLarge;
                result[i] += size;
            } else if (size != result[i]) {
                return kErrIncompSize;
            }
        }
        // Reached only by operands that were not skipped, so a complex operand that is passed over
        // does not make the result complex.
        complex = complex || isComplexValue(ctx, depth);
    }
    int64_t count = 1;
    for (int64_t i = 0; i < resultNdims; ++i) {
        // Tested by division before multiplying, so count cannot overflow; the zero test keeps the
        // division valid.
        if (result[i] != 0 && count > kInt64Max / result[i]) return kErrObjTooLarge;
        count *= result[i];
    }

    // The result, pushed in its class.
    uint8_t* outRe = nullptr;
    uint8_t* outIm = nullptr;
    int64_t elementBytes = 0;
    int rc = 0;
    if (cls == ArrayClass::Double) {
        double* re = nullptr;
        double* im = nullptr;
        // Imaginary storage is requested only for a complex result, and outIm stays null
        // otherwise, which the copy loop tests.
        rc = pushNewArray(ctx, resultNdims, result, &re, complex ? &im : nullptr);
        outRe = reinterpret_cast<uint8_t*>(re);
        outIm = reinterpret_cast<uint8_t*>(im);
        elementBytes = 8;
    } else if (cls == ArrayClass::Single) {
        float* re = nullptr;
        float* im = nullptr;
        rc = pushNewSingleArray(ctx, resultNdims, result, &re, complex ? &im : nullptr);
        outRe = reinterpret_cast<uint8_t*>(re);
        outIm = reinterpret_cast<uint8_t*>(im);
        elementBytes = 4;
    } else {
        void* data = nullptr;
        // Char and logical results need their own push to keep their kind; the integer push gives
        // a plain numeric array.
        if (firstKind == kKindChar) {
            uint16_t* chars = nullptr;
            rc = pushCharArray(ctx, resultNdims, result, &chars);
            data = chars;
        } else if (firstKind == kKindLogical) {
            uint8_t* bytes = nullptr;
            rc = pushLogicalArray(ctx, resultNdims, result, &bytes);
            data = bytes;
        } else {
            rc = pushIntegerArray(ctx, resultNdims, result, width, isUnsigned, &data);
        }
        outRe = static_cast<uint8_t*>(data);
        elementBytes = width;
    }
    if (rc != 0) return rc;

    if (count > 0) {
        // Storage positions: dimension 2 varies fastest, then 1, then 3, ...
        const int64_t p = dim == 2 ? 0 : dim == 1 ? 1 : dim - 1;
        int64_t inner = 1;
        int64_t outer = 1;
        // inner counts the elements that are contiguous below the joined dimension and outer the
        // blocks above it. For a 2-by-3 result joined along dimension 2, inner is 1 and outer is
        // 2; along dimension 1, inner is 3 and outer is 1.
        for (int64_t i = 0; i < resultNdims; ++i) {
            const int64_t position = i == 1 ? 0 : i == 0 ? 1 : i;
            if (position < p) inner *= result[i];
            if (position > p) outer *= result[i];
        }
        const int64_t length = result[dim - 1];
        int64_t offset = 0;
        // Operands now lie one deeper, below the result.
        for (int64_t depth = reference; depth >= 0; --depth) {
            if (!operandDims(ctx, depth + 1, &ndims, dims)) return kErrObjTooLarge;
            // The skip test must match that of the size pass, or the offsets would drift from the
            // sizes summed there. The reference is exempt, as its size was counted
            // unconditionally.
            if (depth != reference && skipped(ndims, dims)) continue;
            const int64_t size = dim - 1 < ndims ? dims[dim - 1] : 1;
            if (size == 0) continue;
            const Elements source = elementsOf(ctx, depth + 1, cls);
            const int64_t run = size * inner * elementBytes;
            for (int64_t o = 0; o < outer; ++o) {
                // Take 2-by-1 and 2-by-2 operands along dimension 2: length is 3, the first writes
                // one element at 0 and at 3, and the second, with offset 1, writes two at 1 and at
                // 4.
                const int64_t at = ((o * length + offset) * inner) * elementBytes;
                std::memcpy(outRe + at, source.re + o * run, size_t(run));
                if (outIm != nullptr) {
                    if (source.im != nullptr) {
                        std::memcpy(outIm + at, source.im + o * run, size_t(run));
                    } else {
                        // A real operand in a complex result gets explicit zeros for its imaginary
                        // parts.
                        std::memset(outIm + at, 0, size_t(run));
                    }
                }
            }
            offset += size;
        }
    }
    dropValues(ctx, 1, n);
    return 0;
}

// ---------------------------------------------------------------------------
// Containers

// Words of the record at r, or -1 when it claims more than `left` words.
inline int64_t recordWords(const Word* r, int64_t left) {
    // Compares with left - 4 instead of adding 4 to r[1], so a huge length cannot overflow. With
    // left = 5, a data length of 1 is accepted and 2 is refused.
    if (left < 4 || r[1] < 0 || r[1] > left - 4) return -1;
    return r[1] + 4;
}

// Field count and name records of the first element of a structure or
// structure array.
void firstElementFields(EngineContext* ctx, int64_t depth, int64_t* outFields,
                        const Word** outFirst) {
    // The answered pointer leads into the value's data, so callers fetch it again after the stack
    // has changed. Name ids are read from word 3 of each record.
    const Word* d = descriptorAt(ctx, depth);
    const Word* data = valueData(ctx, depth);
    int64_t records = 0;
    for (int64_t at = 0; at < d[1];) {
        const int64_t w = recordWords(data + at, d[1] - at);
        if (w < 0) break;
        at += w;
        ++records;
    }
    // A single structure has no dims record: each of its records is a field.
    if (d[2] == kListStruct) {
        *outFields = records;
        *outFirst = data;
        return;
    }
    // A structure array starts with a dims record whose last entry is the field count. A 1-by-3
    // array with 2 fields has the entries 1, 3, 2, so m is 3 and the count is data[10].
    const int64_t m = data[7];
    const int64_t fields = m >= 1 ? data[8 + m - 1] : 0;
    // Without elements no names are known.
    *outFields = (fields > 0 && records - 1 >= fields) ? fields : 0;
    *outFirst = data + data[1] + 4;
}

// True when the structure or structure array at depth has exactly the
// given fields in this order.
bool hasFields(EngineContext* ctx, int64_t depth, const int64_t* names, int64_t count) {
    int64_t fields = 0;
    const Word* r = nullptr;
    firstElementFields(ctx, depth, &fields, &r);
    if (fields != count) return false;
    // For an array without elements firstElementFields answers 0, so the field count in its dims
    // record is compared as well; otherwise it would pass for a match with an empty union.
    if (descriptorAt(ctx, depth)[2] == kListStructArray) {
        const Word* data = valueData(ctx, depth);
        if (data[8 + data[7] - 1] != count) return false;
    }
    for (int64_t i = 0; i < count; ++i, r += r[1] + 4) {
        if (r[3] != names[i]) return false;
    }
    return true;
}

// Gives every structure operand (the top n values) the union of their
// fields: the last operand's fields first, then the new fields of the one
// before it, and so on. Answers the union's size.
int alignStructFields(EngineContext* ctx, int64_t n, int64_t* outUnion) {
    // Counts shared names more than once, which makes total an upper bound for the union, so the
    // row needs no growing.
    int64_t total = 0;
    for (int64_t depth = 0; depth < n; ++depth) {
        int64_t fields = 0;
        const Word* first = nullptr;
        firstElementFields(ctx, depth, &fields, &first);
        if (fields > kInt64Max - total) return kErrObjTooLarge;
        total += fields;
    }
    // The union row lies below the operands while they are rebuilt.
    const int64_t rowDims[2] = {1, total};
    if (int rc = pushIntegerArray(ctx, 2, rowDims, 8, 0, nullptr)) return rc;
    // Moves the row from the top to below the n operands and keeps their order; its data pointer
    // is fetched only afterwards.
    rollValues(ctx, n + 1, n);
    void* rowData = nullptr;
    getIntegerArray(ctx, n, nullptr, nullptr, nullptr, nullptr, nullptr, &rowData);
    int64_t* names = static_cast<int64_t*>(rowData);
    int64_t count = 0;
    // Starting at depth 0 puts the last operand's names first: {a, b} joined with {b, c} gives the
    // union b, c, a.
    for (int64_t depth = 0; depth < n; ++depth) {
        int64_t fields = 0;
        const Word* r = nullptr;
        firstElementFields(ctx, depth, &fields, &r);
        for (int64_t i = 0; i < fields; ++i, r += r[1] + 4) {
            bool known = false;
            for (int64_t j = 0; j < count && !known; ++j) known = names[j] == r[3];
            if (!known) names[count++] = r[3];
        }
    }
    for (int64_t depth = 0; depth < n; ++depth) {
        // Operands that already agree are not moved.
        if (hasFields(ctx, depth, names, count)) continue;
        // Brings one operand to the top for addMissingFields and puts the result back at its old
        // depth. The second roll comes before the error test, so the order is restored on failure
        // too.
        rollValues(ctx, depth + 1, 1);
        int rc = addMissingFields(ctx, names, count);
        rollValues(ctx, depth + 1, depth);
        if (rc != 0) return rc;
    }
    dropValues(ctx, n, 1);
    *outUnion = count;
    return 0;
}

int concatContainers(EngineContext* ctx, int64_t n, int64_t dim, bool structs) {
    // -1 tells gatherElementRecords that an element is one record and not a group of fields.
    int64_t fieldCount = -1;
    if (structs) {
        if (int rc = alignStructFields(ctx, n, &fieldCount)) return rc;
    }
    for (int64_t i = 0; i < n; ++i) {
        // Operand i lies below the n - 1 - i later operands and the i
        // position arrays pushed so far.
        if (int rc = pushElementRecordPositions(ctx, n - 1, 1)) return rc;
    }
    // Joining the positions also applies the size rules to the containers, since each position
    // array has its container's shape.
    if (int rc = concatArrays(ctx, n, dim)) return rc;
    // The positions are absolute because they stem from several containers, hence depth -1, which
    // means the whole data area.
    if (int rc = gatherElementRecords(ctx, -1, fieldCount)) return rc;
    // Below the result lie the joined positions and the n operands.
    dropValues(ctx, 1, n + 1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element positions

int pushElementRecordPositions(EngineContext* ctx, int64_t depth, uint8_t absolute) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLike(d) || d[2] < kListPlain || d[2] > kListStructArray) return kErrWrongType;
    const Word kind = d[2];
    const int64_t size = d[1];
    const Word* data = valueData(ctx, depth);

    int64_t records = 0;
    // Checks all record lengths before anything is pushed; the walk that fills the positions later
    // relies on it and tests nothing.
    for (int64_t at = 0; at < size;) {
        const int64_t w = recordWords(data + at, size - at);
        if (w < 0) return kErrWrongType;
        at += w;
        ++records;
    }
    int64_t dims[kMaxDimension + 1];
    int64_t ndims = 2;
    int64_t count = 0;
    int64_t fields = 1;     // records per element
    int64_t skip = 0;       // records before the first element
    switch (kind) {
        case kListPlain:
            count = records;
            // A list counts as a 1-by-n row, and an empty one as 0-by-0, which the size rule
            // passes over.
            dims[0] = records > 0 ? 1 : 0;
            dims[1] = records;
            break;
        case kListStruct:
            count = 1;
            dims[0] = dims[1] = 1;
            // All records of a single structure make up its one element.
            fields = records;
            break;
        default: {
            // A dims record first.
            if (records < 1 || data[0] != kFlagTyped || data[7] < 1 || data[7] > data[1] - 4) {
                return kErrWrongType;
            }
            int64_t m = data[7];
            skip = 1;
            // The last entry is split off as the field count, so entries 1, 3, 2 mean a 1-by-3
            // shape with 2 records per element.
            if (kind == kListStructArray) {
                fields = data[8 + m - 1];
                --m;
                if (fields < 0) return kErrWrongType;
            }
            if (m < 1 || m > kMaxDimension) return kErrWrongType;
            count = 1;
            for (int64_t i = 0; i < m; ++i) {
                const int64_t e = data[8 + i];
                if (e < 0 || (e != 0 && count > kInt64Max / e)) return kErrWrongType;
                dims[i] = e;
                count *= e;
            }
            ndims = m;
            // A shape with one entry becomes a column, since array values have at least two
            // dimensions.
            if (ndims == 1) dims[ndims++] = 1;
            if (fields > 0 && count != (records - 1) / fields) return kErrWrongType;
            if (kind == kListCell && count != records - 1) return kErrWrongType;
            break;
        }
    }
    void* out = nullptr;
    if (int rc = pushIntegerArray(ctx, ndims, dims, 8, 0, &out)) return rc;
    // The pushed array lies above the value, which has not moved.
    const Word* start = valueData(ctx, depth + 1);
    // Absolute positions count from the start of the data area, relative ones from the container's
    // own first word.
    const int64_t base = absolute ? int64_t(start - ctx->dataBase) : 0;
    int64_t* positions = static_cast<int64_t*>(out);
    int64_t at = 0;
    // Steps over the dims record, so the first position names an element.
    for (int64_t r = 0; r < skip; ++r) at += start[at + 1] + 4;
    for (int64_t e = 0; e < count; ++e) {
        positions[e] = base + at;
        // Each position names an element's first record. A list with records of 5 and 7 words
        // gives 0 and 5, while a structure array advances over all fields of an element. A single
        // structure needs no advance, having one element.
        for (int64_t r = 0; r < fields && kind != kListStruct; ++r) at += start[at + 1] + 4;
    }
    return 0;
}

// Builds a container from the records that the int64 array on top names, in that array's shape. A
// negative fieldCount gives a cell with one record per element; otherwise each element is a group
// of that many field records. The position array stays below the result for the caller to drop.
int gatherElementRecords(EngineContext* ctx, int64_t depth, int64_t fieldCount) {
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, &isUnsigned, &data) != 0 ||
        width != 8 || isUnsigned || !isTyped(descriptorAt(ctx, 0)) ||
        descriptorAt(ctx, 0)[2] != kKindNumeric) {
        return kErrWrongType;
    }
    const int64_t* positions = static_cast<const int64_t*>(data);

    // The source area that positions may address.
    int64_t low = 0;
    // The position array's own data lies at the very end and is cut off, so no position can
    // address it.
    int64_t high = ctx->dataTop - descriptorAt(ctx, 0)[1];
    int64_t base = 0;
    // With a depth given, positions are relative to that container and confined to its data.
    if (depth >= 0) {
        const Word* d = descriptorAt(ctx, depth);
        if (!isListLike(d)) return kErrWrongType;
        low = valueData(ctx, depth) - ctx->dataBase;
        high = low + d[1];
        base = low;
    }

    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    // With nothing to copy the result has no data words and needs no dims record: an empty list,
    // or an empty structure when fields were asked for.
    if (count == 0 || fieldCount == 0) {
        writeDescriptor(ctx, kFlagList, 0, fieldCount < 0 ? kListPlain : kListStruct);
        return 0;
    }
    const int64_t perElement = fieldCount < 0 ? 1 : fieldCount;
    // One element with fields becomes a plain structure, which is stored without a dims record.
    const bool single = fieldCount >= 0 && count == 1;
    const int64_t m = ndims + (fieldCount >= 0 ? 1 : 0);
    const int64_t room = freeDataWords(ctx);
    int64_t total = single ? 0 : 8 + m;
    // The first pass checks each record and adds up the size, and the second copies. A bad
    // position or lack of room is therefore found before any word is written.
    for (int64_t e = 0; e < count; ++e) {
        if (positions[e] > kInt64Max - base) return kErrIndexOutOfRange;
        int64_t at = base + positions[e];
        if (at < low || at >= high) return kErrIndexOutOfRange;
        for (int64_t r = 0; r < perElement; ++r) {
            const int64_t w = recordWords(ctx->dataBase + at, high - at);
            if (w < 0) return kErrIndexOutOfRange;
            // Compares with the room left over rather than adding first, so total cannot overflow.
            if (w > room - total) return kErrDataOverflow;
            total += w;
            at += w;
        }
    }
    if (!dataRoom(ctx, total)) return kErrDataOverflow;

    Word* out = ctx->dataBase + ctx->dataTop;
    Word* p = out;
    if (!single) {
        writeDimsRecord(p, dims, ndims);
        // Extends the record just written by one entry for the field count: for 1-by-3 elements
        // with 2 fields the entries 1, 3 become 1, 3, 2, and both the data length and the entry
        // count grow by one.
        if (fieldCount >= 0) {
            p[1] += 1;
            p[7] = m;
            p[8 + ndims] = fieldCount;
        }
        p += 8 + m;
    }
    for (int64_t e = 0; e < count; ++e) {
        const Word* r = ctx->dataBase + base + positions[e];
        int64_t words = 0;
        // An element's field records are adjacent, so their lengths are summed and the group is
        // copied in one go.
        for (int64_t k = 0; k < perElement; ++k) words += r[words + 1] + 4;
        std::memcpy(p, r, size_t(words) * 8);
        p += words;
    }
    ctx->dataTop += total;
    const Word kind = fieldCount < 0 ? kListCell : single ? kListStruct : kListStructArray;
    writeDescriptor(ctx, kFlagList, total, kind);
    return 0;
}

// ---------------------------------------------------------------------------
// Concatenation

int horzcat(EngineContext* ctx, int64_t n, int64_t dim) {
    if (n < 0) n = 0;
    int64_t operands = n;
    bool dimArgument = false;
    if (dim < 0) {
        if (n < 1) return kErrBadDim;
        int64_t value = 0;
        const Word* d = descriptorAt(ctx, n - 1);
        // A complex scalar takes two data words and a real one takes one, so any other length is
        // not a scalar.
        if (isDoubleMatrix(d) && d[1] != ((d[0] & kFlagComplex) ? 2 : 1)) return kErrNonScalarArg;
        int rc = getIntegerScalar(ctx, n - 1, 0, &value);
        if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
        dim = value;
        operands = n - 1;
        dimArgument = true;
    }
    if (dim < 1 || dim > kMaxDimension) return kErrBadDim;
    if (operands == 0) {
        if (dimArgument) popValue(ctx);
        return pushEmptyMatrix(ctx);
    }
    // A single operand is the result as it stands; its kind is not checked.
    if (operands == 1) {
        if (dimArgument) dropValues(ctx, 1, 1);
        return 0;
    }

    // The last operand decides which kinds may join.
    const Word* last = descriptorAt(ctx, 0);
    const bool lists = isListOrCellKind(last);
    const bool structs = isStructKind(last);
    for (int64_t depth = 0; depth < operands; ++depth) {
        const Word* d = descriptorAt(ctx, depth);
        // Kinds are not mixed across the three groups, so a number joined with a cell is refused
        // instead of being wrapped.
        const bool fits = lists ? isListOrCellKind(d) : structs ? isStructKind(d) : isArrayKind(d);
        if (!fits) return kErrWrongType47;
    }
    int rc = (lists || structs) ? concatContainers(ctx, operands, dim, structs)
                                : concatArrays(ctx, operands, dim);
    if (rc != 0) return rc;
    // The operands are gone by now, so the dimension argument lies directly below the result.
    if (dimArgument) dropValues(ctx, 1, 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Structure merging

int structmerge(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 2, "TT")) return rc;
    int64_t nd1 = 0, nd2 = 0, e1 = 0, e2 = 0;
    const int64_t* p1 = nullptr;
    const int64_t* p2 = nullptr;
    int64_t dims1[kMaxDimension + 1];
    int64_t dims2[kMaxDimension + 1];
    if (int rc = getListDims(ctx, 1, 's', &nd1, &p1, &e1, nullptr, nullptr)) return rc;
    if (nd1 > kMaxDimension) return kErrWrongType47;
    for (int64_t i = 0; i < (nd1 < 2 ? 2 : nd1); ++i) dims1[i] = p1[i];
    if (int rc = getListDims(ctx, 0, 's', &nd2, &p2, &e2, nullptr, nullptr)) return rc;
    if (nd2 > kMaxDimension) return kErrWrongType47;
    for (int64_t i = 0; i < (nd2 < 2 ? 2 : nd2); ++i) dims2[i] = p2[i];
    if (nd1 < 2) nd1 = 2;
    if (nd2 < 2) nd2 = 2;
    // An operand with one element is paired with each element of the other, so a 1-by-1 and a
    // 1-by-3 structure give 1-by-3. Otherwise the shapes must be the same.
    if (e1 != 1 && e2 != 1) {
        if (nd1 != nd2) return kErrIncompSize;
        for (int64_t i = 0; i < nd1; ++i) {
            if (dims1[i] != dims2[i]) return kErrIncompSize;
        }
    }

    // The field table: {name id, from the second operand} per field.
    int64_t f1 = 0, f2 = 0;
    const Word* r1 = nullptr;
    const Word* r2 = nullptr;
    firstElementFields(ctx, 1, &f1, &r1);
    firstElementFields(ctx, 0, &f2, &r2);
    // Keeps 2 * (f1 + f2), the length of the table with two entries per field, within range.
    if (f1 > kInt64Max / 4 - f2) return kErrObjTooLarge;
    const int64_t tableDims[2] = {1, 2 * (f1 + f2)};
    if (int rc = pushIntegerArray(ctx, 2, tableDims, 8, 0, nullptr)) return rc;
    void* tableData = nullptr;
    getIntegerArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &tableData);
    int64_t* table = static_cast<int64_t*>(tableData);
    // Read again one level deeper, as the table now lies on top of both structures.
    firstElementFields(ctx, 2, &f1, &r1);
    firstElementFields(ctx, 1, &f2, &r2);
    int64_t fields = 0;
    {
        const Word* r = r1;
        // The first structure's fields keep their order and new ones follow: {a, b} merged with
        // {b, c} gives the pairs (a, 0), (b, 1), (c, 1), where 1 means the value comes from the
        // second.
        for (int64_t i = 0; i < f1; ++i, r += r[1] + 4) {
            bool inSecond = false;
            const Word* s = r2;
            for (int64_t j = 0; j < f2 && !inSecond; ++j, s += s[1] + 4) inSecond = s[3] == r[3];
            table[2 * fields] = r[3];
            table[2 * fields + 1] = inSecond ? 1 : 0;
            ++fields;
        }
        const Word* s = r2;
        for (int64_t j = 0; j < f2; ++j, s += s[1] + 4) {
            bool inFirst = false;
            const Word* q = r1;
            for (int64_t i = 0; i < f1 && !inFirst; ++i, q += q[1] + 4) inFirst = q[3] == s[3];
            if (inFirst) continue;
            table[2 * fields] = s[3];
            table[2 * fields + 1] = 1;
            ++fields;
        }
    }

    // One structure per element, collected in a list.
    const int64_t elements = e1 != 1 ? e1 : e2;
    if (int rc = pushEmptyList(ctx)) return rc;
    for (int64_t j = 1; j <= elements; ++j) {
        if (int rc = pushEmptyStruct(ctx)) return rc;
        for (int64_t k = 0; k < fields; ++k) {
            // Stack: s1, s2, table, list, structure.
            void* t = nullptr;
            // Fetched anew for each field because values are pushed and appended in between.
            getIntegerArray(ctx, 2, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
            const int64_t id = static_cast<const int64_t*>(t)[2 * k];
            const bool second = static_cast<const int64_t*>(t)[2 * k + 1] != 0;
            // Counted from the top with the structure at 0: the second operand is at depth 3 and
            // the first at 4.
            const int64_t source = second ? 3 : 4;
            // An operand with a single element supplies that element for all j.
            const int64_t element = (second ? e2 : e1) == 1 ? 1 : j;
            // Puts the field's value on top of the structure, where appendNamedElement takes it
            // up, so the depths are the same again for the next field.
            if (int rc = getStructArrayField(ctx, source, element, id)) return rc;
            if (int rc = appendNamedElement(ctx, id)) return rc;
        }
        if (int rc = packList(ctx, 1, 1, nullptr, 0)) return rc;
    }
    if (elements == 1) {
        // The one structure is the result.
        if (int rc = expandList(ctx, nullptr)) return rc;
    } else if (elements == 0) {
        popValue(ctx);
        if (int rc = pushEmptyStruct(ctx)) return rc;
    } else {
        if (int rc = listToStructArray(ctx)) return rc;
        // The shape comes from the operand that set the element count.
        if (e1 != 1) {
            if (int rc = reshapeTopList(ctx, nd1, dims1)) return rc;
        } else {
            if (int rc = reshapeTopList(ctx, nd2, dims2)) return rc;
        }
    }
    // Removes the table and both operands from below the result.
    dropValues(ctx, 1, 3);
    return 0;
}

// ---------------------------------------------------------------------------
// List constructors

int makelist(EngineContext* ctx, int64_t n) {
    if (n <= 0) return pushEmptyList(ctx);
    auto isMarker = [&](int64_t depth) { return descriptorAt(ctx, depth)[0] == kFlagNamedArg; };
    // The last argument decides: if a marker lies just below it, all arguments must be pairs.
    const bool named = n >= 2 && isMarker(1);
    if (!named) {
        for (int64_t depth = 0; depth < n; ++depth) {
            if (isMarker(depth)) return kErrNamedArg;
        }
        return packList(ctx, n, 0, nullptr, 0);
    }
    if (n % 2 != 0) return kErrNamedArg;
    for (int64_t depth = 0; depth < n; ++depth) {
        // Counted from the top, values sit at even depths and markers at odd ones; for n = 4 the
        // markers are at 1 and 3.
        if (isMarker(depth) != (depth % 2 == 1)) return kErrNamedArg;
    }
    for (int64_t depth = 1; depth < n; depth += 2) {
        // A marker holds the name id in its third word, and 0 is not accepted as a name. This is
        // checked for all pairs before the structure is begun.
        if (descriptorAt(ctx, depth)[2] == 0) return kErrInvalidKey;
    }
    if (int rc = pushEmptyStruct(ctx)) return rc;
    // Each pair in turn, from the first: marker and value go to the top,
    // the marker is dropped and the value appended under its name.
    for (int64_t remaining = n / 2; remaining > 0; --remaining) {
        // The new structure lies on top of the pairs, so the lowest pair is lifted over it: m1 v1
        // m2 v2 S becomes m2 v2 S m1 v1. This keeps the fields in argument order.
        rollValues(ctx, 2 * remaining + 1, 2);
        // The id is read before the marker is dropped, since the next call removes it.
        const int64_t id = descriptorAt(ctx, 1)[2];
        dropValues(ctx, 1, 1);
        if (int rc = appendNamedElement(ctx, id)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Inline-opcode handlers

namespace {

int opConstant(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t) {
    switch (opcode) {
        case kOpPushinf: return constantArray(ctx, 'i', nargin);
        case kOpPushnan: return constantArray(ctx, 'n', nargin);
        case kOpRealmin: return constantArray(ctx, 'm', nargin);
        case kOpRealmax: return constantArray(ctx, 'M', nargin);
        case kOpFlintmax: return constantArray(ctx, 'f', nargin);
        case kOpEps: return eps(ctx, nargin);
        case kOpPushtrue: return logicalArray(ctx, 't', nargin);
        case kOpPushfalse: return logicalArray(ctx, 'f', nargin);
        case kOpCell: return cellArray(ctx, nargin);
        case kOpZeros: return filledArray(ctx, 'z', nargin);
        case kOpOnes: return filledArray(ctx, 'o', nargin);
        case kOpEye: return filledArray(ctx, 'e', nargin);
        default: return kErrIllegal;
    }
}

int opShape(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t nargout) {
    switch (opcode) {
        case kOpNdims: return ndims(ctx);
        case kOpSize: return size(ctx, nargin, nargout);
        case kOpLength: return lengthOrNumel(ctx, 0);
        case kOpNumel: return lengthOrNumel(ctx, 1);
        case kOpReshape: return reshape(ctx, nargin);
        // Squeeze shares reshape, with -1 in place of an argument count as its signal.
        case kOpSqueeze: return reshape(ctx, -1);
        case kOpPermute: return permute(ctx, 0);
        case kOpIpermute: return permute(ctx, 1);
        case kOpSub2ind: return sub2ind(ctx, nargin);
        case kOpInd2sub: return ind2sub(ctx, nargout);
        default: return kErrIllegal;
    }
}

int opOther(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t) {
    switch (opcode) {
        case kOpMagic: return magic(ctx);
        case kOpColon: return colon(ctx, nargin);
        case kOpStructmerge: return structmerge(ctx);
        default: return kErrIllegal;
    }
}

}  // namespace

// Pairs each opcode with the handler whose switch knows it. An opcode entered with the wrong one
// of the three handlers would end in that handler's kErrIllegal.
void installArrayBuiltins() {
    static const InlineOpEntry entries[] = {
        {kOpPushinf, opConstant},  {kOpPushnan, opConstant},   {kOpRealmin, opConstant},
        {kOpRealmax, opConstant},  {kOpFlintmax, opConstant},  {kOpEps, opConstant},
        {kOpPushtrue, opConstant}, {kOpPushfalse, opConstant}, {kOpCell, opConstant},
        {kOpZeros, opConstant},    {kOpOnes, opConstant},      {kOpEye, opConstant},
        {kOpNdims, opShape},       {kOpSize, opShape},         {kOpLength, opShape},
        {kOpNumel, opShape},       {kOpReshape, opShape},      {kOpSqueeze, opShape},
        {kOpPermute, opShape},     {kOpIpermute, opShape},     {kOpSub2ind, opShape},
        {kOpInd2sub, opShape},     {kOpMagic, opOther},        {kOpColon, opOther},
        {kOpStructmerge, opOther},
    };
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
}

}  // namespace zem
