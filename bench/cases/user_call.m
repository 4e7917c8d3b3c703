% Case 3: 1e6 calls of a one-line user function per pass (bench_inc.m).
n = 1e6; reps = 0; tic;
while true
  z = 0; for k = 1:1e6, z = bench_inc(z); end
  reps = reps + 1; t = toc; if t >= 0.1, break; end
end
printf('BENCH user_call %.17g %d %.17g\n', t, reps * n, z)
