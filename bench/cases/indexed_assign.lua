-- Case 2: indexed assignment into a preallocated table, 1e6 per pass.
local n, reps = 1e6, 0
local x
-- One untimed pass first: the first touch of fresh memory is not timed.
x = {}
for i = 1, 1000000 do x[i] = 0.0 end
for i = 1, 1000000 do x[i] = i + 0.0 end
local t0 = os.clock()
local t
while true do
  x = {}
  for i = 1, 1000000 do x[i] = 0.0 end
  for i = 1, 1000000 do x[i] = i + 0.0 end
  reps = reps + 1
  t = os.clock() - t0
  if t >= 0.1 then break end
end
local sum = 0.0
for i = 1, #x do sum = sum + x[i] end
print(string.format("BENCH indexed_assign %.17g %d %.17g", t, reps * n, sum))
