% Dense products and factorisations at n = 100, 300 and 1000: A*B, A\b,
% lu, chol, qr. Each operation repeats until at least 0.1 s has passed; the
% matrices are deterministic pseudo-random values, so the checks compare
% across programs (sums of magnitudes where a factor's signs are free).
for n = [100 300 1000]
  A = bench_matrix(n); B = A'; b = ones(n,1); S = A*B + n*eye(n);
  C = A*B; reps = 0; tic; while true, C = A*B; reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH matmul_%d %.17g %d %.17g\n', n, t, reps, sum(C(:)))
  y = A\b; reps = 0; tic; while true, y = A\b; reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH ldiv_%d %.17g %d %.17g\n', n, t, reps, sum(y))
  [L, U, P] = lu(A); reps = 0; tic; while true, [L, U, P] = lu(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH lu_%d %.17g %d %.17g\n', n, t, reps, sum(abs(L(:))) + sum(abs(U(:))))
  R = chol(S); reps = 0; tic; while true, R = chol(S); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH chol_%d %.17g %d %.17g\n', n, t, reps, sum(R(:)))
  [Q, R] = qr(A); reps = 0; tic; while true, [Q, R] = qr(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH qr_%d %.17g %d %.17g\n', n, t, reps, sum(abs(Q(:))) + sum(abs(R(:))))
end
