// MathML output of values.

#include "markup/mathml/mathml_values.h"

#include <cmath>
#include <cstring>

#include "builtins/io/numfmt.h"
#include "markup/mathml/latex2mathml.h"

namespace zem {

// Writes doubles, complex numbers, matrices and polynomials as MathML text and registers the
// builtins that do so. A builtin first takes its options off the engine's stack, then pushes a
// character row over the remaining arguments and uses it as a raw byte buffer. The formatting
// functions append to that buffer without checking for room: a refused piece sets a lasting
// overflow flag, which is turned into an error once at the end. The result of the real formatter,
// true for a text of 1 or -1, lets the polynomial writer leave such coefficients out.
void MathmlOut::add(const char* text, int64_t n) {
    // After one refusal later pieces are refused too, even short ones that would fit, so the text
    // never has a gap in its middle.
    if (overflow) return;
    // A piece that does not fit is left out whole, so the buffer never ends inside an element name
    // or an entity.
    if (n > capacity - length) {
        overflow = true;
        return;
    }
    std::memcpy(data + length, text, size_t(n));
    length += n;
}

void MathmlOut::add(const char* text) { add(text, int64_t(std::strlen(text))); }

namespace {

// A power of ten's exponent: "<mn>E</mn>", or for a negative one the sign
// as an operator.
void writeExponent(MathmlOut& out, const char* e, int64_t n) {
    // The exponent text "-5" gives the operator - and the number 5 in one mrow, so the enclosing
    // msup still sees a single child as its superscript.
    if (n > 0 && e[0] == '-') {
        out.add("<mrow><mo>-</mo><mn>");
        out.add(e + 1, n - 1);
        out.add("</mn></mrow>");
    } else {
        out.add("<mn>");
        out.add(e, n);
        out.add("</mn>");
    }
}

}  // namespace

bool formatMathmlReal(MathmlOut& out, double v, char conversion, int64_t precision, bool inTerm) {
    if (std::isinf(v)) {
        if (v > 0) {
            out.add("<mn>&#x221E;</mn>");
        } else if (inTerm) {
            // A term of a sum already stands in a row, so the sign and the number need no mrow of
            // their own.
            out.add("<mo>-</mo><mn>&#x221E;</mn>");
        } else {
            out.add("<mrow><mo>-</mo><mn>&#x221E;</mn></mrow>");
        }
        return false;
    }
    char t[32];
    int64_t n = 0;
    formatDouble(t, &n, v, precision, conversion, 0, 1, 0, 0, 0, 0, 0, 20);
    // The length is forced into 0 to 20 before it is used as an index; t has 32 characters, so the
    // terminator fits.
    if (n < 0) n = 0;
    if (n > 20) n = 20;
    t[n] = '\0';
    // The test is on the formatted text, not on the value: a number that merely rounds to 1 at
    // this precision counts as one too.
    const bool one = std::strcmp(t, "1") == 0 || std::strcmp(t, "-1") == 0;
    int64_t i = 0;
    while (i < n && t[i] != 'e') ++i;
    // No exponent is written when there is no e or when the text ends in exactly "e0"; i then
    // marks the end of the digits in both cases.
    const bool noExponent = i == n || (n - i == 2 && t[i + 1] == '0');
    if (!noExponent) {
        const char* e = t + i + 1;
        const int64_t en = n - i - 1;
        // A mantissa of exactly 1 is dropped: "1e5" becomes 10 to the power 5, not 1 times 10 to
        // the power 5.
        if (i == 1 && t[0] == '1') {
            out.add("<msup><mn>10</mn>");
            writeExponent(out, e, en);
            out.add("</msup>");
        } else if (i == 2 && t[0] == '-' && t[1] == '1') {
            out.add("<mrow><mo>-</mo><msup><mn>10</mn>");
            writeExponent(out, e, en);
            out.add("</msup></mrow>");
        } else {
            // For "-2.5e3" the row holds the operator -, the number 2.5, the centred dot and 10
            // with superscript 3.
            out.add("<mrow>");
            if (t[0] == '-') {
                out.add("<mo>-</mo><mn>");
                out.add(t + 1, i - 1);
            } else {
                out.add("<mn>");
                out.add(t, i);
            }
            out.add("</mn><mo>&CenterDot;</mo><msup><mn>10</mn>");
            writeExponent(out, e, en);
            out.add("</msup></mrow>");
        }
        // A text with an exponent never equals "1" or "-1", so the answer here is false.
        return one;
    }
    if (t[0] != '-') {
        out.add("<mn>");
        out.add(t, i);
        out.add("</mn>");
    } else {
        // Outside a sum the sign and the digits must form one element, because the caller may
        // place them where a single child is required, such as in an msup.
        if (!inTerm) out.add("<mrow>");
        out.add("<mo>-</mo><mn>");
        out.add(t + 1, i - 1);
        out.add("</mn>");
        if (!inTerm) out.add("</mrow>");
    }
    return one;
}

bool formatMathmlComplex(MathmlOut& out, double re, double im, char conversion, int64_t precision,
                         bool asTerm) {
    const char* imaginary = "<mi>&ImaginaryI;</mi>";
    const char* timesImaginary = "<mo>&it;</mo><mi>&ImaginaryI;</mi>";
    auto sign = [&](double v) { out.add(v > 0 ? "<mo>+</mo>" : "<mo>-</mo>"); };
    if (im == 0) {
        if (!asTerm) return formatMathmlReal(out, re, conversion, precision, false);
        // A zero term adds nothing to a sum, not even its sign.
        if (re == 0) return false;
        sign(re);
        // The sign is written as the joining operator, so only the magnitude goes to the
        // formatter; its true result for a 1 still reaches the caller.
        return formatMathmlReal(out, std::fabs(re), conversion, precision, true);
    }
    if (re == 0) {
        // The value itself is compared here, so only an exact 1 or -1 shrinks to the bare
        // imaginary unit.
        if (im == 1) {
            if (asTerm) out.add("<mo>+</mo>");
            out.add(imaginary);
        } else if (im == -1) {
            if (asTerm) {
                out.add("<mo>-</mo>");
                out.add(imaginary);
            } else {
                out.add("<mrow><mo>-</mo>");
                out.add(imaginary);
                out.add("</mrow>");
            }
        } else if (!asTerm) {
            out.add("<mrow>");
            formatMathmlReal(out, im, conversion, precision, false);
            out.add(timesImaginary);
            out.add("</mrow>");
        } else {
            sign(im);
            formatMathmlReal(out, std::fabs(im), conversion, precision, true);
            out.add(timesImaginary);
        }
        return false;
    }
    if (!asTerm) {
        out.add("<mrow>");
        // The real part is formatted as a term because the row opened just before already groups
        // its minus sign. For 3-2i the row reads 3, -, 2, invisible times, i.
        formatMathmlReal(out, re, conversion, precision, true);
        out.add(im < 0 ? "<mo>-</mo>" : "<mo>+</mo>");
        if (std::fabs(im) == 1) {
            out.add(imaginary);
        } else {
            formatMathmlReal(out, std::fabs(im), conversion, precision, true);
            out.add(timesImaginary);
        }
        out.add("</mrow>");
        return false;
    }
    out.add(re < 0 ? "<mo>-</mo>" : "<mo>+</mo>");
    formatMathmlReal(out, std::fabs(re), conversion, precision, true);
    out.add(im >= 0 ? "<mo>+</mo>" : "<mo>-</mo>");
    if (std::fabs(im) == 1) {
        out.add(imaginary);
    } else {
        formatMathmlReal(out, std::fabs(im), conversion, precision, true);
        out.add(timesImaginary);
    }
    return false;
}

namespace {

// Expects v not to be negative: a negative value would write no digits. The digits come out lowest
// first into r and are reversed into t; 24 places hold the 19 digits of the largest int64.
void addNumber(MathmlOut& out, int64_t v) {
    char t[24];
    int n = 0;
    char r[24];
    if (v == 0) r[n++] = '0';
    while (v > 0) {
        r[n++] = char('0' + v % 10);
        v /= 10;
    }
    for (int i = 0; i < n; ++i) t[i] = r[n - 1 - i];
    out.add(t, n);
}

}  // namespace

int formatMathmlValue(EngineContext* ctx, int64_t depth, bool wrap, char conversion,
                      int64_t precision, int64_t maxSize, MathmlOut& out) {
    int64_t rows = 0, columns = 0;
    double *re = nullptr, *im = nullptr;
    if (getDoubleMatrix(ctx, depth, &rows, &columns, &re, &im) != 0) return kErrWrongType47;
    if (wrap) out.add("<math>\n");
    auto element = [&](int64_t k) {
        if (im != nullptr) {
            formatMathmlComplex(out, re[k], im[k], conversion, precision, false);
        } else {
            formatMathmlReal(out, re[k], conversion, precision, false);
        }
    };
    if (rows == 0 || columns == 0) {
        out.add("<mrow>\n <mo>[</mo>\n <mo>]</mo>\n </mrow>");
    } else if (rows == 1 && columns == 1) {
        // The size limit is tested after the empty and the scalar case, and either dimension alone
        // can exceed it. With a limit of 100 a 3 by 200 matrix becomes the text "3x200 matrix" in
        // brackets.
        element(0);
    } else if (rows > maxSize || columns > maxSize) {
        out.add("<mrow>\n <mo>[</mo>\n <mtext>");
        addNumber(out, rows);
        out.add("x");
        addNumber(out, columns);
        out.add(" matrix</mtext>\n <mo>]</mo>\n</mrow>");
    } else {
        out.add("<mfenced open=\"[\" close=\"]\">\n <mtable>\n");
        for (int64_t i = 0; i < rows && !out.overflow; ++i) {
            out.add("  <mtr>\n");
            for (int64_t j = 0; j < columns && !out.overflow; ++j) {
                out.add("   <mtd>");
                // Elements are addressed row after row: in a 2 by 3 matrix, row 1 and column 0 are
                // element 3.
                element(i * columns + j);
                out.add("</mtd>\n");
            }
            out.add("  </mtr>\n");
        }
        out.add(" </mtable>\n</mfenced>");
    }
    if (wrap) out.add("\n</math>");
    return 0;
}

namespace {

// Format and NPrec, taken from among the top *nargin arguments, then the
// optional logical on top that says whether to wrap the text in <math>.
int parseMathmlOptions(EngineContext* ctx, int64_t* nargin, char* conversion, int64_t* precision,
                       bool* wrap) {
    const int64_t formatId = findName(ctx, "Format", 6);
    const int64_t depth = formatId != 0 ? findNamedArg(ctx, *nargin, formatId) : -1;
    if (depth >= 0) {
        char letter[1];
        int64_t length = 0;
        if (int rc = getByteString(ctx, depth, letter, 1, &length)) return rc;
        if (length != 1) return kErrWrongType;
        *conversion = letter[0] >= 'A' && letter[0] <= 'Z' ? char(letter[0] + 32) : letter[0];
        // The option occupies two stack values, so both leave together and the argument count
        // falls by two.
        dropValues(ctx, depth, 2);
        *nargin -= 2;
    }
    const int64_t precisionId = findName(ctx, "NPrec", 5);
    if (precisionId != 0) {
        const int rc = takeNamedIntegerArg(ctx, nargin, precisionId, 0, precision);
        // An absent NPrec is not an error; the caller's default precision then stays.
        if (rc != 0 && rc != kErrUnknownNamedArg) return rc;
    }
    if (countNamedArgs(ctx, *nargin) > 0) return kErrUnknownNamedArg;
    // Named options are gone by now, so depth 0 is a positional argument. A logical that is the
    // sole argument is kept as the value to format.
    if (*nargin > 1 && isLogical(ctx, 0)) {
        uint8_t b = 0;
        if (int rc = getBoolean(ctx, 0, &b)) return rc;
        *wrap = b != 0;
        popValue(ctx);
        --*nargin;
    }
    return 0;
}

// Ends a builtin whose output buffer is on top of its `arguments`
// arguments: the text decoded from UTF-8 replaces them all.
int finishOutput(EngineContext* ctx, const MathmlOut& out, int64_t arguments) {
    // Only the buffer is popped on overflow; the arguments stay on the stack for the caller.
    if (out.overflow) {
        popValue(ctx);
        return kErrDataOverflow;
    }
    if (int rc = decodeTopUtf8(ctx, out.length)) return rc;
    dropValues(ctx, 1, arguments);
    return 0;
}

// Pushes the byte buffer of the output: a char row of 4F - 32 characters.
int pushOutput(EngineContext* ctx, MathmlOut* out) {
    // Four characters are counted to a free word and 32 are held back: 1000 free words give 3968
    // characters, which are then filled as 7936 bytes.
    const int64_t chars = 4 * freeDataWords(ctx) - 32;
    if (chars < 1) return kErrDataOverflow;
    uint16_t* row = nullptr;
    if (int rc = pushCharRow(ctx, chars, &row)) return rc;
    *out = MathmlOut{reinterpret_cast<char*>(row), 2 * chars, 0, false};
    return 0;
}

// Character and logical values are ruled out first, so a variable name is not mistaken for a list
// of powers.
bool isPlainDouble(EngineContext* ctx, int64_t depth) {
    if (isChar(ctx, depth) || isLogical(ctx, depth)) return false;
    return getDoubleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
}

}  // namespace

int mathmlBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (checkArgSignature(ctx, nargin, "C*") != 0) return kErrWrongType47;
    char conversion = 'g';
    int64_t precision = 4;
    bool wrap = true;
    if (int rc = parseMathmlOptions(ctx, &nargin, &conversion, &precision, &wrap)) return rc;
    int64_t maxSize = 100;
    if (nargin >= 2) {
        if (int rc = getIntegerScalar(ctx, 0, 1, &maxSize)) return rc;
        popValue(ctx);
        --nargin;
    }
    if (nargin > 1) return kErrTooManyArgin;
    MathmlOut out{};
    if (int rc = pushOutput(ctx, &out)) return rc;
    // The value is at depth 1 because the output buffer now lies on top of it.
    if (int rc = formatMathmlValue(ctx, 1, wrap, conversion, precision, maxSize, out)) {
        popValue(ctx);
        return rc;
    }
    return finishOutput(ctx, out, 1);
}

int mathmlpolyBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (checkArgSignature(ctx, nargin, nullptr) != 0) return kErrWrongType47;
    char conversion = 'g';
    int64_t precision = 4;
    bool wrap = true;
    if (int rc = parseMathmlOptions(ctx, &nargin, &conversion, &precision, &wrap)) return rc;
    const int64_t n = nargin;
    if (n > 3) return kErrTooManyArgin;
    int64_t count = 0;
    double *cre = nullptr, *cim = nullptr;
    if (int rc = getDoubleArray(ctx, n - 1, nullptr, nullptr, &count, &cre, &cim)) return rc;
    double* powers = nullptr;
    int64_t next = 0;  // depth of the next argument from the top
    // The coefficients are the deepest argument. A plain double on top is taken as the powers, and
    // the variable name is then looked for one place further down.
    if (n > 1 && isPlainDouble(ctx, 0)) {
        int64_t powerCount = 0;
        if (int rc = getDoubleArray(ctx, 0, nullptr, nullptr, &powerCount, &powers, nullptr)) return rc;
        if (powerCount != count) return kErrIncompSize;
        next = 1;
    }
    const char* variable = "x";
    int64_t variableLength = 1;
    if (n >= 2 + next) {
        if (n - 1 == next) return kErrWrongType;
        uint8_t* bytes = nullptr;
        if (int rc = encodeCharArg(ctx, next, 0, &bytes, &variableLength)) return rc;
        variable = reinterpret_cast<const char*>(bytes);
        if (n > 2 + next) return kErrTooManyArgin;
    }
    // The coefficients' data may have moved with the conversion above.
    if (int rc = getDoubleArray(ctx, n - 1, nullptr, nullptr, &count, &cre, &cim)) return rc;
    if (next == 1 && getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &powers, nullptr) != 0) {
        return kErrWrongType;
    }
    MathmlOut out{};
    if (int rc = pushOutput(ctx, &out)) return rc;
    if (wrap) out.add("<math>\n");
    bool first = true;
    for (int64_t k = 0; k < count && !out.overflow; ++k) {
        const double re = cre[k];
        const double im = cim != nullptr ? cim[k] : 0.0;
        // Terms with a zero coefficient vanish entirely; if all do, first stays true and the text
        // becomes a single 0.
        if (re == 0 && im == 0) continue;
        if (first) out.add("<mrow>");
        const bool constant = powers != nullptr ? powers[k] == 0 : k == count - 1;
        if (constant) {
            formatMathmlComplex(out, re, im, conversion, precision, !first);
            first = false;
            continue;
        }
        // The sign of a complex coefficient stays inside its parentheses, so such a term is joined
        // with + in every case.
        if (re != 0 && im != 0) {
            if (!first) out.add("<mo>+</mo>");
            out.add("<mrow><mo>(</mo>");
            formatMathmlComplex(out, re, im, conversion, precision, false);
            out.add("<mo>)</mo></mrow><mo>&it;</mo>");
        } else if (im != 0) {
            formatMathmlComplex(out, 0, im, conversion, precision, !first);
            out.add("<mo>&it;</mo>");
        } else {
            // The coefficient is written first and taken back if it shows as 1 or -1, so the
            // decision follows the displayed text. For a leading 1 nothing remains and the term
            // starts with the variable.
            const int64_t mark = out.length;
            if (formatMathmlComplex(out, re, 0, conversion, precision, !first)) {
                // A coefficient shown as 1 or -1 leaves only its sign.
                if (!out.overflow) out.length = mark;
                if (!first || re < 0) out.add(re > 0 ? "<mo>+</mo>" : "<mo>-</mo>");
            } else {
                out.add("<mo>&it;</mo>");
            }
        }
        // Without explicit powers, term k has the exponent count - 1 - k. For three coefficients
        // term 0 is squared and term 1 is the bare variable.
        const bool power = powers != nullptr ? powers[k] != 1 : k < count - 2;
        if (power) out.add("<msup>");
        // A name that starts with an angle bracket is taken as ready-made MathML. In front of a
        // power it should be one element, since msup takes exactly a base and a superscript.
        if (variableLength > 0 && variable[0] == '<') {
            out.add(variable, variableLength);
        } else {
            out.add("<mi>");
            out.add(variable, variableLength);
            out.add("</mi>");
        }
        if (power) {
            if (powers != nullptr) {
                // Formatted as a number on its own, so a negative power brings its own mrow and
                // msup keeps two children.
                formatMathmlReal(out, powers[k], 'g', 9, false);
            } else {
                formatMathmlReal(out, double(count - 1 - k), 'g', 0, false);
            }
            out.add("</msup>");
        }
        first = false;
    }
    out.add(first ? "<mn>0</mn>" : "</mrow>");
    if (wrap) out.add("\n</math>");
    return finishOutput(ctx, out, n);
}

// The table is static, so the returned pointer stays valid after the call; the end entry closes
// it.
const BuiltinRecord* mathmlBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!xml"),
        makeBuiltin("latex2mathml", latex2mathmlBuiltin, 0, 1, 65, 1, 1),
        makeBuiltin("mathml", mathmlBuiltin, 0, 1, 65, 1, 1),
        makeBuiltin("mathmlpoly", mathmlpolyBuiltin, 0, 1, 65, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
