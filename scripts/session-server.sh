#!/usr/bin/env bash
# Starts the local session server in the foreground (./run.sh runs it in the
# background and stops it when the app exits). Makes a self-signed certificate
# on first use and installs the node packages when they are missing.
#   session-server.sh [server options...]   e.g. --port 3000 --host 127.0.0.1
# Environment: SESSION_CERT / SESSION_KEY (default: tools/session-server/certs),
# SESSION_HOST, SESSION_PORT.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
srv="$top/tools/session-server"

if ! command -v node >/dev/null 2>&1; then
    echo "session-server.sh: node is not installed (scripts/install-deps.sh)" >&2
    exit 1
fi
if [[ ! -d "$srv/node_modules/socket.io" ]]; then
    (cd "$srv" && npm ci --no-audit --no-fund >&2)
fi

if [[ -z "${SESSION_CERT:-}" || -z "${SESSION_KEY:-}" ]]; then
    "$top/scripts/make-test-cert.sh" "$srv/certs" >&2
    export SESSION_CERT="$srv/certs/cert.pem"
    export SESSION_KEY="$srv/certs/key.pem"
fi

exec node "$srv/server.js" "$@"
