% Case 4: an element of a structure field updated in a loop, 1e6 per pass.
% One untimed pass first: the first touch of fresh memory is not timed.
st = struct('a', zeros(1,1e6)); for k = 1:1e6, st.a(k) = k; end
n = 1e6; reps = 0; tic;
while true
  st = struct('a', zeros(1,1e6)); for k = 1:1e6, st.a(k) = k; end
  reps = reps + 1; t = toc; if t >= 0.1, break; end
end
printf('BENCH struct_field %.17g %d %.17g\n', t, reps * n, sum(st.a))
