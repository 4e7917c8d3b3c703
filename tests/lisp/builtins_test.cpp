// The builtin functions, the special forms and control builtins, and the
// streams, each case in a fresh interpreter without the prelude.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/lisp/lisp_fixture.h"

namespace zem {
namespace {

// Runs small Lisp programs and compares everything they print, error messages included, with an
// exact expected text. A table pairs each program with its output, and runCases gives each pair
// its own interpreter, so state is shared between the forms of one program but not between pairs.
// An error ends only the form that raised it; later forms still run and print. Tests that need
// more than printed text call the C++ interface directly, to look at the builtin table, argument
// signatures and input slots.
struct Case {
    const char* program;
    const char* output;
};

// A failed ASSERT_EQ returns from this function only, skipping the rest of the table while the
// calling test carries on. A failed EXPECT_EQ moves on to the next case and names the program.
void runCases(const Case* cases, size_t n, size_t block = 1 << 20) {
    for (size_t i = 0; i < n; ++i) {
        // Built inside the loop so that globals, functions and the gensym counter start afresh.
        // The expected g1 and g2 in the symbol tests depend on this.
        LispFixture f(block);
        ASSERT_EQ(f.status, 0);
        EXPECT_EQ(f.run(cases[i].program, true), cases[i].output) << cases[i].program;
    }
}

TEST(LispBuiltins, PageHolds173RecordsOf19SpecialForms) {
    const LispBuiltinRecord* page = lispMainBuiltinPage();
    int count = 0, special = 0;
    // The table ends at the first record whose function is null, and that record is not counted.
    // The loop therefore needs the terminator to stop.
    for (; page[count].function != nullptr; ++count) special += page[count].specialForm ? 1 : 0;
    EXPECT_EQ(count, 173);
    EXPECT_EQ(special, 19);
    LispFixture f;
    int32_t index;
    ASSERT_EQ(findBuiltinByName(f.s, "address", &index), 0);
    // Indices start at zero, so 172 is the last of the 173 records. Adding or moving a record
    // means updating these numbers.
    EXPECT_EQ(index, 172);
    EXPECT_EQ(findBuiltinByName(f.s, "nosuch", &index), kLispUnknownFunction);
}

TEST(LispBuiltins, Arithmetic) {
    // Integers are 32 bits and wrap: 65536 * 65536 gives 0, and adding 1 to 2147483647 gives
    // -2147483648. Integer division drops the fraction, so 7 / 2 is 3, but one float operand makes
    // it 3.5. mod takes the sign of the divisor and rem that of the dividend: -7 and 2 give 1 and
    // -1. Dividing an integer by integer zero is an error, while 1.0 / 0 prints inf. Floats with
    // no fraction print with a bare dot, as in 3. for (max 3 1.0).
    const Case cases[] = {
        {"(+ 1 2.5) (+ 1 2) (/ 7 2) (/ 7.0 2) (/ 5)", "3.5\n3\n3\n3.5\nToo few arguments '/'\n"},
        {"(- 5) (- 10 1 2) (* 2 3 4) (*) (* 65536 65536)", "-5\n7\n24\n1\n0\n"},
        {"(mod -7 2) (rem -7 2) (mod 7 -2) (mod 7 2) (rem 7 -2)", "1\n-1\n-1\n1\n1\n"},
        {"(mod 5.5 2) (mod -1.5 2) (mod 3.0 0) (mod) (mod 9)", "1.5\n0.5\n0.\n0\n9\n"},
        {"(/ 1 0) (mod 1 0) (rem 1 0) (/ 1.0 0)", "Bad argument '/'\nBad argument 'mod'\nBad argument 'rem'\ninf\n"},
        {"(/ -2147483648 -1) (rem -2147483648 -1) (mod -2147483648 -1)", "-2147483648\n0\n0\n"},
        {"(1+ 2147483647) (1- -2147483648) (1+ 1.5) (1+) (1+ 1 2)",
         "-2147483648\n2147483647\n2.5\nToo few arguments '1+'\nToo many arguments '1+'\n"},
        {"(abs -3) (abs) (abs 1 -2.5) (abs -2147483648)", "3\n0\n2.5\n-2147483648\n"},
        {"(max 1 3 2) (min 4 2 8) (max 3 1.0) (max)", "3\n2\n3.\nToo few arguments 'max'\n"},
        {"(+ 1 'a) (+ 1 . 2) (rem 1 2 3)", "Bad argument type '+'\nInvalid dotted list\nToo many arguments 'rem'\n"},
        {"(floor 2.7) (round -2.5) (truncate -2.5) (ceiling 2.1) (sqrt 16) (expt 2 10)", "2.\n-2.\n-2.\n3.\n4.\n1024.\n"},
        {"(atan 1 1) (atan 0) (exp 0) (log 1) (sin 0) (cos 0)", "0.7854\n0.\n1.\n0.\n0.\n1.\n"},
        {"(evenp 2) (oddp 2) (minusp -1.5) (plusp 0) (zerop 0.0) (evenp 1.0)",
         "t\nnil\nt\nnil\nt\nBad argument type 'evenp'\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, Comparisons) {
    // Ordering must hold along the whole argument list, so 1 3 2 fails at its second step. /=
    // compares all pairs: 1 2 1 gives nil although no neighbours are equal. The string comparisons
    // also accept symbols by name, which is why nil equals "nil", and a proper prefix such as "ab"
    // sorts before "abc".
    const Case cases[] = {
        {"(< 1 2 3) (< 1 3 2) (=) (/= 1 2 1) (/= 1 2 3) (= 1 1.0) (<= 1 1 2) (>= 3 3 1) (> 2 1.5)",
         "t\nnil\nt\nnil\nt\nt\nt\nt\nt\n"},
        {"(< 1 'a)", "Bad argument type '<'\n"},
        {"(char< #\\a #\\b) (char= #\\a #\\a) (char/= #\\a #\\a) (char> #\\a 1)",
         "t\nt\nnil\nBad argument type 'char>'\n"},
        {"(string< \"ab\" \"abc\") (string= 'abc \"abc\") (string> \"b\" \"abc\") (string= nil \"nil\")",
         "t\nt\nt\nt\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, Predicates) {
    // Arguments are evaluated first, so (constantp ''a) sees the form (quote a) and says t, while
    // (constantp 'a) sees a bare symbol and says nil. nil counts as both a symbol and a list. A
    // quoted lambda list passes functionp.
    const Case cases[] = {
        {"(atom 1.5) (listp 1.5) (consp '(1)) (atom '(1)) (listp nil)", "t\nnil\nt\nnil\nt\n"},
        {"(numberp 1) (numberp 1.5) (integerp 1.5) (floatp 1.5) (characterp #\\a)", "t\nt\nnil\nt\nt\n"},
        {"(symbolp 'a) (symbolp nil) (keywordp :k) (keywordp 'k) (stringp \"s\") (null nil) (not 1)",
         "t\nt\nt\nnil\nt\nt\nnil\n"},
        {"(endp nil) (endp '(1)) (endp 1)", "t\nnil\nBad argument type 'endp'\n"},
        {"(constantp 1) (constantp ''a) (constantp 'a) (constantp :a)", "t\nt\nnil\nt\n"},
        {"(functionp #'car) (functionp '(lambda (x) x)) (functionp 1) (special-form-p 'if) (special-form-p 'car)",
         "t\nt\nnil\nt\nnil\n"},
        {"(setq v 1) (boundp 'v) (boundp 'w) (defun f () 1) (fboundp 'f) (fboundp 'g)",
         "1\nt\nnil\nf\nt\nnil\n"},
        {"(arrayp (make-array 2)) (arrayp \"s\") (vectorp (make-array 2)) (vectorp (make-array '(1 2)))",
         "t\nnil\nt\nnil\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, Lists) {
    // car and cdr of nil are nil, so (cadr '(1)) is nil, but (cadr '(1 . 2)) reaches the number 2
    // and fails. A negative nth index acts like 0. length leaves out a dotted tail, so (1 2 . 3)
    // has length 2, and a circular list is reported as an error, not walked forever.
    const Case cases[] = {
        {"(cadr '(1)) (car 5) (car nil) (cdr '(1 . 2)) (cadr '(1 2)) (cddr '(1 2 3))", "nil\nBad argument type 'car'\nnil\n2\n2\n(3)\n"},
        {"(caddr '(1 2 3)) (cdddr '(1 2 3 4)) (cadddr '(1 2 3 4)) (cadr '(1 . 2))",
         "3\n(4)\n4\nBad argument type 'cadr'\n"},
        {"(car 1 2)", "Too many arguments 'car'\n"},
        {"(cons 1 2) (list) (list 1 2) (list* 1) (list* 1 2 '(3)) (list*)",
         "(1 . 2)\nnil\n(1 2)\n1\n(1 2 3)\nToo few arguments 'list*'\n"},
        {"(copy-list '(1 2 . 3)) (rplaca (list 1 2) 3) (rplacd (list 1 2) 3) (rplaca nil 1)",
         "(1 2 . 3)\n(3 2)\n(1 . 3)\nBad argument type 'rplaca'\n"},
        {"(nth 1 '(a b)) (nth 5 '(a)) (nth -1 '(a)) (nthcdr 1 '(a b)) (nthcdr 2 '(a . b))",
         "b\nnil\na\n(b)\nInvalid dotted list 'nthcdr'\n"},
        {"(length \"abc\") (length 5) (length '(1 2 . 3)) (length (make-array 4)) (length nil)",
         "3\nArgument is not a sequence 'length'\n2\n4\n0\n"},
        {"(let ((x (list 1))) (rplacd x x) (length x))", "Argument is not a sequence 'length'\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, CircularArgumentListsThroughApply) {
    // (rplacd x x) makes a one-cell list whose tail is itself, so a plain walk over the arguments
    // would never end. Each consumer has to notice the cycle: folding builtins, string joining,
    // keyword binding and equal. The lambda case has no builtin name to put in its message.
    const Case cases[] = {
        {"(let ((x (list 1))) (rplacd x x) (apply #'+ x))", "Argument is not a sequence '+'\n"},
        {"(let ((x (list 1))) (rplacd x x) (apply #'max x))", "Argument is not a sequence 'max'\n"},
        {"(let ((x (list 1))) (rplacd x x) (apply #'logand x))", "Argument is not a sequence 'logand'\n"},
        {"(let ((x (list \"a\"))) (rplacd x x) (apply #'stringcat x))", "Argument is not a sequence 'stringcat'\n"},
        {"(let ((x (list :a))) (rplacd x x) (apply (function (lambda (&key b) b)) x))",
         "Argument is not a sequence\n"},
        {"(let ((x (list 1))) (rplacd x x) (equal x x))", "Argument is not a sequence 'equal'\n"},
    };
    // Passes a block of 32768, a 32nd of the default. The cycle must still be reported as such,
    // not as some other failure.
    runCases(cases, std::size(cases), 32768);
}

TEST(LispBuiltins, BitsAndCharacters) {
    // Shift counts wrap at 32: a shift by 33 acts as a shift by 1, so 1 becomes 2, and 5 shifted
    // by -33 becomes 2. Right shifts keep the sign. With no arguments logand gives -1, all bits
    // set, which leaves any operand unchanged. For 12 (1100) and 10 (1010), logandc1 inverts the
    // first operand and gives 0010, or 2; logandc2 inverts the second and gives 0100, or 4.
    // Character code 65601 is 65536 + 65 and yields A.
    const Case cases[] = {
        {"(ash 1 33) (ash -8 -1) (ash 1 31) (ash 5 -33)", "2\n-4\n-2147483648\n2\n"},
        {"(lognot 0) (logand) (logand 12 10) (logior 12 10) (logxor 12 10) (logeqv 12 10) (logand 1 1.0)",
         "-1\n-1\n8\n14\n6\n-7\nBad argument type 'logand'\n"},
        {"(logandc1 12 10) (logandc2 12 10) (logorc1 12 10) (logorc2 12 10) (lognand 12 10) (lognor 12 10)",
         "2\n4\n-5\n-3\n-9\n-15\n"},
        {"(char-code #\\a) (code-char 65601) (char-code 1) (char-code)",
         "97\n#\\A\nBad argument type 'char-code'\nToo few arguments 'char-code'\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, Strings) {
    // intern returns the existing symbol, so the result is eq to 'foo, and "nil" gives nil itself.
    // Indices start at 0, which puts index 3 of "abc" just past the end. make-string rejects a
    // negative length as a bad argument but reports an unfillable size as an unknown error.
    const Case cases[] = {
        {"(string 'abc) (string #\\x) (string 1)", "\"abc\"\n\"x\"\nBad argument type 'string'\n"},
        {"(intern \"foo\") (eq (intern \"foo\") 'foo) (intern \"nil\") (eq (intern \"nil\") nil)", "foo\nt\nnil\nnil\n"},
        {"(char \"abc\" 1) (char \"abc\" 3)", "#\\b\nIndex out of range 'char'\n"},
        {"(stringcat \"ab\" \"\" \"cd\") (stringcat) (stringcat \"a\" 'b)", "\"abcd\"\n\"\"\nBad argument type 'stringcat'\n"},
        {"(make-string 3) (make-string -1)", "\"   \"\nBad argument 'make-string'\n"},
        {"(make-string 2000000000)", "Unknown error 'make-string'\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, ArraysAndSequences) {
    // The dimensions 65536 by 65536 multiply to 2^32, which is 0 in 32 bits; this must be an error
    // and not an empty array. aref wants exactly as many indices as the array has dimensions.
    // Setting a fill pointer of 2 shortens what is printed, while length still says 4. subseq
    // allows a start equal to the length, giving nil for a list, but not one beyond it. The
    // setters return the stored value.
    const Case cases[] = {
        {"(aref (make-array '(2 3)) 1 2) (aref (make-array 3) 3) (aref (make-array 3) 1 1) (aref (make-array '(2 2)) 1)",
         "nil\nIndex out of range 'aref'\nToo many arguments 'aref'\nToo few arguments 'aref'\n"},
        {"(setq v (make-array 3)) (_set-aref v 1 'x) v (aref v 1) (aref v 'a)",
         "#(nil nil nil)\nx\n#(nil x nil)\nx\nBad argument type 'aref'\n"},
        {"(setq s (make-string 2)) (_set-aref s 0 #\\a) s (_set-aref s 1 1)",
         "\"  \"\n#\\a\n\"a \"\nBad argument type '_set-aref'\n"},
        {"(make-array -1) (make-array '(2 -1)) (make-array '(1 . 2)) (make-array '(a))",
         "Bad argument 'make-array'\nBad argument 'make-array'\nInvalid dotted list 'make-array'\nBad argument type 'make-array'\n"},
        {"(make-array '(65536 65536)) (make-array 600000000)", "Unknown error 'make-array'\nUnknown error 'make-array'\n"},
        {"(setq m (make-array '(2 3))) (array-dimensions m) (array-rank m) (array-total-size m) (array-dimensions \"abcd\")",
         "#<array>\n(2 3)\n2\n6\n(4)\n"},
        {"(setq v (make-array 4)) (array-has-fill-pointer-p v) (fill-pointer v) (_set-fill-pointer v 2) v (length v) "
         "(fill-pointer v) (_set-fill-pointer v 5)",
         "#(nil nil nil nil)\nnil\nBad argument type 'fill-pointer'\n2\n#(nil nil)\n4\n2\nIndex out of range '_set-fill-pointer'\n"},
        {"(setq v (make-array 3)) (_set-row-major-aref v 2 7) (row-major-aref v 2) (_set-eltvec v 0 'a) (_eltvec v 0) (_eltvec v 3)",
         "#(nil nil nil)\n7\n7\na\na\nIndex out of range '_eltvec'\n"},
        {"(subseq '(a b c d) 1 3) (subseq '(a b) 2) (subseq '(a b) 3) (subseq \"hello\" 1 3) (subseq \"ab\" -1) (subseq \"ab\" 0 'x)",
         "(b c)\nnil\nIndex out of range 'subseq'\n\"el\"\nIndex out of range 'subseq'\nBad argument type 'subseq'\n"},
        {"(copy-seq '(1 2)) (copy-seq \"ab\") (copy-seq 5)", "(1 2)\n\"ab\"\nBad argument type 'copy-seq'\n"},
        {"(coerce \"ab\" 'list) (coerce '(1) 'string) (coerce \"a\" 'vector) (coerce '(#\\a #\\b) 'string)",
         "(#\\a #\\b)\nIllegal coercion 'coerce'\nUnknown type 'coerce'\n\"ab\"\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, EqualityAndSymbols) {
    // Two equal string literals are equal but not eq, and eql keeps 1 and 1.0 apart although =
    // does not. A second _putprop on the same key replaces the value. symbol-value looks only at
    // globals, so a let-bound w is unknown to it.
    const Case cases[] = {
        {"(equal \"ab\" \"ab\") (eq \"ab\" \"ab\") (eql 1.5 1.5) (eql 1 1.0) (eql 'a 'a)", "t\nnil\nt\nnil\nt\n"},
        {"(gensym) (gensym) (gensym 1)", "g1\ng2\nToo many arguments 'gensym'\n"},
        {"(_putprop 'a 'color 'red) (get 'a 'color) (get 'a 'size) (get 'b 'color) (_putprop 'a 'color 'blue) (get 'a 'color)",
         "red\nred\nnil\nnil\nblue\nblue\n"},
        {"(defun f (x) x) (symbol-function 'f) (symbol-function 'nosuch) (macro-function 'f)",
         "f\n(lambda (x) x)\nUnknown function 'symbol-function'\nnil\n"},
        {"(setq v 2) (symbol-value 'v) (let ((w 1)) (symbol-value 'w))", "2\n2\nUnknown variable 'symbol-value'\n"},
        {"(_set-symbol-function 'g '(lambda (x) (+ x 1))) (g 2) (_set-symbol-function 'h 5)",
         "(lambda (x) (+ x 1))\n3\nBad argument type '_set-symbol-function'\n"},
        {"(_set-symbol-function 'c (let ((x 5)) (function (lambda () x)))) (c)", "((#<closure> (x . 5)) nil x)\nUnknown variable 'x'\n"},
        {"(_set-macro-function 'm '(lambda (x) (list 'quote x))) (m hello)", "(lambda (x) (list 'quote x))\nhello\n"},
        {"(identity 3) (address 5) (> (address (list 1)) 7)", "3\n0\nt\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, SpecialFormsAndControl) {
    // go works from a called function: jump leaves its own body and lands at out in the caller's
    // tagbody, skipping (print 1). A list spliced at the end of a backquote form is shared, not
    // copied, so its tail is eq to that of x; spliced earlier, its cells are copied and only the
    // elements are shared. Commas in a nested backquote stay unevaluated. apply hands over the
    // cells of its last argument, so after (apply #'cons l) the list l itself reads (1 . 2).
    // macroexpand-1 stops at (m1 y), macroexpand goes on to (car y).
    const Case cases[] = {
        {"(cond (5)) (cond (nil 1)) (cond 5) (cond (nil 1) (t 2 3))", "5\nnil\nBad argument type 'cond'\n3\n"},
        {"(tagbody (go end) (print 1) end) (go missing)", "nil\nTag not found 'go'\n"},
        {"(setq n 0) (tagbody top (setq n (+ n 1)) (if (< n 5) (go top))) n", "0\nnil\n5\n"},
        {"(defun jump () (go out)) (tagbody (jump) (print 1) out (print 2))", "jump\n2\nnil\n"},
        {"(setq x '(1 2)) `(a ,@x) `(,@x a) `(a ,(car x) b) `x `,(car x) `(a (b ,(car x))) `(a `(b ,c))",
         "(1 2)\n(a 1 2)\n(1 2 a)\n(a 1 b)\nx\n1\n(a (b 1))\n(a `(b ,c))\n"},
        {"(setq x '(1 2)) (eq (cdr (cdr `(a ,@x))) (cdr x)) (eq (car `(,@x a)) (car x)) (eq (cdr `(,@x a)) (cdr x))",
         "(1 2)\nt\nt\nnil\n"},
        {"`(a ,@nil b) `(a ,@5) (backquote) (backquote 1 2)",
         "(a b)\nBad argument type 'comma-at'\nToo few arguments 'backquote'\nToo many arguments 'backquote'\n"},
        {"(apply #'+ 1 '(2 3)) (apply 'if '(t 1 2)) (apply #'list nil) (apply)",
         "6\nInvalid non-function argument 'apply'\nnil\nToo few arguments 'apply'\n"},
        {"(let ((l (list 1 2))) (apply #'cons l) l)", "(1 . 2)\n"},
        {"(macroexpand 5) (defmacro m2 (x) (list 'm1 x)) (defmacro m1 (x) (list 'car x)) (macroexpand-1 '(m2 y)) (macroexpand '(m2 y))",
         "5\nm2\nm1\n(m1 y)\n(car y)\n"},
        {"(set 'a 1 'b 2) (list a b) (set 'a) (set 1 2)", "2\n(1 2)\nToo few arguments 'set'\nBad argument type 'set'\n"},
        {"(let ((x 1)) (eval 'x)) (eval '(+ 1 2))", "1\n3\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispBuiltins, CallsEvaluatedWithoutFramesKeepTheirOrder) {
    // Arguments are evaluated left to right and the first error wins: (+ (car 5) zz) complains
    // about car, the swapped form about zz, and (print 1) has already printed when car fails. Once
    // + is redefined as a macro, a call nested in 1+ must use the macro too; 1+ then receives the
    // list (1 2) and fails.
    const Case cases[] = {
        {"(+ (car 5) zz) (+ zz (car 5)) (list (print 1) (car 5))",
         "Bad argument type 'car'\nUnknown variable 'zz'\n1\nBad argument type 'car'\n"},
        {"(car (car (car (car (car (car nil)))))) (+ (* 2 (- 5 (1+ 1))) (abs -4))", "nil\n10\n"},
        {"(setq x 3) (if (< (+ x 1) (* x 2)) 'yes 'no) (let ((y 2)) (cons (+ x y) (list y x)))",
         "3\nyes\n(5 2 3)\n"},
        {"(defmacro + (a b) (list 'list a b)) (+ 1 2) (1+ (+ 1 2))", "+\n(1 2)\nBad argument type '1+'\n"},
    };
    runCases(cases, std::size(cases));
    // Nesting far deeper than the calls evaluated in one go runs in frames.
    LispFixture f(64 << 20);
    std::string text;
    // Each level adds 1 to the innermost 0, so the result equals the depth, and a lost or repeated
    // level would show in the number.
    for (int i = 0; i < 100000; ++i) text += "(1+ ";
    text += "0";
    text += std::string(100000, ')');
    EXPECT_EQ(f.run(text), "100000\n");
}

TEST(LispBuiltins, SignaturesCheckCountBeforeKinds) {
    LispFixture f;
    int32_t holder;
    ASSERT_EQ(newCell(f.s, kRootGlobals, false, &holder), 0);
    int64_t p = 0;
    const char text[] = "(1 \"ab\" x 2.5)";
    // The size excludes the closing NUL of the array. The list read goes into the holder cell,
    // which the checks below take as their argument list.
    ASSERT_EQ(readLispForm(f.s, text, sizeof text - 1, &p, holder), 0);
    LispArg out[4];
    int count = 0;
    // One letter for each argument: the integer comes back in word, the string and the symbol in
    // text, the float in number.
    EXPECT_EQ(checkLispArgs(f.s, holder, "(iStF)", out, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(out[0].word, 1);
    // Text is compared by its length, not up to a NUL.
    EXPECT_EQ(std::string(out[1].text, static_cast<size_t>(out[1].length)), "ab");
    EXPECT_EQ(std::string(out[2].text, static_cast<size_t>(out[2].length)), "x");
    EXPECT_EQ(out[3].number, 2.5);
    // The first argument, 1, does not fit S either, as the (Snnn) check below shows. The answer is
    // still "too many", so the count is tested before the kinds.
    EXPECT_EQ(checkLispArgs(f.s, holder, "(SS)", out, 4, &count, nullptr), kLispTooMany);
    EXPECT_EQ(checkLispArgs(f.s, holder, "(SSSSS)", out, 4, &count, nullptr), kLispTooFew);
    // Accepted although "ab" is no integer: the star lets further arguments through without
    // checking their kind.
    EXPECT_EQ(checkLispArgs(f.s, holder, "(i*)", out, 4, &count, nullptr), 0);
    EXPECT_EQ(checkLispArgs(f.s, holder, "(iS.)", out, 4, &count, nullptr), kLispTooMany);
    EXPECT_EQ(checkLispArgs(f.s, holder, "(Snnn)", out, 4, &count, "x"), kLispBadType);
    // The same order seen from Lisp: 1 is not a function, yet the surplus argument is what gets
    // reported.
    EXPECT_EQ(f.run("(_set-symbol-function 'q 1 2)", true), "Too many arguments '_set-symbol-function'\n");
}

TEST(LispBuiltins, Streams) {
    // Text written to the stream comes out before the printed value of the call, so "a\nb" appears
    // twice, first raw and then quoted. Functions stored in a stream receive its data as the last
    // argument; the reader also gets t from read-line and 1 from read-char, which lets one
    // function serve both. A missing function makes open fail with an undefined command. The
    // output functions need *standard-output*, which is unbound at the start.
    const Case cases[] = {
        {"(setq *standard-output* (_make-stream nil nil nil (symbol-function '_write-stdout)))"
         " (write-string \"a\nb\") (write-char #\\newline) (write-char #\\a 5)",
         "(#<stream> nil nil nil #<s__write-stdout>)\na\nb\"a\nb\"\n\n#\\\n\nBad argument type 'write-char'\n"},
        {"(write-char #\\a)", "Unknown variable '*standard-output*'\n"},
        {"(setq s (_make-stream nil nil nil nil)) (open s) (streamp s) (input-stream-p s) (output-stream-p s)",
         "(#<stream> nil nil nil nil)\nUndefined I/O command 'open'\nt\nnil\nnil\n"},
        {"(setq s (_make-stream (function (lambda (d) (list 'opened d))) nil (function (lambda (w d) (list w d))) nil 'data))"
         " (open s) (read-line s) (read-char s) (input-stream-p s)",
         "(#<stream> ((#<closure>) (d) (list 'opened d)) nil ((#<closure>) (w d) (list w d)) nil data)\n"
         "(opened data)\n(t data)\n(1 data)\nt\n"},
        {"(read-line nil) (setq *standard-input* nil) (read-line) (read-char 5)",
         "nil\nnil\nToo few arguments 'read-line'\nBad argument type 'read-char'\n"},
        {"(_read-buffer t 4) (_read-buffer t 0) (_read-buffer 2 0)", "Bad argument '_read-buffer'\nnil\nnil\n"},
    };
    runCases(cases, std::size(cases));
    LispFixture f;
    const char bytes[] = "a\r\nb";
    // The length 4 covers a, CR, LF and b without the closing NUL. The index 1 matches the last
    // argument of the _read-buffer calls.
    f.s.inputs[1] = LispInputSlot{bytes, 4, 0};
    // In line mode CR LF counts as one line end and is dropped. The last line needs no terminator,
    // and the end of input gives nil.
    EXPECT_EQ(f.run("(_read-buffer t 1) (_read-buffer t 1) (_read-buffer t 1)"), "\"a\"\n\"b\"\nnil\n");
    // The first run has consumed the slot, so it is filled again to start from the first byte.
    f.s.inputs[1] = LispInputSlot{bytes, 4, 0};
    // In character mode CR LF arrives as a single newline, so four bytes give three characters.
    EXPECT_EQ(f.run("(_read-buffer 1 1) (_read-buffer 1 1) (_read-buffer 1 1)"), "#\\a\n#\\\n\n#\\b\n");
}

}  // namespace
}  // namespace zem
