#!/usr/bin/env bash
# The real app under Xvfb with a window manager that frames its windows (openbox): the Master window
# opens at its own size where it asks to be, is moved, then is closed with its frame's close button and
# opened again with "Master" ten times; each time it comes back at its own size where it was left (not
# lower by its title bar, not where the window manager would have put it). The window manager is slowed
# from the first opening on (stopped for 20 ms in every 25), as on a busy machine: a native window is
# then framed while the app goes on reading and writing it, and anything the app reads mid-framing or
# any size hint that loses the place shows. Photographs each opening.
# usage: window_manager.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test window_manager 512

openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm=$!
pids+=($wm)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 10 wm_running || fail "openbox did not start"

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
unslow_window_manager
kill -0 "$app_pid" 2>/dev/null || fail "the app died"

quit_app
echo "PASS: the Master window opened at its size and came back where it was left ten times under a slowed openbox (screenshots in $out)"
cleanup
exit 0
