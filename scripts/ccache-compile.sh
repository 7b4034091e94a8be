#!/bin/sh
# The compiler launcher: every compile goes through ccache (the first argument; the compile follows).
#
# A precompiled header is several hundred megabytes, and ccache would otherwise read and hash it
# whole for every file compiled against it, cache hit or not (about a second each, most of a
# cached build). So each compile that makes a header (-o *.gch) also writes the header's own hash
# beside it (<header>.gch.sum), and ccache hashes that small file instead. The sum is the hash of
# the header's bytes, so it changes exactly when the header does; it is removed before the header
# is made, so a failed or interrupted compile leaves no sum behind (ccache then hashes the header
# itself, as without this). The old header goes too: ccache would take it for one the new header is
# compiled against, and a rebuild's header would never match a fresh folder's.
#
# Entries cached before this scheme name the header itself, and ccache would still hash it whole to
# check them: these compiles keep their entries apart (a namespace of their own).
#
# Compiles that use a precompiled header are cached only with two relaxations: the defines the
# header was made with are its own (pch_defines), and no file uses __DATE__ or __TIME__.
set -eu
export CCACHE_SLOPPINESS="pch_defines,time_macros"
export CCACHE_PCH_EXTSUM=true
export CCACHE_NAMESPACE=korvalune-pch-sum
ccache="$1"
shift

header=
previous=
for arg in "$@"; do
    if [ "$previous" = "-o" ]; then
        case "$arg" in
            *.gch) header="$arg" ;;
        esac
    fi
    previous="$arg"
done

if [ -z "$header" ]; then
    exec "$ccache" "$@"
fi

rm -f "$header" "$header.sum"
"$ccache" "$@"
"$ccache" --hash-file "$header" > "$header.sum.tmp"
mv -f "$header.sum.tmp" "$header.sum"
