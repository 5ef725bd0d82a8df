#!/usr/bin/env bash
# The files built for AVX2 and AVX-512 must not define anything the rest of the library defines
# too. Inline functions and template instances are emitted in every object that uses them and
# the linker keeps one copy: if it kept the copy built with the wider instructions, every caller
# would run it, and a processor without them would stop at the first call. Nothing fails on a
# machine that has them, so only this check notices.
# Usage: wide-kernels.sh OBJECT... (an argument may also be a CMake list of objects)
set -uo pipefail
source "$(dirname "$0")/checks.sh"

objects=()
for argument in "$@"; do
    IFS=';' read -ra listed <<<"$argument"
    objects+=("${listed[@]}")
done
wide=() rest=()
for object in "${objects[@]}"; do
    case $(basename "$object") in
        *Avx2* | *Avx512*) wide+=("$object") ;;
        *) rest+=("$object") ;;
    esac
done

# The symbols of the objects given, one per line: weak ones only (with "weak"), or all defined.
symbols() {
    local kinds=$1
    shift
    nm --defined-only "$@" | awk -v kinds="$kinds" 'NF == 3 && index(kinds, $2) { print $3 }' |
        grep -v '^DW\.ref\.' | sort -u
}

shares_nothing() {
    local object=$1 shared
    shared=$(comm -12 <(symbols WVu "$object") <(symbols TWVuDBR "${rest[@]}"))
    [[ -z $shared ]] || { c++filt <<<"$shared"; return 1; }
}

check "wide kernels were found" test "${#wide[@]}" -gt 0
for object in "${wide[@]}"; do
    check "$(basename "$object") shares no definition with the rest" shares_nothing "$object"
done
report
