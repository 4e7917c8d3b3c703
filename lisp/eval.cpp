// The step evaluator: frames built from cells, one builtin call per step,
// the eval builtin and lambda application.

#include <cstring>

#include "lisp/lisp.h"

namespace zem {

namespace {

int32_t topFrame(const LispState& s) { return s.car(kRootFrames); }

// Pushes a frame running builtin `index`; see pushLispFrame.
int pushFrameFor(LispState& s, int32_t index, bool freshList, int32_t* outCell, bool inherit) {
    int32_t below = topFrame(s);
    int32_t f, h, a, r, x, y;
    int st = newCell(s, -1, false, &f);
    if (st == 0) {
        s.copy(f, 1, kRootFrames, 0);
        s.set(kRootFrames, 0, kLispCell, f);
        if (!(st = newCell(s, f, false, &h)) && !(st = newCell(s, h, true, &a)) && !(st = newCell(s, a, true, &r)) &&
            !(st = newCell(s, r, true, &x)) && !(st = newCell(s, x, true, &y))) {
            s.set(h, 0, kLispBuiltin, index);
            if (inherit && below >= 0) s.copy(y, 0, frameY(s, below), 0);
            if (freshList) {
                int32_t l;
                st = newCell(s, r, false, &l);
                if (st == 0) *outCell = l;
            } else {
                *outCell = r;
            }
        }
    }
    if (st) s.set(kRootFrames, 0, kLispCell, kLispNil);
    return st;
}

// Walks a list value: its length, 17 for a dotted tail, 24 for a chain
// longer than the cell count (circular).
int listLength(const LispState& s, uint8_t k, int32_t w, int64_t* out) {
    int64_t n = 0;
    while (s.isConsValue(k, w)) {
        if (++n > s.cellCount) return kLispNotSequence;
        k = s.kind(w, 1);
        w = s.word(w, 1);
    }
    *out = n;
    if (!(k == kLispCell && w == kLispNil)) return kLispDottedList;
    return kLispOk;
}

// Nesting of direct calls evaluated in one go (bounds the C++ recursion).
constexpr int kDirectDepth = 4;

// The record of a direct builtin (lispDirectBuiltin) that the call form
// names, as a builtin value or through a symbol's function binding (a macro
// of that name hides it); null otherwise.
const LispBuiltinRecord* directRecord(LispState& s, int32_t form, int32_t* outIndex) {
    uint8_t ok = s.kind(form, 0);
    int32_t index;
    if (ok == kLispBuiltin) {
        index = s.car(form);
    } else if (ok == kLispSymbol) {
        int32_t sym = s.car(form);
        if (findBinding(s, kRootMacros, false, false, sym) >= 0) return nullptr;
        int32_t b = findBinding(s, kRootFunctions, false, false, sym);
        if (b < 0 || s.kind(b, 1) != kLispBuiltin) return nullptr;
        index = s.cdr(b);
    } else {
        return nullptr;
    }
    const LispBuiltinRecord* rec = lispBuiltinRecord(s, index);
    if (rec == nullptr) return nullptr;
    const uint32_t page = static_cast<uint32_t>(index) >> 10, row = static_cast<uint32_t>(index) & 1023u;
    if (!((s.directRows[page][row >> 6] >> (row & 63)) & 1) || rec->specialForm) return nullptr;
    *outIndex = index;
    return rec;
}

// True when the call form and the call forms among its arguments (down to
// kDirectDepth) are direct calls on at most 8 arguments each, all other
// arguments being constants or variables. Evaluating such a tree has no
// effect but fresh cells, so it may be tried and dropped.
bool isDirectTree(LispState& s, int32_t form, int depth) {
    int32_t index;
    if (directRecord(s, form, &index) == nullptr) return false;
    int args = 0;
    for (int32_t p = form;; ++args) {
        if (s.kind(p, 1) != kLispCell || args > 8) return false;
        p = s.cdr(p);
        if (p == kLispNil) return true;
        if (!s.isConsValue(kLispCell, p)) return false;
        if (s.isCons(p, 0) && (depth + 1 >= kDirectDepth || !isDirectTree(s, s.car(p), depth + 1))) return false;
    }
}

// Evaluates a direct tree (isDirectTree): the argument list is built in the
// car of m, the builtin runs with m as its value cell.
int evalDirectTree(LispState& s, int32_t form, int32_t m) {
    int32_t index = 0;
    const LispBuiltinRecord* rec = directRecord(s, form, &index);
    s.set(m, 0, kLispCell, kLispNil);
    int32_t tail = -1;
    int st;
    for (int32_t p = s.cdr(form); p != kLispNil; p = s.cdr(p)) {
        int32_t v;
        if ((st = tail < 0 ? newCell(s, m, false, &v) : newCell(s, tail, true, &v))) return st;
        tail = v;
        uint8_t k = s.kind(p, 0);
        int32_t w = s.car(p);
        if (s.isConsValue(k, w)) {
            if ((st = evalDirectTree(s, w, v))) return st;
        } else if (k == kLispSymbol && !s.symbolIsConstant(w)) {
            int32_t b = findBinding(s, kRootGlobals, true, false, w);
            if (b < 0) return setErrorObject(s, w, kLispUnknownVariable);
            s.copy(v, 0, b, 1);
        } else {
            s.copy(v, 0, p, 0);
        }
    }
    int64_t sub = rec->subCode != 0 ? rec->subCode : s.pageDefaultSubCode[index / 1024];
    return rec->function(s, m, m, sub);
}

// The argument form `form` (held in the car of src) when it is a direct
// tree: it is evaluated at once with a new argument cell linked after *c as
// its value cell, and *c moves to that cell. Answers 34 when the form is no
// such call (nothing was done), else the status of the evaluation.
int callDirect(LispState& s, int32_t* c, int32_t src, int32_t form) {
    if (!isDirectTree(s, form, 0)) return kLispContinue;
    int32_t m;
    int st = newCell(s, -1, false, &m);
    if (st) return st;
    s.copy(m, 1, src, 1);
    s.set(*c, 1, kLispCell, m);  // linked before anything else is allocated
    if ((st = evalDirectTree(s, form, m))) return st;
    *c = m;
    return kLispOk;
}

// After cell n of an argument list being evaluated: the arguments that need
// no frame of their own get their values in place (constants, nil, floats,
// and variables, looked up in the current environment), so only forms push
// an eval frame. *n becomes the last cell done; 16 for an unbound variable.
int evaluateSimpleArgs(LispState& s, int32_t* n) {
    int32_t c = *n;
    while (s.isCons(c, 1)) {
        int32_t src = s.cdr(c);
        uint8_t k = s.kind(src, 0);
        int32_t w = s.word(src, 0);
        if (s.isConsValue(k, w)) {
            // A call of a direct builtin on simple arguments runs here.
            int st = callDirect(s, &c, src, w);
            if (st == kLispContinue) break;
            if (st) {
                *n = c;
                return st;
            }
            continue;
        }
        int32_t m;
        int st = newCell(s, -1, false, &m);
        if (st) {
            *n = c;
            return st;
        }
        if (k == kLispSymbol && !s.symbolIsConstant(w)) {
            int32_t b = findBinding(s, kRootGlobals, true, false, w);
            if (b < 0) {
                *n = c;
                return setErrorObject(s, w, kLispUnknownVariable);
            }
            s.copy(m, 0, b, 1);
        } else {
            s.copy(m, 0, src, 0);
        }
        s.copy(m, 1, src, 1);
        s.set(c, 1, kLispCell, m);
        c = m;
    }
    *n = c;
    return kLispOk;
}

}  // namespace

int evalInline(LispState& s, int32_t cell, int32_t dest) {
    uint8_t k = s.kind(cell, 0);
    int32_t w = s.word(cell, 0);
    if (k == kLispSymbol && !s.symbolIsConstant(w)) {
        int32_t b = findBinding(s, kRootGlobals, true, false, w);
        if (b < 0) return setErrorObject(s, w, kLispUnknownVariable);
        s.copy(dest, 0, b, 1);
        return kLispOk;
    }
    if (!s.isConsValue(k, w)) {
        s.copy(dest, 0, cell, 0);
        return kLispOk;
    }
    // A call of a direct builtin on simple arguments: its value cell hangs
    // from dest while it runs.
    int32_t holder;
    int st = newCell(s, dest, false, &holder);
    if (st) return st;
    int32_t c = holder;
    st = callDirect(s, &c, cell, w);
    if (st == kLispContinue) {
        s.set(dest, 0, kLispCell, kLispNil);
        return kLispContinue;
    }
    if (st) return st;
    s.copy(dest, 0, c, 0);
    return kLispOk;
}

int pushLispBinding(LispState& s, int32_t holder, int32_t symbol, int32_t source, int half) {
    int32_t link, b;
    int st = newCell(s, -1, false, &link);
    if (st) return st;
    s.copy(link, 1, holder, 0);
    s.set(holder, 0, kLispCell, link);
    if (holder >= kRootFunctions && holder <= kRootGlobals) ++s.rootGeneration;
    if ((st = newCell(s, link, false, &b))) return st;
    s.set(b, 0, kLispSymbol, symbol);
    if (source >= 0) s.copy(b, 1, source, half);
    return kLispOk;
}

int pushLispFrame(LispState& s, const char* builtinName, bool freshList, int32_t* outCell, bool inherit) {
    int32_t index = s.builtinEval;
    if (builtinName != nullptr) {
        int st = findBuiltinByName(s, builtinName, &index);
        if (st) return st;
    }
    return pushFrameFor(s, index, freshList, outCell, inherit);
}

int pushTopEvalFrame(LispState& s, int32_t* outCell) {
    s.set(kRootFrames, 0, kLispCell, kLispNil);
    return pushFrameFor(s, s.builtinEval, true, outCell, false);
}

int popLispFrame(LispState& s) {
    int32_t f = topFrame(s);
    if (f < 0) return kLispOk;
    int32_t next = s.cdr(f);
    if (next == kLispNil) return kLispOk;
    s.set(kRootFrames, 0, kLispCell, next);
    s.copy(frameX(s, next), 0, frameR(s, f), 0);
    return kLispContinue;
}

int32_t lispSpecialFormCall(LispState& s, int32_t cell) {
    uint8_t k = s.kind(cell, 0);
    int32_t form = s.word(cell, 0);
    if (!s.isConsValue(k, form)) return -1;
    int32_t index;
    if (s.kind(form, 0) == kLispBuiltin) {
        index = s.car(form);
    } else if (s.kind(form, 0) == kLispSymbol) {
        int32_t sym = s.car(form);
        if (findBinding(s, kRootMacros, false, false, sym) >= 0) return -1;
        int32_t b = findBinding(s, kRootFunctions, false, false, sym);
        if (b < 0 || s.kind(b, 1) != kLispBuiltin) return -1;
        index = s.cdr(b);
    } else {
        return -1;
    }
    const LispBuiltinRecord* rec = lispBuiltinRecord(s, index);
    if (rec == nullptr || !rec->specialForm) return -1;
    int64_t n;
    if (listLength(s, kLispCell, form, &n)) return -1;
    return index;
}

int pushLispFrameFor(LispState& s, int32_t builtin, bool freshList, int32_t* outCell, bool inherit) {
    return pushFrameFor(s, builtin, freshList, outCell, inherit);
}

namespace {

// (setq var form ...) whose value forms are constants, variables or direct
// trees: the pairs are done in order without a frame, as the setq builtin
// would do them, and the last value goes to the car of dest. Answers 34
// with nothing done when the form is not of that shape (the setq frame
// then reports what is wrong with it).
int setqInline(LispState& s, int32_t form, int32_t dest) {
    for (int32_t p = s.cdr(form); p != kLispNil; p = s.cdr(s.cdr(p))) {
        if (s.kind(p, 0) != kLispSymbol || !s.isCons(p, 1)) return kLispContinue;
        int32_t v = s.cdr(p);
        uint8_t k = s.kind(v, 0);
        int32_t w = s.word(v, 0);
        if (s.isConsValue(k, w) && !isDirectTree(s, w, 0)) return kLispContinue;
    }
    s.set(dest, 0, kLispCell, kLispNil);
    // Assignments change no function or macro binding, so every value form
    // stays a direct tree and evalInline never answers 34 here.
    for (int32_t p = s.cdr(form); p != kLispNil; p = s.cdr(s.cdr(p))) {
        int st = evalInline(s, s.cdr(p), dest);
        if (st) return st;
        if ((st = assignVariable(s, s.car(p), dest))) return st;
    }
    return kLispOk;
}

}  // namespace

int evalTailInline(LispState& s, int32_t* cell, int32_t dest) {
    for (int depth = 0;; ++depth) {
        int st = evalInline(s, *cell, dest);
        if (st != kLispContinue || depth >= 16) return st;
        int32_t special = lispSpecialFormCall(s, *cell);
        if (special < 0) return kLispContinue;
        int32_t form = s.car(*cell);
        if (special == s.builtinSetq) return setqInline(s, form, dest);
        if (special != s.builtinIf) return kLispContinue;
        // (if test then [else ...]): the test, then the branch in its place.
        int32_t args = s.cdr(form);
        if (args == kLispNil || s.cdr(args) == kLispNil) return kLispContinue;
        st = evalInline(s, args, dest);
        if (st) return st;  // 34: the test needs a frame, nothing was done
        int32_t branch = s.isNil(dest, 0) ? s.cdr(s.cdr(args)) : s.cdr(args);
        if (branch == kLispNil) return kLispOk;  // dest holds nil
        *cell = branch;
    }
}

int tailEval(LispState& s, int32_t cell) {
    int32_t f = topFrame(s);
    // A form that needs no frame gives its value at once (by way of X, as
    // the argument list in R may be all that holds the form); a special form
    // takes over the frame as eval would make it do one step later.
    int32_t x = frameX(s, f);
    int st = evalTailInline(s, &cell, x);
    if (st != kLispContinue) {
        if (st) return st;
        s.copy(frameR(s, f), 0, x, 0);
        return kLispOk;
    }
    int32_t special = lispSpecialFormCall(s, cell);
    if (special >= 0) {
        s.copy(frameR(s, f), 0, s.car(cell), 1);
        s.set(frameH(s, f), 0, kLispBuiltin, special);
        s.set(frameA(s, f), 0, kLispCell, -1);
        return kLispContinue;
    }
    int32_t l;
    st = newCell(s, -1, false, &l);
    if (st) return st;
    s.copy(l, 0, cell, 0);
    s.set(frameR(s, f), 0, kLispCell, l);
    s.set(frameH(s, f), 0, kLispBuiltin, s.builtinEval);
    s.set(frameA(s, f), 0, kLispCell, -1);
    return kLispContinue;
}

int stepLispEval(LispState& s) {
    setErrorObject(s, -1, 0);
    int32_t f = topFrame(s);
    if (f < 0) return kLispOk;
    int32_t h = frameH(s, f);
    if (s.kind(h, 0) != kLispBuiltin) return kLispCorruptFrame;
    const LispBuiltinRecord* rec = lispBuiltinRecord(s, s.car(h));
    if (rec == nullptr) return kLispCorruptFrame;
    int64_t sub = rec->subCode != 0 ? rec->subCode : s.pageDefaultSubCode[s.car(h) / 1024];
    int st = rec->function(s, frameA(s, f), frameR(s, f), sub);
    if (st) return st;
    return popLispFrame(s);
}

int applyLambda(LispState& s, int32_t function, int32_t arguments, int32_t environment, bool macro) {
    if (!s.isCons(function, 1)) return kLispBadParams;
    int32_t rest = s.cdr(function);
    uint8_t pk = s.kind(rest, 0);
    int32_t params = s.word(rest, 0);
    if (!(pk == kLispCell && (params == kLispNil || s.isConsValue(pk, params)))) return kLispBadParams;
    if (!(s.kind(rest, 1) == kLispCell && (s.cdr(rest) == kLispNil || s.isCons(rest, 1)))) return kLispBadBody;
    if (params == kLispNil && arguments != kLispNil) return kLispTooMany;

    int32_t r;
    int st = pushFrameFor(s, s.builtinProgn, false, &r, false);
    if (st) return st;
    int32_t f = topFrame(s);
    int32_t y = frameY(s, f);
    s.copy(r, 0, rest, 1);  // the body
    s.set(y, 0, kLispCell, environment);

    const int32_t* wk = s.wellKnown;
    enum { kReq, kOpt, kRestVar, kRestDone, kKey, kAux } mode = kReq;
    bool sawOptional = false, sawRest = false, sawKey = false, sawAux = false;
    int32_t arg = arguments;          // next argument cell, or -1
    int32_t setqTail = -1;            // last cell of the default setq form
    int64_t steps = 0;
    int32_t p = params;
    while (p != kLispNil) {
        if (++steps > s.cellCount) return kLispBadParams;
        if (!s.isConsValue(kLispCell, p)) return kLispBadParams;
        uint8_t k = s.kind(p, 0);
        int32_t w = s.word(p, 0);
        if (k == kLispSymbol) {
            if (w == wk[kSymOptional]) {
                if (sawOptional || sawRest || sawKey || sawAux) return kLispBadParams;
                sawOptional = true, mode = kOpt;
                goto next;
            }
            if (w == wk[kSymRest] || (macro && w == wk[kSymBody])) {
                if (sawRest || sawKey || sawAux) return kLispBadParams;
                sawRest = true, mode = kRestVar;
                goto next;
            }
            if (w == wk[kSymKey]) {
                if (sawKey || sawAux) return kLispBadParams;
                sawKey = true, mode = kKey;
                goto next;
            }
            if (w == wk[kSymAux]) {
                sawAux = true, mode = kAux;
                goto next;
            }
        }
        {
            // The parameter: var, default form (cell + half, or -1) and supplied-p.
            int32_t var = -1, defCell = -1, suppliedVar = -1, keyword = -1;
            if (k == kLispSymbol) {
                var = w;
            } else if (mode != kReq && mode != kRestVar && s.isConsValue(k, w)) {
                int64_t n;
                if (listLength(s, kLispCell, w, &n) || n > 3) return kLispBadParams;
                if (s.kind(w, 0) == kLispSymbol) {
                    var = s.car(w);
                } else if (mode == kKey && s.isCons(w, 0)) {
                    int32_t kv = s.car(w);
                    int64_t m;
                    if (listLength(s, kLispCell, kv, &m) || m != 2 || s.kind(kv, 0) != kLispSymbol ||
                        s.kind(s.cdr(kv), 0) != kLispSymbol)
                        return kLispBadParams;
                    keyword = s.car(kv);
                    var = s.car(s.cdr(kv));
                } else {
                    return kLispBadParams;
                }
                if (n >= 2) defCell = s.cdr(w);
                if (n == 3) {
                    if (mode == kAux || s.kind(s.cdr(defCell), 0) != kLispSymbol) return kLispBadParams;
                    suppliedVar = s.car(s.cdr(defCell));
                }
            } else {
                return kLispBadParams;
            }
            if (s.symbolIsConstant(var) || (suppliedVar >= 0 && s.symbolIsConstant(suppliedVar)))
                return setErrorObject(s, s.symbolIsConstant(var) ? var : suppliedVar, kLispConstant);

            int32_t source = -1;  // argument cell whose car is the value
            bool supplied = false;
            switch (mode) {
                case kReq:
                    if (arg == kLispNil) return kLispTooFew;
                    source = arg, supplied = true, arg = s.cdr(arg);
                    break;
                case kOpt:
                case kAux:
                    if (mode == kAux && (sawRest || sawKey)) break;
                    if (arg != kLispNil) source = arg, supplied = true, arg = s.cdr(arg);
                    break;
                case kRestVar:
                    st = pushLispBinding(s, y, var, -1, 0);
                    if (st) return st;
                    s.set(s.car(s.car(y)), 1, kLispCell, arg);  // the remaining arguments themselves
                    mode = kRestDone;
                    goto next;
                case kRestDone:
                    return kLispBadParams;
                case kKey: {
                    if (keyword < 0) {
                        char name[128];
                        int len = s.symbolLength(var);
                        if (len > 126) len = 126;
                        name[0] = ':';
                        std::memcpy(name + 1, s.symbolName(var), static_cast<size_t>(len));
                        if ((st = internSymbol(s, name, len + 1, &keyword))) return st;
                    }
                    int64_t guard = 0;
                    for (int32_t q = arg; s.isConsValue(kLispCell, q) && guard++ <= s.cellCount; q = s.cdr(q)) {
                        if (s.kind(q, 0) == kLispSymbol && s.car(q) == keyword) {
                            supplied = true;
                            int32_t after = s.cdr(q);
                            if (s.isConsValue(kLispCell, after)) source = after;
                            break;
                        }
                    }
                    if (guard > s.cellCount) return kLispNotSequence;
                    break;
                }
            }
            st = pushLispBinding(s, y, var, source, 0);
            if (st) return st;
            if (!supplied && defCell >= 0) {
                // var default joins the setq form in front of the body.
                if (setqTail < 0) {
                    int32_t head;
                    if ((st = newCell(s, -1, false, &head))) return st;
                    s.copy(head, 1, r, 0);
                    s.set(r, 0, kLispCell, head);
                    if ((st = newCell(s, head, false, &setqTail))) return st;
                    s.set(setqTail, 0, kLispBuiltin, s.builtinSetq);
                }
                int32_t v, d;
                if ((st = newCell(s, setqTail, true, &v))) return st;
                s.set(v, 0, kLispSymbol, var);
                if ((st = newCell(s, v, true, &d))) return st;
                s.copy(d, 0, defCell, 0);
                setqTail = d;
            }
            if (suppliedVar >= 0) {
                st = pushLispBinding(s, y, suppliedVar, -1, 0);
                if (st) return st;
                if (supplied) s.set(s.car(s.car(y)), 1, kLispSymbol, wk[kSymT]);
            }
        }
    next:
        if (s.kind(p, 1) != kLispCell) return kLispBadParams;
        p = s.cdr(p);
    }
    if (mode == kRestVar) return kLispBadParams;
    if (arg != kLispNil && !sawRest && !sawKey) return kLispTooMany;
    if (!macro) {
        int32_t below = s.cdr(f);
        if (below >= 0) s.copy(f, 1, below, 1);
    }
    return kLispContinue;
}

int lispEvalBuiltin(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t x = s.cdr(r);
    int32_t state = s.car(a);
    if (state > 0) {
        // The value of the argument being evaluated replaces it.
        int32_t pending = s.cdr(state);
        int32_t n;
        int st = newCell(s, -1, false, &n);
        if (st) return st;
        s.copy(n, 0, x, 0);
        s.copy(n, 1, pending, 1);
        s.set(state, 1, kLispCell, n);
        if ((st = evaluateSimpleArgs(s, &n))) return st;
        if (s.isCons(n, 1)) {
            s.set(a, 0, kLispCell, n);
            int32_t l;
            if ((st = pushFrameFor(s, s.builtinEval, true, &l, true))) return st;
            s.copy(l, 0, s.cdr(n), 0);
            return kLispContinue;
        }
        s.set(a, 0, kLispCell, 0);
        state = 0;
    }
dispatch:
    if (!s.isCons(r, 0)) {
        int32_t evalSym;
        if (internSymbol(s, "eval", -1, &evalSym) == 0) setErrorObject(s, evalSym, 0);
        return kLispTooFew;
    }
    int32_t formCell = s.car(r);
    uint8_t fk = s.kind(formCell, 0);
    int32_t fw = s.word(formCell, 0);
    if (fk == kLispSymbol) {
        if (s.symbolIsConstant(fw)) {
            s.copy(r, 0, formCell, 0);
            return kLispOk;
        }
        int32_t b = findBinding(s, kRootGlobals, true, false, fw);
        if (b < 0) return setErrorObject(s, fw, kLispUnknownVariable);
        s.copy(r, 0, b, 1);
        return kLispOk;
    }
    if (!s.isConsValue(fk, fw)) {
        s.copy(r, 0, formCell, 0);
        return kLispOk;
    }
    int32_t form = fw;
    int64_t count;
    int st = listLength(s, kLispCell, form, &count);
    if (st == kLispNotSequence && s.kind(form, 0) == kLispBuiltin) {
        // A circular argument list given through apply: name the builtin.
        const LispBuiltinRecord* rec = lispBuiltinRecord(s, s.car(form));
        int32_t sym;
        if (rec && internSymbol(s, rec->name, -1, &sym) == 0) return setErrorObject(s, sym, st);
    }
    if (st) return st;
    bool hasArgs = count > 1;
    uint8_t ok = s.kind(form, 0);
    int32_t ow = s.word(form, 0);
    int32_t fnCell = -1;  // a cell whose cdr holds the function value
    int fnHalf = 1;
    if (ok == kLispSymbol) {
        int32_t m = findBinding(s, kRootMacros, false, false, ow);
        if (m >= 0) {
            if (state == -1) {
                if (!s.isCons(m, 1)) return kLispBadBody;
                st = applyLambda(s, s.cdr(m), s.cdr(form), kLispNil, true);
                if (st != kLispContinue) return st;
                s.set(a, 0, kLispCell, 0);
                return kLispContinue;
            }
            // The expansion in X becomes the form.
            int32_t l;
            if ((st = newCell(s, -1, false, &l))) return st;
            s.copy(l, 0, x, 0);
            s.set(r, 0, kLispCell, l);
            s.set(a, 0, kLispCell, -1);
            return kLispContinue;
        }
        int32_t b = findBinding(s, kRootFunctions, false, false, ow);
        if (b < 0) return setErrorObject(s, ow, kLispUnknownFunction);
        fnCell = b;
    } else {
        fnCell = form;
        fnHalf = 0;
    }
    uint8_t vk = s.kind(fnCell, fnHalf);
    int32_t vw = s.word(fnCell, fnHalf);
    bool evaluated = state == 0 || !hasArgs;
    if (vk == kLispBuiltin) {
        const LispBuiltinRecord* rec = lispBuiltinRecord(s, vw);
        if (rec == nullptr) return kLispCorruptFrame;
        if (rec->specialForm || evaluated) {
            s.set(frameH(s, s.car(kRootFrames)), 0, kLispBuiltin, vw);
            s.set(a, 0, kLispCell, -1);
            s.copy(r, 0, form, 1);
            return kLispContinue;
        }
    } else if (s.isConsValue(vk, vw)) {
        bool lambda = s.kind(vw, 0) == kLispSymbol && s.car(vw) == s.wellKnown[kSymLambda];
        bool closure = s.isCons(vw, 0) && s.kind(s.car(vw), 0) == kLispMarker && s.car(s.car(vw)) == 0;
        if (!lambda && !closure) {
            if (ok == kLispSymbol) return kLispBadBody;
            return kLispNonFunction;
        }
        if (evaluated) {
            // A function called by name never sees a closure's environment.
            int32_t env = kLispNil;
            if (closure && ok != kLispSymbol && s.kind(s.car(vw), 1) == kLispCell) env = s.cdr(s.car(vw));
            return applyLambda(s, vw, s.cdr(form), env, false);
        }
    } else {
        if (ok == kLispSymbol) return kLispBadBody;
        return kLispNonFunction;
    }
    // Evaluate the arguments: the argument list becomes (copy-of-form).
    int32_t l, c0;
    if ((st = newCell(s, x, false, &l))) return st;  // X anchors the new cells
    if ((st = newCell(s, l, false, &c0))) return st;
    s.copy(c0, 0, form, 0);
    s.copy(c0, 1, form, 1);
    s.set(r, 0, kLispCell, l);
    if ((st = evaluateSimpleArgs(s, &c0))) return st;
    if (!s.isCons(c0, 1)) {
        // Every argument had its value at hand: call at once.
        s.set(a, 0, kLispCell, 0);
        state = 0;
        goto dispatch;
    }
    s.set(a, 0, kLispCell, c0);
    int32_t e;
    if ((st = pushFrameFor(s, s.builtinEval, true, &e, true))) return st;
    s.copy(e, 0, s.cdr(c0), 0);
    return kLispContinue;
}

}  // namespace zem
