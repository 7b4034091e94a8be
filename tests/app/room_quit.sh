#!/usr/bin/env bash
# Quitting while room-service requests are in flight, 20 times over: the app, connected to a session
# server whose room service over TLS never finishes an answer, opens the Session window (a list
# request) and creates a room three times (three more), then is asked to quit while all four are held.
# Each time it must end with 0 and within 3 s: its room service stops its requests rather than leave
# them inside libcurl and OpenSSL while the program ends.
# usage: room_quit.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
source "$here/one_player.sh"
begin_one_player_test room_quit 256
runs=20
quit_limit_ms=3000

start_tls_session_server 0 "$here/slow_room_service.js" "$top/tools/session-server" \
  || fail "the session server did not start: $(cat "$server_log")"
service_log="$server_log"
port="$server_port"

requests() { grep -c '^request ' "$service_log"; }
# The colour of one pixel of the screen, as ImageMagick writes it.
pixel_at() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -n 1 | awk '{ print $3 }'; }
session_shown() { [ -n "$(find_window '^Session$')" ]; }
max_ms=0
for run in $(seq 1 "$runs"); do
  mkdir -p "$work/app"
  printf '{ "preferredServerUrl": "https://127.0.0.1:%s" }\n' "$port" >"$work/app/client_identity.json"
  start_app
  before="$(requests)"

  for _ in 1 2 3; do
    click_at "$main" 58 354 # "Session"
    wait_until 3 session_shown && break
  done
  session_shown || fail "run $run: the Session window did not open"
  swin="$(find_window '^Session$')"
  list_held() { [ "$(requests)" -ge $(( before + 1 )) ]; }
  wait_until 10 list_held || fail "run $run: the Session window asked for no room list"

  # The room-name box (72,118 140x24 in the 320x190 content), then "Create" (218,118 90x24) three times.
  read -r sx sy <<<"$(content_origin "$swin" 320 190)" || fail "run $run: no Session window geometry"
  # A focused box draws a wider outline: typing waits until its inner edge has changed colour.
  edge_before="$(pixel_at $(( sx + 73 )) $(( sy + 130 )))"
  box_focused() { [ "$(pixel_at $(( sx + 73 )) $(( sy + 130 )))" != "$edge_before" ]; }
  xdotool mousemove $(( sx + 140 )) $(( sy + 130 )) click 1
  wait_until 5 box_focused || fail "run $run: the room-name box did not take the focus (its edge stayed $edge_before)"
  xdotool type --delay 20 "held-$run"
  for _ in 1 2 3; do xdotool mousemove $(( sx + 260 )) $(( sy + 130 )) click 1; sleep 0.1; done
  all_held() { [ "$(requests)" -ge $(( before + 4 )) ]; }
  wait_until 10 all_held || fail "run $run: $(( $(requests) - before )) requests held, not 4"
  [ "$run" -eq 1 ] && shot "$out/session_requests_held.png"

  started=$(date +%s%N)
  kill -INT "$app_pid"
  wait_until 10 app_gone || fail "run $run: the app did not exit within 10 s"
  ended=$(date +%s%N)
  wait "$app_pid"; rc=$?
  ms=$(( (ended - started) / 1000000 ))
  [ "$rc" -eq 0 ] || fail "run $run: the app exited with $rc after $ms ms"
  [ "$ms" -le "$quit_limit_ms" ] || fail "run $run: the app took $ms ms to exit"
  [ "$ms" -gt "$max_ms" ] && max_ms=$ms
  echo "-- run $run: exit 0 after $ms ms"
done

echo "PASS: $runs quits with four room-service requests held, each exit 0, the slowest after $max_ms ms (screenshot in $out)"
cleanup
exit 0
