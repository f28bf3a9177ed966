#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, plus any named as
# arguments, and fetches JUCE from Debian's archive (scripts/fetch-juce.sh).
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ccache pkg-config patch
    # What JUCE needs on Linux; Debian's JUCE links the image and FLAC codecs from the system.
    libasound2-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxi-dev
    libpng-dev libjpeg-dev libwebp-dev zlib1g-dev libflac-dev
    libfftw3-dev
    # The CLAP headers, which Debian ships in DPF's sources (only their clap/ folder is used).
    dpf-source
    # JACK for the Standalone (JUCE opens libjack at run time); jackd2 runs the JACK test.
    libjack-jackd2-dev jackd2
    # An LV2 host library for the LV2 tests, its tools and the schemas sord_validate checks against.
    liblilv-dev lilv-utils lv2-dev sordi
    libgtest-dev libbenchmark-dev
    xvfb xauth
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash "$(dirname "${BASH_SOURCE[0]}")/fetch-juce.sh"
