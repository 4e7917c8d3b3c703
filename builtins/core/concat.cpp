// Concatenation of the top values of the stack: structures into structure
// arrays and real double matrices vertically or horizontally.

#include "builtins/core/concat.h"

#include <cstring>

namespace zem {

namespace {

constexpr Word kKindFlagMask = kFlagComplex | kFlagTyped | kFlagList | kFlagVarRef | kFlagVoid |
                               kFlagNamedArg | kFlagResume;

inline bool isRealDouble(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isStructure(const Word* d) {
    return (d[0] & (kKindFlagMask & ~Word(kFlagComplex))) == kFlagList && d[2] == kListStruct;
}

// Words of a dims record with 3 entries: {flags, words, kind, name} and the
// typed data {code, 2, 1, 3, e1, e2, e3}.
constexpr int64_t kDimsRecordWords = 11;

// Name ids of the field records of a structure, compared in order.
bool sameFieldNames(const Word* a, int64_t aWords, const Word* b, int64_t bWords) {
    int64_t i = 0;
    int64_t j = 0;
    while (i < aWords && j < bWords) {
        if (a[i + 3] != b[j + 3]) return false;
        i += a[i + 1] + 4;
        j += b[j + 1] + 4;
    }
    return i >= aWords && j >= bWords;
}

int64_t countRecords(const Word* data, int64_t words) {
    int64_t count = 0;
    for (int64_t at = 0; at < words; at += data[at + 1] + 4) ++count;
    return count;
}

// Structures into a structure array, in place: the field records of the n
// structures already lie in element order; a dims record goes in front.
int concatStructures(EngineContext* ctx, int64_t n, int64_t dimension) {
    const int64_t total = dataWordsOfTop(ctx, n);
    Word* start = ctx->dataBase + ctx->dataTop - total;
    const Word* first = descriptorAt(ctx, n - 1);
    const int64_t fields = countRecords(start, first[1]);
    const Word* other = start + first[1];
    for (int64_t depth = n - 2; depth >= 0; --depth) {
        const int64_t words = descriptorAt(ctx, depth)[1];
        if (!sameFieldNames(start, first[1], other, words)) return kErrIncompSize;
        other += words;
    }
    if (!dataRoom(ctx, kDimsRecordWords)) return kErrDataOverflow;

    if (total > 0) std::memmove(start + kDimsRecordWords, start, size_t(total) * 8);
    start[0] = kFlagTyped;
    start[1] = kDimsRecordWords - 4;
    start[2] = kKindNumeric;
    start[3] = 0;
    start[4] = kCodeInt64;
    start[5] = 2;
    start[6] = 1;
    start[7] = 3;
    start[8] = dimension == 1 ? n : 1;
    start[9] = dimension == 1 ? 1 : n;
    start[10] = fields;
    ctx->dataTop += kDimsRecordWords;
    ctx->descriptorTop -= 3 * (n - 1);
    Word* d = descriptorAt(ctx, 0);
    d[0] = kFlagList;
    d[1] = total + kDimsRecordWords;
    d[2] = kListStructArray;
    return 0;
}

// Real double matrices; empty matrices are left out.
int concatMatrices(EngineContext* ctx, int64_t n, int64_t dimension) {
    int64_t rows = -1;
    int64_t columns = -1;
    int64_t sumColumns = 0;
    int64_t nonEmpty = 0;
    for (int64_t depth = n - 1; depth >= 0; --depth) {
        const Word* d = descriptorAt(ctx, depth);
        const int64_t c = d[2];
        if (c <= 0) continue;
        const int64_t r = d[1] / c;
        if (dimension == 1) {
            if (columns >= 0 && c != columns) return kErrIncompSize;
        } else {
            if (rows >= 0 && r != rows) return kErrIncompSize;
        }
        rows = r;
        columns = c;
        sumColumns += c;
        ++nonEmpty;
    }
    const int64_t total = dataWordsOfTop(ctx, n);
    if (dimension == 1 || nonEmpty <= 1) {
        // Stored row by row, stacked matrices are their data one after the
        // other: only the descriptors change.
        ctx->descriptorTop -= 3 * (n - 1);
        Word* d = descriptorAt(ctx, 0);
        d[0] = 0;
        d[1] = total;
        d[2] = nonEmpty == 0 ? 0 : columns;
        return 0;
    }
    const double* start =
        reinterpret_cast<const double*>(ctx->dataBase + ctx->dataTop - total);
    double* out = nullptr;
    if (int rc = pushNewMatrix(ctx, rows, sumColumns, &out, nullptr)) return rc;
    // Row i of the result is row i of every matrix in turn.
    const double* source = start;
    int64_t offset = 0;
    for (int64_t depth = n; depth >= 1; --depth) {
        const Word* d = descriptorAt(ctx, depth);
        const int64_t c = d[2];
        if (c <= 0) continue;
        for (int64_t i = 0; i < rows; ++i) {
            std::memcpy(out + i * sumColumns + offset, source + i * c, size_t(c) * 8);
        }
        offset += c;
        source += d[1];
    }
    dropValues(ctx, 1, n);
    return 0;
}

int concatTop(EngineContext* ctx, int64_t n, int64_t dimension) {
    if (n == 0) return pushEmptyMatrix(ctx);
    if (n == 1) return 0;
    if (dimension != 1 && dimension != 2) return kErrWrongType;
    bool structures = true;
    bool matrices = true;
    for (int64_t depth = 0; depth < n; ++depth) {
        const Word* d = descriptorAt(ctx, depth);
        structures = structures && isStructure(d);
        matrices = matrices && isRealDouble(d);
    }
    if (structures) return concatStructures(ctx, n, dimension);
    if (matrices) return concatMatrices(ctx, n, dimension);
    return kErrWrongType;
}

}  // namespace

int horzcat(EngineContext* ctx, int64_t n, int64_t dimension) {
    if (n < 0) n = 0;
    if (dimension >= 0) {
        if (dimension < 1) return kErrBadDim;
        return concatTop(ctx, n, dimension);
    }
    // The deepest value gives the dimension.
    if (n < 1) return kErrBadDim;
    int64_t dim = 0;
    if (int rc = getIntegerScalar(ctx, n - 1, 0, &dim)) return rc;
    if (dim < 1) return kErrBadDim;
    if (n == 1) {
        // Nothing to concatenate: the dimension gives way to [].
        popValue(ctx);
        return pushEmptyMatrix(ctx);
    }
    if (int rc = concatTop(ctx, n - 1, dim)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace zem
