// unique and the set operations. unique sorts with the kernels and the
// comparators of sort and collapses runs of equal elements; the set
// operations are built from unique, sort and selections of elements on the
// value stack.

#include "builtins/core/sets.h"

#include <cmath>
#include <cstring>

#include "builtins/core/concat.h"
#include "builtins/core/core.h"
#include "builtins/core/reduce_util.h"
#include "builtins/core/reshape.h"
#include "builtins/core/sortbuiltins.h"

namespace zem {

using reduce::ArrayClass;
using reduce::ArrayView;

namespace {

bool isObjectValue(const Word* d) {
    if (reduce::isListValue(d)) return d[2] < 0 || d[2] > kListSequence;
    if (reduce::isTypedValue(d)) return d[2] > kKindPendingNamed;
    return false;
}

bool isListOrCell(const Word* d) {
    return reduce::isListValue(d) && (d[2] == kListPlain || d[2] == kListCell);
}

// Number of elements of a set operand; 46 for a kind without elements.
int elementCount(EngineContext* ctx, int64_t depth, int64_t* out) {
    const Word* d = descriptorAt(ctx, depth);
    if (isObjectValue(d)) return kErrWrongType47;
    if (reduce::isListValue(d)) {
        if (d[2] == kListStruct) {
            // The fields of a structure are its elements here.
            int64_t fields = 0;
            if (int rc = getListDims(ctx, depth, 's', nullptr, nullptr, nullptr, &fields, nullptr)) {
                return rc;
            }
            *out = fields;
            return 0;
        }
        if (d[2] != kListPlain && d[2] != kListCell) return kErrWrongType;
    } else if (!reduce::isDoubleMatrix(d) &&
               !(reduce::isTypedValue(d) && d[2] >= kKindNumeric && d[2] <= kKindLogical)) {
        return kErrWrongType;
    }
    return getDims(ctx, depth, nullptr, nullptr, out);
}

// Shortens the 1-by-n double row at depth 1 to its first k entries, the
// value on top staying on top.
void shortenRowBelowTop(EngineContext* ctx, int64_t k) {
    rollValues(ctx, 2, 1);
    Word* d = descriptorAt(ctx, 0);
    const int64_t removed = d[1] - k;
    if (removed > 0) {
        ctx->dataTop -= removed;
        d[1] = k;
        d[2] = k;
    }
    rollValues(ctx, 2, 1);
}

// Two floating-point elements equal (both parts); NaN equals nothing.
inline bool sameDouble(const ArrayView& x, int64_t a, int64_t b) {
    if (!(x.re[a] == x.re[b])) return false;
    return x.im == nullptr || x.im[a] == x.im[b];
}

inline bool sameElement(const ArrayView& x, int64_t a, int64_t b) {
    switch (x.cls) {
        case ArrayClass::Double: return sameDouble(x, a, b);
        case ArrayClass::Single:
            if (!(x.fre[a] == x.fre[b])) return false;
            return x.fim == nullptr || x.fim[a] == x.fim[b];
        case ArrayClass::Integer:
        default:
            return std::memcmp(static_cast<const uint8_t*>(x.data) + a * x.width,
                               static_cast<const uint8_t*>(x.data) + b * x.width,
                               size_t(x.width)) == 0;
    }
}

bool sameStrings(EngineContext* ctx, int64_t depthA, int64_t depthB) {
    uint16_t* a = nullptr;
    uint16_t* b = nullptr;
    int64_t la = 0;
    int64_t lb = 0;
    getWideString(ctx, depthA, &a, &la);
    getWideString(ctx, depthB, &b, &lb);
    return la == lb && (la == 0 || std::memcmp(a, b, size_t(la) * 2) == 0);
}

// unique of a double array on top, in place. i and j (or null) are the
// 1-by-n rows below it.
int uniqueDouble(EngineContext* ctx, double* iOut, double* jOut) {
    Word* d = descriptorAt(ctx, 0);
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t n = 0;
    if (int rc = getDims(ctx, 0, &ndims, &dims, &n)) return rc;
    const bool makeColumn = ndims > 2 || (ndims == 2 && dims[0] > 1);
    if (makeColumn) {
        if (int rc = reshapeTop(ctx, 0, nullptr)) return rc;
        d = descriptorAt(ctx, 0);
    }
    if (n == 0) return 0;
    const bool isRow = !makeColumn;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im)) return rc;
    if (iOut) {
        for (int64_t k = 0; k < n; ++k) iOut[k] = double(k + 1);
    }
    if (im) {
        sortComplexStrided(re, im, iOut, n, 1, 0);
    } else if (iOut) {
        sortRealWithIndex(re, iOut, n, 1, 0);
    } else {
        sortRealStrided(re, n, 1, 0);
    }
    int64_t kept = 0;
    for (int64_t e = 0; e < n; ++e) {
        bool keep = kept == 0;
        if (!keep) {
            const int64_t last = kept - 1;
            keep = !(re[e] == re[last]) || (im && !(im[e] == im[last]));
        }
        if (keep) {
            re[kept] = re[e];
            if (im) im[kept] = im[e];
            ++kept;
        }
        if (iOut) {
            const int64_t origin = int64_t(iOut[e]);
            if (jOut) jOut[origin - 1] = double(kept);
            if (keep) iOut[kept - 1] = double(origin);
        }
    }
    // Shrink the matrix to the kept elements.
    if (im) std::memmove(re + kept, im, size_t(kept) * 8);
    d = descriptorAt(ctx, 0);
    const int64_t words = kept * (im ? 2 : 1);
    ctx->dataTop -= d[1] - words;
    d[1] = words;
    d[2] = isRow ? kept : 1;
    return 0;
}

// unique of a single, integer, char or logical array on top; the result
// replaces it. Returns the number of distinct elements through outKept.
int uniqueByComparator(EngineContext* ctx, double* iOut, double* jOut, int64_t* outKept) {
    ArrayView x;
    if (int rc = reduce::viewArray(ctx, 0, &x)) return rc;
    const int64_t n = x.count;
    *outKept = n;
    if (n == 0) return 0;
    if (n > (ctx->dataCapacity - ctx->dataTop) / 2) return kErrDataOverflow;
    Word* scratch = ctx->dataBase + ctx->dataCapacity - 2 * n;
    int64_t* perm = scratch;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(scratch + n);
    ElementComparator comparator = nullptr;
    uint8_t* base = nullptr;
    uint8_t* imagBase = nullptr;
    int64_t width = x.width;
    if (x.cls == ArrayClass::Single) {
        comparator = compareSingleElements;
        base = reinterpret_cast<uint8_t*>(x.fre);
        imagBase = reinterpret_cast<uint8_t*>(x.fim);
        width = 4;
    } else {
        comparator = integerComparator(x.width, x.isUnsigned != 0);
        if (comparator == nullptr) return kErrIllegal;
        base = static_cast<uint8_t*>(x.data);
    }
    ElementCompareRecord record{base, x.fim, 1, 1};
    sortIndicesByComparator(n, comparator, perm, &record, 0);
    const int64_t slot = imagBase ? 2 * width : width;
    for (int64_t k = 0; k < n; ++k) {
        std::memcpy(buffer + k * slot, base + k * width, size_t(width));
        if (imagBase) std::memcpy(buffer + k * slot + width, imagBase + k * width, size_t(width));
    }
    for (int64_t k = 0; k < n; ++k) {
        std::memcpy(base + k * width, buffer + perm[k] * slot, size_t(width));
        if (imagBase) std::memcpy(imagBase + k * width, buffer + perm[k] * slot + width, size_t(width));
    }
    int64_t kept = 0;
    for (int64_t e = 0; e < n; ++e) {
        const bool start = e == 0 || !sameElement(x, e, e - 1);
        if (start) {
            if (iOut) iOut[kept] = double(perm[e] + 1);
            ++kept;
        }
        if (jOut) jOut[perm[e]] = double(kept);
    }
    *outKept = kept;
    const bool isRow = x.ndims == 2 && x.dims[0] == 1;
    const int64_t shape[2] = {isRow ? 1 : kept, isRow ? kept : 1};
    void* out = nullptr;
    void* outIm = nullptr;
    if (int rc = reduce::pushLikeView(ctx, x, 2, shape, x.complex(), &out, &outIm)) return rc;
    int64_t at = 0;
    for (int64_t e = 0; e < n; ++e) {
        if (e != 0 && sameElement(x, e, e - 1)) continue;
        std::memcpy(static_cast<uint8_t*>(out) + at * width, base + e * width, size_t(width));
        if (outIm) {
            std::memcpy(static_cast<uint8_t*>(outIm) + at * width, imagBase + e * width,
                        size_t(width));
        }
        ++at;
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// unique of the list, cell array or structure on top, whose elements must
// be strings; the result is a list.
int uniqueStrings(EngineContext* ctx, double* iOut, double* jOut, int64_t* outKept) {
    int64_t n = 0;
    if (int rc = expandList(ctx, &n)) return rc;
    for (int64_t depth = 0; depth < n; ++depth) {
        const Word* d = descriptorAt(ctx, depth);
        if (!reduce::isTypedValue(d) || d[2] != kKindChar) return kErrWrongType;
    }
    *outKept = 0;
    if (n == 0) return pushEmptyList(ctx);
    double* scratch = nullptr;
    if (int rc = pushNewMatrix(ctx, n, 1, &scratch, nullptr)) return rc;
    sortStringsOnStack(ctx, n, 0);
    popValue(ctx);  // the permutation stays just above the top
    const int64_t* perm = ctx->dataBase + ctx->dataTop;
    reorderStringsOnStack(ctx, n);
    int64_t kept = 0;
    for (int64_t t = 0; t < n; ++t) {
        const int64_t depth = n - 1 - t;
        const int64_t position = n - perm[n - 1 - t];  // 1-based list position
        const bool keep = kept == 0 || !sameStrings(ctx, depth, depth + 1);
        if (keep) {
            if (iOut) iOut[kept] = double(position);
            ++kept;
        } else {
            dropValues(ctx, depth, 1);
        }
        if (jOut) jOut[position - 1] = double(kept);
    }
    *outKept = kept;
    return packList(ctx, kept, 0, nullptr, 0);
}

// Pushes the elements at the 1-based positions of the value at depth: a
// list for a list or cell array, else an array of its class shaped like
// the source vector (a row for a row, else a column). 29 for a position
// outside the value.
int pushSelection(EngineContext* ctx, int64_t depth, const double* positions, int64_t m) {
    const Word* d = descriptorAt(ctx, depth);
    if (isListOrCell(d)) {
        for (int64_t r = 0; r < m; ++r) {
            const double p = positions[r];
            if (!(p >= 1.0 && p <= 9.0e15)) return kErrIndexOutOfRange;
            if (int rc = getListItem(ctx, depth + r, int64_t(p))) return rc;
        }
        return packList(ctx, m, 0, nullptr, 0);
    }
    ArrayView x;
    if (int rc = reduce::viewArray(ctx, depth, &x)) return rc;
    for (int64_t r = 0; r < m; ++r) {
        const double p = positions[r];
        if (!(p >= 1.0 && p <= double(x.count))) return kErrIndexOutOfRange;
    }
    const bool isRow = x.ndims == 2 && x.dims[0] == 1;
    const int64_t shape[2] = {isRow ? 1 : m, isRow ? m : 1};
    void* out = nullptr;
    void* outIm = nullptr;
    if (int rc = reduce::pushLikeView(ctx, x, 2, shape, x.complex(), &out, &outIm)) return rc;
    const uint8_t* base = nullptr;
    const uint8_t* imagBase = nullptr;
    switch (x.cls) {
        case ArrayClass::Double:
            base = reinterpret_cast<const uint8_t*>(x.re);
            imagBase = reinterpret_cast<const uint8_t*>(x.im);
            break;
        case ArrayClass::Single:
            base = reinterpret_cast<const uint8_t*>(x.fre);
            imagBase = reinterpret_cast<const uint8_t*>(x.fim);
            break;
        case ArrayClass::Integer: base = static_cast<const uint8_t*>(x.data); break;
    }
    for (int64_t r = 0; r < m; ++r) {
        const int64_t from = int64_t(positions[r]) - 1;
        std::memcpy(static_cast<uint8_t*>(out) + r * x.width, base + from * x.width,
                    size_t(x.width));
        if (outIm && imagBase) {
            std::memcpy(static_cast<uint8_t*>(outIm) + r * x.width, imagBase + from * x.width,
                        size_t(x.width));
        }
    }
    return 0;
}

// Pushes a 1-by-m double row (0-by-0 when m is 0) and gives its data.
int pushRow(EngineContext* ctx, int64_t m, double** out) {
    return pushNewMatrix(ctx, 1, m, out, nullptr);
}

// Real elements of a double value at depth (index arrays).
const double* indexData(EngineContext* ctx, int64_t depth, int64_t* outCount) {
    double* re = nullptr;
    int64_t count = 0;
    if (getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, nullptr) != 0) {
        *outCount = 0;
        return nullptr;
    }
    *outCount = count;
    return re;
}

int checkOperands(EngineContext* ctx) {
    for (int64_t depth = 0; depth < 2; ++depth) {
        if (isObjectValue(descriptorAt(ctx, depth))) return kErrWrongType47;
    }
    return 0;
}

}  // namespace

int unique(EngineContext* ctx, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 3) return kErrTooManyArgout;
    int64_t n = 0;
    if (int rc = elementCount(ctx, 0, &n)) return rc;
    double* iOut = nullptr;
    double* jOut = nullptr;
    if (nargout >= 3) {
        if (int rc = pushRow(ctx, n, &jOut)) return rc;
    }
    if (nargout >= 2) {
        if (int rc = pushRow(ctx, n, &iOut)) return rc;
    }
    rollValues(ctx, nargout, 1);  // x back on top; the rows' data moved
    if (iOut) iOut = reinterpret_cast<double*>(valueData(ctx, 1));
    if (jOut) jOut = reinterpret_cast<double*>(valueData(ctx, 2));
    const Word* d = descriptorAt(ctx, 0);
    int64_t kept = n;
    if (reduce::isListValue(d)) {
        if (int rc = uniqueStrings(ctx, iOut, jOut, &kept)) return rc;
    } else if (reduce::isDoubleMatrix(d) ||
               (reduce::isTypedValue(d) && d[2] == kKindNumeric &&
                (valueData(ctx, 0)[0] == kCodeDouble || valueData(ctx, 0)[0] == kCodeComplexDouble))) {
        if (int rc = uniqueDouble(ctx, iOut, jOut)) return rc;
        int64_t count = 0;
        getDims(ctx, 0, nullptr, nullptr, &count);
        kept = count;
    } else {
        if (int rc = uniqueByComparator(ctx, iOut, jOut, &kept)) return rc;
    }
    if (nargout >= 2) shortenRowBelowTop(ctx, kept);
    return 0;
}

int joinSetOperands(EngineContext* ctx) {
    const Word* a = descriptorAt(ctx, 1);
    const Word* b = descriptorAt(ctx, 0);
    if (isListOrCell(a) && isListOrCell(b)) {
        if (b[2] == kListCell) convertCellArrayToList(ctx);
        if (descriptorAt(ctx, 1)[2] == kListCell) {
            rollValues(ctx, 2, 1);
            convertCellArrayToList(ctx);
            rollValues(ctx, 2, 1);
        }
        // The element records of the two lists are adjacent: one list.
        Word* lower = descriptorAt(ctx, 1);
        lower[1] += descriptorAt(ctx, 0)[1];
        ctx->descriptorTop -= 3;
        return 0;
    }
    if (int rc = reshape(ctx, 1)) return rc;
    rollValues(ctx, 2, 1);
    if (int rc = reshape(ctx, 1)) return rc;
    rollValues(ctx, 2, 1);
    return horzcat(ctx, 2, 1);
}

int setUnion(EngineContext* ctx, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 3) return kErrTooManyArgout;
    if (int rc = checkOperands(ctx)) return rc;
    int64_t na = 0;
    if (int rc = elementCount(ctx, 1, &na)) return rc;
    if (int rc = joinSetOperands(ctx)) return rc;
    if (int rc = unique(ctx, nargout >= 2 ? 2 : 1)) return rc;
    if (nargout == 1) return 0;
    // Stack: i, c.
    int64_t k = 0;
    const double* i = indexData(ctx, 1, &k);
    int64_t inA = 0;
    for (int64_t r = 0; r < k; ++r) {
        if (i[r] <= double(na)) ++inA;
    }
    if (nargout == 3) {
        double* ib = nullptr;
        if (int rc = pushRow(ctx, k - inA, &ib)) return rc;
        int64_t at = 0;
        for (int64_t r = 0; r < k; ++r) {
            if (i[r] > double(na)) ib[at++] = i[r] - double(na);
        }
    }
    double* ia = nullptr;
    if (int rc = pushRow(ctx, inA, &ia)) return rc;
    int64_t at = 0;
    for (int64_t r = 0; r < k; ++r) {
        if (i[r] <= double(na)) ia[at++] = i[r];
    }
    // i, c, [ib,] ia  ->  [ib,] ia, c
    dropValues(ctx, nargout, 1);
    rollValues(ctx, nargout, 1);
    return 0;
}

int intersect(EngineContext* ctx, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 3) return kErrTooManyArgout;
    if (int rc = checkOperands(ctx)) return rc;
    // a, b -> iau, au, ibu, bu
    rollValues(ctx, 2, 1);
    if (int rc = unique(ctx, 2)) return rc;
    rollValues(ctx, 3, 1);
    if (int rc = unique(ctx, 2)) return rc;
    int64_t g = 0;
    if (int rc = getDims(ctx, 2, nullptr, nullptr, &g)) return rc;
    // iau, ibu, au, bu -> iau, ibu, joined
    rollValues(ctx, 3, 1);
    rollValues(ctx, 2, 1);
    if (int rc = joinSetOperands(ctx)) return rc;
    // iau, ibu, t, s
    if (int rc = sort(ctx, 1, 2)) return rc;
    int64_t sCount = 0;
    if (int rc = getDims(ctx, 0, nullptr, nullptr, &sCount)) return rc;
    // The first positions p of the runs of s: unique of a copy of s.
    if (int rc = duplicateValues(ctx, 0, 1)) return rc;
    if (int rc = unique(ctx, 2)) return rc;
    popValue(ctx);
    // iau, ibu, t, s, p: a value both sets hold occurs twice in s, au's
    // copy first; keep the runs of two as P, in place over p.
    int64_t runs = 0;
    double* p = nullptr;
    if (int rc = getDoubleArray(ctx, 0, nullptr, nullptr, &runs, &p, nullptr)) return rc;
    int64_t pairs = 0;
    for (int64_t r = 0; r < runs; ++r) {
        const bool pair = r + 1 < runs ? p[r] + 1.0 != p[r + 1] : p[r] < double(sCount);
        if (pair) p[pairs++] = p[r];
    }
    {
        Word* d = descriptorAt(ctx, 0);
        ctx->dataTop -= d[1] - pairs;
        d[1] = pairs;
        d[2] = pairs;
    }
    int64_t tCount = 0;
    const double* t = indexData(ctx, 2, &tCount);
    int64_t iauCount = 0;
    const double* iau = indexData(ctx, 4, &iauCount);
    int64_t ibuCount = 0;
    const double* ibu = indexData(ctx, 3, &ibuCount);
    const double* P = indexData(ctx, 0, &pairs);
    if (nargout == 3) {
        double* ib = nullptr;
        if (int rc = pushRow(ctx, pairs, &ib)) return rc;
        for (int64_t r = 0; r < pairs; ++r) {
            const int64_t at = int64_t(t[int64_t(P[r])]) - g - 1;
            ib[r] = (at >= 0 && at < ibuCount) ? ibu[at] : 0.0;
        }
    }
    if (nargout >= 2) {
        double* ia = nullptr;
        if (int rc = pushRow(ctx, pairs, &ia)) return rc;
        for (int64_t r = 0; r < pairs; ++r) {
            const int64_t at = int64_t(t[int64_t(P[r]) - 1]) - 1;
            ia[r] = (at >= 0 && at < iauCount) ? iau[at] : 0.0;
        }
    }
    // c = s(P): s at depth 1 + the index rows pushed, P at depth 0 + those.
    const int64_t pushed = nargout - 1;
    if (int rc = pushSelection(ctx, 1 + pushed, P, pairs)) return rc;
    dropValues(ctx, nargout, 5);
    return 0;
}

int setdiff(EngineContext* ctx, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 2) return kErrTooManyArgout;
    if (int rc = checkOperands(ctx)) return rc;
    // a, b -> b, iau, au
    rollValues(ctx, 2, 1);
    if (int rc = unique(ctx, 2)) return rc;
    int64_t m = 0;
    if (int rc = getDims(ctx, 0, nullptr, nullptr, &m)) return rc;
    // iau, au, au', b -> iau, au, iaC
    if (int rc = duplicateValues(ctx, 0, 1)) return rc;
    rollValues(ctx, 4, 1);
    if (int rc = intersect(ctx, 2)) return rc;
    popValue(ctx);
    // The positions in au of the values b lacks, written over the mask row.
    double* keep = nullptr;
    if (int rc = pushRow(ctx, m, &keep)) return rc;
    for (int64_t r = 0; r < m; ++r) keep[r] = 1.0;
    int64_t commonCount = 0;
    const double* common = indexData(ctx, 1, &commonCount);
    for (int64_t r = 0; r < commonCount; ++r) {
        const int64_t at = int64_t(common[r]) - 1;
        if (at >= 0 && at < m) keep[at] = 0.0;
    }
    int64_t kept = 0;
    for (int64_t r = 0; r < m; ++r) {
        if (keep[r] != 0.0) keep[kept++] = double(r + 1);
    }
    // iau, au, iaC, positions
    if (nargout == 2) {
        int64_t iauCount = 0;
        const double* iau = indexData(ctx, 3, &iauCount);
        double* ia = nullptr;
        if (int rc = pushRow(ctx, kept, &ia)) return rc;
        for (int64_t r = 0; r < kept; ++r) ia[r] = iau[int64_t(keep[r]) - 1];
    }
    if (int rc = pushSelection(ctx, 2 + (nargout - 1), keep, kept)) return rc;
    dropValues(ctx, nargout, 4);
    return 0;
}

int setxor(EngineContext* ctx, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 3) return kErrTooManyArgout;
    if (int rc = checkOperands(ctx)) return rc;
    // a, b, v
    if (int rc = duplicateValues(ctx, 0, 2)) return rc;
    if (int rc = intersect(ctx, 1)) return rc;
    // a, b, v, ib, bd
    if (int rc = duplicateValues(ctx, 1, 1)) return rc;
    if (int rc = duplicateValues(ctx, 1, 1)) return rc;
    if (int rc = setdiff(ctx, 2)) return rc;
    // a, b, v, ib, bd, ia, ad
    if (int rc = duplicateValues(ctx, 4, 1)) return rc;
    if (int rc = duplicateValues(ctx, 3, 1)) return rc;
    if (int rc = setdiff(ctx, 2)) return rc;
    // a, b, v, ib, bd, ia, c
    if (int rc = duplicateValues(ctx, 2, 1)) return rc;
    if (int rc = setUnion(ctx, 1)) return rc;
    dropValues(ctx, 2, 1);
    dropValues(ctx, 3, 3);
    // ib, ia, c
    if (nargout < 3) dropValues(ctx, nargout, 3 - nargout);
    return 0;
}

int ismember(EngineContext* ctx, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 2) return kErrTooManyArgout;
    if (int rc = checkOperands(ctx)) return rc;
    int64_t ndims = 0;
    const int64_t* dimsPtr = nullptr;
    int64_t aCount = 0;
    if (int rc = getDims(ctx, 1, &ndims, &dimsPtr, &aCount)) return rc;
    if (ndims < 2) ndims = 2;  // a list or structure as 1-by-n
    if (ndims > kMaxDims) return kErrOutOfRangeArg;
    int64_t aDims[kMaxDims];
    for (int64_t k = 0; k < ndims; ++k) aDims[k] = dimsPtr[k];
    // a, b -> b, ja, au
    rollValues(ctx, 2, 1);
    if (int rc = unique(ctx, 3)) return rc;
    dropValues(ctx, 1, 1);
    int64_t n = 0;
    if (int rc = getDims(ctx, 0, nullptr, nullptr, &n)) return rc;
    // b, ja, au, au', b' -> b, ja, au, [ib,] ic
    if (int rc = duplicateValues(ctx, 0, 1)) return rc;
    if (int rc = duplicateValues(ctx, 3, 1)) return rc;
    const bool loc = nargout == 2;
    if (int rc = intersect(ctx, loc ? 3 : 2)) return rc;
    popValue(ctx);
    const int64_t intermediates = loc ? 5 : 4;
    int64_t icCount = 0;
    const double* ic = indexData(ctx, 0, &icCount);
    int64_t ibCount = 0;
    const double* ib = loc ? indexData(ctx, 1, &ibCount) : nullptr;
    int64_t jaCount = 0;
    const double* ja = indexData(ctx, loc ? 3 : 2, &jaCount);
    // w: per distinct value of a, its position in b (0 when absent), kept
    // in a scratch row.
    double* w = nullptr;
    if (int rc = pushRow(ctx, n, &w)) return rc;
    for (int64_t r = 0; r < n; ++r) w[r] = 0.0;
    for (int64_t r = 0; r < icCount; ++r) {
        const int64_t at = int64_t(ic[r]) - 1;
        if (at >= 0 && at < n) w[at] = loc ? ib[r] : 1.0;
    }
    double* locOut = nullptr;
    if (loc) {
        if (int rc = pushNewArray(ctx, ndims, aDims, &locOut, nullptr)) return rc;
    }
    uint8_t* mask = nullptr;
    if (int rc = pushLogicalArray(ctx, ndims, aDims, &mask)) return rc;
    for (int64_t k = 0; k < aCount && k < jaCount; ++k) {
        const int64_t at = int64_t(ja[k]) - 1;
        const double value = (at >= 0 && at < n) ? w[at] : 0.0;
        if (locOut) locOut[k] = value;
        mask[k] = value > 0.0 ? 1 : 0;
    }
    // Remove the scratch row and the intermediates below the results.
    dropValues(ctx, nargout, 1 + intermediates);
    return 0;
}

}  // namespace zem
