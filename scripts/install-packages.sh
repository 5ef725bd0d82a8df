#!/usr/bin/env bash
# Installs the Debian packages named after the first argument (a label for the messages) that
# are not installed yet. Quick and silent when everything is already there.
set -euo pipefail

label=$1
shift

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ "${#missing[@]}" -gt 0 ] || exit 0

echo "$label: installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 || {
    cat "$log" >&2
    exit 1
}
