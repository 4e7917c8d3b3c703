function x = bench_vector(n)
  % Deterministic pseudo-random row of n values in [0, 1).
  x = mod(sin(1:n) * 43758.5453, 1);
end
