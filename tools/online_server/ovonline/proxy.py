"""The proxy mode: an HTTP proxy that demands basic authentication (407 until the right
Proxy-Authorization is sent), forwards plain requests and tunnels CONNECT, to loopback targets only.
The journal records each request's method, target, whether credentials were missing, refused or
accepted, and the status; never the credentials."""

import base64
import http.client
import ipaddress
import select
import socket
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit

from . import pages

HOP_BY_HOP = {"connection", "keep-alive", "proxy-authorization", "proxy-authenticate", "proxy-connection",
              "te", "trailer", "transfer-encoding", "upgrade"}


def is_loopback(host):
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ovonline-proxy/1.0"
    context = None

    def log_message(self, format, *args):
        pass

    def auth_state(self):
        site = self.context.site
        header = self.headers.get("Proxy-Authorization")
        if not header:
            return "missing"
        scheme, _, value = header.partition(" ")
        if scheme.lower() != "basic":
            return "refused"
        try:
            user, _, password = base64.b64decode(value.strip()).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return "refused"
        if site.proxy_user is None or user != site.proxy_user or password != site.proxy_password:
            return "refused"
        return "accepted"

    def reply(self, entry, status, body=b"", headers=()):
        entry["status"] = status
        self.context.journal.write(entry)
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def admitted(self, entry, body_length):
        if body_length:
            self.rfile.read(body_length)  # keeps the connection in step
        entry["auth"] = self.auth_state()
        if entry["auth"] != "accepted":
            self.reply(entry, 407, pages.error_page(407, "Proxy Authentication Required"),
                       [("Proxy-Authenticate", 'Basic realm="ovonline proxy"'),
                        ("Content-Type", "text/html; charset=utf-8")])
            return False
        return True

    def forward(self):
        length = int(self.headers.get("Content-Length") or 0)
        target = urlsplit(self.path)
        entry = {"listener": "proxy", "method": self.command, "target": "%s://%s%s" % (
            target.scheme, target.netloc, target.path)}
        body = self.rfile.read(length) if length > 0 else b""
        if not self.admitted(entry, 0):
            return
        if target.scheme != "http" or not target.hostname or not is_loopback(target.hostname):
            return self.reply(entry, 403, pages.error_page(403, "Forbidden"))
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        try:
            upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=120)
            upstream.request(self.command, target.path + ("?" + target.query if target.query else ""),
                             body=body, headers=headers)
            response = upstream.getresponse()
            data = response.read()
            relayed = [(k, v) for k, v in response.getheaders()
                       if k.lower() not in HOP_BY_HOP and k.lower() != "content-length"]
            upstream.close()
        except OSError:
            return self.reply(entry, 502, pages.error_page(502, "Bad Gateway"))
        self.reply(entry, response.status, data, relayed)

    do_GET = forward
    do_POST = forward

    def do_CONNECT(self):
        entry = {"listener": "proxy", "method": "CONNECT", "target": self.path}
        if not self.admitted(entry, int(self.headers.get("Content-Length") or 0)):
            return
        host, _, port = self.path.rpartition(":")
        if not is_loopback(host) or not port.isdigit():
            return self.reply(entry, 403, pages.error_page(403, "Forbidden"))
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            return self.reply(entry, 502, pages.error_page(502, "Bad Gateway"))
        entry["status"] = 200
        self.context.journal.write(entry)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 120)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()
