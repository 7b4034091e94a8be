#!/usr/bin/env bash
# The layer check against small scratch trees: a tree whose includes all go down passes (built whole or
# in unity batches), and each way of reaching up that the compiler follows is refused with the
# offending file named. Each tree is checked by its text alone and, built with CMake and Ninja, by what
# its build read; the ways only the compiler can follow are refused after the build, and includes the
# compiler ignores refuse nothing.
# Usage: check-layers-test.sh [path of check-layers.sh]
set -uo pipefail
check="${1:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh}"
scratch="$(mktemp -d /tmp/korvalune-layers-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
failures=0

# A tree of three layers whose includes all go down, written every way the project writes them (and by
# a macro the same file defines), and a tool on top that includes the layers; every source is compiled
# into one library.
good_tree() {
  local t="$1"
  mkdir -p "$t/base" "$t/engine" "$t/net/sio" "$t/app" "$t/tools"
  cat > "$t/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(scratch LANGUAGES CXX)
file(GLOB_RECURSE sources CONFIGURE_DEPENDS base/*.cpp engine/*.cpp net/*.cpp app/*.cpp tools/*.cpp)
add_library(core STATIC ${sources})
target_include_directories(core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
EOF
  printf '#pragma once\n#include <vector>\n' > "$t/base/Log.h"
  printf '#pragma once\n#include "base/Log.h"\n#include <base/Log.h>\n#include "../base/Log.h"\n#define LOG_H "base/Log.h"\n#include LOG_H\n' > "$t/engine/Clock.h"
  printf '#pragma once\n#include "net/sio/Client.h"\n' > "$t/net/Transport.h"
  printf '#pragma once\n#include "Client.h"\n' > "$t/net/sio/Client.h"
  printf '#include "Proc.h"\n#include "engine/Clock.h"\n#include <net/Transport.h>\n' > "$t/app/Proc.cpp"
  printf '#pragma once\n' > "$t/app/Proc.h"
  printf '#include "engine/Clock.h"\n' > "$t/engine/Clock.cpp"
  printf '#include "app/Proc.h"\n#include "base/Log.h"\n' > "$t/tools/Tool.cpp"
  # A source of a layer kept beside the tree, by a link: it is held to the layer of its link.
  mkdir -p "$t.outside"
  printf '#include "base/Log.h"\n' > "$t.outside/Kept.cpp"
  ln -s "$t.outside/Kept.cpp" "$t/engine/Kept.cpp"
}

# Includes the compiler never follows: in comments, a raw string and dead #if branches.
ignored_includes='// #include "app/Proc.h"
/* #include "app/Proc.h"
#include "app/Proc.h" */
#if 0
#include "app/Proc.h"
#  if 1
#include "app/Proc.h"
#  endif
#endif
#if 1
#else
#include "app/Proc.h"
#endif
int digits = 1'"'"'000; /* a digit separator is no character literal
#include "app/Proc.h" */
const char* text = R"x(
#include "app/Proc.h"
)x";
#if 0
#include NOT_DEFINED
#endif'
ignored_includes="${ignored_includes//$'\n'/\\n}" # one line, for the table (printf %b gives the lines back)

# name | file to add | its text | what else the tree needs | how it is checked: both (by its text and
# by its build), build (only what the build read can show it), text (by its text alone), ignored
# (passes both ways)
cases=(
  'angle brackets|base/Angle.h|#include <app/Proc.h>||both'
  'climbing out of the folder|base/Climb.h|#include "../app/Proc.h"||both'
  'climbing out from a neighbour|engine/Side.cpp|#include "../net/Transport.h"||both'
  'a folder the check does not list|engine/extra/Deep.cpp|#include "base/Log.h"||both'
  'a .hpp header|base/Upward.hpp|#include "app/Proc.h"||both'
  'an .ipp file|base/Upward.ipp|  #  include "app/Proc.h"||both'
  'a link to a folder above|base/Linked.h|#include "up/Proc.h"|link|both'
  'an include folder of the build|base/Found.h|#include <Proc.h>|include folder|both'
  'an include folder of include_directories|base/Plain.cpp|#include <Proc.h>|include_directories|both'
  'an include folder set in an included .cmake file|base/Listed.cpp|#include <Proc.h>|cmake file|both'
  'a header read only from above|base/Middle.h|#include "engine/Clock.h"|read from engine|both'
  'a macro include|base/Macro.cpp|#define UP "app/Proc.h"\n#include UP||build'
  'an include folder in a variable|base/Variable.cpp|#include <Proc.h>|variable|build'
  'an -I flag|base/Flag.cpp|#include <Proc.h>|flag|build'
  'a generated header|base/Generated.cpp|#include "Gen.h"|generated|build'
  'a tests/ header reaching up for a layer|engine/Helped.cpp|#include "tests/Helper.h"|helper|build'
  'a file without a listed ending|base/Table.cpp|#include "base/Table.def"|def file|build'
  'a precompiled header|base/Pre.cpp|int pre = 0;|precompiled header|build'
  'a source in a folder with no layer|dsp/Filter.cpp|#include "base/Log.h"|new folder|both'
  'a compiled source in a folder the text scan leaves out|build-extra/Old.cpp|#include "app/Proc.h"|new folder|build'
  'an include folder linked inside the build folder|base/InBuild.cpp|#include <Proc.h>|link in build|build'
  'an include folder linked from outside the tree|base/Outside.cpp|#include <Proc.h>|link outside|build'
  'a unity build|base/Batched.cpp|#include "Gen.h"|unity|build'
  'a macro include in a header read only from above|base/MacroUp.h|#define UP "engine/Clock.h"\n#include UP|read from app|both'
  'a macro from elsewhere in a header|base/Elsewhere.h|#include FROM_ELSEWHERE||text'
  'an #import in a header read only from above|base/Imported.h|#import "engine/Clock.h"|read from app|both'
  'a digraph in a header read only from above|base/Digraph.h|  %: include "engine/Clock.h"|read from app|both'
  'a continued #include in a header read only from above|base/Continued.h|#include \\\n  "engine/Clock.h"|read from app|both'
  'an #include split in its name in a header read only from above|base/SplitName.h|#inc\\\nlude "engine/Clock.h"|read from app|both'
  'a tests/ header reaching up from a header read only from above|base/ViaTests.h|#include "tests/Up.h"|tests header|both'
  'a tools/ header reaching up from a header read only from above|base/ViaTools.h|#include <tools/Up.h>|tools header|both'
  'includes the compiler ignores|engine/Quiet.cpp|'"$ignored_includes"'||ignored'
  'a generated copy of a header above (configure_file)|base/Copied.cpp|#include "Proc.h"|configured copy|build'
  'a generated copy of a header above (file(COPY))|base/CopiedToo.cpp|#include "Proc.h"|file copy|build'
  'a generated copy of a header above in a header read only from above|base/ViaCopy.h|#include "Proc.h"|copy read from app|build'
  'a template with another ending configured into a compiled source|base/Templ.cpp.in|#include "app/Proc.h"\nint templ = @TEMPL_VALUE@;|template source|build'
  'a template configured into a header read only from above|base/Middle.h.in|#include "engine/Clock.h"\n// configured for @PROJECT_NAME@|template header|build'
  'a compiled source outside the tree|outside/Up.cpp|#include "base/Log.h"|outside source|build'
  'a source linked to a file outside the tree|base/LinkedOut.cpp|#include "Gen.h"|linked outside|build'
  'a source linked to a file outside the tree in a unity batch|base/LinkedBatch.cpp|#include "Gen.h"|linked outside, unity|build'
  'an outside header by its path in a header read only from above|base/AbsOut.h|#include "@TREE@.outside/Up.h"|outside header|both'
  'an outside header climbed to in a header read only from above|base/RelOut.h|#include "../../@NAME@.outside/Up.h"|outside header|both'
  'an #include_next in a header read only from above|base/Next.h|#include_next <Next.h>|include next|both'
  'a precompiled header reused from another target|base/Reused.cpp|int reused = 0;|reused pch|build'
  'a precompiled header made by hand|base/HandMade.cpp|int hand_made = 0;|hand-made pch|build'
  'a precompiled form of a header above included by a source|base/PchFirst.cpp|#include "Proc.h"|included pch|build'
  'CR-only line ends in a header read only from above|base/CrOnly.h|// a note\r#include "engine/Clock.h"|read from app|both'
  'a form feed and a vertical tab around # in a header read only from above|base/Feed.h|\f#\v include "engine/Clock.h"|read from app|both'
  'a BOM before a first-line include in a header read only from above|base/Bom.h|\xEF\xBB\xBF#include "engine/Clock.h"|first line|both'
  'a custom command compiling a source with -include of a header above|base/Custom.cpp|int custom = 0;|custom compile|build'
)

report() { # description, expected exit status, actual status, output, text the output must hold
  local what="$1" want="$2" status="$3" out="$4" text="$5"
  if [ "$status" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; }; then
    echo "FAIL: $what: exit $status (expected $want), output:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

# A source of app/ that includes the file, so a build reads it from above.
read_from_app() { # tree, file
  printf '#include "%s"\n' "$2" > "$1/app/Uses$(basename "${2%.*}").cpp"
}

# Adds a case to a tree: the file, its text and what else the tree needs.
add_case() { # tree, file, text, extra
  local tree="$1" file="$2" text="$3" extra="$4"
  local path="$tree/$file"
  text="${text//@TREE@/$tree}"
  text="${text//@NAME@/$(basename "$tree")}"
  # A file under outside/ lies beside the tree, outside it.
  case "$file" in outside/*) path="$tree.$file" ;; esac
  if [ -n "$file" ]; then
    mkdir -p "$(dirname "$path")"
    printf '#pragma once\n%b\n' "$text" > "$path"
  fi
  case "$extra" in
    link) ln -s ../app "$tree/base/up" ;;
    'include folder') printf 'target_include_directories(core PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/app")\n' >> "$tree/CMakeLists.txt" ;;
    include_directories) sed -i '2a include_directories(app)' "$tree/CMakeLists.txt" ;; # before the library
    'cmake file')
      mkdir -p "$tree/cmake"
      printf 'target_include_directories(core PRIVATE app)\n' > "$tree/cmake/Folders.cmake"
      printf 'include(cmake/Folders.cmake)\n' >> "$tree/CMakeLists.txt" ;;
    'read from engine') printf '#include "base/Middle.h"\n' > "$tree/engine/UsesMiddle.cpp" ;;
    variable) printf 'set(folder app)\ntarget_include_directories(core PRIVATE ${folder})\n' >> "$tree/CMakeLists.txt" ;;
    flag) printf 'target_compile_options(core PRIVATE -I${CMAKE_CURRENT_SOURCE_DIR}/app)\n' >> "$tree/CMakeLists.txt" ;;
    generated)
      printf 'file(WRITE ${CMAKE_BINARY_DIR}/generated/Gen.h "#include \\"app/Proc.h\\"\\n")\n' >> "$tree/CMakeLists.txt"
      printf 'target_include_directories(core PRIVATE ${CMAKE_BINARY_DIR}/generated)\n' >> "$tree/CMakeLists.txt" ;;
    helper) mkdir -p "$tree/tests" && printf '#pragma once\n#include "app/Proc.h"\n' > "$tree/tests/Helper.h" ;;
    'precompiled header') printf 'target_precompile_headers(core PRIVATE app/Proc.h)\n' >> "$tree/CMakeLists.txt" ;;
    'def file') printf '#include "app/Proc.h"\n' > "$tree/base/Table.def" ;;
    'new folder') printf 'target_sources(core PRIVATE %s)\n' "$file" >> "$tree/CMakeLists.txt" ;;
    'link in build')
      printf 'file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/app ${CMAKE_BINARY_DIR}/up SYMBOLIC)\n' >> "$tree/CMakeLists.txt"
      printf 'target_include_directories(core PRIVATE ${CMAKE_BINARY_DIR}/up)\n' >> "$tree/CMakeLists.txt" ;;
    'link outside')
      mkdir -p "$tree.outside" && ln -s "$tree/app" "$tree.outside/up"
      printf 'target_include_directories(core PRIVATE %s)\n' "$tree.outside/up" >> "$tree/CMakeLists.txt" ;;
    unity)
      sed -i '2a set(CMAKE_UNITY_BUILD ON)' "$tree/CMakeLists.txt" # before the library
      add_case "$tree" "" "" generated ;;
    'read from app') read_from_app "$tree" "$file" ;;
    'configured copy')
      printf 'configure_file(app/Proc.h ${CMAKE_BINARY_DIR}/copy/Proc.h COPYONLY)\n' >> "$tree/CMakeLists.txt"
      printf 'target_include_directories(core PRIVATE ${CMAKE_BINARY_DIR}/copy)\n' >> "$tree/CMakeLists.txt" ;;
    'copy read from app')
      add_case "$tree" "" "" 'configured copy'
      read_from_app "$tree" "$file" ;;
    'file copy')
      printf 'file(COPY app/Proc.h DESTINATION ${CMAKE_BINARY_DIR}/copy)\n' >> "$tree/CMakeLists.txt"
      printf 'target_include_directories(core PRIVATE ${CMAKE_BINARY_DIR}/copy)\n' >> "$tree/CMakeLists.txt" ;;
    'template source')
      printf 'set(TEMPL_VALUE 1)\nconfigure_file(%s ${CMAKE_BINARY_DIR}/Templ.cpp)\n' "$file" >> "$tree/CMakeLists.txt"
      printf 'target_sources(core PRIVATE ${CMAKE_BINARY_DIR}/Templ.cpp)\n' >> "$tree/CMakeLists.txt" ;;
    'template header')
      printf 'configure_file(%s ${CMAKE_BINARY_DIR}/configured/Middle.h)\n' "$file" >> "$tree/CMakeLists.txt"
      printf 'target_include_directories(core PRIVATE ${CMAKE_BINARY_DIR}/configured)\n' >> "$tree/CMakeLists.txt"
      printf '#include "Middle.h"\n' > "$tree/app/UsesMiddle.cpp" ;;
    'outside source') printf 'target_sources(core PRIVATE %s)\n' "$tree.$file" >> "$tree/CMakeLists.txt" ;;
    'linked outside')
      # The file is a link to one beside the tree, which reaches up through a generated header.
      mkdir -p "$tree.outside"
      mv "$path" "$tree.outside/$(basename "$file")"
      ln -s "$tree.outside/$(basename "$file")" "$path"
      add_case "$tree" "" "" generated ;;
    'linked outside, unity')
      sed -i '2a set(CMAKE_UNITY_BUILD ON)' "$tree/CMakeLists.txt" # before the library
      add_case "$tree" "$file" "$text" 'linked outside' ;;
    'outside header')
      mkdir -p "$tree.outside"
      printf '#pragma once\n#include "engine/Clock.h"\n' > "$tree.outside/Up.h"
      read_from_app "$tree" "$file" ;;
    'include next')
      # Found first in base/, the header passes on to the one of the same name in app/.
      printf 'target_include_directories(core PRIVATE base app)\n' >> "$tree/CMakeLists.txt"
      printf '#pragma once\n' > "$tree/app/Next.h"
      printf '#include <Next.h>\n' > "$tree/app/UsesNext.cpp" ;;
    'reused pch')
      printf 'add_library(upper STATIC app/Proc.cpp)\ntarget_include_directories(upper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})\n' >> "$tree/CMakeLists.txt"
      printf 'target_precompile_headers(upper PRIVATE app/Proc.h)\ntarget_precompile_headers(core REUSE_FROM upper)\n' >> "$tree/CMakeLists.txt" ;;
    'hand-made pch'|'included pch')
      # The compiler reads the precompiled form of a copy of the header and records neither.
      cat >> "$tree/CMakeLists.txt" <<'EOF2'
configure_file(app/Proc.h ${CMAKE_BINARY_DIR}/pch/Proc.h COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pch/Proc.h.gch
    COMMAND ${CMAKE_CXX_COMPILER} -x c++-header ${CMAKE_BINARY_DIR}/pch/Proc.h -o ${CMAKE_BINARY_DIR}/pch/Proc.h.gch)
add_custom_target(pch DEPENDS ${CMAKE_BINARY_DIR}/pch/Proc.h.gch)
add_dependencies(core pch)
EOF2
      if [ "$extra" = 'hand-made pch' ]; then
        printf 'set_source_files_properties(%s PROPERTIES COMPILE_OPTIONS "-Winvalid-pch;-include;${CMAKE_BINARY_DIR}/pch/Proc.h")\n' "$file"
      else
        printf 'set_source_files_properties(%s PROPERTIES COMPILE_OPTIONS "-Winvalid-pch;-I${CMAKE_BINARY_DIR}/pch")\n' "$file"
      fi >> "$tree/CMakeLists.txt" ;;
    'first line')
      printf '%b\n' "$text" > "$path"
      read_from_app "$tree" "$file" ;;
    'custom compile')
      cat >> "$tree/CMakeLists.txt" <<'EOF2'
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/custom.o
    COMMAND ${CMAKE_CXX_COMPILER} -I${CMAKE_CURRENT_SOURCE_DIR} -include ${CMAKE_CURRENT_SOURCE_DIR}/app/Proc.h
        -c ${CMAKE_CURRENT_SOURCE_DIR}/base/Custom.cpp -o ${CMAKE_BINARY_DIR}/custom.o
    DEPENDS base/Custom.cpp)
add_custom_target(custom ALL DEPENDS ${CMAKE_BINARY_DIR}/custom.o)
EOF2
      ;;
    'tests header'|'tools header')
      mkdir -p "$tree/${extra%% *}"
      printf '#pragma once\n#include "engine/Clock.h"\n' > "$tree/${extra%% *}/Up.h"
      add_case "$tree" "$file" "$text" 'read from app' ;;
  esac
}

check_text() { # description, expected exit status, tree, text the output must hold
  local out status
  out="$("$check" --root "$3" 2>&1)"
  status=$?
  report "$1 (text)" "$2" "$status" "$out" "$4"
}

# Builds a tree and checks it by what the build read; the output is left in $built.
build_and_check() { # tree
  built=""
  if ! built="$(cmake -S "$1" -B "$1/build" -G Ninja 2>&1 && cmake --build "$1/build" 2>&1)"; then
    return 2
  fi
  built="$("$check" --root "$1" --build "$1/build" 2>&1)"
}

good_tree "$scratch/good"
check_text "a tree whose includes go down" 0 "$scratch/good" ""
build_and_check "$scratch/good"
report "a tree whose includes go down (build)" 0 $? "$built" ""
# Batched, the engine's source shares an object with the processor's, yet reads nothing above it.
good_tree "$scratch/good-unity"
sed -i '2a set(CMAKE_UNITY_BUILD ON)' "$scratch/good-unity/CMakeLists.txt"
build_and_check "$scratch/good-unity"
report "a tree whose includes go down, built in unity batches (build)" 0 $? "$built" ""

# Every case is checked by its text in a tree of its own. Built, the cases that change nothing in the
# CMake files share one tree (a build takes seconds); the others are built one by one.
good_tree "$scratch/shared"
shared=()
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r what file text extra how <<<"$c"
  i=$((i + 1))
  if [ "$how" != build ]; then
    good_tree "$scratch/text$i"
    add_case "$scratch/text$i" "$file" "$text" "$extra"
    if [ "$how" = ignored ]; then check_text "$what" 0 "$scratch/text$i" ""; else check_text "$what" 1 "$scratch/text$i" "$file"; fi
  fi
  case "$how:$extra" in
    text:*) ;;
    *:|*:link|*:'read from engine'|*:helper|*:'def file'|*:'read from app'|*:'tests header'|*:'tools header'|*:'outside header'|*:'first line')
      add_case "$scratch/shared" "$file" "$text" "$extra"
      shared+=("$c")
      ;;
    *)
      good_tree "$scratch/build$i"
      add_case "$scratch/build$i" "$file" "$text" "$extra"
      build_and_check "$scratch/build$i"
      report "$what (build)" 1 $? "$built" "$file"
      ;;
  esac
done

build_and_check "$scratch/shared"
status=$?
for c in "${shared[@]}"; do
  IFS='|' read -r what file text extra how <<<"$c"
  if [ "$how" = ignored ]; then
    # Refused or not, the other cases of the tree make it fail; this file must not be named.
    if grep -qF -- "$file" <<<"$built"; then report "$what (build)" 0 1 "$built" ""; else report "$what (build)" 0 0 "" ""; fi
  else
    report "$what (build)" 1 "$status" "$built" "$file"
  fi
done

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
