#!/usr/bin/env bash
# Installs what `make test-arm64` needs on a Debian 12 machine: Debian's aarch64 cross compiler,
# qemu's user-mode emulator to run what it builds, and the sources of GoogleTest (built with the
# cross compiler) and the headers of xsimd (the same for every architecture). With "plugin"
# (`make build-arm64`), also the arm64 builds of the libraries the plug-in and the app link,
# installed beside the build machine's own (Debian's multiarch). Quick and silent when
# everything is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-packages.sh" setup-arm64 \
    cmake ninja-build ccache pkg-config g++-aarch64-linux-gnu qemu-user libgtest-dev libxsimd-dev

if [ "${1:-}" = plugin ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture arm64; else sudo dpkg --add-architecture arm64; fi
    fi
    # What the app and the plug-ins link, and the headers of JACK, which the app loads at run time.
    bash "$root/scripts/install-packages.sh" setup-arm64 \
        libasound2-dev:arm64 libjack-jackd2-dev:arm64 libx11-dev:arm64 libxrandr-dev:arm64 \
        libxinerama-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64 libfreetype-dev:arm64 \
        libfontconfig-dev:arm64 libexpat1-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64 \
        librsvg2-bin
fi
