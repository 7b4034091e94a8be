#!/usr/bin/env bash
# What an idle app costs: the real app under Xvfb with JACK's dummy backend, in a room where nobody
# plays. Reports the share of one core the app used, read from /proc/<pid>/stat over the same span in
# each phase, with the busiest threads and their wake-ups beside it:
#  0. the baseline, measured first in the same run: a bare JACK client (jackd2's metronome) on the
#     same dummy server, which is what the app's audio thread costs before the app does anything;
#  1. started while no server is up: it tries the public server and the local one in turn;
#  2. joined to the local session server, idle;
#  3. the server gone again: the app keeps reconnecting.
# usage: bench/idle_cpu.sh <app-binary> [seconds per phase, default 20] [folder for the logs]
# Runs in a private network namespace of its own (port 3000 and every connection stay inside), with a
# private /dev/shm for JACK.
set -uo pipefail
app="$(readlink -f "${1:?usage: idle_cpu.sh <app-binary> [seconds]}")"
seconds="${2:-20}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/private_namespace.sh"
logs="$(log_folder "${3:-}")"
enter_private_namespace "$0" "$app" "$seconds" "$logs"

source "$top/bench/app_rig.sh"
start_display_and_jack idle-bench 256

# ---- measuring -------------------------------------------------------------------------------
ticks="$(getconf CLK_TCK)"
# Fields 14 and 15 of a stat line (utime, stime), counted after the name in parentheses, which may
# hold blanks.
stat_ticks() { sed 's/^.*) //' "$1" 2>/dev/null | awk '{ print $12 + $13 }'; }
cpu_ticks() { stat_ticks "/proc/$1/stat"; } # all threads, also those that ended
switches() { awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }' "$1" 2>/dev/null; }
thread_ticks() { # "<ticks> <tid>:<name> <context switches>" per thread; the message thread's id is the process id
  local t
  for t in /proc/"$1"/task/*; do
    { echo "$(stat_ticks "$t/stat") ${t##*/}:$(tr ' ' '_' <"$t/comm") $(switches "$t/status")"; } 2>/dev/null
  done
}
# The share of a core depends on what else the machine runs (each wake-up of a thread costs more on a
# busy host), the wake-ups per second do not: both are shown per thread.
report() { # <label> <ticks before> <ticks after> [the app's id, to name its message thread]
  local before="$2" after="$3"
  awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$seconds" -v l="$1" \
    'BEGIN { printf "%-28s %5.1f %% of one core over %d s\n", l, 100 * (a - b) / t / s, s }'
  # The busiest threads (threads started by the app carry its name); what threads that started or
  # ended during the phase used is the rest.
  join -1 2 -2 2 <(sort -k2 "$work/threads.before") <(sort -k2 "$work/threads.after") |
    awk -v t="$ticks" -v s="$seconds" -v p="$4" -v all="$((after - before))" '
      { d = $4 - $2; rest += d; w = ($5 - $3) / s; split($1, id, ":")
        if (d > 0 || w >= 1) printf "    %5.1f %%  %6.0f wakes/s  %s%s\n", 100 * d / t / s, w, $1, id[1] == p ? " (message thread)" : "" }
      END { if (all - rest > 0) printf "    %5.1f %%                  threads that started or ended meanwhile\n", 100 * (all - rest) / t / s }' |
    sort -rn | head -n 8
}
measure() { # <label> [pid, default the app]
  local pid="${2:-$app_pid}" before after
  thread_ticks "$pid" >"$work/threads.before"
  before="$(cpu_ticks "$pid")"
  sleep "$seconds"
  after="$(cpu_ticks "$pid")"
  thread_ticks "$pid" >"$work/threads.after"
  kill -0 "$pid" 2>/dev/null || fail "the measured process died"
  report "$1" "$before" "$after" "$([ "$pid" = "${app_pid:-}" ] && echo "$pid")"
}

# ---- the baseline: the cheapest client JACK can have, alone on the server ---------------------
jack_metro -b 120 -n idle-baseline >"$work/metro.log" 2>&1 &
metro_pid=$!
pids+=("$metro_pid")
has_port() { jack_lsp 2>/dev/null | grep -q "^$1:"; }
wait_for 100 has_port idle-baseline || fail "the baseline client did not start"
jack_connect idle-baseline:120_bpm system:playback_1 2>/dev/null
sleep 1
measure "bare JACK client (baseline):" "$metro_pid"
kill "$metro_pid"
wait "$metro_pid" 2>/dev/null

# ---- the app, as a new user with JACK chosen ----------------------------------------------------
start_app "$app"

sleep 3 # start-up settles
measure "no server yet:"

: >"$server_log"
start_server
# The app tries the local server again within the failover's 5 s.
wait_for 300 grep -q '^\[session-server\] join test-session-a' "$server_log" || fail "the app did not join test-session-a"
sleep 3
measure "idle, connected:"

kill "$server_pid"
wait "$server_pid" 2>/dev/null
sleep 3 # the app notices and starts reconnecting
measure "server gone again:"
