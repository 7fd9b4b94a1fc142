#!/usr/bin/python3
"""SMTP test server: a real SMTP peer for the suite's mail tests, on python3-aiosmtpd.

Runs with Debian's /usr/bin/python3 (python3-aiosmtpd installs for it). Listens on one address
until it is terminated (SIGTERM, SIGINT) and keeps what it is told in a store folder:

  events.log    one line per event: "connect", "ehlo NAME", "starttls", "auth USER ok|failed",
                "mail ADDRESS", "rcpt ADDRESS", "rset", "data", "message N", "quit"
  N.json        the envelope of message N (from 1): mail_from, rcpt_tos, ehlo, auth_user, tls
  N.eml         the message as received (dot-unstuffed), bytes as they came

Modes (--mode):
  normal         an SMTP server; --auth USER:PASSWORD offers AUTH LOGIN and PLAIN for that one
                 account (a failed login is answered "535"), --tls-cert/--tls-key offer STARTTLS
  silent         accepts connections and never says anything (a server that stopped answering)
  garbage        answers every line with text that is no SMTP reply
  close-in-data  a normal greeting and envelope, then closes the connection in the middle of DATA

The port (0: any free one) is written to --port-file once the server listens.
"""

import argparse
import asyncio
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    def event(self, text):
        with open(os.path.join(self.folder, "events.log"), "a", encoding="utf-8") as f:
            f.write(text.replace("\r", "\\r").replace("\n", "\\n") + "\n")

    def message(self, envelope, session, ehlo):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        # The message first, then its envelope: a test that sees N.json finds N.eml complete.
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or b"")
        os.rename(base + ".eml.tmp", base + ".eml")
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "ehlo": ehlo,
            "auth_user": session.auth_data.login.decode("utf-8", "replace")
            if isinstance(session.auth_data, LoginPassword) else None,
            "tls": session.ssl is not None,
        }
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(info, f)
        os.rename(base + ".json.tmp", base + ".json")
        self.event("message %d" % self.count)


class Handler:
    def __init__(self, store):
        self.store = store
        self.ehlo = {}

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.ehlo[id(session)] = hostname
        self.store.event("ehlo " + hostname)
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.store.event("mail " + address)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.store.event("rcpt " + address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        self.store.event("rset")
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        self.store.event("quit")
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        self.store.event("data")
        self.store.message(envelope, session, session.host_name)
        return "250 Message accepted for delivery"


class RecordingSMTP(SMTP):
    def __init__(self, store, *args, **kwargs):
        self.store = store
        super().__init__(*args, **kwargs)

    def connection_made(self, transport):
        if self.transport is None:
            self.store.event("connect")
        else:
            self.store.event("starttls")
        super().connection_made(transport)


def make_authenticator(store, account):
    user, _, password = account.partition(":")

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        store.event("auth %s %s" % (auth_data.login.decode("utf-8", "replace")
                                    if isinstance(auth_data, LoginPassword) else "?",
                                    "ok" if ok else "failed"))
        # handled=False: the server answers the failure itself (535), so the client never hangs.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return authenticate


class SilentProtocol(asyncio.Protocol):
    def __init__(self, store):
        self.store = store

    def connection_made(self, transport):
        self.store.event("connect")
        self.transport = transport

    def data_received(self, data):
        pass


class GarbageProtocol(asyncio.Protocol):
    def __init__(self, store):
        self.store = store

    def connection_made(self, transport):
        self.store.event("connect")
        self.transport = transport
        transport.write(b"hello there, this is no mail server\r\n")

    def data_received(self, data):
        self.transport.write(b"?!?? \x01\x02 garbage\r\n")


class CloseInDataProtocol(asyncio.Protocol):
    """Greets, accepts the envelope, and closes after the first line of the message."""

    def __init__(self, store):
        self.store = store
        self.buffer = b""
        self.in_data = False

    def connection_made(self, transport):
        self.store.event("connect")
        self.transport = transport
        transport.write(b"220 test ESMTP\r\n")

    def data_received(self, data):
        self.buffer += data
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            if self.in_data:
                self.store.event("closed in data")
                self.transport.close()
                return
            word = line[:4].upper()
            if word == b"EHLO":
                self.transport.write(b"250-test\r\n250 8BITMIME\r\n")
            elif word == b"DATA":
                self.in_data = True
                self.transport.write(b"354 go ahead\r\n")
            elif word == b"QUIT":
                self.transport.write(b"221 bye\r\n")
                self.transport.close()
            else:
                self.transport.write(b"250 OK\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--mode", choices=["normal", "silent", "garbage", "close-in-data"], default="normal")
    parser.add_argument("--auth", help="USER:PASSWORD of the one account (AUTH LOGIN and PLAIN)")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    # The store says what happened; aiosmtpd's own log and deprecation warnings only add noise.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")
    store = Store(args.store)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    if args.mode == "silent":
        factory = lambda: SilentProtocol(store)  # noqa: E731
    elif args.mode == "garbage":
        factory = lambda: GarbageProtocol(store)  # noqa: E731
    elif args.mode == "close-in-data":
        factory = lambda: CloseInDataProtocol(store)  # noqa: E731
    else:
        tls = None
        if args.tls_cert:
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(args.tls_cert, args.tls_key)
        handler = Handler(store)
        options = {
            "hostname": "smtp-test-server",
            "data_size_limit": 64 * 1024 * 1024,
            "tls_context": tls,
            # Logins over plain connections are the client's decision (it refuses them itself
            # except on loopback); the server takes them so that a test can see what was sent.
            "auth_require_tls": False,
            "timeout": 60,
        }
        if args.auth:
            options["authenticator"] = make_authenticator(store, args.auth)
            options["auth_exclude_mechanism"] = ["CRAM-MD5"]
        factory = lambda: RecordingSMTP(store, handler, loop=loop, **options)  # noqa: E731

    server = loop.run_until_complete(loop.create_server(factory, args.host, args.port))
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(args.port_file + ".tmp", args.port_file)

    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
