# SPDX-License-Identifier: Apache-2.0
"""The table, the targets and the progress overhead, as Markdown."""

import os

from . import settings

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")

QUAXEL = "quaxel"
MOD_QUAXEL = "apache+mod_quaxel"
RAW = "nginx raw spool"
APACHE = "apache+mod_php"
FPM = "nginx+php-fpm"
NODE = "node+busboy"
PARSING_PEERS = [APACHE, FPM, NODE]
# How the ceiling row is named in the tables.
SHOWN = {RAW: "nginx raw spool (ceiling)"}
PROGRESS_LABELS = [label for label, _, _ in settings.PROGRESS_VARIANTS]
PROGRESS_OFF, PROGRESS_ON = PROGRESS_LABELS[:2]

# The targets' thresholds.
SINGLE_VS_RAW = 0.55
SINGLE_VS_PARSING = 1.5
FORMS_VS_PARSING = 1.2
FORMS_TARGET_CLIENTS = settings.SLOW_TEST_CLIENTS
FORMS_VS_RAW_NEW = 0.6
SLOW_KEPT = 0.8
PROGRESS_FACTOR = 1.05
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


def _quaxel_row(server):
    return server in (QUAXEL, MOD_QUAXEL)


def _shown(server):
    return SHOWN.get(server, server)


def _ms(seconds):
    return f"{seconds * 1000:.1f}"


def table(rows, workloads):
    """The large-body workloads: throughput, CPU, memory and disk per server."""
    titles = {w.name: w.title for w in workloads if w.clients is None}
    out = ["| workload | server | MB/s | s | CPU s | peak RSS MiB | disk B/B | Quaxel/peer |",
           "|---|---|--:|--:|--:|--:|--:|--:|"]
    for r in rows:
        if r.workload not in titles or r.server in PROGRESS_LABELS:
            continue
        title = titles[r.workload]
        if not r.ok:
            out.append(f"| {title} | {_shown(r.server)} | failed: {r.error} | | | | | |")
            continue
        q = _find(rows, QUAXEL, r.workload)
        ratio = "" if _quaxel_row(r.server) or q is None else f"{q.mbps / r.mbps:.2f}"
        out.append(f"| {title} | {_shown(r.server)} | {r.mbps:.0f} | {r.seconds:.2f} | "
                   f"{r.cpu:.2f} | {r.peak_rss / settings.MIB:.1f} | "
                   f"{r.disk_per_body_byte:.2f} | {ratio} |")
    return "\n".join(out) if len(out) > 2 else ""


def forms_table(rows, workloads):
    """The small-form workloads: uploads per second and latency per server."""
    loads = [w for w in workloads if w.clients is not None and not w.held]
    out = ["| clients | server | uploads/s | p50 ms | p99 ms | CPU s | peak RSS MiB | "
           "client CPU s | Quaxel/peer |",
           "|--:|---|--:|--:|--:|--:|--:|--:|--:|"]
    for w in loads:
        clients = f"{w.clients}, new connections" if w.close else str(w.clients)
        for r in (r for r in rows if r.workload == w.name):
            if not r.ok:
                out.append(f"| {clients} | {_shown(r.server)} | failed: {r.error} "
                           f"| | | | | | |")
                continue
            q = _find(rows, QUAXEL, w.name)
            ratio = "" if _quaxel_row(r.server) or q is None else f"{q.rate / r.rate:.2f}"
            out.append(f"| {clients} | {_shown(r.server)} | {r.rate:.0f} | "
                       f"{_ms(r.percentile(50))} | {_ms(r.percentile(99))} | {r.cpu:.2f} | "
                       f"{r.peak_rss / settings.MIB:.1f} | {r.client_cpu:.2f} | {ratio} |")
    return "\n".join(out)


def slow_table(rows, workloads):
    """The small forms with held connections against the same without them."""
    slow = [w for w in workloads if w.held]
    if not slow:
        return ""
    w = slow[0]
    out = ["| server | uploads/s without | with | kept | p99 ms without | with | "
           "peak RSS MiB with | held: closed by the server | reopened | refused |",
           "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for r in (r for r in rows if r.workload == w.name):
        base = _find(rows, r.server, w.reference)
        if not r.ok:
            out.append(f"| {_shown(r.server)} | {f'{base.rate:.0f}' if base else ''} | "
                       f"failed: {r.error} | | | | | | | |")
            continue
        without = (f"{base.rate:.0f}", f"{r.rate / base.rate:.0%}",
                   _ms(base.percentile(99))) if base else ("", "", "")
        out.append(f"| {_shown(r.server)} | {without[0]} | {r.rate:.0f} | {without[1]} | "
                   f"{without[2]} | {_ms(r.percentile(99))} | {r.peak_rss / settings.MIB:.1f} | "
                   f"{r.held('closed_by_server')} | {r.held('opened')} | {r.held('refused')} |")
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
        if raw := get(RAW, "single"):
            x = q.mbps / raw.mbps
            lines.append(f"- single file: Quaxel {q.mbps:.0f} MB/s = {x:.2f}x the ceiling, "
                         f"{RAW} {raw.mbps:.0f} MB/s (target >= {SINGLE_VS_RAW}x): "
                         f"{_verdict(x >= SINGLE_VS_RAW)}")
        peers = [p for p in (get(name, "single") for name in PARSING_PEERS) if p]
        if peers:
            best = max(peers, key=lambda r: r.mbps)
            x = q.mbps / best.mbps
            shown = ", ".join(f"{p.server} {p.mbps:.0f}" for p in peers)
            lines.append(f"- single file: {x:.2f}x the fastest parsing peer ({shown} MB/s; "
                         f"target >= {SINGLE_VS_PARSING}x each): "
                         f"{_verdict(x >= SINGLE_VS_PARSING)}")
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

    disk = [r for r in rows if r.server == QUAXEL and r.ok and names[r.workload].clients is None]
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

    forms = f"forms-{FORMS_TARGET_CLIENTS}"
    if q := get(QUAXEL, forms):
        peers = [p for p in (get(name, forms) for name in PARSING_PEERS) if p]
        if peers:
            best = max(peers, key=lambda r: r.rate)
            x = q.rate / best.rate
            lines.append(f"- small forms, {FORMS_TARGET_CLIENTS} clients: Quaxel {q.rate:.0f}/s = "
                         f"{x:.2f}x the fastest parsing peer, {best.server} {best.rate:.0f}/s "
                         f"(target >= {FORMS_VS_PARSING}x): {_verdict(x >= FORMS_VS_PARSING)}")
            qp, bp = q.percentile(99), best.percentile(99)
            lines.append(f"- small forms, {FORMS_TARGET_CLIENTS} clients: p99 {_ms(qp)} ms vs "
                         f"{best.server} {_ms(bp)} ms (target: no worse): {_verdict(qp <= bp)}")

    new = f"forms-{settings.NEW_CONNECTION_CLIENTS}-new"
    if (q := get(QUAXEL, new)) and (raw := get(RAW, new)):
        x = q.rate / raw.rate
        lines.append(f"- small forms, {settings.NEW_CONNECTION_CLIENTS} clients, a new connection "
                     f"per upload: Quaxel {q.rate:.0f}/s = {x:.2f}x the ceiling, {RAW} "
                     f"{raw.rate:.0f}/s (moonshot >= {FORMS_VS_RAW_NEW}x): "
                     f"{_verdict(x >= FORMS_VS_RAW_NEW)}")

    slow = next((w for w in workloads if w.held), None)
    if slow and (q := get(QUAXEL, slow.name)) and (q0 := get(QUAXEL, slow.reference)):
        kept = q.rate / q0.rate
        lines.append(f"- slow clients: Quaxel keeps {kept:.0%} of its rate ({q.rate:.0f}/s vs "
                     f"{q0.rate:.0f}/s; target >= {SLOW_KEPT:.0%}): {_verdict(kept >= SLOW_KEPT)}")
        for name in [RAW] + PARSING_PEERS:
            p, p0 = get(name, slow.name), get(name, slow.reference)
            failed = next((r for r in rows if r.server == name and r.workload == slow.name
                           and not r.ok), None)
            if failed:
                lines.append(f"- slow clients: {name} failed ({failed.error}); "
                             f"Quaxel {q.rate:.0f}/s: holds")
            elif p and p0 and p.rate / p0.rate < SLOW_KEPT:
                lines.append(f"- slow clients: {name} keeps {p.rate / p0.rate:.0%}; Quaxel "
                             f"{q.rate:.0f}/s vs its {p.rate:.0f}/s (target: ahead): "
                             f"{_verdict(q.rate > p.rate)}")
            elif p and p0:
                lines.append(f"- slow clients: {name} keeps {p.rate / p0.rate:.0%} "
                             f"({p.rate:.0f}/s; no target)")

    for workload, judged in ((settings.PROGRESS_WORKLOAD, True),
                             (settings.PACED_WORKLOAD, False)):
        off, on = get(PROGRESS_OFF, workload), get(PROGRESS_ON, workload)
        if off and on:
            x = on.seconds / off.seconds
            verdict = (f"(target <= {PROGRESS_FACTOR}x): {_verdict(x <= PROGRESS_FACTOR)}"
                       if judged else "(no target)")
            lines.append(f"- progress page on: {on.seconds:.3f} s vs {off.seconds:.3f} s off on "
                         f"{names[workload].title}: {x:.2f}x {verdict}")
    return "\n".join(lines)


def ceiling_faults(rows, workloads):
    """Where a server that parses (or stores twice) came out faster than
    the ceiling, which only keeps each body as one file: such a run measured
    the machine or the ceiling's set-up, not the servers."""
    faults = []
    for w in workloads:
        raw = _find(rows, RAW, w.name)
        if raw is None:
            continue
        small = w.clients is not None

        def speed(r):
            return r.rate if small else r.mbps
        unit = "uploads/s" if small else "MB/s"
        for r in rows:
            if r.workload == w.name and r.server != RAW and r.ok and speed(r) > speed(raw):
                faults.append(f"{w.name}: {r.server} {speed(r):.0f} {unit} > {RAW} "
                              f"{speed(raw):.0f} {unit}")
    return faults


def progress(rows, labels, workload):
    """Every progress variant against the page off, from one series of runs."""
    off = _find(rows, PROGRESS_OFF, workload)
    out = ["| variant | s (best) | runs | vs off |", "|---|--:|--:|--:|"]
    for label in labels:
        p = _find(rows, label, workload)
        if p is None:
            failed = next((r for r in rows if r.server == label and r.workload == workload),
                          None)
            out.append(f"| {label} | failed: {failed.error if failed else 'not run'} | | |")
            continue
        runs = ", ".join(f"{r.seconds:.3f}" for r in p.runs)
        ratio = f"{p.seconds / off.seconds:.2f}x" if off else ""
        out.append(f"| {label} | {p.seconds:.3f} | {runs} | {ratio} |")
    return "\n".join(out)
