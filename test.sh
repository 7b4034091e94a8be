#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#  1. the engine, network, settings and interface tests under AddressSanitizer + UBSan;
#  2. the whole app under Xvfb with JACK's dummy backend, and the session server's own tests,
#     on an optimised build (which also builds the benchmarks).
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

scripts/install-deps.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/support/lsan.supp"

scripts/build.sh asan
ctest --test-dir build/asan --output-on-failure --timeout 600 -LE gui -j "$(nproc)"

unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
scripts/build.sh release
ctest --test-dir build/release --output-on-failure --timeout 600 -L gui
