// Transposition, covariance, trace, cross and dot products.

#include "builtins/core/transpose.h"

#include <cstring>

#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// A descriptor whose first word has no kind flag is a plain double matrix; typed arrays and lists
// carry a flag there.
inline bool isDoubleMatrixAt(EngineContext* ctx, int64_t depth) {
    return (descriptorAt(ctx, depth)[0] & kKindFlagMask) == 0;
}

// Position of a vector along a 0-based dimension: element a of block o at
// position i lies at o * length * stride + a * stride + i.
struct Split {
    int64_t blocks = 1;
    int64_t stride = 1;
    int64_t length = 1;
};

// Elements are stored with the second dimension fastest, then the first, then the third and
// higher. For dims (2, 3, 4), 24 elements, dimension 0 gives length 2, stride 3, blocks 4;
// dimension 1 gives length 3, stride 1, blocks 8; dimension 2 gives length 4, stride 6, blocks 1.
Split splitAlong(int64_t ndims, const int64_t* dims, int64_t count, int64_t dim) {
    Split s;
    // A dimension past the rank has length 1, so each element forms a vector of its own.
    if (dim >= ndims) {
        s.length = 1;
        s.stride = count;
        s.blocks = count > 0 ? 1 : 0;
        return s;
    }
    s.length = dims[dim];
    if (dim == 0) {
        s.stride = ndims > 1 ? dims[1] : 1;
    } else if (dim == 1) {
        s.stride = 1;
    } else {
        s.stride = 1;
        for (int64_t k = 0; k < dim; ++k) s.stride *= dims[k];
    }
    const int64_t span = s.length * s.stride;
    // A zero dimension makes the span 0; the test avoids dividing by it and leaves no blocks to
    // visit.
    s.blocks = span > 0 ? count / span : 0;
    return s;
}

// Copies the elements of pages of rows-by-cols elements of the given byte
// width into their transposes.
void transposePages(const uint8_t* src, uint8_t* dst, int64_t pages, int64_t rows,
                    int64_t cols, int64_t width) {
    const int64_t page = rows * cols;
    for (int64_t p = 0; p < pages; ++p) {
        const uint8_t* s = src + p * page * width;
        uint8_t* t = dst + p * page * width;
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < cols; ++j) {
                // Element (i, j) moves from i * cols + j to j * rows + i within its page: in a
                // 2-by-3 page, (0, 2) goes from 2 to 4. The buffers must not overlap, since
                // elements are written before later ones are read.
                std::memcpy(t + (j * rows + i) * width, s + (i * cols + j) * width,
                            size_t(width));
            }
        }
    }
}

// A typed array of more than two dimensions: each 2-D page is transposed.
int transposeTypedPages(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    const Word kind = d[2];
    const Word* p = valueData(ctx, 0);
    // The payload is the element code, the rank, the dims, then the elements, which therefore
    // start at p + 2 + ndims.
    const Word code = p[0];
    const int64_t ndims = p[1];
    if (ndims < 2 || ndims > kMaxDims) return kErrOutOfRangeArg;
    int64_t dims[kMaxDims];
    int64_t count = 1;
    for (int64_t k = 0; k < ndims; ++k) {
        dims[k] = p[2 + k];
        count *= dims[k];
    }
    // Complex arrays hold all real parts, then all imaginary parts. Halving the width and doubling
    // the page count lets both halves go through the same loop: a 2-by-3-by-4 complex array is
    // moved as 8 pages instead of 4.
    const bool complex = code == kCodeComplexDouble || code == kCodeComplexSingle;
    const int64_t width = complex ? elementWidth(code) / 2 : elementWidth(code);
    if (width <= 0) return kErrWrongType47;
    const int64_t rows = dims[0];
    const int64_t cols = dims[1];
    dims[0] = cols;
    dims[1] = rows;
    void* out = nullptr;
    if (int rc = pushTypedArray(ctx, kind, code, ndims, dims, &out)) return rc;
    const int64_t page = rows * cols;
    const int64_t pages = page > 0 ? count / page * (complex ? 2 : 1) : 0;
    transposePages(reinterpret_cast<const uint8_t*>(p + 2 + ndims), static_cast<uint8_t*>(out),
                   pages, rows, cols, width);
    // The source is dropped only now because p still pointed into it during the copy.
    dropValues(ctx, 1, 1);
    return 0;
}

// Lists, cell arrays and structure arrays: the element records are
// reordered; a list becomes a column cell array, a structure stays itself.
int transposeContainer(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    const Word kind = d[2];
    const int64_t size = d[1];
    const Word* data = valueData(ctx, 0);
    if (kind == kListStruct) return 0;
    if (kind != kListPlain && kind != kListCell && kind != kListStructArray) {
        return kErrWrongType47;
    }

    // Shape: rows, columns, pages and records per element.
    int64_t first = 0;  // offset of the first element record
    // The last dim of a structure array is its field count, so each element owns that many
    // consecutive records, which must move together.
    int64_t rows = 1, cols = 0, pages = 1, perElement = 1;
    if (kind == kListPlain) {
        // An item is a 4-word header followed by as many words as its second word says. Items vary
        // in size, so counting them means walking them all; the list is then treated as one row.
        for (int64_t pos = 0; pos < size; pos += 4 + data[pos + 1]) ++cols;
    } else {
        // The data opens with a dims record: 4 header words, then code, rank and two dims of the
        // dims vector itself. Hence data[7] is the number of dims and data[8] the first of them;
        // the element records follow at 4 + data[1].
        const int64_t m = data[7];
        const int64_t ndims = kind == kListStructArray ? m - 1 : m;
        if (ndims < 2) return kErrWrongType47;
        rows = data[8];
        cols = data[9];
        for (int64_t k = 2; k < ndims; ++k) pages *= data[8 + k];
        if (kind == kListStructArray) perElement = data[8 + m - 1];
        first = 4 + data[1];
    }
    const int64_t count = rows * cols * pages;
    // With no elements, or no fields, nothing is rearranged: the value stays on the stack with its
    // kind and dims as they were.
    if (count == 0 || perElement < 1) return 0;

    // A list has no dims record, so its result grows by 10 words; the other kinds already count
    // theirs in size.
    const int64_t dimsWords = kind == kListPlain ? 8 + 2 : 0;
    const int64_t total = dimsWords + size;
    // Room is needed for the 4-word header, the result and a scratch table of count + 1 offsets.
    // Comparing count by itself first keeps an oversized count out of the sum.
    if (count > freeDataWords(ctx) || !dataRoom(ctx, 4 + total + count + 1)) {
        return kErrDataOverflow;
    }
    // The result is built in the free space above the data top. The offset table lies behind it,
    // outside the length stored in rec[1], so it does not become part of the value.
    Word* rec = ctx->dataBase + ctx->dataTop;
    Word* out = rec + 4;
    int64_t* offsets = out + total;
    int64_t pos = first;
    for (int64_t e = 0; e < count; ++e) {
        offsets[e] = pos;
        for (int64_t f = 0; f < perElement; ++f) pos += 4 + data[pos + 1];
    }
    // The closing offset lets the length of the last element be taken as a difference like the
    // others.
    offsets[count] = pos;

    int64_t w = 0;
    if (kind == kListPlain) {
        // The dims record of an n-by-1 cell array.
        const Word header[10] = {kFlagTyped, 4 + 2, kKindNumeric, 0, kCodeInt64, 2, 1, 2, cols, 1};
        // For a list of 5 items the header ends in 5, 1: an int64 vector of two dims describing a
        // 5-by-1 cell array.
        std::memcpy(out, header, sizeof header);
        w = 10;
    } else {
        std::memcpy(out, data, size_t(first) * 8);
        // Only the two dim values change, so the dims record keeps its length and the elements
        // still begin at first.
        out[8] = cols;
        out[9] = rows;
        w = first;
    }
    // The loops run in the storage order of the result, with the old column j as its row, so
    // records can simply be appended at w.
    for (int64_t p = 0; p < pages; ++p) {
        for (int64_t j = 0; j < cols; ++j) {
            for (int64_t i = 0; i < rows; ++i) {
                const int64_t e = p * rows * cols + i * cols + j;
                const int64_t words = offsets[e + 1] - offsets[e];
                std::memcpy(out + w, data + offsets[e], size_t(words) * 8);
                w += words;
            }
        }
    }
    rec[0] = kFlagList;
    rec[1] = total;
    rec[2] = kind == kListPlain ? kListCell : kind;
    rec[3] = 0;
    if (int rc = pushValueRecord(ctx, rec)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

// Negates the imaginary parts of the complex double or single value on top.
void conjugateTop(EngineContext* ctx) {
    // Works in place on the top value; lists, real arrays and typed values of another kind than
    // numeric come through unchanged.
    Word* d = descriptorAt(ctx, 0);
    if ((d[0] & kKindFlagMask) == 0) {
        if (d[0] & kFlagComplex) {
            double* p = reinterpret_cast<double*>(valueData(ctx, 0));
            // The length d[1] covers both halves: a 2-by-2 complex matrix has 8 words, of which 4
            // to 7 are negated.
            for (int64_t k = d[1] / 2; k < d[1]; ++k) p[k] = -p[k];
        }
        return;
    }
    if (!(d[0] & kFlagTyped) || d[2] != kKindNumeric) return;
    Word* p = valueData(ctx, 0);
    int64_t count = 1;
    for (int64_t k = 0; k < p[1]; ++k) count *= p[2 + k];
    if (p[0] == kCodeComplexDouble) {
        // The imaginary half starts count elements after the first real part, counted in doubles
        // here and in floats below.
        double* v = reinterpret_cast<double*>(p + 2 + p[1]) + count;
        for (int64_t k = 0; k < count; ++k) v[k] = -v[k];
    } else if (p[0] == kCodeComplexSingle) {
        float* v = reinterpret_cast<float*>(p + 2 + p[1]) + count;
        for (int64_t k = 0; k < count; ++k) v[k] = -v[k];
    }
}

// Reads and pops an explicit dimension (1-based in, 0-based out).
int popDimension(EngineContext* ctx, int64_t* outDim) {
    int64_t dim = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
    // Popping puts the two operands at depths 1 and 0, as in a call without a dimension. It comes
    // before the range check, so the argument is gone even when kErrBadDim is answered.
    popValue(ctx);
    if (dim < 1) return kErrBadDim;
    *outDim = dim - 1;
    return 0;
}

// A view of an array on the value stack: re and im point into the stack's data, so they serve only
// while the value stays there. A null im means a real array.
struct Operand {
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
};

bool sameShape(const Operand& x, const Operand& y) {
    if (x.ndims != y.ndims) return false;
    for (int64_t k = 0; k < x.ndims; ++k) {
        if (x.dims[k] != y.dims[k]) return false;
    }
    return true;
}

// When no dimension exceeds 1, as for a scalar, the answer is 0.
int64_t firstNonSingleton(const Operand& x) {
    for (int64_t k = 0; k < x.ndims; ++k) {
        if (x.dims[k] > 1) return k;
    }
    return 0;
}

// Each dim must be 1 or the whole element count: (1, 5) passes, while (2, 3) fails because 2 is
// neither 1 nor 6.
bool isVectorShape(const Operand& x) {
    for (int64_t k = 0; k < x.ndims; ++k) {
        if (x.dims[k] != 1 && x.dims[k] != x.count) return false;
    }
    return true;
}

// getDoubleArray gives the dims of a 2-D matrix in a scratch pair that the
// next such call overwrites: operands keep a copy.
struct OperandCopy {
    // After readOperand, op.dims points at the array in this same object, so a copied OperandCopy
    // would still refer to the dims of the first one.
    Operand op;
    int64_t dims[kMaxDims] = {};
};

int readOperand(EngineContext* ctx, int64_t depth, OperandCopy* c) {
    const int64_t* dims = nullptr;
    int rc = getDoubleArray(ctx, depth, &c->op.ndims, &dims, &c->op.count, &c->op.re, &c->op.im);
    if (rc != 0) return rc;
    // The rank is checked before copying because the dims array has room for kMaxDims entries
    // only.
    if (c->op.ndims > kMaxDims) return kErrOutOfRangeArg;
    for (int64_t k = 0; k < c->op.ndims; ++k) c->dims[k] = dims[k];
    c->op.dims = c->dims;
    return 0;
}

}  // namespace

int transpose(EngineContext* ctx) {
    // Each value takes three descriptor words, so a top below 3 means there is no argument.
    if (ctx->descriptorTop < 3) return kErrWrongType47;
    const Word* d = descriptorAt(ctx, 0);
    if ((d[0] & kFlagList) != 0) {
        if (d[2] < kListPlain || d[2] > kListStructArray) return kErrWrongType47;
        return transposeContainer(ctx);
    }
    if ((d[0] & kFlagTyped) != 0 && d[2] > kKindPendingNamed) return kErrWrongType47;
    // transposeTop handles the two-dimensional case; its kErrNonMatrix sends the value on to the
    // page-wise routine, and other failures are all reported as a wrong type.
    const int rc = transposeTop(ctx);
    if (rc == 0) return 0;
    if (rc == kErrNonMatrix) return transposeTypedPages(ctx);
    return kErrWrongType47;
}

int ctranspose(EngineContext* ctx) {
    // Transposing only moves elements, so conjugating afterwards on the finished result needs no
    // knowledge of its shape.
    if (int rc = transpose(ctx)) return rc;
    conjugateTop(ctx);
    return 0;
}

// Centres the columns, then forms the products of each pair of columns divided by N. The centring
// overwrites the argument in place, which is acceptable because the argument is dropped at the
// end.
int cov(EngineContext* ctx, int64_t nargin) {
    if (nargin < 1 || nargin > 2 || ctx->descriptorTop < 3 * nargin) return kErrWrongType47;
    if (checkArgSignature(ctx, nargin, "C[r") != 0) return kErrWrongType47;
    double flag = 0;
    if (nargin == 2) {
        if (int rc = popRealScalar(ctx, &flag)) return rc;
    }
    int64_t m = 0, n = 0;
    double* xr = nullptr;
    double* xi = nullptr;
    if (getDoubleMatrix(ctx, 0, &m, &n, &xr, &xi) != 0) return kErrWrongType47;
    if (n == 0) m = 0;
    // With at most one row there is no spread to measure and m - 1 would not be a usable divisor,
    // so the result is n-by-n zeros.
    if (m <= 1) {
        popValue(ctx);
        return pushZeroMatrix(ctx, n, n, 0);
    }
    // Centre each column.
    for (int64_t j = 0; j < n; ++j) {
        double sr = 0, si = 0;
        for (int64_t k = 0; k < m; ++k) {
            sr += xr[k * n + j];
            if (xi) si += xi[k * n + j];
        }
        const double mr = sr / double(m);
        const double mi = si / double(m);
        for (int64_t k = 0; k < m; ++k) {
            xr[k * n + j] -= mr;
            if (xi) xi[k * n + j] -= mi;
        }
    }
    if (int rc = pushZeroMatrix(ctx, n, n, xi ? 1 : 0)) return rc;
    int64_t rr = 0, rc2 = 0;
    double* cr = nullptr;
    double* ci = nullptr;
    getDoubleMatrix(ctx, 0, &rr, &rc2, &cr, &ci);
    // Flag 0 divides by m - 1, other values by m. The column 1, 2, 3 centres to -1, 0, 1 with
    // squares summing to 2, giving 1 for flag 0 and 2/3 otherwise.
    const double N = (flag == 0) ? double(m - 1) : double(m);
    for (int64_t a = 0; a < n; ++a) {
        // Only the lower triangle is computed; the upper one is its mirror with the imaginary sign
        // reversed.
        for (int64_t b = 0; b <= a; ++b) {
            double sr = 0, si = 0;
            for (int64_t k = 0; k < m; ++k) {
                const double p = xr[k * n + a], r = xr[k * n + b];
                if (xi) {
                    const double q = xi[k * n + a], s = xi[k * n + b];
                    // This adds conj(x_a) * x_b for one row, where x_a = p + iq and x_b = r + is.
                    sr += p * r + q * s;
                    si += p * s - q * r;
                } else {
                    sr += p * r;
                }
            }
            cr[a * n + b] = sr / N;
            cr[b * n + a] = sr / N;
            if (ci) {
                // A column paired with itself has no imaginary part; the explicit 0.0 also keeps
                // the mirrored assignment from storing -0.0.
                ci[a * n + b] = a == b ? 0.0 : si / N;
                ci[b * n + a] = a == b ? 0.0 : -si / N;
            }
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

int trace(EngineContext* ctx) {
    if (ctx->descriptorTop < 3 || !isDoubleMatrixAt(ctx, 0)) return kErrWrongType47;
    int64_t m = 0, n = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, 0, &m, &n, &re, &im) != 0) return kErrWrongType47;
    // A non-square matrix is summed along its shorter side: for 2-by-3, the elements at 0 and 4.
    const int64_t k = m < n ? m : n;
    double sr = 0, si = 0;
    for (int64_t i = 0; i < k; ++i) {
        sr += re[i * n + i];
        if (im) si += im[i * n + i];
    }
    // The sums are complete before the pop, and im is used afterwards only to choose between a
    // real and a complex result.
    popValue(ctx);
    return im ? pushComplexScalar(ctx, sr, si) : pushRealScalar(ctx, sr);
}

int cross(EngineContext* ctx, int64_t nargin) {
    if (nargin < 2 || nargin > 3 || ctx->descriptorTop < 3 * nargin) return kErrWrongType47;
    if (checkArgSignature(ctx, nargin, "aa[i") != 0) return kErrWrongType47;
    // -1 stands for no dimension given; popDimension yields 0 or more.
    int64_t dim = -1;
    if (nargin == 3) {
        if (int rc = popDimension(ctx, &dim)) return rc;
    }
    OperandCopy xc, yc;
    if (int rc = readOperand(ctx, 1, &xc)) return rc;
    if (int rc = readOperand(ctx, 0, &yc)) return rc;
    const Operand& x = xc.op;
    const Operand& y = yc.op;
    Split s;
    bool sequential = false;
    if (dim >= 0) {
        if (!sameShape(x, y)) return kErrIncompSize;
        if (dim >= x.ndims || x.dims[dim] != 3) return kErrBadSize;
        s = splitAlong(x.ndims, x.dims, x.count, dim);
    } else if (x.count == 3 && y.count == 3) {
        // Two operands of three elements pair up in storage order even if their shapes differ,
        // such as 1-by-3 with 3-by-1; the result has the shape of x.
        sequential = true;
    } else {
        if (!sameShape(x, y)) return kErrIncompSize;
        int64_t along = -1;
        // The second dimension is preferred, then the first one of length 3. A 3-by-3 input is
        // therefore crossed row by row, a 3-by-4 input column by column.
        if (x.ndims > 1 && x.dims[1] == 3) {
            along = 1;
        } else {
            for (int64_t k = 0; k < x.ndims && along < 0; ++k) {
                if (x.dims[k] == 3) along = k;
            }
        }
        if (along < 0) return kErrBadSize;
        s = splitAlong(x.ndims, x.dims, x.count, along);
    }
    auto apply = [&](int64_t i0, int64_t i1, int64_t i2, int64_t j0, int64_t j1, int64_t j2) {
        // All six components are read before the first store, because the product replaces x in
        // place.
        const double a1 = x.re[i0], a2 = x.re[i1], a3 = x.re[i2];
        const double b1 = y.re[j0], b2 = y.re[j1], b3 = y.re[j2];
        x.re[i0] = a2 * b3 - a3 * b2;
        x.re[i1] = a3 * b1 - a1 * b3;
        x.re[i2] = a1 * b2 - a2 * b1;
    };
    if (sequential) {
        apply(0, 1, 2, 0, 1, 2);
    } else {
        for (int64_t o = 0; o < s.blocks; ++o) {
            for (int64_t i = 0; i < s.stride; ++i) {
                // For a 3-by-4 array along dimension 0 the stride is 4, so i = 1 takes elements 1,
                // 5 and 9.
                const int64_t b = o * 3 * s.stride + i;
                apply(b, b + s.stride, b + 2 * s.stride, b, b + s.stride, b + 2 * s.stride);
            }
        }
    }
    // Removing y leaves x, now holding the product, on top as the result.
    popValue(ctx);
    return makeTopReal(ctx);
}

int dot(EngineContext* ctx, int64_t nargin) {
    if (nargin < 2 || nargin > 3 || ctx->descriptorTop < 3 * nargin) return kErrWrongType47;
    if (checkArgSignature(ctx, nargin, "AA[i") != 0) return kErrWrongType47;
    int64_t dim = -1;
    if (nargin == 3) {
        if (int rc = popDimension(ctx, &dim)) return rc;
    }
    OperandCopy xc, yc;
    if (int rc = readOperand(ctx, 1, &xc)) return rc;
    if (int rc = readOperand(ctx, 0, &yc)) return rc;
    const Operand& x = xc.op;
    const Operand& y = yc.op;
    bool sequential = false;
    if (dim >= 0) {
        if (!sameShape(x, y)) return kErrIncompSize;
    } else if (x.count == y.count && isVectorShape(x) && isVectorShape(y)) {
        sequential = true;
        dim = firstNonSingleton(x);
    } else {
        if (!sameShape(x, y)) return kErrIncompSize;
        // Without a dimension, matrices are summed down their columns and arrays of higher rank
        // along their last dimension.
        dim = x.ndims == 2 ? 0 : x.ndims - 1;
    }
    int64_t dims[kMaxDims];
    for (int64_t k = 0; k < x.ndims; ++k) dims[k] = x.dims[k];
    int64_t ndims = x.ndims;
    if (dim < ndims) dims[dim] = 1;
    // A last dimension reduced to 1 is dropped above rank 2: (2, 3, 4) along the third gives a
    // 2-by-3 result. A dimension past the rank leaves the shape alone and yields elementwise
    // products.
    if (dim == ndims - 1 && ndims > 2) --ndims;
    const bool complex = x.im || y.im;
    double* outRe = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewArray(ctx, ndims, dims, &outRe, complex ? &outIm : nullptr)) return rc;
    auto term = [&](int64_t i, int64_t j, double* sr, double* si) {
        // Adds conj(x) * y, taking a missing imaginary part as 0. For 1 + 2i and 3 + 4i the real
        // part gains 3 + 8 = 11 and the imaginary part 4 - 6 = -2.
        const double a = x.re[i], b = x.im ? x.im[i] : 0.0;
        const double c = y.re[j], e = y.im ? y.im[j] : 0.0;
        *sr += a * c + b * e;
        *si += a * e - b * c;
    };
    if (sequential) {
        double sr = 0, si = 0;
        for (int64_t k = 0; k < x.count; ++k) term(k, k, &sr, &si);
        if (outRe) {
            outRe[0] = sr;
            if (outIm) outIm[0] = si;
        }
    } else {
        const Split s = splitAlong(x.ndims, x.dims, x.count, dim);
        // Visiting blocks outside and offsets inside matches the storage order of the result, so a
        // running index is enough.
        int64_t q = 0;
        for (int64_t o = 0; o < s.blocks; ++o) {
            for (int64_t i = 0; i < s.stride; ++i) {
                double sr = 0, si = 0;
                for (int64_t a = 0; a < s.length; ++a) {
                    const int64_t at = o * s.length * s.stride + a * s.stride + i;
                    term(at, at, &sr, &si);
                }
                outRe[q] = sr;
                if (outIm) outIm[q] = si;
                ++q;
            }
        }
    }
    // Both operands go only after the sums, which read them through pointers into the stack.
    dropValues(ctx, 1, 2);
    return 0;
}

// ---------------------------------------------------------------------------
// Opcode handlers

namespace {

// The opcodes here must match the table in installTransposeBuiltins. The result count is ignored,
// as each builtin leaves one value.
int handleTranspose(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t) {
    switch (opcode) {
    case kOpTranspose: return transpose(ctx);
    case kOpCtranspose: return ctranspose(ctx);
    case kOpCov: return cov(ctx, nargin);
    case kOpTrace: return trace(ctx);
    case kOpCross: return cross(ctx, nargin);
    case kOpDot: return dot(ctx, nargin);
    default: return kErrIllegal;
    }
}

}  // namespace

void installTransposeBuiltins() {
    static const InlineOpEntry entries[] = {
        {kOpTranspose, handleTranspose}, {kOpCtranspose, handleTranspose},
        {kOpCov, handleTranspose},       {kOpTrace, handleTranspose},
        {kOpCross, handleTranspose},     {kOpDot, handleTranspose},
    };
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
}

}  // namespace zem
