-- Case 3: 1e6 calls of a one-line local function per pass.
local function bench_inc(x) return x + 1 end
local n, reps, z = 1e6, 0, 0
local t0 = os.clock()
local t
while true do
  z = 0.0
  for k = 1, 1000000 do z = bench_inc(z) end
  reps = reps + 1
  t = os.clock() - t0
  if t >= 0.1 then break end
end
print(string.format("BENCH user_call %.17g %d %.17g", t, reps * n, z))
