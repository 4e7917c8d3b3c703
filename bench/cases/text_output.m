% Case 8: formatting 1e6 numbers with sprintf('%g ') and writing a
% 1e6-element array as round-trip text (mat2str with 17 digits, the closest
% equivalent of a dump).
x = mod(sin(1:1e6) * 43758.5453, 1);
s = sprintf('%g ', x); reps = 0; tic; while true, s = sprintf('%g ', x); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH sprintf_1e6 %.17g %d %.17g\n', t, reps, length(s))
d = mat2str(x, 17); reps = 0; tic; while true, d = mat2str(x, 17); reps = reps + 1; t = toc; if t >= 0.1, break; end; end; printf('BENCH dump_1e6 %.17g %d nan\n', t, reps)
