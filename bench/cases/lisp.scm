;; The same work as lisp.zem, for an interpreted Scheme.
(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(define (build n) (let loop ((i 0) (l '())) (if (< i n) (loop (+ i 1) (cons i l)) l)))
(define (now) (/ (exact->inexact (get-internal-real-time)) internal-time-units-per-second))
(define (bench id thunk)
  (let* ((t0 (now)) (v (thunk)) (t1 (now)))
    (display "BENCH ") (display id) (display " ") (display (- t1 t0)) (display " 1 ") (display v) (newline)))
(bench "lisp_fib25" (lambda () (fib 25)))
(bench "lisp_list_1e6" (lambda () (car (reverse (build 1000000)))))
