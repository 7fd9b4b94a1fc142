#!/usr/bin/python3
"""The reference online server of the QC data acquisition suite, on loopback: http, https and an
authenticating proxy. See README.md for the pages, the site file, faults and the journal.

When every listener is open it prints one line of JSON with their ports, e.g.
{"http": 41234, "https": 41235, "proxy": 41236}, and serves until SIGTERM or SIGINT."""

import argparse
import ipaddress
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
from http.server import ThreadingHTTPServer

# The source folder stays clean of byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ovonline.faults import Faults  # noqa: E402
from ovonline.journal import Journal  # noqa: E402
from ovonline.origin import Context, OnlineHandler  # noqa: E402
from ovonline.proxy import ProxyHandler  # noqa: E402
from ovonline.site import Site  # noqa: E402
from ovonline.uploads import Batches  # noqa: E402
from ovonline import webconnect  # noqa: E402


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    """Each connection's handshake runs in its own thread, so a client that refuses the certificate
    holds up nobody."""

    tls = None

    def process_request_thread(self, request, client_address):
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            self.shutdown_request(request)
            return
        super().process_request_thread(request, client_address)


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and localhost in folder (cert.pem, key.pem), made with
    openssl when missing."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if not (os.path.isfile(cert) and os.path.isfile(key)):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(key, 0o600)
    return cert, key


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--site", required=True, help="the site file (JSON)")
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--http", type=int, help="port of the http listener (0: any free port)")
    parser.add_argument("--https", type=int, help="port of the https listener (0: any free port)")
    parser.add_argument("--cert", help="certificate (PEM) of the https listener")
    parser.add_argument("--key", help="private key (PEM) of the https listener")
    parser.add_argument("--make-cert", metavar="FOLDER",
                        help="use FOLDER/cert.pem and FOLDER/key.pem, made self-signed when missing")
    parser.add_argument("--proxy", type=int, help="port of the proxy listener (0: any free port)")
    parser.add_argument("--files", default=".", help="folder served by GET (downloads, lab setup files)")
    parser.add_argument("--uploads", help="folder that keeps accepted uploads")
    parser.add_argument("--journal", help="request journal (JSON lines, appended)")
    parser.add_argument("--faults", help="fault script (JSON), read for every request")
    parser.add_argument("--qc-schema", metavar="PROGRAM",
                        help="the qc_schema program: makes WebConnect/scdb/LK_QCDAO.txt when missing")
    args = parser.parse_args()

    if not ipaddress.ip_address(args.host).is_loopback:
        parser.error("--host must be a loopback address")
    if args.http is None and args.https is None and args.proxy is None:
        parser.error("give at least one of --http, --https, --proxy")
    if args.make_cert:
        args.cert, args.key = make_certificate(args.make_cert)
    if args.https is not None and not (args.cert and args.key):
        parser.error("--https needs --cert and --key, or --make-cert")

    site = Site.load(args.site)
    webconnect.publish(site, args.files, args.qc_schema)
    context = Context(site, args.files, Journal(args.journal), Faults(args.faults), Batches(args.uploads))
    servers = {}
    for name, port in (("http", args.http), ("https", args.https)):
        if port is None:
            continue
        handler = type("Handler_" + name, (OnlineHandler,), {"listener": name, "context": context})
        server = (TlsServer if name == "https" else Server)((args.host, port), handler)
        if name == "https":
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(args.cert, args.key)
            server.tls = tls
        servers[name] = server
    if args.proxy is not None:
        handler = type("Handler_proxy", (ProxyHandler,), {"context": context})
        servers["proxy"] = Server((args.host, args.proxy), handler)

    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({name: server.server_address[1] for name, server in servers.items()}), flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
