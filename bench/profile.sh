#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per body byte of the extension's parse, counted by callgrind
# (user space only: the kernel's share of copy_file_range and of file
# creation is not in them), for three spooled bodies: random, nothing but
# CR LF, and many tiny file parts, at the sizes of the full benchmark
# (bench/harness/settings.py). For each body it also prints the parse's
# wall time outside valgrind, and for the tiny parts the system calls per part.
#
#   bench/profile.sh
# Needs the root CMakeLists.txt to add bench/ when QUAXEL_BENCH is on.
# Callgrind files stay in build-bench/profile/ for callgrind_annotate.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build="$repo/build-bench"

if ! grep -Eq '^[^#]*add_subdirectory\(bench\)' "$repo/CMakeLists.txt"; then
  echo "profile: the root CMakeLists.txt must hold: if(QUAXEL_BENCH) add_subdirectory(bench) endif()" >&2
  exit 1
fi
"$here/install.sh"
command -v strace >/dev/null || echo "profile: strace is missing; system calls are not counted" >&2
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAXEL_TESTS=OFF \
  -DQUAXEL_BENCH=ON >/dev/null
ninja -C "$build" parse_driver
driver="$build/bench/parse_driver"

read -r body_bytes tiny_parts < <(cd "$here" && python3 -c \
  'from harness import settings as s; f = s.SIZES["full"]; print(f["crlf"], f["tiny_count"])')
out="$build/profile"
mkdir -p "$out"
work=$(mktemp -d "${QUAXEL_BENCH_TMPDIR:-/var/tmp}/quaxel-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT

for body in "random $body_bytes" "crlf $body_bytes" "parts $tiny_parts"; do
  read -r kind amount <<<"$body"
  "$driver" make "$work" "$kind" "$amount"
  size=$(stat -c %s "$work/body.bin")
  echo "== $kind $amount: $size body bytes"
  for _ in 1 2 3; do echo "  native: $("$driver" parse "$work")"; done
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$kind" \
    --toggle-collect='qxl::ParseForm*' "$driver" parse "$work" >/dev/null 2>"$out/valgrind.$kind.log"
  python3 "$here/callgrind_summary.py" "$out/callgrind.$kind" "$size"
  if [[ $kind == parts ]] && command -v strace >/dev/null; then
    rm -rf "$work/target"  # so that only the parse's own calls are counted
    strace -c -o "$out/strace.parts" "$driver" parse "$work" >/dev/null
    echo "  system calls per part (strace -c; its times are inflated by tracing):"
    awk -v n="$amount" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $4 >= n / 2 {
      printf "    %-16s %6.1f per part\n", $NF, $4 / n }' "$out/strace.parts"
  fi
done
