# Sourced by the shell tests: `check WHAT COMMAND...` counts a command's success or failure and
# names what failed; `report` prints the closing "N passed, N failed" line and fails the script
# if anything did.
passed=0
failed=0

check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}

report() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
