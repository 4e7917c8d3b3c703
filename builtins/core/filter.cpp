// Convolution, polynomial division and addition, and the digital filter.

#include "builtins/core/filter.h"

#include <cmath>
#include <cstring>

#include "builtins/core/arith_util.h"
#include "engine/subscripts.h"
#include "engine/interp.h"

namespace zem {

namespace {

// Computes convolutions, polynomial quotients and sums, and recursive filtering on operands that
// sit on the engine's value stack. Each builtin looks at its operands through Matrix views, whose
// re and im point straight into stack data in row-major order, with a null im for a real matrix.
// Results are either pushed above the operands, which are then dropped from beneath them, or built
// inside an operand that stays as the result. The views own nothing and are not refreshed by
// themselves, so code that widens or moves a value has to read them again before using them. conv
// and conv2 share the shape option, while filter relies on splitDimension to find its signals.
struct Matrix {
    int64_t rows = 0;
    int64_t columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    int64_t count() const { return rows * columns; }
};

// The 2-D double matrix at depth (a matrix without columns has no rows).
int readMatrix(EngineContext* ctx, int64_t depth, Matrix* m) {
    // Any failure of the read is passed on as is; most callers replace it with an error code of
    // their own. Because both sizes are cleared together, testing rows == 0 and testing count() ==
    // 0 are equivalent afterwards.
    if (int rc = getDoubleMatrix(ctx, depth, &m->rows, &m->columns, &m->re, &m->im)) return rc;
    if (m->columns <= 0 || m->rows <= 0) {
        m->rows = 0;
        m->columns = 0;
    }
    return 0;
}

// The shape option of conv and conv2: 'f', 's' or 'v'; 109 otherwise.
int readShape(EngineContext* ctx, int64_t depth, char* outShape) {
    // Only the low byte of each character code is compared. A single character selects the option
    // by its first letter, so "s" means "same"; longer text must match a whole name in length and
    // letters. Empty text keeps 'f'.
    uint16_t* codes = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, depth, &codes, &length) != 0) return kErrWrongType47;
    static const char* const kNames[3] = {"full", "same", "valid"};
    *outShape = 'f';
    if (length == 0) return 0;
    for (const char* name : kNames) {
        const int64_t n = int64_t(std::strlen(name));
        bool match = length == 1 ? (codes[0] & 0xFF) == uint16_t(name[0]) : length == n;
        for (int64_t i = 0; match && length > 1 && i < n; ++i) {
            match = (codes[i] & 0xFF) == uint16_t(name[i]);
        }
        if (match) {
            *outShape = name[0];
            return 0;
        }
    }
    return kErrUnknownOpt;
}

// Start and length of the kept part of a full convolution of lengths nx
// and ny.
void convolutionWindow(char shape, int64_t nx, int64_t ny, int64_t* outOffset,
                       int64_t* outLength) {
    // Offsets count from the first full coefficient. With nx = 5 and ny = 3 the full result has 7
    // values, 's' keeps 5 from index 1, and 'v' keeps 3 from index 2, the ones where y lies wholly
    // inside x. With ny > nx, 'v' has length 0.
    switch (shape) {
        case 's':
            *outOffset = (ny - 1) / 2;
            *outLength = nx;
            break;
        case 'v':
            *outOffset = ny - 1;
            *outLength = nx - ny + 1 > 0 ? nx - ny + 1 : 0;
            break;
        default:
            *outOffset = 0;
            *outLength = nx + ny - 1;
            break;
    }
}

}  // namespace

// Adapter over the DimensionSplit form, which takes the dimension by pointer; a local copy is
// handed over so that the caller's dim cannot change. With the three results, element n of line
// `offset` in block o is at (o * length + n) * stride + offset, which is how filter indexes its
// data.
void splitDimension(int64_t ndims, const int64_t* dims, int64_t dim, int64_t* outBlocks,
                    int64_t* outStride, int64_t* outLength) {
    DimensionSplit split{};
    int64_t d = dim;
    splitDimension(ndims, dims, &d, &split);
    *outBlocks = split.after;
    *outStride = split.before;
    *outLength = split.along;
}

// ---------------------------------------------------------------------------

int conv(EngineContext* ctx, int64_t nargin) {
    // Convolves line by line along one dimension, adding each product x[i] * y[j] into result
    // index i + j - offset. For x = [1 2 3] and y = [1 1] the full result is [1 3 5 3], "same"
    // gives [1 3 5] and "valid" gives [3 5].
    if (nargin < 2) return kErrWrongType47;
    if (nargin > 3) return kErrTooManyArgin;
    if (int rc = checkArgSignature(ctx, nargin, "CC*")) return rc;
    char shape = 'f';
    int64_t dim = 0;
    if (nargin == 3) {
        // The third argument has two meanings: text is a shape, anything else must be the
        // dimension 1 or 2. So a call gives one or the other, and dim stays 0 when a shape was
        // given.
        const Word* d = descriptorAt(ctx, 0);
        if (arith::isTypedValue(d) && d[2] == kKindChar) {
            if (int rc = readShape(ctx, 0, &shape)) return rc;
        } else {
            if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
            if (dim != 1 && dim != 2) return kErrBadDim;
        }
        // Popping the option puts x at depth 1 and y at depth 0, the same layout as in the
        // two-argument call.
        popValue(ctx);
    }
    Matrix x;
    Matrix y;
    if (readMatrix(ctx, 1, &x) != 0 || readMatrix(ctx, 0, &y) != 0) return kErrWrongType47;
    if (x.rows == 0 || y.rows == 0) {
        dropValues(ctx, 0, 2);
        return pushEmptyMatrix(ctx);
    }
    // Only two row operands run along the rows by default; everything else runs down the columns.
    // A 1x3 x with a 2x1 y therefore has nx = 1, ny = 2 and three lines, and gives a 2x3 result.
    if (dim == 0) dim = (x.rows == 1 && y.rows == 1) ? 2 : 1;

    // Lengths along the dimension, line counts across it, and the steps
    // between elements along a line and between lines.
    const bool down = dim == 1;
    const int64_t nx = down ? x.rows : x.columns;
    const int64_t ny = down ? y.rows : y.columns;
    const int64_t linesX = down ? x.columns : x.rows;
    const int64_t linesY = down ? y.columns : y.rows;
    // Line counts must agree unless one operand has a single line, which is then reused against
    // each line of the other through lx or ly being 0.
    if (linesX != linesY && linesX != 1 && linesY != 1) return kErrIncompSize;
    const int64_t lines = linesX > linesY ? linesX : linesY;
    int64_t offset = 0;
    int64_t length = 0;
    convolutionWindow(shape, nx, ny, &offset, &length);
    const bool complex = x.im != nullptr || y.im != nullptr;
    const int64_t resultRows = down ? length : lines;
    const int64_t resultColumns = down ? lines : length;
    // The result must start at zero because the loops below only add to it. For length 0 the loops
    // are skipped and the pushed matrix is already the answer.
    if (int rc = pushZeroMatrix(ctx, resultRows, resultColumns, complex ? 1 : 0)) return rc;
    if (length > 0) {
        double* rr = nullptr;
        double* ri = nullptr;
        int64_t rRows = 0;
        int64_t rColumns = 0;
        if (int rc = getDoubleMatrix(ctx, 0, &rRows, &rColumns, &rr, &ri)) return rc;
        // Storage is row-major, so neighbours in a column are a whole row length apart and
        // neighbours in a row are 1 apart. The base offsets swap those roles: the next line is 1
        // further on when going down and a full row further on otherwise.
        const int64_t alongX = down ? x.columns : 1;
        const int64_t alongY = down ? y.columns : 1;
        const int64_t alongR = down ? lines : 1;
        for (int64_t line = 0; line < lines; ++line) {
            const int64_t lx = linesX == 1 ? 0 : line;
            const int64_t ly = linesY == 1 ? 0 : line;
            const int64_t baseX = down ? lx : lx * x.columns;
            const int64_t baseY = down ? ly : ly * y.columns;
            const int64_t baseR = down ? line : line * length;
            for (int64_t i = 0; i < nx; ++i) {
                // j from the first value giving a non-negative index.
                int64_t j = offset - i > 0 ? offset - i : 0;
                for (; j < ny; ++j) {
                    // Starting j at offset - i makes k begin at 0 or above, and k grows with j, so
                    // the first k past the window ends the inner loop. With offset 1 and i = 0, j
                    // starts at 1 and k at 0.
                    const int64_t k = i + j - offset;
                    if (k >= length) break;
                    const int64_t px = baseX + i * alongX;
                    const int64_t py = baseY + j * alongY;
                    const int64_t pr = baseR + k * alongR;
                    const double xr = x.re[px];
                    const double yr = y.re[py];
                    // A null imaginary block counts as zero, so each mixed case leaves out the
                    // terms that would read it. ri is null when both operands are real, hence the
                    // first case must not touch it.
                    if (x.im == nullptr && y.im == nullptr) {
                        rr[pr] += xr * yr;
                    } else if (y.im == nullptr) {
                        rr[pr] += xr * yr;
                        ri[pr] += x.im[px] * yr;
                    } else if (x.im == nullptr) {
                        rr[pr] += xr * yr;
                        ri[pr] += xr * y.im[py];
                    } else {
                        const double xi = x.im[px];
                        const double yi = y.im[py];
                        rr[pr] += xr * yr - xi * yi;
                        ri[pr] += xr * yi + xi * yr;
                    }
                }
            }
        }
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// Computes each output element directly as a sum over the overlap of A with B turned by 180
// degrees. oR and oC are the row and column of A that B's far corner meets for output element (0,
// 0); they are negative when the overlap begins outside A.
int conv2(EngineContext* ctx, int64_t nargin) {
    if (nargin < 2) return kErrWrongType47;
    if (nargin > 3) return kErrTooManyArgin;
    if (int rc = checkArgSignature(ctx, nargin, "CC[S")) return rc;
    char shape = 'f';
    if (nargin == 3) {
        if (int rc = readShape(ctx, 0, &shape)) return rc;
        popValue(ctx);
    }
    Matrix a;
    Matrix b;
    if (readMatrix(ctx, 1, &a) != 0 || readMatrix(ctx, 0, &b) != 0) return kErrWrongType47;
    if (a.count() == 0 || b.count() == 0) {
        popValue(ctx);
        return 0;
    }
    int64_t rows = 0;
    int64_t columns = 0;
    int64_t oR = 0;
    int64_t oC = 0;
    switch (shape) {
        case 's':
            rows = a.rows;
            columns = a.columns;
            // Gives the same centring as convolutionWindow: for 3 or 4 rows of B, output row 0 is
            // row 1 of the full result, since b.rows - 1 - b.rows / 2 is 1 in both cases.
            oR = -(b.rows / 2);
            oC = -(b.columns / 2);
            break;
        case 'v':
            rows = a.rows - b.rows + 1;
            columns = a.columns - b.columns + 1;
            break;
        default:
            rows = a.rows + b.rows - 1;
            columns = a.columns + b.columns - 1;
            oR = 1 - b.rows;
            oC = 1 - b.columns;
            break;
    }
    // Reached by 'v' when B exceeds A in some dimension; a 2x2 A with a 3x3 B would have 0 rows.
    // The other shapes have positive sizes here because both operands are non-empty.
    if (rows <= 0 || columns <= 0) {
        dropValues(ctx, 0, 2);
        return pushEmptyMatrix(ctx);
    }
    const bool complex = a.im != nullptr || b.im != nullptr;
    double* outRe = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewMatrix(ctx, rows, columns, &outRe, complex ? &outIm : nullptr)) return rc;

    // One pass: out = A (*) B over the given blocks; imaginary blocks may be
    // null for a real pass.
    auto pass = [&](const double* ar, const double* ai, const double* br, const double* bi,
                    double* cr, double* ci) -> int {
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < columns; ++j) {
                double sr = 0;
                double si = 0;
                // k and m restricted so that A's subscripts stay inside A.
                const int64_t kFrom = -(i + oR) > 0 ? -(i + oR) : 0;
                // With 3 rows in A, 2 in B and the full shape, oR is -1. Output row 0 then allows
                // only k = 1, pairing the first rows of A and B, and output row 3 allows only k =
                // 0, pairing their last rows. The bounds for m work the same way on columns.
                const int64_t kTo = a.rows - (i + oR) < b.rows ? a.rows - (i + oR) : b.rows;
                const int64_t mFrom = -(j + oC) > 0 ? -(j + oC) : 0;
                const int64_t mTo =
                    a.columns - (j + oC) < b.columns ? a.columns - (j + oC) : b.columns;
                for (int64_t k = kFrom; k < kTo; ++k) {
                    const int64_t rowA = (i + oR + k) * a.columns;
                    // B is read from its last row and last column backwards, which is what makes
                    // this a convolution and not a correlation.
                    const int64_t rowB = (b.rows - 1 - k) * b.columns;
                    for (int64_t m = mFrom; m < mTo; ++m) {
                        const int64_t pa = rowA + j + oC + m;
                        const int64_t pb = rowB + b.columns - 1 - m;
                        // A null ci selects the real sum, and ai and bi are then never read.
                        // Callers must pass both imaginary blocks whenever they pass ci.
                        if (ci == nullptr) {
                            sr += ar[pa] * br[pb];
                        } else {
                            sr += ar[pa] * br[pb] - ai[pa] * bi[pb];
                            si += ar[pa] * bi[pb] + ai[pa] * br[pb];
                        }
                    }
                }
                cr[i * columns + j] = sr;
                if (ci != nullptr) ci[i * columns + j] = si;
            }
            // The abort check runs once per output row. On a halt the function returns at once,
            // with the operands and the partly filled result still on the stack.
            if (pollAbort(ctx)) return kErrHalted;
        }
        return 0;
    };
    // Two complex operands need the cross terms and go through one complex pass. Otherwise at most
    // one imaginary block exists, and by linearity the real and imaginary outputs are two
    // independent real passes, each filling its whole block.
    if (a.im != nullptr && b.im != nullptr) {
        if (int rc = pass(a.re, a.im, b.re, b.im, outRe, outIm)) return rc;
    } else {
        if (int rc = pass(a.re, nullptr, b.re, nullptr, outRe, nullptr)) return rc;
        if (b.im != nullptr) {
            if (int rc = pass(a.re, nullptr, b.im, nullptr, outIm, nullptr)) return rc;
        } else if (a.im != nullptr) {
            if (int rc = pass(a.im, nullptr, b.re, nullptr, outIm, nullptr)) return rc;
        }
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// Divides polynomial b, at depth 1, by a, on top. The division runs inside b's own data: quotient
// coefficients replace the leading entries while the tail turns into the remainder, and both are
// copied out afterwards. For b = [1 3 5 3] and a = [1 1] the data end as [1 2 3 0], so the
// quotient is [1 2 3] and the remainder is 0.
int deconv(EngineContext* ctx, int64_t nargout) {
    Matrix b;
    Matrix a;
    if (readMatrix(ctx, 1, &b) != 0 || readMatrix(ctx, 0, &a) != 0) return kErrWrongType47;
    const bool bVector = b.rows <= 1 || b.columns <= 1;
    const bool aVector = a.count() > 0 && (a.rows == 1 || a.columns == 1);
    if (!bVector || !aVector) return kErrIncompSize;
    const int64_t nb = b.count();
    const int64_t na = a.count();
    // The orientation of the results follows the dividend; the divisor may be a row or a column.
    const bool column = b.columns == 1 && b.rows > 1;

    if (a.im != nullptr && b.im == nullptr && nb > 0) {
        // Widen the dividend in place: a's data move up by nb words and the
        // gap becomes the dividend's zero imaginary block.
        if (!dataRoom(ctx, nb)) return kErrDataOverflow;
        // A complex divisor makes the working values complex, so b needs an imaginary block
        // directly behind its real one, where a's data now begin. The move has to come before the
        // clearing or a would be lost. The descriptor and dataTop then account for the nb added
        // words, and both views are read again because their pointers are out of date.
        Word* bDescriptor = descriptorAt(ctx, 1);
        const int64_t aWords = descriptorAt(ctx, 0)[1];
        Word* aData = valueData(ctx, 0);
        std::memmove(aData + nb, aData, size_t(aWords) * 8);
        std::memset(aData, 0, size_t(nb) * 8);
        bDescriptor[0] |= kFlagComplex;
        bDescriptor[1] += nb;
        ctx->dataTop += nb;
        if (readMatrix(ctx, 1, &b) != 0 || readMatrix(ctx, 0, &a) != 0) return kErrWrongType47;
    }
    const bool complex = b.im != nullptr || a.im != nullptr;

    // Long division in the dividend: w[i] becomes q[i].
    double* wr = b.re;
    double* wi = b.im;
    const double ar0 = a.re[0];
    const double ai0 = a.im ? a.im[0] : 0.0;
    // Each step needs na entries from i onwards. When the divisor is longer than the dividend the
    // loop never runs and b keeps its values.
    for (int64_t i = 0; i + na <= nb; ++i) {
        double qr = 0;
        double qi = 0;
        if (a.im != nullptr) {
            // Complex division by the leading coefficient: multiply by its conjugate, then divide
            // by its squared magnitude.
            const double m = ar0 * ar0 + ai0 * ai0;
            qr = (wr[i] * ar0 + wi[i] * ai0) / m;
            qi = (wi[i] * ar0 - wr[i] * ai0) / m;
        } else {
            qr = wr[i] / ar0;
            if (wi) qi = wi[i] / ar0;
        }
        wr[i] = qr;
        if (wi) wi[i] = qi;
        // Starts at 1 because entry i already holds the quotient coefficient; subtracting the
        // leading term would overwrite it.
        for (int64_t t = 1; t < na; ++t) {
            if (a.im != nullptr) {
                wr[i + t] -= qr * a.re[t] - qi * a.im[t];
                wi[i + t] -= qr * a.im[t] + qi * a.re[t];
            } else {
                wr[i + t] -= qr * a.re[t];
                if (wi) wi[i + t] -= qi * a.re[t];
            }
        }
    }

    const int64_t quotient = nb - na + 1 > 0 ? nb - na + 1 : 0;
    // Captures the dividend's orientation and requests an imaginary block only for complex
    // results, so im stays null for real ones. A count of zero or less pushes the empty matrix.
    auto pushVector = [&](int64_t n, double** re, double** im) {
        if (n <= 0) return pushEmptyMatrix(ctx);
        return pushNewMatrix(ctx, column ? n : 1, column ? 1 : n, re, complex ? im : nullptr);
    };
    int results = 1;
    if (nargout >= 2) {
        // The remainder: the last na - 1 coefficients of the dividend. When
        // the divisor is longer than the dividend by more than one, the
        // dividend is the remainder, padded with leading zeros.
        const int64_t n = na - 1;
        double* re = nullptr;
        double* im = nullptr;
        // The remainder is pushed before the quotient, so the quotient ends up on top as the first
        // output.
        if (int rc = pushVector(n, &re, &im)) return rc;
        for (int64_t k = 0; k < n; ++k) {
            // With nb = 2 and na = 5 there are n = 4 values with sources -2, -1, 0 and 1: two
            // zeros, then the untouched dividend.
            const int64_t source = nb - n + k;  // may be negative: a leading zero
            re[k] = source >= 0 ? wr[source] : 0.0;
            if (complex) im[k] = (source >= 0 && wi) ? wi[source] : 0.0;
        }
        results = 2;
    }
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushVector(quotient, &re, &im)) return rc;
    for (int64_t k = 0; k < quotient; ++k) {
        re[k] = wr[k];
        if (complex) im[k] = wi ? wi[k] : 0.0;
    }
    dropValues(ctx, results, 2);
    return 0;
}

// Runs y = filter(b, a, x, zi, dim) on every line of x along one dimension. The steps depend on
// each other: scale the coefficients, take dim off the stack, split x into signals, settle on a
// state matrix on top, push y, then run the recursion. The state is updated in place and becomes
// the second output.
int filter(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 3) return kErrTooFewArgin;
    if (nargin > 5) return kErrTooManyArgin;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    // b, a, zi and dim become doubles; x stays as it is.
    for (int64_t depth = 0; depth < nargin; ++depth) {
        // The last pushed argument is at depth 0, so x, the third, is at nargin - 3. It is left
        // out of the conversion so that a single-precision x can give a single-precision result.
        if (depth == nargin - 3) continue;
        if (int rc = convertToFloat(ctx, depth, 0, nullptr)) return rc;
    }
    const int64_t xDepth = nargin - 3;
    {
        int64_t ndims = 0;
        bool isFloat = getDoubleArray(ctx, xDepth, &ndims, nullptr, nullptr, nullptr, nullptr) == 0 ||
                       getSingleArray(ctx, xDepth, &ndims, nullptr, nullptr, nullptr, nullptr) == 0;
        if (!isFloat) return kErrWrongType;
    }
    Matrix b;
    Matrix a;
    if (readMatrix(ctx, nargin - 1, &b) != 0 || readMatrix(ctx, nargin - 2, &a) != 0) {
        return kErrNonScalarArg;
    }
    // Requires non-empty row vectors: readMatrix reports 0 rows for an empty one, so this test
    // also guarantees that b.re[0] and a.re[0] exist.
    if (b.rows != 1 || a.rows != 1) return kErrNonScalarArg;
    const int64_t nb = b.columns;
    const int64_t na = a.columns;
    // Number of delay values per signal. It is 0 when b and a are both scalars, and the loops
    // below test L before reading the state.
    const int64_t L = (nb > na ? nb : na) - 1;

    // Normalisation by a(1).
    if (!(a.re[0] == 1.0 && (a.im == nullptr || a.im[0] == 0.0))) {
        if (a.im != nullptr) {
            if (b.im == nullptr) {
                // A complex a(1) makes b complex, and b needs room for that. Only the top value
                // can be widened, so b is rolled up from the bottom of the arguments, widened and
                // rolled back; the two rolls add up to nargin, a full turn. The views are read
                // again because the data have moved.
                rollValues(ctx, nargin, 1);
                if (int rc = makeTopComplex(ctx, nullptr)) return rc;
                rollValues(ctx, nargin, nargin - 1);
                if (readMatrix(ctx, nargin - 1, &b) != 0 || readMatrix(ctx, nargin - 2, &a) != 0) {
                    return kErrNonScalarArg;
                }
            }
            const double m = a.re[0] * a.re[0] + a.im[0] * a.im[0];
            const double hr = a.re[0] / m;   // 1 / a(1) = conj(a(1)) / |a(1)|^2
            const double hi = -a.im[0] / m;
            auto scale = [&](double* re, double* im, int64_t k) {
                // Both parts are computed before either is stored, as each needs the old re[k] and
                // im[k].
                const double r = re[k] * hr - im[k] * hi;
                const double i = re[k] * hi + im[k] * hr;
                re[k] = r;
                im[k] = i;
            };
            for (int64_t k = 1; k < na; ++k) scale(a.re, a.im, k);
            for (int64_t k = 0; k < nb; ++k) scale(b.re, b.im, k);
            // Element 0 is left out of the scaling loop and set to exactly 1, free of rounding.
            a.re[0] = 1.0;
            a.im[0] = 0.0;
        } else {
            const double h = 1.0 / a.re[0];
            for (int64_t k = 0; k < na; ++k) a.re[k] *= h;
            for (int64_t k = 0; k < nb; ++k) {
                b.re[k] *= h;
                if (b.im) b.im[k] *= h;
            }
        }
    }

    // The dimension.
    int64_t dim = -1;
    bool dimBeyond = false;
    if (nargin == 5) {
        double* re = nullptr;
        double* im = nullptr;
        int64_t rows = 0;
        int64_t columns = 0;
        if (getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im) != 0 || im != nullptr) {
            return kErrWrongType;
        }
        if (rows * columns != 1 || columns != 1) return kErrNonScalarArg;
        const double v = re[0];
        // Written as a negated comparison so that NaN is rejected too.
        if (!(v >= 1.0) || !arith::isWholeNumber(v)) return kErrBadDim;
        // Tested before the cast, since a huge double would not fit an int64_t. A dimension this
        // large is beyond any that x can have and is handled as one of size 1.
        if (v > double(kMaxDims)) {
            dimBeyond = true;
        } else {
            dim = int64_t(v) - 1;
        }
        popValue(ctx);
    }
    int64_t ndims = 0;
    const int64_t* dimsPointer = nullptr;
    int64_t count = 0;
    // Popping dim moved x one place nearer to the top, hence the correction for five arguments.
    if (int rc = getDims(ctx, nargin - 3 - (nargin == 5 ? 1 : 0), &ndims, &dimsPointer, &count)) {
        return rc;
    }
    // From here the arguments are b, a, x and perhaps zi (on top).
    const int64_t args = nargin == 5 ? 4 : nargin;
    // Guards the fixed-size xDims array that is filled next.
    if (ndims > kMaxDims) return kErrWrongType;
    int64_t xDims[kMaxDims];
    for (int64_t i = 0; i < ndims; ++i) xDims[i] = dimsPointer[i];
    if (dim < 0 && !dimBeyond) {
        dim = 0;
        // Picks the first size above 1, so a 1x5 x runs along index 1 and a 0x3 x does too; with
        // no such size it stays at 0.
        for (int64_t k = 0; k < ndims; ++k) {
            if (xDims[k] > 1) {
                dim = k;
                break;
            }
        }
    }
    int64_t blocks = 1;
    // These defaults serve a dimension x does not have: every element is a signal of its own with
    // one sample.
    int64_t stride = count;
    int64_t length = 1;
    if (!dimBeyond && dim < ndims) splitDimension(ndims, xDims, dim, &blocks, &stride, &length);
    const int64_t signals = blocks * stride;

    // The state.
    const int64_t xAt = args - 3;  // depth of x with the arguments as they are
    bool complex = a.im != nullptr || b.im != nullptr;
    {
        double* xr = nullptr;
        double* xi = nullptr;
        float* sr = nullptr;
        float* si = nullptr;
        if (getDoubleArray(ctx, xAt, nullptr, nullptr, nullptr, &xr, &xi) != 0) {
            getSingleArray(ctx, xAt, nullptr, nullptr, nullptr, &sr, &si);
        }
        // One complex value among b, a, x or the state makes the whole run complex; the state is
        // added to this test once it has been read.
        complex = complex || xi != nullptr || si != nullptr;
    }
    bool haveState = false;
    if (args == 4) {
        Matrix z;
        if (readMatrix(ctx, 0, &z) != 0) return kErrWrongType;
        if (z.count() == 0) {
            popValue(ctx);
        } else {
            // The state has one row per delay and one column per signal. For a single signal a 1xL
            // row is accepted as well, because its elements lie in memory just like an Lx1 column
            // and the index i * M + s with M = 1 fits both.
            const bool fits = (z.rows == L && z.columns == signals) ||
                              (signals == 1 && z.rows == 1 && z.columns == L);
            if (!fits) return kErrIncompSize;
            if (complex && z.im == nullptr) {
                if (int rc = makeTopComplex(ctx, nullptr)) return rc;
            }
            haveState = true;
        }
    }
    if (!haveState) {
        // Covers both a missing and an empty zi. From here on the stack holds b, a, x and a state,
        // whatever the caller passed.
        if (int rc = pushZeroMatrix(ctx, L, signals, complex ? 1 : 0)) return rc;
    }
    Matrix z;
    if (readMatrix(ctx, 0, &z) != 0) return kErrWrongType;
    complex = complex || z.im != nullptr;

    // The output, shaped like x.
    bool single = false;
    {
        float* sr = nullptr;
        // x is at depth 1, below the state. Only the input and output are single; coefficients,
        // state and arithmetic stay double, and rounding happens when output stores a value.
        single = getSingleArray(ctx, 1, nullptr, nullptr, nullptr, &sr, nullptr) == 0;
    }
    void* yRe = nullptr;
    void* yIm = nullptr;
    if (single) {
        float* r = nullptr;
        float* i = nullptr;
        if (int rc = pushNewSingleArray(ctx, ndims, xDims, &r, complex ? &i : nullptr)) return rc;
        yRe = r;
        yIm = i;
    } else {
        double* r = nullptr;
        double* i = nullptr;
        if (int rc = pushNewArray(ctx, ndims, xDims, &r, complex ? &i : nullptr)) return rc;
        yRe = r;
        yIm = i;
    }
    // Stack: b, a, x, state, y.
    if (readMatrix(ctx, 4, &b) != 0 || readMatrix(ctx, 3, &a) != 0 || readMatrix(ctx, 1, &z) != 0) {
        return kErrWrongType;
    }
    double* xr = nullptr;
    double* xi = nullptr;
    float* fr = nullptr;
    float* fi = nullptr;
    if (single) {
        getSingleArray(ctx, 2, nullptr, nullptr, nullptr, &fr, &fi);
    } else {
        getDoubleArray(ctx, 2, nullptr, nullptr, nullptr, &xr, &xi);
    }
    auto input = [&](int64_t k, double* re, double* im) {
        if (single) {
            *re = double(fr[k]);
            *im = fi ? double(fi[k]) : 0.0;
        } else {
            *re = xr[k];
            *im = xi ? xi[k] : 0.0;
        }
    };
    auto output = [&](int64_t k, double re, double im) {
        if (single) {
            static_cast<float*>(yRe)[k] = arith::toSingle(re);
            if (yIm) static_cast<float*>(yIm)[k] = arith::toSingle(im);
        } else {
            static_cast<double*>(yRe)[k] = re;
            if (yIm) static_cast<double*>(yIm)[k] = im;
        }
    };
    const int64_t M = signals;
    for (int64_t o = 0; o < blocks; ++o) {
        for (int64_t offset = 0; offset < stride; ++offset) {
            const int64_t s = o * stride + offset;
            for (int64_t n = 0; n < length; ++n) {
                // With 2 blocks, stride 3 and length 4, the last sample (o = 1, offset = 2, n = 3)
                // is at 12 + 9 + 2 = 23 of 24 elements, and its signal number s is 5 of 6.
                const int64_t k = o * length * stride + n * stride + offset;
                double xre = 0;
                double xim = 0;
                input(k, &xre, &xim);
                if (!complex) {
                    const double yv = b.re[0] * xre + (L > 0 ? z.re[s] : 0.0);
                    // Transposed direct form: each delay takes the next delay's old value plus the
                    // input and output terms. Going upwards matters, since z[i + 1] must be read
                    // before it is replaced. For b = [1], a = [1 -0.5] and x = [1 0 0], y is 1,
                    // 0.5, 0.25 and the state ends at 0.125.
                    for (int64_t i = 0; i < L; ++i) {
                        double v = i + 1 < L ? z.re[(i + 1) * M + s] : 0.0;
                        // The shorter of b and a is treated as padded with zeros up to L + 1
                        // coefficients.
                        if (i + 1 < nb) v += b.re[i + 1] * xre;
                        if (i + 1 < na) v -= a.re[i + 1] * yv;
                        z.re[i * M + s] = v;
                    }
                    output(k, yv, 0.0);
                } else {
                    // Either coefficient vector may still be real in a complex run, so its missing
                    // part reads as 0. The state needs no such test, as it was given an imaginary
                    // block above.
                    auto bi = [&](int64_t t) { return b.im ? b.im[t] : 0.0; };
                    auto ai = [&](int64_t t) { return a.im ? a.im[t] : 0.0; };
                    const double yr = b.re[0] * xre - bi(0) * xim + (L > 0 ? z.re[s] : 0.0);
                    const double yi = b.re[0] * xim + bi(0) * xre + (L > 0 ? z.im[s] : 0.0);
                    for (int64_t i = 0; i < L; ++i) {
                        double vr = i + 1 < L ? z.re[(i + 1) * M + s] : 0.0;
                        double vi = i + 1 < L ? z.im[(i + 1) * M + s] : 0.0;
                        if (i + 1 < nb) {
                            vr += b.re[i + 1] * xre - bi(i + 1) * xim;
                            vi += b.re[i + 1] * xim + bi(i + 1) * xre;
                        }
                        if (i + 1 < na) {
                            vr -= a.re[i + 1] * yr - ai(i + 1) * yi;
                            vi -= a.re[i + 1] * yi + ai(i + 1) * yr;
                        }
                        z.re[i * M + s] = vr;
                        z.im[i * M + s] = vi;
                    }
                    output(k, yr, yi);
                }
            }
        }
    }
    // y is on top with the state right below it. Two outputs drop b, a and x from beneath both; a
    // single output drops the state as well.
    if (nargout >= 2) {
        dropValues(ctx, 2, 3);
    } else {
        dropValues(ctx, 1, 4);
    }
    return 0;
}

// Adds two coefficient matrices aligned at their ends, so that constant terms meet when the
// highest power comes first: [1 2 3] + [4 5] = [1 6 8]. The sum is formed inside an operand when
// that one can hold it, and in a new matrix otherwise.
int addpol(EngineContext* ctx) {
    Matrix x;
    Matrix y;
    if (readMatrix(ctx, 1, &x) != 0 || readMatrix(ctx, 0, &y) != 0) return kErrWrongType47;
    if (y.count() == 0) {
        popValue(ctx);
        return 0;
    }
    if (x.count() == 0) {
        dropValues(ctx, 1, 1);
        return 0;
    }
    // Adds `from` into `into`, aligned at their last row and column.
    auto addInto = [](const Matrix& from, Matrix& into) {
        // `into` must be at least as large as `from` in both directions, or these shifts would be
        // negative, and it must have an imaginary block if `from` has one.
        const int64_t dr = into.rows - from.rows;
        const int64_t dc = into.columns - from.columns;
        for (int64_t i = 0; i < from.rows; ++i) {
            for (int64_t j = 0; j < from.columns; ++j) {
                const int64_t p = (i + dr) * into.columns + j + dc;
                into.re[p] += from.re[i * from.columns + j];
                if (from.im) into.im[p] += from.im[i * from.columns + j];
            }
        }
    };
    // The in-place paths require both operands to be real or both complex, so addInto finds an
    // imaginary block wherever it needs one.
    const bool sameComplexity = (x.im == nullptr) == (y.im == nullptr);
    if (sameComplexity && x.rows <= y.rows && x.columns <= y.columns) {
        addInto(x, y);
        dropValues(ctx, 1, 1);
        return 0;
    }
    if (sameComplexity && y.rows <= x.rows && y.columns <= x.columns) {
        addInto(y, x);
        popValue(ctx);
        return 0;
    }
    const int64_t rows = x.rows > y.rows ? x.rows : y.rows;
    const int64_t columns = x.columns > y.columns ? x.columns : y.columns;
    const bool complex = x.im != nullptr || y.im != nullptr;
    // Reached when neither operand covers the other, or when just one is complex. A 1x3 and a 2x1
    // operand give a 2x3 result; it starts at zero because both operands are added into it.
    if (int rc = pushZeroMatrix(ctx, rows, columns, complex ? 1 : 0)) return rc;
    Matrix r;
    if (readMatrix(ctx, 0, &r) != 0) return kErrWrongType47;
    addInto(x, r);
    addInto(y, r);
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace zem
