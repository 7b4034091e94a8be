#!/usr/bin/env bash
# The studio bridge as a new user would meet it: the local session server on 127.0.0.1:3000, the
# companion program (tests/net/bridge_companion.js) on 127.0.0.1:3101 over TLS, Xvfb, JACK's dummy
# backend at 48 kHz and one app whose settings file has "studioBridgeEnabled": true. Checks that
#  - the companion sees "bridge:hello" at 48000 Hz and then "bridge:pcm" from seq 0 on, every
#    packet 960 stereo frames (7680 bytes);
#  - before play the program mix is silent; a click on play (once the app has joined its room) makes
#    the click tone appear in the packets;
#  - the app exits with 0 on SIGINT.
# The window's screenshot, the companion's and the server's logs go to the output folder.
# usage: bridge.sh <app-binary> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/room_test.sh"
begin_room_script 240 "$@"

# ---- session server and companion --------------------------------------------------------------
start_session_server "$top/tools/session-server/server.js"
companion_log="$out/companion.log"
node "$top/tests/net/bridge_companion.js" --port 3101 \
  --cert "$work/certs/cert.pem" --key "$work/certs/key.pem" >"$companion_log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "^port=3101" "$companion_log" && break
  sleep 0.1
done
grep -q "^port=3101" "$companion_log" || { cat "$companion_log"; fail "the companion did not start (port 3101 taken?)"; }

# ---- display and sound card -------------------------------------------------------------------
start_screen 1024x900
start_jack bridge

# ---- the app, with the bridge switched on in its settings file --------------------------------
mkdir -p "$work/player1/bin"
printf '{\r\n  "studioBridgeEnabled": true\r\n}\r\n' >"$work/player1/bin/client_identity.json"
launch_player 1
app_pid="${app_pids[1]}"
wait_for_main_window 150 "$app_pid" ""
move_window "$win" 0 0 "main window"

# ---- hello, then pcm from seq 0 ----------------------------------------------------------------
events() { grep '"type":"event"' "$companion_log"; }
for _ in $(seq 1 150); do
  [ "$(events | grep -c '"name":"bridge:pcm"')" -ge 10 ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app died while starting the bridge"
  sleep 0.2
done
[ "$(events | grep -c '"name":"bridge:pcm"')" -ge 10 ] || fail "the companion received no stream (see $companion_log and $out/player1.app.log)"
first="$(events | head -n 1)"
grep -q '"name":"bridge:hello"' <<<"$first" || fail "the first event was not the hello: $first"
grep -q '"sampleRate":48000' <<<"$first" || fail "the hello does not announce 48000 Hz: $first"
grep -q '"framesPerPacket":960' <<<"$first" || fail "the hello does not announce 960 frames: $first"
second="$(events | sed -n 2p)"
grep -q '"name":"bridge:pcm"' <<<"$second" && grep -q '"seq":0,' <<<"$second" || fail "the stream does not start at seq 0: $second"
bad="$(events | grep '"name":"bridge:pcm"' | grep -v '"length":7680' | head -n 1)"
[ -z "$bad" ] || fail "a packet without 7680 bytes of samples: $bad"
note "the companion received the hello at 48000 Hz and pcm from seq 0"

# ---- play: the click tone reaches the companion -----------------------------------------------
peak_of() { sed -n 's/.*"peak":\([0-9.eE+-]*\).*/\1/p'; }
loud() { events | grep '"name":"bridge:pcm"' | peak_of | awk '$1 > 0.05 { n++ } END { print n + 0 }'; }
[ "$(loud)" -eq 0 ] || fail "the program mix was not silent before play"
# The app joins its room on the local server by itself (after trying the public one).
for _ in $(seq 1 150); do
  grep -q "join test-session-a" "$server_log" && break
  sleep 0.2
done
grep -q "join test-session-a" "$server_log" || fail "the app did not join test-session-a (see $server_log)"
# Mirrors computeEditorLayout (ui/EditorLayout.cpp): play is the right one of the two transport
# buttons centred in the row at y 182..246 of the 360 x 780 editor.
geo="$(xdotool getwindowgeometry --shell "$win")"
wx=$(sed -n 's/^X=//p' <<<"$geo"); wy=$(sed -n 's/^Y=//p' <<<"$geo")
ww=$(sed -n 's/^WIDTH=//p' <<<"$geo"); wh=$(sed -n 's/^HEIGHT=//p' <<<"$geo")
border=$(( (ww - 360) / 2 )); ex=$(( wx + border )); ey=$(( wy + wh - border - 780 ))
button_w=$(button_width "$top/resources/play_on.png")
transport_pad=$(( (320 - 2 * button_w - 12) / 2 )); [ "$transport_pad" -lt 0 ] && transport_pad=0
play_x=$(( 20 + transport_pad + button_w + 12 + button_w / 2 )); play_y=$(( 182 + 32 ))
xdotool mousemove "$(( ex + play_x ))" "$(( ey + play_y ))" click 1
note "clicked play at $(( ex + play_x )),$(( ey + play_y ))"
for _ in $(seq 1 100); do
  [ "$(loud)" -ge 3 ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app died after play"
  sleep 0.1
done
[ "$(loud)" -ge 3 ] || fail "no click tone in the packets after play (largest peak $(events | peak_of | sort -g | tail -n 1))"
note "the click tone reached the companion: $(loud) packets above 0.05, largest peak $(events | peak_of | sort -g | tail -n 1)"
import -window root "$work/screen.png" 2>/dev/null || fail "screenshot failed"
convert "$work/screen.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/bridge_app_window.png"

# The stream went on in order: every seq one more than the one before (nothing dropped here).
events | grep '"name":"bridge:pcm"' | sed -n 's/.*"seq":\([0-9]*\),.*/\1/p' \
  | awk 'NR > 1 && $1 != prev + 1 { print "gap after " prev ": " $1; bad = 1 } { prev = $1 } END { exit bad }' \
  || fail "the packets' sequence numbers have gaps or repeats"

quit_players 1
grep -q '"type":"disconnect"' "$companion_log" || fail "the companion saw no disconnect when the app quit"
echo "PASS: hello at 48000 Hz, pcm from seq 0, the click tone in the stream after play, clean exit (screenshot in $out)"
exit 0
