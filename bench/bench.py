#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs every workload against Quaxel and its peers and prints one table.

Started by bench/run.sh, which installs the peers and builds Quaxel first.
"""

import argparse
import contextlib
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys

from harness import client, machine, report, settings, verify, workloads
from harness.cores import Placement
from harness.procmon import Monitor
from harness.results import Row, Run
from harness.servers import PEERS, ApacheModQuaxel, Context, Quaxel


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--mode", choices=sorted(settings.SIZES), default="full")
    p.add_argument("--workdir", required=True, help="empty folder for inputs, servers and logs")
    p.add_argument("--build-dir", required=True, help="Quaxel's Release build")
    p.add_argument("--servers", help="comma-separated labels to run (default: all)")
    p.add_argument("--workloads", help="comma-separated workload names (default: all)")
    p.add_argument("--json", help="also write every run's numbers to this file")
    p.add_argument("--baseline-build", help="another Release build of Quaxel, run as the row "
                   f"'{BASELINE}' beside 'quaxel' (before and after a change, in one run)")
    return p.parse_args()


BASELINE = "quaxel (baseline)"


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def check(server, workload, answers, scratch):
    """None when every answer is the server's success answer and every file
    arrived intact; else what went wrong (and how often)."""
    problems = []
    for i, a in enumerate(answers):
        if a.error:
            problems.append(f"upload {i}: {a.error}")
        elif problem := server.check_answer(a.status, a.location):
            text = client.answer_text(scratch, i).strip()[:200]
            problems.append(f"upload {i}: {problem}" + (f": {text}" if text else ""))
    if problems:
        return (f"{len(problems)} of {len(answers)} uploads failed, e.g. {problems[0]}"
                if len(answers) > 1 else problems[0])
    if server.stores == "raw":
        return verify.raw_bodies(server.spool, workload.uploads)
    return verify.stored_files(server.target, workload.uploads)


@dataclasses.dataclass
class Tools:
    load_client: str
    warm_up_forms: workloads.Workload  # sent to a fresh server that serves from a pool


class Entry:
    """One server taking one workload: its folder, its curl configs, its row."""

    def __init__(self, make_server, workload, folder, tools):
        os.makedirs(folder)
        self.folder = folder
        self.server = make_server(folder)
        self.row = Row(self.server.label, workload.name)
        self.scratch = os.path.join(folder, "client")
        os.makedirs(self.scratch)
        self.tools = tools
        self.configs = []
        if workload.clients is None:
            for i, upload in enumerate(workload.uploads):
                self.configs.append(os.path.join(self.scratch, f"upload-{i}.cfg"))
                client.write_config(self.configs[-1], upload)

    def start(self):
        """Starts the server and sends it one small untimed upload, so that
        no run pays for a cold start."""
        try:
            self.server.start()
            warm_up = workloads.warm_up(self.scratch)
            config = os.path.join(self.scratch, "warm-up.cfg")
            client.write_config(config, warm_up.uploads[0])
            _, answers = client.send_all(self.server.url, [config], self.scratch)
            if problem := check(self.server, warm_up, answers, self.scratch):
                raise RuntimeError(f"warm-up upload: {problem}")
            if self.server.pool > 1:
                self.warm_pool()
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            self.row.error = str(e).splitlines()[0]
            print(f"{self.server.label}: {e}", file=sys.stderr)

    def warm_pool(self):
        """One small form on a new connection for each process of the
        server's pool, so that no timed request meets a process that has never
        served one (a first request costs a fresh process its page faults)."""
        forms = self.tools.warm_up_forms
        forms = dataclasses.replace(forms, uploads=forms.uploads[:self.server.pool],
                                    body_list=forms.body_list + f".{self.server.pool}")
        with open(forms.body_list, "w") as f:
            f.writelines(u.body + "\n" for u in forms.uploads)
        self.server.clean()
        result = client.load(self.tools.load_client, self.server.url, forms, self.scratch,
                             close=True)
        if problem := check(self.server, forms, result.answers, self.scratch):
            raise RuntimeError(f"warm-up forms: {problem}")
        self.server.clean()

    def run_once(self, workload):
        self.server.clean()
        os.sync()  # earlier runs' writeback must not land in this one
        if workload.clients is None:
            with Monitor(self.server.roots(), self.server.cpu_meter) as mon:
                seconds, answers = client.send_all(self.server.url, self.configs, self.scratch,
                                                   workload.rate_limit)
            extra = {}
        else:
            held = (client.Held(self.server.url, workload.uploads[0], self.scratch)
                    if workload.held else contextlib.nullcontext())
            try:
                with held, Monitor(self.server.roots(), self.server.cpu_meter) as mon:
                    result = client.load(self.tools.load_client, self.server.url, workload,
                                         self.scratch, close=workload.close)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                self.row.error = str(e).splitlines()[0]
                return None
            seconds, answers = result.seconds, result.answers
            extra = dict(uploads=len(answers), latencies=[a.latency for a in answers],
                         client_cpu=result.client_cpu,
                         held=held.stats if workload.held else {})
        if problem := check(self.server, workload, answers, self.scratch):
            self.row.error = problem
            return None
        run = Run(seconds, sum(a.sent for a in answers), mon.cpu, mon.peak_rss, mon.written,
                  mon.wchar, **extra)
        self.row.runs.append(run)
        self.server.clean()
        return run

    def describe(self, run):
        if run is None:
            return f"{self.row.server} failed"
        if run.uploads:
            return f"{self.row.server} {run.rate:.0f}/s"
        return f"{self.row.server} {run.mbps:.0f} MB/s"

    def finish(self):
        self.server.stop()
        if self.row.error:
            print(f"  {self.row.server} FAILED: {self.row.error}\n{self.server.logs()}")
            print(f"  (its folder, kept by bench/run.sh --keep: {self.folder})")
        else:
            shutil.rmtree(self.folder)


def measure(makers, workload, base, runs, tools):
    """Runs the workload on every server in rounds: each round sends it once
    to each server, starting one server later than the round before, so that
    a burst of other work on the machine does not land on one server's runs."""
    entries = []
    if not makers:
        return []
    try:
        for label, make in makers:
            folder = os.path.join(base, f"{slug(label)}-{workload.name}")
            entries.append(Entry(make, workload, folder, tools))
            entries[-1].start()
        for r in range(runs):
            print(f"  round {r + 1}:", end="", flush=True)
            for e in entries[r % len(entries):] + entries[:r % len(entries)]:
                if e.row.error is None:
                    print(f"  {e.describe(e.run_once(workload))}", end="", flush=True)
            print(flush=True)
    finally:
        for e in entries:
            e.finish()
    return [e.row for e in entries]


def stop_on_signal(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main():
    args = parse_args()
    # SIGINT too: started in the background by a shell, this program would
    # otherwise inherit it ignored.
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop_on_signal)
    placement = Placement()
    ctx = Context(build_dir=os.path.abspath(args.build_dir),
                  pgid_file=os.path.join(args.workdir, "pgids"), placement=placement,
                  cgroup_prefix=os.path.basename(os.path.normpath(args.workdir)))

    servers = [("quaxel", lambda folder: Quaxel(ctx, folder))]
    if args.baseline_build:
        baseline = dataclasses.replace(ctx, build_dir=os.path.abspath(args.baseline_build))
        servers.append((BASELINE, lambda folder: Quaxel(baseline, folder, label=BASELINE)))
    if os.path.exists(ApacheModQuaxel.module(ctx)):
        servers.append((ApacheModQuaxel.label, lambda folder: ApacheModQuaxel(ctx, folder)))
    else:
        print(f"bench: {ApacheModQuaxel.module(ctx)} is not built: no {ApacheModQuaxel.label} row",
              file=sys.stderr)
    servers += [(peer.label, lambda folder, peer=peer: peer(ctx, folder)) for peer in PEERS]
    progress = [(label, lambda folder, label=label, status=status, scale=scale:
                 Quaxel(ctx, folder, upload_status=status, pause_scale=scale, label=label))
                for label, status, scale in settings.PROGRESS_VARIANTS]
    if args.servers:
        wanted = set(args.servers.split(","))
        # Asked for by name only: the cost of the checksum variable, against
        # the "quaxel" row.
        servers.append(("quaxel+sha256", lambda folder: Quaxel(
            ctx, folder, label="quaxel+sha256", query=settings.CHECKSUM_QUERY)))
        servers = [s for s in servers if s[0] in wanted or s[0] == BASELINE]
        progress = [s for s in progress if s[0] in wanted]

    print(machine.describe(args.workdir))
    print(f"Cores: {placement.describe()}; servers' CPU time from "
          f"{machine.cpu_accounting(placement)}.")
    placement.pin_client()
    print(f"At start: {machine.load()}")
    print(f"Writing the {args.mode} inputs ...", flush=True)
    inputs = os.path.join(args.workdir, "inputs")
    loads = workloads.build(inputs, args.mode)
    tools = Tools(os.path.join(ctx.build_dir, "bench", "load_client"),
                  workloads.warm_up_forms(inputs, settings.WARM_UP_FORMS))
    if args.workloads:
        wanted = set(args.workloads.split(","))
        loads = [w for w in loads if w.name in wanted]
    os.sync()

    rows = []
    base = os.path.join(args.workdir, "servers")
    progress_loads = (settings.PROGRESS_WORKLOAD, settings.PACED_WORKLOAD)
    for w in loads:
        if w.name != settings.PACED_WORKLOAD:
            print(f"{w.name}: {w.title}")
            rows += measure(servers, w, base, settings.RUNS, tools)
    for w in loads:
        if w.name in progress_loads and progress:
            print(f"{w.name}, progress page off and on: {w.title}")
            rows += measure(progress, w, base, settings.PROGRESS_RUNS[args.mode], tools)

    print(f"At end: {machine.load()}")
    print()
    if big := report.table(rows, loads):
        print(f"The fastest of {settings.RUNS} runs; MB = 10^6 bytes of request body; CPU s of the server's cgroup, peak RSS of its process tree; disk "
              f"B/B = bytes written to storage per body byte.")
        print()
        print(big)
        print()
    if any(w.clients and not w.held for w in loads):
        print(f"Small forms, posted by bench/load_client (the fastest of {settings.RUNS} runs; "
              f"latency from taking an upload to the end of its answer):")
        print()
        print(report.forms_table(rows, loads))
        print()
    if slow := report.slow_table(rows, loads):
        print(f"Slow clients: {settings.HELD_IDLE} idle and {settings.HELD_SLOW} slow-body "
              f"connections (one byte every {settings.SLOW_BYTE_INTERVAL_S} s) held open during "
              f"the {settings.SLOW_TEST_CLIENTS}-client small-form load; held counts summed over "
              f"the runs:")
        print()
        print(slow)
        print()
    for w in (w for w in loads if w.name in progress_loads and progress):
        print(f"Progress page on {w.title}, one series of {settings.PROGRESS_RUNS[args.mode]} "
              f"rounds:")
        print()
        print(report.progress(rows, [label for label, _ in progress], w.name))
        print()
    print("Targets:")
    print(report.targets(rows, loads) or "- (not enough rows to judge)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"mode": args.mode, "rows": [r.to_json() for r in rows]}, f, indent=1)
    if faults := report.ceiling_faults(rows, loads):
        print("\nbench: this run is refused: the ceiling came out below a server that does "
              "more work than it, so the machine (or the ceiling) did not measure what the "
              "table claims:", file=sys.stderr)
        for fault in faults:
            print(f"  - {fault}", file=sys.stderr)
        return 3
    return 0 if all(r.ok for r in rows) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt as e:
        print(f"\nbench: stopped by {e}; every server was stopped", file=sys.stderr)
        sys.exit(130)
