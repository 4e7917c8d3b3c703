% Case 11: eigenvalues, eigenvectors and singular values at n = 100, 300 and
% 1000 (and [V, D] = eig at n = 200; [P, H] = hess at n = 300 and 1000).
% Each operation repeats until at least 0.1 s has passed (once at n = 1000).
% The checks compare across programs: eigenvalues and singular values through
% order-free sums; the factors through their residuals, which multiply the
% sum by 1 when they are small and by 0 otherwise (signs and phases of
% vectors are free). For hess the sum is that of the moduli of H's diagonal
% and subdiagonal, which the signs of P's columns leave alone.
for n = [100 300 1000]
  A = bench_matrix(n); S = A + A';
  e = eig(A); reps = 0; tic; while true, e = eig(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH eig_gen_%d %.17g %d %.17g\n', n, t, reps, sum(abs(e)))
  e = eig(S); reps = 0; tic; while true, e = eig(S); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH eig_sym_%d %.17g %d %.17g\n', n, t, reps, sum(abs(e)))
  [V, D] = eig(S); reps = 0; tic; while true, [V, D] = eig(S); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; ok = norm(S*V - V*D, 1) < 1e-10 * n * norm(S, 1) && norm(V'*V - eye(n), 1) < 1e-10 * n; printf('BENCH eigvec_sym_%d %.17g %d %.17g\n', n, t, reps, sum(abs(diag(D))) * ok)
  sv = svd(A); reps = 0; tic; while true, sv = svd(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH svd_val_%d %.17g %d %.17g\n', n, t, reps, sum(sv))
  [U, Sg, V] = svd(A); reps = 0; tic; while true, [U, Sg, V] = svd(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; ok = norm(U*Sg*V' - A, 1) < 1e-10 * n * norm(A, 1); printf('BENCH svd_usv_%d %.17g %d %.17g\n', n, t, reps, sum(diag(Sg)) * ok)
end
for n = [100 200 300 1000]
  A = bench_matrix(n);
  [V, D] = eig(A); reps = 0; tic; while true, [V, D] = eig(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; ok = norm(A*V - V*D, 1) < 1e-10 * n * norm(A, 1) && max(abs(sqrt(sum(abs(V).^2)) - 1)) < 1e-10; printf('BENCH eigvec_%d %.17g %d %.17g\n', n, t, reps, sum(abs(diag(D))) * ok)
end
for n = [300 1000]
  A = bench_matrix(n);
  [P, H] = hess(A); reps = 0; tic; while true, [P, H] = hess(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; ok = norm(P*H*P' - A, 1) < 1e-10 * n * norm(A, 1) && norm(P'*P - eye(n), 1) < 1e-10 * n && norm(tril(H, -2), 1) == 0; printf('BENCH hess_%d %.17g %d %.17g\n', n, t, reps, (sum(abs(diag(H))) + sum(abs(diag(H, -1)))) * ok)
end
