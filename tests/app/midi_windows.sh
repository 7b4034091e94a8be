#!/usr/bin/env bash
# The MIDI windows in the real app under Xvfb, with MIDI devices held in memory (an input "Foo MIDIIN" and
# an output "Foo MIDIOUT"): Options -> "Devices" (the output as LED output, the input's "Cfg"), the
# "MIDI Input Settings" window (split switch, a knot of the velocity curve dragged, the channel override
# chosen by keys), then the "Modifiers" and "Bindings" tabs. Every change must reach the settings file.
# Photographs every window it opens.
# usage: midi_windows.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test midiwin 512
window_shot() { import -window "$1" "$2" 2>/dev/null || fail "could not photograph $2"; }

# The lowest run of 8 to 30 pixels in column X of an image that is not the background (18, 18, 18),
# as "top bottom"; gaps of up to 3 pixels (anti-aliasing) do not end a run, and the last 4 rows (the
# window's frame) are left out.
lowest_control() {
  local image="$1" x="$2" height
  height="$(identify -format '%h' "$image")"
  convert "$image" -crop "1x$(( height - 4 ))+$x+0" +repage txt:- \
    | awk -F'[,:]' 'NR > 1 && $0 !~ /#121212/ { print $2 }' \
    | awk 'BEGIN { top = -1 }
           { if (top >= 0 && $1 - bottom <= 4) { bottom = $1 } else { if (top >= 0 && bottom - top >= 7 && bottom - top <= 30) { bt = top; bb = bottom } top = $1; bottom = $1 } }
           END { if (top >= 0 && bottom - top >= 7 && bottom - top <= 30) { bt = top; bb = bottom } if (bt != "") print bt, bb }'
}

# The text of a key's value in the settings file, on one line (arrays and objects included).
setting() { awk -v key="\"$1\":" 'index($0, key) { on = 1; depth = 0 }
  on { print; depth += gsub(/[\[{]/, "&") - gsub(/[\]}]/, "&"); if (depth <= 0) exit }' "$settings" | tr -d ' \r\n'; }

cat >"$work/midi_devices.json" <<'JSON'
{ "inputs": [ { "name": "Foo MIDIIN", "identifier": "foo-in" } ],
  "outputs": [ { "name": "Foo MIDIOUT", "identifier": "foo-out" } ] }
JSON
export KORVALUNE_MIDI_DEVICE_FILE="$work/midi_devices.json"

# Two modifiers and a Stop binding, so the Modifiers and Bindings tabs have rows to show.
mkdir -p "$work/app"
settings="$work/app/client_identity.json"
cat >"$settings" <<'JSON'
{ "midiModifiers": [
    { "sourceType": "note", "sourceChannel": 1, "sourceNumber": 60, "targetType": "cc", "targetChannel": 2, "targetNumber": 7 },
    { "sourceType": "cc", "sourceChannel": 3, "sourceNumber": 20, "targetType": "note", "targetChannel": 10, "targetNumber": 36 } ],
  "midiStopBindings": [ { "type": "note", "channel": 1, "number": 82, "deviceId": "foo-in" } ] }
JSON
start_app
app_ports() { jack_lsp 2>/dev/null | grep -q "^Korvalune Studio:"; }
wait_until 20 app_ports || fail "the app registered no JACK ports"
sleep 1

# "Options" is the first button of the first row under the transport (a click the window is not ready
# for yet is repeated).
options_shown() { [ -n "$(find_window '^Options$')" ]; }
for _ in 1 2 3; do
  click_at "$main" 58 324
  wait_until 3 options_shown && break
done
options_shown || fail "the Options window did not open"
options="$(find_window '^Options$')"
sleep 1
window_shot "$options" "$out/options_devices.png"
shot "$out/screen_options.png"

# The MIDI rows sit below the audio selector, whose height follows the audio set-up: find them in the
# picture. The lowest control in the column of the "Cfg" buttons (at the right end of input rows) is the
# input's "Cfg"; the output's row follows 54 pixels lower (the input row, a gap of 10, the heading).
width="$(identify -format '%w' "$out/options_devices.png")"
read -r cfg_top cfg_bottom <<<"$(lowest_control "$out/options_devices.png" $(( width - 42 )))"
[ -n "${cfg_top:-}" ] || fail "no Cfg button found in options_devices.png"
row_y=$(( (cfg_top + cfg_bottom) / 2 ))
echo "input row at y $row_y (Cfg $cfg_top..$cfg_bottom, window width $width)"

# The output as LED output: the editor's next save holds its identifier.
click_at "$options" 28 $(( row_y + 54 ))
output_saved() { setting midiOutputDevices | grep -q '"foo-out"'; }
wait_until 5 output_saved || fail "midiOutputDevices is not [\"foo-out\"]: $(setting midiOutputDevices)"
window_shot "$options" "$out/options_devices_selected.png"

# "Cfg": the input's settings window.
click_at "$options" $(( width - 42 )) "$row_y"
settings_shown() { [ -n "$(find_window '^MIDI Input Settings$')" ]; }
wait_until 10 settings_shown || fail "the MIDI Input Settings window did not open"
input="$(find_window '^MIDI Input Settings$')"
sleep 1
window_shot "$input" "$out/midi_input_settings.png"

# "Split Enabled" (third row, y 68..92): saved at once.
click_at "$input" 20 80
split_saved() { setting midiSplitDevices | grep -q '"foo-in"'; }
wait_until 5 split_saved || fail "midiSplitDevices does not hold foo-in: $(setting midiSplitDevices)"

# Knot 1 of the curve (plot from (16, 288), 388 by 58; the knot at a third) dragged to the top.
xdotool mousemove --window "$input" 145 327 mousedown 1
for y in 320 310 300 292; do
  xdotool mousemove --window "$input" 145 "$y"
  sleep 0.05
done
xdotool mouseup 1
curve_raised() {
  setting midiSplitCurves | grep -q '"foo-in"' || return 1
  local y1
  y1="$(setting midiSplitCurves | sed -n 's/.*"curveY":\[\([^]]*\)\].*/\1/p' | cut -d, -f2)"
  awk -v v="${y1:-0}" 'BEGIN { exit !(v > 0.8) }'
}
wait_until 5 curve_raised || fail "knot 1 did not rise above 0.8: $(setting midiSplitCurves)"

# The channel button (second row): its menu, "Ch 10" by keys ("As is", then Ch 1 .. Ch 16).
click_at "$input" 123 50
wait_for_menu "the channel button"
shot "$out/midi_input_settings_channel_menu.png"
for _ in $(seq 1 11); do xdotool key Down; sleep 0.05; done
xdotool key Return
channel_saved() { setting midiInputChannelOverrides | grep -q '"deviceId":"foo-in","channel":10\|"channel":10,"deviceId":"foo-in"'; }
wait_until 5 channel_saved || fail "midiInputChannelOverrides does not hold 10 for foo-in: $(setting midiInputChannelOverrides)"
sleep 0.3
window_shot "$input" "$out/midi_input_settings_changed.png"

# Escape closes (hides) the settings window.
xdotool windowfocus "$input" 2>/dev/null
xdotool key Escape
settings_hidden() { [ -z "$(xdotool search --onlyvisible --name '^MIDI Input Settings$' 2>/dev/null)" ]; }
wait_until 5 settings_hidden || fail "Escape did not close the MIDI Input Settings window"
sleep 0.3

# The Modifiers and Bindings tabs (third and fourth along the top).
click_at "$options" 155 15
sleep 1
window_shot "$options" "$out/options_modifiers.png"
click_at "$options" 224 15
sleep 1
window_shot "$options" "$out/options_bindings.png"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"
cp "$settings" "$out/client_identity.json"

quit_app
echo "PASS: LED output, split, curve and channel override saved from the MIDI windows (screenshots in $out)"
cleanup
exit 0
