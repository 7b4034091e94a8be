#!/usr/bin/env bash
# The layer check against small scratch trees: a tree whose includes all go down passes, and each way
# of reaching up that the compiler follows is refused with the offending file named.
# Usage: check-layers-test.sh [path of check-layers.sh]
set -uo pipefail
check="${1:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh}"
scratch="$(mktemp -d /tmp/korvalune-layers-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
failures=0

# A tree of three layers whose includes all go down, written every way the project writes them.
good_tree() {
  local t="$1"
  mkdir -p "$t/base" "$t/engine" "$t/net/sio" "$t/app"
  printf 'add_library(core STATIC app/Proc.cpp)\ntarget_include_directories(core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n' > "$t/CMakeLists.txt"
  printf '#pragma once\n#include <vector>\n' > "$t/base/Log.h"
  printf '#pragma once\n#include "base/Log.h"\n#include <base/Log.h>\n#include "../base/Log.h"\n' > "$t/engine/Clock.h"
  printf '#pragma once\n#include "net/sio/Client.h"\n' > "$t/net/Transport.h"
  printf '#pragma once\n#include "Client.h"\n' > "$t/net/sio/Client.h"
  printf '#pragma once\n#include "Proc.h"\n#include "engine/Clock.h"\n#include <net/Transport.h>\n' > "$t/app/Proc.cpp"
  printf '#pragma once\n' > "$t/app/Proc.h"
}

# name | file to add | its include line | what else the tree needs
cases=(
  'angle brackets|base/Angle.h|#include <app/Proc.h>'
  'climbing out of the folder|base/Climb.h|#include "../app/Proc.h"'
  'climbing out from a neighbour|engine/Side.cpp|#include "../net/Transport.h"'
  'a folder the check does not list|engine/extra/Deep.cpp|#include "base/Log.h"'
  'a .hpp header|base/Upward.hpp|#include "app/Proc.h"'
  'an .ipp file|base/Upward.ipp|  #  include "app/Proc.h"'
  'a link to a folder above|base/Linked.h|#include "up/Proc.h"|link'
  'an include folder of the build|base/Found.h|#include <Proc.h>|include folder'
)

expect() { # description, expected exit status, tree, text the output must hold (empty: none)
  local what="$1" want="$2" tree="$3" text="$4" out status
  out="$("$check" --root "$tree" 2>&1)"
  status=$?
  if [ "$status" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; }; then
    echo "FAIL: $what: exit $status (expected $want), output:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

good_tree "$scratch/good"
expect "a tree whose includes go down" 0 "$scratch/good" ""

i=0
for c in "${cases[@]}"; do
  IFS='|' read -r what file line extra <<<"$c"
  i=$((i + 1))
  tree="$scratch/case$i"
  good_tree "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n%s\n' "$line" > "$tree/$file"
  case "$extra" in
    link) ln -s ../app "$tree/base/up" ;;
    'include folder') printf 'target_include_directories(core PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/app")\n' >> "$tree/CMakeLists.txt" ;;
  esac
  expect "$what" 1 "$tree" "$file"
done

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
