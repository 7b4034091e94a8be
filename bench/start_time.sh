#!/usr/bin/env bash
# How long the app takes to show its main window: a new player (no settings file) against a returning
# one (the settings file the first start wrote, with its song). Each start runs under Xvfb with JACK's
# dummy backend and no session server, timed from the launch to the first mapped main window (polled
# every 20 ms); the app is then quit. Reports the median of each kind and their ratio (target: a
# returning player's start within 1.2 times a new player's), with the CPU the process used until then.
# usage: bench/start_time.sh <app-binary> [starts of each kind, default 5] [folder for the logs]
set -uo pipefail
app="$(readlink -f "${1:?usage: start_time.sh <app-binary> [starts] [log folder]}")"
runs="${2:-5}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/private_namespace.sh"
logs="$(log_folder "${3:-}")"
enter_private_namespace "$0" "$app" "$runs" "$logs"

source "$top/bench/app_rig.sh"
start_display_and_jack start-bench 256
ticks="$(getconf CLK_TCK)"

# start_once <folder>: the app with HOME and binary in <folder>; prints "<ms to window> <cpu ms>".
start_once() {
  local dir="$1" t0 t1 pid cpu
  mkdir -p "$dir/bin"
  cp "$app" "$dir/bin/Korvalune Studio"
  write_jack_properties "$dir/home" 256
  t0="$(date +%s%N)"
  (cd "$dir/bin" && HOME="$dir/home" exec "$dir/bin/Korvalune Studio") >>"$work/app.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 1500); do
    [ -n "$(xdotool search --onlyvisible --pid "$pid" --name '^Korvalune Studio$' 2>/dev/null)" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the app exited during start-up"
    sleep 0.02
  done
  t1="$(date +%s%N)"
  cpu="$(sed 's/^.*) //' "/proc/$pid/stat" | awk -v t="$ticks" '{ print int(1000 * ($12 + $13) / t) }')"
  kill -INT "$pid"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "$(( (t1 - t0) / 1000000 )) $cpu"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/new.txt"; : >"$work/returning.txt"
for i in $(seq 1 "$runs"); do
  rm -rf "$work/player$i"
  start_once "$work/player$i" >>"$work/new.txt"        # writes the settings file
  start_once "$work/player$i" >>"$work/returning.txt"  # reads it
done
new_ms="$(cut -d' ' -f1 "$work/new.txt" | median)"; new_cpu="$(cut -d' ' -f2 "$work/new.txt" | median)"
ret_ms="$(cut -d' ' -f1 "$work/returning.txt" | median)"; ret_cpu="$(cut -d' ' -f2 "$work/returning.txt" | median)"
awk -v n="$new_ms" -v r="$ret_ms" -v nc="$new_cpu" -v rc="$ret_cpu" -v k="$runs" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "start to main window, median of %d (load %s):\n", k, l
  printf "  new player       %5d ms  (CPU %4d ms)\n", n, nc
  printf "  returning player %5d ms  (CPU %4d ms)\n", r, rc
  printf "  ratio %.2f (target at most 1.20)  %s\n", r / n, r <= 1.2 * n ? "ok" : "OVER" }'
echo "each start (ms to window, CPU ms): new $(tr '\n' ' ' <"$work/new.txt")| returning $(tr '\n' ' ' <"$work/returning.txt")"
