#!/usr/bin/env bash
# Installs what the build needs, builds the VST3 plug-in and installs it to ~/.vst3.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
buildDir="${VESK_BUILD_DIR:-$root/build-install}"

source "$root/tools/ensure-packages.sh"
vesk_ensure_packages "${vesk_packages[@]}"

cmake -S "$root" -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF
cmake --build "$buildDir" --target KestrumVESK_VST3 --parallel "$(nproc)"

bundle="$buildDir/KestrumVESK_artefacts/Release/VST3/Kestrum VESK.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kestrum VESK.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Kestrum VESK.vst3"
