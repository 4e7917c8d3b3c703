-- Case 1: a scalar accumulation loop, 1e7 iterations per pass (floats, as
-- in the matrix languages).
local n, reps, s = 1e7, 0, 0
local t0 = os.clock()
local t
while true do
  s = 0.0
  for i = 1, 10000000 do s = s + i end
  reps = reps + 1
  t = os.clock() - t0
  if t >= 0.1 then break end
end
print(string.format("BENCH scalar_loop %.17g %d %.17g", t, reps * n, s))
