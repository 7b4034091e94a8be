#!/usr/bin/env bash
# Checks that no source folder includes a folder above it. From the bottom:
#   base/                      what every layer uses
#   engine/  midi/  net/       side by side: none includes another (net/sio/ is net's own library)
#   net/session/               what knows both the engine and the network
#   settings/                  the settings file, composed of the units' own records
#   app/                       the composition root: the processor and its own files
#   ui/                        the editor and its windows, on top of the processor
#
# Usage: check-layers.sh [--build DIR]... [--counts] [--root DIR]
#
# With --build (a Ninja build folder of the tree, after the build), what the compiler read decides: the
# build's own dependency records (`ninja -t deps`) give every object's headers as the compiler resolved
# them, through macro includes, every include folder and flag, generated headers and headers outside
# the layers, whatever their ending; each header of a layer is checked against the layer of the
# object's source. Those records hold no include tree, only what each source read in all, so the
# headers' own include lines are read too (a header read only from above may still not reach up), and
# so is every file of a layer that no object read. Without --build only that text is read, before a
# build or in a tree that was never built.
#
# The text is read as the compiler reads it: includes in comments, raw strings and `#if 0` (or the
# `#else` of `#if 1`) do not count, and a macro include is not followed. A quoted include is found from
# the including file's folder first, then (quoted or angled) in the include folders: those of the
# builds' compile commands, those the CMake files give with include_directories and
# target_include_directories (a file that CMake includes resolves against the folder including it),
# and always the tree's top; ".." and symbolic links are followed. A file in a folder the list above
# does not name is refused until the folder is given its layer here.
#
# An include between engine/, midi/ and net/ is allowed only when it is listed in `allowed` below with
# the reason. Prints every crossing and exits 1 when there is one (2 when the check itself fails); with
# --counts, prints how many include lines go from each folder to each other folder. --root DIR checks
# another tree.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd -P)"

counts=0
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --counts) counts=1 ;;
    --root) shift; top="$(cd "${1:?--root needs a folder}" && pwd -P)" ;;
    --build)
      shift
      b="$(cd "${1:?--build needs a folder}" && pwd -P)" || exit 2
      if [ ! -f "$b/build.ninja" ] || [ ! -f "$b/.ninja_deps" ]; then
        echo "check-layers: $1 holds no Ninja build with dependency records (build it first)" >&2
        exit 2
      fi
      builds+=("$b")
      ;;
    *) echo "usage: $0 [--build DIR]... [--counts] [--root DIR]" >&2; exit 2 ;;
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

# Every source and header under the layered folders with a C/C++ ending, every file of the tree an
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

# The builds' dependency records, one line each: "O <tab> build folder <tab> object" starts an object,
# "D <tab> build folder <tab> path" follows for each file it read (its source first).
scratch="$(mktemp -d /tmp/check-layers-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
: > "$scratch/deps"
: > "$scratch/dirs"
for b in "${builds[@]+"${builds[@]}"}"; do
  if ! ninja -C "$b" -t deps > "$scratch/raw" 2> "$scratch/err"; then
    echo "check-layers: ninja -t deps failed in $b:" >&2
    cat "$scratch/err" >&2
    exit 2
  fi
  awk -v b="$b" '/^[^ \t]/ { o = $0; sub(/: #deps .*/, "", o); print "O\t" b "\t" o; next }
                 /^[ \t]+[^ \t]/ { p = $0; sub(/^[ \t]+/, "", p); print "D\t" b "\t" p }' "$scratch/raw" >> "$scratch/deps"
  # The include folders of the build's compile commands: "build folder <tab> folder".
  ninja -C "$b" -t commands 2> /dev/null | grep -oE "(^| )(-I|-iquote|-isystem|-idirafter) ?[^ ]+" \
    | sed -E "s/^ //; s/^(-I|-iquote|-isystem|-idirafter) ?//; s/^[\"']//; s/[\"']\$//" | LC_ALL=C sort -u \
    | awk -v b="$b" '{ print b "\t" $0 }' >> "$scratch/dirs" || true
done

status=0
awk -v top="$top" -v counts="$counts" -v allowed=<(printf '%s\n' "${allowed[@]+"${allowed[@]}"}") \
    -v sources=<(list_sources | LC_ALL=C sort) -v files=<(list_files) -v links=<(list_links) \
    -v cmakes=<(list_cmake | LC_ALL=C sort) -v deps="$scratch/deps" -v build_dirs="$scratch/dirs" '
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
function resolve(p,   key, n, parts, i, j, out, k, cur, changed, guard) {
  if (p !~ /^\//) p = top "/" p
  key = p
  if (key in resolved) return resolved[key]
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
  if (cur == top) cur = "."
  else if (index(cur, top "/") == 1) cur = substr(cur, length(top) + 2)
  resolved[key] = cur
  return cur
}
function add_include_dir(d,   r) {
  r = resolve(d)
  if (r ~ /^\// || r in seen_dir) return
  seen_dir[r] = 1
  inc_dirs[++n_inc_dirs] = r
}
# A CMake path argument with the folder variables filled in, relative paths taken against `srcdir`;
# "" when another variable or a generator expression is in it.
function cmake_path(tok, here, srcdir) {
  gsub(/"/, "", tok)
  gsub(/\$\{CMAKE_CURRENT_LIST_DIR\}/, top "/" here, tok)
  gsub(/\$\{CMAKE_CURRENT_SOURCE_DIR\}/, top "/" srcdir, tok)
  gsub(/\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/, top, tok)
  if (tok ~ /[$]/ || tok == "") return ""
  if (tok !~ /^\//) tok = srcdir "/" tok
  return tok
}
# The text of a CMake file without its comments, on one line.
function cmake_text(f,   text, line) {
  text = ""
  while ((getline line < f) > 0) { sub(/#.*/, "", line); text = text " " line }
  close(f)
  return text
}
# The files a CMake file includes by a path written out: they resolve paths against `srcdir` too.
function note_cmake_includes(f, srcdir,   rest, body, tok, r) {
  rest = cmake_texts[f]
  while (match(rest, /(^|[^A-Za-z_])include[ \t]*\(/)) {
    rest = substr(rest, RSTART + RLENGTH)
    body = rest
    sub(/\).*/, "", body)
    split(body, tok, /[ \t]+/)
    r = cmake_path(tok[1] == "" ? tok[2] : tok[1], dirname(f), srcdir)
    if (r == "") continue
    r = resolve(r)
    if ((r in file) && !(r in cmake_srcdir)) { cmake_srcdir[r] = srcdir; changed_srcdirs = 1 }
  }
}
# The folders of include_directories and target_include_directories in one CMake file.
function read_cmake(f,   here, srcdir, rest, body, n, tok, i, t, is_target, r) {
  here = dirname(f)
  srcdir = cmake_srcdir[f]
  rest = cmake_texts[f]
  while (match(rest, /[A-Za-z_]*include_directories[ \t]*\(/)) {
    is_target = substr(rest, RSTART, RLENGTH) ~ /^target_include_directories/
    if (substr(rest, RSTART, RLENGTH) !~ /^(target_)?include_directories/) { rest = substr(rest, RSTART + RLENGTH); continue }
    rest = substr(rest, RSTART + RLENGTH)
    body = rest
    sub(/\).*/, "", body)
    n = split(body, tok, /[ \t]+/)
    t = 0
    for (i = 1; i <= n; i++) {
      if (tok[i] == "") continue
      if (++t == 1 && is_target) continue # the target
      if (tok[i] ~ /^(PUBLIC|PRIVATE|INTERFACE|SYSTEM|BEFORE|AFTER)$/) continue
      r = cmake_path(tok[i], here, srcdir)
      if (r != "") add_include_dir(r)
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
function report(key, text) {
  if (key in reported) return
  reported[key] = 1
  print text
  bad = 1
}
# Whether a file of layer `from` may include one of layer `to`; `pair` ("<from file> <included file>")
# is looked up in the list of allowed crossings.
function layers_allow(from, to, pair,   fl, tl) {
  split(from, fl, " "); split(to, tl, " ")
  if (tl[1] + 0 > fl[1] + 0) return 0
  if (tl[1] == fl[1] && tl[2] != fl[2]) return (pair in allow)
  return 1
}
# One object of a build: its source, then the files it read (dep[1..dep_n], relative to the top when
# inside the tree).
function check_object(   src, from, i, d, to, j, ok, fl, tl) {
  if (dep_n == 0) return
  for (i = 1; i <= dep_n; i++) if (dep[i] !~ /^\//) { read_by_build[dep[i]] = 1; in_object[dep[i]] = 1 }
  src = dep[1]
  if (src ~ /^\// || !is_layered_top(src)) { delete in_object; return }
  compiled[src] = 1
  from = layer_of(dirname(src))
  if (from == "") {
    report("unknown " src, "unknown layer: " src " is in " dirname(src) "/, which has no layer in scripts/check-layers.sh (give it one there)")
    delete in_object
    return
  }
  for (i = 2; i <= dep_n; i++) {
    d = dep[i]
    if (d ~ /^\// || d == src || !is_layered_top(d)) continue
    to = layer_of(dirname(d))
    if (to == "") {
      report("unknown " src " " d, "unknown layer: " src " reads " d ", in " dirname(d) "/, which has no layer in scripts/check-layers.sh")
      continue
    }
    split(from, fl, " "); split(to, tl, " ")
    ok = layers_allow(from, to, src " " d)
    # An allowed crossing lets every object that reads its including file read what it includes.
    for (j = 1; !ok && j <= n_allow; j++) ok = allow_to[j] == d && (allow_from[j] in in_object)
    if (!ok)
      report("cross " src " " d, "layer crossing: " src " reads " d " (in the build'"'"'s dependency records; " fl[2] " may not include " tl[2] ")")
  }
  delete in_object
}
# The code of a line with comments blanked and raw strings emptied, carrying the state (a block
# comment or raw string still open) to the next line; `line_in_code`: the line began outside them.
function lex(line,   out, rest, c, j, k, pre, d) {
  line_in_code = lex_state == ""
  out = ""
  rest = line
  while (rest != "") {
    if (lex_state == "comment") {
      j = index(rest, "*/")
      if (j == 0) return out
      rest = substr(rest, j + 2); lex_state = ""; out = out " "
      continue
    }
    if (lex_state == "raw") {
      j = index(rest, raw_end)
      if (j == 0) return out
      rest = substr(rest, j + length(raw_end)); lex_state = ""; out = out "\"\""
      continue
    }
    if (!match(rest, lex_special)) return out rest
    out = out substr(rest, 1, RSTART - 1)
    pre = line_before(line, rest, RSTART)
    rest = substr(rest, RSTART)
    c = substr(rest, 1, 1)
    if (c == "/") {
      if (substr(rest, 2, 1) == "/") return out
      if (substr(rest, 2, 1) == "*") { lex_state = "comment"; rest = substr(rest, 3); continue }
      out = out c; rest = substr(rest, 2)
      continue
    }
    if (c == "\"" && pre ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/) {
      j = index(rest, "(")
      d = j > 0 ? substr(rest, 2, j - 2) : ""
      if (j > 0 && length(d) <= 16 && d !~ /[ ()\\\t]/) {
        raw_end = ")" d "\""; lex_state = "raw"; out = out "\""; rest = substr(rest, j + 1)
        continue
      }
    }
    if (c == q && pre ~ digit_run) { out = out c; rest = substr(rest, 2); continue } # a digit separator
    # A string or character literal, to its closing quote on this line.
    for (k = 2; k <= length(rest); k++) {
      if (substr(rest, k, 1) == "\\") { k++; continue }
      if (substr(rest, k, 1) == c) break
    }
    out = out substr(rest, 1, k); rest = substr(rest, k + 1)
  }
  return out
}
# The text of `line` before position `at` of its tail `rest`.
function line_before(line, rest, at) { return substr(line, 1, length(line) - length(rest) + at - 1) }
# Reads one file'"'"'s include lines against its layer (the text scan).
function scan_file(src,   from_dir, from, fl, line, code, d, rest, quoted, close_ch, name, k, inc, to_dir, to, tl) {
  from_dir = dirname(src)
  from = layer_of(from_dir)
  if (from == "") {
    report("unknown " src, "unknown layer: " src " is in " from_dir "/, which has no layer in scripts/check-layers.sh (give it one there)")
    return
  }
  split(from, fl, " ")
  lex_state = ""; depth = 0; skip_depth = 0
  while ((getline line < src) > 0) {
    code = lex(line)
    if (!line_in_code || code !~ /^[ \t]*#/) continue
    d = code
    sub(/^[ \t]*#[ \t]*/, "", d)
    if (d ~ /^if(def|ndef)?([^A-Za-z0-9_]|$)/) {
      depth++
      if (skip_depth) cond[depth] = "nested"
      else if (d ~ /^if[ \t(]+0+[ \t)]*$/) { cond[depth] = "zero"; skip_depth = depth }
      else if (d ~ /^if[ \t(]+1[ \t)]*$/) cond[depth] = "one"
      else cond[depth] = "live"
      continue
    }
    if (d ~ /^(elif|elifdef|elifndef|else)([^A-Za-z0-9_]|$)/ && depth > 0) {
      if (cond[depth] == "zero" && d !~ /^elif[ \t(]+0+[ \t)]*$/) { cond[depth] = "live"; skip_depth = 0 }
      else if (cond[depth] == "one") { cond[depth] = "dead"; skip_depth = depth }
      continue
    }
    if (d ~ /^endif([^A-Za-z0-9_]|$)/) {
      if (depth > 0) { if (skip_depth == depth) skip_depth = 0; depth-- }
      continue
    }
    if (skip_depth || !match(code, /^[ \t]*#[ \t]*include(_next)?[ \t]*["<]/)) continue
    rest = substr(code, RSTART + RLENGTH - 1)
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
      if (is_layered_top(inc))
        report("unknown " src " " inc, "unknown layer: " src " includes " inc " (written " name "), in " to_dir "/, which has no layer in scripts/check-layers.sh")
      continue
    }
    if (from_dir != to_dir) pairs[from_dir " -> " to_dir]++
    split(to, tl, " ")
    if (!layers_allow(from, to, src " " inc))
      report("cross " src " " inc, "layer crossing: " src " includes " inc " (written " (quoted ? "\"" name "\"" : "<" name ">") "; " fl[2] " may not include " tl[2] ")")
  }
  close(src)
}
BEGIN {
  q = sprintf("%c", 39)
  lex_special = "[/\"" q "]"
  digit_run = "(^|[^A-Za-z0-9_])[0-9][0-9A-Za-z_" q ".]*$"
  split("base engine midi net settings app ui", tops, " ")
  for (i in tops) layered_top[tops[i]] = 1
  n = read_list(links, rows)
  for (i = 1; i <= n; i++) if (split(rows[i], pair, "\t") == 2) link[top "/" pair[1]] = pair[2]
  n = read_list(files, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "") file[resolve(rows[i])] = 1
  n = read_list(allowed, rows)
  n_allow = 0
  for (i = 1; i <= n; i++) if (rows[i] != "") {
    allow[rows[i]] = 1
    split(rows[i], pair, " ")
    allow_from[++n_allow] = pair[1]; allow_to[n_allow] = pair[2]
  }
  bad = 0

  # Include folders: the top, the CMake files'"'"' (a file CMake includes takes paths against the folder of
  # the CMakeLists.txt including it), the builds'"'"' compile commands'"'"'.
  n_inc_dirs = 0
  add_include_dir(".")
  n_cmake = read_list(cmakes, cmake_list)
  for (i = 1; i <= n_cmake; i++) {
    f = cmake_list[i]
    cmake_texts[f] = cmake_text(f)
    if (f ~ /(^|\/)CMakeLists\.txt$/) cmake_srcdir[f] = dirname(f)
  }
  for (changed_srcdirs = 1; changed_srcdirs; ) {
    changed_srcdirs = 0
    for (i = 1; i <= n_cmake; i++) if (cmake_list[i] in cmake_srcdir) note_cmake_includes(cmake_list[i], cmake_srcdir[cmake_list[i]])
  }
  for (i = 1; i <= n_cmake; i++) {
    f = cmake_list[i]
    if (!(f in cmake_srcdir)) {
      # Included through a variable: the nearest folder above it with a CMakeLists.txt.
      for (d = dirname(f); d != "." && !((d "/CMakeLists.txt") in file); d = dirname(d)) ;
      cmake_srcdir[f] = d
    }
    read_cmake(f)
  }
  n = read_list(build_dirs, rows)
  for (i = 1; i <= n; i++) if (split(rows[i], pair, "\t") == 2) add_include_dir(pair[2] ~ /^\// ? pair[2] : pair[1] "/" pair[2])

  # What the builds read, object by object. A target'"'"'s precompiled header is read by each of its objects,
  # whose own records do not repeat what it holds.
  n = read_list(deps, rows)
  for (i = 1; i <= n; i++) {
    split(rows[i], f3, "\t")
    if (f3[1] == "O") { pch = f3[3] ~ /\/cmake_pch\.hxx\.(gch|pch)$/ ? f3[2] "/" dirname(f3[3]) : ""; continue }
    if (pch == "") continue
    d = resolve(f3[3] ~ /^\// ? f3[3] : f3[2] "/" f3[3])
    if (d !~ /^\//) pch_reads[pch] = pch_reads[pch] "\t" d
  }
  dep_n = 0
  for (i = 1; i <= n; i++) {
    split(rows[i], f3, "\t")
    if (f3[1] == "O") {
      check_object()
      dep_n = 0
      object_pch = f3[2] "/" f3[3]
      sub(/\.dir\/.*/, ".dir", object_pch)
      continue
    }
    dep[++dep_n] = resolve(f3[3] ~ /^\// ? f3[3] : f3[2] "/" f3[3])
    if (dep_n == 1 && (object_pch in pch_reads)) {
      m = split(substr(pch_reads[object_pch], 2), pch_dep, "\t")
      for (j = 1; j <= m; j++) dep[++dep_n] = pch_dep[j]
    }
  }
  check_object()

  # The text of every file of a layer but the sources the builds compiled: headers (a header read only
  # from above may still not reach up), and whatever no object read.
  n = read_list(sources, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "" && !(rows[i] in compiled)) { scan_file(rows[i]); scanned[rows[i]] = 1 }
  for (f in read_by_build) if (is_layered_top(f) && !(f in compiled) && !(f in scanned)) scan_file(f)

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
if [ ${#builds[@]} -gt 0 ]; then
  echo "Layers hold: no folder includes one above it (what ${#builds[@]} build(s) read, and the text of the rest)."
else
  echo "Layers hold: no folder includes one above it."
fi
