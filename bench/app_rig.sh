# The real app under Xvfb with JACK's dummy backend beside the local session server, for the bench
# scripts that measure a whole app. Sourced after the script has entered its own network namespace;
# the caller sets `top` (the repository). Provides: work, pids, fail, wait_for, server_log,
# start_server [extra server options], start_display_and_jack <name> <period>, start_app <binary>
# (sets app_pid).

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "${logs:-}" ] || cp "$work"/*.log "$work/home/.config"/*.log "$logs/" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() { # <tries of 0.1 s> <command...>
  local n="$1"; shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

# ---- session server on 127.0.0.1:3000 (the app's built-in local server) -----------------------
[ -d "$top/tools/session-server/node_modules/socket.io" ] || fail "the session server's packages are missing (scripts/install-deps.sh)"
"$top/scripts/make-test-cert.sh" "$work/certs" >/dev/null || fail "no test certificate"
server_log="$work/server.log"
start_server() { # [extra server options]
  node "$top/tools/session-server/server.js" --host 127.0.0.1 --port 3000 \
    --cert "$work/certs/cert.pem" --key "$work/certs/key.pem" "$@" >>"$server_log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for 100 grep -q "^session-server listening" "$server_log" || fail "the session server did not start"
}
export SSL_CERT_FILE="$work/certs/cert.pem"
unset SSL_CERT_DIR

# Xvfb, jackd and the wrapper's properties that choose JACK, as the whole-app tests make them:
# start_display_and_jack <name> <period>, write_jack_properties <home> <period>.
out="$work"
source "$top/tests/app/display_and_jack.sh"

start_app() { # <binary>: as a new user with JACK chosen
  home="$work/home"; bin="$work/bin"
  mkdir -p "$bin"
  cp "$1" "$bin/Korvalune Studio"
  write_jack_properties "$home" 256
  (cd "$bin" && HOME="$home" exec "$bin/Korvalune Studio") >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
}
