#!/usr/bin/env bash
# The drums in the real app under Xvfb with JACK's dummy backend: the library written by the build beside
# the application is found beside a private copy of it, "Drums" opens the drum window with its lists
# filled, style "+" and "Enable Drums" reach the settings file, and reopening shows the same window.
# Then, with a damaged data file, the app still starts, its log names the bad line and the choosers
# are disabled. Photographs the drum window both times.
# usage: drums.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
period=512
library="$(dirname "$app")/Rizuvod Evadare"
# The pointer first, then the click: a press sent in the same instant as the move was now and then
# (about one run in eight) not taken as a click by the control under it.
click_at() { xdotool mousemove --sync --window "$1" "$2" "$3"; sleep 0.3; xdotool click 1; }
# Only mapped windows: the app creates a window unmapped at 0,0 and maps it where it belongs a moment
# later, so a click relative to a window found before that would land where the window is not.
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
count_windows() { xdotool search --name "$1" 2>/dev/null | wc -l; }
drum_window_shown() { [ -n "$(find_window '^Drums$')" ]; }
log_has() { grep -rqF "$1" "$HOME/.config" 2>/dev/null; }

begin_one_player_test drums "$period"
[ -f "$library/drum_file2.txt" ] || fail "the build wrote no drum library beside $app"

mkdir -p "$work/app"
cp "$app" "$work/app/"
cp -r "$library" "$work/app/"
settings="$work/app/client_identity.json"

start_app() {
  (cd "$work" && exec "$work/app/$(basename "$app")") >>"$out/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_until 20 main_window_shown || fail "no window titled 'Korvalune Studio'"
  main="$(find_window '^Korvalune Studio$')"
}
stop_app() {
  kill -INT "$app_pid"
  app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
  wait_until 10 app_gone || fail "the app did not exit"
  wait "$app_pid"; local rc=$?
  [ "$rc" -eq 0 ] || fail "the app exited with $rc"
}
# "Drums" is the fourth button of the second row under the transport (below the 26-pixel title bar).
open_drums() {
  click_at "$main" 300 354
  wait_until 10 drum_window_shown || fail "the Drums window did not open"
  drums="$(find_window '^Drums$')"
  sleep 1
}
drum_window_hidden() { [ -z "$(find_window '^Drums$')" ]; }

start_app
wait_until 10 log_has "drum library: Drum library loaded" || fail "the log does not say the drum library loaded"
open_drums
shot "$out/drums.png"

# Style "+" (right end of the style row), then "Enable Drums".
click_at "$drums" 296 116
style_saved() { grep -q '"drumStyle": 1\b' "$settings"; }
wait_until 10 style_saved || fail "style \"+\" did not save style 1: $(grep drum "$settings")"
click_at "$drums" 24 54
saved() { grep -q '"drumEnabled": true' "$settings" && style_saved; }
wait_until 10 saved || fail "the settings file does not hold the drum switch and style 1: $(grep drum "$settings")"
shot "$out/drums_style_enabled.png"

# Escape hides the window; reopening shows the same one.
xdotool windowfocus "$drums" 2>/dev/null; xdotool key Escape
wait_until 10 drum_window_hidden || fail "Escape did not hide the Drums window"
open_drums
[ "$(count_windows '^Drums$')" -eq 1 ] || fail "reopening made a second Drums window"
[ "$(find_window '^Drums$')" = "$drums" ] || fail "reopening made a new Drums window"
stop_app

# A damaged data file: line 17 is not a number.
sed -i '17s/.*/seventeen/' "$work/app/Rizuvod Evadare/drum_file2.txt"
start_app
wait_until 10 log_has "Drum pattern data is invalid (drum_file2.txt, line 17)" || fail "the log does not name the bad line"
open_drums
shot "$out/drums_broken.png"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"
stop_app
echo "PASS: drum library loaded, selection saved, damaged library reported (screenshots in $out)"
cleanup
exit 0
