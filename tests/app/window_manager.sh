#!/usr/bin/env bash
# The real app under Xvfb with a window manager that frames its windows (openbox): the Master window is
# moved, then closed with its frame's close button and opened again with "Master" five times; each time
# it comes back where it was left, not lower by its title bar. Photographs each opening.
# usage: window_manager.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test window_manager 512

openbox --sm-disable >"$out/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 10 wm_running || fail "openbox did not start"

start_app

# Only mapped windows: a hidden window gives its native window up, so each opening makes a new one.
master_window() { xdotool search --onlyvisible --name '^Master$' 2>/dev/null | head -n 1; }
master_shown() { [ -n "$(master_window)" ]; }
master_gone() { ! master_shown; }
# client_origin WINDOW: "x y" of the window's content on the screen.
client_origin() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}
# frame_extents WINDOW: "left right top bottom" of the frame the window manager put round it.
frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ','
}
framed() { [ -n "$(frame_extents "$1")" ] && [ "$(frame_extents "$1" | awk '{ print $3 }')" -gt 0 ]; }

# "Master": the third button of the first row under the transport.
open_master() { click_at "$main" 219 324; sleep 0.5; master_shown; }
wait_until 10 open_master || fail "the Master window did not open"
master="$(master_window)"
wait_until 10 framed "$master" || fail "openbox put no frame round the Master window"
read -r left right top bottom <<<"$(frame_extents "$master")"
echo "frame extents: left $left right $right top $top bottom $bottom" >"$out/positions.txt"

# Where the player leaves it: its frame moved to 300,120.
xdotool windowmove "$master" 300 120
sleep 0.5
moved() { [ "$(client_origin "$master")" = "$1" ]; }
wait_until 5 moved "$(( 300 + left )) $(( 120 + top ))" \
  || fail "the Master window is at $(client_origin "$master") after the move, not $(( 300 + left )) $(( 120 + top ))"
left_at="$(client_origin "$master")"
echo "left at: $left_at" >>"$out/positions.txt"
shot "$out/wm_master_moved.png"

for round in 1 2 3 4 5; do
  # The close button at the right end of the title bar.
  read -r x y <<<"$(client_origin "$master")"
  width="$(xwininfo -id "$master" | awk '/Width:/ { print $2 }')"
  xdotool mousemove $(( x + width - 10 )) $(( y - top / 2 - 1 )) click 1
  wait_until 10 master_gone || fail "round $round: the frame's close button did not close the Master window"
  wait_until 10 open_master || fail "round $round: the Master window did not open again"
  master="$(master_window)"
  wait_until 10 framed "$master" || fail "round $round: openbox put no frame round the Master window"
  # The window manager may still be placing it: wait for it to settle where it was left.
  wait_until 5 moved "$left_at"
  at="$(client_origin "$master")"
  echo "round $round: $at" >>"$out/positions.txt"
  shot "$out/wm_master_round$round.png"
  [ "$at" = "$left_at" ] || fail "round $round: the Master window came back at $at, not where it was left ($left_at)"
done
kill -0 "$app_pid" 2>/dev/null || fail "the app died"

quit_app
echo "PASS: the Master window came back where it was left five times under openbox (screenshots in $out)"
cleanup
exit 0
