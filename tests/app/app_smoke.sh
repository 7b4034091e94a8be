#!/usr/bin/env bash
# Starts the real app under Xvfb with JACK's dummy backend as its sound card, checks that it shows its
# window, logs its start-up, runs audio, says in the Session window that no room service answers, and
# exits cleanly when asked to quit.
# usage: app_smoke.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test smoke 256

# A copy of the binary in a folder of its own: the settings file may be written beside the executable,
# and each run starts as a new user.
start_app

# Audio runs: the app's JACK client has registered its ports.
ports=""
for _ in $(seq 1 50); do
  ports="$(jack_lsp 2>/dev/null | grep "^Korvalune Studio:" || true)"
  [ -n "$ports" ] && break
  sleep 0.2
done
[ -n "$ports" ] || fail "the app registered no JACK ports"
sleep 3
kill -0 "$app_pid" 2>/dev/null || fail "the app died while running"
import -window root "$out/app_window.png" 2>/dev/null || true

log="$HOME/.config/korvalune_processor.log"
[ -f "$log" ] || fail "no processor log"
cp "$log" "$out/korvalune_processor.log"
expected=(" processor ctor begin" " ctor step: netEngine transport" " ctor step: opus" " ctor step: formats"
  " ctor step: demo grids" " ctor step: split curve" " ctor step: demo text" " ctor step: cyclic presets loaded="
  " ctor step: nav flash" " ctor step: mixer init" " ctor step: mixer ids" " ctor step: midi cc"
  " ctor step: identity" " ctor step: led cache" " ctor step: drum lib" " ctor step: drum selection"
  " processor ctor end")
line_no=0
for e in "${expected[@]}"; do
  n="$(grep -n -F -- "$e" "$log" | head -n 1 | cut -d: -f1)"
  [ -n "$n" ] || fail "log lacks '$e'"
  [ "$n" -gt "$line_no" ] || fail "log line '$e' out of order"
  line_no="$n"
done
grep -q -F " createPluginFilter created" "$HOME/.config/korvalune_pluginmain.log" || fail "plugin main log incomplete"

# No session server runs here, so the Session window cannot have the room list: it shows the two test
# rooms and says why on the line below its controls (content y 146..178 of 320 x 190, at the window's
# bottom right), which is blank while the list is the room service's.
session_shown() { [ -n "$(find_window '^Session$')" ]; }
for _ in 1 2 3; do
  click_at "$main" 58 354 # "Session": first button of the second row under the transport
  wait_until 3 session_shown && break
done
session_shown || fail "the Session window did not open"
swin="$(find_window '^Session$')"
sgeo="$(xdotool getwindowgeometry --shell "$swin")"
sw=$(sed -n 's/^WIDTH=//p' <<<"$sgeo"); sh=$(sed -n 's/^HEIGHT=//p' <<<"$sgeo")
status_box="296x32+$(( sw - 320 + 12 ))+$(( sh - 190 + 146 ))"
status_shown() {
  import -window "$swin" "$work/session.png" 2>/dev/null || return 1
  local spread
  spread="$(convert "$work/session.png" -crop "$status_box" +repage -colorspace Gray -format '%[fx:standard_deviation]' info:)"
  awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'
}
wait_until 15 status_shown || { cp "$work/session.png" "$out/session_window.png" 2>/dev/null; fail "the Session window does not say why it shows the test rooms"; }
cp "$work/session.png" "$out/session_window_no_room_service.png"
xdotool key --window "$swin" Escape 2>/dev/null || true

# A clean exit when asked to quit.
quit_app
echo "PASS: window shown, start-up logged, audio ran, the Session window said why it shows the test rooms, clean exit (screenshots in $out)"
cleanup
exit 0
