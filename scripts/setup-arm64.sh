#!/usr/bin/env bash
# Installs what `make test-arm64` needs on a Debian 12 machine: Debian's aarch64 cross compiler,
# qemu's user-mode emulator to run what it builds, and the sources of GoogleTest (built with the
# cross compiler) and the headers of xsimd (the same for every architecture). Quick and silent
# when everything is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-packages.sh" setup-arm64 \
    cmake ninja-build ccache g++-aarch64-linux-gnu qemu-user libgtest-dev libxsimd-dev
