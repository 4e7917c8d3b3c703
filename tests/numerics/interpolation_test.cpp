// The interval search shared by the interpolation builtins and the parser of
// integer class names.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "numerics/interpolation.h"

namespace zem {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The answer is the 0-based index i of the interval from x[i] to x[i+1], or -1 when there is none.
// An interval owns its first end but not its second, except that the last owns both: in 1, 2, 4, 8
// the value 3.9 gives 1, 4.0 gives 2 and 8.0 gives 2 as well. Fewer than two coordinates make no
// interval.
TEST(FindInterval, CasesWithAndWithoutCoordinates) {
    const double up[] = {1, 2, 4, 8};
    const double down[] = {8, 4, 2, 1};
    // Interval 1 runs from 2 to 2 and has no width. The value 2.0 must give 2, so that a caller
    // dividing by the width does not divide by zero.
    const double repeated[] = {1, 2, 2, 3};
    struct Case {
        const double* x;
        int64_t n;
        double v;
        int64_t expected;
    } cases[] = {
        // implicit coordinates 1..n; n itself lies in the last interval
        {nullptr, 3, 1.0, 0}, {nullptr, 3, 2.5, 1}, {nullptr, 3, 3.0, 1},
        {nullptr, 3, 0.999, -1}, {nullptr, 3, 3.5, -1}, {nullptr, 1, 1.0, -1},
        {nullptr, 3, kNaN, -1}, {nullptr, 3, kInf, -1}, {nullptr, 3, -kInf, -1},
        // ascending
        {up, 4, 1.0, 0}, {up, 4, 2.0, 1}, {up, 4, 3.9, 1}, {up, 4, 4.0, 2}, {up, 4, 8.0, 2},
        {up, 4, 0.5, -1}, {up, 4, 9.0, -1}, {up, 4, kNaN, -1}, {up, 1, 1.0, -1}, {up, 0, 1.0, -1},
        // descending: the mirror image
        {down, 4, 8.0, 0}, {down, 4, 3.0, 1}, {down, 4, 1.0, 2}, {down, 4, 9.0, -1},
        {down, 4, 0.5, -1}, {down, 4, kNaN, -1},
        // a repeated coordinate: the value belongs to the later interval
        {repeated, 4, 2.0, 2}, {repeated, 4, 1.5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findInterval(c.x, c.n, c.v), c.expected)
            << "n=" << c.n << " v=" << c.v << (c.x ? "" : " implicit");
    }
}

// A name matches only as a whole and in lower case: a trailing space or a doubled u is refused.
// The width is in bytes, so uint16 gives 2.
TEST(ParseIntegerClassName, NamesWidthsAndRefusals) {
    struct Case {
        const char* text;
        int rc;
        int64_t width;
        uint8_t isUnsigned;
    } cases[] = {
        {"int8", 0, 1, 0},  {"uint8", 0, 1, 1},  {"int16", 0, 2, 0}, {"uint16", 0, 2, 1},
        {"int32", 0, 4, 0}, {"uint32", 0, 4, 1}, {"int64", 0, 8, 0}, {"uint64", 0, 8, 1},
        {"float", kErrUnknownOpt, 0, 0}, {"int", kErrUnknownOpt, 0, 0},
        {"uuint8", kErrUnknownOpt, 0, 0}, {"int8 ", kErrUnknownOpt, 0, 0},
        {"u", kErrUnknownOpt, 0, 0}, {"INT8", kErrUnknownOpt, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t width = 0;
        uint8_t isUnsigned = 9;
        EXPECT_EQ(parseIntegerClassName(c.text, int64_t(std::strlen(c.text)), &width, &isUnsigned),
                  c.rc)
            << c.text;
        // The outputs count only on success; the zeros in the refused rows are not compared.
        if (c.rc == 0) {
            EXPECT_EQ(width, c.width) << c.text;
            EXPECT_EQ(isUnsigned, c.isUnsigned) << c.text;
        }
    }
}

}  // namespace
}  // namespace zem
