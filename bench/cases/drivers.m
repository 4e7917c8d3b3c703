% Case 9: builtins that call a user function many times (see drivers.zem).
vdp = @(t, y) [y(2); (1 - y(1)^2) * y(2) - y(1)];
[t, y] = ode45(vdp, [0 20], [2; 0]); reps = 0; tic; while true, [t, y] = ode45(vdp, [0 20], [2; 0]); reps = reps + 1; e = toc; if e >= 0.2, break; end; end; printf('BENCH ode45_vdp %.17g %d nan\n', e, reps)
rosen = @(x) 100 * (x(2) - x(1)^2)^2 + (1 - x(1))^2;
x = fminsearch(rosen, [-1.2 1]); reps = 0; tic; while true, x = fminsearch(rosen, [-1.2 1]); reps = reps + 1; e = toc; if e >= 0.2, break; end; end; printf('BENCH fminsearch_rosen %.17g %d nan\n', e, reps)
g = @(x) exp(-x.^2) .* cos(3 * x);
q = quad(g, 0, 2); reps = 0; tic; while true, q = quad(g, 0, 2); reps = reps + 1; e = toc; if e >= 0.2, break; end; end; printf('BENCH quad_smooth %.17g %d nan\n', e, reps)
