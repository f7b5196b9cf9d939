# SPDX-License-Identifier: Apache-2.0
"""Holds idle and slow-body connections open against a server, as slow or
hostile clients do, while the small-form load runs beside them.

    python3 -m harness.hold HOST PORT IDLE SLOW INTERVAL_S HEAD_FILE BODY_FILE

IDLE connections connect and send nothing. SLOW connections send the request
head in HEAD_FILE at once, then the body in BODY_FILE one byte every
INTERVAL_S seconds (each starting at its own offset within the interval).
A connection the server closes, refuses or answers is opened again (after a
pause of a second when it was refused, so that a full server is not
hammered), so that the count held stays as asked. Prints "ready" once every
connection has been tried (and the slow ones have sent their head); on
SIGTERM, or when its standard input closes (the harness is gone), prints
one JSON line with what happened to them since (connections opened again,
closed or answered by the server, refused) and exits.
"""

import asyncio
import json
import random
import signal
import sys
import threading

REFUSED_PAUSE_S = 1.0
CONNECT_TIMEOUT_S = 10
# Connections are opened in batches so that a listen backlog of a few
# hundred is not overrun at start.
OPEN_BATCH = 50


class Stats:
    def __init__(self):
        self.opened = 0            # opened again after the server closed one
        self.closed_by_server = 0  # the server closed it or answered it
        self.refused = 0           # connect failed or was reset at once

    def to_json(self):
        return json.dumps(vars(self))


async def _wait_closed(reader):
    """Returns when the server closes the connection or answers on it."""
    try:
        await reader.read(4096)
    except OSError:
        pass


async def _close(writer):
    writer.close()
    try:
        await writer.wait_closed()
    except OSError:
        pass


async def _connect(host, port, stats):
    try:
        conn = await asyncio.wait_for(asyncio.open_connection(host, port), CONNECT_TIMEOUT_S)
    except (OSError, asyncio.TimeoutError):
        stats.refused += 1
        await asyncio.sleep(REFUSED_PAUSE_S)
        return None
    stats.opened += 1
    return conn


async def idle(host, port, stats, opened):
    first = True
    while True:
        conn = await _connect(host, port, stats)
        if first:
            opened.release()
            first = False
        if conn is None:
            continue
        reader, writer = conn
        await _wait_closed(reader)
        stats.closed_by_server += 1
        await _close(writer)


async def slow(host, port, head, body, interval, stats, opened):
    first = True
    while True:
        conn = await _connect(host, port, stats)
        if conn is None:
            if first:
                opened.release()
                first = False
            continue
        reader, writer = conn
        closed = asyncio.ensure_future(_wait_closed(reader))
        try:
            writer.write(head)
            await writer.drain()
        except OSError:
            pass
        if first:
            opened.release()
            first = False
        try:
            await asyncio.wait([closed], timeout=random.uniform(0, interval))
            for byte in body:
                if closed.done():
                    break
                writer.write(bytes([byte]))
                await writer.drain()
                await asyncio.wait([closed], timeout=interval)
        except OSError:
            pass
        closed.cancel()
        stats.closed_by_server += 1
        await _close(writer)


async def main(host, port, n_idle, n_slow, interval, head, body):
    stats = Stats()
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)),
                     daemon=True).start()
    opened = asyncio.Semaphore(0)
    tasks = []
    for i in range(n_idle + n_slow):
        if i < n_idle:
            tasks.append(asyncio.ensure_future(idle(host, port, stats, opened)))
        else:
            tasks.append(asyncio.ensure_future(
                slow(host, port, head, body, interval, stats, opened)))
        if len(tasks) % OPEN_BATCH == 0:
            for _ in range(OPEN_BATCH):
                await opened.acquire()
    for _ in range(len(tasks) % OPEN_BATCH):
        await opened.acquire()
    # From here on the counts are those of the measured time.
    stats.opened = stats.closed_by_server = stats.refused = 0
    print("ready", flush=True)
    await stop.wait()
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    print(stats.to_json(), flush=True)


if __name__ == "__main__":
    host, port, n_idle, n_slow, interval, head_file, body_file = sys.argv[1:]
    with open(head_file, "rb") as f:
        head = f.read()
    with open(body_file, "rb") as f:
        body = f.read()
    asyncio.run(main(host, int(port), int(n_idle), int(n_slow), float(interval), head, body))
