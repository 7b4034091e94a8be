#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#  1. the engine, network, settings, interface and socket.io tests and the session server's own tests,
#     under AddressSanitizer + UBSan;
#  2. the whole app under Xvfb with JACK's dummy backend (one player, then two through the server),
#     on an optimised build (which also builds the benchmarks).
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

scripts/install-deps.sh

# Tests talk to nothing but loopback: when the machine allows it, they run in a network namespace of
# their own with only the loopback device (so nothing can reach the network, not even a DNS look-up).
isolated() {
  if [ "${KORVALUNE_NO_NETNS:-}" != 1 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 \
     && unshare --net true 2>/dev/null; then
    unshare --net bash -c 'ip link set lo up && exec "$@"' isolated "$@"
  else
    "$@"
  fi
}

# No test draws on the screen of whoever runs this: interface tests and whole-app runs start their own Xvfb.
unset DISPLAY WAYLAND_DISPLAY

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/support/lsan.supp"

scripts/build.sh asan
# No folder includes a folder above it (base, then engine/midi/net, net/session, settings, app, ui),
# judged by what each build read (its dependency records) and the text of the headers.
scripts/check-layers.sh --build build/asan
isolated ctest --test-dir build/asan --output-on-failure --timeout 600 -LE gui -j "${KORVALUNE_JOBS:-$(nproc)}"

unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
scripts/build.sh release
scripts/check-layers.sh --build build/release
isolated ctest --test-dir build/release --output-on-failure --timeout 600 -L gui
