// The inverse circular and hyperbolic functions of complex arguments at
// every scale: no overflow to infinite results for finite arguments, no
// cancellation near the branch points, the branches of the textbook forms
// kept (on a cut the sign of a zero part chooses the side).

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "builtins/core/trig.h"
#include "tests/builtins/core/matrix_test_support.h"

namespace {

using zem_test::kPi;
using zem_test::MathTest;

struct Row {
    char family;  // 'o' circular, 'h' hyperbolic
    char fn;
    bool reciprocal;
    double x, y;    // argument
    double re, im;  // expected value
};

const Row kRows[] = {
#include "tests/builtins/core/trig_inverse_cases.inc"
};

// Component-wise relative error in units of 2^-52; an expected zero must be
// met exactly (up to its sign), an expected value below the normal range
// within the smallest normal number.
double ulpError(double got, double want) {
    if (got == want) return 0;
    if (!std::isfinite(got)) return std::numeric_limits<double>::infinity();
    const double diff = std::fabs(got - want);
    if (std::fabs(want) < std::numeric_limits<double>::min()) {
        return diff <= std::numeric_limits<double>::min() ? 0
                                                          : std::numeric_limits<double>::infinity();
    }
    return diff / std::fabs(want) / std::numeric_limits<double>::epsilon();
}

class TrigInverseTest : public MathTest {
protected:
    // Applies one function to a row of complex arguments; the values back.
    void apply(char family, char fn, bool reciprocal, const std::vector<double>& re,
               const std::vector<double>& im, std::vector<double>* outRe,
               std::vector<double>* outIm) {
        ctx->descriptorTop = 3;
        ctx->dataTop = 1;
        push(1, int64_t(re.size()), re, im);
        const int rc = family == 'o' ? zem::circularFunction(ctx, fn, reciprocal)
                                     : zem::hyperbolicFunction(ctx, fn, reciprocal);
        ASSERT_EQ(rc, 0);
        const zem_test::MatrixValue v = top();
        ASSERT_TRUE(v.complex);
        *outRe = v.re;
        *outIm = v.im;
    }
};

// Against cmath, a few ulps: the kernels round a handful of times (a
// hypot, a division, a square root and a log1p or arctangent), and the
// reference itself is within 1 ulp.
TEST_F(TrigInverseTest, AgreesWithReferenceAtEveryScale) {
    constexpr double kTolerance = 4;
    const char* const names[2][3] = {{"asin", "acos", "atan"}, {"asinh", "acosh", "atanh"}};
    for (char family : {'o', 'h'}) {
        for (char fn : {'S', 'C', 'T'}) {
            for (bool reciprocal : {false, true}) {
                std::vector<const Row*> rows;
                std::vector<double> re, im;
                for (const Row& r : kRows) {
                    if (r.family == family && r.fn == fn && r.reciprocal == reciprocal) {
                        rows.push_back(&r);
                        re.push_back(r.x);
                        im.push_back(r.y);
                    }
                }
                ASSERT_FALSE(rows.empty());
                std::vector<double> gotRe, gotIm;
                apply(family, fn, reciprocal, re, im, &gotRe, &gotIm);
                ASSERT_EQ(gotRe.size(), rows.size());
                double worst = 0;
                for (size_t k = 0; k < rows.size(); ++k) {
                    const Row& r = *rows[k];
                    const double eRe = ulpError(gotRe[k], r.re);
                    const double eIm = ulpError(gotIm[k], r.im);
                    worst = std::fmax(worst, std::fmax(eRe, eIm));
                    EXPECT_LE(eRe, kTolerance)
                        << names[family == 'h'][fn == 'S' ? 0 : fn == 'C' ? 1 : 2]
                        << (reciprocal ? " of the reciprocal" : "") << " of " << r.x << " + "
                        << r.y << "i: real part " << gotRe[k] << ", expected " << r.re;
                    EXPECT_LE(eIm, kTolerance)
                        << names[family == 'h'][fn == 'S' ? 0 : fn == 'C' ? 1 : 2]
                        << (reciprocal ? " of the reciprocal" : "") << " of " << r.x << " + "
                        << r.y << "i: imaginary part " << gotIm[k] << ", expected " << r.im;
                }
                RecordProperty(std::string(names[family == 'h'][fn == 'S' ? 0 : fn == 'C' ? 1 : 2]) +
                                   (reciprocal ? "_reciprocal" : "") + "_worst_ulps",
                               std::to_string(worst));
            }
        }
    }
}

// acosh on the real axis at or below -1 is -acosh|x| + pi i for a zero
// imaginary part of either sign, as for a real argument (acosh(-2) =
// -1.3170 + pi i). Expected real parts from python3 math.acosh.
TEST_F(TrigInverseTest, AcoshAtOrBelowMinusOne) {
    struct CutRow {
        double x, y, re;
    };
    const CutRow rows[] = {
        {-1.0, 0.0, -0.0},
        {-1.0, -0.0, -0.0},
        {-1.0000001, 0.0, -0.0004472135919037347},
        {-1.0000001, -0.0, -0.0004472135919037347},
        {-2.0, 0.0, -1.3169578969248166},
        {-2.0, -0.0, -1.3169578969248166},
        {-100000000.0, 0.0, -19.11382792451231},
        {-100000000.0, -0.0, -19.11382792451231},
        {-1e+154, 0.0, -355.291251501643},
        {-1e+154, -0.0, -355.291251501643},
        {-1e+300, 0.0, -691.4686750787736},
        {-1e+300, -0.0, -691.4686750787736},
    };
    for (const CutRow& r : rows) {
        std::vector<double> gotRe, gotIm;
        apply('h', 'C', false, {r.x}, {r.y}, &gotRe, &gotIm);
        EXPECT_LE(ulpError(gotRe[0], r.re), 4) << r.x << ": " << gotRe[0] << " expected " << r.re;
        EXPECT_EQ(gotIm[0], kPi) << r.x;
    }
}

// Real arguments that need the same care: atanh beyond +-1 keeps its small
// real part, acosh just above -1 its accuracy (python3 math values).
TEST_F(TrigInverseTest, RealArgumentsAtTheExtremes) {
    struct RealRow {
        char fn;
        double x, re, im;
    } rows[] = {
        {'T', 1e300, 1e-300, kPi / 2},
        {'T', -1e300, -1e-300, kPi / 2},
        {'T', 1e20, 1e-20, kPi / 2},
        {'T', 1.0000000000000002, 18.36840028483855, kPi / 2},
        {'C', -0.9999999999, 0, 3.1415785114535844},
        {'C', -0.5, 0, 2.0943951023931957},
    };
    for (const RealRow& r : rows) {
        ctx->descriptorTop = 3;
        ctx->dataTop = 1;
        pushScalar(r.x);
        ASSERT_EQ(zem::hyperbolicFunction(ctx, r.fn, false), 0);
        const zem_test::MatrixValue v = top();
        ASSERT_TRUE(v.complex);
        EXPECT_LE(ulpError(v.re[0], r.re), 4) << r.fn << " of " << r.x << ": " << v.re[0];
        EXPECT_LE(ulpError(v.im[0], r.im), 4) << r.fn << " of " << r.x << ": " << v.im[0];
    }
}

}  // namespace
