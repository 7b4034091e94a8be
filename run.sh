#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it together with a local session server.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Korvalune Studio needs a display: no DISPLAY is set. Start it from a desktop session" >&2
  echo "(or under Xvfb: 'Xvfb :1 & DISPLAY=:1 ./run.sh')." >&2
  exit 1
fi

scripts/install-deps.sh
scripts/build.sh release --target KorvaluneStudio_Standalone

server_pid=""
cleanup() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT INT TERM

if [ -x scripts/session-server.sh ]; then
  scripts/make-test-cert.sh tools/session-server/certs >/dev/null
  scripts/session-server.sh &
  server_pid=$!
  # Trust the local server's own certificate (besides the system's authorities), so the connection
  # to it is verified even where SSL_CERT_FILE / SSL_CERT_DIR point at the system store.
  export SSL_CERT_FILE="$top/tools/session-server/certs/cert.pem"
fi

app="$(find "$top/build/release" -type f -name 'Korvalune Studio' -perm -u+x | head -n 1)"
"$app" "$@"
