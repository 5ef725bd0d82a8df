#!/usr/bin/env bash
# make install and make uninstall, per user and under a prefix, in a throw-away home: every
# install puts the three builds where hosts look, and uninstall leaves the home exactly as it
# was, keeping what the user had there.
#
# usage: install_test.sh INSTALL_SCRIPT ARTEFACTS
set -euo pipefail

script=$1
artefacts=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

snapshot() { (cd "$1" && find . -printf '%p %y\n' | sort); }
same_as() { [ "$(snapshot "$1")" = "$2" ] || { diff <(echo "$2") <(snapshot "$1") || true; false; }; }
runs() { HOME=$home bash "$script" "$@" >"$work/out" 2>&1 || { cat "$work/out"; false; }; }
fails() { ! HOME=$home bash "$script" "$@" >"$work/out" 2>&1; }

# A home with a few things of the user's own in the folders an install uses.
home="$work/home"
mkdir -p "$home/.local/bin" "$home/.local/share/other"
echo "#!/bin/sh" >"$home/.local/bin/other-tool"
before=$(snapshot "$home")

check "per-user install" runs install "$artefacts"
check "VST3 bundle in ~/.vst3" diff -r "$artefacts/VST3/Orvane.vst3" "$home/.vst3/Orvane.vst3"
check "LV2 bundle in ~/.lv2" diff -r "$artefacts/LV2/Orvane.lv2" "$home/.lv2/Orvane.lv2"
check "app in ~/.local/bin" test -x "$home/.local/bin/orvane"
check "install over an install" runs install "$artefacts"
check "per-user uninstall" runs uninstall "$artefacts"
check "home as it was" same_as "$home" "$before"
check "uninstall with nothing installed" runs uninstall "$artefacts"

# Files a user put into an installed folder stay, and so does the folder.
check "install" runs install "$artefacts"
echo "mine" >"$home/.lv2/notes.txt"
check "uninstall" runs uninstall "$artefacts"
check "the user's file kept" test -f "$home/.lv2/notes.txt"
check "only Orvane's bundle gone" test ! -e "$home/.lv2/Orvane.lv2"
rm -r "$home/.lv2"
check "home as it was" same_as "$home" "$before"

# A bundle that is not ours is never overwritten; what the failed install made is undone.
mkdir -p "$home/.lv2/Orvane.lv2"
echo "someone else's" >"$home/.lv2/Orvane.lv2/manifest.ttl"
in_the_way=$(snapshot "$home")
check "install refuses to overwrite" fails install "$artefacts"
check "uninstall after a failed install" runs uninstall "$artefacts"
check "home as before the failed install" same_as "$home" "$in_the_way"
rm -r "$home/.lv2"

# System-wide: PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin, and nothing in the home.
prefix="$work/usr/local"
check "install under a prefix" runs install "$artefacts" "$prefix"
check "VST3 bundle in PREFIX/lib/vst3" test -f "$prefix/lib/vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so"
check "LV2 bundle in PREFIX/lib/lv2" test -f "$prefix/lib/lv2/Orvane.lv2/manifest.ttl"
check "app in PREFIX/bin" test -x "$prefix/bin/orvane"
check "home untouched by a prefix install" same_as "$home" "$before"
check "uninstall under a prefix" runs uninstall "$artefacts" "$prefix"
check "nothing left under the prefix" test ! -e "$work/usr"

report
