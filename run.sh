#!/usr/bin/env bash
# Builds Pruneva and starts it; with a FOLDER it cleans that tree unattended and ends.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
install_missing
build_into "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
exec "$ROOT/build/pruneva" "$@"
