// The main builtin page: the special forms, then the functions in their
// fixed order (a builtin's identity is its row).

#include "lisp/builtin_util.h"

namespace zem {
namespace lispb {

// Ties Lisp names to C++ handlers in one static table and tells which handlers count as direct.
// The handlers share one signature, so several rows can name the same function with different sub
// codes, and one body serves a family such as + and max. bindBuiltinPage walks a page down to its
// null row, records the direct rows and stores page * 1024 + row in the function list; the printer
// turns that number back into a record to get the name. A row's position is therefore part of the
// stored value and must not shift while such values are in use.
int builtinAddress(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinApply(LispState& s, int32_t a, int32_t r, int64_t sub);
// Sub 0 is the aref row and sub 1 the _set-aref row, so a change to this handler concerns both
// names.
int builtinAref(LispState& s, int32_t a, int32_t r, int64_t sub);
// Eleven rows share this handler. The signs + - * / stand for themselves, i and d are 1+ and 1-, a
// is abs, x and n are max and min, m is mod and % is rem. A code has meaning only within its
// handler: n is min here but /= in builtinCompare, and m is minusp in builtinNumberPredicate.
int builtinArith(LispState& s, int32_t a, int32_t r, int64_t sub);
// Sub runs from 0 to 4: dimensions, rank, total size, has-fill-pointer, fill-pointer. The rows are
// not in that order, so take the code from the row and not from its place in the table.
int builtinArrayInfo(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinBackquote(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinBlock(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinChar(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCharCode(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCharCompare(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCoerce(LispState& s, int32_t a, int32_t r, int64_t sub);
// Sub holds a single character, so the two-character names get letters: l for <=, g for >= and n
// for /=. builtinCharCompare and builtinStringCompare use the same six codes in their rows.
int builtinCompare(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCond(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCons(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCopyList(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinCopySeq(LispState& s, int32_t a, int32_t r, int64_t sub);
// In the rows, sub is 4096 times the number of steps plus one bit per step, lowest bit first, set
// for cdr and clear for car. So cadr is 2 * 4096 + 1 = 8193: cdr first, then car. Likewise caddr
// is 3 * 4096 + 3 = 12291. A new accessor row has to follow the same pattern.
int builtinCxr(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinDebug(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinDefun(LispState& s, int32_t a, int32_t r, int64_t sub);
// One handler covers eq (sub 0) and eql (sub 1), and both are direct. equal has its own handler,
// which lispDirectBuiltin does not list.
int builtinEq(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinEqual(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinFuncall(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinFunction(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinGensym(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinGo(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinIdentity(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinIf(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinIntern(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinLength(LispState& s, int32_t a, int32_t r, int64_t sub);
// Sub 1 selects let*, where by Lisp's rules each initial value can see the variables bound before
// it; with sub 0, plain let, it cannot.
int builtinLet(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinList(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinListStar(LispState& s, int32_t a, int32_t r, int64_t sub);
// The digits here are characters, not numbers: logandc1 passes '1', which is 49 in ASCII, and not
// 1. Comparing sub with a plain integer would miss the rows for logandc1, logandc2, logorc1,
// logorc2, lognand and lognor.
int builtinLogic(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinLoop(LispState& s, int32_t a, int32_t r, int64_t sub);
// The codes run against the names: macroexpand-1 passes 0, and sub 1 is the full macroexpand.
int builtinMacroexpand(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinMakeArray(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinMakeStream(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinMakeString(LispState& s, int32_t a, int32_t r, int64_t sub);
// Codes 1 to 14 follow the alphabetical order of the names, from acos to truncate, and no row
// passes 0. The rounding functions ceiling, floor, round and truncate belong here and not to
// builtinArith.
int builtinMath(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinNth(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinNumberPredicate(LispState& s, int32_t a, int32_t r, int64_t sub);
// Sub 1 opens and sub 2 closes; no row passes 0.
int builtinOpenClose(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinPrint(LispState& s, int32_t a, int32_t r, int64_t sub);
// Sub 0 is progn, 1 is and, 2 is or. By Lisp's rules all three take their forms in order and
// differ in when they stop: and at the first nil, or at the first non-nil value, progn at the end.
int builtinProgn(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinProp(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinQuote(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinRead(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinReadBuffer(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinReturnFrom(LispState& s, int32_t a, int32_t r, int64_t sub);
// Even codes read and odd codes are the matching _set- rows: 0 and 1 for row-major-aref, 2 and 3
// for _eltvec.
int builtinRowMajor(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinRplac(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinSet(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinSetFillPointer(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinSetFunction(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinSetq(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinString(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinStringCompare(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinStringcat(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinSubseq(LispState& s, int32_t a, int32_t r, int64_t sub);
// Codes 0 and 1 pick the function and the macro binding, the same split builtinSetFunction uses
// for its two _set- rows. Code 2, symbol-value, has no counterpart there.
int builtinSymbolBinding(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinTagbody(LispState& s, int32_t a, int32_t r, int64_t sub);
// Codes 1 to 23 are each used by exactly one row. Code 9, floatp, sits near the end of the table,
// away from its neighbours. not (15) and null (16) keep separate codes, so both must be handled.
int builtinTypePredicate(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinWrite(LispState& s, int32_t a, int32_t r, int64_t sub);
int builtinWriteStdout(LispState& s, int32_t a, int32_t r, int64_t sub);
}  // namespace lispb

namespace {

using namespace lispb;

// Each row gives the handler, the special-form flag, the sub code and the Lisp name. The first 19
// rows are the special forms, so tagbody is row 18 and + is row 19, which on page 1 would be
// stored as 1024 + 19 = 1043. Inserting a row in the middle renumbers those below it. The last
// row's null function is the only end mark, as no length is kept, and loops over the page rely on
// it.
const LispBuiltinRecord kMainPage[] = {
    {builtinProgn, 1, 1, "and"},
    {builtinBackquote, 1, 0, "backquote"},
    {builtinBlock, 1, 0, "block"},
    {builtinCond, 1, 0, "cond"},
    {builtinDefun, 1, 1, "defmacro"},
    {builtinDefun, 1, 0, "defun"},
    {builtinFunction, 1, 0, "function"},
    {builtinGo, 1, 0, "go"},
    {builtinIf, 1, 0, "if"},
    {builtinLet, 1, 0, "let"},
    {builtinLet, 1, 1, "let*"},
    {builtinLoop, 1, 0, "loop"},
    {builtinProgn, 1, 2, "or"},
    {builtinProgn, 1, 0, "progn"},
    {builtinQuote, 1, 0, "quote"},
    {builtinReturnFrom, 1, 1, "return"},
    {builtinReturnFrom, 1, 0, "return-from"},
    {builtinSetq, 1, 0, "setq"},
    {builtinTagbody, 1, 0, "tagbody"},
    {builtinArith, 0, '+', "+"},
    {builtinArith, 0, '-', "-"},
    {builtinArith, 0, '*', "*"},
    {builtinArith, 0, '/', "/"},
    {builtinCompare, 0, 'n', "/="},
    {builtinCompare, 0, '=', "="},
    {builtinCompare, 0, '<', "<"},
    {builtinCompare, 0, 'l', "<="},
    {builtinCompare, 0, '>', ">"},
    {builtinCompare, 0, 'g', ">="},
    {builtinArith, 0, 'i', "1+"},
    {builtinArith, 0, 'd', "1-"},
    {builtinArith, 0, 'a', "abs"},
    {builtinApply, 0, 0, "apply"},
    {builtinAref, 0, 0, "aref"},
    {builtinAref, 0, 1, "_set-aref"},
    {builtinArrayInfo, 0, 0, "array-dimensions"},
    {builtinArrayInfo, 0, 3, "array-has-fill-pointer-p"},
    {builtinArrayInfo, 0, 1, "array-rank"},
    {builtinArrayInfo, 0, 2, "array-total-size"},
    {builtinTypePredicate, 0, 1, "arrayp"},
    {builtinLogic, 0, 's', "ash"},
    {builtinTypePredicate, 0, 2, "atom"},
    {builtinTypePredicate, 0, 3, "boundp"},
    {builtinCxr, 0, 16391, "cadddr"},
    {builtinCxr, 0, 12291, "caddr"},
    {builtinCxr, 0, 8193, "cadr"},
    {builtinCxr, 0, 4096, "car"},
    {builtinCxr, 0, 12295, "cdddr"},
    {builtinCxr, 0, 8195, "cddr"},
    {builtinCxr, 0, 4097, "cdr"},
    {builtinChar, 0, 0, "char"},
    {builtinCharCode, 0, 0, "char-code"},
    {builtinCharCompare, 0, '=', "char="},
    {builtinCharCompare, 0, '<', "char<"},
    {builtinCharCompare, 0, 'l', "char<="},
    {builtinCharCompare, 0, '>', "char>"},
    {builtinCharCompare, 0, 'g', "char>="},
    {builtinCharCompare, 0, 'n', "char/="},
    {builtinTypePredicate, 0, 4, "characterp"},
    {builtinOpenClose, 0, 2, "close"},
    {builtinCharCode, 0, 1, "code-char"},
    {builtinCoerce, 0, 0, "coerce"},
    {builtinCons, 0, 0, "cons"},
    {builtinTypePredicate, 0, 6, "consp"},
    {builtinTypePredicate, 0, 5, "constantp"},
    {builtinCopyList, 0, 0, "copy-list"},
    {builtinCopySeq, 0, 0, "copy-seq"},
    {builtinRowMajor, 0, 2, "_eltvec"},
    {builtinRowMajor, 0, 3, "_set-eltvec"},
    {builtinTypePredicate, 0, 7, "endp"},
    {builtinEq, 0, 0, "eq"},
    {builtinEq, 0, 1, "eql"},
    {builtinEqual, 0, 0, "equal"},
    {lispEvalBuiltin, 0, 0, "eval"},
    {builtinNumberPredicate, 0, 'e', "evenp"},
    {builtinTypePredicate, 0, 8, "fboundp"},
    {builtinArrayInfo, 0, 4, "fill-pointer"},
    {builtinSetFillPointer, 0, 0, "_set-fill-pointer"},
    {builtinFuncall, 0, 0, "funcall"},
    {builtinTypePredicate, 0, 10, "functionp"},
    {builtinGensym, 0, 0, "gensym"},
    {builtinProp, 0, 1, "get"},
    {builtinIdentity, 0, 0, "identity"},
    {builtinTypePredicate, 0, 11, "input-stream-p"},
    {builtinTypePredicate, 0, 12, "integerp"},
    {builtinIntern, 0, 0, "intern"},
    {builtinTypePredicate, 0, 13, "keywordp"},
    {builtinLength, 0, 0, "length"},
    {builtinList, 0, 0, "list"},
    {builtinListStar, 0, 0, "list*"},
    {builtinTypePredicate, 0, 14, "listp"},
    {builtinLogic, 0, '~', "lognot"},
    {builtinLogic, 0, '&', "logand"},
    {builtinLogic, 0, '1', "logandc1"},
    {builtinLogic, 0, '2', "logandc2"},
    {builtinLogic, 0, 'e', "logeqv"},
    {builtinLogic, 0, '|', "logior"},
    {builtinLogic, 0, '3', "logorc1"},
    {builtinLogic, 0, '4', "logorc2"},
    {builtinLogic, 0, '5', "lognand"},
    {builtinLogic, 0, '6', "lognor"},
    {builtinLogic, 0, '^', "logxor"},
    {builtinSymbolBinding, 0, 1, "macro-function"},
    {builtinMacroexpand, 0, 1, "macroexpand"},
    {builtinMacroexpand, 0, 0, "macroexpand-1"},
    {builtinArith, 0, 'x', "max"},
    {builtinMakeArray, 0, 0, "make-array"},
    {builtinMakeStream, 0, 0, "_make-stream"},
    {builtinMakeString, 0, 0, "make-string"},
    {builtinArith, 0, 'n', "min"},
    {builtinNumberPredicate, 0, 'm', "minusp"},
    {builtinArith, 0, 'm', "mod"},
    {builtinTypePredicate, 0, 15, "not"},
    {builtinNth, 0, 0, "nth"},
    {builtinNth, 0, 1, "nthcdr"},
    {builtinTypePredicate, 0, 16, "null"},
    {builtinTypePredicate, 0, 17, "numberp"},
    {builtinNumberPredicate, 0, 'o', "oddp"},
    {builtinOpenClose, 0, 1, "open"},
    {builtinTypePredicate, 0, 18, "output-stream-p"},
    {builtinNumberPredicate, 0, 'p', "plusp"},
    {builtinProp, 0, 0, "_putprop"},
    {builtinReadBuffer, 0, 0, "_read-buffer"},
    {builtinRead, 0, 0, "read-char"},
    {builtinRead, 0, 1, "read-line"},
    {builtinArith, 0, '%', "rem"},
    {builtinRplac, 0, 0, "rplaca"},
    {builtinRplac, 0, 1, "rplacd"},
    {builtinRowMajor, 0, 0, "row-major-aref"},
    {builtinRowMajor, 0, 1, "_set-row-major-aref"},
    {builtinSet, 0, 0, "set"},
    {builtinSetFunction, 0, 1, "_set-macro-function"},
    {builtinSetFunction, 0, 0, "_set-symbol-function"},
    {builtinTypePredicate, 0, 19, "special-form-p"},
    {builtinTypePredicate, 0, 20, "streamp"},
    {builtinString, 0, 0, "string"},
    {builtinStringCompare, 0, '=', "string="},
    {builtinStringCompare, 0, '<', "string<"},
    {builtinStringCompare, 0, 'l', "string<="},
    {builtinStringCompare, 0, '>', "string>"},
    {builtinStringCompare, 0, 'g', "string>="},
    {builtinStringCompare, 0, 'n', "string/="},
    {builtinStringcat, 0, 0, "stringcat"},
    {builtinTypePredicate, 0, 21, "stringp"},
    {builtinSubseq, 0, 0, "subseq"},
    {builtinSymbolBinding, 0, 0, "symbol-function"},
    {builtinSymbolBinding, 0, 2, "symbol-value"},
    {builtinTypePredicate, 0, 22, "symbolp"},
    {builtinTypePredicate, 0, 23, "vectorp"},
    {builtinWrite, 0, 0, "write-char"},
    {builtinWrite, 0, 1, "write-string"},
    {builtinWriteStdout, 0, 0, "_write-stdout"},
    {builtinNumberPredicate, 0, 'z', "zerop"},
    {builtinMath, 0, 1, "acos"},
    {builtinMath, 0, 2, "asin"},
    {builtinMath, 0, 3, "atan"},
    {builtinMath, 0, 4, "ceiling"},
    {builtinMath, 0, 5, "cos"},
    {builtinMath, 0, 6, "exp"},
    {builtinMath, 0, 7, "expt"},
    {builtinMath, 0, 8, "floor"},
    {builtinMath, 0, 9, "log"},
    {builtinMath, 0, 10, "round"},
    {builtinMath, 0, 11, "sin"},
    {builtinMath, 0, 12, "sqrt"},
    {builtinMath, 0, 13, "tan"},
    {builtinMath, 0, 14, "truncate"},
    {builtinTypePredicate, 0, 9, "floatp"},
    {builtinPrint, 0, 2, "print"},
    {builtinPrint, 0, 0, "prin1"},
    {builtinPrint, 0, 1, "princ"},
    {builtinDebug, 0, 0, "debug"},
    {builtinAddress, 0, 0, "address"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Returns the static table itself, so the caller must not free it and finds its end by the null
// function.
const LispBuiltinRecord* lispMainBuiltinPage() { return kMainPage; }

// Judges by handler alone, so all sub codes of a family get the same answer: max is direct because
// + is. bindBuiltinPage asks this once per row and keeps the answers as bits, so a change here
// takes effect only when a page is bound again. The record must not be null.
bool lispDirectBuiltin(const LispBuiltinRecord* record) {
    LispBuiltinFn f = record->function;
    // None of these handlers appears in a special-form row, and eval, apply and funcall are left
    // out as well.
    return f == builtinArith || f == builtinCompare || f == builtinNumberPredicate || f == builtinMath ||
           f == builtinTypePredicate || f == builtinCxr || f == builtinCons || f == builtinLogic ||
           f == builtinCharCode || f == builtinCharCompare || f == builtinEq || f == builtinList ||
           f == builtinNth || f == builtinLength || f == builtinIdentity || f == builtinStringCompare;
}

}  // namespace zem
