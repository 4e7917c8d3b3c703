/*
 * Checks the number formatting and parsing functions of zem against tables of exact texts, against
 * the C library, and by reading formatted text back. The writers run through runBounded, which
 * hands them a guarded buffer with a running length and returns what they appended. Thin wrappers
 * such as fmt, complexText and withFormat adapt each function's arguments and supply a default
 * capacity. The table tests pin down notation, rounding, sign, padding and what happens when room
 * runs out, while the randomised ones use fixed seeds and compare with snprintf, strtod and
 * strtof. The tests share no mutable state, so their order does not matter.
 */
#include "builtins/io/numfmt.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gathers the optional arguments of formatDouble so that a test sets just the ones it is about.
// The defaults mean no minimum width, right alignment, lower case and a sign for negative values
// alone.
struct Flags {
    int64_t width = 0;
    bool left = false;
    bool upper = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
};

// Runs a writer on a buffer that has guard bytes behind the capacity and
// checks that nothing was written at or beyond capacity - 1 (one byte always
// stays free) nor before the starting length.
template <typename Writer>
std::string runBounded(int64_t capacity, int64_t start, Writer write, bool untouchedTail = true) {
    // The 16 extra bytes give an overrun a place to land inside the string, so it is reported as a
    // failed expectation and not as heap corruption. They also keep the buffer non-empty at
    // capacity 0.
    std::string buffer(size_t(capacity + 16), '#');
    // The 'p' bytes stand for text that earlier calls have already put in the buffer; a writer
    // must append at the running length and leave them alone.
    for (int64_t i = 0; i < start; ++i) buffer[size_t(i)] = 'p';
    int64_t length = start;
    write(buffer.data(), &length);
    EXPECT_GE(length, start);
    // With capacity 9 and start 8 the limit is 8, so nothing may be appended. Taking the maximum
    // with start covers capacities 0 and 1 and a prefix that already fills the usable room.
    EXPECT_LE(length, std::max<int64_t>(capacity - 1, start));
    EXPECT_EQ(buffer.substr(0, size_t(start)), std::string(size_t(start), 'p'))
        << "prefix clobbered";
    // The strict form demands untouched guard bytes directly after the reported length. The loose
    // form starts looking at capacity - 1, for a writer that may leave scratch bytes behind its
    // text but must still respect the capacity.
    const int64_t tail = untouchedTail ? std::max(length, start) : std::max(capacity - 1, start);
    // Anything but '#' from the tail onward counts as a stray write, including a terminating null,
    // so the writers are held to reporting a length and not ending the text themselves.
    const size_t touched = buffer.find_first_not_of('#', size_t(tail));
    EXPECT_EQ(touched, std::string::npos) << "byte " << touched << " written beyond the text";
    return buffer.substr(size_t(start), size_t(length - start));
}

// The default capacity of 400 leaves room for the usual cases, so a shortened text there would be
// an error. Tests with very high precision must pass a larger capacity, or digits would be cut to
// fit.
std::string fmt(double x, int64_t precision, char conversion, Flags f = {},
                int64_t capacity = 400, int64_t start = 0) {
    return runBounded(capacity, start, [&](char* b, int64_t* n) {
        // The positional order matters here: width comes first, then the adjacent bool flags, and
        // the capacity last. Swapping two of the bools would still compile and would test the
        // wrong option.
        zem::formatDouble(b, n, x, precision, conversion, f.width, f.left, f.upper, f.plus,
                          f.space, f.zero, f.alternate, capacity);
    });
}

Flags width(int64_t w) {
    Flags f;
    f.width = w;
    return f;
}

// ---------------------------------------------------------------------------
// formatDouble: the documented examples and the notations

struct DoubleCase {
    double x;
    int64_t precision;
    char conversion;
    const char* expected;
};

// Formats each row with default flags and ample room. The message repeats value, letter and
// precision because the failing line is the same for every row of every table.
void expectCases(const DoubleCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const DoubleCase& c = cases[i];
        EXPECT_EQ(fmt(c.x, c.precision, c.conversion), c.expected)
            << c.x << " '" << c.conversion << "' " << c.precision;
    }
}

// For 'g' the precision counts digits after the point and trailing zeros are dropped: 2.5 at
// precision 4 stays 2.5. Values from 0.1 up to but not including 2e9 are fixed, so 0.05 becomes
// 5e-2 and 2e9 gets an exponent. 'n' uses exponents that are multiples of three, and 'P' replaces
// them by a blank and a prefix letter; the blank stays when there is no letter, as in "1.5 ".
TEST(FormatDouble, DocumentedExamples) {
    const DoubleCase cases[] = {
        {3.14159, 4, 'g', "3.1416"},
        {2.5, 4, 'g', "2.5"},
        {100, 4, 'g', "100"},
        {0.05, 4, 'g', "5e-2"},
        {2e9, 4, 'g', "2e9"},
        {1999999999, 4, 'g', "1999999999"},
        {0.001, 2, 'f', "0.00"},
        {1e20, 2, 'f', "1.00e20"},
        {2.25, 1, 'f', "2.2"},  // exact tie: to even
        {2.5, 1, 'f', "2.5"},
        {12345.678, 3, 'e', "1.235e4"},
        {-0.00012, 3, 'e', "-1.200e-4"},
        {12345.678, 2, 'n', "12.35e3"},
        {12345.678, 1, 'P', "12.3 k"},
        {0.0005, 1, 'P', "500.0 u"},
        {1.5, 1, 'P', "1.5 "},
        {1e30, 1, 'P', "1.0e30"},
        {1e-5, 4, 'k', "1e-5"},
        {123.5, 4, 'k', "123.5"},
        {1234567, 4, 'k', "1234567"},
    };
    expectCases(cases, std::size(cases));
}

// The notation is chosen from the value before rounding, and zero takes the fixed form although it
// lies below 0.1. An unknown letter follows the same ranges with no fraction digits, so 7.25 gives
// 7 and 0.0123 gives 1e-2 even though precision 2 was asked for.
TEST(FormatDouble, GeneralNotationRanges) {
    const DoubleCase cases[] = {
        {0, 4, 'g', "0"},
        {0.1, 4, 'g', "0.1"},              // lower end of the fixed range
        {0.09, 4, 'g', "9e-2"},            // just below it
        {1999999999.5, 0, 'g', "2000000000"},  // fixed by the value, not the text
        {2.5e9, 4, 'g', "2.5e9"},
        {123456.789, 2, 'g', "123456.79"},
        {1.25, 1, 'g', "1.2"},             // tie to even, trailing digit kept
        {1.96, 1, 'g', "2"},               // zero left by rounding is removed
        {0.5, 0, 'g', "0"},                // tie to even at precision 0
        {1e-7, 3, 'g', "1e-7"},
        {1.5e-7, 3, 'g', "1.5e-7"},
        {-42, 4, 'g', "-42"},
        {7.25, 2, 'z', "7"},               // unknown letter: no fraction
        {0.0123, 2, 'z', "1e-2"},
    };
    expectCases(cases, std::size(cases));
}

// The exponent of 'n' and 'P' is rounded down to a multiple of three: 0.5 has decimal exponent -1,
// which goes to -3 and gives 500.00e-3. For 1e-25 it goes to -27, one step below the prefix 'y' at
// -24, so the exponent is written out. 'f' keeps its fixed form up to and including 1e18.
TEST(FormatDouble, FixedExponentAndEngineeringNotations) {
    const DoubleCase cases[] = {
        {3.14159, 0, 'f', "3"},
        {-1.5, 3, 'f', "-1.500"},
        {1e18, 1, 'f', "1000000000000000000.0"},  // still fixed at 1e18
        {1.5e18, 1, 'f', "1.5e18"},
        {1e-300, 2, 'f', "0.00"},
        {0.006, 2, 'f', "0.01"},
        {0, 3, 'e', "0.000e0"},
        {1, 0, 'e', "1e0"},
        {1e100, 2, 'e', "1.00e100"},
        {1.5e-7, 1, 'e', "1.5e-7"},
        {0.5, 2, 'n', "500.00e-3"},
        {1e6, 1, 'n', "1.0e6"},
        {-1234, 1, 'n', "-1.2e3"},
        {0, 2, 'n', "0.00e0"},
        {1e6, 1, 'P', "1.0 M"},
        {2e-24, 1, 'P', "2.0 y"},
        {2e24, 1, 'P', "2.0 Y"},
        {1e-25, 1, 'P', "100.0e-27"},  // beyond the prefixes: as 'n'
        {0.002, 0, 'P', "2 m"},
        {3e-6, 0, 'P', "3 u"},
        {4e-9, 0, 'P', "4 n"},
        {5e-12, 0, 'P', "5 p"},
        {6e9, 0, 'P', "6 G"},
        {7e12, 0, 'P', "7 T"},
        {0, 1, 'P', "0.0 "},
    };
    expectCases(cases, std::size(cases));
}

TEST(FormatDouble, CompactNotation) {
    // 'k' picks the shorter spelling. 1.5e-12 takes seven characters and 15e-13 six, so the
    // integer mantissa wins; 0.05 and 5e-2 tie and the fixed form is kept. Precision 4 leaves five
    // significant digits in 0.12346, yet integer digits are not rounded away: 12.5 at precision 0
    // gives 12, not 10.
    const DoubleCase cases[] = {
        {0, 4, 'k', "0"},
        {0.05, 4, 'k', "0.05"},
        {0.1234567, 4, 'k', "0.12346"},
        {1e-12, 4, 'k', "1e-12"},
        {1.5e-12, 4, 'k', "15e-13"},   // integer mantissa is shorter
        {1e6, 4, 'k', "1e6"},
        {1000, 3, 'k', "1e3"},
        {1000, 3, 'K', "1000"},  // 'K' leans toward the fixed form
        {1e6, 3, 'K', "1e6"},
        {1.5e9, 3, 'k', "15e8"},
        {-2.5e-9, 4, 'k', "-2.5e-9"},  // equal lengths: mantissa form
        {12.5, 0, 'k', "12"},
        {9.99999, 4, 'k', "10"},
    };
    expectCases(cases, std::size(cases));
}

// ---------------------------------------------------------------------------
// Exact digits

TEST(FormatDouble, DigitsAreExactAtHighPrecision) {
    // The expected texts spell out the stored binary value, not the decimal literal beside it,
    // which is why 0.1 shows ...00555 at 20 digits. Several rows ask for more than 17 significant
    // digits, so scaling by powers of ten in double arithmetic would not be exact enough to pass.
    const DoubleCase cases[] = {
        {1.0000001, 15, 'g', "1.0000001"},  // the digit loop used to give "1"
        {1.0000001, 7, 'f', "1.0000001"},
        {1.0000001, 16, 'f', "1.0000001000000001"},
        {1.0000001, 15, 'e', "1.000000100000000e0"},
        {1.000000001, 15, 'g', "1.000000001"},
        {0.999999999, 15, 'g', "0.999999999"},
        {1.0000000000001, 15, 'k', "1.0000000000001"},
        {0.1, 20, 'f', "0.10000000000000000555"},
        {1.0 / 3.0, 20, 'f', "0.33333333333333331483"},
        {12345.678, 20, 'g', "12345.67799999999988358468"},
        {1e23, 3, 'e', "1.000e23"},  // stored as 9.99...e22: rounds up into 1e23
        {1e23, 20, 'e', "0.99999999999999991611e23"},  // the exponent is floor(log10 a)
        {DBL_MAX, 16, 'e', "1.7976931348623157e308"},
        {DBL_MAX, 4, 'g', "1.7977e308"},
        {0.3, 17, 'g', "0.29999999999999999"},
        {9007199254740993.0, 0, 'f', "9007199254740992"},  // 2^53 + 1 is not a double
    };
    expectCases(cases, std::size(cases));
}

TEST(FormatDouble, HugePrecisionWritesTheWholeExpansion) {
    // The capacity is raised to 4000 because the default would force the writer to drop fraction
    // digits.
    const std::string tenth = fmt(0.1, 2000, 'f', {}, 4000);
    const std::string exact = "0.1000000000000000055511151231257827021181583404541015625";
    // Two characters for "0." and 2000 fraction digits. The expansion of 0.1 ends after 55 of
    // them, and the remaining 1945 must be zeros and not leftovers of the digit generation.
    ASSERT_EQ(tenth.size(), 2002u);
    EXPECT_EQ(tenth.substr(0, exact.size()), exact);
    EXPECT_EQ(tenth.find_first_not_of('0', exact.size()), std::string::npos);

    // The smallest subnormal has 751 significant digits and then only zeros.
    const std::string tiny = fmt(5e-324, 800, 'e', {}, 4000);
    // "4." takes 2 characters, the fraction 800 and "e-324" 5.
    ASSERT_EQ(tiny.size(), 2u + 800u + 5u);
    EXPECT_EQ(tiny.substr(0, 20), "4.940656458412465441");
    const size_t lastDigits = tiny.find("8265533447265625");
    // Of the 751 significant digits one stands before the point and 750 behind it. The last 16
    // therefore start at offset 2 + 750 - 16 = 736, and finding them there proves that no digit
    // was lost or inserted on the way.
    ASSERT_EQ(lastDigits, 2u + 750u - 16u);
    EXPECT_EQ(tiny.substr(lastDigits + 16), std::string(800 - 750, '0') + "e-324");
}

// The exponent or prefix is fixed before rounding, and a carry does not change it. 0.0999999 has
// exponent -2 and mantissa 9.99999, which rounds to 10.0000 and is trimmed to 10e-2 by 'g'.
// Likewise 999.96 stays "1000.0 " and does not move on to 'k'. Ties go to even only when the
// stored value lies exactly halfway, as with 0.125 and 0.375; 1.005 is stored a little lower and
// simply rounds down.
TEST(FormatDouble, RoundingAtDigitBoundaries) {
    const DoubleCase cases[] = {
        {9.9995, 3, 'f', "9.999"},      // stored just below the half
        {9.9995, 3, 'e', "9.999e0"},
        {9.9995, 3, 'g', "9.999"},
        {9.99951, 3, 'f', "10.000"},
        {9.99996, 4, 'e', "10.0000e0"},  // the mantissa stays past 10 after a carry
        {9.5, 0, 'e', "10e0"},
        {0.0999999, 4, 'g', "10e-2"},
        {0.0999999, 4, 'e', "10.0000e-2"},
        {99.996, 2, 'n', "100.00e0"},
        {999.96, 1, 'n', "1000.0e0"},
        {999.96, 1, 'P', "1000.0 "},
        {999999.6, 0, 'P', "1000 k"},
        {1e-24, 1, 'P', "1.0 y"},       // stored below 1e-24, rounds back into range
        {999.7e24, 0, 'P', "1000 Y"},  // keeps the prefix of its exponent
        {0.125, 2, 'f', "0.12"},        // exact ties go to even
        {0.375, 2, 'f', "0.38"},
        {1.5, 0, 'f', "2"},
        {2.5, 0, 'f', "2"},
        {-2.5, 0, 'f', "-2"},
        {0.995, 2, 'f', "0.99"},        // 0.99499999...
        {1.005, 2, 'f', "1.00"},        // 1.00499999...
        {1.015, 2, 'f', "1.01"},        // 1.01499999...
        {1.025, 2, 'f', "1.02"},        // 1.02499999...
        {1.035, 2, 'f', "1.03"},        // 1.03499999...
        {1.045, 2, 'f', "1.04"},        // 1.04499999...
        {1.055, 2, 'f', "1.05"},        // 1.05499999...
        {1.065, 2, 'f', "1.06"},        // 1.06499999...
        {1.375, 2, 'f', "1.38"},        // exact tie: to even
    };
    expectCases(cases, std::size(cases));
}

TEST(FormatDouble, VeryLargeTinyAndSubnormalValues) {
    // DBL_MAX with 'f' is beyond 1e18, so it falls back to the exponent form, and precision 0
    // carries 1.797 up to 2. The smallest subnormal under 'k' becomes 49407e-328, one character
    // shorter than 4.9407e-324; an exponent below -324 is fine because it belongs to an integer
    // mantissa.
    const DoubleCase cases[] = {
        {1e308, 4, 'g', "1e308"},
        {-1e308, 2, 'e', "-1.00e308"},
        {DBL_MAX, 0, 'f', "2e308"},
        {1e-300, 4, 'g', "1e-300"},
        {DBL_MIN, 4, 'e', "2.2251e-308"},
        {5e-324, 3, 'e', "4.941e-324"},
        {5e-324, 4, 'g', "4.9407e-324"},
        {5e-324, 2, 'n', "4.94e-324"},
        {5e-324, 1, 'P', "4.9e-324"},
        {5e-324, 4, 'k', "49407e-328"},
        {1e-310, 3, 'e', "1.000e-310"},
        {-2.5e-320, 1, 'e', "-2.5e-320"},
        {5e-324, 2, 'f', "0.00"},
    };
    expectCases(cases, std::size(cases));
}

// Negative zero compares equal to zero, so a test for x < 0 would lose the sign here; it has to
// come from the sign bit.
TEST(FormatDouble, NegativeZeroKeepsItsSign) {
    EXPECT_EQ(fmt(-0.0, 4, 'g'), "-0");
    EXPECT_EQ(fmt(-0.0, 2, 'f'), "-0.00");
    EXPECT_EQ(fmt(-0.0, 1, 'e'), "-0.0e0");
    EXPECT_EQ(fmt(-0.0, 1, 'P'), "-0.0 ");
    EXPECT_EQ(fmt(-0.0, 4, 'k'), "-0");
    EXPECT_EQ(fmt(0.0, 4, 'g'), "0");
    Flags plus;
    plus.plus = true;
    EXPECT_EQ(fmt(-0.0, 1, 'f', plus), "-0.0");
    EXPECT_EQ(fmt(0.0, 1, 'f', plus), "+0.0");
    // The sign is that of the argument, not of the rounded text, so a small negative value keeps
    // it when all its written digits are zero.
    EXPECT_EQ(fmt(-0.001, 2, 'f'), "-0.00");
}

// ---------------------------------------------------------------------------
// Flags and width

TEST(FormatDouble, WidthSignAndPadding) {
    // This local type carries the flags with each row, which DoubleCase cannot do.
    struct Case {
        double x;
        int64_t precision;
        char conversion;
        Flags flags;
        const char* expected;
    };
    // The number in a name is the field width, and the combined settings are copies of simpler
    // ones with one more flag. Changing zero8 or left8 therefore changes every setting copied from
    // it as well.
    Flags zero8 = width(8);
    zero8.zero = true;
    Flags left8 = width(8);
    left8.left = true;
    Flags plusZero8 = zero8;
    plusZero8.plus = true;
    Flags spaceZero8 = zero8;
    spaceZero8.space = true;
    Flags leftZero8 = left8;
    leftZero8.zero = true;
    Flags plus;
    plus.plus = true;
    Flags space;
    space.space = true;
    Flags plusSpace;
    plusSpace.plus = true;
    plusSpace.space = true;
    Flags alternate;
    alternate.alternate = true;
    Flags upper;
    upper.upper = true;
    Flags zero10 = width(10);
    zero10.zero = true;
    // The width covers sign, digits, exponent and prefix: -3.5 in eight columns is one sign, four
    // zeros and three characters, and "12.3 k" gets four zeros to reach ten. The alternate flag
    // keeps the point even when no digit follows it, also after 'g' has removed trailing zeros.
    const Case cases[] = {
        {-3.5, 1, 'f', zero8, "-00003.5"},
        {-3.5, 1, 'f', left8, "-3.5    "},
        {-3.5, 1, 'f', width(8), "    -3.5"},
        {3.5, 1, 'f', zero8, "000003.5"},
        {3.5, 1, 'f', plusZero8, "+00003.5"},
        {3.5, 1, 'f', spaceZero8, " 00003.5"},  // zeros go after the blank sign
        {-3.5, 1, 'f', leftZero8, "-3.5    "},   // left alignment wins
        {123456.5, 1, 'f', width(4), "123456.5"},  // too wide: no cut
        {3.5, 1, 'f', plus, "+3.5"},
        {3.5, 1, 'f', space, " 3.5"},
        {3.5, 1, 'f', plusSpace, "+3.5"},
        {-3.5, 1, 'f', plus, "-3.5"},
        {3, 0, 'f', alternate, "3."},
        {2, 4, 'g', alternate, "2."},
        {1e-5, 0, 'e', alternate, "1.e-5"},
        {1.5e-7, 1, 'e', upper, "1.5E-7"},
        {5e9, 2, 'g', upper, "5E9"},
        {12345.678, 1, 'P', upper, "12.3 k"},  // prefixes keep their case
        {1e30, 1, 'P', upper, "1.0e30"},       // and 'P' beyond them a lower-case 'e'
        {1e-5, 2, 'k', upper, "1E-5"},
        {12345.678, 1, 'P', zero10, "000012.3 k"},
        {-1.5e-7, 1, 'e', zero10, "-0001.5e-7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt(c.x, c.precision, c.conversion, c.flags), c.expected) << c.expected;
}

TEST(FormatDouble, NonFiniteValues) {
    struct Case {
        double x;
        Flags flags;
        const char* expected;
    };
    // The upper flag gives NaN and Inf with mixed case, not all capitals. The sign bit of a NaN is
    // ignored, and so is the plus flag, while an infinity follows the same sign rules as a number.
    // Zero padding is replaced by blanks, since 000inf would not read as a number.
    Flags upper;
    upper.upper = true;
    Flags plus;
    plus.plus = true;
    Flags plusUpper = plus;
    plusUpper.upper = true;
    Flags space;
    space.space = true;
    Flags spaceUpper = space;
    spaceUpper.upper = true;
    Flags zero6 = width(6);
    zero6.zero = true;
    Flags left6 = width(6);
    left6.left = true;
    left6.upper = true;
    const Case cases[] = {
        {kNaN, {}, "nan"},
        {kNaN, upper, "NaN"},
        {-kNaN, upper, "NaN"},
        {kNaN, plus, "nan"},  // no sign for NaN
        {kInf, {}, "inf"},
        {kInf, upper, "Inf"},
        {-kInf, {}, "-inf"},
        {-kInf, upper, "-Inf"},
        {kInf, plus, "+inf"},
        {kInf, plusUpper, "+Inf"},
        {kInf, space, " inf"},
        {kInf, spaceUpper, " Inf"},
        {-kInf, plus, "-inf"},
        {kInf, width(6), "   inf"},
        {kInf, zero6, "   inf"},  // no zero padding
        {kNaN, left6, "NaN   "},
    };
    for (const Case& c : cases) {
        // The conversion letter must make no difference for these values, so every row runs
        // through six letters with the same expected text.
        for (char conversion : {'g', 'f', 'e', 'k', 'n', 'P'})
            EXPECT_EQ(fmt(c.x, 4, conversion, c.flags), c.expected) << conversion;
    }
}

// ---------------------------------------------------------------------------
// Capacity

TEST(FormatDouble, CapacityLimit) {
    // start is the length already in use. The usable room is capacity - 1 - start bytes, because
    // one byte stays free.
    struct Case {
        double x;
        int64_t precision;
        char conversion;
        int64_t capacity;
        int64_t start;
        const char* expected;
    };
    // A fraction is shortened and rounded afresh from the value until the text fits; when even the
    // shortest form is too long, a single "x" is written, and nothing at all if no byte is left.
    // If the full exponent form does not fit, five bytes are set aside for the exponent. At
    // capacity 8 that leaves 7 - 5 = 2 bytes, too few for "1.5", so the result is 2e300 although
    // 1.5e300 has just seven characters.
    const Case cases[] = {
        {1.5e300, 10, 'e', 6, 0, "x"},  // "e300" does not fit even after cutting
        {1.5e300, 10, 'e', 9, 0, "1.5e300"},
        {1.5e300, 10, 'e', 8, 0, "2e300"},
        {1.5e300, 10, 'e', 12, 0, "1.5000e300"},  // room kept for "e-324"
        {1.5e300, 10, 'e', 17, 0, "1.5000000000e300"},  // exactly fits
        {1.96e-5, 4, 'e', 9, 0, "2.0e-5"},  // rounded again, not truncated
        {123456, 2, 'f', 10, 0, "123456.00"},
        {123456, 2, 'f', 9, 0, "123456.0"},
        {123456, 2, 'f', 8, 0, "123456"},
        {123456, 2, 'f', 6, 0, "x"},  // integer digits never cut
        {-99.96, 2, 'f', 6, 0, "-100"},  // the carry needs one more digit
        {3.14159, 4, 'g', 6, 0, "3.142"},
        {kInf, 4, 'g', 3, 0, "x"},
        {kInf, 4, 'g', 4, 0, "inf"},
        {2.5, 1, 'f', 12, 8, "2.5"},  // appended at the running length
        {2.5, 1, 'f', 11, 8, "2"},  // 2.5 to no fraction: tie to even
        {2.5, 1, 'f', 9, 8, ""},
        {2.5, 1, 'f', 1, 0, ""},
        {2.5, 1, 'f', 0, 0, ""},
        {2.5, 1, 'f', 2, 0, "2"},
        {12.5, 1, 'f', 2, 0, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt(c.x, c.precision, c.conversion, {}, c.capacity, c.start), c.expected)
            << c.x << " capacity " << c.capacity;
    }
}

// Alignment decides how padding gives way. Blanks in front are written in full or not at all,
// since a partial run would put the number in the wrong column; blanks behind the number are
// harmless and fill whatever room is left, here 7 - 3 = 4 of them.
TEST(FormatDouble, PaddingRespectsCapacity) {
    Flags right = width(10);
    EXPECT_EQ(fmt(1.5, 1, 'f', right, 11), "       1.5");
    EXPECT_EQ(fmt(1.5, 1, 'f', right, 10), "1.5");  // padded text would not fit
    Flags left = width(10);
    left.left = true;
    EXPECT_EQ(fmt(1.5, 1, 'f', left, 11), "1.5       ");
    EXPECT_EQ(fmt(1.5, 1, 'f', left, 8), "1.5    ");  // blanks stop at the capacity
    EXPECT_EQ(fmt(1.5, 1, 'f', width(1000000), 100), "1.5");
    // With the largest width, any sum of width and length would overflow, so the comparison with
    // the free room must be arranged to avoid one.
    EXPECT_EQ(fmt(1.5, 1, 'f', width(std::numeric_limits<int64_t>::max()), 100), "1.5");
}

// Crosses each letter, an unknown one included, with extreme values and precisions. The exact text
// is not checked, just that something is written, be it a number or the "x" mark, and that it
// stays within 39 bytes; runBounded watches the guard bytes at the same time.
TEST(FormatDouble, ExtremeArgumentsStayBounded) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    for (char conversion : {'e', 'f', 'g', 'k', 'K', 'n', 'P', 'q'}) {
        for (double x : {0.0, -1.0, 1e-300, 5e-324, 123.456, 1e300, DBL_MAX}) {
            for (int64_t precision : {int64_t(-5), int64_t(0), int64_t(3), kMax}) {
                const std::string text = fmt(x, precision, conversion, {}, 40);
                EXPECT_FALSE(text.empty());
                EXPECT_LE(text.size(), 39u);
            }
        }
    }
    EXPECT_EQ(fmt(2.5, -3, 'f'), "2");  // a negative precision counts as 0
}

// ---------------------------------------------------------------------------
// Agreement with the C library's correctly rounded conversions

std::string cExponentToOurs(const std::string& text) {
    // "1.50e+03" -> "1.50e3", "2e-05" -> "2e-5"
    const size_t e = text.find('e');
    // Text without an exponent needs no change.
    if (e == std::string::npos) return text;
    std::string out = text.substr(0, e + 1);
    // printf puts a sign after the 'e' in every case and pads the exponent to at least two digits.
    // A minus is copied, a plus is dropped, and the index moves past the sign either way.
    size_t i = e + 1;
    if (text[i] == '-') out += '-';
    ++i;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    // The loop before this stops at the last digit, so "e+00" becomes "e0" and not a bare "e".
    return out + text.substr(i);
}

// Random bit patterns spread the values evenly over all binary exponents and include subnormals,
// which a uniform distribution over a numeric range would almost never hit. Infinities and NaNs,
// about one pattern in 2048, are drawn again.
double randomFiniteDouble(std::mt19937_64& rng) {
    for (;;) {
        const uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) return x;
    }
}

TEST(FormatDouble, ExponentNotationMatchesPrintf) {
    // A fixed seed makes a failure repeat with the same values on the next run.
    std::mt19937_64 rng(20240611);
    char expected[1200];
    for (int i = 0; i < 20000; ++i) {
        const double x = randomFiniteDouble(rng);
        const int precision = int(rng() % 25);
        std::snprintf(expected, sizeof expected, "%.*e", precision, x);
        // Where floor(log10 |x|) is not the exact decimal exponent, or the
        // rounding carries into the next decade, the layouts differ on
        // purpose (the mantissa is not renormalised).
        const double a = std::fabs(x);
        // Repeats the exponent choice expected of 'e', including the rounding error of log10 close
        // to powers of ten.
        const int e = a > 0 ? int(std::floor(std::log10(a))) : 0;
        // For 9.99996 at precision 4 printf gives 1.0000e+01 while formatDouble keeps 10.0000e0.
        // The parsed exponent 1 differs from the computed 0, so such a value is skipped here and
        // left to the rounding table.
        if (a > 0 && std::atoi(std::strchr(expected, 'e') + 1) != e) continue;
        ASSERT_EQ(fmt(x, precision, 'e'), cExponentToOurs(expected)) << x;
    }
}

TEST(FormatDouble, FixedNotationMatchesPrintf) {
    std::mt19937_64 rng(777);
    // Drawing the exponent and not the value gives every decade from 1e-30 to 1e18 the same share,
    // so small values with many leading zeros are tested as often as large ones.
    std::uniform_real_distribution<double> exponent(-30.0, 18.0);
    char expected[1200];
    for (int i = 0; i < 20000; ++i) {
        const double x = std::pow(10.0, exponent(rng)) * ((rng() & 1) ? -1 : 1);
        // Above 1e18 formatDouble leaves the fixed form and printf does not, so rounding in pow
        // that lands just past the limit must not be compared.
        if (std::fabs(x) > 1e18) continue;
        const int precision = int(rng() % 30);
        std::snprintf(expected, sizeof expected, "%.*f", precision, x);
        ASSERT_EQ(fmt(x, precision, 'f'), expected) << x;
    }
}

TEST(FormatDouble, GeneralNotationMatchesTrimmedPrintf) {
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> exponent(-1.0, 9.29);
    char expected[200];
    for (int i = 0; i < 20000; ++i) {
        const double x = std::pow(10.0, exponent(rng));
        // Keeps to the range where 'g' is fixed. pow can return slightly less than 0.1 at the
        // lower end; the upper end of the distribution is about 1.95e9, so the second condition is
        // a guard for a changed range.
        if (x < 0.1 || x >= 2e9) continue;
        const int precision = int(rng() % 18);
        std::snprintf(expected, sizeof expected, "%.*f", precision, x);
        std::string trimmed = expected;
        // Zeros may go only from a fraction. At precision 0 there is no point, and trimming would
        // turn 100 into 1.
        if (trimmed.find('.') != std::string::npos) {
            // "2.500" becomes "2.5", while "3.000" becomes "3." and then loses its point in the
            // next step.
            trimmed.erase(trimmed.find_last_not_of('0') + 1);
            if (trimmed.back() == '.') trimmed.pop_back();
        }
        ASSERT_EQ(fmt(x, precision, 'g'), trimmed) << x << " " << precision;
    }
}

// ---------------------------------------------------------------------------
// formatComplex

// An imaginary part that does not fit may leave bytes behind the text (below
// the capacity).
std::string complexText(double re, double im, int64_t precision, char conversion,
                        int64_t totalWidth, bool compact, char unit, int64_t capacity = 200) {
    return runBounded(
        capacity, 0,
        [&](char* b, int64_t* n) {
            zem::formatComplex(b, n, re, im, precision, conversion, totalWidth, compact, unit,
                               capacity);
        },
        false);
}

// The imaginary part is left out when it is zero or too small to show beside the real part at this
// precision, as 1 is beside 1e20. A NaN in the real part keeps it, giving nan+0j. The joining sign
// comes from the sign bit, so -0.0 gives a minus, but a NaN imaginary part is joined with a plus
// whatever its sign bit.
TEST(FormatComplex, Forms) {
    EXPECT_EQ(complexText(1, 2, 4, 'g', 0, true, 'j'), "1+2j");
    EXPECT_EQ(complexText(1e20, 1, 4, 'g', 0, true, 'j'), "1e20");  // swallowed by re
    EXPECT_EQ(complexText(1, -2.5, 4, 'g', 0, true, 'i'), "1-2.5i");
    EXPECT_EQ(complexText(1, 2, 4, 'g', 0, true, 'x'), "1+2i");  // any other letter: 'i'
    EXPECT_EQ(complexText(1, kNaN, 4, 'g', 0, true, 'j'), "1+nanj");
    EXPECT_EQ(complexText(kNaN, 0, 4, 'g', 0, true, 'j'), "nan+0j");
    EXPECT_EQ(complexText(kNaN, -0.0, 4, 'g', 0, true, 'j'), "nan-0j");
    EXPECT_EQ(complexText(1, -kNaN, 4, 'g', 0, true, 'j'), "1+nanj");
    EXPECT_EQ(complexText(1, -kInf, 4, 'g', 0, true, 'i'), "1-infi");
    EXPECT_EQ(complexText(-0.0, 1, 4, 'g', 0, true, 'i'), "-0+1i");
    EXPECT_EQ(complexText(3, 0, 4, 'g', 0, true, 'i'), "3");
    // Fields of (13 - 2) / 2 = 5; an odd total width adds a second blank.
    EXPECT_EQ(complexText(1.5, -2, 4, 'g', 13, false, 'i'), "  1.5 -     2i");
    // An even width of 12 gives two fields of five plus a blank and the sign, which is twelve
    // characters; the unit letter comes on top of that.
    EXPECT_EQ(complexText(1.5, 2, 4, 'g', 12, false, 'i'), "  1.5 +    2i");
    // Without an imaginary part the text is as wide as the total width.
    EXPECT_EQ(complexText(1.5, 0, 4, 'g', 12, false, 'i'), "  1.5       ");
    // The compact form pads to the total width as well when just the real part is written.
    EXPECT_EQ(complexText(1.5, 0, 1, 'f', 6, true, 'i'), "1.5   ");
}

// An imaginary part that does not fit is dropped without an "x" mark, so the caller sees the real
// part alone. In the last case the padded real field uses all five available bytes.
TEST(FormatComplex, CapacityLimit) {
    EXPECT_EQ(complexText(1, 2, 4, 'g', 0, true, 'i', 5), "1+2i");
    EXPECT_EQ(complexText(1, 2, 4, 'g', 0, true, 'i', 4), "1");  // fewer than 3 bytes left
    EXPECT_EQ(complexText(1, 2, 4, 'g', 12, false, 'i', 6), "    1");
}

// ---------------------------------------------------------------------------
// Integer writers

template <typename Writer>
std::string intText(int64_t capacity, Writer write) {
    return runBounded(capacity, 0, write);
}

// minimum is the least number of digits, filled with leading zeros, and the sign does not count
// toward it: -5 with minimum 3 is -005, then blanks up to the width. Zero with minimum 0 has no
// digits at all, so only the padding is left, as with printf.
TEST(FormatIntegers, Decimal) {
    auto d64 = [](int64_t v, bool isUnsigned, int64_t w, bool left, bool plus, bool space,
                  int64_t minimum, int64_t capacity = 64) {
        return intText(capacity, [&](char* b, int64_t* n) {
            zem::formatDecimal64(b, n, v, isUnsigned, w, left, plus, space, minimum, capacity);
        });
    };
    auto d32 = [](int32_t v, bool isUnsigned, int64_t w, bool left, bool plus, bool space,
                  int64_t minimum, int64_t capacity = 64) {
        return intText(capacity, [&](char* b, int64_t* n) {
            zem::formatDecimal32(b, n, v, isUnsigned, w, left, plus, space, minimum, capacity);
        });
    };
    EXPECT_EQ(d64(42, false, 0, false, false, false, 1), "42");
    EXPECT_EQ(d64(-42, false, 6, false, false, false, 1), "   -42");
    EXPECT_EQ(d64(-42, false, 6, true, false, false, 1), "-42   ");
    EXPECT_EQ(d64(42, false, 0, false, true, false, 1), "+42");
    EXPECT_EQ(d64(42, false, 0, false, false, true, 1), " 42");
    EXPECT_EQ(d64(5, false, 0, false, false, false, 3), "005");
    EXPECT_EQ(d64(-5, false, 6, false, false, false, 3), "  -005");
    EXPECT_EQ(d64(0, false, 0, false, false, false, 0), "");
    EXPECT_EQ(d64(0, false, 3, false, false, false, 0), "   ");
    EXPECT_EQ(d64(0, false, 0, false, false, false, 1), "0");
    // The magnitude of the smallest value does not fit int64_t, so plain negation would overflow;
    // the digits have to come from an unsigned magnitude.
    EXPECT_EQ(d64(std::numeric_limits<int64_t>::min(), false, 0, false, false, false, 1),
              "-9223372036854775808");
    // With isUnsigned set the same 64 bits are read as an unsigned number.
    EXPECT_EQ(d64(-1, true, 0, false, false, false, 1), "18446744073709551615");
    EXPECT_EQ(d64(123456, false, 0, false, false, false, 1, 6), "x");  // never cut
    EXPECT_EQ(d64(12345, false, 0, false, false, false, 1, 6), "12345");
    // Five digits fit in the seven usable bytes but eight columns do not, so the padding is given
    // up and the number kept.
    EXPECT_EQ(d64(12345, false, 8, false, false, false, 1, 8), "12345");  // no room to pad
    EXPECT_EQ(d32(-2147483647 - 1, false, 0, false, false, false, 1), "-2147483648");
    // The unsigned reading must happen at 32 bits. Sign-extending -1 to 64 bits first would print
    // 18446744073709551615.
    EXPECT_EQ(d32(-1, true, 0, false, false, false, 1), "4294967295");
    EXPECT_EQ(d32(7, false, 4, true, true, false, 2), "+07 ");
}

// Prefix and width interact: 0xa in six columns gets three blanks in front, so the prefix counts
// toward the width and stays next to the digits. The octal alternate form adds one leading zero,
// except for the value 0, which already is one.
TEST(FormatIntegers, HexOctalBinary) {
    auto hex = [](uint64_t v, int64_t w, bool left, bool upper, bool alt, int64_t minimum) {
        return intText(64, [&](char* b, int64_t* n) {
            zem::formatHexDigits(b, n, v, w, left, upper, alt, minimum, 64);
        });
    };
    auto oct = [](uint64_t v, int64_t w, bool left, bool alt, int64_t minimum) {
        return intText(64, [&](char* b, int64_t* n) {
            zem::formatOctalDigits(b, n, v, w, left, alt, minimum, 64);
        });
    };
    // A full 64-bit value needs 66 characters with its prefix, so this writer gets 80 bytes where
    // the others manage with 64.
    auto bin = [](uint64_t v, int64_t w) {
        return intText(80, [&](char* b, int64_t* n) { zem::formatBinaryDigits(b, n, v, w, 80); });
    };
    EXPECT_EQ(hex(255, 0, false, true, true, 1), "0xFF");
    EXPECT_EQ(hex(255, 0, false, false, false, 1), "ff");
    EXPECT_EQ(hex(0, 0, false, false, true, 1), "0");  // no prefix for 0
    EXPECT_EQ(hex(10, 6, false, false, true, 1), "   0xa");
    EXPECT_EQ(hex(10, 6, true, false, false, 4), "000a  ");
    EXPECT_EQ(hex(UINT64_MAX, 0, false, false, false, 1), "ffffffffffffffff");
    EXPECT_EQ(oct(8, 0, false, true, 1), "010");
    EXPECT_EQ(oct(8, 0, false, false, 1), "10");
    EXPECT_EQ(oct(0, 0, false, true, 1), "0");
    EXPECT_EQ(oct(UINT64_MAX, 0, false, false, 1), "1777777777777777777777");
    // The binary writer has no alternate flag; every nonzero value gets the 0b prefix and zero
    // goes without it.
    EXPECT_EQ(bin(5, 0), "0b101");
    EXPECT_EQ(bin(0, 0), "0");
    EXPECT_EQ(bin(5, 8), "   0b101");
    EXPECT_EQ(bin(UINT64_MAX, 0), "0b" + std::string(64, '1'));
}

// ---------------------------------------------------------------------------
// formatDoubleByConversion

std::string byConversion(double x, int64_t precision, char conversion, int64_t capacity = 64) {
    return runBounded(capacity, 0, [&](char* b, int64_t* n) {
        zem::formatDoubleByConversion(b, n, x, precision, conversion, capacity);
    });
}

// The integer letters round halves upward, toward positive infinity: 2.5 gives 3, -2.5 gives -2
// and 255.5 gives hexadecimal 100. Adding 0.5 to 0.49999999999999994 already rounds to 1.0 in
// double arithmetic, so the half must be judged another way. 'x' keeps the low 32 bits, so
// 4294967297, which is 2^32 + 1, prints 1. NaN and infinity are written as text by the integer
// letters too, and a letter that is not supported writes nothing.
TEST(FormatDoubleByConversion, Letters) {
    struct Case {
        double x;
        int64_t precision;
        char conversion;
        const char* expected;
    };
    const Case cases[] = {
        {2.5, 4, 'd', "3"},
        {-2.5, 4, 'd', "-2"},
        {2.4, 4, 'i', "2"},
        {0.49999999999999994, 4, 'd', "0"},  // floor(x + 0.5) would give 1
        {-0.5, 4, 'd', "0"},
        {-0.0, 4, 'd', "0"},
        {3e9, 4, 'd', "3000000000"},          // beyond 32 bits: written exactly
        {-9007199254740993.0, 4, 'd', "-9007199254740992"},
        {1e20, 4, 'd', "1e20"},               // beyond 64 bits: as 'g'
        {4294967297.0, 4, 'x', "1"},
        {255, 4, 'X', "FF"},
        {255.5, 4, 'x', "100"},
        {-1, 4, 'x', "ffffffff"},             // two's complement, 32 bits
        {-2.5, 4, 'x', "fffffffe"},
        {8, 4, 'o', "10"},
        {kNaN, 4, 'i', "nan"},
        {-kInf, 4, 'x', "-inf"},
        {kInf, 4, 'o', "inf"},
        {1.5e-7, 2, 'e', "1.50e-7"},
        {1.5e-7, 2, 'E', "1.50E-7"},
        {2.5, 3, 'F', "2.500"},
        {5e9, 3, 'G', "5E9"},
        {12345.678, 2, 'N', "12.35E3"},
        {12345.678, 1, 'P', "12.3 k"},
        {1e-5, 4, 'k', "1e-5"},
        {1e-5, 4, 'K', "1E-5"},
        {1.5, 4, 'q', ""},
        {1.5, 4, 's', ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(byConversion(c.x, c.precision, c.conversion), c.expected)
            << c.x << " '" << c.conversion << "'";
    // Integer digits are never shortened, so nine digits in five usable bytes give the "x" mark.
    EXPECT_EQ(byConversion(123456789, 0, 'd', 6), "x");
}

// ---------------------------------------------------------------------------
// formatNumberWithFormat

std::string withFormat(double x, const char* format, int64_t formatLength = -1) {
    // formatNumberWithFormat takes no capacity, so the 20 here states its own fixed limit: 19
    // characters and one free byte. A format length of -1 means that the format ends at its null
    // byte.
    return runBounded(20, 0, [&](char* b, int64_t* n) {
        zem::formatNumberWithFormat(b, n, x, format, formatLength);
    });
}

TEST(FormatNumberWithFormat, Conversions) {
    struct Case {
        double x;
        const char* format;
        const char* expected;
    };
    // Integer letters here behave differently from formatDoubleByConversion: the value is
    // truncated toward zero at 64 bits, NaN becomes 0, and 1e30 is clamped to the largest int64_t.
    // -1 under %u needs twenty digits, one more than the limit, hence "x", while its sixteen
    // hexadecimal digits fit. Literal text, unlike a number, is simply cut at 19 characters.
    const Case cases[] = {
        {0.5, "%g", "0.5"},
        {0.5, "%5.1f", "  0.5"},
        {10, "%.2x", "0a"},
        {3.14159, "%f", "3.142"},  // precision 3 without '.'
        {3.7, "%.f", "4"},         // '.' without digits: 0
        {2.5, "%-6.1f|", "2.5   |"},
        {2.5, "%06.2f", "002.50"},
        {2.5, "%+.1e", "+2.5e0"},
        {2.5, "% .1f", " 2.5"},
        {3.7, "%#.0f", "4."},
        {1.5e-7, "%.1E", "1.5E-7"},
        {5e9, "%G", "5E9"},
        {1e-5, "%K", "1E-5"},
        {12345.678, "%.1p", "12.3 k"},
        {12345.678, "%.1P", "12.3 k"},
        {12345.678, "%.2n", "12.35e3"},
        {1e-5, "%k", "1e-5"},
        {-2.7, "%d", "-2"},  // truncated toward zero
        {2.7, "%i", "2"},
        {7, "%.3d", "007"},
        {7, "%4d", "   7"},
        {7, "%04d", "   7"},  // integers take leading zeros from a precision only
        {7, "%-4d|", "7   |"},
        {7, "%+d", "+7"},
        {-1, "%u", "x"},  // 18446744073709551615 is too long for a label
        {-1, "%x", "ffffffffffffffff"},
        {4e9, "%u", "4000000000"},
        {kNaN, "%d", "0"},
        {1e30, "%d", "9223372036854775807"},
        {255, "%x", "ff"},
        {255, "%X", "FF"},
        {255, "%#x", "ff"},  // no alternate form here
        {9223372036854775808.0, "%x", "8000000000000000"},
        {-1, "%x", "ffffffffffffffff"},
        {8, "%o", "10"},
        {8, "%.4o", "0010"},
        {1, "%%d", "%d"},
        {1, "a%%b", "a%b"},
        {1.5, "x=%g s", "x=1.5 s"},
        {1.5, "%y|", "|"},  // unknown letter writes nothing
        {1.5, "ab%5.", "ab"},  // ends inside a conversion
        {1.5, "ab%", "ab"},
        {1.5, "1234567890123456789012345", "1234567890123456789"},  // 19 bytes
        {kInf, "%5.1f", "  inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(withFormat(c.x, c.format), c.expected) << c.format;
    // Just "%g" is read; the letters behind it lie beyond the given length and must not be copied.
    EXPECT_EQ(withFormat(1.5, "%gXYZ", 2), "1.5");  // the given length ends the format
}

// ---------------------------------------------------------------------------
// parseDecimalNumber

TEST(ParseDecimalNumber, ReadsNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Reading skips leading blanks and stops at the first character that cannot continue the
    // number, so trailing text is no error, but at least one digit is required. Overflow gives
    // infinity and underflow gives zero, both with success. A zero mantissa stays zero whatever
    // the exponent, and an exponent with more digits than an integer holds must not wrap around.
    const Case cases[] = {
        {" -1.5e2xyz", true, -150},
        {"abc", false, 0},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"\t+42", true, 42},
        {"1e", true, 1},       // an exponent letter without digits is not part of it
        {"1e+", true, 1},
        {"2E-3", true, 0.002},
        {"0.1", true, 0.1},    // correctly rounded
        {"0.3", true, 0.3},
        {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
        {"2.2250738585072014e-308", true, DBL_MIN},
        {"4.9406564584124654e-324", true, 5e-324},
        {"1.7976931348623157e308", true, DBL_MAX},
        {"1e999", true, kInf},
        {"0.000001e-999", true, 0},
        {"1e99999999999999999999999", true, kInf},
        {"0e99999999999999999999999", true, 0},
        {".", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"- 1", false, 0},
        {"e5", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects this value, so finding it again after a failed call shows that the output
        // was left untouched.
        double value = -12345;
        EXPECT_EQ(zem::parseDecimalNumber(c.text, -1, &value), c.ok) << c.text;
        if (c.ok) {
            // Exact comparison is intended, since a correctly rounded result is the very double
            // the compiler makes from the literal.
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, -12345) << c.text;
        }
    }
    double value = 0;
    EXPECT_TRUE(zem::parseDecimalNumber("-0", -1, &value));
    // A comparison with 0 would pass for either sign, so the sign bit is checked.
    EXPECT_TRUE(std::signbit(value));
    EXPECT_TRUE(zem::parseDecimalNumber("12345", 3, &value));  // the length ends the text
    EXPECT_EQ(value, 123);
    EXPECT_TRUE(zem::parseDecimalNumber("-1e999", -1, &value));
    EXPECT_EQ(value, -kInf);
}

// Joins formatter and parser: precision 16 with 'e' gives one digit before the point and sixteen
// behind it, and parsing that must return the same value. An error on either side breaks the round
// trip.
TEST(ParseDecimalNumber, ReadsBackFormattedText) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 5000; ++i) {
        const double x = randomFiniteDouble(rng);
        const std::string text = fmt(x, 16, 'e');
        double back = 0;
        ASSERT_TRUE(zem::parseDecimalNumber(text.c_str(), int64_t(text.size()), &back)) << text;
        EXPECT_EQ(back, x) << text;  // 17 significant digits identify every double
    }
}

// ---------------------------------------------------------------------------
// Shortest forms

std::string shortestDouble(double x, int64_t capacity = 64) {
    return runBounded(capacity, 0,
                      [&](char* b, int64_t* n) { zem::formatShortestDouble(b, n, x, capacity); });
}

std::string shortestSingle(float x, int64_t capacity = 64) {
    return runBounded(capacity, 0,
                      [&](char* b, int64_t* n) { zem::formatShortestSingle(b, n, x, capacity); });
}

// The fixed and exponent forms compete by length and a tie goes to the fixed one: 125000 and
// 1.25e5 both have six characters, whereas 0.001 has five against four for 1e-3. Unlike 'k', this
// writer does not use an integer mantissa, so 1.5e300 is not shortened to 15e299.
TEST(FormatShortest, KnownValues) {
    EXPECT_EQ(shortestDouble(2e-5), "2e-5");
    EXPECT_EQ(shortestDouble(1e22), "1e22");
    EXPECT_EQ(shortestDouble(1e23), "1e23");
    EXPECT_EQ(shortestDouble(1500), "1500");
    EXPECT_EQ(shortestDouble(100), "100");   // a tie goes to the fixed form
    EXPECT_EQ(shortestDouble(1e5), "1e5");
    EXPECT_EQ(shortestDouble(1.25e5), "125000");
    EXPECT_EQ(shortestDouble(0.001), "1e-3");
    EXPECT_EQ(shortestDouble(0.0123), "0.0123");
    EXPECT_EQ(shortestDouble(123.456), "123.456");
    EXPECT_EQ(shortestDouble(1374051803563342168064.0), "1.3740518035633422e21");
    EXPECT_EQ(shortestDouble(1.5e300), "1.5e300");
    EXPECT_EQ(shortestDouble(0.1), "0.1");
    EXPECT_EQ(shortestDouble(0.3), "0.3");
    EXPECT_EQ(shortestDouble(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortestDouble(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(shortestDouble(-2.5), "-2.5");
    EXPECT_EQ(shortestDouble(123456789012.0), "123456789012");
    EXPECT_EQ(shortestDouble(5e-324), "5e-324");
    EXPECT_EQ(shortestDouble(DBL_MIN), "2.2250738585072014e-308");
    EXPECT_EQ(shortestDouble(DBL_MAX), "1.7976931348623157e308");
    EXPECT_EQ(shortestDouble(-1e-7), "-1e-7");
    EXPECT_EQ(shortestDouble(0.0), "0");
    EXPECT_EQ(shortestDouble(-0.0), "-0");
    EXPECT_EQ(shortestDouble(kInf), "inf");
    EXPECT_EQ(shortestDouble(-kInf), "-inf");
    EXPECT_EQ(shortestDouble(kNaN), "nan");
    EXPECT_EQ(shortestDouble(-kNaN), "nan");
    // Singles need a search of their own. Widened to double, 0.1f would need 0.10000000149011612
    // to read back, while 0.1 is enough to identify it among floats.
    EXPECT_EQ(shortestSingle(0.1f), "0.1");
    // 2^24 + 1 has no float of its own; the literal is already 16777216 before the call.
    EXPECT_EQ(shortestSingle(16777217.0f), "16777216");
    EXPECT_EQ(shortestSingle(FLT_MAX), "3.4028235e38");
    EXPECT_EQ(shortestSingle(FLT_MIN), "1.1754944e-38");
    EXPECT_EQ(shortestSingle(1e-45f), "1e-45");
    EXPECT_EQ(shortestSingle(-0.0f), "-0");
    EXPECT_EQ(shortestSingle(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(FormatShortest, CapacityLimit) {
    EXPECT_EQ(shortestDouble(0.30000000000000004, 20), "0.30000000000000004");
    // The text has 19 characters and just 18 fit. Dropping a digit would make it read back as
    // another number, so "x" is written and not a rounded form.
    EXPECT_EQ(shortestDouble(0.30000000000000004, 19), "x");
    EXPECT_EQ(shortestDouble(kNaN, 3), "x");
    EXPECT_EQ(shortestDouble(kNaN, 1), "");
}

// The digits of a text without sign, point and exponent, leading zeros removed.
size_t significantDigitCount(const std::string& text) {
    std::string digits;
    for (char ch : text) {
        // Exponent digits say nothing about the precision of the mantissa.
        if (ch == 'e') break;
        if (ch >= '0' && ch <= '9') digits += ch;
    }
    const size_t first = digits.find_first_not_of('0');
    // A text of zeros alone counts as one digit, which also makes the callers skip the check with
    // a shorter text.
    if (first == std::string::npos) return 1;
    digits = digits.substr(first);
    // Trailing zeros in the fixed form only hold places: 1500 counts as two digits, and 0.0123 as
    // three once its leading zeros are gone.
    digits.erase(digits.find_last_not_of('0') + 1);
    return digits.size();
}

// Checks the spelling of the exponent, which reading back cannot do because strtod accepts e+05 as
// readily as e5.
void expectSpelling(const std::string& text) {
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
    const size_t e = text.find('e');
    if (e != std::string::npos) {
        size_t k = e + 1;
        if (k < text.size() && text[k] == '-') ++k;
        // Guards the access that follows against a text ending in 'e' or "e-". A failure here
        // leaves this helper only, and the calling test carries on.
        ASSERT_LT(k, text.size()) << text;
        EXPECT_NE(text[k], '0') << text;
    }
}

TEST(FormatShortest, DoublesReadBackBitIdenticalAndShortest) {
    std::mt19937_64 rng(123456789);
    char shorter[64];
    for (int i = 0; i < 50000; ++i) {
        const double x = randomFiniteDouble(rng);
        const std::string text = shortestDouble(x);
        expectSpelling(text);
        // strtod is used and not parseDecimalNumber, so that a matching error in the project's own
        // parser cannot hide one in the formatter.
        const double back = std::strtod(text.c_str(), nullptr);
        uint64_t a, b;
        std::memcpy(&a, &x, sizeof a);
        std::memcpy(&b, &back, sizeof b);
        // Comparing bits and not values also tells -0 from 0.
        ASSERT_EQ(a, b) << text;
        // One significant digit fewer must not identify the value.
        const size_t digits = significantDigitCount(text);
        if (digits > 1) {
            // "%.*e" writes one digit more than its precision, so digits - 2 gives one significant
            // digit fewer than the text has: three digits lead to "%.1e" and thus two. The
            // condition digits > 1 keeps the precision from turning negative.
            std::snprintf(shorter, sizeof shorter, "%.*e", int(digits) - 2, x);
            EXPECT_NE(std::strtod(shorter, nullptr), x) << text;
        }
    }
}

TEST(FormatShortest, SinglesReadBackBitIdenticalAndShortest) {
    // The 32-bit generator yields exactly one float pattern per draw.
    std::mt19937 rng(987654321);
    char shorter[64];
    for (int i = 0; i < 50000; ++i) {
        uint32_t bits = rng();
        float x;
        std::memcpy(&x, &bits, sizeof x);
        // Non-finite patterns are skipped and not redrawn, so slightly fewer than 50000 values are
        // tested.
        if (!std::isfinite(x)) continue;
        const std::string text = shortestSingle(x);
        expectSpelling(text);
        const float back = std::strtof(text.c_str(), nullptr);
        uint32_t b;
        std::memcpy(&b, &back, sizeof b);
        ASSERT_EQ(bits, b) << text;
        const size_t digits = significantDigitCount(text);
        if (digits > 1) {
            // Widening to double is exact, so snprintf rounds the true value of the float.
            std::snprintf(shorter, sizeof shorter, "%.*e", int(digits) - 2, double(x));
            // strtof rounds the decimal text straight to float. Going through strtod and a cast
            // would round twice and could land on a neighbouring float.
            EXPECT_NE(std::strtof(shorter, nullptr), x) << text;
        }
    }
}

}  // namespace
