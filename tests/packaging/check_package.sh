#!/usr/bin/env bash
# The package `make package` built, checked as a distribution would check it: every file where
# it belongs and nothing elsewhere, the one version in the package and in every program, the
# dependencies dpkg-shlibdeps found, the desktop entry and the AppStream data against their
# validators, and lintian.
#
# usage: check_package.sh DEB VERSION
set -uo pipefail

deb=$1
version=$2

if [ ! -f "$deb" ]; then
    echo "SKIPPED: there is no $deb; make test-package builds it, then runs this"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
field() { dpkg-deb -f "$deb" "$1"; }
is_executable() { [ -f "$root$1" ] && [ -x "$root$1" ]; }
is_file() { [ -f "$root$1" ] && [ ! -x "$root$1" ]; }
png_size() { [ "$(identify -format '%wx%h' "$root$1" 2>/dev/null)" = "$2" ]; }

check "named orvane_${version}_ARCH.deb" \
    test "$(basename "$deb")" = "orvane_${version}_$(dpkg --print-architecture).deb"
check "package orvane" test "$(field Package)" = orvane
check "version $version" test "$(field Version)" = "$version"
check "section sound" test "$(field Section)" = sound

# Read off the binaries, none written by hand: dpkg-shlibdeps finds the linked libraries, and
# the X11 ones that JUCE opens itself come from their names in the app.
depends=$(field Depends)
echo "Depends: $depends"
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for library in libc6 libstdc++6 libasound2 libfreetype6 libx11-6 libxext6; do
    check "depends on $library" grep -qxF "$library" <<<"$depends_names"
done
# JACK is loaded when there is one, so it is only suggested: the app must install without it.
check "JACK is no dependency" bash -c '! grep -q "^libjack" <<<"$1"' _ "$depends_names"
check "JACK is suggested" grep -q "libjack-jackd2-0" <<<"$(field Suggests)"

check "the app in /usr/bin" is_executable /usr/bin/orvane
check "orvane-render in /usr/bin" is_executable /usr/bin/orvane-render
vst3=/usr/lib/vst3/Orvane.vst3/Contents
check "the VST3 binary" is_file "$vst3/$(uname -m)-linux/Orvane.so"
check "the VST3 module info" is_file "$vst3/Resources/moduleinfo.json"
check "the LV2 binary" is_file /usr/lib/lv2/Orvane.lv2/libOrvane.so
check "the LV2 manifest" is_file /usr/lib/lv2/Orvane.lv2/manifest.ttl
check "the desktop entry" is_file /usr/share/applications/orvane.desktop
metainfo=$(cd "$root" && ls usr/share/metainfo/*.metainfo.xml 2>/dev/null)
check "one AppStream file" test "$(wc -w <<<"$metainfo")" -eq 1
check "the scalable icon" is_file /usr/share/icons/hicolor/scalable/apps/orvane.svg
for size in 16 22 24 32 48 64 128 256; do
    check "the ${size}x$size icon" png_size "/usr/share/icons/hicolor/${size}x$size/apps/orvane.png" \
        "${size}x$size"
done
for page in orvane orvane-render; do
    check "manual page $page(1)" is_file "/usr/share/man/man1/$page.1.gz"
done
check "copyright" is_file /usr/share/doc/orvane/copyright
check "changelog" is_file /usr/share/doc/orvane/changelog.gz

strays=$(cd "$root" && find . ! -type d | sed 's|^\.||' | grep -vE '^/usr/(bin/orvane|bin/orvane-render|lib/vst3/Orvane\.vst3/.+|lib/lv2/Orvane\.lv2/.+|share/applications/orvane\.desktop|share/metainfo/[^/]+|share/icons/hicolor/[^/]+/apps/orvane\.(png|svg)|share/man/man1/orvane(-render)?\.1\.gz|share/doc/orvane/(copyright|changelog\.gz))$')
check "nothing else in the package" test -z "$strays"
[ -z "$strays" ] || echo "$strays"

# The version set once in project() reaches every program and both descriptions.
check "orvane-render --version says $version" \
    test "$("$root/usr/bin/orvane-render" --version)" = "orvane-render $version"
check "the VST3 module info says $version" \
    grep -q "\"Version\": \"$version\"" "$root$vst3/Resources/moduleinfo.json"
check "the AppStream release is $version" grep -q "<release version=\"$version\"" "$root/$metainfo"
check "the changelog's entry is $version" \
    bash -c "gzip -dc '$root/usr/share/doc/orvane/changelog.gz' | head -1 | grep -qF 'orvane ($version)'"

check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/orvane.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$root/$metainfo"

# Lintian's errors fail the check; its warnings are printed for a person to judge.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
echo "== lintian"
grep -v 'running with root privileges' "$work/lintian.txt"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt") errors, $(grep -c '^W:' "$work/lintian.txt") warnings, $(grep -c '^I:' "$work/lintian.txt") notes"
check "lintian finds no errors" test "$lintian_status" -eq 0

echo "package: $(du -k "$deb" | cut -f1) KiB, $(field Installed-Size) KiB installed"
report
