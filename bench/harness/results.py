"""The measurements of one server on one workload, and their summaries."""

import statistics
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

    @property
    def mbps(self):
        return self.body_bytes / self.seconds / settings.MB


@dataclass
class Row:
    server: str
    workload: str
    runs: list[Run] = field(default_factory=list)
    error: str | None = None

    @property
    def ok(self):
        return self.error is None and bool(self.runs)

    @property
    def mbps(self):
        return statistics.median(r.mbps for r in self.runs)

    @property
    def seconds(self):
        return statistics.median(r.seconds for r in self.runs)

    @property
    def cpu(self):
        return statistics.median(r.cpu for r in self.runs)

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
                "runs": [vars(r) for r in self.runs]}
