#!/usr/bin/env bash
# Installs what the benchmark needs and only what is missing: the build
# tools (through scripts/install-deps.sh), the peer servers and tools from
# Debian, and busboy from npm (bench/node, pinned by its package-lock.json).
# The packages' own default server instances are never configured or used:
# every server in the benchmark runs from its own configuration file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

"$here/../scripts/install-deps.sh" run

want=(nginx-light apache2 libapache2-mod-php php-fpm curl valgrind strace python3 util-linux)
command -v node >/dev/null && command -v npm >/dev/null || want+=(nodejs npm)

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "bench: installing ${missing[*]}"
  apt=(apt-get)
  [[ $(id -u) -eq 0 ]] || apt=(sudo apt-get)
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -d $here/node/node_modules/busboy ]]; then
  (cd "$here/node" && npm ci --no-audit --no-fund --silent)
fi
