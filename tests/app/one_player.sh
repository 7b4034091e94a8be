# Sourced by the whole-app tests of one player (app_smoke.sh, options_sync.sh, midi_windows.sh, ...): a
# fresh output folder, a work folder holding the player's HOME that goes at the end with every process in
# `pids`, the helpers each such test uses, a private display and JACK dummy server.
# The caller sets `app` and `out` first; a `settings` file it names is copied to the output on failure.
source "$(dirname "${BASH_SOURCE[0]}")/display_and_jack.sh"
enter_private_shm "$@"

cleanup() {
  stop_processes "${pids[@]}"
  rm -rf "$work"
}
shot() { import -window root "$1" 2>/dev/null || true; }
fail() { echo "FAIL: $*"; shot "$out/failure.png"; [ -f "${settings:-}" ] && cp "$settings" "$out/"; cleanup; exit 1; }
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
find_window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }

# begin_one_player_test NAME PERIOD: the folders, then Xvfb and jackd (48 kHz, PERIOD frames), and the
# wrapper's properties in the new HOME choosing that server.
begin_one_player_test() {
  mkdir -p "$out"
  rm -f "$out"/*.png
  work="$(mktemp -d)"
  export HOME="$work/home"
  mkdir -p "$HOME/.config"
  unset XDG_CONFIG_HOME
  pids=()
  start_display_and_jack "$1" "$2"
  write_jack_properties "$HOME" "$2"
}

# start_app: the app from its folder $work/app (beside it the settings file the caller may have written
# there), its log in $out/app.log; waits for its main window, which `main` then names.
main_window_shown() { [ -n "$(find_window '^Korvalune Studio$')" ]; }
start_app() {
  mkdir -p "$work/app"
  cp "$app" "$work/app/"
  "$work/app/$(basename "$app")" >"$out/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_for_main_window 100 "$app_pid" ""
  main="$win"
}

# quit_app: SIGINT, as when the user quits; the app must end within 10 s with 0.
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
quit_app() {
  local rc
  kill -INT "$app_pid"
  wait_until 10 app_gone || fail "the app did not exit"
  wait "$app_pid"; rc=$?
  [ "$rc" -eq 0 ] || fail "the app exited with $rc"
}

# rack_holds_test_editor SCANNER PLUGINS: strip 1's rack holds KvTestEditor from the start, described as
# the scanner program finds it.
rack_holds_test_editor() {
  local scanner="$1" plugins="$2" plugin_xml
  mkdir -p "$HOME/.vst3" "$HOME/.config/Korvalune Studio"
  cp -r "$plugins/KvTestEditor_artefacts/Release/VST3/KvTestEditor.vst3" "$HOME/.vst3/" || fail "no built KvTestEditor bundle in $plugins"
  "$scanner" VST3 "$HOME/.vst3/KvTestEditor.vst3" "$work/found.xml" || fail "the scanner program found no KvTestEditor"
  plugin_xml="$(tr '\n' ' ' <"$work/found.xml" | grep -o '<PLUGIN [^>]*/>' | head -n 1)"
  [ -n "$plugin_xml" ] || fail "the scanner's result names no plug-in: $(cat "$work/found.xml")"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PluginRack enabled="1"><Slot index="0" bypassed="0">%s</Slot></PluginRack>\n' \
    "$plugin_xml" >"$HOME/.config/Korvalune Studio/rack_state.xml"
}

# start_openbox: openbox as the window manager (its pid in `wm`), its log in $out/openbox.log.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
start_openbox() {
  openbox --sm-disable >"$out/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
  wait_until 10 wm_running || fail "openbox did not start"
}
