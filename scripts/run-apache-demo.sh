#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the extension and mod_quaxel and serves the demo site from Debian's
# apache2 at http://127.0.0.1:8080/, configured by deploy/apache/quaxel.conf.
# Apache runs in the foreground from its own configuration under run/apache/
# (its own pid file, logs and port); the system's Apache is not touched.
#
#   scripts/install-deps.sh run apache2 apache2-dev   once: Apache and its module headers
#   scripts/run-apache-demo.sh                         build, prepare run/apache/, serve until Ctrl-C
#   QUAXEL_DEMO_LISTEN=127.0.0.1:9090 scripts/run-apache-demo.sh   another port
#   QUAXEL_DEMO_MPM=prefork scripts/run-apache-demo.sh             another MPM (event by default)
#
# Runtime folder run/apache/ (kept between runs): config/upload.ini, uploads/,
# logs/, progress/ and demo/ as in scripts/run-demo.sh, plus httpd/ for
# Apache's configuration, pid file and logs.
set -euo pipefail

cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)
BUILD_DIR=build-demo
RUN_DIR="$SOURCE_DIR/run/apache"
LISTEN=${QUAXEL_DEMO_LISTEN:-127.0.0.1:8080}
MPM=${QUAXEL_DEMO_MPM:-event}
SITE_URL="http://$LISTEN"
MODULES=/usr/lib/apache2/modules

# A taken port is said now, not after the build.
source scripts/demo-address.sh
demo_address_free run-apache-demo "$LISTEN"

for need in apache2 apxs; do
  command -v "$need" >/dev/null || PATH=$PATH:/usr/sbin command -v "$need" >/dev/null || {
    echo "run-apache-demo: $need is missing: scripts/install-deps.sh run apache2 apache2-dev" >&2
    exit 1
  }
done

# 1. Build the extension and the module.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAXEL_TESTS=OFF -DQUAXEL_APACHE=ON >/dev/null
cmake --build "$BUILD_DIR" --target quaxel mod_quaxel quaxel-check

# 2. Runtime folder; an existing configuration is kept (it holds the file counter).
mkdir -p "$RUN_DIR"/{config,uploads,logs,progress,demo,httpd}
config="$RUN_DIR/config/upload.ini"
if [ ! -f "$config" ]; then
  sed -e "s|@RUN_DIR@|$RUN_DIR|g" site/upload.ini.example >"$config"
  echo "run-apache-demo: wrote $config"
else
  echo "run-apache-demo: using $config (delete it and $RUN_DIR/uploads to start from the example again)"
fi

# The configuration read as the extension will (findings are shown, not
# fatal), and the limits the form shows before sending.
"$BUILD_DIR/check/quaxel-check" --docroot site --serve "/progress=$RUN_DIR/progress" "$config" ||
  echo "run-apache-demo: the configuration check above has findings; the demo starts all the same" >&2
"$BUILD_DIR/check/quaxel-check" --limits "$config" >"$RUN_DIR/demo/limits.json"

# Started as root, Apache's children run as www-data: they load the
# extension and write the uploads, logs, progress pages and the counter.
user_lines=""
if [ "$(id -u)" -eq 0 ]; then
  user_lines="User www-data
Group www-data"
  chown -R www-data:www-data "$RUN_DIR"/{config,uploads,logs,progress}
  for path in "$BUILD_DIR/libquaxel.so" site/index.html "$RUN_DIR/progress"; do
    runuser -u www-data -- test -r "$path" || {
      echo "run-apache-demo: www-data cannot reach $SOURCE_DIR/$path; put the tree where it can" >&2
      exit 1
    }
  done
fi

# 3. Apache's own configuration: what every server needs, then the
# deployment file with the paths of this tree.
httpd="$RUN_DIR/httpd"
cat >"$httpd/apache2.conf" <<CONF
ServerRoot "$httpd"
ServerName ${LISTEN%:*}
Listen $LISTEN
PidFile $httpd/apache2.pid
DefaultRuntimeDir $httpd
Mutex file:$httpd default
ErrorLog /dev/stderr
LogFormat "%a \"%r\" %>s %B \"%{quaxel-log}n\"" quaxel
CustomLog /dev/stdout quaxel
TypesConfig /etc/mime.types
$user_lines
LoadModule mpm_${MPM}_module $MODULES/mod_mpm_${MPM}.so
LoadModule authz_core_module $MODULES/mod_authz_core.so
LoadModule mime_module $MODULES/mod_mime.so
LoadModule dir_module $MODULES/mod_dir.so
Define QUAXEL_MODULE $SOURCE_DIR/$BUILD_DIR/apache/mod_quaxel.so
Define QUAXEL_EXTENSION $SOURCE_DIR/$BUILD_DIR/libquaxel.so
Define QUAXEL_CONFIG $RUN_DIR/config
Define QUAXEL_PROGRESS $RUN_DIR/progress
Define QUAXEL_SITE $SOURCE_DIR/site
# The demo page's limits, written above.
Define QUAXEL_LIMITS $RUN_DIR/demo
Include $SOURCE_DIR/deploy/apache/quaxel.conf
CONF

echo "run-apache-demo: open $SITE_URL/ (Apache $MPM MPM; Ctrl-C stops)"
exec apache2 -f "$httpd/apache2.conf" -DFOREGROUND
