#!/usr/bin/env bash
# The real app under Xvfb with a window manager that frames its windows (openbox): the Master window
# opens at its own size where it asks to be, is moved, then is closed with its frame's close button and
# opened again with "Master" ten times; each time it comes back at its own size where it was left (not
# lower by its title bar, not where the window manager would have put it). The window manager is slowed
# from the first opening on (stopped for 20 ms in every 25), as on a busy machine: a native window is
# then framed while the app goes on reading and writing it, and anything the app reads mid-framing or
# any size hint that loses the place shows. The Master window is then shrunk from outside as far as it
# goes: it keeps its minimum size, and comes back at it.
# Then the hosted plug-in's own window (the test plug-in KvTestEditor, restored into strip 1's rack at
# the start) is opened first after a start, again under the slowed openbox, three times (set
# KORVALUNE_PLUGIN_WINDOW_STARTS to measure more): each first opening must be framed at its own size
# where it asks to be, centred on the screen. Last, after a start without slowing: the plug-in's window
# is closed and reopened five times, each time 5 s later (longer than JUCE keeps a quiet window's
# backing image), and must come back where it was and always on top (a click into the Mixer leaves it
# above), keep its size when shrunk from outside, and a Mixer left quiet meanwhile, then hovered, keeps
# its minimum size. The places go to positions.txt. Photographs each opening.
# usage: window_manager.sh <app-binary> <scanner-binary> <test-plugin-build-folder> <output-folder>
set -uo pipefail
app="$1"
scanner="$2"
plugins="$3"
out="$4"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test window_manager 512

rack_holds_test_editor "$scanner" "$plugins"
start_openbox

# The Master window's content size (MasterContent): with the native title bar the window is that size.
master_w=720
master_h=820
screen_w=1024
screen_h=900

slower=""
# slow_window_manager: stops openbox for 20 ms in every 25 until unslow_window_manager.
slow_window_manager() {
  ( trap 'kill -CONT '"$wm"' 2>/dev/null; exit 0' TERM
    # Waits without a process of its own (a read that times out on a pipe nobody writes to), so the
    # intervals are what they say even on a busy machine.
    exec {never}<> <(:)
    while kill -0 "$wm" 2>/dev/null; do
      kill -STOP "$wm"; read -r -t 0.02 -u "$never"
      kill -CONT "$wm"; read -r -t 0.005 -u "$never"
    done ) &
  slower=$!
  pids+=($slower)
}
unslow_window_manager() {
  [ -n "$slower" ] && { kill "$slower" 2>/dev/null; wait "$slower" 2>/dev/null; }
  slower=""
  kill -CONT "$wm" 2>/dev/null
}
# A stopped openbox ends only with SIGKILL: let it run before the test's processes are asked to end.
fail() {
  unslow_window_manager
  echo "FAIL: $*"; shot "$out/failure.png"; cleanup; exit 1
}

start_app
slow_window_manager

# Only mapped windows: a hidden window gives its native window up, so each opening makes a new one.
master_window() { xdotool search --onlyvisible --name '^Master$' 2>/dev/null | head -n 1; }
master_shown() { [ -n "$(master_window)" ]; }
master_gone() { ! master_shown; }
# client_geometry WINDOW: "x y width height" of the window's content on the screen.
client_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}
# frame_extents WINDOW: "left right top bottom" of the frame the window manager put round it.
frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ','
}
framed() { [ -n "$(frame_extents "$1")" ] && [ "$(frame_extents "$1" | awk '{ print $3 }')" -gt 0 ]; }
at() { [ "$(client_geometry "$master")" = "$1" ]; }

# "Master": the third button of the first row under the transport.
open_master() { click_at "$main" 219 324; sleep 0.5; master_shown; }
# opened WHAT EXPECTED: after an opening, the window framed and settled at EXPECTED ("x y width height").
opened() {
  master="$(master_window)"
  wait_until 10 framed "$master" || fail "$1: openbox put no frame round the Master window"
  # The window manager may still be placing it: give it time to settle where it belongs.
  wait_until 5 at "$2"
  local now
  now="$(client_geometry "$master")"
  echo "$1: $now" >>"$out/positions.txt"
  shot "$out/wm_master_$1.png"
  [ "$now" = "$2" ] || fail "$1: the Master window is at $now (x y width height), not $2"
}

wait_until 10 open_master || fail "the Master window did not open"
master="$(master_window)"
wait_until 10 framed "$master" || fail "openbox put no frame round the Master window"
read -r left right top bottom <<<"$(frame_extents "$master")"
echo "frame extents: left $left right $right top $top bottom $bottom" >"$out/positions.txt"
# The first opening: centred on the screen, the frame where the window asked to be.
opened first "$(( (screen_w - master_w) / 2 + left )) $(( (screen_h - master_h) / 2 + top )) $master_w $master_h"

# Where the player leaves it: its frame moved to 60,10, where the whole frame is on the screen (a window
# manager that keeps windows on screen would otherwise move it itself).
frame_x=60
frame_y=10
[ $(( frame_x + left + master_w + right )) -le "$screen_w" ] && [ $(( frame_y + top + master_h + bottom )) -le "$screen_h" ] \
  || fail "the Master window's frame does not fit the screen at $frame_x,$frame_y"
left_at="$(( frame_x + left )) $(( frame_y + top )) $master_w $master_h"
xdotool windowmove "$master" "$frame_x" "$frame_y"
wait_until 10 at "$left_at" || fail "the Master window is at $(client_geometry "$master") after the move, not $left_at"
echo "left at: $left_at" >>"$out/positions.txt"
shot "$out/wm_master_moved.png"

for round in $(seq 1 10); do
  # The close button at the right end of the title bar.
  read -r x y width _ <<<"$(client_geometry "$master")"
  xdotool mousemove $(( x + width - 10 )) $(( y - top / 2 - 1 )) click 1
  wait_until 10 master_gone || fail "round $round: the frame's close button did not close the Master window"
  wait_until 10 open_master || fail "round $round: the Master window did not open again"
  opened "round$round" "$left_at"
done

# Shrunk from outside as far as it goes (as a drag of the frame's corner would): the window manager keeps
# it at its minimum size, with room for its title bar's buttons, and it comes back at that size.
xdotool windowsize "$master" 1 1
shrunk() { read -r _ _ w h <<<"$(client_geometry "$master")"; [ "$w" -lt "$master_w" ] && [ "$h" -lt "$master_h" ]; }
wait_until 10 shrunk || fail "the Master window was not shrunk at all: $(client_geometry "$master")"
sleep 0.5
read -r x y min_w min_h <<<"$(client_geometry "$master")"
echo "shrunk to: $min_w x $min_h" >>"$out/positions.txt"
shot "$out/wm_master_shrunk.png"
[ "$min_w" -ge 300 ] && [ "$min_h" -ge 200 ] || fail "the Master window was shrunk to $min_w x $min_h"
xdotool mousemove $(( x + min_w - 10 )) $(( y - top / 2 - 1 )) click 1
wait_until 10 master_gone || fail "the shrunk Master window's close button did not close it"
wait_until 10 open_master || fail "the shrunk Master window did not open again"
master="$(master_window)"
wait_until 10 framed "$master" || fail "openbox put no frame round the shrunk Master window"
wait_until 5 at "$x $y $min_w $min_h"
[ "$(client_geometry "$master")" = "$x $y $min_w $min_h" ] \
  || fail "the shrunk Master window came back at $(client_geometry "$master"), not $x $y $min_w $min_h"
unslow_window_manager
kill -0 "$app_pid" 2>/dev/null || fail "the app died"
quit_app

# ---- the hosted plug-in's window, first opened after a start -------------------------------------
host_log="$HOME/.config/korvalune_host.log"
plugin_w=320 # KvTestEditor's editor
plugin_h=120
plugin_window() { xdotool search --onlyvisible --name '^KvTestEditor$' 2>/dev/null | head -n 1; }
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown_named() { [ -n "$(window_named "$1")" ]; }
restored() { grep -q 'RackLoad slot=0 done' "$host_log" 2>/dev/null; }
plugin_at() { [ "$(client_geometry "$plugin")" = "$1" ]; }
starts="${KORVALUNE_PLUGIN_WINDOW_STARTS:-3}"
misplaced=0
for start in $(seq 1 "$starts"); do
  : >"$host_log"
  start_app
  slow_window_manager
  wait_until 20 restored || fail "start $start: the rack was not restored (host log: $(tail -n 3 "$host_log" | tr '\n' '|'))"
  # "Mixer": the second button of the first row under the transport; strip 1's "Plugins" under its name;
  # slot 1's "Open" in the rack window.
  click_at "$main" 138 324
  wait_until 10 shown_named '^Mixer$' || fail "start $start: \"Mixer\" showed no Mixer window"
  click_at "$(window_named '^Mixer$')" 118 86
  wait_until 10 shown_named '^Plugins$' || fail "start $start: \"Plugins\" showed no rack window"
  click_at "$(window_named '^Plugins$')" 252 42
  wait_until 10 shown_named '^KvTestEditor$' || fail "start $start: \"Open\" showed no plug-in window"
  plugin="$(plugin_window)"
  wait_until 10 framed "$plugin" || fail "start $start: openbox put no frame round the plug-in's window"
  read -r p_left _ p_top _ <<<"$(frame_extents "$plugin")"
  want="$(( (screen_w - plugin_w) / 2 + p_left )) $(( (screen_h - plugin_h) / 2 + p_top )) $plugin_w $plugin_h"
  wait_until 5 plugin_at "$want"
  now="$(client_geometry "$plugin")"
  echo "plug-in window, start $start: $now" >>"$out/positions.txt"
  shot "$out/wm_plugin_start$start.png"
  if [ "$now" != "$want" ]; then
    misplaced=$(( misplaced + 1 ))
    echo "start $start: the plug-in's window opened at $now (x y width height), not $want"
  fi
  unslow_window_manager
  kill -0 "$app_pid" 2>/dev/null || fail "start $start: the app died"
  quit_app
done
echo "plug-in window first openings misplaced: $misplaced of $starts" | tee -a "$out/positions.txt"
[ "$misplaced" -eq 0 ] || fail "the plug-in's window opened away from its place at $misplaced of $starts first openings"

# ---- windows left quiet for longer than JUCE keeps a window's backing image (3 s) --------------------
# The first paint after that makes a new image and writes the window's place and size hints anew: a
# window reopened then must still come back where it was left, above the others, and a quiet window
# must keep its minimum size. The plug-in's window keeps its native window while hidden (its view lives
# in it), so it is the one that showed it: reopened five times, 5 s after each closing.
# stay_quiet SECONDS: nothing touches the app's windows for that long; this wait is the condition tested.
stay_quiet() { sleep "$1"; }
# stacked_above UPPER LOWER: the window manager stacks UPPER's frame above LOWER's.
stacked_above() {
  local stack upper_at lower_at
  stack="$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr -d ' ' | tr ',' '\n')"
  upper_at="$(grep -n -i "^0x0*$(printf '%x' "$1")$" <<<"$stack" | cut -d: -f1)"
  lower_at="$(grep -n -i "^0x0*$(printf '%x' "$2")$" <<<"$stack" | cut -d: -f1)"
  [ -n "$upper_at" ] && [ -n "$lower_at" ] && [ "$upper_at" -gt "$lower_at" ]
}
above_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_ABOVE'; }
: >"$host_log"
start_app
wait_until 20 restored || fail "quiet windows: the rack was not restored"
click_at "$main" 138 324
wait_until 10 shown_named '^Mixer$' || fail "quiet windows: \"Mixer\" showed no Mixer window"
mixer="$(window_named '^Mixer$')"
click_at "$mixer" 118 86
wait_until 10 shown_named '^Plugins$' || fail "quiet windows: \"Plugins\" showed no rack window"
rack="$(window_named '^Plugins$')"
# The rack window (always on top) out of the way of the plug-in's title bar, above the screen's middle.
xdotool windowmove "$rack" 0 0
rack_moved() { read -r x y _ <<<"$(client_geometry "$rack")"; [ "$x" -lt 50 ] && [ "$y" -lt 50 ]; }
wait_until 10 rack_moved || fail "quiet windows: the rack window did not move out of the way"
click_at "$rack" 252 42
wait_until 10 shown_named '^KvTestEditor$' || fail "quiet windows: \"Open\" showed no plug-in window"
plugin="$(plugin_window)"
wait_until 10 framed "$plugin" || fail "quiet windows: openbox put no frame round the plug-in's window"
read -r p_left _ p_top _ <<<"$(frame_extents "$plugin")"
want="$(( (screen_w - plugin_w) / 2 + p_left )) $(( (screen_h - plugin_h) / 2 + p_top )) $plugin_w $plugin_h"
wait_until 5 plugin_at "$want"
echo "plug-in window opened at: $(client_geometry "$plugin")" >>"$out/positions.txt"
lost=()
for reopen in $(seq 1 5); do
  read -r x y width _ <<<"$(client_geometry "$plugin")"
  xdotool mousemove $(( x + width - 10 )) $(( y - p_top / 2 - 1 )) click 1
  plugin_gone() { [ -z "$(plugin_window)" ]; }
  wait_until 10 plugin_gone || fail "reopen $reopen: the frame's close button did not close the plug-in's window"
  stay_quiet 5
  click_at "$rack" 252 42
  wait_until 10 shown_named '^KvTestEditor$' || fail "reopen $reopen: \"Open\" showed the plug-in's window no more"
  plugin="$(plugin_window)"
  wait_until 10 framed "$plugin" || fail "reopen $reopen: openbox put no frame round the plug-in's window"
  wait_until 5 plugin_at "$want"
  now="$(client_geometry "$plugin")"
  on_top=yes
  above_state "$plugin" || on_top=no
  echo "plug-in window, reopen $reopen after 5 s: $now, always on top: $on_top" >>"$out/positions.txt"
  shot "$out/wm_plugin_reopen$reopen.png"
  [ "$now" = "$want" ] || lost+=("reopen $reopen at $now, not $want")
  [ "$on_top" = yes ] || lost+=("reopen $reopen not always on top")
done
# A click into the Mixer raises the Mixer; the plug-in's window stays above it.
click_at "$mixer" 600 20
sleep 0.5
stacked_above "$plugin" "$mixer" || lost+=("the Mixer came above the plug-in's window after a click into it")
shot "$out/wm_plugin_above_mixer.png"
# The plug-in's window, reopened after its quiet time, keeps the size its editor has.
xdotool windowsize "$plugin" 1 1
sleep 0.5
read -r _ _ w h <<<"$(client_geometry "$plugin")"
echo "plug-in window shrunk from outside to: $w x $h" >>"$out/positions.txt"
[ "$w" -ge "$plugin_w" ] && [ "$h" -ge "$plugin_h" ] || lost+=("the reopened plug-in window was shrunk to $w x $h")
# The Mixer, quiet all this while, repaints when the pointer passes over its buttons, then is shrunk.
xdotool mousemove --window "$mixer" 60 26 mousemove --window "$mixer" 190 26
sleep 0.5
xdotool windowsize "$mixer" 1 1
sleep 0.5
read -r _ _ w h <<<"$(client_geometry "$mixer")"
echo "quiet Mixer shrunk from outside to: $w x $h" >>"$out/positions.txt"
shot "$out/wm_mixer_shrunk_after_quiet.png"
[ "$w" -ge 360 ] && [ "$h" -ge 300 ] || lost+=("the quiet Mixer window was shrunk to $w x $h")
kill -0 "$app_pid" 2>/dev/null || fail "quiet windows: the app died"
quit_app
[ "${#lost[@]}" -eq 0 ] || fail "after quiet times: $(printf '%s; ' "${lost[@]}")"

echo "PASS: the Master window opened at its size and came back where it was left ten times, kept its minimum size, and the plug-in's window opened in its place after $starts starts, all under a slowed openbox; reopened five times 5 s after closing, the plug-in's window came back in its place and on top, and it and a quiet Mixer kept their minimum sizes (screenshots in $out)"
cleanup
exit 0
