#!/usr/bin/env bash
# Live streaming between two players, as new users would run them: the local session server (with the
# probe that logs every event), Xvfb, one JACK dummy server and two app instances with their own
# settings. Player 1's strip 1 has "Live on Stop" set in its settings file; a sine from
# jack_simple_client feeds player 1's inputs. Checks that
#  - a click on "Enable Live" in player 1's window switches live streaming on (and saves it);
#  - the probe shows player 1 sending "live_chunk_b64" and the server handing live chunks to player 2;
#  - jack_rec's recording of player 2's outputs holds the sine;
#  - both exit with 0 on SIGINT.
# Screenshots of both windows, the recording, the server's log and the players' logs go to the output
# folder.
# usage: live_stream.sh <app-binary> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/room_test.sh"
shot() { import -window root "$1" 2>/dev/null || true; }
# A screenshot of the screen when it fails.
fail() { echo "FAIL: $*"; shot "$out/failure.png"; exit 1; }
begin_room_script 280 "$@"

# ---- session server on 127.0.0.1:3000 with the probe -------------------------------------------
start_session_server "$here/session_server_probe.js" "$top/tools/session-server"

# ---- display and sound card -------------------------------------------------------------------
start_display_and_jack live-stream 256

# ---- two players ------------------------------------------------------------------------------
# Each has its own HOME and its own copy of the binary (the settings file lives beside it).
declare -A wins jack_names # app_pids: room_test.sh's, by player number
start_player() { # <n> <settings json or empty>
  local n="$1" home="$work/player$1/home" bin="$work/player$1/bin" before
  mkdir -p "$home" "$bin"
  write_jack_properties "$home" 256
  cp "$app" "$bin/Korvalune Studio" || fail "could not copy the app binary"
  [ -n "$2" ] && printf '%s\n' "$2" >"$bin/client_identity.json"
  before="$(jack_lsp 2>/dev/null | sed -n 's/^\(.*\):in_1$/\1/p' | sort)"
  (cd "$work/player$n" && HOME="$home" exec "$bin/Korvalune Studio") >"$out/player$n.app.log" 2>&1 &
  app_pids[$n]=$!
  pids+=("${app_pids[$n]}")
  local win=""
  # Only mapped windows: the app creates its window unmapped at 0,0 and maps it centred later.
  wait_for_main_window 150 "${app_pids[$n]}" "player $n: " "${wins[1]:-}" --onlyvisible
  wins[$n]=$win
  # Its JACK client: the one with inputs that was not there before.
  local name=""
  for _ in $(seq 1 50); do
    name="$(comm -13 <(printf '%s\n' "$before") <(jack_lsp 2>/dev/null | sed -n 's/^\(.*\):in_1$/\1/p' | sort) | head -n 1)"
    [ -n "$name" ] && break
    sleep 0.2
  done
  [ -n "$name" ] || fail "player $n registered no JACK input ports"
  jack_names[$n]="$name"
  note "player $n: window $win, JACK client '$name'"
}
# Player 1: strip 1 monitored and sending live while stopped, 80 ms blocks; live streaming still off.
start_player 1 '{ "nickname": "Livia", "liveMonitorChunkMs": 80,
  "mixerStrips": [ { "id": 1, "name": "Strip 1", "inputEnabled": true, "sendLive": true, "sendLoop": false } ] }'
start_player 2 '{ "nickname": "Leo" }'
move_window "${wins[1]}" 0 0 "player 1's window"
move_window "${wins[2]}" 400 0 "player 2's window"

# Both in the room: two joins of test-session-a.
joined_two() { [ "$(grep -c '^\[session-server\] join test-session-a ' "$server_log")" -ge 2 ]; }
wait_until 40 joined_two || fail "two players did not join test-session-a; see $server_log"
mapfile -t join_sockets < <(sed -n 's/^probe: in \([^ ]*\) join \[{.*"room":"test-session-a".*/\1/p' "$server_log" | awk '!seen[$0]++')
[ "${#join_sockets[@]}" -eq 2 ] || fail "expected two sockets joining test-session-a, saw ${#join_sockets[@]}"
note "both joined test-session-a"

# ---- the sine into player 1 -------------------------------------------------------------------
# jack_simple_client plays a sine (240 Hz on its first output) and connects itself to the sound card;
# its first output also goes to both of player 1's inputs (the card's silent capture ports are taken
# off them). Its JACK client is named after its first argument (by default after the program).
sine=korvalune_sine
jack_simple_client "$sine" >"$out/simple_client.log" 2>&1 &
pids+=($!)
sine_up() { jack_lsp 2>/dev/null | grep -qx "$sine:output1"; }
wait_until 10 sine_up || fail "jack_simple_client registered no output"
for ch in 1 2; do
  jack_disconnect "system:capture_$ch" "${jack_names[1]}:in_$ch" 2>/dev/null || true
  jack_connect "$sine:output1" "${jack_names[1]}:in_$ch" || fail "could not connect the sine to player 1's in_$ch"
done
jack_lsp -c >"$out/jack_connections.txt" 2>&1

sleep 1
shot "$work/before.png"
convert "$work/before.png" -crop 400x830+0+0 +repage "$out/player1_before.png"

# ---- "Enable Live" in player 1's window ---------------------------------------------------------
# The toggle is the first control of the row below "Remote During Record" (editor y 406..430, x 20..140),
# below the window's 26-pixel title bar.
settings1="$work/player1/bin/client_identity.json"
xdotool mousemove --window "${wins[1]}" 60 444 click 1
live_saved() { grep -q '"liveMonitorEnabled": true' "$settings1"; }
wait_until 10 live_saved || fail "the click on 'Enable Live' did not switch live streaming on: $(grep liveMonitor "$settings1")"
note "live streaming on in player 1 (saved)"

# ---- live chunks travel from player 1 to player 2 -------------------------------------------------
sent_live() { [ "$(grep -c "^probe: in ${join_sockets[0]} live_chunk_b64 " "$server_log")" -ge 10 ]; }
got_live() { [ "$(grep -c "^probe: out ${join_sockets[1]} live_chunk_b64 " "$server_log")" -ge 10 ]; }
wait_until 20 sent_live || fail "player 1 sent fewer than 10 live chunks; see $server_log"
wait_until 20 got_live || fail "the server handed fewer than 10 live chunks to player 2; see $server_log"
note "live chunks: $(grep -c "^probe: in ${join_sockets[0]} live_chunk_b64 " "$server_log") in from player 1," \
  "$(grep -c "^probe: out ${join_sockets[1]} live_chunk_b64 " "$server_log") out to player 2"

# Player 2's outputs, 4 s. The sound card's playback ports are not used: only player 2 is recorded.
jack_rec -f "$out/player2_output.wav" -d 4 -b 16 "${jack_names[2]}:out_1" "${jack_names[2]}:out_2" \
  >"$out/jack_rec.log" 2>&1 || fail "jack_rec failed: $(cat "$out/jack_rec.log")"
shot "$work/streaming.png"
convert "$work/streaming.png" -crop 400x830+0+0 +repage "$out/player1_streaming.png"
convert "$work/streaming.png" -crop 400x830+400+0 +repage "$out/player2_streaming.png"

# The recording holds the sine: the strongest frequency of the last 2 s, and its share of the energy in
# each 100 ms window of them (the median, so that a rare skip of the unprivileged JACK clients under
# load, which turns the tone's phase, does not count as a lost tone; a block the stream lost would
# leave windows without the tone or silent and lower the share of many windows).
analysis="$(node "$here/tone.js" peak "$out/player2_output.wav")"
echo "$analysis" >"$out/analysis.txt"
note "player 2's output: $analysis"
rms="$(sed -n 's/.*rms=\([0-9.]*\).*/\1/p' <<<"$analysis")"
peak="$(sed -n 's/.*peak=\([0-9.]*\).*/\1/p' <<<"$analysis")"
share="$(sed -n 's/.* share=\([0-9.]*\).*/\1/p' <<<"$analysis")"
[ -n "$rms" ] && [ -n "$peak" ] && [ -n "$share" ] || fail "could not read player 2's recording: $analysis"
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || fail "player 2's output is silent ($analysis)"
# jack_simple_client's first output: a table of 200 samples per cycle, 240 Hz at 48 kHz.
awk -v f="$peak" 'BEGIN { exit !(f > 237 && f < 243) }' || fail "player 2's output is not player 1's 240 Hz sine ($analysis)"
awk -v s="$share" 'BEGIN { exit !(s > 0.8) }' || fail "player 2's output is not a steady tone ($analysis)"

# ---- both exit cleanly ------------------------------------------------------------------------------
for n in 1 2; do
  kill -0 "${app_pids[$n]}" 2>/dev/null || fail "player $n died"
done
quit_players 1 2
echo "PASS: player 2 heard player 1's live input ($analysis); screenshots in $out"
exit 0
