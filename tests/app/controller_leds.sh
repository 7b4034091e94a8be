#!/usr/bin/env bash
# Controller LEDs in the real app under Xvfb with JACK's dummy backend: an in-memory pad controller
# (its output's messages captured to a file) selected as LED output, with a Stop binding on its pads.
# Checks the reset frame and the lit stop pad, sets the pad's colour through the stop button's menu and
# the colour picker, and runs the demo. Photographs the picker and the demo.
# usage: controller_leds.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test leds 512

# What the pad controller gets stays in the output folder.
capture="$out/capture.txt"
rm -f "$capture"
cat >"$work/devices.json" <<JSON
{ "inputs": [ { "name": "APC Key 25 mk2 MIDI In", "identifier": "apc-in-1" } ],
  "outputs": [ { "name": "APC Key 25 mk2 MIDI Out", "identifier": "apc-out-1" } ],
  "capture": "$capture" }
JSON
export KORVALUNE_MIDI_DEVICE_FILE="$work/devices.json"

mkdir -p "$work/app"
settings="$work/app/client_identity.json"
cat >"$settings" <<'JSON'
{ "midiOutputDevices": [ "apc-out-1" ],
  "midiStopBindings": [ { "type": "note", "channel": 1, "number": 82, "deviceId": "apc-in-1" } ] }
JSON
start_app

# Capture lines: "apc-out-1<TAB>90 52 03".
sent() { grep -c -P "^apc-out-1\t$1\$" "$capture" 2>/dev/null; }
has() { [ "$(sent "$1")" -ge 1 ]; }
wait_until 15 has "B6 7F 00" || fail "no reset frame reached the output"
[ "$(head -n 1 "$capture")" = "$(printf 'apc-out-1\t90 00 00')" ] || fail "the capture does not start with the reset: $(head -n 1 "$capture")"
resets=$(sent "B6 7F 00")
wait_until 5 has "90 52 03" || fail "the stop pad was not lit (note-on channel 1, 82, value 3)"
line_reset=$(grep -n -P "^apc-out-1\tB6 7F 00$" "$capture" | head -n 1 | cut -d: -f1)
line_stop=$(grep -n -P "^apc-out-1\t90 52 03$" "$capture" | head -n 1 | cut -d: -f1)
[ "$line_stop" -gt "$line_reset" ] || fail "the stop pad was lit before the reset ended"

# Where the stop button is: mirrors computeEditorLayout (ui/EditorLayout.cpp) for the 360 x 780 editor
# below the window's 26-pixel title bar: the transport row at y 182..246, stop and play centred.
stop_w=$(button_width "$top/resources/stop_on.png")
play_w=$(button_width "$top/resources/play_on.png")
pad=$(( (320 - stop_w - play_w - 12) / 2 )); [ "$pad" -lt 0 ] && pad=0
stop_x=$(( 20 + pad + stop_w / 2 )); stop_y=$(( 26 + 182 + 32 ))
demo_x=$(( 20 + 3 * 81 + 37 )); demo_y=$(( 26 + 286 + 12 ))

# The pointer comes to rest before the button goes down, as a hand's would (a click straight after
# the move sometimes reaches the box before it knows the pointer is over it).
rest_and_click() { xdotool mousemove "$1" "$2"; sleep 0.2; xdotool click 1; }
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/main_/')"

# Right-click stop: the menu opens at the pointer in a window of its own; its items are 22 pixels
# high below a 2-pixel border, the third is "Set LED Color...".
xdotool mousemove --window "$main" "$stop_x" "$stop_y" click 3
wait_for_menu "the stop button's right-click"
shot "$out/stop_menu.png"
eval "$(xdotool getwindowgeometry --shell "$(menu_window)")"
rest_and_click "$(( X + WIDTH / 2 ))" "$(( Y + 2 + 2 * 22 + 11 ))"

# The picker offers every value (no controller class is known to the main window's menu). It is found
# on screen by the colour of the swatch of value 2, hue 2/127 at saturation 0.9: (255, 47, 26).
swatch2_at() {
  local box
  shot "$1"
  box=$(convert "$1" -fill black +opaque 'srgb(255,47,26)' -fill white -opaque 'srgb(255,47,26)' -format '%@' info: 2>/dev/null)
  [[ "$box" =~ ^2[3-5]x2[3-5]\+([0-9]+)\+([0-9]+)$ ]] || return 1
  swatch2_x=$(( BASH_REMATCH[1] + 12 )); swatch2_y=$(( BASH_REMATCH[2] + 12 ))
}
wait_until 5 swatch2_at "$out/picker.png" || fail "the colour picker did not open (no swatch of value 2 on screen)"

# A click on the swatch of value 1 (one cell to the left) picks it; the picker then has the keyboard
# focus and the right arrow moves the pick to 2.
colour_saved() { grep -q -E "\"ledColor\": $1([^0-9]|\$)" "$settings"; }
rest_and_click "$(( swatch2_x - 36 ))" "$swatch2_y"
wait_until 5 colour_saved 1 || fail "a click on the swatch of 1 did not save \"ledColor\": 1"
wait_until 5 has "96 52 01" || fail "the stop pad did not take colour 1 on channel 7"
xdotool key Right
wait_until 5 colour_saved 2 || fail "the right arrow did not save \"ledColor\": 2"
wait_until 5 has "96 52 02" || fail "the stop pad did not take colour 2 on channel 7"
sleep 0.3
shot "$out/picker_picked.png"

# Escape closes the box; then "Demo".
xdotool key Escape
picker_closed() { ! swatch2_at "$out/picker_closed.png"; }
wait_until 5 picker_closed || fail "Escape did not close the colour picker"
rest_and_click "$(( main_X + demo_x ))" "$(( main_Y + demo_y ))"
sysex="F0 47 7F 4E 60 00 04 00 00 01 00 F7"
wait_until 10 has "$sysex" || fail "the demo sent no SysEx"
sleep 2
shot "$out/demo.png"
pad_colours=$(grep -c -P "^apc-out-1\t96 [0-2][0-9A-F] " "$capture")
[ "$pad_colours" -ge 40 ] || fail "the demo sent only $pad_colours pad colours on channel 7"
[ "$(sent "$sysex")" -eq 1 ] || fail "the SysEx went out $(sent "$sysex") times"
[ "$(sent "B6 7F 00")" -eq "$resets" ] || fail "another reset frame went out"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"

quit_app
echo "PASS: reset, stop lit, colour 2 picked and shown, demo ran (screenshots in $out)"
cleanup
exit 0
