#!/usr/bin/env bash
# Installs what `make test-daw` needs beyond `make test`: Debian's Ardour (7.3 on Debian 12) with
# its headless session tool, exporter and VST3 scanner, and Python for the audio check.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(ardour python3)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup-daw: installing ${missing[*]}"
    log=$(mktemp)
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 || {
        cat "$log" >&2
        rm -f "$log"
        exit 1
    }
    rm -f "$log"
fi

for tool in ardour7-lua ardour7-export; do
    command -v "$tool" >/dev/null || { echo "setup-daw: $tool is missing after installing Ardour" >&2; exit 1; }
done
