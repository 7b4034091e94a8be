#!/usr/bin/env bash
# Missed audio deadlines of the whole app beside a bare JACK client, on one JACK dummy server (48 kHz,
# 256 frames, no real-time scheduling). jackd logs "client = <name> was not finished" for every client
# that had not finished its block when the next period began; those lines are counted per client and
# per minute over the same span in each phase, so the app and its baseline see the same machine load:
#  - the baseline, running through every phase: a bare client (jack_thru) behind a sine player
#    (jack_simple_client), into the sound card: the same graph shape as the app's;
#  1. the app, fed by a second sine player, joined to a room, idle;
#  2. the same app recording in a running room: a second player (bench/room_sender.js) joins, starts the
#     room and sends a bar of audio per bar, so the app records, sends its own parts and assembles the
#     other player's.
# Target: the app's rate at most twice the baseline's plus 3 per minute in each phase.
# usage: bench/xruns.sh <app-binary> [seconds per phase, default 45] [folder for the logs]
# Runs in a private network namespace of its own, with a private /dev/shm for JACK.
set -uo pipefail
app="$(readlink -f "${1:?usage: xruns.sh <app-binary> [seconds] [log folder]}")"
seconds="${2:-45}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/private_namespace.sh"
logs="$(log_folder "${3:-}")"
enter_private_namespace "$0" "$app" "$seconds" "$logs"

source "$top/bench/app_rig.sh"
start_display_and_jack xruns-bench 256
jackd_log="$work/jackd.log"
has_port() { jack_lsp 2>/dev/null | grep -qx "$1"; }

# ---- the baseline chain: sine -> bare client -> sound card ------------------------------------
jack_simple_client xruns-sine-a >"$work/sine-a.log" 2>&1 &
pids+=($!)
wait_for 100 has_port xruns-sine-a:output1 || fail "the first sine player did not start"
jack_thru xruns-bare >"$work/bare.log" 2>&1 &
pids+=($!)
wait_for 100 has_port xruns-bare:input_1 || fail "the bare client did not start"
# The sine players connect themselves to the sound card; in this graph only the clients they feed do.
for ch in 1 2; do
  jack_disconnect "xruns-sine-a:output$ch" "system:playback_$ch" 2>/dev/null
  jack_disconnect "system:capture_$ch" "xruns-bare:input_$ch" 2>/dev/null
  jack_connect "xruns-sine-a:output$ch" "xruns-bare:input_$ch" || fail "could not feed the bare client"
  jack_connect "xruns-bare:output_$ch" "system:playback_$ch" 2>/dev/null
done

# ---- the app, as a new user with JACK chosen, fed by its own sine player ----------------------
start_server
before="$(jack_lsp 2>/dev/null | sed -n 's/^\(.*\):in_1$/\1/p' | sort)"
start_app "$app"
app_client=""
for _ in $(seq 1 150); do
  app_client="$(comm -13 <(printf '%s\n' "$before") <(jack_lsp 2>/dev/null | sed -n 's/^\(.*\):in_1$/\1/p' | sort) | head -n 1)"
  [ -n "$app_client" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app exited early"
  sleep 0.2
done
[ -n "$app_client" ] || fail "the app registered no JACK input ports"
jack_simple_client xruns-sine-b >"$work/sine-b.log" 2>&1 &
pids+=($!)
wait_for 100 has_port xruns-sine-b:output1 || fail "the second sine player did not start"
for ch in 1 2; do
  jack_disconnect "xruns-sine-b:output$ch" "system:playback_$ch" 2>/dev/null
  jack_disconnect "system:capture_$ch" "$app_client:in_$ch" 2>/dev/null
  jack_connect "xruns-sine-b:output$ch" "$app_client:in_$ch" || fail "could not feed the app"
done
# A new user's app tries the public server first and the local one within 5 s.
wait_for 300 grep -q '^\[session-server\] join test-session-a' "$server_log" || fail "the app did not join test-session-a"
sleep 3

# ---- measuring -------------------------------------------------------------------------------
# Over the whole log so far. "state = Running": the client had started its block and not finished it
# (its own block was late); "Triggered": it had not even been woken (the cycle as a whole was late:
# jackd, or the sine player before it, did not get a core in time).
misses() { grep -cF "client = $1 was not finished" "$jackd_log"; }
running() { grep -cF "client = $1 was not finished, state = Running" "$jackd_log"; }
load() { cut -d' ' -f1 /proc/loadavg; }
measure() { # <label>
  local b0 a0 br0 ar0 b1 a1 br1 ar1 l0 l1
  b0="$(misses xruns-bare)"; a0="$(misses "$app_client")"; br0="$(running xruns-bare)"; ar0="$(running "$app_client")"; l0="$(load)"
  sleep "$seconds"
  b1="$(misses xruns-bare)"; a1="$(misses "$app_client")"; br1="$(running xruns-bare)"; ar1="$(running "$app_client")"; l1="$(load)"
  kill -0 "$app_pid" 2>/dev/null || fail "the app died"
  awk -v l="$1" -v s="$seconds" -v b="$((b1 - b0))" -v a="$((a1 - a0))" -v br="$((br1 - br0))" -v ar="$((ar1 - ar0))" \
      -v l0="$l0" -v l1="$l1" 'BEGIN {
    bare = b * 60 / s; app = a * 60 / s; budget = 2 * bare + 3
    printf "%-30s bare client %6.1f/min   app %6.1f/min   budget %6.1f/min  %s   (load %s..%s, %d s)\n",
           l, bare, app, budget, app <= budget ? "ok" : "OVER", l0, l1, s
    printf "%-30s   of them while running its block: bare %6.1f/min   app %6.1f/min\n", "", br * 60 / s, ar * 60 / s }'
}

echo "missed deadlines per minute (jackd: \"client = <name> was not finished\"), period 256 frames at 48 kHz"
measure "idle in a room, fed a tone:"

node "$top/bench/room_sender.js" https://127.0.0.1:3000 test-session-a >"$work/room_sender.log" 2>&1 &
pids+=($!)
wait_for 100 grep -q 'start sent' "$work/room_sender.log" || fail "the second player did not start the room"
sleep 6 # the app counts in (if at all) and records its first bar; the first remote part arrives
# For finding causes: KORVALUNE_XRUNS_PROBE is a command run beside this phase with APP_PID and
# JACK_TID (the app's thread that JACK wakes every period) in its environment, its output in the logs.
if [ -n "${KORVALUNE_XRUNS_PROBE:-}" ]; then
  export APP_PID="$app_pid" JACK_TID
  JACK_TID="$(for t in /proc/"$app_pid"/task/*; do
               [ "$(cat "$t/comm")" = "JUCE Timer" ] || echo "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status") ${t##*/}"; done |
             sort -rn | head -n 1 | cut -d' ' -f2)"
  (bash -c "$KORVALUNE_XRUNS_PROBE" >"$work/probe.log" 2>&1) &
  pids+=($!)
fi
measure "recording in a running room:"
parts="$(grep -c 'part received' "$work/room_sender.log")"
echo "the app's parts the second player received meanwhile: $parts"
[ "$parts" -gt 0 ] || fail "the app sent no part: it did not record"
