# The whole-app bench scripts run in a private network namespace of their own (port 3000 and every
# connection stay inside) with a private /dev/shm: JACK keeps its servers there and takes a slot back
# only from a dead server of the same name, so a private one leaves nothing behind for the next run or
# the tests. Sourced first thing; the caller sets `top` (the repository).

# The absolute path of a log folder, made if missing; empty for no folder.
log_folder() {
  [ -z "${1:-}" ] || { mkdir -p "$1" && readlink -f "$1"; }
}

# enter_private_namespace <script> <its arguments...>: outside, runs the script again inside a new
# namespace (and does not return); inside, brings up loopback and mounts the private /dev/shm.
enter_private_namespace() {
  if [ -z "${KORVALUNE_BENCH_INNER:-}" ]; then
    export KORVALUNE_BENCH_INNER=1
    exec unshare --net --mount --map-root-user "$@"
  fi
  ip link set lo up || { echo "cannot bring up loopback"; exit 1; }
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm || { echo "cannot make a private /dev/shm"; exit 1; }
}
