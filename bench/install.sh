#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the benchmark needs and only what is missing: the build
# tools (through scripts/install-deps.sh), the peer servers and tools from
# Debian (apache2-dev for the Apache module's row), and busboy from npm
# (bench/node, pinned by its package-lock.json).
# The packages' own default server instances are never configured or used:
# every server in the benchmark runs from its own configuration file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

peers=(nginx-light apache2 apache2-dev libapache2-mod-php php-fpm valgrind strace util-linux socat)
command -v node >/dev/null && command -v npm >/dev/null || peers+=(nodejs npm)
"$here/../scripts/install-deps.sh" run "${peers[@]}"

if [[ ! -d $here/node/node_modules/busboy ]]; then
  (cd "$here/node" && npm ci --no-audit --no-fund --silent)
fi
# The reference tus server, for bench/tus.py (bench/tus-node).
if [[ ! -d $here/tus-node/node_modules/@tus/server ]]; then
  (cd "$here/tus-node" && npm ci --no-audit --no-fund --silent)
fi
# The Standard Webhooks verifier for the webhook receiver of bench/webhooks.py.
if [[ ! -d $here/../tests/webhook/node_modules/standardwebhooks ]]; then
  (cd "$here/../tests/webhook" && npm ci --no-audit --no-fund --silent)
fi
