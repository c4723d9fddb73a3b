# Sourced by the test scripts. vesk_build_jobs N prints N, or fewer when the free memory
# would not hold N compilers: a JUCE module under the sanitizers takes up to 2 GB, and a
# compiler killed for memory fails the whole run.
vesk_build_jobs() {
    local wanted="$1" availableKb byMemory
    availableKb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
    [ -n "$availableKb" ] || { echo "$wanted"; return; }
    byMemory=$(( availableKb / (2 * 1024 * 1024) ))
    [ "$byMemory" -ge 1 ] || byMemory=1
    echo $(( wanted < byMemory ? wanted : byMemory ))
}
