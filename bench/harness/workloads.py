# SPDX-License-Identifier: Apache-2.0
"""The workloads: which files each upload carries, and the files themselves."""

import os
import random
from dataclasses import dataclass, field

from . import settings

WRITE_BLOCK = 16 * settings.MIB


@dataclass
class Part:
    field: str
    path: str       # the original on disk
    filename: str   # the name sent in the part header and stored under
    size: int


@dataclass
class Upload:
    parts: list[Part]
    fields: list[tuple[str, str]] = field(default_factory=list)  # (name, value), sent first
    body: str | None = None        # the whole multipart body, for the load client


@dataclass
class Workload:
    name: str
    title: str
    uploads: list[Upload]          # sent at the same time, or by `clients` clients in turn
    reference: str | None = None   # workload of a random body of the same size
    clients: int | None = None     # sent by the load client with this many connections
    held: bool = False             # idle and slow-body connections held open meanwhile
    rate_limit: int | None = None  # bytes a second each curl sends at most
    body_list: str | None = None   # file listing the uploads' bodies, for the load client
    close: bool = False            # each upload on a new connection (the load client's "close")
    payload: int = field(init=False)

    def __post_init__(self):
        self.payload = sum(p.size for u in self.uploads for p in u.parts)


def _write_random(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(left, WRITE_BLOCK)
            out.write(os.urandom(n))
            left -= n


def _write_crlf(path, size):
    block = b"\r\n" * (WRITE_BLOCK // 2)
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(left, len(block))
            out.write(block[:n])
            left -= n


def _file(folder, filename, size, writer=_write_random, field_name="file"):
    path = os.path.join(folder, filename)
    writer(path, size)
    return Part(field_name, path, filename, size)


def _folder(root, name):
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    return path


def _single(root, name, title, size, writer=_write_random, reference=None):
    part = _file(_folder(root, name), f"{name}.bin", size, writer)
    return Workload(name, title, [Upload([part])], reference)


def _many(root, total, count):
    folder = _folder(root, "many")
    each = total // count
    parts = [_file(folder, f"many-{i:03d}.bin", each, field_name=f"file{i:03d}")
             for i in range(count)]
    return Workload("many-files", f"{_size(total)} in {count} files", [Upload(parts)])


def _concurrent(root, each):
    folder = _folder(root, "concurrent")
    uploads = [Upload([_file(folder, f"conc-{i:02d}.bin", each)])
               for i in range(settings.CONCURRENCY)]
    return Workload("concurrent", f"{settings.CONCURRENCY} concurrent x {_size(each)}", uploads)


def _tiny(root, count):
    folder = _folder(root, "tiny")
    rng = random.Random(count)
    parts = []
    for i in range(count):
        size = rng.randint(settings.TINY_MIN_BYTES, settings.TINY_MAX_BYTES)
        parts.append(_file(folder, f"t{i:05d}.bin", size, field_name=f"p{i:05d}"))
    return Workload("tiny-parts", f"{count:,} tiny file parts", [Upload(parts)],
                    reference="tiny-ref")


def _form_body(path, upload):
    """The multipart body a browser sends for the form: the fields, then the file."""
    delimiter = b"--" + settings.FORM_BOUNDARY.encode()
    with open(path, "wb") as out:
        for name, value in upload.fields:
            out.write(delimiter + f'\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                      f'{value}\r\n'.encode())
        for p in upload.parts:
            out.write(delimiter + f'\r\nContent-Disposition: form-data; name="{p.field}"; '
                      f'filename="{p.filename}"\r\nContent-Type: application/octet-stream'
                      f'\r\n\r\n'.encode())
            with open(p.path, "rb") as f:
                out.write(f.read())
            out.write(b"\r\n")
        out.write(delimiter + b"--\r\n")


def _form_set(root, name, count, file_bytes):
    """count small forms (two fields and one file each), their bodies, and
    the list of bodies the load client reads."""
    folder = _folder(root, name)
    uploads = []
    for i in range(count):
        part = _file(folder, f"{name}-{i:05d}.bin", file_bytes)
        fields = [("title", f"Form {i}"), ("comment", f"Small form number {i} of {count}.")]
        uploads.append(Upload([part], fields, os.path.join(folder, f"{name}-{i:05d}.body")))
        _form_body(uploads[-1].body, uploads[-1])
    body_list = os.path.join(folder, "bodies.txt")
    with open(body_list, "w") as f:
        f.writelines(u.body + "\n" for u in uploads)
    return uploads, body_list


def _forms(root, count):
    """The small-form workloads, all on one set of forms."""
    uploads, body_list = _form_set(root, "form", count, settings.FORM_FILE_BYTES)
    file_size = f"{settings.FORM_FILE_BYTES / 1000:g} KB"
    loads = [Workload(f"forms-{c}", f"{count:,} forms of a {file_size} file and two fields, "
                      f"{c} client{'s' if c > 1 else ''}", uploads, clients=c, body_list=body_list)
             for c in settings.FORM_CLIENTS]
    loads.append(Workload(f"forms-{settings.NEW_CONNECTION_CLIENTS}-new",
                          f"the same at {settings.NEW_CONNECTION_CLIENTS} clients, each upload on a "
                          f"new connection", uploads, clients=settings.NEW_CONNECTION_CLIENTS,
                          body_list=body_list, close=True))
    loads.append(Workload("slow-clients", f"the same at {settings.SLOW_TEST_CLIENTS} clients, with "
                          f"{settings.HELD_IDLE} idle and {settings.HELD_SLOW} slow-body connections "
                          f"held open", uploads, reference=f"forms-{settings.SLOW_TEST_CLIENTS}",
                          clients=settings.SLOW_TEST_CLIENTS, held=True, body_list=body_list))
    return loads


def _size(n):
    if n % settings.GIB == 0:
        return f"{n // settings.GIB} GiB"
    if n % settings.MIB == 0:
        return f"{n // settings.MIB} MiB"
    return f"{n / settings.MIB:.1f} MiB"


def build(root, mode):
    """Writes every input file under root; returns the workloads in run order."""
    sizes = settings.SIZES[mode]
    tiny = _tiny(root, sizes["tiny_count"])
    tiny_body = tiny.payload + settings.PART_FRAMING_BYTES * sizes["tiny_count"]
    crlf = sizes["crlf"]
    return [
        _single(root, "single", f"one {_size(sizes['single'])} file", sizes["single"]),
        _many(root, sizes["many_total"], sizes["many_count"]),
        _concurrent(root, sizes["concurrent_each"]),
        random_body := _single(root, "random", f"one {_size(crlf)} random file", crlf),
        _single(root, "crlf", f"one {_size(crlf)} file of CR LF", crlf, _write_crlf,
                reference="random"),
        tiny,
        _single(root, "tiny-ref", f"one random file, same body size as the tiny parts",
                tiny_body),
    ] + _forms(root, sizes["forms"]) + [
        Workload(settings.PACED_WORKLOAD, f"{random_body.title}, sent at "
                 f"{_size(settings.PACED_RATE)}/s", random_body.uploads,
                 rate_limit=settings.PACED_RATE),
    ]


def warm_up_forms(root, count):
    """Small forms that warm a fresh server's pool of processes, one each."""
    uploads, body_list = _form_set(root, "warm", count, settings.WARM_UP_FORM_FILE_BYTES)
    return Workload("warm-up-forms", "warm-up forms", uploads,
                    clients=settings.WARM_UP_CLIENTS, body_list=body_list)


def warm_up(folder):
    """A small upload sent once to each fresh server before the timed runs."""
    part = _file(folder, "warm-up.bin", 64 * settings.KIB)
    return Workload("warm-up", "warm-up", [Upload([part])])
