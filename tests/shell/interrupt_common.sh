# Sourced by the interrupt tests: runs orvaline on commands from a pipe,
# presses Ctrl+C until the running command has been stopped, and waits for
# the program to end.
#
# interrupt_run ORVALINE INPUT STOPPED INTERVAL
#   INPUT is fed to orvaline's standard input; its first command must print
#   "ready" (the interrupt handler is in place once the first command has
#   run). SIGINT is then sent every INTERVAL seconds until the output holds
#   STOPPED or the program has ended. Sets $out (a file with stdout and
#   stderr, removed on exit) and $status (orvaline's exit status).
interrupt_run() {
  local orvaline="$1" input="$2" stopped="$3" interval="$4" pid
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  printf "%s" "$input" | "$orvaline" > "$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "ready" "$out" && break
    sleep 0.1
  done
  # Interrupt until the command has been stopped and the program has gone on.
  for _ in $(seq 1 100); do
    sleep "$interval"
    kill -INT "$pid" 2>/dev/null || break
    grep -q "$stopped" "$out" && break
  done
  wait "$pid"
  status=$?
}
