// Special forms and the control builtins that drive evaluation.

#include <cmath>
#include <cstring>

#include "lisp/builtin_util.h"

namespace zem {

namespace lispb {

int fail(LispState& s, const char* name, int status) {
    int32_t sym;
    // A nonzero answer from internSymbol skips the error object, but the caller still gets the
    // status it asked for rather than the interning failure.
    if (internSymbol(s, name, -1, &sym) == 0) return setErrorObject(s, sym, status);
    return status;
}

int countArgs(LispState& s, int32_t r, int minimum, int maximum, const char* name, int64_t* outCount) {
    int64_t n = 0;
    uint8_t k = s.kind(r, 0);
    int32_t w = s.word(r, 0);
    while (s.isConsValue(k, w)) {
        // A proper chain cannot visit more cells than exist, so passing cellCount proves a cycle
        // and ends a walk that would otherwise never stop.
        if (++n > s.cellCount) return fail(s, name, kLispNotSequence);
        k = s.kind(w, 1);
        w = s.word(w, 1);
    }
    // The walk stopped on something that is not a cons, and only nil ends a proper list. A chain
    // such as (1 2 . 3) stops on 3 and fails here, before its length is judged.
    if (!(k == kLispCell && w == kLispNil)) return fail(s, name, kLispDottedList);
    if (n < minimum) return fail(s, name, kLispTooFew);
    if (maximum >= 0 && n > maximum) return fail(s, name, kLispTooMany);
    // Written on success only, so a caller must not read its count after a nonzero status.
    if (outCount) *outCount = n;
    return kLispOk;
}

int pushEvalOf(LispState& s, int32_t cell) {
    // A form that needs no frame is evaluated at once: its value goes to X,
    // where the pushed frame would have left it, and the builtin is called
    // again by the next step exactly as after that frame.
    int st = evalTailInline(s, &cell, frameX(s, topFrame(s)));
    // Zero means the value is already in X. It is turned into kLispContinue because a builtin that
    // answered zero would end its frame instead of being entered again. Other statuses are errors
    // and pass through; only kLispContinue goes on to push a frame, for a cell that the call may
    // have replaced.
    if (st != kLispContinue) return st ? st : kLispContinue;
    int32_t l;
    int32_t special = lispSpecialFormCall(s, cell);
    if (special >= 0) {
        // The frame eval would turn this one into after its first step.
        if ((st = pushLispFrameFor(s, special, false, &l, true))) return st;
        // A special form takes its arguments unevaluated, so the new frame gets the form's cdr as
        // its whole argument list. The eval frame below gets the complete form as a single
        // argument instead.
        s.copy(l, 0, s.car(cell), 1);
        return kLispContinue;
    }
    st = pushLispFrame(s, nullptr, true, &l, true);
    if (st) return st;
    s.copy(l, 0, cell, 0);
    return kLispContinue;
}

bool eqlValues(const LispState& s, uint8_t ka, int32_t a, uint8_t kb, int32_t b) {
    // Floats live in cells, so comparing words would only tell whether they share a cell.
    // Comparison by value makes 0.0 and -0.0 eql, while a NaN is not eql even to itself. Integer 1
    // and float 1.0 differ in kind and fail below.
    if (ka == kLispCell && kb == kLispCell && s.isFloatCell(a) && s.isFloatCell(b))
        return s.floatValue(a) == s.floatValue(b);
    return ka == kb && a == b;
}

bool equalStrings(LispState& s, int32_t a, int32_t b) {
    // Blocks of a nonzero kind are not compared by content: they are equal only when they are the
    // same block.
    if (s.heapWord(int64_t{a} + kStrKind) != 0 || s.heapWord(int64_t{b} + kStrKind) != 0) return a == b;
    int32_t n = lispStringActiveLength(s, a);
    if (n != lispStringActiveLength(s, b)) return false;
    // The clamp matters because a negative length cast to size_t would become a huge byte count.
    return std::memcmp(s.heapBytes(int64_t{a} + kStrBytes), s.heapBytes(int64_t{b} + kStrBytes),
                       static_cast<size_t>(n < 0 ? 0 : n)) == 0;
}

int evalCallEvaluated(LispState& s, int32_t a, int32_t r, int32_t call) {
    int32_t l;
    // The cell is made before the frame is touched, so a failed allocation leaves the frame as it
    // was.
    int st = newCell(s, -1, false, &l);
    if (st) return st;
    s.set(l, 0, kLispCell, call);
    // r now holds a one-element argument list whose element is the call. For (f 1 2) the frame
    // reads as eval applied to ((f 1 2)), with state 0 marking the arguments as done.
    s.set(r, 0, kLispCell, l);
    s.set(frameH(s, topFrame(s)), 0, kLispBuiltin, s.builtinEval);
    s.set(a, 0, kLispCell, 0);
    return kLispContinue;
}

}  // namespace lispb

namespace lispb {

namespace {
int32_t frameOf(const LispState& s) { return s.car(kRootFrames); }
}  // namespace

// progn, and, or share the walk (sub-code 0, 1, 2).
int builtinProgn(LispState& s, int32_t a, int32_t r, int64_t sub) {
    // This walk shows the protocol of the stepwise builtins here. The car of a is the state: -1 on
    // first entry, later the cell of the form last started. The car of r holds the arguments and
    // later the result; the cdr of r is X, where the value of a pushed form arrives. kLispContinue
    // asks for another step, kLispOk ends the frame.
    const char* name = sub == 1 ? "and" : sub == 2 ? "or" : "progn";
    int32_t state = s.car(a);
    int32_t x = s.cdr(r);
    int32_t cur;
    if (state == -1) {
        int st = countArgs(s, r, 0, -1, name);
        if (st) return st;
        cur = s.car(r);
        if (cur == kLispNil) {
            // With no forms, r already holds nil, which is the answer for progn and or; only and
            // needs T.
            if (sub == 1) s.set(r, 0, kLispSymbol, s.wellKnown[kSymT]);
            return kLispOk;
        }
    } else {
        bool nil = s.isNil(x, 0);
        // The deciding value itself is the result: (or nil 5 6) stores nil, goes on, then finds 5
        // in X and answers it without running 6.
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
    // The state must name the form being run, since the next entry finds its successor through the
    // cdr of this cell.
    s.set(a, 0, kLispCell, cur);
    return pushEvalOf(s, cur);
}

int builtinQuote(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "quote");
    if (st) return st;
    // The car of r is the argument list, so this replaces the list by its first element,
    // unevaluated.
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
        // The state is the cell of the variable name and X holds the value of the form after it.
        // Each pair is assigned before the next form runs, so in (setq a 1 b a) b becomes 1.
        int st = assignVariable(s, s.car(state), x);
        if (st) return st;
        cur = s.cdr(s.cdr(state));
    }
    if (cur == kLispNil) {
        if (state == -1) s.set(r, 0, kLispCell, kLispNil);
        else s.copy(r, 0, x, 0);
        return kLispOk;
    }
    // Nil is a cell value and not a symbol here, so it is refused as a variable name.
    if (s.kind(cur, 0) != kLispSymbol) return fail(s, "setq", kLispBadType);
    // A missing value is noticed only when its pair is reached: (setq a 1 b) has already assigned
    // a when it fails.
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
        // The state is either the statement just run or a tag cell stored by builtinGo. In both
        // cases execution goes on with the following cell.
        cur = s.cdr(state);
    }
    while (cur != kLispNil && s.kind(cur, 0) == kLispSymbol) cur = s.cdr(cur);
    if (cur == kLispNil) {
        // r keeps the body until this point because builtinGo searches it for tags. The values of
        // the statements are dropped.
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
        // A binding is a (symbol . function) cell, so its cdr is the function value.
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
        // The cdr of the lambda list, (params . body), is shared with the source form and not
        // copied.
        s.copy(c, 1, w, 1);
        if ((st = newCell(s, c, false, &k0))) return st;
        s.set(k0, 0, kLispMarker, 0);
        // The closure keeps the environment list current at this moment, taken from the car of
        // this frame's Y.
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
    // The state is still the cell of the test, so its cdr is the second argument. tailEval takes
    // over the frame, so the if is not entered again for the branch's value.
    if (!s.isNil(s.cdr(r), 0)) return tailEval(s, s.cdr(state));
    // Anything after the third argument is accepted by the count but never evaluated.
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
    // The body's progn frame sits directly below the let frame, so it is found again on each later
    // entry without being stored in the state.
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
        // The new frame must take over the let frame's link before the next line overwrites it.
        // The order changes from progn, let, caller to let, progn, caller.
        s.copy(p, 1, letFrame, 1);
        s.set(letFrame, 1, kLispCell, p);
        progn = p;
        cur = s.car(args);
    } else {
        int32_t binding = s.car(state);
        int32_t sym = s.car(binding);
        // let* binds straight into the environment of the body. let gathers its bindings in the
        // progn frame's X, out of sight, so in (let ((a 1) (b a)) b) the second a is the outer
        // one.
        int32_t holder = sub ? frameY(s, progn) : frameX(s, progn);
        if ((st = pushLispBinding(s, holder, sym, s.cdr(r), 0))) return st;
        // Init forms run in frames that inherit the let frame's environment, so let* has to
        // publish each new binding there for the next form to see it.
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
            // The car of cur is the (symbol form) pair, so cur can stand in for r: (x) fails as
            // too few and (x 1 2) as too many.
            if ((st = countArgs(s, cur, 2, 2, name, &n))) return st;
        } else {
            return fail(s, name, kLispBadType);
        }
        // Checked before the init form starts, so a constant is refused without running it.
        if (s.symbolIsConstant(sym)) return setErrorObject(s, sym, kLispConstant);
        if (k == kLispSymbol) {
            int32_t holder = sub ? frameY(s, progn) : frameX(s, progn);
            if ((st = pushLispBinding(s, holder, sym, -1, 0))) return st;
            if (sub) s.copy(frameY(s, letFrame), 0, frameY(s, progn), 0);
            // A bare symbol needs no evaluation, so the loop moves on at once; a pair leaves the
            // function and comes back through the state.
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
            // New bindings are put at the front, so for a and b over an environment E the
            // collected list is (b a). Linking its last cell to E gives (b a . E).
            s.copy(last, 1, y, 0);
            s.copy(y, 0, collected, 0);
            // X is the progn frame's slot for values, so the collected list must leave it before
            // the body runs.
            s.set(collected, 0, kLispCell, kLispNil);
        }
    }
    // The state of the progn frame has not been touched, so the next step starts the body with the
    // finished environment.
    s.set(kRootFrames, 0, kLispCell, progn);  // the let frame leaves without a value
    return kLispContinue;
}

int builtinBlock(LispState& s, int32_t a, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, -1, "block");
    if (st) return st;
    int32_t args = s.car(r);
    if (!(s.kind(args, 0) == kLispSymbol || s.isNil(args, 0))) return fail(s, "block", kLispBadType);
    int32_t f = frameOf(s), z;
    // A cell in the cdr of a frame's Y marks the frame as a block, with the name in its car.
    // builtinReturnFrom searches for this mark.
    if ((st = newCell(s, frameY(s, f), true, &z))) return st;
    s.copy(z, 0, args, 0);
    // The frame itself becomes the progn for the body. The state goes back to -1 and r loses the
    // name, so progn counts and runs the remaining forms, and an empty body gives nil.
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
        // The frame is marked as a block whose name is left unset, which lets return end the loop.
        // An existing mark is kept.
        if (!s.isCons(frameY(s, f), 1) && (st = newCell(s, frameY(s, f), true, &z))) return st;
        cur = s.car(r);
    } else {
        cur = s.cdr(state);
        // After the last form the walk starts over from r, which must therefore keep the form
        // list. Nothing here ends the loop; it takes an error or a jump to another frame.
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
        // The name is not evaluated. Only the first form after it, or the first argument of
        // return, is run; further ones are ignored.
        int32_t form = sub ? args : s.cdr(args);
        if (form != kLispNil) {
            // Here 0 only says that the value is in X; the arguments are read from r again.
            s.set(a, 0, kLispCell, 0);
            return pushEvalOf(s, form);
        }
        // Without a form, X is set to nil so that the code below finds a value in the same place
        // either way.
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
            // The value goes into the block frame's result, then that frame becomes the top, which
            // drops the frames above it. kLispOk then ends the block as if its body had finished.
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
        // pushLispBinding puts the new binding at the front of the root's list, so the car of its
        // first cell is the one just made.
        b = s.car(s.car(root));
    }
    int32_t lam;
    // The definition goes into the cdr of the binding. An existing binding is reused, so
    // redefining replaces the function or macro in place.
    if ((st = newCell(s, b, true, &lam))) return st;
    s.set(lam, 0, kLispSymbol, s.wellKnown[kSymLambda]);
    // Gives (lambda params . body), sharing the parameter and body cells with the defining form.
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
        // Arguments are already evaluated by now, which a macro or special form must not have, so
        // a symbol naming one is refused.
        if (findBinding(s, kRootMacros, false, false, sym) >= 0 || special)
            return fail(s, "funcall", 28);
    }
    int32_t l;
    if ((st = newCell(s, -1, false, &l))) return st;
    // Wraps the argument list as the single argument of eval: (funcall f 1 2) leaves ((f 1 2)) in
    // r, and state 0 keeps 1 and 2 from being evaluated again.
    s.copy(l, 0, r, 0);
    s.set(r, 0, kLispCell, l);
    s.set(frameH(s, frameOf(s)), 0, kLispBuiltin, s.builtinEval);
    s.set(a, 0, kLispCell, 0);
    return kLispContinue;
}


// A symbol naming a macro or special form is no function value: 28.
int checkFunctionArg(LispState& s, int32_t args, const char* name) {
    // Other kinds of value pass unchecked, and so does a symbol without a definition; those are
    // left to the call itself.
    if (s.kind(args, 0) != kLispSymbol) return kLispOk;
    int32_t sym = s.car(args);
    int32_t fb = findBinding(s, kRootFunctions, false, false, sym);
    bool special = false;
    if (fb >= 0 && s.kind(fb, 1) == kLispBuiltin) {
        const LispBuiltinRecord* rec = lispBuiltinRecord(s, s.cdr(fb));
        special = rec && rec->specialForm;
    }
    if (findBinding(s, kRootMacros, false, false, sym) >= 0 || special) return fail(s, name, 28);
    return kLispOk;
}

int builtinApply(LispState& s, int32_t a, int32_t r, int64_t) {
    int64_t n;
    int st = countArgs(s, r, 1, -1, "apply", &n);
    if (st) return st;
    int32_t args = s.car(r);
    if ((st = checkFunctionArg(s, args, "apply"))) return st;
    if (n >= 2) {
        // The last argument is spread: its list becomes the call's tail.
        int32_t before = nthCell(s, args, n - 2);
        // For (apply f 1 '(2 3)) n is 3 and before is the cell of 1. Its cdr changes from the cell
        // holding the list to the list itself, giving (f 1 2 3). The spread list is shared, not
        // copied. With n of 1 the function is called without arguments.
        s.copy(before, 1, s.cdr(before), 0);
    }
    return evalCallEvaluated(s, a, r, args);
}

// macroexpand-1 (sub-code 0) and macroexpand (1).
int builtinMacroexpand(LispState& s, int32_t a, int32_t r, int64_t sub) {
    const char* name = sub ? "macroexpand" : "macroexpand-1";
    int32_t formCell;
    if (s.car(a) == -1) {
        int st = countArgs(s, r, 1, 1, name);
        if (st) return st;
        formCell = s.car(r);
    } else {
        formCell = s.cdr(r);  // X: the expansion just made
        // macroexpand-1 stops after one expansion, while macroexpand falls through and tests the
        // new form again until its head names no macro.
        if (sub == 0) {
            s.copy(r, 0, formCell, 0);
            return kLispOk;
        }
    }
    if (s.isCons(formCell, 0)) {
        int32_t form = s.car(formCell);
        if (s.kind(form, 0) == kLispSymbol) {
            int32_t m = findBinding(s, kRootMacros, false, false, s.car(form));
            if (m >= 0) {
                if (!s.isCons(m, 1)) return fail(s, name, kLispBadBody);
                // Keep the form reachable while the expansion runs.
                s.copy(r, 0, formCell, 0);
                // The macro receives the cdr of the form, its arguments unevaluated. The expansion
                // arrives in X, and the state set below makes the next entry look there.
                int st = applyLambda(s, s.cdr(m), s.cdr(form), kLispNil, true);
                if (st != kLispContinue) return st;
                s.set(a, 0, kLispCell, 0);
                return kLispContinue;
            }
        }
    }
    // Anything but a macro call comes back unchanged. Only the outermost form is looked at, not
    // the forms inside it.
    s.copy(r, 0, formCell, 0);
    return kLispOk;
}

int builtinSet(LispState& s, int32_t, int32_t r, int64_t) {
    int64_t n;
    int st = countArgs(s, r, 0, -1, "set", &n);
    if (st) return st;
    // Unlike setq, the pairing is checked before the first assignment, so an odd count changes no
    // variable.
    if (n % 2) return fail(s, "set", kLispTooFew);
    int32_t last = -1;
    for (int32_t c = s.car(r); c != kLispNil; c = s.cdr(s.cdr(c))) {
        int32_t sym;
        if (s.kind(c, 0) == kLispSymbol) sym = s.car(c);
        else if (s.isNil(c, 0)) sym = s.wellKnown[kSymNil];
        else return fail(s, "set", kLispBadType);
        if ((st = assignVariable(s, sym, s.cdr(c)))) return st;
        last = s.cdr(c);
    }
    if (last < 0) setNil(s, r);
    else s.copy(r, 0, last, 0);
    return kLispOk;
}

int builtinCond(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    int32_t cur;
    if (state == -1) {
        int st = countArgs(s, r, 0, -1, "cond");
        if (st) return st;
        cur = s.car(r);
    } else {
        int32_t x = s.cdr(r);
        if (!s.isNil(x, 0)) {
            int32_t clause = s.car(state);
            // A clause with only a test answers the value of the test: (cond (nil 1) (2)) gives 2.
            if (s.cdr(clause) == kLispNil) {
                s.copy(r, 0, x, 0);
                return kLispOk;
            }
            // The rest of the clause runs as a progn in this frame.
            s.set(frameH(s, topFrame(s)), 0, kLispBuiltin, s.builtinProgn);
            // State -1 makes progn treat the rest of the clause, stored in r next, as a fresh list
            // of forms.
            s.set(a, 0, kLispCell, -1);
            s.copy(r, 0, clause, 1);
            return kLispContinue;
        }
        cur = s.cdr(state);
    }
    if (cur == kLispNil) {
        setNil(s, r);
        return kLispOk;
    }
    if (!s.isCons(cur, 0)) return fail(s, "cond", kLispBadType);
    int32_t clause = s.car(cur);
    if (s.kind(clause, 1) != kLispCell || !(s.cdr(clause) == kLispNil || s.isCons(clause, 1)))
        return fail(s, "cond", kLispDottedList);
    s.set(a, 0, kLispCell, cur);
    // The car of the clause is the test, so the clause cell itself serves as the cell to evaluate.
    return pushEvalOf(s, clause);
}

int builtinGo(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "go");
    if (st) return st;
    int32_t args = s.car(r);
    if (!(s.kind(args, 0) == kLispSymbol || s.isNil(args, 0))) return fail(s, "go", kLispBadType);
    // Nil passes the type check but is not of symbol kind, and tagbody treats only symbols as
    // tags, so no tag could match it.
    if (s.kind(args, 0) != kLispSymbol) return fail(s, "go", 30);
    int32_t tag = s.car(args);
    int64_t guard = 0;
    for (int32_t f = topFrame(s); f != kLispNil && guard++ <= s.cellCount; f = s.cdr(f)) {
        int32_t h = frameH(s, f);
        // The search runs from the innermost frame outwards, so the nearest tagbody containing the
        // tag wins.
        if (!(s.kind(h, 0) == kLispBuiltin && s.car(h) == s.builtinTagbody)) continue;
        int32_t items = frameR(s, f);
        uint8_t k = s.kind(items, 0);
        int32_t c = s.car(items);
        int64_t g2 = 0;
        while (s.isConsValue(k, c) && g2++ <= s.cellCount) {
            if (s.kind(c, 0) == kLispSymbol && s.car(c) == tag) {
                s.set(kRootFrames, 0, kLispCell, f);
                // The tag's cell becomes the state of that tagbody, which resumes with the cell
                // after it. Frames above it are dropped by the line before.
                s.set(frameA(s, f), 0, kLispCell, c);
                return kLispContinue;
            }
            k = s.kind(c, 1);
            c = s.cdr(c);
        }
    }
    return fail(s, "go", 30);
}

namespace {

// (sym x): a two-element list headed by the symbol.
bool isWrapped(const LispState& s, uint8_t k, int32_t w, int32_t sym) {
    return s.isConsValue(k, w) && s.kind(w, 0) == kLispSymbol && s.car(w) == sym && s.isCons(w, 1) &&
           s.isNil(s.cdr(w), 1);
}

// Appends a copy of the value in half h of src to the result being built:
// the result's head is the car of r, the last cell the cdr of p.
int appendResult(LispState& s, int32_t r, int32_t p, int32_t src, int h) {
    // An empty cdr in p means nothing has been added yet, so the first cell is hung on the car of
    // r and later ones on the previous last cell.
    int32_t last = s.isCons(p, 1) ? s.cdr(p) : -1;
    int32_t c;
    int st = last >= 0 ? newCell(s, last, true, &c) : newCell(s, r, false, &c);
    if (st) return st;
    s.copy(c, 0, src, h);
    s.set(p, 1, kLispCell, c);
    return kLispOk;
}

}  // namespace

int builtinBackquote(LispState& s, int32_t a, int32_t r, int64_t) {
    const int32_t* wk = s.wellKnown;
    int32_t state = s.car(a);
    int32_t p;
    int st;
    if (state == -1) {
        if ((st = countArgs(s, r, 1, 1, "backquote"))) return st;
        int32_t args = s.car(r);
        uint8_t k = s.kind(args, 0);
        int32_t w = s.car(args);
        // A template that is just a comma form has nothing to build, so its expression takes over
        // the frame.
        if (isWrapped(s, k, w, wk[kSymComma])) return tailEval(s, s.cdr(w));
        if (!s.isConsValue(k, w)) {
            s.copy(r, 0, args, 0);
            return kLispOk;
        }
        // p: car the template position, cdr the last cell of the result.
        if ((st = newCell(s, a, false, &p))) return st;
        s.set(p, 0, kLispCell, w);
        // From here the car of r is the head of the result; p has taken over the template.
        setNil(s, r);
    } else {
        p = state;
        int32_t pos = s.car(p);
        int32_t x = s.cdr(r);
        uint8_t ek = s.kind(pos, 0);
        int32_t ew = s.car(pos);
        if (isWrapped(s, ek, ew, wk[kSymCommaAt])) {
            // A nil value adds no elements: `(a ,@v b) becomes (a b), while v of (1 2) gives (a 1
            // 2 b).
            if (!s.isNil(x, 0)) {
                if (!s.isCons(x, 0)) {
                    s.set(kRootError, 0, kLispSymbol, wk[kSymCommaAt]);
                    return kLispBadType;
                }
                int32_t v = s.car(x);
                if (s.isNil(pos, 1)) {
                    // Last element: the value's cells after its first are linked in.
                    if ((st = appendResult(s, r, p, v, 0))) return st;
                    // Only the first cell is new; the rest is shared with the value. This works
                    // because nothing is appended afterwards.
                    s.copy(s.cdr(p), 1, v, 1);
                } else {
                    // More elements follow, so each cell is copied to keep the value's own list
                    // unchanged. The guard catches a circular value, and a dotted tail is dropped.
                    int64_t guard = 0;
                    for (int32_t c = v; s.isConsValue(kLispCell, c); c = s.cdr(c)) {
                        if (++guard > s.cellCount) return fail(s, "backquote", kLispNotSequence);
                        if ((st = appendResult(s, r, p, c, 0))) return st;
                        if (s.kind(c, 1) != kLispCell) break;
                    }
                }
            }
        } else {
            // X holds the value of a comma form or the finished copy of a nested list. Either one
            // becomes a single element.
            if ((st = appendResult(s, r, p, x, 0))) return st;
        }
        if (!s.isCons(pos, 1)) {
            // Keeps the dotted end of a template such as (a . b).
            if (!s.isNil(pos, 1)) s.copy(s.cdr(p), 1, pos, 1);
            s.set(a, 0, kLispCell, 0);
            return kLispOk;
        }
        s.set(p, 0, kLispCell, s.cdr(pos));
    }
    // Plain elements are copied without leaving the loop. An element that needs a value starts a
    // frame and returns, and the branch above adds the value on the next entry.
    for (;;) {
        int32_t pos = s.car(p);
        uint8_t ek = s.kind(pos, 0);
        int32_t ew = s.car(pos);
        if (isWrapped(s, ek, ew, wk[kSymComma]) || isWrapped(s, ek, ew, wk[kSymCommaAt])) {
            return pushEvalOf(s, s.cdr(ew));
        }
        // A nested list is built by a backquote frame of its own. A nested backquote form is
        // excluded and copied whole below, so its commas stay unexpanded at this level.
        if (s.isConsValue(ek, ew) && !(s.kind(ew, 0) == kLispSymbol && s.car(ew) == wk[kSymBackquote])) {
            int32_t l;
            if ((st = pushLispFrame(s, "backquote", true, &l, true))) return st;
            s.copy(l, 0, pos, 0);
            return kLispContinue;
        }
        if ((st = appendResult(s, r, p, pos, 0))) return st;
        if (!s.isCons(pos, 1)) {
            if (!s.isNil(pos, 1)) s.copy(s.cdr(p), 1, pos, 1);
            s.set(a, 0, kLispCell, 0);
            return kLispOk;
        }
        s.set(p, 0, kLispCell, s.cdr(pos));
    }
}

}  // namespace lispb

}  // namespace zem
