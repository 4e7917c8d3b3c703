// The ordinary builtins of the main page: numbers, predicates, lists, bits,
// characters, strings, arrays and sequences, equality, symbols and output.
//
// Every builtin first checks the count of its argument list (which bounds
// the walk of a circular list passed through apply), then the kinds.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lisp/builtin_util.h"

namespace zem {
namespace lispb {

namespace {

// Equals 536870911. Size checks subtract the block's header from it before allocating: 16 bytes
// for strings, 20 plus 4 per dimension for arrays.
constexpr int64_t kHeapPayloadMax = 0x1FFFFFFF;  // 29-bit size field of a block

// Keeps the low 32 bits of v, so 2147483648 is stored as -2147483648; going through unsigned types
// makes the narrowing wrap. Returns kLispOk so that a builtin can end with it.
int setInteger(LispState& s, int32_t r, int64_t v) {
    s.set(r, 0, kLispInteger, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
    return kLispOk;
}

// A number read from the car of cell c.
struct Num {
    // Chooses the field that counts: i when false, d when true.
    bool isFloat;
    int32_t i;
    double d;
};

// The caller must have checked that the cell holds a number, since whatever is not an integer is
// read as a float. An integer fills both i and d.
Num numOf(const LispState& s, int32_t c) {
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    if (k == kLispInteger) return {false, w, static_cast<double>(w)};
    return {true, 0, s.floatValue(w)};
}

// Checks that every argument is a number (count first, then kinds).
int checkNumbers(LispState& s, int32_t r, int minimum, int maximum, const char* name, int64_t* n) {
    // The count comes first because the loop below follows cdrs until nil and relies on a list
    // that countArgs has accepted.
    int st = countArgs(s, r, minimum, maximum, name, n);
    if (st) return st;
    for (int32_t c = s.car(r); c != kLispNil; c = s.cdr(c))
        if (!isNumber(s, s.kind(c, 0), s.car(c))) return fail(s, name, kLispBadType);
    return kLispOk;
}

// INT32_MIN / -1 does not fit 32 bits and is undefined in C++, so the wrapped result is given
// directly. The caller must have excluded b == 0.
int32_t wrapDiv(int32_t a, int32_t b) {
    if (a == INT32_MIN && b == -1) return INT32_MIN;
    return a / b;
}
// A remainder by -1 is 0 for any a; answering early avoids INT32_MIN % -1, which is undefined like
// the matching division.
int32_t wrapRem(int32_t a, int32_t b) {
    if (b == -1) return 0;
    return a % b;
}

}  // namespace

// Arithmetic: sub-codes + - * / i(1+) d(1-) a(abs) x(max) n(min) m(mod) %(rem).
int builtinArith(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name;
    // These defaults accept any number of arguments; the cases below narrow them where an operator
    // needs a fixed or least count.
    int minimum = 0, maximum = -1;
    switch (sub) {
        case '+': name = "+"; break;
        case '-': name = "-", minimum = 1; break;
        case '*': name = "*"; break;
        case '/': name = "/", minimum = 2; break;
        case 'i': name = "1+", minimum = maximum = 1; break;
        case 'd': name = "1-", minimum = maximum = 1; break;
        case 'a': name = "abs"; break;
        case 'x': name = "max", minimum = 1; break;
        case 'n': name = "min", minimum = 1; break;
        case 'm': name = "mod"; break;
        default: name = "rem", minimum = maximum = 2; break;
    }
    int64_t n;
    int st = checkNumbers(s, r, minimum, maximum, name, &n);
    if (st) return st;
    int32_t first = s.car(r);
    Num acc{false, 0, 0};
    int32_t c = first;
    // Seeds the accumulator. Sums start from 0 and products from 1, while the default case takes
    // the first operand and moves c past it: (- 10 3 2) starts at 10 and loops over 3 and 2 to
    // give 5. (max 7) skips the loop and gives 7.
    switch (sub) {
        case '*': acc.i = 1; break;
        case '+': case 'a': break;
        case 'm':
            // Without operands there is no first cell for numOf to read.
            if (n == 0) return setInteger(s, r, 0);
            acc = numOf(s, c), c = s.cdr(c);
            break;
        case 'i': case 'd': {
            Num v = numOf(s, c);
            if (v.isFloat) return newDoubleCell(s, r, v.d + (sub == 'i' ? 1 : -1));
            // Adding 0xFFFFFFFF modulo 2^32 subtracts one, so 1- of INT32_MIN wraps to INT32_MAX
            // without signed overflow.
            return setInteger(s, r, static_cast<int64_t>(static_cast<uint32_t>(v.i) + (sub == 'i' ? 1u : 0xFFFFFFFFu)));
        }
        case '-':
            // A single operand is negated instead of being the start of a subtraction. Negating
            // INT32_MIN leaves it unchanged, since 0u minus its bits gives the same bits.
            if (n == 1) {
                Num v = numOf(s, c);
                if (v.isFloat) return newDoubleCell(s, r, -v.d);
                return setInteger(s, r, static_cast<int64_t>(0u - static_cast<uint32_t>(v.i)));
            }
            [[fallthrough]];
        default:
            acc = numOf(s, c), c = s.cdr(c);
            break;
    }
    for (; c != kLispNil; c = s.cdr(c)) {
        Num v = numOf(s, c);
        // The first float operand turns the running result into a float for the rest of the loop,
        // so order matters: (/ 7 2 2.0) divides integers first and gives 3 / 2.0 = 1.5, while (/ 7
        // 2.0 2) gives 1.75.
        if (v.isFloat && !acc.isFloat) acc.isFloat = true, acc.d = acc.i;
        if (acc.isFloat) {
            double b = v.isFloat ? v.d : v.i;
            switch (sub) {
                case '+': acc.d += b; break;
                case '-': acc.d -= b; break;
                case '*': acc.d *= b; break;
                case '/': acc.d /= b; break;
                case 'a': acc.d = std::fabs(b); break;
                // The type follows the operands, not the winner: (max 3 2.5) answers the float
                // 3.0, because 2.5 has already promoted the accumulator.
                case 'x': if (b > acc.d) acc.d = b; break;
                case 'n': if (b < acc.d) acc.d = b; break;
                // Gives the result the sign of the divisor: for -7.0 and 3.0, fmod gives -1,
                // adding 3 gives 2, and the outer fmod keeps it below the divisor. A zero divisor
                // gives 0 here, whereas the integer branch reports an error.
                case 'm': acc.d = b == 0 ? 0 : std::fmod(std::fmod(acc.d, b) + b, b); break;
                default: acc.d = std::fmod(acc.d, b); break;
            }
        } else {
            // The integer operators work on unsigned copies because signed overflow is undefined
            // in C++; results wrap modulo 2^32.
            uint32_t ua = static_cast<uint32_t>(acc.i), ub = static_cast<uint32_t>(v.i);
            switch (sub) {
                case '+': acc.i = static_cast<int32_t>(ua + ub); break;
                case '-': acc.i = static_cast<int32_t>(ua - ub); break;
                case '*': acc.i = static_cast<int32_t>(ua * ub); break;
                case 'a': acc.i = static_cast<int32_t>(v.i < 0 ? 0u - ub : ub); break;
                case 'x': if (v.i > acc.i) acc.i = v.i; break;
                case 'n': if (v.i < acc.i) acc.i = v.i; break;
                default: {
                    // Reached by /, mod and rem, the three operators that would divide by v.i
                    // below.
                    if (v.i == 0) return fail(s, name, kLispBadArgument);
                    if (sub == '/') {
                        acc.i = wrapDiv(acc.i, v.i);
                    } else {
                        int32_t m = wrapRem(acc.i, v.i);
                        // wrapRem takes the sign of the dividend; mod needs that of the divisor.
                        // For -7 and 3 the remainder -1 becomes 2, for 7 and -3 the remainder 1
                        // becomes -2, and rem keeps -1 and 1.
                        if (sub == 'm' && m != 0 && ((m < 0) != (v.i < 0))) m = static_cast<int32_t>(static_cast<uint32_t>(m) + ub);
                        acc.i = m;
                    }
                    break;
                }
            }
        }
    }
    if (acc.isFloat) return newDoubleCell(s, r, acc.d);
    return setInteger(s, r, acc.i);
}

// Comparisons: sub-codes = < l(<=) > g(>=) n(/=).
int builtinCompare(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub == '=' ? "=" : sub == '<' ? "<" : sub == 'l' ? "<=" : sub == '>' ? ">" : sub == 'g' ? ">=" : "/=";
    int64_t n;
    int st = checkNumbers(s, r, 0, -1, name, &n);
    if (st) return st;
    // Two integers are compared as integers; with a float on either side both are compared as
    // doubles, which hold any 32-bit integer exactly. The other relations are all derived from
    // this one.
    auto less = [&](int32_t p, int32_t q) {
        Num a = numOf(s, p), b = numOf(s, q);
        if (!a.isFloat && !b.isFloat) return a.i < b.i;
        return (a.isFloat ? a.d : a.i) < (b.isFloat ? b.d : b.i);
    };
    bool result = true;
    // Inequality does not carry over from neighbour to neighbour, so each pair is tested: (/= 1 2
    // 1) is false because the first and third arguments match.
    if (sub == 'n') {
        for (int32_t p = s.car(r); p != kLispNil && result; p = s.cdr(p))
            for (int32_t q = s.cdr(p); q != kLispNil && result; q = s.cdr(q))
                if (!less(p, q) && !less(q, p)) result = false;
    } else {
        // For the other relations comparing neighbours is enough. With no argument or just one
        // there is no pair to fail, and the answer is true.
        for (int32_t p = s.car(r); p != kLispNil && s.cdr(p) != kLispNil && result; p = s.cdr(p)) {
            int32_t q = s.cdr(p);
            switch (sub) {
                case '=': result = !less(p, q) && !less(q, p); break;
                case '<': result = less(p, q); break;
                case 'l': result = !less(q, p); break;
                case '>': result = less(q, p); break;
                default: result = !less(p, q); break;
            }
        }
    }
    setBool(s, r, result);
    return kLispOk;
}

// evenp e, oddp o, minusp m, plusp p, zerop z.
int builtinNumberPredicate(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub == 'e' ? "evenp" : sub == 'o' ? "oddp" : sub == 'm' ? "minusp" : sub == 'p' ? "plusp" : "zerop";
    LispArg arg[1];
    // Parity needs an integer and reads arg[0].word; the sign tests read arg[0].number.
    int st = checkLispArgs(s, r, sub == 'e' || sub == 'o' ? "(i)" : "(F)", arg, 1, nullptr, name);
    if (st) return st;
    bool b;
    switch (sub) {
        // The lowest bit tells parity for negative integers too: -3 & 1 is 1, so -3 is odd.
        case 'e': b = (arg[0].word & 1) == 0; break;
        case 'o': b = (arg[0].word & 1) != 0; break;
        case 'm': b = arg[0].number < 0; break;
        case 'p': b = arg[0].number > 0; break;
        default: b = arg[0].number == 0; break;
    }
    setBool(s, r, b);
    return kLispOk;
}

// Mathematical functions; the sub-code indexes kMathNames.
int builtinMath(LispState& s, int32_t, int32_t r, int64_t sub) {
    // Indexed directly by the sub-code, which must lie in 1 to 14; entry 0 only fills the unused
    // place.
    static const char* const names[] = {"", "acos", "asin", "atan", "ceiling", "cos", "exp", "expt",
                                        "floor", "log", "round", "sin", "sqrt", "tan", "truncate"};
    const char* name = names[sub];
    LispArg arg[2];
    int st;
    if (sub == 3) {
        // atan takes one or two arguments. The first check looks at the first argument only; when
        // a second is present, the stricter check validates it and fills arg[1], which atan2 reads
        // below.
        st = checkLispArgs(s, r, "(F.)", arg, 2, nullptr, name);
        if (!st && s.cdr(s.car(r)) != kLispNil) st = checkLispArgs(s, r, "(FF)", arg, 2, nullptr, name);
    } else {
        st = checkLispArgs(s, r, sub == 7 ? "(FF)" : "(F)", arg, 2, nullptr, name);
    }
    if (st) return st;
    double x = arg[0].number, y;
    switch (sub) {
        case 1: y = std::acos(x); break;
        case 2: y = std::asin(x); break;
        case 3: y = s.cdr(s.car(r)) != kLispNil ? std::atan2(x, arg[1].number) : std::atan(x); break;
        case 4: y = std::ceil(x); break;
        case 5: y = std::cos(x); break;
        case 6: y = std::exp(x); break;
        case 7: y = std::pow(x, arg[1].number); break;
        case 8: y = std::floor(x); break;
        case 9: y = std::log(x); break;
        // Halves go upward, not away from zero: 2.5 gives 3 and -2.5 gives -2.
        case 10: y = std::floor(x + 0.5); break;
        case 11: y = std::sin(x); break;
        case 12: y = std::sqrt(x); break;
        case 13: y = std::tan(x); break;
        default: y = std::trunc(x); break;
    }
    // The result is stored as a float for each function, also for ceiling, floor, round and
    // truncate. Arguments outside a function's domain, such as sqrt of -1, give a NaN instead of a
    // Lisp error.
    return newDoubleCell(s, r, y);
}

// Type predicates, one argument; the sub-code indexes the table below.
int builtinTypePredicate(LispState& s, int32_t, int32_t r, int64_t sub) {
    static const char* const names[] = {"", "arrayp", "atom", "boundp", "characterp", "constantp", "consp",
                                        "endp", "fboundp", "floatp", "functionp", "input-stream-p", "integerp",
                                        "keywordp", "listp", "not", "null", "numberp", "output-stream-p",
                                        "special-form-p", "streamp", "stringp", "symbolp", "vectorp"};
    const char* name = names[sub];
    int st = countArgs(s, r, 1, 1, name);
    if (st) return st;
    int32_t c = s.car(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    // Nil has the cell kind with the word kLispNil, and a float has the cell kind too, so the kind
    // alone does not identify a cons; isConsValue does.
    bool isNil = k == kLispCell && w == kLispNil;
    bool cons = s.isConsValue(k, w);
    bool b = false;
    switch (sub) {
        case 1: b = k == kLispArray; break;
        case 2: b = !cons; break;
        // Evaluating a variable passes true as the third argument of findBinding to search the
        // current environment; the false here leaves that out, so a variable bound only by a
        // lambda does not count.
        case 3: b = k == kLispSymbol && findBinding(s, kRootGlobals, false, false, w) >= 0; break;
        case 4: b = k == kLispChar; break;
        case 5:
            // Judges the value without evaluating it: self-evaluating objects, constant symbols
            // and lists headed by quote.
            b = isNil || (k == kLispSymbol && s.symbolIsConstant(w)) || k == kLispInteger || isFloatValue(s, k, w) ||
                k == kLispChar || k == kLispString || k == kLispBuiltin ||
                (cons && s.kind(w, 0) == kLispSymbol && s.car(w) == s.wellKnown[kSymQuote]);
            break;
        case 6: b = cons; break;
        case 7:
            if (!(k == kLispCell)) return fail(s, name, kLispBadType);
            b = isNil;
            break;
        case 8:
            b = k == kLispSymbol && (findBinding(s, kRootFunctions, false, false, w) >= 0 ||
                                     findBinding(s, kRootMacros, false, false, w) >= 0);
            break;
        case 9: b = isFloatValue(s, k, w); break;
        case 10:
            // A list counts as a function if it starts with the lambda symbol or, for a closure,
            // with a cons whose car is the marker 0. lispEvalBuiltin applies the same two tests
            // before a call. A symbol does not count, even if it names a function.
            b = k == kLispBuiltin ||
                (cons && ((s.kind(w, 0) == kLispSymbol && s.car(w) == s.wellKnown[kSymLambda]) ||
                          (s.isCons(w, 0) && s.kind(s.car(w), 0) == kLispMarker && s.car(s.car(w)) == 0)));
            break;
        case 11:
        case 18: {
            if (!isStream(s, k, w)) break;
            // Counting from 0, element 3 of the stream's list stands for input and element 4 for
            // output; a non-nil value there means that the direction is available.
            int32_t e = nthCell(s, w, sub == 11 ? 3 : 4);
            b = e >= 0 && s.isConsValue(kLispCell, e) && !s.isNil(e, 0);
            break;
        }
        case 12: b = k == kLispInteger; break;
        // The length test comes first so that the first character of an empty name is not read.
        case 13: b = k == kLispSymbol && s.symbolLength(w) > 0 && s.symbolName(w)[0] == ':'; break;
        case 14: b = isNil || cons; break;
        case 15:
        case 16: b = isNil; break;
        case 17: b = isNumber(s, k, w); break;
        case 19: {
            if (k != kLispSymbol) break;
            int32_t fb = findBinding(s, kRootFunctions, false, false, w);
            if (fb >= 0 && s.kind(fb, 1) == kLispBuiltin) {
                const LispBuiltinRecord* rec = lispBuiltinRecord(s, s.cdr(fb));
                b = rec && rec->specialForm;
            }
            break;
        }
        case 20: b = isStream(s, k, w); break;
        case 21: b = isTextString(s, k, w); break;
        // Nil is stored as a cell, not with the symbol kind, and so has to be admitted separately.
        case 22: b = k == kLispSymbol || isNil; break;
        default: b = isVector(s, k, w); break;
    }
    setBool(s, r, b);
    return kLispOk;
}

// car, cdr and their compositions: bits 12-15 of the sub-code count the
// steps, bit i chooses cdr (1) or car (0) for step i.
int builtinCxr(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name;
    switch (sub) {
        case 4096: name = "car"; break;
        case 4097: name = "cdr"; break;
        case 8193: name = "cadr"; break;
        case 8195: name = "cddr"; break;
        case 12291: name = "caddr"; break;
        case 12295: name = "cdddr"; break;
        default: name = "cadddr"; break;
    }
    int st = checkLispArgs(s, r, "(c)", nullptr, 0, nullptr, name);
    if (st) return st;
    // For cadr, 8193 is 2 * 4096 + 1: two steps, with bit 0 set and bit 1 clear, hence first cdr
    // and then car. For caddr, 12291 is 3 * 4096 + 3: cdr, cdr, car.
    int steps = static_cast<int>((sub >> 12) & 15);
    // The pair (cell, half) names a place holding a value, at first the argument itself. Each step
    // enters the cons found there and moves the place to one of its halves.
    int32_t cell = s.car(r);
    int half = 0;
    for (int i = 0; i < steps; ++i) {
        // The car and cdr of nil are nil, so a composition that runs off the end of a list answers
        // nil instead of failing.
        if (s.isNil(cell, half)) break;
        if (!s.isCons(cell, half)) return fail(s, name, kLispBadType);
        int32_t c = s.word(cell, half);
        cell = c;
        half = static_cast<int>((sub >> i) & 1);
    }
    s.copy(r, 0, cell, half);
    return kLispOk;
}

int builtinCons(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 2, 2, "cons");
    if (st) return st;
    // The first argument cell becomes the new cons: the second value moves into its cdr, turning
    // the list (1 2) into (1 . 2). The car of r already points at that cell, so nothing is
    // allocated.
    int32_t first = s.car(r);
    s.copy(first, 1, s.cdr(first), 0);
    return kLispOk;
}

// The argument list is already the wanted value and already sits in the car of r, so only its
// count is checked.
int builtinList(LispState& s, int32_t, int32_t r, int64_t) { return countArgs(s, r, 0, -1, "list"); }

int builtinListStar(LispState& s, int32_t, int32_t r, int64_t) {
    int64_t n;
    int st = countArgs(s, r, 1, -1, "list*", &n);
    if (st) return st;
    int32_t args = s.car(r);
    if (n == 1) {
        s.copy(r, 0, args, 0);
        return kLispOk;
    }
    // The cell before the last one takes the last argument as its cdr: for (list* 1 2 '(3)), n is
    // 3, cell 1 holds 2, and its cdr becomes (3), giving (1 2 3). With n == 1 there is no such
    // cell, hence the case above.
    int32_t before = nthCell(s, args, n - 2);
    s.copy(before, 1, s.cdr(before), 0);
    return kLispOk;
}

int builtinCopyList(LispState& s, int32_t, int32_t r, int64_t) {
    int st = checkLispArgs(s, r, "(c)", nullptr, 0, nullptr, "copy-list");
    if (st) return st;
    int32_t src = s.car(s.car(r));
    int32_t x = s.cdr(r);
    // The copy grows from the car of X, so it hangs from the frame during the allocations while R
    // still holds the source.
    setNil(s, x);
    int32_t last = -1;
    int64_t guard = 0;
    while (s.isConsValue(kLispCell, src)) {
        if (++guard > s.cellCount) return fail(s, "copy-list", kLispNotSequence);
        int32_t c;
        if ((st = last >= 0 ? newCell(s, last, true, &c) : newCell(s, x, false, &c))) return st;
        s.copy(c, 0, src, 0);
        // The old cdr stays only if this is the last cell; otherwise the next newCell replaces it
        // with the link to the copy.
        s.copy(c, 1, src, 1);  // a dotted tail is kept
        last = c;
        // The cdr may be used as a cell index only when its kind says so; any other tail has just
        // been copied.
        if (s.kind(src, 1) != kLispCell) break;
        src = s.cdr(src);
    }
    s.copy(r, 0, x, 0);
    return kLispOk;
}

int builtinRplac(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "rplacd" : "rplaca";
    int st = checkLispArgs(s, r, "(c?)", nullptr, 0, nullptr, name);
    if (st) return st;
    int32_t first = s.car(r);
    // The pattern lets nil through, but nil has no halves to overwrite.
    if (!s.isCons(first, 0)) return fail(s, name, kLispBadType);
    // Changes the given cons in place, so other references to it see the change; the result is
    // that same cons.
    s.copy(s.car(first), sub ? 1 : 0, s.cdr(first), 0);
    s.copy(r, 0, first, 0);
    return kLispOk;
}

// nth (0) and nthcdr (1).
int builtinNth(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "nthcdr" : "nth";
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(ic)", arg, 2, nullptr, name);
    if (st) return st;
    // A negative index counts as 0.
    int64_t n = arg[0].word < 0 ? 0 : arg[0].word;
    int32_t listCell = s.cdr(s.car(r));
    uint8_t k = s.kind(listCell, 0);
    int32_t w = s.car(listCell);
    for (int64_t i = 0; i < n; ++i) {
        // Running past the end is no error: nth and nthcdr then both answer nil.
        if (k == kLispCell && w == kLispNil) break;
        if (!s.isConsValue(k, w)) return fail(s, name, kLispDottedList);
        k = s.kind(w, 1);
        w = s.cdr(w);
    }
    if (sub) {
        // Whatever was reached is returned, even a dotted tail: (nthcdr 1 '(1 . 2)) gives 2. The
        // same position asked of nth fails below, as 2 has no car.
        s.set(r, 0, k, w);
        return kLispOk;
    }
    if (k == kLispCell && w == kLispNil) {
        setNil(s, r);
        return kLispOk;
    }
    if (!s.isConsValue(k, w)) return fail(s, name, kLispDottedList);
    s.copy(r, 0, w, 0);
    return kLispOk;
}

int builtinLength(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "length");
    if (st) return st;
    int32_t arg = s.car(r);
    uint8_t k = s.kind(arg, 0);
    int32_t w = s.car(arg);
    int64_t n;
    // Floats share the cell kind and are kept out here, so that they end in the error branch and
    // are not walked as lists. Nil passes as an empty list.
    if (k == kLispCell && !s.isFloatCell(w)) {
        n = lispListLength(s, arg, 0);
        if (n < 0) return fail(s, "length", kLispNotSequence);
    } else if (isTextString(s, k, w)) {
        n = lispStringActiveLength(s, w);
    } else if (isVector(s, k, w)) {
        n = s.heapWord(int64_t{w} + kArrSize);
    } else {
        return fail(s, "length", kLispNotSequence);
    }
    return setInteger(s, r, n);
}

// Bitwise: sub-codes ~ (lognot), & | ^ e(logeqv) over any number;
// 1 logandc1, 2 logandc2, 3 logorc1, 4 logorc2, 5 lognand, 6 lognor, s ash.
int builtinLogic(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name;
    switch (sub) {
        case '~': name = "lognot"; break;
        case '&': name = "logand"; break;
        case '|': name = "logior"; break;
        case '^': name = "logxor"; break;
        case 'e': name = "logeqv"; break;
        case '1': name = "logandc1"; break;
        case '2': name = "logandc2"; break;
        case '3': name = "logorc1"; break;
        case '4': name = "logorc2"; break;
        case '5': name = "lognand"; break;
        case '6': name = "lognor"; break;
        default: name = "ash"; break;
    }
    if (sub == '&' || sub == '|' || sub == '^' || sub == 'e') {
        int st = countArgs(s, r, 0, -1, name);
        if (st) return st;
        // The start value must not affect the first operand: all ones for logand and logeqv, 0 for
        // logior and logxor. Without arguments it is the result itself, so (logand) is -1 and
        // (logior) is 0.
        uint32_t acc = (sub == '&' || sub == 'e') ? 0xFFFFFFFFu : 0u;
        for (int32_t c = s.car(r); c != kLispNil; c = s.cdr(c)) {
            if (s.kind(c, 0) != kLispInteger) return fail(s, name, kLispBadType);
            uint32_t v = static_cast<uint32_t>(s.car(c));
            if (sub == '&') acc &= v;
            else if (sub == '|') acc |= v;
            else if (sub == '^') acc ^= v;
            else acc = ~(acc ^ v);
        }
        return setInteger(s, r, static_cast<int32_t>(acc));
    }
    LispArg arg[2];
    int st = checkLispArgs(s, r, sub == '~' ? "(i)" : "(ii)", arg, 2, nullptr, name);
    if (st) return st;
    uint32_t a = static_cast<uint32_t>(arg[0].word), b = static_cast<uint32_t>(arg[1].word), v;
    switch (sub) {
        case '~': v = ~a; break;
        case '1': v = ~a & b; break;
        case '2': v = a & ~b; break;
        case '3': v = ~a | b; break;
        case '4': v = a | ~b; break;
        case '5': v = ~(a & b); break;
        case '6': v = ~(a | b); break;
        default: {
            int32_t count = arg[1].word;
            if (count >= 0) {
                // Shifting a 32-bit value by 32 or more is undefined in C++, so the count is taken
                // modulo 32: 33 shifts by one.
                v = a << (static_cast<uint32_t>(count) & 31u);
            } else {
                // The negated count is reduced modulo 32 in the same way. The shift works on the
                // signed word so that the sign is kept: -8 shifted by -1 gives -4.
                uint32_t m = (0u - static_cast<uint32_t>(count)) & 31u;
                v = static_cast<uint32_t>(arg[0].word >> m);
            }
            break;
        }
    }
    return setInteger(s, r, static_cast<int32_t>(v));
}

// char-code (0), code-char (1).
int builtinCharCode(LispState& s, int32_t, int32_t r, int64_t sub) {
    LispArg arg[1];
    int st = checkLispArgs(s, r, sub ? "(i)" : "(C)", arg, 1, nullptr, sub ? "code-char" : "char-code");
    if (st) return st;
    // Only the low 16 bits of the code are kept, so 65601 (65536 + 65) gives the same character as
    // 65.
    if (sub) s.set(r, 0, kLispChar, arg[0].word & 0xFFFF);
    else s.set(r, 0, kLispInteger, arg[0].word);
    return kLispOk;
}

// char= char< char<= char> char>= char/=: sub-codes = < l > g n.
int builtinCharCompare(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub == '=' ? "char=" : sub == '<' ? "char<" : sub == 'l' ? "char<=" : sub == '>' ? "char>" : sub == 'g' ? "char>=" : "char/=";
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(CC)", arg, 2, nullptr, name);
    if (st) return st;
    // Compares the low byte of each character as a signed value, so code 200 counts as -56 and
    // sorts before code 65. String comparison below orders bytes the same way.
    int a = static_cast<int8_t>(arg[0].word & 0xFF), b = static_cast<int8_t>(arg[1].word & 0xFF);
    bool v;
    switch (sub) {
        case '=': v = a == b; break;
        case '<': v = a < b; break;
        case 'l': v = a <= b; break;
        case '>': v = a > b; break;
        case 'g': v = a >= b; break;
        default: v = a != b; break;
    }
    setBool(s, r, v);
    return kLispOk;
}

int builtinString(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "string");
    if (st) return st;
    int32_t c = s.car(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    if (k == kLispSymbol) {
        // The symbol's name must fit these 128 bytes; builtinIntern admits names of at most 127.
        char name[128];
        int n = s.symbolLength(w);
        std::memcpy(name, s.symbolName(w), static_cast<size_t>(n));
        return makeLispString(s, r, name, n);
    }
    if (k == kLispChar) {
        char b = static_cast<char>(w & 0xFF);
        return makeLispString(s, r, &b, 1);
    }
    return fail(s, "string", kLispBadType);
}

int builtinIntern(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[1];
    int st = checkLispArgs(s, r, "(S)", arg, 1, nullptr, "intern");
    if (st) return st;
    // Must come before the copy, which would otherwise run past the end of name.
    if (arg[0].length > 127) return fail(s, "intern", kLispNoSymbolSpace);
    char name[128];
    std::memcpy(name, arg[0].text, static_cast<size_t>(arg[0].length));
    int32_t sym;
    if ((st = internSymbol(s, name, arg[0].length, &sym))) return fail(s, "intern", st);
    s.set(r, 0, kLispSymbol, sym);
    return kLispOk;
}

int builtinChar(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(Si)", arg, 2, nullptr, "char");
    if (st) return st;
    // The index is checked against the length before the byte is read; an index equal to the
    // length is already out of range.
    if (arg[1].word < 0 || arg[1].word >= arg[0].length) return fail(s, "char", 32);
    s.set(r, 0, kLispChar, static_cast<int8_t>(arg[0].text[arg[1].word]));
    return kLispOk;
}

// string= < <= > >= /=: sub-codes = < l > g n.
int builtinStringCompare(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub == '=' ? "string=" : sub == '<' ? "string<" : sub == 'l' ? "string<=" : sub == '>' ? "string>" : sub == 'g' ? "string>=" : "string/=";
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(tt)", arg, 2, nullptr, name);
    if (st) return st;
    int cmp = 0;
    // Only the common prefix is compared byte by byte, stopping at the first difference.
    int64_t n = arg[0].length < arg[1].length ? arg[0].length : arg[1].length;
    for (int64_t i = 0; i < n && cmp == 0; ++i) {
        int a = static_cast<int8_t>(arg[0].text[i]), b = static_cast<int8_t>(arg[1].text[i]);
        cmp = a < b ? -1 : a > b ? 1 : 0;
    }
    // With equal prefixes the shorter string comes first, so "ab" sorts before "abc"; equal
    // lengths leave cmp at 0.
    if (cmp == 0) cmp = arg[0].length < arg[1].length ? -1 : arg[0].length > arg[1].length ? 1 : 0;
    bool v;
    switch (sub) {
        case '=': v = cmp == 0; break;
        case '<': v = cmp < 0; break;
        case 'l': v = cmp <= 0; break;
        case '>': v = cmp > 0; break;
        case 'g': v = cmp >= 0; break;
        default: v = cmp != 0; break;
    }
    setBool(s, r, v);
    return kLispOk;
}

int builtinStringcat(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 0, -1, "stringcat");
    if (st) return st;
    // The first pass checks the types and adds up the lengths, so that one block of the final size
    // can be allocated before anything is copied.
    int64_t total = 0;
    for (int32_t c = s.car(r); c != kLispNil; c = s.cdr(c)) {
        if (!isTextString(s, s.kind(c, 0), s.car(c))) return fail(s, "stringcat", kLispBadType);
        total += lispStringActiveLength(s, s.car(c));
        // Tested after each addition, which keeps the total within the size field of a block,
        // header included, however many strings follow.
        if (total > kHeapPayloadMax - 16) return fail(s, "stringcat", kLispNoHeap);
    }
    int32_t x = s.cdr(r);
    // The result is built in X because the second pass still needs the argument list in R; only at
    // the end does it replace that list.
    if ((st = makeLispString(s, x, nullptr, total))) return st;
    // The address is taken after the allocation, and the sources are looked up again in the loop
    // below.
    uint8_t* out = s.heapBytes(int64_t{s.car(x)} + kStrBytes);
    int64_t at = 0;
    for (int32_t c = s.car(r); c != kLispNil; c = s.cdr(c)) {
        int32_t b = s.car(c);
        int32_t n = lispStringActiveLength(s, b);
        std::memcpy(out + at, s.heapBytes(int64_t{b} + kStrBytes), static_cast<size_t>(n));
        at += n;
    }
    s.copy(r, 0, x, 0);
    return kLispOk;
}

namespace {

// Allocates an array block of the given dimensions with every element empty
// and stores it in the car of owner. 21 for a negative dimension, 3 when it
// cannot fit the side heap's size field.
int makeArray(LispState& s, int32_t owner, int64_t rank, const int32_t* dims, int32_t dimList) {
    int64_t n = 1;
    for (int64_t i = 0; i < rank; ++i) {
        // The dimensions come from the dims array if given, otherwise from the list at dimList,
        // whose elements the caller must have checked to be integers.
        int64_t d = dims ? dims[i] : s.car(nthCell(s, dimList, i));
        if (d < 0) return kLispBadArgument;
        // Dividing the limit tests the product before it is formed, so n * d cannot overflow. A
        // dimension of 0 skips the division and makes n 0.
        if (d > 0 && n > kHeapPayloadMax / d) return kLispNoHeap;
        n *= d;
    }
    // The block needs 20 bytes of header plus 4 per dimension and 4 per element: 52 bytes for a 2
    // by 3 array. The rank is bounded first so that the second limit cannot become negative.
    if (rank > (kHeapPayloadMax - 20) / 4 || n > (kHeapPayloadMax - 20 - 4 * rank) / 4) return kLispNoHeap;
    int32_t b;
    int st = allocSideBlock(s, 20 + 4 * rank + 4 * n, &b);
    if (st) return st;
    s.setHeapWord(int64_t{b} + 1, 0);
    s.setHeapWord(int64_t{b} + kArrSize, static_cast<int32_t>(n));
    // A negative fill value means that the array has no fill pointer.
    s.setHeapWord(int64_t{b} + kArrFill, -1);
    s.setHeapWord(int64_t{b} + kArrRank, static_cast<int32_t>(rank));
    for (int64_t i = 0; i < rank; ++i)
        s.setHeapWord(int64_t{b} + kArrDims + i, dims ? dims[i] : s.car(nthCell(s, dimList, i)));
    int64_t first = int64_t{b} + kArrDims + rank;
    // An element is the index of a cell that boxes its value. kLispNil marks an element without a
    // box, which accessElement reads as nil.
    for (int64_t e = 0; e < n; ++e) s.setHeapWord(first + e, kLispNil);
    // The owner is changed only after the block is complete, so a failed call leaves its car as it
    // was.
    s.set(owner, 0, kLispArray, b);
    return kLispOk;
}

// The elements follow the dimension words, so their start depends on the rank: kArrDims + 2 for a
// matrix.
int64_t arrayFirstElement(const LispState& s, int32_t b) { return int64_t{b} + kArrDims + arrayRank(s, b); }

// New vector of n elements sharing the boxes from[start..start+n).
int copyVector(LispState& s, int32_t owner, int32_t from, int64_t start, int64_t n) {
    int32_t dim = static_cast<int32_t>(n);
    int st = makeArray(s, owner, 1, &dim, -1);
    if (st) return st;
    int32_t b = s.car(owner);
    int64_t src = arrayFirstElement(s, from), dst = arrayFirstElement(s, b);
    // Copies box indexes, not values. Storing into either vector later replaces the index in that
    // vector alone, so the other does not change.
    for (int64_t i = 0; i < n; ++i) s.setHeapWord(dst + i, s.heapWord(src + start + i));
    return kLispOk;
}

int copyString(LispState& s, int32_t owner, int32_t from, int64_t start, int64_t n) {
    // Passing no text allocates n bytes for the caller to fill. Both byte addresses are then
    // worked out after the allocation.
    int st = makeLispString(s, owner, nullptr, n);
    if (st) return st;
    std::memmove(s.heapBytes(int64_t{s.car(owner)} + kStrBytes), s.heapBytes(int64_t{from} + kStrBytes) + start,
                 static_cast<size_t>(n));
    return kLispOk;
}

}  // namespace

int builtinMakeArray(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "make-array");
    if (st) return st;
    int32_t c = s.car(r);
    int32_t x = s.cdr(r);
    if (s.kind(c, 0) == kLispInteger) {
        int32_t d = s.car(c);
        // An integer argument means a vector: a single dimension, passed by address.
        st = makeArray(s, x, 1, &d, -1);
    } else {
        int32_t lc = s.car(c);
        if (!(s.kind(c, 0) == kLispCell && (lc == kLispNil || s.isCons(c, 0)))) return fail(s, "make-array", kLispBadType);
        // The whole list is validated here because makeArray reads its elements as integers
        // without looking at their kinds.
        int64_t n = 0;
        uint8_t k = kLispCell;
        int32_t w = lc;
        while (s.isConsValue(k, w)) {
            if (++n > s.cellCount) return fail(s, "make-array", kLispNotSequence);
            if (s.kind(w, 0) != kLispInteger) return fail(s, "make-array", kLispBadType);
            k = s.kind(w, 1);
            w = s.word(w, 1);
        }
        if (!(k == kLispCell && w == kLispNil)) return fail(s, "make-array", kLispDottedList);
        // An empty list gives rank 0, where the product over no dimensions leaves exactly one
        // element.
        st = makeArray(s, x, n, nullptr, lc);
    }
    if (st) return fail(s, "make-array", st);
    s.copy(r, 0, x, 0);
    return kLispOk;
}

int builtinMakeString(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[1];
    int st = checkLispArgs(s, r, "(i)", arg, 1, nullptr, "make-string");
    if (st) return st;
    if (arg[0].word < 0) return fail(s, "make-string", kLispBadArgument);
    if (arg[0].word > kHeapPayloadMax - 16) return fail(s, "make-string", kLispNoHeap);
    int32_t x = s.cdr(r);
    if ((st = makeLispString(s, x, nullptr, arg[0].word))) return fail(s, "make-string", st);
    // The new block was made without text, so it is filled with spaces before the string is handed
    // out.
    std::memset(s.heapBytes(int64_t{s.car(x)} + kStrBytes), ' ', static_cast<size_t>(arg[0].word));
    s.copy(r, 0, x, 0);
    return kLispOk;
}

// array-dimensions 0, array-rank 1, array-total-size 2,
// array-has-fill-pointer-p 3, fill-pointer 4.
int builtinArrayInfo(LispState& s, int32_t, int32_t r, int64_t sub) {
    static const char* const names[] = {"array-dimensions", "array-rank", "array-total-size",
                                        "array-has-fill-pointer-p", "fill-pointer"};
    const char* name = names[sub];
    int st = checkLispArgs(s, r, "(A)", nullptr, 0, nullptr, name);
    if (st) return st;
    int32_t c = s.car(r);
    int32_t b = s.car(c);
    // A string is treated as a vector of rank 1, but its length and fill pointer sit at their own
    // offsets, so each header read below depends on this flag.
    bool str = s.kind(c, 0) == kLispString;
    int32_t rank = str ? 1 : arrayRank(s, b);
    int32_t fill = s.heapWord(int64_t{b} + (str ? kStrFill : kArrFill));
    int32_t size = s.heapWord(int64_t{b} + (str ? kStrLength : kArrSize));
    switch (sub) {
        case 0: {
            int32_t x = s.cdr(r);
            setNil(s, x);
            // Goes from the last dimension to the first and pushes each at the front, so the list
            // comes out in order: for a 2 by 3 array, 3 is pushed and then 2, giving (2 3).
            for (int32_t i = rank - 1; i >= 0; --i) {
                int32_t cell;
                if ((st = newCell(s, -1, false, &cell))) return st;
                // The new cell takes over the list so far and is linked into X before the next
                // allocation.
                s.copy(cell, 1, x, 0);
                s.set(x, 0, kLispCell, cell);
                s.set(cell, 0, kLispInteger, str ? size : s.heapWord(int64_t{b} + kArrDims + i));
            }
            s.copy(r, 0, x, 0);
            return kLispOk;
        }
        case 1: return setInteger(s, r, rank);
        case 2: return setInteger(s, r, size);
        case 3: setBool(s, r, rank == 1 && fill >= 0); return kLispOk;
        default:
            // Only a vector or string whose fill value is not negative has a fill pointer to
            // report.
            if (rank != 1 || fill < 0) return fail(s, name, kLispBadType);
            return setInteger(s, r, fill);
    }
}

int builtinSetFillPointer(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(Ai)", arg, 2, nullptr, "_set-fill-pointer");
    if (st) return st;
    int32_t c = s.car(r);
    int32_t b = s.car(c);
    bool str = s.kind(c, 0) == kLispString;
    if (!str && arrayRank(s, b) != 1) return fail(s, "_set-fill-pointer", kLispBadType);
    int32_t size = s.heapWord(int64_t{b} + (str ? kStrLength : kArrSize));
    // A fill pointer equal to the size is allowed and makes all elements active; only larger or
    // negative values are refused.
    if (arg[1].word < 0 || arg[1].word > size) return fail(s, "_set-fill-pointer", 32);
    // Also gives a fill pointer to a vector that had none, by replacing the -1 that makeArray
    // stored.
    s.setHeapWord(int64_t{b} + (str ? kStrFill : kArrFill), arg[1].word);
    return setInteger(s, r, arg[1].word);
}

namespace {

// Reads (getter) or stores (setter) element `index` of the string or array
// in the car of c; the value for a store is in the car of valueCell (whose
// cell becomes the element's box).
int accessElement(LispState& s, int32_t r, int32_t c, int64_t index, int32_t valueCell, const char* name) {
    // The index is used unchecked, so callers must have tested it against the bounds. A negative
    // valueCell asks for a read.
    int32_t b = s.car(c);
    if (s.kind(c, 0) == kLispString) {
        uint8_t* bytes = s.heapBytes(int64_t{b} + kStrBytes);
        if (valueCell < 0) {
            s.set(r, 0, kLispChar, static_cast<int8_t>(bytes[index]));
        } else {
            if (s.kind(valueCell, 0) != kLispChar) return fail(s, name, kLispBadType);
            // A string stores only the low byte of the character, while the result is the
            // character as it was given.
            bytes[index] = static_cast<uint8_t>(s.car(valueCell) & 0xFF);
            s.copy(r, 0, valueCell, 0);
        }
        return kLispOk;
    }
    int64_t e = arrayFirstElement(s, b) + index;
    if (valueCell < 0) {
        int32_t box = s.heapWord(e);
        if (box < 0) setNil(s, r);
        else s.copy(r, 0, box, 0);
    } else {
        // The argument cell itself becomes the box, so a store allocates nothing, and copies made
        // by copyVector keep their old box.
        s.setHeapWord(e, valueCell);
        s.copy(r, 0, valueCell, 0);
    }
    return kLispOk;
}

}  // namespace

// aref (0) and _set-aref (1).
int builtinAref(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "_set-aref" : "aref";
    int64_t n;
    int st = countArgs(s, r, 1, -1, name, &n);
    if (st) return st;
    if ((st = checkLispArgs(s, r, "(A*)", nullptr, 0, nullptr, name))) return st;
    int32_t c = s.car(r);
    int32_t b = s.car(c);
    bool str = s.kind(c, 0) == kLispString;
    int64_t rank = str ? 1 : arrayRank(s, b);
    // Takes away the array and, for the setter, the value: (_set-aref a 1 2 v) has n = 4 and
    // leaves 2 indexes, which must match the rank exactly.
    int64_t given = n - 1 - sub;
    if (given < rank) return fail(s, name, kLispTooFew);
    if (given > rank) return fail(s, name, kLispTooMany);
    int64_t index = 0;
    int32_t ic = s.cdr(c);
    for (int64_t d = 0; d < rank; ++d, ic = s.cdr(ic)) {
        if (s.kind(ic, 0) != kLispInteger) return fail(s, name, kLispBadType);
        int64_t i = s.car(ic);
        // Indexes are checked against the full dimension, not the fill pointer, so elements beyond
        // the fill pointer can be reached.
        int64_t dim = str ? s.heapWord(int64_t{b} + kStrLength) : s.heapWord(int64_t{b} + kArrDims + d);
        if (i < 0 || i >= dim) return fail(s, name, 32);
        // Row-major order: in a 2 by 3 array the indexes 1 and 2 give 0 * 2 + 1 = 1 and then 1 * 3
        // + 2 = 5, the last of the six elements.
        index = index * dim + i;
    }
    // After one step per dimension ic has reached the cell behind the indexes, which holds the
    // setter's value.
    return accessElement(s, r, c, index, sub ? ic : -1, name);
}

// row-major-aref 0, _set-row-major-aref 1, _eltvec 2, _set-eltvec 3.
int builtinRowMajor(LispState& s, int32_t, int32_t r, int64_t sub) {
    static const char* const names[] = {"row-major-aref", "_set-row-major-aref", "_eltvec", "_set-eltvec"};
    const char* name = names[sub];
    // The odd sub-codes are the setters.
    bool setter = sub & 1;
    int st = checkLispArgs(s, r, setter ? "(Ai?)" : "(Ai)", nullptr, 0, nullptr, name);
    if (st) return st;
    int32_t c = s.car(r);
    int32_t b = s.car(c);
    bool str = s.kind(c, 0) == kLispString;
    // The limit depends on the sequence and on the builtin: strings use their active length,
    // vectors their fill pointer if they have one, except that _eltvec and _set-eltvec use the
    // full size. Arrays of other ranks are open only to the row-major forms, which count all
    // elements.
    int64_t bound;
    if (str) {
        bound = lispStringActiveLength(s, b);
    } else if (arrayRank(s, b) == 1) {
        int32_t fill = s.heapWord(int64_t{b} + kArrFill);
        bound = sub >= 2 || fill < 0 ? s.heapWord(int64_t{b} + kArrSize) : fill;
    } else {
        if (sub >= 2) return fail(s, name, kLispBadType);
        bound = s.heapWord(int64_t{b} + kArrSize);
    }
    int64_t i = s.car(s.cdr(c));
    if (i < 0 || i >= bound) return fail(s, name, 32);
    return accessElement(s, r, c, i, setter ? s.cdr(s.cdr(c)) : -1, name);
}

int builtinSubseq(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[3];
    int count = 0;
    int st = checkLispArgs(s, r, "(ei.)", arg, 3, &count, "subseq");
    if (st) return st;
    int32_t c = s.car(r);
    int64_t start = arg[1].word;
    int32_t endCell = s.cdr(s.cdr(c));
    bool hasEnd = endCell != kLispNil;
    if (start < 0) return fail(s, "subseq", 32);
    // The optional end is not covered by the argument pattern, so its kind is checked by hand.
    if (hasEnd && s.kind(endCell, 0) != kLispInteger) return fail(s, "subseq", kLispBadType);
    int64_t end = hasEnd ? s.car(endCell) : -1;
    int32_t x = s.cdr(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    if (k == kLispCell) {
        int64_t len = lispListLength(s, c, 0);
        if (len < 0) return fail(s, "subseq", kLispNotSequence);
        // A start equal to the length is allowed and gives an empty list. An end must lie between
        // start and the length.
        if (start > len || (hasEnd && (end > len || end < start))) return fail(s, "subseq", 32);
        if (!hasEnd) end = len;
        // Walks from the start cell and copies up to, but not including, end: from (a b c d) with
        // 1 and 3 it takes b and c.
        int32_t src = nthCell(s, w, start);
        setNil(s, x);
        int32_t last = -1;
        for (int64_t i = start; i < end; ++i, src = s.cdr(src)) {
            int32_t cell;
            if ((st = last >= 0 ? newCell(s, last, true, &cell) : newCell(s, x, false, &cell))) return st;
            s.copy(cell, 0, src, 0);
            last = cell;
        }
    } else {
        bool str = k == kLispString;
        // A vector's fill pointer, when it is not negative, takes the place of its size as the
        // length.
        int64_t len = str ? lispStringActiveLength(s, w) : s.heapWord(int64_t{w} + kArrFill) >= 0
                                                            ? s.heapWord(int64_t{w} + kArrFill)
                                                            : s.heapWord(int64_t{w} + kArrSize);
        if (!hasEnd) end = len;
        // With start known to be at least 0, this one test keeps the whole range inside the
        // sequence.
        if (start > end || end > len) return fail(s, "subseq", 32);
        // A vector result gets a fill value of -1 from makeArray, so it has no fill pointer even
        // if the source had one.
        st = str ? copyString(s, x, w, start, end - start) : copyVector(s, x, w, start, end - start);
        if (st) return fail(s, "subseq", st);
    }
    s.copy(r, 0, x, 0);
    return kLispOk;
}

int builtinCopySeq(LispState& s, int32_t, int32_t r, int64_t) {
    int st = checkLispArgs(s, r, "(e)", nullptr, 0, nullptr, "copy-seq");
    if (st) return st;
    int32_t c = s.car(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    int32_t x = s.cdr(r);
    if (k == kLispCell) {
        setNil(s, x);
        int32_t last = -1;
        int64_t guard = 0;
        for (int32_t src = w; s.isConsValue(kLispCell, src); src = s.cdr(src)) {
            if (++guard > s.cellCount) return fail(s, "copy-seq", kLispNotSequence);
            int32_t cell;
            if ((st = last >= 0 ? newCell(s, last, true, &cell) : newCell(s, x, false, &cell))) return st;
            // Only the car is copied, so unlike copy-list this drops a dotted tail: (1 . 2)
            // becomes (1).
            s.copy(cell, 0, src, 0);
            last = cell;
            if (s.kind(src, 1) != kLispCell) break;
        }
    } else if (k == kLispString) {
        if ((st = copyString(s, x, w, 0, lispStringActiveLength(s, w)))) return fail(s, "copy-seq", st);
    } else {
        int32_t fill = s.heapWord(int64_t{w} + kArrFill);
        // With a fill pointer only the active elements are copied, and the new vector is exactly
        // that long.
        if ((st = copyVector(s, x, w, 0, fill >= 0 ? fill : s.heapWord(int64_t{w} + kArrSize))))
            return fail(s, "copy-seq", st);
    }
    s.copy(r, 0, x, 0);
    return kLispOk;
}

int builtinCoerce(LispState& s, int32_t, int32_t r, int64_t) {
    LispArg arg[2];
    int st = checkLispArgs(s, r, "(?s)", arg, 2, nullptr, "coerce");
    if (st) return st;
    int32_t c = s.car(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    int32_t type = arg[1].word;
    int32_t x = s.cdr(r);
    if (type == s.wellKnown[kSymList]) {
        // A list, nil included, is returned as the same object, not as a copy; the same holds for
        // a string coerced to a string below.
        if (k == kLispCell && !s.isFloatCell(w)) {
            s.copy(r, 0, c, 0);
            return kLispOk;
        }
        bool str = isTextString(s, k, w);
        if (!str && !isVector(s, k, w)) return fail(s, "coerce", 23);
        int64_t n = str ? lispStringActiveLength(s, w) : s.heapWord(int64_t{w} + kArrSize);
        setNil(s, x);
        // Going backwards lets each element be pushed at the front, which gives the right order
        // without tracking the last cell. Each new cell is linked into X before the next
        // allocation.
        for (int64_t i = n - 1; i >= 0; --i) {
            int32_t cell;
            if ((st = newCell(s, -1, false, &cell))) return st;
            s.copy(cell, 1, x, 0);
            s.set(x, 0, kLispCell, cell);
            if (str) {
                s.set(cell, 0, kLispChar, static_cast<int8_t>(s.heapBytes(int64_t{w} + kStrBytes)[i]));
            } else {
                // An element without a box has nothing to copy, so the new cell's car stays as
                // newCell left it.
                int32_t box = s.heapWord(arrayFirstElement(s, w) + i);
                if (box >= 0) s.copy(cell, 0, box, 0);
            }
        }
        s.copy(r, 0, x, 0);
        return kLispOk;
    }
    if (type == s.wellKnown[kSymString]) {
        if (isTextString(s, k, w)) {
            s.copy(r, 0, c, 0);
            return kLispOk;
        }
        if (!(k == kLispCell && !s.isFloatCell(w))) return fail(s, "coerce", 23);
        int64_t n = lispListLength(s, c, 0);
        if (n < 0) return fail(s, "coerce", kLispNotSequence);
        int32_t p = w;
        // All elements are checked before the string is allocated, so the copying loop below has
        // no error to handle.
        for (int64_t i = 0; i < n; ++i, p = s.cdr(p))
            if (s.kind(p, 0) != kLispChar) return fail(s, "coerce", 23);
        if ((st = makeLispString(s, x, nullptr, n))) return fail(s, "coerce", st);
        uint8_t* out = s.heapBytes(int64_t{s.car(x)} + kStrBytes);
        p = w;
        for (int64_t i = 0; i < n; ++i, p = s.cdr(p)) out[i] = static_cast<uint8_t>(s.car(p) & 0xFF);
        s.copy(r, 0, x, 0);
        return kLispOk;
    }
    return fail(s, "coerce", 22);
}

// eq (0) and eql (1).
int builtinEq(LispState& s, int32_t, int32_t r, int64_t sub) {
    int st = countArgs(s, r, 2, 2, sub ? "eql" : "eq");
    if (st) return st;
    int32_t first = s.car(r), second = s.cdr(first);
    uint8_t ka = s.kind(first, 0), kb = s.kind(second, 0);
    int32_t a = s.car(first), b = s.car(second);
    // eq compares kind and word. Integers, characters and symbols keep their value or index in the
    // word, so equal ones are eq; strings, arrays and conses must be the same block or cell.
    setBool(s, r, sub ? eqlValues(s, ka, a, kb, b) : (ka == kb && a == b));
    return kLispOk;
}

// equal: the cars of two conses are compared in a pushed equal frame, the
// cdrs in this frame. The state cell holds the two current values; the car
// of R counts the cdr steps, so circular lists answer 24.
int builtinEqual(LispState& s, int32_t a, int32_t r, int64_t) {
    int32_t state = s.car(a);
    int st;
    // First step of the frame: the two arguments move into a state cell, one in each half, and the
    // car of R changes from argument list to step counter. The order matters, as the list may be
    // dropped only once the state cell holds both values.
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
        // Back from the pushed frame, whose result popLispFrame left in X. Nil means that the cars
        // differed, which settles the answer without looking at the cdrs.
        if (s.isNil(s.cdr(r), 0)) {
            setNil(s, r);
            return kLispOk;
        }
        int32_t x = s.car(state), y = s.cdr(state);
        // The cars were equal, so both halves move on to the cdrs. The two conses were read into x
        // and y first because the state cell is overwritten here.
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
        // The cars go to a new equal frame as a fresh list of two arguments. Nesting thus uses
        // Lisp frames and not the C++ stack, and kLispContinue lets that frame run first.
        if ((st = pushLispFrame(s, "equal", true, &l, false))) return st;
        s.copy(l, 0, x, 0);
        if ((st = newCell(s, l, true, &l2))) return st;
        s.copy(l2, 0, y, 0);
        return kLispContinue;
    }
    // Reached when at least one side is not a cons, which also covers the ends of two lists: both
    // nil means equal, only one nil means different lengths. Strings compare by content.
    bool same = kx == kLispString && ky == kLispString ? equalStrings(s, x, y) : eqlValues(s, kx, x, ky, y);
    setBool(s, r, same);
    return kLispOk;
}

// symbol-function 0, macro-function 1, symbol-value 2.
int builtinSymbolBinding(LispState& s, int32_t, int32_t r, int64_t sub) {
    static const char* const names[] = {"symbol-function", "macro-function", "symbol-value"};
    const char* name = names[sub];
    LispArg arg[1];
    int st = checkLispArgs(s, r, "(s)", arg, 1, nullptr, name);
    if (st) return st;
    int32_t sym = arg[0].word;
    int32_t b;
    if (sub == 0) {
        b = findBinding(s, kRootFunctions, false, false, sym);
        // A name without a function may still be a macro, whose definition is then returned; only
        // a name with neither is an error.
        if (b < 0) b = findBinding(s, kRootMacros, false, false, sym);
        if (b < 0) return fail(s, name, kLispUnknownFunction);
    } else if (sub == 1) {
        b = findBinding(s, kRootMacros, false, false, sym);
        if (b < 0) {
            // Having no macro definition is a normal answer for macro-function, unlike the other
            // two builtins, which report an unbound name.
            setNil(s, r);
            return kLispOk;
        }
    } else {
        b = findBinding(s, kRootGlobals, false, false, sym);
        if (b < 0) return fail(s, name, kLispUnknownVariable);
    }
    // A binding cell has the symbol in its car and the value in its cdr.
    s.copy(r, 0, b, 1);
    return kLispOk;
}

// _set-symbol-function (0) and _set-macro-function (1).
int builtinSetFunction(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "_set-macro-function" : "_set-symbol-function";
    LispArg arg[1];
    // The definition may have either of two shapes, so a failed first match leads to a second.
    // Neither attempt is given a name; only the final failure names the builtin.
    int st = checkLispArgs(s, r, "(s(lc*))", arg, 1, nullptr, nullptr);
    if (st) st = checkLispArgs(s, r, "(s((k*)c*))", arg, 1, nullptr, nullptr);
    if (st) return fail(s, name, st);
    int32_t root = sub ? kRootMacros : kRootFunctions;
    int32_t sym = arg[0].word;
    int32_t b = findBinding(s, root, false, false, sym);
    if (b < 0) {
        if ((st = pushLispBinding(s, root, sym, -1, 0))) return st;
        // pushLispBinding puts its link at the front of the root's list, so the new binding is the
        // car of the first link.
        b = s.car(s.car(root));
    }
    int32_t def = s.cdr(s.car(r));
    // An existing binding is changed in place, so redefining a function does not lengthen the
    // list.
    s.copy(b, 1, def, 0);
    s.copy(r, 0, def, 0);
    return kLispOk;
}

int builtinGensym(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 0, 0, "gensym");
    if (st) return st;
    char name[16];
    // The longest name, g-2147483648, has 12 characters and fits the buffer with its terminator.
    int n = std::snprintf(name, sizeof name, "g%d", s.gensymCounter);
    // Counting in unsigned arithmetic makes the counter wrap after INT32_MAX, where a signed
    // increment would be undefined.
    s.gensymCounter = static_cast<int32_t>(static_cast<uint32_t>(s.gensymCounter) + 1u);
    int32_t sym;
    if ((st = internSymbol(s, name, n, &sym))) return fail(s, "gensym", st);
    s.set(r, 0, kLispSymbol, sym);
    return kLispOk;
}

namespace {

// Finds in the alist in the car of holder the entry whose car has the word
// w; with create, pushes a new (w . nil) entry at the front when missing.
int propertyEntry(LispState& s, int32_t holder, uint8_t k, int32_t w, bool create, int32_t* out) {
    // Bounds the walk by the cell count, so a circular alist ends the search.
    int64_t guard = 0;
    for (int32_t l = s.car(holder); s.isConsValue(kLispCell, l) && guard++ <= s.cellCount; l = s.cdr(l)) {
        if (s.isCons(l, 0) && s.word(s.car(l), 0) == w) {
            *out = s.car(l);
            return kLispOk;
        }
        if (s.kind(l, 1) != kLispCell) break;
    }
    *out = -1;
    // Without create a missing entry is not an error: the caller sees -1 in *out together with
    // kLispOk.
    if (!create) return kLispOk;
    int32_t link, e;
    int st = newCell(s, -1, false, &link);
    if (st) return st;
    // The link takes over the old list and goes into the holder before the entry cell is allocated
    // under it.
    s.copy(link, 1, holder, 0);
    s.set(holder, 0, kLispCell, link);
    if ((st = newCell(s, link, false, &e))) return st;
    s.set(e, 0, k, w);
    *out = e;
    return kLispOk;
}

}  // namespace

// _putprop (0) and get (1).
int builtinProp(LispState& s, int32_t, int32_t r, int64_t sub) {
    const char* name = sub ? "get" : "_putprop";
    int st = checkLispArgs(s, r, sub ? "(nn)" : "(nn?)", nullptr, 0, nullptr, name);
    if (st) return st;
    int32_t symCell = s.car(r), indCell = s.cdr(symCell);
    int32_t entry, inner;
    // Properties form a two-level alist: each entry of the root has a symbol in its car and, in
    // its cdr, an alist from indicator to value. Only _putprop creates a missing outer entry, so
    // get leaves the table as it is.
    if ((st = propertyEntry(s, kRootProperties, s.kind(symCell, 0), s.car(symCell), !sub, &entry))) return st;
    if (entry < 0) {
        setNil(s, r);
        return kLispOk;
    }
    // The entry's cdr is the symbol's alist: use the entry cell's cdr half as
    // holder by way of a temporary view: walk it directly.
    int32_t found = -1;
    int64_t guard = 0;
    // The kind of the entry's cdr is tested along with the link, so a cdr that is not a list is
    // not walked.
    for (int32_t l = s.cdr(entry); s.isConsValue(s.kind(entry, 1), l) && guard++ <= s.cellCount; l = s.cdr(l)) {
        if (s.isCons(l, 0) && s.word(s.car(l), 0) == s.car(indCell)) {
            found = s.car(l);
            break;
        }
        if (s.kind(l, 1) != kLispCell) break;
    }
    if (sub) {
        if (found < 0) setNil(s, r);
        else s.copy(r, 0, found, 1);
        return kLispOk;
    }
    if (found < 0) {
        int32_t link;
        if ((st = newCell(s, -1, false, &link))) return st;
        // Inserts a new pair at the front of the symbol's own alist: the link first takes over the
        // old list from the entry's cdr, then replaces it there.
        s.copy(link, 1, entry, 1);
        s.set(entry, 1, kLispCell, link);
        if ((st = newCell(s, link, false, &inner))) return st;
        s.copy(inner, 0, indCell, 0);
        found = inner;
    }
    int32_t valueCell = s.cdr(indCell);
    // Serves both cases: a pair that was found has its old value replaced, a new one gets its
    // first value. The stored value is also the result.
    s.copy(found, 1, valueCell, 0);
    s.copy(r, 0, valueCell, 0);
    return kLispOk;
}

int builtinIdentity(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "identity");
    if (st) return st;
    s.copy(r, 0, s.car(r), 0);
    return kLispOk;
}

// prin1 (sub-code 0), princ (1), print (2).
int builtinPrint(LispState& s, int32_t, int32_t r, int64_t sub) {
    int st = countArgs(s, r, 1, 1, sub == 2 ? "print" : sub == 1 ? "princ" : "prin1");
    if (st) return st;
    // princ sets the first flag and print the second, which the driver sets too when it echoes a
    // value; prin1 sets neither.
    printLispObject(s, s.car(r), 0, 8, sub == 1, sub == 2);
    s.copy(r, 0, s.car(r), 0);
    return kLispOk;
}

int builtinDebug(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 0, -1, "debug");
    if (st) return st;
    // Gives the same dump as the text *** in runLispText. Arguments are counted but otherwise
    // ignored.
    dumpLispBindings(s);
    setNil(s, r);
    return kLispOk;
}

int builtinAddress(LispState& s, int32_t, int32_t r, int64_t) {
    int st = countArgs(s, r, 1, 1, "address");
    if (st) return st;
    int32_t c = s.car(r);
    uint8_t k = s.kind(c, 0);
    int32_t w = s.car(c);
    int32_t v = 0;
    // Only strings and values of the cell kind other than nil have their index returned; for nil,
    // numbers held in the word, symbols, characters and arrays the answer is 0.
    if ((k == kLispCell && w >= 0) || k == kLispString) v = w;
    return setInteger(s, r, v);
}

}  // namespace lispb
}  // namespace zem
