#!/usr/bin/env bash
# Includes point one way: plugin/ (and everything with JUCE) over engine/ over effects/ over
# common/. An include that points back up would tie the DSP library to the plug-in, or the effects
# to the voice engine, and it compiles fine, so only this check notices.
# Usage: layering.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: layering.sh SOURCE_DIR}" || exit 2
source tests/support/checks.sh

# No file in $1 includes a path below any of the folders that follow.
includes_none_of() {
    local folder=$1
    shift
    local pattern
    pattern=$(printf '|%s/' "$@")
    ! grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"(${pattern:1})" "$folder"
}

check "common/ includes nothing above it" includes_none_of common engine effects plugin editor
check "effects/ stays below the engine" includes_none_of effects engine plugin editor
check "engine/ stays below the plug-in" includes_none_of engine plugin editor
report
