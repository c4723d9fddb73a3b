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
xvfbPid=""
if ctest -N -L display | grep -q "Test *#"; then
    vesk_ensure_packages xvfb xauth
    display=":$((90 + RANDOM % 100))"
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp &
    xvfbPid=$!
    trap 'kill "$xvfbPid" 2>/dev/null || true' EXIT
    export DISPLAY="$display"
    sleep 1
fi

ctest --output-on-failure --parallel "$jobs" --timeout 600
