#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers (and
# the fuzz targets) and runs every test: units, the extension whole, the host
# end to end, the extension inside Apache (mod_quaxel), mail, browser and a
# short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${QUAXEL_TEST_BUILD:-build-test}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUAXEL_SANITIZE=ON -DQUAXEL_FUZZ=ON -DQUAXEL_APACHE=ON >/dev/null
ninja -C "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
ctest --test-dir "$build" --output-on-failure -j2 "$@"
