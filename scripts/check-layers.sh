#!/usr/bin/env bash
# Checks that no source folder includes a folder above it. From the bottom:
#   base/                      what every layer uses
#   engine/  midi/  net/       side by side: none includes another (net/sio/ is net's own library)
#   net/session/               what knows both the engine and the network
#   settings/                  the settings file, composed of the units' own records
#   app/                       the composition root: the processor and its own files
#   ui/                        the editor and its windows, on top of the processor
# Each include is resolved as the compiler finds it: a quoted one from the including file's folder
# first, then (quoted or angled) from the include folders that the CMake files give with
# target_include_directories, and always the tree's top; ".." and symbolic links are followed. Every
# C/C++ source and header under these folders is read; one in a folder the list above does not name
# is refused until the folder is given its layer here.
# An include between engine/, midi/ and net/ is allowed only when it is listed in `allowed` below with
# the reason. Prints every crossing and exits 1 when there is one; with --counts, prints how many
# include lines go from each folder to each other folder. --root DIR checks another tree.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

counts=0
while [ $# -gt 0 ]; do
  case "$1" in
    --counts) counts=1 ;;
    --root) shift; top="$(cd "${1:?--root needs a folder}" && pwd)" ;;
    *) echo "usage: $0 [--counts] [--root DIR]" >&2; exit 2 ;;
  esac
  shift
done
cd "$top"

# "<from file> <included header>": crossings between the side-by-side folders, each with its reason.
allowed=(
)

layered=(base engine midi net settings app ui)
present=()
for d in "${layered[@]}"; do [ -d "$d" ] && present+=("$d"); done

# Every source and header under the layered folders (whatever its ending), every file of the tree a
# include may reach, the tree's symbolic links with their targets, and the CMake files.
prune=(\( -name .git -o -name 'build' -o -name 'build-*' -o -name node_modules \) -prune)
source_re='.*\.(h|hh|hpp|hxx|h\+\+|ipp|inl|inc|tpp|tcc|ixx|c|cc|cpp|cxx|c\+\+|cppm|m|mm)'
list_sources() { [ ${#present[@]} -eq 0 ] || find "${present[@]}" "${prune[@]}" -o \( -type f -o -type l \) -regextype posix-extended -regex "$source_re" -print; }
list_files() { find . "${prune[@]}" -o \( -type f -o -type l \) -print | sed 's|^\./||'; }
list_links() {
  local links=()
  while IFS= read -r l; do links+=("$l"); done < <(find . "${prune[@]}" -o -type l -print | sed 's|^\./||')
  [ ${#links[@]} -eq 0 ] && return 0
  paste <(printf '%s\n' "${links[@]}") <(realpath -m -- "${links[@]}")
}
list_cmake() { find . "${prune[@]}" -o -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print | sed 's|^\./||'; }

status=0
awk -v top="$top" -v counts="$counts" -v allowed=<(printf '%s\n' "${allowed[@]+"${allowed[@]}"}") \
    -v sources=<(list_sources | LC_ALL=C sort) -v files=<(list_files) -v links=<(list_links) \
    -v cmakes=<(list_cmake | LC_ALL=C sort) '
function layer_of(dir) {
  if (dir == "base") return "0 base"
  if (dir == "engine") return "1 engine"
  if (dir == "midi") return "1 midi"
  if (dir == "net" || dir == "net/sio") return "1 net"
  if (dir == "net/session") return "2 session"
  if (dir == "settings") return "3 settings"
  if (dir == "app") return "4 app"
  if (dir == "ui") return "5 ui"
  return ""
}
function is_layered_top(path,   t) { t = path; sub(/\/.*/, "", t); return t in layered_top }
function dirname(p) { if (p !~ /\//) return "."; sub(/\/[^\/]*$/, "", p); return p }
# A path relative to the top (or absolute) with "." and ".." taken out and links followed, relative to
# the top when it lies inside it; "" when it climbs above the file system root.
function resolve(p,   n, parts, i, j, out, k, cur, changed, guard) {
  if (p !~ /^\//) p = top "/" p
  for (guard = 0; guard < 40; guard++) {
    n = split(p, parts, "/"); k = 0; changed = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k > 0) k--; continue }
      out[++k] = parts[i]
      cur = ""
      for (j = 1; j <= k; j++) cur = cur "/" out[j]
      if (cur in link) {
        # A link: its target replaces what was built so far, and the rest follows it.
        p = link[cur]
        for (j = i + 1; j <= n; j++) p = p "/" parts[j]
        changed = 1
        break
      }
    }
    if (!changed) break
  }
  cur = ""
  for (j = 1; j <= k; j++) cur = cur "/" out[j]
  if (cur == "") cur = "/"
  if (cur == top) return "."
  if (index(cur, top "/") == 1) return substr(cur, length(top) + 2)
  return cur
}
function add_include_dir(d,   r) {
  r = resolve(d)
  if (r ~ /^\// || r in seen_dir) return
  seen_dir[r] = 1
  inc_dirs[++n_inc_dirs] = r
}
# The folders of target_include_directories in one CMake file (variables naming the tree or the
# folder of the file are understood; other variables name folders outside the tree).
function read_cmake(f,   here, text, line, rest, body, n, tok, i, t) {
  here = dirname(f)
  text = ""
  while ((getline line < f) > 0) { sub(/#.*/, "", line); text = text " " line }
  close(f)
  rest = text
  while (match(rest, /target_include_directories[ \t]*\(/)) {
    rest = substr(rest, RSTART + RLENGTH)
    body = rest
    sub(/\).*/, "", body)
    n = split(body, tok, /[ \t]+/)
    t = 0
    for (i = 1; i <= n; i++) {
      if (tok[i] == "") continue
      gsub(/"/, "", tok[i])
      if (++t == 1) continue # the target
      if (tok[i] ~ /^(PUBLIC|PRIVATE|INTERFACE|SYSTEM|BEFORE|AFTER)$/) continue
      gsub(/\$\{(CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\}/, top "/" here, tok[i])
      gsub(/\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/, top, tok[i])
      if (tok[i] ~ /[$]/) continue
      if (tok[i] !~ /^\//) tok[i] = here "/" tok[i]
      add_include_dir(tok[i])
    }
  }
}
# The file an include names, as the compiler finds it (quoted: the including folder first), relative
# to the top; "" when it is not a file of the tree (a system or library header).
function find_include(from_dir, name, quoted,   i, r) {
  if (name ~ /^\//) { r = resolve(name); return (r in file) ? r : "" }
  if (quoted) { r = resolve(from_dir "/" name); if (r in file) return r }
  for (i = 1; i <= n_inc_dirs; i++) { r = resolve(inc_dirs[i] "/" name); if (r in file) return r }
  return ""
}
# The lines of a list (a file) into rows[1..n]; returns n.
function read_list(path, rows,   n, line) {
  n = 0
  while ((getline line < path) > 0) rows[++n] = line
  close(path)
  return n
}
BEGIN {
  split("base engine midi net settings app ui", tops, " ")
  for (i in tops) layered_top[tops[i]] = 1
  n = read_list(links, rows)
  for (i = 1; i <= n; i++) if (split(rows[i], pair, "\t") == 2) link[top "/" pair[1]] = pair[2]
  n = read_list(files, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "") file[resolve(rows[i])] = 1
  n = read_list(allowed, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "") allow[rows[i]] = 1
  n_inc_dirs = 0
  add_include_dir(".")
  n = read_list(cmakes, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "") read_cmake(rows[i])

  bad = 0
  n = read_list(sources, rows)
  for (i = 1; i <= n; i++) {
    src = rows[i]
    if (src == "") continue
    from_dir = dirname(src)
    from = layer_of(from_dir)
    if (from == "") {
      print "unknown layer: " src " is in " from_dir "/, which has no layer in scripts/check-layers.sh (give it one there)"
      bad = 1
      continue
    }
    split(from, fl, " ")
    while ((getline line < src) > 0) {
      if (!match(line, /^[ \t]*#[ \t]*include(_next)?[ \t]*["<]/)) continue
      rest = substr(line, RSTART + RLENGTH - 1)
      quoted = substr(rest, 1, 1) == "\""
      close_ch = quoted ? "\"" : ">"
      name = substr(rest, 2)
      k = index(name, close_ch)
      if (k == 0) continue
      name = substr(name, 1, k - 1)
      inc = find_include(from_dir, name, quoted)
      if (inc == "") continue
      to_dir = dirname(inc)
      to = layer_of(to_dir)
      if (to == "") {
        if (is_layered_top(inc)) {
          print "unknown layer: " src " includes " inc " (written " name "), in " to_dir "/, which has no layer in scripts/check-layers.sh"
          bad = 1
        }
        continue
      }
      if (from_dir != to_dir) pairs[from_dir " -> " to_dir]++
      split(to, tl, " ")
      ok = 1
      if (tl[1] + 0 > fl[1] + 0) ok = 0
      else if (tl[1] == fl[1] && tl[2] != fl[2]) ok = ((src " " inc) in allow)
      if (!ok) {
        print "layer crossing: " src " includes " inc " (written " (quoted ? "\"" name "\"" : "<" name ">") "; " fl[2] " may not include " tl[2] ")"
        bad = 1
      }
    }
    close(src)
  }
  if (counts) for (p in pairs) printf "%5d  %s\n", pairs[p], p | "sort -rn"
  close("sort -rn")
  exit bad
}' || status=$?

if [ "$status" -gt 1 ]; then
  echo "check-layers: the check itself failed (awk exit $status)" >&2
  exit 2
fi
if [ "$status" = 1 ]; then
  echo "Some folders include folders above them, or a folder has no layer (see above)." >&2
  exit 1
fi
echo "Layers hold: no folder includes one above it."
