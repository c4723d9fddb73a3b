#!/usr/bin/env bash
# Installs what the tests need, builds everything (plug-in, host tool, tests,
# benchmarks) and runs every test in parallel.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
buildDir="${VESK_TEST_BUILD_DIR:-$root/build-tests}"
jobs="$(nproc)"

source "$root/tools/ensure-packages.sh"
vesk_ensure_packages "${vesk_packages[@]}"

cmake -S "$root" -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON
cmake --build "$buildDir" --parallel "$jobs"

cd "$buildDir"

# Tests that open windows carry the label "display"; only they need a display server.
displayTests="$(ctest -N -L display | grep -c "Test *#" || true)"
if [ "$displayTests" -gt 0 ]; then
    vesk_ensure_packages xvfb xauth
    displayNumber=$((90 + RANDOM % 100))
    Xvfb ":$displayNumber" -screen 0 1920x1080x24 -nolisten tcp &
    xvfbPid=$!
    trap 'kill "$xvfbPid" 2>/dev/null || true' EXIT
    export DISPLAY=":$displayNumber"
    for _ in $(seq 50); do
        [ -S "/tmp/.X11-unix/X$displayNumber" ] && break
        sleep 0.2
    done
fi

ctest --output-on-failure --parallel "$jobs" --timeout 600
