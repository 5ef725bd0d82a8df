#!/usr/bin/env bash
# The package as a user gets it: dpkg -i puts it in the system folders, the installed programs
# and plug-ins run (a render with orvane-render, the LV2 in jalv, the VST3 in JUCE's host, the
# app's window on the test display), and dpkg -r takes every bit of it away again.
#
# usage: install_test.sh DEB APP_TESTS FORMAT_TESTS MIDI_FILE
# Needs root, as dpkg does (CI runs as root), and an X display for the app (make test-package
# gives it one).
set -uo pipefail

deb=$1
app_tests=$2
format_tests=$3
midi=$4

skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ -f "$deb" ] || skip "there is no $deb; make test-package builds it, then runs this"
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (CI runs this as root)"

# Whatever Orvane the machine already has stays as it is: this test would overwrite it, then
# remove it, and a copy under /usr/local would stand in for the package's in the plug-in hosts.
for path in /usr/bin/orvane /usr/bin/orvane-render /usr/lib/vst3/Orvane.vst3 /usr/lib/lv2/Orvane.lv2 \
    /usr/local/bin/orvane /usr/local/lib/vst3/Orvane.vst3 /usr/local/lib/lv2/Orvane.lv2 \
    /usr/local/share/orvane; do
    [ -e "$path" ] && skip "an Orvane is already installed ($path): 'make uninstall PREFIX=...' or 'dpkg -r orvane' first"
done
status=$(dpkg-query -W -f='${db:Status-Status}' orvane 2>/dev/null)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
    skip "the orvane package is already on this machine ($status): 'dpkg -P orvane' first"
fi

work=$(mktemp -d)
installed=""
cleanup() {
    [ -n "$installed" ] && dpkg -r orvane >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# The test programs keep their settings and plug-in caches in a home of their own.
home="$work/home"
mkdir -p "$home"
in_home() { HOME=$home "$@"; }

if ! dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
    cat "$work/dpkg-i.log"
    echo "FAILED: dpkg -i $deb"
    exit 1
fi
installed=yes
files=$(dpkg-query -L orvane)

check "orvane on the PATH" test "$(command -v orvane)" = /usr/bin/orvane
check "orvane-render on the PATH" test "$(command -v orvane-render)" = /usr/bin/orvane-render
check "orvane-render --version" \
    test "$(orvane-render --version)" = "orvane-render $(dpkg-deb -f "$deb" Version)"

# A bass preset through the installed renderer; its summary line gives the peak level.
render() {
    in_home orvane-render --preset "Cold Bass Machine" --seconds 4 "$midi" "$work/bass.wav" \
        >"$work/render.log" 2>&1 || { cat "$work/render.log"; return 1; }
    local peak
    peak=$(sed -n 's/.*peak \(-\?[0-9.]*\) dBFS.*/\1/p' "$work/render.log")
    [ -n "$peak" ] && awk -v p="$peak" 'BEGIN { exit !(p > -30 && p <= 0) }' ||
        { cat "$work/render.log"; return 1; }
}
check "a preset rendered with the installed orvane-render" render

# The project's own plug-in tests, pointed at the installed bundles instead of the build's.
check "the installed LV2 in jalv and lv2_validate" in_home env \
    ORVANE_TEST_LV2_BUNDLE=/usr/lib/lv2/Orvane.lv2 \
    "$format_tests" --gtest_brief=1 '--gtest_filter=Jalv.*:Lv2Validate.*:Bundles.Lv2*'
check "the installed VST3 in JUCE's host" in_home env \
    ORVANE_TEST_VST3_BUNDLE=/usr/lib/vst3/Orvane.vst3 \
    "$format_tests" --gtest_brief=1 '--gtest_filter=Formats/HostedOrvane.*/VST3:Bundles.Vst3*'
check "the installed app shows its window and icon" env ORVANE_TEST_APP=/usr/bin/orvane \
    "$app_tests" --gtest_brief=1 \
    '--gtest_filter=StandaloneApp.FirstStartWritesItsSettingsOnQuit:StandaloneApp.WindowCarriesOrvanesIcon'

if dpkg -r orvane >"$work/dpkg-r.log" 2>&1; then
    installed=""
else
    cat "$work/dpkg-r.log"
fi
check "dpkg -r orvane" test -z "$installed"
not_installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' orvane 2>/dev/null)
    [ -z "$status" ] || [ "$status" = not-installed ]
}
check "dpkg knows nothing of orvane" not_installed
check "no trace in dpkg's database" bash -c '! compgen -G "/var/lib/dpkg/info/orvane.*" >/dev/null'

# Every file is gone, and every folder unless another package still owns it.
left=()
while IFS= read -r path; do
    [ -e "$path" ] || continue
    if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
    fi
    left+=("$path")
done <<<"$files"
check "nothing of the package left" test "${#left[@]}" -eq 0
[ "${#left[@]}" -eq 0 ] || printf 'left behind: %s\n' "${left[@]}"

report
