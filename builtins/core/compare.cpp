// Relational and logical operators, the floating-point class tests, the
// identity test (=== and ~==) and isequal.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "builtins/core/arith_util.h"
#include "builtins/core/core.h"

namespace zem {

namespace {

using arith::isDoubleMatrix;
using arith::isListValue;
using arith::isObjectDescriptor;

// Nesting depth of containers that isequal follows before giving up.
constexpr int kMaxCompareDepth = 10000;

// Pairs elements of x (step sx) and y (step sy) into n result bytes.
template <class T, class F>
void pairLoop(int64_t n, const T* x, int64_t sx, const T* y, int64_t sy, uint8_t* out, F f) {
    // A step of 0 reads element 0 again on each round, which is how a scalar is paired with an
    // array: with sx = 0 and sy = 1, x[0] meets y[0], y[1], y[2] and so on.
    for (int64_t i = 0; i < n; ++i) out[i] = f(x[i * sx], y[i * sy]) ? 1 : 0;
}

// Floating-point relations; missing imaginary parts count as 0. op is one of
// '=', '~', '<', 'L' (> and >= arrive with their operands exchanged).
template <class T>
void floatRelation(char op, int64_t n, const T* xr, const T* xi, int64_t sx, const T* yr,
                   const T* yi, int64_t sy, uint8_t* out) {
    // The two ordering relations look at real parts only; xi and yi are not read for them.
    switch (op) {
    case '<': pairLoop(n, xr, sx, yr, sy, out, [](T a, T b) { return a < b; }); return;
    case 'L': pairLoop(n, xr, sx, yr, sy, out, [](T a, T b) { return a <= b; }); return;
    default: break;
    }
    // Only '=' and '~' get this far, so a single flag tells them apart.
    const bool negate = op == '~';
    if (!xi && !yi) {
        if (negate) {
            // Written as the negation of equality so that NaN ~= NaN gives 1, as IEEE comparison
            // has it.
            pairLoop(n, xr, sx, yr, sy, out, [](T a, T b) { return !(a == b); });
        } else {
            pairLoop(n, xr, sx, yr, sy, out, [](T a, T b) { return a == b; });
        }
        return;
    }
    // At least one side is complex here. 1+0i equals a real 1, because the absent imaginary part
    // is taken as 0, while 1+2i does not.
    for (int64_t i = 0; i < n; ++i) {
        const T a = xi ? xi[i * sx] : T(0);
        const T b = yi ? yi[i * sy] : T(0);
        const bool equal = xr[i * sx] == yr[i * sy] && a == b;
        // Comparing the two flags inverts the answer for '~': equal parts give 1 when negate is
        // false and 0 when it is true.
        out[i] = equal != negate ? 1 : 0;
    }
}

// Integer relations on the unsigned type U of the width; the values are
// compared as signed ones when the class is signed.
template <class U>
void integerRelation(char op, bool isSigned, int64_t n, const void* xv, int64_t sx,
                     const void* yv, int64_t sy, uint8_t* out) {
    using S = std::make_signed_t<U>;
    // Equality depends on the bits alone, so the unsigned view serves signed classes too; only the
    // orderings below need the sign.
    const U* x = static_cast<const U*>(xv);
    const U* y = static_cast<const U*>(yv);
    switch (op) {
    case '=': pairLoop(n, x, sx, y, sy, out, [](U a, U b) { return a == b; }); return;
    case '~': pairLoop(n, x, sx, y, sy, out, [](U a, U b) { return a != b; }); return;
    default: break;
    }
    const bool strict = op == '<';
    // The sign changes the order: the byte 0xFF against 1 is -1 < 1, true, in a signed class, but
    // 255 < 1, false, in an unsigned one.
    if (isSigned) {
        if (strict) {
            pairLoop(n, x, sx, y, sy, out, [](U a, U b) { return S(a) < S(b); });
        } else {
            pairLoop(n, x, sx, y, sy, out, [](U a, U b) { return S(a) <= S(b); });
        }
    } else if (strict) {
        pairLoop(n, x, sx, y, sy, out, [](U a, U b) { return a < b; });
    } else {
        pairLoop(n, x, sx, y, sy, out, [](U a, U b) { return a <= b; });
    }
}

bool isRelationOperator(char op) {
    switch (op) {
    case '=': case '~': case '<': case '>': case 'L': case 'G': return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// isequal of the two top values (x below, y on top), which stay on the
// stack (possibly converted to a common class).

int pairEqual(EngineContext* ctx, bool* equal, int level);

// Walks y's fields and looks each one up by name in x, so the order of fields does not matter: {a,
// b} equals {b, a} when the values agree. The count test comes first, since otherwise extra fields
// of x would go unnoticed.
int structuresEqual(EngineContext* ctx, bool* equal, int level) {
    *equal = false;
    const Word* dx = descriptorAt(ctx, 1);
    // The caller looked only at y. An x that is no structure makes the pair unequal; it is not an
    // error.
    if (!isListValue(dx) || (dx[2] != kListStruct && dx[2] != kListStructArray)) return 0;
    int64_t fieldsX = 0;
    int64_t fieldsY = 0;
    if (int rc = getListDims(ctx, 1, 's', nullptr, nullptr, nullptr, &fieldsX, nullptr)) return rc;
    if (int rc = getListDims(ctx, 0, 's', nullptr, nullptr, nullptr, &fieldsY, nullptr)) return rc;
    if (fieldsX != fieldsY) return 0;
    for (int64_t i = 1; i <= fieldsY; ++i) {
        int64_t nameId = 0;
        if (int rc = getFieldNameId(ctx, 0, i, &nameId)) return rc;
        int rc = getStructField(ctx, 1, nameId);  // x's field
        // A name that x lacks settles the question as unequal, and only other codes are passed on
        // as failures.
        if (rc == kErrUndefField) return 0;
        if (rc != 0) return rc;
        // Depth 1 is right again: x's field now lies on top, which has moved y from depth 0 to
        // depth 1.
        if ((rc = getStructField(ctx, 1, nameId)) != 0) return rc;  // y's field
        bool fieldEqual = false;
        if ((rc = pairEqual(ctx, &fieldEqual, level + 1)) != 0) return rc;
        // Both field copies go before the verdict is looked at, so an unequal field also leaves x
        // and y as the two top values. isequal counts on that when it drops its remaining
        // operands.
        dropValues(ctx, 0, 2);
        if (!fieldEqual) return 0;
    }
    *equal = true;
    return 0;
}

// Compares record by record in storage order. Each pair is pushed as two temporary values and
// handed back to pairEqual, which is how nested containers are followed.
int listsEqual(EngineContext* ctx, bool* equal, int level) {
    *equal = false;
    const Word* dx = descriptorAt(ctx, 1);
    const Word* dy = descriptorAt(ctx, 0);
    // Container kinds must match exactly, so a plain list and a cell are unequal whatever they
    // hold.
    if (dx[2] != dy[2]) return 0;
    // The third descriptor word means different things for typed values and lists, so equal words
    // do not yet prove that x is a list.
    if (!isListValue(dx)) return kErrWrongType;
    int64_t countX = 0;
    int64_t countY = 0;
    Word* recordsX = nullptr;
    Word* recordsY = nullptr;
    if (int rc = getListItems(ctx, 1, &countX, &recordsX)) return rc;
    if (int rc = getListItems(ctx, 0, &countY, &recordsY)) return rc;
    if (countX != countY) return 0;
    // The records of x and y lie below the copies pushed for each pair, so
    // their addresses stay valid.
    int64_t atX = 0;
    int64_t atY = 0;
    for (int64_t k = 0; k < countX; ++k) {
        const Word* rx = recordsX + atX;
        const Word* ry = recordsY + atY;
        if (int rc = pushValueRecord(ctx, rx)) return rc;
        if (int rc = pushValueRecord(ctx, ry)) return rc;
        bool elementEqual = false;
        if (int rc = pairEqual(ctx, &elementEqual, level + 1)) return rc;
        dropValues(ctx, 0, 2);
        if (!elementEqual) return 0;
        // A record is 4 header words followed by the number of data words in its word 1, so one
        // with a single data word advances by 5. Both sides keep their own offset because their
        // records may differ in length.
        atX += rx[1] + 4;
        atY += ry[1] + 4;
    }
    *equal = true;
    return 0;
}

template <class T>
bool floatElementsEqual(int64_t n, const T* xr, const T* xi, const T* yr, const T* yi) {
    for (int64_t i = 0; i < n; ++i) {
        // The negated test makes NaN unequal to everything, itself included, so an array that
        // holds NaN is not equal to its own copy.
        if (!(xr[i] == yr[i])) return false;
        const T a = xi ? xi[i] : T(0);
        const T b = yi ? yi[i] : T(0);
        if (!(a == b)) return false;
    }
    return true;
}

// Brings both values to a common class, then demands identical dimensions before it looks at
// elements. A 1-by-3 and a 3-by-1 array are unequal even with the same numbers, and there is no
// scalar expansion as in eq.
int arraysEqual(EngineContext* ctx, bool* equal) {
    *equal = false;
    if (int rc = unifyNumericClass(ctx, 2)) return rc;
    int64_t ndimsX = 0;
    int64_t ndimsY = 0;
    const int64_t* dims = nullptr;
    int64_t countX = 0;
    int64_t countY = 0;
    if (int rc = getDims(ctx, 1, &ndimsX, &dims, &countX)) return rc;
    // The bound is checked before copying because dimsX has room for kMaxDims entries; the copy is
    // needed as the next getDims call overwrites the dims pointer.
    if (ndimsX < 0 || ndimsX > kMaxDims) return kErrObjTooLarge;
    int64_t dimsX[kMaxDims];
    for (int64_t i = 0; i < ndimsX; ++i) dimsX[i] = dims[i];
    if (int rc = getDims(ctx, 0, &ndimsY, &dims, &countY)) return rc;
    if (ndimsX != ndimsY) return 0;
    for (int64_t i = 0; i < ndimsX; ++i) {
        if (dimsX[i] != dims[i]) return 0;
    }
    double* xr = nullptr;
    double* xi = nullptr;
    double* yr = nullptr;
    double* yi = nullptr;
    // The getters serve as class probes: a nonzero code means only that the pair is not of this
    // class, and the next class is tried.
    if (getDoubleArray(ctx, 1, nullptr, nullptr, nullptr, &xr, &xi) == 0 &&
        getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &yr, &yi) == 0) {
        *equal = floatElementsEqual(countX, xr, xi, yr, yi);
        return 0;
    }
    float* fxr = nullptr;
    float* fxi = nullptr;
    float* fyr = nullptr;
    float* fyi = nullptr;
    if (getSingleArray(ctx, 1, nullptr, nullptr, nullptr, &fxr, &fxi) == 0 &&
        getSingleArray(ctx, 0, nullptr, nullptr, nullptr, &fyr, &fyi) == 0) {
        *equal = floatElementsEqual(countX, fxr, fxi, fyr, fyi);
        return 0;
    }
    // What is left is integer storage, where equal bytes mean equal values. The comparison covers
    // count times width bytes, so 3 elements of width 2 take 6 bytes.
    int64_t widthX = 0;
    int64_t widthY = 0;
    void* dataX = nullptr;
    void* dataY = nullptr;
    if (int rc = getIntegerArray(ctx, 1, nullptr, nullptr, nullptr, &widthX, nullptr, &dataX)) {
        return rc;
    }
    if (int rc = getIntegerArray(ctx, 0, nullptr, nullptr, nullptr, &widthY, nullptr, &dataY)) {
        return rc;
    }
    if (widthX != widthY) return kErrWrongType;  // not reached after unification
    *equal = countX == 0 || std::memcmp(dataX, dataY, size_t(countX * widthX)) == 0;
    return 0;
}

// The type of the top value picks the comparison. level counts the containers entered so far,
// starting from 0 in isequal, and bounds the recursion on the native stack.
int pairEqual(EngineContext* ctx, bool* equal, int level) {
    if (level > kMaxCompareDepth) return kErrStackOverflow;
    const Word* dy = descriptorAt(ctx, 0);
    if (isListValue(dy)) {
        if (dy[2] == kListStruct || dy[2] == kListStructArray) {
            return structuresEqual(ctx, equal, level);
        }
        // Structures were dealt with above, so this refuses the list kinds that stand for objects
        // instead of comparing their records.
        if (isObjectDescriptor(dy)) return kErrWrongType47;
        return listsEqual(ctx, equal, level);
    }
    return arraysEqual(ctx, equal);
}

}  // namespace

// Replaces the two top values by a logical array. The operands stay in place until the result has
// been filled, since the element pointers refer to them.
int eq(EngineContext* ctx, char op) {
    // A descriptor takes three words, so 6 means that two values are present.
    if (!isRelationOperator(op) || ctx->descriptorTop < 6) return kErrIllegal;
    // Null takes part only in equality tests; for the orderings it goes on to the class
    // unification below.
    if (op == '=' || op == '~') {
        const bool nullX = isNull(ctx, 1);
        const bool nullY = isNull(ctx, 0);
        if (nullX || nullY) {
            const bool same = nullX && nullY;
            dropValues(ctx, 0, 2);
            // Null against null gives 1 for '=' and 0 for '~'; null against anything else gives 0
            // and 1.
            return pushLogicalScalar(ctx, (op == '=') == same ? 1 : 0);
        }
    }
    if (int rc = unifyNumericClass(ctx, 2)) return rc == kErrWrongType ? kErrWrongType47 : rc;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t n = 0;
    double* re[2];
    double* im[2];
    float* fre[2];
    float* fim[2];
    void* ints[2];
    int64_t widths[2];
    uint8_t unsignedFlags[2];
    uint8_t nonScalar[2];
    if (int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &n, re, im, fre, fim, ints, widths,
                                    unsignedFlags, nonScalar)) {
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    // a > b is b < a, a >= b is b <= a.
    int ix = 0;
    int iy = 1;
    // The operands are exchanged rather than the result negated: with NaN, 1 > NaN must be 0, but
    // the negation of 1 <= NaN would be 1.
    if (op == '>' || op == 'G') {
        ix = 1;
        iy = 0;
        op = op == '>' ? '<' : 'L';
    }
    // Steps follow the exchanged indices, so a scalar keeps its step of 0 on whichever side it
    // ends up.
    const int64_t sx = nonScalar[ix] ? 1 : 0;
    const int64_t sy = nonScalar[iy] ? 1 : 0;
    uint8_t* out = nullptr;
    if (int rc = pushLogicalArray(ctx, ndims, dims, &out)) return rc;
    if (re[ix] && re[iy]) {
        floatRelation<double>(op, n, re[ix], im[ix], sx, re[iy], im[iy], sy, out);
    } else if (fre[ix] && fre[iy]) {
        floatRelation<float>(op, n, fre[ix], fim[ix], sx, fre[iy], fim[iy], sy, out);
    } else if (ints[ix] && ints[iy] && widths[ix] == widths[iy]) {
        // After unification both operands share a class, so the flag of one of them speaks for
        // both.
        const bool isSigned = unsignedFlags[ix] == 0;
        switch (widths[ix]) {
        case 1: integerRelation<uint8_t>(op, isSigned, n, ints[ix], sx, ints[iy], sy, out); break;
        case 2: integerRelation<uint16_t>(op, isSigned, n, ints[ix], sx, ints[iy], sy, out); break;
        case 4: integerRelation<uint32_t>(op, isSigned, n, ints[ix], sx, ints[iy], sy, out); break;
        default: integerRelation<uint64_t>(op, isSigned, n, ints[ix], sx, ints[iy], sy, out); break;
        }
    } else {
        return kErrWrongType47;  // not reached after unification
    }
    // The result is on top, so the two operands are removed from depth 1.
    dropValues(ctx, 1, 2);
    return 0;
}

// Turns both operands into logical arrays in place, then combines them byte by byte, with a scalar
// operand repeated as in eq.
int logicalAnd(EngineContext* ctx, char op) {
    if ((op != '&' && op != '|' && op != '^') || ctx->descriptorTop < 6) return kErrIllegal;
    if (isObjectDescriptor(descriptorAt(ctx, 0)) || isObjectDescriptor(descriptorAt(ctx, 1))) {
        return kErrWrongType47;
    }
    // The second operand first; a value that cannot become logical is left
    // as it is and refused below.
    int rc = arith::convertToLogicalValue(ctx, 0);
    // Skipped when the top operand failed, so rc keeps the first error.
    if (rc == 0) rc = arith::convertToLogicalValue(ctx, 1);
    if (rc != 0 && rc != kErrWrongType) return rc;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t n = 0;
    void* ints[2];
    uint8_t nonScalar[2];
    // Only the integer pointers are asked for, because logical data is one-byte integer storage.
    if ((rc = getElementwiseArgs(ctx, 2, &ndims, dims, &n, nullptr, nullptr, nullptr, nullptr,
                                 ints, nullptr, nullptr, nonScalar)) != 0) {
        return rc;
    }
    // The operands are logical arrays (one byte per element) now.
    const int64_t sx = nonScalar[0] ? 1 : 0;
    const int64_t sy = nonScalar[1] ? 1 : 0;
    uint8_t* out = nullptr;
    if ((rc = pushLogicalArray(ctx, ndims, dims, &out)) != 0) return rc;
    const uint8_t* x = static_cast<const uint8_t*>(ints[0]);
    const uint8_t* y = static_cast<const uint8_t*>(ints[1]);
    switch (op) {
    case '&': pairLoop(n, x, sx, y, sy, out, [](uint8_t a, uint8_t b) { return a && b; }); break;
    case '|': pairLoop(n, x, sx, y, sy, out, [](uint8_t a, uint8_t b) { return a || b; }); break;
    default:
        // Each byte is reduced to its truth first; a plain inequality would call the nonzero bytes
        // 1 and 2 different.
        pairLoop(n, x, sx, y, sy, out, [](uint8_t a, uint8_t b) { return (a != 0) != (b != 0); });
        break;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

int isfinite(EngineContext* ctx, char op) {
    if ((op != 'f' && op != 'i' && op != 'n') || ctx->descriptorTop < 3) return kErrIllegal;
    int64_t ndims = 0;
    const int64_t* dimsIn = nullptr;
    int64_t n = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleArray(ctx, 0, &ndims, &dimsIn, &n, &re, &im) != 0) return kErrWrongType47;
    if (ndims < 0 || ndims > kMaxDims) return kErrObjTooLarge;
    // The push below gets its own copy of the dims, not the pointer that getDoubleArray handed
    // out.
    int64_t dims[kMaxDims];
    for (int64_t i = 0; i < ndims; ++i) dims[i] = dimsIn[i];
    uint8_t* out = nullptr;
    if (int rc = pushLogicalArray(ctx, ndims, dims, &out)) return rc;
    for (int64_t i = 0; i < n; ++i) {
        const double a = re[i];
        // A missing imaginary part reads as 0.0, which is finite and neither infinite nor NaN, so
        // the real part decides alone.
        const double b = im ? im[i] : 0.0;
        bool r;
        // Finite needs both parts, while infinite and NaN need just one. Inf+NaN*i therefore gives
        // 0 for 'f' and 1 for both 'i' and 'n'.
        if (op == 'f') {
            r = std::isfinite(a) && std::isfinite(b);
        } else if (op == 'i') {
            r = std::isinf(a) || std::isinf(b);
        } else {
            r = std::isnan(a) || std::isnan(b);
        }
        out[i] = r ? 1 : 0;
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Identity means the same descriptor and the same bits, with no conversion. A NaN is identical to
// a NaN with the same bits, while 0 and -0 differ, as do a double 1 and a single 1.
int same(EngineContext* ctx, uint8_t negate) {
    if (ctx->descriptorTop < 6) return kErrIllegal;
    const Word* a = descriptorAt(ctx, 1);
    const Word* b = descriptorAt(ctx, 0);
    bool result = a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    // Word 1 of the descriptor counts 8-byte data words; a value without data is settled by its
    // descriptor.
    if (result && a[1] > 0) {
        result = std::memcmp(valueData(ctx, 1), valueData(ctx, 0), size_t(a[1]) * 8) == 0;
    }
    if (negate) result = !result;
    dropValues(ctx, 0, 2);
    return pushLogicalScalar(ctx, result ? 1 : 0);
}

// Compares neighbours from the top down and relies on equality carrying along the chain: for a, b,
// c it tests b with c, pops c, then tests a with b. A single argument gives 1 without any
// comparison.
int isequal(EngineContext* ctx, int64_t n) {
    if (n < 1 || n > ctx->descriptorTop / 3) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, n, nullptr)) return rc;
    // Adjacent pairs from the last: the top value with the one below it.
    for (int64_t remaining = n; remaining > 1; --remaining) {
        bool equal = false;
        if (int rc = pairEqual(ctx, &equal, 0)) return rc;
        if (!equal) {
            // remaining is the number of operands still on the stack, so this clears those that
            // were never compared as well.
            dropValues(ctx, 0, remaining);
            return pushLogicalScalar(ctx, 0);
        }
        // The lower value of the pair stays for the next round, possibly in the class that this
        // round converted it to.
        popValue(ctx);
    }
    popValue(ctx);
    return pushLogicalScalar(ctx, 1);
}

}  // namespace zem
