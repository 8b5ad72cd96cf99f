#!/usr/bin/env python3
"""An HTTP proxy on loopback for the test suites.

Tunnels CONNECT requests and forwards plain-HTTP requests in absolute form
(GET http://host:port/path), so a suite can prove that the program's traffic
went through a proxy, or that it did not. Every request it is asked to
proxy is logged; the log is read and cleared over the proxy's own port with
origin-form requests, which are never proxied:

    GET  /_proxy/log     200, a JSON array of {"method", "target", "status"}
    POST /_proxy/clear   204, the log emptied

target is "host:port" for CONNECT and the absolute URL for plain HTTP; status
is what the client was answered: 200 for an open tunnel, the origin's status
for plain HTTP, or the proxy's own 403, 407 or 502.

    connectproxy.py [--port 0] [--host 127.0.0.1] [--refuse] [--require-auth USER:PASS]

--refuse answers every request to be proxied with 403; --require-auth answers
407 with a Basic challenge unless Proxy-Authorization carries USER:PASS.
Prints "PORT <n>" once listening and runs until killed or until its stdin
pipe closes, like fileserver/fileserver.py.

Python standard library only: the test machines install nothing else.
"""

import argparse
import base64
import json
import os
import socket
import socketserver
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostlife  # noqa: E402

HEAD_LIMIT = 64 * 1024
# Large enough that a transfer of hundreds of MiB costs few system calls,
# small enough that a connection never holds much of it.
RELAY_CHUNK = 256 * 1024
CONNECT_TIMEOUT = 10
# A refused client may still be sending a body; reading it for a moment
# before closing keeps the kernel from answering it with a reset that could
# destroy our answer before the client has read it.
LINGER_SECONDS = 2
# Hop-by-hop fields of the client's request that are meant for us, not the
# origin (Connection is replaced by our own "close").
PROXY_ONLY_FIELDS = {b"connection", b"keep-alive", b"proxy-connection", b"proxy-authorization"}


class BadRequest(Exception):
    pass


class Head:
    """A request or status line with its header fields, as bytes."""

    def __init__(self, start_line, fields):
        self.start_line = start_line
        self.fields = fields  # [(name, value)], original case and order

    def field(self, name):
        for key, value in self.fields:
            if key.lower() == name:
                return value
        return None

    def encode(self):
        lines = [self.start_line] + [key + b": " + value for key, value in self.fields]
        return b"\r\n".join(lines) + b"\r\n\r\n"


def read_head(sock, buffered=b""):
    """Reads up to the blank line that ends a head; returns (Head, the bytes
    read beyond it), or (None, b"") when the peer closed before sending any."""
    data = buffered
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            raise BadRequest("head too large")
        piece = sock.recv(65536)
        if not piece:
            if data.strip():
                raise BadRequest("connection closed inside the head")
            return None, b""
        data += piece
    raw, rest = data.split(b"\r\n\r\n", 1)
    lines = raw.split(b"\r\n")
    fields = []
    for line in lines[1:]:
        name, colon, value = line.partition(b":")
        if not colon or not name.strip():
            raise BadRequest("malformed header field")
        fields.append((name.strip(), value.strip()))
    return Head(lines[0], fields), rest


def answer(status, reason, fields=(), body=b""):
    head = Head(b"HTTP/1.1 %d %s" % (status, reason.encode()),
                list(fields) + [(b"Content-Length", b"%d" % len(body)),
                                (b"Connection", b"close")])
    return head.encode() + body


def split_host_port(authority, default_port=None):
    host, port = authority, None
    if authority.startswith("["):
        end = authority.find("]")
        if end < 0:
            raise BadRequest("bad address: " + authority)
        host, rest = authority[1:end], authority[end + 1:]
        if rest.startswith(":"):
            port = rest[1:]
    elif ":" in authority:
        host, port = authority.rsplit(":", 1)
    if port is None:
        port = default_port
    try:
        port = int(port)
    except (TypeError, ValueError):
        raise BadRequest("bad port: " + authority) from None
    if not host or not 0 < port < 65536:
        raise BadRequest("bad address: " + authority)
    return host, port


def close_quietly(sock):
    try:
        sock.close()
    except OSError:
        pass


def pump(source, target):
    """Copies source to target until source ends. A clean end is passed on as
    a half-close, so the other direction can still finish (a TLS peer may
    answer a close_notify); an error ends both directions."""
    try:
        while True:
            data = source.recv(RELAY_CHUNK)
            if not data:
                break
            target.sendall(data)
    except OSError:
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(client, origin, to_origin=b"", to_client=b""):
    """Relays both ways until both directions have ended."""
    try:
        if to_origin:
            origin.sendall(to_origin)
        if to_client:
            client.sendall(to_client)
    except OSError:
        return
    upstream = threading.Thread(target=pump, args=(client, origin), daemon=True)
    upstream.start()
    pump(origin, client)
    upstream.join()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            head, rest = read_head(client)
            if head is None:
                return
            parts = head.start_line.split(b" ")
            if len(parts) != 3 or not parts[2].startswith(b"HTTP/"):
                raise BadRequest("malformed request line")
            method, target = parts[0], parts[1].decode("latin-1")
            if method == b"CONNECT":
                self.tunnel(client, head, target, rest)
            elif target.startswith("/"):
                self.control(client, head, method, target, rest)
            else:
                self.forward(client, head, method, target, rest)
        except BadRequest as error:
            self.finish_with(client, answer(400, "Bad Request", body=str(error).encode() + b"\n"))
        except OSError:
            pass
        finally:
            close_quietly(client)

    def finish_with(self, client, data):
        try:
            client.sendall(data)
            client.shutdown(socket.SHUT_WR)
            client.settimeout(LINGER_SECONDS)
            while client.recv(RELAY_CHUNK):
                pass
        except OSError:
            pass

    def refusal(self, head):
        """The proxy's own answer when it will not proxy this request, else None."""
        options = self.server.options
        if options.refuse:
            return 403, answer(403, "Forbidden", body=b"403 Forbidden\n")
        if options.require_auth is not None:
            given = head.field(b"proxy-authorization") or b""
            scheme, _, credentials = given.strip().partition(b" ")
            try:
                decoded = base64.b64decode(credentials.strip(), validate=True)
            except ValueError:
                decoded = None
            if scheme.lower() != b"basic" or decoded != options.require_auth.encode():
                return 407, answer(407, "Proxy Authentication Required",
                                   [(b"Proxy-Authenticate", b'Basic realm="test"')],
                                   b"407 Proxy Authentication Required\n")
        return None

    def tunnel(self, client, head, target, rest):
        refused = self.refusal(head)
        if refused is not None:
            self.server.log(b"CONNECT", target, refused[0])
            self.finish_with(client, refused[1])
            return
        host, port = split_host_port(target)
        try:
            origin = socket.create_connection((host, port), timeout=CONNECT_TIMEOUT)
        except OSError as error:
            self.server.log(b"CONNECT", target, 502)
            self.finish_with(client, answer(502, "Bad Gateway", body=str(error).encode() + b"\n"))
            return
        try:
            origin.settimeout(None)
            origin.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.server.log(b"CONNECT", target, 200)
            # Bytes the client sent right behind its head (an eager TLS
            # ClientHello) belong to the tunnel.
            relay(client, origin, to_origin=rest,
                  to_client=b"HTTP/1.1 200 Connection established\r\n\r\n")
        finally:
            close_quietly(origin)

    def forward(self, client, head, method, target, rest):
        url = urllib.parse.urlsplit(target)
        if url.scheme.lower() != "http" or not url.netloc:
            raise BadRequest("not an absolute http URL: " + target)
        refused = self.refusal(head)
        if refused is not None:
            self.server.log(method, target, refused[0])
            self.finish_with(client, refused[1])
            return
        host, port = split_host_port(url.netloc.rpartition("@")[2], 80)
        path = (url.path or "/") + ("?" + url.query if url.query else "")

        # The origin closes after its answer, and so do we: one request per
        # connection keeps the relay a plain byte copy.
        dropped = {name.strip().lower() for name in (head.field(b"connection") or b"").split(b",")}
        fields = [(key, value) for key, value in head.fields
                  if key.lower() not in PROXY_ONLY_FIELDS and key.lower() not in dropped]
        if not any(key.lower() == b"host" for key, _ in fields):
            fields.insert(0, (b"Host", url.netloc.rpartition("@")[2].encode("latin-1")))
        fields.append((b"Connection", b"close"))
        request = Head(b" ".join([method, path.encode("latin-1"), head.start_line.split(b" ")[2]]),
                       fields)

        try:
            origin = socket.create_connection((host, port), timeout=CONNECT_TIMEOUT)
        except OSError as error:
            self.server.log(method, target, 502)
            self.finish_with(client, answer(502, "Bad Gateway", body=str(error).encode() + b"\n"))
            return
        try:
            origin.settimeout(None)
            origin.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            origin.sendall(request.encode() + rest)
            # The request body, however large, goes on while the answer comes.
            upstream = threading.Thread(target=pump, args=(client, origin), daemon=True)
            upstream.start()
            try:
                self.relay_answer(client, origin, method, target)
            finally:
                upstream.join()
        finally:
            close_quietly(origin)

    def relay_answer(self, client, origin, method, target):
        buffered = b""
        while True:
            try:
                response, buffered = read_head(origin, buffered)
            except (BadRequest, OSError):
                response = None
            if response is None:
                self.server.log(method, target, 502)
                client.sendall(answer(502, "Bad Gateway", body=b"no answer from the origin\n"))
                client.shutdown(socket.SHUT_RDWR)
                return
            parts = response.start_line.split(b" ", 2)
            status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 502
            if 100 <= status < 200 and status != 101:
                client.sendall(response.encode())  # 100 Continue: the real answer follows
                continue
            break
        # The client must not expect to reuse this connection.
        response.fields = [(key, value) for key, value in response.fields
                           if key.lower() not in (b"connection", b"keep-alive")]
        response.fields.append((b"Connection", b"close"))
        self.server.log(method, target, status)
        client.sendall(response.encode() + buffered)
        pump(origin, client)

    def control(self, client, head, method, target, rest):
        # Read any body so that closing after the answer cannot reset it.
        try:
            length = int(head.field(b"content-length") or b"0")
        except ValueError:
            raise BadRequest("bad Content-Length") from None
        while len(rest) < length:
            piece = client.recv(65536)
            if not piece:
                break
            rest += piece
        path = target.split("?", 1)[0]
        if path == "/_proxy/log" and method == b"GET":
            body = json.dumps(self.server.records()).encode()
            data = answer(200, "OK", [(b"Content-Type", b"application/json")], body)
        elif path == "/_proxy/clear" and method == b"POST":
            self.server.clear()
            data = answer(204, "No Content")
        else:
            data = answer(404, "Not Found", body=b"404 Not Found\n")
        self.finish_with(client, data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, options):
        self.options = options
        self._lock = threading.Lock()
        self._records = []
        super().__init__(address, Handler)

    def log(self, method, target, status):
        # Logged before the client gets its answer: a test that has its
        # answer finds the record.
        with self._lock:
            self._records.append({"method": method.decode("latin-1"), "target": target,
                                  "status": status})

    def records(self):
        with self._lock:
            return list(self._records)

    def clear(self):
        with self._lock:
            self._records.clear()

    def handle_error(self, request, client_address):
        pass  # the tests abort connections on purpose


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--refuse", action="store_true",
                        help="answer every request to be proxied with 403 Forbidden")
    parser.add_argument("--require-auth", metavar="USER:PASS",
                        help="answer 407 unless Proxy-Authorization carries these (Basic)")
    args = parser.parse_args()
    if args.require_auth is not None and ":" not in args.require_auth:
        parser.error("--require-auth takes USER:PASS")

    server = Server((args.host, args.port), args)

    hostlife.end_with_harness()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
