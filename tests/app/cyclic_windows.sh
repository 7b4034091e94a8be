#!/usr/bin/env bash
# The cyclic windows with two players, as new users would use them: the local session server, Xvfb, one
# JACK dummy server and two app instances with their own settings (the set-up of two_players.sh).
#  - player 1 clicks "Cyclic", chooses the second preset and opens "Player Order..."; player 2 opens both
#    windows too; each instance's windows are found by its process id and moved apart;
#  - player 1 selects the first row of the order and clicks "Down", then "+ Bar": the server's probe shows
#    player 1's session state with the swapped order and the new offset delivered to player 2, and no later
#    state from player 2 undoing it; player 2's "Player Order" rows carry the two colours in swapped order;
#  - player 1 starts a take; a few bars in, both Cyclic windows show the red recording bar in their lanes;
#  - both exit with 0 on SIGINT.
# Screenshots of every window it opens go to the output folder.
# usage: cyclic_windows.sh <app-binary> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/room_test.sh"
begin_room_script 540 "$@"
start_session_server "$here/session_server_probe.js" "$top/tools/session-server"
# Room for both main windows at the top, both Player Order windows beside them and both Cyclic windows
# (1200 x 720 each on this screen) side by side below.
start_screen 2560x1600
start_jack cyclic-windows

# ---- two players ------------------------------------------------------------------------------

# The visible window of player n with exactly this title, found by the player's process id.
window_of() { # <player> <title> [seconds]
  local w="" tries=$(( ${3:-10} * 10 ))
  for _ in $(seq 1 "$tries"); do
    w="$(xdotool search --all --onlyvisible --pid "${app_pids[$1]}" --name "^$2\$" 2>/dev/null | head -n 1)"
    [ -n "$w" ] && break
    kill -0 "${app_pids[$1]}" 2>/dev/null || fail "player $1 exited"
    sleep 0.1
  done
  echo "$w"
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
shot_root() { import -window root "$1" 2>/dev/null || fail "screenshot failed"; }

launch_player 1
w1="$(window_of 1 'Korvalune Studio' 30)"; [ -n "$w1" ] || fail "player 1: no window titled 'Korvalune Studio'"
launch_player 2
w2="$(window_of 2 'Korvalune Studio' 30)"; [ -n "$w2" ] || fail "player 2: no window titled 'Korvalune Studio'"
move_window "$w1" 0 0 "main window of player 1"
move_window "$w2" 380 0 "main window of player 2"

# ---- both join "test-session-a" ----------------------------------------------------------------
join_re='^\[session-server\] join test-session-a senderId=\(-\?[0-9]\+\)'
for _ in $(seq 1 150); do
  [ "$(sed -n "s/$join_re.*/\1/p" "$server_log" | sort -u | grep -c .)" -ge 2 ] && break
  for n in 1 2; do kill -0 "${app_pids[$n]}" 2>/dev/null || fail "player $n died while connecting"; done
  sleep 0.2
done
[ "$(sed -n "s/$join_re.*/\1/p" "$server_log" | sort -u | grep -c .)" -ge 2 ] || fail "the two players did not both join test-session-a"
# Each player's socket, known by the client id in its settings file.
socket_of() {
  local client=""
  for _ in $(seq 1 25); do
    client="$(grep -o '"clientId": *"[^"]*"' "$work/player$1/bin/client_identity.json" 2>/dev/null | sed 's/.*"\([^"]*\)"$/\1/')"
    [ -n "$client" ] && break
    sleep 0.2
  done
  [ -n "$client" ] || fail "player $1 wrote no client id"
  sed -n "s/^probe: in \([^ ]*\) join \[{.*\"clientId\":\"$client\".*/\1/p" "$server_log" | head -n 1
}
s1="$(socket_of 1)"; s2="$(socket_of 2)"
[ -n "$s1" ] && [ -n "$s2" ] || fail "no joins of both players' client ids in $server_log"
# Both see each other before any window opens: the last peer list each was sent names two players.
for s in "$s1" "$s2"; do
  ok=""
  for _ in $(seq 1 50); do
    [ "$(grep "^probe: out $s peer_list " "$server_log" | tail -n 1 | grep -o '"senderId"' | wc -l)" -eq 2 ] && { ok=1; break; }
    sleep 0.2
  done
  [ -n "$ok" ] || fail "socket $s was not sent a peer list of two players"
done
note "both players in test-session-a (sockets $s1 and $s2)"

# The cyclic part of the session states a socket sent ("in") or was sent ("out"), one JSON line each:
# {"order":[...],"offsets":[...],"ids":[...],"colours":[...],"preset":"...","bars":n}
states() { # <in|out> <socket>
  grep "^probe: $1 $2 control_chunk " "$server_log" | sed "s/^probe: $1 $2 control_chunk //" |
    node -e '
      const lines = require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean);
      for (const l of lines) {
        let a; try { a = JSON.parse(l); } catch (e) { continue; }
        const m = a.find((x) => x && typeof x === "object");
        if (!m || m.type !== "settings") continue;
        console.log(JSON.stringify({ order: m.cyclicOrder || [], offsets: m.cyclicOffsets || [],
          ids: m.cyclicColourIds || [], colours: m.cyclicColourValues || [], preset: m.cyclicPresetId || "",
          bars: m.recordBars }));
      }'
}
field() { node -e 'const s = JSON.parse(process.argv[1]); const v = s[process.argv[2]];
  console.log(Array.isArray(v) ? v.join(",") : v)' -- "$1" "$2"; }

# ---- where things are -------------------------------------------------------------------------
# The editor (360 x 780) sits at the bottom of its window; "Cyclic" is the third of the window buttons'
# second row (four columns of 75 from x 20 with 6 px gaps, y 316..340).
editor_origin() { content_origin "$1" 360 780; }
cyclic_x=$(( 20 + 2 * 81 + 37 )); cyclic_y=$(( 316 + 12 ))
# Cyclic window content (1200 x 720 on this screen): 12 px margin, title 24, gap 6, then the control row
# (24 high): "Preset" 50, preset box 210, 8, "Chunk size" 80, chunk box 100, 8, "Player Order..." 130.
cw=1200; ch=720
row_y=$(( 12 + 24 + 6 + 12 ))
preset_x=$(( 12 + 50 + 105 ))
order_button_x=$(( 12 + 50 + 210 + 8 + 80 + 100 + 8 + 65 ))
# Player Order content fills its 460 x 380 window: 10 px margin, title 22, gap 6, buttons (24 high):
# "Up" 60, 6, "Down" 60, 10, "- Bar" 70, 6, "+ Bar" 70; gap 8, then list rows 24 high.
ow=460; oh=380
buttons_y=$(( 10 + 22 + 6 + 12 ))
down_x=$(( 10 + 60 + 6 + 30 ))
plus_x=$(( 10 + 60 + 6 + 60 + 10 + 70 + 6 + 35 ))
list_y=$(( 10 + 22 + 6 + 24 + 8 ))

open_cyclic() { # <player> <x> <y>: clicks "Cyclic" and places the window
  local n="$1" ex ey w
  read -r ex ey <<<"$(editor_origin "$(eval echo "\$w$n")")"
  click "$(( ex + cyclic_x ))" "$(( ey + cyclic_y ))"
  w="$(window_of "$n" 'Cyclic Mode')"
  [ -n "$w" ] || fail "the Cyclic button of player $n opened no window titled 'Cyclic Mode'"
  move_window "$w" "$2" "$3" "Cyclic window of player $n"
  eval "cyc$n=$w"
}
open_order() { # <player> <x> <y>: clicks "Player Order..." and places the window
  local n="$1" cx cy w
  read -r cx cy <<<"$(content_origin "$(eval echo "\$cyc$n")" $cw $ch)"
  click "$(( cx + order_button_x ))" "$(( cy + row_y ))"
  w="$(window_of "$n" 'Player Order')"
  [ -n "$w" ] || fail "\"Player Order...\" of player $n opened no window titled 'Player Order'"
  move_window "$w" "$2" "$3" "Player Order window of player $n"
  eval "ord$n=$w"
}

# ---- player 1: "Cyclic", the second preset, "Player Order..." --------------------------------------
open_cyclic 1 0 820
read -r cx cy <<<"$(content_origin "$cyc1" $cw $ch)"
second_preset="$(node -e 'const d = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const p = d.presets[1]; console.log(p.id, Math.min(512, Math.max(1, p.totalBars > 0 ? p.totalBars : p.bars)))' \
  "$top/resources/cyclic_presets_barlines.json")"
read -r preset_id preset_bars <<<"$second_preset"
click "$(( cx + preset_x ))" "$(( cy + row_y ))"
wait_for_menu "player 1's preset box"
shot_root "$work/preset_menu.png"
cp "$work/preset_menu.png" "$out/screen_preset_menu.png"
convert "$work/preset_menu.png" -crop "400x260+$(( cx ))+$(( cy ))" +repage "$out/player1_preset_menu.png"
# The menu opens below the box (items about 22 high inside a 2 px border); the pointer rests on the
# second item before the click, so the menu has highlighted it. The button is held as a hand holds it.
# On a busy machine (tests side by side) the menu can still miss a click: a click that chose nothing is
# made again, on the menu if it is still open, else on the box first (three tries).
chosen=""
for _ in 1 2 3; do
  if [ -z "$(menu_window)" ]; then
    click "$(( cx + preset_x ))" "$(( cy + row_y ))"
    wait_for_menu "player 1's preset box"
  fi
  xdotool mousemove "$(( cx + preset_x ))" "$(( cy + 12 + 24 + 6 + 24 + 2 + 22 + 11 ))"
  sleep 0.5
  xdotool mousedown 1; sleep 0.15; xdotool mouseup 1; sleep 0.4
  for _ in $(seq 1 25); do
    chosen="$(states in "$s1" | grep "\"preset\":\"$preset_id\"" | tail -n 1)"
    [ -n "$chosen" ] && break 2
    sleep 0.2
  done
done
[ -n "$chosen" ] || fail "player 1's choice of the second preset ($preset_id) sent no session state with it (see $out/player1_preset_menu.png)"
[ "$(field "$chosen" bars)" = "$preset_bars" ] || fail "the preset's length ($preset_bars bars) did not go to the room: $chosen"
note "player 1 chose $preset_id: the room's cycle is $preset_bars bars"
open_order 1 800 0

# ---- player 2 opens both windows too ----------------------------------------------------------
# The order player 1 set reaches player 2 first: its window keeps it.
for _ in $(seq 1 50); do
  [ "$(states out "$s2" | tail -n 1 | node -e 'const s = JSON.parse(require("fs").readFileSync(0, "utf8") || "{}");
    console.log((s.order || []).length)')" = 2 ] && break
  sleep 0.2
done
open_cyclic 2 1240 820
open_order 2 1300 0
sleep 1
import -window "$ord1" "$out/player1_order_before.png" 2>/dev/null
import -window "$ord2" "$out/player2_order_before.png" 2>/dev/null

before="$(states in "$s1" | tail -n 1)"
order_before="$(field "$before" order)"; offsets_before="$(field "$before" offsets)"
IFS=, read -r a b <<<"$order_before"; IFS=, read -r f0 f1 <<<"$offsets_before"
[ -n "$b" ] && [ -n "$f1" ] || fail "player 1's last session state has no order of two players: $before"
note "order before: $order_before, offsets $offsets_before"

# ---- player 1: first row, "Down", then "+ Bar" ---------------------------------------------------
sent2_before="$(states in "$s2" | wc -l)"
read -r ox oy <<<"$(content_origin "$ord1" $ow $oh)"
click "$(( ox + 120 ))" "$(( oy + list_y + 12 ))"
click "$(( ox + down_x ))" "$(( oy + buttons_y ))"
click "$(( ox + plus_x ))" "$(( oy + buttons_y ))"
expected_order="$b,$a"
expected_offsets="$f0,$(( (f1 + 1) % preset_bars ))"
delivered=""
for _ in $(seq 1 50); do
  delivered="$(states out "$s2" | node -e '
    const want = process.argv[1], offs = process.argv[2];
    for (const l of require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean)) {
      const s = JSON.parse(l);
      if (s.order.join(",") === want && s.offsets.join(",") === offs) { console.log("yes"); break; }
    }' -- "$expected_order" "$expected_offsets")"
  [ "$delivered" = yes ] && break
  sleep 0.2
done
states in "$s1" >"$out/player1_states.jsonl"; states in "$s2" >"$out/player2_states.jsonl"
[ "$delivered" = yes ] || fail "player 2 was not sent player 1's state with order $expected_order and offsets $expected_offsets (see $out/player1_states.jsonl)"
sleep 2 # time for an answer from player 2, if one came
# Nothing player 2 sent since the clicks undoes it.
undone="$(states in "$s2" | tail -n +$(( sent2_before + 1 )) | node -e '
  for (const l of require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean)) {
    const s = JSON.parse(l);
    if (s.order.length && (s.order.join(",") !== process.argv[1] || s.offsets.join(",") !== process.argv[2])) console.log(l);
  }' -- "$expected_order" "$expected_offsets" | head -n 1)"
[ -z "$undone" ] || fail "player 2 sent a session state that undoes the change: $undone"
note "player 1's swapped order ($expected_order) and offsets ($expected_offsets) reached player 2 and stayed"

# Player 2's rows carry the two colours in the swapped order: the circles (10 across at x 6 of each row).
sleep 1
import -window "$ord2" "$out/player2_order_after.png" 2>/dev/null || fail "no screenshot of player 2's Player Order window"
import -window "$ord1" "$out/player1_order_after.png" 2>/dev/null
last1="$(states in "$s1" | tail -n 1)"
colour_of() { # <state> <sender id>: the colour as RRGGBB
  node -e 'const s = JSON.parse(process.argv[1]); const i = s.ids.indexOf(Number(process.argv[2]));
    if (i < 0) process.exit(1); console.log(((s.colours[i] >>> 0) & 0xffffff).toString(16).padStart(6, "0"))' -- "$1" "$2"
}
pixel() { # <png> <x> <y>: RRGGBB
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}
near() { # two RRGGBB colours within 40 per channel
  node -e 'const a = parseInt(process.argv[1], 16), b = parseInt(process.argv[2], 16);
    const d = [16, 8, 0].map((s) => Math.abs(((a >> s) & 255) - ((b >> s) & 255)));
    process.exit(Math.max(...d) <= 40 ? 0 : 1)' -- "$1" "$2"
}
row=0
for id in $b $a; do
  want="$(colour_of "$last1" "$id")" || fail "player 1's state has no colour for $id: $last1"
  got="$(pixel "$out/player2_order_after.png" $(( 10 + 11 )) $(( list_y + row * 24 + 12 )))"
  near "$want" "$got" || fail "row $row of player 2's Player Order shows colour $got, not $want of sender $id"
  row=$(( row + 1 ))
done
note "player 2's Player Order rows show the colours in the swapped order"

# ---- a take: both Cyclic windows show the lanes, the red recording bar and the play heads -----
read -r ex ey <<<"$(editor_origin "$w1")"
button_w=$(button_width "$top/resources/play_on.png")
transport_pad=$(( (320 - 2 * button_w - 12) / 2 )); [ "$transport_pad" -lt 0 ] && transport_pad=0
click "$(( ex + 20 + transport_pad + button_w + 12 + button_w / 2 ))" "$(( ey + 182 + 32 ))"
# A few bars in: player 1 has sent three chunks of its take.
for _ in $(seq 1 150); do
  [ "$(grep -c "^probe: in $s1 loop_chunk" "$server_log")" -ge 3 ] && break
  sleep 0.2
done
[ "$(grep -c "^probe: in $s1 loop_chunk" "$server_log")" -ge 3 ] || fail "player 1 sent no loop chunks after play was clicked"
red_pixels() { # <png>: pure red pixels of the recording bar (the lanes' own colours have more green)
  convert "$1" -fx '(r > 0.5 && g < 0.06 && b < 0.06) ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:
}
# The bar grows through each bar of the cycle, so a few frames within a bar are looked at.
for n in 1 2; do
  w="$(eval echo "\$cyc$n")"
  red=0
  for _ in $(seq 1 8); do
    import -window "$w" "$out/player${n}_cyclic_running.png" 2>/dev/null || fail "no screenshot of player $n's Cyclic window"
    red="$(red_pixels "$out/player${n}_cyclic_running.png")"
    [ "${red:-0}" -gt 100 ] && break
    sleep 0.2
  done
  note "player $n's Cyclic window: $red red pixels of the recording bars"
  [ "${red:-0}" -gt 100 ] || fail "player $n's Cyclic window shows no red recording bar (see $out/player${n}_cyclic_running.png)"
done
shot_root "$out/screen.png"

# ---- clean exit -------------------------------------------------------------------------------
quit_players 1 2
echo "PASS: both players' Cyclic and Player Order windows showed and shared the turn order (screenshots in $out)"
exit 0
