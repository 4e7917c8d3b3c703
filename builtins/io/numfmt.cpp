/*
 * Appends numbers to a caller's byte buffer as decimal, scientific, engineering, hex, octal or
 * binary text, and parses decimal text back into a double. Floating-point values take three steps:
 * layoutFinite turns the value into digits plus a layout, formatDouble measures that layout and
 * shortens the fraction if it is too long, and writeNumberText emits it. Integers go through
 * digitsInBase and writeIntegerText. The writers share one convention: *length is the append
 * position, a negative *length writes nothing, and putBounded, the sole place that stores a byte,
 * keeps the last byte before capacity free. Text that does not fit is in general replaced by a
 * single 'x' rather than cut.
 */
#include "builtins/io/numfmt.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace zem {

namespace {

// The exact decimal expansion of a double has at most 767 significant digits
// and at most 1074 fraction digits; asking for more only appends zeros, so
// the conversions below are capped a little above those counts and every
// digit past the cap is known to be 0.
constexpr int64_t kMaxSignificantDigits = 770;
constexpr int64_t kMaxFixedFractionDigits = 1080;
// Longest integer part of a double in fixed notation (DBL_MAX has 309).
constexpr int64_t kMaxFixedIntegerDigits = 310;
// Longest exponent part: "e-324".
constexpr int64_t kLongestExponentPart = 5;
// Precisions and widths beyond this cannot fit any buffer; clamping keeps
// the arithmetic far from overflow.
constexpr int64_t kHugeCount = int64_t(1) << 40;

// Correctly rounded decimal digits of a non-negative finite number:
// value = sum of text[i] * 10^(top - i); digits outside text are 0.
struct Digits {
    // Sized for the longest fixed form: up to 309 integer digits, the point and the capped
    // fraction. fixedDigits uses the same size for its raw text, which still contains the point.
    char text[kMaxFixedIntegerDigits + kMaxFixedFractionDigits + 8];
    int64_t count = 0;
    // Decimal position of text[0], so text "1234" with top 1 means 12.34: position 1 holds '1',
    // position 0 holds '2' and position -1 holds '3'.
    int64_t top = 0;

    // Reading outside the stored digits is allowed and yields '0'. The writers rely on this when a
    // layout asks for more fraction digits than the capped conversions produced.
    char at(int64_t position) const {
        const int64_t index = top - position;
        return (index >= 0 && index < count) ? text[index] : '0';
    }

    // Position of the lowest non-zero digit; false when every digit is 0.
    bool lowestNonZero(int64_t* position) const {
        // Scans from the least significant end, so the first non-zero digit met is the lowest one.
        // *position is left untouched when the result is false.
        for (int64_t i = count - 1; i >= 0; --i) {
            if (text[i] != '0') {
                *position = top - i;
                return true;
            }
        }
        return false;
    }
};

// a rounded to `significant` significant digits (at least 1).
void scientificDigits(double a, int64_t significant, Digits& out) {
    // Scientific notation has one digit before the point, so the precision is one less than the
    // significant digits. Requests of zero or less still give one digit.
    const int precision = int(std::clamp<int64_t>(significant, 1, kMaxSignificantDigits) - 1);
    char text[kMaxSignificantDigits + 16];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, precision);
    out.count = 0;
    out.top = 0;
    if (result.ec != std::errc()) {  // cannot happen: the buffer fits every case
        out.text[out.count++] = '0';
        return;
    }
    const char* p = text;
    // Keeps the digits and drops the point: 12.5 at three significant digits arrives as "1.25e+01"
    // and is stored as "125" with top 1.
    for (; p < result.ptr && *p != 'e'; ++p) {
        if (*p != '.') out.text[out.count++] = *p;
    }
    if (p < result.ptr) ++p;  // 'e'
    bool negative = false;
    if (p < result.ptr && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t exponent = 0;
    for (; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    // The first stored digit is the units digit of the scientific mantissa, so its decimal
    // position is the exponent itself.
    out.top = negative ? -exponent : exponent;
}

// a rounded to `fraction` fraction digits.
void fixedDigits(double a, int64_t fraction, Digits& out) {
    const int precision = int(std::clamp<int64_t>(fraction, 0, kMaxFixedFractionDigits));
    char text[sizeof out.text];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, a, std::chars_format::fixed, precision);
    out.count = 0;
    out.top = 0;
    if (result.ec != std::errc()) {  // cannot happen for the values given here
        out.text[out.count++] = '0';
        return;
    }
    // Digits before the point fix the position of the first stored one. A leading zero is stored
    // too: 0.05 with two fraction digits becomes "005" with top 0, so top never falls below 0
    // here.
    int64_t integerDigits = 0;
    bool inFraction = false;
    for (const char* p = text; p < result.ptr; ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        out.text[out.count++] = *p;
        if (!inFraction) ++integerDigits;
    }
    out.top = integerDigits - 1;
}

// True for a '1' followed by nothing but zeros, the one pattern that rounding up into a new decade
// can leave behind. No digits at all gives false.
bool isPowerOfTenText(const Digits& d) {
    if (d.count == 0 || d.text[0] != '1') return false;
    for (int64_t i = 1; i < d.count; ++i) {
        if (d.text[i] != '0') return false;
    }
    return true;
}

// floor(log10(a)) exactly, for finite a > 0.
int64_t decimalExponent(double a) {
    Digits d;
    scientificDigits(a, 17, d);
    // 17 significant digits can only round up into a new decade when the
    // result reads 1.0000000000000000eK; then decide exactly.
    if (!isPowerOfTenText(d)) return d.top;
    // Powers of ten up to 1e22 are exactly representable as doubles, so comparing against this
    // table involves no rounding. The table stops there because 1e23 is not representable.
    static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // A value that only rounded up to the power is still below it and belongs to the decade
    // underneath, hence top - 1.
    if (d.top >= 0 && d.top <= 22) return a >= kExactPowers[d.top] ? d.top : d.top - 1;
    scientificDigits(a, kMaxSignificantDigits, d);  // the complete expansion: no rounding
    return d.top;
}

// The remainder of a negative number is negative in C++, so it is first shifted into 0..2. For e =
// -7 the remainder is -1, which becomes 2 and gives -9; for e = 7 the result is 6.
int64_t floorToMultipleOf3(int64_t e) { return e - (((e % 3) + 3) % 3); }

// Zero counts as one digit, matching the do-while loops that write an exponent of 0 as '0'.
int64_t decimalDigitCount(uint64_t v) {
    int64_t count = 1;
    while (v >= 10) {
        v /= 10;
        ++count;
    }
    return count;
}

// v must not be the smallest int64, whose negation overflows. The callers pass decimal exponents,
// which stay far from that.
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

// Fraction digits left of at most `maximum` after removing trailing zeros,
// for a mantissa whose units digit sits at decimal position `shift`.
int64_t trimmedFraction(const Digits& d, int64_t shift, int64_t maximum) {
    // With shift 0, "2500" at top 0 (2.500) has its lowest non-zero digit at -1 and keeps one
    // fraction digit. For 1500 that digit is at position 2, and the negative difference is clamped
    // to 0. A value of zero keeps none.
    int64_t lowest = 0;
    if (!d.lowestNonZero(&lowest)) return 0;
    return std::clamp<int64_t>(shift - lowest, 0, maximum);
}

// One finite number laid out: [sign][integer digits][.fraction][exponent].
struct NumberText {
    // 0 means no sign byte is written or counted. layoutFinite leaves this field alone, so a value
    // can be laid out again with a shorter fraction without losing its sign.
    char sign = 0;
    Digits digits;
    int64_t shift = 0;     // decimal position of the mantissa's units digit
    int64_t fraction = 0;  // fraction digits written
    // Kept apart from fraction because the alternate form writes the point even when no fraction
    // digit follows it.
    bool point = false;
    // Set by layoutFinite to the form it finally chose, which the letter alone does not tell;
    // formatDouble reads it to decide how much room to reserve for the exponent.
    bool exponentForm = false;
    char exponent[8] = {};
    int64_t exponentLength = 0;

    // When the digits start below the units position, a lone '0' is written as the integer part,
    // so the length is 1. This must agree with the integer loop in writeNumberText, otherwise the
    // fit check and the padding would be computed for a different text.
    int64_t integerLength() const { return digits.top >= shift ? digits.top - shift + 1 : 1; }
    int64_t mantissaLength() const {
        return (sign ? 1 : 0) + integerLength() + (point ? 1 : 0) + fraction;
    }
    int64_t totalLength() const { return mantissaLength() + exponentLength; }
};

// With siPrefix, e must be a multiple of 3 between -24 and 24, since it indexes the prefix letters
// directly: 6 gives index 1, 'M', and -6 gives index 1, 'u'. An exponent of 0 leaves just the
// blank. The other branch writes no plus sign and no leading zeros, as in e5 or e-7.
void setExponent(NumberText& t, int64_t e, bool siPrefix, bool upperCase) {
    t.exponentLength = 0;
    if (siPrefix) {
        t.exponent[t.exponentLength++] = ' ';
        if (e > 0) t.exponent[t.exponentLength++] = "kMGTPEZY"[e / 3 - 1];
        if (e < 0) t.exponent[t.exponentLength++] = "munpfazy"[-e / 3 - 1];
        return;
    }
    t.exponent[t.exponentLength++] = upperCase ? 'E' : 'e';
    if (e < 0) t.exponent[t.exponentLength++] = '-';
    char reversed[8];
    int64_t count = 0;
    uint64_t v = uint64_t(magnitude(e));
    // The body runs at least once so that an exponent of 0 is written as '0'.
    do {
        reversed[count++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (count > 0) t.exponent[t.exponentLength++] = reversed[--count];
}

// Lays out a = |x| (finite) with at most `budget` fraction digits. t.sign
// is kept.
void layoutFinite(double a, char conversion, int64_t budget, bool upperCase, bool alternate,
                  NumberText& t) {
    // a must be non-negative and finite. The function can be called repeatedly on the same t,
    // because each path sets the layout fields afresh and leaves only the sign as it was.
    const char c = conversion;
    const bool isFixedLetter = c == 'f';
    const bool isCompact = c == 'k' || c == 'K';
    const bool isEngineering = c == 'n' || c == 'P';
    const bool trims = c == 'g' || isCompact;
    const bool known = isFixedLetter || trims || isEngineering || c == 'e';
    // A letter this function does not know gets no fraction digits, whatever the budget.
    const int64_t wanted = known ? budget : 0;

    // 'f' stays in fixed notation up to 1e18, while 'g' and unknown letters leave it from 2e9
    // upward or below 0.1. The a > 0 test keeps zero fixed, so 'g' writes it as 0. The compact
    // letters enter here too and may return to fixed notation further down.
    const bool exponentForm = c == 'e' || isEngineering || isCompact || a > 1e18 ||
                              (!isFixedLetter && (a >= 2e9 || (a > 0 && a < 0.1)));
    if (!exponentForm) {
        fixedDigits(a, wanted, t.digits);
        t.shift = 0;
        t.fraction = trims ? trimmedFraction(t.digits, 0, wanted) : wanted;
        t.exponentForm = false;
        t.exponentLength = 0;
        t.point = t.fraction > 0 || alternate;
        return;
    }

    // The exponent is floor(log10 a) as the platform computes it, so that a
    // double just below a power of ten (1e-7) still shows as that power; the
    // digits themselves are exact and rounded at the last shown position.
    const int64_t exact = a > 0 ? decimalExponent(a) : 0;
    // Zero has no logarithm, so its exponent is set to 0 by hand.
    int64_t e0 = a > 0 ? int64_t(std::floor(std::log10(a))) : 0;
    int64_t e = isEngineering ? floorToMultipleOf3(e0) : e0;
    // Asks for enough digits to reach position e - wanted, counted from the true leading position.
    // 12345 with 'n' and 4 has exact 4 and e 3, so it needs 4 - (3 - 4) + 1 = 6 digits and becomes
    // 12.3450e3. If log10 rounded up, exact is e - 1 and one digit fewer is needed; the maximum
    // with 1 covers the case where that leaves none.
    scientificDigits(a, std::max<int64_t>(1, exact - (e - wanted) + 1), t.digits);
    // A rounding that carries into the next decade keeps its exponent: the
    // mantissa is not brought back below 10 (9.99996 'e' 4 is 10.0000e0).
    const int64_t n = trims ? trimmedFraction(t.digits, e, wanted) : wanted;
    // Makes position e the units digit of the mantissa. For engineering letters the true leading
    // digit can lie up to two positions higher, which gives an integer part of up to three digits
    // before any rounding carry.
    t.shift = e;
    t.fraction = n;
    t.exponentForm = true;
    int64_t shownExponent = e;

    if (isCompact) {
        // Compare the fixed form with the mantissa form (1.5e-7) and the
        // integer-mantissa form (15e-8); the counts are one less than the
        // text lengths throughout.
        int64_t fixedLength = e >= n ? e : (e < 0 ? n + 1 - e : n + 1);
        // 'K' credits the fixed form with one byte. 1000 has fixed length 3 and integer-form
        // length 2, so 'k' writes 1e3, but with 'K' both count 2 and the number stays 1000.
        if (c == 'K') fixedLength -= 1;
        const int64_t mantissaForm =
            n + 3 + (e < 0 ? 1 : 0) + (decimalDigitCount(uint64_t(magnitude(e))) - 1);
        const int64_t integerForm = n + 2 + (decimalDigitCount(uint64_t(magnitude(e - n))) - 1) +
                                    (e - n < 0 ? 1 : 0);
        // An exponent form has to be strictly shorter to replace the fixed one; a tie keeps fixed
        // notation, so 100 is not turned into 1e2.
        if (mantissaForm < fixedLength || integerForm < fixedLength) {
            if (integerForm < mantissaForm) {
                shownExponent = e - n;
                // Moving the units position down by n turns the former fraction digits into
                // integer digits. The digits themselves stay as they are, and the exponent drops
                // by the same n.
                t.shift = e - n;
                t.fraction = 0;
            }
        } else {
            // Fixed form, rounded afresh: 1234567 keeps all its digits.
            t.exponentForm = false;
            t.shift = 0;
            // A mantissa with n fraction digits at exponent e reaches down to position e - n,
            // which is n - e digits after the point in fixed notation: 0.025 has e = -2 and n = 1
            // and needs 3. When e is at least n, no fraction is left.
            t.fraction = std::max<int64_t>(n - e, 0);
            fixedDigits(a, t.fraction, t.digits);
        }
    }

    if (t.exponentForm) {
        // The bounds match the eight letters on each side of the prefix tables in setExponent; a
        // larger exponent would index past their end.
        const bool siPrefix = c == 'P' && shownExponent >= -24 && shownExponent <= 24;
        // Outside the prefixes 'P' is written as 'n' with a lower-case 'e'.
        setExponent(t, shownExponent, siPrefix, upperCase && c != 'P');
    } else {
        t.exponentLength = 0;
    }
    // Decided last, because the compact choice above may have changed the fraction.
    t.point = t.fraction > 0 || alternate;
}

// Writes one byte when it leaves the last byte before capacity free.
void putBounded(char* buffer, int64_t* length, int64_t capacity, char ch) {
    // A byte that does not fit is dropped silently and *length stays put. Callers that must not
    // leave cut text therefore compare lengths before they start writing.
    if (*length >= 0 && *length + 1 < capacity) buffer[(*length)++] = ch;
}

// A zero or negative count writes nothing, which writeIntegerText relies on when the digits
// already exceed the minimum.
void putRepeated(char* buffer, int64_t* length, int64_t capacity, char ch, int64_t count) {
    for (int64_t i = 0; i < count; ++i) putBounded(buffer, length, capacity, ch);
}

// Replaces a number that cannot be written by 'x'.
void writeOverflowMark(char* buffer, int64_t* length, int64_t capacity) {
    putBounded(buffer, length, capacity, 'x');
}

// Padding of a text of `textLength` bytes at *length to `width`.
struct Padding {
    int64_t before = 0;  // blanks, or zeros after the sign
    int64_t after = 0;
};

// Left-aligned text is padded as far as the room goes, whereas right-aligned text gets its full
// padding or none. With 5 bytes of text, width 12 and room for 10, left alignment adds 5 trailing
// blanks and right alignment adds nothing. Text at least as long as the width is never padded.
Padding padFor(int64_t textLength, int64_t width, bool leftAlign, int64_t room) {
    Padding p;
    const int64_t missing = std::min(width, kHugeCount) - textLength;
    if (missing <= 0) return p;
    if (leftAlign) {
        p.after = std::clamp<int64_t>(room - textLength, 0, missing);
    } else if (textLength + missing <= room) {
        p.before = missing;
    }
    return p;
}

void writeNumberText(char* buffer, int64_t* length, int64_t capacity, const NumberText& t,
                     int64_t width, bool leftAlign, bool zeroPad) {
    // The caller has already checked that the text fits in the room; this function only computes
    // padding from it and does not write an overflow mark.
    const int64_t room = capacity - 1 - *length;
    const Padding pad = padFor(t.totalLength(), width, leftAlign, room);
    // Zero padding goes between sign and digits, blanks go in front of the sign: -3.5 at width 7
    // is "-0003.5" or "   -3.5". Left alignment overrides the zeros, since trailing zeros would
    // change the value.
    const bool zeros = zeroPad && !leftAlign;
    if (!zeros) putRepeated(buffer, length, capacity, ' ', pad.before);
    if (t.sign) putBounded(buffer, length, capacity, t.sign);
    if (zeros) putRepeated(buffer, length, capacity, '0', pad.before);
    // Same case split as NumberText::integerLength; the two have to change together.
    if (t.digits.top < t.shift) {
        putBounded(buffer, length, capacity, '0');
    } else {
        for (int64_t pos = t.digits.top; pos >= t.shift; --pos)
            putBounded(buffer, length, capacity, t.digits.at(pos));
    }
    if (t.point) putBounded(buffer, length, capacity, '.');
    for (int64_t k = 1; k <= t.fraction; ++k)
        putBounded(buffer, length, capacity, t.digits.at(t.shift - k));
    for (int64_t k = 0; k < t.exponentLength; ++k)
        putBounded(buffer, length, capacity, t.exponent[k]);
    putRepeated(buffer, length, capacity, ' ', pad.after);
}

// Writes the word whole or replaces it with the overflow mark. There is no zero-padding option, so
// infinities and NaN are padded with blanks even when the caller asked for zeros.
void writeWord(char* buffer, int64_t* length, int64_t capacity, const char* word,
               int64_t width, bool leftAlign) {
    const int64_t room = capacity - 1 - *length;
    const int64_t wordLength = int64_t(std::strlen(word));
    if (wordLength > room) {
        writeOverflowMark(buffer, length, capacity);
        return;
    }
    const Padding pad = padFor(wordLength, width, leftAlign, room);
    putRepeated(buffer, length, capacity, ' ', pad.before);
    for (int64_t i = 0; i < wordLength; ++i) putBounded(buffer, length, capacity, word[i]);
    putRepeated(buffer, length, capacity, ' ', pad.after);
}

// Integer text: [blanks][sign][prefix][zeros][digits][blanks].
void writeIntegerText(char* buffer, int64_t* length, int64_t capacity, char sign,
                      const char* prefix, const char* digits, int64_t digitCount,
                      int64_t minimumDigits, int64_t width, bool leftAlign) {
    if (*length < 0) return;
    const int64_t room = capacity - 1 - *length;
    // With no byte left, even the overflow mark would not fit.
    if (room <= 0) return;
    const int64_t prefixLength = int64_t(std::strlen(prefix));
    // Negative when there are already more digits than the minimum. Clamping the minimum first
    // keeps the sums below from overflowing on a very large request.
    const int64_t zeros = std::clamp<int64_t>(minimumDigits, 0, kHugeCount) - digitCount;
    // For sign '-', digits "42", at least 5 digits and width 8: three zeros are added, the text is
    // 1 + 0 + 3 + 2 = 6 bytes, and two blanks go in front, giving "  -00042".
    const int64_t textLength =
        (sign ? 1 : 0) + prefixLength + std::max<int64_t>(zeros, 0) + digitCount;
    if (textLength > room) {
        writeOverflowMark(buffer, length, capacity);
        return;
    }
    const Padding pad = padFor(textLength, width, leftAlign, room);
    putRepeated(buffer, length, capacity, ' ', pad.before);
    if (sign) putBounded(buffer, length, capacity, sign);
    for (int64_t i = 0; i < prefixLength; ++i) putBounded(buffer, length, capacity, prefix[i]);
    putRepeated(buffer, length, capacity, '0', zeros);
    for (int64_t i = 0; i < digitCount; ++i) putBounded(buffer, length, capacity, digits[i]);
    putRepeated(buffer, length, capacity, ' ', pad.after);
}

// Digits of v in the given base, most significant first; none for 0.
int64_t digitsInBase(uint64_t v, unsigned base, bool upperCase, char* out) {
    const char* symbols = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    // One char per bit, enough for base 2, the smallest base that can be used.
    char reversed[64];
    int64_t count = 0;
    // Zero yields no digits on purpose: the minimum digit count in writeIntegerText supplies them.
    // A minimum of 1 prints "0" and a minimum of 0 prints nothing, as printf does for "%.0d".
    while (v != 0) {
        reversed[count++] = symbols[v % base];
        v /= base;
    }
    for (int64_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
}

void writeDecimal(char* buffer, int64_t* length, uint64_t magnitudeValue, bool negative,
                  int64_t width, bool leftAlign, bool plus, bool space, int64_t minimumDigits,
                  int64_t capacity) {
    // A 64-bit value has at most 20 decimal digits.
    char digits[24];
    const int64_t count = digitsInBase(magnitudeValue, 10, false, digits);
    // A minus sign wins over both flags, and plus wins over space.
    const char sign = negative ? '-' : plus ? '+' : space ? ' ' : 0;
    writeIntegerText(buffer, length, capacity, sign, "", digits, count, minimumDigits, width,
                     leftAlign);
}

// x rounded half up (toward +infinity on exact halves), exactly: unlike
// floor(x + 0.5), 0.49999999999999994 stays 0.
double roundHalfUp(double x) {
    const double below = std::floor(x);
    // Measuring the distance from the floor sends halves upward for negative values too: -2.5 has
    // floor -3 and distance 0.5, so the result is -2.
    return x - below >= 0.5 ? below + 1.0 : below;
}

// Both limits are powers of two and so exact as doubles. The largest int64 is not, which is why
// range checks compare with >= or < against 2^63 instead.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// x truncated toward zero, saturated to the int64 range (NaN gives 0).
int64_t truncateToInt64(double x) {
    if (std::isnan(x)) return 0;
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined in C++. Exactly -2^63 passes through, as it is representable.
    if (x >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (x < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

// x truncated toward zero as an unsigned 64-bit integer: values from 2^63 on
// keep their high bit, negative values wrap as two's complement, and values
// beyond the range saturate (NaN gives 0).
uint64_t truncateToUint64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
    if (x >= kTwoTo63) return uint64_t(x);
    // Goes through the signed type so that negative values wrap: -1 becomes 2^64 - 1. Values below
    // -2^63 saturate first and end up as 2^63.
    return uint64_t(truncateToInt64(x));
}

// Turns a negative width or precision into 0 and caps huge ones before they enter any arithmetic.
int64_t clampCount(int64_t v) { return std::clamp<int64_t>(v, 0, kHugeCount); }

}  // namespace

void formatDouble(char* buffer, int64_t* length, double x, int64_t precision, char conversion,
                  int64_t width, uint8_t leftAlign, uint8_t upperCase, uint8_t plus, uint8_t space,
                  uint8_t zeroPad, uint8_t alternate, int64_t capacity) {
    const int64_t start = *length;
    if (start < 0) return;
    // Bytes this call may add, with the reserved last byte already taken off. The layout and the
    // fit test below are both measured against it.
    const int64_t room = capacity - 1 - start;
    if (room <= 0) return;

    // Words for NaN and infinity bypass the digit code, which requires finite input. NaN ignores
    // the plus and space flags.
    if (!std::isfinite(x)) {
        const char* word;
        if (std::isnan(x)) {
            word = upperCase ? "NaN" : "nan";
        } else if (x < 0) {
            word = upperCase ? "-Inf" : "-inf";
        } else if (plus) {
            word = upperCase ? "+Inf" : "+inf";
        } else if (space) {
            word = upperCase ? " Inf" : " inf";
        } else {
            word = upperCase ? "Inf" : "inf";
        }
        writeWord(buffer, length, capacity, word, width, leftAlign != 0);
        return;
    }

    NumberText t;
    // signbit rather than x < 0, so that negative zero keeps its minus sign. From here on only the
    // absolute value is used.
    t.sign = std::signbit(x) ? '-' : plus ? '+' : space ? ' ' : 0;
    const double a = std::fabs(x);
    // More fraction digits than bytes of room can never be written.
    const int64_t budget = std::min(clampCount(precision), room);
    layoutFinite(a, conversion, budget, upperCase != 0, alternate != 0, t);

    if (t.totalLength() > room) {
        // Shorten the fraction, rounding again. An exponent form keeps room
        // for the longest exponent part behind its mantissa.
        auto fits = [&](const NumberText& candidate) {
            // Exponent forms reserve the longest exponent instead of their actual one, so the
            // shortened mantissa length does not depend on how many digits the exponent has.
            return candidate.exponentForm
                       ? candidate.mantissaLength() + kLongestExponentPart <= room
                       : candidate.totalLength() <= room;
        };
        bool done = false;
        if (t.fraction > 0) {
            // First guess for the fraction: the room minus sign, integer digits and point.
            // 123.456789 with 'f', precision 6 and room 7 leaves 7 - (0 + 3 + 1) = 3 and becomes
            // 123.457.
            const int64_t available = (t.exponentForm ? room - kLongestExponentPart : room) -
                                      ((t.sign ? 1 : 0) + t.integerLength() + 1);
            // Starting at least one below the current fraction guarantees progress. Each try lays
            // the value out again from a, so digits are rounded once and not twice; the loop
            // continues because a new rounding can lengthen the integer part or change the chosen
            // form.
            for (int64_t shorter = std::clamp<int64_t>(available, 0, t.fraction - 1);
                 shorter >= 0 && !done; --shorter) {
                layoutFinite(a, conversion, shorter, upperCase != 0, alternate != 0, t);
                done = fits(t);
            }
        }
        // Reached when there was no fraction to shorten, or when even zero fraction digits are too
        // long.
        if (!done) {
            writeOverflowMark(buffer, length, capacity);
            return;
        }
    }
    writeNumberText(buffer, length, capacity, t, width, leftAlign != 0, zeroPad != 0);
}

void formatComplex(char* buffer, int64_t* length, double re, double im, int64_t precision,
                   char conversion, int64_t totalWidth, uint8_t compact, char unitLetter,
                   int64_t capacity) {
    const int64_t start = *length;
    if (start < 0) return;
    // Field width of each part: a total of 13 gives (13 - 2) / 2 = 5. The compact form uses 0,
    // which turns padding off.
    const int64_t half = compact ? 0 : std::max<int64_t>((clampCount(totalWidth) - 2) / 2, 0);
    formatDouble(buffer, length, re, precision, conversion, half, compact, 0, 0, 0, 0, 0,
                 capacity);
    // Tests whether the imaginary part changes the real one when added, not whether it is zero.
    // With re = 1 and im = 1e-20 the sum is still 1, so only the real part is written. NaN
    // compares unequal to itself, so a NaN in either part takes this branch.
    const bool hasImaginary = re + im != re;  // true for a NaN part
    if (hasImaginary) {
        if (capacity - *length < 3) return;
        // The imaginary part is written whole or not at all.
        const int64_t realEnd = *length;
        if (!compact) putBounded(buffer, length, capacity, ' ');
        // '-' for a negative part, negative zero included; NaN counts as positive.
        putBounded(buffer, length, capacity, (!std::isnan(im) && std::signbit(im)) ? '-' : '+');
        if (!compact && totalWidth % 2 != 0) putBounded(buffer, length, capacity, ' ');
        const int64_t numberStart = *length;
        // The absolute value is passed because the sign is already written, and capacity - 1 holds
        // one byte back for the unit letter.
        formatDouble(buffer, length, std::fabs(im), precision, conversion, half, 0, 0, 0, 0, 0, 0,
                     capacity - 1);
        const int64_t beforeUnit = *length;
        putBounded(buffer, length, capacity, unitLetter == 'j' ? 'j' : 'i');
        // If the number or the unit wrote nothing, *length returns to the end of the real part.
        // The bytes stored after it stay in the buffer but no longer count as text.
        if (beforeUnit == numberStart || *length == beforeUnit) *length = realEnd;
        return;
    }
    const int64_t written = *length - start;
    // A real number alone is filled with trailing blanks to the full width, so it takes the same
    // column as a complex one as far as the capacity allows.
    if (totalWidth > written)
        putRepeated(buffer, length, capacity, ' ', std::min(totalWidth, kHugeCount) - written);
}

void formatDecimal32(char* buffer, int64_t* length, int32_t value, uint8_t isUnsigned,
                     int64_t width, uint8_t leftAlign, uint8_t plus, uint8_t space,
                     int64_t minimumDigits, int64_t capacity) {
    if (isUnsigned) {
        // The cast to 32 bits comes first so that the sign is not extended: -1 is written as
        // 4294967295, not as a 64-bit value.
        writeDecimal(buffer, length, uint64_t(uint32_t(value)), false, width, leftAlign != 0,
                     plus != 0, space != 0, minimumDigits, capacity);
    } else {
        const bool negative = value < 0;
        // Negating in unsigned arithmetic is defined for the smallest int32 as well, whose
        // magnitude does not fit in int32.
        const uint64_t magnitudeValue =
            negative ? uint64_t(0) - uint64_t(int64_t(value)) : uint64_t(value);
        writeDecimal(buffer, length, magnitudeValue, negative, width, leftAlign != 0, plus != 0,
                     space != 0, minimumDigits, capacity);
    }
}

void formatDecimal64(char* buffer, int64_t* length, int64_t value, uint8_t isUnsigned,
                     int64_t width, uint8_t leftAlign, uint8_t plus, uint8_t space,
                     int64_t minimumDigits, int64_t capacity) {
    const bool negative = !isUnsigned && value < 0;
    const uint64_t bits = uint64_t(value);
    // For the smallest int64 this gives 2^63, where -value would overflow.
    const uint64_t magnitudeValue = negative ? uint64_t(0) - bits : bits;
    writeDecimal(buffer, length, magnitudeValue, negative, width, leftAlign != 0, plus != 0,
                 space != 0, minimumDigits, capacity);
}

void formatHexDigits(char* buffer, int64_t* length, uint64_t value, int64_t width,
                     uint8_t leftAlign, uint8_t upperCase, uint8_t alternate,
                     int64_t minimumDigits, int64_t capacity) {
    char digits[24];
    const int64_t count = digitsInBase(value, 16, upperCase != 0, digits);
    // The prefix stays lower-case even with upper-case digits, and zero gets none. It is not
    // counted as a digit: 255 with the alternate form and a minimum of 4 is 0x00ff.
    writeIntegerText(buffer, length, capacity, 0, (alternate && value != 0) ? "0x" : "", digits,
                     count, minimumDigits, width, leftAlign != 0);
}

void formatOctalDigits(char* buffer, int64_t* length, uint64_t value, int64_t width,
                       uint8_t leftAlign, uint8_t alternate, int64_t minimumDigits,
                       int64_t capacity) {
    char digits[32];
    int64_t count = 0;
    // Unlike the hex prefix, the octal zero is stored as a digit and counts toward the minimum, so
    // 8 with a minimum of 3 is 010 and not 0010.
    if (alternate && value != 0) digits[count++] = '0';
    count += digitsInBase(value, 8, false, digits + count);
    writeIntegerText(buffer, length, capacity, 0, "", digits, count, minimumDigits, width,
                     leftAlign != 0);
}

void formatBinaryDigits(char* buffer, int64_t* length, uint64_t value, int64_t width,
                        int64_t capacity) {
    char digits[72];
    int64_t count = 0;
    // Zero has no highest set bit, so the loop below would produce no digit at all; it gets its
    // '0' here and no prefix.
    if (value == 0) {
        digits[count++] = '0';
    } else {
        // Starts at the highest set bit, so there are no leading zeros: 5 begins at bit 2 and
        // gives 101, written as 0b101.
        for (int bit = 63 - std::countl_zero(value); bit >= 0; --bit)
            digits[count++] = ((value >> bit) & 1) ? '1' : '0';
    }
    writeIntegerText(buffer, length, capacity, 0, value != 0 ? "0b" : "", digits, count, 0,
                     width, false);
}

void formatDoubleByConversion(char* buffer, int64_t* length, double x, int64_t precision,
                              char conversion, int64_t capacity) {
    const char c = conversion;
    const bool integerLetter = c == 'd' || c == 'i' || c == 'o' || c == 'x' || c == 'X';
    if (integerLetter) {
        if (!std::isfinite(x)) {
            formatDouble(buffer, length, x, precision, 'g', 0, 1, 0, 0, 0, 0, 0, capacity);
            return;
        }
        // Integer letters round to the nearest integer here, whereas formatNumberWithFormat
        // truncates: 2.7 with 'd' is 3 in this function and 2 in that one.
        const double rounded = roundHalfUp(x);
        if (c == 'd' || c == 'i') {
            // Outside the int64 range the value falls back to 'g', using x itself. This test has
            // to precede the cast, which is undefined for such values.
            if (rounded >= -kTwoTo63 && rounded < kTwoTo63) {
                formatDecimal64(buffer, length, int64_t(rounded), 0, 0, 1, 0, 0, 1, capacity);
            } else {
                formatDouble(buffer, length, x, precision, 'g', 0, 1, 0, 0, 0, 0, 0, capacity);
            }
            return;
        }
        // Low 32 bits of the integer, two's complement for negative values.
        double low = std::fmod(rounded, 4294967296.0);
        // fmod keeps the sign of its first argument, so negative results are moved up by 2^32: -1
        // becomes 4294967295, which is ffffffff in hex.
        if (low < 0) low += 4294967296.0;
        const uint64_t bits = uint64_t(low);
        if (c == 'o') {
            formatOctalDigits(buffer, length, bits, 0, 1, 0, 1, capacity);
        } else {
            formatHexDigits(buffer, length, bits, 0, 1, c == 'X', 0, 1, capacity);
        }
        return;
    }
    switch (c) {
        case 'e': case 'f': case 'g': case 'k': case 'n': case 'P':
            formatDouble(buffer, length, x, precision, c, 0, 1, 0, 0, 0, 0, 0, capacity);
            return;
        case 'E': case 'F': case 'G': case 'N':
            // layoutFinite knows these letters only in lower case; the case is carried by the
            // separate flag.
            formatDouble(buffer, length, x, precision, char(c - 'A' + 'a'), 0, 1, 1, 0, 0, 0, 0,
                         capacity);
            return;
        // Passed unchanged because layoutFinite gives 'K' its own length rule, which lower-casing
        // would lose.
        case 'K':
            formatDouble(buffer, length, x, precision, 'K', 0, 1, 1, 0, 0, 0, 0, capacity);
            return;
        // An unknown letter writes nothing, not even an overflow mark.
        default:
            return;
    }
}

void formatNumberWithFormat(char* buffer, int64_t* length, double x, const char* format,
                            int64_t formatLength) {
    constexpr int64_t kCapacity = 20;  // tick labels: at most 19 bytes
    if (format == nullptr) return;
    // A negative length means the format is null-terminated.
    if (formatLength < 0) formatLength = int64_t(std::strlen(format));
    int64_t i = 0;
    while (i < formatLength) {
        // x is the only argument, so each conversion in the format writes the same value again.
        // The capacity applies to the buffer as a whole, including text that was there before the
        // call.
        const char ch = format[i];
        if (ch != '%') {
            putBounded(buffer, length, kCapacity, ch);
            ++i;
            continue;
        }
        if (i + 1 < formatLength && format[i + 1] == '%') {
            putBounded(buffer, length, kCapacity, '%');
            i += 2;
            continue;
        }
        ++i;
        bool left = false, plus = false, alternate = false, space = false, zero = false;
        // These flags may come in any order and may repeat. '0' is handled after the loop because
        // it is also a digit.
        for (; i < formatLength; ++i) {
            const char f = format[i];
            if (f == '-') left = true;
            else if (f == '+') plus = true;
            else if (f == '#') alternate = true;
            else if (f == ' ') space = true;
            else break;
        }
        int64_t width = 0;
        // A leading zero sets the flag and is then read again as part of the width, where it adds
        // nothing: "%08.2f" gives zero padding and width 8.
        if (i < formatLength && format[i] == '0') zero = true;
        for (; i < formatLength && format[i] >= '0' && format[i] <= '9'; ++i)
            width = std::min<int64_t>(width * 10 + (format[i] - '0'), kHugeCount);
        // Used when the format names no precision. A point without digits after it means 0, not
        // this default.
        int64_t precision = 3;
        bool hasPrecision = false;
        if (i < formatLength && format[i] == '.') {
            hasPrecision = true;
            precision = 0;
            for (++i; i < formatLength && format[i] >= '0' && format[i] <= '9'; ++i)
                precision = std::min<int64_t>(precision * 10 + (format[i] - '0'), kHugeCount);
        }
        if (i >= formatLength) return;  // the format ends inside the conversion
        const char letter = format[i++];
        // For integer letters the precision is the least number of digits. Without one, 1 makes
        // zero print as "0"; "%.0d" prints nothing for zero.
        const int64_t minimumDigits = hasPrecision ? precision : 1;
        switch (letter) {
            case 'd': case 'i':
                // The zero flag is passed only to the floating-point letters; integers get leading
                // zeros through the precision.
                formatDecimal64(buffer, length, truncateToInt64(x), 0, width, left, plus, space,
                                minimumDigits, kCapacity);
                break;
            case 'u':
                // The cast to int64 only carries the bits; formatDecimal64 turns them back into
                // unsigned because its isUnsigned argument is 1.
                formatDecimal64(buffer, length, int64_t(truncateToUint64(x)), 1, width, left,
                                plus, space, minimumDigits, kCapacity);
                break;
            case 'e': case 'f': case 'g': case 'k': case 'n':
                formatDouble(buffer, length, x, precision, letter, width, left, 0, plus, space,
                             zero, alternate, kCapacity);
                break;
            case 'E': case 'F': case 'G': case 'K': case 'N':
                // 'K' is lower-cased along with the others, so a format string gets the length
                // rule of 'k' with an upper-case exponent letter.
                formatDouble(buffer, length, x, precision, char(letter - 'A' + 'a'), width, left,
                             1, plus, space, zero, alternate, kCapacity);
                break;
            case 'p': case 'P':
                formatDouble(buffer, length, x, precision, 'P', width, left, 0, plus, space,
                             zero, alternate, kCapacity);
                break;
            case 'o':
                formatOctalDigits(buffer, length, truncateToUint64(x), width, left, 0,
                                  minimumDigits, kCapacity);
                break;
            case 'x': case 'X':
                formatHexDigits(buffer, length, truncateToUint64(x), width, left, letter == 'X',
                                0, minimumDigits, kCapacity);
                break;
            // The unknown letter has already been consumed with its flags, so the conversion
            // vanishes from the output and the following text is copied as usual.
            default:
                break;
        }
    }
}

bool parseDecimalNumber(const char* text, int64_t length, double* value) {
    // Reads the longest number at the start of the text and ignores whatever follows it. *value is
    // written only when the result is true.
    if (text == nullptr) return false;
    if (length < 0) length = int64_t(std::strlen(text));
    int64_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Checks the bound before reading, so it may be called at or past the end of the text.
    auto isDigit = [&](int64_t k) { return k < length && text[k] >= '0' && text[k] <= '9'; };

    // The sign is left out of the range handed to from_chars, which does not accept a leading '+'.
    // It is applied at the end instead, which also makes "-0" give negative zero.
    const int64_t begin = i;
    int64_t mantissaDigits = 0;
    // Decimal position just above the first non-zero digit, for telling an
    // overflow from an underflow.
    int64_t leadingPosition = 0;
    bool seenNonZero = false;
    for (; isDigit(i); ++i) {
        ++mantissaDigits;
        if (text[i] != '0' && !seenNonZero) {
            seenNonZero = true;
            leadingPosition = 0;
        }
        // Leading zeros are not counted, so 00123 gives 3, meaning the value lies below 10^3.
        if (seenNonZero) ++leadingPosition;
    }
    if (i < length && text[i] == '.') {
        ++i;
        int64_t fractionIndex = 0;
        for (; isDigit(i); ++i) {
            ++mantissaDigits;
            ++fractionIndex;
            if (text[i] != '0' && !seenNonZero) {
                seenNonZero = true;
                // The index of the first non-zero fraction digit sets the position: 0.5 gives 0
                // and 0.001 gives 1 - 3 = -2, so the value is below 10^-2.
                leadingPosition = 1 - fractionIndex;
            }
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" are numbers, "." and "-" are
    // not.
    if (mantissaDigits == 0) return false;
    int64_t end = i;
    int64_t exponent = 0;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        int64_t k = i + 1;
        bool exponentNegative = false;
        if (k < length && (text[k] == '-' || text[k] == '+')) exponentNegative = text[k++] == '-';
        // An 'e' belongs to the number only if a digit follows it or its sign. For "2e" or "2e+"
        // the end stays in front of the 'e' and the result is 2.
        if (isDigit(k)) {
            for (; isDigit(k); ++k)
                exponent = std::min<int64_t>(exponent * 10 + (text[k] - '0'), kHugeCount);
            if (exponentNegative) exponent = -exponent;
            end = k;
        }
    }

    double result = 0.0;
    const std::from_chars_result parsed =
        std::from_chars(text + begin, text + end, result, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code, so the magnitude decides:
    // "1e400" has 1 + 400 > 0 and gives infinity, "1e-400" has 1 - 400 < 0 and gives 0. Both count
    // as successful parses.
    if (parsed.ec == std::errc::result_out_of_range) {
        result = (seenNonZero && leadingPosition + exponent > 0)
                     ? std::numeric_limits<double>::infinity()
                     : 0.0;
    } else if (parsed.ec != std::errc()) {
        return false;
    }
    *value = negative ? -result : result;
    return true;
}

namespace {

// Writes the shortest round-trip digits of x (from std::to_chars) in the
// shorter of fixed and exponent form, fixed on a tie.
template <typename Real>
void formatShortest(char* buffer, int64_t* length, Real x, int64_t capacity) {
    // Large enough because fixed notation is used only when it is no longer than the exponent
    // form, which needs at most 24 bytes for a double.
    char out[64];
    int64_t count = 0;
    auto append = [&](const char* text) {
        while (*text) out[count++] = *text++;
    };
    if (std::isnan(x)) {
        append("nan");
    } else if (std::isinf(x)) {
        append(x < 0 ? "-inf" : "inf");
    } else {
        char text[48];
        const std::to_chars_result result =
            std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
        if (result.ec != std::errc()) {  // cannot happen: 48 bytes hold every form
            writeOverflowMark(buffer, length, capacity);
            return;
        }
        // "-d.ddde+XX": sign, significant digits and decimal exponent.
        const char* p = text;
        // Taken from the text, so negative zero is written as -0. The sign is the same in both
        // forms and is left out of the length comparison.
        const bool negative = *p == '-';
        if (negative) ++p;
        char digits[24];
        int64_t digitCount = 0;
        for (; p < result.ptr && *p != 'e'; ++p) {
            if (*p != '.') digits[digitCount++] = *p;
        }
        ++p;  // 'e'
        const bool exponentNegative = *p == '-';
        ++p;
        int64_t exponent = 0;
        for (; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
        if (exponentNegative) exponent = -exponent;

        // Lengths are those of the text written here, without the plus sign and leading zeros that
        // to_chars puts in the exponent. 100000 counts 3 as 1e5 against 6 in fixed form and
        // becomes 1e5; 100 counts 3 either way and stays 100.
        const int64_t exponentDigits = decimalDigitCount(uint64_t(magnitude(exponent)));
        const int64_t exponentLength =
            digitCount + (digitCount > 1 ? 1 : 0) + 1 + (exponent < 0 ? 1 : 0) + exponentDigits;
        int64_t fixedLength;
        if (exponent < 0) {
            fixedLength = 2 + (-exponent - 1) + digitCount;  // 0.000ddd
        } else if (digitCount <= exponent + 1) {
            fixedLength = exponent + 1;  // ddd000
        } else {
            fixedLength = digitCount + 1;  // dd.ddd
        }
        if (negative) out[count++] = '-';
        if (fixedLength <= exponentLength) {
            if (exponent < 0) {
                out[count++] = '0';
                out[count++] = '.';
                for (int64_t i = 0; i < -exponent - 1; ++i) out[count++] = '0';
                for (int64_t i = 0; i < digitCount; ++i) out[count++] = digits[i];
            } else {
                // Runs until both the integer part and the stored digits are done. Digits "12"
                // with exponent 3 are filled up to 1200; "125" with exponent 1 gets its point
                // before index 2 and reads 12.5.
                for (int64_t i = 0; i <= exponent || i < digitCount; ++i) {
                    if (i == exponent + 1) out[count++] = '.';
                    out[count++] = i < digitCount ? digits[i] : '0';
                }
            }
        } else {
            out[count++] = digits[0];
            if (digitCount > 1) out[count++] = '.';
            for (int64_t i = 1; i < digitCount; ++i) out[count++] = digits[i];
            out[count++] = 'e';
            if (exponent < 0) out[count++] = '-';
            char reversed[8];
            int64_t reversedCount = 0;
            uint64_t v = uint64_t(magnitude(exponent));
            do {
                reversed[reversedCount++] = char('0' + v % 10);
                v /= 10;
            } while (v != 0);
            while (reversedCount > 0) out[count++] = reversed[--reversedCount];
        }
    }
    if (*length < 0) return;
    // Compared only once the full text is known, so it is appended whole or replaced by the mark.
    if (count > capacity - 1 - *length) {
        writeOverflowMark(buffer, length, capacity);
        return;
    }
    for (int64_t i = 0; i < count; ++i) putBounded(buffer, length, capacity, out[i]);
}

}  // namespace

void formatShortestDouble(char* buffer, int64_t* length, double x, int64_t capacity) {
    formatShortest(buffer, length, x, capacity);
}

void formatShortestSingle(char* buffer, int64_t* length, float x, int64_t capacity) {
    // Passing the float itself, not a widened double, keeps the digits short: 0.1f gives 0.1,
    // while as a double it would need 0.10000000149011612.
    formatShortest(buffer, length, x, capacity);
}

}  // namespace zem
