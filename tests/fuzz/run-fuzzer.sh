#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from the seed corpus; new inputs go to a
# fresh work folder, findings (crashes, hangs, failed checks) to the findings folder.
# A hang is an input that takes a minute: on a loaded machine a sound input can take
# several seconds under the sanitizers.
# Usage: run-fuzzer.sh <fuzzer> <seed folder> <work folder> <seconds> <findings folder>
set -euo pipefail

fuzzer="$1"
seeds="$2"
work="$3"
seconds="$4"
findings="$5"

rm -rf "$work"
mkdir -p "$work" "$findings"

exec "$fuzzer" "$work" "$seeds" \
    -max_total_time="$seconds" \
    -timeout=60 \
    -rss_limit_mb=4096 \
    -max_len=131072 \
    -print_final_stats=1 \
    -artifact_prefix="$findings/"
