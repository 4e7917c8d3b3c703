/*
 * Reads numbers and text out of a string or a line under a printf-style format that starts over
 * while input remains and conversions succeed. Both builtins check their arguments, copy the input
 * into a vector of 16-bit characters and hand it to scanWithFormat, which takes the format from
 * the top of the stack. That function walks the format and drives a Scanner, whose position is
 * shared by its methods and only moves forward. Values gather in a vector and reach the stack
 * after the scan; the builtins then drop the arguments lying beneath the results.
 */
#include "builtins/io/scan.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/files.h"
#include "engine/errors.h"

namespace zem {

namespace {

bool isBlank(uint16_t c) { return c == ' ' || c == '\t'; }
int digitValue(uint16_t c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

// The cursor over the input. The numeric readers stop at limit, so setWidth must run before each
// of them, or the bound of the conversion before would still hold. Blanks are skipped before that
// call and so do not count in the width.
struct Scanner {
    const uint16_t* text;
    int64_t n;
    int64_t i = 0;
    int64_t limit = 0;  // end of the current conversion's width

    void skipBlanks() {
        while (i < n && isBlank(text[i])) ++i;
    }
    bool more() const { return i < n && i < limit; }
    void setWidth(int64_t width) {
        // Width 0 means no bound. Comparing with n - i keeps limit inside the input: width 5 with
        // 3 characters left gives n.
        limit = width > 0 && width < n - i ? i + width : n;
    }
    // Digits of a base; false when there is none.
    bool digits(int base, double* value) {
        // The digits are added to what value already holds, so callers pass it in as 0: 42 goes 0,
        // 4, 42.
        bool any = false;
        while (more()) {
            const int d = digitValue(text[i], base);
            if (d < 0) break;
            *value = *value * base + d;
            ++i;
            any = true;
        }
        return any;
    }
    bool sign(bool* negative) {
        // The sign takes one place of the width: %2d on -123 gives -1 and leaves 23.
        if (more() && (text[i] == '-' || text[i] == '+')) {
            *negative = text[i] == '-';
            ++i;
        }
        return true;
    }
    bool integer(int base, bool allowSign, double* out) {
        bool negative = false;
        if (allowSign) sign(&negative);
        double v = 0;
        if (!digits(base, &v)) return false;
        *out = negative ? -v : v;
        return true;
    }
    bool autoInteger(double* out) {
        bool negative = false;
        sign(&negative);
        double v = 0;
        if (!more()) return false;
        if (text[i] == '0' && i + 1 < n &&
            (text[i + 1] == 'x' || text[i + 1] == 'X' || text[i + 1] == 'b' || text[i + 1] == 'B')) {
            const int base = (text[i + 1] == 'x' || text[i + 1] == 'X') ? 16 : 2;
            // A prefix is taken only with a digit behind it. Otherwise the octal branch below
            // reads the 0, so 0xg gives 0 and leaves xg.
            if (i + 2 < n && digitValue(text[i + 2], base) >= 0) {
                // The prefix does not count in the width.
                const int64_t used = limit - i;
                i += 2;
                // The whole width moves behind the prefix: %2i on 0x1F starts with limit 2, goes
                // on at 2 with limit 4 and reads 1F, which is 31.
                limit = used < n - i ? i + used : n;
                if (!digits(base, &v)) return false;
                *out = negative ? -v : v;
                return true;
            }
        }
        if (text[i] == '0') {
            ++i;
            // The answer of digits is ignored because the 0 already read is a number by itself:
            // 017 gives 15, and 08 gives 0 with the 8 left.
            digits(8, &v);
        } else if (!digits(10, &v)) {
            return false;
        }
        *out = negative ? -v : v;
        return true;
    }
    bool real(double* out) {
        bool negative = false;
        sign(&negative);
        if (!more() || !(digitValue(text[i], 10) >= 0 || text[i] == '.')) return false;
        double v = 0;
        digits(10, &v);
        if (more() && text[i] == '.') {
            ++i;
            // Each decimal weighs a tenth of the one before: 1.25 goes 1, 1.2, 1.25 before an
            // exponent is applied.
            double scale = 1;
            while (more() && digitValue(text[i], 10) >= 0) {
                scale *= 0.1;
                v += (text[i] - '0') * scale;
                ++i;
            }
        }
        if (more() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            bool eNegative = false;
            sign(&eNegative);
            double e = 0;
            digits(10, &e);
            if (e > 400) e = 400;
            v *= std::pow(10.0, eNegative ? -e : e);
        }
        *out = negative ? -v : v;
        return true;
    }
};

}  // namespace

int scanWithFormat(EngineContext* ctx, const uint16_t* text, int64_t length, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    if (nargout > 3) return kErrTooManyArgout;
    uint16_t* formatChars = nullptr;
    int64_t formatLength = 0;
    if (getWideString(ctx, 0, &formatChars, &formatLength) != 0) return kErrWrongType47;
    std::vector<uint16_t> format(static_cast<size_t>(formatLength));
    if (formatLength > 0) std::memcpy(format.data(), formatChars, size_t(formatLength) * 2);

    int64_t room = 0;
    Word* freeStart = nullptr;
    if (getFreeDataSpace(ctx, &room, &freeStart) != 0) room = 0;
    // The values are held outside the stack during the scan, so their limit is fixed beforehand
    // from the free space: 5120 gives (5120 - 1024) / 8 = 512 values, and 1024 or less gives none.
    const int64_t maxValues = room > 1024 ? (room - 1024) / 8 : 0;

    std::vector<double> values;
    int64_t count = 0;
    bool numeric = false;
    Scanner s{text, length};
    const int64_t fn = formatLength;
    if (fn > 0) {
        int64_t k = 0;
        int64_t passStart = 0;
        int64_t lastUnknownAt = -1;
        bool stop = false;
        // A round starts only with a character left, which is why the literal, %% and %c cases can
        // read text[i] without a check of their own.
        while (!stop && s.i < s.n) {
            if (k >= fn) {
                // The format starts over while input remains, so %d on 1 2 3 gives three values. A
                // pass that consumed nothing would repeat without end, hence the stop.
                if (s.i == passStart) break;
                k = 0;
            }
            if (k == 0) passStart = s.i;
            const uint16_t f = format[size_t(k)];
            // A % that ends the format is matched as a literal.
            if (f != '%' || k + 1 >= fn) {
                ++k;
                if (isBlank(f)) {
                    s.skipBlanks();
                } else if (s.text[s.i] == f) {
                    ++s.i;
                } else {
                    stop = true;
                }
                continue;
            }
            ++k;
            bool suppress = false;
            if (k < fn && format[size_t(k)] == '*') {
                suppress = true;
                ++k;
            }
            int64_t width = 0;
            while (k < fn && format[size_t(k)] >= '0' && format[size_t(k)] <= '9') {
                // Once the bound is reached further digits are skipped, so width stays below ten
                // billion and cannot overflow.
                if (width < 1000000000) width = width * 10 + (format[size_t(k)] - '0');
                ++k;
            }
            if (k >= fn) break;
            const uint16_t letter = format[size_t(k)];
            ++k;
            double value = 0;
            bool ok = false;
            bool isNumeric = true;
            std::vector<double> codes;
            switch (letter) {
                case '%':
                    if (s.text[s.i] == '%') {
                        ++s.i;
                        // Inside the switch, continue acts on the outer loop, so %% is neither
                        // counted nor stored.
                        continue;
                    }
                    stop = true;
                    continue;
                case 'c':
                    // Takes one character whatever the width, blanks included.
                    value = s.text[s.i++];
                    ok = true;
                    isNumeric = false;
                    break;
                case 'd':
                    s.skipBlanks();
                    s.setWidth(width);
                    ok = s.integer(10, true, &value);
                    break;
                case 'i':
                    s.skipBlanks();
                    s.setWidth(width);
                    ok = s.autoInteger(&value);
                    break;
                case 'o':
                    s.skipBlanks();
                    s.setWidth(width);
                    ok = s.integer(8, false, &value);
                    break;
                case 'x':
                    s.skipBlanks();
                    s.setWidth(width);
                    ok = s.integer(16, false, &value);
                    break;
                case 'e': case 'f': case 'g':
                    s.skipBlanks();
                    s.setWidth(width);
                    ok = s.real(&value);
                    break;
                case 's':
                    s.skipBlanks();
                    s.setWidth(width);
                    while (s.more() && !isBlank(s.text[s.i])) codes.push_back(s.text[s.i++]);
                    ok = true;
                    isNumeric = false;
                    break;
                default:
                    // An unknown conversion is skipped; met again at the same
                    // place, the scan ends.
                    if (lastUnknownAt == s.i) stop = true;
                    lastUnknownAt = s.i;
                    continue;
            }
            // This break leaves the loop: a failed conversion ends the scan but keeps the values
            // found so far.
            if (!ok) break;
            ++count;
            if (isNumeric) numeric = true;
            if (suppress) continue;
            if (letter == 's') {
                if (int64_t(values.size() + codes.size()) > maxValues) return kErrDataOverflow;
                values.insert(values.end(), codes.begin(), codes.end());
            } else {
                if (int64_t(values.size()) + 1 > maxValues) return kErrDataOverflow;
                values.push_back(value);
            }
        }
    }

    if (nargout >= 3) {
        if (int rc = pushRealScalar(ctx, double(s.i))) return rc;
    }
    if (nargout >= 2) {
        if (int rc = pushRealScalar(ctx, double(count))) return rc;
    }
    // One numeric conversion makes the whole result a column of doubles with text as character
    // codes: %d%s on 12ab gives 12, 97, 98. Text alone gives a character row.
    const int64_t nv = int64_t(values.size());
    int rc = 0;
    if (nv == 0) {
        rc = pushEmptyMatrix(ctx);
    } else if (!numeric) {
        uint16_t* chars = nullptr;
        rc = pushCharRow(ctx, nv, &chars);
        for (int64_t j = 0; rc == 0 && j < nv; ++j) {
            const double v = values[size_t(j)];
            const uint16_t c = v >= 0 && v <= 65535 ? uint16_t(v) : 0;
            std::memcpy(chars + j, &c, 2);
        }
    } else {
        double* re = nullptr;
        rc = pushNewMatrix(ctx, nv, 1, &re, nullptr);
        if (rc == 0) std::memcpy(re, values.data(), size_t(nv) * 8);
    }
    if (rc != 0) {
        dropValues(ctx, 0, nargout - 1);
        return rc;
    }
    return 0;
}

int sscanfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin != 2) return nargin < 2 ? kErrTooFewArgin : kErrTooManyArgin;
    if (!isChar(ctx, 0) || !isChar(ctx, 1)) return kErrWrongType47;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, 1, &chars, &length) != 0) return kErrWrongType47;
    std::vector<uint16_t> text(static_cast<size_t>(length));
    if (length > 0) std::memcpy(text.data(), chars, size_t(length) * 2);
    // One result is pushed even for nargout 0, so this is the depth at which the arguments lie
    // after the scan.
    const int64_t results = nargout < 1 ? 1 : nargout;
    if (int rc = scanWithFormat(ctx, text.data(), length, nargout)) return rc;
    dropValues(ctx, results, 2);
    return 0;
}

int fscanfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 1 || nargin > 2) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    if (nargin == 2) {
        int64_t count = 0;
        if (isChar(ctx, 1)) return kErrWrongType47;
        if (getDims(ctx, 1, nullptr, nullptr, &count) == 0 && count != 1) return kErrNonScalarArg;
        double re = 0, im = 0;
        if (getComplexScalar(ctx, 1, &re, &im) != 0 || im != 0 || !std::isfinite(re))
            return kErrWrongType47;
        const double t = std::trunc(re);
        // Converting a double outside the range of int64_t, about 9.22e18 either way, is
        // undefined, so the bound is tested first.
        if (!(t > -9.2e18 && t < 9.2e18)) return kErrWrongType47;
        fd = int64_t(t);
    }
    // Checked before the read, so that a wrong format argument costs no input.
    if (!isChar(ctx, 0)) return kErrWrongType;
    std::string line;
    if (int rc = readLineBytes(ctx, fd, -1, &line)) return rc;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<uint16_t> text(line.size());
    // Through uint8_t, byte 200 becomes character 200; a signed char would widen to 65480.
    for (size_t j = 0; j < line.size(); ++j) text[j] = uint8_t(line[j]);
    const int64_t results = nargout < 1 ? 1 : nargout;
    if (int rc = scanWithFormat(ctx, text.data(), int64_t(text.size()), nargout)) return rc;
    dropValues(ctx, results, nargin);
    return 0;
}

}  // namespace zem
