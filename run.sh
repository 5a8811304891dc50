#!/usr/bin/env bash
# Builds Pruneva and starts it; with a FOLDER it cleans that tree unattended and ends.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
install_missing
# The program only: the tests are test.sh's business.
build_into "$ROOT/build" pruneva -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
exec "$ROOT/build/pruneva" "$@"
