// The statements error, warning, rethrow, lasterr and lasterror, the value
// of a catch variable, and the error report on fd 2.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "engine/raise.h"

namespace zem {

namespace {

constexpr int64_t kDefaultPrecision = 4;
constexpr int64_t kMaxIdentifierChars = 66;
constexpr int64_t kReportTextBytes = 124;  // 123 bytes of message and the NUL
constexpr int64_t kReportSuffixBytes = 121;  // 120 bytes of suffix and the NUL

// ----- message formatting -----------------------------------------------------
//
// The messages of error and warning are formatted like sprintf: the first
// value is the format, the others are consumed element by element across
// arguments, and the format is applied again while values remain.
// Conversions d i o x X c s and the number notations e f g k n P (either
// case), flags - + blank # 0, width and precision (digits or *); the message
// precision is the default precision of the number notations. Numbers are
// spelled by the engine's number formatter. formatMessage is the one entry
// point: when the sprintf engine of the output builtins is available, its
// body becomes a call of that engine.

struct ValueCursor {
    EngineContext* ctx;
    int64_t nextDepth;  // depth of the next argument to open, -1 none
    // The argument being read.
    int kind = -1;  // 0 double, 1 single, 2 integer, -1 none
    const void* data = nullptr;
    int64_t width = 0;
    bool isUnsigned = false;
    int64_t count = 0;
    int64_t index = 0;

    // Opens the argument at a depth; 46 for a value that has no elements to
    // format.
    int open(int64_t depth) {
        double* re = nullptr;
        float* fre = nullptr;
        void* raw = nullptr;
        uint8_t isU = 0;
        if (getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, nullptr) == 0) {
            kind = 0;
            data = re;
        } else if (getSingleArray(ctx, depth, nullptr, nullptr, &count, &fre, nullptr) == 0) {
            kind = 1;
            data = fre;
        } else if (getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &isU, &raw) == 0) {
            kind = 2;
            data = raw;
            isUnsigned = isU != 0;
        } else {
            return kErrWrongType;
        }
        index = 0;
        return 0;
    }
    bool currentLeft() const { return kind >= 0 && index < count; }
    // Makes an argument with elements left current; false when none remains.
    int advance(bool* found) {
        *found = true;
        while (!currentLeft()) {
            if (nextDepth < 0) {
                *found = false;
                return 0;
            }
            if (int rc = open(nextDepth--)) return rc;
        }
        return 0;
    }
    // True when an element is left here or in a later non-empty argument.
    bool valuesRemain() const {
        if (currentLeft()) return true;
        for (int64_t depth = nextDepth; depth >= 0; --depth) {
            ValueCursor probe{ctx, -1};
            if (probe.open(depth) != 0 || probe.count > 0) return true;
        }
        return false;
    }
    // Next element as a double, with the exact value of 64-bit integers.
    int next(bool* found, double* value, bool* exact, int64_t* exactValue) {
        if (int rc = advance(found)) return rc;
        if (!*found) return 0;
        *exact = false;
        const int64_t i = index++;
        if (kind == 0) {
            std::memcpy(value, static_cast<const double*>(data) + i, 8);
        } else if (kind == 1) {
            float f;
            std::memcpy(&f, static_cast<const float*>(data) + i, 4);
            *value = f;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(data) + i * width;
            uint64_t bits = 0;
            std::memcpy(&bits, p, size_t(width));  // little-endian element
            if (!isUnsigned && width < 8 && (bits >> (8 * width - 1)) != 0) {
                bits |= ~uint64_t(0) << (8 * width);
            }
            if (width == 8) {
                *exact = true;
                *exactValue = int64_t(bits);
            }
            *value = isUnsigned ? double(bits) : double(int64_t(bits));
        }
        return 0;
    }
};

struct UnitOut {
    uint16_t* units;
    int64_t capacity;
    int64_t length = 0;
    bool full = false;
    void put(uint16_t u) {
        if (length < capacity) {
            units[length++] = u;
        } else {
            full = true;
        }
    }
    void add(const char* bytes) {
        for (; *bytes; ++bytes) put(static_cast<uint8_t>(*bytes));
    }
};

struct Spec {
    bool left = false, plus = false, alternate = false, blank = false, zero = false;
    int64_t width = 0;
    int64_t precision = -1;  // -1 not given
};

void padded(UnitOut& out, const Spec& spec, const uint16_t* units, int64_t n) {
    const int64_t pad = spec.width > n ? spec.width - n : 0;
    if (!spec.left) for (int64_t k = 0; k < pad; ++k) out.put(' ');
    for (int64_t k = 0; k < n; ++k) out.put(units[k]);
    if (spec.left) for (int64_t k = 0; k < pad; ++k) out.put(' ');
}

// Width and precision are kept within what a number can sensibly take.
constexpr int64_t kMaxWidth = 300;
constexpr int64_t kMaxPrecision = 100;
constexpr int64_t kNumberBytes = 720;

int64_t widthOf(const Spec& spec) { return spec.width > kMaxWidth ? kMaxWidth : spec.width; }

// An integer conversion (d i o x X) of an integer value; exact64 when the
// value came exactly from a 64-bit element, unsigned64 for uint64.
void formatInteger(UnitOut& out, const Spec& spec, char letter, int64_t value, bool exact64,
                   bool unsigned64) {
    char text[kNumberBytes];
    int64_t length = 0;
    // Without a '.' integers get at least one digit.
    int64_t digits = spec.precision >= 0 ? spec.precision : 1;
    if (digits > kMaxPrecision) digits = kMaxPrecision;
    const int64_t width = widthOf(spec);
    const uint8_t left = spec.left ? 1 : 0;
    if (letter == 'd' || letter == 'i') {
        if (exact64 || value < INT32_MIN || value > INT32_MAX) {
            formatDecimal64(text, &length, value, unsigned64 ? 1 : 0, width, left, spec.plus,
                            spec.blank, digits, kNumberBytes);
        } else {
            formatDecimal32(text, &length, int32_t(value), 0, width, left, spec.plus, spec.blank,
                            digits, kNumberBytes);
        }
    } else {
        const uint64_t bits = exact64 ? uint64_t(value) : uint64_t(value) & 0xFFFFFFFFu;
        if (letter == 'o') {
            formatOctalDigits(text, &length, bits, width, left, spec.alternate, digits,
                              kNumberBytes);
        } else {
            formatHexDigits(text, &length, bits, width, left, letter == 'X' ? 1 : 0,
                            spec.alternate, digits, kNumberBytes);
        }
    }
    for (int64_t i = 0; i < length; ++i) out.put(static_cast<uint8_t>(text[i]));
}

// Any other numeric conversion, through the engine's number formatter.
void formatFloating(UnitOut& out, const Spec& spec, uint16_t letter, double value,
                    int64_t defaultPrecision) {
    char conversion = 'g';
    switch (letter) {
        case 'f': case 'F': conversion = 'f'; break;
        case 'e': case 'E': conversion = 'e'; break;
        case 'n': case 'N': conversion = 'n'; break;
        case 'k': case 'K': conversion = 'k'; break;
        case 'P': conversion = 'P'; break;
        default: break;
    }
    const bool upper = letter >= 'A' && letter <= 'Z';
    // The zero flag pads only the floating conversions.
    const bool zeroAllowed = letter == 'E' || letter == 'F' || letter == 'G' || letter == 'K' ||
                             letter == 'N' || letter == 'P' || letter == 'e' || letter == 'f' ||
                             letter == 'g' || letter == 'k' || letter == 'n';
    int64_t precision = spec.precision >= 0 ? spec.precision : defaultPrecision;
    if (precision > kMaxPrecision) precision = kMaxPrecision;
    char text[kNumberBytes];
    int64_t length = 0;
    formatDouble(text, &length, value, precision, conversion, widthOf(spec), spec.left ? 1 : 0,
                 upper ? 1 : 0, spec.plus, spec.blank, spec.zero && zeroAllowed ? 1 : 0,
                 spec.alternate, kNumberBytes);
    for (int64_t i = 0; i < length; ++i) out.put(static_cast<uint8_t>(text[i]));
}

// Formats the n values on top (the format at depth n - 1) into bytes in the
// free data-stack room; the arguments stay. 46 when the format is not a char
// array or a value cannot be formatted, 3 when the text does not fit.
int formatMessage(EngineContext* ctx, int64_t n, int64_t precision, const char** outText,
                  int64_t* outLength) {
    uint16_t* format = nullptr;
    int64_t formatLength = 0;
    if (int rc = getWideString(ctx, n - 1, &format, &formatLength)) return rc;

    const int64_t freeBytes = freeDataWords(ctx) * 8;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(ctx->dataBase + ctx->dataTop);
    const int64_t byteCapacity = freeBytes / 2;
    UnitOut out{reinterpret_cast<uint16_t*>(bytes + byteCapacity), (freeBytes - byteCapacity) / 2};

    ValueCursor values{ctx, n - 2};
    bool done = false;
    while (!done) {
        bool tookValue = false;
        int64_t i = 0;
        while (i < formatLength && !done) {
            const uint16_t c = format[i++];
            if (c != '%' || i >= formatLength) {
                out.put(c);
                continue;
            }
            Spec spec;
            bool ended = false;
            auto starValue = [&](int64_t* target) -> int {
                bool found = false;
                double v = 0;
                bool exact = false;
                int64_t ev = 0;
                if (int rc = values.next(&found, &v, &exact, &ev)) return rc;
                if (!found) {
                    ended = true;
                    return 0;
                }
                tookValue = true;
                const double r = std::isfinite(v) ? std::floor(v + 0.5) : 0.0;
                *target = exact ? ev : r >= 1e9 ? int64_t(1e9) : r <= -1e9 ? int64_t(-1e9)
                                                                            : int64_t(r);
                return 0;
            };
            for (; i < formatLength; ++i) {
                const uint16_t f = format[i];
                if (f == '-') spec.left = true;
                else if (f == '+') spec.plus = true;
                else if (f == '#') spec.alternate = true;
                else if (f == ' ') spec.blank = true;
                else break;
            }
            if (i < formatLength && format[i] == '*') {
                if (int rc = starValue(&spec.width)) return rc;
                if (spec.width < 0) {
                    spec.left = true;
                    spec.width = spec.width == INT64_MIN ? INT64_MAX : -spec.width;
                }
                ++i;
            } else {
                if (i < formatLength && format[i] == '0') spec.zero = true;
                while (i < formatLength && format[i] >= '0' && format[i] <= '9') {
                    if (spec.width < 100000) spec.width = spec.width * 10 + (format[i] - '0');
                    ++i;
                }
            }
            if (!ended && i < formatLength && format[i] == '.') {
                ++i;
                spec.precision = 0;
                if (i < formatLength && format[i] == '*') {
                    if (int rc = starValue(&spec.precision)) return rc;
                    if (spec.precision < 0) spec.precision = -1;
                    ++i;
                } else {
                    while (i < formatLength && format[i] >= '0' && format[i] <= '9') {
                        if (spec.precision < 100000) {
                            spec.precision = spec.precision * 10 + (format[i] - '0');
                        }
                        ++i;
                    }
                }
            }
            if (ended) {
                done = true;
                break;
            }
            if (i >= formatLength) {
                // The format ends inside the conversion: its last character stays.
                out.put(format[formatLength - 1]);
                break;
            }
            const uint16_t letter = format[i++];
            if (letter == '%') {
                out.put('%');
                continue;
            }
            switch (letter) {
                case 'd': case 'i': case 'o': case 'x': case 'X': case 'c':
                case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
                case 'k': case 'K': case 'n': case 'N': case 'P': case 's':
                    break;
                default:
                    // Not a conversion: '%' and the letter as text.
                    out.put('%');
                    out.put(letter);
                    continue;
            }
            if (letter == 's') {
                bool found = false;
                if (int rc = values.advance(&found)) return rc;
                if (!found) {
                    done = true;
                    break;
                }
                tookValue = true;
                const int64_t limit = spec.precision >= 0 ? spec.precision : INT64_MAX;
                const int64_t available = values.count - values.index;
                const int64_t take = available < limit ? available : limit;
                const int64_t pad = spec.width > take ? spec.width - take : 0;
                if (!spec.left) for (int64_t k = 0; k < pad; ++k) out.put(' ');
                for (int64_t k = 0; k < take && !out.full; ++k) {
                    bool f = false;
                    double v = 0;
                    bool exact = false;
                    int64_t ev = 0;
                    values.next(&f, &v, &exact, &ev);
                    const double code = exact ? double(ev) : v;
                    out.put(code >= 0 && code < 65536 ? uint16_t(code) : uint16_t('?'));
                }
                if (spec.left) for (int64_t k = 0; k < pad; ++k) out.put(' ');
                values.index = values.count;  // the rest of the argument is used up
                continue;
            }
            bool found = false;
            double v = 0;
            bool exact = false;
            int64_t ev = 0;
            if (int rc = values.next(&found, &v, &exact, &ev)) return rc;
            if (!found) {
                done = true;
                break;
            }
            tookValue = true;
            if (letter == 'c') {
                const double code = exact ? double(ev) : std::trunc(v);
                const uint16_t u = std::isfinite(code) && code >= 0 && code < 65536 ? uint16_t(code)
                                                                                   : uint16_t('?');
                padded(out, spec, &u, 1);
                continue;
            }
            const bool integerLetter = letter == 'd' || letter == 'i' || letter == 'o' ||
                                       letter == 'x' || letter == 'X';
            const bool nonNegativeOnly = letter != 'd' && letter != 'i';
            if (integerLetter && std::isfinite(v) && (!nonNegativeOnly || v >= 0)) {
                int64_t integer = ev;
                if (!exact) {
                    // Rounded half up; beyond the 64-bit range the value saturates.
                    const double r = std::floor(v + 0.5);
                    integer = r >= 9.2e18 ? INT64_MAX : r <= -9.2e18 ? INT64_MIN : int64_t(r);
                }
                formatInteger(out, spec, char(letter), integer, exact, exact && values.isUnsigned);
                continue;
            }
            formatFloating(out, spec, letter, v, precision);
        }
        if (out.full) return kErrDataOverflow;
        if (done || !tookValue || !values.valuesRemain()) break;
    }
    if (out.full) return kErrDataOverflow;

    int64_t byteCount = 0;
    if (!encodeChars(ctx, out.units, out.length, 0, bytes, byteCapacity, &byteCount)) {
        return kErrDataOverflow;
    }
    *outText = reinterpret_cast<const char*>(bytes);
    *outLength = byteCount;
    return 0;
}

// ----- helpers ------------------------------------------------------------------

bool anyNamedMarker(EngineContext* ctx, int64_t n) {
    for (int64_t depth = 0; depth < n; ++depth) {
        if (descriptorAt(ctx, depth)[0] == kFlagNamedArg) return true;
    }
    return false;
}

// Takes the named argument throwAsCaller out of the n arguments.
int takeThrowAsCaller(EngineContext* ctx, int64_t* n, uint8_t* asCaller) {
    *asCaller = 0;
    const int64_t depth = findNamedArg(ctx, *n, ctx->internedNames[kNameThrowAsCaller]);
    if (depth < 0) return 0;
    if (int rc = getBoolean(ctx, depth, asCaller)) return rc;
    dropValues(ctx, depth, 2);
    *n -= 2;
    return 0;
}

bool isIdentifierUnit(uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ':';
}

// The first argument as an error identifier: at most 66 letters, digits, '_'
// and ':', with at least one ':'.
bool identifierArgument(EngineContext* ctx, int64_t depth, char* bytes, int64_t* length) {
    if (!isChar(ctx, depth)) return false;
    uint16_t* chars = nullptr;
    int64_t count = 0;
    if (getWideString(ctx, depth, &chars, &count) != 0) return false;
    if (count < 1 || count > kMaxIdentifierChars) return false;
    bool colon = false;
    for (int64_t i = 0; i < count; ++i) {
        uint16_t c;
        std::memcpy(&c, chars + i, 2);
        if (!isIdentifierUnit(c)) return false;
        colon = colon || c == ':';
        bytes[i] = char(c);
    }
    bytes[count] = '\0';
    *length = count;
    return colon;
}

void writeWarning(EngineContext* ctx, const char* text, int64_t length) {
    writeToFd(ctx, kFdStderr, text, length);
    writeNewlineToFd(ctx, kFdStderr);
}

}  // namespace

// ---------------------------------------------------------------------------
// error and warning

int errorOrWarning(EngineContext* ctx, int64_t nargin, uint8_t warning) {
    int64_t n = nargin;
    uint8_t asCaller = 0;
    if (int rc = takeThrowAsCaller(ctx, &n, &asCaller)) return rc;

    int64_t precision = kDefaultPrecision;
    const int64_t nprecId = findName(ctx, "NPrec", 5);
    if (nprecId != 0) {
        const int64_t depth = findNamedArg(ctx, n, nprecId);
        if (depth >= 0) {
            int64_t value = 0;
            if (int rc = getIntegerScalar(ctx, depth, 1, &value)) return rc;
            dropValues(ctx, depth, 2);
            n -= 2;
            precision = value & 0xFF;
        }
    }
    if (anyNamedMarker(ctx, n)) return kErrUnknownNamedArg;
    if (n < 1) return kErrTooFewArgin;

    int code = warning ? 0 : kErrUser;
    char identifier[kMaxIdentifierChars + 1];
    int64_t identifierLength = 0;
    if (identifierArgument(ctx, n - 1, identifier, &identifierLength)) {
        int known = getErrorCode(ctx, identifier, identifierLength);
        if (!warning) {
            if (known == 0) {
                int64_t id = 0;
                if (int rc = internName(ctx, identifier, identifierLength, 127, &id)) return rc;
                known = int(id);
            }
            code = known;
        }
        dropValues(ctx, n - 1, 1);
        --n;
        if (n == 0) {
            if (warning) {
                writeWarning(ctx, "Warning", -1);
                return 0;
            }
            // The table message, or "Error" for an identifier no table knows.
            ctx->errorFlag = asCaller;
            setErrorMessage(ctx, code, nullptr, 0, 0);
            return code;
        }
    }

    const char* text = nullptr;
    int64_t length = 0;
    if (int rc = formatMessage(ctx, n, precision, &text, &length)) return rc;
    if (length > 0) {
        if (warning) {
            writeWarning(ctx, text, length);
            code = 0;
        } else {
            ctx->errorFlag = asCaller;
            setErrorMessage(ctx, code, text, length, 0);
        }
    } else {
        code = 0;
    }
    dropValues(ctx, 0, n);
    return code;
}

// ---------------------------------------------------------------------------
// rethrow

int rethrowError(EngineContext* ctx, int64_t nargin) {
    int64_t n = nargin;
    uint8_t asCaller = 0;
    if (int rc = takeThrowAsCaller(ctx, &n, &asCaller)) return rc;
    if (anyNamedMarker(ctx, n)) return kErrUnknownNamedArg;
    if (n < 1) return kErrTooFewArgin;
    if (n > 1) return kErrTooManyArgin;

    int64_t pushed = 0;
    const char* const fields[2] = {"identifier", "message"};
    for (const char* field : fields) {
        const int64_t id = findName(ctx, field, -1);
        int rc = getStructField(ctx, pushed, id);
        if (rc == kErrUndefField) continue;
        if (rc != 0) {
            dropValues(ctx, 0, pushed);
            return rc;
        }
        ++pushed;
        // An empty identifier stands for none: it would otherwise be taken
        // as the format and hide the message.
        if (field == fields[0] && isChar(ctx, 0)) {
            int64_t count = 0;
            if (getWideString(ctx, 0, nullptr, &count) == 0 && count == 0) {
                popValue(ctx);
                --pushed;
            }
        }
    }
    if (pushed == 0) return kErrUndefField;
    dropValues(ctx, pushed, 1);  // the structure
    if (asCaller) {
        if (int rc = pushNamedArgMarker(ctx, ctx->internedNames[kNameThrowAsCaller])) return rc;
        if (int rc = pushLogicalScalar(ctx, 1)) {
            popValue(ctx);
            return rc;
        }
        pushed += 2;
    }
    return errorOrWarning(ctx, pushed, 0);
}

// ---------------------------------------------------------------------------
// lasterr, lasterror and catch variables

int pushLastError(EngineContext* ctx, int64_t nargout, char kind) {
    const int stateCode = ctx->errorCode;
    if (nargout == 2 && kind == 'l') {
        if (int rc = pushErrorIdentifier(ctx, stateCode)) return rc;
    }
    const char* text = nullptr;
    int64_t length = 0;
    int blockCode = 0;
    const bool haveBlock =
        getMessageBlock(ctx, ctx->lastErrorBlock, &text, &length, &blockCode);
    if (!haveBlock) {
        const ErrorRecord* r = stateCode != 0 ? findErrorRecord(ctx, stateCode, 0) : nullptr;
        text = r ? r->message : "";
        length = int64_t(std::strlen(text));
    }
    if (int rc = pushHostString(ctx, length, text)) {
        if (nargout == 2 && kind == 'l') popValue(ctx);
        return rc;
    }
    if (kind != 'L' && kind != 'M') return 0;

    int64_t identifierId = 0;
    int rc = internName(ctx, "identifier", 10, kMaxNameLength, &identifierId);
    if (rc == 0) rc = packList(ctx, 1, 0, "message", 7);
    if (rc != 0) {
        popValue(ctx);
        return rc;
    }
    if ((rc = pushErrorIdentifier(ctx, haveBlock ? blockCode : stateCode))) {
        popValue(ctx);
        return rc;
    }
    if ((rc = appendNamedElement(ctx, identifierId))) {
        // appendNamedElement has dropped the identifier; the structure goes too.
        popValue(ctx);
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The error report

int reportError(EngineContext* ctx, int code, uint8_t commit) {
    char text[kReportTextBytes];
    int64_t length = 0;
    getErrorMessageText(ctx, code, commit, text, sizeof(text), &length);
    if (commit && length > 0) {
        // The text becomes the last error; the location recorded when the
        // error was raised stays as it is.
        const int32_t savedCode = ctx->errorCode;
        const int64_t savedFunction = ctx->errorFunction;
        const int64_t savedLine = ctx->errorLine;
        char savedName[kErrorLocationSize];
        std::memcpy(savedName, ctx->errorLocation, sizeof(savedName));
        setErrorMessage(ctx, code, text, length, 0);
        ctx->errorCode = savedCode;
        ctx->errorFunction = savedFunction;
        ctx->errorLine = savedLine;
        std::memcpy(ctx->errorLocation, savedName, sizeof(savedName));
        commitLastError(ctx);
    }
    if (length == 0) return 0;
    const int rc = writeToFd(ctx, kFdStderr, text, length);

    char location[66];
    char name[66];
    const int64_t line = getErrorLocation(ctx, location, sizeof(location), name, sizeof(name));
    char suffix[kReportSuffixBytes];
    int64_t used = 0;
    auto add = [&](const char* s) {
        for (; *s && used + 1 < int64_t(sizeof(suffix)); ++s) suffix[used++] = *s;
    };
    if (location[0] != '\0' || line > 1) {
        add(" (");
        if (std::strcmp(location, "(base)") != 0 && location[0] != '\0') {
            add(location);
            if (line > 0) add(";");
        }
        const bool endsWithSemicolon = used > 0 && suffix[used - 1] == ';';
        if (line > 1 || (line == 1 && endsWithSemicolon)) {
            char digits[24];
            std::snprintf(digits, sizeof(digits), "%lld", (long long)line);
            add(digits);
        }
        if (used == 2) {
            used = 0;
        } else {
            add(")");
        }
    }
    if (name[0] != '\0') {
        add(" '");
        add(name);
        add("'");
    }
    if (used > 0) writeToFd(ctx, kFdStderr, suffix, used);
    writeNewlineToFd(ctx, kFdStderr);
    return rc;
}

}  // namespace zem
