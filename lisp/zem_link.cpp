// The ZEM link of the Lisp interpreter: the builtins `lisp` and `lisp_repl`,
// the host page (zem-feval, exit), the output line buffer and the round trip
// of a zem-feval call through the engine.
//
// The interpreter's block comes from the process heap and lives until
// `lisp` is given a number. A zem-feval call suspends the evaluation (its
// frames are cells in the block), leaves the unread text waiting on the data
// stack, lets the engine call the ZEM function and resumes when `lisp` is
// entered again with the result.

#include "lisp/zem_link.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "engine/calls.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "lisp/builtin_util.h"

namespace zem {

namespace {

constexpr size_t kDefaultLispBytes = size_t{1} << 20;
// Cell indexes, side-heap indexes and symbol offsets are 32-bit words: the
// symbol area (an eighth of the block) must stay below 2^31 bytes.
constexpr double kLargestLispBytes = 17179869176.0;  // 2^34 - 8
constexpr int kLineBufferSize = 64;

struct LispGlobal {
    uint8_t* block = nullptr;
    LispState state;
    bool started = false;
    bool exitFlag = false;
    int32_t pending = -1;  // value cell of the zem-feval call waiting for the host
    char line[kLineBufferSize];
    int lineFill = 0;
    bool capturing = false;
    std::string capture;
};

// Built on first use: the state's symbol look-up table alone fills several
// pages, which a program that never runs Lisp should not touch at start-up.
LispGlobal& lispGlobal() {
    static LispGlobal global;
    return global;
}

EngineContext* engineOf(void* data) { return static_cast<EngineContext*>(data); }

void flushLine(EngineContext* ctx) {
    if (lispGlobal().lineFill > 0) writeToFd(ctx, kFdStdout, lispGlobal().line, lispGlobal().lineFill);
    lispGlobal().lineFill = 0;
}

// The output callback: lines gather in a 64-byte buffer.
void writeLispOutput(const char* bytes, size_t n, void* data) {
    EngineContext* ctx = engineOf(data);
    if (lispGlobal().lineFill > 0 && lispGlobal().lineFill + n > kLineBufferSize) flushLine(ctx);
    if (n > kLineBufferSize) {
        writeToFd(ctx, kFdStdout, bytes, int64_t(n));
        return;
    }
    std::memcpy(lispGlobal().line + lispGlobal().lineFill, bytes, n);
    lispGlobal().lineFill += int(n);
    if (std::memchr(bytes, '\r', n) != nullptr) flushLine(ctx);
}

void writeLispCapture(const char* bytes, size_t n, void*) { lispGlobal().capture.append(bytes, n); }

void useEngineOutput(EngineContext* ctx) {
    LispState& s = lispGlobal().state;
    s.outputData = ctx;
    s.newlineMode = 1;
    s.output = lispGlobal().capturing ? writeLispCapture : writeLispOutput;
}

bool pollLispAbort(void* data) { return pollAbort(engineOf(data)) != 0; }

// --- the host page ---

int zemFevalBuiltin(LispState& s, int32_t, int32_t r, int64_t) {
    int st = checkLispArgs(s, r, "(t*)", nullptr, 0, nullptr, "zem-feval");
    if (st) return st;
    lispGlobal().pending = r;
    return kLispHostRequest;
}

int exitBuiltin(LispState& s, int32_t, int32_t r, int64_t) {
    int st = checkLispArgs(s, r, "()", nullptr, 0, nullptr, "exit");
    if (st) return st;
    lispGlobal().exitFlag = true;
    lispGlobal().pending = -1;
    lispb::setNil(s, r);
    return kLispHostRequest;
}

const LispBuiltinRecord kHostPage[] = {
    {zemFevalBuiltin, 0, 0, "zem-feval"},
    {exitBuiltin, 0, 0, "exit"},
    {nullptr, 0, 0, nullptr},
};

int raiseLisp(EngineContext* ctx, const char* id, const char* message) {
    return raiseErrorById(ctx, id, -1, message, -1);
}

void stopLisp() {
    std::free(lispGlobal().block);
    lispGlobal().block = nullptr;
    lispGlobal().started = false;
    lispGlobal().pending = -1;
    lispGlobal().state = LispState{};
}

// Allocates and sets up an interpreter of n bytes with the host page.
int initLisp(EngineContext* ctx, size_t n) {
    uint8_t* block = static_cast<uint8_t*>(std::malloc(n < 1 ? 1 : n));
    if (block == nullptr) return raiseError(ctx, kErrOutOfMem);
    LispState& s = lispGlobal().state;
    int st = setupLispMemory(s, block, n, lispMainBuiltinPage());
    if (st == 0 && s.pageCount < 8) {
        int page = s.pageCount++;
        s.pages[page] = kHostPage;
        s.pageDefaultSubCode[page] = 0;
        st = bindBuiltinPage(s, page);
    }
    if (st != 0) {
        std::free(block);
        lispGlobal().state = LispState{};
        return raiseLisp(ctx, "GHV:init", "Cannot initialize Halvorn Lisp");
    }
    lispGlobal().block = block;
    lispGlobal().pending = -1;
    return 0;
}

int loadLisp(EngineContext* ctx, size_t n, bool withPrelude) {
    if (int rc = initLisp(ctx, n)) return rc;
    if (withPrelude && loadLispPrelude(lispGlobal().state) != 0) {
        stopLisp();
        return raiseLisp(ctx, "GHV:init", "Cannot load standard Lisp definitions");
    }
    lispGlobal().started = true;
    lispGlobal().capturing = false;
    useEngineOutput(ctx);
    return 0;
}

// Starts the interpreter with the prelude when it is not running, telling
// so on fd 2.
int startOnDemand(EngineContext* ctx) {
    if (lispGlobal().started) return 0;
    writeToFd(ctx, kFdStderr, "Launching Halvorn Lisp ", -1);
    int rc = loadLisp(ctx, kDefaultLispBytes, true);
    writeToFd(ctx, kFdStderr, rc == 0 ? "done" : "failed", -1);
    writeNewlineToFd(ctx, kFdStderr);
    return rc;
}

// Copies the char array at depth 0 as bytes (the low byte of each char).
int textArg(EngineContext* ctx, std::string* out) {
    uint16_t* chars = nullptr;
    int64_t n = 0;
    if (int rc = getWideString(ctx, 0, &chars, &n)) return rc;
    out->resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) (*out)[size_t(i)] = char(chars[i] & 0xFF);
    return 0;
}

// Pushes one zem-feval argument (the car of cell c).
int pushFevalArgument(EngineContext* ctx, int32_t c) {
    LispState& s = lispGlobal().state;
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    if (k == kLispInteger) return pushRealScalar(ctx, double(w));
    if (lispb::isFloatValue(s, k, w)) return pushRealScalar(ctx, s.floatValue(w));
    if (k == kLispChar) {
        char b = char(w & 0xFF);
        return pushCString(ctx, 1, &b);
    }
    if (lispb::isTextString(s, k, w))
        return pushCString(ctx, lispStringActiveLength(s, w),
                           reinterpret_cast<const char*>(s.heapBytes(int64_t{w} + kStrBytes)));
    if (k == kLispSymbol) return pushCString(ctx, s.symbolLength(w), s.symbolName(w));
    if (k == kLispCell && w == kLispNil) return pushCString(ctx, 3, "nil");
    if (k == kLispArray) {
        int32_t rank = s.heapWord(int64_t{w} + kArrRank);
        if (rank > 16) return raiseError(ctx, kErrBadDim);
        int64_t size = s.heapWord(int64_t{w} + kArrSize);
        int64_t lispDims[16];
        for (int32_t i = 0; i < rank; ++i) lispDims[i] = s.heapWord(int64_t{w} + kArrDims + i);
        int64_t first = int64_t{w} + kArrDims + rank;
        for (int64_t e = 0; e < size; ++e) {
            int32_t box = s.heapWord(first + e);
            if (box < 0 || !lispb::isNumber(s, s.kind(box, 0), s.car(box)))
                return raiseLisp(ctx, "GHV:badType", "Bad array type for zem-feval");
        }
        // A vector arrives as a row; rank 0 as a scalar.
        int64_t dims[16];
        int64_t ndims = rank;
        if (rank == 0) {
            dims[0] = dims[1] = 1;
            ndims = 2;
        } else if (rank == 1) {
            dims[0] = 1;
            dims[1] = lispDims[0];
            ndims = 2;
        } else {
            for (int32_t i = 0; i < rank; ++i) dims[i] = lispDims[i];
        }
        double* re = nullptr;
        if (int rc = pushNewArray(ctx, ndims, dims, &re, nullptr)) return rc;
        // Lisp and ZEM arrays both keep their elements in row-major order.
        for (int64_t e = 0; e < size; ++e) {
            int32_t box = s.heapWord(first + e);
            re[e] = lispb::numberValue(s, s.kind(box, 0), s.car(box));
        }
        return 0;
    }
    return raiseLisp(ctx, "GHV:badType", "Bad type for zem-feval");
}

// After the text: results, or the scheduling of a zem-feval call.
int finishText(EngineContext* ctx, int status, const std::string& text, int64_t position, int64_t nargout) {
    LispState& s = lispGlobal().state;
    if (status == kLispHostRequest && lispGlobal().pending >= 0) {
        int32_t pending = lispGlobal().pending;
        flushLine(ctx);
        // The unread text waits on the data stack.
        int64_t from = position < 0 ? 0 : (position > int64_t(text.size()) ? int64_t(text.size()) : position);
        if (int rc = pushCString(ctx, int64_t(text.size()) - from, text.data() + from)) return rc;
        int32_t args = pending;
        int64_t count = 0;
        int rc = 0;
        for (int32_t c = s.car(args); c != kLispNil; c = s.cdr(c)) {
            if ((rc = pushFevalArgument(ctx, c)) != 0) break;
            ++count;
        }
        if (rc != 0) {
            // Nothing is called: the pushed values and the waiting text go.
            dropValues(ctx, 0, count + 1);
            lispGlobal().pending = -1;
            lispGlobal().capturing = false;
            useEngineOutput(ctx);
            return rc;
        }
        return scheduleFunctionCall(ctx, count - 1, count - 1, 1, 1);
    }
    // A normal end, a reported error, or exit: the text ends here.
    lispGlobal().pending = -1;
    flushLine(ctx);
    if (lispGlobal().capturing) {
        lispGlobal().capturing = false;
        useEngineOutput(ctx);
        std::string out;
        out.swap(lispGlobal().capture);
        return pushCString(ctx, int64_t(out.size()), out.data());
    }
    return nargout < 0 ? pushVoid(ctx) : 0;
}

// The ZEM result on top becomes the value of the waiting zem-feval call.
int convertResult(EngineContext* ctx) {
    LispState& s = lispGlobal().state;
    int32_t cell = lispGlobal().pending;
    int st = 0;
    if (isChar(ctx, 0)) {
        std::string bytes;
        if (int rc = textArg(ctx, &bytes)) return rc;
        st = makeLispString(s, cell, bytes.data(), int64_t(bytes.size()));
    } else if (isLogical(ctx, 0)) {
        uint8_t truth = 0;
        if (int rc = getBoolean(ctx, 0, &truth)) return rc;
        lispb::setBool(s, cell, truth != 0);
    } else {
        int64_t ndims = 0, count = 0;
        const int64_t* dims = nullptr;
        double *re = nullptr, *im = nullptr;
        if (getDoubleArray(ctx, 0, &ndims, &dims, &count, &re, &im) != 0) return raiseError(ctx, kErrWrongType);
        if (count == 1) {
            st = newDoubleCell(s, cell, re[0]);
        } else {
            if (ndims > 16) return raiseError(ctx, kErrBadDim);
            int32_t lispDims[16];
            for (int64_t i = 0; i < ndims; ++i) {
                if (dims[i] > 0x7FFFFFFF) return raiseError(ctx, kErrWrongType);
                lispDims[i] = int32_t(dims[i]);
            }
            // Both keep their elements in row-major order.
            std::vector<double> values(re, re + count);
            st = makeLispDoubleArray(s, cell, values.data(), int(ndims), lispDims);
        }
    }
    if (st != 0) return raiseLisp(ctx, "GHV:exec", "Halvorn Lisp execution error");
    return 0;
}

int evaluate(EngineContext* ctx, const std::string& text, bool resume, int64_t nargout) {
    useEngineOutput(ctx);
    int64_t position = 0;
    int st = runLispText(lispGlobal().state, text.data(), int64_t(text.size()), resume, &position, pollLispAbort, ctx);
    return finishText(ctx, st, text, position, nargout);
}

}  // namespace

int lispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 0) {
        // Entered again after the ZEM function of a zem-feval call: its
        // results on top, the function name below them, the waiting text
        // below that.
        int64_t results = -1 - nargin;
        if (!lispGlobal().started || lispGlobal().pending < 0) return raiseError(ctx, kErrIllegal);
        if (results > 0) {
            if (int rc = convertResult(ctx)) return rc;
        } else {
            lispb::setNil(lispGlobal().state, lispGlobal().pending);
        }
        dropValues(ctx, 0, results + 1);
        if (!isChar(ctx, 0)) return raiseError(ctx, kErrWrongType);
        std::string text;
        if (int rc = textArg(ctx, &text)) return rc;
        popValue(ctx);
        lispGlobal().pending = -1;
        return evaluate(ctx, text, true, nargout);
    }
    if (nargin != 1) return raiseError(ctx, nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin);
    if (isChar(ctx, 0)) {
        std::string text;
        if (int rc = textArg(ctx, &text)) return rc;
        popValue(ctx);
        // A new text discards the frames of an evaluation that still waits
        // for a zem-feval result (a lisp call inside the called function):
        // that evaluation can no longer be resumed.
        lispGlobal().pending = -1;
        if (int rc = startOnDemand(ctx)) return rc;
        lispGlobal().capturing = nargout >= 1;
        lispGlobal().capture.clear();
        return evaluate(ctx, text, false, nargout);
    }
    double x = 0;
    if (int rc = popRealScalar(ctx, &x)) return rc;
    if (!std::isfinite(x) || x > kLargestLispBytes) return raiseError(ctx, kErrOutOfRangeArg);
    if (lispGlobal().started) stopLisp();
    double n = std::trunc(x);
    if (n != 0) {
        size_t bytes = n < 0 ? kDefaultLispBytes : size_t(n);
        if (int rc = loadLisp(ctx, bytes, n > 0)) return rc;
    }
    if (nargout >= 1) return pushCString(ctx, -1, "Halvorn Lisp (Orvaline's own Lisp interpreter)");
    return nargout < 0 ? pushVoid(ctx) : 0;
}

int lispReplBuiltin(EngineContext* ctx, int64_t, int64_t nargout, intptr_t) {
    Word marker = 0;
    bool resumed = getResumeMarker(ctx, 0, &marker);
    if (resumed) popValue(ctx);
    if (int rc = startOnDemand(ctx)) return rc;
    lispGlobal().pending = -1;
    lispGlobal().capturing = false;
    useEngineOutput(ctx);
    std::vector<char> buffer(size_t{1} << 20);
    int rc = 0;
    for (bool first = true;; first = false) {
        if (!(first && resumed)) writeToFd(ctx, kFdHostStream, "lisp> ", -1);
        int64_t got = 0;
        rc = readFromFd(ctx, kFdStdin, buffer.data(), int64_t(buffer.size()), 1, &got);
        if (rc != 0) break;
        lispGlobal().exitFlag = false;
        while (got > 0 && (buffer[size_t(got - 1)] == '\n' || buffer[size_t(got - 1)] == '\r')) --got;
        int64_t position = 0;
        int st = runLispText(lispGlobal().state, buffer.data(), got, false, &position, pollLispAbort, ctx);
        (void)st;  // errors are reported as text; a zem-feval request drops the rest of the line
        lispGlobal().pending = -1;
        flushLine(ctx);
        if (lispGlobal().exitFlag) return nargout < 0 ? pushVoid(ctx) : 0;
    }
    flushLine(ctx);
    if (rc == kRunNeedHost) {
        if (int prc = pushResumeMarker(ctx, 1)) return prc;
        return rc;
    }
    return rc;
}

const BuiltinRecord* lispBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("@lisp"),
        makeBuiltin("lisp", lispBuiltin, 0, 1, 1, 0, 1),
        makeBuiltin("lisp_repl", lispReplBuiltin, 0, 0, 0, 0, 0),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
