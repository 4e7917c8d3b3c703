// Value descriptors, the push family and value inspection.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/engine.h"

namespace zem {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Appends {flags, data words, third} without a room test, so callers test descriptorRoom first and
// move dataTop themselves. The third word is the column count of a double matrix, the kind of a
// typed array, or the name id or state of a marker.
inline void writeDescriptor(EngineContext* ctx, Word flags, Word words, Word third) {
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = flags;
    d[1] = words;
    d[2] = third;
    ctx->descriptorTop += 3;
}

// Drops trailing dimensions equal to 1 while more than two remain.
int64_t dropTrailingOnes(int64_t ndims, const int64_t* dims) {
    while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
    return ndims;
}

// Product of dims (a dim below 1 counts as 0); false on int64 overflow.
bool dimsProduct(int64_t ndims, const int64_t* dims, int64_t* out) {
    int64_t count = 1;
    for (int64_t i = 0; i < ndims; ++i) {
        int64_t d = dims[i] < 1 ? 0 : dims[i];
        // Dividing the limit avoids the overflow being tested for. With count 2^62 and d 2 the
        // quotient is 2^62 - 1, so the product is refused. A zero dim skips the division.
        if (d != 0 && count > kInt64Max / d) return false;
        count *= d;
    }
    *out = count;
    return true;
}

// Pushes a double matrix after the room tests; shared by pushNewMatrix and
// pushZeroMatrix.
int pushMatrixChecked(EngineContext* ctx, int64_t rows, int64_t columns, bool complex,
                      double** outReal, double** outImag, int descriptorError) {
    // An empty result is stored as 0 by 0 whatever the other dimension was, and takes a descriptor
    // but no data words. The real pointer then marks the stack top and has no element behind it.
    if (rows < 1 || columns < 1) {
        if (!descriptorRoom(ctx, 1)) return descriptorError;
        writeDescriptor(ctx, 0, 0, 0);
        if (outReal) *outReal = reinterpret_cast<double*>(ctx->dataBase + ctx->dataTop);
        if (outImag) *outImag = nullptr;
        return 0;
    }
    int64_t k = complex ? 2 : 1;
    int64_t freeWords = freeDataWords(ctx);
    // Compare with free room before multiplying, so nothing can overflow.
    if (rows > freeWords / k || columns > freeWords / k / rows) {
        // The wanted size is recorded for the engine before the push fails. It is held at
        // INT64_MAX when the product itself would not fit.
        noteDataRoomWanted(ctx, rows > INT64_MAX / k / columns ? INT64_MAX : rows * columns * k);
        return kErrDataOverflow;
    }
    int64_t words = rows * columns * k;
    if (words > freeWords) {
        noteDataRoomWanted(ctx, words);
        return kErrDataOverflow;
    }
    if (!descriptorRoom(ctx, 1)) return descriptorError;
    double* real = reinterpret_cast<double*>(ctx->dataBase + ctx->dataTop);
    ctx->dataTop += words;
    // Only the columns are stored. matrixShape recovers the rows from the word count, so words
    // must stay exactly rows * columns * k.
    writeDescriptor(ctx, k - 1, words, columns);
    if (outReal) *outReal = real;
    // Complex matrices keep all real parts first and all imaginary parts after them, not
    // interleaved.
    if (outImag) *outImag = complex ? real + rows * columns : nullptr;
    return 0;
}

}  // namespace

// An unknown code gives width 0, which getIntegerArray uses to refuse a value and pushTypedArray
// must keep out of its division.
int64_t elementWidth(Word code) {
    switch (code) {
        case kCodeInt8: case kCodeUint8: return 1;
        case kCodeInt16: case kCodeUint16: return 2;
        case kCodeInt32: case kCodeUint32: return 4;
        case kCodeInt64: case kCodeUint64: return 8;
        case kCodeDouble: return 8;
        case kCodeComplexDouble: return 16;
        case kCodeSingle: return 4;
        case kCodeComplexSingle: return 8;
        default: return 0;
    }
}

// Splitting count into eighths avoids forming count * width, which could overflow. For 10 elements
// of width 2 and 2 dims: 2 + 2 header words, 1 * 2 for the first eight, and (4 + 7) / 8 = 1 for
// the rest, 7 in all.
int64_t typedDataWords(int64_t ndims, int64_t count, int64_t width) {
    // 16 + 8 ndims header bytes, then count elements rounded up to words.
    return 2 + ndims + (count / 8) * width + ((count % 8) * width + 7) / 8;
}

// The bytes are copied out, so the element needs no alignment. Byte 255 reads as 255 when unsigned
// and -1 when signed. An unsigned 8-byte value of 2^63 or more comes back as a negative number
// with the same bits.
int64_t readIntegerElement(const void* data, int64_t index, int64_t width, bool isUnsigned) {
    const uint8_t* p = static_cast<const uint8_t*>(data) + index * width;
    switch (width) {
        case 1: {
            uint8_t v;
            std::memcpy(&v, p, 1);
            return isUnsigned ? int64_t(v) : int64_t(int8_t(v));
        }
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return isUnsigned ? int64_t(v) : int64_t(int16_t(v));
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return isUnsigned ? int64_t(v) : int64_t(int32_t(v));
        }
        default: {
            int64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

// Descriptors hold sizes, not addresses, so the start is found by adding the data words from the
// top down to and including depth. If the top value has 3 words and the next 5, depth 1 starts at
// dataTop - 8. The depth must name an existing value, since it is not tested.
Word* valueData(EngineContext* ctx, int64_t depth) {
    int64_t above = 0;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop;
    for (int64_t i = 0; i <= depth; ++i) {
        d -= 3;
        above += d[1];
    }
    return ctx->dataBase + ctx->dataTop - above;
}

// Counts the n top values only. With n set to a depth it gives the words lying above that value,
// which is how getWideString knows how much to move.
int64_t dataWordsOfTop(const EngineContext* ctx, int64_t n) {
    int64_t words = 0;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop;
    for (int64_t i = 0; i < n; ++i) {
        d -= 3;
        words += d[1];
    }
    return words;
}

void popValue(EngineContext* ctx) {
    ctx->descriptorTop -= 3;
    // descriptorTop has already been lowered, so it now indexes the popped descriptor, whose word
    // count is still intact. The stack must not be empty.
    ctx->dataTop -= ctx->descriptorBase[ctx->descriptorTop + 1];
}

// ---------------------------------------------------------------------------
// Scalars and markers

int pushRealScalar(EngineContext* ctx, double x) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, 1)) return kErrDataOverflow;
    std::memcpy(ctx->dataBase + ctx->dataTop, &x, 8);
    ctx->dataTop += 1;
    writeDescriptor(ctx, 0, 1, 1);
    return 0;
}

int pushInf(EngineContext* ctx) {
    return pushRealScalar(ctx, std::numeric_limits<double>::infinity());
}

int pushNaN(EngineContext* ctx) {
    // The NaN is built from a fixed bit pattern, a quiet NaN with the sign bit set, so its bits do
    // not depend on the library's own constant.
    uint64_t bits = 0xFFF8000000000000ull;
    double x;
    std::memcpy(&x, &bits, 8);
    return pushRealScalar(ctx, x);
}

int pushLogicalScalar(EngineContext* ctx, uint8_t b) {
    const int64_t dims[2] = {1, 1};
    uint8_t* p = nullptr;
    int rc = pushLogicalArray(ctx, 2, dims, &p);
    // The byte is stored as given and is not reduced to 0 or 1.
    if (rc == 0) *p = b;
    return rc;
}

int pushComplexScalar(EngineContext* ctx, double re, double im) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, 2)) return kErrDataOverflow;
    // A zero imaginary part, including -0.0, gives a plain real scalar, so a complex scalar pushed
    // here has a nonzero imaginary part. A NaN imaginary part compares unequal to 0 and stays
    // complex.
    if (im == 0.0) return pushRealScalar(ctx, re);
    Word* p = ctx->dataBase + ctx->dataTop;
    std::memcpy(p, &re, 8);
    std::memcpy(p + 1, &im, 8);
    ctx->dataTop += 2;
    writeDescriptor(ctx, kFlagComplex, 2, 1);
    return 0;
}

int pushEmptyMatrix(EngineContext* ctx) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    writeDescriptor(ctx, 0, 0, 0);
    return 0;
}

int pushVoid(EngineContext* ctx) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    writeDescriptor(ctx, kFlagVoid, 0, 0);
    return 0;
}

// Markers occupy a descriptor and no data words, so they leave dataTop alone and add nothing to
// the sums in valueData.
int pushNamedArgMarker(EngineContext* ctx, int64_t nameId) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    writeDescriptor(ctx, kFlagNamedArg, 0, nameId);
    return 0;
}

int pushResumeMarker(EngineContext* ctx, Word state) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    writeDescriptor(ctx, kFlagResume, 0, state);
    return 0;
}

bool getResumeMarker(EngineContext* ctx, int64_t depth, Word* outState) {
    const Word* d = descriptorAt(ctx, depth);
    // The whole flags word must match, unlike the masked tests used for arrays. On a mismatch
    // outState is left untouched.
    if (d[0] != kFlagResume) return false;
    if (outState) *outState = d[2];
    return true;
}

// ---------------------------------------------------------------------------
// Arrays

int pushNewMatrix(EngineContext* ctx, int64_t rows, int64_t columns, double** outReal,
                  double** outImag) {
    // A non-null outImag is what asks for a complex matrix. The caller's choice of pointers
    // therefore decides the storage, not just what is reported.
    return pushMatrixChecked(ctx, rows, columns, outImag != nullptr, outReal, outImag,
                             kErrStackOverflow);
}

int pushZeroMatrix(EngineContext* ctx, int64_t rows, int64_t columns, uint8_t complex) {
    double* re = nullptr;
    double* im = nullptr;
    // Here a missing descriptor slot is reported as data overflow, where pushNewMatrix reports
    // stack overflow.
    int rc = pushMatrixChecked(ctx, rows, columns, complex != 0, &re, complex ? &im : nullptr,
                               kErrDataOverflow);
    if (rc != 0) return rc;
    // descriptorTop - 2 is the word count of the descriptor just pushed. Using it covers both
    // parts of a complex matrix and gives 0 for an empty one, whose pointer must not be written
    // through.
    int64_t words = ctx->descriptorBase[ctx->descriptorTop - 2];
    if (words > 0) std::memset(re, 0, size_t(words) * 8);
    return 0;
}

int pushTypedArray(EngineContext* ctx, Word kind, Word code, int64_t ndims, const int64_t* dims,
                   void** outData) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    int64_t count = 1;
    if (!dimsProduct(ndims, dims, &count)) return kErrDataOverflow;
    int64_t width = elementWidth(code);
    int64_t freeWords = freeDataWords(ctx);
    // Bound the count by the free room before sizing, so nothing overflows.
    if (ndims > freeWords) return kErrDataOverflow;
    // This coarse bound makes typedDataWords safe to compute; the dataRoom test below then settles
    // the exact size. Width 0 is left out because it would divide by zero.
    if (width > 0 && count / 8 > (freeWords - 2 - ndims) / width) {
        noteDataRoomWanted(ctx, count / 8 > INT64_MAX / width - 3 - ndims
                                    ? INT64_MAX
                                    : 3 + ndims + (count / 8 + 1) * width);
        return kErrDataOverflow;
    }
    int64_t words = typedDataWords(ndims, count, width);
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* p = ctx->dataBase + ctx->dataTop;
    p[0] = code;
    p[1] = ndims;
    // Negative dims are stored as 0, in line with dimsProduct, so a later product over the stored
    // dims gives the same count.
    for (int64_t i = 0; i < ndims; ++i) p[2 + i] = dims[i] < 0 ? 0 : dims[i];
    // The last word is filled up with zero bytes; the rest is the caller's.
    if (words > 2 + ndims) p[words - 1] = 0;
    // The space is claimed only after every test has passed, so a failed push leaves both stacks
    // as they were. The elements are uninitialised apart from the last word, and the caller must
    // fill them.
    ctx->dataTop += words;
    writeDescriptor(ctx, kFlagTyped, words, kind);
    if (outData) *outData = p + 2 + ndims;
    return 0;
}

namespace {

// Normalises the dims of an integer, char or logical array and pushes it.
int pushShapedTyped(EngineContext* ctx, Word kind, Word code, int64_t ndims, const int64_t* dims,
                    void** outData) {
    int64_t shaped[kMaxDims + 2];
    const int64_t* use = dims;
    // Null dims become zero dims before anything reads the array. Zero dims then stand for a 1 by
    // 1 value.
    if (ndims < 0 || !dims) ndims = 0;
    ndims = dropTrailingOnes(ndims, dims);
    if (ndims == 0) {
        shaped[0] = shaped[1] = 1;
        use = shaped;
        ndims = 2;
    } else if (ndims == 1) {
        // A single dimension n means a column, n by 1. If n is below 1 the result is 0 by 0.
        shaped[0] = dims[0] < 1 ? 0 : dims[0];
        shaped[1] = dims[0] < 1 ? 0 : 1;
        use = shaped;
        ndims = 2;
    }
    int64_t count = 0;
    if (!dimsProduct(ndims, use, &count)) return kErrDataOverflow;
    // Any zero dimension collapses the whole shape, so 3 by 0 by 2 is stored as 0 by 0.
    if (count == 0) {
        shaped[0] = shaped[1] = 0;
        use = shaped;
        ndims = 2;
    }
    // With elements of at most 8 bytes, a count below 2^60 keeps the byte size below 2^63.
    if (count >= (int64_t(1) << 60)) return kErrDataOverflow;
    return pushTypedArray(ctx, kind, code, ndims, use, outData);
}

}  // namespace

int pushIntegerArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, int64_t width,
                     uint8_t isUnsigned, void** outData) {
    if (width != 1 && width != 2 && width != 4 && width != 8) return kErrWrongType;
    // The type code is the width in bytes, plus 128 when unsigned: a 2-byte unsigned array gets
    // 130. getIntegerArray relies on this when it reads codes from 128 up as unsigned.
    return pushShapedTyped(ctx, kKindNumeric, width + (isUnsigned ? 128 : 0), ndims, dims,
                           outData);
}

int pushCharArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, uint16_t** outChars) {
    void* p = nullptr;
    int rc = pushShapedTyped(ctx, kKindChar, kCodeUint16, ndims, dims, &p);
    if (rc == 0 && outChars) *outChars = static_cast<uint16_t*>(p);
    return rc;
}

int pushCharRow(EngineContext* ctx, int64_t length, uint16_t** outChars) {
    int64_t dims[2] = {1, length};
    // An empty row is stored as 0 by 0, not 1 by 0. Negative lengths are treated the same way.
    if (length <= 0) dims[0] = dims[1] = 0;
    return pushCharArray(ctx, 2, dims, outChars);
}

int pushLogicalArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, uint8_t** outBytes) {
    void* p = nullptr;
    int rc = pushShapedTyped(ctx, kKindLogical, kCodeUint8, ndims, dims, &p);
    if (rc == 0 && outBytes) *outBytes = static_cast<uint8_t*>(p);
    return rc;
}

namespace {

// Count of an N-D double or single array; answers 110 when it cannot be held.
int floatArrayCount(int64_t ndims, const int64_t* dims, int64_t* out) {
    // N-D float arrays report a count that cannot be represented as an object too large, whereas
    // the shared typed push calls it data overflow. The limit of 2^62 also leaves room to double
    // the count for complex data.
    if (!dimsProduct(ndims, dims, out)) return kErrObjTooLarge;
    if (*out >= (int64_t(1) << 62)) return kErrObjTooLarge;
    return 0;
}

}  // namespace

int pushNewArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, double** outReal,
                 double** outImag) {
    if (ndims < 0 || !dims) ndims = 0;
    ndims = dropTrailingOnes(ndims, dims);
    for (int64_t i = 0; i < ndims; ++i) {
        // A zero dimension gives the plain empty matrix with both pointers null. This differs from
        // pushNewMatrix, which hands out the stack top for an empty result.
        if (dims[i] == 0) {
            if (outReal) *outReal = nullptr;
            if (outImag) *outImag = nullptr;
            return pushEmptyMatrix(ctx);
        }
    }
    // Up to two dimensions use the plain double matrix form, and only higher ones the typed form.
    // Readers must accept both, as getDoubleArray does. No dims means 1 by 1, and one dim a
    // column.
    if (ndims <= 2) {
        int64_t rows = ndims >= 1 ? dims[0] : 1;
        int64_t columns = ndims >= 2 ? dims[1] : 1;
        return pushNewMatrix(ctx, rows, columns, outReal, outImag);
    }
    int64_t count = 0;
    if (int rc = floatArrayCount(ndims, dims, &count)) return rc;
    bool complex = outImag != nullptr;
    // A complex count of 2^62 would need 2^66 bytes; refuse before sizing.
    int64_t parts = complex ? 2 : 1;
    if (count > (freeDataWords(ctx) - 2 - ndims) / parts) {
        // When both stacks are short, the descriptor stack's error wins, the same order as in
        // pushTypedArray.
        return descriptorRoom(ctx, 1) ? kErrDataOverflow : kErrStackOverflow;
    }
    void* p = nullptr;
    int rc = pushTypedArray(ctx, kKindNumeric, complex ? kCodeComplexDouble : kCodeDouble, ndims,
                            dims, &p);
    if (rc != 0) return rc;
    if (outReal) *outReal = static_cast<double*>(p);
    if (outImag) *outImag = static_cast<double*>(p) + count;
    return 0;
}

int pushNewSingleArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, float** outReal,
                       float** outImag) {
    int64_t shaped[2];
    if (ndims < 0 || !dims) ndims = 0;
    ndims = dropTrailingOnes(ndims, dims);
    const int64_t* use = dims;
    // Singles have no plain matrix form, so even a scalar is stored as a typed array and needs at
    // least two dims: none gives 1 by 1, n gives n by 1.
    if (ndims < 2) {
        shaped[0] = ndims == 1 ? dims[0] : 1;
        shaped[1] = 1;
        use = shaped;
        ndims = 2;
    }
    for (int64_t i = 0; i < ndims; ++i) {
        if (use[i] == 0) {
            shaped[0] = shaped[1] = 0;
            use = shaped;
            ndims = 2;
            break;
        }
    }
    int64_t count = 0;
    if (int rc = floatArrayCount(ndims, use, &count)) return rc;
    // An empty single array is stored as real even when an imaginary part was asked for, and
    // outImag is then set to null.
    bool complex = outImag != nullptr && count > 0;
    // Two singles fit in a word. With 12 free words and 2 dims, 8 words remain after the header,
    // enough for 16 real or 8 complex elements.
    if (count > (freeDataWords(ctx) - 2 - ndims) * 2 / (complex ? 2 : 1)) {
        return descriptorRoom(ctx, 1) ? kErrDataOverflow : kErrStackOverflow;
    }
    void* p = nullptr;
    int rc = pushTypedArray(ctx, kKindNumeric, complex ? kCodeComplexSingle : kCodeSingle, ndims,
                            use, &p);
    if (rc != 0) return rc;
    if (outReal) *outReal = static_cast<float*>(p);
    if (outImag) *outImag = complex ? static_cast<float*>(p) + count : nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Inspection

namespace {

// These three tests look only at the kind bits, where all clear means a plain double matrix. The
// complex flag is read separately.
inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTyped(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isListLike(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

// Dims of a double matrix kept in a small static-free scratch: the caller
// gets a pointer into the descriptor, so rows go into a per-context slot.
struct MatrixDims {
    int64_t dims[2];
};

// Matrix descriptors hold no dims array, so getDims builds one here and returns a pointer to it.
// The next getDims on a double matrix in the same host thread overwrites it, so callers must copy
// dims they want to keep.
thread_local MatrixDims gMatrixDims;

void matrixShape(const Word* d, int64_t* rows, int64_t* columns) {
    // Rows are the words of one part divided by the columns: 12 words, complex, 3 columns give 6 /
    // 3 = 2 rows. Zero columns give zero rows and avoid the division.
    int64_t c = d[2];
    int64_t words = d[1];
    if (d[0] & kFlagComplex) words /= 2;
    *columns = c;
    *rows = c > 0 ? words / c : 0;
}

// Gives out the dims of typed data p (when asked) and answers its count.
int64_t typedShape(const Word* p, int64_t* outNdims, const int64_t** outDims, int64_t* outCount) {
    // The dims pointer handed out leads straight into the value on the data stack, so it lasts
    // only while that value stays in place.
    int64_t ndims = p[1];
    int64_t count = 1;
    for (int64_t i = 0; i < ndims; ++i) count *= p[2 + i];
    if (outNdims) *outNdims = ndims;
    if (outDims) *outDims = p + 2;
    if (outCount) *outCount = count;
    return count;
}

}  // namespace

int getDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
            int64_t* outCount) {
    const Word* d = descriptorAt(ctx, depth);
    if (isDoubleMatrix(d)) {
        int64_t rows, columns;
        matrixShape(d, &rows, &columns);
        gMatrixDims.dims[0] = rows;
        gMatrixDims.dims[1] = columns;
        if (outNdims) *outNdims = 2;
        if (outDims) *outDims = gMatrixDims.dims;
        if (outCount) *outCount = rows * columns;
        return 0;
    }
    if (isTyped(d) && d[2] >= kKindNumeric && d[2] <= kKindLogical) {
        typedShape(valueData(ctx, depth), outNdims, outDims, outCount);
        return 0;
    }
    if (isListLike(d)) {
        // Selector 'a' accepts structures and lists alike. The record scan needs the value's data,
        // so this goes through getListDims.
        int64_t count = 0;
        int rc = getListDims(ctx, depth, 'a', outNdims, outDims, &count, nullptr, nullptr);
        if (rc != 0) return rc;
        if (d[2] == kListStruct) count = 1;
        if (outCount) *outCount = count;
        return 0;
    }
    return kErrWrongType;
}

int getDoubleArray(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                   int64_t* outCount, double** outReal, double** outImag) {
    const Word* d = descriptorAt(ctx, depth);
    if (isDoubleMatrix(d)) {
        // The result needs no test, because getDims always succeeds for a double matrix.
        getDims(ctx, depth, outNdims, outDims, outCount);
        double* re = reinterpret_cast<double*>(valueData(ctx, depth));
        int64_t words = d[1];
        if (outReal) *outReal = re;
        if (outImag) *outImag = (d[0] & kFlagComplex) ? re + words / 2 : nullptr;
        return 0;
    }
    if (isTyped(d) && d[2] == kKindNumeric) {
        Word* p = valueData(ctx, depth);
        // Numeric typed data also covers integers and singles, so the element code decides. Values
        // are never converted to double here.
        if (p[0] != kCodeDouble && p[0] != kCodeComplexDouble) return kErrWrongType;
        int64_t count = typedShape(p, outNdims, outDims, outCount);
        double* re = reinterpret_cast<double*>(p + 2 + p[1]);
        if (outReal) *outReal = re;
        if (outImag) *outImag = p[0] == kCodeComplexDouble ? re + count : nullptr;
        return 0;
    }
    return kErrWrongType;
}

int getSingleArray(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                   int64_t* outCount, float** outReal, float** outImag) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isTyped(d) || d[2] != kKindNumeric) return kErrWrongType;
    Word* p = valueData(ctx, depth);
    if (p[0] != kCodeSingle && p[0] != kCodeComplexSingle) return kErrWrongType;
    int64_t count = typedShape(p, outNdims, outDims, outCount);
    float* re = reinterpret_cast<float*>(p + 2 + p[1]);
    if (outReal) *outReal = re;
    if (outImag) *outImag = p[0] == kCodeComplexSingle ? re + count : nullptr;
    return 0;
}

int getIntegerArray(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                    int64_t* outCount, int64_t* outWidth, uint8_t* outUnsigned, void** outData) {
    const Word* d = descriptorAt(ctx, depth);
    // Char and logical arrays pass as well as numeric ones, since they too hold integer elements;
    // the caller gets their width and signedness.
    if (!isTyped(d) || d[2] < kKindNumeric || d[2] > kKindLogical) return kErrWrongType;
    Word* p = valueData(ctx, depth);
    Word code = p[0];
    // Float codes must be turned away before elementWidth, which would give them a valid width.
    if (code >= kCodeDouble && code <= kCodeComplexSingle) return kErrWrongType;
    int64_t width = elementWidth(code);
    if (width == 0) return kErrWrongType;
    typedShape(p, outNdims, outDims, outCount);
    if (outWidth) *outWidth = width;
    if (outUnsigned) *outUnsigned = code >= 128 ? 1 : 0;
    if (outData) *outData = p + 2 + p[1];
    return 0;
}

int getWideString(EngineContext* ctx, int64_t depth, uint16_t** outChars, int64_t* outLength) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isTyped(d) || d[2] != kKindChar) return kErrWrongType;
    Word* p = valueData(ctx, depth);
    int64_t ndims = p[1];
    int64_t count = 1;
    for (int64_t i = 0; i < ndims; ++i) count *= p[2 + i];
    // Passing outLength selects a read-only mode: the characters are reported where they lie, with
    // no terminator. Without it the value is rewritten in place, and the terminator becomes part
    // of the array, so its stored length grows by one.
    if (outLength) {
        if (outChars) *outChars = reinterpret_cast<uint16_t*>(p + 2 + ndims);
        *outLength = count;
        return 0;
    }
    // Rebuild the array as a row one character longer with a terminating 0,
    // in place; the values above move with the size change.
    int64_t words = d[1];
    int64_t newWords = typedDataWords(2, count + 1, 2);
    // The size may grow, stay or shrink. Three characters in a row take 5 words with or without
    // the terminator; four go from 5 words to 6. An array with more than two dims loses header
    // words, so shift can be negative.
    int64_t shift = newWords - words;
    if (shift > 0 && !dataRoom(ctx, shift)) return kErrDataOverflow;
    int64_t above = dataWordsOfTop(ctx, depth);
    Word* payload = p + 2 + ndims;
    // The order of moves protects the data. When growing, the values above move up before the
    // characters can run into them; when shrinking, the characters move down first, because the
    // values above will land on their old place.
    if (shift > 0 && above > 0) std::memmove(p + words + shift, p + words, size_t(above) * 8);
    uint16_t* chars = reinterpret_cast<uint16_t*>(p + 4);
    std::memmove(chars, payload, size_t(count) * 2);
    if (shift < 0 && above > 0) std::memmove(p + words + shift, p + words, size_t(above) * 8);
    chars[count] = 0;
    // Zero the rest of the last word.
    uint8_t* tail = reinterpret_cast<uint8_t*>(chars + count + 1);
    uint8_t* end = reinterpret_cast<uint8_t*>(p + newWords);
    if (tail < end) std::memset(tail, 0, size_t(end - tail));
    p[1] = 2;
    p[2] = 1;
    p[3] = count + 1;
    // Only this descriptor changes, since the values above are located by summing sizes. Pointers
    // to their data taken before a nonzero shift are stale afterwards.
    descriptorAt(ctx, depth)[1] = newWords;
    ctx->dataTop += shift;
    if (outChars) *outChars = chars;
    return 0;
}

int getListRecordDims(const Word* descriptor, Word* firstRecord, char selector, int64_t* outNdims,
                      const int64_t** outDims, int64_t* outCount, int64_t* outFieldCount) {
    // Working from a descriptor and a record pointer, not a stack depth, lets this function
    // inspect any list whose descriptor and records the caller can point to.
    if (!isListLike(descriptor)) return kErrWrongType;
    Word kind = descriptor[2];
    bool structKind = kind == kListStruct || kind == kListStructArray;
    bool listKind = kind == kListPlain || kind == kListCell;
    if (!structKind && !listKind) return kErrWrongType;
    // 's' admits structures only and 'c' plain lists and cell arrays only. Other selectors admit
    // all four kinds.
    if (selector == 's' && !structKind) return kErrWrongType;
    if (selector == 'c' && !listKind) return kErrWrongType;
    int64_t size = descriptor[1];
    // Count the records.
    int64_t records = 0;
    // Records lie end to end, each with 4 header words and its data length in word 1. Data lengths
    // 1 and 5 give steps of 5 and 9, so a size of 14 holds two records.
    for (int64_t at = 0; at < size; at += firstRecord[at + 1] + 4) ++records;
    // Plain lists and single structures report dims through this per-thread buffer, which the next
    // such call overwrites. Cell and structure arrays point into their own dims record instead.
    static thread_local int64_t listDims[2];
    if (kind == kListPlain) {
        listDims[0] = records == 0 ? 0 : 1;
        listDims[1] = records;
        if (outNdims) *outNdims = 1;
        if (outDims) *outDims = listDims;
        if (outCount) *outCount = records;
        if (outFieldCount) *outFieldCount = 0;
        return 0;
    }
    // In a single structure each record is a field, so the record count is reported as the field
    // count and the element count is 1.
    if (kind == kListStruct) {
        listDims[0] = listDims[1] = 1;
        if (outNdims) *outNdims = 1;
        if (outDims) *outDims = listDims;
        if (outCount) *outCount = 1;
        if (outFieldCount) *outFieldCount = records;
        return 0;
    }
    // Cell array or structure array: the first record holds the dims.
    const Word* dimsRecord = firstRecord + 4;  // typed data of the dims record
    // The dims record is itself a typed array: code, ndims, its own dims 1 and m, then the m
    // entries starting at word 4.
    int64_t m = dimsRecord[3];                 // dims (1, m)
    const int64_t* entries = dimsRecord + 4;
    if (kind == kListCell) {
        if (outNdims) *outNdims = m;
        if (outDims) *outDims = entries;
        // The dims record is not an element, so it is taken off the count.
        if (outCount) *outCount = records - 1;
        if (outFieldCount) *outFieldCount = 0;
        return 0;
    }
    // The last entry is the number of fields and the ones before it are the array's dims. Entries
    // {2, 3, 4} describe 2 by 3 elements with 4 fields, and 25 records give (25 - 1) / 4 = 6
    // elements.
    int64_t fields = entries[m - 1];
    // Elements: the records after the dims record, per field; with no
    // fields the dims alone tell the count.
    int64_t count = 1;
    for (int64_t i = 0; i + 1 < m; ++i) count *= entries[i];
    if (fields > 0) count = (records - 1) / fields;
    if (outNdims) *outNdims = m - 1;
    if (outDims) *outDims = entries;
    if (outCount) *outCount = count;
    if (outFieldCount) *outFieldCount = fields;
    return 0;
}

int getListDims(EngineContext* ctx, int64_t depth, char selector, int64_t* outNdims,
                const int64_t** outDims, int64_t* outCount, int64_t* outFieldCount,
                Word** outFirstRecord) {
    const Word* d = descriptorAt(ctx, depth);
    Word* first = valueData(ctx, depth);
    int rc = getListRecordDims(d, first, selector, outNdims, outDims, outCount, outFieldCount);
    // The first record is handed out only on success; after an error outFirstRecord keeps its old
    // value. For cell and structure arrays it is the dims record, not the first element.
    if (rc == 0 && outFirstRecord) *outFirstRecord = first;
    return rc;
}

}  // namespace zem
