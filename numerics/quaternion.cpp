// The quaternion class: constructor, queries, conversions, text, dump,
// indexing, array functions applied componentwise through the core
// routines, arithmetic, element functions and rotations.
//
// Every method reads its operands into plain arrays first (the value block
// may move as soon as anything is pushed), computes, drops its arguments and
// pushes its results. The class id is that of the row being called; it is
// kept in a local because the core routines called on the components may
// change the current class.

#include "numerics/quaternion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "builtins/core/concat.h"
#include "builtins/io/dump.h"
#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "compiler/opcodes.h"
#include "engine/assign.h"
#include "engine/index.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// Gives a numeric language a quaternion array type. On the value stack such an array is one opaque
// block: a header with the dims count, element count and header length, then the dims, then all w,
// all x, all y and all z as doubles. readQuat and pushQuat translate between that block and Quat.
// Functions that only move or add elements run a core routine once per component through
// componentwise, while arithmetic and element functions loop over single Quad values with the
// kernels near the end. The last argument is at depth 0, so argument i of nargin, counted from
// zero, is at nargin - 1 - i.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
// Compared with squared norms, not with lengths: a quaternion counts as zero once its length falls
// below 2^-26, about 1.5e-8.
constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// A quaternion array as four component arrays.
struct Quat {
    std::vector<int64_t> dims{1, 1};
    int64_t numel = 1;
    // The order w, x, y, z is relied on wherever k runs over the components. The vectors start
    // empty although dims and numel already describe one element, so at and set are valid only
    // once resize or readQuat has sized them.
    std::vector<double> c[4];

    Quad at(int64_t i) const {
        return {c[0][size_t(i)], c[1][size_t(i)], c[2][size_t(i)], c[3][size_t(i)]};
    }
    void set(int64_t i, const Quad& q) {
        c[0][size_t(i)] = q.w;
        c[1][size_t(i)] = q.x;
        c[2][size_t(i)] = q.y;
        c[3][size_t(i)] = q.z;
    }
    // n must be the product of d; that is not tested here but in pushQuat. Every component is
    // zeroed, and callers depend on it: the constructor and readOperand fill only the parts they
    // were given and leave the rest at 0.
    void resize(const std::vector<int64_t>& d, int64_t n) {
        dims = d;
        numel = n;
        for (auto& v : c) v.assign(size_t(n), 0.0);
    }
};

// A double array with its dims.
struct Arr {
    std::vector<int64_t> dims;
    int64_t numel = 0;
    std::vector<double> re;
    std::vector<double> im;  // empty when real
};

// Trailing dims of 1 beyond the second go; fewer than two dims are padded.
std::vector<int64_t> normalDims(std::vector<int64_t> d) {
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    while (d.size() < 2) d.push_back(1);
    // Examples: {2, 3, 1, 1} becomes {2, 3}, {4, 1, 1} becomes {4, 1} and {5} becomes {5, 1}. A 1
    // that is followed by a larger dim, as in {2, 1, 3}, stays.
    return d;
}

// Multiplies the dims and answers false for a negative dim or a product beyond int64. The limit is
// divided by v before multiplying, because a signed overflow could not be detected afterwards; v =
// 0 is let through first to avoid dividing by it. On failure the output is not written.
bool productOf(const std::vector<int64_t>& d, int64_t* out) {
    int64_t n = 1;
    for (int64_t v : d) {
        if (v < 0) return false;
        if (v != 0 && n > std::numeric_limits<int64_t>::max() / v) return false;
        n *= v;
    }
    *out = n;
    return true;
}

// The kind flag is tested first, and the class word d[2] is compared only for a typed value, so a
// typed value of another class answers false as well.
bool isQuaternionAt(EngineContext* ctx, int64_t depth, int64_t cls) {
    const Word* d = descriptorAt(ctx, depth);
    return (d[0] & kKindFlagMask) == kFlagTyped && d[2] == cls;
}

// getQuaternionParts: the quaternion at depth (46 for anything else).
int readQuat(EngineContext* ctx, int64_t depth, int64_t cls, Quat* q) {
    if (!isQuaternionAt(ctx, depth, cls)) return kErrWrongType;
    const Word* d = descriptorAt(ctx, depth);
    const Word* p = valueData(ctx, depth);
    const int64_t words = d[1];
    // The three header words must exist before p[0] to p[2] may be read.
    if (words < 3) return kErrWrongType;
    const int64_t ndims = p[0];
    const int64_t numel = p[1];
    const int64_t h = p[2];
    // The space left is divided by 4 rather than numel multiplied by 4, so a huge count cannot
    // overflow the test. Example: a 2x3 array has ndims 2, h 5 and numel 6, and so needs 5 + 4 * 6
    // = 29 words.
    if (ndims < 2 || h != ndims + 3 || numel < 0 || numel > (words - h) / 4) return kErrWrongType;
    q->dims.assign(p + 3, p + 3 + ndims);
    q->numel = numel;
    const double* comp = reinterpret_cast<const double*>(p + h);
    // Component k starts k * numel doubles after the header; the parts are stored one after
    // another, not interleaved by element.
    for (int k = 0; k < 4; ++k) q->c[k].assign(comp + k * numel, comp + (k + 1) * numel);
    return 0;
}

// A double array (matrix or N-D, real or complex) at depth.
int readArr(EngineContext* ctx, int64_t depth, Arr* a) {
    int64_t nd = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleArray(ctx, depth, &nd, &dims, &count, &re, &im) != 0) return kErrWrongType;
    a->dims.assign(dims, dims + nd);
    a->dims = normalDims(a->dims);
    a->numel = count;
    a->re.assign(re, re + count);
    if (im) {
        a->im.assign(im, im + count);
    } else {
        a->im.clear();
    }
    return 0;
}

// A quaternion, or a double array taken as its real part with zero vector
// parts; 46 for anything else.
int readOperand(EngineContext* ctx, int64_t depth, int64_t cls, Quat* q, bool* isDouble) {
    // The class test comes first so that a quaternion whose header is refused reports readQuat's
    // error and is not tried as a double array.
    if (isQuaternionAt(ctx, depth, cls)) {
        *isDouble = false;
        return readQuat(ctx, depth, cls, q);
    }
    Arr a;
    if (readArr(ctx, depth, &a) != 0) return kErrWrongType;
    *isDouble = true;
    // resize sets all four parts to zero, then the real part replaces w; x, y and z stay 0, which
    // lets later code treat a double like any other quaternion.
    q->resize(a.dims, a.numel);
    q->c[0] = a.re;
    return 0;
}

// pushNewQuaternion with the components filled.
int pushQuat(EngineContext* ctx, int64_t cls, const Quat& q) {
    const std::vector<int64_t> dims = normalDims(q.dims);
    int64_t numel = 0;
    // The block is sized from numel while readers go by the dims, so the two must agree before
    // anything is pushed.
    if (!productOf(dims, &numel) || numel != q.numel) return kErrDataOverflow;
    const int64_t ndims = int64_t(dims.size());
    const int64_t h = ndims + 3;
    // Keeps both 4 * numel + h and the later words * 8 within int64: numel is at most (max / 8 -
    // h) / 4, hence words is at most max / 8.
    if (numel > (std::numeric_limits<int64_t>::max() / 8 - h) / 4) return kErrDataOverflow;
    const int64_t words = h + 4 * numel;
    // Tested before the push, so a lack of room is reported as kErrDataOverflow. One element takes
    // 5 + 4 = 9 words, or 72 bytes.
    if (words > freeDataWords(ctx)) return kErrDataOverflow;
    void* payload = nullptr;
    if (int rc = pushOpaqueValue(ctx, cls, words * 8, &payload)) return rc;
    Word* p = static_cast<Word*>(payload);
    p[0] = ndims;
    p[1] = numel;
    p[2] = h;
    std::copy(dims.begin(), dims.end(), p + 3);
    double* comp = reinterpret_cast<double*>(p + h);
    for (int k = 0; k < 4; ++k) {
        // The guard matters for empty arrays, whose vector may give a null data pointer that
        // memcpy must not receive even for zero bytes.
        if (numel > 0) std::memcpy(comp + k * numel, q.c[k].data(), size_t(numel) * sizeof(double));
    }
    return 0;
}

int pushReal(EngineContext* ctx, const std::vector<int64_t>& dims, const std::vector<double>& v) {
    const std::vector<int64_t> d = normalDims(dims);
    double* re = nullptr;
    if (int rc = pushNewArray(ctx, int64_t(d.size()), d.data(), &re, nullptr)) return rc;
    // The length copied is that of v, not the product of the dims, so callers must pass exactly as
    // many values as the dims hold.
    if (!v.empty()) std::memcpy(re, v.data(), v.size() * sizeof(double));
    return 0;
}

int pushLogical(EngineContext* ctx, const std::vector<int64_t>& dims, const std::vector<uint8_t>& v) {
    const std::vector<int64_t> d = normalDims(dims);
    uint8_t* bytes = nullptr;
    if (int rc = pushLogicalArray(ctx, int64_t(d.size()), d.data(), &bytes)) return rc;
    if (!v.empty()) std::memcpy(bytes, v.data(), v.size());
    return 0;
}

// An imaginary part is requested only when a.im has values; otherwise im stays null and the second
// copy is skipped. numel must match both vectors and the dims.
int pushArr(EngineContext* ctx, const Arr& a) {
    const std::vector<int64_t> d = normalDims(a.dims);
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushNewArray(ctx, int64_t(d.size()), d.data(), &re, a.im.empty() ? nullptr : &im)) {
        return rc;
    }
    if (a.numel > 0) {
        std::memcpy(re, a.re.data(), size_t(a.numel) * sizeof(double));
        if (im) std::memcpy(im, a.im.data(), size_t(a.numel) * sizeof(double));
    }
    return 0;
}

// Replaces the nargin arguments by one quaternion.
int finishQuat(EngineContext* ctx, int64_t nargin, int64_t cls, const Quat& q) {
    // The drop comes first, so q must be the caller's own copy and must not point into an
    // argument. If the push then fails, the arguments are already gone.
    dropValues(ctx, 0, nargin);
    return pushQuat(ctx, cls, q);
}

// Squared length, without the root: qnorm answers it as it stands, abs takes the root, and the
// near-zero tests compare it with kEps.
double norm2(const Quad& q) { return q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z; }

Quad scale(const Quad& q, double s) { return {q.w * s, q.x * s, q.y * s, q.z * s}; }

// ---------------------------------------------------------------------------
// Constructor and class test

bool sameDims(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    // Compares normalized dims, so {3, 1, 1} equals {3, 1}, but {1, 3} does not.
    return normalDims(a) == normalDims(b);
}

// Builds a quaternion from what the arguments supply: none gives one zero element, one gives w
// (and x from an imaginary part), two give w and a vector array, three give x, y, z, and four give
// w, x, y, z. All arguments are copied into args before finishQuat drops them.
int constructBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (nargin == 0) {
        q.resize({1, 1}, 1);
        return pushQuat(ctx, cls, q);
    }
    // A quaternion is its own result: it stays on the stack and nothing is pushed.
    if (nargin == 1 && isQuaternionAt(ctx, 0, cls)) return 0;
    if (int rc = checkArgSignature(ctx, nargin, "[AAAA")) return rc;
    std::vector<Arr> args(static_cast<size_t>(nargin));
    for (int64_t i = 0; i < nargin; ++i) {
        if (readArr(ctx, nargin - 1 - i, &args[size_t(i)]) != 0) return kErrWrongType47;
    }
    if (nargin == 1) {
        const Arr& a = args[0];
        q.resize(a.dims, a.numel);
        q.c[0] = a.re;
        // A complex number a + bi becomes (a, b, 0, 0), its imaginary part taken as the i part.
        if (!a.im.empty()) q.c[1] = a.im;
        return finishQuat(ctx, nargin, cls, q);
    }
    if (nargin == 2) {
        const Arr& w = args[0];
        const Arr& v = args[1];
        q.resize(w.dims, w.numel);
        q.c[0] = w.re;
        // Here v has the dims of w plus a last one of 3. For w of 2x4 and v of 2x4x3, slice k
        // holds 8 values starting at 8 * k: first all x, then all y, then all z.
        if (v.dims.size() == w.dims.size() + 1) {
            if (v.dims.back() != 3) return kErrBadSize;
            if (!std::equal(w.dims.begin(), w.dims.end(), v.dims.begin())) return kErrIncompSize;
            for (int k = 0; k < 3; ++k) {
                std::copy_n(v.re.begin() + std::ptrdiff_t(k * w.numel), w.numel, q.c[k + 1].begin());
            }
            return finishQuat(ctx, nargin, cls, q);
        }
        if (v.dims.size() != 2 || w.dims.size() != 2) return kErrIncompSize;
        const int64_t wr = w.dims[0];
        const int64_t wc = w.dims[1];
        const int64_t vr = v.dims[0];
        const int64_t vc = v.dims[1];
        if (wc > 1) return kErrIncompSize;
        // With w a column of n elements, v must be n x 3; a single w takes a 1x3 row or a 3x1
        // column. The count test alone would also let through shapes whose rows do not match the
        // elements of w.
        if (v.numel != 3 * w.numel || (vr != wr && wr != 1)) return kErrIncompSize;
        for (int64_t r = 0; r < w.numel; ++r) {
            for (int k = 0; k < 3; ++k) {
                // Three columns: row r holds (x, y, z) of element r; else column r.
                const int64_t at = vc == 3 ? r * 3 + k : k * vc + r;
                // Matrices are stored row by row. For w of 2x1 and v of 2x3, the y part (k = 1) of
                // element 1 is at 1 * 3 + 1 = 4. For a 3x1 column vc is 1 and r is 0, so the index
                // is simply k.
                q.c[k + 1][size_t(r)] = v.re[size_t(at)];
            }
        }
        return finishQuat(ctx, nargin, cls, q);
    }
    for (int64_t i = 1; i < nargin; ++i) {
        if (!sameDims(args[size_t(i)].dims, args[0].dims)) return kErrIncompSize;
    }
    q.resize(args[0].dims, args[0].numel);
    // With three arguments the first lands in c[1], and w keeps the zero from resize; with four
    // the first lands in c[0].
    const int first = nargin == 3 ? 1 : 0;
    for (int64_t i = 0; i < nargin; ++i) q.c[first + i] = args[size_t(i)].re;
    return finishQuat(ctx, nargin, cls, q);
}

int isquaternionBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    const bool yes = isQuaternionAt(ctx, 0, ctx->currentClassId);
    dropValues(ctx, 0, nargin);
    return pushLogicalScalar(ctx, yes ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Text, conversion and queries

void appendNumber(EngineContext* ctx, std::string* out, double x, bool sign) {
    char buffer[96];
    int64_t length = 0;
    formatDouble(buffer, &length, x, ctx->displayDigits, ctx->displayFormat, 0, 1, 0,
                 sign ? 1 : 0, 0, 0, 0, int64_t(sizeof buffer));
    out->append(buffer, size_t(length));
}

// Empty arrays get fixed words and larger ones their dims, as in "2x3 quaternion array". A single
// element is written term by term without its zero parts, so the components (1, 0, -2, 3) read
// 1-2j+3k, and the zero quaternion reads 0.
std::string quaternionText(EngineContext* ctx, const Quat& q) {
    std::string s;
    if (q.numel == 0) return "empty quaternion array";
    if (q.numel > 1) {
        for (size_t i = 0; i < q.dims.size(); ++i) {
            if (i > 0) s += 'x';
            s += std::to_string(q.dims[i]);
        }
        return s + " quaternion array";
    }
    const double v[4] = {q.c[0][0], q.c[1][0], q.c[2][0], q.c[3][0]};
    const bool allZero = v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
    static const char letters[4] = {0, 'i', 'j', 'k'};
    for (int k = 0; k < 4; ++k) {
        // A NaN counts as non-zero; w stands alone for the zero quaternion.
        if (v[k] == 0 && !(k == 0 && allZero)) continue;
        // formatDouble writes no sign for NaN; a later term still needs one.
        if (!s.empty() && std::isnan(v[k])) s += '+';
        appendNumber(ctx, &s, v[k], !s.empty());
        if (letters[k]) s += letters[k];
    }
    return s;
}

// q2str (one output) and disp (none).
int textBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Quat q;
    // Both names report 47 for an argument that cannot be read, whatever code readQuat gave.
    if (readQuat(ctx, 0, ctx->currentClassId, &q) != 0) return kErrWrongType47;
    const std::string s = quaternionText(ctx, q);
    dropValues(ctx, 0, nargin);
    if (nargout >= 1) return pushCString(ctx, int64_t(s.size()), s.c_str());
    if (int rc = writeToFd(ctx, 1, s.data(), int64_t(s.size()))) return rc;
    return writeNewlineToFd(ctx, 1);
}

// double(q), and the vector part of subsref ".v" (first = 1, three parts).
int componentsArray(const Quat& q, int first, Arr* out) {
    // An array of more than two dims gets one dim appended below, so at most 15 are accepted and
    // the result has 16 at most.
    if (q.dims.size() > 15) return kErrObjTooLarge;
    const int parts = 4 - first;
    // Three shapes come out. With four parts, a single element gives a 4x1 column, a column of n
    // gives n x 4, and any other shape gets a last dim of 4, so 2x3 becomes 2x3x4. With first = 1
    // the 4 is a 3.
    if (q.numel == 1) {
        out->dims = {parts, 1};
    } else if (q.dims.size() == 2 && q.dims[1] == 1) {
        out->dims = {q.dims[0], parts};
    } else {
        out->dims = q.dims;
        out->dims.push_back(parts);
    }
    out->numel = q.numel * parts;
    out->re.assign(size_t(out->numel), 0.0);
    out->im.clear();
    const bool rows = q.numel == 1 || (q.dims.size() == 2 && q.dims[1] == 1);
    for (int64_t e = 0; e < q.numel; ++e) {
        for (int k = 0; k < parts; ++k) {
            // Rows [w x y z] per element, or slices (..., k) of the array.
            const int64_t at = rows ? e * parts + k : k * q.numel + e;
            // For a 2x1 array with four parts, y (k = 2) of element 1 goes to 1 * 4 + 2 = 6,
            // inside row 1. For a 2x3 array it goes to 2 * 6 + 1 = 13, inside slice 2.
            out->re[size_t(at)] = q.c[first + k][size_t(e)];
        }
    }
    return 0;
}

int doubleBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Quat q;
    if (int rc = readQuat(ctx, 0, ctx->currentClassId, &q)) return rc;
    Arr a;
    if (int rc = componentsArray(q, 0, &a)) return rc;
    dropValues(ctx, 0, nargin);
    return pushArr(ctx, a);
}

// One handler for five queries, chosen by the data letter; size has data 0 and falls out of the
// switch to the code below it. The quaternion is read at nargin - 1 because size may have a
// dimension argument above it.
int queryBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (int rc = readQuat(ctx, nargin - 1, cls, &q)) return rc;
    const int64_t nd = int64_t(q.dims.size());
    switch (data) {
        case 'l': {
            // The largest dim, even when the array is empty: a 0x5 array answers 5.
            const int64_t largest = *std::max_element(q.dims.begin(), q.dims.end());
            dropValues(ctx, 0, nargin);
            return pushRealScalar(ctx, double(largest));
        }
        case 'd':
            dropValues(ctx, 0, nargin);
            return pushRealScalar(ctx, double(nd));
        case 'e':
            dropValues(ctx, 0, nargin);
            return pushRealScalar(ctx, double(q.numel));
        case 'i':
            dropValues(ctx, 0, nargin);
            return pushLogicalScalar(ctx, q.numel == 0 ? 1 : 0);
        default:
            break;
    }
    // size
    if (nargin == 2) {
        int64_t d = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &d)) return rc;
        if (d < 1) return kErrBadDim;
        // A dimension past the last is 1, or 0 when the first dim is 0. So for 2x3, size(q, 3) is
        // 1, and for 0x3 it is 0.
        const double v = d <= nd ? double(q.dims[size_t(d - 1)]) : (q.dims[0] > 0 ? 1.0 : 0.0);
        dropValues(ctx, 0, nargin);
        return pushRealScalar(ctx, v);
    }
    dropValues(ctx, 0, nargin);
    if (nargout >= 2) {
        // Outputs are pushed last to first so that the first one, the row count, ends on top.
        if (int rc = pushRealScalar(ctx, double(q.dims[1]))) return rc;
        return pushRealScalar(ctx, double(q.dims[0]));
    }
    std::vector<double> row(q.dims.begin(), q.dims.end());
    return pushReal(ctx, {1, nd}, row);
}

// beginning(q, k, n) and end(q, k, n).
int boundBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    Quat q;
    if (int rc = readQuat(ctx, 2, ctx->currentClassId, &q)) return rc;
    int64_t k = 0;
    int64_t n = 0;
    if (int rc = getIntegerScalar(ctx, 1, 0, &k)) return rc;
    if (int rc = getIntegerScalar(ctx, 0, 0, &n)) return rc;
    double v = 1.0;
    if (data == 'e') {
        if (n == 1) {
            v = double(q.numel);
        } else if (k < 1) {
            return kErrBadDim;
        } else if (k <= int64_t(q.dims.size())) {
            v = double(q.dims[size_t(k - 1)]);
        } else {
            v = q.numel > 0 ? 1.0 : 0.0;
        }
    }
    dropValues(ctx, 0, nargin);
    return pushRealScalar(ctx, v);
}

// ---------------------------------------------------------------------------
// Dump

// The dump hook: (context, byte area, capacity, out count, data word); the
// object is on top and stays there (the dumper removes it).
int dumpHook(EngineContext* ctx, void* area, int64_t capacity, int64_t* count, intptr_t) {
    Quat q;
    if (int rc = readQuat(ctx, 0, ctx->currentClassId, &q)) return rc;
    // One element is written as quaternion(w,x,y,z). Any other count is written as four rows
    // wrapped in a reshape with the true dims, because a plain row would lose the shape; an empty
    // array needs this too, as its parts are dumped as 0x0.
    std::string text = q.numel == 1 ? "quaternion(" : "reshape(quaternion(";
    // Each component as a row of doubles, written by the exact rule so
    // that the dump reads back as the same value.
    std::vector<uint16_t> buffer;
    for (int k = 0; k < 4; ++k) {
        // The buffer grows with the element count, and its size is handed to dumpArray as the
        // limit; an error from there ends the dump before the output area is touched.
        const int64_t units = 64 + 26 * q.numel;
        buffer.assign(size_t(units), 0);
        int64_t position = 0;
        if (int rc = dumpArray(ctx, buffer.data(), units, &position, -1, nullptr, 0,
                               q.c[k].data(), nullptr, q.numel == 0 ? 0 : 1, q.numel, 1, 0, 0, 0,
                               0, 0, 1, kDumpExact)) {
            return rc;
        }
        if (k > 0) text += ',';
        for (int64_t i = 0; i < position; ++i) text += char(buffer[size_t(i)] & 0x7F);
    }
    text += ')';
    if (q.numel != 1) {
        text += ",[";
        for (size_t i = 0; i < q.dims.size(); ++i) {
            if (i > 0) text += ',';
            text += std::to_string(q.dims[i]);
        }
        text += "])";
    }
    // Tested on the finished text, so area is either filled completely or not written at all, and
    // count is set only on success.
    if (int64_t(text.size()) > capacity) return kErrDataOverflow;
    std::memcpy(area, text.data(), text.size());
    *count = int64_t(text.size());
    return 0;
}

// ---------------------------------------------------------------------------
// Core routines applied to the components

// Calls the inline builtin `name` on the top nargin values.
int callCore(EngineContext* ctx, const char* name, int64_t nargin, int64_t nargout) {
    // The name is looked up in the inline table and its opcode in the handler table. A miss in
    // either gives kErrIllegal instead of a call through a null pointer.
    const InlineBuiltinRecord* r = findInlineBuiltin(name, int64_t(std::strlen(name)));
    if (r == nullptr) return kErrIllegal;
    const InlineOpFn fn = inlineOpHandler(r->opcode);
    if (fn == nullptr) return kErrIllegal;
    return fn(ctx, r->opcode, nargin, nargout);
}

// Reads the four results on top (w deepest) into q; they must agree in dims.
int gatherComponents(EngineContext* ctx, Quat* q) {
    Arr parts[4];
    for (int k = 0; k < 4; ++k) {
        // Component 0 was pushed first and so is deepest, at depth 3, with component 3 at depth 0.
        // All four are copied before the drop, after which the original arguments are on top
        // again, as finishQuat needs.
        if (readArr(ctx, 3 - k, &parts[k]) != 0) return kErrWrongType;
    }
    for (int k = 1; k < 4; ++k) {
        if (!sameDims(parts[k].dims, parts[0].dims)) return kErrIncompSize;
    }
    q->resize(parts[0].dims, parts[0].numel);
    for (int k = 0; k < 4; ++k) q->c[k] = parts[k].re;
    dropValues(ctx, 0, 4);
    return 0;
}

// Pushes component k of q as a double array.
int pushComponent(EngineContext* ctx, const Quat& q, int k) { return pushReal(ctx, q.dims, q.c[k]); }

// The core routines report a wrong type as 47; a quaternion's is 46.
int asWrongType(int rc) { return rc == kErrWrongType47 ? kErrWrongType : rc; }

// Applies a core routine to each component: `step` leaves component k's
// result on top; the four results, read back, make the quaternion answered
// (after `adjust`, when given, has changed them).
template <class Step>
int componentwise(EngineContext* ctx, int64_t nargin, int64_t cls, Step step,
                  void (*adjust)(Quat&) = nullptr) {
    // When step k starts, k earlier results lie above the arguments, so every depth a step uses
    // must be raised by k, and by one more for each value it has pushed itself. Each step must
    // leave exactly one value behind, or gatherComponents would read the wrong ones.
    for (int k = 0; k < 4; ++k) {
        if (int rc = step(k)) return rc;
    }
    Quat r;
    if (int rc = gatherComponents(ctx, &r)) return rc;
    if (adjust != nullptr) adjust(r);
    return finishQuat(ctx, nargin, cls, r);
}

// flipdim, permute, repmat, ...: the quaternion is argument 1; for each
// component the other arguments are copied and the core routine applied.
int arrayFunctionBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (int rc = readQuat(ctx, nargin - 1, cls, &q)) return rc;
    const char* name = nullptr;
    // Sum, cumsum, diff and mean may run on each part separately because quaternions add part by
    // part; the others only move elements, which takes all four parts the same way.
    switch (data) {
        case '9': name = "rot90"; break;
        case 'F': name = "flipdim"; break;
        case 'g': name = "fliplr"; break;
        case 'f': name = "flipud"; break;
        case 'P': name = "ipermute"; break;
        case 'p': name = "permute"; break;
        case 'R': name = "repmat"; break;
        case 't': case 'T': name = "transpose"; break;
        case 'U': name = "cumsum"; break;
        case 'd': name = "diff"; break;
        case 'u': name = "sum"; break;
        case 'm': name = "mean"; break;
        case 'r': name = "reshape"; break;
        case 's': name = "squeeze"; break;
        default: return kErrIllegal;
    }
    const int64_t extra = nargin - 1;
    // The conjugate transpose negates the vector part.
    auto conjugate = [](Quat& r) {
        // Starts at 1 so that w keeps its sign. Only 'T' passes this on; the plus sign before the
        // lambda turns it into a function pointer, which the conditional needs to share a type
        // with nullptr.
        for (int k = 1; k < 4; ++k) {
            for (double& v : r.c[k]) v = -v;
        }
    };
    return componentwise(ctx, nargin, cls, [&](int k) {
        if (int rc = pushComponent(ctx, q, k)) return rc;
        // The extra arguments lie below the components pushed so far.
        if (extra > 0) {
            // Example for permute(q, p) at k = 2: the component just pushed is at 0, two results
            // are at 1 and 2, and p is at 3 = 1 + k. The copies land above the component, which
            // gives the core routine its arguments in the usual order.
            if (int rc = duplicateValues(ctx, 1 + k, extra)) return rc;
        }
        return asWrongType(callCore(ctx, name, nargin, 1));
    }, data == 'T' ? +conjugate : nullptr);
}

// horzcat ('h'), vertcat ('v') and cat ('c', the dimension first).
int concatBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    // For cat the dimension is the deepest argument, so count excludes it and the operands take up
    // depths count - 1 down to 0.
    const int64_t first = data == 'c' ? 1 : 0;
    const int64_t count = nargin - first;
    std::vector<Quat> parts(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        bool isDouble = false;
        if (int rc = readOperand(ctx, count - 1 - i, cls, &parts[size_t(i)], &isDouble)) return rc;
    }
    // The core concatenation: along dimension 2, 1, or the one given first.
    const int64_t along = data == 'h' ? 2 : data == 'v' ? 1 : -1;
    return componentwise(ctx, nargin, cls, [&](int k) {
        if (first) {
            // The dimension lies below the operands and the components pushed.
            if (int rc = duplicateValues(ctx, count + k, 1)) return rc;
        }
        for (const Quat& p : parts) {
            // A double operand supplies its values for k = 0 and zeros of the same dims for the
            // other parts, so all four results get equal dims.
            if (int rc = pushComponent(ctx, p, k)) return rc;
        }
        return asWrongType(horzcat(ctx, nargin, along));
    });
}

// ---------------------------------------------------------------------------
// Indexing

// The subscript structure at depth: its type text and (pushed on top) subs.
int readSubscript(EngineContext* ctx, int64_t depth, std::string* type) {
    const int64_t typeId = ctx->internedNames[kNameType];
    // A structure array is accepted as well as a single structure, and its element 1 is used. The
    // field value that the getter pushes is popped on both later ways out, so nothing stays on the
    // stack and the caller's depths remain valid.
    if (!isStruct(ctx, depth)) {
        if (getStructArrayField(ctx, depth, 1, typeId) != 0) return kErrWrongType;
    } else if (int rc = getStructField(ctx, depth, typeId)) {
        return rc == kErrWrongType ? kErrUndefField : rc;
    }
    if (!isChar(ctx, 0)) {
        popValue(ctx);
        return kErrWrongType;
    }
    uint16_t* chars = nullptr;
    int64_t length = 0;
    getWideString(ctx, 0, &chars, &length);
    type->clear();
    for (int64_t i = 0; i < length; ++i) *type += char(chars[i] & 0x7F);
    popValue(ctx);
    return 0;
}

// The field name of a "." subscript at depth (w, x, y, z, v), or 0.
int readFieldLetter(EngineContext* ctx, int64_t depth, char* letter) {
    const int64_t subsId = ctx->internedNames[kNameSubs];
    int rc = isStruct(ctx, depth) ? getStructField(ctx, depth, subsId)
                                  : getStructArrayField(ctx, depth, 1, subsId);
    // A missing field name arrives as a wrong type and is reported as an undefined field instead.
    if (rc != 0) return rc == kErrWrongType ? kErrUndefField : rc;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    *letter = 0;
    // Anything but a single character leaves the letter at 0, which componentIndex turns into -1
    // and the callers into kErrUndefField.
    if (isChar(ctx, 0) && getWideString(ctx, 0, &chars, &length) == 0 && length == 1) {
        *letter = char(chars[0] & 0x7F);
    }
    popValue(ctx);
    return 0;
}

// The numbers are the indices into Quat::c and must follow its order.
int componentIndex(char letter) {
    switch (letter) {
        case 'w': return 0;
        case 'x': return 1;
        case 'y': return 2;
        case 'z': return 3;
        default: return -1;
    }
}

// The quaternion is at depth 1 and the subscript at depth 0. Round brackets index each part with
// the same subscript through the engine's own routine. A dot gives one part with the dims of q, or
// for v the three vector parts arranged by componentsArray.
int subsrefBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (int rc = readQuat(ctx, 1, cls, &q)) return rc;
    std::string type;
    if (int rc = readSubscript(ctx, 0, &type)) return rc;
    if (type == "()") {
        return componentwise(ctx, nargin, cls, [&](int k) {
            if (int rc = pushComponent(ctx, q, k)) return rc;
            // After the component is pushed, the subscript lies under it and the k earlier
            // results, at 1 + k.
            if (int rc = duplicateValues(ctx, 1 + k, 1)) return rc;
            return asWrongType(applySubsref(ctx));
        });
    }
    if (type != ".") return kErrWrongVarType;
    char letter = 0;
    if (int rc = readFieldLetter(ctx, 0, &letter)) return rc;
    if (letter == 'v') {
        Arr a;
        if (int rc = componentsArray(q, 1, &a)) return rc;
        dropValues(ctx, 0, nargin);
        return pushArr(ctx, a);
    }
    const int k = componentIndex(letter);
    // The letter is checked before the drop, so an unknown name fails with the arguments still in
    // place.
    if (k < 0) return kErrUndefField;
    dropValues(ctx, 0, nargin);
    return pushComponent(ctx, q, k);
}

// The quaternion is at depth 2, the subscript at 1 and the new value at 0. A quaternion or a
// double may be assigned through round brackets, while a dot takes only a double array.
int subsasgnBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (int rc = readQuat(ctx, 2, cls, &q)) return rc;
    std::string type;
    if (int rc = readSubscript(ctx, 1, &type)) return rc;
    if (type == "()") {
        Quat v;
        bool isDouble = false;
        if (int rc = readOperand(ctx, 0, cls, &v, &isDouble)) return rc;
        // w(s) = v_w, x(s) = v_x, ... with the engine's assignment on doubles.
        return componentwise(ctx, nargin, cls, [&](int k) {
            if (int rc = pushComponent(ctx, q, k)) return rc;
            // One deeper than in subsref, because the new value lies above the subscript. At k = 0
            // the component is at 0, the value at 1 and the subscript at 2.
            if (int rc = duplicateValues(ctx, 1 + k + 1, 1)) return rc;
            if (int rc = pushComponent(ctx, v, k)) return rc;
            return asWrongType(subsasgnByFragment(ctx));
        });
    }
    if (type != ".") return kErrWrongVarType;
    char letter = 0;
    if (int rc = readFieldLetter(ctx, 1, &letter)) return rc;
    const int k = componentIndex(letter);
    if (k < 0) return kErrUndefField;
    Arr v;
    if (isQuaternionAt(ctx, 0, cls) || readArr(ctx, 0, &v) != 0) return kErrWrongType;
    // A single value fills the whole part; otherwise the dims must match those of q, since
    // replacing one part must not change the shape the four share.
    if (v.numel == 1) {
        std::fill(q.c[k].begin(), q.c[k].end(), v.re[0]);
    } else if (sameDims(v.dims, q.dims)) {
        q.c[k] = v.re;
    } else {
        return kErrIncompSize;
    }
    return finishQuat(ctx, nargin, cls, q);
}

// ---------------------------------------------------------------------------
// Arithmetic

// Two operands (quaternions or doubles) and the dims of the result: 20 when
// both have more than one element and their dims differ.
struct Operands {
    Quat a, b;
    bool aDouble = false, bDouble = false;
    std::vector<int64_t> dims;
    int64_t numel = 0;
    // An operand of one element is repeated for every i, so loops can run over the result's count
    // without asking which side is single.
    Quad left(int64_t i) const { return a.at(a.numel == 1 ? 0 : i); }
    Quad right(int64_t i) const { return b.at(b.numel == 1 ? 0 : i); }
};

int prepareOperands(EngineContext* ctx, int64_t cls, Operands* o) {
    if (readOperand(ctx, 1, cls, &o->a, &o->aDouble) != 0) return kErrWrongType47;
    if (readOperand(ctx, 0, cls, &o->b, &o->bDouble) != 0) return kErrWrongType47;
    if (o->a.numel != 1 && o->b.numel != 1) {
        if (!sameDims(o->a.dims, o->b.dims)) return kErrIncompSize;
    }
    // The shape comes from a unless only a is a single element. A single element combined with an
    // empty array therefore gives an empty result.
    const Quat& shape = o->a.numel != 1 || o->b.numel == 1 ? o->a : o->b;
    o->dims = shape.dims;
    o->numel = shape.numel;
    return 0;
}

int plusBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Operands o;
    if (int rc = prepareOperands(ctx, cls, &o)) return rc;
    const double sign = data == '-' ? -1.0 : 1.0;
    Quat r;
    r.resize(o.dims, o.numel);
    for (int64_t i = 0; i < o.numel; ++i) {
        const Quad p = o.left(i);
        const Quad q = o.right(i);
        // A double operand has zeros in x, y and z, so adding one changes only w.
        r.set(i, {p.w + sign * q.w, p.x + sign * q.x, p.y + sign * q.y, p.z + sign * q.z});
    }
    return finishQuat(ctx, nargin, cls, r);
}

int unaryBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (int rc = readQuat(ctx, 0, cls, &q)) return rc;
    // The argument already is the answer and stays where it is.
    if (data == '+') return 0;
    for (auto& v : q.c) {
        for (double& e : v) e = -e;
    }
    return finishQuat(ctx, nargin, cls, q);
}

// times, mtimes ('t', 'T'), rdivide, mrdivide ('r', 'R'), ldivide, mldivide ('l', 'L').
int productBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Operands o;
    if (int rc = prepareOperands(ctx, cls, &o)) return rc;
    // The matrix forms exist only where they equal the element forms: a product needs at least one
    // single element, a right division a single divisor b, and a left division a single divisor a.
    if ((data == 'T' && o.a.numel != 1 && o.b.numel != 1) || (data == 'R' && o.b.numel != 1) ||
        (data == 'L' && o.a.numel != 1)) {
        return kErrIncompSize;
    }
    const char op = char(data | 0x20);  // the element form of the operation
    Quat r;
    r.resize(o.dims, o.numel);
    for (int64_t i = 0; i < o.numel; ++i) {
        const Quad p = o.left(i);
        const Quad q = o.right(i);
        Quad v{};
        if (op == 't') {
            // A real operand commutes and only scales. Taking the short way also avoids products
            // such as 0 * infinity, which would turn parts of the full product into NaN.
            v = o.aDouble ? scale(q, p.w) : o.bDouble ? scale(p, q.w) : quaternionProduct(p, q);
        } else if (op == 'r') {
            // Order matters, since i * j = k but j * i = -k: right division multiplies by the
            // inverse of q on the right, left division by the inverse of p on the left.
            v = o.bDouble ? scale(p, 1.0 / q.w)
                : o.aDouble ? scale(quaternionInverse(q), p.w)
                            : quaternionProduct(p, quaternionInverse(q));
        } else {
            v = o.aDouble ? scale(q, 1.0 / p.w)
                : o.bDouble ? scale(quaternionInverse(p), q.w)
                            : quaternionProduct(quaternionInverse(p), q);
        }
        r.set(i, v);
    }
    return finishQuat(ctx, nargin, cls, r);
}

// power ('p') and mpower ('m'): exp(p log(a)) element by element.
int powerBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Operands o;
    if (int rc = prepareOperands(ctx, cls, &o)) return rc;
    if (data == 'm' && (o.a.numel != 1 || o.b.numel != 1)) return kErrIncompSize;
    Quat r;
    r.resize(o.dims, o.numel);
    for (int64_t i = 0; i < o.numel; ++i) {
        // The exponent stands to the left of the logarithm, which matters when it is itself a
        // quaternion. Example: j to the power 2 has log(j) = (0, 0, pi/2, 0); doubled that is (0,
        // 0, pi, 0), and its exponential is -1 up to rounding.
        r.set(i, quaternionExp(quaternionProduct(o.right(i), quaternionLog(o.left(i)))));
    }
    return finishQuat(ctx, nargin, cls, r);
}

int compareBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Operands o;
    if (int rc = prepareOperands(ctx, cls, &o)) return rc;
    std::vector<uint8_t> out(static_cast<size_t>(o.numel));
    for (int64_t i = 0; i < o.numel; ++i) {
        const Quad p = o.left(i);
        const Quad q = o.right(i);
        const bool equal = p.w == q.w && p.x == q.x && p.y == q.y && p.z == q.z;
        // For 'n' the test is inverted. A NaN part makes equal false, so eq answers 0 and ne
        // answers 1 even for a value compared with itself.
        out[size_t(i)] = (equal != (data == 'n')) ? 1 : 0;
    }
    dropValues(ctx, 0, nargin);
    return pushLogical(ctx, o.dims, out);
}

// ---------------------------------------------------------------------------
// Element functions

// abs ('a'), qnorm ('n'), real ('r'): real arrays of q's dims. Called in
// loops as a method, so it copies nothing: the result is pushed above the
// argument, filled from the argument's components where they lie, and the
// argument dropped beneath it.
int realResultBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    if (!isQuaternionAt(ctx, 0, cls)) return kErrWrongType;
    const Word* d = descriptorAt(ctx, 0);
    const Word* p = valueData(ctx, 0);
    const int64_t words = d[1];
    if (words < 3) return kErrWrongType;
    int64_t ndims = p[0];
    const int64_t numel = p[1];
    const int64_t h = p[2];
    if (ndims < 2 || h != ndims + 3 || numel < 0 || numel > (words - h) / 4) return kErrWrongType;
    // Trailing dims of 1 beyond the second go (as normalDims).
    while (ndims > 2 && p[3 + ndims - 1] == 1) --ndims;
    constexpr int64_t kFewDims = 8;
    int64_t few[kFewDims];
    std::vector<int64_t> many;
    int64_t* dims = few;
    if (ndims > kFewDims) {
        many.assign(p + 3, p + 3 + ndims);
        dims = many.data();
    } else {
        // The dims are copied out first because the push below may move the block that p points
        // into; up to eight fit the local array and need no allocation.
        std::copy(p + 3, p + 3 + ndims, few);
    }
    int64_t count = 1;
    for (int64_t k = 0; k < ndims; ++k) {
        if (dims[k] < 0 || (dims[k] != 0 && count > std::numeric_limits<int64_t>::max() / dims[k]))
            return kErrWrongType;
        count *= dims[k];
    }
    // The new array gets count elements and the loop writes numel of them, so the two must be
    // equal.
    if (count != numel) return kErrWrongType;
    double* re = nullptr;
    if (int rc = pushNewArray(ctx, ndims, dims, &re, nullptr)) return rc;
    // The push may have moved the block: the argument is read again.
    const double* comp = reinterpret_cast<const double*>(valueData(ctx, 1) + h);
    for (int64_t i = 0; i < numel; ++i) {
        const Quad v{comp[i], comp[numel + i], comp[2 * numel + i], comp[3 * numel + i]};
        re[i] = data == 'r' ? v.w : data == 'n' ? norm2(v) : std::sqrt(norm2(v));
    }
    // Starts at depth 1 to remove the argument from beneath the result on top.
    dropValues(ctx, 1, nargin);
    return 0;
}

// Applies one function to every element, working in place on the copy that readQuat made. Letters
// differ by case: 's' is sign and 'S' sine, 'c' the conjugate and 'C' cosine, while 'v' is the
// inverse and 'q' the square root.
int elementBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    const int64_t cls = ctx->currentClassId;
    Quat q;
    if (int rc = readQuat(ctx, 0, cls, &q)) return rc;
    for (int64_t i = 0; i < q.numel; ++i) {
        const Quad v = q.at(i);
        Quad r = v;
        switch (data) {
            case 'c': r = {v.w, -v.x, -v.y, -v.z}; break;
            case 'i': r = {0.0, v.x, v.y, v.z}; break;
            case 'v': r = quaternionInverse(v); break;
            case 's': {
                const double n = std::sqrt(norm2(v));
                // Zero has no direction, so its sign is NaN in all four parts.
                r = n == 0 ? Quad{kNaN, kNaN, kNaN, kNaN} : scale(v, 1.0 / n);
                break;
            }
            case 'e': r = quaternionExp(v); break;
            case 'l': r = quaternionLog(v); break;
            case 'q': r = quaternionSqrt(v); break;
            case 'S': r = quaternionSin(v); break;
            case 'C': r = quaternionCos(v); break;
            default: return kErrIllegal;
        }
        q.set(i, r);
    }
    return finishQuat(ctx, nargin, cls, q);
}

// ---------------------------------------------------------------------------
// Rotations

int rpy2qBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    const int64_t cls = ctx->currentClassId;
    Arr a[3];
    for (int k = 0; k < 3; ++k) {
        if (isChar(ctx, 2 - k) || isLogical(ctx, 2 - k) || readArr(ctx, 2 - k, &a[k]) != 0) {
            return kErrWrongType47;
        }
    }
    std::vector<int64_t> dims{1, 1};
    int64_t numel = 1;
    bool found = false;
    // The first argument that is not a single element sets the dims, and later ones must match it.
    // A single roll with 1x5 pitch and yaw gives a 1x5 result. An empty argument also counts as
    // setting the dims.
    for (const Arr& x : a) {
        if (x.numel == 1) continue;
        if (!found) {
            dims = x.dims;
            numel = x.numel;
            found = true;
        } else if (!sameDims(dims, x.dims)) {
            return kErrIncompSize;
        }
    }
    Quat q;
    q.resize(dims, numel);
    for (int64_t i = 0; i < numel; ++i) {
        auto pick = [&](const Arr& x) { return x.re[size_t(x.numel == 1 ? 0 : i)]; };
        q.set(i, rollPitchYawToQuaternion(pick(a[0]), pick(a[1]), pick(a[2])));
    }
    return finishQuat(ctx, nargin, cls, q);
}

int q2rpyBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    Quat q;
    if (int rc = readQuat(ctx, 0, ctx->currentClassId, &q)) return rc;
    std::vector<double> angles[3];
    for (auto& v : angles) v.resize(size_t(q.numel));
    for (int64_t i = 0; i < q.numel; ++i) {
        quaternionToRollPitchYaw(q.at(i), &angles[0][size_t(i)], &angles[1][size_t(i)],
                                 &angles[2][size_t(i)]);
    }
    dropValues(ctx, 0, nargin);
    // With no output requested one value is still pushed, and never more than the three there are.
    const int64_t outs = std::max<int64_t>(1, std::min<int64_t>(nargout, 3));
    // Pushed in reverse, so that roll, the first output, ends on top.
    for (int64_t k = outs - 1; k >= 0; --k) {
        if (int rc = pushReal(ctx, q.dims, angles[k])) return rc;
    }
    return 0;
}

int q2matBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Quat q;
    if (int rc = readQuat(ctx, 0, ctx->currentClassId, &q)) return rc;
    // Only one element is accepted, because the result is a single 3x3 matrix.
    if (q.numel != 1) return kErrBadSize;
    std::vector<double> r(9);
    quaternionToRotationMatrix(q.at(0), r.data());
    dropValues(ctx, 0, nargin);
    return pushReal(ctx, {3, 3}, r);
}

int qslerpBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    const int64_t cls = ctx->currentClassId;
    Quat q1;
    Quat q2;
    bool d1 = false;
    bool d2 = false;
    if (readOperand(ctx, 2, cls, &q1, &d1) != 0) return kErrWrongType47;
    if (readOperand(ctx, 1, cls, &q2, &d2) != 0) return kErrWrongType47;
    if (isQuaternionAt(ctx, 0, cls)) return kErrWrongType47;
    Arr t;
    if (readArr(ctx, 0, &t) != 0) return kErrWrongType47;
    std::vector<int64_t> dims{1, 1};
    int64_t numel = 1;
    bool found = false;
    const std::vector<int64_t>* shapes[3] = {&q1.dims, &q2.dims, &t.dims};
    const int64_t counts[3] = {q1.numel, q2.numel, t.numel};
    for (int k = 0; k < 3; ++k) {
        if (counts[k] == 1) continue;
        if (!found) {
            dims = *shapes[k];
            numel = counts[k];
            found = true;
        } else if (!sameDims(dims, *shapes[k])) {
            return kErrIncompSize;
        }
    }
    for (Quat* q : {&q1, &q2}) {
        // The formulas below hold for unit quaternions only. A zero quaternion turns into NaN
        // here, and the NaN carries through to the result.
        for (int64_t i = 0; i < q->numel; ++i) q->set(i, scale(q->at(i), 1.0 / std::sqrt(norm2(q->at(i)))));
    }
    Quat r;
    r.resize(dims, numel);
    for (int64_t i = 0; i < numel; ++i) {
        const Quad a = q1.at(q1.numel == 1 ? 0 : i);
        const Quad b = q2.at(q2.numel == 1 ? 0 : i);
        const double s = t.re[size_t(t.numel == 1 ? 0 : i)];
        // The dot product is the cosine of the angle between a and b. A negative one is not
        // flipped, so the path runs to q2 exactly as given, even where -q2 would be nearer.
        const double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
        Quad v{};
        // Close to parallel, u would be almost zero and dividing by its length would lose
        // accuracy, so the parts are blended linearly. The result is not scaled again; for s
        // between 0 and 1 its length falls short of 1 by at most about 0.000125.
        if (d > 0.9995) {
            v = {(1 - s) * a.w + s * b.w, (1 - s) * a.x + s * b.x, (1 - s) * a.y + s * b.y,
                 (1 - s) * a.z + s * b.z};
        } else {
            // Rounding can push d just below -1, where acos gives NaN, so the angle pi is used
            // instead. Values just above 1 have already gone to the linear branch.
            const double theta = d < -1 ? s * kPi : s * std::acos(d);
            // Removing the part of b along a leaves u at right angles to a, and the result is
            // cos(theta) * a + sin(theta) * u / |u|. For a = 1, b = i and s = 0.5: d is 0, theta
            // is pi/4, u is i, and v is about (0.707, 0.707, 0, 0).
            Quad u{b.w - d * a.w, b.x - d * a.x, b.y - d * a.y, b.z - d * a.z};
            // q2 = -q1 leaves only rounding noise in u, which lies along q1;
            // such a u counts as zero, as |q|^2 < 2^-52 does elsewhere.
            if (norm2(u) < kEps) {
                // Opposite ends are joined by many equally short paths, so one direction at right
                // angles to a is picked: i when a is real, otherwise the real unit 1 less its part
                // along a.
                if (a.x == 0 && a.y == 0 && a.z == 0) {
                    u = {0, 1, 0, 0};
                } else {
                    u = {1 - a.w * a.w, -a.w * a.x, -a.w * a.y, -a.w * a.z};
                }
            }
            const double nu = std::sqrt(norm2(u));
            const double c = std::cos(theta);
            const double sn = std::sin(theta) / nu;
            v = {c * a.w + sn * u.w, c * a.x + sn * u.x, c * a.y + sn * u.y, c * a.z + sn * u.z};
        }
        r.set(i, v);
    }
    return finishQuat(ctx, nargin, cls, r);
}

// The hook takes other parameters than an ordinary builtin, so the row is made with a null
// function and the pointer stored through a cast. It has to be cast back to dumpHook's exact type
// before it is called.
BuiltinRecord dumpRow() {
    BuiltinRecord r = makeBuiltin("+dump", nullptr, 0, 0, 0, 0, 0, 1);
    r.function = reinterpret_cast<AnyFn>(&dumpHook);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

Quad quaternionProduct(const Quad& p, const Quad& q) {
    // The product is not commutative: the vector parts include a cross product whose sign changes
    // when p and q are swapped.
    return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
            p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
            p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// The conjugate divided by the squared length. For (0, 2, 0, 0), n is 4 and the inverse is (0,
// -0.5, 0, 0). Zero gives 0 / 0, so every part is NaN.
Quad quaternionInverse(const Quad& q) {
    const double n = norm2(q);
    return {q.w / n, -q.x / n, -q.y / n, -q.z / n};
}

namespace {
double vectorLength(const Quad& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z); }
}  // namespace

Quad quaternionExp(const Quad& q) {
    const double v = vectorLength(q);
    const double e = std::exp(q.w);
    // A real argument has no vector direction, and the division by v below would be 0 / 0.
    if (v == 0) return {e, 0, 0, 0};
    const double s = e * std::sin(v) / v;
    return {e * std::cos(v), s * q.x, s * q.y, s * q.z};
}

Quad quaternionLog(const Quad& q) {
    const double v = vectorLength(q);
    // The log of a negative real needs an axis that the number does not supply, so i is used:
    // log(-1) is (0, pi, 0, 0). Zero gives minus infinity in w and zeros elsewhere.
    if (v == 0) return {std::log(std::fabs(q.w)), q.w < 0 ? kPi : 0.0, 0, 0};
    const double s = std::atan2(v, q.w) / v;
    return {std::log(std::sqrt(norm2(q))), s * q.x, s * q.y, s * q.z};
}

Quad quaternionSqrt(const Quad& q) {
    const double v = vectorLength(q);
    // A negative real again takes i as its axis: the root of -4 is (0, 2, 0, 0).
    if (v == 0) return q.w >= 0 ? Quad{std::sqrt(q.w), 0, 0, 0} : Quad{0, std::sqrt(-q.w), 0, 0};
    const double r = std::sqrt(norm2(q));
    // The two branches are equal in exact arithmetic; choosing by the sign of w keeps r and w from
    // cancelling. For (0, 2, 0, 0): r = 2, s = 1, f = 0.5, root (1, 1, 0, 0). For (-3, 4, 0, 0): r
    // = 5, t = 2, f = 0.5, root (1, 2, 0, 0).
    if (q.w >= 0) {
        const double s = std::sqrt((r + q.w) / 2);
        const double f = 1.0 / (2 * s);  // |v| / (2s) times v / |v|
        return {s, f * q.x, f * q.y, f * q.z};
    }
    const double t = std::sqrt((r - q.w) / 2);
    const double f = t / v;
    return {v / (2 * t), f * q.x, f * q.y, f * q.z};
}

Quad quaternionSin(const Quad& q) {
    const double v = vectorLength(q);
    if (v == 0) return {std::sin(q.w), 0, 0, 0};
    // sinh(v) / v carries the size of the vector part while x, y and z supply its direction; v = 0
    // had to be handled above, as it would make this 0 / 0.
    const double f = std::cos(q.w) * std::sinh(v) / v;
    return {std::sin(q.w) * std::cosh(v), f * q.x, f * q.y, f * q.z};
}

Quad quaternionCos(const Quad& q) {
    const double v = vectorLength(q);
    if (v == 0) return {std::cos(q.w), 0, 0, 0};
    const double f = -std::sin(q.w) * std::sinh(v) / v;
    return {std::cos(q.w) * std::cosh(v), f * q.x, f * q.y, f * q.z};
}

// Multiplies out yaw about z times pitch about y times roll about x, so roll acts first on a
// rotated vector. The angles are in radians and halved because a quaternion acts on both sides of
// the vector. A roll of pi alone gives (0, 1, 0, 0) up to rounding.
Quad rollPitchYawToQuaternion(double roll, double pitch, double yaw) {
    const double ca = std::cos(roll / 2), sa = std::sin(roll / 2);
    const double cb = std::cos(pitch / 2), sb = std::sin(pitch / 2);
    const double cc = std::cos(yaw / 2), sc = std::sin(yaw / 2);
    return {ca * cb * cc + sa * sb * sc, sa * cb * cc - ca * sb * sc, ca * sb * cc + sa * cb * sc,
            ca * cb * sc - sa * sb * cc};
}

void quaternionToRollPitchYaw(const Quad& in, double* roll, double* pitch, double* yaw) {
    const double n2 = norm2(in);
    if (n2 < kEps) {
        *roll = *pitch = *yaw = 0.0;
        return;
    }
    const Quad q = scale(in, 1.0 / std::sqrt(n2));
    // f is minus the sine of the pitch. For a pure pitch p, w = cos(p/2) and y = sin(p/2), so f =
    // -2 * w * y = -sin(p).
    const double f = 2 * (q.x * q.z - q.w * q.y);
    // At a pitch of plus or minus pi/2, roll and yaw turn about the same axis and only their
    // combination is defined, so roll is set to 0 and yaw takes all of it. The limit also keeps
    // rounding from handing asin a value beyond 1.
    if (std::fabs(f) > 0.9999999) {
        *roll = 0.0;
        *pitch = f >= 0 ? -kPi / 2 : kPi / 2;
        *yaw = std::atan2(2 * (q.w * q.z - q.x * q.y), -2 * (q.w * q.y + q.x * q.z) * f);
        return;
    }
    *roll = std::atan2(2 * (q.w * q.x + q.y * q.z), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z);
    *pitch = std::asin(-f);
    *yaw = std::atan2(2 * (q.w * q.z + q.x * q.y), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
}

// Writes nine values row by row, so r needs room for nine. The input is scaled to unit length
// first and need not be a unit itself; one that counts as zero gives the identity. For a quarter
// turn about z, w and z are both about 0.707 and the first row is 0, -1, 0 up to rounding.
void quaternionToRotationMatrix(const Quad& in, double* r) {
    const double n2 = norm2(in);
    if (n2 < kEps) {
        for (int i = 0; i < 9; ++i) r[i] = (i % 4 == 0) ? 1.0 : 0.0;
        return;
    }
    const Quad q = scale(in, 1.0 / std::sqrt(n2));
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double m[9] = {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                         2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                         2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z};
    std::copy(m, m + 9, r);
}

// The table is built once, on the first call, and the same pointer is answered each time. A data
// letter has meaning only within its handler: 'e' is numel, end, eq or exp depending on the row.
// The handlers read fixed stack depths without checking nargin themselves, so a row's argument
// counts must change together with its handler.
const BuiltinRecord* quaternionBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!quaternion"),
        makeBuiltin("quaternion", constructBuiltin, 0, 0, 4, 1, 1, -1),
        makeBuiltin("isquaternion", isquaternionBuiltin, 0, 1, 1, 1, 1, -1),
        makeBuiltin("q2str", textBuiltin, 0, 1, 1, 1, 1, 1),
        makeBuiltin("disp", textBuiltin, 0, 1, 1, 0, 0, 1),
        makeBuiltin("double", doubleBuiltin, 0, 1, 1, 1, 1, 1),
        makeBuiltin("size", queryBuiltin, 0, 1, 2, 1, 2, 1),
        makeBuiltin("length", queryBuiltin, 'l', 1, 1, 1, 1, 1),
        makeBuiltin("ndims", queryBuiltin, 'd', 1, 1, 1, 1, 1),
        makeBuiltin("numel", queryBuiltin, 'e', 1, 1, 1, 1, 1),
        makeBuiltin("isempty", queryBuiltin, 'i', 1, 1, 1, 1, 1),
        makeBuiltin("beginning", boundBuiltin, 'b', 3, 3, 1, 1, 1),
        makeBuiltin("end", boundBuiltin, 'e', 3, 3, 1, 1, 1),
        makeBuiltin("subsref", subsrefBuiltin, 0, 2, 2, 1, 1, 1),
        makeBuiltin("subsasgn", subsasgnBuiltin, 0, 3, 3, 1, 1, 1),
        dumpRow(),
        makeBuiltin("cat", concatBuiltin, 'c', 1, 64, 1, 1, 1),
        makeBuiltin("horzcat", concatBuiltin, 'h', 1, 64, 1, 1, 1),
        makeBuiltin("vertcat", concatBuiltin, 'v', 2, 2, 1, 1, 1),
        makeBuiltin("ctranspose", arrayFunctionBuiltin, 'T', 1, 1, 1, 1, 1),
        makeBuiltin("transpose", arrayFunctionBuiltin, 't', 1, 1, 1, 1, 1),
        makeBuiltin("cumsum", arrayFunctionBuiltin, 'U', 1, 2, 1, 1, 1),
        makeBuiltin("diff", arrayFunctionBuiltin, 'd', 1, 3, 1, 1, 1),
        makeBuiltin("flipdim", arrayFunctionBuiltin, 'F', 2, 2, 1, 1, 1),
        makeBuiltin("fliplr", arrayFunctionBuiltin, 'g', 1, 1, 1, 1, 1),
        makeBuiltin("flipud", arrayFunctionBuiltin, 'f', 1, 1, 1, 1, 1),
        makeBuiltin("ipermute", arrayFunctionBuiltin, 'P', 2, 2, 1, 1, 1),
        makeBuiltin("mean", arrayFunctionBuiltin, 'm', 1, 2, 1, 1, 1),
        makeBuiltin("permute", arrayFunctionBuiltin, 'p', 2, 2, 1, 1, 1),
        makeBuiltin("repmat", arrayFunctionBuiltin, 'R', 2, 3, 1, 1, 1),
        makeBuiltin("reshape", arrayFunctionBuiltin, 'r', 1, 17, 1, 1, 1),
        makeBuiltin("rot90", arrayFunctionBuiltin, '9', 1, 2, 1, 1, 1),
        makeBuiltin("squeeze", arrayFunctionBuiltin, 's', 1, 1, 1, 1, 1),
        makeBuiltin("sum", arrayFunctionBuiltin, 'u', 1, 2, 1, 1, 1),
        makeBuiltin("plus", plusBuiltin, '+', 2, 2, 1, 1, 1),
        makeBuiltin("minus", plusBuiltin, '-', 2, 2, 1, 1, 1),
        makeBuiltin("uminus", unaryBuiltin, '-', 1, 1, 1, 1, 1),
        makeBuiltin("uplus", unaryBuiltin, '+', 1, 1, 1, 1, 1),
        makeBuiltin("times", productBuiltin, 't', 2, 2, 1, 1, 1),
        makeBuiltin("mtimes", productBuiltin, 'T', 2, 2, 1, 1, 1),
        makeBuiltin("rdivide", productBuiltin, 'r', 2, 2, 1, 1, 1),
        makeBuiltin("mrdivide", productBuiltin, 'R', 2, 2, 1, 1, 1),
        makeBuiltin("ldivide", productBuiltin, 'l', 2, 2, 1, 1, 1),
        makeBuiltin("mldivide", productBuiltin, 'L', 2, 2, 1, 1, 1),
        makeBuiltin("power", powerBuiltin, 'p', 2, 2, 1, 1, 1),
        makeBuiltin("mpower", powerBuiltin, 'm', 2, 2, 1, 1, 1),
        makeBuiltin("eq", compareBuiltin, 'e', 2, 2, 1, 1, 1),
        makeBuiltin("ne", compareBuiltin, 'n', 2, 2, 1, 1, 1),
        makeBuiltin("abs", realResultBuiltin, 'a', 1, 1, 1, 1, 1),
        makeBuiltin("qnorm", realResultBuiltin, 'n', 1, 1, 1, 1, 1),
        makeBuiltin("real", realResultBuiltin, 'r', 1, 1, 1, 1, 1),
        makeBuiltin("conj", elementBuiltin, 'c', 1, 1, 1, 1, 1),
        makeBuiltin("cos", elementBuiltin, 'C', 1, 1, 1, 1, 1),
        makeBuiltin("exp", elementBuiltin, 'e', 1, 1, 1, 1, 1),
        makeBuiltin("log", elementBuiltin, 'l', 1, 1, 1, 1, 1),
        makeBuiltin("qimag", elementBuiltin, 'i', 1, 1, 1, 1, 1),
        makeBuiltin("qinv", elementBuiltin, 'v', 1, 1, 1, 1, 1),
        makeBuiltin("sign", elementBuiltin, 's', 1, 1, 1, 1, 1),
        makeBuiltin("sin", elementBuiltin, 'S', 1, 1, 1, 1, 1),
        makeBuiltin("sqrt", elementBuiltin, 'q', 1, 1, 1, 1, 1),
        makeBuiltin("rpy2q", rpy2qBuiltin, 0, 3, 3, 1, 1, -1),
        makeBuiltin("q2rpy", q2rpyBuiltin, 0, 1, 1, 1, 3, 1),
        makeBuiltin("q2mat", q2matBuiltin, 0, 1, 1, 1, 1, 1),
        makeBuiltin("qslerp", qslerpBuiltin, 0, 3, 3, 1, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
