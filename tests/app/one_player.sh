# Sourced by the whole-app tests of one player (app_smoke.sh, options_sync.sh, midi_windows.sh, ...): a
# fresh output folder, a work folder holding the player's HOME that goes at the end with every process in
# `pids`, the helpers each such test uses, a private display and JACK dummy server.
# The caller sets `app` and `out` first; a `settings` file it names is copied to the output on failure.
source "$(dirname "${BASH_SOURCE[0]}")/display_and_jack.sh"

cleanup() {
  stop_processes "${pids[@]}"
  rm -rf "$work"
}
shot() { import -window root "$1" 2>/dev/null || true; }
fail() { echo "FAIL: $*"; shot "$out/failure.png"; [ -f "${settings:-}" ] && cp "$settings" "$out/"; cleanup; exit 1; }
# Polls a condition (a command) every 0.2 s for up to $1 seconds.
wait_until() {
  local seconds="$1"; shift
  for _ in $(seq 1 $(( seconds * 5 ))); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@"
}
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
