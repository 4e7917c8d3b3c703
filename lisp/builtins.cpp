// The main builtin page. For now it holds the special forms and functions the
// evaluator needs to run its own tests; the rest of the language joins the
// same table.

#include <cmath>
#include <cstring>

#include "lisp/lisp.h"

namespace zem {

namespace {

// Stores the builtin's name as error object and answers the status.
int fail(LispState& s, const char* name, int status) {
    int32_t sym;
    if (internSymbol(s, name, -1, &sym) == 0) return setErrorObject(s, sym, status);
    return status;
}

// Counts the argument list in the car of r: 17 dotted, 24 circular, then
// 18 / 19 against [minimum, maximum] (maximum < 0: no limit).
int countArgs(LispState& s, int32_t r, int minimum, int maximum, const char* name, int64_t* outCount = nullptr) {
    int64_t n = 0;
    uint8_t k = s.kind(r, 0);
    int32_t w = s.word(r, 0);
    while (s.isConsValue(k, w)) {
        if (++n > s.cellCount) return fail(s, name, kLispNotSequence);
        k = s.kind(w, 1);
        w = s.word(w, 1);
    }
    if (!(k == kLispCell && w == kLispNil)) return fail(s, name, kLispDottedList);
    if (n < minimum) return fail(s, name, kLispTooFew);
    if (maximum >= 0 && n > maximum) return fail(s, name, kLispTooMany);
    if (outCount) *outCount = n;
    return kLispOk;
}

int32_t frameOf(const LispState& s) { return s.car(kRootFrames); }

int pushEvalOf(LispState& s, int32_t cell) {
    int32_t l;
    int st = pushLispFrame(s, nullptr, true, &l, true);
    if (st) return st;
    s.copy(l, 0, cell, 0);
    return kLispContinue;
}

// progn, and, or share the walk (sub-code 0, 1, 2).
int builtinProgn(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub == 1 ? "and" : sub == 2 ? "or" : "progn";
    int32_t state = s.car(a);
    int32_t x = s.cdr(r);
    int32_t cur;
    if (state == -1) {
        int st = countArgs(s, r, 0, -1, name);
        if (st) return st;
        cur = s.car(r);
        if (cur == kLispNil) {
            if (sub == 1) s.set(r, 0, kLispSymbol, s.wellKnown[kSymT]);
            return kLispOk;
        }
    } else {
        bool nil = s.isNil(x, 0);
        if ((sub == 1 && nil) || (sub == 2 && !nil)) {
            s.copy(r, 0, x, 0);
            return kLispOk;
        }
        cur = s.cdr(state);
        if (cur == kLispNil) {
            s.copy(r, 0, x, 0);
            return kLispOk;
        }
    }
    s.set(a, 0, kLispCell, cur);
    return pushEvalOf(s, cur);
}

int builtinQuote(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "quote");
    if (st) return st;
    s.copy(r, 0, s.car(r), 0);
    return kLispOk;
}

int builtinSetq(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    int32_t x = s.cdr(r);
    int32_t cur;
    if (state == -1) {
        int st = countArgs(s, r, 0, -1, "setq");
        if (st) return st;
        cur = s.car(r);
    } else {
        int st = assignVariable(s, s.car(state), x);
        if (st) return st;
        cur = s.cdr(s.cdr(state));
    }
    if (cur == kLispNil) {
        if (state == -1) s.set(r, 0, kLispCell, kLispNil);
        else s.copy(r, 0, x, 0);
        return kLispOk;
    }
    if (s.kind(cur, 0) != kLispSymbol) return fail(s, "setq", kLispBadType);
    if (!s.isCons(cur, 1)) return fail(s, "setq", kLispTooFew);
    s.set(a, 0, kLispCell, cur);
    return pushEvalOf(s, s.cdr(cur));
}

int builtinTagbody(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    int32_t cur;
    if (state == -1) {
        int st = countArgs(s, r, 1, -1, "tagbody");
        if (st) return st;
        cur = s.car(r);
    } else {
        cur = s.cdr(state);
    }
    while (cur != kLispNil && s.kind(cur, 0) == kLispSymbol) cur = s.cdr(cur);
    if (cur == kLispNil) {
        s.set(r, 0, kLispCell, kLispNil);
        return kLispOk;
    }
    s.set(a, 0, kLispCell, cur);
    return pushEvalOf(s, cur);
}

int builtinFunction(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "function");
    if (st) return st;
    int32_t arg = s.car(r);
    uint8_t k = s.kind(arg, 0);
    int32_t w = s.car(arg);
    if (k == kLispSymbol) {
        int32_t b = findBinding(s, kRootFunctions, false, false, w);
        if (b < 0) return setErrorObject(s, w, kLispUnknownFunction);
        s.copy(r, 0, b, 1);
        return kLispOk;
    }
    if (k == kLispBuiltin) {
        s.copy(r, 0, arg, 0);
        return kLispOk;
    }
    if (s.isConsValue(k, w)) {
        if (!(s.kind(w, 0) == kLispSymbol && s.car(w) == s.wellKnown[kSymLambda])) {
            s.set(kRootError, 0, kLispCell, w);
            return kLispNonFunction;
        }
        // ((#<closure> . environment) params . body)
        int32_t x = s.cdr(r), c, k0;
        if ((st = newCell(s, x, false, &c))) return st;  // X anchors it
        s.copy(c, 1, w, 1);
        if ((st = newCell(s, c, false, &k0))) return st;
        s.set(k0, 0, kLispMarker, 0);
        s.copy(k0, 1, frameY(s, frameOf(s)), 0);
        s.set(r, 0, kLispCell, c);
        return kLispOk;
    }
    return fail(s, "function", kLispBadType);
}

int builtinIf(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    if (state == -1) {
        int st = countArgs(s, r, 2, -1, "if");
        if (st) return st;
        int32_t args = s.car(r);
        s.set(a, 0, kLispCell, args);
        return pushEvalOf(s, args);
    }
    if (!s.isNil(s.cdr(r), 0)) return tailEval(s, s.cdr(state));
    int32_t third = s.cdr(s.cdr(state));
    if (third == kLispNil) {
        s.set(r, 0, kLispCell, kLispNil);
        return kLispOk;
    }
    return tailEval(s, third);
}

// let (sub-code 0) and let* (1): a progn frame for the body goes under the
// let frame; the init forms run in pushed frames; then the let frame leaves.
int builtinLet(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub ? "let*" : "let";
    int32_t letFrame = frameOf(s);
    int32_t progn = s.cdr(letFrame);  // valid once set up
    int32_t state = s.car(a);
    int32_t cur;
    int st;
    if (state == -1) {
        if ((st = countArgs(s, r, 1, -1, name))) return st;
        int32_t args = s.car(r);
        if (!(s.kind(args, 0) == kLispCell && (s.car(args) == kLispNil || s.isCons(args, 0))))
            return fail(s, name, kLispBadType);
        int32_t pr;
        if ((st = pushLispFrame(s, "progn", false, &pr, true))) return st;
        int32_t p = frameOf(s);
        s.copy(pr, 0, args, 1);  // the body
        // Swap: the progn frame goes below the let frame.
        s.set(kRootFrames, 0, kLispCell, letFrame);
        s.copy(p, 1, letFrame, 1);
        s.set(letFrame, 1, kLispCell, p);
        progn = p;
        cur = s.car(args);
    } else {
        int32_t binding = s.car(state);
        int32_t sym = s.car(binding);
        int32_t holder = sub ? frameY(s, progn) : frameX(s, progn);
        if ((st = pushLispBinding(s, holder, sym, s.cdr(r), 0))) return st;
        if (sub) s.copy(frameY(s, letFrame), 0, frameY(s, progn), 0);
        cur = s.cdr(state);
    }
    for (; cur != kLispNil; cur = s.cdr(cur)) {
        if (!s.isConsValue(kLispCell, cur)) return fail(s, name, kLispDottedList);
        uint8_t k = s.kind(cur, 0);
        int32_t w = s.car(cur);
        int32_t sym;
        if (k == kLispSymbol) {
            sym = w;
        } else if (s.isConsValue(k, w) && s.kind(w, 0) == kLispSymbol) {
            sym = s.car(w);
            int64_t n;
            if ((st = countArgs(s, cur, 2, 2, name, &n))) return st;
        } else {
            return fail(s, name, kLispBadType);
        }
        if (s.symbolIsConstant(sym)) return setErrorObject(s, sym, kLispConstant);
        if (k == kLispSymbol) {
            int32_t holder = sub ? frameY(s, progn) : frameX(s, progn);
            if ((st = pushLispBinding(s, holder, sym, -1, 0))) return st;
            if (sub) s.copy(frameY(s, letFrame), 0, frameY(s, progn), 0);
            continue;
        }
        s.set(a, 0, kLispCell, cur);
        return pushEvalOf(s, s.cdr(w));
    }
    if (!sub) {
        // The collected bindings go in front of the outer environment.
        int32_t collected = frameX(s, progn);
        int32_t y = frameY(s, progn);
        if (s.car(collected) != kLispNil) {
            int32_t last = s.car(collected);
            while (s.cdr(last) != kLispNil) last = s.cdr(last);
            s.copy(last, 1, y, 0);
            s.copy(y, 0, collected, 0);
            s.set(collected, 0, kLispCell, kLispNil);
        }
    }
    s.set(kRootFrames, 0, kLispCell, progn);  // the let frame leaves without a value
    return kLispContinue;
}

int builtinBlock(LispState& s, int32_t a, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, -1, "block");
    if (st) return st;
    int32_t args = s.car(r);
    if (!(s.kind(args, 0) == kLispSymbol || s.isNil(args, 0))) return fail(s, "block", kLispBadType);
    int32_t f = frameOf(s), z;
    if ((st = newCell(s, frameY(s, f), true, &z))) return st;
    s.copy(z, 0, args, 0);
    s.set(frameH(s, f), 0, kLispBuiltin, s.builtinProgn);
    s.set(a, 0, kLispCell, -1);
    s.copy(r, 0, args, 1);
    return kLispContinue;
}

int builtinLoop(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    int32_t cur;
    if (state == -1) {
        int st = countArgs(s, r, 1, -1, "loop");
        if (st) return st;
        int32_t f = frameOf(s), z;
        if (!s.isCons(frameY(s, f), 1) && (st = newCell(s, frameY(s, f), true, &z))) return st;
        cur = s.car(r);
    } else {
        cur = s.cdr(state);
        if (cur == kLispNil) cur = s.car(r);
    }
    s.set(a, 0, kLispCell, cur);
    return pushEvalOf(s, cur);
}

// return-from (sub-code 0) and return (1).
int builtinReturnFrom(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub ? "return" : "return-from";
    int32_t state = s.car(a);
    int32_t args = s.car(r);
    if (state == -1) {
        int st = countArgs(s, r, sub ? 0 : 1, -1, name);
        if (st) return st;
        if (!sub && !(s.kind(args, 0) == kLispSymbol || s.isNil(args, 0))) return fail(s, name, kLispBadType);
        int32_t form = sub ? args : s.cdr(args);
        if (form != kLispNil) {
            s.set(a, 0, kLispCell, 0);
            return pushEvalOf(s, form);
        }
        s.set(s.cdr(r), 0, kLispCell, kLispNil);
    }
    uint8_t nk = sub ? uint8_t{kLispCell} : s.kind(args, 0);
    int32_t nw = sub ? kLispNil : s.car(args);
    int64_t guard = 0;
    for (int32_t f = frameOf(s); f != kLispNil && guard++ <= s.cellCount; f = s.cdr(f)) {
        int32_t y = frameY(s, f);
        if (!s.isCons(y, 1)) continue;
        int32_t z = s.cdr(y);
        bool nilName = s.isNil(z, 0);
        if (nilName || (!sub && s.kind(z, 0) == nk && s.car(z) == nw)) {
            s.copy(frameR(s, f), 0, s.cdr(r), 0);
            s.set(kRootFrames, 0, kLispCell, f);
            return kLispOk;
        }
    }
    return fail(s, name, kLispBlockNotFound);
}

int builtinDefun(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "defmacro" : "defun";
    int st = countArgs(s, r, 2, -1, name);
    if (st) return st;
    int32_t args = s.car(r);
    if (s.kind(args, 0) != kLispSymbol) return fail(s, name, kLispBadType);
    int32_t params = s.cdr(args);
    if (!(s.kind(params, 0) == kLispCell && (s.car(params) == kLispNil || s.isCons(params, 0))))
        return fail(s, name, kLispBadType);
    int32_t root = sub ? kRootMacros : kRootFunctions;
    int32_t sym = s.car(args);
    int32_t b = findBinding(s, root, false, false, sym);
    if (b < 0) {
        if ((st = pushLispBinding(s, root, sym, -1, 0))) return st;
        b = s.car(s.car(root));
    }
    int32_t lam;
    if ((st = newCell(s, b, true, &lam))) return st;
    s.set(lam, 0, kLispSymbol, s.wellKnown[kSymLambda]);
    s.copy(lam, 1, args, 1);
    s.set(r, 0, kLispSymbol, sym);
    return kLispOk;
}

int builtinFuncall(LispState& s, int32_t a, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, -1, "funcall");
    if (st) return st;
    int32_t args = s.car(r);
    if (s.kind(args, 0) == kLispSymbol) {
        int32_t sym = s.car(args);
        int32_t fb = findBinding(s, kRootFunctions, false, false, sym);
        bool special = false;
        if (fb >= 0 && s.kind(fb, 1) == kLispBuiltin) {
            const LispBuiltinRecord* rec = lispBuiltinRecord(s, s.cdr(fb));
            special = rec && rec->specialForm;
        }
        if (findBinding(s, kRootMacros, false, false, sym) >= 0 || special)
            return fail(s, "funcall", 28);
    }
    int32_t l;
    if ((st = newCell(s, -1, false, &l))) return st;
    s.copy(l, 0, r, 0);
    s.set(r, 0, kLispCell, l);
    s.set(frameH(s, frameOf(s)), 0, kLispBuiltin, s.builtinEval);
    s.set(a, 0, kLispCell, 0);
    return kLispContinue;
}

// + and - over integers and floats; integers wrap modulo 2^32.
int builtinArith(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub == '-' ? "-" : "+";
    int64_t n;
    int st = countArgs(s, r, sub == '-' ? 1 : 0, -1, name, &n);
    if (st) return st;
    uint32_t iv = 0;
    double dv = 0;
    bool isFloat = false;
    int64_t i = 0;
    for (int32_t c = s.car(r); c != kLispNil; c = s.cdr(c), ++i) {
        uint8_t k = s.kind(c, 0);
        int32_t w = s.car(c);
        bool argFloat = k == kLispCell && s.isFloatCell(w);
        if (k != kLispInteger && !argFloat) return fail(s, name, kLispBadType);
        if (argFloat && !isFloat) {
            isFloat = true;
            dv = static_cast<double>(static_cast<int32_t>(iv));
        }
        bool negate = sub == '-' && (i > 0 || n == 1);
        if (isFloat) {
            double v = argFloat ? s.floatValue(w) : static_cast<double>(w);
            dv = negate ? dv - v : dv + v;
        } else {
            uint32_t v = static_cast<uint32_t>(w);
            iv = negate ? iv - v : iv + v;
        }
    }
    if (isFloat) return newDoubleCell(s, r, dv);
    s.set(r, 0, kLispInteger, static_cast<int32_t>(iv));
    return kLispOk;
}

int builtinList(LispState& s, int32_t, int32_t r, int64_t) { return countArgs(s, r, 0, -1, "list"); }

// car (sub-code 0) and cdr (1).
int builtinCar(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "cdr" : "car";
    int st = countArgs(s, r, 1, 1, name);
    if (st) return st;
    int32_t arg = s.car(r);
    if (s.isNil(arg, 0)) {
        s.set(r, 0, kLispCell, kLispNil);
        return kLispOk;
    }
    if (!s.isCons(arg, 0)) return fail(s, name, kLispBadType);
    s.copy(r, 0, s.car(arg), sub ? 1 : 0);
    return kLispOk;
}

int builtinCons(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 2, 2, "cons");
    if (st) return st;
    int32_t first = s.car(r);
    s.copy(first, 1, s.cdr(first), 0);
    return kLispOk;
}

int builtinRplacd(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "rplacd" : "rplaca";
    int st = countArgs(s, r, 2, 2, name);
    if (st) return st;
    int32_t first = s.car(r);
    if (!s.isCons(first, 0)) return fail(s, name, kLispBadType);
    s.copy(s.car(first), sub ? 1 : 0, s.cdr(first), 0);
    s.copy(r, 0, first, 0);
    return kLispOk;
}

int builtinLength(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "length");
    if (st) return st;
    int32_t arg = s.car(r);
    uint8_t k = s.kind(arg, 0);
    int32_t w = s.car(arg);
    int64_t n;
    if (k == kLispCell && !s.isFloatCell(w)) {
        n = lispListLength(s, arg, 0);
        if (n < 0) return fail(s, "length", kLispNotSequence);
    } else if (k == kLispString && s.heapWord(int64_t{w} + kStrKind) == 0) {
        n = lispStringActiveLength(s, w);
    } else if (k == kLispArray && s.heapWord(int64_t{w} + kArrRank) == 1) {
        n = s.heapWord(int64_t{w} + kArrSize);
    } else {
        return fail(s, "length", kLispNotSequence);
    }
    s.set(r, 0, kLispInteger, static_cast<int32_t>(n));
    return kLispOk;
}

// prin1 (sub-code 0), princ (1), print (2).
int builtinPrint(LispState& s, int32_t, int32_t r, int64_t sub) {
    int st = countArgs(s, r, 1, 1, sub == 2 ? "print" : sub == 1 ? "princ" : "prin1");
    if (st) return st;
    printLispObject(s, s.car(r), 0, 8, sub == 1, sub == 2);
    s.copy(r, 0, s.car(r), 0);
    return kLispOk;
}

int builtinEq(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 2, 2, "eq");
    if (st) return st;
    int32_t first = s.car(r), second = s.cdr(first);
    bool same = s.kind(first, 0) == s.kind(second, 0) && s.car(first) == s.car(second);
    if (same)
        s.set(r, 0, kLispSymbol, s.wellKnown[kSymT]);
    else
        s.set(r, 0, kLispCell, kLispNil);
    return kLispOk;
}

// eql of two values: the same kind and word, or two floats of equal value.
bool eqlValues(const LispState& s, uint8_t ka, int32_t a, uint8_t kb, int32_t b) {
    if (ka == kLispCell && kb == kLispCell && s.isFloatCell(a) && s.isFloatCell(b))
        return s.floatValue(a) == s.floatValue(b);
    return ka == kb && a == b;
}

bool equalStrings(LispState& s, int32_t a, int32_t b) {
    if (s.heapWord(int64_t{a} + kStrKind) != 0 || s.heapWord(int64_t{b} + kStrKind) != 0) return a == b;
    int32_t n = lispStringActiveLength(s, a);
    if (n != lispStringActiveLength(s, b)) return false;
    return std::memcmp(s.heapBytes(int64_t{a} + kStrBytes), s.heapBytes(int64_t{b} + kStrBytes),
                       static_cast<size_t>(n < 0 ? 0 : n)) == 0;
}

// equal: the cars of two conses are compared in a pushed equal frame, the
// cdrs in this frame. The state cell holds the two current values; the car
// of R counts the cdr steps, so circular lists answer 24.
int builtinEqual(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    int st;
    if (state == -1) {
        if ((st = countArgs(s, r, 2, 2, "equal"))) return st;
        int32_t c, first = s.car(r);
        if ((st = newCell(s, -1, false, &c))) return st;
        s.copy(c, 0, first, 0);
        s.copy(c, 1, s.cdr(first), 0);
        s.set(a, 0, kLispCell, c);
        s.set(r, 0, kLispInteger, 0);
        state = c;
    } else {
        if (s.isNil(s.cdr(r), 0)) {
            s.set(r, 0, kLispCell, kLispNil);
            return kLispOk;
        }
        int32_t x = s.car(state), y = s.cdr(state);
        s.copy(state, 0, x, 1);
        s.copy(state, 1, y, 1);
    }
    int32_t steps = s.car(r);
    if (steps >= s.cellCount) return fail(s, "equal", kLispNotSequence);
    s.set(r, 0, kLispInteger, steps + 1);
    uint8_t kx = s.kind(state, 0), ky = s.kind(state, 1);
    int32_t x = s.car(state), y = s.cdr(state);
    if (s.isConsValue(kx, x) && s.isConsValue(ky, y)) {
        int32_t l, l2;
        if ((st = pushLispFrame(s, "equal", true, &l, false))) return st;
        s.copy(l, 0, x, 0);
        if ((st = newCell(s, l, true, &l2))) return st;
        s.copy(l2, 0, y, 0);
        return kLispContinue;
    }
    bool same = kx == kLispString && ky == kLispString ? equalStrings(s, x, y) : eqlValues(s, kx, x, ky, y);
    if (same)
        s.set(r, 0, kLispSymbol, s.wellKnown[kSymT]);
    else
        s.set(r, 0, kLispCell, kLispNil);
    return kLispOk;
}

const LispBuiltinRecord kMainPage[] = {
    {builtinProgn, 1, 1, "and"},
    {builtinProgn, 1, 2, "or"},
    {builtinProgn, 1, 0, "progn"},
    {builtinQuote, 1, 0, "quote"},
    {builtinSetq, 1, 0, "setq"},
    {builtinTagbody, 1, 0, "tagbody"},
    {builtinFunction, 1, 0, "function"},
    {builtinIf, 1, 0, "if"},
    {builtinLet, 1, 0, "let"},
    {builtinLet, 1, 1, "let*"},
    {builtinBlock, 1, 0, "block"},
    {builtinLoop, 1, 0, "loop"},
    {builtinReturnFrom, 1, 0, "return-from"},
    {builtinReturnFrom, 1, 1, "return"},
    {builtinDefun, 1, 0, "defun"},
    {builtinDefun, 1, 1, "defmacro"},
    {builtinArith, 0, '+', "+"},
    {builtinArith, 0, '-', "-"},
    {builtinCar, 0, 0, "car"},
    {builtinCar, 0, 1, "cdr"},
    {builtinCons, 0, 0, "cons"},
    {builtinEq, 0, 0, "eq"},
    {builtinEqual, 0, 0, "equal"},
    {lispEvalBuiltin, 0, 0, "eval"},
    {builtinFuncall, 0, 0, "funcall"},
    {builtinLength, 0, 0, "length"},
    {builtinList, 0, 0, "list"},
    {builtinRplacd, 0, 0, "rplaca"},
    {builtinRplacd, 0, 1, "rplacd"},
    {builtinPrint, 0, 2, "print"},
    {builtinPrint, 0, 0, "prin1"},
    {builtinPrint, 0, 1, "princ"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

const LispBuiltinRecord* lispMainBuiltinPage() { return kMainPage; }

}  // namespace zem
