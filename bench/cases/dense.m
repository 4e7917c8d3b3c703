% Case 6: dense linear algebra, FFT, sort and median. Each operation repeats
% until at least 0.1 s has passed; the matrices and vectors are
% deterministic pseudo-random values, so the checks compare across programs.
A1 = bench_matrix(100); b1 = ones(100,1); A3 = bench_matrix(300); b3 = ones(300,1);
y = A1\b1; reps = 0; tic; while true, y = A1\b1; reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH solve_100 %.17g %d %.17g\n', t, reps, sum(y))
y = A3\b3; reps = 0; tic; while true, y = A3\b3; reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH solve_300 %.17g %d %.17g\n', t, reps, sum(y))
d = det(A1); reps = 0; tic; while true, d = det(A1); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH det_100 %.17g %d %.17g\n', t, reps, d)
d = det(A3); reps = 0; tic; while true, d = det(A3); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH det_300 %.17g %d %.17g\n', t, reps, d)
B = inv(A1); reps = 0; tic; while true, B = inv(A1); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH inv_100 %.17g %d %.17g\n', t, reps, sum(sum(B)))
B = inv(A3); reps = 0; tic; while true, B = inv(A3); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH inv_300 %.17g %d %.17g\n', t, reps, sum(sum(B)))
e = eig(A1); reps = 0; tic; while true, e = eig(A1); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH eig_100 %.17g %d %.17g\n', t, reps, sum(abs(e)))
e = eig(A3); reps = 0; tic; while true, e = eig(A3); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH eig_300 %.17g %d %.17g\n', t, reps, sum(abs(e)))
sv = svd(A1); reps = 0; tic; while true, sv = svd(A1); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH svd_100 %.17g %d %.17g\n', t, reps, sum(sv))
sv = svd(A3); reps = 0; tic; while true, sv = svd(A3); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH svd_300 %.17g %d %.17g\n', t, reps, sum(sv))
x = bench_vector(65536); f = fft(x); reps = 0; tic; while true, f = fft(x); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH fft_65536 %.17g %d %.17g\n', t, reps, sum(abs(f)))
x = bench_vector(100000); f = fft(x); reps = 0; tic; while true, f = fft(x); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH fft_100000 %.17g %d %.17g\n', t, reps, sum(abs(f)))
x = bench_vector(1e6); y = sort(x); reps = 0; tic; while true, y = sort(x); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH sort_1e6 %.17g %d %.17g\n', t, reps, sum(y(1:1000:end)))
x = bench_vector(1e6); m = median(x); reps = 0; tic; while true, m = median(x); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH median_1e6 %.17g %d %.17g\n', t, reps, m)
% Against the kernels' C++ benchmark (uniform random matrices in [-1, 1]):
% eigenvalues only, and the SVD with both factors.
for n = [100 300]
  A = 2 * rand(n) - 1;
  e = eig(A); reps = 0; tic; while true, e = eig(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH kernel_eig_%d %.17g %d nan\n', n, t, reps)
  [U, S, V] = svd(A); reps = 0; tic; while true, [U, S, V] = svd(A); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH kernel_svd_%d %.17g %d nan\n', n, t, reps)
end
