#!/usr/bin/env bash
# Peak resident memory of the real app under a flood against the same app idle, in the same run. The
# app (under Xvfb with JACK's dummy backend) joins the local session server's room; then:
#  1. idle in the room for the given seconds: peak and current resident memory (VmHWM, VmRSS);
#  2. another player floods the room at full speed (bench/flood_sender.js: large PCM chunks, decode
#     bombs, many small chunks, long Opus parts of loops); once the server has taken all of it and the
#     given seconds have passed: the peak again, and whether the app is still in the room with the same
#     connection.
# usage: bench/flood_memory.sh <app-binary> [seconds per phase, default 15] [folder for the logs]
#        [large chunks, default 60] [bombs, default 200] [small chunks, default 3000] [long parts, default 0]
# Runs in a private network namespace of its own (port 3000 and every connection stay inside), with a
# private /dev/shm for JACK.
set -uo pipefail
app="$(readlink -f "${1:?usage: flood_memory.sh <app-binary> [seconds]}")"
seconds="${2:-15}"
large="${4:-60}"; bombs="${5:-200}"; small="${6:-3000}"; long="${7:-0}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/private_namespace.sh"
logs="$(log_folder "${3:-}")"
enter_private_namespace "$0" "$app" "$seconds" "$logs" "$large" "$bombs" "$small" "$long"

source "$top/bench/app_rig.sh"
start_display_and_jack flood-bench 256

# ---- the app, as a new user with JACK chosen ----------------------------------------------------
start_app "$app"

status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }

: >"$server_log"
start_server --test-hooks
# The app tries the local server within the failover's 5 s.
wait_for 300 grep -q '^\[session-server\] join test-session-a' "$server_log" || fail "the app did not join test-session-a"
joins_before="$(grep -c '^\[session-server\] join test-session-a senderId=[0-9-]* nickname=Player' "$server_log")"

sleep "$seconds"
kill -0 "$app_pid" 2>/dev/null || fail "the app died"
idle_peak="$(status_kb "$app_pid" VmHWM)"; idle_rss="$(status_kb "$app_pid" VmRSS)"
echo "idle in the room:       peak $(mb "$idle_peak"), now $(mb "$idle_rss")"

node "$top/bench/flood_sender.js" https://127.0.0.1:3000 test-session-a "$large" "$bombs" "$small" "$long" \
  >"$work/flood.log" 2>&1 || { cat "$work/flood.log"; fail "the flood did not go out"; }
sleep "$seconds"
kill -0 "$app_pid" 2>/dev/null || fail "the app died under the flood"
flood_peak="$(status_kb "$app_pid" VmHWM)"; flood_rss="$(status_kb "$app_pid" VmRSS)"
sed 's/^/  /' "$work/flood.log"
echo "after the flood:        peak $(mb "$flood_peak"), now $(mb "$flood_rss")"
awk -v f="$flood_peak" -v i="$idle_peak" 'BEGIN { printf "peak under the flood - idle peak: %.1f MB (x%.2f)\n", (f - i) / 1024, f / i }'
joins_after="$(grep -c '^\[session-server\] join test-session-a senderId=[0-9-]* nickname=Player' "$server_log")"
drops="$(grep -c 'disconnect .*ping timeout' "$server_log")"
echo "app joins before/after the flood: $joins_before/$joins_after, ping timeouts at the server: $drops"
[ "$joins_after" = "$joins_before" ] || fail "the app left the room and joined again under the flood"
