// The step evaluator: eval frames, lambda lists, closures, macros, special
// forms and non-local exits.

#include <gtest/gtest.h>

#include "tests/lisp/lisp_fixture.h"

namespace zem {
namespace {

// One program and the exact text it must leave behind. A program may hold several forms: each
// value is echoed with an end of line and each error adds its message line, so the order of lines
// in output also fixes the order of evaluation.
struct Case {
    const char* program;
    const char* output;
};

// Definitions and redefinitions, such as a macro named if, cannot leak from one case into the next
// because nothing outlives an iteration. The program text is streamed on a mismatch, since the
// index alone would not be shown.
void runCases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        LispFixture f;  // a fresh interpreter per case
        // A failed setup returns from runCases and skips the remaining cases; evaluating in a
        // block that was not set up would tell nothing.
        ASSERT_EQ(f.status, 0);
        // With goOn set, an evaluation error is reported and the next form still runs, which lets
        // one program check an error and the state it leaves.
        EXPECT_EQ(f.run(cases[i].program, true), cases[i].output) << cases[i].program;
    }
}

TEST(LispEval, SelfEvaluatingAndVariables) {
    // The setq inside f changes the parameter binding, not the global: f answers 2 and x is still
    // 1 afterwards. The form given to eval sees the caller's let binding. Two floats read
    // separately are not eq, although equal integers are.
    const Case cases[] = {
        {":k t nil 5 2.5 \"s\" #\\c", ":k\nt\nnil\n5\n2.5\n\"s\"\n#\\c\n"},
        {"zz", "Unknown variable 'zz'\n"},
        {"(zz)", "Unknown function 'zz'\n"},
        {"(first (list 1))", "Unknown function 'first'\n"},
        {"(setq x 1) (defun f (x) (setq x 2) x) (f 5) x", "1\nf\n2\n1\n"},
        {"(setq t 1)", "Cannot assign to a constant 't'\n"},
        {"(let ((x 1)) (eval 'x))", "1\n"},
        {"(eval)", "Too few arguments 'eval'\n"},
        {"(car . 1)", "Invalid dotted list\n"},
        {"(5 1)", "Evaluation of a non-function\n"},
        {"(nil)", "Evaluation of a non-function\n"},
        {"(eq 'a 'a) (eq 1 1) (eq 1.5 1.5) (eq 'a 'b)", "t\nt\nnil\nnil\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispEval, Arithmetic) {
    // Integers wrap at 32 bits: 2147483647 + 1 gives -2147483648. One float operand makes the
    // result a float, and a single argument to - is negated, while (- 10 1 2) subtracts from the
    // left: 10 - 1 - 2 = 7.
    const Case cases[] = {
        {"(+ 2147483647 1)", "-2147483648\n"},
        {"(- -2147483648 1)", "2147483647\n"},
        {"(+ 1 2)", "3\n"},
        {"(+ 1 2.5)", "3.5\n"},
        {"(+)", "0\n"},
        {"(- 5)", "-5\n"},
        {"(- 10 1 2)", "7\n"},
        {"(- 1 0.5)", "0.5\n"},
        {"(+ 1 'a)", "Bad argument type '+'\n"},
        {"(-)", "Too few arguments '-'\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispEval, LambdaLists) {
    // Default forms see the parameters bound before them: with a = 1, b defaults to 2, and c-p
    // tells whether c was passed. Unknown keys are skipped, and a key without a value binds nil.
    // An &aux variable takes a leftover argument, so y is 2, unless &rest has already collected
    // it.
    const Case cases[] = {
        {"((lambda (a &optional (b (+ a 1)) (c 0 c-p)) (list a b c c-p)) 1)", "(1 2 0 nil)\n"},
        {"((lambda (a &optional (b (+ a 1)) (c 0 c-p)) (list a b c c-p)) 1 5 6)", "(1 5 6 t)\n"},
        {"((lambda (&key ((:k v) 3)) v) :k 9)", "9\n"},
        {"((lambda (&key ((:k v) 3)) v))", "3\n"},
        {"((lambda (&key v) v) :v)", "nil\n"},
        {"((lambda (&key a) a) :b 1 :a 2)", "2\n"},
        {"((lambda (x) x))", "Too few arguments\n"},
        {"((lambda () 1) 2)", "Too many arguments\n"},
        {"((lambda (x &aux y) y) 1 2)", "2\n"},
        {"((lambda (x &rest r &aux y) y) 1 2)", "nil\n"},
        {"((lambda (a &rest r) r) 1 2 3)", "(2 3)\n"},
        {"((lambda (a &optional b &optional c) a) 1)", "Bad function parameter list\n"},
        {"((lambda (&rest a &rest b) a) 1)", "Bad function parameter list\n"},
        {"((lambda (a . b) a) 1)", "Bad function parameter list\n"},
        {"((lambda ((a)) a) 1)", "Bad function parameter list\n"},
        {"((lambda (:k) 1) 1)", "Cannot assign to a constant ':k'\n"},
        {"((lambda x 1))", "Bad function parameter list\n"},
        {"((lambda (x) . 1) 2)", "Bad function body\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispEval, ClosuresAndMacros) {
    // A closure shares the binding rather than copying it, so its setq shows in the enclosing let.
    // A macro wins over a function of the same name, even one defined later. The (car 1) given to
    // my-if would print an error if macro arguments were evaluated.
    const Case cases[] = {
        {"(funcall (let ((x 5)) (function (lambda () x))))", "5\n"},
        {"(let ((x 1)) (funcall (function (lambda () (setq x 2)))) x)", "2\n"},
        {"(funcall #'+ 1 2)", "3\n"},
        {"(funcall (function (lambda (a b) (cons b a))) 1 2)", "(2 . 1)\n"},
        {"(funcall 'if t 1 2)", "Invalid non-function argument 'funcall'\n"},
        {"(defmacro m () 1) (defun m () 2) (m)", "m\nm\n1\n"},
        {"(defmacro my-if (c a b) (list 'if c a b)) (my-if nil (car 1) 2)", "my-if\n2\n"},
        {"(defun f (n) (if n (cons 1 (f (cdr n))) nil)) (f '(a b c))", "f\n(1 1 1)\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispEval, SpecialForms) {
    // The (car 1) forms act as tripwires: evaluating a branch that should be skipped would print
    // an error. The return-from in g finds block outer through the caller, although g was defined
    // outside it, so the block gives 5 and never reaches 6. In let, y takes the outer x, 1; in
    // let*, the new one, 2.
    const Case cases[] = {
        {"(if nil 1 2 (car 1))", "2\n"},
        {"(if nil 1)", "nil\n"},
        {"(if 1)", "Too few arguments 'if'\n"},
        {"(and) (or) (progn)", "t\nnil\nnil\n"},
        {"(and 1 nil (car 1)) (or nil 2 (car 1)) (and 1 2)", "nil\n2\n2\n"},
        {"(block b (loop (return-from b 7)) 8)", "8\n"},
        {"(block a (block nil (return-from a 1)) 2)", "2\n"},
        {"(block a (return-from a 1) 2)", "1\n"},
        {"(return-from a 1)", "Block not found 'return-from'\n"},
        {"(defun g () (return-from outer 5)) (block outer (g) 6)", "g\n5\n"},
        {"(let ((x 1)) (let ((x 2) (y x)) y))", "1\n"},
        {"(let ((x 1)) (let* ((x 2) (y x)) y))", "2\n"},
        {"(let ((x)) x)", "Too few arguments 'let'\n"},
        {"(let ((x 1 2)) x)", "Too many arguments 'let'\n"},
        {"(let (x (y 2)) (list x y))", "(nil 2)\n"},
        {"(let ((t 1)) t)", "Cannot assign to a constant 't'\n"},
        {"(tagbody a (print 2) b)", "2\nnil\n"},
        {"(tagbody)", "Too few arguments 'tagbody'\n"},
        {"(quote)", "Too few arguments 'quote'\n"},
        {"(setq a 1 b (+ a 1)) b", "2\n2\n"},
        {"(setq a)", "Too few arguments 'setq'\n"},
    };
    runCases(cases, std::size(cases));
}

// A failing setq keeps the pairs already assigned: a stays 1 when (car 5) fails for b. The cases
// that redefine if and setq as macros check that in-place evaluation gives way to a user's macro.
TEST(LispEval, IfAndSetqInBodiesGiveTheValuesAndErrorsOfTheirFrames) {
    // In a body (progn, let, loop, a function) and in the branch of an if,
    // if and setq on forms that need no frame are evaluated in place; the
    // values, the order of assignments and the errors stay those of the
    // frames they would have had.
    const Case cases[] = {
        {"(progn (setq a 1 b (car 5))) a b", "Bad argument type 'car'\n1\nUnknown variable 'b'\n"},
        {"(progn (setq a 2 t 3)) a", "Cannot assign to a constant 't'\n2\n"},
        {"(progn (setq a)) (progn (setq 5 1)) (progn (setq a 1 . 2))",
         "Too few arguments 'setq'\nBad argument type 'setq'\nInvalid dotted list\n"},
        {"(progn (setq)) (progn (setq p 1 q (+ p 1))) q", "nil\n2\n2\n"},
        {"(progn (if)) (progn (if 1)) (progn (if t . 1))",
         "Too few arguments 'if'\nToo few arguments 'if'\nInvalid dotted list\n"},
        {"(progn (if nil 1 (if t (setq q 7) 2))) q", "7\n7\n"},
        {"(progn (if nil 1) (if 1 2 3 (car 1)))", "2\n"},
        {"(progn (if nil 1)) (progn (if 1 nil 2))", "nil\nnil\n"},
        {"(progn (if (car 5) 1 2)) (progn (if zz 1 2)) (progn (if t zz 2)) (progn (if t (car 7)))",
         "Bad argument type 'car'\nUnknown variable 'zz'\nUnknown variable 'zz'\nBad argument type 'car'\n"},
        {"(defun f (x) x) (progn (if (f nil) 1 (if (f 3) (setq r (f 4)) 5))) r", "f\n4\n4\n"},
        {"(let ((i 0) (l nil)) (block b (loop (if (eq i 3) (return-from b l)) (setq l (cons i l) i (1+ i)))))",
         "(2 1 0)\n"},
        {"(setq g 0) (defun h (g) (setq g 5) g) (h 1) g", "0\nh\n5\n0\n"},
        {"(defun sg (n) (if (< n 2) (setq last n) (sg (- n 1)))) (sg 4) last", "sg\n1\n1\n"},
        {"(defmacro if (a b c) c) (progn (if t 1 2)) (let () (if nil 3 4))", "if\n2\n4\n"},
        {"(defmacro setq (a b) b) (progn (setq x 9)) x", "setq\n9\nUnknown variable 'x'\n"},
        {"(tagbody (setq n 0) a (if (< n 3) (progn (setq n (1+ n)) (go a)))) n", "nil\n3\n"},
    };
    runCases(cases, std::size(cases));
    // A loop of if and setq in a block too small for many frames: each
    // iteration leaves nothing behind.
    LispFixture f(16 << 10);
    ASSERT_EQ(f.status, 0);
    // The sum of 0 to 49999 is 49999 * 50000 / 2 = 1249975000, which still fits a 32-bit integer.
    // Here s must be assigned before i, as it adds the old i.
    EXPECT_EQ(f.run("(let ((i 0) (s 0)) (block b (loop (if (eq i 50000) (return-from b s))"
                    " (setq s (+ s i) i (1+ i)))))"),
              "1249975000\n");
}

TEST(LispEval, Equal) {
    // Strings and lists compare by content, but 1 and 1.0 differ in type and are not equal. Two
    // circular lists must end in an error instead of an endless comparison.
    const Case cases[] = {
        {"(equal '(1 (2 \"a\") 3.5 . x) '(1 (2 \"a\") 3.5 . x))", "t\n"},
        {"(equal '(1 2) '(1 3)) (equal '(1 2) '(1 2 3)) (equal '((1)) '((2)))", "nil\nnil\nnil\n"},
        {"(equal \"ab\" \"ab\") (eq \"ab\" \"ab\") (equal \"ab\" \"abc\")", "t\nnil\nnil\n"},
        {"(equal 1.5 1.5) (equal 1 1.0) (equal 'a 'a) (equal nil nil)", "t\nnil\nt\nt\n"},
        {"(let ((x (list 1)) (y (list 1))) (rplacd x x) (rplacd y y) (equal x y))",
         "Argument is not a sequence 'equal'\n"},
        {"(equal 1)", "Too few arguments 'equal'\n"},
    };
    runCases(cases, std::size(cases));
}

TEST(LispEval, OneFrameRemainsAndDeepRecursionRunsOutOfCells) {
    LispFixture f;
    // Even a call in tail position costs cells, so endless recursion ends with an error instead of
    // hanging.
    EXPECT_EQ(f.run("(defun r () (r)) (r)", true), "r\nNot enough cons\n");
    EXPECT_EQ(f.run("(+ 1 2)"), "3\n");
    // The frame list is down to a single entry, so the failed recursion left no frames behind to
    // hold cells.
    EXPECT_EQ(f.s.cdr(f.s.car(kRootFrames)), kLispNil);
    // Deep recursion through a non-tail call costs cells, not machine stack:
    // 20,000 levels run out of cells in 1 MiB, 100,000 levels run in 32 MiB.
    const char* build =
        "(defun d (n) (if n (+ 1 (d (cdr n))) 0))"
        "(defun build (n) (let ((k 0) (l nil)) (block b (loop (if (eq k n) (return-from b l))"
        " (setq l (cons k l) k (+ k 1))))))";
    EXPECT_EQ(f.run(build), "d\nbuild\n");
    // A 1 MiB block has 87381 cells and the list alone takes 20000, leaving fewer than 3.4 for
    // each level of d. The second form shows that the interpreter recovers.
    EXPECT_EQ(f.run("(d (build 20000)) (+ 2 3)", true), "Not enough cons\n5\n");
    LispFixture large(32 << 20);
    EXPECT_EQ(large.run(build), "d\nbuild\n");
    EXPECT_EQ(large.run("(d (build 100000))"), "100000\n");
}

TEST(LispEval, MemoryChurnInSmallBlock) {
    // Allocation-heavy evaluation keeps running in a small block: every
    // iteration conses and drops, the collector recycles.
    LispFixture f(16 << 10);
    ASSERT_EQ(f.status, 0);
    // Each iteration drops at least six cells, five for the list and one for the cons, so 100000
    // iterations need over 600000. At eight bytes plus a tag per cell, 16 KiB cannot hold more
    // than 1820.
    EXPECT_EQ(f.run("(setq n 0) (block b (loop (setq n (+ n 1)) (list 1 2 3 4 (cons n n)) (if (eq n 100000) (return-from b n))))"),
              "0\n100000\n");
}

}  // namespace
}  // namespace zem
