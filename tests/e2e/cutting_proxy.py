# SPDX-License-Identifier: Apache-2.0
"""A loopback TCP proxy that drops one connection part-way: the first
connection that has carried `cut` bytes from the client is reset on both
sides there; every other connection passes whole. It stands for a network
that fails mid-upload, at a byte count the test chooses."""

import socket
import struct
import threading

BLOCK = 1 << 20


def _reset(sock):
    """Close with a reset, as a dropped link looks to both ends. The shutdown
    comes first: a thread blocked reading the socket would otherwise keep it
    open, and the peer would hear nothing."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class CuttingProxy:
    def __init__(self, target_port, cut):
        self.target_port = target_port
        self.cut = cut
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.dropped = threading.Event()
        self._lock = threading.Lock()
        self._threads = []
        self._sockets = []
        self._closing = False

    def __enter__(self):
        thread = threading.Thread(target=self._accept, daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def __exit__(self, *exc):
        self._closing = True
        self.listener.close()
        for sock in self._sockets:
            _reset(sock)
        for thread in self._threads:
            thread.join(timeout=5)

    def _accept(self):
        while not self._closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            self._sockets += [client, upstream]
            for args in ((client, upstream, True), (upstream, client, False)):
                thread = threading.Thread(target=self._pump, args=args, daemon=True)
                thread.start()
                self._threads.append(thread)

    def _take_cut(self):
        """Whether this connection is the one to drop (only one ever is)."""
        with self._lock:
            if self.dropped.is_set():
                return False
            self.dropped.set()
            return True

    def _pump(self, source, sink, from_client):
        carried = 0
        try:
            while True:
                data = source.recv(BLOCK)
                if not data:
                    break
                if from_client and not self.dropped.is_set() and carried + len(data) >= self.cut:
                    if self._take_cut():
                        sink.sendall(data[:self.cut - carried])
                        _reset(source)
                        _reset(sink)
                        return
                carried += len(data)
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass
