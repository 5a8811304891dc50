#!/usr/bin/env bash
# Builds Pruneva and runs every test, then the same suite under AddressSanitizer and UBSan.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
# The end-to-end tests press keys and click in the real window on a private X server with
# a window manager and read its pixels with xwd (x11-apps); the layout fuzzer is built with
# clang; the archives of other producers are made and read back by 7-Zip, bsdtar, fastjar
# and Python. Installed here, a missing tool fails those tests instead of skipping them.
install_missing xvfb openbox x11-utils x11-apps xdotool clang libclang-rt-14-dev p7zip-full libarchive-tools fastjar openjdk-17-jdk-headless python3
export PRUNEVA_DESKTOP_TESTS=1
export QT_QPA_PLATFORM=offscreen
jobs=${PRUNEVA_JOBS:-$(nproc)}

build_into "$ROOT/build" all -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$ROOT/build" && ctest --output-on-failure -j "$jobs")

# The layout fuzzer, seeded with archives the property test makes, for about a minute.
rm -rf "$ROOT/build-fuzz/seeds"
mkdir -p "$ROOT/build-fuzz"
PRUNEVA_CORPUS="$ROOT/build-fuzz/seeds" PRUNEVA_TRIALS=300 "$ROOT/build/tests/tst_rewrite" randomArchives >/dev/null
if ! "$ROOT/fuzz/run.sh" "$ROOT/build-fuzz" 60 "$ROOT/build-fuzz/seeds" >"$ROOT/build-fuzz/fuzz.log" 2>&1; then
    tail -n 60 "$ROOT/build-fuzz/fuzz.log"
    echo "The layout fuzzer found a fault; the input is in $ROOT/build-fuzz/findings/"
    exit 1
fi
grep -E "^Done|stat::number_of_executed_units" "$ROOT/build-fuzz/fuzz.log" || true

build_into "$ROOT/build-asan" all -DCMAKE_BUILD_TYPE=Debug -DPRUNEVA_SANITIZE=ON -DPRUNEVA_BENCH=OFF
(cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")
echo "All tests passed."
