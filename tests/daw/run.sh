#!/usr/bin/env bash
# Orvane in a real DAW: Ardour, through its headless session tool (ardour7-lua) and its exporter
# (ardour7-export), with the dummy audio backend, in a private HOME so that nothing a user has
# installed or configured takes part.
#
#   1. Ardour finds both builds (its headless tool only reads its plug-in cache, so a VST3 it
#      has not scanned yet is scanned with Ardour's own scanner first).
#   2. A song with a MIDI track for each build, a factory preset chosen by name, two controls
#      turned by hand; saved, reopened: the edits and the preset's name are back.
#   3. For each build, a song with a held chord and an automation lane on Cutoff, exported:
#      the audio is checked against orvane-render playing the same chord with the same preset.
#
# usage: run.sh BUILD_DIR      (after `make build`; `make test-daw` runs it)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
artefacts="$build/Orvane_artefacts/Release"
render="$build/tools/orvane-render"
for needed in "$artefacts/VST3/Orvane.vst3" "$artefacts/LV2/Orvane.lv2" "$render"; do
    [ -e "$needed" ] || { echo "test-daw: $needed is missing; run make build first" >&2; exit 2; }
done

work="$build/daw"
rm -rf "$work"
mkdir -p "$work/home/.vst3" "$work/home/.lv2" "$work/home/.config/ardour7/scripts"
export HOME="$work/home"
ln -s "$artefacts/VST3/Orvane.vst3" "$HOME/.vst3/Orvane.vst3"
ln -s "$artefacts/LV2/Orvane.lv2" "$HOME/.lv2/Orvane.lv2"
# Only the bundles under test: an LV2 host takes the first bundle it meets with a given URI.
export LV2_PATH="$HOME/.lv2"
cp "$here/orvane_chord.lua" "$HOME/.config/ardour7/scripts/"

started=$SECONDS
step() {
    echo "== $1 ($((SECONDS - started)) s)"
}

# Ardour's tools print their own chatter; a step shows it only when it fails.
ardour_lua() {
    local log="$work/ardour-lua.log"
    if ! timeout 300 ardour7-lua "$here/$1" "$here" "${@:2}" >"$log" 2>&1; then
        grep -v '^$' "$log" >&2
        return 1
    fi
    grep -E '^(ok|FAIL|found) ' "$log" || true
}

# Ardour's exporter has been seen to hang for good in its butler thread, on a machine busy with
# other work: each try gets a bounded time, and a hung one is tried once more.
export_song() {
    local attempt status
    for attempt in 1 2; do
        status=0
        timeout 300 ardour7-export -b float -o "$work/$1.wav" "$2" render >"$work/export.log" 2>&1 || status=$?
        [ "$status" -eq 0 ] && return 0
        [ "$status" -eq 124 ] || break
        echo "   ardour7-export hung (try $attempt of 2)"
    done
    cat "$work/export.log" >&2
    echo "FAIL ardour7-export for the $1 build (status $status)" >&2
    return 1
}

step "Ardour lists the plug-ins"
found=$(ardour_lua find.lua "$work/find-1")
if ! grep -q "found VST3" <<<"$found"; then
    echo "   the VST3 is not in Ardour's cache yet: ardour-vst3-scanner"
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/Orvane.vst3"
    found=$(ardour_lua find.lua "$work/find-2")
fi
echo "$found"
for format in VST3 LV2; do
    # Asking the tool for a plug-in it did not find crashes it, so stop here instead.
    grep -q "found $format" <<<"$found" || { echo "FAIL Ardour does not list the $format build" >&2; exit 1; }
done

step "A song with a preset and two edits, saved and reopened"
ardour_lua session.lua "$work/song" save
ardour_lua session.lua "$work/song" reopen

# The LV2's own record: the state it gives back after the reopen is the one it was saved with
# (Ardour writes a new state folder only when the state differs).
states=("$work"/song/plugins/*/state*/state.ttl)
first=$(ls -d "$work"/song/plugins/*/state* | sort -V | head -n 1)
last=$(ls -d "$work"/song/plugins/*/state* | sort -V | tail -n 1)
if [ "${#states[@]}" -lt 1 ] || ! grep -q 'StateString' "$first/state.ttl"; then
    echo "FAIL the LV2 saved no state" >&2
    exit 1
fi
if diff <(grep 'StateString' "$first/state.ttl") <(grep 'StateString' "$last/state.ttl") >/dev/null; then
    echo "ok   LV2 reopened: the state it gives back is the one saved with the edits"
else
    echo "FAIL LV2 reopened: its state differs from the one saved ($(basename "$first") against $(basename "$last"))" >&2
    exit 1
fi

step "The chord as orvane-render plays it"
python3 "$here/check_audio.py" --score "$work/chord.mid"
"$render" --preset "Black Velvet Pad" --seconds 10 --quiet "$work/chord.mid" "$work/reference.wav"

for format in VST3 LV2; do
    step "$format: a held chord and Cutoff automation, exported"
    session="$work/render-$format"
    ardour_lua export.lua "$session" "$format"
    # The song's range, 0 to 10 s, in Ardour's time base (282240000 ticks a second).
    sed -i 's|<Locations/>|<Locations><Location id="99999" name="session" start="a0" end="a2822400000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>|' \
        "$session/render.ardour"
    grep -q 'IsSessionRange' "$session/render.ardour" || { echo "FAIL no session range in $session" >&2; exit 1; }
    export_song "$format" "$session" || exit 1
    python3 "$here/check_audio.py" "$work/$format.wav" "$work/reference.wav"
done

step "done"
