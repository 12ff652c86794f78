#!/usr/bin/env bash
# Builds and runs every test: unit, widget and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900
