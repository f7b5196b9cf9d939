#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A real SMTP server on loopback for the mail tests.

Listens on 127.0.0.1 on a port the system picks and prints that port as its
first line of output. Every accepted message is saved in FOLDER as <n>.eml
(the data as received: CR LF line ends, transparency periods removed) beside
<n>.env (the HELO name, the MAIL FROM address and each RCPT TO address, one a
line), n counting from 0. Both are complete once the server has answered the
end of the data.

--refuse-recipient answers every RCPT TO with 550, so no message arrives.

Stops on SIGTERM, SIGINT, or when its standard input reaches end of file, so
a test that dies does not leave it running.
"""
import argparse
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Saver:
    def __init__(self, folder, refuse_recipient):
        self.folder = folder
        self.refuse_recipient = refuse_recipient
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse_recipient:
            return '550 5.1.1 Recipient refused'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        base = os.path.join(self.folder, str(self.count))
        self.count += 1
        lines = [session.host_name or '', envelope.mail_from or ''] + list(envelope.rcpt_tos)
        write_whole(base + '.env', ('\n'.join(lines) + '\n').encode())
        write_whole(base + '.eml', envelope.original_content)
        return '250 2.0.0 Message accepted'


def write_whole(path, data):
    temp = path + '.part'
    with open(temp, 'wb') as out:
        out.write(data)
    os.replace(temp, path)


async def serve(folder, refuse_recipient):
    loop = asyncio.get_running_loop()
    handler = Saver(folder, refuse_recipient)
    server = await loop.create_server(
        lambda: SMTP(handler, hostname='sink.test'), '127.0.0.1', 0)
    print(server.sockets[0].getsockname()[1], flush=True)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    def on_input():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            stop.set()

    loop.add_reader(sys.stdin.fileno(), on_input)
    await stop.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('folder')
    parser.add_argument('--refuse-recipient', action='store_true')
    args = parser.parse_args()
    asyncio.run(serve(args.folder, args.refuse_recipient))


if __name__ == '__main__':
    main()
