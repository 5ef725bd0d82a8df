#!/usr/bin/env bash
# Runs the LV2 plug-in in jalv, the reference LV2 host, on a JACK server of its own with the
# dummy backend, so no sound card and no running JACK are needed. Prints jalv's JACK ports
# (after "== ports") and its answers to the controls and presets commands (after "== jalv"),
# and exits with jalv's own status.
#
# usage: run_jalv.sh LV2_DIR PLUGIN_URI     (LV2_DIR holds the Orvane.lv2 bundle)
set -uo pipefail

lv2_dir=$1
uri=$2

work=$(mktemp -d)
server="orvane-test-$$"
client="orvane-jalv-$$"
jackd_pid=""
jalv_pid=""

cleanup() {
    [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A private server name keeps this run apart from any JACK a user has running; clients must not
# start a default server behind our back, and nothing here may ask D-Bus for the sound card.
export JACK_DEFAULT_SERVER=$server
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
# The bundle under test comes first: the first bundle with a given URI wins.
export LV2_PATH="$lv2_dir:/usr/lib/lv2"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
if ! jack_wait -s "$server" -w -t 30 >/dev/null 2>&1; then
    echo "jackd did not start:" >&2
    cat "$work/jackd.log" >&2
    exit 1
fi

# A bundle built with AddressSanitizer: jalv gets its runtime preloaded, leaves jalv's own
# leaks to jalv, and skips the alignment reports about the event buffers jalv hands in.
host=(jalv)
if [ -n "${ORVANE_HOST_PRELOAD:-}" ]; then
    host=(env "LD_PRELOAD=$ORVANE_HOST_PRELOAD" "ASAN_OPTIONS=detect_leaks=0"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(dirname "$0")/jalv_ubsan.supp"
        jalv)
fi

# jalv reads its commands from a pipe that stays open until the ports have been listed. If it
# dies first, writing the commands must not kill this script before it has shown why.
trap '' PIPE
mkfifo "$work/commands"
"${host[@]}" -n "$client" -x "$uri" <"$work/commands" >"$work/jalv.out" 2>"$work/jalv.err" &
jalv_pid=$!
exec 3>"$work/commands"

# jack_lsp can deadlock inside the JACK client library (it hung here once, waiting on a lock of
# its own); a hung one would hold this script, and the open command pipe would hold jalv, for ever.
for _ in $(seq 300); do
    timeout 5 jack_lsp "$client" 2>/dev/null | grep -q . && break
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
done
echo "== ports"
timeout 10 jack_lsp -t "$client" 2>/dev/null | tr '\t' ' '

printf 'controls\npresets\n' >&3 2>/dev/null
exec 3>&-
wait "$jalv_pid"
status=$?
jalv_pid=""

echo "== jalv"
cat "$work/jalv.out"
echo "== jalv errors"
cat "$work/jalv.err"
exit "$status"
