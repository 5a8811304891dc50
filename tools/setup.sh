#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the Debian packages that are missing,
# then configures and builds into the given build folder.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libzip-dev libcanberra-dev
          libgl-dev zip unzip fonts-dejavu-core desktop-file-utils xdg-utils
          zlib1g-dev libbz2-dev liblzma-dev
          strace) # strace: the tests record the order of a rewrite's system calls

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# build_into FOLDER TARGET [cmake options...]: TARGET "all" builds everything.
# A first build takes minutes: one line on standard error says so before it starts
# (standard output stays the program's own).
build_into() {
    local dir=$1 target=$2; shift 2
    [ -x "$dir/pruneva" ] || echo "Building Pruneva …" >&2
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    fi
    cmake --build "$dir" --target "$target"
}

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
