#!/usr/bin/env bash
# Installs the built plug-ins and the stand-alone app where Linux music programs look for them,
# or removes exactly what an earlier install put there.
#
# usage: install.sh install|uninstall ARTEFACTS [PREFIX]
#   ARTEFACTS  the build's Orvane_artefacts/<config> folder
#   PREFIX     empty: for this user (~/.vst3, ~/.lv2, ~/.local/bin);
#              otherwise PREFIX/lib/vst3, PREFIX/lib/lv2 and PREFIX/bin, for everyone
#
# Every file and every folder an install creates is written to a list next to the install, and
# uninstall removes what is on that list and nothing else: folders only when they are empty, so
# whatever else a user keeps in ~/.lv2 or ~/.local/bin stays.
set -euo pipefail

action=${1:-}
artefacts=${2:-}
prefix=${3:-}

if [ -z "$prefix" ]; then
    : "${HOME:?HOME is not set}"
    vst3_dir="$HOME/.vst3"
    lv2_dir="$HOME/.lv2"
    bin_dir="$HOME/.local/bin"
    data_dir="$HOME/.local/share/orvane"
else
    prefix=$(realpath -m "$prefix")
    vst3_dir="$prefix/lib/vst3"
    lv2_dir="$prefix/lib/lv2"
    bin_dir="$prefix/bin"
    data_dir="$prefix/share/orvane"
fi
manifest="$data_dir/installed-files"

# Lines of the list: "d PATH" for a folder the install created, "f PATH" for a file, in the
# order they were made, so removing them bottom-up empties each folder before it goes.
uninstall() {
    if [ ! -f "$manifest" ]; then
        echo "Orvane is not installed in ${prefix:-$HOME}"
        return 0
    fi
    local line kind path entries=()
    while IFS= read -r line; do
        entries+=("$line")
    done <"$manifest"
    rm -f "$manifest"
    for ((i = ${#entries[@]} - 1; i >= 0; i--)); do
        kind=${entries[i]%% *}
        path=${entries[i]#* }
        if [ "$kind" = f ]; then
            rm -f "$path"
        elif [ -d "$path" ] && ! rmdir "$path" 2>/dev/null; then
            echo "kept $path: it holds files Orvane did not install"
        fi
    done
    echo "uninstalled Orvane from ${prefix:-$HOME}"
}

# Until the list exists, entries wait here.
pending=()
record() {
    if [ -f "$manifest" ]; then
        printf '%s %s\n' "$1" "$2" >>"$manifest"
    else
        pending+=("$1 $2")
    fi
}

# Creates a folder and any missing parents, remembering only the ones that were not there.
make_dir() {
    local dir=$1 missing=()
    while [ ! -d "$dir" ]; do
        missing=("$dir" "${missing[@]}")
        dir=$(dirname "$dir")
    done
    for dir in "${missing[@]}"; do
        mkdir "$dir"
        record d "$dir"
    done
}

# Copies a file or a whole bundle, remembering everything it puts down.
copy() {
    local source=$1 target=$2 path
    make_dir "$(dirname "$target")"
    if [ -e "$target" ]; then
        echo "install: $target is in the way; remove it or run 'make uninstall' first" >&2
        exit 1
    fi
    cp -R "$source" "$target"
    while IFS= read -r path; do
        if [ -d "$path" ]; then record d "$path"; else record f "$path"; fi
    done < <(find "$target")
}

install() {
    local vst3="$artefacts/VST3/Orvane.vst3" lv2="$artefacts/LV2/Orvane.lv2"
    local app="$artefacts/Standalone/Orvane"
    for built in "$vst3" "$lv2" "$app"; do
        [ -e "$built" ] || { echo "install: $built is missing; build first" >&2; exit 1; }
    done

    # A second install replaces the first, leaving nothing of it behind.
    uninstall >/dev/null

    # The list is written as the install goes, so even one that fails half-way can be undone.
    make_dir "$data_dir"
    : >"$manifest"
    if [ "${#pending[@]}" -gt 0 ]; then
        printf '%s\n' "${pending[@]}" >>"$manifest"
    fi
    copy "$vst3" "$vst3_dir/Orvane.vst3"
    copy "$lv2" "$lv2_dir/Orvane.lv2"
    copy "$app" "$bin_dir/orvane"

    echo "installed Orvane:"
    echo "  VST3        $vst3_dir/Orvane.vst3"
    echo "  LV2         $lv2_dir/Orvane.lv2"
    echo "  stand-alone $bin_dir/orvane"
}

case "$action" in
    install) install ;;
    uninstall) uninstall ;;
    *) echo "usage: $0 install|uninstall ARTEFACTS [PREFIX]" >&2; exit 2 ;;
esac
