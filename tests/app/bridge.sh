#!/usr/bin/env bash
# The studio bridge as a new user would meet it: the local session server on 127.0.0.1:3000, the
# companion program (tests/net/bridge_companion.js) on 127.0.0.1:3101 over TLS, Xvfb, JACK's dummy
# backend at 48 kHz and one app whose settings file has "studioBridgeEnabled": true. Checks that
#  - the companion sees "bridge:hello" at 48000 Hz and then "bridge:pcm" from seq 0 on, every
#    packet 960 stereo frames (7680 bytes);
#  - before play the program mix is silent; a click on play (once the app has joined its room) makes
#    the click tone appear in the packets;
#  - the app exits with 0 on SIGINT.
# The window's screenshot, the companion's and the server's logs go to the output folder.
# usage: bridge.sh <app-binary> <output-folder>
set -uo pipefail
app="$1"
out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"

# Ports 3000 and 3101 of a network namespace of its own (when the system allows one), and a /dev/shm
# of its own for JACK's registry of servers.
if [ -z "${KORVALUNE_BRIDGE_INNER:-}" ] && command -v ip >/dev/null 2>&1 \
  && unshare --net --mount --map-root-user true 2>/dev/null; then
  export KORVALUNE_BRIDGE_INNER=netns
  exec unshare --net --mount --map-root-user "$0" "$@"
fi

[ -n "$out" ] && [ "$out" != / ] || { echo "FAIL: no output folder"; exit 1; }
rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
unset XDG_CONFIG_HOME
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*"; exit 1; }
note() { echo "-- $*"; }
mkfifo "$work/watchdog"
( exec 9<>"$work/watchdog"; read -r -t 240 -u 9 _; echo "FAIL: the test took longer than 240 s"; kill -TERM $$ ) &
pids+=($!)

if [ "${KORVALUNE_BRIDGE_INNER:-}" = netns ]; then
  ip link set lo up || fail "cannot bring up the loopback interface in the private network namespace"
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm || fail "cannot give the test a /dev/shm of its own"
  note "running in a private network namespace"
fi

# ---- session server and companion --------------------------------------------------------------
command -v node >/dev/null 2>&1 || fail "node is not installed (scripts/install-deps.sh)"
[ -d "$top/tools/session-server/node_modules/socket.io" ] || fail "the session server's packages are missing (scripts/install-deps.sh)"
"$top/scripts/make-test-cert.sh" "$work/certs" >/dev/null || fail "could not make a test certificate"
server_log="$out/session_server.log"
node "$top/tools/session-server/server.js" --host 127.0.0.1 --port 3000 \
  --cert "$work/certs/cert.pem" --key "$work/certs/key.pem" >"$server_log" 2>&1 &
pids+=($!)
companion_log="$out/companion.log"
node "$top/tests/net/bridge_companion.js" --port 3101 \
  --cert "$work/certs/cert.pem" --key "$work/certs/key.pem" >"$companion_log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "listening" "$server_log" && grep -q "^port=3101" "$companion_log" && break
  sleep 0.1
done
grep -q "listening" "$server_log" || { cat "$server_log"; fail "the session server did not start (port 3000 taken?)"; }
grep -q "^port=3101" "$companion_log" || { cat "$companion_log"; fail "the companion did not start (port 3101 taken?)"; }
# The app verifies both peers against the test certificate and nothing else.
export SSL_CERT_FILE="$work/certs/cert.pem"
unset SSL_CERT_DIR

# ---- display and sound card -------------------------------------------------------------------
Xvfb -displayfd 9 -screen 0 1024x900x24 -nolisten tcp 9>"$work/display" >"$out/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q '^[0-9]\+$' "$work/display" 2>/dev/null && break
  sleep 0.1
done
grep -q '^[0-9]\+$' "$work/display" || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
export JACK_DEFAULT_SERVER="korvalune-bridge-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$out/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.2
done
jack_lsp >/dev/null 2>&1 || fail "jackd did not start"

# ---- the app, with the bridge switched on in its settings file --------------------------------
home="$work/home"; bin="$work/bin"
mkdir -p "$home/.config" "$bin"
cp "$app" "$bin/Korvalune Studio" || fail "could not copy the app binary"
printf '{\r\n  "studioBridgeEnabled": true\r\n}\r\n' >"$bin/client_identity.json"
cat >"$home/.config/Korvalune Studio.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
(cd "$work" && HOME="$home" exec "$bin/Korvalune Studio") >"$out/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
win=""
for _ in $(seq 1 150); do
  win="$(xdotool search --name '^Korvalune Studio$' 2>/dev/null | head -n 1)"
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app exited early"
  sleep 0.2
done
[ -n "$win" ] || fail "no window titled 'Korvalune Studio'"
for _ in $(seq 1 25); do
  xdotool windowmove "$win" 0 0 2>/dev/null
  sleep 0.2
  [ "$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^X=//p')" = 0 ] && break
done

# ---- hello, then pcm from seq 0 ----------------------------------------------------------------
events() { grep '"type":"event"' "$companion_log"; }
for _ in $(seq 1 150); do
  [ "$(events | grep -c '"name":"bridge:pcm"')" -ge 10 ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app died while starting the bridge"
  sleep 0.2
done
[ "$(events | grep -c '"name":"bridge:pcm"')" -ge 10 ] || fail "the companion received no stream (see $companion_log and $out/app.log)"
first="$(events | head -n 1)"
grep -q '"name":"bridge:hello"' <<<"$first" || fail "the first event was not the hello: $first"
grep -q '"sampleRate":48000' <<<"$first" || fail "the hello does not announce 48000 Hz: $first"
grep -q '"framesPerPacket":960' <<<"$first" || fail "the hello does not announce 960 frames: $first"
second="$(events | sed -n 2p)"
grep -q '"name":"bridge:pcm"' <<<"$second" && grep -q '"seq":0,' <<<"$second" || fail "the stream does not start at seq 0: $second"
bad="$(events | grep '"name":"bridge:pcm"' | grep -v '"length":7680' | head -n 1)"
[ -z "$bad" ] || fail "a packet without 7680 bytes of samples: $bad"
note "the companion received the hello at 48000 Hz and pcm from seq 0"

# ---- play: the click tone reaches the companion -----------------------------------------------
peak_of() { sed -n 's/.*"peak":\([0-9.eE+-]*\).*/\1/p'; }
loud() { events | grep '"name":"bridge:pcm"' | peak_of | awk '$1 > 0.05 { n++ } END { print n + 0 }'; }
[ "$(loud)" -eq 0 ] || fail "the program mix was not silent before play"
# The app joins its room on the local server by itself (after trying the public one).
for _ in $(seq 1 150); do
  grep -q "join test-session-a" "$server_log" && break
  sleep 0.2
done
grep -q "join test-session-a" "$server_log" || fail "the app did not join test-session-a (see $server_log)"
# Mirrors computeEditorLayout (ui/EditorLayout.cpp): play is the right one of the two transport
# buttons centred in the row at y 182..246 of the 360 x 780 editor.
geo="$(xdotool getwindowgeometry --shell "$win")"
wx=$(sed -n 's/^X=//p' <<<"$geo"); wy=$(sed -n 's/^Y=//p' <<<"$geo")
ww=$(sed -n 's/^WIDTH=//p' <<<"$geo"); wh=$(sed -n 's/^HEIGHT=//p' <<<"$geo")
border=$(( (ww - 360) / 2 )); ex=$(( wx + border )); ey=$(( wy + wh - border - 780 ))
img_w=$(identify -format '%w' "$top/resources/play_on.png"); img_h=$(identify -format '%h' "$top/resources/play_on.png")
button_w=$(( (64 * img_w + img_h / 2) / img_h ))
transport_pad=$(( (320 - 2 * button_w - 12) / 2 )); [ "$transport_pad" -lt 0 ] && transport_pad=0
play_x=$(( 20 + transport_pad + button_w + 12 + button_w / 2 )); play_y=$(( 182 + 32 ))
xdotool mousemove "$(( ex + play_x ))" "$(( ey + play_y ))" click 1
note "clicked play at $(( ex + play_x )),$(( ey + play_y ))"
for _ in $(seq 1 100); do
  [ "$(loud)" -ge 3 ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app died after play"
  sleep 0.1
done
[ "$(loud)" -ge 3 ] || fail "no click tone in the packets after play (largest peak $(events | peak_of | sort -g | tail -n 1))"
note "the click tone reached the companion: $(loud) packets above 0.05, largest peak $(events | peak_of | sort -g | tail -n 1)"
import -window root "$work/screen.png" 2>/dev/null || fail "screenshot failed"
convert "$work/screen.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/bridge_app_window.png"

# The stream went on in order: every seq one more than the one before (nothing dropped here).
events | grep '"name":"bridge:pcm"' | sed -n 's/.*"seq":\([0-9]*\),.*/\1/p' \
  | awk 'NR > 1 && $1 != prev + 1 { print "gap after " prev ": " $1; bad = 1 } { prev = $1 } END { exit bad }' \
  || fail "the packets' sequence numbers have gaps or repeats"

kill -INT "$app_pid"
for _ in $(seq 1 75); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$app_pid" 2>/dev/null && fail "the app did not exit"
wait "$app_pid"; rc=$?
[ "$rc" -eq 0 ] || fail "the app exited with $rc"
grep -q '"type":"disconnect"' "$companion_log" || fail "the companion saw no disconnect when the app quit"
echo "PASS: hello at 48000 Hz, pcm from seq 0, the click tone in the stream after play, clean exit (screenshot in $out)"
exit 0
