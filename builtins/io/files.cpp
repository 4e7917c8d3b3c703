/*
 * Implements binary and line reads, binary writes, positioning, flushing and closing on fds, plus
 * conversions between values and bytes in memory. Binary operations share one path: the precision
 * text is looked up in a table, the size argument gives the shape, and bytes are copied and
 * reversed where the precision asks for it. Reads end in finishRead, writes start from valueBytes.
 * Device access goes through readFromFd, writeToFd, ioControlFd and closeFd. Arguments lie with
 * the last on top, and a line read that must wait keeps its state on the value stack until it is
 * called again.
 */
#include "builtins/io/files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "builtins/io/scan.h"
#include "compiler/opcodes.h"
#include "engine/errors.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

constexpr PrecisionRecord rec(const char* n, int64_t size, uint8_t u, uint8_t swap, uint8_t ch,
                              uint8_t fl) {
    PrecisionRecord r{};
    for (int i = 0; i < 15 && n[i] != '\0'; ++i) r.name[i] = n[i];
    r.size = size;
    r.isUnsigned = u;
    r.swap = swap;
    r.isChar = ch;
    r.isFloat = fl;
    return r;
}

// One group of twelve rows; S is the name's suffix and W the swap flag. Types of one byte get swap
// 0 in every group, since there is nothing to reverse.
#define ORV_PRECISIONS(S, W)                                                              \
    rec("int8" S, 1, 0, 0, 0, 0), rec("int16" S, 2, 0, W, 0, 0), rec("int32" S, 4, 0, W, 0, 0), \
        rec("int64" S, 8, 0, W, 0, 0), rec("uint8" S, 1, 1, 0, 0, 0),                     \
        rec("uint16" S, 2, 1, W, 0, 0), rec("uint32" S, 4, 1, W, 0, 0),                   \
        rec("uint64" S, 8, 1, W, 0, 0), rec("char" S, 1, 0, 0, 1, 0),                     \
        rec("uchar" S, 1, 1, 0, 1, 0), rec("single" S, 4, 0, W, 0, 1),                    \
        rec("double" S, 8, 0, W, 0, 1)

// Three groups of twelve rows and one zeroed record make 37. Plain and ";l" names keep the host's
// byte order, ";b" names reverse it. The empty name of the last record ends every scan, so it must
// stay last.
const PrecisionRecord kPrecisions[37] = {ORV_PRECISIONS("", 0), ORV_PRECISIONS(";l", 0),
                                         ORV_PRECISIONS(";b", 1), PrecisionRecord{}};
#undef ORV_PRECISIONS

// Measured with the leading star included. The longest names in the table have 8 characters, such
// as "uint64;b", so a valid text has at most 9.
constexpr int64_t kMaxPrecisionText = 11;

// An fd argument: a real scalar truncated toward zero (47 otherwise).
int fdArg(EngineContext* ctx, int64_t depth, int64_t* outFd) {
    double v = 0;
    if (getRealScalar(ctx, depth, &v) != 0) {
        // A non-char array of some other count than one gets its own error code; char values and
        // other types get the type error.
        int64_t count = 0;
        if (getDims(ctx, depth, nullptr, nullptr, &count) == 0 && count != 1 && !isChar(ctx, depth))
            return kErrNonScalarArg;
        return kErrWrongType47;
    }
    if (!std::isfinite(v)) return kErrWrongType47;
    const double t = std::trunc(v);
    // The bounds lie just inside the int64 range (about 9.22e18), which keeps the cast below
    // defined. Truncation turns 1.9 into 1 and -0.5 into 0.
    if (!(t > -9.2e18 && t < 9.2e18)) return kErrWrongType47;
    *outFd = int64_t(t);
    return 0;
}

// The void value a statement call leaves when it asked for no result.
int voidFor(EngineContext* ctx, int64_t nargout) { return nargout < 0 ? pushVoid(ctx) : 0; }

// The low bytes of a char argument.
int charArgBytes(EngineContext* ctx, int64_t depth, std::string* out) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, depth, &chars, &length) != 0) return kErrWrongType;
    out->resize(size_t(length));
    for (int64_t i = 0; i < length; ++i) {
        uint16_t c;
        std::memcpy(&c, chars + i, 2);
        (*out)[size_t(i)] = char(c & 0xFF);
    }
    return 0;
}

// Reverses the bytes of each element in place: 01 02 03 04 becomes 04 03 02 01 for size 4. Callers
// pass size 1 when no swap is wanted, which returns at once.
void swapElements(uint8_t* bytes, int64_t count, int64_t size) {
    if (size < 2) return;
    for (int64_t e = 0; e < count; ++e) {
        uint8_t* p = bytes + e * size;
        for (int64_t a = 0, b = size - 1; a < b; ++a, --b) {
            const uint8_t t = p[a];
            p[a] = p[b];
            p[b] = t;
        }
    }
}

// The defaults describe an unsigned byte without swapping and are what reads and writes use when
// no precision argument is given. With keep at 0, a read converts its result to floating point.
struct Precision {
    int64_t size = 1;
    uint8_t isUnsigned = 1;
    uint8_t swap = 0;
    uint8_t isChar = 0;
    uint8_t isFloat = 0;
    uint8_t keep = 0;
};

// Pushes the binary data as the precision's raw array (rows x columns,
// storage order = the bytes' order).
int pushRawArray(EngineContext* ctx, const Precision& p, int64_t rows, int64_t columns,
                 const uint8_t* bytes) {
    const int64_t dims[2] = {rows, columns};
    const int64_t n = rows * columns;
    void* data = nullptr;
    int rc = 0;
    // The class comes from isFloat and size alone; isChar plays no part here. So "char" without a
    // star is read as signed 8-bit integers, and the byte 0xFF counts as -1.
    if (p.isFloat && p.size == 8) {
        double* re = nullptr;
        rc = pushNewArray(ctx, 2, dims, &re, nullptr);
        data = re;
    } else if (p.isFloat) {
        float* re = nullptr;
        rc = pushNewSingleArray(ctx, 2, dims, &re, nullptr);
        data = re;
    } else {
        rc = pushIntegerArray(ctx, 2, dims, p.size, p.isUnsigned, &data);
    }
    if (rc != 0) return rc;
    if (n > 0 && data != nullptr) {
        std::memcpy(data, bytes, size_t(n * p.size));
        // Swapping happens in the new array after the copy, so the caller's bytes stay as they
        // were read.
        swapElements(static_cast<uint8_t*>(data), n, p.swap ? p.size : 1);
    }
    return 0;
}

// The final shape and class of fread/sread results, then the count.
int finishRead(EngineContext* ctx, const Precision& p, int64_t rows, int64_t columns,
               bool columnsGiven, const uint8_t* bytes, int64_t nargout) {
    const int64_t n = rows * columns;
    int rc = 0;
    if (p.keep && p.isChar) {
        // A char result; a row unless a column count was given.
        int64_t dims[2] = {rows, columns};
        // Without a column count, 5 bytes arrive as 5 rows of 1 column and are turned into a 1 x 5
        // row; no bytes give 0 x 0.
        if (!columnsGiven) {
            dims[0] = n == 0 ? 0 : 1;
            dims[1] = n;
        }
        uint16_t* chars = nullptr;
        rc = pushCharArray(ctx, 2, dims, &chars);
        if (rc != 0) return rc;
        // Row order of the result is the bytes' order.
        for (int64_t i = 0; i < n; ++i) {
            const uint16_t c = p.isUnsigned ? uint16_t(bytes[i])
                                            : uint16_t(uint8_t(bytes[i]));
            std::memcpy(chars + i, &c, 2);
        }
    } else {
        rc = pushRawArray(ctx, p, rows, columns, bytes);
        if (rc != 0) return rc;
        // Only a precision with a leading star keeps the class it names.
        if (!p.keep) {
            uint8_t converted = 0;
            rc = convertToFloat(ctx, 0, 0, &converted);
            if (rc != 0) return rc;
        }
    }
    // The count is in elements, not bytes or rows. It is pushed last and then rolled below the
    // data, because the first output has to be on top.
    if (nargout >= 2) {
        rc = pushRealScalar(ctx, double(n));
        if (rc != 0) return rc;
        rollValues(ctx, 2, 1);
    }
    return 0;
}

// The defaults mean one column and as many rows as the source yields. columnsGiven tells an
// explicit 1 from the default, which decides the shape of char results.
struct SizeRequest {
    int64_t rows = -1;  // -1: all rows
    int64_t columns = 1;
    bool columnsGiven = false;
};

// Row counts are kept up to 2^53 (every larger double is an integer too).
constexpr double kLargestRowCount = 9007199254740992.0;

// The size argument of fread/sread.
int readSizeArg(EngineContext* ctx, int64_t depth, SizeRequest* out) {
    int64_t r = 0, c = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, depth, &r, &c, &re, &im) != 0 || im != nullptr) return kErrWrongType;
    // An empty matrix has count 0 and leaves both defaults in place.
    const int64_t count = r * c;
    if (count > 2) return kErrBadSize;
    if (count >= 1) {
        const double n = re[0];
        if (std::isnan(n) || std::isinf(n)) {
            // NaN and plus infinity ask for all rows. The comparison is false for NaN, so only
            // minus infinity is refused.
            if (n < 0) return kErrBadSize;
            out->rows = -1;
        } else if (n < 0) {
            return kErrBadSize;
        } else {
            // A count beyond any source or memory asks for every row there
            // is: the reader limits it as it limits any count.
            out->rows = int64_t(std::floor(std::min(n, kLargestRowCount)));
        }
    }
    if (count == 2) {
        const double m = re[1];
        // Unlike the row count, the column count must be finite, as the width of a row has to be
        // known before reading. [Inf 4] reads all rows of 4 columns, and 2.7 columns become 2.
        if (!std::isfinite(m) || m < 0 || m > 9e15) return kErrBadSize;
        out->columns = int64_t(std::floor(m));
        out->columnsGiven = true;
    }
    return 0;
}

// The precision is parsed at depth 0 but not popped, so depths still count from the full nargin:
// the size is at depth 1 of three arguments and at depth 0 of two.
int readArgs(EngineContext* ctx, int64_t nargin, int64_t nargout, Precision* p, SizeRequest* s) {
    if (nargin > 3) return kErrTooManyArgin;
    if (nargout > 2) return kErrTooManyArgout;
    if (nargin >= 3) {
        int rc = parseBinaryPrecision(ctx, &p->size, &p->isUnsigned, &p->swap, &p->isChar,
                                      &p->isFloat, &p->keep);
        if (rc != 0) return rc;
    }
    if (nargin >= 2) {
        int rc = readSizeArg(ctx, nargin - 2, s);
        if (rc != 0) return rc;
    }
    return 0;
}

// Answers a request for zero rows or columns without any read. The count goes first so that the
// empty matrix ends on top.
int emptyRead(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    dropValues(ctx, 0, nargin);
    if (nargout >= 2) {
        if (int rc = pushRealScalar(ctx, 0)) return rc;
    }
    return pushEmptyMatrix(ctx);
}

// Reads one line straight into a buffer on the value stack, then turns that buffer into the
// result. The same routine runs again after a wait, and then finds its arguments one place deeper
// because the buffer lies above them.
int lineBuiltin(EngineContext* ctx, int64_t nargin, bool strip) {
    if (nargin < 1 || nargin > 2) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    // Called again after a wait: the marker on top holds the bytes read so
    // far, the line buffer lies below it and the arguments below that.
    Word already = 0;
    const bool resumed = getResumeMarker(ctx, 0, &already);
    if (resumed) popValue(ctx);
    const int64_t argDepth = resumed ? 1 : 0;
    int64_t fd = 0;
    if (int rc = fdArg(ctx, argDepth + nargin - 1, &fd)) return rc;
    int64_t maximum = -1;
    if (nargin == 2) {
        double m = 0;
        if (getRealScalar(ctx, argDepth, &m) != 0) return kErrWrongType47;
        // NaN and limits from 9e15 up mean no limit, zero and negative ones read nothing, and
        // fractions are cut off.
        if (!std::isnan(m)) maximum = m <= 0 ? 0 : (m >= 9e15 ? -1 : int64_t(m));
    }
    uint8_t* bytes = nullptr;
    int64_t capacity = 0;
    if (resumed) {
        uint16_t* chars = nullptr;
        if (getWideString(ctx, 0, &chars, &capacity) != 0) return kErrIllegal;
        bytes = reinterpret_cast<uint8_t*>(chars);
    } else {
        // The line buffer: half of the free data room, as a char row.
        int64_t length = -2;
        if (int rc = pushByteBuffer(ctx, &length, &bytes)) return rc;
        // Each byte read will later be widened to a 16-bit unit in the same room, so only half the
        // bytes may be filled: a buffer of 1000 bytes takes a line of 500.
        capacity = length / 2;
        already = 0;
    }
    // The limit covers the whole line, including bytes that came in before a wait.
    if (maximum >= 0 && maximum < capacity) capacity = maximum;
    if (already < 0 || already > capacity) already = 0;
    int64_t got = 0;
    int rc = 0;
    // With the limit reached or the buffer full no read is made, and what is there becomes the
    // result.
    if (capacity > already) {
        rc = readFromFd(ctx, fd, reinterpret_cast<char*>(bytes) + already, capacity - already, 1,
                        &got);
    }
    if (got < 0) got = 0;
    if (got > capacity - already) got = capacity - already;
    // The end of the file is no error here: the bytes read so far are returned, or an empty text
    // if there are none.
    if (rc == kErrEof) rc = 0;
    // Buffer and arguments stay on the stack under a marker with the new total, so that the
    // repeated call appends: 10 bytes from before and 5 new ones give a marker of 15. Dropping
    // anything here would break the resumed call.
    if (rc == 502) {
        if (int prc = pushResumeMarker(ctx, already + got)) {
            popValue(ctx);
            return prc;
        }
        return rc;
    }
    if (rc != 0) {
        popValue(ctx);
        return rc;
    }
    int64_t total = already + got;
    if (strip && total > 0 && bytes[total - 1] == '\n') --total;
    // The buffer on top becomes the result in place. The arguments lie below it, hence the drop
    // from depth 1.
    widenTopToChars(ctx, total);
    dropValues(ctx, 1, nargin);
    return 0;
}

int copyToFloatBytes(EngineContext* ctx, const Precision& p, std::vector<uint8_t>* out,
                     int64_t* outCount) {
    uint8_t converted = 0;
    // The target class follows the precision's size: 4 asks for single, 8 for double. The stack
    // value is replaced, and the getter chosen below has to match that class.
    if (convertToFloat(ctx, 0, p.size == 4 ? 1 : 0, &converted) != 0) return kErrWrongType;
    int64_t count = 0;
    if (p.size == 8) {
        double* re = nullptr;
        double* im = nullptr;
        if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != 0) return kErrWrongType;
        out->resize(size_t(count) * 8);
        if (count > 0) std::memcpy(out->data(), re, size_t(count) * 8);
    } else {
        float* re = nullptr;
        float* im = nullptr;
        if (getSingleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != 0) return kErrWrongType;
        out->resize(size_t(count) * 4);
        if (count > 0) std::memcpy(out->data(), re, size_t(count) * 4);
    }
    *outCount = count;
    return 0;
}

// Converts the value on top to the bytes of the precision (the value is
// replaced by its converted form).
int valueBytes(EngineContext* ctx, const Precision& p, std::vector<uint8_t>* out,
               int64_t* outCount) {
    int rc = 0;
    if (p.isFloat) {
        rc = copyToFloatBytes(ctx, p, out, outCount);
    } else {
        if (convertToInteger(ctx, 0, p.size, p.isUnsigned, 0) != 0) return kErrWrongType;
        int64_t count = 0;
        int64_t width = 0;
        uint8_t u = 0;
        void* data = nullptr;
        if (getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, &u, &data) != 0)
            return kErrWrongType;
        // The copy below is sized by the width found, and swapElements later steps by p.size, so
        // the two must agree.
        if (width != p.size) return kErrWrongType;
        out->resize(size_t(count * width));
        if (count > 0) std::memcpy(out->data(), data, size_t(count * width));
        *outCount = count;
    }
    if (rc != 0) return rc;
    // Bytes are reversed in the copy only; the converted value on the stack keeps the host's
    // order.
    swapElements(out->data(), *outCount, p.swap ? p.size : 1);
    return 0;
}

// first is the number of arguments before the value: 1 for fwrite, which has an fd, and 0 for
// swrite and bwrite. A precision argument is popped after parsing, so that the value is on top for
// valueBytes. No keep pointer is passed, so a leading star is not stripped and the text is refused
// as unknown.
int writeArgs(EngineContext* ctx, int64_t nargin, int64_t first, Precision* p) {
    if (nargin == first + 2) {
        if (int rc = parseBinaryPrecision(ctx, &p->size, &p->isUnsigned, &p->swap, &p->isChar,
                                          &p->isFloat, nullptr))
            return rc;
        popValue(ctx);
    } else if (nargin != first + 1) {
        return nargin > first + 2 ? kErrTooManyArgin : kErrTooFewArgin;
    }
    return 0;
}

int seekTo(EngineContext* ctx, int64_t fd, int64_t request, int64_t offset) {
    return ioControlFd(ctx, fd, request, offset, nullptr, nullptr);
}

// Inline-op adapters.
#define ORV_OP(name, fn) \
    int name(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) { return fn(ctx, nargin, nargout); }
ORV_OP(fgetlOp, fgetlBuiltin)
ORV_OP(fgetsOp, fgetsBuiltin)
ORV_OP(freadOp, freadBuiltin)
ORV_OP(sreadOp, sreadBuiltin)
ORV_OP(fwriteOp, fwriteBuiltin)
ORV_OP(swriteOp, swriteBuiltin)
ORV_OP(bwriteOp, bwriteBuiltin)
ORV_OP(fcloseOp, fcloseBuiltin)
ORV_OP(fflushOp, fflushBuiltin)
ORV_OP(fseekOp, fseekBuiltin)
ORV_OP(frewindOp, frewindBuiltin)
ORV_OP(ftellOp, ftellBuiltin)
ORV_OP(feofOp, feofBuiltin)
ORV_OP(clcOp, clcBuiltin)
ORV_OP(sscanfOp, sscanfBuiltin)
ORV_OP(fscanfOp, fscanfBuiltin)
#undef ORV_OP

const InlineOpEntry kEntries[] = {
    {kOpSscanf, sscanfOp}, {kOpFscanf, fscanfOp}, {kOpFgetl, fgetlOp},   {kOpFgets, fgetsOp},
    {kOpFread, freadOp},   {kOpSread, sreadOp},   {kOpFwrite, fwriteOp}, {kOpSwrite, swriteOp},
    {kOpBwrite, bwriteOp}, {kOpFclose, fcloseOp}, {kOpFflush, fflushOp}, {kOpFseek, fseekOp},
    {kOpFrewind, frewindOp}, {kOpFtell, ftellOp}, {kOpFeof, feofOp},     {kOpClc, clcOp},
};

}  // namespace

// The table has no separate count; a walk ends at the record with an empty name.
const PrecisionRecord* precisionTable() { return kPrecisions; }

// Looks up the precision text on top of the stack and leaves it there; popping is up to the
// caller. Every output may be null. "*int16;b" gives size 2, signed, swap 1 and keep 1.
int parseBinaryPrecision(EngineContext* ctx, int64_t* outSize, uint8_t* outUnsigned,
                         uint8_t* outSwap, uint8_t* outChar, uint8_t* outFloat,
                         uint8_t* outKeepClass) {
    std::string text;
    if (!isChar(ctx, 0) || charArgBytes(ctx, 0, &text) != 0) return kErrWrongType;
    if (int64_t(text.size()) > kMaxPrecisionText) return kErrObjTooLarge;
    if (outKeepClass) {
        *outKeepClass = 0;
        if (!text.empty() && text[0] == '*') {
            *outKeepClass = 1;
            text.erase(0, 1);
        }
    }
    // The match is exact, including case and suffix. An empty text, or a star alone, finds nothing
    // because the loop ends before comparing the empty name.
    for (const PrecisionRecord* r = kPrecisions; r->name[0] != '\0'; ++r) {
        if (text == r->name) {
            if (outSize) *outSize = r->size;
            if (outUnsigned) *outUnsigned = r->isUnsigned;
            if (outSwap) *outSwap = r->swap;
            if (outChar) *outChar = r->isChar;
            if (outFloat) *outFloat = r->isFloat;
            return 0;
        }
    }
    return kErrUnknownOpt;
}

// Builds a line from chunks until a line feed, the limit, the end of the file or an empty read; a
// negative maximum sets no limit. The end of the file answers 0, so a caller recognises it by an
// empty out. On other codes, the wait code included, out holds what was read before.
int readLineBytes(EngineContext* ctx, int64_t fd, int64_t maximum, std::string* out) {
    out->clear();
    char chunk[4096];
    for (;;) {
        int64_t want = int64_t(sizeof chunk);
        // The last chunk shrinks to what the limit leaves: with a maximum of 5000 and a long line,
        // the reads ask for 4096 and then 904 bytes.
        if (maximum >= 0 && maximum - int64_t(out->size()) < want) want = maximum - int64_t(out->size());
        if (want <= 0) return 0;
        int64_t got = 0;
        const int rc = readFromFd(ctx, fd, chunk, want, 1, &got);
        if (got < 0) got = 0;
        if (got > want) got = want;
        out->append(chunk, size_t(got));
        if (rc == kErrEof) return 0;
        if (rc != 0) return rc;
        // A read that delivers nothing ends the loop, which would otherwise spin on an fd with no
        // data.
        if (got == 0 || (!out->empty() && out->back() == '\n')) return 0;
    }
}

int fgetlBuiltin(EngineContext* ctx, int64_t nargin, int64_t) { return lineBuiltin(ctx, nargin, true); }
int fgetsBuiltin(EngineContext* ctx, int64_t nargin, int64_t) { return lineBuiltin(ctx, nargin, false); }

int sreadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    // A statement call still leaves its value, so it counts as asking for one result.
    if (nargout < 0) nargout = 1;
    if (nargin < 1) return kErrTooFewArgin;
    Precision p;
    SizeRequest s;
    if (int rc = readArgs(ctx, nargin, nargout, &p, &s)) return rc;
    if (s.rows == 0 || s.columns == 0) return emptyRead(ctx, nargin, nargout);
    std::vector<uint8_t> source;
    const int64_t at = nargin - 1;
    if (isChar(ctx, at)) {
        std::string bytes;
        charArgBytes(ctx, at, &bytes);
        // The source is copied because the arguments are dropped before finishRead pushes the
        // result.
        source.assign(bytes.begin(), bytes.end());
    } else {
        int64_t count = 0, width = 0;
        uint8_t u = 0;
        void* data = nullptr;
        // Besides text, only integer arrays with one-byte elements can serve as a source.
        if (getIntegerArray(ctx, at, nullptr, nullptr, &count, &width, &u, &data) != 0 || width != 1)
            return kErrWrongType;
        source.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
    }
    // readSizeArg limits columns to 9e15, so this product stays within int64 even at 8 bytes an
    // element, before the stricter test below.
    const int64_t rowBytes = s.columns * p.size;
    if (s.columns > int64_t(1) << 40) return kErrDataOverflow;
    // Only full rows count: 10 bytes read as 2 columns of int16 give 2 rows, and the last 2 bytes
    // are left out.
    int64_t rows = int64_t(source.size()) / rowBytes;
    if (s.rows >= 0 && s.rows < rows) rows = s.rows;
    dropValues(ctx, 0, nargin);
    return finishRead(ctx, p, rows, s.columns, s.columnsGiven, source.data(), nargout);
}

// Gathers the bytes in a vector first and builds the array afterwards, since the number of rows is
// known only when reading ends. The free data room sets the upper limit of what is read.
int freadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargout < 0) nargout = 1;
    if (nargin < 1) return kErrTooFewArgin;
    Precision p;
    SizeRequest s;
    if (int rc = readArgs(ctx, nargin, nargout, &p, &s)) return rc;
    int64_t fd = 0;
    if (int rc = fdArg(ctx, nargin - 1, &fd)) return rc;
    // A zero size returns before the fd is touched, though the fd argument must still be valid.
    if (s.rows == 0 || s.columns == 0) return emptyRead(ctx, nargin, nargout);
    dropValues(ctx, 0, nargin);
    ioControlFd(ctx, fd, kIoBinaryRead, 0, nullptr, nullptr);
    int64_t room = 0;
    Word* free = nullptr;
    if (getFreeDataSpace(ctx, &room, &free) != 0) room = 0;
    room -= 256;  // the result's header
    const int64_t rowBytes = s.columns * p.size;
    if (s.columns > int64_t(1) << 40) return kErrDataOverflow;
    int64_t want = room;
    if (s.rows >= 0) {
        // Dividing the room instead of multiplying the rows avoids overflow for huge counts. With
        // room for 1000 bytes and rows of 8, 125 rows pass and 126 are refused before anything is
        // read.
        if (s.rows > room / rowBytes) return kErrDataOverflow;
        want = s.rows * rowBytes;
    }
    std::vector<uint8_t> bytes;
    bool ended = false;
    while (int64_t(bytes.size()) < want) {
        const int64_t chunk = want - int64_t(bytes.size()) < 65536 ? want - int64_t(bytes.size()) : 65536;
        const size_t at = bytes.size();
        // The vector grows by the whole chunk, is filled in place and is then cut back to what
        // arrived, so its size is the number of valid bytes at each turn.
        bytes.resize(at + size_t(chunk));
        int64_t got = 0;
        const int rc = readFromFd(ctx, fd, reinterpret_cast<char*>(bytes.data() + at), chunk, 0, &got);
        if (got < 0) got = 0;
        if (got > chunk) got = chunk;
        bytes.resize(at + size_t(got));
        // The end of the file is an error only when nothing was read; otherwise the bytes gathered
        // form the result.
        if (rc == kErrEof) {
            if (bytes.empty()) return kErrEof;
            ended = true;
            break;
        }
        // Unlike a line read, a binary read does not wait: it ends with the bytes already there,
        // possibly none.
        if (rc == 502) break;
        if (rc != 0) return rc;
        if (got == 0) break;
    }
    // A read of all rows that fills the room without meeting the end of the file may have more
    // data to come, so it fails rather than return a part. A room of zero or less also ends here.
    if (!ended && s.rows < 0 && int64_t(bytes.size()) >= want) return kErrDataOverflow;
    const int64_t rows = int64_t(bytes.size()) / rowBytes;
    return finishRead(ctx, p, rows, s.columns, s.columnsGiven, bytes.data(), nargout);
}

int fwriteBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    Precision p;
    if (int rc = writeArgs(ctx, nargin, 1, &p)) return rc;
    std::vector<uint8_t> bytes;
    int64_t count = 0;
    if (int rc = valueBytes(ctx, p, &bytes, &count)) return rc;
    int64_t fd = 0;
    if (int rc = fdArg(ctx, 1, &fd)) return rc;
    if (int rc = writeToFd(ctx, fd, reinterpret_cast<const char*>(bytes.data()), int64_t(bytes.size())))
        return rc;
    // The arguments are dropped only after the write succeeded. A call with nargout 0 leaves
    // nothing, any other leaves the number of elements, not bytes.
    dropValues(ctx, 0, 2);
    if (nargout == 0) return 0;
    return pushRealScalar(ctx, double(count));
}

// Returns the bytes as text, one 16-bit unit per byte. On a little-endian host, 258 with "int16;b"
// gives the units 1 and 2.
int swriteBuiltin(EngineContext* ctx, int64_t nargin, int64_t) {
    Precision p;
    if (int rc = writeArgs(ctx, nargin, 0, &p)) return rc;
    std::vector<uint8_t> bytes;
    int64_t count = 0;
    if (int rc = valueBytes(ctx, p, &bytes, &count)) return rc;
    popValue(ctx);
    uint16_t* chars = nullptr;
    if (int rc = pushCharRow(ctx, int64_t(bytes.size()), &chars)) return rc;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint16_t c = bytes[i];
        std::memcpy(chars + i, &c, 2);
    }
    return 0;
}

// Same conversion as swriteBuiltin, but the result is a row of unsigned 8-bit integers, 0 x 0 when
// there are no bytes.
int bwriteBuiltin(EngineContext* ctx, int64_t nargin, int64_t) {
    Precision p;
    if (int rc = writeArgs(ctx, nargin, 0, &p)) return rc;
    std::vector<uint8_t> bytes;
    int64_t count = 0;
    if (int rc = valueBytes(ctx, p, &bytes, &count)) return rc;
    popValue(ctx);
    const int64_t n = int64_t(bytes.size());
    const int64_t dims[2] = {n == 0 ? 0 : 1, n};
    void* data = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, dims, 1, 1, &data)) return rc;
    if (n > 0) std::memcpy(data, bytes.data(), size_t(n));
    return 0;
}

int fcloseBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    // "all" is the only text accepted and becomes fd -1, which asks each hook to close all its
    // fds. A numeric -1 has the same effect.
    if (isChar(ctx, 0)) {
        std::string text;
        charArgBytes(ctx, 0, &text);
        if (text != "all") return kErrUnknownOpt;
        fd = -1;
    } else if (getIntegerScalar(ctx, 0, 0, &fd) != 0) {
        return kErrWrongType47;
    }
    if (int rc = closeFd(ctx, fd)) return rc;
    popValue(ctx);
    return voidFor(ctx, nargout);
}

int fflushBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
    // An fd that no control hook owns answers 302, which is passed on as the call's error.
    if (int rc = ioControlFd(ctx, fd, kIoFlush, 0, nullptr, nullptr)) return rc;
    popValue(ctx);
    return voidFor(ctx, nargout);
}

int fseekBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 1 || nargin > 3) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t request = kIoSeekStart;
    if (nargin == 3) {
        std::string origin;
        if (!isChar(ctx, 0) || charArgBytes(ctx, 0, &origin) != 0) return kErrWrongType;
        if (origin.empty()) return kErrUnknownOpt;
        // Only the first letter of the origin counts. Without an origin the offset is taken from
        // the start, and without an offset it is 0.
        switch (origin[0]) {
            case 'b': request = kIoSeekStart; break;
            case 'c': request = kIoSeekCurrent; break;
            case 'e': request = kIoSeekEnd; break;
            default: return kErrUnknownOpt;
        }
    }
    int64_t offset = 0;
    if (nargin >= 2) {
        // The offset is second of two or three arguments, so its depth is 0 or 1, just as nargin -
        // 2 gives.
        if (int rc = getIntegerScalar(ctx, nargin - 2, 0, &offset)) return rc;
    }
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, nargin - 1, 0, &fd)) return rc;
    const int rc = seekTo(ctx, fd, request, offset);
    // An I/O error is turned into the result -1 instead of stopping the program; any other code,
    // such as 302 for an fd nobody owns, is raised.
    if (rc != 0 && rc != kErrIoErr) return rc;
    dropValues(ctx, 0, nargin);
    if (nargout > 0) return pushRealScalar(ctx, rc == 0 ? 0.0 : -1.0);
    return voidFor(ctx, nargout);
}

int frewindBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
    const int rc = seekTo(ctx, fd, kIoSeekStart, 0);
    // An I/O error does not stop the program here either.
    if (rc != 0 && rc != kErrIoErr) return rc;
    popValue(ctx);
    return voidFor(ctx, nargout);
}

int ftellBuiltin(EngineContext* ctx, int64_t nargin, int64_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
    int64_t position = 0;
    // As with fseek, an I/O error yields -1 in place of the position.
    const int rc = ioControlFd(ctx, fd, kIoTell, 0, &position, nullptr);
    if (rc != 0 && rc != kErrIoErr) return rc;
    popValue(ctx);
    return pushRealScalar(ctx, rc == 0 ? double(position) : -1.0);
}

int feofBuiltin(EngineContext* ctx, int64_t nargin, int64_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
    uint8_t flag = 0;
    // The flag is meaningful only when the answer is 0, so any error returns before it is used.
    if (int rc = ioControlFd(ctx, fd, kIoEndOfFile, 0, nullptr, &flag)) return rc;
    popValue(ctx);
    return pushLogicalScalar(ctx, flag ? 1 : 0);
}

int clcBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin > 1) return kErrTooManyArgin;
    // Without an argument the window behind standard output is cleared.
    int64_t fd = kFdStdout;
    if (nargin == 1) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
    }
    if (int rc = ioControlFd(ctx, fd, kIoClear, 0, nullptr, nullptr)) return rc;
    dropValues(ctx, 0, nargin);
    return voidFor(ctx, nargout);
}

int fionreadBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
    int64_t available = 0;
    int rc = ioControlFd(ctx, fd, kIoAvailable, 0, &available, nullptr);
    // On this answer the amount is measured by seeking: note the position, go to the end, note
    // that, and go back. At position 100 of 250 bytes this gives 150. The final seek is essential,
    // or the next read would start at the end.
    if (rc == 1000) {
        int64_t p = 0, e = 0;
        rc = ioControlFd(ctx, fd, kIoTell, 0, &p, nullptr);
        if (rc == 0) rc = seekTo(ctx, fd, kIoSeekEnd, 0);
        if (rc == 0) rc = ioControlFd(ctx, fd, kIoTell, 0, &e, nullptr);
        if (rc == 0) rc = seekTo(ctx, fd, kIoSeekStart, p);
        available = e - p;
    }
    if (rc != 0 && rc != kErrIoErr) return rc;
    popValue(ctx);
    return pushRealScalar(ctx, rc == 0 ? double(available) : -1.0);
}

// Registers the opcode routines of kEntries. fionreadBuiltin is not among them; it has the
// signature with a data word instead.
void installFileBuiltins() {
    installInlineOps(kEntries, int64_t(sizeof kEntries / sizeof kEntries[0]));
}

}  // namespace zem
