#!/usr/bin/env bash
# Builds the chunk receive-path fuzzer with clang's libFuzzer (ASan + UBSan) and runs it for a
# bounded time over a copy of the seed corpus.
#   scripts/fuzz-chunks.sh [seconds]        default 60
#   scripts/fuzz-chunks.sh --make-corpus    rewrite tests/net/corpus from real packed chunks
# Needs Debian's clang and libclang-rt-dev (the libFuzzer runtime) and libopus-dev.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${KORVALUNE_FUZZ_DIR:-${TMPDIR:-/tmp}/korvalune-fuzz}"
mkdir -p "$out"

cxx="${CXX_FUZZ:-clang++}"
sources=(net/ChunkWireFormat.cpp net/ChunkValidation.cpp net/Base64.cpp net/OpusChunkCoding.cpp)
opus_flags=$(pkg-config --cflags --libs opus)

if [[ "${1:-}" == "--make-corpus" ]]; then
    (cd "$root" && "$cxx" -std=c++20 -O1 -I. tools/fuzz/MakeSeedCorpus.cpp "${sources[@]}" $opus_flags -o "$out/make-seed-corpus")
    mkdir -p "$root/tests/net/corpus"
    "$out/make-seed-corpus" "$root/tests/net/corpus"
    ls -l "$root/tests/net/corpus"
    exit 0
fi

seconds="${1:-60}"

(cd "$root" && "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I. tools/fuzz/ChunkFuzzer.cpp "${sources[@]}" $opus_flags -o "$out/chunk-fuzzer")

# The committed seeds stay untouched: the fuzzer grows a working copy.
rm -rf "$out/corpus" && mkdir -p "$out/corpus" "$out/artifacts"
cp "$root"/tests/net/corpus/* "$out/corpus/"

set +e
"$out/chunk-fuzzer" "$out/corpus" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" >"$out/fuzz.log" 2>&1
status=$?
set -e

grep -E "^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|==[0-9]+==ERROR|SUMMARY)" "$out/fuzz.log" || true
if [[ $status -ne 0 ]]; then
    echo "fuzzer failed (exit $status); see $out/fuzz.log and $out/artifacts/" >&2
    exit "$status"
fi
echo "clean: $(grep -E '^stat::number_of_executed_units' "$out/fuzz.log" | awk '{print $2}') executions in ${seconds} s"
