-- Case 4: an element of a table field updated in a loop, 1e6 per pass.
local n, reps = 1e6, 0
local st
-- One untimed pass first: the first touch of fresh memory is not timed.
st = {a = {}}
for k = 1, 1000000 do st.a[k] = 0.0 end
for k = 1, 1000000 do st.a[k] = k + 0.0 end
local t0 = os.clock()
local t
while true do
  st = {a = {}}
  for k = 1, 1000000 do st.a[k] = 0.0 end
  for k = 1, 1000000 do st.a[k] = k + 0.0 end
  reps = reps + 1
  t = os.clock() - t0
  if t >= 0.1 then break end
end
local sum = 0.0
for k = 1, #st.a do sum = sum + st.a[k] end
print(string.format("BENCH struct_field %.17g %d %.17g", t, reps * n, sum))
