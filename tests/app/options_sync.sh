#!/usr/bin/env bash
# Options -> "Sync" -> "Auto Calibrate" in the real app under Xvfb, with JACK's dummy backend as the sound
# card and the app's outputs wired straight back to its inputs: a client connected to itself hears its
# output one period later, so the calibration must store rnd(period x 1000 / 48000) ms as the loop sync
# offset. Photographs every tab it opens.
# usage: options_sync.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
period=512
expected=$(( (period * 1000 + 24000) / 48000 ))
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
begin_one_player_test sync "$period"

# Strip 1 not monitored: a monitored input would send every ping round the loop again.
mkdir -p "$work/app"
settings="$work/app/client_identity.json"
cat >"$settings" <<'JSON'
{ "mixerStrips": [ { "id": 1, "name": "Strip 1", "inputEnabled": false, "sendLoop": true } ] }
JSON
start_app
app_ports() { jack_lsp 2>/dev/null | grep -q "^Korvalune Studio:in_2$"; }
wait_until 10 app_ports || fail "the app registered no JACK input ports"

# The cable: each output straight back to the same input, nothing from the (silent) capture ports.
for n in 1 2; do
  jack_disconnect "system:capture_$n" "Korvalune Studio:in_$n" 2>/dev/null || true
  jack_connect "Korvalune Studio:out_$n" "Korvalune Studio:in_$n" || fail "could not connect out_$n to in_$n"
done
jack_lsp -c >"$out/jack_connections.txt" 2>&1

# "Options" is the first button of the first row under the transport (below the window's own 26-pixel
# title bar).
click_at "$main" 58 324
options_shown() { [ -n "$(find_window '^Options$')" ]; }
wait_until 10 options_shown || fail "the Options window did not open"
options="$(find_window '^Options$')"
sleep 1
shot "$out/options_devices.png"

# The tab bar runs along the top; "Sync" is the second tab.
click_at "$options" 112 15
sleep 1
shot "$out/options_sync.png"

# "Auto Calibrate": the fifth row of the tab (8 + 4 x 32 below the tab bar's 30 pixels + the frame).
click_at "$options" 70 180
sleep 0.5
shot "$out/options_sync_running.png"

stored() { grep -q "\"loopSyncOffsetMs\": $expected\b" "$settings"; }
wait_until 15 stored || fail "loopSyncOffsetMs is not $expected after 15 s: $(grep loopSyncOffsetMs "$settings")"
sleep 0.5
shot "$out/options_sync_done.png"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"

quit_app
echo "PASS: calibrated to $expected ms at a period of $period (screenshots in $out)"
cleanup
exit 0
