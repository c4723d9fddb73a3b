#!/usr/bin/env bash
# Installs what the tests need, builds everything (plug-in, host tool, tests,
# benchmarks) and runs every test in parallel; beside them, in build folders of their
# own, the unit and host tests under ASan/UBSan, the channel and ring tests under TSan
# and the fuzz targets (tools/run-sanitized-checks.sh). VESK_TEST_VARIANTS chooses
# those variants ("asan tsan fuzz" by default, "" for none).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# No test asks the real update service; the checker's own tests clear this in-process.
export VOREL_DISABLE_UPDATE_CHECKS=1
buildDir="${VESK_TEST_BUILD_DIR:-$root/build-tests}"
# VESK_TEST_JOBS caps the parallel jobs on a shared machine (all processors by default).
jobs="${VESK_TEST_JOBS:-$(nproc)}"

source "$root/tools/ensure-packages.sh"
source "$root/tools/build-jobs.sh"
vesk_ensure_packages "${vesk_packages[@]}" "${vesk_check_packages[@]}"

cmake -S "$root" -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON
cmake --build "$buildDir" --parallel "$(vesk_build_jobs "$jobs")"

cd "$buildDir"

# Tests that open windows carry the label "display"; only they need a display server.
displayTests="$(ctest -N -L display | grep -c "Test *#" || true)"
if [ "$displayTests" -gt 0 ]; then
    vesk_ensure_packages xvfb xauth
    # Xvfb takes a free display number itself and writes it once it accepts clients: a number
    # chosen here may belong to another run's server on the same machine, whose windows and
    # input focus the tests would then share.
    displayFile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$displayFile" &
    xvfbPid=$!
    trap 'kill "$xvfbPid" 2>/dev/null || true; rm -f "$displayFile"' EXIT
    for _ in $(seq 300); do
        [ -s "$displayFile" ] && break
        kill -0 "$xvfbPid" 2>/dev/null || break
        sleep 0.1
    done
    displayNumber="$(tr -dc 0-9 < "$displayFile")"
    if [ -z "$displayNumber" ]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=":$displayNumber"
fi

# The checked variants build and run in the background while the normal tests run;
# each writes its log beside its build folder.
read -r -a variants <<< "${VESK_TEST_VARIANTS-asan tsan fuzz}"
variantJobs=$(( jobs / 2 > 2 ? jobs / 2 : 2 ))
variantPids=()
for variant in "${variants[@]}"; do
    "$root/tools/run-sanitized-checks.sh" "$variant" "$buildDir-$variant" "$variantJobs" \
        > "$buildDir-$variant.log" 2>&1 &
    variantPids+=("$!")
done

passed=0
failed=0
if ctest --output-on-failure --parallel "$jobs" --timeout 600; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

for i in "${!variants[@]}"; do
    log="$buildDir-${variants[$i]}.log"
    if wait "${variantPids[$i]}"; then
        passed=$((passed + 1))
        echo "== ${variants[$i]}: passed ($log)"
        tail -n 4 "$log"
    else
        failed=$((failed + 1))
        echo "== ${variants[$i]}: FAILED ($log)"
        tail -n 150 "$log"
    fi
done

echo "runs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
