% Case 2: in-place indexed assignment into a preallocated row, 1e6 per pass.
% One untimed pass first: the first touch of fresh memory is not timed.
x = zeros(1,1e6); for i = 1:1e6, x(i) = i; end
n = 1e6; reps = 0; tic;
while true
  x = zeros(1,1e6); for i = 1:1e6, x(i) = i; end
  reps = reps + 1; t = toc; if t >= 0.1, break; end
end
printf('BENCH indexed_assign %.17g %d %.17g\n', t, reps * n, sum(x))
