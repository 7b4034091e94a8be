#!/usr/bin/env bash
# Two players on one machine, as new users would start them: the local session server, Xvfb, one
# JACK dummy server and two app instances with their own settings. Checks that
#  - both connect by themselves to ws://localhost:3000 and join "test-session-a" (the server's log of
#    joins and peer lists: two sender ids, two client ids; the room service lists the room);
#  - a click on play in the first window sends "start" to the room and the server hands it to both
#    (a probe beside the server logs every event in and out per socket);
#  - both then run, in time: in screenshots of both windows the counters light up and the lit beat
#    light moves on, the same one in both windows;
#  - the "Session" button opens the Session window and its room box pops up the room list;
#  - the "Debug" button opens "Timing Debug": each tab is captured, the "Net" tab shows the network log
#    and the "Chunks" tab rows once a loop has travelled; Escape hides it;
#  - the "Mixer" button opens "Mixer" with a column per strip; "Add Track" adds a fourth column and a
#    fourth entry of "mixerStrips" in the settings file; Escape hides it;
#  - both exit with 0 on SIGINT.
# Screenshots of both windows (idle and running), of the Session window and of its room list, the
# server's log and the players' logs go to the output folder; a crash leaves a backtrace there.
# usage: two_players.sh <app-binary> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/room_test.sh"
begin_room_script 540 "$@"
start_session_server "$here/session_server_probe.js" "$top/tools/session-server"
# Room for both main windows side by side and the session window beside them.
start_screen 1280x900
start_jack two-players

# ---- two players ------------------------------------------------------------------------------
wins=()
start_player() {
  local n="$1" win=""
  launch_player "$n"
  wait_for_main_window 150 "${app_pids[$n]}" "player $n: " "${wins[1]:-}"
  wins[$n]=$win
}
start_player 1
start_player 2
# Side by side, so neither hides the other in a screenshot.
move_window "${wins[1]}" 0 0 "window of player 1"
move_window "${wins[2]}" 400 0 "window of player 2"

# ---- both connect by themselves and join "test-session-a" -------------------------------------
# A new user's app tries the public server first and switches to the local one after 5 s.
join_re='^\[session-server\] join test-session-a senderId=\(-\?[0-9]\+\)'
sender_ids=""
for _ in $(seq 1 150); do
  sender_ids="$(sed -n "s/$join_re.*/\1/p" "$server_log" | sort -u)"
  [ "$(printf '%s\n' "$sender_ids" | grep -c .)" -ge 2 ] && break
  for n in 1 2; do kill -0 "${app_pids[$n]}" 2>/dev/null || fail "player $n died while connecting"; done
  sleep 0.2
done
[ "$(printf '%s\n' "$sender_ids" | grep -c .)" -ge 2 ] \
  || fail "two players with different sender ids did not join test-session-a (joined: $(echo $sender_ids)); see $server_log"
note "joined test-session-a: sender ids $(echo $sender_ids)"
# The socket of each joiner, in joining order.
mapfile -t join_sockets < <(sed -n 's/^probe: in \([^ ]*\) join \[{.*"room":"test-session-a".*/\1/p' "$server_log" | awk '!seen[$0]++')
[ "${#join_sockets[@]}" -eq 2 ] || fail "expected two sockets joining test-session-a, saw ${#join_sockets[@]}: ${join_sockets[*]}"
rooms="$(node -e '
  const req = require("http").get("http://127.0.0.1:3000/sessions", (res) => {
    let body = ""; res.on("data", (c) => { body += c; }); res.on("end", () => console.log(body)); });
  req.setTimeout(5000, () => req.destroy()); req.on("error", () => {});')"
echo "$rooms" >"$out/sessions.json"
echo "$rooms" | grep -q '"room":"test-session-a"' || fail "GET /sessions does not list test-session-a: $rooms"
# Both players see each other: the last peer list sent to each lists two members with their own client ids.
for s in "${join_sockets[@]}"; do
  ok=""
  for _ in $(seq 1 25); do
    last="$(grep "^probe: out $s peer_list " "$server_log" | tail -n 1)"
    [ "$(grep -o '"senderId"' <<<"$last" | wc -l)" -eq 2 ] && { ok=1; break; }
    sleep 0.2
  done
  [ -n "$ok" ] || fail "socket $s was not sent a peer list of two players (last: $last)"
done
client_ids="$(grep "^probe: out ${join_sockets[0]} peer_list " "$server_log" | tail -n 1 | grep -o '"clientId":"[^"]*"' | sort -u)"
[ "$(grep -c . <<<"$client_ids")" -eq 2 ] || fail "the two players do not have two different client ids: $(echo $client_ids)"
note "both players listed in the room, client ids: $(echo $client_ids)"

# ---- where things are on screen ---------------------------------------------------------------
# Mirrors computeEditorLayout (ui/EditorLayout.cpp) for the 360 x 780 editor: the transport row
# (y 182..246) with stop and play centred, the window buttons' second row (y 316..340) in four columns
# of 75 from x 20, the counters at y 60..148 between x 90 and 270. The beat lights are centred on
# y 163 (computeBeatLights, ui/SevenSegment.cpp); their number follows the room's beats per bar, so
# they are found on the screen.
editor_w=360; editor_h=780
button_w=$(button_width "$top/resources/play_on.png")
transport_pad=$(( (320 - 2 * button_w - 12) / 2 )); [ "$transport_pad" -lt 0 ] && transport_pad=0
play_x=$(( 20 + transport_pad + button_w + 12 + button_w / 2 )); play_y=$(( 182 + 32 ))
session_x=$(( 20 + 75 / 2 )); session_y=$(( 316 + 12 ))
lights_y=163
counter_box="170x80+95+64" # bar, dot and beat counters, inside their bounds

declare -A ex ey
locate_editor() { # the editor's top-left corner on the screen: bottom of the window, equal borders
  local n="$1" geo x y w h
  geo="$(xdotool getwindowgeometry --shell "${wins[$n]}")" || fail "player $n: no window geometry"
  x=$(sed -n 's/^X=//p' <<<"$geo"); y=$(sed -n 's/^Y=//p' <<<"$geo")
  w=$(sed -n 's/^WIDTH=//p' <<<"$geo"); h=$(sed -n 's/^HEIGHT=//p' <<<"$geo")
  [ "$w" -ge "$editor_w" ] && [ "$h" -ge "$editor_h" ] || fail "player $n: window ${w}x$h is smaller than the editor"
  local border=$(( (w - editor_w) / 2 ))
  ex[$n]=$(( x + border )); ey[$n]=$(( y + h - border - editor_h ))
  note "player $n: window ${w}x$h+$x+$y, editor at ${ex[$n]},${ey[$n]}"
}
locate_editor 1
locate_editor 2

shot_root() { import -window root "$1" 2>/dev/null || fail "screenshot failed"; }
means_at() { # <png> <player> <WxH+X+Y in editor coordinates>...: the mean brightness 0..1 of each box,
  # one a line, from a single read of the picture (a screenshot is decoded once, not once per box)
  local png="$1" n="$2" geo size x y args=()
  shift 2
  for geo in "$@"; do
    size="${geo%%+*}"; x="${geo#*+}"; y="${x#*+}"; x="${x%%+*}"
    args+=( '(' +clone -crop "${size}+$(( x + ex[$n] ))+$(( y + ey[$n] ))" +repage -format '%[fx:mean]\n' -write info: +delete ')' )
  done
  convert "$png" -colorspace Gray "${args[@]}" null:
}
crop_editor() { # <root png> <player> <out png>
  convert "$1" -crop "${editor_w}x${editor_h}+${ex[$2]}+${ey[$2]}" +repage "$3"
}
find_lights() { # <png> <player>: one sampling box (WxH+X+Y, editor coordinates) per beat light, left to right
  convert "$1" -crop "320x1+$(( ex[$2] + 20 ))+$(( ey[$2] + lights_y ))" +repage -colorspace Gray -depth 8 txt:- |
    awk -F'[,:() ]+' 'NR > 1 { v = $(NF - 1); on = (v > 60) }
      on && start < 0 { start = $1 }
      !on && start >= 0 { if ($1 - start >= 4) print start, $1; start = -1 }
      BEGIN { start = -1 }
      END { if (start >= 0 && 320 - start >= 4) print start, 320 }' |
    while read -r a b; do echo "$(( (b - a) / 2 ))x5+$(( 20 + a + (b - a) / 4 ))+$(( lights_y - 2 ))"; done
}
lit_of() { # the beat lights' mean brightness, one a line: the index of the one light brighter than the others, or -1
  awk 'BEGIN { best = -1; best_m = 0; second_m = 0 }
    { if ($1 > best_m) { second_m = best_m; best_m = $1; best = NR - 1 } else if ($1 > second_m) second_m = $1 }
    END { print (best_m - second_m > 0.15) ? best : -1 }'
}

shot_root "$work/idle.png"
declare -A idle_counters lights
for n in 1 2; do
  crop_editor "$work/idle.png" "$n" "$out/player${n}_idle.png"
  mapfile -t light_boxes < <(find_lights "$work/idle.png" "$n")
  [ "${#light_boxes[@]}" -ge 1 ] || fail "player $n: no beat lights at y $lights_y of the editor"
  lights[$n]="${light_boxes[*]}"
  # The editor's background at its top-left corner, each beat light, the counters.
  mapfile -t m < <(means_at "$work/idle.png" "$n" "4x4+2+2" "${light_boxes[@]}" "$counter_box")
  [ "${#m[@]}" -eq $(( ${#light_boxes[@]} + 2 )) ] || fail "player $n: could not measure the idle screenshot"
  # The editor is where the layout says: its background at the top-left corner.
  awk -v m="${m[0]}" 'BEGIN { exit !(m < 0.15) }' || fail "player $n: the editor's dark background is not where expected (mean ${m[0]})"
  [ "$(printf '%s\n' "${m[@]:1:${#light_boxes[@]}}" | lit_of)" = -1 ] || fail "player $n: a beat light is lit before play"
  idle_counters[$n]="${m[-1]}"
  note "player $n: ${#light_boxes[@]} beat lights, all dark"
done

# ---- play in the first window starts both -----------------------------------------------------
# The first player's socket, known by the client id in its settings file.
p1_client=""
for _ in $(seq 1 25); do
  p1_client="$(grep -o '"clientId": *"[^"]*"' "$work/player1/bin/client_identity.json" 2>/dev/null | sed 's/.*"\([^"]*\)"$/\1/')"
  [ -n "$p1_client" ] && break
  sleep 0.2
done
[ -n "$p1_client" ] || fail "player 1 wrote no client id to its settings file"
p1_socket="$(sed -n "s/^probe: in \([^ ]*\) join \[{.*\"clientId\":\"$p1_client\".*/\1/p" "$server_log" | head -n 1)"
[ -n "$p1_socket" ] || fail "no join from player 1's client id $p1_client"

xdotool mousemove "$(( ex[1] + play_x ))" "$(( ey[1] + play_y ))" click 1
note "clicked play of player 1 at $(( ex[1] + play_x )),$(( ey[1] + play_y ))"
# The room relays the first player's "start" to both players.
start_re='control_chunk \[{[^]]*"type":"start"'
for _ in $(seq 1 50); do
  [ "$(grep -c "^probe: out .* $start_re" "$server_log")" -ge 2 ] && break
  sleep 0.1
done
grep -q "^probe: in $p1_socket control_chunk \[\"test-session-a\",{[^]]*\"type\":\"start\"" "$server_log" \
  || fail "player 1 sent no start to the room after the click on play (see $server_log)"
for s in "${join_sockets[@]}"; do
  grep -q "^probe: out $s $start_re" "$server_log" || fail "the server handed no start to socket $s"
done
note "the server relayed player 1's start to both players"

# Both run: the counters light up in each window and the lit beat light moves on. Frames are taken
# first (beats are 500 ms apart at the default tempo; xwd dumps the screen without compressing it) and
# measured afterwards, all in one pass.
for i in $(seq -w 0 23); do
  xwd -root -silent >"$work/run_$i.xwd" || fail "screenshot failed"
  sleep 0.1
done
frames=("$work"/run_*.xwd)
frame_means() { # "<player> <box> <frame> <mean brightness>" for each player's beat lights and then its counters
  local n k geo size x y boxes args=()
  for n in 1 2; do
    read -r -a boxes <<<"${lights[$n]} $counter_box"
    k=0
    for geo in "${boxes[@]}"; do
      size="${geo%%+*}"; x="${geo#*+}"; y="${x#*+}"; x="${x%%+*}"
      args+=( '(' -clone 0--1 -crop "${size}+$(( x + ex[$n] ))+$(( y + ey[$n] ))" +repage
              -format "$n $k %p %[fx:mean]\n" -write info: -delete 0--1 ')' )
      k=$(( k + 1 ))
    done
  done
  convert "${frames[@]}" -colorspace Gray "${args[@]}" null:
}
read -r -a boxes1 <<<"${lights[1]}"; read -r -a boxes2 <<<"${lights[2]}"
# Per player and frame: the lit beat light (the one clearly brighter than the others, or -1) and
# whether the counters are brighter than when idle.
declare -A lit_at lit_seen counters_lit
measured=0
while read -r n f l c; do
  lit_at[$n,$f]="$l"
  [ "$l" != -1 ] && lit_seen[$n]="${lit_seen[$n]:-} $l"
  [ "$c" = 1 ] && counters_lit[$n]=1
  measured=$(( measured + 1 ))
done < <(frame_means | awk -v l1="${#boxes1[@]}" -v l2="${#boxes2[@]}" -v i1="${idle_counters[1]}" -v i2="${idle_counters[2]}" '
  { m[$1, $2, $3] = $4; if ($3 + 1 > frames) frames = $3 + 1 }
  END {
    lights[1] = l1; lights[2] = l2; idle[1] = i1; idle[2] = i2
    for (n = 1; n <= 2; n++)
      for (f = 0; f < frames; f++) {
        best = -1; best_m = 0; second_m = 0
        for (k = 0; k < lights[n]; k++) {
          v = m[n, k, f]
          if (v > best_m) { second_m = best_m; best_m = v; best = k } else if (v > second_m) second_m = v
        }
        print n, f, (best_m - second_m > 0.15) ? best : -1, (m[n, lights[n], f] > idle[n] + 0.02) ? 1 : 0
      }
  }')
[ "$measured" -eq $(( 2 * ${#frames[@]} )) ] || fail "could not measure the frames of both players ($measured of $(( 2 * ${#frames[@]} )))"
for n in 1 2; do
  distinct="$(tr ' ' '\n' <<<"${lit_seen[$n]:-}" | grep . | sort -u | wc -l)"
  note "player $n: lit beat light in each frame:${lit_seen[$n]:-}"
  [ "$distinct" -ge 2 ] || fail "player $n did not start: its beat lights did not run (lit:${lit_seen[$n]:-})"
  [ -n "${counters_lit[$n]:-}" ] || fail "player $n did not start: its bar and beat counters stayed dark"
done
# In time: both windows light the same beat in most frames (they differ only around a beat change).
both=0; same=0
for f in $(seq 0 $(( ${#frames[@]} - 1 ))); do
  [ "${lit_at[1,$f]}" = -1 ] || [ "${lit_at[2,$f]}" = -1 ] && continue
  both=$(( both + 1 ))
  [ "${lit_at[1,$f]}" = "${lit_at[2,$f]}" ] && same=$(( same + 1 ))
done
note "the same beat lit in both windows in $same of $both frames"
[ "$both" -ge 8 ] && [ $(( same * 10 )) -ge $(( both * 6 )) ] || fail "the two players do not run in time ($same of $both frames agree)"
shot_root "$work/running.png"
for n in 1 2; do crop_editor "$work/running.png" "$n" "$out/player${n}_running.png"; done
note "both players run in time"

# ---- the Session window with its room list ----------------------------------------------------
xdotool mousemove "$(( ex[1] + session_x ))" "$(( ey[1] + session_y ))" click 1
swin=""
for _ in $(seq 1 50); do
  swin="$(xdotool search --name '^Session$' 2>/dev/null | head -n 1)"
  [ -n "$swin" ] && break
  sleep 0.1
done
[ -n "$swin" ] || fail "the Session button of player 1 opened no window titled 'Session'"
move_window "$swin" 800 0 "Session window"
# The window asks the room service for the list (the test's own request had node's agent, or none).
asked=""
for _ in $(seq 1 50); do
  grep '^probe: http GET /sessions ' "$server_log" | grep -qv 'agent="\(node\)\?"' && { asked=1; break; }
  sleep 0.1
done
[ -n "$asked" ] || fail "the Session window did not ask the room service for the room list"
sleep 1 # the answer reaches the window
import -window "$swin" "$out/session_window.png" 2>/dev/null || fail "no screenshot of the Session window"
# Open the room box to show the list: the box is the second row of the window's content.
sgeo="$(xdotool getwindowgeometry --shell "$swin")"
sx=$(sed -n 's/^X=//p' <<<"$sgeo"); sy=$(sed -n 's/^Y=//p' <<<"$sgeo")
sw=$(sed -n 's/^WIDTH=//p' <<<"$sgeo"); sh=$(sed -n 's/^HEIGHT=//p' <<<"$sgeo")
xdotool mousemove "$(( sx + sw - 24 ))" "$(( sy + sh - 190 + 12 + 24 + 8 + 14 ))" click 1
# The list pops up over the row below the box.
below="296x28+$(( sx + sw - 320 + 12 ))+$(( sy + sh - 190 + 74 ))"
convert "$out/session_window.png" -crop "296x28+12+74" +repage "$work/below_before.png"
changed=0
for _ in $(seq 1 25); do
  shot_root "$work/rooms.png"
  convert "$work/rooms.png" -crop "$below" +repage "$work/below_after.png"
  changed="$(compare -metric AE -fuzz 10% "$work/below_before.png" "$work/below_after.png" null: 2>&1 | cut -d' ' -f1)"
  [ "${changed%.*}" -gt 500 ] 2>/dev/null && break
  sleep 0.2
done
[ "${changed%.*}" -gt 500 ] 2>/dev/null || fail "the Session window's room box showed no list when clicked ($changed pixels changed)"
note "the Session window's room list popped up ($changed pixels changed below the room box)"
convert "$work/rooms.png" -crop "480x500+$(( sx > 80 ? sx - 80 : 0 ))+$sy" +repage "$out/session_room_list.png"
cp "$work/rooms.png" "$out/screen.png"
xdotool key Escape

# ---- the Debug window with its four tabs ------------------------------------------------------
find_window() { # <title>: the first visible window with exactly that title
  local w=""
  for _ in $(seq 1 50); do
    w="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)"
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
bright_pixels() { # <png> <WxH+X+Y>: pixels clearly brighter than the dark background
  convert "$1" -crop "$2" +repage -colorspace Gray -threshold 35% -format '%[fx:round(mean*w*h)]' info:
}
debug_x=$(( 20 + 75 + 6 + 75 / 2 )); debug_y=$(( 316 + 12 ))
xdotool mousemove "$(( ex[1] + debug_x ))" "$(( ey[1] + debug_y ))" click 1
dwin="$(find_window 'Timing Debug')"
[ -n "$dwin" ] || fail "the Debug button of player 1 opened no window titled 'Timing Debug'"
move_window "$dwin" 620 0 "Timing Debug window"
read -r dx dy <<<"$(content_origin "$dwin" 640 700)"
# Tabs along the top (34 high), laid out from the left at their text's width.
declare -A tab_x=([timing]=38 [net]=100 [chunks]=165 [perf]=232)
text_area="600x560+$(( dx + 20 ))+$(( dy + 34 + 20 ))" # inside every tab's text area, below the tab bar
for tab in timing net chunks perf; do
  xdotool mousemove "$(( dx + tab_x[$tab] ))" "$(( dy + 17 ))" click 1
  sleep 0.6
  import -window "$dwin" "$out/debug_$tab.png" 2>/dev/null || fail "no screenshot of the $tab tab"
done
# The Net tab's report area below the tab bar: the session's network log fills it with text.
xdotool mousemove "$(( dx + tab_x[net] ))" "$(( dy + 17 ))" click 1
net_tab_filled() { # a loaded machine may paint the tab a moment later
  shot_root "$work/debug_net_root.png"
  net_pixels="$(bright_pixels "$work/debug_net_root.png" "$text_area")"
  [ "${net_pixels:-0}" -gt 3000 ]
}
wait_until 10 net_tab_filled
note "Net tab: $net_pixels bright pixels of text"
[ "${net_pixels:-0}" -gt 3000 ] || fail "the Net tab shows no network log ($net_pixels bright pixels; see $out/debug_net.png)"
# Chunks: once a loop has travelled the report has rows under both headings.
xdotool mousemove "$(( dx + tab_x[chunks] ))" "$(( dy + 17 ))" click 1
chunk_pixels=0
for _ in $(seq 1 60); do
  sleep 0.5
  shot_root "$work/debug_chunks_root.png"
  chunk_pixels="$(bright_pixels "$work/debug_chunks_root.png" "$text_area")"
  [ "${chunk_pixels:-0}" -gt 2500 ] && break
done
import -window "$dwin" "$out/debug_chunks.png" 2>/dev/null
note "Chunks tab: $chunk_pixels bright pixels of text"
[ "${chunk_pixels:-0}" -gt 2500 ] || fail "the Chunks tab showed no chunk rows after a loop travelled ($chunk_pixels bright pixels)"
xdotool windowfocus "$dwin" 2>/dev/null; xdotool key Escape
hidden() { [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]; }
wait_until 5 hidden 'Timing Debug' || fail "Escape did not hide the Timing Debug window"

# ---- the Mixer window: one column per strip, "Add Track" adds one ------------------------------
settings1="$work/player1/bin/client_identity.json"
strip_count() { # the number of entries of "mixerStrips" in player 1's settings file
  node -e 'try { const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
             console.log((s.mixerStrips || []).length); } catch (e) { console.log(-1); }' "$settings1"
}
mixer_x=$(( 20 + 75 + 6 + 75 / 2 )); mixer_y=$(( 286 + 12 ))
xdotool mousemove "$(( ex[1] + mixer_x ))" "$(( ey[1] + mixer_y ))" click 1
mwin="$(find_window 'Mixer')"
[ -n "$mwin" ] || fail "the Mixer button of player 1 opened no window titled 'Mixer'"
move_window "$mwin" 600 0 "Mixer window"
read -r mx my <<<"$(content_origin "$mwin" 680 640)"
before="$(strip_count)"
plugin_buttons() { # <root png>: the "Plugins" buttons across the mixer's content, one per column
  convert "$1" -crop "656x1+$(( mx + 12 ))+$(( my + 12 + 28 + 8 + 20 + 6 + 12 ))" +repage -colorspace Gray -depth 8 txt:- |
    awk -F'[,:() ]+' 'BEGIN { start = -1 } NR > 1 { on = ($(NF - 1) > 40) }
      on && start < 0 { start = $1 }
      !on && start >= 0 { if ($1 - start >= 30) n++; start = -1 }
      END { if (start >= 0) n++; print n + 0 }'
}
mixer_columns() { # <root png>: waits up to 5 s for <count> columns on the screen, then gives the count seen
  local cols=""
  for _ in $(seq 1 25); do
    shot_root "$1"
    cols="$(plugin_buttons "$1")"
    [ "$cols" = "$2" ] && break
    sleep 0.2
  done
  echo "$cols"
}
cols_before="$(mixer_columns "$work/mixer_root_before.png" 3)"
import -window "$mwin" "$out/mixer_before.png" 2>/dev/null || fail "no screenshot of the Mixer window"
xdotool mousemove "$(( mx + 12 + 60 ))" "$(( my + 12 + 14 ))" click 1
after=""
for _ in $(seq 1 50); do
  after="$(strip_count)"
  [ "$after" = $(( before + 1 )) ] && break
  sleep 0.1
done
cols_after="$(mixer_columns "$work/mixer_root_after.png" 4)"
import -window "$mwin" "$out/mixer_after_add.png" 2>/dev/null || fail "no screenshot of the Mixer window"
note "mixer: $cols_before columns before and $cols_after after \"Add Track\"; strips in the settings file: $before before, $after after"
[ "$cols_before" = 3 ] && [ "$cols_after" = 4 ] || fail "\"Add Track\" did not add a fourth column ($cols_before before, $cols_after after)"
[ "$after" = 4 ] || fail "\"Add Track\" did not give four mixer strips in the settings file (before $before, after $after)"
xdotool windowfocus "$mwin" 2>/dev/null; xdotool key Escape
wait_until 5 hidden 'Mixer' || fail "Escape did not hide the Mixer window"
note "the Debug and Mixer windows opened, showed their contents and closed with Escape"

# ---- clean exit -------------------------------------------------------------------------------
keep_player_files() {
  cp "$work/player$1/home/.config/korvalune_processor.log" "$out/player$1.korvalune_processor.log" 2>/dev/null || true
  cp "$work/player$1/bin/client_identity.json" "$out/player$1.client_identity.json" 2>/dev/null || true
}
quit_players --then keep_player_files 1 2
echo "PASS: two players joined test-session-a by themselves, play in one window started both, clean exits (screenshots in $out)"
exit 0
