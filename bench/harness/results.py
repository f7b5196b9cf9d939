# SPDX-License-Identifier: Apache-2.0
"""The measurements of one server on one workload, and their summaries."""

import math
from dataclasses import dataclass, field

from . import settings


@dataclass
class Run:
    seconds: float
    body_bytes: int
    cpu: float
    peak_rss: int
    written: int
    wchar: int
    # Runs of the load client only:
    uploads: int = 0
    latencies: list[float] = field(default_factory=list, repr=False)  # seconds, per upload
    client_cpu: float = 0.0
    held: dict = field(default_factory=dict)  # what the server did to the held connections

    @property
    def mbps(self):
        return self.body_bytes / self.seconds / settings.MB

    @property
    def rate(self):
        return self.uploads / self.seconds

    def percentile(self, q):
        """The latency below which q percent of the uploads were answered
        (nearest rank)."""
        ranked = sorted(self.latencies)
        return ranked[max(0, math.ceil(q / 100 * len(ranked)) - 1)]


@dataclass
class Row:
    server: str
    workload: str
    runs: list[Run] = field(default_factory=list)
    error: str | None = None

    @property
    def ok(self):
        return self.error is None and bool(self.runs)

    # The figures are those of the fastest run: other work on the machine
    # only ever slows a run down, and its CPU time with it (a core shared
    # with others' work, a virtual CPU waiting for its host, counts as busy
    # to the process on it), so the fastest run is the least disturbed.
    @property
    def best(self):
        return min(self.runs, key=lambda r: r.seconds)

    @property
    def mbps(self):
        return self.best.mbps

    @property
    def rate(self):
        return self.best.rate

    def percentile(self, q):
        return self.best.percentile(q)

    @property
    def client_cpu(self):
        return self.best.client_cpu

    def held(self, key):
        return sum(r.held.get(key, 0) for r in self.runs)

    @property
    def seconds(self):
        return self.best.seconds

    @property
    def cpu(self):
        return self.best.cpu

    @property
    def peak_rss(self):
        return max(r.peak_rss for r in self.runs)

    @property
    def body_bytes(self):
        return self.runs[0].body_bytes

    @property
    def disk_per_body_byte(self):
        return sum(r.written for r in self.runs) / sum(r.body_bytes for r in self.runs)

    @property
    def wchar_per_body_byte(self):
        return sum(r.wchar for r in self.runs) / sum(r.body_bytes for r in self.runs)

    def to_json(self):
        return {"server": self.server, "workload": self.workload, "error": self.error,
                "runs": [{**vars(r), "p50": r.percentile(50), "p99": r.percentile(99)}
                         if r.uploads else vars(r) for r in self.runs]}
