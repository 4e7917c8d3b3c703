/*
 * Turns any value of the engine into source text that is meant to rebuild it, as literals, runs,
 * ranges and constructor calls. The text goes through one sink, which appends to a caller's UTF-16
 * buffer or sends chunks to an fd, and which remembers its first error. One recursive writer
 * handles arrays, handles, lists, structs and objects as a single expression. A second layer on
 * top splits a large value into many assignment statements under a growing target path. The entry
 * points switch fd buffering on, run a writer, and pass through finish, which flushes and switches
 * buffering off. The dumped value leaves the stack only on success.
 */
#include "builtins/io/dump.h"

#include <cmath>
#include <cstring>

#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "engine/calls.h"
#include "compiler/functions.h"
#include "engine/interp.h"
#include "engine/variables.h"

namespace zem {

namespace {

// The entry points start at level 1 and each nested value adds one, so 30 nested levels pass and
// the 31st ends the dump with kErrObjTooLarge. The same bound stops the recursion of writeValue,
// writeSliced and estimateUnits.
constexpr int64_t kMaxLevels = 30;
constexpr int64_t kLocalUnits = 256;
// Tested only after the comma that follows an element, so a line may run past it by the length of
// one element: with 59 characters written the line goes on, with 60 it breaks.
constexpr int64_t kBreakAfter = 59;
// Upper clamp for a requested precision; a larger request is cut to it in writeReal, which formats
// into a buffer of kNumberBuffer bytes.
constexpr int64_t kMaxDigits = 40;
constexpr int64_t kNumberBuffer = 128;

// Where the text goes: a caller's UTF-16 buffer, or an fd through a small
// local buffer.
struct Out {
    Out(EngineContext* c, int64_t f, uint16_t* b, int64_t cap, int64_t* pos, bool one, int64_t dig)
        : ctx(c), fd(f), buffer(b), capacity(cap), position(pos), oneLine(one), digits(dig) {}
    EngineContext* ctx;
    int64_t fd;
    uint16_t* buffer;
    int64_t capacity;
    int64_t* position;
    // Keeps rows and container elements on one line, with "; " and ", " as separators. When it is
    // false, containers put each element on its own line and long rows break after a comma.
    bool oneLine;
    // Precision of the numbers, or kDumpExact, which selects the shortest round-trip text and
    // bitwise comparison of elements.
    int64_t digits;
    uint16_t local[kLocalUnits] = {};
    int64_t localLength = 0;
    int64_t lineChars = 0;
    // The first failure stays here and makes later unit, text and lineBreak calls do nothing, so
    // the writers can emit a whole construct without a check after each piece. Loops test it to
    // stop early, and writeValue hands it on as its result.
    int error = 0;

    bool toFd() const { return fd >= 0; }
    // Sends the pending units to the fd and empties the local buffer even when the write fails, so
    // that a chunk is not sent twice. The code is returned and not stored in `error`; a caller
    // that needs the failure to stick must record it. With a buffer target there is nothing to do
    // and the answer is 0.
    int flush() {
        if (!toFd() || localLength == 0) return 0;
        int rc = writeDumpText(ctx, fd, local, localLength);
        localLength = 0;
        return rc;
    }
    // The one place where characters enter the output. For an fd a full local buffer is flushed
    // before the new unit is stored; for a caller's buffer the unit is appended at *position,
    // which stays behind the part already written when a later unit fails.
    void unit(uint16_t u) {
        if (error) return;
        if (toFd()) {
            if (localLength >= kLocalUnits) {
                // A surrogate pair goes to the encoder in one piece.
                const uint16_t last = local[localLength - 1];
                // A high surrogate in the last place is held back: with 256 units pending, 255 are
                // flushed and the surrogate becomes unit 0 of the emptied buffer, so its low half
                // arrives next to it before the following flush.
                const bool high = last >= 0xD800 && last <= 0xDBFF;
                if (high) --localLength;
                if (int rc = flush()) {
                    error = rc;
                    return;
                }
                if (high) local[localLength++] = last;
            }
            local[localLength++] = u;
        } else {
            // The last unit of the capacity is kept free: with a capacity of 100 the positions 0
            // to 98 are filled and the next unit gives kErrDataOverflow. A negative start position
            // is refused the same way.
            if (*position < 0 || *position >= capacity - 1) {
                error = kErrDataOverflow;
                return;
            }
            buffer[(*position)++] = u;
        }
        ++lineChars;
    }
    void text(const char* s, int64_t n = -1) {
        if (n < 0) n = int64_t(std::strlen(s));
        // Bytes are widened one to one and go through no decoding, so a byte of 128 or more
        // becomes the code unit of the same value.
        for (int64_t i = 0; i < n && !error; ++i) unit(uint16_t(uint8_t(s[i])));
    }
    void number(int64_t v) {
        char t[32];
        int64_t n = 0;
        formatDecimal64(t, &n, v, 0, 0, 1, 0, 0, 1, sizeof t);
        text(t, n);
    }
    // On an fd this flushes, writes the newline through the fd layer and then polls for an abort,
    // so a long dump can be halted between two lines; the lines already sent stay written. In a
    // caller's buffer the newline is the unit 10 and no poll takes place.
    void lineBreak() {
        if (error) return;
        lineChars = 0;
        if (toFd()) {
            int rc = flush();
            if (rc == 0) rc = writeNewlineToFd(ctx, fd);
            if (rc != 0) {
                error = rc;
            } else if (pollAbort(ctx)) {
                error = kRunHalted;
            }
            return;
        }
        unit(10);
        // Cleared again because unit() counted the newline itself as a character of the new line.
        lineChars = 0;
    }
    // Between the elements of a container.
    void separator() {
        if (oneLine) {
            text(", ");
        } else {
            unit(',');
            lineBreak();
        }
    }
};

// Bitwise equality: the exact dump never merges -0 with 0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// In exact mode -0 is not a plus zero, since its sign bit differs, and so it is never folded into
// a zeros(...) run. With a chosen precision both zeros count.
bool isPlusZero(double x, bool exact) { return exact ? sameBits(x, 0.0) : x == 0; }

// Exact mode asks for the shortest text, with a separate routine for singles so that a single is
// not written with the digits of its widened double. Otherwise the 'g' format is used with the
// precision clamped to 0..40; singles take 7 digits whatever precision was asked for.
void writeReal(Out& out, double x, bool single) {
    char t[kNumberBuffer];
    int64_t n = 0;
    if (out.digits == kDumpExact) {
        if (single) {
            formatShortestSingle(t, &n, float(x), kNumberBuffer);
        } else {
            formatShortestDouble(t, &n, x, kNumberBuffer);
        }
    } else {
        int64_t d = single ? 7 : out.digits;
        if (d > kMaxDigits) d = kMaxDigits;
        if (d < 0) d = 0;
        formatDouble(t, &n, x, d, 'g', 0, 1, 0, 0, 0, 0, 0, kNumberBuffer);
    }
    out.text(t, n);
}

// Writes the real part, a sign and the magnitude of the imaginary part, so 3 with -2 gives "3-2j".
// An imaginary part equal to zero is left out and the element is then just its real part.
void writeComplexElement(Out& out, double re, double im, bool single) {
    writeReal(out, re, single);
    // A non-zero imaginary part is always written, also when it does not
    // change re + im, so that the value reads back.
    if (im != 0 || std::isnan(im)) {
        // A NaN fails both comparisons with zero, so it is tested by itself and gets '+'. The
        // magnitude comes from fabs, which keeps a second sign out of the text.
        out.unit(im > 0 || std::isnan(im) ? '+' : '-');
        writeReal(out, std::fabs(im), single);
        out.unit('j');
    }
}

const char* integerClassName(int64_t width, bool isUnsigned) {
    switch (width) {
        case 1: return isUnsigned ? "uint8" : "int8";
        case 2: return isUnsigned ? "uint16" : "int16";
        case 4: return isUnsigned ? "uint32" : "int32";
        default: return isUnsigned ? "uint64" : "int64";
    }
}

// Quote and backslash are escaped so that they cannot end or alter the literal, and control
// characters so that the literal stays on one line. Units from 128 up pass through unchanged and
// are encoded later, when the text goes to an fd.
void writeCharLiteral(Out& out, const uint16_t* chars, int64_t n) {
    out.unit('\'');
    for (int64_t i = 0; i < n && !out.error; ++i) {
        const uint16_t u = chars[i];
        switch (u) {
            case 7: out.text("\\a"); break;
            case 8: out.text("\\b"); break;
            case 9: out.text("\\t"); break;
            case 10: out.text("\\n"); break;
            case 11: out.text("\\v"); break;
            case 12: out.text("\\f"); break;
            case 13: out.text("\\r"); break;
            case '\'': out.text("\\'"); break;
            case '\\': out.text("\\\\"); break;
            default:
                // The remaining control characters take two hex digits: 27 gives \x1b, because 27
                // >> 4 is 1 and 27 & 15 is 11, the digit b.
                if (u < 32 || u == 127) {
                    static const char hex[] = "0123456789abcdef";
                    const char e[4] = {'\\', 'x', hex[(u >> 4) & 15], hex[u & 15]};
                    out.text(e, 4);
                } else {
                    out.unit(u);
                }
        }
    }
    out.unit('\'');
}

// A common description of any array, whether it comes from a stack value or from the arguments of
// dumpArray. Elements are stored row by row, so row r starts at r * columns. Real and imaginary
// parts are separate blocks, with `im` null for a real array. When none of the four class flags is
// set the elements are integers, and only then do width and isUnsigned count.
struct ArrayInfo {
    const void* re;
    const void* im;
    int64_t rows;
    int64_t columns;
    bool isDouble;
    bool isSingle;
    bool isChar;
    bool isLogical;
    int64_t width;
    bool isUnsigned;
};

// Widening a single to double is exact, so the run and range tests can compare doubles for both
// classes.
double floatElement(const ArrayInfo& a, const void* p, int64_t i) {
    return a.isSingle ? double(static_cast<const float*>(p)[i]) : static_cast<const double*>(p)[i];
}

// One row of a double or single array, elements from `first`.
void writeFloatRow(Out& out, const ArrayInfo& a, int64_t first) {
    // At each position the longest abbreviation is tried in the order zeros, equal values, range;
    // what none of them takes is written as a single element. The thirteen elements
    // 0,0,0,0,0,0,7,7,7,7,1,2,3 become "zeros(1,6),7*ones(1,4),1:3".
    const bool exact = out.digits == kDumpExact;
    const int64_t n = a.columns;
    int64_t c = 0;
    while (c < n && !out.error) {
        const int64_t i = first + c;
        const int64_t remaining = n - c;
        const double r = floatElement(a, a.re, i);
        const double ri = a.im ? floatElement(a, a.im, i) : 0.0;
        int64_t used = 1;
        bool done = false;
        // A run of zeros.
        if (remaining >= 6 && isPlusZero(r, exact) && (!a.im || isPlusZero(ri, exact))) {
            int64_t k = 1;
            while (k < remaining && isPlusZero(floatElement(a, a.re, i + k), exact) &&
                   (!a.im || isPlusZero(floatElement(a, a.im, i + k), exact))) {
                ++k;
            }
            if (k >= 5) {
                out.text("zeros(1,");
                out.number(k);
                out.unit(')');
                used = k;
                done = true;
            }
        }
        // NaN is kept out because in the non-exact comparison it does not even equal itself.
        // Complex rows are kept out because only the real parts are compared here.
        if (!done && !a.im && remaining >= 4 && !std::isnan(r)) {
            auto equal = [&](double x) { return exact ? sameBits(x, r) : x == r; };
            int64_t k = 1;
            while (k < remaining && equal(floatElement(a, a.re, i + k))) ++k;
            // A run of 3 or 4 is worth the longer text unless the value is 1, which needs 5:
            // 7,7,7,7 becomes "7*ones(1,4)", while 1,1,1,1 stays as four elements.
            if (k >= 5 || (k >= 3 && r != 1)) {
                if (isPlusZero(r, exact)) {
                    out.text("zeros(1,");
                } else if (r == 1) {
                    out.text("ones(1,");
                } else {
                    writeReal(out, r, a.isSingle);
                    out.text("*ones(1,");
                }
                out.number(k);
                out.unit(')');
                used = k;
                done = true;
            }
        }
        // Looks for values that rise by exactly one. The magnitude test keeps |r| below about
        // 4.5e14, where neighbouring doubles lie far less than one apart, so adding k gives a
        // distinct value. A start of -0 is refused so that the element is written as itself and
        // not folded into a range.
        if (!done && !a.im && remaining >= 3 && std::isfinite(r) &&
            std::fabs(r) * 2.220446049250313e-16 < 0.1 && !(r == 0 && std::signbit(r))) {
            int64_t k = 1;
            while (k < remaining) {
                // For a single array the expected value is rounded to single as the stored element
                // was; without that, a sum that needs more digits than a single holds would not
                // match.
                const double expected = a.isSingle ? double(float(r + double(k))) : r + double(k);
                const double x = floatElement(a, a.re, i + k);
                if (exact ? !sameBits(x, expected) : x != expected) break;
                ++k;
            }
            // Two neighbours gain nothing as a range, so 5,6 stays as it is and 5,6,7 becomes
            // "5:7". The end is computed from r and k and equals the last matched element.
            if (k >= 3) {
                writeReal(out, r, a.isSingle);
                out.unit(':');
                writeReal(out, r + double(k - 1), a.isSingle);
                used = k;
                done = true;
            }
        }
        if (!done) {
            if (a.im) {
                writeComplexElement(out, r, ri, a.isSingle);
            } else {
                writeReal(out, r, a.isSingle);
            }
        }
        // Moves past everything the chosen form covers, which is k elements for a run or a range
        // and one otherwise. A wrong count here would drop or repeat elements.
        c += used;
        if (c < n) {
            out.unit(',');
            // A break inside a row follows a comma, while writeArray ends a row with a bare line
            // break. The comma is what tells a continued row from a new one, so it has to come
            // first.
            if (!out.oneLine && out.lineChars > kBreakAfter) out.lineBreak();
        }
    }
}

// Runs of at least 5 equal elements become zeros, ones or a multiple of ones; shorter ones are
// written out. `suffix` puts the class name on each number and is set when no class wrapper
// surrounds the row, as for a 1x1 value (7int8) or a 64-bit matrix (5int64,6int64).
void writeIntegerRow(Out& out, const ArrayInfo& a, int64_t first, bool suffix) {
    const int64_t n = a.columns;
    // 64-bit elements carry their class each; runs (whose text is double)
    // would turn a row of them into doubles.
    const bool runs = a.width != 8;
    int64_t c = 0;
    while (c < n && !out.error) {
        const int64_t i = first + c;
        const int64_t remaining = n - c;
        const int64_t v = readIntegerElement(a.re, i, a.width, a.isUnsigned);
        int64_t k = 1;
        while (k < remaining && readIntegerElement(a.re, i + k, a.width, a.isUnsigned) == v) ++k;
        if (runs && k >= 5) {
            if (v == 0) {
                out.text("zeros(1,");
            } else if (v == 1) {
                out.text("ones(1,");
            } else {
                // The signed writer is enough here: runs are limited to elements narrower than 64
                // bits, and their values fit an int64 whether signed or not.
                out.number(v);
                out.text("*ones(1,");
            }
            out.number(k);
            out.unit(')');
        } else {
            // The scan may have counted several equal elements, but only one is written on this
            // path. Without the reset the others would be skipped when c moves on.
            k = 1;
            char t[32];
            int64_t len = 0;
            formatDecimal64(t, &len, v, a.isUnsigned, 0, 1, 0, 0, 1, sizeof t);
            out.text(t, len);
            if (suffix) out.text(integerClassName(a.width, a.isUnsigned));
        }
        c += k;
        if (c < n) {
            out.unit(',');
            if (!out.oneLine && out.lineChars > kBreakAfter) out.lineBreak();
        }
    }
}

// Any non-zero byte counts as true, and equal truth values are joined from two elements up: the
// bytes 1,2,0 give "true(1,2),false".
void writeLogicalRow(Out& out, const ArrayInfo& a, int64_t first) {
    const uint8_t* b = static_cast<const uint8_t*>(a.re);
    const int64_t n = a.columns;
    int64_t c = 0;
    while (c < n && !out.error) {
        const bool v = b[first + c] != 0;
        int64_t k = 1;
        while (c + k < n && (b[first + c + k] != 0) == v) ++k;
        out.text(v ? "true" : "false");
        if (k >= 2) {
            out.text("(1,");
            out.number(k);
            out.unit(')');
        }
        c += k;
        if (c < n) {
            out.unit(',');
            if (!out.oneLine && out.lineChars > kBreakAfter) out.lineBreak();
        }
    }
}

// Chooses the wrapper that carries the class. A double matrix is a bare bracket, a finite single
// scalar is 1.5single, a single matrix is single([...]), an int8 matrix is int8([...]), a logical
// matrix lists true and false. The row writers do the elements; this method owns the brackets, the
// row separators and the empty cases.
void writeArray(Out& out, const ArrayInfo& a) {
    if (a.isChar) {
        const uint16_t* chars = static_cast<const uint16_t*>(a.re);
        // Without rows there is no literal to write, so the text is '' whatever the column count.
        if (a.rows == 0) {
            out.text("''");
            return;
        }
        if (a.rows > 1) out.unit('[');
        for (int64_t r = 0; r < a.rows && !out.error; ++r) {
            if (r > 0) out.lineBreak();
            writeCharLiteral(out, chars + r * a.columns, a.columns);
        }
        if (a.rows > 1) out.unit(']');
        return;
    }
    const bool oneByOne = a.rows == 1 && a.columns == 1;
    const bool empty = a.rows == 0 || a.columns == 0;
    const bool integer = !a.isDouble && !a.isSingle && !a.isLogical;
    if (empty) {
        // Every empty size reads back: [] for 0x0, zeros(r,c) otherwise.
        const bool zeroByZero = a.rows == 0 && a.columns == 0;
        const char* wrapper = a.isSingle ? "single(" : integer ? integerClassName(a.width, a.isUnsigned)
                                                               : a.isLogical ? "logical(" : nullptr;
        if (wrapper) {
            out.text(wrapper);
            // The single and logical wrappers already end in a parenthesis, the bare integer class
            // name does not. A 0x3 int8 array thus gives "int8(zeros(0,3))" and a 0x0 single
            // "single([])".
            if (integer) out.unit('(');
        }
        if (zeroByZero) {
            out.text("[]");
        } else {
            out.text("zeros(");
            out.number(a.rows);
            out.unit(',');
            out.number(a.columns);
            out.unit(')');
        }
        if (wrapper) out.unit(')');
        return;
    }
    bool wrapped = false;
    // inf, nan and complex numbers take no class suffix: a single scalar
    // holding one is wrapped instead.
    if (oneByOne && a.isSingle && (a.im || !std::isfinite(floatElement(a, a.re, 0)))) {
        out.text("single(");
        wrapped = true;
    }
    if (!oneByOne) {
        if (a.isSingle) {
            out.text("single(");
            wrapped = true;
        } else if (integer && a.width != 8) {
            out.text(integerClassName(a.width, a.isUnsigned));
            out.unit('(');
            wrapped = true;
        }
        out.unit('[');
    }
    for (int64_t r = 0; r < a.rows && !out.error; ++r) {
        if (r > 0) {
            if (out.oneLine) {
                out.text("; ");
            } else {
                out.lineBreak();
            }
        }
        const int64_t first = r * a.columns;
        if (a.isLogical) {
            writeLogicalRow(out, a, first);
        } else if (integer) {
            writeIntegerRow(out, a, first, !wrapped);
        } else {
            writeFloatRow(out, a, first);
        }
    }
    if (!oneByOne) out.unit(']');
    if (wrapped) out.unit(')');
    // The suffix and the wrapper exclude each other: a finite real scalar ends here, while an
    // infinite, NaN or complex one was already opened with "single(".
    if (oneByOne && a.isSingle && !wrapped) out.text("single");
}

void writeName(Out& out, const char* name, int64_t nameLength) {
    out.text(name, nameLength);
    out.text(" = ");
}

// ---------------------------------------------------------------------------
// Values

struct View {
    // `d` is a descriptor: d[0] holds the kind flags, d[1] the number of data words, d[2] the
    // column count of a plain double matrix or the kind of anything else. A list record begins
    // with words of the same meaning, so View{r, r + 4} lets a nested value take the same path as
    // one on the stack.
    const Word* d;
    Word* data;
};

bool typedArrayInfo(const View& v, ArrayInfo* a, int64_t* outNdims, const int64_t** outDims,
                    int64_t* outCount) {
    // Answers true for anything that can be written as an array and fills in its shape and data
    // pointers. False is not an error for writeValue, which goes on to the handles, objects and
    // lists.
    const Word* d = v.d;
    if ((d[0] & kKindFlagMask) == 0) {
        // A plain matrix stores only columns and words; the rows follow from them. With d[1] = 12,
        // the complex flag and 3 columns, 12 / 2 = 6 words per part give 2 rows, and the imaginary
        // part starts at word 6. With zero columns the rows are taken as 0, which also avoids the
        // division.
        int64_t columns = d[2] > 0 ? d[2] : 0;
        int64_t words = d[1];
        if (d[0] & kFlagComplex) words /= 2;
        const int64_t rows = columns > 0 ? words / columns : 0;
        *a = ArrayInfo{v.data, (d[0] & kFlagComplex) ? v.data + rows * columns : nullptr,
                       rows, columns, true, false, false, false, 0, false};
        // One pair of dims per thread, overwritten by the next call on a plain matrix. A caller
        // has to be done with *outDims before it describes another value; for typed arrays the
        // pointer leads into the value itself.
        static thread_local int64_t dims[2];
        dims[0] = rows;
        dims[1] = columns;
        *outNdims = 2;
        *outDims = dims;
        *outCount = rows * columns;
        return true;
    }
    if ((d[0] & kKindFlagMask) != kFlagTyped || d[2] < kKindNumeric || d[2] > kKindLogical ||
        d[1] < 2) {
        return false;
    }
    // Layout of a typed array: p[0] is the class code, p[1] the number of dims, then the dims,
    // then the elements. The header has to fit in the d[1] words before the dims are read.
    const Word* p = v.data;
    if (p[1] < 0 || p[1] + 2 > d[1]) return false;
    int64_t count = 1;
    for (int64_t i = 0; i < p[1]; ++i) count *= p[2 + i];
    const Word code = p[0];
    const void* elements = p + 2 + p[1];
    ArrayInfo s{elements, nullptr, p[1] >= 1 ? p[2] : 1, p[1] >= 2 ? p[3] : 1,
                false, false, false, false, 0, false};
    if (d[2] == kKindChar) {
        s.isChar = true;
    } else if (d[2] == kKindLogical) {
        s.isLogical = true;
    } else if (code == kCodeDouble || code == kCodeComplexDouble) {
        s.isDouble = true;
        if (code == kCodeComplexDouble) s.im = static_cast<const double*>(elements) + count;
    } else if (code == kCodeSingle || code == kCodeComplexSingle) {
        s.isSingle = true;
        if (code == kCodeComplexSingle) s.im = static_cast<const float*>(elements) + count;
    } else {
        // An integer code is the width in bytes, plus 128 when unsigned: 130 & 127 is 2 and 130 is
        // above 128, which gives uint16. A code with any other bits set is refused.
        const int64_t w = code & 127;
        if ((w != 1 && w != 2 && w != 4 && w != 8) || (code != w && code != w + 128)) return false;
        s.width = w;
        s.isUnsigned = code > 128;
    }
    *a = s;
    *outNdims = p[1];
    *outDims = p + 2;
    *outCount = count;
    return true;
}

// Walks the records of a list, which lie back to back: four header words, of which r[1] is the
// data length and r[3] the name id, then the data. The walker is a plain value, so a copy of it
// serves as a bookmark to which the run builders return.
struct Records {
    Word* data;
    int64_t size;
    int64_t at = 0;
    Word* next() {
        if (at + 4 > size) return nullptr;
        Word* r = data + at;
        // A length that is negative or reaches past the list ends the walk for good, since `at` is
        // set to the end. With size 20, a record at 0 may hold up to 16 words; one of 6 words puts
        // the next at 10.
        if (r[1] < 0 || r[1] > size - at - 4) {
            at = size;
            return nullptr;
        }
        at += r[1] + 4;
        return r;
    }
};

// Writes the second argument of a reshape call and also its closing parenthesis; the caller has
// written "reshape(" and the first argument.
void writeDims(Out& out, int64_t ndims, const int64_t* dims) {
    out.text(",[");
    for (int64_t i = 0; i < ndims; ++i) {
        if (i > 0) out.unit(',');
        out.number(dims[i]);
    }
    out.text("])");
}

int writeValue(Out& out, const View& v, int64_t level);

// "+wdump" (UTF-16 text) and "+dump" (bytes) hooks of library classes:
// (context, output area, capacity, out count, data word); the object is the
// top value while the hook runs and the current class is its class.
using ClassDumpHookFn = int (*)(EngineContext*, void* area, int64_t capacity, int64_t* count,
                                intptr_t data);

// An object of a library class, through its class's own dump hook.
int writeClassObject(Out& out, const View& v) {
    // The UTF-16 hook is preferred and the byte hook is the fallback; a class with neither gives
    // kErrWrongType. The hook reads the object from the top of the stack, but the value may lie
    // deep inside a list, so a copy is pushed for the call and popped afterwards.
    EngineContext* ctx = out.ctx;
    const int64_t classId = v.d[2];
    bool wide = true;
    const BuiltinRecord* hook = findBuiltin(ctx, "+wdump", nullptr, classId, nullptr);
    if (hook == nullptr || hook->function == nullptr) {
        wide = false;
        hook = findBuiltin(ctx, "+dump", nullptr, classId, nullptr);
    }
    if (hook == nullptr || hook->function == nullptr) return kErrWrongType;
    const intptr_t data = hook->data != 0 ? hook->data : ctx->defaultHookData;
    auto fn = reinterpret_cast<ClassDumpHookFn>(hook->function);
    // A copy of the object goes on top for the hook.
    const int64_t words = v.d[1];
    // Both checks come before anything is pushed or changed, so a return from here needs no
    // cleanup.
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words + 8)) return kErrDataOverflow;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    std::memmove(ctx->dataBase + ctx->dataTop, v.data, size_t(words) * 8);
    d[0] = v.d[0];
    d[1] = v.d[1];
    d[2] = v.d[2];
    ctx->dataTop += words;
    ctx->descriptorTop += 3;
    const int64_t savedClass = ctx->currentClassId;
    ctx->currentClassId = classId;
    int rc = 0;
    int64_t count = 0;
    if (!out.toFd()) {
        // Into the caller's buffer at the current position.
        uint16_t* at = out.buffer + *out.position;
        // Leaves the last unit of the buffer free, as Out::unit does. The hook gets `room` as its
        // limit, and a count outside 0..room is reported as overflow and does not move the
        // position.
        const int64_t room = out.capacity - 1 - *out.position;
        if (room <= 0) {
            rc = kErrDataOverflow;
        } else if (wide) {
            rc = fn(ctx, at, room, &count, data);
            if (rc == 0 && (count < 0 || count > room)) rc = kErrDataOverflow;
            if (rc == 0) *out.position += count;
        } else {
            // Bytes written at the position, then widened in place from the end.
            uint8_t* bytes = reinterpret_cast<uint8_t*>(at);
            rc = fn(ctx, bytes, room, &count, data);
            if (rc == 0 && (count < 0 || count > room)) rc = kErrDataOverflow;
            // The bytes and the widened units share the same memory, and unit i covers bytes 2i
            // and 2i + 1. Going from the end, each write lands on bytes already read; starting at
            // the front, unit 0 would destroy byte 1 before it was widened.
            for (int64_t i = count - 1; rc == 0 && i >= 0; --i) at[i] = bytes[i];
            if (rc == 0) *out.position += count;
        }
    } else {
        // To an fd: a quarter of the free data stack serves as the area.
        out.flush();
        const int64_t quarter = freeDataWords(ctx) / 4;
        if (quarter >= 4) {
            void* area = ctx->dataBase + ctx->dataCapacity - quarter;
            // The area is measured in 8-byte words, which hold four UTF-16 units or eight bytes
            // each: a quarter of 100 words takes 400 units or 800 bytes.
            const int64_t capacity = wide ? quarter * 4 : quarter * 8;
            rc = fn(ctx, area, capacity, &count, data);
            if (rc == 0 && (count < 0 || count > capacity)) rc = kErrDataOverflow;
            if (rc == 0 && count > 0) {
                rc = wide ? writeDumpText(ctx, out.fd, static_cast<uint16_t*>(area), count)
                          : writeToFd(ctx, out.fd, static_cast<char*>(area), count);
            }
        }
    }
    // Reached after success and after a hook failure alike, so the class id and the stack are as
    // they were before the copy was pushed.
    ctx->currentClassId = savedClass;
    popValue(ctx);
    return rc;
}

// The name as a char literal; a quote, a backslash or a control character
// in it (a name given as text) is escaped.
void writeFieldName(Out& out, int64_t nameId) {
    // With the id 0, or an id whose text cannot be fetched, the literal is empty: ''.
    const char* name = nullptr;
    int64_t n = 0;
    out.unit('\'');
    if (nameId != 0 && getNameText(out.ctx, nameId, &name, &n) == 0 && name) {
        for (int64_t i = 0; i < n && !out.error; ++i) {
            const uint8_t c = uint8_t(name[i]);
            if (c == '\'' || c == '\\') {
                out.unit('\\');
                out.unit(c);
            } else if (c < 32 || c == 127) {
                static const char hex[] = "0123456789abcdef";
                const char e[4] = {'\\', 'x', hex[(c >> 4) & 15], hex[c & 15]};
                out.text(e, 4);
            } else {
                out.unit(c);
            }
        }
    }
    out.unit('\'');
}

// Writes "struct('a',1,'b',2)" from the records, with each name taken from the record's fourth
// word. It also serves for objects of user classes, which store their fields the same way.
int writeStructFields(Out& out, const View& v, int64_t level) {
    out.text("struct(");
    Records walk{v.data, v.d[1]};
    bool first = true;
    while (Word* r = walk.next()) {
        if (!first) out.separator();
        first = false;
        writeFieldName(out, r[3]);
        out.unit(',');
        if (int rc = writeValue(out, View{r, r + 4}, level + 1)) return rc;
    }
    out.unit(')');
    return out.error;
}

// The recursive core: writes one value as an expression and calls itself for nested ones with
// level + 1. A structural failure is returned at once; a failed write is held in out.error and
// returned at the end, so callers have only the result to check.
int writeValue(Out& out, const View& v, int64_t level) {
    if (out.error) return out.error;
    if (level > kMaxLevels) return kErrObjTooLarge;
    EngineContext* ctx = out.ctx;
    const Word* d = v.d;
    ArrayInfo a{};
    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    if (typedArrayInfo(v, &a, &ndims, &dims, &count)) {
        if (ndims == 2) {
            writeArray(out, a);
            return out.error;
        }
        // Another number of dims: the elements as one row, reshaped.
        out.text("reshape(");
        // The elements are written in storage order as a 1xN row. A 2x3x2 array gives
        // "reshape([...],[2,3,2])" with 12 elements in the brackets.
        ArrayInfo row = a;
        row.rows = 1;
        row.columns = count;
        // Makes an empty array 0x0 for the writer, or 0 by 0 columns, so that the text inside the
        // reshape is the short empty form of the class and not zeros(1,0). The true dims follow
        // from writeDims.
        if (count == 0) row.rows = 0;
        writeArray(out, row);
        writeDims(out, ndims, dims);
        return out.error;
    }
    if ((d[0] & kKindFlagMask) == kFlagTyped) {
        switch (d[2]) {
            case kKindNull:
                out.text("null");
                return out.error;
            // The handle starts with a 16-bit length, and its name begins at byte 4. A negative
            // length counts as zero and a long one is cut to the data: with 2 words there is room
            // for 2 * 8 - 4 = 12 bytes of name.
            case kKindFunctionRef: {
                int16_t n = 0;
                std::memcpy(&n, v.data, 2);
                const int64_t limit = d[1] * 8 - 4;
                int64_t length = n < 0 ? 0 : n;
                if (length > limit) length = limit < 0 ? 0 : limit;
                out.unit('@');
                out.text(reinterpret_cast<const char*>(v.data) + 4, length);
                return out.error;
            }
            case kKindInline: {
                // {int16 c, c code units, int16 L, L bytes of text}
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(v.data);
                // Each length is checked against the size of the data before what it covers is
                // read. With 3 code units the text length lies at byte 2 + 2 * 3 = 8 and the text
                // starts at byte 10.
                const int64_t size = d[1] * 8;
                int16_t units = 0, textLength = 0;
                if (size < 2) return kErrWrongType;
                std::memcpy(&units, bytes, 2);
                int64_t at = 2 + 2 * int64_t(units < 0 ? 0 : units);
                if (units < 0 || at + 2 > size) return kErrWrongType;
                std::memcpy(&textLength, bytes + at, 2);
                at += 2;
                if (textLength <= 0 || at + textLength > size) return kErrWrongType;
                out.text("inline(");
                out.unit('\'');
                for (int64_t i = 0; i < textLength; ++i) {
                    const char c = char(bytes[at + i]);
                    if (c == '\'') out.unit('\\');
                    if (c == '\\') out.unit('\\');
                    out.unit(uint16_t(uint8_t(c)));
                }
                out.unit('\'');
                // An optional record follows the text at the next multiple of 8: text ending at
                // byte 15 puts it at 16. It is written as a second argument only when its 32-byte
                // header and its data both lie inside the value; otherwise the call closes after
                // the text.
                const int64_t captured = (at + textLength + 7) / 8 * 8;
                if (captured + 32 <= size) {
                    const Word* r = reinterpret_cast<const Word*>(bytes + captured);
                    if (r[1] >= 0 && captured + 32 + r[1] * 8 <= size) {
                        out.unit(',');
                        if (int rc = writeValue(out, View{r, const_cast<Word*>(r) + 4}, level + 1))
                            return rc;
                    }
                }
                out.unit(')');
                return out.error;
            }
            // Typed values of other kinds carry a class id in d[2], and the class's own hook
            // writes them.
            default:
                return writeClassObject(out, v);
        }
    }
    if ((d[0] & kKindFlagMask) != kFlagList) return kErrWrongType;
    const Word kind = d[2];
    Records walk{v.data, d[1]};
    if (kind == kListPlain || kind == kListSequence) {
        out.unit('{');
        bool first = true;
        while (Word* r = walk.next()) {
            if (!first) out.separator();
            first = false;
            if (int rc = writeValue(out, View{r, r + 4}, level + 1)) return rc;
        }
        out.unit('}');
        return out.error;
    }
    if (kind == kListStruct) return writeStructFields(out, v, level);
    if (kind == kListCell) {
        // The first record of a cell holds its dims and no element, so it is skipped before the
        // walk. The elements follow in storage order as one flat list, and the reshape around it
        // gives back the shape.
        int64_t cellDims = 0, cells = 0, fields = 0;
        const int64_t* cd = nullptr;
        if (getListRecordDims(d, v.data, 0, &cellDims, &cd, &cells, &fields)) return kErrWrongType;
        out.text("reshape({");
        walk.next();  // the dims record
        bool first = true;
        while (Word* r = walk.next()) {
            if (!first) out.separator();
            first = false;
            if (int rc = writeValue(out, View{r, r + 4}, level + 1)) return rc;
        }
        out.unit('}');
        writeDims(out, cellDims, cd);
        return out.error;
    }
    if (kind == kListStructArray) {
        int64_t sd = 0, elements = 0, fields = 0;
        const int64_t* sdims = nullptr;
        if (getListRecordDims(d, v.data, 0, &sd, &sdims, &elements, &fields)) return kErrWrongType;
        if (sd < 1 || sd > kMaxDims) return kErrWrongType;
        // Records: the dims record, then for each element its fields.
        Word* records[1];
        (void)records;
        Records all{v.data, d[1]};
        all.next();
        const int64_t firstAt = all.at;
        // Finds a record by walking from the first element's first field, since records differ in
        // length and no index exists. The cost grows with the index, so a large struct array takes
        // quadratic time here.
        auto recordAt = [&](int64_t index) -> Word* {
            Records w{v.data, d[1], firstAt};
            Word* r = nullptr;
            for (int64_t k = 0; k <= index; ++k) {
                r = w.next();
                if (r == nullptr) return nullptr;
            }
            return r;
        };
        // The field-by-element cell of the struct array: dims [F, dims...],
        // stored page by page (further dims, the first fastest), each page
        // row by row.
        const int64_t F = fields;
        const int64_t d1 = sdims[0];
        const int64_t d2 = sd >= 2 ? sdims[1] : 1;
        int64_t pages = 1;  // over the cell's dims from the third: d2, then the rest
        for (int64_t i = 1; i < sd; ++i) pages *= sdims[i];
        out.text("cell2struct(reshape({");
        bool first = true;
        for (int64_t p = 0; p < pages && F > 0; ++p) {
            // p over (i2, rest...) with i2 fastest.
            const int64_t i2 = p % d2;
            const int64_t restPage = p / d2;
            for (int64_t f = 0; f < F; ++f) {
                for (int64_t i1 = 0; i1 < d1; ++i1) {
                    // Elements are stored row by row within a page of d1 by d2. For a 2x3 array
                    // with two fields, page p = 1 has i2 = 1 and restPage = 0, and i1 = 1 gives e
                    // = 1 * 3 + 1 = 4; its field 0 is then record 4 * 2 + 0 = 8.
                    const int64_t e = restPage * (d1 * d2) + i1 * d2 + i2;
                    Word* r = recordAt(e * F + f);
                    if (r == nullptr) return kErrWrongType;
                    if (!first) out.separator();
                    first = false;
                    if (int rc = writeValue(out, View{r, r + 4}, level + 1)) return rc;
                }
            }
        }
        out.text("},[");
        out.number(F);
        for (int64_t i = 0; i < sd; ++i) {
            out.unit(',');
            out.number(sdims[i]);
        }
        out.text("]),{");
        // The names come from the records of the first element. Their order has to match the f
        // loop above, since cell2struct pairs name f with row f of the cell.
        for (int64_t f = 0; f < F; ++f) {
            Word* r = recordAt(f);
            if (r == nullptr) return kErrWrongType;
            if (f > 0) out.unit(',');
            writeFieldName(out, r[3]);
        }
        out.text("})");
        (void)elements;
        return out.error;
    }
    // An object of a user class.
    out.text("class(");
    // The object is written as its struct of fields and a class name: class(struct(...), 'name').
    // The list kind itself is the name id, negative and not below namePoolSize; outside that
    // range, or when the lookup fails, the name stays empty.
    if (int rc = writeStructFields(out, v, level)) return rc;
    out.text(", '");
    if (kind < 0 && kind >= ctx->namePoolSize) {  // a name id of the pool
        const char* name = nullptr;
        int64_t n = 0;
        if (getNameText(ctx, kind, &name, &n) == 0 && name) out.text(name, n);
    }
    out.text("')");
    return out.error;
}

// Has to end every dump that switched fd buffering on, failed ones included. The pending text is
// sent even after a failure. The result is the first of the writer's code, the error held in `out`
// and the code of this flush that is not 0.
int finish(Out& out, int rc) {
    const int flushed = out.flush();
    if (rc == 0 && out.error) rc = out.error;
    if (rc == 0) rc = flushed;
    if (out.toFd()) setFdBuffering(out.ctx, out.fd, 0);
    return rc;
}

}  // namespace

// Encodes UTF-16 text into a small byte area and writes it chunk by chunk, so text of any length
// needs no allocation. Without an encoder the low byte of each unit is written. Write errors stop
// it, with the earlier chunks already sent.
int writeDumpText(EngineContext* ctx, int64_t fd, const uint16_t* text, int64_t length) {
    uint8_t area[96];
    int64_t at = 0;
    while (at < length) {
        int64_t used = 0;
        if (ctx->encodeCallback != nullptr) {
            // Stops filling while at least 5 bytes are still free, so that the encoder has room
            // for a whole character. It may consume more than one unit at a time, as with a
            // surrogate pair, and `at` moves by what it took.
            while (at < length && used + 5 < int64_t(sizeof area)) {
                const int64_t consumed =
                    ctx->encodeCallback(text + at, length - at, area, &used, int64_t(sizeof area));
                if (consumed <= 0) {
                    ++at;  // a unit the encoder cannot take is skipped
                    continue;
                }
                at += consumed;
            }
        } else {
            while (at < length && used < int64_t(sizeof area)) area[used++] = uint8_t(text[at++]);
        }
        if (used > 0) {
            if (int rc = writeToFd(ctx, fd, reinterpret_cast<const char*>(area), used)) return rc;
        }
    }
    return 0;
}

// Encodes text with its line ends translated: kind 0 gives "\r", 1 gives "\n", 2 gives "\r\n". The
// bytes end with a zero that *outLength does not count. False means the buffer ended first and the
// bytes hold only the start of the text.
bool encodeOutputText(EngineContext* ctx, int newlineKind, const uint16_t* text, int64_t length,
                      uint8_t* bytes, int64_t capacity, int64_t* outLength) {
    int64_t out = 0;
    bool whole = true;
    for (int64_t i = 0; i < length; ++i) {
        // The test comes before each unit and asks for at least 6 free bytes, whatever the unit
        // needs, so even text that would just fit can be cut. It leaves room for an encoded
        // character and the closing zero.
        if (capacity - out <= 5) {
            whole = false;
            break;
        }
        const uint16_t u = text[i];
        if (u == 10) {
            if (newlineKind == 0 || newlineKind == 2) bytes[out++] = '\r';
            if (newlineKind == 1 || newlineKind == 2) bytes[out++] = '\n';
            continue;
        }
        if (ctx->encodeCallback != nullptr) {
            const int64_t used = ctx->encodeCallback(text + i, length - i, bytes, &out, capacity - 1);
            if (used <= 0) continue;
            // The loop adds one more, so a pair that took 2 units moves i by 1 here and by 1
            // there.
            i += used - 1;
        } else {
            bytes[out++] = uint8_t(u);
        }
    }
    if (capacity > 0) bytes[out < capacity ? out : capacity - 1] = 0;
    if (outLength) *outLength = out;
    return whole;
}

int dumpArray(EngineContext* ctx, uint16_t* buffer, int64_t capacity, int64_t* position,
              int64_t fd, const char* name, int64_t nameLength, const void* re, const void* im,
              int64_t rows, int64_t columns, uint8_t isDouble, uint8_t isSingle, uint8_t isChar,
              uint8_t isLogical, int64_t width, uint8_t isUnsigned, uint8_t oneLine,
              int64_t digits) {
    // A negative fd selects the caller's buffer, which then needs a position and at least 25
    // units. With an fd the buffer arguments are not looked at.
    if (fd < 0 && (buffer == nullptr || position == nullptr || capacity < 25)) return kErrDataOverflow;
    if (rows < 0 || columns < 0) return kErrBadSize;
    if (!isDouble && !isSingle && !isChar && !isLogical && width != 1 && width != 2 && width != 4 &&
        width != 8) {
        return kErrWrongType;
    }
    Out out{ctx, fd, buffer, capacity, position, oneLine != 0, digits};
    if (out.toFd()) setFdBuffering(ctx, fd, 1);
    if (name != nullptr) {
        if (nameLength < 0) nameLength = int64_t(std::strlen(name));
        writeName(out, name, nameLength);
    }
    ArrayInfo a{re, im, rows, columns, isDouble != 0, isSingle != 0, isChar != 0,
                isLogical != 0, width, isUnsigned != 0};
    writeArray(out, a);
    // With a name the result is a complete statement, "x = ...;" and a line end. Without one it is
    // the bare expression, which a caller can embed in other text.
    if (name != nullptr) {
        out.unit(';');
        out.lineBreak();
    }
    return finish(out, 0);
}

// Dumps the top value and pops it only when everything succeeded; after a failure the value is
// still on the stack and the caller decides what becomes of it. A buffer target has to offer at
// least 50 units.
int dumpValue(EngineContext* ctx, uint16_t* buffer, int64_t capacity, int64_t* position,
              int64_t fd, const char* name, int64_t nameLength, uint8_t oneLine, int64_t digits) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    if (fd < 0 && (buffer == nullptr || position == nullptr || capacity < 50)) return kErrDataOverflow;
    Out out{ctx, fd, buffer, capacity, position, oneLine != 0, digits};
    if (out.toFd()) setFdBuffering(ctx, fd, 1);
    if (name != nullptr) {
        if (nameLength < 0) nameLength = int64_t(std::strlen(name));
        writeName(out, name, nameLength);
        // Sends the name at once, so an fd that cannot be written ends the dump before the value
        // is walked.
        if (int rc = out.flush()) return finish(out, rc);
    }
    int rc = writeValue(out, View{descriptorAt(ctx, 0), valueData(ctx, 0)}, 1);
    if (rc == 0 && name != nullptr) {
        out.unit(';');
        rc = out.flush();
        if (rc == 0) out.lineBreak();
    }
    rc = finish(out, rc);
    if (rc == 0) popValue(ctx);
    return rc;
}

namespace {

// Size of one element in one part: a complex array has its parts in separate blocks, so the same
// step serves both when writeArraySlices moves its pointers.
int64_t arrayElementBytes(const ArrayInfo& a) {
    if (a.isDouble) return 8;
    if (a.isSingle) return 4;
    if (a.isChar) return 2;
    if (a.isLogical) return 1;
    return a.width;
}

// The place a statement of a sliced dump assigns: the variable's name and
// the indexes and fields that lead into the value being written. Pieces
// are appended on the way down and cut off on the way back.
struct Target {
    // One buffer is shared by the whole recursion and holds no terminating zero; `length` alone
    // says how much counts. A writer that appends a piece has to put the old length back before it
    // goes on to a sibling, or the pieces would add up. A path over 4096 bytes ends the dump with
    // kErrObjTooLarge.
    static constexpr int64_t kCapacity = 4096;
    char text[kCapacity];
    int64_t length = 0;

    bool append(const char* s, int64_t n) {
        if (n < 0 || n > kCapacity - length) return false;
        std::memcpy(text + length, s, size_t(n));
        length += n;
        return true;
    }
    bool appendNumber(int64_t v) {
        char t[32];
        int64_t n = 0;
        formatDecimal64(t, &n, v, 0, 0, 1, 0, 0, 1, sizeof t);
        return append(t, n);
    }
    // "{k}" for the element at position k (from 1).
    bool appendElement(int64_t k) { return append("{", 1) && appendNumber(k) && append("}", 1); }
    // ".name", or ".('name')" for a name that is no plain identifier.
    bool appendField(const char* name, int64_t n) {
        // A name counts as plain when it is not empty, does not start with a digit and has only
        // letters, digits and underscores: "a1" gives .a1, while "2x" gives .('2x'). The quoted
        // form escapes as writeFieldName does.
        bool plain = n > 0 && !(name[0] >= '0' && name[0] <= '9');
        for (int64_t i = 0; i < n && plain; ++i) {
            const char c = name[i];
            plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        }
        if (plain) return append(".", 1) && append(name, n);
        if (!append(".('", 3)) return false;
        for (int64_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            bool ok = true;
            if (c == '\'' || c == '\\') {
                const char e[2] = {'\\', char(c)};
                ok = append(e, 2);
            } else if (c < 32 || c == 127) {
                static const char hex[] = "0123456789abcdef";
                const char e[4] = {'\\', 'x', hex[(c >> 4) & 15], hex[c & 15]};
                ok = append(e, 4);
            } else {
                ok = append(name + i, 1);
            }
            if (!ok) return false;
        }
        return append("')", 2);
    }
};

// Code units, counted from above, that a statement assigning a value
// compiles to: a double literal takes 5 (6 with its sign), a complex one
// 11 (13), an integer or a character at most 5 and 1, a row of a matrix
// its concatenation, every value a few more for its call or wrapper, every
// element of a container a few for its place and every field its name.
constexpr int64_t kValueUnits = 8;
constexpr int64_t kEntryUnits = 2;
constexpr int64_t kFieldNameUnits = 3;
// A container is written by parts when its dump would take more units than
// this many per element of an array slice (a double literal and its place).
constexpr int64_t kSliceBudgetUnits = 8;

// Three units for the field plus one per byte of its name, so "ab" costs 5. A name that cannot be
// fetched counts as empty.
int64_t fieldNameUnits(EngineContext* ctx, int64_t nameId) {
    const char* name = nullptr;
    int64_t n = 0;
    if (nameId == 0 || getNameText(ctx, nameId, &name, &n) != 0 || name == nullptr) n = 0;
    return kFieldNameUnits + n;
}

// The units of a statement assigning the value; counting stops once they
// pass `limit` (non-negative), which then answers limit + 1.
int64_t estimateUnits(EngineContext* ctx, const View& v, int64_t limit, int64_t level) {
    // Too deep a value counts as too large, so writeSliced takes it apart and meets its own level
    // check, which reports the error.
    if (level > kMaxLevels) return limit + 1;
    ArrayInfo a{};
    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    if (typedArrayInfo(v, &a, &ndims, &dims, &count)) {
        const int64_t per = a.isChar ? 1 : a.isLogical ? 2 : a.im != nullptr ? 13 : 6;
        const int64_t rows = ndims == 2 ? a.rows : 1;
        // The limit is divided instead of the count being multiplied, here and below, so huge
        // counts cannot overflow. A 2x3 double array costs 8 + 2 * 2 + 4 * 2 = 20 and 6 * 6 = 36
        // more, together 56; with a limit of 40 only (40 - 20) / 6 = 3 elements would fit, and the
        // answer is 41.
        if (rows > limit / 4) return limit + 1;
        const int64_t own = kValueUnits + 2 * ndims + 4 * rows;
        if (own > limit || count > (limit - own) / per) return limit + 1;
        return own + count * per;
    }
    const Word* d = v.d;
    if ((d[0] & kKindFlagMask) != kFlagList) {
        // Function handles, inline functions, objects of library classes:
        // by the size of their data.
        const int64_t words = d[1] > 0 ? d[1] : 0;
        if (words > (limit - kValueUnits) / 4) return limit + 1;
        return kValueUnits + 4 * words;
    }
    const Word kind = d[2];
    const bool named = kind == kListStruct || kind < 0 || kind > kListSequence;
    int64_t total = kValueUnits;
    Records walk{v.data, d[1]};
    if (kind == kListCell || kind == kListStructArray) {
        int64_t nd = 0, elements = 0, fields = 0;
        const int64_t* cd = nullptr;
        if (getListRecordDims(d, v.data, 0, &nd, &cd, &elements, &fields) != 0) return limit + 1;
        walk.next();  // the dims record
        total += 2 * nd;
        // A struct array names its fields once.
        if (kind == kListStructArray) {
            // Counts the names on a copy of the walker, so `walk` still stands at the first
            // element for the loop below.
            Records names = walk;
            for (int64_t f = 0; f < fields && total <= limit; ++f) {
                const Word* r = names.next();
                if (r == nullptr) break;
                total += fieldNameUnits(ctx, r[3]);
            }
        }
    }
    while (total <= limit) {
        Word* r = walk.next();
        if (r == nullptr) break;
        total += kEntryUnits;
        if (named) total += fieldNameUnits(ctx, r[3]);
        // Keeps the limit handed to the nested call from going negative, which that call relies
        // on. The nested count then stops as soon as the rest of the budget is used up, so a huge
        // value is not walked to its end.
        if (total > limit) break;
        total += estimateUnits(ctx, View{r, r + 4}, limit - total, level + 1);
    }
    return total > limit ? limit + 1 : total;
}

void writeTargetName(Out& out, const Target& t) {
    out.text(t.text, t.length);
    out.text(" = ");
}

// ";" and the line end after a statement, then the statement goes out.
int endStatement(Out& out) {
    out.unit(';');
    out.lineBreak();
    const int rc = out.flush();
    return rc != 0 ? rc : out.error;
}

// "target = [dump];"
int writeWhole(Out& out, const Target& t, const View& v, int64_t level) {
    writeTargetName(out, t);
    if (int rc = writeValue(out, v, level)) return rc;
    return endStatement(out);
}

// "target(first:last) = " for a slice, positions from 1.
void writeSliceStart(Out& out, const Target& t, int64_t first, int64_t last) {
    out.text(t.text, t.length);
    out.unit('(');
    out.number(first);
    out.unit(':');
    out.number(last);
    out.text(") = ");
}

// "target = reshape(target,[dims]);": the row the slices filled takes its
// shape (reshape fills in the order the elements are stored).
int writeReshape(Out& out, const Target& t, int64_t ndims, const int64_t* dims) {
    writeTargetName(out, t);
    out.text("reshape(");
    out.text(t.text, t.length);
    writeDims(out, ndims, dims);
    return endStatement(out);
}

// "target = " and a row of count elements of the class of a (or a cell).
int writeEmptyRow(Out& out, const Target& t, const ArrayInfo* a, int64_t count) {
    // Creates the row at its full length and with its final class before slices are assigned into
    // it: 5000 int8 elements start as "x = int8(zeros(1,5000));". A null `a` asks for a cell row.
    writeTargetName(out, t);
    const char* opening = "zeros(1,";
    const char* closing = ")";
    if (a == nullptr) {
        opening = "cell(1,";
    } else if (a->isLogical) {
        opening = "false(1,";
    } else if (a->isChar) {
        opening = "char(zeros(1,";
        closing = "))";
    } else if (a->isSingle) {
        opening = "single(zeros(1,";
        closing = "))";
    } else if (!a->isDouble) {
        out.text(integerClassName(a->width, a->isUnsigned));
        opening = "(zeros(1,";
        closing = "))";
    }
    out.text(opening);
    out.number(count);
    out.text(closing);
    return endStatement(out);
}

struct Slicer {
    // What the sliced writers share through the recursion. `out` and `target` are references, so
    // each level works on the same sink and the same path.
    Out& out;
    Target& target;
    int64_t slice;   // elements of an array per statement
    int64_t budget;  // code units of a container per statement
};

int writeSliced(Slicer& s, const View& v, int64_t level);

// An array of more than `slice` elements: a row of its class and length,
// the stored elements in slices assigned into it, and its shape.
int writeArraySlices(Slicer& s, const ArrayInfo& a, int64_t ndims, const int64_t* dims,
                     int64_t count) {
    // For 2500 elements and a slice of 1000 the statements are the empty row, x(1:1000),
    // x(1001:2000), x(2001:2500) and the reshape. The positions follow the storage order, which is
    // the order in which the final reshape reads them.
    Out& out = s.out;
    if (int rc = writeEmptyRow(out, s.target, &a, count)) return rc;
    const int64_t size = arrayElementBytes(a);
    for (int64_t first = 0; first < count;) {
        int64_t k = count - first < s.slice ? count - first : s.slice;
        // The last slice has nothing after it to split from, and a slice of one unit is left alone
        // because shortening it to zero would stop the loop from advancing. With a slice of 4 and
        // a high surrogate in the fourth place, 3 units go out and the pair starts the next slice.
        if (a.isChar && k > 1 && first + k < count) {
            // A surrogate pair stays in one literal.
            const uint16_t last = static_cast<const uint16_t*>(a.re)[first + k - 1];
            if (last >= 0xD800 && last <= 0xDBFF) --k;
        }
        ArrayInfo row = a;
        row.re = static_cast<const char*>(a.re) + first * size;
        row.im = a.im != nullptr ? static_cast<const char*>(a.im) + first * size : nullptr;
        row.rows = 1;
        row.columns = k;
        writeSliceStart(out, s.target, first + 1, first + k);
        writeArray(out, row);
        if (int rc = endStatement(out)) return rc;
        first += k;
    }
    return writeReshape(out, s.target, ndims, dims);
}

// The `count` records from `walk` as the elements of the target from
// position 1 on (the target already holds that many): runs of elements
// that are small enough together as "target(i:j) = {...};", one small
// element as "target{i} = ...;", an element too large for one statement
// by statements of its own under "target{i}".
int writeElements(Slicer& s, Records walk, int64_t count, int64_t level) {
    // Each round first measures how many records fit into one statement, with `walk` moved only
    // past those accepted, and then writes them from the bookmark `first`. A round that finds
    // nothing ends the loop.
    Out& out = s.out;
    EngineContext* ctx = out.ctx;
    int64_t index = 0;
    for (;;) {
        const Records first = walk;
        int64_t n = 0, units = kValueUnits;
        Word* large = nullptr;
        for (;;) {
            Records next = walk;
            Word* r = next.next();
            if (r == nullptr) break;
            // A double scalar is estimated at 22 units and its place at 2. With a budget of 80 the
            // sum goes 8, 32, 56, 80, so three scalars share a statement; for the fourth the room
            // is -2. Negative room is caught before the estimate, which needs a limit of zero or
            // more.
            const int64_t room = s.budget - units - kEntryUnits;
            const int64_t e = room < 0 ? 1 : estimateUnits(ctx, View{r, r + 4}, room, level + 1);
            if (room < 0 || e > room) {
                // An element that does not fit as the first of a round is taken as the large one,
                // and the walker passes it. If others were accepted before it, it stays unread and
                // opens the next round with a fresh budget.
                if (n == 0) {
                    large = r;
                    walk = next;
                }
                break;
            }
            units += kEntryUnits + e;
            walk = next;
            ++n;
        }
        const int64_t mark = s.target.length;
        if (n >= 2) {
            writeSliceStart(out, s.target, index + 1, index + n);
            out.unit('{');
            Records run = first;
            for (int64_t k = 0; k < n; ++k) {
                Word* r = run.next();
                if (k > 0) out.separator();
                if (int rc = writeValue(out, View{r, r + 4}, level + 1)) return rc;
            }
            out.unit('}');
            if (int rc = endStatement(out)) return rc;
        } else if (n == 1 || large != nullptr) {
            Records one = first;
            Word* r = n == 1 ? one.next() : large;
            if (!s.target.appendElement(index + 1)) return kErrObjTooLarge;
            // A large element may still fit into a statement of its own, because the room here was
            // less than the whole budget. writeSliced measures it again and only then takes it
            // apart.
            const int rc = n == 1 ? writeWhole(out, s.target, View{r, r + 4}, level + 1)
                                  : writeSliced(s, View{r, r + 4}, level + 1);
            s.target.length = mark;
            if (rc != 0) return rc;
            // A large element was not counted in n above, so it is set to one for the index to
            // move on.
            n = 1;
        } else {
            break;
        }
        index += n;
    }
    // The target was created with `count` places. Fewer or more records than that mean the list
    // does not match its dims record, and the dump fails instead of leaving places unfilled.
    return index == count ? 0 : kErrWrongType;
}

// A struct's fields, each by its own statements, into "target = struct();".
int writeFieldsSliced(Slicer& s, const View& v, int64_t level) {
    Out& out = s.out;
    // Creates an empty struct first, then gives each field to writeSliced under "target.name", so
    // small fields take one statement and large ones several. A field without a readable name has
    // no place to be assigned to and gives kErrWrongType.
    writeTargetName(out, s.target);
    out.text("struct()");
    if (int rc = endStatement(out)) return rc;
    Records walk{v.data, v.d[1]};
    while (Word* r = walk.next()) {
        const char* name = nullptr;
        int64_t n = 0;
        if (r[3] == 0 || getNameText(out.ctx, r[3], &name, &n) != 0 || name == nullptr) {
            return kErrWrongType;
        }
        const int64_t mark = s.target.length;
        if (!s.target.appendField(name, n)) return kErrObjTooLarge;
        const int rc = writeSliced(s, View{r, r + 4}, level + 1);
        s.target.length = mark;
        if (rc != 0) return rc;
    }
    return 0;
}

// A struct array: its field names and its values in storage order (for
// each element its fields) are gathered in the two cells of
// "target = {cell(1,F), cell(1,N*F)};" and made into the struct array at
// the end, so that names and values may take any number of statements.
int writeStructArraySliced(Slicer& s, const View& v, int64_t level) {
    Out& out = s.out;
    EngineContext* ctx = out.ctx;
    int64_t sd = 0, elements = 0, fields = 0;
    const int64_t* sdims = nullptr;
    if (getListRecordDims(v.d, v.data, 0, &sd, &sdims, &elements, &fields)) return kErrWrongType;
    if (sd < 1 || sd > kMaxDims || fields < 0 || elements < 0) return kErrWrongType;
    // Checks that elements * fields, used below as a length, stays within int64.
    if (elements > 0 && fields > INT64_MAX / elements) return kErrWrongType;
    // The dims are copied: they lie in the value, which nothing moves while
    // it is written, but the copy keeps them beside the statements.
    int64_t dims[kMaxDims];
    std::memcpy(dims, sdims, size_t(sd) * sizeof(int64_t));
    Records walk{v.data, v.d[1]};
    walk.next();  // the dims record
    writeTargetName(out, s.target);
    out.text("{cell(1,");
    out.number(fields);
    out.text("),cell(1,");
    out.number(elements * fields);
    out.text(")}");
    if (int rc = endStatement(out)) return rc;
    const int64_t mark = s.target.length;
    if (!s.target.append("{1}", 3)) return kErrObjTooLarge;
    // The names of the first element's fields, in runs that fit a statement.
    Records names = walk;
    for (int64_t f = 0; f < fields;) {
        Records run = names;
        // Collects names until the budget is reached, but takes at least one per statement, so a
        // name longer than the whole budget still goes out and the loop advances. `run` keeps the
        // start of the group while `names` moves to its end.
        int64_t n = 0, units = kValueUnits;
        while (f + n < fields) {
            Records next = names;
            const Word* r = next.next();
            if (r == nullptr) return kErrWrongType;
            const int64_t e = kEntryUnits + fieldNameUnits(ctx, r[3]);
            if (n > 0 && units + e > s.budget) break;
            units += e;
            names = next;
            ++n;
        }
        writeSliceStart(out, s.target, f + 1, f + n);
        out.unit('{');
        for (int64_t k = 0; k < n; ++k) {
            const Word* r = run.next();
            if (k > 0) out.separator();
            writeFieldName(out, r[3]);
        }
        out.unit('}');
        if (int rc = endStatement(out)) return rc;
        f += n;
    }
    // Cuts the path back to the variable before the second cell is addressed; otherwise the values
    // would go to target{1}{2}.
    s.target.length = mark;
    if (!s.target.append("{2}", 3)) return kErrObjTooLarge;
    int rc = writeElements(s, walk, elements * fields, level);
    s.target.length = mark;
    if (rc != 0) return rc;
    // With 2 fields and 3 elements the values lie in target{2} as 6 entries, two per element.
    // Reshaped to [2,1,3] each page holds the fields of one element, cell2struct joins them with
    // the names in target{1}, and the outer reshape gives the array its dims. The statement reads
    // both cells and then replaces them.
    writeTargetName(out, s.target);
    out.text("reshape(cell2struct(reshape(");
    out.text(s.target.text, s.target.length);
    out.text("{2},[");
    out.number(fields);
    out.text(",1,");
    out.number(elements);
    out.text("]),");
    out.text(s.target.text, s.target.length);
    out.text("{1})");
    writeDims(out, sd, dims);
    return endStatement(out);
}

// The value at the target by statements that each compile on their own:
// an array of more than `slice` elements in slices, a container whose
// whole dump would take more than `budget` code units by its elements or
// fields (each again by this rule); anything else in one statement.
int writeSliced(Slicer& s, const View& v, int64_t level) {
    if (level > kMaxLevels) return kErrObjTooLarge;
    Out& out = s.out;
    ArrayInfo a{};
    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    if (typedArrayInfo(v, &a, &ndims, &dims, &count)) {
        // Arrays are split by their element count alone and not by the unit budget: up to `slice`
        // elements stay in one statement in their original shape.
        if (count <= s.slice) return writeWhole(out, s.target, v, level);
        return writeArraySlices(s, a, ndims, dims, count);
    }
    const Word* d = v.d;
    // Handles, inline functions and objects of library classes have no parts that can be assigned
    // one by one, so they are written whole whatever their size.
    if ((d[0] & kKindFlagMask) != kFlagList ||
        estimateUnits(out.ctx, v, s.budget, level) <= s.budget) {
        return writeWhole(out, s.target, v, level);
    }
    const Word kind = d[2];
    if (kind == kListCell) {
        int64_t cellDims = 0, cells = 0, fields = 0;
        const int64_t* cd = nullptr;
        if (getListRecordDims(d, v.data, 0, &cellDims, &cd, &cells, &fields)) return kErrWrongType;
        if (int rc = writeEmptyRow(out, s.target, nullptr, cells)) return rc;
        Records walk{v.data, d[1]};
        walk.next();  // the dims record
        if (int rc = writeElements(s, walk, cells, level)) return rc;
        return writeReshape(out, s.target, cellDims, cd);
    }
    if (kind == kListPlain || kind == kListSequence) {
        // A list keeps its kind only while it grows by "{}": it gets its
        // length from its last element first.
        int64_t n = 0;
        // The list is not empty here: an empty one costs 8 units, and the budget is at least 8, so
        // it was already written whole. Hence the assignment to element n below has a valid
        // position.
        Records all{v.data, d[1]};
        while (all.next() != nullptr) ++n;
        writeTargetName(out, s.target);
        out.text("{}");
        if (int rc = endStatement(out)) return rc;
        out.text(s.target.text, s.target.length);
        out.unit('{');
        out.number(n);
        out.text("} = []");
        if (int rc = endStatement(out)) return rc;
        return writeElements(s, Records{v.data, d[1]}, n, level);
    }
    if (kind == kListStruct) return writeFieldsSliced(s, v, level);
    if (kind == kListStructArray) return writeStructArraySliced(s, v, level);
    // An object of a user class: its fields, then its class.
    if (int rc = writeFieldsSliced(s, v, level)) return rc;
    // The fields were gathered in a plain struct under the target's name; this last statement
    // turns it into the object, so it has to follow all the field statements.
    writeTargetName(out, s.target);
    out.text("class(");
    out.text(s.target.text, s.target.length);
    out.text(", '");
    if (kind < 0 && kind >= out.ctx->namePoolSize) {
        const char* name = nullptr;
        int64_t n = 0;
        if (getNameText(out.ctx, kind, &name, &n) == 0 && name) out.text(name, n);
    }
    out.text("')");
    return endStatement(out);
}

}  // namespace

int dumpValueInSlices(EngineContext* ctx, int64_t fd, const char* name, int64_t nameLength,
                      int64_t digits, int64_t slice) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    if (fd < 0 || name == nullptr) return kErrIllegal;
    if (nameLength < 0) nameLength = int64_t(std::strlen(name));
    // A slice size below 1 asks for no splitting and gives the ordinary one-statement dump.
    if (slice < 1) return dumpValue(ctx, nullptr, 0, nullptr, fd, name, nameLength, 0, digits);
    Target target;
    if (!target.append(name, nameLength)) return kErrObjTooLarge;
    // Eight units per element, so a slice of 1000 gives a budget of 8000. For a slice too large to
    // multiply, half of the int64 range is taken, which leaves room for the limit + 1 answers of
    // estimateUnits.
    const int64_t budget = slice > INT64_MAX / kSliceBudgetUnits ? INT64_MAX / 2 : slice * kSliceBudgetUnits;
    Out out{ctx, fd, nullptr, 0, nullptr, false, digits};
    setFdBuffering(ctx, fd, 1);
    Slicer s{out, target, slice, budget};
    int rc = writeSliced(s, View{descriptorAt(ctx, 0), valueData(ctx, 0)}, 1);
    // Statements already sent stay written when a later one fails, and the value then remains on
    // the stack.
    rc = finish(out, rc);
    if (rc == 0) popValue(ctx);
    return rc;
}

namespace {

// Dumps the value at the top into a scratch area at the far end of the free
// data stack and replaces the arguments (the top `drop` values, the value
// included) by a char row of the text.
int dumpToCharRow(EngineContext* ctx, int64_t drop, const char* name, int64_t nameLength,
                  int64_t digits) {
    const int64_t freeWords = freeDataWords(ctx);
    // Only half of the free words serve as scratch, so that the finished row fits below it. With
    // 10000 free words the scratch has 5000 and the text may take (5000 - 12) * 4 = 19952 units;
    // the 12 words held back leave space for the row's own header.
    const int64_t half = freeWords / 2;
    if (half < 24) return kErrDataOverflow;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    uint16_t* scratch = reinterpret_cast<uint16_t*>(ctx->dataBase + ctx->dataCapacity - half);
    const int64_t capacity = (half - 12) * 4;
    int64_t length = 0;
    if (int rc = dumpValue(ctx, scratch, capacity, &length, -1, name, nameLength, 0, digits))
        return rc;
    // dumpValue has popped the value itself, so drop - 1 arguments remain. They go before the row
    // is pushed, which then takes their place; after a failed dump they are all still there.
    if (drop > 1) dropValues(ctx, 0, drop - 1);
    // The row lies below the scratch area: its end stays under the half.
    uint16_t* row = nullptr;
    if (int rc = pushCharRow(ctx, length, &row)) return rc;
    if (length > 0) std::memmove(row, scratch, size_t(length) * 2);
    return 0;
}

}  // namespace

int dumpTopValueToChars(EngineContext* ctx) { return dumpToCharRow(ctx, 1, nullptr, 0, kDumpExact); }

int dumpvarBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // Named arguments are taken out first, which lowers nargin, so that the rest can be counted by
    // position. The value is on top, the name below it and the fd below that. With an output the
    // text is returned as a char row and no fd is accepted.
    if (nargin < 0) return kErrIllegal;
    int64_t fd = kFdStdout;
    bool fdNamed = false;
    int64_t digits = kDumpExact;
    const int64_t fdId = ctx->internedNames[kNameFd];
    if (fdId != 0 && findNamedArg(ctx, nargin, fdId) >= 0) {
        if (nargout > 0) return kErrUnknownNamedArg;
        if (int rc = takeNamedIntegerArg(ctx, &nargin, fdId, 0, &fd)) return rc;
        fdNamed = true;
    }
    const int64_t precisionId = findName(ctx, "NPrec", 5);
    if (precisionId != 0 && findNamedArg(ctx, nargin, precisionId) >= 0) {
        int64_t p = 0;
        if (int rc = takeNamedIntegerArg(ctx, &nargin, precisionId, 0, &p)) return rc;
        if (p < 0) return kErrOutOfRangeArg;
        digits = p;
    }
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    // The fd can be given once: its position is open only when it was not named and no output is
    // wanted.
    const int64_t maxPositional = (nargout > 0 || fdNamed) ? 2 : 3;
    if (nargin > maxPositional) return kErrTooManyArgin;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin == 3) {
        int rc = getIntegerScalar(ctx, 2, 0, &fd);
        if (rc == kErrWrongType) return kErrWrongType47;
        if (rc != 0) return rc;
        if (fd < 0) return kErrBadFileID;
    }
    const char* name = nullptr;
    int64_t nameLength = 0;
    char nameBuffer[kMaxNameLength * 4 + 1];
    if (nargin >= 2) {
        if (int rc = getByteString(ctx, 1, nameBuffer, sizeof nameBuffer, &nameLength)) return rc;
        name = nameBuffer;
    }
    if (nargout > 0) return dumpToCharRow(ctx, nargin, name, nameLength, digits);
    // Checked before any text is written, and only on the path that writes to an fd.
    if (!fdAllowedHere(ctx, fd)) return kErrSecViolation;
    // The value goes to the top; the other arguments are dropped after it.
    int rc = 0;
    if (name == nullptr) {
        // Without a name the dump has no ";" and no line break.
        Out out{ctx, fd, nullptr, 0, nullptr, false, digits};
        setFdBuffering(ctx, fd, 1);
        rc = writeValue(out, View{descriptorAt(ctx, 0), valueData(ctx, 0)}, 1);
        rc = finish(out, rc);
        // Leaves the arguments on the stack after a failure, as the named path does through
        // dumpValue.
        if (rc != 0) return rc;
        popValue(ctx);
    } else {
        rc = dumpValue(ctx, nullptr, 0, nullptr, fd, name, nameLength, 0, digits);
        if (rc != 0) return rc;
    }
    // The value is already popped at this point, so the count covers just the name and the fd.
    if (nargin > 1) dropValues(ctx, 0, nargin - 1);
    return nargout < 0 ? pushVoid(ctx) : 0;
}

int dumpDeclaredVariable(EngineContext* ctx, int64_t slot, const char* name, int64_t nameLength,
                         char kind, int64_t digits) {
    if (nameLength < 0) nameLength = name ? int64_t(std::strlen(name)) : 0;
    // The declaration line for kinds 'g' and 'p' comes before the lookup, so it appears even for a
    // variable that has no value yet.
    if (kind == 'g' || kind == 'p') {
        writeToFd(ctx, kFdStderr, kind == 'g' ? "global " : "persistant ", -1);
        writeToFd(ctx, kFdStderr, name, nameLength);
        writeNewlineToFd(ctx, kFdStderr);
    }
    // Pushes the variable's value, which dumpValue pops on success; after a failure it is popped
    // below, so the stack depth is unchanged either way. An undefined variable is skipped and
    // counts as success.
    const int rc = getVariable(ctx, slot);
    if (rc == kErrUndefVar) return 0;
    if (rc != 0) return rc;
    const int written = dumpValue(ctx, nullptr, 0, nullptr, kFdStderr, name, nameLength, 0, digits);
    if (written != 0) popValue(ctx);
    return written;
}

int dumpFrameVariables(EngineContext* ctx, int64_t digits) {
    // Without a frame that has slots there is nothing to dump, and the answer is 0. Otherwise the
    // slots are visited in order, and the first failure ends the walk.
    const int64_t index = findSlotFrame(ctx);
    if (index < 0) return 0;
    const int64_t count = frameAt(ctx, index)[kFrameLocalCount];
    for (int64_t slot = 0; slot < count; ++slot) {
        const char* name = getLocalVariableName(ctx, slot);
        if (name == nullptr) break;
        int64_t length = 0;
        while (length < kMaxNameLength && name[length] != '\0') ++length;
        const Word* word = localSlotWord(ctx, slot);
        // A slot word below 1 holds no value. Unset slots and empty names are passed over, while a
        // missing name ends the whole loop above.
        if (word == nullptr || *word < 1 || length == 0) continue;
        char kind = 0;
        // A slot bound to a global or persistent variable points to a heap block that names its
        // owner's function entry. An owner with classId -1 makes it global, any other persistent;
        // without an entry the slot is skipped.
        if (isBindingRecord(ctx, *word)) {
            const Word* block = ctx->heapBase + *word;
            const FunctionEntry* entry = getFunctionEntry(ctx, block[4 + 2]);
            if (entry == nullptr) continue;
            kind = entry->classId == -1 ? 'g' : 'p';
        }
        // The copy has no terminating zero, since a name of kMaxNameLength bytes fills it, so the
        // length always goes along with it.
        char copy[kMaxNameLength];
        std::memcpy(copy, name, size_t(length));
        if (int rc = dumpDeclaredVariable(ctx, slot, copy, length, kind, digits)) return rc;
    }
    return 0;
}

}  // namespace zem
