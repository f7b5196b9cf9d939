"""The table, the targets and the progress overhead, as Markdown."""

import os

from . import settings

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")

QUAXEL = "quaxel"
RAW = "nginx raw spool"
APACHE = "apache+mod_php"
FPM = "nginx+php-fpm"
NODE = "node+busboy"
PARSING_PEERS = [APACHE, FPM, NODE]

# The targets' thresholds.
SINGLE_VS_APACHE_NODE = 1.2
SINGLE_VS_FPM = 2.0
SINGLE_VS_RAW = 0.4
HOST_RSS_LIMIT = 64 * settings.MIB
# Peak RSS on the single large file may exceed that on the small random body
# by this much before it counts as growing with the upload's size.
RSS_GROWTH_ALLOWANCE = 4 * settings.MIB
DISK_PER_BODY_BYTE = 2.1
ODD_BODY_TIME_FACTOR = 2.0


def _find(rows, server, workload):
    for r in rows:
        if r.server == server and r.workload == workload and r.ok:
            return r
    return None


def table(rows, workloads):
    titles = {w.name: w.title for w in workloads}
    out = ["| workload | server | MB/s | s | CPU s | peak RSS MiB | disk B/B | Quaxel/peer |",
           "|---|---|--:|--:|--:|--:|--:|--:|"]
    for r in rows:
        title = titles.get(r.workload, r.workload)
        if not r.ok:
            out.append(f"| {title} | {r.server} | failed: {r.error} | | | | | |")
            continue
        q = _find(rows, QUAXEL, r.workload)
        ratio = "" if r.server.startswith(QUAXEL) or q is None else f"{q.mbps / r.mbps:.2f}"
        out.append(f"| {title} | {r.server} | {r.mbps:.0f} | {r.seconds:.2f} | {r.cpu:.2f} | "
                   f"{r.peak_rss / settings.MIB:.1f} | {r.disk_per_body_byte:.2f} | {ratio} |")
    return "\n".join(out)


def _verdict(ok):
    return "holds" if ok else "MISSED"


def targets(rows, workloads):
    """One line per target, with the numbers it was judged on."""
    names = {w.name: w for w in workloads}
    lines = []

    def get(server, workload):
        return _find(rows, server, workload)

    q = get(QUAXEL, "single")
    if q:
        best = max((r for r in (get(APACHE, "single"), get(NODE, "single")) if r),
                   key=lambda r: r.mbps, default=None)
        if best:
            x = q.mbps / best.mbps
            lines.append(f"- single file: Quaxel {q.mbps:.0f} MB/s = {x:.2f}x {best.server} "
                         f"(target >= {SINGLE_VS_APACHE_NODE}x): "
                         f"{_verdict(x >= SINGLE_VS_APACHE_NODE)}")
        if fpm := get(FPM, "single"):
            x = q.mbps / fpm.mbps
            lines.append(f"- single file: {x:.2f}x {FPM} (target >= {SINGLE_VS_FPM}x): "
                         f"{_verdict(x >= SINGLE_VS_FPM)}")
        if raw := get(RAW, "single"):
            x = q.mbps / raw.mbps
            lines.append(f"- single file: {x:.0%} of {RAW} (target >= {SINGLE_VS_RAW:.0%}): "
                         f"{_verdict(x >= SINGLE_VS_RAW)}")
        ok = q.peak_rss < HOST_RSS_LIMIT
        lines.append(f"- memory: host peak RSS {q.peak_rss / settings.MIB:.1f} MiB on the "
                     f"single file (target < {HOST_RSS_LIMIT // settings.MIB} MiB): {_verdict(ok)}")
        if small := get(QUAXEL, "random"):
            grow = q.peak_rss - small.peak_rss
            lines.append(f"- memory: {q.peak_rss / settings.MIB:.1f} MiB on "
                         f"{names['single'].title} vs {small.peak_rss / settings.MIB:.1f} MiB on "
                         f"{names['random'].title} (no growth with size): "
                         f"{_verdict(grow <= RSS_GROWTH_ALLOWANCE)}")

    if q := get(QUAXEL, "concurrent"):
        for peer in PARSING_PEERS:
            if p := get(peer, "concurrent"):
                lines.append(f"- concurrent: Quaxel {q.mbps:.0f} MB/s vs {peer} {p.mbps:.0f} MB/s: "
                             f"{_verdict(q.mbps >= p.mbps)}")

    disk = [r for r in rows if r.server == QUAXEL and r.ok]
    if disk:
        # A stored file smaller than a page still dirties a whole page, so
        # for bodies of such files the bytes passed to write calls tell
        # whether the upload path copies data more than twice.
        judged, shown = [], []
        for r in disk:
            w = names[r.workload]
            parts = [p for u in w.uploads for p in u.parts]
            small = w.payload / len(parts) < PAGE_SIZE
            value = r.wchar_per_body_byte if small else r.disk_per_body_byte
            judged.append(value)
            shown.append(f"{w.title} {r.disk_per_body_byte:.2f}" +
                         (f" (write calls {r.wchar_per_body_byte:.2f})" if small else ""))
        lines.append(f"- disk: bytes written per body byte: {'; '.join(shown)} "
                     f"(target <= {DISK_PER_BODY_BYTE}): "
                     f"{_verdict(max(judged) <= DISK_PER_BODY_BYTE)}")

    for odd in ("crlf", "tiny-parts"):
        if odd not in names:
            continue
        o, ref = get(QUAXEL, odd), get(QUAXEL, names[odd].reference)
        if o and ref:
            # Compared per body byte: the two bodies are the same size up to framing.
            x = (o.seconds / o.body_bytes) / (ref.seconds / ref.body_bytes)
            lines.append(f"- {names[odd].title}: {o.seconds:.2f} s for {o.body_bytes:,} B vs "
                         f"{ref.seconds:.2f} s for {ref.body_bytes:,} B of random body: {x:.2f}x "
                         f"the time per byte (target <= {ODD_BODY_TIME_FACTOR}x): "
                         f"{_verdict(x <= ODD_BODY_TIME_FACTOR)}")
    return "\n".join(lines)


def progress(rows, labels):
    base = _find(rows, QUAXEL, settings.PROGRESS_WORKLOAD)
    lines = []
    for label in labels:
        p = _find(rows, label, settings.PROGRESS_WORKLOAD)
        if p and base:
            lines.append(f"- {label}: {p.seconds:.2f} s vs {base.seconds:.2f} s "
                         f"with UploadStatus=0 "
                         f"(+{p.seconds - base.seconds:.2f} s, {p.seconds / base.seconds:.1f}x)")
    return "\n".join(lines)
