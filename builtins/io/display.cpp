/*
 * Turns interpreter values into text on a file descriptor and keeps the settings that shape this
 * text. A stack value is seen as a descriptor plus its data; writeValue routes it by kind to a
 * writer, and the writers collect bytes in a Line that goes out in pieces. Elements inside
 * containers pass through summarizeView, which gives a short form and does not descend into nested
 * containers. The format builtin stores letter, digits, spacing and imaginary unit in the
 * EngineContext, where the writers read them. Pending Line text must be flushed before anything
 * else writes to the same descriptor, and a nonzero code from a writer stops the display.
 */
#include "builtins/io/display.h"

#include <cmath>
#include <cstring>

#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "builtins/io/rational.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"

namespace zem {

namespace {

constexpr int64_t kLineCapacity = 512;
// Ordinary text fills at most 512 - 30 = 482 bytes before a flush; the margin stays as slack
// behind it.
constexpr int64_t kFlushMargin = 30;
// Fields never grow beyond what a line piece can hold.
constexpr int64_t kMaxDigits = 60;
// This is both the size of the scratch array and the term limit passed to rationalApproximation,
// so the two uses must stay equal.
constexpr int64_t kDoubleDisplayTerms = 9;
constexpr int64_t kSingleDisplayTerms = 7;

// The line being built; written to the fd in pieces whenever the text comes
// within kFlushMargin bytes of the end (the pieces form one line).
struct Line {
    EngineContext* ctx;
    int64_t fd;
    int64_t length = 0;
    char text[kLineCapacity];

    Line(EngineContext* c, int64_t f) : ctx(c), fd(f) {}
    // Sends the pending bytes without ending the line, so one output line may leave in several
    // writes. An empty buffer causes no write.
    void flush() {
        if (length > 0) writeToFd(ctx, fd, text, length);
        length = 0;
    }
    // Makes room for n more bytes (n well below the capacity).
    void room(int64_t n) {
        // The number formatters write straight into text, so callers reserve the space here first.
        // With 400 bytes pending, a request for 100 gives 500 > 482 and flushes. The check cannot
        // help if n alone exceeds 482.
        if (length + n > kLineCapacity - kFlushMargin) flush();
    }
    // A negative n means that s is NUL-terminated and is measured here; text with a known length,
    // such as a name from the name table, passes its length instead.
    void put(const char* s, int64_t n = -1) {
        if (n < 0) n = int64_t(std::strlen(s));
        while (n > 0) {
            // After this call length is at most 481, so the chunk below is at least one byte and
            // the loop ends. A 1000-byte text starting on an empty line is copied as 482, 482 and
            // 36 bytes.
            room(1);
            int64_t chunk = kLineCapacity - kFlushMargin - length;
            if (chunk > n) chunk = n;
            std::memcpy(text + length, s, size_t(chunk));
            length += chunk;
            s += chunk;
            n -= chunk;
        }
    }
    void put(char c) { put(&c, 1); }
    void number(int64_t v) {
        // A signed 64-bit value needs at most 20 characters, sign included, so 24 is enough.
        room(24);
        formatDecimal64(text, &length, v, 0, 0, 1, 0, 0, 1, kLineCapacity);
    }
    void newline() {
        flush();
        writeNewlineToFd(ctx, fd);
    }
    // Ends a row: the line end and the abort check.
    int endRow() {
        // The row is written out before the abort check, so an aborted display ends after a
        // complete row. Writers return the nonzero code at once and skip their remaining rows.
        newline();
        return pollAbort(ctx) ? int(kRunHalted) : 0;
    }
};

// The upper limit keeps the widest request within a Line: 60 digits give a complex width of 2 * 60
// + 8 = 128, and putComplexField then asks for 2 * 128 + 200 = 456 bytes, below 482.
int64_t clampDigits(int64_t d) { return d < 0 ? 0 : (d > kMaxDigits ? kMaxDigits : d); }

// NaN gives false because it equals nothing, but an infinity gives true. The matrix writers
// therefore also test the magnitude before they drop the decimals.
bool isIntegral(double x) { return x == std::floor(x + 0.5); }

// Truncation of a display value to a signed 64-bit integer; out of range
// (and NaN) gives the most negative one.
int64_t truncateToInt64(double x) {
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // takes this exit. Casting an out-of-range double to an integer would be undefined behaviour.
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(x);
}

// Conversion for the hexadecimal, octal and binary display: values up to
// 2^64 keep all their bits; negative values are two's complement.
uint64_t toDisplayBits(double x) {
    if (x >= 9223372036854775808.0) {
        // Values from 2^63 up do not fit a signed cast, so the top bit is split off and put back
        // afterwards. For 2^63 + 2048 the rest is 2048 and the result is 0x8000000000000800. From
        // 2^64 on, the result is all ones.
        const double rest = x - 9223372036854775808.0;
        if (!(rest < 9223372036854775808.0)) return UINT64_MAX;
        return uint64_t(int64_t(rest)) | (uint64_t(1) << 63);
    }
    // The conversion to unsigned wraps modulo 2^64, so -1 becomes 64 one bits.
    return uint64_t(truncateToInt64(x));
}

// ---------------------------------------------------------------------------
// Rational text

void appendDecimal(char* buffer, int64_t capacity, int64_t* position, double v) {
    // Numerators and denominators are integral doubles; beyond the 64-bit
    // range they are written as numbers.
    if (std::fabs(v) < 9e18) {
        // The 9e18 limit lies just under 2^63 (about 9.22e18), so this cast is always in range.
        // NaN fails the comparison and takes the other branch.
        formatDecimal64(buffer, position, int64_t(v), 0, 0, 1, 0, 0, 1, capacity);
    } else {
        formatDouble(buffer, position, v, 0, 'g', 0, 1, 0, 0, 0, 0, 0, capacity);
    }
}

// Stops one byte short of capacity and cuts longer text silently; no NUL is written, since
// position alone marks the end.
void appendBytes(char* buffer, int64_t capacity, int64_t* position, const char* s) {
    while (*s && *position + 1 < capacity) buffer[(*position)++] = *s++;
}

void appendNonFinite(char* buffer, int64_t capacity, int64_t* position, double x) {
    appendBytes(buffer, capacity, position, std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf"));
}

// ---------------------------------------------------------------------------
// Values described by a descriptor and its data (on the stack or inside a
// list-like value).

struct View {
    // d[0] holds the flags, d[1] the size of the data in 8-byte words, and d[2] the column count
    // of a double matrix or the kind of any other value. The view owns neither pointer, so the
    // value must stay in place while it is used.
    const Word* d;
    Word* data;
};

// A double matrix is the case with no kind bit set, so the complex flag, which is tested
// separately, must lie outside kKindFlagMask.
bool isDoubleMatrixView(const View& v) { return (v.d[0] & kKindFlagMask) == 0; }
bool isTypedView(const View& v) { return (v.d[0] & kKindFlagMask) == kFlagTyped; }
bool isListView(const View& v) { return (v.d[0] & kKindFlagMask) == kFlagList; }

// The row count is not stored but derived from the size. A complex matrix with d[1] = 12 and 3
// columns has 6 words per part, hence 2 rows. Without columns both results are 0, which also
// avoids a division by zero.
void matrixShape(const Word* d, int64_t* rows, int64_t* columns) {
    int64_t c = d[2];
    int64_t words = d[1];
    if (d[0] & kFlagComplex) words /= 2;
    *columns = c > 0 ? c : 0;
    *rows = c > 0 ? words / c : 0;
}

// A typed array (kinds numeric, char, logical) read from its data.
struct TypedArray {
    Word kind;
    // For integers this is the byte width, plus 128 when unsigned; the floating-point types have
    // codes of their own.
    Word code;
    int64_t ndims;
    const int64_t* dims;
    // The number of elements, with a complex element counted once; the imaginary parts start this
    // many elements after the real ones.
    int64_t count;
    void* elements;
};

// Decodes the layout {code, ndims, dims..., elements}. A 2x3 array has its dims in words 2 and 3
// and its elements from word 4. Returns false for other kinds and for a header that does not fit
// the data size; out is then left untouched.
bool readTypedArray(const View& v, TypedArray* out) {
    if (!isTypedView(v) || v.d[2] < kKindNumeric || v.d[2] > kKindLogical || v.d[1] < 2) return false;
    const Word* p = v.data;
    if (p[1] < 0 || p[1] + 2 > v.d[1]) return false;
    out->kind = v.d[2];
    out->code = p[0];
    out->ndims = p[1];
    out->dims = p + 2;
    // Starting from 1 makes an array without dims count as one element, while a single zero dim
    // makes the count 0.
    int64_t count = 1;
    for (int64_t i = 0; i < out->ndims; ++i) count *= p[2 + i];
    out->count = count;
    out->elements = const_cast<Word*>(p + 2 + p[1]);
    return true;
}

bool isIntegerCodeValue(Word code) {
    const Word w = code & 127;
    // The second half rejects codes with extra bits: 132 passes as unsigned width 4, but 260 also
    // has 4 in its low seven bits and is neither 4 nor 132.
    return (w == 1 || w == 2 || w == 4 || w == 8) && (code == w || code == w + 128);
}

bool isSingleCode(Word code) { return code == kCodeSingle || code == kCodeComplexSingle; }
bool isComplexCode(Word code) { return code == kCodeComplexDouble || code == kCodeComplexSingle; }

const char* objectClassName(EngineContext* ctx, Word kind, int64_t* outLength) {
    // A user class's kind is the name id of the class.
    const char* text = nullptr;
    if (getNameText(ctx, kind, &text, outLength) == 0 && text != nullptr) return text;
    *outLength = 6;
    return "object";
}

// Describes a typed array into the line.
void describeTypedArray(Line& line, const TypedArray& a) {
    // Char and logical arrays keep this default, because describeValueClass looks at their flags
    // before the class code.
    int cls = kDescribeDouble;
    uint8_t isUnsigned = 0;
    if (a.kind == kKindNumeric) {
        if (isSingleCode(a.code)) {
            cls = kDescribeSingle;
        } else if (isIntegerCodeValue(a.code)) {
            cls = int(a.code & 127);
            isUnsigned = a.code > 128;
        }
    }
    // Reserving space first matters here, since describeValueClass writes nothing when fewer than
    // 20 bytes are left and shortens a long list of dims.
    line.room(100);
    describeValueClass(line.text, kLineCapacity, &line.length, cls, isUnsigned,
                       isComplexCode(a.code), a.kind == kKindLogical, a.kind == kKindChar, a.ndims,
                       a.dims, -1);
}

// ---------------------------------------------------------------------------
// Number fields

void putDoubleField(Line& line, double x, int64_t digits, char letter, int64_t width) {
    line.room(width + 100);
    // Adding 0.0 turns a negative zero into a positive one, so that no "-0" is shown.
    formatDouble(line.text, &line.length, x + 0.0, digits, letter, width, 0, 0, 0, 0, 0, 0,
                 kLineCapacity);
}

void putComplexField(Line& line, double re, double im, int64_t digits, char letter,
                     int64_t width, uint8_t compact) {
    line.room(2 * width + 200);
    // Just the real part has its negative zero removed; the imaginary part is passed on unchanged.
    formatComplex(line.text, &line.length, re + 0.0, im, digits, letter, width, compact,
                  line.ctx->imaginaryUnit, kLineCapacity);
}

// The sign for the '+' format comes from the real part. A value whose real part is neither
// positive nor negative shows 'I' if it has a nonzero, non-NaN imaginary part, and a blank
// otherwise.
char signChar(double re, double im) {
    if (re > 0) return '+';
    if (re < 0) return '-';
    if (im != 0 && !std::isnan(im)) return 'I';
    return ' ';
}

// One element of a double matrix (anything but '+' and '/').
void putDoubleElement(Line& line, char letter, int64_t digits, double re, const double* im,
                      int64_t i) {
    // Leaves room around the digits for the sign, point and leading figures: 4 digits give a field
    // of 9. The integer letters below use the same width and show the real part alone.
    const int64_t width = digits + 5;
    line.put(' ');
    line.room(width + 100);
    switch (letter) {
        case 'd':
            formatDecimal64(line.text, &line.length, truncateToInt64(re), 0, width, 0, 0, 1, 1,
                            kLineCapacity);
            return;
        case 'u':
            formatDecimal64(line.text, &line.length, truncateToInt64(re), 1, width, 0, 0, 1, 1,
                            kLineCapacity);
            return;
        case 'x':
            formatHexDigits(line.text, &line.length, toDisplayBits(re), width, 0, 0, 1, 1,
                            kLineCapacity);
            return;
        case 'o':
            formatOctalDigits(line.text, &line.length, toDisplayBits(re), width, 0, 0, 1,
                              kLineCapacity);
            return;
        case 'b':
            formatBinaryDigits(line.text, &line.length, toDisplayBits(re), width, kLineCapacity);
            return;
        default:
            break;
    }
    // 'F' is an internal letter for fixed notation whose digits writeDoubleMatrix does not reduce
    // to 0 for integral data; the formatter itself gets plain 'f'.
    const char use = letter == 'F' ? 'f' : letter;
    if (im != nullptr) {
        putComplexField(line, re, im[i], digits, use, 2 * digits + 8, 0);
    } else {
        putDoubleField(line, re, digits, use, width);
    }
}

// The rational text of a single-precision element: at most 7 terms.
void putSingleRational(Line& line, double re, double im, double tolerance) {
    double terms[kSingleDisplayTerms];
    line.room(120);
    if (!std::isfinite(re)) {
        line.put(' ');
        appendNonFinite(line.text, kLineCapacity, &line.length, re);
    } else {
        double n = 0, d = 1;
        rationalApproximation(re, tolerance, kSingleDisplayTerms, terms, &n, &d);
        // The sign takes its own column and the numerator follows as an absolute value, so
        // positive and negative entries start alike.
        line.put(n < 0 ? '-' : ' ');
        appendDecimal(line.text, kLineCapacity, &line.length, std::fabs(n));
        if (d != 1) {
            line.put('/');
            appendDecimal(line.text, kLineCapacity, &line.length, d);
        }
    }
    if (im != 0) {
        if (!std::isfinite(im)) {
            // Infinity text brings its own minus sign, so a plus is added just for positive
            // infinity and NaN.
            line.put(im < 0 ? "" : "+");
            appendNonFinite(line.text, kLineCapacity, &line.length, im);
            line.put(line.ctx->imaginaryUnit);
        } else {
            double n = 0, d = 1;
            rationalApproximation(im, tolerance, kSingleDisplayTerms, terms, &n, &d);
            if (im >= 0) line.put('+');
            appendDecimal(line.text, kLineCapacity, &line.length, n);
            // The unit goes between numerator and denominator, so three quarters of the unit i
            // reads 3i/4.
            line.put(line.ctx->imaginaryUnit);
            if (d != 1) {
                line.put('/');
                appendDecimal(line.text, kLineCapacity, &line.length, d);
            }
        }
    }
    line.put(' ');
}

// ---------------------------------------------------------------------------
// Matrix writers on a line

int writeDoubleMatrix(Line& line, int64_t rows, int64_t columns, const double* re,
                      const double* im) {
    EngineContext* ctx = line.ctx;
    if (rows == 0 || columns == 0) {
        line.put(" []");
        line.newline();
        return 0;
    }
    const int64_t count = rows * columns;
    const char letter = ctx->displayFormat;
    int64_t digits = clampDigits(ctx->displayDigits);
    double tolerance = 0;
    if (letter == '/') {
        double sum = 0;
        for (int64_t i = 0; i < count; ++i) sum += std::fabs(re[i]) + (im ? std::fabs(im[i]) : 0);
        // One tolerance serves the whole matrix, so small entries are rounded relative to the
        // large ones. For the elements 1, 2, 3 and 4 the sum is 10 and the tolerance 1e-5.
        tolerance = 1e-6 * sum;
    } else if (letter == 'f') {
        // Decimals are dropped for the whole matrix or not at all, which keeps the columns
        // aligned: 1 2 3 is shown without decimals, but 1 2 3.5 gives all three the configured
        // digits. The 1e7 bound also excludes infinities.
        bool integral = true;
        for (int64_t i = 0; i < count && integral; ++i) {
            if (!isIntegral(re[i]) || !(std::fabs(re[i]) < 1e7)) integral = false;
            if (im && (!isIntegral(im[i]) || !(std::fabs(im[i]) < 1e7))) integral = false;
        }
        if (integral) digits = 0;
    }
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            // Elements are stored row by row: in a 2x3 matrix, row 1 and column 2 give index 5.
            const int64_t i = r * columns + c;
            if (letter == '+') {
                line.put(signChar(re[i], im ? im[i] : 0));
            } else if (letter == '/') {
                line.room(200);
                formatRational(line.text, kLineCapacity, &line.length, re[i], im ? im[i] : 0,
                               tolerance, 1, ctx->imaginaryUnit);
                line.put(' ');
            } else {
                putDoubleElement(line, letter, digits, re[i], im, i);
            }
        }
        if (int rc = line.endRow()) return rc;
    }
    return 0;
}

// With matrix set, each row gets blank-separated fields and a line end. With matrix zero the text
// is compact and the line stays open, which lets summarizeView embed a scalar in a longer line.
// The suffix flag adds the type name after each element.
int writeSingleMatrix(Line& line, int64_t rows, int64_t columns, const float* re,
                      const float* im, uint8_t suffix, uint8_t matrix) {
    EngineContext* ctx = line.ctx;
    if (rows == 0 || columns == 0) {
        line.put(matrix ? " []" : "[]");
        if (matrix) line.newline();
        return 0;
    }
    const int64_t count = rows * columns;
    const char letter = ctx->displayFormat;
    int64_t digits = clampDigits(ctx->displayDigits);
    double tolerance = 0;
    if (letter == '/') {
        double sum = 0;
        for (int64_t i = 0; i < count; ++i) sum += std::fabs(re[i]) + (im ? std::fabs(im[i]) : 0);
        tolerance = 1e-6 * sum;
    } else if (letter != 'F' && letter != '+') {
        // Unlike the double writer, this test runs for the remaining letters too, not just 'f',
        // and its bound is 1e5.
        bool integral = true;
        for (int64_t i = 0; i < count && integral; ++i) {
            if (!isIntegral(re[i]) || !(std::fabs(double(re[i])) < 1e5)) integral = false;
            if (im && (!isIntegral(im[i]) || !(std::fabs(double(im[i])) < 1e5))) integral = false;
        }
        if (integral) digits = 0;
    }
    // Single precision carries about 7 significant decimal digits, so a higher setting would show
    // meaningless ones.
    if (digits > 7) digits = 7;
    const char use = letter == 'F' ? 'f' : letter;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            const int64_t i = r * columns + c;
            const double x = re[i];
            const double y = im ? double(im[i]) : 0.0;
            if (letter == '+') {
                line.put(signChar(x, y));
            } else if (letter == '/') {
                putSingleRational(line, x, y, tolerance);
            } else if (matrix) {
                line.put(' ');
                if (im) {
                    putComplexField(line, x, y, digits, use, 2 * digits + 8, 0);
                } else {
                    putDoubleField(line, x, digits, use, digits + 5);
                }
            } else if (im) {
                putComplexField(line, x, y, digits, use, 0, 1);
            } else {
                putDoubleField(line, x, digits, use, 0);
            }
            if (suffix) line.put(im ? " (single)" : "single");
        }
        if (matrix) {
            if (int rc = line.endRow()) return rc;
        }
    }
    return 0;
}

// Here width is the element size in bytes and must be 1, 2, 4 or 8. With matrix zero there are no
// line ends and decimal values get no minimum field.
int writeIntegerMatrix(Line& line, int64_t width, uint8_t isUnsigned, int64_t rows,
                       int64_t columns, const void* data, uint8_t suffix, uint8_t matrix,
                       uint8_t plus) {
    EngineContext* ctx = line.ctx;
    if (rows == 0 || columns == 0) {
        line.put(matrix ? " []" : "[]");
        if (matrix) line.newline();
        return 0;
    }
    const int64_t bits = 8 * width;
    int64_t field = 0;
    if (matrix) {
        // The fields hold the longest unsigned value plus a blank: 255 needs 3 + 1, 65535 needs 5
        // + 1, 4294967295 needs 10 + 1 and the 64-bit maximum 20 + 1. Signed types get one more
        // column.
        field = width == 1 ? 4 : width == 2 ? 6 : width == 4 ? 11 : 21;
        if (!isUnsigned) ++field;
    }
    const char letter = ctx->displayFormat;
    // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = bits == 64 ? UINT64_MAX : ((uint64_t(1) << bits) - 1);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            const int64_t i = r * columns + c;
            const int64_t v = readIntegerElement(data, i, width, isUnsigned != 0);
            line.room(100);
            if (plus) {
                // Signedness is tested first, as a large unsigned 64-bit value held in v looks
                // negative.
                const bool negative = !isUnsigned && v < 0;
                line.put(negative ? '-' : (v == 0 ? ' ' : '+'));
                continue;
            }
            // Removes the sign extension so that the bit formats show just the element's own bits:
            // an 8-bit -1 becomes 0xFF, not sixteen hexadecimal f digits.
            const uint64_t raw = uint64_t(v) & mask;
            if (letter == 'b') {
                formatBinaryDigits(line.text, &line.length, raw, bits + 3, kLineCapacity);
            } else if (letter == 'o') {
                // The digit count is rounded up, because one octal digit covers three bits: 8 bits
                // need (8 + 2) / 3 = 3 digits, and the field is 5.
                formatOctalDigits(line.text, &line.length, raw, (bits + 2) / 3 + 2, 0, 0, 1,
                                  kLineCapacity);
            } else if (letter == 'x') {
                formatHexDigits(line.text, &line.length, raw, 2 * width + 3, 0, 0, 1, 1,
                                kLineCapacity);
            } else {
                formatDecimal64(line.text, &line.length, v, isUnsigned, field, 0, 0, 0, 1,
                                kLineCapacity);
            }
            if (suffix) {
                line.put(isUnsigned ? "uint" : "int");
                line.number(bits);
            }
        }
        if (matrix) {
            if (int rc = line.endRow()) return rc;
        }
    }
    return 0;
}

int writeCharMatrix(Line& line, int64_t rows, int64_t columns, const uint16_t* chars) {
    EngineContext* ctx = line.ctx;
    if (rows == 0 || columns == 0) {
        line.put(" ''");
        line.newline();
        return 0;
    }
    for (int64_t r = 0; r < rows; ++r) {
        const uint16_t* row = chars + r * columns;
        int64_t at = 0;
        // The row is walked once: each run up to the next line feed is found
        // once and then encoded piece by piece (the encoder takes as many
        // units as it writes, often one).
        bool stopped = false;
        while (at < columns && !stopped) {
            if (row[at] == 10) {
                // A line feed inside a row ends the output line, and the row continues on the next
                // one. A row that ends in a line feed therefore gives an extra empty line, as
                // endRow adds its own end.
                line.newline();
                ++at;
                continue;
            }
            int64_t end = at;
            while (end < columns && row[end] != 10) ++end;
            while (at < end) {
                // Room is made again before each piece because the encoder appends directly at
                // line.length.
                line.room(8);
                if (ctx->encodeCallback != nullptr) {
                    // The encoder is given units up to the next line feed, never the line feed
                    // itself, and returns how many it consumed. The loop advances by this count,
                    // not by the number of bytes written.
                    const int64_t used = ctx->encodeCallback(
                        row + at, end - at, reinterpret_cast<uint8_t*>(line.text), &line.length,
                        kLineCapacity - 1);
                    if (used <= 0) {
                        // Nothing more can be encoded on this row.
                        stopped = true;
                        break;
                    }
                    at += used;
                } else {
                    // Without an encoder the low byte of each 16-bit unit is written, which keeps
                    // the character for codes up to 255.
                    line.text[line.length++] = char(row[at] & 0xFF);
                    ++at;
                }
            }
        }
        if (int rc = line.endRow()) return rc;
    }
    return 0;
}

int writeLogicalMatrix(Line& line, uint8_t plus, int64_t rows, int64_t columns,
                       const uint8_t* bytes) {
    if (rows == 0 || columns == 0) {
        line.put(" []");
        line.newline();
        return 0;
    }
    if (rows == 1 && columns == 1) {
        // A single logical is spelled out even in the '+' format, since this test comes before
        // plus is looked at.
        line.put(bytes[0] ? "true" : "false");
        line.newline();
        return 0;
    }
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            const bool b = bytes[r * columns + c] != 0;
            if (plus) {
                line.put(b ? '+' : ' ');
            } else {
                line.put(b ? " T" : " F");
            }
        }
        if (int rc = line.endRow()) return rc;
    }
    return 0;
}

// One 2-D page of a typed array (element offset `first`).
int writeTypedPage(Line& line, const TypedArray& a, int64_t rows, int64_t columns, int64_t first,
                   bool scalar) {
    EngineContext* ctx = line.ctx;
    const bool plusLetter = ctx->displayFormat == '+';
    if (a.kind == kKindChar) {
        return writeCharMatrix(line, rows, columns, static_cast<const uint16_t*>(a.elements) + first);
    }
    if (a.kind == kKindLogical) {
        return writeLogicalMatrix(line, plusLetter, rows, columns,
                                  static_cast<const uint8_t*>(a.elements) + first);
    }
    if (a.code == kCodeDouble || a.code == kCodeComplexDouble) {
        const double* re = static_cast<const double*>(a.elements);
        // The imaginary parts follow the real parts of the entire array, not of each page, so the
        // offset is a.count. In a 2x2x3 complex array the page with first = 4 reads its real parts
        // from 4 and its imaginary parts from 12 + 4 = 16.
        const double* im = a.code == kCodeComplexDouble ? re + a.count : nullptr;
        return writeDoubleMatrix(line, rows, columns, re + first, im ? im + first : nullptr);
    }
    if (isSingleCode(a.code)) {
        const float* re = static_cast<const float*>(a.elements);
        const float* im = a.code == kCodeComplexSingle ? re + a.count : nullptr;
        return writeSingleMatrix(line, rows, columns, re + first, im ? im + first : nullptr, scalar,
                                 1);
    }
    if (isIntegerCodeValue(a.code)) {
        const int64_t width = a.code & 127;
        const uint8_t* base = static_cast<const uint8_t*>(a.elements);
        // The byte offset is first * width, as the base pointer is untyped. A lone integer keeps
        // its digits in the '+' format, because plus is passed on just for arrays with more than
        // one element.
        return writeIntegerMatrix(line, width, a.code > 128, rows, columns, base + first * width,
                                  scalar, 1, plusLetter && a.count > 1);
    }
    return kErrWrongType47;
}

// Writes a heading with size and class where the elements alone would not show them, then the
// elements page by page. Missing dims count as 1, so a one-dimensional array appears as a single
// column.
int writeTypedArray(Line& line, const TypedArray& a) {
    EngineContext* ctx = line.ctx;
    const bool numeric = a.kind == kKindNumeric;
    const int64_t rows = a.ndims >= 1 ? a.dims[0] : 1;
    const int64_t columns = a.ndims >= 2 ? a.dims[1] : 1;
    const bool oneByOne = a.ndims == 2 && rows == 1 && columns == 1;
    const bool emptyLogical2d = a.kind == kKindLogical && a.ndims == 2 && a.count == 0;
    if (a.ndims >= 3 || (a.ndims == 2 && numeric && !oneByOne) || emptyLogical2d) {
        describeTypedArray(line, a);
        line.newline();
    }
    // From four dimensions on, the heading is the whole display.
    if (a.ndims >= 4) return 0;
    if (a.ndims <= 2) return writeTypedPage(line, a, rows, columns, 0, oneByOne);
    const int64_t pages = a.dims[2];
    for (int64_t k = 0; k < pages; ++k) {
        if (k > 0 && ctx->displayLoose) line.newline();
        line.put("(:,:,");
        // The page number bypasses the Line and goes directly to the descriptor, so the pending
        // "(:,:," must go out first or the text would appear out of order.
        line.flush();
        writeNumberToFd(ctx, line.fd, double(k + 1));
        line.put(") =");
        line.newline();
        // Page k starts after k full pages: in a 2x3x4 array the second page starts at element 6.
        // Page elements carry no type suffix, even when a page is 1x1.
        if (int rc = writeTypedPage(line, a, rows, columns, k * rows * columns, false)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Summaries of elements of lists, structures and sequences

void summarizeDoubleScalar(Line& line, double re, double im) {
    EngineContext* ctx = line.ctx;
    const char letter = ctx->displayFormat;
    if (letter == '+') {
        // Inside a container '+' marks a nonzero value of either sign, unlike the matrix display,
        // which separates plus from minus.
        line.put(re != 0 || im != 0 ? "+" : " ");
        return;
    }
    line.room(200);
    if (letter == '/') {
        // The negative tolerance asks formatRational to derive one from this value alone, as no
        // surrounding matrix sets a scale.
        formatRational(line.text, kLineCapacity, &line.length, re, im, -1, 0, ctx->imaginaryUnit);
        return;
    }
    int64_t digits = clampDigits(ctx->displayDigits);
    if (letter == 'f' && isIntegral(re) && isIntegral(im)) digits = 0;
    if (im == 0) {
        putDoubleField(line, re, digits, letter, 0);
    } else {
        putComplexField(line, re, im, digits, letter, 0, 1);
    }
}

// Appends a one-line form of a value without ending the line; callers add separators and line
// ends. Containers are named or described by their size and never walked, so nested data cannot
// cause recursion.
void summarizeView(Line& line, const View& v) {
    EngineContext* ctx = line.ctx;
    if (isDoubleMatrixView(v)) {
        int64_t rows = 0, columns = 0;
        matrixShape(v.d, &rows, &columns);
        const double* re = reinterpret_cast<const double*>(v.data);
        const bool complex = (v.d[0] & kFlagComplex) != 0;
        if (rows == 0 || columns == 0) {
            line.put("[]");
        } else if (rows == 1 && columns == 1) {
            // With one element per part, the imaginary part is the word right after the real one.
            summarizeDoubleScalar(line, re[0], complex ? re[1] : 0.0);
        } else {
            line.put(complex ? "complex " : "real ");
            line.number(rows);
            line.put('x');
            line.number(columns);
        }
        return;
    }
    if (isListView(v)) {
        const Word kind = v.d[2];
        if (kind == kListPlain) {
            line.put(v.d[1] > 0 ? "list" : "{}");
        } else if (kind == kListStruct) {
            line.put("struct");
        } else if (kind == kListCell || kind == kListStructArray) {
            int64_t ndims = 0, count = 0, fields = 0;
            const int64_t* dims = nullptr;
            // Zero means success. On failure nothing is appended, because the dims were not filled
            // in.
            if (getListRecordDims(v.d, v.data, 0, &ndims, &dims, &count, &fields) == 0) {
                line.room(100);
                describeValueClass(line.text, kLineCapacity, &line.length,
                                   kind == kListCell ? kDescribeCell : kDescribeStructArray, 0, 0,
                                   0, 0, ndims, dims, kind == kListCell ? -1 : fields);
            }
        } else if (kind == kListSequence) {
            line.put("list");
        } else {
            int64_t n = 0;
            const char* name = objectClassName(ctx, kind, &n);
            line.put(name, n);
            line.put(" object");
        }
        return;
    }
    if (!isTypedView(v)) return;
    const Word kind = v.d[2];
    if (kind == kKindNull) {
        line.put("null");
        return;
    }
    if (kind == kKindInline) {
        line.put("inline");
        return;
    }
    if (kind == kKindFunctionRef) {
        // {int16 length, int16 library, bytes}
        int16_t n = 0;
        std::memcpy(&n, v.data, 2);
        // The stored length is limited to the bytes that follow the 4-byte header, so a wrong
        // length cannot read past the value. Two data words allow 2 * 8 - 4 = 12 bytes.
        const int64_t limit = v.d[1] * 8 - 4;
        if (n < 0) n = 0;
        if (n > limit) n = int16_t(limit < 0 ? 0 : limit);
        line.put('@');
        line.put(reinterpret_cast<const char*>(v.data) + 4, n);
        return;
    }
    TypedArray a{};
    if (!readTypedArray(v, &a)) {
        // Typed values that are not readable arrays are shown by the name of their class, or as
        // "bin" when there is none.
        const char* name = getClassName(ctx, kind);
        line.put(name ? name : "bin");
        return;
    }
    const bool twoD = a.ndims == 2;
    const int64_t rows = a.ndims >= 1 ? a.dims[0] : 1;
    const int64_t columns = a.ndims >= 2 ? a.dims[1] : 1;
    const bool oneByOne = twoD && rows == 1 && columns == 1;
    if (a.kind == kKindChar) {
        // Strings of up to 20 units are quoted in place; longer ones and character matrices are
        // described by size, which keeps the summary short.
        if (twoD && rows <= 1 && columns <= 20) {
            const uint16_t* chars = static_cast<const uint16_t*>(a.elements);
            line.put('\'');
            for (int64_t i = 0; i < a.count; ++i) {
                const uint16_t u = chars[i];
                line.room(8);
                if (u < 32) {
                    // Control characters are replaced, since a line feed or tab would break the
                    // one-line form.
                    line.put('?');
                } else if (u >= 128 && ctx->encodeCallback != nullptr) {
                    // The encoder may look at two units at once, because a character outside the
                    // 16-bit range is stored as a surrogate pair. At the last unit just one is
                    // offered, so it cannot read beyond the string.
                    const int64_t avail = (i + 1 < a.count) ? 2 : 1;
                    const int64_t used = ctx->encodeCallback(chars + i, avail,
                                                             reinterpret_cast<uint8_t*>(line.text),
                                                             &line.length, kLineCapacity - 1);
                    // Both units of a pair were consumed, so the second is skipped here in
                    // addition to the loop's own step.
                    if (used == 2) ++i;
                } else {
                    line.put(char(u & 0xFF));
                }
            }
            line.put('\'');
        } else {
            describeTypedArray(line, a);
        }
        return;
    }
    if (a.kind == kKindLogical) {
        if (oneByOne) {
            line.put(static_cast<const uint8_t*>(a.elements)[0] ? "true" : "false");
        } else {
            describeTypedArray(line, a);
        }
        return;
    }
    if (oneByOne && isIntegerCodeValue(a.code)) {
        // With suffix 1 and matrix 0, the value is followed directly by its type, such as uint8,
        // and the line stays open.
        writeIntegerMatrix(line, a.code & 127, a.code > 128, 1, 1, a.elements, 1, 0, 0);
        return;
    }
    if (oneByOne && isSingleCode(a.code)) {
        const float* re = static_cast<const float*>(a.elements);
        writeSingleMatrix(line, 1, 1, re, a.code == kCodeComplexSingle ? re + 1 : nullptr, 1, 0);
        return;
    }
    if (a.count == 1 && (a.code == kCodeDouble || a.code == kCodeComplexDouble)) {
        line.put("scalar number");
        return;
    }
    describeTypedArray(line, a);
}

// Walks the element records of a list-like value.
struct Records {
    // A record is four header words followed by r[1] data words. The header has the same form as a
    // stack descriptor, so a View can be built from r and r + 4. Word 3 is the field's name id,
    // with 0 for none.
    Word* data;
    int64_t size;
    int64_t at = 0;
    Word* next() {
        if (at + 4 > size) return nullptr;
        Word* r = data + at;
        // The length is compared with the space left rather than added to the position first, so a
        // huge value cannot overflow. A record that does not fit ends the walk for good, since the
        // start of the next one is unknown.
        if (r[1] < 0 || r[1] > size - at - 4) {
            at = size;
            return nullptr;
        }
        // With a data length of 3 the position moves from 0 to 7, the header of the next record.
        at += r[1] + 4;
        return r;
    }
};

int writeListLike(Line& line, const View& v) {
    EngineContext* ctx = line.ctx;
    const Word kind = v.d[2];
    // The builtin list kinds lie between 0 and kListSequence; a kind outside this range is the
    // name id of a user class.
    const bool object = kind < 0 || kind > kListSequence;
    if (object) {
        int64_t n = 0;
        const char* name = objectClassName(ctx, kind, &n);
        line.put(' ');
        line.put(name, n);
        line.put(" object");
        line.newline();
    }
    // A cell without elements still holds its dims: it counts as empty.
    bool empty = v.d[1] <= 0;
    if (!empty && kind == kListCell) {
        int64_t ndims = 0, count = 0, fields = 0;
        const int64_t* dims = nullptr;
        empty = getListRecordDims(v.d, v.data, 0, &ndims, &dims, &count, &fields) == 0 &&
                count == 0;
    }
    if (empty) {
        // An empty value sequence stands for no values at all, so not even a line end is written.
        if (kind == kListSequence) return 0;
        line.put(kind == kListStruct ? " (empty struct)" : " {}");
        line.newline();
        return 0;
    }
    if (kind == kListCell || kind == kListStructArray) {
        // Cells and structure arrays are shown by size and class alone; their elements are not
        // listed.
        summarizeView(line, v);
        line.newline();
        return 0;
    }
    Records walk{v.data, v.d[1]};
    if (kind == kListPlain || kind == kListSequence) {
        if (kind == kListPlain) line.put(" {");
        bool first = true;
        while (Word* r = walk.next()) {
            if (!first) line.put(',');
            first = false;
            // Nested lists appear as the word "list", so the braces written here are never nested
            // by this loop.
            summarizeView(line, View{r, r + 4});
        }
        if (kind == kListPlain) line.put('}');
        line.newline();
        return 0;
    }
    // A structure or an object: one line per field.
    while (Word* r = walk.next()) {
        const char* name = nullptr;
        int64_t n = 0;
        // A field without a usable name still gets its line, which then starts with the colon.
        if (r[3] != 0 && getNameText(ctx, r[3], &name, &n) == 0 && name != nullptr) {
            line.put(name, n);
        }
        line.put(": ");
        summarizeView(line, View{r, r + 4});
        if (int rc = line.endRow()) return rc;
    }
    return 0;
}

int writeValue(Line& line, const View& v) {
    if (isDoubleMatrixView(v)) {
        int64_t rows = 0, columns = 0;
        matrixShape(v.d, &rows, &columns);
        const double* re = reinterpret_cast<const double*>(v.data);
        // Real and imaginary parts are two consecutive blocks of rows * columns doubles.
        const double* im = (v.d[0] & kFlagComplex) ? re + rows * columns : nullptr;
        return writeDoubleMatrix(line, rows, columns, re, im);
    }
    if (isListView(v)) return writeListLike(line, v);
    if (!isTypedView(v)) return kErrWrongType47;
    switch (v.d[2]) {
        case kKindNull:
            line.put("null");
            line.newline();
            return 0;
        case kKindInline:
            line.put("<inline function>");
            line.newline();
            return 0;
        case kKindFunctionRef:
            summarizeView(line, v);
            line.newline();
            return 0;
        default:
            break;
    }
    TypedArray a{};
    if (!readTypedArray(v, &a)) return kErrWrongType47;
    return writeTypedArray(line, a);
}

bool isUserObject(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return (d[0] & kKindFlagMask) == kFlagList && (d[2] < 0 || d[2] > kListSequence);
}

// Covers objects of user classes as well as typed values of builtin classes, whose kinds lie above
// kKindPendingNamed. Callers use it to leave such values to the display method of their class.
bool isClassValue(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if (isUserObject(ctx, depth)) return true;
    return (d[0] & kKindFlagMask) == kFlagTyped && d[2] > kKindPendingNamed;
}

bool wordIs(const char* text, int64_t length, const char* word) {
    const int64_t n = int64_t(std::strlen(word));
    return length == n && std::memcmp(text, word, size_t(n)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

void describeValueClass(char* buffer, int64_t capacity, int64_t* position, int classCode,
                        uint8_t isUnsigned, uint8_t complex, uint8_t logical, uint8_t isChar,
                        int64_t ndims, const int64_t* dims, int64_t fieldCount) {
    // With fewer than 20 bytes left nothing is written, so callers must make room first.
    if (capacity - *position < 20) return;
    const bool container = classCode == kDescribeCell || classCode == kDescribeStructArray;
    // A 1x1 value is described without its size, as in "uint8 number", while containers keep it,
    // as in "1x1 cell array". Other sizes read like "2x3 int16 array".
    const bool oneByOne = ndims == 2 && dims[0] == 1 && dims[1] == 1;
    auto put = [&](const char* s) { appendBytes(buffer, capacity, position, s); };
    if (!oneByOne || container) {
        for (int64_t i = 0; i < ndims; ++i) {
            // Long lists of dims are cut short here, which leaves some space for the class name
            // after them.
            if (capacity - *position < 10) {
                put("x...");
                break;
            }
            if (i > 0) put("x");
            formatDecimal64(buffer, position, dims[i], 0, 0, 1, 0, 0, 1, capacity);
        }
        put(" ");
    }
    if (isChar) {
        put("char ");
    } else if (logical) {
        put("logical ");
    } else if (classCode == kDescribeSingle) {
        put(complex ? "complex single " : "single ");
    } else if (classCode == kDescribeCell) {
        put("cell ");
    } else if (classCode == kDescribeStructArray) {
        put("struct ");
    } else if (classCode > 0) {
        if (isUnsigned) put("u");
        // A positive class code is the integer width in bytes, so after 1, 2 and 4 the remaining
        // case is 8.
        put(classCode == 1 ? "int8 " : classCode == 2 ? "int16 " : classCode == 4 ? "int32 " : "int64 ");
    } else if (complex) {
        put("complex ");
    }
    if (oneByOne && !container) {
        put(logical ? "value" : "number");
    } else {
        put("array");
    }
    if (classCode == kDescribeStructArray) {
        const int64_t n = fieldCount < 0 ? 0 : fieldCount;
        put(" (");
        formatDecimal64(buffer, position, n, 0, 0, 1, 0, 0, 1, capacity);
        // Zero and one both take the singular; a 1x2 structure array with three fields ends in
        // "struct array (3 fields)".
        put(n <= 1 ? " field)" : " fields)");
    }
}

void formatRational(char* buffer, int64_t capacity, int64_t* position, double re, double im,
                    double tolerance, uint8_t leadingSpace, char unit) {
    // A negative tolerance means relative to this value: for 0.5 without an imaginary part it
    // becomes 5e-7. Matrix callers pass a common tolerance instead.
    if (tolerance < 0) tolerance = 1e-6 * (std::fabs(re) + std::fabs(im));
    double terms[kDoubleDisplayTerms];
    auto put = [&](const char* s) { appendBytes(buffer, capacity, position, s); };
    const char unitText[2] = {unit, '\0'};
    auto imaginaryText = [&](double n, double d) {
        appendDecimal(buffer, capacity, position, n);
        put(unitText);
        if (d != 1) {
            put("/");
            appendDecimal(buffer, capacity, position, d);
        }
    };
    if (!std::isfinite(re) || !std::isfinite(im)) {
        // No expansion exists: the parts are written as numbers.
        if (leadingSpace && !(re < 0)) put(" ");
        if (std::isfinite(re)) {
            double n = 0, d = 1;
            // A zero real part skips the approximation and keeps the preset 0/1, which prints as
            // "0".
            if (re != 0) rationalApproximation(re, tolerance, kDoubleDisplayTerms, terms, &n, &d);
            appendDecimal(buffer, capacity, position, n);
            if (d != 1) {
                put("/");
                appendDecimal(buffer, capacity, position, d);
            }
        } else {
            appendNonFinite(buffer, capacity, position, re);
        }
        // NaN differs from 0, so a NaN imaginary part is still written, and with a plus because it
        // is not negative.
        if (im == 0) return;
        if (!(im < 0)) put("+");
        if (std::isfinite(im)) {
            double n = 0, d = 1;
            rationalApproximation(im, tolerance, kDoubleDisplayTerms, terms, &n, &d);
            imaginaryText(n, d);
        } else {
            appendNonFinite(buffer, capacity, position, im);
            put(unitText);
        }
        return;
    }
    double rn = 0, rd = 1;
    if (re != 0) rationalApproximation(re, tolerance, kDoubleDisplayTerms, terms, &rn, &rd);
    // The approximation can round a tiny real part to 0. It is then left out, and the code below
    // writes the imaginary part alone, or "0" if that vanishes too.
    if (re != 0 && rn != 0) {
        // The blank takes the place of a minus sign, which keeps positive and negative entries
        // aligned.
        if (rn > 0 && leadingSpace) put(" ");
        appendDecimal(buffer, capacity, position, rn);
        if (rd != 1) {
            put("/");
            appendDecimal(buffer, capacity, position, rd);
        }
        if (im == 0) return;
        double in = 0, id = 1;
        rationalApproximation(im, tolerance, kDoubleDisplayTerms, terms, &in, &id);
        if (!(im < 0)) put("+");
        imaginaryText(in, id);
        return;
    }
    double in = 0, id = 1;
    if (im != 0) rationalApproximation(im, tolerance, kDoubleDisplayTerms, terms, &in, &id);
    if (im == 0 || in == 0) {
        put("0");
        return;
    }
    imaginaryText(in, id);
}

int displayDoubleMatrix(EngineContext* ctx, int64_t fd, int64_t rows, int64_t columns,
                        const double* re, const double* im) {
    Line line(ctx, fd);
    int rc = writeDoubleMatrix(line, rows, columns, re, im);
    // The flush comes before rc is returned, so text still held in the Line is written even when
    // the writer stopped early.
    line.flush();
    return rc;
}

int displaySingleMatrix(EngineContext* ctx, int64_t fd, int64_t rows, int64_t columns,
                        const float* re, const float* im, uint8_t suffix, uint8_t matrix) {
    Line line(ctx, fd);
    int rc = writeSingleMatrix(line, rows, columns, re, im, suffix, matrix);
    line.flush();
    return rc;
}

int displayIntegerMatrix(EngineContext* ctx, int64_t fd, int64_t width, uint8_t isUnsigned,
                         int64_t rows, int64_t columns, const void* data, uint8_t suffix,
                         uint8_t matrix, uint8_t plus) {
    // The writer derives its mask, field and element offsets from width, so other widths are
    // refused before any output.
    if (width != 1 && width != 2 && width != 4 && width != 8) return kErrWrongType;
    Line line(ctx, fd);
    int rc = writeIntegerMatrix(line, width, isUnsigned, rows, columns, data, suffix, matrix, plus);
    line.flush();
    return rc;
}

int displayCharMatrix(EngineContext* ctx, int64_t fd, int64_t rows, int64_t columns,
                      const uint16_t* chars) {
    Line line(ctx, fd);
    int rc = writeCharMatrix(line, rows, columns, chars);
    line.flush();
    return rc;
}

int displayLogicalMatrix(EngineContext* ctx, int64_t fd, uint8_t plus, int64_t rows,
                         int64_t columns, const uint8_t* bytes) {
    Line line(ctx, fd);
    int rc = writeLogicalMatrix(line, plus, rows, columns, bytes);
    line.flush();
    return rc;
}

// Displays the top value and pops it on success. On an error the value stays on the stack, and the
// caller must drop it or pass it on.
int displayValue(EngineContext* ctx, int64_t fd) {
    // One descriptor takes three words, so a smaller top means that the stack is empty.
    if (ctx->descriptorTop < 3) return kErrIllegal;
    if (int rc = probeFdWritable(ctx, fd)) return rc;
    const Word* d = descriptorAt(ctx, 0);
    if ((d[0] & kKindFlagMask) == kFlagVoid) {
        popValue(ctx);
        return 0;
    }
    // Values of builtin classes are refused before any output, so their own display method can
    // start on a clean line. User objects are not refused here and get the default field listing.
    if ((d[0] & kKindFlagMask) == kFlagTyped && d[2] > kKindPendingNamed) return kErrWrongType47;
    // From here on each exit must switch buffering off again, including the error path below.
    setFdBuffering(ctx, fd, 1);
    if (ctx->displayLoose) writeNewlineToFd(ctx, fd);
    Line line(ctx, fd);
    int rc = writeValue(line, View{d, valueData(ctx, 0)});
    line.flush();
    if (rc != 0) {
        setFdBuffering(ctx, fd, 0);
        return rc;
    }
    popValue(ctx);
    if (ctx->displayLoose) writeNewlineToFd(ctx, fd);
    setFdBuffering(ctx, fd, 0);
    return 0;
}

int showWithVarName(EngineContext* ctx, int64_t slot) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    char text[40];
    int64_t n = 0;
    const char* name = getLocalVariableName(ctx, slot);
    if (name != nullptr) {
        while (n < 33 && n < kMaxNameLength && name[n] != '\0') ++n;
    }
    if (n == 0) {
        std::memcpy(text, "??? =", 5);
        n = 5;
    } else {
        // The array is not NUL-terminated; n carries the length to writeToFd.
        std::memcpy(text, name, size_t(n));
        text[n++] = ' ';
        text[n++] = '=';
    }
    setFdBuffering(ctx, kFdStdout, 1);
    if (ctx->displayLoose) writeNewlineToFd(ctx, kFdStdout);
    writeToFd(ctx, kFdStdout, text, n);
    writeNewlineToFd(ctx, kFdStdout);
    // The heading is already out when a user object is refused, so whoever handles kErrWrongType47
    // has just the value left to show.
    if (isUserObject(ctx, 0)) {
        setFdBuffering(ctx, kFdStdout, 0);
        return kErrWrongType47;
    }
    int rc = displayValue(ctx, kFdStdout);
    setFdBuffering(ctx, kFdStdout, 0);
    return rc;
}

// Fetches the variable onto the stack and displays it under its name. On success displayValue has
// already popped the value, so just the failure path has to clean up.
int showVariable(EngineContext* ctx, int64_t slot) {
    if (int rc = getVariable(ctx, slot)) return rc;
    int rc = showWithVarName(ctx, slot);
    // An object (of a user class or a builtin class) stays for its class's
    // disp method (or the default display when the class has none).
    if (rc != 0 && !(rc == kErrWrongType47 && isClassValue(ctx, 0))) popValue(ctx);
    return rc;
}

int setAndShowVariable(EngineContext* ctx, int64_t slot) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    // An expression without a result assigns nothing and displays nothing.
    if ((descriptorAt(ctx, 0)[0] & kKindFlagMask) == kFlagVoid) {
        popValue(ctx);
        return 0;
    }
    const Word* d = descriptorAt(ctx, 0);
    if ((d[0] & kKindFlagMask) == kFlagList && d[2] == kListSequence) {
        // A value sequence (c{:}, s.x of a structure array): every value
        // but the last is displayed without a name, the last is assigned.
        int64_t count = 0;
        if (int rc = getListItems(ctx, 0, &count, nullptr)) return rc;
        // An empty sequence leaves the variable as it was and counts as success.
        if (count == 0) {
            popValue(ctx);
            return 0;
        }
        if (count > 1) {
            if (int rc = expandList(ctx, &count)) return rc;
            // The leading values are displayed first to last: bring the
            // first to the top, leaving the last one deepest.
            for (int64_t depth = 1; depth < count; ++depth) {
                // All leading values are checked before the first is displayed, so a refusal
                // produces no partial output. Depth 0 is the last value; it is assigned and may be
                // an object.
                if (isClassValue(ctx, depth)) {
                    // An object here would need its class's display method,
                    // which is dispatched only for the one value of the
                    // instruction: refused without a method retry.
                    dropValues(ctx, 0, count);
                    return kErrWrongType;
                }
            }
            reverseValues(ctx, count);
            for (int64_t k = 1; k < count; ++k) {
                if (int rc = displayValue(ctx, kFdStdout)) {
                    // The failed value is still on the stack. With count = 3 and a failure at k =
                    // 2, one value was popped and 3 - 2 + 1 = 2 remain.
                    dropValues(ctx, 0, count - k + 1);
                    return rc;
                }
            }
        }
    }
    // The assignment comes first and showVariable then reads the slot back, so an error while
    // displaying does not undo the assignment.
    if (int rc = setVariable(ctx, slot)) return rc;
    return showVariable(ctx, slot);
}

// Checks the arguments, takes out the optional fd argument and displays the one value that must
// remain.
int dispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    (void)nargout;
    if (nargin < 0) return kErrIllegal;
    for (int64_t depth = 0; depth < nargin; ++depth) {
        const Word* d = descriptorAt(ctx, depth);
        if (d[0] == kFlagNamedArg) continue;
        // This is returned while the arguments are still untouched on the stack, so a method of
        // the class can be called with the same ones.
        if (isClassValue(ctx, depth)) return kErrWrongType47;
    }
    int64_t fd = kFdStdout;
    const int64_t fdDepth = findNamedArg(ctx, nargin, ctx->internedNames[kNameFd]);
    if (fdDepth >= 0) {
        if (int rc = getIntegerScalar(ctx, fdDepth, 0, &fd)) return rc;
        // A named argument takes two stack entries, its name and its value, so nargin also falls
        // by two.
        dropValues(ctx, fdDepth, 2);
        nargin -= 2;
    }
    // The fd argument is gone by now, so any named argument still present is unknown.
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    if (nargin != 1) return kErrBadArg;
    if (!fdAllowedHere(ctx, fd)) return kErrSecViolation;
    return displayValue(ctx, fd);
}

int formatBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    (void)nargout;
    if (nargin < 0 || nargin > 2) return kErrTooManyArgin;
    if (nargin == 0) {
        // Without arguments the number format returns to 4 digits in fixed notation; line spacing
        // and imaginary unit keep their settings.
        ctx->displayDigits = 4;
        ctx->displayFormat = 'f';
        return 0;
    }
    char first[16];
    char second[16];
    int64_t firstLength = 0;
    int64_t secondLength = 0;
    // The first word was pushed first and so lies deepest, at nargin - 1; an optional second word
    // is at depth 0.
    if (!isChar(ctx, nargin - 1)) return kErrWrongType;
    int rc = getByteString(ctx, nargin - 1, first, sizeof first, &firstLength);
    // Text too long for the 16-byte buffer cannot match a keyword, so it is reported as an unknown
    // option rather than a size error.
    if (rc == kErrObjTooLarge) return kErrUnknownOpt;
    if (rc != 0) return rc;
    if (nargin == 2) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        rc = getByteString(ctx, 0, second, sizeof second, &secondLength);
        if (rc == kErrObjTooLarge) return kErrUnknownOpt;
        if (rc != 0) return rc;
    }
    const char* w = first;
    const int64_t wl = firstLength;
    const char* s = second;
    const int64_t sl = secondLength;
    // The second buffer is filled just when there are two arguments, so nargin must be tested
    // before it is read.
    const bool styleWord = nargin == 2 && (wordIs(s, sl, "e") || wordIs(s, sl, "g") || wordIs(s, sl, "eng"));
    int64_t digits = ctx->displayDigits;
    char letter = ctx->displayFormat;
    if (wordIs(w, wl, "short") || wordIs(w, wl, "long")) {
        digits = wordIs(w, wl, "short") ? 4 : 15;
        letter = 'f';
        if (nargin == 2) {
            if (!styleWord) return kErrUnknownOpt;
            // The letter is the first character of "e" or "g", but 'n' for "eng", which would
            // otherwise look like "e". Thus "long g" gives 15 digits and 'g'.
            letter = wordIs(s, sl, "eng") ? 'n' : s[0];
        }
    } else if (wordIs(w, wl, "int")) {
        // The integer style defaults to decimal; the second word can choose binary, octal,
        // unsigned or hexadecimal instead.
        digits = 0;
        letter = 'd';
        if (nargin == 2) {
            if (sl != 1 || std::strchr("bdoux", s[0]) == nullptr) return kErrUnknownOpt;
            letter = s[0];
        }
    } else if (wordIs(w, wl, "bank")) {
        digits = 2;
        letter = 'F';
        if (nargin == 2) {
            if (!styleWord) return kErrUnknownOpt;
            letter = s[0];
        }
    } else if (wordIs(w, wl, "rat") || wordIs(w, wl, "+")) {
        if (nargin == 2 && !styleWord) return kErrUnknownOpt;
        digits = 4;
        letter = w[0] == 'r' ? '/' : '+';
    } else if (wordIs(w, wl, "compact") || wordIs(w, wl, "loose")) {
        if (nargin == 2) return kErrUnknownOpt;
        // Spacing and the imaginary unit are independent of the number format, so these branches
        // return without changing digits or letter.
        ctx->displayLoose = w[0] == 'l' ? 1 : 0;
        dropValues(ctx, 0, nargin);
        return 0;
    } else if (wordIs(w, wl, "i") || wordIs(w, wl, "j")) {
        if (nargin == 2) return kErrUnknownOpt;
        ctx->imaginaryUnit = w[0];
        dropValues(ctx, 0, nargin);
        return 0;
    } else {
        return kErrUnknownOpt;
    }
    // Digits and letter are stored together after all checks, so a rejected option leaves the
    // previous format in force.
    ctx->displayDigits = digits;
    ctx->displayFormat = letter;
    dropValues(ctx, 0, nargin);
    return 0;
}

}  // namespace zem
