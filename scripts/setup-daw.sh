#!/usr/bin/env bash
# Installs what `make test-daw` needs beyond `make test`: Debian's Ardour (7.3 on Debian 12) with
# its headless session tool, exporter and VST3 scanner, and Python for the audio check.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(ardour python3)

bash "$(dirname "$0")/install-packages.sh" setup-daw "${packages[@]}"

for tool in ardour7-lua ardour7-export; do
    command -v "$tool" >/dev/null || { echo "setup-daw: $tool is missing after installing Ardour" >&2; exit 1; }
done
