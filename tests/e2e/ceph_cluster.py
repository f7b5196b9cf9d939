# SPDX-License-Identifier: Apache-2.0
"""A single-node Ceph cluster from Debian's packages, run from a temporary
folder: a monitor, a manager, one OSD on a file, an MDS serving one CephFS,
and a ceph-fuse client per caller, each with its own id (its own cache,
lock state, pid file and admin socket); on demand an S3 gateway (radosgw)
on a loopback port with one user (object_gateway()). Its own configuration
file, cluster name, ports and run folder: nothing of the system's
(/etc/ceph untouched).

Started once per test process (ceph_cluster()), stopped and unmounted when
the process ends."""

import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

from quaxel_e2e import _die_with_test

CLUSTER = "qxtest"
BINARIES = ("ceph-mon", "ceph-mgr", "ceph-osd", "ceph-mds", "ceph-fuse", "ceph", "monmaptool")
GATEWAY_BINARIES = ("radosgw", "radosgw-admin")
GATEWAY_USER = "quaxel"
START_TIMEOUT = 90
STOP_TIMEOUT = 20
DAEMON_STOP_TIMEOUT = 5


def ceph_missing():
    """Why the cluster cannot run here, or None."""
    missing = [name for name in BINARIES if not shutil.which(name)]
    if missing:
        return f"Ceph is not installed ({' '.join(missing)}; scripts/install-deps.sh test)"
    if not Path("/dev/fuse").exists():
        return "no /dev/fuse for ceph-fuse"
    if os.geteuid() != 0:
        return "ceph-fuse mounts need root here"
    return None


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _conf_text(folder, fsid, port):
    run, logs = folder / "run", folder / "log"
    # Auth off, one replica, everything on msgr v1 on loopback; the OSD's
    # block file beside its data folder (inside it, mkfs fails with ELOOP);
    # small caches, so that the cluster fits in under a gigabyte.
    return f"""[global]
fsid = {fsid}
mon_host = v1:127.0.0.1:{port}
public_addr = 127.0.0.1
ms_bind_msgr2 = false
ms_bind_ipv4 = true
ms_bind_ipv6 = false
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
auth_supported = none
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
mon_allow_pool_size_one = true
mon_allow_pool_delete = true
osd_crush_chooseleaf_type = 0
mon_data_avail_warn = 1
mon_data_avail_crit = 0
mon_warn_on_pool_no_redundancy = false
run_dir = {run}
admin_socket = {run}/$cluster-$name.asok
pid_file = {run}/$cluster-$name.pid
log_file = {logs}/$cluster-$name.log
mon_cluster_log_file = {logs}/$cluster.log
crash_dir = {folder}/crash
exit_on_mon_fail = false
[mon]
mon_data = {folder}/mon/$cluster-$id
[mgr]
mgr_data = {folder}/mgr/$cluster-$id
mgr_initial_modules =
[osd]
osd_data = {folder}/osd/$cluster-$id
osd_objectstore = bluestore
bluestore_block_path = {folder}/osd-$id.block
bluestore_block_size = 8589934592
bluestore_block_create = true
bluestore_fsck_on_mkfs = false
bluestore_cache_autotune = false
bluestore_cache_size = 134217728
osd_memory_target = 536870912
osd_max_object_name_len = 460
osd_max_object_namespace_len = 64
[mds]
mds_data = {folder}/mds/$cluster-$id
mds_cache_memory_limit = 134217728
[client]
client_mount_timeout = 30
[client.rgw.gw]
rgw_data = {folder}/rgw
rgw_frontends = beast endpoint=127.0.0.1:{{gateway_port}}
rgw_dns_name = localhost
rgw_thread_pool_size = 64
rgw_enable_usage_log = false
# Deleted objects' data back at once: the one OSD's file is small.
rgw_gc_obj_min_wait = 0
rgw_gc_processor_period = 5
rgw_gc_processor_max_time = 5
"""


class CephCluster:
    """The cluster in a temporary folder; mount() gives a ceph-fuse mount of
    its one CephFS. stop() ends everything it started."""

    def __init__(self):
        self.work = tempfile.TemporaryDirectory(prefix="qxceph-")
        self.dir = Path(self.work.name)
        self.conf = self.dir / "ceph.conf"
        self.processes = []
        self.mounts = []
        self.clients = 0
        self.gateway = None

    def _base(self):
        return ["--cluster", CLUSTER, "-c", str(self.conf)]

    def ceph(self, *args, timeout=60):
        """A `ceph` command's output (JSON where asked)."""
        done = subprocess.run(["ceph", *self._base(), "--connect-timeout", "20", *args],
                              capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"ceph {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def _daemon(self, binary, ident, *extra):
        # Foreground, so that the cluster owns the process and stop() ends it.
        with open(self.dir / "log" / f"{binary}.{ident}.stderr", "wb") as stderr:
            process = subprocess.Popen([binary, *self._base(), "-f", "-i", ident, *extra],
                                       stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True,
                                       preexec_fn=_die_with_test)
        self.processes.append(process)
        return process

    def _wait(self, what, ready):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            for process in self.processes:
                if process.poll() is not None:
                    # The folder goes with the cluster: its last words are kept here.
                    stderr = self.dir / "log" / f"{process.args[0]}.{process.args[process.args.index('-i') + 1]}.stderr"
                    last = stderr.read_text(errors="replace").strip().splitlines()[-3:] if stderr.exists() else []
                    raise RuntimeError(f"{process.args[0]} ended ({process.returncode}) waiting for {what}: "
                                       + " / ".join(last))
            try:
                if ready():
                    return
            except (RuntimeError, subprocess.TimeoutExpired, ValueError):
                pass
            time.sleep(0.3)
        raise RuntimeError(f"the test Ceph cluster: no {what} after {START_TIMEOUT} s")

    def start(self):
        for folder in ("run", "log", "crash", "mon", "mgr", "osd", "mds", "mnt"):
            (self.dir / folder).mkdir()
        fsid = str(uuid.uuid4())
        self.conf.write_text(_conf_text(self.dir, fsid, _free_port()))
        monmap = self.dir / "monmap"
        port = self.conf.read_text().split("mon_host = v1:127.0.0.1:")[1].split()[0]
        subprocess.run(["monmaptool", "--create", "--clobber", "--fsid", fsid,
                        "--addv", "a", f"[v1:127.0.0.1:{port}]", str(monmap)],
                       check=True, capture_output=True)
        subprocess.run(["ceph-mon", *self._base(), "--mkfs", "-i", "a", "--monmap", str(monmap)],
                       check=True, capture_output=True)
        self._daemon("ceph-mon", "a")
        self._wait("monitor", lambda: bool(self.ceph("mon", "stat", timeout=10)))
        (self.dir / "mgr" / f"{CLUSTER}-x").mkdir()
        self._daemon("ceph-mgr", "x")

        osd_uuid = str(uuid.uuid4())
        osd_id = self.ceph("osd", "new", osd_uuid).strip()
        (self.dir / "osd" / f"{CLUSTER}-{osd_id}").mkdir()
        subprocess.run(["ceph-osd", *self._base(), "-i", osd_id, "--mkfs", "--osd-uuid", osd_uuid],
                       check=True, capture_output=True)
        self._daemon("ceph-osd", osd_id)
        self._wait("OSD up", lambda: json.loads(self.ceph("osd", "stat", "-f", "json"))["num_up_osds"] >= 1)

        self.ceph("osd", "pool", "create", "cephfs_metadata", "8")
        self.ceph("osd", "pool", "create", "cephfs_data", "8")
        self.ceph("fs", "new", "cephfs", "cephfs_metadata", "cephfs_data")
        (self.dir / "mds" / f"{CLUSTER}-a").mkdir()
        self._daemon("ceph-mds", "a")

        self._wait("active MDS", self._mds_active)
        return self

    def _mds_active(self):
        dump = json.loads(self.ceph("fs", "dump", "-f", "json", timeout=10))
        for fs in dump.get("filesystems", []):
            for info in fs["mdsmap"]["info"].values():
                if info.get("state") == "up:active":
                    return True
        return False

    def start_gateway(self):
        """Starts radosgw (once) with one S3 user; the S3Gateway."""
        if self.gateway is None:
            self.gateway = S3Gateway(self).start()
        return self.gateway

    def client_args(self, name=None):
        """ceph-fuse's command line (without the mount point) for a new
        client: its own id, so its own pid file and admin socket."""
        self.clients += 1
        name = name or f"quaxel{self.clients}"
        return ["ceph-fuse", *self._base(), "--id", name]

    def mount(self, mountpoint, name=None):
        """Mounts the CephFS at mountpoint through a ceph-fuse client of its
        own; unmounted by stop()."""
        Path(mountpoint).mkdir(parents=True, exist_ok=True)
        done = subprocess.run([*self.client_args(name), str(mountpoint)], capture_output=True, text=True,
                              timeout=START_TIMEOUT)
        if done.returncode != 0:
            raise RuntimeError(f"ceph-fuse {mountpoint}: {done.stdout}{done.stderr}")
        self.mounts.append(Path(mountpoint))
        return Path(mountpoint)

    def pid_files(self):
        return sorted((self.dir / "run").glob(f"{CLUSTER}-client.*.pid"))

    def stop(self):
        for mountpoint in reversed(self.mounts):
            unmount(mountpoint)
        self.mounts.clear()
        # Clients mounted in other mount namespaces (see host_in_own_mount)
        # end with their pid files' processes.
        for pid_file in self.pid_files():
            _end(pid_file)
        if self.gateway is not None:
            self.gateway.stop()
        # In the reverse order of their start, each while the ones it talks
        # to still run; the data is thrown away, so one that lingers is killed.
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=DAEMON_STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes.clear()
        self.work.cleanup()


class S3Gateway:
    """radosgw of the cluster on a loopback port the OS picked, and one user
    whose keys radosgw-admin made: endpoint, access_key, secret_key. stop()
    and start() again (same port, same data) let a test take it away
    mid-upload and bring it back."""

    def __init__(self, cluster):
        self.cluster = cluster
        self.port = _free_port()
        self.endpoint = f"http://127.0.0.1:{self.port}"
        self.process = None
        self.access_key = self.secret_key = None

    def _admin(self, *args):
        done = subprocess.run(["radosgw-admin", *self.cluster._base(), "-n", "client.rgw.gw", *args],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"radosgw-admin {args[0]}: {done.stderr.strip()}")
        return done.stdout

    def start(self):
        conf = self.cluster.conf
        conf.write_text(conf.read_text().replace("{gateway_port}", str(self.port)))
        (self.cluster.dir / "rgw").mkdir(exist_ok=True)
        stderr_path = self.cluster.dir / "log" / "radosgw.stderr"
        with open(stderr_path, "ab") as stderr:
            self.process = subprocess.Popen(["radosgw", *self.cluster._base(), "-f", "-n", "client.rgw.gw"],
                                            stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True,
                                            preexec_fn=_die_with_test)
        deadline = time.monotonic() + START_TIMEOUT
        while not self._answers():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"radosgw did not answer on {self.endpoint}: see {stderr_path}")
            time.sleep(0.3)
        if self.access_key is None:
            self._make_user()
        return self

    def _answers(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as sock:
                sock.sendall(b"GET / HTTP/1.0\r\n\r\n")
                return sock.recv(12).startswith(b"HTTP/1.")
        except OSError:
            return False

    def _make_user(self):
        # Keys of the test's own user, made here so they are never built in.
        try:
            made = json.loads(self._admin("user", "create", f"--uid={GATEWAY_USER}", "--display-name=Quaxel tests"))
        except RuntimeError:
            made = json.loads(self._admin("user", "info", f"--uid={GATEWAY_USER}"))
        keys = made["keys"][0]
        self.access_key, self.secret_key = keys["access_key"], keys["secret_key"]

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=DAEMON_STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def unmount(mountpoint):
    """Unmounts a FUSE mount (fusermount where there is one, else umount)."""
    tool = shutil.which("fusermount3") or shutil.which("fusermount")
    command = [tool, "-u", str(mountpoint)] if tool else ["umount", str(mountpoint)]
    if subprocess.run(command, capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", str(mountpoint)], capture_output=True)


def _end(pid_file):
    """Ends the ceph-fuse client of a pid file (it unmounts on SIGTERM)."""
    try:
        pid = int(pid_file.read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + STOP_TIMEOUT
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


_cluster = None
_failure = None


def ceph_cluster():
    """The test process's one cluster, started on first use; None with the
    reason in ceph_unavailable() when it cannot run."""
    global _cluster, _failure
    if _cluster is None and _failure is None:
        _failure = ceph_missing()
        if _failure is None:
            cluster = CephCluster()
            try:
                _cluster = cluster.start()
                atexit.register(cluster.stop)
            except BaseException as error:
                cluster.stop()
                _failure = f"the test Ceph cluster did not start: {error}"
    return _cluster


def ceph_unavailable():
    """Why ceph_cluster() gives None, or None."""
    ceph_cluster()
    return _failure


_gateway_failure = None


def object_gateway():
    """The cluster's S3 gateway, started on first use; None with the reason
    in gateway_unavailable() when it cannot run."""
    global _gateway_failure
    missing = [name for name in GATEWAY_BINARIES if not shutil.which(name)]
    if missing and _gateway_failure is None:
        _gateway_failure = f"radosgw is not installed ({' '.join(missing)}; scripts/install-deps.sh test)"
    if _gateway_failure is not None:
        return None
    cluster = ceph_cluster()
    if cluster is None:
        _gateway_failure = _failure
        return None
    try:
        return cluster.start_gateway()
    except BaseException as error:
        _gateway_failure = f"radosgw did not start: {error}"
        return None


def gateway_unavailable():
    """Why object_gateway() gives None, or None."""
    object_gateway()
    return _gateway_failure


class OwnMounts:
    """Each host in a mount namespace of its own with its own ceph-fuse
    client mounted at the same path as the test's: the hosts see one
    CephFS through separate client caches and lock state, as separate
    machines would. wrap(argv) is the host's command line; close() ends the
    clients (a host's end leaves its client running, as a crashed server
    leaves its machine's mount)."""

    def __init__(self, cluster, mountpoint):
        self.cluster = cluster
        self.mountpoint = Path(mountpoint)
        self.names = []

    def wrap(self, argv):
        client = self.cluster.client_args()
        self.names.append(client[-1])
        # Mounted over the test's own mount of the same file system.
        client += ["-o", "nonempty"]
        script = '"$0" "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" >&2 || exit 97; shift 9; exec "$@"'
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                *client, str(self.mountpoint), *argv]

    def close(self):
        for name in self.names:
            _end(self.cluster.dir / "run" / f"{CLUSTER}-client.{name}.pid")
        self.names.clear()
