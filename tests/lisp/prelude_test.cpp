// The prelude: macros, list and sequence functions, setf, structures,
// string streams, the optimiser and prototype objects, and classic programs
// with known results.

#include <gtest/gtest.h>

#include "tests/lisp/lisp_fixture.h"

namespace zem {
namespace {

// One row of a table test: Lisp source and the exact text it must produce. The source may hold
// several top-level forms, and the printed value of each form is followed by a newline, so "(setq
// v 1) v" style programs need one expected line per form, plus whatever the program prints itself.
struct Case {
    const char* program;
    const char* output;
};

// The base constructor sets up the interpreter s from 1 << 20 = 1048576 before the body runs, so
// the prelude is loaded into a ready interpreter. The status is kept rather than checked here
// because a constructor cannot use the ASSERT macros, which return from their function.
struct PreludeFixture : LispFixture {
    PreludeFixture() : LispFixture(1 << 20) { preludeStatus = loadLispPrelude(s); }
    int preludeStatus = -1;
};

void runCases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // A new interpreter per case keeps globals set by one program, such as s, l or v, out of
        // the next one.
        PreludeFixture f;
        // A failed ASSERT returns from this helper and skips the remaining rows, while a failed
        // EXPECT below reports its program and lets the loop go on.
        ASSERT_EQ(f.preludeStatus, 0);
        EXPECT_EQ(f.run(cases[i].program, true), cases[i].output) << cases[i].program;
    }
}

TEST(LispPrelude, LoadsSilentlyAndLeavesOneFrame) {
    PreludeFixture f;
    EXPECT_EQ(f.preludeStatus, 0);
    // Forms evaluated while loading must not echo their values, unlike the top-level forms given
    // to run.
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.run("(lisp-implementation-type)"), "\"Halvorn Lisp\"\n");
}

// The result form of dotimes sees the counter at its limit, 3, and that of dolist sees its
// variable as nil. The do loop that sums i steps in parallel, so s adds the old i: 0+0+1+2+3 = 6
// when i reaches 4. With j stepping to i, do* uses the new i and ends with j = 4, while do uses
// the old one and ends with 3.
TEST(LispPrelude, Macros) {
    const Case cases[] = {
        {"(case 2 ((1 2) 'a) (otherwise 'b)) (case 3 (1 'a) (t 'b)) (case 5 (1 'a))", "a\nb\nnil\n"},
        {"(let ((l (list 1 2))) (pop l) l)", "(2)\n"},
        {"(let ((x 5)) (decf x) x) (let ((x 5)) (incf x 2) x)", "4\n7\n"},
        {"(prog () (return 3)) (prog ((a 1)) (return (+ a 1)))", "3\n2\n"},
        {"(dotimes (i 3 i)) (dolist (x '(1 2) x)) (let ((s 0)) (dolist (x '(1 2 3) s) (setq s (+ s x))))", "3\nnil\n6\n"},
        {"(when t 1 2) (when nil 1) (unless nil 3) (prog1 1 2 3)", "2\nnil\n3\n1\n"},
        {"(do ((i 0 (1+ i)) (s 0 (+ s i))) ((= i 4) s))", "6\n"},
        {"(do* ((i 0 (1+ i))) ((= i 3) i))", "3\n"},
        // do* steps one variable after another, do in parallel.
        {"(do* ((i 0 (1+ i)) (j 0 i)) ((= i 4) j))", "4\n"},
        {"(do ((i 0 (1+ i)) (j 0 i)) ((= i 4) j))", "3\n"},
        {"(let ((i 0) (r nil)) (while (< i 3) (push i r) (setq i (1+ i))) r)", "(2 1 0)\n"},
        {"(let ((a 1) (b 2)) (psetq a b b a) (list a b))", "(2 1)\n"},
        {"(funcall (lambda (x) (* x x)) 4)", "16\n"},
        {"(let ((l (list 1 2))) (pushnew 1 l) (pushnew 3 l) l)", "(3 1 2)\n"},
    };
    runCases(cases, std::size(cases));
}

// Some results depend on details that are easy to break. Here member finds an equal string but
// assoc does not. mapcar stops at the shortest list, giving (11 22). A butlast count beyond the
// length gives nil. (find 2 '(1 2) :test #'<) gives 1 because the element is passed before the
// item, and (< 1 2) holds.
TEST(LispPrelude, ListsAndSequences) {
    const Case cases[] = {
        {"(reduce #'+ '(1 2 3))", "(1 2 3)(2 3)6\n"},
        {"(sort (list 3 1 2) #'<) (sort (vector 3 1 2) #'<) (sort (list '(2 a) '(1 b)) #'< :key #'car)",
         "(1 2 3)\n#(1 2 3)\n((1 b) (2 a))\n"},
        {"(member \"a\" '(\"a\")) (assoc \"a\" '((\"a\" . 1))) (assoc 'b '((a . 1) (b . 2)))", "(\"a\")\nnil\n(b . 2)\n"},
        {"(append '(1) '(2 3) nil '(4)) (append) (nconc (list 1) nil (list 2 3)) (reverse '(1 2 3)) (reverse \"abc\")",
         "(1 2 3 4)\nnil\n(1 2 3)\n(3 2 1)\n\"cba\"\n"},
        {"(mapcar #'1+ '(1 2)) (mapcar #'+ '(1 2 3) '(10 20)) (maplist #'length '(1 2 3)) (mapc #'1+ '(1))",
         "(2 3)\n(11 22)\n(3 2 1)\nnil\n"},
        {"(last '(1 2 3)) (butlast '(1 2 3)) (butlast '(1 2 3) 5) (first '(1 2)) (second '(1 2)) (third '(1 2 3))",
         "(3)\n(1 2)\nnil\n1\n2\n3\n"},
        {"(remove 'a '(a b a c)) (remove-if #'evenp '(1 2 3 4)) (remove-if-not #'evenp '(1 2 3 4))",
         "(b c)\n(1 3)\n(2 4)\n"},
        {"(some #'evenp '(1 2)) (every #'evenp '(2 4)) (notany #'evenp '(1 3)) (notevery #'evenp '(2 3))", "t\nt\nt\nt\n"},
        {"(union '(1 2) '(2 3)) (intersection '(1 2 3) '(2 3 4)) (set-difference '(1 2 3) '(2)) (subsetp '(1) '(1 2))",
         "(1 2 3)\n(2 3)\n(1 3)\nt\n"},
        {"(find 2 '(1 2 3)) (position 3 '(1 2 3)) (count 1 '(1 2 1)) (find-if #'evenp '(1 3 4 6)) "
         "(position-if #'evenp '(1 2 4) :from-end t) (find 2 '(1 2) :test #'<)",
         "2\n2\n2\n4\n2\n1\n"},
        {"(concatenate 'string \"ab\" \"c\") (concatenate 'list '(1) \"a\") (copy-tree '((1) 2)) (make-list 2 :initial-element 0)",
         "\"abc\"\n(1 #\\a)\n((1) 2)\n(0 0)\n"},
        {"(let ((v (make-array 3))) (_set-fill-pointer v 0) (vector-push 'a v) (vector-push 'b v) (list (vector-pop v) v))",
         "(b #(a))\n"},
        {"(pairlis '(a b) '(1 2)) (acons 'k 1 nil) (elt '(a b) 1) (elt \"ab\" 1) (array-dimension (make-array '(2 5)) 1)",
         "((b . 2) (a . 1))\n((k . 1))\nb\n#\\b\n5\n"},
        {"(funcall (complement #'evenp) 3) (tailp (cdr '(1 2)) '(1 2))", "t\nnil\n"},
    };
    runCases(cases, std::size(cases));
}

// The expected text fixes the data layouts too. A structure is a list of its tag and fields in
// order, with nil for a field not given. An output stream gathers its text in the cdr of a pair,
// and an input stream holds the string, the position and the length, here 0 and 5. A child frame
// keeps its parent under :_proto: reading a slot falls back to the parent, but setting :x on b
// leaves a at 1.
TEST(LispPrelude, SetfStructuresStreamsObjects) {
    // The \n inside these programs is turned into a real line break by C++ before the Lisp reader
    // sees it, so the Lisp strings hold two lines.
    const Case cases[] = {
        {"(let ((l (list 1 2 3))) (setf (car l) 'a (third l) 'c) l)", "(a 2 c)\n"},
        {"(setq v (make-array 2)) (setf (aref v 1) 5) v (incf (car (setq l (list 1)))) l",
         "#(nil nil)\n5\n#(nil 5)\n2\n(2)\n"},
        {"(defstruct p x y) (p-y (make-p :y 2)) (p-p (make-p)) (p-p 5) (let ((o (make-p :x 1))) (setf (p-x o) 9) o)",
         "\"p\"\n2\nt\nnil\n(struct-p 9 nil)\n"},
        {"(setq s (make-string-output-stream)) (write-string \"ab\" s) (write-char #\\c s) (get-output-stream-string s)",
         "(#<stream> nil nil nil ((#<closure>) (x d) (rplacd d (stringcat (cdr d) (if (characterp x) (string x) x)))) "
         "(nil . \"\"))\n(nil . \"ab\")\n(nil . \"abc\")\n\"abc\"\n"},
        {"(progn (setq i (make-string-input-stream \"ab\ncd\")) (nth 5 i)) (read-char i) (read-line i) (read-line i) (read-line i)",
         "(\"ab\ncd\" 0 . 5)\n#\\a\n\"b\"\n\"cd\"\nnil\n"},
        {"(write-line \"x\")", "x\n\"x\"\n"},
        {"(write-string \"a\nb\") (write-char #\\newline)", "a\nb\"a\nb\"\n\n#\\\n\n"},
        {"(defun f (a) \"doc\" a) (documentation 'f) (f 3)", "f\n\"doc\"\n3\n"},
        {"(slot (newframe (newframe :a 1) :b 2) :a) (slot (newframe :a 1) :z)", "1\nnil\n"},
        {"(setq o (newframe :n 2)) (defmethod o :twice (k) (* k (slot this :n))) (callmethod o :twice 5)",
         "(nil (:n . 2))\n(slot o :twice)\n10\n"},
        {"(setq a (newframe :x 1)) (setq b (newframe a :y 2)) (inherit-p b a) (inherit-p a b) (setf (slot b :x) 5) (slot a :x)",
         "(nil (:x . 1))\n(nil (:y . 2) (:_proto nil (:x . 1)))\nt\nnil\n5\n1\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispPrelude, CompileRewritesCallsToBuiltins) {
    PreludeFixture f;
    ASSERT_EQ(f.preludeStatus, 0);
    // Three rewrites show up in the stored body: the if with the constant test t shrinks to its
    // first branch, the progn around a single form disappears, and the names car and + are
    // replaced by the builtin function objects. The printed list is the closure mark, the
    // parameters, then the body forms.
    EXPECT_EQ(f.run("(defun g (x) (if t (car x) 0) (progn (+ x 1))) (symbol-function 'g)"),
              "g\n((#<closure>) (x) (#<s_car> x) (#<s_+> x 1))\n");
    EXPECT_EQ(f.run("(defun h () (undefined-yet 1))", true), "Unknown function 'symbol-function'\n");
    // The definition of h survives the error reported by the previous run, and its call keeps the
    // plain symbol undefined-yet, since there was no function to put in its place.
    EXPECT_EQ(f.run("(symbol-function 'h)"), "((#<closure>) nil (undefined-yet 1))\n");
    // Here when becomes a cond clause, and the and loses its constant true argument 1, which
    // leaves just x as the result.
    EXPECT_EQ(f.run("(compile nil '(lambda (x) (when x (and 1 x))))"), "(lambda (x) (#<sf_cond> (x x)))\n");
}

// fact shows the 32-bit wrap of integers: 13! is 6227020800, and less 4294967296 that gives
// 1932053504. In queens, l holds the columns already taken, newest first, and ok walks it with d
// growing from 1, so an equal column or a column distance of d rejects q. Each full board counts
// 1, which adds up to 92 for eight queens.
TEST(LispPrelude, ClassicPrograms) {
    const Case cases[] = {
        {"(defun tak (x y z) (if (not (< y x)) z (tak (tak (1- x) y z) (tak (1- y) z x) (tak (1- z) x y)))) (tak 18 12 6)",
         "tak\n7\n"},
        {"(defun fib (n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 20)", "fib\n6765\n"},
        {"(defun fact (n) (if (= n 0) 1 (* n (fact (1- n))))) (fact 13)", "fact\n1932053504\n"},
        {"(defun ok (q d l) (or (null l) (and (/= q (car l)) (/= (abs (- q (car l))) d) (ok q (1+ d) (cdr l)))))"
         "(defun queens (n k l) (if (= k n) 1 (let ((c 0)) (dotimes (q n c) (if (ok q 1 l) (setq c (+ c (queens n (1+ k) (cons q l)))))))))"
         "(queens 8 0 nil)",
         "ok\nqueens\n92\n"},
    };
    runCases(cases, std::size(cases));
}

}  // namespace
}  // namespace zem
