#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything with the address and undefined-behaviour sanitizers (and
# the fuzz targets) and runs every test: units, the extension whole, the host
# end to end, the extension inside Apache (mod_quaxel), mail, browser and a
# short fuzz run.
#   scripts/test.sh            everything
#   scripts/test.sh --quick    only the unit and extension tests (ctest labels
#                              unit and extension), built and run in a minute
# Further arguments go to ctest (for example -R e2e_test_host_body).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=false
if [[ "${1:-}" == --quick ]]; then
  quick=true
  shift
fi
if $quick; then
  scripts/install-deps.sh quick
else
  scripts/install-deps.sh test
fi
build=${QUAXEL_TEST_BUILD:-build-test}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# One configuration for both, so that a quick run never changes what a full
# run in the same folder builds.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUAXEL_SANITIZE=ON -DQUAXEL_WERROR=ON -DQUAXEL_FUZZ=ON -DQUAXEL_APACHE=ON \
  "${launcher[@]}" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
if $quick; then
  ninja -C "$build" unit_tests ext_tests bridge_tests host_tests quaxel config-man-page \
    $(ninja -C "$build" -t targets all | sed -n 's/^\([a-z_]*_link_check\):.*/\1/p')
  exec ctest --test-dir "$build" --output-on-failure -j2 -L 'unit|extension' "$@"
fi
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j2 "$@"
