#!/usr/bin/env bash
# A room where another peer floods every receiver with long loop parts (bench/flood_sender.js: Opus
# parts of 120 s of silence each, of 512-part loops) under many sender ids it claims without joining
# with them, while an honest player (bench/room_sender.js) keeps sending a one-bar loop of a sine. One
# app, as a new user with the click off, listens. Checks what a player meets:
#  - before the flood the honest loop plays: its 330 Hz sine in a recording of the app's outputs;
#  - right after the flood the honest player's new loop (550 Hz) plays within seconds;
#  - once the flooding peer has left, a player who joins then (440 Hz) is stored and heard;
#  - the app's peak memory stays near what the honest players of this test make: its peak before the
#    flood plus their one-bar loops and a part on its way in, with a margin smaller than one flood
#    part decoded, so a flood part that is decoded or kept fails the check;
#  - its log says that the claimed ids' parts were dropped;
#  - it is still in the room on the same connection and exits with 0 on SIGINT.
# The recordings, the server's log and the app's log go to the output folder. KORVALUNE_FLOOD_IDS
# (default 1000) sets the number of claimed ids, KORVALUNE_FLOOD_WITHIN (default 20) the seconds a
# new loop may take to be heard (to measure an app that takes longer).
# usage: remote_flood.sh <app-binary> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/room_test.sh"
begin_room_script 290 "$@"
# The flood waits for the server's answers to a test event between its bursts.
start_session_server "$top/tools/session-server/server.js" --test-hooks
start_screen 1024x900
start_jack remote-flood

# Long parts sent by the flood, 40 kB of Base64 each, one under each claimed id.
flood_ids="${KORVALUNE_FLOOD_IDS:-1000}"
flood_parts="$flood_ids"
within_s="${KORVALUNE_FLOOD_WITHIN:-20}"
# The honest players (bench/room_sender.js) each send a one-bar loop: 8 beats at 120 a minute, 192000
# stereo frames at 48 kHz, 1500 KiB as floats. What they make the app hold, at most: the honest
# player's loop and the joiner's; the loop a new take replaces, until the last snapshot that plays it
# is let go; a part on its way in as Base64 text (4/3 of a loop), as bytes and as samples; and the app's
# own one-bar loop kept for a rejoin: eight loops, 12 MB (measured without the flood: 11 MB).
honest_bpm=120
honest_beats=8
loop_kb=$(( 60 * 48000 / honest_bpm * honest_beats * 2 * 4 / 1024 ))
honest_kb=$(( 8 * loop_kb ))
# On top: 32 MiB for what varies from run to run (pages the allocator keeps, log buffers; the flood
# added 1-4 MB to the honest players' share here), less than one flood part decoded (120 s of stereo
# at 48 kHz, 44 MiB).
margin_kb=$(( 32 * 1024 ))

mkdir -p "$work/player1/bin"
printf '{ "nickname": "Listener", "clickEnabled": false }\n' >"$work/player1/bin/client_identity.json"
launch_player 1
app_pid="${app_pids[1]}"
app_log="$out/player1.app.log"
joined() { grep -q '^\[session-server\] join test-session-a senderId=' "$server_log"; }
wait_until 40 joined || fail "the app did not join test-session-a; see $server_log"
app_joins() { grep -c '^\[session-server\] join test-session-a senderId=[0-9-]* nickname=Listener$' "$server_log"; }
joins_before="$(app_joins)"
app_port=""
find_port() { app_port="$(jack_lsp 2>/dev/null | sed -n 's/^\(.*\):out_1$/\1/p' | grep -v '^system$' | head -n 1)"; [ -n "$app_port" ]; }
wait_until 20 find_port || fail "the app registered no JACK outputs"
note "the app joined test-session-a; JACK client '$app_port'"

# ---- the honest player: a loop of a 330 Hz sine, a new take every bar --------------------------
node "$top/bench/room_sender.js" https://127.0.0.1:3000 test-session-a "$honest_bpm" "$honest_beats" 330 550 >"$out/honest.log" 2>&1 &
honest_pid=$!
pids+=("$honest_pid")
started() { grep -q 'start sent' "$out/honest.log"; }
wait_until 20 started || fail "the honest player did not start the room: $(cat "$out/honest.log")"

# within SECONDS COMMAND...: runs the command until it succeeds, for up to SECONDS seconds.
within() {
  local end=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    kill -0 "$app_pid" 2>/dev/null || fail "the app died"
    sleep 0.2
  done
}
# plays <Hz> <name>: a second of the app's outputs holds mostly a sine of that frequency.
plays() {
  jack_rec -f "$out/$2.wav" -d 1 -b 16 "$app_port:out_1" "$app_port:out_2" >"$work/jack_rec.log" 2>&1 || return 1
  heard="$(node "$here/tone.js" share "$out/$2.wav" "$1")"
  awk -v s="$(sed -n 's/.*share=\([0-9.]*\).*/\1/p' <<<"$heard")" -v r="$(sed -n 's/.*rms=\([0-9.]*\).*/\1/p' <<<"$heard")" \
    'BEGIN { exit !(s > 0.8 && r > 0.02) }'
}
within 30 plays 330 before_flood || fail "the honest player's loop does not play before the flood ($heard)"
note "before the flood the app plays the honest loop: 330 Hz, $heard"

status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$app_pid/status"; }
idle_peak="$(status_kb VmHWM)"
note "peak memory before the flood: $(( idle_peak / 1024 )) MB"

# ---- the flood, and the honest player's new loop --------------------------------------------------
disconnects() { grep -c '^\[session-server\] disconnect ' "$server_log"; }
disconnects_before="$(disconnects)"
flood_start=$SECONDS
node "$top/bench/flood_sender.js" https://127.0.0.1:3000 test-session-a 0 0 0 "$flood_parts" "$flood_ids" >"$out/flood.log" 2>&1 \
  || fail "the flood did not go out: $(cat "$out/flood.log")"
note "$(cat "$out/flood.log") "
kill -USR1 "$honest_pid"
switched=$SECONDS
# The new loop is sent at the honest player's next bar (4 s); then it has to get through.
within "$within_s" plays 550 new_loop || fail "the honest player's new loop did not play within $within_s s of the flood ($heard)"
note "the honest player's new loop plays $(( SECONDS - switched )) s after the switch: 550 Hz, $heard"

# ---- a player who joins once the flooding peer has left -----------------------------------------
# The flood sender closed its socket as it exited: the only connection that ends meanwhile.
flood_gone() { [ "$(disconnects)" -gt "$disconnects_before" ]; }
wait_until 20 flood_gone || fail "the flooding peer did not leave"
kill "$honest_pid" 2>/dev/null
wait "$honest_pid" 2>/dev/null
node "$top/bench/room_sender.js" https://127.0.0.1:3000 test-session-a "$honest_bpm" "$honest_beats" 440 440 777003 >"$out/joiner.log" 2>&1 &
joiner_pid=$!
pids+=("$joiner_pid")
joined_late=$SECONDS
within "$within_s" plays 440 joiner_loop || fail "the player who joined after the flood was not heard within $within_s s ($heard)"
note "the player who joined after the flood plays $(( SECONDS - joined_late )) s after joining: 440 Hz, $heard"

flood_peak="$(status_kb VmHWM)"
note "peak memory: $(( idle_peak / 1024 )) MB before the flood, $(( flood_peak / 1024 )) MB after" \
  "(honest players' share $(( honest_kb / 1024 )) MB, bound $(( (idle_peak + honest_kb + margin_kb) / 1024 )) MB)"
[ "$flood_peak" -le $(( idle_peak + honest_kb + margin_kb )) ] \
  || fail "the flood grew the app to $(( flood_peak / 1024 )) MB, beyond $(( (idle_peak + honest_kb + margin_kb) / 1024 )) MB"
grep -q 'not a member of the room' "$app_log" || fail "the app's log says nothing of the parts it dropped"
note "the app's log: $(grep -m 1 'not a member of the room' "$app_log")"
note "the flood took $(( SECONDS - flood_start )) s from its start to here"

# Still in the room on the same connection.
[ "$(app_joins)" = "$joins_before" ] \
  || fail "the app left the room and joined again under the flood"
kill "$joiner_pid" 2>/dev/null
quit_players 1
echo "PASS: the honest loops got through the flood; peak memory $(( idle_peak / 1024 )) -> $(( flood_peak / 1024 )) MB"
exit 0
