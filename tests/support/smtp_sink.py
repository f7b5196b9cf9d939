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

--cert CERT --key KEY give it a certificate: with --starttls it offers
STARTTLS and takes no mail before it; with --implicit-tls it speaks TLS from
the first byte (port 465 style). --auth USER:PASSWORD requires AUTH (PLAIN or
LOGIN), over TLS only. Every command it received is appended to FOLDER/log,
so a test can see that nothing went in the clear.

Stops on SIGTERM, SIGINT, or when its standard input reaches end of file, so
a test that dies does not leave it running.
"""
import argparse
import asyncio
import os
import signal
import sys

import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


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


class Logged(SMTP):
    """Notes every command line with whether it came over TLS."""

    def __init__(self, *args, folder, implicit_tls, **kwargs):
        super().__init__(*args, **kwargs)
        self.folder = folder
        self.implicit_tls = implicit_tls

    def _log(self, line):
        over_tls = self.implicit_tls or (self.session is not None and getattr(self.session, 'ssl', None))
        with open(os.path.join(self.folder, 'log'), 'a') as out:
            out.write(('tls ' if over_tls else 'plain ') + line + '\n')

    async def smtp_EHLO(self, arg):
        self._log('EHLO ' + (arg or ''))
        return await super().smtp_EHLO(arg)

    async def smtp_MAIL(self, arg):
        self._log('MAIL ' + (arg or ''))
        return await super().smtp_MAIL(arg)

    async def smtp_AUTH(self, arg):
        self._log('AUTH ' + (arg or '').split(' ')[0])
        return await super().smtp_AUTH(arg)


def authenticator_for(credentials):
    user, _, password = credentials.partition(':')

    def check(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
            and auth_data.password.decode() == password
        # handled=False: the server itself answers 535 to a failure.
        return AuthResult(success=ok, handled=False)
    return check


async def serve(folder, refuse_recipient, cert=None, key=None, starttls=False, implicit_tls=False, auth=None):
    loop = asyncio.get_running_loop()
    handler = Saver(folder, refuse_recipient)
    context = None
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    options = {'hostname': 'sink.test', 'folder': folder, 'implicit_tls': implicit_tls}
    if starttls:
        options.update(tls_context=context, require_starttls=True)
    if auth:
        # Over implicit TLS the whole session is private; the server only
        # knows of the STARTTLS kind when it asks for TLS before AUTH.
        options.update(authenticator=authenticator_for(auth), auth_required=True,
                       auth_require_tls=not implicit_tls)
    server = await loop.create_server(
        lambda: Logged(handler, **options), '127.0.0.1', 0, ssl=context if implicit_tls else None)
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
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--starttls', action='store_true')
    parser.add_argument('--implicit-tls', action='store_true')
    parser.add_argument('--auth')
    args = parser.parse_args()
    asyncio.run(serve(args.folder, args.refuse_recipient, args.cert, args.key, args.starttls,
                      args.implicit_tls, args.auth))


if __name__ == '__main__':
    main()
