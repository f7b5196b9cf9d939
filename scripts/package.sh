#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from this tree into dist/ and checks them with
# lintian:
#   quaxel                 quaxel-host, quaxel-check and their manual pages,
#                          the extension, the demo site, the systemd unit,
#                          /etc/quaxel/upload.ini, log rotation
#   libapache2-mod-quaxel  the Apache module, when it is built (apache2-dev)
# On a fresh Debian machine it first installs the tools it lacks (apt-get;
# run as root or with sudo).
#
#   scripts/package.sh
#   QUAXEL_PACKAGE_BUILD=DIR  build folder (default build-package/)
#   QUAXEL_DIST=DIR           where the .deb files go (default dist/)
#   QUAXEL_PACKAGE_JOBS=N     build jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=$(realpath -m "${QUAXEL_PACKAGE_BUILD:-build-package}")
dist=$(realpath -m "${QUAXEL_DIST:-dist}")
maintainer="Quaxel developers <quaxel@example.org>"

tools=(dpkg-dev lintian binutils file help2man)
[[ -f apache/CMakeLists.txt ]] && tools+=(apache2-dev)
scripts/install-deps.sh run "${tools[@]}"

# 1. Build with Debian's hardening flags, installed under /usr. The date of
# the last commit dates the manual pages and the packages' files.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$epoch
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAXEL_TESTS=OFF \
  -DQUAXEL_SANITIZE=OFF -DQUAXEL_FUZZ=OFF -DQUAXEL_APACHE=ON -DQUAXEL_MAN_PAGES=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DQUAXEL_SYSTEMD_UNIT_DIR=/lib/systemd/system \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
  "${launcher[@]}" --no-warn-unused-cli >/dev/null
cmake --build "$build" -j "${QUAXEL_PACKAGE_JOBS:-$(nproc)}"

# The tree's version, as the build wrote it for the programs (cmake/version.cmake:
# from git describe, else the VERSION file), is the packages' version, so a
# package built from a later commit upgrades an installed one.
version=$(sed -n 's|^inline constexpr std::string_view kVersion = "\(.*\)";$|\1|p' \
  "$build/generated/kit/version.h")
[[ -n "$version" ]] || { echo "package: no version in $build/generated/kit/version.h" >&2; exit 1; }
host_version=$("$build/host/quaxel-host" --version)
[[ "$host_version" == "quaxel-host/$version" ]] ||
  { echo "package: quaxel-host --version says $host_version, the tree $version" >&2; exit 1; }
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null

# 2. Split the installed tree into the two packages.
# Package roots under debian/, where dpkg-shlibdeps expects them.
main=$work/debian/quaxel
apache=$work/debian/libapache2-mod-quaxel
mkdir -p "$main" "$apache"
if [[ -e $stage/usr/lib/apache2/modules/mod_quaxel.so ]]; then
  mkdir -p "$apache/usr/lib/apache2" "$apache/etc"
  mv "$stage/usr/lib/apache2/modules" "$apache/usr/lib/apache2/"
  mv "$stage/etc/apache2" "$apache/etc/"
  mkdir -p "$apache/lib/systemd/system"
  mv "$stage/lib/systemd/system/apache2.service.d" "$apache/lib/systemd/system/"
  rmdir "$stage/usr/lib/apache2"
else
  echo "package: the Apache module is not built (apache2-dev missing?): no libapache2-mod-quaxel"
  apache=""
fi
cp -a "$stage/." "$main/"
install -D -m 0644 "$main/usr/share/quaxel/upload.ini.example" "$main/etc/quaxel/upload.ini"

# Stripped as Debian strips; modes as Debian wants them.
roots=("$main")
[[ -n $apache ]] && roots+=("$apache")
find "${roots[@]}" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) -exec \
  strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +
for root in "${roots[@]}"; do
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
done
chmod 0755 "$main"/usr/bin/* "$main"/usr/libexec/quaxel/*
find "$main/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

# 3. Control files, documentation, and the package itself.
changelog() {  # package
  printf '%s (%s) unstable; urgency=medium\n\n  * Built from the source tree.\n\n -- %s  %s\n' \
    "$1" "$version" "$maintainer" "$(date -R -u -d "@$epoch")"
}

shlib_depends() {  # files...: the shared-library dependencies dpkg-shlibdeps finds
  printf 'Source: quaxel\n\nPackage: quaxel\nArchitecture: any\n\nPackage: libapache2-mod-quaxel\nArchitecture: any\n' >"$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O --warnings=0 "${@#"$work/"}") | sed -n 's/^shlibs:Depends=//p'
}

build_package() {  # root package depends description conffiles...
  local root=$1 package=$2 depends=$3 description=$4
  shift 4
  local doc=$root/usr/share/doc/$package
  mkdir -p "$doc" "$root/DEBIAN"
  cp deploy/debian/copyright "$doc/copyright"
  changelog "$package" | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/copyright" "$doc/changelog.gz"
  for script in postinst prerm postrm; do
    install -m 0755 "deploy/debian/$package/$script" "$root/DEBIAN/$script"
  done
  printf '%s\n' "$@" >"$root/DEBIAN/conffiles"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  cat >"$root/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: httpd
Priority: optional
Description: $description
EOF
  mkdir -p "$dist"
  rm -f "$dist/${package}_"*.deb
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" \
    "$dist/${package}_${version}_${arch}.deb" >/dev/null
  echo "package: $dist/${package}_${version}_${arch}.deb"
}

build_package "$main" quaxel \
  "$(shlib_depends "$main/usr/bin/quaxel-host" "$main/usr/lib/quaxel/libquaxel.so"), adduser" \
  "form-upload extension and web server
 Quaxel takes file uploads from HTML forms: it stores each file under a
 target directory, collects the form fields, can start a virus scanner and
 send a notice mail, logs every result, keeps a progress page up to date
 while the body arrives, and redirects the browser to a result page.
 .
 This package holds the extension (an ISAPI 2.0 style shared library),
 quaxel-host, the HTTP/1.1 server that runs it, a demo site, the systemd
 unit and an example configuration." \
  /etc/quaxel/upload.ini /etc/logrotate.d/quaxel

if [[ -n $apache ]]; then
  api=$(dpkg-query -W -f='${Provides}' apache2-bin | grep -o 'apache2-api-[0-9]*' | head -1)
  build_package "$apache" libapache2-mod-quaxel \
    "$(shlib_depends "$apache/usr/lib/apache2/modules/mod_quaxel.so"), $api, apache2-bin, quaxel (= $version)" \
    "Apache module hosting Quaxel form-upload extensions
 mod_quaxel runs ISAPI 2.0 style extensions such as Quaxel's upload
 extension inside Apache httpd 2.4. Enabling the module mounts nothing:
 the extension is mounted per virtual host (see quaxel.conf)." \
    /etc/apache2/mods-available/quaxel.load /etc/apache2/mods-available/quaxel.conf
fi

# 4. lintian: errors fail the build; warnings are shown.
lintian --fail-on error "$dist"/*_"${version}_${arch}".deb
