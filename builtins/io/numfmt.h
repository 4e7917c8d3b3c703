#pragma once
// Number-to-text conversion for the whole system. Every number that is shown,
// printed, dumped or used as a label is spelled here, so that numbers look the
// same everywhere: exponents without '+' and without leading zeros (1.5e3,
// 2e-5), "Inf"/"NaN" or "inf"/"nan", engineering and SI-prefix notations and a
// compact notation that picks the shorter of fixed and exponent forms.
//
// Common conventions of the writers:
// - Text is appended at buffer[*length] and *length is advanced by what was
//   written. Nothing is ever written at or beyond buffer[capacity - 1]: one
//   byte always stays free (room for a terminator), as with the other bounded
//   text writers. No NUL is written.
// - A number is written whole or not at all: when its digits do not fit, a
//   fraction is shortened (and rounded again); when even that is not enough
//   the number is replaced by the single character 'x' (itself written only
//   when it fits). Padding is added only where the rules below allow it.
// - Digits are exact: the decimal text is the correctly rounded value of the
//   binary number (exact ties round to even), at any precision.
// - Flags are bytes: 0 is off, anything else on.
// Nothing here allocates, fails or depends on the C locale.

#include <cstdint>

namespace zem {

// Formats one real number.
//
// Conversion letters:
//   'f'  fixed notation with `precision` fraction digits (exponent notation
//        above 1e18);
//   'e'  exponent notation, one integer digit and `precision` fraction digits;
//   'n'  engineering notation: exponent a multiple of 3, 1 to 3 integer digits;
//   'P'  as 'n' with the exponent written as a blank and an SI prefix
//        ("12.3 k", "500.0 u", "1.5 "); beyond 1e±24 as 'n' with 'e';
//   'g'  fixed for 0 and 0.1 <= |x| < 2e9, exponent notation otherwise; at
//        most `precision` fraction digits, trailing zeros removed;
//   'k'  compact: like 'g' but the shortest of the fixed form, the mantissa
//        form and an integer-mantissa form (1e-5, 123.5, 1234567, 12e-9);
//   'K'  as 'k', leaning a little more toward the fixed form;
//   any other letter: as 'g' with no fraction digits.
// When rounding carries into a new decade the exponent moves with it
// (9.99996 'e' 4 gives 1.0000e1).
// A negative number, negative zero included, gets '-'; otherwise `plus` gives
// '+' and `space` a blank. Non-finite values are "NaN", "Inf", "-Inf", "+Inf"
// or " Inf" (lower case unless `upperCase`); the zero flag does not apply to
// them. `upperCase` also makes the exponent letter 'E'. `alternate` writes the
// decimal point even without fraction digits.
// Width: with `leftAlign` blanks are appended up to the width as far as the
// capacity allows; otherwise the missing characters go before the text
// (zeros after the sign with `zeroPad`, else blanks), but only when the whole
// padded text fits.
void formatDouble(char* buffer, int64_t* length, double x, int64_t precision, char conversion,
                  int64_t width, uint8_t leftAlign, uint8_t upperCase, uint8_t plus, uint8_t space,
                  uint8_t zeroPad, uint8_t alternate, int64_t capacity);

// Formats a complex number. Each part gets (totalWidth - 2) / 2 characters,
// none in compact form. The real part is written with that width (left-
// aligned when compact). The imaginary part follows only when re + im differs
// from re and at least 3 bytes remain: a blank (not compact), '-' when im is
// negative (negative zero included) else '+', a second blank when not compact
// and totalWidth is odd, |im| with the half width, and the unit letter ('j'
// when unitLetter is 'j', else 'i'); it is written whole or not at all.
// Without an imaginary part the text is padded with blanks to totalWidth.
void formatComplex(char* buffer, int64_t* length, double re, double im, int64_t precision,
                   char conversion, int64_t totalWidth, uint8_t compact, char unitLetter,
                   int64_t capacity);

// Decimal integers: [blank padding][sign][digits][blank padding]. A negative
// signed value gets '-', others '+' with `plus` or a blank with `space`. At
// least minimumDigits digits (leading zeros); 0 with minimumDigits 0 has no
// digit. With isUnsigned the bits of value are read as an unsigned number.
void formatDecimal32(char* buffer, int64_t* length, int32_t value, uint8_t isUnsigned,
                     int64_t width, uint8_t leftAlign, uint8_t plus, uint8_t space,
                     int64_t minimumDigits, int64_t capacity);
void formatDecimal64(char* buffer, int64_t* length, int64_t value, uint8_t isUnsigned,
                     int64_t width, uint8_t leftAlign, uint8_t plus, uint8_t space,
                     int64_t minimumDigits, int64_t capacity);

// Hexadecimal digits (a-f, or A-F with upperCase); with `alternate` a non-zero
// value gets the prefix "0x" (always lower case), which counts in the width.
void formatHexDigits(char* buffer, int64_t* length, uint64_t value, int64_t width,
                     uint8_t leftAlign, uint8_t upperCase, uint8_t alternate,
                     int64_t minimumDigits, int64_t capacity);

// Octal digits; with `alternate` a non-zero value gets one more leading '0'.
void formatOctalDigits(char* buffer, int64_t* length, uint64_t value, int64_t width,
                       uint8_t leftAlign, uint8_t alternate, int64_t minimumDigits,
                       int64_t capacity);

// Binary digits ("0" for 0), preceded by "0b" for a non-zero value,
// right-aligned in the width.
void formatBinaryDigits(char* buffer, int64_t* length, uint64_t value, int64_t width,
                        int64_t capacity);

// Formats a double by one conversion letter, left-aligned, width 0, no flags:
//   'd', 'i'  the value rounded half up as a decimal integer (values beyond
//             the 64-bit range are written as with 'g');
//   'x', 'X', 'o'  the value rounded half up, reduced to its low 32 bits (two's
//             complement for negative values), in hexadecimal or octal;
//   non-finite values with any of these: as with 'g';
//   'e', 'f', 'g', 'k', 'n', 'P'  formatDouble as given; 'E', 'F', 'G', 'N' the
//             lower-case letter in upper case; 'K' as 'K' in upper case.
// Any other letter writes nothing.
void formatDoubleByConversion(char* buffer, int64_t* length, double x, int64_t precision,
                              char conversion, int64_t capacity);

// Formats a double through a small printf-like format (a tick-label format):
// literal text, "%%", and conversions '%' [flags - + # space] [width, a
// leading '0' meaning zero padding] ['.' precision] letter, with precision 3
// when no '.' is given. Letters: d i u (truncated toward zero to a 64-bit
// integer, saturating), e f g k n in either case, p P (as 'P'), o x X (as an
// unsigned 64-bit integer; negative values wrap). Integers are not zero-padded to the
// width (a precision gives leading zeros). An unknown letter writes nothing;
// a format that ends inside a conversion ends the output. A negative
// formatLength means the format ends at its NUL. The capacity is fixed at 20:
// nothing is written at or beyond buffer[19], so a label started at length 0
// has at most 19 bytes.
void formatNumberWithFormat(char* buffer, int64_t* length, double x, const char* format,
                            int64_t formatLength);

// Reads a decimal number: blanks and tabs, an optional sign, digits with an
// optional '.' and fraction digits (at least one digit in all), an optional
// exponent ('e' or 'E', optional sign, digits). The value is the correctly
// rounded double of the text (overflow gives an infinity, underflow zero).
// Characters after the number are ignored. Returns false, leaving *value
// alone, when no number starts the text. A negative length means the text
// ends at its NUL.
bool parseDecimalNumber(const char* text, int64_t length, double* value);

// Shortest text that reads back as exactly the same double (or float): the
// shortest round-trip digits (as std::to_chars finds them) in the shorter of
// fixed form (1500, 0.25) and exponent form (2e-5, 1.5e300), fixed on a tie,
// with this system's exponent spelling (no '+', no leading zeros). -0 is
// "-0"; non-finite values are "inf", "-inf" and "nan". Written whole, or 'x'
// when it does not fit.
void formatShortestDouble(char* buffer, int64_t* length, double x, int64_t capacity);
void formatShortestSingle(char* buffer, int64_t* length, float x, int64_t capacity);

}  // namespace zem
