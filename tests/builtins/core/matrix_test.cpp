// Matrix product, matrix division, inverse, determinant and matrix power.

#include "builtins/core/matrix.h"

#include <functional>
#include <random>
#include <string>

#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "tests/builtins/core/matrix_test_support.h"

namespace {

using zem_test::kInf;
using zem_test::MathTest;
using zem_test::nan;

using Op = int (*)(zem::EngineContext*);

// One row of a test table: operands pushes the inputs, op runs on them, and code is the expected
// return value. When code is nonzero the remaining fields are not looked at. Matrices are written
// row by row. The tables fill im, with zeros if need be, where the result is complex and leave it
// empty where it is real.
struct Case {
    std::string name;
    std::function<void(MathTest*)> operands;
    Op op;
    int code;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;
    double tol;
};

class MatrixOpsTest : public MathTest {
protected:
    // Runs the cases in order on one context. A wrong return code ends the whole table, because
    // ASSERT_EQ returns from this function, so later cases are then not tried.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Setting both tops directly discards whatever the previous case left, results and
            // refused operands alike. A descriptor takes three words, so 3 leaves one value. The
            // two tops belong together and must be reset as a pair.
            ctx->descriptorTop = 3;  // keep the marker only
            ctx->dataTop = 1;
            c.operands(this);
            ASSERT_EQ(c.op(ctx), c.code);
            if (c.code == 0) expectTop(c.dims, c.re, c.im, c.tol);
        }
    }
};

// A pseudo-inverse for rank-one matrices, A' / ||A||_F^2, registered as
// "pinv" where a test needs one.
int rankOnePinv(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    int64_t m = 0, n = 0;
    double* a = nullptr;
    // Whatever the reason the operand cannot be read as a double matrix, the caller sees one code.
    if (zem::getDoubleMatrix(ctx, 0, &m, &n, &a, nullptr) != 0) return zem::kErrWrongType;
    double s = 0;
    // The squared Frobenius norm, summed over the elements: {1, 2, 3} gives 1 + 4 + 9 = 14.
    for (int64_t k = 0; k < m * n; ++k) s += a[k] * a[k];
    double* r = nullptr;
    // The result is n-by-m, the transposed shape, and is pushed above the operand, which is still
    // being read through a. A failed push passes its code on and leaves the operand where it was.
    if (int rc = zem::pushNewMatrix(ctx, n, m, &r, nullptr)) return rc;
    for (int64_t i = 0; i < m; ++i) {
        // Element (i, j) of the m-by-n input goes to (j, i) of the n-by-m output, whose rows are m
        // long. The row {1, 2, 3} becomes the column {1/14, 2/14, 3/14}.
        for (int64_t j = 0; j < n; ++j) r[j * m + i] = a[i * n + j] / s;
    }
    // Removes the operand from under the result, so one value replaces one value.
    zem::dropValues(ctx, 1, 1);
    return 0;
}

TEST_F(MatrixOpsTest, Product) {
    using T = MathTest;
    // Most expected values are small integers and are compared with tolerance 0. An empty factor
    // gives an empty product even when the inner sizes disagree, as in 0-by-0 times 5-by-2.
    // Singles follow other rules than doubles: two 1-by-3 rows answer kErrBadSize instead of
    // kErrIncompSize, and 1-by-2 times 2-by-1 is refused although the inner sizes agree.
    run({
        {"matrix times column", [](T* t) { t->push(2, 2, {1, 2, 3, 4}); t->push(2, 1, {5, 6}); },
         zem::mtimes, 0, {2, 1}, {17, 39}, {}, 0},
        {"complex scalars", [](T* t) { t->pushScalar(1, 2, true); t->pushScalar(3, -1, true); },
         zem::mtimes, 0, {1, 1}, {5}, {5}, 0},
        {"real times complex scalar", [](T* t) { t->pushScalar(2); t->pushScalar(3, 4, true); },
         zem::mtimes, 0, {1, 1}, {6}, {8}, 0},
        {"real scalars", [](T* t) { t->pushScalar(3); t->pushScalar(-4); },
         zem::mtimes, 0, {1, 1}, {-12}, {}, 0},
        {"scalar times row", [](T* t) { t->pushScalar(2); t->push(1, 2, {1, 2}); },
         zem::mtimes, 0, {1, 2}, {2, 4}, {}, 0},
        {"row times row", [](T* t) { t->push(1, 3, {1, 2, 3}); t->push(1, 3, {4, 5, 6}); },
         zem::mtimes, zem::kErrIncompSize, {}, {}, {}, 0},
        {"empty times ones", [](T* t) { t->push(0, 0, {}); t->push(5, 2, std::vector<double>(10, 1)); },
         zem::mtimes, 0, {0, 0}, {}, {}, 0},
        {"ones times empty", [](T* t) { t->push(5, 2, std::vector<double>(10, 1)); t->push(0, 0, {}); },
         zem::mtimes, 0, {0, 0}, {}, {}, 0},
        {"complex matrix times complex column",
         [](T* t) { t->push(2, 2, {1, 2, 0, 0}, {1, 0, 0, 1}); t->push(2, 1, {1, 0}, {0, 1}); },
         zem::mtimes, 0, {2, 1}, {1, -1}, {3, 0}, 0},
        {"real matrix times complex matrix",
         [](T* t) { t->push(1, 2, {1, 2}); t->push(2, 2, {1, 0, 0, 1}, {1, 1, 1, 1}); },
         zem::mtimes, 0, {1, 2}, {1, 2}, {3, 3}, 0},
        {"complex matrix times real matrix",
         [](T* t) { t->push(1, 2, {1, 2}, {1, -1}); t->push(2, 1, {3, 4}); },
         zem::mtimes, 0, {1, 1}, {11}, {-1}, 0},
        {"inner product of five", [](T* t) { t->push(1, 5, {1, 2, 3, 4, 5}); t->push(5, 1, {1, 1, 1, 1, 1}); },
         zem::mtimes, 0, {1, 1}, {15}, {}, 0},
        {"single rows", [](T* t) { t->pushSingle({1, 3}, {1, 2, 3}); t->pushSingle({1, 3}, {1, 2, 3}); },
         zem::mtimes, zem::kErrBadSize, {}, {}, {}, 0},
        {"single sizes differ", [](T* t) { t->pushSingle({1, 2}, {1, 2}); t->pushSingle({2, 1}, {3, 4}); },
         zem::mtimes, zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

TEST_F(MatrixOpsTest, IntegerScalarProduct) {
    // An int8 scalar times an int8 row scales the row and keeps the class: width 1 and signed are
    // checked along with the values 2 and 4.
    pushInt8({1, 1}, {2});
    pushInt8({1, 2}, {1, 2});
    ASSERT_EQ(zem::mtimes(ctx), 0);
    EXPECT_EQ(results(), 1);
    int64_t count = 0, width = 0;
    // Starts at 1, so the later check for 0 shows that the call really wrote it.
    uint8_t isUnsigned = 1;
    void* data = nullptr;
    ASSERT_EQ(zem::getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, &isUnsigned, &data), 0);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(isUnsigned, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(static_cast<int8_t*>(data)[0], 2);
    EXPECT_EQ(static_cast<int8_t*>(data)[1], 4);
}

TEST_F(MatrixOpsTest, Division) {
    using T = MathTest;
    // For mldivide the divisor is pushed first, for mrdivide last: 6 under 3 is 3/6 = 0.5. A
    // complex operand keeps the quotient complex, so 2/(2+0i) has an imaginary part of 0. The
    // divisor 1e200i has a squared modulus of 1e400, beyond the range of a double, so its quotient
    // needs a scaled division. A non-square divisor whose sizes fit is refused here because this
    // test registers no pinv.
    run({
        {"left division", [](T* t) { t->push(2, 2, {4, 2, 2, 3}); t->push(2, 1, {2, 1}); },
         zem::mldivide, 0, {2, 1}, {0.5, 0}, {}, 1e-15},
        {"right division", [](T* t) { t->push(1, 2, {2, 1}); t->push(2, 2, {4, 2, 2, 3}); },
         zem::mrdivide, 0, {1, 2}, {0.5, 0}, {}, 1e-15},
        {"complex by real diagonal",
         [](T* t) { t->push(2, 2, {1, 2, 3, 4}, {1, 1, 1, 1}); t->push(2, 2, {1, 0, 0, 2}); },
         zem::mrdivide, 0, {2, 2}, {1, 1, 3, 2}, {1, 0.5, 1, 0.5}, 0},
        {"real by complex", [](T* t) { t->push(1, 2, {2, 4}); t->push(2, 2, {0, 0, 0, 2}, {1, 0, 0, 0}); },
         zem::mrdivide, 0, {1, 2}, {0, 2}, {-2, 0}, 1e-15},
        {"complex left division", [](T* t) { t->push(2, 2, {0, 0, 0, 2}, {1, 0, 0, 0}); t->push(2, 1, {2, 4}); },
         zem::mldivide, 0, {2, 1}, {0, 2}, {-2, 0}, 1e-15},
        {"real left division of complex",
         [](T* t) { t->push(2, 2, {2, 0, 0, 4}); t->push(2, 1, {2, 4}, {4, 8}); },
         zem::mldivide, 0, {2, 1}, {1, 1}, {2, 2}, 0},
        {"scalar over matrix", [](T* t) { t->pushScalar(2); t->push(2, 2, {1, 2, 3, 4}); },
         zem::mrdivide, zem::kErrIncompSize, {}, {}, {}, 0},
        {"six into three", [](T* t) { t->pushScalar(6); t->pushScalar(3); },
         zem::mldivide, 0, {1, 1}, {0.5}, {}, 0},
        {"one over i", [](T* t) { t->pushScalar(1); t->pushScalar(0, 1, true); },
         zem::mrdivide, 0, {1, 1}, {0}, {-1}, 0},
        {"real quotient of complex scalar stays complex", [](T* t) { t->pushScalar(2); t->pushScalar(2, 0, true); },
         zem::mrdivide, 0, {1, 1}, {1}, {0}, 0},
        {"complex over real scalar", [](T* t) { t->pushScalar(2, 4, true); t->pushScalar(2); },
         zem::mrdivide, 0, {1, 1}, {1}, {2}, 0},
        {"complex left scalar", [](T* t) { t->pushScalar(0, 2, true); t->pushScalar(4); },
         zem::mldivide, 0, {1, 1}, {0}, {-2}, 0},
        {"huge complex divisor", [](T* t) { t->pushScalar(1); t->pushScalar(0, 1e200, true); },
         zem::mrdivide, 0, {1, 1}, {0}, {-1e-200}, 1e-15},
        {"matrix over scalar", [](T* t) { t->push(1, 2, {2, 4}); t->pushScalar(2); },
         zem::mrdivide, 0, {1, 2}, {1, 2}, {}, 0},
        {"scalar under matrix", [](T* t) { t->pushScalar(2); t->push(1, 2, {2, 4}); },
         zem::mldivide, 0, {1, 2}, {1, 2}, {}, 0},
        {"no pinv for a row", [](T* t) { t->push(1, 3, {1, 2, 3}); t->pushScalar(6); },
         zem::mldivide, zem::kErrNonSquareSize, {}, {}, {}, 0},
        {"inner sizes differ", [](T* t) { t->push(3, 3, std::vector<double>(9, 1)); t->push(2, 1, {1, 1}); },
         zem::mldivide, zem::kErrIncompSize, {}, {}, {}, 0},
        {"dividend without rows", [](T* t) { t->push(0, 0, {}); t->push(2, 2, {1, 0, 0, 1}); },
         zem::mrdivide, 0, {0, 0}, {}, {}, 0},
        {"right side without columns", [](T* t) { t->push(2, 2, {1, 0, 0, 1}); t->push(0, 0, {}); },
         zem::mldivide, 0, {0, 0}, {}, {}, 0},
        {"single divisor row", [](T* t) { t->pushSingle({1, 2}, {1, 2}); t->pushSingle({1, 2}, {3, 4}); },
         zem::mrdivide, zem::kErrBadSize, {}, {}, {}, 0},
    });
}

TEST_F(MatrixOpsTest, SingularSolveGivesNonFiniteEntries) {
    // The second row is twice the first, so elimination ends with a zero pivot: 2 - 0.5 * 4 = 0
    // against a right side of 1 - 0.5 * 1 = 0.5. The call still returns 0, and the singularity
    // shows only in the values.
    push(2, 2, {1, 2, 2, 4});
    push(2, 1, {1, 1});
    ASSERT_EQ(zem::mldivide(ctx), 0);
    const zem_test::MatrixValue v = top();
    EXPECT_EQ(results(), 1);
    bool nonFinite = false;
    // One infinite or NaN entry is enough; which entry it is stays open.
    for (double x : v.re) nonFinite = nonFinite || !std::isfinite(x);
    EXPECT_TRUE(nonFinite);
}

TEST_F(MatrixOpsTest, PseudoInverseFallback) {
    // Static storage keeps the records alive past the test body, through the fixture's teardown.
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeBuiltin("pinv", rankOnePinv, 0, 1, 1, 1, 1);
    // The end record closes the table, which is handed over without a length.
    table[1] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    using T = MathTest;
    // The operands here have rank one, where the simple formula in rankOnePinv is the true
    // pseudo-inverse. For the 2-by-3 ones it is a 3-by-2 matrix of 1/6, which times {1, 1} gives
    // 2/6 = 1/3. The first case uses the operands that Division sees refused without a pinv.
    run({
        {"row under scalar", [](T* t) { t->push(1, 3, {1, 2, 3}); t->pushScalar(6); },
         zem::mldivide, 0, {3, 1}, {6.0 / 14, 12.0 / 14, 18.0 / 14}, {}, 1e-15},
        {"ones under ones", [](T* t) { t->push(2, 3, std::vector<double>(6, 1)); t->push(2, 1, {1, 1}); },
         zem::mldivide, 0, {3, 1}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {}, 1e-15},
        {"over a column", [](T* t) { t->push(1, 1, {2}); t->push(2, 1, {1, 1}); },
         zem::mrdivide, 0, {1, 2}, {1, 1}, {}, 1e-15},
    });
}

TEST_F(MatrixOpsTest, InverseAndDeterminant) {
    using T = MathTest;
    // The two operations differ on odd shapes: a row is kErrNonSquareSize for inv but
    // kErrIncompSize for det, and an empty matrix inverts to an empty one while its determinant is
    // 1, the empty product. Inverting scalar 0 succeeds and gives infinity. For {4, 7, 2, 6} the
    // determinant is 24 - 14 = 10, hence the inverse {0.6, -0.7, -0.2, 0.4}.
    run({
        {"inverse of diagonal", [](T* t) { t->push(2, 2, {2, 0, 0, 4}); },
         zem::inv, 0, {2, 2}, {0.5, 0, 0, 0.25}, {}, 0},
        {"inverse of general", [](T* t) { t->push(2, 2, {4, 7, 2, 6}); },
         zem::inv, 0, {2, 2}, {0.6, -0.7, -0.2, 0.4}, {}, 1e-15},
        {"inverse of complex", [](T* t) { t->push(2, 2, {0, 0, 0, 2}, {1, 0, 0, 0}); },
         zem::inv, 0, {2, 2}, {0, 0, 0, 0.5}, {-1, 0, 0, 0}, 1e-15},
        {"inverse of row", [](T* t) { t->push(1, 3, {1, 2, 3}); },
         zem::inv, zem::kErrNonSquareSize, {}, {}, {}, 0},
        {"inverse of empty", [](T* t) { t->push(0, 0, {}); }, zem::inv, 0, {0, 0}, {}, {}, 0},
        {"inverse of single", [](T* t) { t->pushSingle({1, 1}, {2}); },
         zem::inv, zem::kErrWrongType47, {}, {}, {}, 0},
        {"inverse of zero", [](T* t) { t->pushScalar(0); }, zem::inv, 0, {1, 1}, {kInf}, {}, 0},
        {"inverse of complex scalar", [](T* t) { t->pushScalar(3, 4, true); },
         zem::inv, 0, {1, 1}, {0.12}, {-0.16}, 1e-15},
        {"determinant", [](T* t) { t->push(2, 2, {1, 2, 3, 4}); }, zem::det, 0, {1, 1}, {-2}, {}, 1e-15},
        {"determinant of 3-by-3", [](T* t) { t->push(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}); },
         zem::det, 0, {1, 1}, {6}, {}, 1e-14},
        {"determinant of row", [](T* t) { t->push(1, 3, {1, 2, 3}); },
         zem::det, zem::kErrIncompSize, {}, {}, {}, 0},
        {"determinant of empty", [](T* t) { t->push(0, 0, {}); }, zem::det, 0, {1, 1}, {1}, {}, 0},
        {"determinant of complex scalar", [](T* t) { t->pushScalar(5, 1, true); },
         zem::det, 0, {1, 1}, {5}, {1}, 0},
        {"determinant of complex", [](T* t) { t->push(2, 2, {1, 2, 0, 1}, {1, 0, 0, 0}); },
         zem::det, 0, {1, 1}, {1}, {1}, 1e-15},
        {"determinant of singular", [](T* t) { t->push(2, 2, {1, 2, 2, 4}); },
         zem::det, 0, {1, 1}, {0}, {}, 1e-15},
        {"determinant of a list", [](T* t) { ASSERT_EQ(zem::pushEmptyList(t->context()), 0); },
         zem::det, zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

TEST_F(MatrixOpsTest, Power) {
    using T = MathTest;
    // Small integer exponents are held to exact results, while fractional ones, and 2000, get a
    // tolerance. Powers of {1, 1, 1, 0} hold Fibonacci numbers, so a wrong multiplication step
    // shows at once: the fifth is {8, 5, 5, 3}. The parity of large exponents matters for a
    // negative base: 4503599627370497 is 2^52 + 1 and odd, 9007199254740994 is 2^53 + 2 and even.
    // For the nilpotent N, 2^N is I + ln(2) * N, as the series stops there.
    run({
        {"cube of shear", [](T* t) { t->push(2, 2, {1, 1, 0, 1}); t->pushScalar(3); },
         zem::mpower, 0, {2, 2}, {1, 3, 0, 1}, {}, 0},
        {"zeroth power", [](T* t) { t->push(2, 2, {1, 1, 0, 1}); t->pushScalar(0); },
         zem::mpower, 0, {2, 2}, {1, 0, 0, 1}, {}, 0},
        {"zeroth power of complex is real", [](T* t) { t->push(2, 2, {1, 1, 0, 1}, {1, 0, 0, 0}); t->pushScalar(0); },
         zem::mpower, 0, {2, 2}, {1, 0, 0, 1}, {}, 0},
        {"inverse power", [](T* t) { t->push(2, 2, {2, 0, 0, 4}); t->pushScalar(-1); },
         zem::mpower, 0, {2, 2}, {0.5, 0, 0, 0.25}, {}, 0},
        {"fifth power", [](T* t) { t->push(2, 2, {1, 1, 1, 0}); t->pushScalar(5); },
         zem::mpower, 0, {2, 2}, {8, 5, 5, 3}, {}, 0},
        {"tenth power", [](T* t) { t->push(2, 2, {1, 1, 1, 0}); t->pushScalar(10); },
         zem::mpower, 0, {2, 2}, {89, 55, 55, 34}, {}, 0},
        {"complex square", [](T* t) { t->push(2, 2, {0, 0, 0, 0}, {1, 0, 0, 1}); t->pushScalar(2); },
         zem::mpower, 0, {2, 2}, {-1, 0, 0, -1}, {0, 0, 0, 0}, 0},
        {"first power of empty", [](T* t) { t->push(0, 0, {}); t->pushScalar(3); },
         zem::mpower, 0, {0, 0}, {}, {}, 0},
        {"square root of empty", [](T* t) { t->push(0, 0, {}); t->pushScalar(0.5); },
         zem::mpower, 0, {0, 0}, {}, {}, 0},
        {"square root of diagonal", [](T* t) { t->push(2, 2, {4, 0, 0, 9}); t->pushScalar(0.5); },
         zem::mpower, 0, {2, 2}, {2, 0, 0, 3}, {}, 1e-14},
        {"square root of minus identity",
         [](T* t) { t->push(2, 2, {-1, 0, 0, -1}); t->pushScalar(0.5); },
         zem::mpower, 0, {2, 2}, {0, 0, 0, 0}, {1, 0, 0, 1}, 1e-14},
        {"integer beyond squaring range", [](T* t) { t->push(2, 2, {1, 0, 0, 1}); t->pushScalar(2000); },
         zem::mpower, 0, {2, 2}, {1, 0, 0, 1}, {}, 1e-14},
        {"complex exponent", [](T* t) { t->push(2, 2, {1, 0, 0, 1}); t->pushScalar(0, 1, true); },
         zem::mpower, 0, {2, 2}, {1, 0, 0, 1}, {}, 1e-14},
        {"power of row", [](T* t) { t->push(1, 3, {1, 2, 3}); t->pushScalar(2); },
         zem::mpower, zem::kErrNonSquareSize, {}, {}, {}, 0},
        {"matrix exponent of matrix", [](T* t) { t->push(2, 2, {1, 2, 3, 4}); t->push(2, 2, {1, 2, 3, 4}); },
         zem::mpower, zem::kErrIncompSize, {}, {}, {}, 0},
        {"cube root of minus eight", [](T* t) { t->pushScalar(-8); t->pushScalar(1.0 / 3); },
         zem::mpower, 0, {1, 1}, {1}, {1.7320508075688772}, 1e-15},
        {"cube of minus two", [](T* t) { t->pushScalar(-2); t->pushScalar(3); },
         zem::mpower, 0, {1, 1}, {-8}, {}, 0},
        {"odd power beyond 2^52", [](T* t) { t->pushScalar(-1); t->pushScalar(4503599627370497.0); },
         zem::mpower, 0, {1, 1}, {-1}, {}, 0},
        {"even power beyond 2^53", [](T* t) { t->pushScalar(-1); t->pushScalar(9007199254740994.0); },
         zem::mpower, 0, {1, 1}, {1}, {}, 0},
        {"infinite exponent counts as even", [](T* t) { t->pushScalar(-2); t->pushScalar(kInf); },
         zem::mpower, 0, {1, 1}, {kInf}, {}, 0},
        {"zero to minus one", [](T* t) { t->pushScalar(0); t->pushScalar(-1); },
         zem::mpower, 0, {1, 1}, {kInf}, {}, 0},
        {"square", [](T* t) { t->pushScalar(-3); t->pushScalar(2); },
         zem::mpower, 0, {1, 1}, {9}, {}, 0},
        {"complex base", [](T* t) { t->pushScalar(0, 1, true); t->pushScalar(2); },
         zem::mpower, 0, {1, 1}, {-1}, {0}, 1e-15},
        {"scalar to identity", [](T* t) { t->pushScalar(2); t->push(2, 2, {1, 0, 0, 1}); },
         zem::mpower, 0, {2, 2}, {2, 0, 0, 2}, {}, 1e-14},
        {"scalar to nilpotent", [](T* t) { t->pushScalar(2); t->push(2, 2, {0, 1, 0, 0}); },
         zem::mpower, 0, {2, 2}, {1, 0.6931471805599453, 0, 1}, {}, 1e-14},
        {"complex scalar to matrix", [](T* t) { t->pushScalar(0, 1, true); t->push(2, 2, {2, 0, 0, 2}); },
         zem::mpower, 0, {2, 2}, {-1, 0, 0, -1}, {0, 0, 0, 0}, 1e-14},
        {"scalar to empty", [](T* t) { t->pushScalar(2); t->push(0, 0, {}); },
         zem::mpower, 0, {0, 0}, {}, {}, 0},
        {"scalar to row", [](T* t) { t->pushScalar(2); t->push(1, 2, {1, 2}); },
         zem::mpower, zem::kErrNonSquareSize, {}, {}, {}, 0},
        {"integer operands", [](T* t) { t->pushInt8({1, 1}, {2}); t->pushInt8({1, 1}, {3}); },
         zem::mpower, zem::kErrBadArg, {}, {}, {}, 0},
    });
}

TEST_F(MatrixOpsTest, SchurPowerSquaresBack) {
    // X^0.5 * X^0.5 = X for a symmetric positive definite X.
    push(2, 2, {2, 1, 1, 2});
    pushScalar(0.5);
    ASSERT_EQ(zem::mpower(ctx), 0);
    // The product consumes two operands, so the root is doubled on the stack and multiplied by
    // itself.
    ASSERT_EQ(zem::duplicateValues(ctx, 0, 1), 0);
    ASSERT_EQ(zem::mtimes(ctx), 0);
    expectTop({2, 2}, {2, 1, 1, 2}, {}, 1e-14);
}

// Normwise relative residual ||A*X - B|| / (||A|| * ||X|| + ||B||) in the
// max-row-sum norm, computed in long double.
double residual(int64_t n, int64_t r, const std::vector<double>& a, const std::vector<double>& x,
                const std::vector<double>& b, bool right) {
    // Sums absolute values along each row and keeps the largest sum: {1, -2, 3, 4} as 2-by-2 gives
    // max(3, 7) = 7.
    auto rowSumNorm = [](const std::vector<double>& m, int64_t rows, int64_t cols) {
        double best = 0;
        for (int64_t i = 0; i < rows; ++i) {
            double s = 0;
            for (int64_t j = 0; j < cols; ++j) s += std::fabs(m[size_t(i * cols + j)]);
            best = s > best ? s : best;
        }
        return best;
    };
    // Left: A (n-by-n) * X (n-by-r) = B. Right: X (r-by-n) * A = B.
    const int64_t rows = right ? r : n;
    // X and B share this shape, so one pair of sizes serves for the difference and for both norms.
    const int64_t cols = right ? n : r;
    std::vector<double> d(size_t(rows * cols));
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < cols; ++j) {
            // Where long double is wider than double, the check adds less rounding of its own to
            // the error it measures.
            long double s = 0;
            for (int64_t k = 0; k < n; ++k) {
                // The rows of X are n long on the right-hand side and r long on the left-hand
                // side, so the stride changes with the side as well as the order of the factors.
                s += right ? (long double)x[size_t(i * n + k)] * a[size_t(k * n + j)]
                           : (long double)a[size_t(i * n + k)] * x[size_t(k * r + j)];
            }
            // The subtraction happens in long double and the cast comes last; rounding the sum
            // first would drown the small difference being measured.
            d[size_t(i * cols + j)] = double(s - b[size_t(i * cols + j)]);
        }
    }
    // Dividing by the size of the data makes the figure independent of scaling. With 1-by-1 values
    // a = 2, x = 3, b = 5 it is |6 - 5| / (2 * 3 + 5) = 1/11.
    return rowSumNorm(d, rows, cols) /
           (rowSumNorm(a, n, n) * rowSumNorm(x, rows, cols) + rowSumNorm(b, rows, cols));
}

TEST_F(MatrixOpsTest, RandomSystemsSolveToSmallResidual) {
    // A fixed seed repeats the same systems on every run with a given standard library; the
    // distribution's output may differ between libraries.
    std::mt19937_64 gen(20261216);
    std::uniform_real_distribution<double> dist(-1, 1);
    // The sizes range from a scalar divisor to 50-by-50, and each is solved from both sides with
    // fresh numbers.
    for (int64_t n : {1, 2, 3, 5, 8, 13, 21, 34, 50}) {
        for (bool right : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (right ? " right" : " left"));
            const int64_t r = 3;
            // B holds n * r numbers for either side; they are read as n-by-r under a left division
            // and as r-by-n under a right one.
            std::vector<double> a(size_t(n * n)), b(size_t(n * r));
            for (double& v : a) v = dist(gen);
            for (double& v : b) v = dist(gen);
            ctx->descriptorTop = 3;
            ctx->dataTop = 1;
            if (right) {
                // Right division takes the dividend first, so B goes below A; the other branch
                // pushes them the other way round.
                push(r, n, b);
                push(n, n, a);
                ASSERT_EQ(zem::mrdivide(ctx), 0);
            } else {
                push(n, n, a);
                push(n, r, b);
                ASSERT_EQ(zem::mldivide(ctx), 0);
            }
            EXPECT_EQ(results(), 1);
            const zem_test::MatrixValue x = top();
            // Judges how well X satisfies the equation, not how near it is to an exact solution,
            // so a poorly conditioned random A does not by itself fail the test.
            EXPECT_LE(residual(n, r, a, x.re, b, right), 1e-13);
        }
    }
}

TEST_F(MatrixOpsTest, RandomInverseTimesMatrixIsIdentity) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> dist(-1, 1);
    const int64_t n = 30;
    std::vector<double> a(size_t(n * n));
    for (double& v : a) v = dist(gen);
    push(n, n, a);
    ASSERT_EQ(zem::inv(ctx), 0);
    // The inverse already lies on the stack and becomes the left factor, so the product formed is
    // inv(A) * A.
    push(n, n, a);
    ASSERT_EQ(zem::mtimes(ctx), 0);
    std::vector<double> eye(size_t(n * n), 0);
    for (int64_t i = 0; i < n; ++i) eye[size_t(i * n + i)] = 1;
    std::vector<double> got = top().re;
    // An absolute bound per element, as the off-diagonal targets are zero and allow no relative
    // one.
    for (size_t k = 0; k < eye.size(); ++k) EXPECT_NEAR(got[k], eye[k], 1e-12);
}

TEST_F(MatrixOpsTest, ProductKernelsMatchDefinition) {
    // 2-by-5 times 5-by-3: exercises the unrolled loop and its remainder.
    const std::vector<double> a = {1, 2, 3, 4, 5, -1, 0, 2, 1, 3};
    const std::vector<double> b = {1, 0, 2, 0, 1, 1, 1, 1, 0, 2, 0, 1, 1, -1, 1};
    std::vector<double> c(6);
    // Called directly on plain arrays, row by row, without the stack. The first element is 1*1 +
    // 2*0 + 3*1 + 4*2 + 5*1 = 17.
    zem::multiplyRealMatrices(2, 5, 3, a.data(), b.data(), c.data());
    EXPECT_EQ(c, (std::vector<double>{17, 0, 13, 6, -1, 2}));
    // (1+i)(1-i) + 2i*3 = 2 + 6i for 1-by-2 times 2-by-1.
    const std::vector<double> ca = {1, 0, 1, 2};
    // Complex arrays hold the real parts first and the imaginary parts after them: {1, 3, -1, 0}
    // is the column 1-i, 3. The result {2, 6} is therefore one number, 2+6i.
    const std::vector<double> cb = {1, 3, -1, 0};
    std::vector<double> cc(2);
    zem::multiplyComplexMatrices(1, 2, 1, ca.data(), cb.data(), cc.data());
    EXPECT_EQ(cc, (std::vector<double>{2, 6}));
}

TEST_F(MatrixOpsTest, LargeProductsThroughTheBlockedKernel) {
    // 40-by-30 times 30-by-50 (past the size where the blocked product takes
    // over): integers stay exact, real and complex.
    const int64_t m = 40, k = 30, n = 50;
    std::mt19937_64 rng(44);
    // Twice the element count, for the real half followed by the imaginary half.
    std::vector<double> a(size_t(2 * m * k)), b(size_t(2 * k * n));
    // The remainder lies in 0 to 200, so entries run from -100 to 100. It is made signed before
    // the subtraction, since unsigned arithmetic would wrap below zero.
    for (double& x : a) x = double(int64_t(rng() % 201) - 100);
    for (double& x : b) x = double(int64_t(rng() % 201) - 100);
    std::vector<double> c(size_t(2 * m * n));
    zem::multiplyComplexMatrices(m, k, n, a.data(), b.data(), c.data());
    std::vector<double> real(size_t(m * n));
    // Reads the first m * k and k * n numbers, which are the real halves of the same arrays, so
    // both kernels can be checked in one loop.
    zem::multiplyRealMatrices(m, k, n, a.data(), b.data(), real.data());
    // Skips the real half to reach the imaginary parts; bi does the same for b.
    const double* ai = a.data() + m * k;
    const double* bi = b.data() + k * n;
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double rr = 0, re = 0, im = 0;
            for (int64_t p = 0; p < k; ++p) {
                const double xr = a[size_t(i * k + p)], xi = ai[i * k + p];
                const double yr = b[size_t(p * n + j)], yi = bi[p * n + j];
                // The product of the real parts alone, kept apart from re, which also subtracts
                // the imaginary product.
                rr += xr * yr;
                re += xr * yr - xi * yi;
                im += xr * yi + xi * yr;
            }
            // Exact comparison holds in whatever order a kernel adds: a sum has 30 steps of at
            // most 2 * 100 * 100, so no partial sum passes 600000 and a double represents them all
            // exactly.
            ASSERT_EQ(real[size_t(i * n + j)], rr);
            ASSERT_EQ(c[size_t(i * n + j)], re);
            // The imaginary half of the result starts after its m * n real parts.
            ASSERT_EQ(c[size_t(m * n + i * n + j)], im);
        }
    }
    // Through the operator: a 20-by-20 product of non-integers agrees with
    // the definition to rounding.
    std::vector<double> x(400), y(400);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (double& v : x) v = dist(rng);
    for (double& v : y) v = dist(rng);
    push(20, 20, x);
    push(20, 20, y);
    ASSERT_EQ(zem::mtimes(ctx), 0);
    const std::vector<double> got = top().re;
    for (int64_t i = 0; i < 20; ++i) {
        for (int64_t j = 0; j < 20; ++j) {
            double s = 0;
            for (int64_t p = 0; p < 20; ++p) s += x[size_t(i * 20 + p)] * y[size_t(p * 20 + j)];
            // With non-integers the order of additions changes the last bits, so the bound is
            // 1e-14 rather than equality.
            EXPECT_NEAR(got[size_t(i * 20 + j)], s, 1e-14);
        }
    }
}

TEST_F(MatrixOpsTest, OpcodesAreInstalled) {
    for (int64_t op : {zem::kOpMtimes, zem::kOpMrdivide, zem::kOpMldivide, zem::kOpInv,
                       zem::kOpDet, zem::kOpMpower, zem::kOpTranspose, zem::kOpCtranspose,
                       zem::kOpCov, zem::kOpTrace, zem::kOpCross, zem::kOpDot, zem::kOpAbs,
                       zem::kOpSqrt, zem::kOpRoundn, zem::kOpAtan2, zem::kOpSin, zem::kOpAcoth}) {
        // Looks for a handler without calling it. Printing the opcode tells which entry of the
        // loop is missing.
        EXPECT_NE(zem::inlineOpHandler(op), nullptr) << op;
    }
    push(2, 2, {1, 2, 3, 4});
    push(2, 1, {5, 6});
    // Calls the product through the handler table and expects the same 17 and 39 as the direct
    // call in Product.
    ASSERT_EQ(zem::inlineOpHandler(zem::kOpMtimes)(ctx, zem::kOpMtimes, 2, 1), 0);
    expectTop({2, 1}, {17, 39});
}

}  // namespace

namespace {

TEST_F(MatrixOpsTest, ScalarAndOtherClassCases) {
    using T = MathTest;
    // A complex scalar makes the whole result complex, even where the parts are zero. The case
    // named "complex row over zero" divides a row of zeros by 1+2i. A char takes part with its
    // code, so "a" times 2 is 97 * 2 = 194. A list is refused whichever arithmetic would follow.
    run({
        {"complex scalar times row", [](T* t) { t->pushScalar(1, 1, true); t->push(1, 2, {1, 2}); },
         zem::mtimes, 0, {1, 2}, {1, 2}, {1, 2}, 0},
        {"row over imaginary scalar", [](T* t) { t->push(1, 2, {2, 4}); t->pushScalar(0, 2, true); },
         zem::mrdivide, 0, {1, 2}, {0, 0}, {-1, -2}, 0},
        {"complex row over zero", [](T* t) { t->push(1, 1, {1}, {2}); t->push(1, 2, {0, 0}, {0, 0}); },
         zem::mldivide, 0, {1, 2}, {0, 0}, {0, 0}, 0},
        {"char times double", [](T* t) { ASSERT_EQ(zem::pushCString(t->context(), 1, "a"), 0); t->pushScalar(2); },
         zem::mtimes, 0, {1, 1}, {194}, {}, 0},
        {"list refused", [](T* t) { ASSERT_EQ(zem::pushEmptyList(t->context()), 0); t->pushScalar(2); },
         zem::mtimes, zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

TEST_F(MatrixOpsTest, SingleScalarOperands) {
    float* re = nullptr;
    float* im = nullptr;
    // The divisor is pushed first, so this computes 6 / 2 and stays single.
    pushSingle({1, 1}, {2});
    pushSingle({1, 1}, {6});
    ASSERT_EQ(zem::mldivide(ctx), 0);
    EXPECT_EQ(results(), 1);
    ASSERT_EQ(zem::getSingleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im), 0);
    EXPECT_EQ(re[0], 3.0f);
    // A real single result reports no imaginary array, so the pointer is null instead of leading
    // to zeros.
    EXPECT_EQ(im, nullptr);

    ctx->descriptorTop = 3;
    ctx->dataTop = 1;
    // A negative base with a fractional exponent leaves the real line: the square root of -4 is
    // 2i, still in single precision.
    pushSingle({1, 1}, {-4});
    pushSingle({1, 1}, {0.5f});
    ASSERT_EQ(zem::mpower(ctx), 0);
    EXPECT_EQ(results(), 1);
    ASSERT_EQ(zem::getSingleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im), 0);
    // Must stop the test here, because im is dereferenced below.
    ASSERT_NE(im, nullptr);
    EXPECT_NEAR(re[0], 0.0f, 1e-6f);
    EXPECT_NEAR(im[0], 2.0f, 1e-6f);
}

TEST_F(MatrixOpsTest, IntegerQuotientsTruncateAndWrap) {
    struct Q {
        int8_t x, y, want;
    };
    // Quotients drop their fraction toward zero, so -3.5 gives -3 on either sign order and 33.3
    // gives 33. Dividing -128 by -1 gives 128, which wraps to -128 in int8, and dividing by zero
    // gives 0.
    for (const Q& q : {Q{-7, 2, -3}, Q{7, -2, -3}, Q{-128, -1, -128}, Q{5, 0, 0}, Q{100, 3, 33}}) {
        // Folds both operands into one label for failure messages: 100 and 3 print as 100003.
        SCOPED_TRACE(int(q.x) * 1000 + q.y);
        ctx->descriptorTop = 3;
        ctx->dataTop = 1;
        pushInt8({1, 1}, {q.x});
        pushInt8({1, 1}, {q.y});
        ASSERT_EQ(zem::mrdivide(ctx), 0);
        int64_t value = 0;
        ASSERT_EQ(zem::getIntegerScalar(ctx, 0, 0, &value), 0);
        EXPECT_EQ(value, q.want);
    }
}

TEST_F(MatrixOpsTest, RandomComplexSystems) {
    std::mt19937_64 gen(99);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (int64_t n : {2, 7, 20}) {
        SCOPED_TRACE(n);
        std::vector<double> ar(static_cast<size_t>(n * n)), ai(static_cast<size_t>(n * n));
        std::vector<double> br(static_cast<size_t>(n)), bi(static_cast<size_t>(n));
        for (double& v : ar) v = dist(gen);
        for (double& v : ai) v = dist(gen);
        for (double& v : br) v = dist(gen);
        for (double& v : bi) v = dist(gen);
        ctx->descriptorTop = 3;
        ctx->dataTop = 1;
        push(n, n, ar, ai);
        push(n, 1, br, bi);
        ASSERT_EQ(zem::mldivide(ctx), 0);
        const zem_test::MatrixValue x = top();
        // The imaginary parts are indexed below, so a real result has to end the test first.
        ASSERT_TRUE(x.complex);
        double worst = 0, scale = 0;
        for (int64_t i = 0; i < n; ++i) {
            long double sr = 0, si = 0;
            for (int64_t k = 0; k < n; ++k) {
                const long double a = ar[size_t(i * n + k)], b = ai[size_t(i * n + k)];
                const long double c = x.re[size_t(k)], d = x.im[size_t(k)];
                // Real part of (a + bi)(c + di); the next line forms the imaginary part a*d + b*c.
                sr += a * c - b * d;
                si += a * d + b * c;
                // Adds up the magnitudes of the products over the whole matrix, giving the bound
                // below a yardstick that grows with the data.
                scale += double(std::fabs(a) + std::fabs(b)) * double(std::fabs(c) + std::fabs(d));
            }
            // Keeps the largest error of a single row, with the real and imaginary misses added
            // together.
            worst = std::max(worst, double(std::fabs(sr - br[size_t(i)]) + std::fabs(si - bi[size_t(i)])));
        }
        EXPECT_LE(worst / scale, 1e-14);
    }
}

}  // namespace

namespace {

// Operations that need more room than the data stack has answer 3 and
// leave the values below their operands intact.
TEST_F(MatrixOpsTest, FullDataStackAnswersOverflow) {
    const int64_t n = 20;
    // The operand is 2 * I, which inverts and has a square root without trouble, so running out of
    // room is the failure left to see.
    std::vector<double> a(size_t(n * n), 0);
    for (int64_t i = 0; i < n; ++i) a[size_t(i * n + i)] = 2;
    struct OpCase {
        const char* name;
        int operands;  // 1: A; 2: A, A; 3: A, 3; 4: A, 0.5
        Op op;
        int64_t spare;  // free words left before the operation
    };
    // The spare room is set just short of the need: with n = 20 the product has 399 free words for
    // a result of 400. Squaring is given 799 words, one less than two matrices, and the Schur path
    // 400.
    const std::vector<OpCase> cases = {
        {"product", 2, zem::mtimes, n * n - 1},
        {"inverse", 1, zem::inv, n * n - 1},
        {"power by squaring", 3, zem::mpower, 2 * n * n - 1},
        {"power by Schur", 4, zem::mpower, n * n},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->descriptorTop = 3;
        ctx->dataTop = 1;
        // Data words the operands will take, one per number: 400 for A, 800 for two, 401 with a
        // scalar exponent. The Schur case counts 801, as its base also carries an imaginary half.
        const int64_t operandWords =
            (c.operands == 1 ? n * n : c.operands == 2 ? 2 * n * n : n * n + 1) +
            (c.operands == 4 ? n * n : 0);  // the Schur base is made complex first
        // The filler takes the remaining room, so that once the operands are pushed exactly
        // c.spare words are free. A change to the pushes below must be matched in operandWords, or
        // the operation meets a different amount of room.
        const int64_t filler = zem::freeDataWords(ctx) - operandWords - c.spare;
        ASSERT_GT(filler, 0);
        double* f = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, 1, filler, &f, nullptr), 0);
        // Marks both ends of the filler. The last word lies right below the operands, where a
        // write that strays downward would land first.
        f[0] = 11;
        f[filler - 1] = 22;
        if (c.operands == 4) {
            // The zero imaginary half is passed explicitly to make the base complex from the
            // start, matching the count above.
            push(n, n, a, std::vector<double>(size_t(n * n), 0));
        } else {
            push(n, n, a);
        }
        if (c.operands == 2) push(n, n, a);
        if (c.operands == 3) pushScalar(3);
        if (c.operands == 4) pushScalar(0.5);
        EXPECT_EQ(c.op(ctx), zem::kErrDataOverflow);
        // A refused operation must not leave the top of the data past the end of the stack.
        EXPECT_LE(ctx->dataTop, ctx->dataCapacity);
        // Finds the filler from the bottom, so it does not matter whether the failed call left its
        // operands. With marker, filler and two operands the descriptor top is 12, and 12 / 3 - 2
        // = 2 places down from the top is the filler.
        const zem_test::MatrixValue below = top(ctx->descriptorTop / 3 - 2);
        // The size is checked first, since front and back need a vector that is not empty.
        ASSERT_EQ(int64_t(below.re.size()), filler);
        EXPECT_EQ(below.re.front(), 11);
        EXPECT_EQ(below.re.back(), 22);
    }
}

}  // namespace
