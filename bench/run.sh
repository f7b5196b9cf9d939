#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The benchmark in one command: installs the peers, builds Quaxel in Release
# (build-bench/), runs every workload against Quaxel and each peer on
# loopback ports, and prints one table. Everything it starts is stopped when
# it ends, fails or is interrupted; its temp folder is removed.
#
#   bench/run.sh            full sizes (about 15 minutes on 2 cores)
#   bench/run.sh --quick    same shapes, small sizes (a few minutes)
#   bench/run.sh --keep     keep the temp folder (inputs, configs, logs)
# Other arguments go to bench/bench.py (--servers, --workloads, --json FILE,
# --baseline-build DIR). Then bench/tus.py compares the resumable path with
# the form upload, the ceiling, the reference tus server and the physical
# limit, and bench/syscalls.py counts the system calls of a small upload
# under strace (each skipped when --workloads names a list without "tus",
# "syscalls").
# The temp folder is made under $QUAXEL_BENCH_TMPDIR (default /var/tmp): all
# servers spool and store on that one volume.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build="$repo/build-bench"

mode=full keep=0 args=() syscalls=1 tus=1 next=
for arg in "$@"; do
  if [[ $next == workloads && ,$arg, != *,syscalls,* ]]; then syscalls=0; fi
  if [[ $next == workloads && ,$arg, != *,tus,* ]]; then tus=0; fi
  next=
  case $arg in
    --quick) mode=quick ;;
    --keep) keep=1 ;;
    --workloads) next=workloads; args+=("$arg") ;;
    --workloads=*)
      [[ ,${arg#--workloads=}, == *,syscalls,* ]] || syscalls=0
      [[ ,${arg#--workloads=}, == *,tus,* ]] || tus=0
      args+=("$arg") ;;
    *) args+=("$arg") ;;
  esac
done

"$here/install.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAXEL_TESTS=OFF \
  -DQUAXEL_BENCH=ON -DQUAXEL_APACHE=ON >/dev/null
targets=(quaxel quaxel-host load_client)
# The Apache module's row needs mod_quaxel (built where apache2-dev is present).
ninja -C "$build" -t query mod_quaxel >/dev/null 2>&1 && targets+=(mod_quaxel)
ninja -C "$build" "${targets[@]}"

work=$(mktemp -d "${QUAXEL_BENCH_TMPDIR:-/var/tmp}/quaxel-bench.XXXXXX")
# Apache's and php-fpm's workers run as www-data and must reach their folders.
chmod 755 "$work"
cleanup() {
  # The harness stops its servers itself; this catches any it could not.
  if [[ -f $work/pgids ]]; then
    while read -r pgid; do kill -KILL -- "-$pgid" 2>/dev/null || true; done <"$work/pgids"
  fi
  # The servers' CPU-accounting cgroups, named after the temp folder.
  for group in /sys/fs/cgroup/cpuacct/"${work##*/}"-* /sys/fs/cgroup/*/"${work##*/}"-*; do
    [[ -d $group ]] && rmdir "$group" 2>/dev/null || true
  done
  if ((keep)); then echo "bench: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

status=0
python3 "$here/bench.py" --mode "$mode" --workdir "$work" --build-dir "$build" "${args[@]}" || status=$?
if ((tus)); then
  echo
  QUAXEL_BENCH_TMPDIR=$work python3 "$here/tus.py" --build-dir "$build" \
    $([[ $mode == quick ]] && echo --quick) || status=$?
fi
if ((syscalls)); then
  mkdir "$work/syscalls"
  echo
  python3 "$here/syscalls.py" --build-dir "$build" --workdir "$work/syscalls" \
    --pgid-file "$work/pgids" || status=$?
fi
exit $status
