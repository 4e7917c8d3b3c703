// Stack manipulation: dropping, rotating, reversing and duplicating values,
// giving the top value new dims, transposing it, and finding and taking
// named arguments. Everything works in place inside the two stacks.

#include <cstring>
#include <limits>

#include "engine/engine.h"

namespace zem {

namespace {

// Works on two parallel stacks: each value has three descriptor words and, in the same order, a
// run of data words whose length is descriptor word 1. Moves shift the data while the descriptors
// still give the old sizes, then shift the descriptors to match. Transposing and reshaping edit
// sizes in place where the element order allows it; otherwise a transpose pushes a new value and
// drops the old one beneath it. Named arguments lie as a marker with its value directly above, so
// taking one reads the value and then drops the pair.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();


// No kind bits set means a plain 2-D double: its data are elements only, word 2 holds the columns
// and the rows are derived. The complex flag lies outside the mask, so complex matrices pass too.
inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
// A typed value keeps a header in its data: element code, number of dims, the dims, then the
// elements. Descriptor word 2 holds its kind.
inline bool isTypedValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }

// Rotates a segment of words left by shift positions, in place, by the cycle
// method: gcd(length, shift) cycles, each carrying one word around the
// positions i, i + shift, i + 2 shift, ... modulo the length.
void rotateLeft(Word* segment, int64_t length, int64_t shift) {
    if (length <= 1) return;
    // The remainder keeps the sign of shift, so a negative one is brought into range by adding
    // length: length 6 and shift -2 give 4.
    shift %= length;
    if (shift < 0) shift += length;
    // Must leave here on zero: the subtraction loop below would take 0 from a for ever.
    if (shift == 0) return;
    int64_t a = length;
    int64_t b = shift;
    // Greatest common divisor by subtraction: 6 and 4 become 2 and 4, then 2 and 2, so two cycles
    // cover all six positions.
    while (a != b) {
        if (a > b) {
            a -= b;
        } else {
            b -= a;
        }
    }
    const int64_t cycles = a;
    for (int64_t start = 0; start < cycles; ++start) {
        Word carried = segment[start];
        int64_t i = start;
        for (;;) {
            // Both i and shift are below length, so one subtraction is enough to wrap.
            int64_t next = i + shift;
            if (next >= length) next -= length;
            // The word first held at start has been overwritten by now, so the cycle ends with the
            // carried copy going into the last hole. With length 6, shift 4 and start 0, slot 0
            // takes slot 4, slot 4 takes slot 2, and slot 2 gets the carried word.
            if (next == start) break;
            segment[i] = segment[next];
            i = next;
        }
        segment[i] = carried;
    }
}

// Right by s is left by length - s: right by 3 in 9 words is left by 6, which brings the topmost
// descriptor to the bottom of three.
inline void rotateRight(Word* segment, int64_t length, int64_t shift) {
    if (length <= 1) return;
    shift %= length;
    if (shift == 0) return;
    rotateLeft(segment, length, length - shift);
}

// Product of dims for a reshape: false when a dim is negative or the product
// overflows (neither can equal an element count).
bool reshapeProduct(int64_t ndims, const int64_t* dims, int64_t* out) {
    int64_t count = 1;
    bool zero = false;
    // A first pass rejects negative dims and notes zeros, so the second pass never divides by
    // zero, and a shape such as 0 by huge by huge gives 0 instead of an overflow.
    for (int64_t i = 0; i < ndims; ++i) {
        if (dims[i] < 0) return false;
        if (dims[i] == 0) zero = true;
    }
    if (zero) {
        *out = 0;
        return true;
    }
    for (int64_t i = 0; i < ndims; ++i) {
        // Tested by division because the signed multiplication itself must not overflow.
        if (count > kInt64Max / dims[i]) return false;
        count *= dims[i];
    }
    *out = count;
    return true;
}

bool isIntegerCode(Word code) {
    switch (code) {
        case kCodeInt8: case kCodeInt16: case kCodeInt32: case kCodeInt64:
        case kCodeUint8: case kCodeUint16: case kCodeUint32: case kCodeUint64:
            return true;
        default:
            return false;
    }
}

// Copies a rows-by-columns array of elements of width bytes, stored row by
// row, into its transpose (columns-by-rows) at destination.
void transposeElements(const uint8_t* source, uint8_t* destination, int64_t rows,
                       int64_t columns, int64_t width) {
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < columns; ++j) {
            // In a 2-by-3 array the element at row 1, column 0 has source index 3 and lands at
            // index 0 * 2 + 1 = 1.
            std::memcpy(destination + (j * rows + i) * width, source + (i * columns + j) * width,
                        size_t(width));
        }
    }
}

// Takes the named argument's value with a reader, then removes marker and
// value; the reader's error is returned with nothing removed.
template <typename Reader>
int takeNamedArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId, Reader read) {
    // This is the depth of the value; its marker is one deeper.
    int64_t depth = findNamedArg(ctx, *inOutNargin, nameId);
    if (depth < 0) return kErrUnknownNamedArg;
    if (int rc = read(depth)) return rc;
    // The values above the pair stay, and since the caller's count falls by two, a later search
    // covers just the arguments that remain.
    dropValues(ctx, depth, 2);
    *inOutNargin -= 2;
    return 0;
}

// Vectors and empties just swap their two dims. Other arrays are copied into a new value of the
// same kind and element code, which then replaces the old one.
int transposeTyped(EngineContext* ctx, Word* d) {
    const Word kind = d[2];
    if (kind < kKindNumeric || kind > kKindLogical) return kErrWrongType;
    Word* p = valueData(ctx, 0);
    const Word code = p[0];
    const bool single = kind == kKindNumeric && (code == kCodeSingle || code == kCodeComplexSingle);
    // Double codes fail here too, so a typed double array is refused like other unsupported
    // elements.
    if (!single && !isIntegerCode(code)) return kErrNonMatrix;
    if (p[1] != 2) return kErrNonMatrix;
    const int64_t rows = p[2];
    const int64_t columns = p[3];
    if (rows < 2 || columns < 2) {
        // A vector or an empty array keeps its element order.
        p[2] = columns;
        p[3] = rows;
        return 0;
    }
    const int64_t newDims[2] = {columns, rows};
    // Taken before the push and used after it: the new value goes above the old one, and this
    // relies on the old data staying where they are.
    const uint8_t* source = reinterpret_cast<const uint8_t*>(p + 4);
    const int64_t count = rows * columns;
    int rc = 0;
    if (single) {
        const bool complex = code == kCodeComplexSingle;
        float* re = nullptr;
        float* im = nullptr;
        rc = pushNewSingleArray(ctx, 2, newDims, &re, complex ? &im : nullptr);
        if (rc != 0) return rc;
        transposeElements(source, reinterpret_cast<uint8_t*>(re), rows, columns, 4);
        if (complex) {
            // The imaginary part follows all count real elements, so it is transposed separately,
            // from byte count * 4 on.
            transposeElements(source + count * 4, reinterpret_cast<uint8_t*>(im), rows, columns,
                              4);
        }
    } else {
        const int64_t width = elementWidth(code);
        void* out = nullptr;
        // The kind is tested before the width, as char and logical arrays also have integer
        // element codes and would otherwise come back as plain integers.
        if (kind == kKindChar) {
            uint16_t* chars = nullptr;
            rc = pushCharArray(ctx, 2, newDims, &chars);
            out = chars;
        } else if (kind == kKindLogical) {
            uint8_t* bytes = nullptr;
            rc = pushLogicalArray(ctx, 2, newDims, &bytes);
            out = bytes;
        } else {
            rc = pushIntegerArray(ctx, 2, newDims, width, code >= 128 ? 1 : 0, &out);
        }
        if (rc != 0) return rc;
        transposeElements(source, static_cast<uint8_t*>(out), rows, columns, width);
    }
    // The original now lies just under the result, so one value is kept and one removed.
    dropValues(ctx, 1, 1);
    return 0;
}

int transposeDouble(EngineContext* ctx, Word* d) {
    const int64_t columns = d[2];
    if (columns <= 0) return 0;  // the empty matrix is its own transpose
    const bool complex = (d[0] & kFlagComplex) != 0;
    // Word 1 counts both parts of a complex matrix: 2-by-3 complex has 12 words, so count is 6 and
    // rows 2.
    const int64_t count = complex ? d[1] / 2 : d[1];
    const int64_t rows = count / columns;
    // A vector has the same element order either way, so only the column count changes: 1-by-5
    // gets one column and is read as 5-by-1.
    if (rows == 1 || columns == 1) {
        d[2] = rows;
        return 0;
    }
    const double* source = reinterpret_cast<const double*>(valueData(ctx, 0));
    int rc = pushZeroMatrix(ctx, columns, rows, complex ? 1 : 0);
    if (rc != 0) return rc;
    // After the push, depth 0 is the new matrix, while source still points at the old one.
    double* target = reinterpret_cast<double*>(valueData(ctx, 0));
    for (int part = 0; part < (complex ? 2 : 1); ++part) {
        const double* s = source + part * count;
        double* t = target + part * count;
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < columns; ++j) t[j * rows + i] = s[i * columns + j];
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Reshape of a typed N-D double into a plain 2-D double matrix: the elements
// move down over the header.
void typedDoubleToMatrix(EngineContext* ctx, Word* d, Word* p, int64_t count, int64_t rows,
                         int64_t columns) {
    // The header is read before the move, which overwrites it with elements.
    const bool complex = p[0] == kCodeComplexDouble;
    const int64_t header = 2 + p[1];
    const int64_t words = complex ? 2 * count : count;
    if (words > 0) std::memmove(p, p + header, size_t(words) * 8);
    // Uses the old d[1], so it has to come before that word is changed. For 2-by-3-by-2 made
    // 4-by-3, 17 words shrink to 12 and the top falls by the 5 header words.
    ctx->dataTop -= d[1] - words;
    d[0] = (complex && rows > 0) ? Word(kFlagComplex) : Word(0);
    d[1] = words;
    // Empty shapes get zero columns, the form in which a plain matrix stores emptiness.
    d[2] = count == 0 ? 0 : columns;
}

}  // namespace

// ---------------------------------------------------------------------------
// Moving values

void dropValues(EngineContext* ctx, int64_t keep, int64_t count) {
    // Removes the count values just below the top keep ones. With sizes 4 (top), 3 and 5, keep 1
    // and count 2, the 4 kept words move down by 8.
    if (count < 1) return;
    if (keep < 0) keep = 0;
    // Both sizes come from the descriptors and must be read before those are moved.
    const int64_t keptWords = dataWordsOfTop(ctx, keep);
    const int64_t removedWords = dataWordsOfTop(ctx, keep + count) - keptWords;
    Word* data = ctx->dataBase + ctx->dataTop - keptWords;
    // The kept block may be longer than the gap it slides into, hence memmove.
    if (keptWords > 0 && removedWords > 0) {
        std::memmove(data - removedWords, data, size_t(keptWords) * 8);
    }
    ctx->dataTop -= removedWords;
    Word* descriptors = ctx->descriptorBase + ctx->descriptorTop - 3 * keep;
    if (keep > 0) std::memmove(descriptors - 3 * count, descriptors, size_t(3 * keep) * 8);
    ctx->descriptorTop -= 3 * count;
}

// Brings the shift deepest values of the group to the top, both parts keeping their inner order: a
// b c with c on top and shift 1 becomes b c a. A shift outside 1 to groupSize - 1 changes nothing.
void rollValues(EngineContext* ctx, int64_t groupSize, int64_t shift) {
    if (shift < 1 || shift >= groupSize) return;
    const int64_t upperWords = dataWordsOfTop(ctx, groupSize - shift);       // D2
    const int64_t lowerWords = dataWordsOfTop(ctx, groupSize) - upperWords;  // D1
    if (upperWords > 0 && lowerWords > 0) {
        rotateLeft(ctx->dataBase + ctx->dataTop - upperWords - lowerWords,
                   upperWords + lowerWords, lowerWords);
    }
    rotateLeft(ctx->descriptorBase + ctx->descriptorTop - 3 * groupSize, 3 * groupSize,
               3 * shift);
}

// The top value's data are not carried along (its descriptor now names the
// words where the group's data began): for a value whose contents the
// caller writes afterwards.
void sinkTopValue(EngineContext* ctx, int64_t n) {
    if (n < 2) return;
    const int64_t topWords = descriptorAt(ctx, 0)[1];
    const int64_t otherWords = dataWordsOfTop(ctx, n) - topWords;
    if (topWords > 0 && otherWords > 0) {
        Word* others = ctx->dataBase + ctx->dataTop - topWords - otherWords;
        // The other values slide up over the top value's words, so its old contents are lost while
        // the total size stays the same.
        std::memmove(others + topWords, others, size_t(otherWords) * 8);
    }
    rotateRight(ctx->descriptorBase + ctx->descriptorTop - 3 * n, 3 * n, 3);
}

// Sinks the top value, data included, to the bottom of an ever smaller group: a b c becomes c a b,
// then c b a. Each step may rotate the whole group, so the cost grows with n times the data.
void reverseValues(EngineContext* ctx, int64_t n) {
    for (int64_t m = n; m >= 2; --m) {
        // The top value becomes the deepest of the top m.
        const int64_t topWords = descriptorAt(ctx, 0)[1];
        const int64_t groupWords = dataWordsOfTop(ctx, m);
        if (topWords > 0 && groupWords > topWords) {
            rotateRight(ctx->dataBase + ctx->dataTop - groupWords, groupWords, topWords);
        }
        rotateRight(ctx->descriptorBase + ctx->descriptorTop - 3 * m, 3 * m, 3);
    }
}

// Copies the count values starting at depth onto the top in the same order. Both room checks come
// before the first write, so an overflow error leaves the stacks as they were.
int duplicateValues(EngineContext* ctx, int64_t depth, int64_t count) {
    if (count < 1) return 0;
    if (!descriptorRoom(ctx, count)) return kErrStackOverflow;
    const int64_t aboveWords = dataWordsOfTop(ctx, depth);
    const int64_t words = dataWordsOfTop(ctx, depth + count) - aboveWords;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    const Word* source = ctx->dataBase + ctx->dataTop - aboveWords - words;
    if (words > 0) std::memcpy(ctx->dataBase + ctx->dataTop, source, size_t(words) * 8);
    ctx->dataTop += words;
    // The deepest copied value comes first in memory. descriptorTop has not moved yet, so depths
    // still count from the old top.
    const Word* descriptors = descriptorAt(ctx, depth + count - 1);
    std::memcpy(ctx->descriptorBase + ctx->descriptorTop, descriptors, size_t(3 * count) * 8);
    ctx->descriptorTop += 3 * count;
    return 0;
}

// ---------------------------------------------------------------------------
// Shape

int transposeTop(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    if (isDoubleMatrix(d)) return transposeDouble(ctx, d);
    if (isTypedValue(d)) return transposeTyped(ctx, d);
    return kErrWrongType;
}

// Without dims the value becomes one column. With dims, their product must equal the element
// count; the elements keep their storage order, and only headers and column counts change.
int reshapeTop(EngineContext* ctx, int64_t ndims, const int64_t* dims) {
    int rc = reshapeTopList(ctx, ndims, dims);
    // kErrWrongType from the list version means the top value is left to the array code below; any
    // other result, success included, is final.
    if (rc != kErrWrongType) return rc;

    Word* d = descriptorAt(ctx, 0);
    const bool withDims = dims != nullptr && ndims > 0;
    if (!withDims) ndims = 0;

    int64_t count = 0;
    Word* typed = nullptr;
    if (isDoubleMatrix(d)) {
        count = (d[0] & kFlagComplex) ? d[1] / 2 : d[1];
    } else if (isTypedValue(d) && d[2] >= kKindNumeric && d[2] <= kKindLogical) {
        typed = valueData(ctx, 0);
        count = 1;
        for (int64_t i = 0; i < typed[1]; ++i) count *= typed[2 + i];
    } else {
        return kErrWrongType;
    }

    // The new shape, with at least two dims.
    int64_t shape[2];
    const int64_t* newDims = dims;
    int64_t newNdims = ndims;
    if (withDims) {
        int64_t product = 0;
        if (!reshapeProduct(ndims, dims, &product) || product != count) return kErrBadSize;
        if (ndims == 1) {
            shape[0] = dims[0];
            shape[1] = 1;
            newDims = shape;
            newNdims = 2;
        }
    } else {
        shape[0] = count;
        shape[1] = count == 0 ? 0 : 1;
        newDims = shape;
        newNdims = 2;
    }

    if (typed == nullptr) {
        // A 2-D double matrix.
        if (newNdims <= 2) {
            // Elements are stored row by row, so a new column count is enough: 12 elements as
            // 3-by-4 become 2-by-6 by storing 6.
            d[2] = count == 0 ? 0 : newDims[1];
            return 0;
        }
        const int64_t header = 2 + newNdims;
        if (!dataRoom(ctx, header)) return kErrDataOverflow;
        const bool complex = (d[0] & kFlagComplex) != 0;
        Word* p = ctx->dataBase + ctx->dataTop - d[1];
        // More than two dims need a header, so the elements move up to make room: 2-by-6 made
        // 2-by-3-by-2 grows from 12 to 17 words.
        if (d[1] > 0) std::memmove(p + header, p, size_t(d[1]) * 8);
        p[0] = complex ? kCodeComplexDouble : kCodeDouble;
        p[1] = newNdims;
        for (int64_t i = 0; i < newNdims; ++i) p[2 + i] = newDims[i];
        ctx->dataTop += header;
        // Whether the value is complex is now told by the element code, so the flag is cleared;
        // flags outside the two masks are kept.
        d[0] = (d[0] & ~(kKindFlagMask | kFlagComplex)) | kFlagTyped;
        d[1] += header;
        d[2] = kKindNumeric;
        return 0;
    }

    if (d[2] == kKindNumeric && (typed[0] == kCodeDouble || typed[0] == kCodeComplexDouble) &&
        newNdims <= 2) {
        typedDoubleToMatrix(ctx, d, typed, count, newDims[0], newDims[1]);
        return 0;
    }

    // Other typed values keep kind and element code; only the header changes
    // size, the elements moving with it.
    const int64_t oldHeader = 2 + typed[1];
    const int64_t newHeader = 2 + newNdims;
    const int64_t growth = newHeader - oldHeader;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (growth > 0 && !dataRoom(ctx, growth)) return kErrDataOverflow;
    // Counted in whole words, so narrow elements move together with the padding of their last
    // word.
    const int64_t payload = d[1] - oldHeader;
    if (growth != 0 && payload > 0) {
        // Done before the dims are written, since a longer header would overwrite the first
        // elements.
        std::memmove(typed + newHeader, typed + oldHeader, size_t(payload) * 8);
    }
    typed[1] = newNdims;
    for (int64_t i = 0; i < newNdims; ++i) typed[2 + i] = newDims[i];
    d[1] += growth;
    // Growth is negative when dims are removed: from three dims to two, the value and the stack
    // top both shrink by one word.
    ctx->dataTop += growth;
    return 0;
}

// ---------------------------------------------------------------------------
// Named arguments

int64_t countNamedArgs(EngineContext* ctx, int64_t n) {
    int64_t found = 0;
    // Starts at depth 1 because a marker has its value above it and so cannot be the top entry.
    for (int64_t depth = 1; depth < n; ++depth) {
        if (descriptorAt(ctx, depth)[0] == kFlagNamedArg) ++found;
    }
    return found;
}

int64_t findNamedArg(EngineContext* ctx, int64_t n, int64_t nameId) {
    if (nameId == 0 || n < 2) return -1;
    // Searches from the deepest argument upwards, so of two markers with the same name the one
    // pushed first wins. A marker at depth 3 gives 2, the depth of its value.
    for (int64_t depth = n - 1; depth >= 1; --depth) {
        const Word* d = descriptorAt(ctx, depth);
        if (d[0] == kFlagNamedArg && d[2] == nameId) return depth - 1;
    }
    return -1;
}

int takeNamedRealArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId, double* outValue) {
    return takeNamedArg(ctx, inOutNargin, nameId,
                        [&](int64_t depth) { return getRealScalar(ctx, depth, outValue); });
}

int takeNamedIntegerArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId,
                        uint8_t isUnsigned, int64_t* outValue) {
    return takeNamedArg(ctx, inOutNargin, nameId, [&](int64_t depth) {
        return getIntegerScalar(ctx, depth, isUnsigned, outValue);
    });
}

int takeNamedBooleanArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId,
                        uint8_t* outValue) {
    return takeNamedArg(ctx, inOutNargin, nameId,
                        [&](int64_t depth) { return getBoolean(ctx, depth, outValue); });
}

}  // namespace zem
