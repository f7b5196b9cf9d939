#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Quaxel and serves the demo site at http://127.0.0.1:8080/ with the
# upload extension mounted at /upload. On a fresh Debian machine it first
# installs the build tools it lacks (apt-get; run as root or with sudo).
#
#   scripts/run-demo.sh            build, prepare run/, serve until Ctrl-C
#   QUAXEL_DEMO_LISTEN=127.0.0.1:9090 scripts/run-demo.sh   another port
#
# Runtime folder run/ (kept between runs):
#   run/config/upload.ini  the extension's configuration (from site/upload.ini.example)
#   run/uploads/           stored files          run/logs/  access and trace logs
#   run/progress/          progress pages, served at /progress
#   run/demo/limits.json   the upload limits the form page shows, served at
#                          /demo (written from the configuration at each start)
set -euo pipefail

cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)
BUILD_DIR=build-demo
RUN_DIR="$SOURCE_DIR/run"
LISTEN=${QUAXEL_DEMO_LISTEN:-127.0.0.1:8080}
SITE_URL="http://$LISTEN"

# A taken port is said now, not after the build.
source scripts/demo-address.sh
demo_address_free run-demo "$LISTEN"

# 1. Build tools: install only what is missing.
scripts/install-deps.sh run

# 2. Build the extension, the host and the configuration check (the tests
# are not needed to run it).
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAXEL_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target quaxel quaxel-host quaxel-check

# 3. Runtime folder. An existing configuration is kept: the extension keeps
# its file counter in it, and the operator may have edited it.
mkdir -p "$RUN_DIR"/{config,uploads,logs,progress,demo}
config="$RUN_DIR/config/upload.ini"
if [ ! -f "$config" ]; then
  sed -e "s|@RUN_DIR@|$RUN_DIR|g" site/upload.ini.example >"$config"
  echo "run-demo: wrote $config"
else
  # The file counter lives in the configuration: a new one starts again at 1
  # and would meet the files already stored under those numbers.
  echo "run-demo: using $config (delete it and run/uploads to start from the example again)"
  # A configuration written for another address sends browsers there after
  # each upload (the example's paths work on any address).
  if grep -Eq '^(Ok|Error|Violation)=http' "$config" &&
     ! grep -Eq "^Ok=$SITE_URL/" "$config"; then
    echo "run-demo: warning: its [Redirection] URLs do not point at $SITE_URL;" \
         "uploads will be redirected elsewhere (write them as paths, e.g. Ok=/ok.html)" >&2
  fi
fi

# The configuration read as the extension will: findings are shown, not fatal.
"$BUILD_DIR/check/quaxel-check" --docroot site --serve "/progress=$RUN_DIR/progress" "$config" ||
  echo "run-demo: the configuration check above has findings; the demo starts all the same" >&2
"$BUILD_DIR/check/quaxel-check" --limits "$config" >"$RUN_DIR/demo/limits.json"

# 4. Serve. The site is served from the source tree, so edits to it show at once.
# The host names the address to open once it listens there (or why it cannot).
echo "run-demo: starting the server on $LISTEN (Ctrl-C stops)"
exec "$BUILD_DIR/host/quaxel-host" \
  --listen "$LISTEN" \
  --root site \
  --extension "/upload=$BUILD_DIR/libquaxel.so" \
  --config-dir "$RUN_DIR/config" \
  --progress "/progress=$RUN_DIR/progress" \
  --progress "/demo=$RUN_DIR/demo"
