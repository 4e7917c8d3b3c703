function A = bench_matrix(n)
  % Deterministic pseudo-random n-by-n matrix, entries in [-0.5, 0.5).
  I = (1:n)' * ones(1,n); J = ones(n,1) * (1:n);
  A = mod(sin(I * 12.9898 + J * 78.233) * 43758.5453, 1) - 0.5;
end
