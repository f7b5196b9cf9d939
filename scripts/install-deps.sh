#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages (and, for tests, the npm packages) that
# building, running and testing Quaxel need. Only what is missing is fetched.
#   scripts/install-deps.sh run    what the demo needs
#   scripts/install-deps.sh test   what the whole test suite needs
#   scripts/install-deps.sh quick  what the unit and extension tests need
#   scripts/install-deps.sh run PACKAGE...   the demo's and these packages
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}
shift || true
optional=()

want=(cmake ninja-build g++ pkg-config libboost-dev libcli11-dev libssl-dev libsystemd-dev libcurl4-openssl-dev nlohmann-json3-dev curl python3 "$@")
if [[ "$mode" == quick ]]; then
  want+=(clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev)
fi
if [[ "$mode" == test ]]; then
  want+=(clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev python3-aiosmtpd python3-prometheus-client sharutils chromium help2man
         clamav-daemon clamdscan
         nginx-light openssl apache2 apache2-dev)
  # A single-node Ceph for the several-hosts tests on CephFS and the object
  # storage tests on its radosgw (read back with boto3); where it cannot be
  # installed those tests say so and are skipped.
  optional=(ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ceph-common radosgw python3-boto3)
  command -v node >/dev/null && command -v npm >/dev/null || want+=(nodejs npm)
fi
# The demo's resumable page loads Uppy's browser bundle from site/vendor.
if [[ "$mode" == run ]]; then
  command -v npm >/dev/null || want+=(nodejs npm)
fi

# The packages of a list that are not installed yet.
missing_of() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}
sudo_cmd=""
[[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
updated=false
apt_install() {
  echo "Installing: $*"
  $updated || $sudo_cmd apt-get update -qq
  updated=true
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "$@"
}
mapfile -t missing < <(missing_of "${want[@]}")
((${#missing[@]} == 0)) || apt_install "${missing[@]}"
mapfile -t missing < <(missing_of "${optional[@]}")
if ((${#missing[@]})); then
  apt_install "${missing[@]}" || echo "Could not install ${missing[*]}: the tests on CephFS and radosgw will be skipped" >&2
fi

if [[ "$mode" == test && -f tests/browser/package.json ]]; then
  (cd tests/browser && { [[ -d node_modules/playwright-core ]] || npm install --no-audit --no-fund --silent; })
fi
# Uppy for the demo's resumable page (the browser test uses it too).
if [[ ("$mode" == run || "$mode" == test) && -f site/vendor/package.json ]]; then
  (cd site/vendor && { [[ -f node_modules/uppy/dist/uppy.min.js ]] || npm ci --no-audit --no-fund --silent; })
fi
# The Standard Webhooks reference verifier for the webhook receiver of the tests.
if [[ "$mode" == test && -f tests/webhook/package.json ]]; then
  (cd tests/webhook && { [[ -d node_modules/standardwebhooks ]] || npm ci --no-audit --no-fund --silent; })
fi
# tus-js-client for the resumable uploads' end-to-end tests.
if [[ "$mode" == test && -f tests/tus/package.json ]]; then
  (cd tests/tus && { [[ -d node_modules/tus-js-client ]] || npm ci --no-audit --no-fund --silent; })
fi
