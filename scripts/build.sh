#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh release   -> build/release (the app and the benchmarks, optimised)
#   scripts/build.sh asan      -> build/asan (tests with AddressSanitizer and UBSan)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
shift || true
export CCACHE_NOHASHDIR=true
export CCACHE_BASEDIR="$top"
jobs="${KORVALUNE_JOBS:-$(nproc)}"
# The VST3 test plug-ins are the same in both flavours: one folder for both.
plugins="-DKORVALUNE_TEST_PLUGIN_DIR=$top/build/test-plugins"
case "$flavour" in
  release)
    cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKORVALUNE_SANITIZE=OFF -DKORVALUNE_BUILD_TESTS=OFF -DKORVALUNE_BUILD_BENCH=ON -DKORVALUNE_BUILD_APP_TESTS=ON "$plugins" >/dev/null
    cmake --build "$top/build/release" -j "$jobs" "$@"
    ;;
  asan)
    cmake -S "$top" -B "$top/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKORVALUNE_SANITIZE=ON -DKORVALUNE_BUILD_TESTS=ON -DKORVALUNE_BUILD_BENCH=OFF "$plugins" >/dev/null
    cmake --build "$top/build/asan" -j "$jobs" "$@"
    ;;
  *)
    echo "unknown flavour: $flavour" >&2
    exit 2
    ;;
esac
