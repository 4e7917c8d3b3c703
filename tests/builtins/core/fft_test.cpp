// fft, ifft, fft2, ifft2, fftn and ifftn as builtin-table functions.

#include "builtins/core/fft.h"

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;
using Cx = std::complex<double>;

// Three-point transforms use cos(2*pi/3) = -1/2 and sin(2*pi/3) = kR3. For [1 2 3] the second
// coefficient is 1 + 2(-1/2 - i*kR3) + 3(-1/2 + i*kR3) = -1.5 + i*kR3.
constexpr double kR3 = 0.8660254037844386;  // sqrt(3)/2

// The tests push x and any length or dimension arguments in call order, run a transform through
// fft or multi, and read the result at depth 0. The result stays on the stack, so a second
// transform can be applied to it directly, which the round-trip tests rely on.
class FftBuiltinTest : public ArrayTest {
protected:
    // Transforms along one dimension: sub 'f' is forward and 'i' is the inverse, which also
    // divides by the length. For example, the first column of ifft([4 6; -2 -2]) starts with (4 -
    // 2)/2 = 1.
    int fft(int64_t nargin, char sub = 'f') { return zem::fftAlongDimension(ctx, nargin, 1, sub); }
    // Here '2' and 'I' are fft2 and its inverse, while 'f' and 'i' are fftn and its inverse. The
    // last two letters are shared with the one-dimensional function but select other work, so do
    // not mix up the two helpers.
    int multi(int64_t nargin, char sub) { return zem::fftMultiDimension(ctx, nargin, 1, sub); }
    void expectComplex(const std::string& what, std::vector<int64_t> dims, std::vector<Cx> want,
                       double tol = 1e-12) {
        // A depth of 1 proves that the length and dimension arguments were consumed along with x.
        // A transform must also be of class complex when its imaginary parts are all zero, as for
        // fft(5).
        ASSERT_EQ(depthCount(), 1) << what;
        EXPECT_EQ(classOf(0), "complex") << what;
        EXPECT_EQ(dimsOf(0), dims) << what;
        const std::vector<double> re = reals(0), im = imags(0);
        // Both sizes are asserted before the loop because it indexes re and im up to want.size();
        // a shorter result would otherwise be read past its end.
        ASSERT_EQ(re.size(), want.size()) << what;
        ASSERT_EQ(im.size(), want.size()) << what;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(re[k], want[k].real(), tol) << what << " k=" << k;
            EXPECT_NEAR(im[k], want[k].imag(), tol) << what << " k=" << k;
        }
    }
};

TEST_F(FftBuiltinTest, OneDimensionalCases) {
    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        char sub;
        std::vector<int64_t> dims;
        std::vector<Cx> want;
    };
    // A length pads with zeros or cuts: [1 2] with 4 gives 1 + 2(-i) = 1-2i at k = 1, and [1 2 3
    // 4] with 2 uses just [1 2]. An empty length keeps the present one. Without a dimension the
    // first one longer than 1 is used, and a scalar grows into a column. A dimension past the last
    // has length 1, so the values stay as they are.
    const std::vector<Case> cases = {
        {"fft([1 1])", [&] { row({1, 1}); }, 1, 'f', {1, 2}, {2, 0}},
        {"fft([1 2 3])", [&] { row({1, 2, 3}); }, 1, 'f', {1, 3},
         {6, Cx(-1.5, kR3), Cx(-1.5, -kR3)}},
        {"fft([1;2;3])", [&] { matrix(3, 1, {1, 2, 3}); }, 1, 'f', {3, 1},
         {6, Cx(-1.5, kR3), Cx(-1.5, -kR3)}},
        {"fft(5)", [&] { scalar(5); }, 1, 'f', {1, 1}, {5}},
        {"fft([1 2], 4)", [&] { row({1, 2}); scalar(4); }, 2, 'f', {1, 4},
         {3, Cx(1, -2), -1, Cx(1, 2)}},
        {"fft([1 2 3 4], 2)", [&] { row({1, 2, 3, 4}); scalar(2); }, 2, 'f', {1, 2}, {3, -1}},
        {"fft([1 2 3], [])", [&] { row({1, 2, 3}); empty(); }, 2, 'f', {1, 3},
         {6, Cx(-1.5, kR3), Cx(-1.5, -kR3)}},
        {"fft(5, 4)", [&] { scalar(5); scalar(4); }, 2, 'f', {4, 1}, {5, 5, 5, 5}},
        // Columns of [1 2; 3 4]: [4 6; -2 -2].
        {"fft([1 2; 3 4])", [&] { matrix(2, 2, {1, 2, 3, 4}); }, 1, 'f', {2, 2}, {4, 6, -2, -2}},
        {"fft([1 2; 3 4], [], 2)", [&] { matrix(2, 2, {1, 2, 3, 4}); empty(); scalar(2); }, 3,
         'f', {2, 2}, {3, -1, 7, -1}},
        {"fft(x, [], 3)", [&] { matrix(2, 2, {1, 2, 3, 4}); empty(); scalar(3); }, 3, 'f',
         {2, 2}, {1, 2, 3, 4}},
        {"fft(x, 3, 2) pads rows", [&] { matrix(2, 1, {1, 2}); scalar(3); scalar(2); }, 3, 'f',
         {2, 3}, {1, 1, 1, 2, 2, 2}},
        {"ifft([4 6; -2 -2])", [&] { matrix(2, 2, {4, 6, -2, -2}); }, 1, 'i', {2, 2},
         {1, 2, 3, 4}},
        {"ifft([3 1-2i -1 1+2i])", [&] { matrix(1, 4, {3, 1, -1, 1}, {0, -2, 0, 2}); }, 1, 'i',
         {1, 4}, {1, 2, 0, 0}},
        // Along dimension 3 of a 1x2x2 array: [a b] and [c d] pages.
        {"fft over pages", [&] { array({1, 2, 2}, {1, 2, 5, 7}); scalar(2); scalar(3); }, 3, 'f',
         {1, 2, 2}, {6, 9, -4, -5}},
    };
    for (const Case& c : cases) {
        // The stack is emptied for each row, since expectComplex insists on exactly one value.
        clear();
        c.push();
        ASSERT_EQ(fft(c.nargin, c.sub), 0) << c.name;
        expectComplex(c.name, c.dims, c.want);
    }
}

TEST_F(FftBuiltinTest, EmptyInputsAndLengths) {
    // First dimension 0: X comes back unchanged, even with a length.
    emptyShape(3);
    scalar(4);
    ASSERT_EQ(fft(2), 0);
    ASSERT_EQ(depthCount(), 1);
    // The early return skips the transform, so the class is still double and not complex. The
    // 0-by-3 shape is kept, and the requested length 4 does not pad it to 4-by-3.
    EXPECT_EQ(classOf(0), "double");
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{0, 0, 3}));

    clear();
    row({1, 2, 3});
    // A length of 0 is accepted, not refused: it cuts the row to nothing and the result is an
    // empty value.
    scalar(0);
    ASSERT_EQ(fft(2), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_TRUE(reals(0).empty());
}

TEST_F(FftBuiltinTest, Errors) {
    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        int code;
    };
    // The arguments are x, length, dimension. Dimension 17 is tried with a length because x would
    // then have to be resized to 17 dimensions, which is over the limit and gives kErrObjTooLarge.
    // Dimension 0 is a plain kErrBadDim.
    const std::vector<Case> cases = {
        {"char", [&] { text("ab"); }, 1, zem::kErrWrongType47},
        {"single", [&] { singles({1, 2}, {1, 2}); }, 1, zem::kErrWrongType47},
        {"dim 0", [&] { row({1, 2}); scalar(2); scalar(0); }, 3, zem::kErrBadDim},
        {"length 2.5", [&] { row({1, 2}); scalar(2.5); }, 2, zem::kErrNonIntArg},
        {"length vector", [&] { row({1, 2}); row({1, 2}); }, 2, zem::kErrWrongType},
        {"dim 17 with a length", [&] { row({1, 2}); scalar(2); scalar(17); }, 3,
         zem::kErrObjTooLarge},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        EXPECT_EQ(fft(c.nargin), c.code) << c.name;
    }
}

TEST_F(FftBuiltinTest, RoundTripAnyLength) {
    // The lengths mix powers of two, odd primes and composites such as 12, 25 and 30, so that
    // different ways of splitting a transform are reached. With n = 1 the matrix is 1-by-2, and
    // both directions then run along the row instead of down the columns.
    for (int64_t n : {1, 2, 3, 5, 6, 7, 12, 25, 30}) {
        clear();
        std::vector<double> x(size_t(2 * n));
        for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(double(i) * 1.3) + 0.25 * double(i);
        matrix(n, 2, x);
        ASSERT_EQ(fft(1, 'f'), 0) << n;
        // Takes the forward result straight from the stack, so the input here is complex. The
        // inverse does not turn back into a real value; expectComplex still wants class complex
        // with imaginary parts near 0.
        ASSERT_EQ(fft(1, 'i'), 0) << n;
        std::vector<Cx> want(x.begin(), x.end());
        expectComplex("round trip " + std::to_string(n), {n, 2}, want, 1e-12);
    }
}

TEST_F(FftBuiltinTest, RealEvenColumnsMatchComplexCopy) {
    const std::vector<double> x = {1, -2, 3, 0.5, 4, 4, -1, 2, 0, 7, 1, 1};
    matrix(3, 4, x);
    ASSERT_EQ(fft(1), 0);
    const std::vector<double> re = reals(0), im = imags(0);
    clear();
    // The same numbers with an explicit zero imaginary part are stored as complex, so this run
    // takes complex input where the first took real input. The two may round differently, hence a
    // tolerance of 1e-13 and not equality.
    matrix(3, 4, x, std::vector<double>(12, 0.0));
    ASSERT_EQ(fft(1), 0);
    const std::vector<double> re2 = reals(0), im2 = imags(0);
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_NEAR(re[k], re2[k], 1e-13);
        EXPECT_NEAR(im[k], im2[k], 1e-13);
    }
}

TEST_F(FftBuiltinTest, TwoDimensional) {
    // Listed row by row. The column transforms of [1 2 3; 4 5 6] give [5 7 9; -3 -3 -3].
    // Transforming those rows gives 21 and -3 ± 2*kR3*i for the first, and -9, 0, 0 for the
    // second.
    const std::vector<Cx> fft2Of23 = {21, Cx(-3, 2 * kR3), Cx(-3, -2 * kR3), -9, 0, 0};
    matrix(2, 3, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(multi(1, '2'), 0);
    expectComplex("fft2 2x3", {2, 3}, fft2Of23);

    clear();
    matrix(2, 3, {1, 2, 3, 4, 5, 6});
    // On a matrix fftn covers the same two dimensions as fft2, so the expected values are shared.
    ASSERT_EQ(multi(1, 'f'), 0);
    expectComplex("fftn 2x3", {2, 3}, fft2Of23);

    clear();
    // Feeding the spectrum back must return 1 to 6, which fixes the scale at 1/6: the first
    // element is (21 - 3 - 3 - 9)/6 = 1.
    matrix(2, 3, {21, -3, -3, -9, 0, 0}, {0, 2 * kR3, -2 * kR3, 0, 0, 0});
    ASSERT_EQ(multi(1, 'I'), 0);
    expectComplex("ifft2", {2, 3}, {1, 2, 3, 4, 5, 6});

    // fft2(x, 3): both dims to 3 (rows padded, columns kept).
    clear();
    matrix(2, 3, {1, 2, 3, 4, 5, 6});
    scalar(3);
    ASSERT_EQ(multi(2, '2'), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{3, 3}));
    EXPECT_NEAR(reals(0)[0], 21, 1e-12);

    struct Sized {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        char sub;
        std::vector<int64_t> dims;
        // Padding adds only zeros and leaves the sum at 21, while cutting changes it: sizes [1 2]
        // keep the elements 1 and 2, so the sum is 3.
        double sum;
    };
    const std::vector<Sized> sized = {
        {"fft2(x, 8)", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); scalar(8); }, 2, '2', {8, 8}, 21},
        {"fft2(x, [4 6])", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); row({4, 6}); }, 2, '2',
         {4, 6}, 21},
        {"fft2(x, 4, 6)", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); scalar(4); scalar(6); }, 3, '2',
         {4, 6}, 21},
        {"fft2(x, [1 2])", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); row({1, 2}); }, 2, '2', {1, 2}, 3},
        {"fftn(x, [4 4 2])", [&] { matrix(2, 2, {1, 2, 3, 4}); row({4, 4, 2}); }, 2, 'f',
         {4, 4, 2}, 10},
    };
    for (const Sized& s : sized) {
        clear();
        s.push();
        ASSERT_EQ(multi(s.nargin, s.sub), 0) << s.name;
        EXPECT_EQ(dimsOf(0), s.dims) << s.name;
        EXPECT_EQ(classOf(0), "complex") << s.name;
        // The sum of all elements is the first coefficient.
        EXPECT_NEAR(reals(0)[0], s.sum, 1e-12) << s.name;
    }
}

TEST_F(FftBuiltinTest, NDimensionalAgainstDirectSum) {
    // 2x3x2 array; element (i0, i1, i2) lies at i1 + 3*(i0 + 2*i2).
    const int64_t d0 = 2, d1 = 3, d2 = 2;
    std::vector<double> x(12);
    // Irregular values without symmetry, so that a mix-up of dimensions or of index order changes
    // the result.
    for (size_t i = 0; i < 12; ++i) x[i] = double((i * 7) % 5) - 1.5 + 0.1 * double(i);
    std::vector<Cx> want(12);
    const double pi = 3.141592653589793;
    // Evaluates the definition directly: each of the 12 coefficients sums all 12 elements. Slow
    // but independent of how the builtin splits the work. Input and output use the same index
    // formula, with the second dimension running fastest.
    for (int64_t k0 = 0; k0 < d0; ++k0)
        for (int64_t k1 = 0; k1 < d1; ++k1)
            for (int64_t k2 = 0; k2 < d2; ++k2) {
                Cx sum = 0;
                for (int64_t i0 = 0; i0 < d0; ++i0)
                    for (int64_t i1 = 0; i1 < d1; ++i1)
                        for (int64_t i2 = 0; i2 < d2; ++i2) {
                            // The minus sign makes this the forward transform; the inverse is
                            // checked afterwards by returning to x.
                            const double a = -2 * pi *
                                             (double(i0 * k0) / d0 + double(i1 * k1) / d1 +
                                              double(i2 * k2) / d2);
                            sum += x[size_t(i1 + d1 * (i0 + d0 * i2))] * Cx(std::cos(a), std::sin(a));
                        }
                want[size_t(k1 + d1 * (k0 + d0 * k2))] = sum;
            }
    array({2, 3, 2}, x);
    ASSERT_EQ(multi(1, 'f'), 0);
    expectComplex("fftn 2x3x2", {2, 3, 2}, want, 1e-12);
    ASSERT_EQ(multi(1, 'i'), 0);
    expectComplex("ifftn back", {2, 3, 2}, std::vector<Cx>(x.begin(), x.end()), 1e-12);
}

TEST_F(FftBuiltinTest, MultiDimensionalErrors) {
    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        char sub;
        int code;
    };
    // A size list for fftn may be longer than the dimensions of x, as [4 4 2] for a matrix above,
    // but not shorter: two sizes for a 2x2x2 array give kErrBadSize. For fft2 a list of three is
    // refused as well.
    const std::vector<Case> cases = {
        {"fftn 3-D with two sizes", [&] { array({2, 2, 2}, std::vector<double>(8, 1)); row({4, 4}); },
         2, 'f', zem::kErrBadSize},
        {"fft2 three sizes", [&] { matrix(2, 2, {1, 2, 3, 4}); row({4, 4, 2}); }, 2, '2',
         zem::kErrBadSize},
        {"fft2 non-integer size", [&] { matrix(2, 2, {1, 2, 3, 4}); row({4, 2.5}); }, 2, '2',
         zem::kErrNonIntArg},
        {"fftn 17 sizes", [&] { matrix(2, 2, {1, 2, 3, 4}); row(std::vector<double>(17, 1)); }, 2,
         'f', zem::kErrObjTooLarge},
        {"fft2 of a char", [&] { text("ab"); }, 1, '2', zem::kErrWrongType47},
        {"fft2 with a char size", [&] { matrix(2, 2, {1, 2, 3, 4}); text("a"); }, 2, '2',
         zem::kErrWrongType47},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        EXPECT_EQ(multi(c.nargin, c.sub), c.code) << c.name;
    }
}

TEST_F(FftBuiltinTest, ResizeAlongDimension) {
    matrix(2, 3, {1, 2, 3, 4, 5, 6});
    // A dimension of -1 asks the function to choose, and the choice is written back through the
    // pointer. For a 2-by-3 matrix it is 0, because dimensions count from 0 here, unlike the
    // builtin's own argument.
    int64_t dim = -1;
    ASSERT_EQ(zem::resizeAlongDimension(ctx, &dim, 3), 0);
    EXPECT_EQ(dim, 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{3, 3}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 3, 4, 5, 6, 0, 0, 0}));
    dim = 1;
    ASSERT_EQ(zem::resizeAlongDimension(ctx, &dim, 2), 0);
    // Cutting a column means closing up the rows: from the 3-by-3 value the elements 3 and 6 drop
    // out and the following ones move forward.
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 4, 5, 0, 0}));
    // Index 2 lies past the last dimension of a matrix, so a third one is added and the new page
    // is filled with zeros.
    dim = 2;
    ASSERT_EQ(zem::resizeAlongDimension(ctx, &dim, 2), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{3, 2, 2}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Counted from 0 this is the 17th dimension, one more than a value may have.
    dim = 16;
    EXPECT_EQ(zem::resizeAlongDimension(ctx, &dim, 2), zem::kErrObjTooLarge);
    clear();
    text("x");
    dim = 0;
    // The code differs from the kErrWrongType47 that fft itself gives for a char.
    EXPECT_EQ(zem::resizeAlongDimension(ctx, &dim, 2), zem::kErrWrongType);
}

TEST_F(FftBuiltinTest, TableRegisters) {
    // Steps over the header record, so index k matches names and subs, and table[-1] is the
    // header. Registration at the end needs the whole table and therefore steps back by one.
    const zem::BuiltinRecord* table = zem::fftBuiltinTable() + 1;
    EXPECT_STREQ(table[-1].name, "!ZEM");  // callable from sandboxed code
    const char* names[] = {"fft", "ifft", "fft2", "ifft2", "fftn", "ifftn"};
    const intptr_t subs[] = {'f', 'i', '2', 'I', 'f', 'i'};
    for (int k = 0; k < 6; ++k) {
        EXPECT_STREQ(table[k].name, names[k]);
        EXPECT_EQ(table[k].data, subs[k]);
        EXPECT_EQ(table[k].minNargin, 1);
        // The first four take up to three arguments, such as x, length and dimension or x and two
        // sizes; fftn and ifftn take x and one size list.
        EXPECT_EQ(table[k].maxNargin, k < 4 ? 3 : 2);
    }
    EXPECT_EQ(table[6].name[0], '\0');
    EXPECT_EQ(zem::registerBuiltinTable(ctx, table - 1, 0), 0);
}

}  // namespace
