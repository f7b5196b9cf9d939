#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reads Prometheus text exposition from standard input with Debian's
python3-prometheus-client and prints what it found as JSON:
{family: {"type": ..., "samples": [[name, {label: value}, value], ...]}}.
Exits 2 when the text does not parse. Run by Debian's own python3, which
has the package (scripts/install-deps.sh test)."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

try:
    families = {family.name: {"type": family.type,
                              "samples": [[s.name, s.labels, s.value] for s in family.samples]}
                for family in text_string_to_metric_families(sys.stdin.read())}
except Exception as error:  # the parser's own errors are plain ValueErrors and more
    print(f"not exposition text: {error}", file=sys.stderr)
    sys.exit(2)
json.dump(families, sys.stdout)
