# Sourced by the whole-app tests: a private display and a private JACK dummy server, so parallel runs
# never meet, and the standalone wrapper's properties that choose that server. The caller has `out`,
# a `pids` array and a `fail` function.

# wait_until SECONDS COMMAND...: polls the command every 0.2 s for up to SECONDS seconds.
wait_until() {
  local seconds="$1"; shift
  for _ in $(seq 1 $(( seconds * 5 ))); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@"
}

# start_tls_session_server PORT SCRIPT [ARGS...]: a session server script (the server, or one built
# around it) on 127.0.0.1:PORT (0: a port it picks) over TLS with a certificate made for the test, which
# the apps then trust and nothing else. Its log is $server_log, the port it listens on $server_port.
# Needs `top` and `work` too; returns 1, the log kept, when the server did not start.
start_tls_session_server() {
  local port="$1"; shift
  command -v node >/dev/null 2>&1 || fail "node is not installed (scripts/install-deps.sh)"
  [ -d "$top/tools/session-server/node_modules/socket.io" ] || fail "the session server's packages are missing (scripts/install-deps.sh)"
  "$top/scripts/make-test-cert.sh" "$work/certs" >/dev/null || fail "could not make a test certificate"
  server_log="$out/session_server.log"
  node "$@" --host 127.0.0.1 --port "$port" --cert "$work/certs/cert.pem" --key "$work/certs/key.pem" >"$server_log" 2>&1 &
  local server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 1 100); do
    grep -q "^session-server listening" "$server_log" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  server_port="$(sed -n 's/^session-server listening .*port=\([0-9]*\).*/\1/p' "$server_log" | head -n 1)"
  [ -n "$server_port" ] || return 1
  # The apps' socket.io client and room service check the server's certificate when SSL_CERT_FILE or
  # SSL_CERT_DIR is set.
  export SSL_CERT_FILE="$work/certs/cert.pem"
  unset SSL_CERT_DIR
}

# wait_for_main_window TRIES PID PREFIX [SKIP] [SEARCH_OPTION]: polls every 0.2 s, up to TRIES times,
# for a window titled "Korvalune Studio" and sets `win`: the first one found, or, when SKIP is given
# (the first player's window, empty while it starts itself), the last one found other than SKIP. Fails
# at once when PID has ended, and when no such window came; PREFIX starts those messages (e.g.
# "player 2: ").
wait_for_main_window() {
  local tries="$1" pid="$2" prefix="$3" skip="${4-}" option="${5:-}" take_last="${4+yes}" w
  win=""
  for _ in $(seq 1 "$tries"); do
    for w in $(xdotool search $option --name '^Korvalune Studio$' 2>/dev/null); do
      [ "$w" = "$skip" ] && continue
      win="$w"
      [ -z "$take_last" ] && break
    done
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || fail "${prefix}the app exited early"
    sleep 0.2
  done
  [ -n "$win" ] || fail "${prefix}no window titled 'Korvalune Studio'"
}

# button_width IMAGE: the width of a transport button showing IMAGE, which the editor scales to 64
# pixels high (rounded as it does).
button_width() {
  local w h
  w="$(identify -format '%w' "$1")"; h="$(identify -format '%h' "$1")"
  echo $(( (64 * w + h / 2) / h ))
}

# content_origin WINDOW WIDTH HEIGHT: "x y" of the window's content of that size on the screen. A
# dialog window's content sits at its bottom with equal borders (none without a window manager).
content_origin() {
  local geo x y w h border
  geo="$(xdotool getwindowgeometry --shell "$1")" || return 1
  x=$(sed -n 's/^X=//p' <<<"$geo"); y=$(sed -n 's/^Y=//p' <<<"$geo")
  w=$(sed -n 's/^WIDTH=//p' <<<"$geo"); h=$(sed -n 's/^HEIGHT=//p' <<<"$geo")
  border=$(( (w - $2) / 2 )); [ "$border" -lt 0 ] && border=0
  echo "$(( x + border )) $(( y + h - border - $3 ))"
}

# menu_window: the pop-up menu on screen (a window of its own, named "menu"), if any.
menu_window() { xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -n 1; }

# wait_for_menu WHAT: waits until a pop-up menu shows: on a busy machine it may take a moment, and keys
# or clicks sent before it would reach the window below.
wait_for_menu() {
  menu_on_screen() { [ -n "$(menu_window)" ]; }
  wait_until 10 menu_on_screen || fail "$1 opened no menu"
  sleep 0.3
}

# stop_processes PID...: asks each to end, gives it 5 s, then ends it, so a server that hangs on its way
# out never holds a test (and the test runner reading its output) until the runner's timeout.
stop_processes() {
  local p
  for p in "$@"; do kill "$p" 2>/dev/null || true; done
  for p in "$@"; do
    for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}

# enter_private_shm "$@" (at the top of a test, before anything else): runs the test again in a mount
# namespace of its own with a /dev/shm of its own, when the system allows one. JACK keeps its registry
# of servers there: servers of tests started side by side in one registry can turn away each other's
# first clients, and the registry (at most 8 servers, never reclaimed under another name) fills up
# with the names of other checkouts.
enter_private_shm() {
  if [ -z "${KORVALUNE_PRIVATE_SHM:-}" ] && unshare --mount --map-root-user true 2>/dev/null; then
    export KORVALUNE_PRIVATE_SHM=entered
    exec unshare --mount --map-root-user "$0" "$@"
  fi
  if [ "${KORVALUNE_PRIVATE_SHM:-}" = entered ]; then
    export KORVALUNE_PRIVATE_SHM=mounted
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm || { echo "FAIL: cannot give the test a /dev/shm of its own"; exit 1; }
  fi
}

# start_display_and_jack NAME PERIOD: Xvfb and jackd (48 kHz, PERIOD frames) in the background. The
# screen is 1024 x 900 unless `screen_size` (WIDTHxHEIGHT) says otherwise.
start_display_and_jack() {
  # Xvfb takes the first free display number itself and tells it, so tests running side by side never
  # race for one.
  local display_file="$out/xvfb.display"
  rm -f "$display_file"
  Xvfb -displayfd 9 -screen 0 "${screen_size:-1024x900}x24" -nolisten tcp 9>"$display_file" >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  wait_until 10 grep -q '^[0-9]\+$' "$display_file" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$display_file")"
  # One name per test and output folder (so per worktree): JACK keeps a few server slots in shared
  # memory and takes a slot back only from a dead server of the same name, so names that change with
  # every run would use the slots up once a few runs were killed.
  export JACK_DEFAULT_SERVER="korvalune-$1-$(printf '%s' "$out" | cksum | cut -d' ' -f1)"
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -t "$jack_client_timeout_ms" -d dummy -r 48000 -p "$2" >"$out/jackd.log" 2>&1 &
  pids+=($!)
  wait_for_jack
}

# On a busy machine (tests side by side on two cores) a client may answer the server late; the server
# waits this long before it drops the client (its default is 500 ms).
jack_client_timeout_ms=2000

# wait_for_jack: until the JACK server answers a client (once is enough: on a busy machine a later
# client may still be turned away while the server is slow to answer).
wait_for_jack() {
  local _
  for _ in $(seq 1 50); do
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "jackd did not start"
}

# write_jack_properties HOME PERIOD: JUCE would pick ALSA first; choose JACK, input unmuted.
write_jack_properties() {
  mkdir -p "$1/.config"
  cat >"$1/.config/Korvalune Studio.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="$2"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
}

# move_window WINDOW X Y WHAT: moves a mapped window to X,Y and waits until it stays there (a window
# the app has just shown may still be placing itself, which would undo an earlier move).
move_window() {
  local geo
  for _ in $(seq 1 25); do
    xdotool windowmove "$1" "$2" "$3" 2>/dev/null
    sleep 0.2
    geo="$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    if [ "$(sed -n 's/^X=//p' <<<"$geo")" = "$2" ] && [ "$(sed -n 's/^Y=//p' <<<"$geo")" = "$3" ]; then
      sleep 0.3
      geo="$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
      [ "$(sed -n 's/^X=//p' <<<"$geo")" = "$2" ] && [ "$(sed -n 's/^Y=//p' <<<"$geo")" = "$3" ] && return 0
    fi
  done
  fail "could not move the $4 to $2,$3"
}
