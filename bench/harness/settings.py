# SPDX-License-Identifier: Apache-2.0
"""Every number the benchmark uses, in one place."""

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30

# Throughput is reported in MB/s of request body, MB being 10^6 bytes.
MB = 1_000_000

# Timed runs per server and workload; the tables show the figures of the
# fastest (other work on the machine only ever slows a run down).
RUNS = 5

# Cores the servers are pinned to (the last ones the harness may use), and
# cores the clients and the harness run on (the ones before those), so that
# no client takes a server's CPU: 2 server cores, as on the smallest machine
# the product is meant for. A machine with no more than SERVER_CORES cores
# runs everything on all of them (the report says so).
SERVER_CORES = 2
CLIENT_CORES = 3

# The workloads' sizes. "full" is the benchmark; "quick" keeps every shape
# (part counts, concurrency, CR LF body) at a size that runs in a minute or two.
SIZES = {
    "full": {
        "single": 1 * GIB,
        "many_total": 256 * MIB,
        "many_count": 64,
        "concurrent_each": 32 * MIB,
        "crlf": 64 * MIB,
        "tiny_count": 10_000,
        "forms": 2_000,
    },
    "quick": {
        "single": 64 * MIB,
        "many_total": 16 * MIB,
        "many_count": 64,
        "concurrent_each": 2 * MIB,
        "crlf": 8 * MIB,
        "tiny_count": 1_000,
        "forms": 200,
    },
}

# Uploads started at once in the concurrent workload.
CONCURRENCY = 20

# The small-form workloads: each form carries two short fields and one file
# of this many random bytes; they are posted by the load client
# (bench/load_client.cpp) at each of these counts of concurrent clients.
FORM_FILE_BYTES = 10_000
FORM_CLIENTS = [1, 16, 64]
# The same forms at this many clients, each upload on a new connection (a
# browser's form post usually is one): the moonshot against the ceiling.
NEW_CONNECTION_CLIENTS = 16
FORM_BOUNDARY = "----QuaxelBenchFormBoundary7MA4YWxkTrZu0gW"

# The slow-client workload: the small forms at this many clients while
# HELD_IDLE connections that send nothing and HELD_SLOW connections that
# send a form's body one byte every SLOW_BYTE_INTERVAL_S are held open
# (bench/harness/hold.py). The load starts HOLD_SETTLE_S after every held
# connection is open, so that the server has accepted them.
SLOW_TEST_CLIENTS = 16
HELD_IDLE = 500
HELD_SLOW = 100
SLOW_BYTE_INTERVAL_S = 10
HOLD_SETTLE_S = 1.0
HOLD_READY_TIMEOUT_S = 60

# A fresh server that serves from a pool of processes (Apache's children,
# php-fpm's, Node's workers) first gets one small form on a new connection per
# process of the pool, WARM_UP_CLIENTS at a time, so that no timed request
# is a process's first. The most any pool holds:
WARM_UP_FORMS = 1024
WARM_UP_FORM_FILE_BYTES = 1000
WARM_UP_CLIENTS = 16

# A form workload's run ends after this long, whatever is left unanswered.
LOAD_DEADLINE_S = 120

# A tiny file part holds between these many bytes of random data.
TINY_MIN_BYTES = 1
TINY_MAX_BYTES = 100

# Multipart framing curl puts around each tiny part (measured with curl 7.88),
# used only to size the random body that the tiny-parts body is compared
# with; the two are compared per body byte.
PART_FRAMING_BYTES = 160

# The progress-page comparison: Quaxel with the progress page off and on, in
# one series of rounds on one body, as (row label, UploadStatus,
# QUAXEL_PAUSE_SCALE or None for the default). The difference sought is a
# few percent of a fraction of a second, so it takes more runs than the rest.
PROGRESS_VARIANTS = [
    ("quaxel (progress off)", 0, None),
    ("quaxel+progress", 1, None),
    ("quaxel+progress (pause 0)", 1, "0"),
]
PROGRESS_RUNS = {"full": 5, "quick": 1}
# The workloads the progress runs take: the random body at full loopback
# speed, and the same body sent at PACED_RATE bytes a second (curl
# --limit-rate), so that it takes longer than the progress page's 3 s first
# interval, as an upload over a real network does.
PROGRESS_WORKLOAD = "random"
PACED_WORKLOAD = "random-paced"
PACED_RATE = 16 * MIB

# The upload URL's query of the "quaxel+sha256" row (run it with --servers):
# asking for the checksum makes Quaxel hash every stored file while it parses.
CHECKSUM_QUERY = "sum=!QXL_FILE_SHA256"

# /proc sampling of the servers' memory; the process tree is re-read every
# TREE_RESCAN_SAMPLES samples.
SAMPLE_INTERVAL_S = 0.02
TREE_RESCAN_SAMPLES = 10
# The most of one core the sampling may take (it samples less often for
# large process trees).
SAMPLER_MAX_CPU_SHARE = 0.02

# Limits of waiting.
SERVER_START_TIMEOUT_S = 30
# Apache's pools of processes, all started before a run.
SERVER_POOL_TIMEOUT_S = 180
SERVER_STOP_TIMEOUT_S = 15
UPLOAD_TIMEOUT_S = 300

# The PHP settings both PHP peers run with: limits generous enough for every
# workload, and OPcache on, as PHP's documentation advises for production
# (no other ini file is read: PHP_INI_SCAN_DIR is empty).
PHP_INI = {
    "zend_extension": "opcache",
    "opcache.enable": "1",
    "file_uploads": "On",
    "upload_max_filesize": "4G",
    "post_max_size": "4G",
    "max_file_uploads": "20000",
    "max_input_vars": "20000",
    "memory_limit": "1G",
    "max_input_time": "-1",
    "max_execution_time": "0",
    "display_errors": "Off",
    "log_errors": "On",
}

# The peers' tuning; bench/README.md gives each setting's reason.
# nginx: the request-body buffer. A body up to this size is read into memory
# and written out in one call, a larger one in pieces of this size (the
# default, 16 KiB, writes a 1 GiB body in 65,536 calls).
NGINX_BODY_BUFFER = "1m"
# Connections per nginx worker and its descriptor limit: the slow-client
# workload holds more than the default 512 connections open.
NGINX_WORKER_CONNECTIONS = 4096
NGINX_NOFILE = 16384
# Apache with mod_php (prefork): processes started at once and the most
# there may be. Every connection holds a process, so this covers the
# slow-client workload's held connections plus its clients with room.
APACHE_PREFORK_WORKERS = 1024
APACHE_PREFORK_MIN_SPARE = 64
# Apache with mod_quaxel (event MPM): threads per process and processes;
# the same thread count as the prefork processes above.
APACHE_EVENT_THREADS_PER_CHILD = 64
APACHE_EVENT_SERVERS = 16
# php-fpm: a fixed pool; nginx queues requests beyond it.
PHP_FPM_CHILDREN = 32
# Listen backlog of the servers that take one (the held connections of the
# slow-client workload are opened in a burst).
LISTEN_BACKLOG = 1024

# The account Apache's and php-fpm's workers switch to when started as root.
WORKER_USER = "www-data"
