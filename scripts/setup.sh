#!/usr/bin/env bash
# Installs what building and testing Orvane needs on a Debian 12 machine, then unpacks JUCE 8.
# Quick and silent when everything is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"

packages=(
    build-essential cmake ninja-build pkg-config ccache
    libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxtst-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # Portable SIMD for the engine and the effects (header-only).
    libxsimd-dev
    xvfb xauth x11-apps x11-utils imagemagick
    # The app's test starts a window manager after the app, as some desktops do.
    openbox
    dpkg-dev patch
    # The plug-in tests load the LV2 build in jalv on a JACK server of their own, check its
    # descriptions with lv2_validate (which runs sord_validate) and read the exports with nm.
    jalv jackd2 lv2-dev sordi binutils
    # The icon's PNG sizes are drawn from its SVG at build time; `make package` checks what it
    # builds with the tools a distribution would.
    librsvg2-bin desktop-file-utils appstream lintian
)

bash "$root/scripts/install-packages.sh" setup "${packages[@]}"

# A JUCE 8 installed system-wide wins; CMake finds it by itself.
if compgen -G "/usr/lib/*/cmake/JUCE-8*/JUCEConfig.cmake" >/dev/null || compgen -G "/usr/local/lib/cmake/JUCE-8*/JUCEConfig.cmake" >/dev/null; then
    exit 0
fi

juce="$deps/juce"
apt="$deps/apt"
patches=("$root"/scripts/juce-patches/*.patch)
[ -e "${patches[0]}" ] || patches=()
patch_stamp=$(if [ "${#patches[@]}" -gt 0 ]; then cat "${patches[@]}"; fi | sha256sum | cut -d' ' -f1)

# Our fixes to the framework's own code go onto a fresh unpack, so taking a patch away (or
# changing one) never leaves the old one applied.
apply_patches() {
    for p in "${patches[@]}"; do
        patch -s -p1 -d "$juce/usr/share/juce/modules" <"$p" || {
            echo "setup: $(basename "$p") does not apply to the unpacked JUCE" >&2
            exit 1
        }
    done
    echo "$patch_stamp" >"$juce/.patched"
}

if [ -f "$juce/.complete" ]; then
    [ "$(cat "$juce/.patched" 2>/dev/null)" = "$patch_stamp" ] && exit 0
    if [ "${#patches[@]}" -eq 0 ] && [ ! -f "$juce/.patched" ]; then
        echo "$patch_stamp" >"$juce/.patched"
        exit 0
    fi
    if compgen -G "$apt/debs/*.deb" >/dev/null; then
        rm -rf "$juce" && mkdir -p "$juce"
        for deb in "$apt/debs"/*.deb; do
            dpkg-deb -x "$deb" "$juce"
        done
        touch "$juce/.complete"
        apply_patches
        echo "setup: JUCE 8 unpacked again with this project's patches"
        exit 0
    fi
fi

# Debian 12 packages only JUCE 7, so take Debian 13's JUCE 8 sources from the same archive the
# machine already uses, through a private apt configuration that leaves the system's alone.
archive=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    archive=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
    [ -n "$archive" ] && break
done
if [ -z "$archive" ] && [ -f /etc/apt/sources.list ]; then
    archive=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/) { print $i; exit } }' /etc/apt/sources.list)
fi
archive=${archive:-http://deb.debian.org/debian}

rm -rf "$apt" "$juce"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$juce"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$apt/sources.list"
opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
      -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root" -q)
echo "setup: fetching JUCE 8 sources from $archive (trixie)"
apt-get "${opts[@]}" update >/dev/null
(cd "$apt/debs" && apt-get "${opts[@]}" download juce-modules-source juce-modules-source-data >/dev/null)
for deb in "$apt/debs"/*.deb; do
    dpkg-deb -x "$deb" "$juce"
done
cmake_dir=$(ls -d "$juce"/usr/lib/*/cmake/JUCE-8* | head -n 1)
[ -f "$cmake_dir/JUCEUtils.cmake" ] && [ -d "$juce/usr/share/juce/modules/juce_core" ] || {
    echo "setup: the JUCE 8 packages did not unpack as expected" >&2
    exit 1
}
touch "$juce/.complete"
apply_patches
echo "setup: JUCE 8 unpacked into $juce"
