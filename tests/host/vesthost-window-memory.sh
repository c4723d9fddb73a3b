#!/bin/sh
# The window size through the built bundle in two processes: a fresh run opens Compact at
# 940 x 640, the host sizes it to 1060 x 740, and closing leaves that size in the window file
# for the layout it opened in; the next process opens at 1060 x 740.
# Usage: vesthost-window-memory.sh <vesthost> <bundle>
set -eu
vesthost="$1"
bundle="$2"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
export HOME="$folder" KESTRUM_UI_PREFS_DIR="$folder" VOREL_DISABLE_UPDATE_CHECKS=1

fail() {
    echo "$1" >&2
    exit 1
}
flat() {
    tr -d ' \r\n'
}

first="$("$vesthost" editor "$bundle" --size 1060x740 --seconds 1 | flat)"
echo "$first"
case "$first" in
    *'"opened":{"width":940,"height":640}'*'"resized":{"width":1060,"height":740}'*'"layout":"0"'*) ;;
    *) fail "the first run did not open at 940 x 640 Compact and take 1060 x 740" ;;
esac

expected='{"version": 1, "width": 1060, "height": 740, "mode": 0, "sizes": [{"width": 1060, "height": 740, "mode": 0}]}'
written="$(cat "$folder/KestrumVeskWindow.json")"
[ "$written" = "$expected" ] || fail "window file: $written"

second="$("$vesthost" editor "$bundle" --seconds 1 | flat)"
echo "$second"
case "$second" in
    *'"opened":{"width":1060,"height":740}'*) ;;
    *) fail "the second run did not open at the stored size" ;;
esac
