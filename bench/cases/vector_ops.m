% Case 5: elementwise y = x + 1 and sum(x) over 1e7 elements; two untimed
% passes first so that the first touch of the memory is not timed. x is a
% full row (not a lazy range) in every program.
x = (1:1e7) + 0; y = x + 1; y = x + 1; s = sum(x);
reps = 0; tic;
while true
  y = x + 1; reps = reps + 1; t = toc; if t >= 0.1, break; end
end
printf('BENCH plus_1e7 %.17g %d %.17g\n', t, reps, sum(y))
reps = 0; tic;
while true
  s = sum(x); reps = reps + 1; t = toc; if t >= 0.1, break; end
end
printf('BENCH sum_1e7 %.17g %d %.17g\n', t, reps, s)
