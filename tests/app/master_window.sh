#!/usr/bin/env bash
# The master window in the real app under Xvfb with JACK's dummy backend: "Master" opens it; its bridge
# switch and the master rack's switch write the settings file and the rack file; band 1 is
# switched on and given a gain typed into its value box, which the settings file then holds; with the
# app's outputs wired straight back to its inputs (a client connected to itself hears its output one
# period later, a flat room), "Measure" runs the 24-second sweep and "Apply" places bands that stay
# within 1 dB. Photographs each step.
# usage: master_window.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
source "$(dirname "${BASH_SOURCE[0]}")/one_player.sh"
period=512
begin_one_player_test master "$period"

# Strip 1 not monitored: a monitored input would loop back into the output.
mkdir -p "$work/app"
cp "$app" "$work/app/"
settings="$work/app/client_identity.json"
cat >"$settings" <<'JSON'
{ "mixerStrips": [ { "id": 1, "name": "Strip 1", "inputEnabled": false } ] }
JSON
"$work/app/$(basename "$app")" >"$out/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

# band_value INDEX KEY: a band's value in the settings file ("" when absent).
band_value() {
  python3 - "$settings" "$1" "$2" <<'PY' 2>/dev/null
import json, sys
bands = json.load(open(sys.argv[1], encoding="utf-8-sig")).get("monitorEqBands", [])
i, key = int(sys.argv[2]), sys.argv[3]
print(bands[i][key] if i < len(bands) else "")
PY
}
# Every enabled band within +-1 dB, and at least one band changed from what the test typed.
applied_bands_flat() {
  python3 - "$settings" <<'PY' 2>/dev/null
import json, sys
bands = json.load(open(sys.argv[1], encoding="utf-8-sig")).get("monitorEqBands", [])
ok = len(bands) == 4 and all(abs(b["gain"]) <= 1.0 for b in bands if b["enabled"])
sys.exit(0 if ok else 1)
PY
}

find_window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
wait_for_main_window 100 "$app_pid" ""
main="$win"
app_ports() { jack_lsp 2>/dev/null | grep -q "^Korvalune Studio:in_2$"; }
wait_until 10 app_ports || fail "the app registered no JACK input ports"

# "Master" is the third button of the first row under the transport (below the window's own 26-pixel
# title bar).
master_shown() { [ -n "$(find_window '^Master$')" ]; }
# A click that lands while the app is still settling is lost: click again until the window shows
# (a second click only brings it to the front).
open_master() { click_at "$main" 219 324; sleep 0.5; master_shown; }
wait_until 10 open_master || fail "the Master window did not open"
master="$(find_window '^Master$')"
sleep 1
shot "$out/master_open.png"

# The bridge switch (y 30..54) writes the settings file and the status under it follows; the master
# rack's switch (y 80..104, 190 wide) writes the master rack's file.
click_at "$master" 40 42
bridge_on() {
  python3 -c "import json,sys; sys.exit(0 if json.load(open('$settings',encoding='utf-8-sig')).get('studioBridgeEnabled') is True else 1)" 2>/dev/null
}
wait_until 5 bridge_on || fail "the bridge switch did not reach the settings file"
click_at "$master" 40 92
master_rack_file="$HOME/.config/Korvalune Studio/rack_state_master.xml"
master_rack_on() { grep -q 'enabled="1"' "$master_rack_file" 2>/dev/null; }
wait_until 5 master_rack_on || fail "the master rack's switch did not write rack_state_master.xml"
sleep 0.5
shot "$out/master_bridge_and_rack_on.png"

# Content coordinates (no window manager, so no frame): "Enable EQ" at y 252..272, band 1's row at
# y 658..682 with "On" at x 78..118 and the gain slider's value box at x 354..414.
click_at "$master" 30 262
click_at "$master" 95 670
band_on() { [ "$(band_value 0 enabled)" = "True" ]; }
wait_until 5 band_on || fail "band 1 is not on in the settings file"
click_at "$master" 384 670
sleep 0.3
xdotool key --window "$master" ctrl+a
xdotool type --window "$master" "6"
xdotool key --window "$master" Return
band_gain_six() { [ "$(band_value 0 gain)" = "6.0" ] || [ "$(band_value 0 gain)" = "6" ]; }
wait_until 5 band_gain_six || fail "band 1's gain in the settings file is '$(band_value 0 gain)', not 6"
grep -q '"monitorEqEnabled": true' "$settings" || fail "the EQ is not on in the settings file"
sleep 0.5
shot "$out/master_band1_gain6.png"

# The cable: each output straight back to the same input, nothing from the (silent) capture ports.
for n in 1 2; do
  jack_disconnect "system:capture_$n" "Korvalune Studio:in_$n" 2>/dev/null || true
  jack_connect "Korvalune Studio:out_$n" "Korvalune Studio:in_$n" || fail "could not connect out_$n to in_$n"
done
jack_lsp -c >"$out/jack_connections.txt" 2>&1

# "Measure" at x 8..98 and "Apply" at x 104..194, y 398..422. The sweep takes 48 tones of 0.5 s.
click_at "$master" 53 410
sleep 3
shot "$out/master_measuring.png"
sleep 23
shot "$out/master_measured.png"
# "Apply" does nothing until the measurement is complete: press it until the bands change.
apply_and_check() { click_at "$master" 149 410; sleep 0.5; applied_bands_flat; }
wait_until 20 apply_and_check || fail "after Apply the bands are not within 1 dB: $(python3 -c "import json;print(json.load(open('$settings',encoding='utf-8-sig'))['monitorEqBands'])")"
sleep 0.5
shot "$out/master_applied.png"
python3 -c "import json;print(json.load(open('$settings',encoding='utf-8-sig'))['monitorEqBands'])" >"$out/applied_bands.txt"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"

kill -INT "$app_pid"
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_until 10 app_gone || fail "the app did not exit"
wait "$app_pid"; rc=$?
[ "$rc" -eq 0 ] || fail "the app exited with $rc"
echo "PASS: master window, band gain typed and saved, measured and applied flat (screenshots in $out)"
cleanup
exit 0
