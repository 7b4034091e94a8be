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
mkdir -p "$out"
rm -f "$out"/*.png
work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME/.config"
unset XDG_CONFIG_HOME
pids=()
fail() { echo "FAIL: $*"; shot "$out/failure.png"; [ -f "${capture:-}" ] && cp "$capture" "$out/capture.txt"; cleanup; exit 1; }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
shot() { import -window root "$1" 2>/dev/null || true; }
wait_until() {
  local seconds="$1"; shift
  for _ in $(seq 1 $(( seconds * 5 ))); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@"
}

source "$(dirname "${BASH_SOURCE[0]}")/display_and_jack.sh"
start_display_and_jack leds 512
write_jack_properties "$HOME" 512

capture="$work/capture.txt"
cat >"$work/devices.json" <<JSON
{ "inputs": [ { "name": "APC Key 25 mk2 MIDI In", "identifier": "apc-in-1" } ],
  "outputs": [ { "name": "APC Key 25 mk2 MIDI Out", "identifier": "apc-out-1" } ],
  "capture": "$capture" }
JSON
export KORVALUNE_MIDI_DEVICE_FILE="$work/devices.json"

mkdir -p "$work/app"
cp "$app" "$work/app/"
settings="$work/app/client_identity.json"
cat >"$settings" <<'JSON'
{ "midiOutputDevices": [ "apc-out-1" ],
  "midiStopBindings": [ { "type": "note", "channel": 1, "number": 82, "deviceId": "apc-in-1" } ] }
JSON
"$work/app/$(basename "$app")" >"$out/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

find_window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
main_window_shown() { [ -n "$(find_window '^Korvalune Studio$')" ]; }
wait_until 20 main_window_shown || fail "no window titled 'Korvalune Studio'"
main="$(find_window '^Korvalune Studio$')"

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
img_w=$(identify -format '%w' "$top/resources/stop_on.png"); img_h=$(identify -format '%h' "$top/resources/stop_on.png")
stop_w=$(( (64 * img_w + img_h / 2) / img_h ))
play_w=$(( (64 * $(identify -format '%w' "$top/resources/play_on.png") + $(identify -format '%h' "$top/resources/play_on.png") / 2) / $(identify -format '%h' "$top/resources/play_on.png") ))
pad=$(( (320 - stop_w - play_w - 12) / 2 )); [ "$pad" -lt 0 ] && pad=0
stop_x=$(( 20 + pad + stop_w / 2 )); stop_y=$(( 26 + 182 + 32 ))
demo_x=$(( 20 + 3 * 81 + 37 )); demo_y=$(( 26 + 286 + 12 ))

xdotool mousemove --window "$main" "$stop_x" "$stop_y" click 3
sleep 1
shot "$out/stop_menu.png"
# The menu opens under the pointer (its first item highlighted): "Set LED Color..." is the third item.
xdotool mousemove_relative 70 54 click 1
sleep 1.5
shot "$out/picker.png"

xdotool windowfocus "$main" 2>/dev/null; xdotool key Right
sleep 0.3
xdotool windowfocus "$main" 2>/dev/null; xdotool key Right
colour_saved() { grep -q '"ledColor": 2' "$settings"; }
wait_until 10 colour_saved || fail "the settings file does not hold \"ledColor\": 2"
wait_until 5 has "96 52 02" || fail "the stop pad did not take colour 2 on channel 7"
sleep 0.5
shot "$out/picker_picked.png"

xdotool key Escape
sleep 0.5
xdotool mousemove --window "$main" "$demo_x" "$demo_y" click 1
sysex="F0 47 7F 4E 60 00 04 00 00 01 00 F7"
wait_until 10 has "$sysex" || fail "the demo sent no SysEx"
sleep 2
shot "$out/demo.png"
pad_colours=$(grep -c -P "^apc-out-1\t96 [0-2][0-9A-F] " "$capture")
[ "$pad_colours" -ge 40 ] || fail "the demo sent only $pad_colours pad colours on channel 7"
[ "$(sent "$sysex")" -eq 1 ] || fail "the SysEx went out $(sent "$sysex") times"
[ "$(sent "B6 7F 00")" -eq "$resets" ] || fail "another reset frame went out"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"
cp "$capture" "$out/capture.txt"

kill -INT "$app_pid"
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_until 10 app_gone || fail "the app did not exit"
wait "$app_pid"; rc=$?
[ "$rc" -eq 0 ] || fail "the app exited with $rc"
echo "PASS: reset, stop lit, colour 2 picked and shown, demo ran (screenshots in $out)"
cleanup
exit 0
