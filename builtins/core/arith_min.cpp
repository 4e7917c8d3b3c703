// Element-wise arithmetic and comparisons on real double scalars and
// matrices, the subset the interpreter's operator opcodes need.

#include <cmath>
#include <cstring>

#include "builtins/core/core.h"

namespace zem {

namespace {

inline bool isRealDouble(const Word* d) { return d[0] == 0; }

// The pointers address the stack's own data, not copies, so they hold only while both operands
// stay on the stack. rows and columns give the shape of the result, which is that of the
// non-scalar operand when the other is a scalar.
struct Operands {
    int64_t rows = 0;
    int64_t columns = 0;
    const double* a = nullptr;  // first operand (depth 1)
    const double* b = nullptr;  // second operand (top)
    int64_t countA = 0;
    int64_t countB = 0;
};

// Checks the two operands and the shape of the result.
int readOperands(EngineContext* ctx, Operands* o) {
    // Each value takes three descriptor words, so six means two values are present; the depth 1
    // and 0 reads below rely on it.
    if (ctx->descriptorTop < 6) return kErrWrongType47;
    if (!isRealDouble(descriptorAt(ctx, 1)) || !isRealDouble(descriptorAt(ctx, 0))) {
        return kErrWrongType47;
    }
    int64_t ra = 0, ca = 0, rb = 0, cb = 0;
    double* a = nullptr;
    double* b = nullptr;
    if (getDoubleMatrix(ctx, 1, &ra, &ca, &a, nullptr) != 0) return kErrWrongType47;
    if (getDoubleMatrix(ctx, 0, &rb, &cb, &b, nullptr) != 0) return kErrWrongType47;
    o->a = a;
    o->b = b;
    o->countA = ra * ca;
    o->countB = rb * cb;
    // A scalar is paired with whatever shape the other operand has, empty included: 1x1 with 0x0
    // gives a 0x0 result and the element loops do not run. Otherwise both dimensions must match,
    // so 3x1 with 1x3 fails although the counts agree.
    if (o->countA == 1) {
        o->rows = rb;
        o->columns = cb;
    } else if (o->countB == 1 || (ra == rb && ca == cb)) {
        o->rows = ra;
        o->columns = ca;
    } else {
        return kErrIncompSize;
    }
    return 0;
}

inline double apply(char op, double x, double y) {
    switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    case '*': return x * y;
    case '/': return x / y;
    case '\\': return y / x;
    case '%': return std::fmod(x, y);
    case 'o': {
        // fmod would give NaN for a zero divisor; here x comes back unchanged.
        if (y == 0) return x;
        double r = std::fmod(x, y);
        // fmod takes the sign of x, while this result takes the sign of y: for x = -7, y = 3 the
        // remainder -1 becomes 2, and for 7 and -3 the remainder 1 becomes -2.
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return r;
    }
    default: return std::pow(x, y);
    }
}

inline bool compare(char op, double x, double y) {
    switch (op) {
    case '=': return x == y;
    // With a NaN operand this is the one comparison that holds.
    case '~': return x != y;
    case '<': return x < y;
    case '>': return x > y;
    case 'L': return x <= y;
    default: return x >= y;
    }
}

bool validArithmetic(char op) {
    // strchr also finds the terminating null, hence the separate test. Both '^' and 'r' reach the
    // default branch of apply.
    return std::strchr("+-*/\\%o^r", op) != nullptr && op != '\0';
}

bool validComparison(char op) { return op != '\0' && std::strchr("=~<>LG", op) != nullptr; }

}  // namespace

int plus(EngineContext* ctx, char op) {
    if (!validArithmetic(op)) return kErrIllegal;
    Operands o;
    if (int rc = readOperands(ctx, &o)) return rc;
    const int64_t count = o.rows * o.columns;
    const bool powerOp = op == '^' || op == 'r';

    // Two scalars: the result overwrites the first operand in place.
    if (o.countA == 1 && o.countB == 1) {
        double r = apply(op, o.a[0], o.b[0]);
        // NaN from two operands that are not NaN means there is no real result, as for -8 to the
        // power 0.5. The return comes before the write, so the operands stay intact.
        if (powerOp && std::isnan(r) && !std::isnan(o.a[0]) && !std::isnan(o.b[0])) {
            return op == 'r' ? kErrComplex : kErrNotSupported;
        }
        *const_cast<double*>(o.a) = r;
        popValue(ctx);
        return 0;
    }
    // The whole matrix is scanned before the push, so a refusal leaves the stack as it was.
    // Infinite and NaN exponents pass and are left to pow.
    if (powerOp) {
        for (int64_t i = 0; i < count; ++i) {
            const double x = o.a[o.countA == 1 ? 0 : i];
            const double y = o.b[o.countB == 1 ? 0 : i];
            if (x < 0 && std::isfinite(y) && y != std::floor(y)) {
                return op == 'r' ? kErrComplex : kErrNotSupported;
            }
        }
    }
    double* out = nullptr;
    if (int rc = pushNewMatrix(ctx, o.rows, o.columns, &out, nullptr)) return rc;
    // The push does not move the operands' data.
    for (int64_t i = 0; i < count; ++i) {
        out[i] = apply(op, o.a[o.countA == 1 ? 0 : i], o.b[o.countB == 1 ? 0 : i]);
    }
    // The result lies on top, so the two operands are removed from beneath it.
    dropValues(ctx, 1, 2);
    return 0;
}

int eq(EngineContext* ctx, char op) {
    if (!validComparison(op)) return kErrIllegal;
    Operands o;
    if (int rc = readOperands(ctx, &o)) return rc;
    const int64_t count = o.rows * o.columns;
    const int64_t dims[2] = {o.rows, o.columns};
    uint8_t* out = nullptr;
    if (int rc = pushLogicalArray(ctx, 2, dims, &out)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        out[i] = compare(op, o.a[o.countA == 1 ? 0 : i], o.b[o.countB == 1 ? 0 : i]) ? 1 : 0;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

int uminus(EngineContext* ctx) {
    if (ctx->descriptorTop < 3 || !isRealDouble(descriptorAt(ctx, 0))) return kErrWrongType47;
    int64_t rows = 0, columns = 0;
    double* x = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &columns, &x, nullptr) != 0) return kErrWrongType47;
    // Negated where it lies, so nothing is pushed or popped; an empty matrix stays as it is.
    for (int64_t i = 0; i < rows * columns; ++i) x[i] = -x[i];
    return 0;
}

// Only the class is checked; the operand itself remains as the result.
int uplus(EngineContext* ctx) {
    if (ctx->descriptorTop < 3 || !isRealDouble(descriptorAt(ctx, 0))) return kErrWrongType47;
    return 0;
}

}  // namespace zem
