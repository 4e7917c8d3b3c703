#include "builtins/io/printf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "engine/raise.h"

namespace zem {

namespace {

// Widths and precisions are kept up to this bound, far beyond any output
// area, so that the field arithmetic cannot overflow.
constexpr int64_t kMaxField = int64_t(1) << 40;
// A number's text is formatted into a local buffer with at most this many
// fraction or minimum digits: every digit of a double beyond them is 0
// (its exact expansion has at most 1074 fraction and 767 significant
// digits), so a larger precision only adds zeros, which the field writer
// inserts. The buffer holds the longest such text (sign, 309 integer
// digits, point, fraction, exponent).
constexpr int64_t kDigitsInBuffer = 1100;
constexpr int64_t kNumberBuffer = 1600;

bool isIntegerElementCode(Word code) {
    const Word w = code & 127;
    return (w == 1 || w == 2 || w == 4 || w == 8) && (code == w || code == w + 128);
}

// The values of the arguments, taken in order, element by element.
struct Values {
    EngineContext* ctx;
    int64_t firstDepth;  // depth of the first value argument
    int64_t argCount;
    int64_t nextArg = 0;  // index of the next argument not yet taken
    // current argument
    const void* data = nullptr;
    Word code = 0;
    int64_t count = 0;
    int64_t position = 0;

    // Takes argument nextArg; 46 for a kind that has no elements to format.
    int fetch() {
        const int64_t depth = firstDepth - nextArg;
        ++nextArg;
        const Word* d = descriptorAt(ctx, depth);
        position = 0;
        if ((d[0] & kKindFlagMask) == 0) {
            double* re = nullptr;
            int64_t rows = 0, columns = 0;
            if (int rc = getDoubleMatrix(ctx, depth, &rows, &columns, &re, nullptr)) return rc;
            data = re;
            code = kCodeDouble;
            count = rows * columns;
            return 0;
        }
        if ((d[0] & kKindFlagMask) == kFlagTyped && d[2] >= kKindNumeric && d[2] <= kKindLogical &&
            d[1] >= 2) {
            const Word* p = valueData(ctx, depth);
            if (p[1] < 0 || p[1] + 2 > d[1]) return kErrWrongType;
            int64_t n = 1;
            for (int64_t i = 0; i < p[1]; ++i) n *= p[2 + i];
            data = p + 2 + p[1];
            code = p[0];
            count = n;
            return 0;
        }
        return kErrWrongType;
    }
    bool currentLeft() const { return position < count; }
    // Makes an argument with elements current: false when none is left.
    int advance(bool* outAny) {
        while (!currentLeft()) {
            if (nextArg >= argCount) {
                *outAny = false;
                return 0;
            }
            if (int rc = fetch()) return rc;
        }
        *outAny = true;
        return 0;
    }
    // True when values remain here or in a later non-empty argument; the
    // arguments are checked without being taken.
    bool remain() {
        if (currentLeft()) return true;
        for (int64_t k = nextArg; k < argCount; ++k) {
            const int64_t depth = firstDepth - k;
            int64_t count2 = 0;
            const Word* d = descriptorAt(ctx, depth);
            if ((d[0] & kKindFlagMask) == 0) {
                count2 = d[1];
            } else if (getDims(ctx, depth, nullptr, nullptr, &count2) != 0) {
                count2 = 1;  // an argument of another kind: fetching it reports the error
            }
            if (count2 > 0) return true;
        }
        return false;
    }
    // The next element as a double; exact 64-bit integers as well.
    double take(bool* outExact64, int64_t* outBits, bool* outUnsigned) {
        const int64_t i = position++;
        *outExact64 = false;
        if (code == kCodeDouble || code == kCodeComplexDouble) {
            return static_cast<const double*>(data)[i];
        }
        if (code == kCodeSingle || code == kCodeComplexSingle) {
            return double(static_cast<const float*>(data)[i]);
        }
        if (isIntegerElementCode(code)) {
            const int64_t width = code & 127;
            const bool isUnsigned = code > 128;
            const int64_t v = readIntegerElement(data, i, width, isUnsigned);
            if (width == 8) {
                *outExact64 = true;
                *outBits = v;
                *outUnsigned = isUnsigned;
                return isUnsigned ? double(uint64_t(v)) : double(v);
            }
            return double(v);
        }
        return 0;
    }
};

// Rounds half up to an int64, saturating (NaN gives 0).
int64_t roundToInt64(double v) {
    const double r = std::floor(v + 0.5);
    if (!(r == r)) return 0;
    if (r >= 9223372036854775808.0) return INT64_MAX;
    if (r < -9223372036854775808.0) return INT64_MIN;
    return int64_t(r);
}

uint16_t toCharCode(double v) {
    if (!(v >= 0 && v < 65536.0)) return 0xFFFD;
    return uint16_t(v);
}

struct Output {
    uint16_t* text;
    int64_t capacity;
    int64_t length = 0;
    bool overflow = false;
    char newline[3] = {'\n', 0, 0};
    bool translate = false;

    void unit(uint16_t u) {
        if (length >= capacity) {
            overflow = true;
            return;
        }
        text[length++] = u;
    }
    void character(uint16_t u) {
        if (u == 10 && translate) {
            for (int i = 0; newline[i] != 0; ++i) unit(uint16_t(uint8_t(newline[i])));
            return;
        }
        unit(u);
    }
    void repeat(uint16_t u, int64_t count) {
        for (int64_t i = 0; i < count && !overflow; ++i) unit(u);
    }
    void bytes(const char* b, int64_t n) {
        for (int64_t i = 0; i < n && !overflow; ++i) unit(uint16_t(uint8_t(b[i])));
    }
};

// A formatted number: its text, `zeros` more '0's to insert at `zerosAt`
// (the digits that the buffer's precision left out), and whether padding
// to the width goes as zeros behind the sign.
struct NumberField {
    const char* text;
    int64_t length;
    int64_t zeros = 0;
    int64_t zerosAt = 0;
    bool zeroPad = false;
};

// Length of the sign that leads a number's text.
int64_t signLength(const char* text, int64_t length) {
    return length > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
}

// Position behind the fraction digits of a number's text (its end when it
// has no point).
int64_t fractionEnd(const char* text, int64_t length) {
    int64_t k = 0;
    while (k < length && text[k] != '.') ++k;
    if (k == length) return length;
    ++k;
    while (k < length && text[k] >= '0' && text[k] <= '9') ++k;
    return k;
}

// A width that could not fit even an empty output area. (Text that merely
// overflows the room left is the data stack overflow of any long output.)
bool widthTooLarge(const Output& out, int64_t width) { return width > out.capacity; }

// Writes the number padded to the width: blanks before it (after it when
// left-aligned), or zeros behind its sign.
int writeNumberField(Output& out, const NumberField& f, int64_t width, bool left) {
    const int64_t total = f.length + f.zeros;
    const int64_t pad = width > total ? width - total : 0;
    // The width, or the digits asked for beyond the number's own text, make
    // a field that no output area of this size can hold.
    if (total + pad > out.capacity && (widthTooLarge(out, width) || f.zeros > 0)) {
        return kErrObjTooLarge;
    }
    const bool zerosBehindSign = f.zeroPad && !left;
    const int64_t sign = zerosBehindSign ? signLength(f.text, f.length) : 0;
    if (!left && !zerosBehindSign) out.repeat(' ', pad);
    out.bytes(f.text, sign);
    if (zerosBehindSign) out.repeat('0', pad);
    out.bytes(f.text + sign, f.zerosAt - sign);
    out.repeat('0', f.zeros);
    out.bytes(f.text + f.zerosAt, f.length - f.zerosAt);
    if (left) out.repeat(' ', pad);
    return 0;
}

bool isLetter(uint16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(uint16_t c) { return c >= '0' && c <= '9'; }

int64_t clampField(int64_t v) { return v < 0 ? 0 : (v > kMaxField ? kMaxField : v); }

}  // namespace

int formatWithArguments(EngineContext* ctx, int64_t n, int64_t defaultPrecision,
                        uint8_t translateNewlines, uint8_t** outBytes, int64_t* outLength) {
    if (n < 1) return kErrTooFewArgin;
    uint16_t* format = nullptr;
    int64_t formatLength = 0;
    if (!isChar(ctx, n - 1)) return kErrWrongType;
    if (int rc = getWideString(ctx, n - 1, &format, &formatLength)) return rc;

    // The output is built in the free data-stack room, where the result's
    // char row will lie: behind the 4 header words of a 2-D char array.
    const int64_t freeWords = freeDataWords(ctx);
    if (freeWords < 8) return kErrDataOverflow;
    Output out;
    out.text = reinterpret_cast<uint16_t*>(ctx->dataBase + ctx->dataTop + 4);
    out.capacity = (freeWords - 6) * 4;
    out.translate = translateNewlines != 0;
    if (out.translate) newlineOfFd1(ctx, out.newline);

    Values values{ctx, n - 2, n - 1};
    if (defaultPrecision < 0) defaultPrecision = 0;
    defaultPrecision = clampField(defaultPrecision);
    char number[kNumberBuffer];

    // Value arguments that are all empty stand for one empty value: the
    // first conversion that takes a value writes nothing (a string
    // conversion its padding) and the text after it is written, up to
    // the next conversion, so that a line end after it is not lost.
    bool emptyValue = values.argCount > 0 && !values.remain();
    bool stop = false;
    while (!stop) {
        bool tookValue = false;
        int64_t i = 0;
        while (i < formatLength && !stop && !out.overflow) {
            const uint16_t c = format[i];
            if (c != '%' || i + 1 >= formatLength) {
                out.character(c);
                ++i;
                continue;
            }
            // The conversion letter decides the default precision.
            int64_t letterAt = i + 1;
            while (letterAt < formatLength && !isLetter(format[letterAt]) && format[letterAt] != '_' &&
                   format[letterAt] != '%') {
                ++letterAt;
            }
            const bool letterIsS = letterAt < formatLength && format[letterAt] == 's';
            int64_t j = i + 1;
            bool left = false, plus = false, alternate = false, space = false, zero = false;
            for (; j < formatLength; ++j) {
                const uint16_t f = format[j];
                if (f == '-') left = true;
                else if (f == '+') plus = true;
                else if (f == '#') alternate = true;
                else if (f == ' ') space = true;
                else break;
            }
            int64_t width = 0;
            bool needValueMissing = false;
            if (j < formatLength && format[j] == '*') {
                bool any = false;
                if (int rc = values.advance(&any)) return rc;
                if (!any) {
                    needValueMissing = true;
                } else {
                    bool exact = false, uns = false;
                    int64_t bits = 0;
                    int64_t w = roundToInt64(values.take(&exact, &bits, &uns));
                    tookValue = true;
                    if (w < 0) {
                        left = true;
                        w = w == INT64_MIN ? INT64_MAX : -w;
                    }
                    width = clampField(w);
                }
                ++j;
            } else if (j < formatLength && isDigit(format[j])) {
                const uint16_t letter = letterAt < formatLength ? format[letterAt] : 0;
                if (format[j] == '0' && letter != 0 && std::strchr("EFGKNPefgkn", char(letter)) != nullptr)
                    zero = true;
                int64_t w = 0;
                while (j < formatLength && isDigit(format[j])) {
                    if (w <= kMaxField) w = w * 10 + (format[j] - '0');
                    ++j;
                }
                width = clampField(w);
            }
            if (needValueMissing) {
                stop = true;
                break;
            }
            int64_t precision = letterIsS ? -1 : defaultPrecision;
            bool precisionGiven = false;
            if (j < formatLength && format[j] == '.') {
                precisionGiven = true;
                ++j;
                if (j < formatLength && format[j] == '*') {
                    bool any = false;
                    if (int rc = values.advance(&any)) return rc;
                    if (!any) {
                        stop = true;
                        break;
                    }
                    bool exact = false, uns = false;
                    int64_t bits = 0;
                    precision = clampField(roundToInt64(values.take(&exact, &bits, &uns)));
                    tookValue = true;
                    ++j;
                } else {
                    int64_t p = 0;
                    while (j < formatLength && isDigit(format[j])) {
                        if (p <= kMaxField) p = p * 10 + (format[j] - '0');
                        ++j;
                    }
                    precision = clampField(p);
                }
            }
            if (j >= formatLength) {
                // The format ends inside the conversion: its last character
                // is written as text.
                out.character(format[formatLength - 1]);
                i = formatLength;
                break;
            }
            const uint16_t letter = format[j];
            if (letter == '%') {
                out.unit('%');
                i = j + 1;
                continue;
            }
            const bool known = letter < 128 && std::strchr("cdioxXeEfFgGkKnNPs", char(letter)) != nullptr;
            if (!known) {
                out.unit('%');
                i = j;  // the letter goes on as ordinary text
                continue;
            }
            if (letter == 's') {
                bool any = false;
                if (int rc = values.advance(&any)) return rc;
                if (!any && emptyValue) {
                    emptyValue = false;
                    if (widthTooLarge(out, width)) return kErrObjTooLarge;
                    out.repeat(' ', width);
                    i = j + 1;
                    continue;
                }
                if (!any) {
                    stop = true;
                    break;
                }
                tookValue = true;
                int64_t available = values.count - values.position;
                if (precision >= 0 && precision < available) available = precision;
                const int64_t pad = width > available ? width - available : 0;
                if (widthTooLarge(out, width)) return kErrObjTooLarge;
                if (!left) out.repeat(' ', pad);
                for (int64_t k = 0; k < available && !out.overflow; ++k) {
                    bool exact = false, uns = false;
                    int64_t bits = 0;
                    out.character(toCharCode(values.take(&exact, &bits, &uns)));
                }
                if (left) out.repeat(' ', pad);
                values.position = values.count;  // the rest of the argument is dropped
                i = j + 1;
                continue;
            }
            bool any = false;
            if (int rc = values.advance(&any)) return rc;
            if (!any && emptyValue) {
                emptyValue = false;
                i = j + 1;
                continue;
            }
            if (!any) {
                stop = true;
                break;
            }
            bool exact = false, isUnsigned = false;
            int64_t bits = 0;
            const double v = values.take(&exact, &bits, &isUnsigned);
            tookValue = true;
            i = j + 1;
            if (letter == 'c') {
                const int64_t pad = width > 1 ? width - 1 : 0;
                if (widthTooLarge(out, width)) return kErrObjTooLarge;
                if (!left) out.repeat(' ', pad);
                out.character(toCharCode(std::trunc(v)));
                if (left) out.repeat(' ', pad);
                continue;
            }
            // Minimum digit counts and precisions above the buffer's are
            // formatted with the buffer's; the missing zeros are inserted.
            const int64_t minDigits = precisionGiven ? precision : 1;
            const int64_t bufferDigits = std::min(minDigits, kDigitsInBuffer);
            int64_t length = 0;
            int64_t leadingZeros = 0;  // zeros missing from an integer's digits
            int64_t fractionZeros = 0;  // zeros missing from a fraction
            bool zeroPad = false;
            const bool finite = std::isfinite(v);
            if ((letter == 'd' || letter == 'i') && finite) {
                if (exact) {
                    formatDecimal64(number, &length, bits, isUnsigned, 0, 0, plus, space,
                                    bufferDigits, kNumberBuffer);
                    leadingZeros = minDigits - bufferDigits;
                } else {
                    const double r = std::floor(v + 0.5);
                    if (r >= -2147483648.0 && r <= 2147483647.0) {
                        formatDecimal32(number, &length, int32_t(r), 0, 0, 0, plus, space,
                                        bufferDigits, kNumberBuffer);
                        leadingZeros = minDigits - bufferDigits;
                    } else if (r > -9223372036854775808.0 && r < 9223372036854775808.0) {
                        // Beyond 32 bits the rounded value is written whole.
                        formatDecimal64(number, &length, int64_t(r), 0, 0, 0, plus, space,
                                        bufferDigits, kNumberBuffer);
                        leadingZeros = minDigits - bufferDigits;
                    } else {
                        formatDouble(number, &length, r, 0, 'f', 0, 0, 0, plus, space, 0, 0,
                                     kNumberBuffer);
                    }
                }
            } else if ((letter == 'x' || letter == 'X' || letter == 'o') && finite && v >= 0) {
                uint64_t u = 0;
                if (exact) {
                    u = uint64_t(bits);
                } else {
                    const double r = std::floor(v + 0.5);
                    u = uint64_t(std::fmod(r, 4294967296.0));
                }
                if (letter == 'o') {
                    formatOctalDigits(number, &length, u, 0, 0, alternate, bufferDigits,
                                      kNumberBuffer);
                } else {
                    formatHexDigits(number, &length, u, 0, 0, letter == 'X', alternate,
                                    bufferDigits, kNumberBuffer);
                }
                leadingZeros = minDigits - bufferDigits;
            } else {
                char conversion = 'g';
                switch (letter) {
                    case 'f': case 'F': conversion = 'f'; break;
                    case 'e': case 'E': conversion = 'e'; break;
                    case 'n': case 'N': conversion = 'n'; break;
                    case 'k': case 'K': conversion = 'k'; break;
                    case 'P': conversion = 'P'; break;
                    default: conversion = 'g'; break;
                }
                const bool upper = letter >= 'A' && letter <= 'Z';
                const int64_t digits = precision < 0 ? defaultPrecision : precision;
                const int64_t shownDigits = std::min(digits, kDigitsInBuffer);
                formatDouble(number, &length, v, shownDigits, conversion, 0, 0, upper, plus,
                             space, 0, alternate, kNumberBuffer);
                // 'g' and 'k' drop trailing zeros: more digits change nothing.
                if (finite && conversion != 'g' && conversion != 'k') {
                    fractionZeros = digits - shownDigits;
                }
                zeroPad = zero && finite;
            }
            NumberField field{number, length};
            field.zeroPad = zeroPad;
            field.zerosAt = length;
            if (leadingZeros > 0) {
                // Behind the sign and the "0x" prefix, among the leading zeros.
                int64_t at = signLength(number, length);
                if (at + 1 < length && number[at] == '0' && number[at + 1] == 'x') at += 2;
                field.zeros = leadingZeros;
                field.zerosAt = at;
            } else if (fractionZeros > 0) {
                field.zeros = fractionZeros;
                field.zerosAt = fractionEnd(number, length);
            }
            if (int rc = writeNumberField(out, field, width, left)) return rc;
        }
        if (out.overflow) return kErrDataOverflow;
        if (stop || !tookValue || !values.remain()) break;
    }
    if (out.overflow) return kErrDataOverflow;

    // The characters already lie where the row's data go; pushing the row
    // clears the bytes of its last word behind the text, so that word is
    // kept aside.
    const int64_t count = out.length;
    Word last = 0;
    const int64_t lastWord = count > 0 ? (count * 2 + 7) / 8 - 1 : -1;
    Word* chars = ctx->dataBase + ctx->dataTop + 4;
    if (lastWord >= 0) last = chars[lastWord];
    uint16_t* pushed = nullptr;
    if (int rc = pushCharRow(ctx, count, &pushed)) return rc;
    if (lastWord >= 0) {
        // Only the units of the text are restored; the rest of the word stays 0.
        const int64_t unitsInLast = count - lastWord * 4;
        std::memcpy(reinterpret_cast<uint16_t*>(pushed) + lastWord * 4,
                    reinterpret_cast<const uint16_t*>(&last), size_t(unitsInLast) * 2);
    }
    if (outBytes == nullptr) {
        if (outLength) *outLength = count;
        return 0;
    }
    uint8_t* bytes = nullptr;
    int64_t byteCount = 0;
    if (int rc = encodeCharArg(ctx, 0, 0, &bytes, &byteCount)) {
        popValue(ctx);
        return rc;
    }
    popValue(ctx);
    *outBytes = bytes;
    if (outLength) *outLength = byteCount;
    return 0;
}

namespace {

// Takes the named NPrec argument out: *precision keeps its default when there
// is none.
int takePrecision(EngineContext* ctx, int64_t* nargin, int64_t* precision) {
    const int64_t id = findName(ctx, "NPrec", 5);
    if (id == 0 || findNamedArg(ctx, *nargin, id) < 0) return 0;
    int64_t p = 0;
    if (int rc = takeNamedIntegerArg(ctx, nargin, id, 0, &p)) return rc;
    if (p < 0) return kErrOutOfRangeArg;
    *precision = p;
    return 0;
}

}  // namespace

int sprintfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    (void)nargout;
    if (nargin < 0) return kErrIllegal;
    int64_t precision = 4;
    if (int rc = takePrecision(ctx, &nargin, &precision)) return rc;
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    if (nargin < 1) return kErrTooFewArgin;
    int64_t length = 0;
    if (int rc = formatWithArguments(ctx, nargin, precision, 0, nullptr, &length)) return rc;
    dropValues(ctx, 1, nargin);
    return 0;
}

int fprintfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 0) return kErrIllegal;
    int64_t precision = 4;
    if (int rc = takePrecision(ctx, &nargin, &precision)) return rc;
    int64_t fd = kFdStdout;
    const int64_t fdId = ctx->internedNames[kNameFd];
    if (fdId != 0 && findNamedArg(ctx, nargin, fdId) >= 0) {
        if (int rc = takeNamedIntegerArg(ctx, &nargin, fdId, 0, &fd)) return rc;
    }
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    if (nargin < 1) return kErrTooFewArgin;
    if (!isChar(ctx, nargin - 1)) {
        // A leading fd; it wins over the named one.
        int64_t rows = 0, columns = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (getDoubleMatrix(ctx, nargin - 1, &rows, &columns, &re, &im) != 0 || rows != 1 ||
            columns != 1) {
            return kErrNonScalarArg;
        }
        const double v = std::trunc(re[0]);
        if (!(v > -9.2e18 && v < 9.2e18)) return kErrBadFileID;
        fd = int64_t(v);
        dropValues(ctx, nargin - 1, 1);
        --nargin;
        if (nargin < 1) return kErrTooFewArgin;
    }
    if (!fdAllowedHere(ctx, fd)) return kErrSecViolation;
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    if (int rc = formatWithArguments(ctx, nargin, precision, 1, &bytes, &length)) return rc;
    if (int rc = writeToFd(ctx, fd, reinterpret_cast<const char*>(bytes), length)) {
        return rc;
    }
    dropValues(ctx, 0, nargin);
    if (nargout > 0) return pushRealScalar(ctx, double(length));
    if (nargout < 0) return pushVoid(ctx);
    return 0;
}

}  // namespace zem
