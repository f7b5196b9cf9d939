"""Every number the benchmark uses, in one place."""

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30

# Throughput is reported in MB/s of request body, MB being 10^6 bytes.
MB = 1_000_000

# Timed runs per server and workload; the table shows the median.
RUNS = 3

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
    },
    "quick": {
        "single": 64 * MIB,
        "many_total": 16 * MIB,
        "many_count": 64,
        "concurrent_each": 2 * MIB,
        "crlf": 8 * MIB,
        "tiny_count": 1_000,
    },
}

# Uploads started at once in the concurrent workload.
CONCURRENCY = 20

# A tiny file part holds between these many bytes of random data.
TINY_MIN_BYTES = 1
TINY_MAX_BYTES = 100

# Multipart framing curl puts around each tiny part (measured with curl 7.88),
# used only to size the random body that the tiny-parts body is compared
# with; the two are compared per body byte.
PART_FRAMING_BYTES = 160

# Runs of Quaxel with the progress page on. With the pause scale at its
# default the extension sleeps 3 s before the first progress write and 0.5 s
# after each of up to 100 rewrites, so one upload takes close to a minute
# whatever its size: one run is as telling as three.
PROGRESS_RUNS = {"full": 1, "quick": 1}

# The progress runs, as (row label, QUAXEL_PAUSE_SCALE or None for the
# default), per mode. Quick mode skips the minute-long default pauses.
PROGRESS_VARIANTS = {
    "full": [("quaxel+progress", None), ("quaxel+progress, pause 0", "0")],
    "quick": [("quaxel+progress, pause 0", "0")],
}
# The workload the progress runs take.
PROGRESS_WORKLOAD = "random"

# /proc sampling of the servers' memory; the process tree is re-read every
# TREE_RESCAN_SAMPLES samples.
SAMPLE_INTERVAL_S = 0.02
TREE_RESCAN_SAMPLES = 10

# Limits of waiting.
SERVER_START_TIMEOUT_S = 30
SERVER_STOP_TIMEOUT_S = 15
UPLOAD_TIMEOUT_S = 300

# The PHP limits both PHP peers run with: generous enough for every workload.
PHP_INI = {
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

# Worker pools of the process-per-request peers, large enough for the
# concurrent workload so that no upload waits for a worker.
APACHE_MAX_WORKERS = 32
PHP_FPM_MAX_CHILDREN = 32

# The account Apache's and php-fpm's workers switch to when started as root.
WORKER_USER = "www-data"
