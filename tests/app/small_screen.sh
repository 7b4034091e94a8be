#!/usr/bin/env bash
# Every window of the real app on a small screen (Xvfb at the size given), framed by openbox: each opens
# with its frame's top on the screen and its frame inside the screen, at most the screen's size (never
# below its minimum); the main window and the other windows of fixed size (the session window, the
# plug-in's window around KvTestEditor's fixed editor) tell the window manager their size as both
# minimum and maximum and cannot be shrunk from outside. The Mixer, maximised and closed, opens again
# maximised and restores to the size it had before. Photographs each window.
# usage: small_screen.sh <app-binary> <scanner-binary> <test-plugin-build-folder> <WIDTHxHEIGHT> <output-folder>
set -uo pipefail
app="$1"
scanner="$2"
plugins="$3"
screen_size="$4"
out="$5"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test "small_screen_$screen_size" 512
rm -f "$out/windows.txt"
screen_w="${screen_size%x*}"
screen_h="${screen_size#*x}"

rack_holds_test_editor "$scanner" "$plugins"
start_openbox

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown_named() { [ -n "$(window_named "$1")" ]; }
gone_named() { ! shown_named "$1"; }
# client_geometry WINDOW: "x y width height" of the window's content on the screen.
client_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}
# frame_extents WINDOW: "left right top bottom" of the frame the window manager put round it (0s: none).
frame_extents() {
  local e
  e="$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')"
  echo "${e:-0 0 0 0}"
}
framed() { [ "$(frame_extents "$1" | awk '{ print $3 }')" -gt 0 ]; }
# size_limits WINDOW: "min_w min_h max_w max_h" from its size hints ("-" for what it does not give).
size_limits() {
  xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null | awk '
    /program specified minimum size:/ { min_w = $(NF - 2); min_h = $NF }
    /program specified maximum size:/ { max_w = $(NF - 2); max_h = $NF }
    END { print (min_w == "" ? "-" : min_w), (min_h == "" ? "-" : min_h), (max_w == "" ? "-" : max_w), (max_h == "" ? "-" : max_h) }'
}
problems=()

# on_screen NAME WINDOW: its frame inside the screen, its top edge on it whatever its size; a window
# larger than the screen is so only at its minimum.
on_screen() {
  local x y w h left right top bottom min_w min_h
  read -r x y w h <<<"$(client_geometry "$2")"
  read -r left right top bottom <<<"$(frame_extents "$2")"
  read -r min_w min_h _ _ <<<"$(size_limits "$2")"
  echo "$1: content $x $y $w $h, frame $left $right $top $bottom, minimum $min_w x $min_h" >>"$out/windows.txt"
  [ $(( y - top )) -ge 0 ] || problems+=("$1: its frame's top is at $(( y - top ))")
  [ $(( x - left )) -ge 0 ] || problems+=("$1: its frame's left edge is at $(( x - left ))")
  if [ $(( y + h + bottom )) -gt "$screen_h" ] && [ "$h" != "$min_h" ]; then
    problems+=("$1: its frame ends at $(( y + h + bottom )), below the screen, above its minimum height")
  fi
  if [ $(( x + w + right )) -gt "$screen_w" ] && [ "$w" != "$min_w" ]; then
    problems+=("$1: its frame ends at $(( x + w + right )), right of the screen, above its minimum width")
  fi
}
# fixed_size NAME WINDOW: minimum and maximum both its size; shrunk from outside it keeps it.
fixed_size() {
  local x y w h limits
  read -r x y w h <<<"$(client_geometry "$2")"
  wait_until 5 limits_are "$2" "$w $h $w $h"
  limits="$(size_limits "$2")"
  echo "$1: size limits $limits" >>"$out/windows.txt"
  [ "$limits" = "$w $h $w $h" ] || problems+=("$1 ($w x $h): size limits $limits")
  xdotool windowsize "$2" 1 1
  sleep 0.5
  if [ "$(client_geometry "$2")" != "$x $y $w $h" ]; then
    problems+=("$1: shrunk from outside to $(client_geometry "$2")")
    xdotool windowsize "$2" "$w" "$h" # back, for the rest of the test
    sleep 0.5
  fi
}
limits_are() { [ "$(size_limits "$1")" = "$2" ]; }
# close_with_escape TITLE WINDOW
close_with_escape() {
  xdotool windowactivate --sync "$2" 2>/dev/null || xdotool windowfocus "$2"
  sleep 0.3
  xdotool key Escape
  wait_until 10 gone_named "$1" || fail "Escape did not close the window titled '$1'"
}

start_app
# The wrapper names its window before it gives it its size.
main_sized() { [ "$(client_geometry "$main" | cut -d' ' -f4)" = 808 ]; }
wait_until 10 main_sized || fail "the main window is $(client_geometry "$main"), not 808 high"
fixed_size "main window" "$main"
on_screen "main window" "$main"
shot "$out/main.png"

# The editor's window buttons (under the main window's 26-pixel title bar): title pattern, x, y.
buttons=(
  "^Options$|57|324" "^Mixer$|138|324" "^Master$|219|324"
  "^Session$|57|354" "^Timing Debug$|138|354" "^Cyclic Mode$|219|354" "^Drums$|300|354"
)
for entry in "${buttons[@]}"; do
  IFS='|' read -r title bx by <<<"$entry"
  name="${title//[\^\$]/}"
  opened() { click_at "$main" "$bx" "$by"; sleep 0.5; shown_named "$title"; }
  wait_until 10 opened || fail "the button at $bx,$by showed no window titled '$name'"
  w="$(window_named "$title")"
  wait_until 10 framed "$w" || fail "openbox put no frame round the window titled '$name'"
  sleep 0.5
  on_screen "$name" "$w"
  shot "$out/${name// /_}.png"
  [ "$name" = Session ] && fixed_size "$name" "$w"
  close_with_escape "$title" "$w"
done

# The Mixer maximised (a double click on its title bar), closed, opened again: maximised, and it
# restores to the size it had.
click_at "$main" 138 324
wait_until 10 shown_named '^Mixer$' || fail "\"Mixer\" showed no Mixer window"
mixer="$(window_named '^Mixer$')"
wait_until 10 framed "$mixer" || fail "openbox put no frame round the Mixer"
read -r mx my mw mh <<<"$(client_geometry "$mixer")"
read -r _ _ m_top _ <<<"$(frame_extents "$mixer")"
maximised() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ\|_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT'; }
xdotool mousemove $(( mx + mw / 2 )) $(( my - m_top / 2 )) click --repeat 2 --delay 80 1
wait_until 10 maximised "$mixer" || fail "a double click on the Mixer's title bar did not maximise it"
sleep 0.5
shot "$out/mixer_maximised.png"
close_with_escape '^Mixer$' "$mixer"
click_at "$main" 138 324
wait_until 10 shown_named '^Mixer$' || fail "\"Mixer\" showed the maximised Mixer no more"
mixer="$(window_named '^Mixer$')"
wait_until 10 framed "$mixer" || fail "openbox put no frame round the reopened Mixer"
if wait_until 10 maximised "$mixer"; then
  sleep 0.5
  shot "$out/mixer_reopened_maximised.png"
  read -r x y _ _ <<<"$(client_geometry "$mixer")"
  read -r _ _ m_top _ <<<"$(frame_extents "$mixer")"
  xdotool mousemove $(( x + 100 )) $(( y - m_top / 2 )) click --repeat 2 --delay 80 1
  restored_size() { ! maximised "$mixer" && [ "$(client_geometry "$mixer" | cut -d' ' -f3-)" = "$mw $mh" ]; }
  wait_until 10 restored_size || problems+=("the reopened Mixer restored to $(client_geometry "$mixer"), not $mw x $mh")
  echo "Mixer: maximised from $mx $my $mw $mh, reopened maximised, restored to $(client_geometry "$mixer")" >>"$out/windows.txt"
  shot "$out/mixer_restored.png"
else
  problems+=("the Mixer closed while maximised came back not maximised: $(client_geometry "$mixer")")
fi

# The plug-in's window: Mixer, strip 1's "Plugins", slot 1's "Open".
restored() { grep -q 'RackLoad slot=0 done' "$HOME/.config/korvalune_host.log" 2>/dev/null; }
wait_until 20 restored || fail "the rack was not restored"
click_at "$mixer" 118 86
wait_until 10 shown_named '^Plugins$' || fail "\"Plugins\" showed no rack window"
rack="$(window_named '^Plugins$')"
wait_until 10 framed "$rack" || fail "openbox put no frame round the rack window"
on_screen "Plugins" "$rack"
click_at "$rack" 252 42
wait_until 10 shown_named '^KvTestEditor$' || fail "\"Open\" showed no plug-in window"
plugin="$(window_named '^KvTestEditor$')"
wait_until 10 framed "$plugin" || fail "openbox put no frame round the plug-in's window"
sleep 0.5
on_screen "KvTestEditor" "$plugin"
fixed_size "KvTestEditor" "$plugin"
shot "$out/plugin_window.png"

kill -0 "$app_pid" 2>/dev/null || fail "the app died"
quit_app
[ "${#problems[@]}" -eq 0 ] || fail "on a $screen_size screen: $(printf '%s; ' "${problems[@]}")"
echo "PASS: on a $screen_size screen every window opened inside it, its frame's top on it, fixed windows kept their size, and a maximised Mixer came back maximised and restored (screenshots in $out)"
cleanup
exit 0
