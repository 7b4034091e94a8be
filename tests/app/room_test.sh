# Sourced by the whole-app tests that run players against the local session server (two_players.sh,
# cyclic_windows.sh, bridge.sh, live_stream.sh, jack_patch.sh): a private network, a work folder and its
# clean-up, the server, a screen, a JACK dummy server and the players. `here` is this folder and `top`
# the checkout.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
source "$here/display_and_jack.sh"

# enter_private_namespace "$@" (first thing in the script): runs the script again in a network namespace
# of its own, when the system allows one, so the test has its own ports (3000 and up) beside a
# developer's running server and all traffic, the look-up of the unreachable public server included,
# stays on this machine. It also gets a /dev/shm of its own: JACK keeps a registry of at most 8 servers
# there, and entries of servers that are gone are never reclaimed under another name.
enter_private_namespace() {
  if [ -z "${KORVALUNE_APP_TEST_INNER:-}" ] && command -v ip >/dev/null 2>&1 \
    && unshare --net --mount --map-root-user true 2>/dev/null; then
    export KORVALUNE_APP_TEST_INNER=netns
    exec unshare --net --mount --map-root-user "$0" "$@"
  fi
}

cleanup() {
  stop_processes "${pids[@]}"
  pids=()
  rm -rf "$work"
}
# A crashed player leaves a core in its folder; it becomes a backtrace in the output folder.
backtraces() {
  local dir n core
  for dir in "$work"/player*; do
    [ -d "$dir" ] || continue
    n="${dir##*player}"
    for core in "$dir"/core*; do
      [ -f "$core" ] || continue
      if command -v gdb >/dev/null 2>&1; then
        gdb -q -batch -ex 'bt 30' -ex 'thread apply all bt' "$dir/bin/Korvalune Studio" "$core" \
          >"$out/player$n.backtrace.txt" 2>&1
        echo "player $n crashed: backtrace in $out/player$n.backtrace.txt"
        awk '/^#0 / { on = 1 } on && /^$/ { exit } on' "$out/player$n.backtrace.txt" | head -n 12
      else
        echo "player $n crashed (no gdb for a backtrace)"
      fi
      rm -f "$core"
    done
  done
}
fail() { echo "FAIL: $*"; backtraces; exit 1; }
note() { echo "-- $*"; }

# begin_room_test SECONDS: a fresh output folder, a work folder that goes at the end with every process
# in `pids`, and a watchdog that ends the test (and all it started) after SECONDS, before the test
# runner's own timeout would kill it.
begin_room_test() {
  [ -n "$out" ] && [ "$out" != / ] || { echo "FAIL: no output folder"; exit 1; }
  rm -rf "$out"
  mkdir -p "$out"
  work="$(mktemp -d)"
  unset XDG_CONFIG_HOME
  pids=()
  trap cleanup EXIT
  trap 'exit 1' INT TERM
  mkfifo "$work/watchdog"
  ( exec 9<>"$work/watchdog"; read -r -t "$1" -u 9 _; echo "FAIL: the test took longer than $1 s"; kill -TERM $$ ) &
  pids+=($!)
  if [ "${KORVALUNE_APP_TEST_INNER:-}" = netns ]; then
    ip link set lo up || fail "cannot bring up the loopback interface in the private network namespace"
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm || fail "cannot give the test a /dev/shm of its own"
    note "running in a private network namespace"
  fi
}

# begin_room_script SECONDS "$@" (first thing in the script): takes the script's arguments (the app
# binary, the output folder) as `app` and `out`, enters its private namespace and begins the test.
begin_room_script() {
  local seconds="$1"; shift
  app="$1"
  out="$2"
  enter_private_namespace "$@"
  begin_room_test "$seconds"
}

# start_session_server SCRIPT [ARGS...]: the session server (or the probe around it) on 127.0.0.1:3000
# over TLS with a certificate made for the test, which the apps then trust and nothing else. The log is
# $server_log.
start_session_server() {
  if ! start_tls_session_server 3000 "$@"; then
    if grep -q "EADDRINUSE" "$server_log"; then
      fail "port 3000 on 127.0.0.1 is taken (another session server, e.g. from ./run.sh?): the app's built-in" \
        "local server is ws://localhost:3000, so this test needs that port; stop the other server and run again"
    fi
    cat "$server_log"
    fail "the session server did not start"
  fi
}

# start_screen WIDTHxHEIGHT: Xvfb on a free display well away from :0 (JUCE's choice when DISPLAY is
# unset), so parallel tests never share one.
start_screen() {
  local xvfb
  for _ in $(seq 1 20); do
    Xvfb ":$(( 1000 + RANDOM % 30000 ))" -displayfd 9 -screen 0 "$1x24" -nolisten tcp 9>"$work/display" >"$out/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 100); do
      grep -q '^[0-9]\+$' "$work/display" 2>/dev/null && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    grep -q '^[0-9]\+$' "$work/display" 2>/dev/null && break
  done
  pids+=($xvfb)
  grep -q '^[0-9]\+$' "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no display $DISPLAY"
}

# start_jack NAME: JACK's dummy backend at 48 kHz with 256-frame periods.
start_jack() {
  export JACK_DEFAULT_SERVER="korvalune-$1-$$"
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -t "$jack_client_timeout_ms" -d dummy -r 48000 -p 256 >"$out/jackd.log" 2>&1 &
  pids+=($!)
  wait_for_jack
}

# launch_player N: player N in $work/playerN with its own HOME (the wrapper's properties choosing JACK,
# the logs) and its own copy of the binary: the settings file "client_identity.json" lives beside the
# executable when that folder is writable, so two instances of one binary would share their client and
# sender ids. A settings file the caller put in $work/playerN/bin first is kept. Sets app_pids[N].
app_pids=()
launch_player() {
  local n="$1" home="$work/player$1/home" bin="$work/player$1/bin"
  mkdir -p "$home/.config" "$bin"
  cp "$app" "$bin/Korvalune Studio" || fail "could not copy the app binary"
  write_jack_properties "$home" 256
  (cd "$work/player$n" && ulimit -c unlimited 2>/dev/null; HOME="$home" exec "$bin/Korvalune Studio") >"$out/player$n.app.log" 2>&1 &
  app_pids[$n]=$!
  pids+=("${app_pids[$n]}")
}

# quit_players [--then FUNCTION] N...: SIGINT to each player, as when the user quits; each must end
# within 15 s with 0. FUNCTION N runs for each player once it has.
quit_players() {
  local then="" n rc
  if [ "$1" = --then ]; then then="$2"; shift 2; fi
  for n in "$@"; do kill -INT "${app_pids[$n]}"; done
  for n in "$@"; do
    player_gone() { ! kill -0 "${app_pids[$n]}" 2>/dev/null; }
    wait_until 15 player_gone || fail "player $n did not exit after SIGINT"
    wait "${app_pids[$n]}"; rc=$?
    [ "$rc" -eq 0 ] || fail "player $n exited with $rc"
    [ -z "$then" ] || "$then" "$n"
  done
}
