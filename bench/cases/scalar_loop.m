% Case 1: a scalar accumulation loop, 1e7 iterations per pass.
n = 1e7; reps = 0; tic;
while true
  s = 0; for i = 1:1e7, s = s + i; end
  reps = reps + 1; t = toc; if t >= 0.1, break; end
end
printf('BENCH scalar_loop %.17g %d %.17g\n', t, reps * n, s)
