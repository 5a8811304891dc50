#!/usr/bin/env bash
# Builds Pruneva and runs every test, then the same suite under AddressSanitizer and UBSan.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
# The end-to-end tests press keys in the real window on a private X server.
install_missing xvfb xdotool
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

build_into "$ROOT/build" all -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$ROOT/build" && ctest --output-on-failure -j "$jobs")

build_into "$ROOT/build-asan" all -DCMAKE_BUILD_TYPE=Debug -DPRUNEVA_SANITIZE=ON -DPRUNEVA_BENCH=OFF
(cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")
echo "All tests passed."
