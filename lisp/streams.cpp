// Streams: lists (#<stream> open close read write [data]) whose elements are
// Lisp functions; the builtins check the shape and call the right function.
// Also the output builtin of the standard output stream and the reader of
// host-given byte buffers.

#include <cstring>

#include "lisp/builtin_util.h"

namespace zem {
namespace lispb {

namespace {

// Calls element `which` (1 open ... 4 write) of the stream (a list) with the
// value in the car of argCell (when argCell >= 0) or the integer/t given by
// argKind/argWord, followed by the data element when the stream has one.
int callStream(LispState& s, int32_t a, int32_t r, int32_t stream, int which, uint8_t argKind, int32_t argWord,
               int32_t argCell, const char* name) {
    int32_t fnCell = nthCell(s, stream, which);
    // A nil element means that the stream does not offer this operation.
    if (s.isNil(fnCell, 0)) return fail(s, name, 33);
    int32_t dataCell = nthCell(s, stream, 5);
    int32_t x = s.cdr(r);
    int32_t call, c;
    int st = newCell(s, x, false, &call);  // X anchors the call while it is built
    if (st) return st;
    s.copy(call, 0, fnCell, 0);
    c = call;
    // An argKind of 0xFF together with a negative argCell means a call without an argument, as for
    // open and close.
    if (argCell >= 0 || argKind != 0xFF) {
        if ((st = newCell(s, c, true, &c))) return st;
        if (argCell >= 0) s.copy(c, 0, argCell, 0);
        else s.set(c, 0, argKind, argWord);
    }
    // The data element is optional, so both a missing cell and the end of the list are ruled out
    // before it is passed on. Writing a character to a stream with data builds (function character
    // data).
    if (dataCell >= 0 && dataCell != kLispNil) {
        if ((st = newCell(s, c, true, &c))) return st;
        s.copy(c, 0, dataCell, 0);
    }
    return evalCallEvaluated(s, a, r, call);
}

// The value of *standard-output* or *standard-input*, as a stream list in
// *out (nil allowed only when allowNil).
int standardStream(LispState& s, int which, int32_t* out, bool allowNil) {
    int32_t sym = s.wellKnown[which];
    int32_t b = findBinding(s, kRootGlobals, true, false, sym);
    if (b < 0) return setErrorObject(s, sym, kLispUnknownVariable);
    uint8_t k = s.kind(b, 1);
    int32_t w = s.cdr(b);
    // A float also has the kind kLispCell, so the kind alone does not prove that the value is a
    // list.
    if (k != kLispCell || s.isFloatCell(w)) return kLispBadType;
    if (w == kLispNil) {
        if (allowNil) {
            *out = kLispNil;
            return kLispOk;
        }
        return kLispTooFew;
    }
    *out = w;
    return kLispOk;
}

// Checks the stream shape "(z????.)" of the list value w.
int checkShape(LispState& s, int32_t w, const char* name) {
    // checkLispArgs looks at the car of a cell, so the list is wrapped in a temporary one. The
    // signature asks for the marker, four elements of any type and at most one more.
    int32_t tmp;
    int st = newCell(s, -1, false, &tmp);
    if (st) return st;
    s.set(tmp, 0, kLispCell, w);
    return checkLispArgs(s, tmp, "(z????.)", nullptr, 0, nullptr, name);
}

}  // namespace

int builtinMakeStream(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 0, -1, "_make-stream");
    if (st) return st;
    int32_t m;
    if ((st = newCell(s, -1, false, &m))) return st;
    // The new cell takes the whole argument list as its cdr and the marker as its car, so the
    // arguments become elements 1 onwards. This must happen before the car of r is overwritten
    // with the result. The number of arguments is not checked here; checkShape does that when the
    // stream is used.
    s.copy(m, 1, r, 0);
    s.set(m, 0, kLispMarker, 1);
    s.set(r, 0, kLispCell, m);
    return kLispOk;
}

// open (1) and close (2).
int builtinOpenClose(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub == 1 ? "open" : "close";
    int st = checkLispArgs(s, r, "(r)", nullptr, 0, nullptr, name);
    if (st) return st;
    int32_t stream = s.car(s.car(r));
    if ((st = checkShape(s, stream, name))) return st;
    // The value of sub is also the index of the function in the stream list.
    return callStream(s, a, r, stream, static_cast<int>(sub), 0xFF, 0, -1, name);
}

// write-char (0) and write-string (1).
int builtinWrite(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub ? "write-string" : "write-char";
    int64_t n;
    // The arguments are counted first, because the signature depends on whether a stream was
    // given.
    int st = countArgs(s, r, 1, 2, name, &n);
    if (st) return st;
    const char* sig = sub ? (n == 2 ? "(Sr)" : "(S)") : (n == 2 ? "(Cr)" : "(C)");
    if ((st = checkLispArgs(s, r, sig, nullptr, 0, nullptr, name))) return st;
    int32_t stream;
    if (n == 2) {
        stream = s.car(s.cdr(s.car(r)));
    } else if ((st = standardStream(s, kSymStandardOutput, &stream, false))) {
        // fail is called only while the error object is nil. For an unbound variable
        // standardStream has set the error object to its symbol, and the status is returned
        // unchanged.
        if (s.isNil(kRootError, 0)) return fail(s, name, st);
        return st;
    }
    if ((st = checkShape(s, stream, name))) return st;
    // Characters and strings both go to element 4, so the stream's write function has to tell them
    // apart by the value it gets.
    return callStream(s, a, r, stream, 4, 0xFF, 0, s.car(r), name);
}

// read-char (0) and read-line (1).
int builtinRead(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub ? "read-line" : "read-char";
    int64_t n;
    int st = countArgs(s, r, 0, 1, name, &n);
    if (st) return st;
    int32_t stream;
    if (n == 1) {
        int32_t c = s.car(r);
        // An explicit nil as the stream gives nil at once and does not fall back to standard
        // input.
        if (s.isNil(c, 0)) {
            setNil(s, r);
            return kLispOk;
        }
        // The car must be a list before checkShape may treat its word as one.
        if (s.kind(c, 0) != kLispCell || s.isFloatCell(s.car(c))) return fail(s, name, kLispBadType);
        stream = s.car(c);
    } else if ((st = standardStream(s, kSymStandardInput, &stream, false))) {
        if (s.isNil(kRootError, 0)) return fail(s, name, st);
        return st;
    }
    if ((st = checkShape(s, stream, name))) return st;
    // The read function gets t for a whole line and 1 for a single character, the same two
    // requests that builtinReadBuffer accepts.
    if (sub) return callStream(s, a, r, stream, 3, kLispSymbol, s.wellKnown[kSymT], -1, name);
    return callStream(s, a, r, stream, 3, kLispInteger, 1, -1, name);
}

int builtinWriteStdout(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "_write-stdout");
    if (st) return st;
    int32_t c = s.car(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    if (k == kLispChar) {
        // Newlines go through writeLispNewline and not out as a plain byte, here and in strings.
        if ((w & 0xFF) == 10) {
            writeLispNewline(s);
        } else {
            char b = static_cast<char>(w & 0xFF);
            writeLispBytes(s, &b, 1);
        }
    } else if (isTextString(s, k, w)) {
        const char* bytes = reinterpret_cast<const char*>(s.heapBytes(int64_t{w} + kStrBytes));
        int32_t n = lispStringActiveLength(s, w);
        int32_t from = 0;
        // Each newline ends a run of bytes: "ab\ncd" writes "ab", a newline, and after the loop
        // "cd".
        for (int32_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n') {
                writeLispBytes(s, bytes + from, static_cast<size_t>(i - from));
                writeLispNewline(s);
                from = i + 1;
            }
        }
        writeLispBytes(s, bytes + from, static_cast<size_t>(n - from));
    } else {
        return fail(s, "_write-stdout", kLispBadType);
    }
    // The result is the argument itself.
    s.copy(r, 0, c, 0);
    return kLispOk;
}

int builtinReadBuffer(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(?i)", arg, 2, nullptr, "_read-buffer");
    if (st) return st;
    int32_t slot = arg[1].word;
    if (slot < 0 || slot > 3) return fail(s, "_read-buffer", kLispBadArgument);
    int32_t whatCell = s.car(r);
    // The '?' slot does not carry the kind, so the request is read from the argument cell: t for a
    // line, 1 for one character.
    bool line = s.kind(whatCell, 0) == kLispSymbol && s.car(whatCell) == s.wellKnown[kSymT];
    bool one = s.kind(whatCell, 0) == kLispInteger && s.car(whatCell) == 1;
    LispInputSlot& in = s.inputs[slot];
    // A slot without a buffer reads as nil, whatever the request was.
    if (in.bytes == nullptr) {
        setNil(s, r);
        return kLispOk;
    }
    if (!line && !one) return fail(s, "_read-buffer", kLispBadType);
    if (in.position >= in.length) {
        setNil(s, r);
        return kLispOk;
    }
    if (one) {
        char c = in.bytes[in.position++];
        // A carriage return, alone or followed by a line feed, is delivered as one newline, and
        // the pair is consumed together.
        if (c == '\r') {
            c = '\n';
            if (in.position < in.length && in.bytes[in.position] == '\n') ++in.position;
        }
        s.set(r, 0, kLispChar, static_cast<int8_t>(c));
        return kLispOk;
    }
    // The line is returned without its ending. An empty line gives an empty string, which differs
    // from the nil given at the end of the input.
    int64_t start = in.position, end = start;
    while (end < in.length && in.bytes[end] != '\r' && in.bytes[end] != '\n') ++end;
    int64_t next = end;
    // For "ab\r\ncd" from position 0, end is 2 and next is 4. A last line without an ending leaves
    // next at the length.
    if (next < in.length) {
        if (in.bytes[next] == '\r' && next + 1 < in.length && in.bytes[next + 1] == '\n') next += 2;
        else next += 1;
    }
    if ((st = makeLispString(s, r, in.bytes + start, end - start))) return fail(s, "_read-buffer", st);
    // The position moves only after the string has been made, so a failure there leaves the line
    // unread.
    in.position = next;
    return kLispOk;
}

}  // namespace lispb
}  // namespace zem
