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
# them, through macro includes, every include folder and flag, generated and precompiled headers (a
# target's own or one reused from another target) and headers outside the layers, whatever their
# ending; every path there is taken to its real path (links followed, in the build folder and outside
# the tree too; a file of a layer that links outside the tree keeps its place in the layer), and each
# header of a layer is checked against the layer of the object's source. A file the build read from
# its folder or from outside the tree that is a copy of a file of a layer (configure_file, file(COPY):
# the same text) or that a layer's template (any ending, CMake variables in it) was configured into
# stands for that file, as a header or as a compiled source. A header whose precompiled form (X.gch or
# X.pch, in a layer or a build folder) stood in for it is left out of the records: one given by -include
# or -imacros is taken from the compile command, and a compiled source's includes of such a header are
# read from its text. A unity build's batch is split back into its sources: each is preprocessed alone
# with the batch's compile command, so each is held to its own layer (a source that will not
# preprocess alone is held to everything its batch read); a compile step of the build that keeps no
# dependency file (a custom command calling the compiler with -c) is preprocessed alone the same way. A compiled source in a folder of the tree outside the layers and
# tests/, bench/ and tools/ is refused, unless its build generated it, and so is one outside the tree
# that reads a file of the tree (a library's own sources read none).
#
# Those records hold no include tree, only what each source read in all, so the text of every file of a
# layer that is not a compiled source is read too: the headers (one read only from above may still not
# reach up) and whatever no object read, templates included. Without --build only that text is read,
# compiled sources included, before a build or in a tree that was never built. The text scan is no
# compiler:
#  - it skips includes in comments, raw strings and `#if 0` (or the `#else` of `#if 1`), and no other
#    condition: an include under `#if false`, an undefined macro or a platform's `#ifdef` is checked
#    (and refused when it reaches up) though the compiler drops it;
#  - lines end at a newline, a carriage return or both, a byte order mark before the first line is
#    dropped, spaces, tabs, form feeds and vertical tabs may stand around the `#`, lines continued with
#    a backslash are joined, a `%:` digraph is a `#`, and #import and #include_next are includes;
#  - an include through a macro is followed when the macro is defined in the same file as a quoted or
#    angled path; any other macro include is refused, as the check cannot see what it names;
#  - a quoted include is found from the including file's folder first, then (quoted or angled) in the
#    include folders: those of the builds' compile commands, those the CMake files give with
#    include_directories and target_include_directories (a file that CMake includes resolves against
#    the folder including it), and always the tree's top; ".." and symbolic links are followed, and
#    #include_next goes on past the folder its own file is found in. Of the headers a build generates
#    it knows only copies of a layer's files that a build read; without --build it knows none, nor a
#    folder named only through another CMake variable or a flag;
#  - a file of the tree outside the layers that a layer file includes (a header in tests/ or tools/),
#    and a file outside the tree that an include names by its path (absolute, or climbing out), is read
#    in turn, and what it includes is held to the including file's layer; a header outside the tree
#    found through an include folder (a library's) is not read.
# A C/C++ file in a folder the list above does not name (a new folder at the top, a new folder inside a
# layer, or the top itself) is refused until the folder is given its layer here; tests/, bench/ and
# tools/ sit above every layer, and build folders are left out.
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
# On top of every layer, and free to include any of them: the tests, the benchmarks and the tools.
above=(tests bench tools)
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
# Whether a top-level folder holds a build (a given one, or any with a CMake cache near its top).
is_build_folder() {
  local d r
  r="$(realpath -m -- "$1")"
  for d in "${builds[@]+"${builds[@]}"}"; do [ "$r" = "$d" ] || [[ $d == "$r"/* ]] && return 0; done
  [ -n "$(find "$1" -maxdepth 2 -name CMakeCache.txt -print -quit 2> /dev/null)" ]
}
# C/C++ files of the tree outside the layers and the folders above them: a folder (or the top) that
# has no layer yet. Build folders are left out.
list_strays() {
  local e
  while IFS= read -r e; do
    e="${e#./}"
    case " ${layered[*]} ${above[*]} " in *" $e "*) continue ;; esac
    if [ -d "$e" ]; then
      is_build_folder "$e" && continue
      find "$e" "${prune[@]}" -o \( -type f -o -type l \) -regextype posix-extended -regex "$source_re" -print
    else
      grep -xE -- "$source_re" <<<"$e" || true
    fi
  done < <(find . -mindepth 1 -maxdepth 1 "${prune[@]}" -o -print)
}
# Real paths (links followed, "." and ".." taken out) of the paths on stdin: "path <tab> real path <tab>
# the path with only "." and ".." taken out, relative to the top when it lies inside it".
real_paths() {
  LC_ALL=C sort -u > "$scratch/paths"
  paste "$scratch/paths" <(xargs -r -d '\n' -a "$scratch/paths" realpath -m --) \
    <(xargs -r -d '\n' -a "$scratch/paths" realpath -m -s --relative-base="$top" --)
}
# Every file under the layered folders, whatever its ending (CMake files left out).
list_layer_files() {
  [ ${#present[@]} -eq 0 ] || find "${present[@]}" "${prune[@]}" -o -type f ! -name CMakeLists.txt ! -name '*.cmake' -print
}

scratch="$(mktemp -d /tmp/check-layers-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

# Runs a compile command (its words, `-c` and its output already taken out) in a folder with `-M`
# instead: prints the "O" line of `obj` in build folder `b` and a "D" line for every file it read, its
# source first; fails (printing nothing) when the command does not preprocess.
preprocess_alone() { # build folder, object, folder to run in, the command's words
  local b="$1" obj="$2" dir="$3"
  shift 3
  rm -f "$scratch/part.d"
  [ $# -gt 0 ] && (cd "$dir" && "$@" -M -MF "$scratch/part.d") > /dev/null 2>&1 && [ -s "$scratch/part.d" ] || return 1
  printf 'O\t%s\t%s\n' "$b" "$obj"
  # The make rule: its target, then every file read, the source first.
  awk -v dir="$dir" -v b="$b" '{ text = text $0 "\n" }
    END {
      gsub(/\\\n/, " ", text); gsub(/\n/, " ", text); gsub(/\\ /, "\001", text)
      sub(/^[ \t]*[^ \t]*:[ \t]+/, "", text)
      n = split(text, w, /[ \t]+/)
      for (i = 1; i <= n; i++) if (w[i] != "") {
        p = w[i]; gsub(/\001/, " ", p); gsub(/\$\$/, "$", p)
        print "D\t" b "\t" (p ~ /^\// ? p : dir "/" p)
      }
    }' "$scratch/part.d"
}
# The words of a command as its shell would split them (in a shell of their own), into `words`.
command_words() {
  words=()
  [ -z "$1" ] || mapfile -d '' words < <(set +u; eval "printf '%s\\0' $1" 2> /dev/null) || words=()
}

# A unity build compiles generated sources that include the real ones, and its records hold only what
# each batch read in all. Each source of a batch is preprocessed alone with the batch's own compile
# command, and its own records stand in for the batch's: "O" and "D" lines as below. A source that will
# not preprocess alone is given the batch's records whole (marked "strict" on its "O" line).
split_unity() { # build folder, object, its source (as recorded), the tree's sources it includes
  local b="$1" obj="$2" src="$3" cmd run i a part
  shift 3
  cmd="$(ninja -C "$b" -t commands -s "$obj" 2> /dev/null | tail -n 1)" || cmd=""
  command_words "$cmd"
  awk -F'\t' -v b="$b" -v o="$obj" -v src="$src" '$1 == "O" { on = $2 == b && $3 == o; next }
    on && $3 != src { print }' "$scratch/deps0" > "$scratch/batch"
  for part in "$@"; do
    run=()
    for ((i = 0; i < ${#words[@]}; i++)); do
      a="${words[i]}"
      case "$a" in
        -o|-MF|-MT|-MQ) i=$((i + 1)) ;;
        -c|-MD|-MMD) ;;
        *) if [ "$a" = "$src" ] || [ "$b/$a" = "$src" ]; then run+=("$part"); else run+=("$a"); fi ;;
      esac
    done
    if ! preprocess_alone "$b" "$obj" "$b" "${run[@]+"${run[@]}"}"; then
      printf 'O\t%s\t%s\tstrict\nD\t%s\t%s\n' "$b" "$obj" "$b" "$part"
      cat "$scratch/batch"
    fi
  done
}

# A compile the build runs without keeping a dependency file (a custom command calling the compiler)
# leaves no records: each compile step of such a command (one with -c and no -MD or -MMD, and no shell
# syntax beyond quoting) is preprocessed alone, once for each source it names, and gives "O" and "D"
# lines as a unity batch's sources do.
unrecorded_compiles() { # build folder; the build's commands on stdin
  local b="$1" line step dir i a o srcs run s
  while IFS= read -r line; do
    dir="$b"
    while [ -n "$line" ]; do
      step="${line%% && *}"
      if [ "$step" = "$line" ]; then line=""; else line="${line#* && }"; fi
      case " $step " in
        *[\<\>\|\;\&\`\$\(\)]*) continue ;;
        " cd "*) command_words "$step"; [ ${#words[@]} -ne 2 ] || dir="$(cd "$dir" && cd "${words[1]}" && pwd)" || true; continue ;;
        *" -c "*) ;;
        *) continue ;;
      esac
      case " $step " in *" -MD "*|*" -MMD "*) continue ;; esac
      command_words "$step"
      o=""; srcs=()
      for ((i = 1; i < ${#words[@]}; i++)); do
        a="${words[i]}"
        case "$a" in
          -o) o="${words[i + 1]-}"; i=$((i + 1)) ;;
          -include|-imacros|-x|-I|-iquote|-isystem|-idirafter|-MF|-MT|-MQ|-D|-U) i=$((i + 1)) ;;
          -*) ;;
          *) if [[ $a =~ ^$source_re$ ]] && { [[ $a == /* ]] && [ -f "$a" ] || [ -f "$dir/$a" ]; }; then srcs+=("$a"); fi ;;
        esac
      done
      for s in "${srcs[@]+"${srcs[@]}"}"; do
        run=("${words[0]}")
        for ((i = 1; i < ${#words[@]}; i++)); do
          a="${words[i]}"
          case "$a" in
            -o) i=$((i + 1)) ;;
            -c) ;;
            *) if [ "$a" = "$s" ] || [[ ! " ${srcs[*]} " == *" $a "* ]]; then run+=("$a"); fi ;;
          esac
        done
        # The source first, where the dependency file puts it.
        preprocess_alone "$b" "${o:-$s.o}" "$dir" "${run[@]}" || true
      done
    done
  done
}

# The builds' dependency records, one line each: "O <tab> build folder <tab> object" starts an object,
# "D <tab> build folder <tab> path" follows for each file it read (its source first), every path the
# real path of the file.
: > "$scratch/deps0"
: > "$scratch/dirs0"
: > "$scratch/pchs"
: > "$scratch/forced"
for b in "${builds[@]+"${builds[@]}"}"; do
  if ! ninja -C "$b" -t deps > "$scratch/raw" 2> "$scratch/err"; then
    echo "check-layers: ninja -t deps failed in $b:" >&2
    cat "$scratch/err" >&2
    exit 2
  fi
  awk -v b="$b" '/^[^ \t]/ { o = $0; sub(/: #deps .*/, "", o); print "O\t" b "\t" o; next }
                 /^[ \t]+[^ \t]/ { p = $0; sub(/^[ \t]+/, "", p); print "D\t" b "\t" (p ~ /^\// ? p : b "/" p) }' "$scratch/raw" >> "$scratch/deps0"
  ninja -C "$b" -t commands > "$scratch/commands" 2> /dev/null || true
  # The include folders of the build's compile commands.
  grep -oE "(^| )(-I|-iquote|-isystem|-idirafter) ?[^ ]+" "$scratch/commands" \
    | sed -E "s/^ //; s/^(-I|-iquote|-isystem|-idirafter) ?//; s/^[\"']//; s/[\"']\$//" | LC_ALL=C sort -u \
    | awk -v b="$b" '{ print ($0 ~ /^\// ? $0 : b "/" $0) }' >> "$scratch/dirs0" || true
  # The precompiled header each object reads, whichever target made it (REUSE_FROM shares one):
  # "build folder <tab> object <tab> the folder of its cmake_pch.hxx". And the files each object
  # includes by -include or -imacros, which the records leave out when a precompiled form of the file
  # stands in for it: "build folder <tab> object <tab> file".
  awk -v b="$b" -v forced="$scratch/forced" '{ o = ""; h = ""; n = 0
      for (i = 1; i < NF; i++) {
        if ($i == "-o") o = $(i + 1)
        if ($i == "-include" && $(i + 1) ~ /\/cmake_pch\.hxx$/) { h = $(i + 1); sub(/\/[^\/]*$/, "", h) }
        else if ($i == "-include" || $i == "-imacros") f[++n] = $(i + 1)
      }
      if (o == "") next
      if (index(o, b "/") == 1) o = substr(o, length(b) + 2)
      if (h != "") print b "\t" o "\t" (h ~ /^\// ? h : b "/" h)
      for (i = 1; i <= n; i++) print b "\t" o "\t" (f[i] ~ /^\// ? f[i] : b "/" f[i]) >> forced
    }' "$scratch/commands" >> "$scratch/pchs"
  # (A command of one step that writes a dependency file is recorded: those are left out at once.)
  unrecorded_compiles "$b" < <(awk '/ -c / && (!/ -M?MD( |$)/ || / && /)' "$scratch/commands") >> "$scratch/deps0"
done
real_paths < "$scratch/dirs0" | cut -f2 > "$scratch/dirs"

# Unity batches: compiled sources outside the tree's folders (generated ones) that include sources of
# the tree.
: > "$scratch/unity"
: > "$scratch/unity_keys"
awk -F'\t' '$1 == "O" { o = $3; first = 1; next } first { print $2 "\t" o "\t" $3; first = 0 }' "$scratch/deps0" > "$scratch/firsts"
cut -f3 "$scratch/firsts" | real_paths > "$scratch/first_map"
# "build folder <tab> object <tab> source as recorded <tab> its real path", for the generated ones.
awk -F'\t' -v top="$top" -v known="${layered[*]} ${above[*]}" '
  BEGIN { n = split(known, k, " "); for (i = 1; i <= n; i++) is_known[k[i]] = 1 }
  FILENAME == ARGV[1] { real[$1] = $2; next }
  { r = real[$3]; t = substr(r, length(top) + 2); sub(/\/.*/, "", t)
    if (index(r, top "/") != 1 || !(t in is_known)) print $0 "\t" r }' "$scratch/first_map" "$scratch/firsts" > "$scratch/generated"
# "real path of a generated source <tab> a source it includes, its folder prefixed".
awk -F'\t' '!($4 in seen) { seen[$4] = 1; f = $4; dir = f; sub(/\/[^\/]*$/, "", dir)
    while ((getline line < f) > 0)
      if (match(line, /^[ \t]*#[ \t]*include[ \t]*"[^"]+\.(c|cc|cpp|cxx|c\+\+|m|mm)"/)) {
        name = substr(line, RSTART, RLENGTH); sub(/^[^"]*"/, "", name); sub(/"$/, "", name)
        print f "\t" (name ~ /^\// ? name : dir "/" name)
      }
    close(f) }' "$scratch/generated" > "$scratch/includes"
cut -f2 "$scratch/includes" | real_paths > "$scratch/include_map"
while IFS=$'\t' read -r b obj src real; do
  parts=()
  # A source of the tree by its real path, or by the path the batch names it when that is a link of the
  # tree to a file outside.
  while IFS= read -r p; do parts+=("$p"); done < <(awk -F'\t' -v f="$real" -v top="$top" '
    FILENAME == ARGV[1] { real[$1] = $2; plain[$1] = $3; next }
    $1 == f && index(real[$2], top "/") == 1 { print real[$2]; next }
    $1 == f && plain[$2] !~ /^\// && plain[$2] != "" { print top "/" plain[$2] }' "$scratch/include_map" "$scratch/includes")
  [ ${#parts[@]} -gt 0 ] || continue
  printf '%s\t%s\n' "$b" "$obj" >> "$scratch/unity_keys"
  split_unity "$b" "$obj" "$src" "${parts[@]}" >> "$scratch/unity"
done < <(awk -F'\t' 'FILENAME == ARGV[1] { has[$1] = 1; next } $4 in has' "$scratch/includes" "$scratch/generated")
awk -F'\t' 'FILENAME == ARGV[1] { unity[$1 "\t" $2] = 1; next }
  $1 == "O" { skip = ($2 "\t" $3) in unity } !skip' "$scratch/unity_keys" "$scratch/deps0" > "$scratch/deps1"
cat "$scratch/unity" >> "$scratch/deps1"
# Each object's forced includes follow its source.
awk -F'\t' 'FILENAME == ARGV[1] { k = $1 "\t" $2; forced[k] = forced[k] "D\t" $1 "\t" $3 "\n"; next }
  $1 == "O" { print; k = $2 "\t" $3; first = 1; next }
  { print } first && $1 == "D" { printf "%s", forced[k]; first = 0 }' "$scratch/forced" "$scratch/deps1" > "$scratch/deps2"
mv "$scratch/deps2" "$scratch/deps1"
awk -F'\t' '$1 == "D" { print $3 }' "$scratch/deps1" | real_paths > "$scratch/deps_map"
awk -F'\t' 'FILENAME == ARGV[1] { real[$1] = $2; plain[$1] = $3; next } $1 == "D" { print "D\t" $2 "\t" real[$3] "\t" plain[$3]; next } { print }' \
  "$scratch/deps_map" "$scratch/deps1" > "$scratch/deps"
cut -f3 "$scratch/pchs" | real_paths > "$scratch/pch_map"
awk -F'\t' 'FILENAME == ARGV[1] { real[$1] = $2; next } { print $1 "\t" $2 "\t" real[$3] }' "$scratch/pch_map" "$scratch/pchs" > "$scratch/pch_of"

# A layer's file the builds read by another name: a copy (configure_file, file(COPY)) or a template
# configured with CMake variables (any ending), in a build folder or outside the tree. "file read <tab>
# the layer's file it was made from", for each such file read that is a copy of one (same text) or
# matches a template line by line (a variable matching any text, a #cmakedefine line any line).
list_layer_files | sed "s|^|$top/|" > "$scratch/layer_files"
# Precompiled forms of headers (X.gch, X.pch; CMake's own aside) in the layers and the build folders: a
# source that includes X reads the form instead, and the records name neither. "X", one a line.
{ grep -E '\.(gch|pch)$' "$scratch/layer_files" || true
  for b in "${builds[@]+"${builds[@]}"}"; do find "$b" \( -name '*.gch' -o -name '*.pch' \) ! -name 'cmake_pch.hxx.*' -print; done
} | sed -E 's/\.(gch|pch)$//' | LC_ALL=C sort -u > "$scratch/pch_stems"
awk -v top="$top" -v builds=<(printf '%s\n' "${builds[@]+"${builds[@]}"}") '
  BEGIN { while ((getline l < builds) > 0) b[++n] = l }
  { if (index($0, top "/") != 1) { print; next }
    for (i = 1; i <= n; i++) if (index($0, b[i] "/") == 1) { print; next } }' \
  < <(cut -f2 "$scratch/deps_map"; xargs -r -d '\n' -a "$scratch/pch_stems" realpath -e -- 2> /dev/null || true) \
  | LC_ALL=C sort -u > "$scratch/foreign"
{
  xargs -r -d '\n' -a "$scratch/foreign" cksum 2> /dev/null | sed 's/^/F /' || true
  xargs -r -d '\n' -a "$scratch/layer_files" cksum 2> /dev/null | sed 's/^/L /' || true
} | awk '{ key = $2 " " $3; p = $0; sub(/^[FL] [^ ]+ [^ ]+ /, "", p); if ($3 == 0) next
    if ($1 == "L") layer[key] = layer[key] "\t" p; else foreign[p] = key }
  END { for (p in foreign) if (foreign[p] in layer) { n = split(substr(layer[foreign[p]], 2), l, "\t"); for (i = 1; i <= n; i++) print p "\t" l[i] } }' > "$scratch/copies"
xargs -r -d '\n' -a "$scratch/layer_files" grep -lE '@[A-Za-z_][A-Za-z0-9_]*@|\$\{[A-Za-z_][A-Za-z0-9_]*\}|^[[:space:]]*#[[:space:]]*cmakedefine' \
  > "$scratch/templates" 2> /dev/null || true
if [ -s "$scratch/templates" ] && [ -s "$scratch/foreign" ]; then
  # Only a file read with as many lines as a template is compared with it.
  { xargs -r -d '\n' -a "$scratch/templates" wc -l 2> /dev/null | sed 's/^ */T /' || true
    xargs -r -d '\n' -a "$scratch/foreign" wc -l 2> /dev/null | sed 's/^ */F /' || true
  } | awk '
    function quote_re(s) { gsub(/[][\\.^$*+?(){}|\/]/, "\\\\&", s); return s }
    # A template line as a pattern: "" matches any line.
    function template_re(line,   out) {
      if (line ~ /^[ \t]*#[ \t]*cmakedefine/) return ""
      out = ""
      while (match(line, /@[A-Za-z_][A-Za-z0-9_]*@|\$\{[A-Za-z_][A-Za-z0-9_]*\}/)) {
        out = out quote_re(substr(line, 1, RSTART - 1)) ".*"
        line = substr(line, RSTART + RLENGTH)
      }
      return "^" out quote_re(line) "$"
    }
    function matches(t, f,   tl, fl, ok, re) {
      ok = 1
      while (ok && (getline tl < t) > 0) {
        if ((getline fl < f) <= 0) { ok = 0; break }
        re = template_re(tl)
        if (re != "" && fl !~ re) ok = 0
      }
      close(t); close(f)
      return ok
    }
    { p = $0; sub(/^[TF] [0-9]+ /, "", p); if ($2 == 0 || p ~ /^total$/) next
      if ($1 == "T") tpl[$2] = tpl[$2] "\t" p; else if ($2 in tpl) read_n[p] = $2 }
    END { for (f in read_n) if (read_n[f] in tpl) {
        n = split(substr(tpl[read_n[f]], 2), t, "\t")
        for (i = 1; i <= n; i++) if (matches(t[i], f)) print f "\t" t[i]
      } }' >> "$scratch/copies"
fi

status=0
awk -v top="$top" -v counts="$counts" -v allowed=<(printf '%s\n' "${allowed[@]+"${allowed[@]}"}") \
    -v sources=<(list_sources | LC_ALL=C sort) -v files=<(list_files) -v links=<(list_links) \
    -v cmakes=<(list_cmake | LC_ALL=C sort) -v deps="$scratch/deps" -v build_dirs="$scratch/dirs" \
    -v strays=<(list_strays | LC_ALL=C sort) -v build_list=<(printf '%s\n' "${builds[@]+"${builds[@]}"}") \
    -v copies="$scratch/copies" -v pch_of="$scratch/pch_of" -v pch_stems="$scratch/pch_stems" \
    -v above_list="${above[*]}" '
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
function is_above_top(path,   t) { t = path; sub(/\/.*/, "", t); return t in above_top }
# Whether a path (relative to the top) lies in one of the builds'"'"' folders: what a build generated.
function in_build(path,   i) {
  for (i = 1; i <= n_build_rel; i++) if (path == build_rel[i] || index(path, build_rel[i] "/") == 1) return 1
  return 0
}
# The file a build read, as the check takes it (relative to the top when inside it): its real path;
# the path as read, with only "." and ".." taken out, when that lies in the tree and the real one does
# not (a link of a layer to a file outside); for a copy or a configured template, the file of a layer
# it was made from.
function dep_path(real, plain,   d) {
  d = resolve(real)
  if (d ~ /^\// && plain !~ /^\// && plain != "" && !in_build(plain)) return plain
  return (d in copy_of) ? copy_of[d] : d
}
function copy_rank(f,   l) { l = layer_of(dirname(f)); return l == "" ? 99 : l + 0 }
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
  if ((r ~ /^\// && !in_build(r)) || r in seen_dir) return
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
# `found_as`: the path it was found at, before a copy stands for its original.
# A file outside the tree is found only when named by its path (absolute, or climbing out of the tree);
# a copy that a build made in its folder of a file of a layer stands for that file. #include_next (`self`
# the including file) goes on from the include folder its file was found in, or passes over the file.
function find_include(from_dir, name, quoted, self,   i, r, past, other, other_as) {
  found_as = ""
  if (name ~ /^\//) { r = resolve(name); found_as = r; return (r in file) || (r ~ /^\// && exists(r)) ? r : "" }
  if (quoted && self == "") {
    r = resolve(from_dir "/" name); found_as = r
    if ((r in file) || (r ~ /^\// && exists(r))) return r
  }
  past = self == ""
  other = ""
  for (i = 1; i <= n_inc_dirs; i++) {
    found_as = resolve(inc_dirs[i] "/" name)
    r = (found_as in copy_of) ? copy_of[found_as] : found_as
    if (!(r in file)) continue
    if (r == self) { past = 1; continue }
    if (past) return r
    if (other == "") { other = r; other_as = found_as }
  }
  if (!past) found_as = other_as
  return past ? "" : other
}
function exists(p) {
  if (!(p in exists_cache)) exists_cache[p] = index(p, q) == 0 && system("test -f " q p q) == 0
  return exists_cache[p]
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
function check_object(   src, from, i, d, to, j, ok, fl, tl, where) {
  if (dep_n == 0) return
  for (i = 1; i <= dep_n; i++) if (dep[i] !~ /^\//) { read_by_build[dep[i]] = 1; in_object[dep[i]] = 1 }
  src = dep[1]
  if (src !~ /^\// && !is_layered_top(src) && !is_above_top(src) && !in_build(src))
    report("unknown " src, "unknown layer: " src " is compiled, in " dirname(src) "/, which has no layer in scripts/check-layers.sh (give it one there)")
  # A library source outside the tree (JUCE) reads nothing of it; one that does is the project'"'"'s.
  if (src ~ /^\// && !in_build(src))
    for (i = 2; i <= dep_n; i++) if (dep[i] !~ /^\// && !in_build(dep[i])) {
      report("unknown " src, "unknown layer: " src " is compiled from outside the tree and reads " dep[i] " (move it to a folder with a layer, or to tests/, bench/ or tools/)")
      break
    }
  if (src ~ /^\// || !is_layered_top(src)) { delete in_object; return }
  where = object_strict ? "the dependency records of its unity batch, which would not split" : "the build'"'"'s dependency records"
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
      report("cross " src " " d, "layer crossing: " src " reads " d " (in " where "; " fl[2] " may not include " tl[2] ")")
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
# Queues a file for the text scan: read against its own layer, or (`origin` given) against the layer of
# the layer file whose include reached it through files outside the layers.
function queue_scan(f, origin,   key) {
  key = f SUBSEP origin
  if (key in queued) return
  queued[key] = 1
  scan_q[++scan_n] = f; scan_o[scan_n] = origin
}
# Reads one file'"'"'s include lines (the text scan). Lines continued with a backslash are joined first, a
# "%:" digraph is a "#", #import and #include_next count as #include, and a name that is a macro of the
# same file standing for a quoted or angled path is followed; any other macro name is refused, since
# the check cannot see what it stands for. An include of a file of the tree outside the layers (tests/,
# tools/, ...) is followed, and what that file includes is held to the including file'"'"'s layer.
function scan_file(src, origin, pch_only,   owner, from_dir, from, fl, line, more, code, d, rest, quoted, close_ch, name, k, inc, to_dir, to, tl, written, mname, guard, via, first) {
  owner = origin == "" ? src : origin
  from_dir = dirname(src)
  from = layer_of(dirname(owner))
  if (from == "") {
    report("unknown " src, "unknown layer: " src " is in " from_dir "/, which has no layer in scripts/check-layers.sh (give it one there)")
    return
  }
  via = origin == "" ? "" : " through " src
  split(from, fl, " ")
  lex_state = ""; depth = 0; skip_depth = 0
  delete macro
  first = 1
  while ((getline line < src) > 0) {
    # A byte order mark before the first line is no text.
    if (first) { sub(/^\357\273\277/, "", line); first = 0 }
    while (line ~ /\\[ \t\f\v]*$/ && (getline more < src) > 0) { sub(/\\[ \t\f\v]*$/, "", line); line = line more }
    code = lex(line)
    if (!line_in_code) continue
    sub(/^[ \t\f\v]*%:/, "#", code)
    if (code !~ /^[ \t\f\v]*#/) continue
    d = code
    sub(/^[ \t\f\v]*#[ \t\f\v]*/, "", d)
    if (d ~ /^if(def|ndef)?([^A-Za-z0-9_]|$)/) {
      depth++
      if (skip_depth) cond[depth] = "nested"
      else if (d ~ /^if[ \t\f\v(]+0+[ \t\f\v)]*$/) { cond[depth] = "zero"; skip_depth = depth }
      else if (d ~ /^if[ \t\f\v(]+1[ \t\f\v)]*$/) cond[depth] = "one"
      else cond[depth] = "live"
      continue
    }
    if (d ~ /^(elif|elifdef|elifndef|else)([^A-Za-z0-9_]|$)/ && depth > 0) {
      if (cond[depth] == "zero" && d !~ /^elif[ \t\f\v(]+0+[ \t\f\v)]*$/) { cond[depth] = "live"; skip_depth = 0 }
      else if (cond[depth] == "one") { cond[depth] = "dead"; skip_depth = depth }
      continue
    }
    if (d ~ /^endif([^A-Za-z0-9_]|$)/) {
      if (depth > 0) { if (skip_depth == depth) skip_depth = 0; depth-- }
      continue
    }
    if (skip_depth) continue
    if (d ~ /^define[ \t\f\v]+[A-Za-z_][A-Za-z0-9_]*([ \t\f\v]|$)/) {
      sub(/^define[ \t\f\v]+/, "", d)
      mname = d; sub(/[ \t\f\v].*/, "", mname)
      sub(/^[A-Za-z_][A-Za-z0-9_]*[ \t\f\v]*/, "", d); sub(/[ \t\f\v]+$/, "", d)
      macro[mname] = d
      continue
    }
    if (d ~ /^undef[ \t\f\v]/) { mname = d; sub(/^undef[ \t\f\v]+/, "", mname); sub(/[ \t\f\v].*/, "", mname); delete macro[mname]; continue }
    if (d !~ /^(include(_next)?|import)([^A-Za-z0-9_]|$)/) continue
    rest = d
    sub(/^[a-z_]+[ \t\f\v]*/, "", rest)
    sub(/[ \t\f\v]+$/, "", rest)
    if (rest == "") continue
    written = rest
    for (guard = 0; guard < 32 && match(rest, /^[A-Za-z_][A-Za-z0-9_]*/); guard++) {
      mname = substr(rest, 1, RLENGTH)
      if (!(mname in macro)) break
      rest = macro[mname] substr(rest, RLENGTH + 1)
      sub(/^[ \t\f\v]+/, "", rest)
    }
    quoted = substr(rest, 1, 1) == "\""
    if (!quoted && substr(rest, 1, 1) != "<") {
      if (!pch_only) report("macro " owner " " src " " written, "unfollowed include: " owner " includes " written via " (a macro the check cannot follow; " fl[2] " files write their include paths out)")
      continue
    }
    close_ch = quoted ? "\"" : ">"
    name = substr(rest, 2)
    k = index(name, close_ch)
    if (k == 0) continue
    name = substr(name, 1, k - 1)
    inc = find_include(from_dir, name, quoted, d ~ /^include_next/ ? src : "")
    if (inc == "" || (pch_only && !(found_as in pch_stem))) continue
    to_dir = dirname(inc)
    to = layer_of(to_dir)
    if (to == "") {
      if (is_layered_top(inc))
        report("unknown " owner " " inc, "unknown layer: " owner " includes " inc via " (written " name "), in " to_dir "/, which has no layer in scripts/check-layers.sh")
      else queue_scan(inc, owner)
      continue
    }
    if (origin == "" && !pch_only && from_dir != to_dir) pairs[from_dir " -> " to_dir]++
    split(to, tl, " ")
    if (!layers_allow(from, to, owner " " inc))
      report("cross " owner " " inc, "layer crossing: " owner " includes " inc via " (written " (quoted ? "\"" name "\"" : "<" name ">") (written == rest ? "" : " by " written) "; " fl[2] " may not include " tl[2] ")")
  }
  close(src)
}
BEGIN {
  # Lines end as the compiler takes them: at a newline, a carriage return or both.
  RS = "\r\n|[\r\n]"
  q = sprintf("%c", 39)
  lex_special = "[/\"" q "]"
  digit_run = "(^|[^A-Za-z0-9_])[0-9][0-9A-Za-z_" q ".]*$"
  split("base engine midi net settings app ui", tops, " ")
  for (i in tops) layered_top[tops[i]] = 1
  split(above_list, tops, " ")
  for (i in tops) above_top[tops[i]] = 1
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
  n = read_list(build_list, rows)
  n_build_rel = 0
  for (i = 1; i <= n; i++) if (rows[i] != "") build_rel[++n_build_rel] = resolve(rows[i])
  n = read_list(build_dirs, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "") add_include_dir(rows[i])
  # Copies and configured templates of files of a layer: each stands for the file of the lowest layer it
  # matches (the same text lower down is free to read).
  n = read_list(copies, rows)
  for (i = 1; i <= n; i++) if (split(rows[i], pair, "\t") == 2) {
    r = resolve(pair[1]); d = resolve(pair[2])
    if (!(r in copy_of) || copy_rank(d) < copy_rank(copy_of[r])) copy_of[r] = d
  }
  n = read_list(pch_of, rows)
  for (i = 1; i <= n; i++) if (split(rows[i], f3, "\t") == 3) pch_dir_of[f3[1] "\t" f3[2]] = f3[3]

  # What the builds read, object by object. A target'"'"'s precompiled header is read by each of its objects,
  # whose own records do not repeat what it holds.
  n = read_list(deps, rows)
  for (i = 1; i <= n; i++) {
    split(rows[i], f3, "\t")
    if (f3[1] == "O") { pch = f3[3] ~ /\/cmake_pch\.hxx\.(gch|pch)$/ ? resolve(f3[2] "/" dirname(f3[3])) : ""; continue }
    if (pch == "") continue
    d = dep_path(f3[3], f3[4])
    if (d !~ /^\//) pch_reads[pch] = pch_reads[pch] "\t" d
  }
  dep_n = 0
  for (i = 1; i <= n; i++) {
    split(rows[i], f3, "\t")
    if (f3[1] == "O") {
      check_object()
      dep_n = 0
      object_strict = f3[4] == "strict"
      if ((f3[2] "\t" f3[3]) in pch_dir_of) object_pch = pch_dir_of[f3[2] "\t" f3[3]]
      else { object_pch = f3[2] "/" f3[3]; sub(/\.dir\/.*/, ".dir", object_pch) }
      object_pch = resolve(object_pch)
      continue
    }
    dep[++dep_n] = dep_path(f3[3], f3[4])
    if (dep_n == 1 && (object_pch in pch_reads)) {
      m = split(substr(pch_reads[object_pch], 2), pch_dep, "\t")
      for (j = 1; j <= m; j++) dep[++dep_n] = pch_dep[j]
    }
  }
  check_object()

  # The text of every file of a layer but the sources the builds compiled: headers (a header read only
  # from above may still not reach up), and whatever no object read.
  n = read_list(sources, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "" && !(rows[i] in compiled)) queue_scan(rows[i], "")
  for (f in read_by_build) if (is_layered_top(f) && !(f in compiled)) queue_scan(f, "")
  for (i = 1; i <= scan_n; i++) scan_file(scan_q[i], scan_o[i])
  # A compiled source reads a precompiled form of a header in place of the header, unrecorded: its
  # includes of a header that has one are read from its text.
  n = read_list(pch_stems, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "") pch_stem[resolve(rows[i])] = 1
  if (n > 0) for (f in compiled) scan_file(f, "", 1)

  # C/C++ files in a folder that has no layer, compiled or not.
  n = read_list(strays, rows)
  for (i = 1; i <= n; i++) if (rows[i] != "")
    report("unknown " rows[i], "unknown layer: " rows[i] " is in " dirname(rows[i]) "/, which has no layer in scripts/check-layers.sh (give it one there, or move it to tests/, bench/ or tools/)")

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
