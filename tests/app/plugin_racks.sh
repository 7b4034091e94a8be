#!/usr/bin/env bash
# Plug-in racks in the real app under Xvfb with JACK's dummy backend:
#  - Mixer -> strip 1's "Plugins" opens the rack window "Plugins"; "Load" with no known plug-ins opens
#    the "Plugin Manager";
#  - its scan finds KvTestGain and KvTestEditor; KvTestBadLoad (hanging in its constructor) is stopped
#    at the scanner's deadline and reported failed while the app lives on (screenshot mid-scan);
#  - "Load" -> KvTestEditor, the rack switched on, "Open" shows the plug-in's own editor window;
#  - after a restart the host log shows the rack restored; with "--no-plugins" the rack files stay
#    byte-identical.
# Every window opened is photographed into the output folder.
# usage: plugin_racks.sh <app-binary> <scanner-binary> <test-plugin-build-folder> <output-folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/display_and_jack.sh"
enter_private_shm "$@"
app="$1"
scanner="$2"
plugins="$3"
out="$4"
period=512
mkdir -p "$out"
rm -f "$out"/*.png
work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME/.config" "$HOME/.vst3"
unset XDG_CONFIG_HOME
pids=()
app_pid=""
note() { echo "-- $*"; }
shot() { import -window root "$1" 2>/dev/null || true; }
fail() {
  # What the output alone must tell when a run fails where nobody can look at its pictures.
  local alive=no
  [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null && alive=yes
  echo "-- at the failure: app running: $alive; windows, mapped or not: $(all_window_names)"
  [ "$alive" = yes ] && echo "-- the app's message thread at the failure: $(message_thread_stack)"
  echo "-- host log ends: $(tail -n 3 "$HOME/.config/korvalune_host.log" 2>/dev/null | tr '\n' '|')"
  echo "FAIL: $*"
  shot "$out/failure.png"
  xdotool search --name '.' getwindowname %@ 2>/dev/null | sort -u >"$out/window_names.txt"
  cp "$HOME/.config/korvalune_host.log" "$out/" 2>/dev/null
  cleanup
  exit 1
}
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  stop_processes "${pids[@]}"
  rm -rf "$work"
}
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
window_shown() { [ -n "$(find_window "$1")" ]; }
click_in() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# open_by_click WINDOW X Y TITLE WHAT: a click that opens the window titled TITLE.
open_by_click() {
  click_in "$1" "$2" "$3"
  wait_until 10 window_shown "$4" || fail "$5 showed no window titled '$4' (windows: $(log_names))"
}
# The innermost calls of the app's main (message) thread, as a one-line list of function names, and how
# many X events wait in the X library's queue, undelivered (a click left there looks lost).
message_thread_stack() {
  command -v gdb >/dev/null || { echo "(no gdb)"; return; }
  timeout 60 gdb -p "$app_pid" -batch -nx -ex 'set pagination off' -ex 'thread 1' -ex 'bt 14' \
    -ex "set \$d = 'juce::XWindowSystem::singletonHolder'.instance._M_b._M_p->display" \
    -ex 'printf "X events queued: %d\n", (int) XEventsQueued ($d, 0)' 2>/dev/null \
    | sed -n -e 's/^#[0-9]* *\(0x[0-9a-f]* in \)\{0,1\}\([^ (]*\).*/\2/p' -e 's/^\(X events queued: .*\)/\1/p' \
    | tr '\n' '<' | sed 's/<$//'
}
all_window_names() { xdotool search --name '.' getwindowname %@ 2>/dev/null | sort | uniq -c | tr -s ' \n' ' '; }
log_names() { xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | sort -u | tr '\n' '|'; }

start_display_and_jack racks "$period"
write_jack_properties "$HOME" "$period"

for name in KvTestGain KvTestEditor KvTestBadLoad; do
  cp -r "$plugins/${name}_artefacts/Release/VST3/$name.vst3" "$HOME/.vst3/" || fail "no built $name bundle in $plugins"
done
mkdir -p "$work/app"
cp "$app" "$scanner" "$work/app/"
bin="$work/app/$(basename "$app")"
# The bad plug-in hangs when scanned: the scanner's deadline must stop it.
export KV_BADLOAD_MODE=sleep

start_app() {
  "$bin" "$@" >>"$out/app.log" 2>&1 &
  app_pid=$!
  wait_until 20 window_shown '^Korvalune Studio$' || fail "no window titled 'Korvalune Studio'"
  main="$(find_window '^Korvalune Studio$')"
}
stop_app() {
  kill -INT "$app_pid"
  app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
  wait_until 15 app_gone || fail "the app did not exit"
  wait "$app_pid"; local rc=$?
  app_pid=""
  [ "$rc" -eq 0 ] || fail "the app exited with $rc"
}
host_log="$HOME/.config/korvalune_host.log"
rack_file="$HOME/.config/Korvalune Studio/rack_state.xml"
known="$HOME/.config/Korvalune Studio/known_plugins.xml"

# ---- first run: scan, load, open -------------------------------------------------------------
start_app
# "Mixer": the second button of the first row under the transport (below the 26-pixel title bar).
open_by_click "$main" 138 324 '^Mixer$' '"Mixer"'
mixer="$(find_window '^Mixer$')"
xdotool windowmove "$mixer" 380 0; sleep 0.5
# Strip 1's "Plugins" button: the first column, under the strip name.
open_by_click "$mixer" 118 86 '^Plugins$' '"Plugins"'
rack="$(find_window '^Plugins$')"
xdotool windowmove "$rack" 0 500; sleep 0.5
shot "$out/rack_window_empty.png"

# "Load" of slot 1 with no known plug-ins opens the manager.
open_by_click "$rack" 156 42 '^Plugin Manager$' '"Load" with no known plug-ins'
manager="$(find_window '^Plugin Manager$')"
xdotool windowmove "$manager" 0 0; sleep 0.5
shot "$out/plugin_manager_empty.png"

# "Options..." at the bottom left of the list; its menu's last item scans for VST3 plug-ins.
geo="$(xdotool getwindowgeometry --shell "$manager")"
mh=$(sed -n 's/^HEIGHT=//p' <<<"$geo")
click_in "$manager" 40 $(( mh - 16 ))
wait_for_menu "\"Options...\""
shot "$out/plugin_manager_options_menu.png"
xdotool key Up Return
# JUCE asks for the folders to scan first; its "Scan" button answers Return.
chooser_shown() { window_shown 'Select folders'; }
wait_until 10 chooser_shown || fail "no folder chooser after \"Scan for new or updated VST3 plug-ins\" (windows: $(log_names))"
chooser="$(find_window 'Select folders')"
shot "$out/scan_folders.png"
xdotool windowfocus "$chooser" 2>/dev/null; sleep 0.3; xdotool key Return
scan_shown() { window_shown '^Plugin Scan$'; }
wait_until 10 scan_shown || fail "no scan window titled 'Plugin Scan' (windows: $(log_names))"
sleep 2
shot "$out/scan_running.png"
kill -0 "$app_pid" 2>/dev/null || fail "the app died while scanning"
scan_done() { ! window_shown '^Plugin Scan$'; }
wait_until 60 scan_done || fail "the scan did not finish within 60 s"
sleep 1
shot "$out/scan_finished.png"
kill -0 "$app_pid" 2>/dev/null || fail "the app died during the scan"
grep -q 'PluginScan failed file=.*KvTestBadLoad' "$host_log" || fail "no host-log line names the bad plug-in"
grep -q 'KvTestGain' "$known" && grep -q 'KvTestEditor' "$known" || fail "known_plugins.xml does not list both good plug-ins"
grep -q '<PLUGIN ' "$known" && ! grep -q 'name="KvTestBadLoad"' "$known" || fail "the bad plug-in was listed as known"
note "scan: $(grep -c '<PLUGIN ' "$known") plug-ins known, the bad one failed: $(grep 'PluginScan failed' "$host_log" | tail -n 1)"
# JUCE reports the failed file in a message box; Return closes it.
for _ in 1 2 3; do
  box="$(find_window 'Scan complete')"
  [ -z "$box" ] && break
  shot "$out/scan_complete_box.png"
  xdotool windowfocus "$box" 2>/dev/null; sleep 0.2; xdotool key Return; sleep 0.5
done
xdotool windowfocus "$manager" 2>/dev/null; xdotool key Escape; sleep 0.5

# "Load" again: the known plug-ins, grouped by maker ("Korvalune Tests" > KvTestEditor, KvTestGain).
click_in "$rack" 156 42
wait_for_menu "\"Load\""
shot "$out/load_menu.png"
xdotool key Down Right Return
loaded() { grep -q 'KvTestEditor' "$rack_file" 2>/dev/null; }
wait_until 10 loaded || fail "KvTestEditor was not loaded into slot 1 (rack file: $(cat "$rack_file" 2>/dev/null))"
# The rack switch at the top left.
click_in "$rack" 40 12
enabled() { grep -q 'enabled="1"' "$rack_file"; }
wait_until 5 enabled || fail "the rack switch did not enable the rack"
sleep 0.5
shot "$out/rack_window_loaded.png"
# "Open" of slot 1 shows the plug-in's own editor in its own window.
open_by_click "$rack" 252 42 '^KvTestEditor$' '"Open"'
# The plug-in draws its editor into a window of its own embedded in ours: its fill (#203040) must show
# through, not the host's empty embedding area.
editor_win="$(find_window '^KvTestEditor$')"
editor_fill() { import -window "$editor_win" -format "%[pixel:u.p{4,4}]" info: 2>/dev/null; }
editor_drawn() { [ "$(editor_fill)" = "srgb(32,48,64)" ]; }
wait_until 10 editor_drawn || fail "the plug-in's editor is not drawn in its window (pixel $(editor_fill); $(xwininfo -children -id "$editor_win" | grep -c '0x') windows)"
sleep 0.5
shot "$out/plugin_editor.png"
stop_app

# ---- second run: the rack comes back --------------------------------------------------------------
: >"$host_log"
start_app
restored() { grep -q 'RackLoad slot=0 done' "$host_log" 2>/dev/null; }
wait_until 20 restored || fail "the host log shows no restore (log: $(cat "$host_log" 2>/dev/null))"
grep -q 'RackLoad begin strip=0' "$host_log" || fail "no \"RackLoad begin strip=0\""
grep -q 'RackLoad slot=0 name="KvTestEditor" format="VST3"' "$host_log" || fail "no RackLoad line naming KvTestEditor"
cp "$host_log" "$out/host_log_restart.txt"
sleep 1
stop_app

# ---- "--no-plugins": nothing restored, nothing written --------------------------------------------
sums_before="$(cd "$HOME/.config/Korvalune Studio" && md5sum rack_state*.xml)"
: >"$host_log"
start_app --no-plugins
sleep 3
open_by_click "$main" 138 324 '^Mixer$' '"Mixer" in safe mode'
open_by_click "$(find_window '^Mixer$')" 118 86 '^Plugins$' '"Plugins" in safe mode'
sleep 0.5
shot "$out/rack_window_safe_mode.png"
stop_app
sums_after="$(cd "$HOME/.config/Korvalune Studio" && md5sum rack_state*.xml)"
[ "$sums_before" = "$sums_after" ] || fail "--no-plugins changed the rack files"
! grep -q 'RackLoad' "$host_log" || fail "--no-plugins restored a rack"

echo "PASS: scanned (bad plug-in failed alone), loaded and opened KvTestEditor, restored after a restart, safe mode left the rack files alone (screenshots in $out)"
cleanup
exit 0
