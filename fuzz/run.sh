#!/usr/bin/env bash
# Builds the layout fuzzer with clang (libFuzzer, ASan, UBSan) apart from the main build
# and runs it: fuzz/run.sh BUILD_FOLDER SECONDS [SEED_CORPUS...]. Ends non-zero on a finding.
# fuzz/seeds keeps inputs that once broke a check, so they are tried on every run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
out=$1
seconds=$2
shift 2
mkdir -p "$out/corpus" "$out/findings"
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT/src" $(pkg-config --cflags Qt6Core) \
    "$ROOT/fuzz/fuzz_layout.cpp" "$ROOT/src/components/ziplayout.cpp" "$ROOT/src/components/verify.cpp" \
    $(pkg-config --libs Qt6Core) -lz -lbz2 -llzma -o "$out/fuzz_layout"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz_layout" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/" "$out/corpus" "$ROOT/fuzz/seeds" "$@"
