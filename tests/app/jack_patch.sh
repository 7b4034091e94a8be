#!/usr/bin/env bash
# A cable patched into and pulled from the app's JACK inputs while the player records, as a player plugs
# in an instrument mid-take: JACK's device restarts its callback each time the set of connected ports
# changes, and the wrapper prepares the processor again at the same rate and block size. Checks that
#  - one player joins "test-session-a" (the local session server with the probe) and a click on play
#    starts a take: the player sends a part of its loop every bar;
#  - with the last cable to its second input pulled, then patched again, the player goes on sending
#    its parts, bar after bar, through both restarts (before, the take stopped silently at the first);
#  - the player's log says no take stopped, and it exits with 0 on SIGINT.
# The server's and the player's logs and screenshots of the window go to the output folder.
# usage: jack_patch.sh <app-binary> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/room_test.sh"
begin_room_script 240 "$@"
start_session_server "$here/session_server_probe.js" "$top/tools/session-server"
start_screen 1024x900
start_jack jack-patch

launch_player 1
window=""
main_shown() { window="$(xdotool search --all --onlyvisible --pid "${app_pids[1]}" --name '^Korvalune Studio$' 2>/dev/null | head -n 1)"; [ -n "$window" ]; }
wait_until 30 main_shown || fail "the player showed no window titled 'Korvalune Studio'"
joined() { grep -q '^\[session-server\] join test-session-a ' "$server_log"; }
wait_until 40 joined || fail "the player did not join test-session-a; see $server_log"
socket="$(sed -n 's/^probe: in \([^ ]*\) join \[{.*"room":"test-session-a".*/\1/p' "$server_log" | head -n 1)"
[ -n "$socket" ] || fail "no join of test-session-a in $server_log"
client="$(jack_lsp 2>/dev/null | sed -n 's/^\(.*\):in_2$/\1/p' | head -n 1)"
[ -n "$client" ] || fail "the player registered no JACK input ports"
jack_lsp -c "$client:in_2" | grep -qx '   system:capture_2' || fail "nothing is patched into $client:in_2: $(jack_lsp -c)"
note "player in the room (socket $socket), JACK client '$client'"

# ---- play: a take, one part a bar (8 beats at 120 BPM: 4 s) ----------------------------------------
read -r ex ey <<<"$(content_origin "$window" 360 780)"
button_w=$(button_width "$top/resources/play_on.png")
transport_pad=$(( (320 - 2 * button_w - 12) / 2 )); [ "$transport_pad" -lt 0 ] && transport_pad=0
xdotool mousemove "$(( ex + 20 + transport_pad + button_w + 12 + button_w / 2 ))" "$(( ey + 182 + 32 ))" click 1
parts() { grep -c "^probe: in $socket loop_chunk" "$server_log"; }
first_part() { [ "$(parts)" -ge 1 ]; }
wait_until 20 first_part || fail "the player sent no part of its loop after the click on play (see $server_log)"
note "the take runs: $(parts) part(s) sent"

# ---- pull the cable from the second input, then patch it again, a bar apart ------------------------
# Each change of the connected ports restarts the device's callback; the take goes on through both.
patched() { jack_lsp -c "$client:in_2" | grep -qx '   system:capture_2'; }
before=$(parts)
jack_disconnect system:capture_2 "$client:in_2" || fail "could not pull the cable from $client:in_2"
after_pull() { [ "$(parts)" -ge $(( before + 1 )) ]; }
wait_until 10 after_pull || fail "the player sent no part in the bar after the cable was pulled: its take stopped"
jack_connect system:capture_2 "$client:in_2" || fail "could not patch $client:in_2 again"
patched || fail "$client:in_2 is not patched again"
after_patch() { [ "$(parts)" -ge $(( before + 3 )) ]; }
wait_until 14 after_patch || fail "the player sent $(( $(parts) - before )) part(s) in the bars after the cables changed, not 3: its take stopped"
note "parts sent on through both restarts: $(( $(parts) - before )) since the first change"
import -window root "$out/running.png" 2>/dev/null || true

log="$(find "$work/player1/home" -name korvalune_processor.log | head -n 1)"
[ -n "$log" ] && cp "$log" "$out/processor.log"
if [ -n "$log" ] && grep -q 'take stopped' "$log"; then
  fail "the player's log says a take stopped: $(grep 'take stopped' "$log" | tail -n 1)"
fi

quit_players 1
echo "PASS: the take went on through a cable pulled and patched again (parts sent: $(parts))"
