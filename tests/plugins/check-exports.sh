#!/usr/bin/env bash
# Each test plug-in's library exports the VST3 entry points and nothing else, and no GNU-unique
# symbol (which the loader shares between every library of the process that defines it): a plug-in
# that showed its copy of JUCE bound the next plug-in loaded to it, and two with editors crashed the
# host at exit. Argument: the folder the plug-ins were built in.
set -u
dir="${1:?usage: check-exports.sh <test plug-in build folder>}"
expected=$'GetPluginFactory\nModuleEntry\nModuleExit'
status=0
for name in KvTestGain KvTestEditor KvTestBadLoad; do
    lib="$(ls "$dir/${name}_artefacts/Release/VST3/$name.vst3/Contents/"*-linux/"$name.so" 2>/dev/null | head -n 1)"
    if [ -z "$lib" ]; then
        echo "FAIL: $name: no library in $dir/${name}_artefacts/Release/VST3/$name.vst3"
        status=1
        continue
    fi
    dynsyms="$(readelf --dyn-syms -W "$lib")"
    # Defined global, weak or unique symbols of the dynamic symbol table.
    symbols="$(awk '$5 ~ /^(GLOBAL|WEAK|UNIQUE)$/ && $7 != "UND" { print $8 }' <<<"$dynsyms" | sed 's/@.*//' | sort -u)"
    unique="$(awk '$5 == "UNIQUE"' <<<"$dynsyms" | wc -l)"
    count="$(printf '%s\n' "$symbols" | grep -c .)"
    if [ "$symbols" != "$expected" ] || [ "$unique" -ne 0 ]; then
        echo "FAIL: $name exports $count symbols ($unique GNU-unique), not just the VST3 entry points; the first:"
        printf '%s\n' "$symbols" | grep -vxF -- "$expected" | head -n 5 | sed 's/^/  /'
        status=1
    else
        echo "ok: $name exports $(printf '%s' "$symbols" | tr '\n' ' ')"
    fi
done
exit $status
