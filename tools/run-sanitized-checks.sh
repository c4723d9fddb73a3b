#!/usr/bin/env bash
# One checked variant of the test suite, in its own build folder beside the normal one:
#   asan  the unit and host tests (and the VST3 bundle they load) under AddressSanitizer,
#         LeakSanitizer and UndefinedBehaviorSanitizer;
#   tsan  the editor channel and ring tests, the update checker's tests and the analyzer worker's
#         tests under ThreadSanitizer;
#   fuzz  the libFuzzer targets (clang) for the host state and the preset reader, each
#         run for VESK_FUZZ_SECONDS (90) from a corpus the plug-in writes itself.
# Only the targets each variant needs are built. Any sanitizer report fails the run.
# Usage: run-sanitized-checks.sh asan|tsan|fuzz <build folder> <parallel jobs>
set -euo pipefail

variant="$1"
buildDir="$2"
jobs="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
supp="$root/tests/sanitizers"
source "$root/tools/build-jobs.sh"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
# use_tls=0: the host tests load and unload the bundle, whose thread-local variables (JUCE's among
# them) leave the message thread a stale dynamic TLS range after the unload; LeakSanitizer then
# crashes scanning it at exit. Leaks held only in thread-local storage go unreported.
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:use_tls=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

case "$variant" in
    asan)
        cmake -S "$root" -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON \
            -DVESK_SANITIZE=ON > "$buildDir.configure.log"
        cmake --build "$buildDir" --parallel "$(vesk_build_jobs "$jobs")" --target VeskUnitTests VeskHostTests vesthost
        cd "$buildDir"
        ctest --output-on-failure --parallel "$jobs" --timeout 900
        ;;
    tsan)
        cmake -S "$root" -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON \
            -DVESK_SANITIZE_THREAD=ON > "$buildDir.configure.log"
        cmake --build "$buildDir" --parallel "$(vesk_build_jobs "$jobs")" --target VeskUnitTests
        "$buildDir/tests/VeskUnitTests" \
            --gtest_filter='EditorChannels*:ClipHistoryRing*:*Fifo*:*CheckerNetwork*:*CheckerTeardown*:*CheckerDisabled*:Checking.*:SpectrumModel*:SpectrumWorker*:SpectrumWithProcessor*'
        ;;
    fuzz)
        CC=clang CXX=clang++ cmake -S "$root" -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DVESK_BUILD_TESTS=OFF -DVESK_FUZZ=ON -DVESK_FUZZ_SECONDS="${VESK_FUZZ_SECONDS:-90}" \
            > "$buildDir.configure.log"
        cmake --build "$buildDir" --parallel "$(vesk_build_jobs "$jobs")" --target HostStateFuzzer PresetFileFuzzer VeskFuzzCorpus
        cd "$buildDir"
        ctest --output-on-failure --parallel 3 -L fuzz
        ;;
    *)
        echo "unknown variant: $variant" >&2
        exit 2
        ;;
esac
