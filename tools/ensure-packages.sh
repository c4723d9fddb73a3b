# Sourced by install.sh and run-tests.sh: installs the Debian 12 packages the build
# and the tests need, asking apt only when one of them is missing.

vesk_packages=(
    juce-modules-source # JUCE 7 and the libraries its modules link
    cmake
    ninja-build
    g++
    pkg-config
    libgtest-dev
    googletest
    libbenchmark-dev
    libfftw3-dev # FFTW for juce::dsp::FFT
    libcurl4-gnutls-dev # JUCE's HTTPS streams (the update check); the flavour JUCE's package uses
    ccache
    libxtst6 # the X server's test extension: the host tests' pointer input
)

# Only the sanitizer and fuzz runs of run-tests.sh need these.
vesk_check_packages=(
    clang              # the fuzz targets (libFuzzer)
    libclang-rt-14-dev # libFuzzer and clang's sanitizer runtimes
)

vesk_ensure_packages ()
{
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done

    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi

    local asRoot=()
    if [ "$(id -u)" -ne 0 ]; then
        asRoot=(sudo)
    fi

    echo "Installing missing packages: ${missing[*]}"
    "${asRoot[@]}" apt-get update
    "${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
