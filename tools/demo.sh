#!/usr/bin/env bash
# Renders a short phrase through every factory preset into demo/ (one WAV per preset, named
# after it) and prints a table of levels and render speeds. Usage: tools/demo.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
render="$build/tools/orvane-render"
out="$root/demo"

if [ ! -x "$render" ]; then
    echo "demo: $render is missing; build first (make build)" >&2
    exit 1
fi

# The phrase that shows each category off: basses get a bass line, leads a melody, the
# arpeggiator presets a held chord to walk through, and so on.
phrase_for() {
    case "$1" in
        Bass) echo bass ;;
        Lead) echo lead ;;
        Pad | Strings | Choir) echo chords ;;
        Brass) echo stabs ;;
        Bells) echo bells ;;
        Arp) echo held ;;
        FX) echo fx ;;
        *) echo keys ;;
    esac
}

mkdir -p "$out/phrases"
rm -f "$out"/*.wav
for kind in bass lead chords keys stabs bells held fx; do
    "$render" --write-phrase "$kind" "$out/phrases/$kind.mid"
done

row='%-3s  %-22s %-8s %-7s %10s %10s %9s\n'
printf "$row" "#" preset category phrase "peak dBFS" "RMS dBFS" speed
total_audio=0
total_time=0
while IFS=$'\t' read -r index category name; do
    phrase=$(phrase_for "$category")
    slug=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]' \
        | sed -e 's/[^a-z0-9]\{1,\}/-/g' -e 's/^-//' -e 's/-$//')
    file=$(printf '%02d-%s.wav' "$index" "$slug")

    # The summary line: "NAME.wav: 6.000 s (...), peak -3.1 dBFS, RMS -17.2 dBFS, 85.3x real time"
    summary=$("$render" --preset "$index" "$out/phrases/$phrase.mid" "$out/$file")
    seconds=$(sed -n 's/^[^:]*: \([0-9.]*\) s .*/\1/p' <<<"$summary")
    peak=$(sed -n 's/.*peak \([^ ]*\) dBFS.*/\1/p' <<<"$summary")
    rms=$(sed -n 's/.*RMS \([^ ]*\) dBFS.*/\1/p' <<<"$summary")
    speed=$(sed -n 's/.* \([0-9.]*\)x real time.*/\1/p' <<<"$summary")

    printf "$row" "$index" "$name" "$category" "$phrase" "$peak" "$rms" "${speed}x"
    total_audio=$(awk -v a="$total_audio" -v s="$seconds" 'BEGIN { print a + s }')
    total_time=$(awk -v t="$total_time" -v s="$seconds" -v x="$speed" \
        'BEGIN { print t + s / x }')
done < <("$render" --list-presets)

awk -v a="$total_audio" -v t="$total_time" -v dir="$out" 'BEGIN {
    printf "%.1f s of audio in %.2f s of processing (%.0fx real time)\n", a, t, a / t
    printf "WAV files in %s\n", dir }'
