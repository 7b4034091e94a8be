#!/usr/bin/env bash
# Checks that no source folder includes a folder above it. From the bottom:
#   base/                      what every layer uses
#   engine/  midi/  net/       side by side: none includes another (net/sio/ is net's own library)
#   net/session/               what knows both the engine and the network
#   settings/                  the settings file, composed of the units' own records
#   app/                       the composition root: the processor and its own files
#   ui/                        the editor and its windows, on top of the processor
# An include between engine/, midi/ and net/ is allowed only when it is listed in `allowed` below with
# the reason. Prints every crossing and exits 1 when there is one; with --counts, prints how many
# include lines go from each folder to each other folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

# "<from file> <included header>": crossings between the side-by-side folders, each with its reason.
allowed=(
)

layer_of() { # folder -> "<rank> <group>"
  case "$1" in
    base) echo "0 base" ;;
    engine) echo "1 engine" ;;
    midi) echo "1 midi" ;;
    net|net/sio) echo "1 net" ;;
    net/session) echo "2 session" ;;
    settings) echo "3 settings" ;;
    app) echo "4 app" ;;
    ui) echo "5 ui" ;;
    *) echo "" ;;
  esac
}

counts=0
[ "${1:-}" = "--counts" ] && counts=1

bad=0
declare -A pairs=()
while IFS= read -r file; do
  from_dir="$(dirname "$file")"
  from="$(layer_of "$from_dir")"
  [ -n "$from" ] || continue
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    if [ -f "$inc" ]; then to_dir="$(dirname "$inc")"
    elif [ -f "$from_dir/$inc" ]; then to_dir="$from_dir"; inc="$from_dir/$inc"
    else continue; fi
    to="$(layer_of "$to_dir")"
    [ -n "$to" ] || continue
    [ "$from_dir" = "$to_dir" ] || pairs["$from_dir -> $to_dir"]=$(( ${pairs["$from_dir -> $to_dir"]:-0} + 1 ))
    read -r from_rank from_group <<<"$from"
    read -r to_rank to_group <<<"$to"
    ok=1
    if [ "$to_rank" -gt "$from_rank" ]; then ok=0
    elif [ "$to_rank" -eq "$from_rank" ] && [ "$to_group" != "$from_group" ]; then ok=0
      for a in "${allowed[@]}"; do [ "$a" = "$file $inc" ] && ok=1; done
    fi
    if [ "$ok" = 0 ]; then
      echo "layer crossing: $file includes $inc ($from_group may not include $to_group)"
      bad=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | grep -E '^(base|engine|midi|net|settings|app|ui)/')

if [ "$counts" = 1 ]; then
  for k in "${!pairs[@]}"; do printf '%5d  %s\n' "${pairs[$k]}" "$k"; done | sort -rn
fi
if [ "$bad" = 1 ]; then
  echo "Some folders include folders above them (see above)." >&2
  exit 1
fi
echo "Layers hold: no folder includes one above it."
