#!/usr/bin/env python3
"""A File Browser-compatible HTTPS server for the test suites and the demo.

Answers like the current File Browser release (or, with --legacy, like the
mid-2023/2024 releases) over real TLS on loopback. Each feature module
(public_share.py, ...) adds its routes through register(router, state).
Tests steer it through a control API under /__control/ (see README.md).

Python standard library only: the test machines install nothing else.
"""

import argparse
import base64
import hashlib
import http.server
import importlib
import json
import os
import re
import socket
import socketserver
import ssl
import stat
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostlife  # noqa: E402

# Feature modules, imported in this order; a missing one is skipped so that a
# module can be added on a branch without touching this list elsewhere.
FEATURE_MODULES = ("public_share", "auth_api")

CSP = "default-src 'self'; style-src 'unsafe-inline';"
NO_CACHE = "no-cache, no-store, must-revalidate"
LOGGED_BODY_LIMIT = 64 * 1024
STREAM_CHUNK = 1024 * 1024

INDEX_HTML = (
    b"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    b"<title>File Browser</title></head><body><div id=\"app\"></div></body></html>\n"
)


def find_header(headers, name):
    """The value of the first header `name` (any case) in [(name, value)], or None."""
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return None


class Response:
    """One answer. The body is bytes, or a path streamed from disk in chunks
    (big archives never sit in memory)."""

    def __init__(self, status, headers=None, body=b"", file_path=None):
        self.status = status
        self.headers = list(headers or [])  # [(name, value)], order kept
        self.body = body
        self.file_path = file_path
        self.padding = 0  # blanks after the body, made while they are sent
        self.range = None  # (first, length) of the file that is sent

    def header(self, name):
        return find_header(self.headers, name)

    def set_header(self, name, value):
        self.headers = [(k, v) for k, v in self.headers if k.lower() != name.lower()]
        self.headers.append((name, value))

    def body_length(self):
        if self.range is not None:
            return self.range[1]
        if self.file_path is not None:
            return os.path.getsize(self.file_path)
        return len(self.body) + self.padding


def apply_range(request, response):
    """A file answer cut to the single range that the request asks for, as
    Go's http.ServeContent does: 206 with Content-Range, 416 for a range that
    starts past the end, and the whole file when If-Range names another
    Last-Modified (or an ETag, which File Browser never sends)."""
    asked = request.header("Range")
    if not asked or response.file_path is None or response.status != 200:
        return response
    condition = request.header("If-Range")
    if condition is not None and condition != response.header("Last-Modified"):
        return response
    size = os.path.getsize(response.file_path)
    wanted = asked.strip()
    if not wanted.startswith("bytes=") or "," in wanted:
        return response
    first_text, _, last_text = wanted[len("bytes="):].partition("-")
    try:
        if first_text == "":
            length = min(int(last_text), size)
            first = size - length
        else:
            first = int(first_text)
            last = int(last_text) if last_text else size - 1
            length = min(last, size - 1) - first + 1
    except ValueError:
        return response
    if first >= size or length <= 0:
        refused = Response(416, api_headers(), b"416 Requested Range Not Satisfiable\n")
        refused.set_header("Content-Range", "bytes */%d" % size)
        return refused
    response.status = 206
    response.range = (first, length)
    response.set_header("Content-Range", "bytes %d-%d/%d" % (first, first + length - 1, size))
    return response


def api_headers():
    """Headers File Browser puts on every API answer before its handler runs."""
    return [("Cache-Control", NO_CACHE), ("Content-Security-Policy", CSP)]


def error_response(status, detail=None):
    """Go's http.Error as File Browser calls it: "<code> <reason>\\n"."""
    reason = http.HTTPStatus(status).phrase
    text = f"{status} {reason}" + (f" ({detail})" if detail else "") + "\n"
    headers = api_headers() + [
        ("Content-Type", "text/plain; charset=utf-8"),
        ("X-Content-Type-Options", "nosniff"),
    ]
    return Response(status, headers, text.encode())


def file_info(full, path, time_text, type_of):
    """File Browser's FileInfo of `full`, named `path`: a link counts as what
    it points to (as itself when that is gone). `time_text(ns)` writes the
    modification time, `type_of(name, size)` the type of a file."""
    link = os.lstat(full)
    try:
        target = os.stat(full)
    except OSError:
        target = link
    is_dir = stat.S_ISDIR(target.st_mode)
    name = os.path.basename(full.rstrip(os.sep)) or "/"
    return {
        "path": path,
        "name": name,
        "size": target.st_size,
        "extension": "" if is_dir else os.path.splitext(name)[1],
        "modified": time_text(target.st_mtime_ns),
        "mode": stat.S_IMODE(target.st_mode) | ((1 << 31) if is_dir else 0),
        "isDir": is_dir,
        "isSymlink": stat.S_ISLNK(link.st_mode),
        "type": "" if is_dir else type_of(name, target.st_size),
    }


def json_response(value, status=200):
    body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()
    headers = api_headers() + [("Content-Type", "application/json; charset=utf-8")]
    return Response(status, headers, body)


class Request:
    def __init__(self, method, raw_path, query, headers, body):
        self.method = method
        self.raw_path = raw_path  # as sent, still percent-encoded
        self.path = urllib.parse.unquote(raw_path, errors="surrogateescape")
        self.query = query  # raw query text without "?"
        self.params = urllib.parse.parse_qs(query, keep_blank_values=True)
        self.headers = headers  # [(name, value)] in order, original case
        self.body = body

    def header(self, name):
        return find_header(self.headers, name)

    def param(self, name):
        values = self.params.get(name)
        return values[0] if values else None


class Router:
    """gorilla/mux as File Browser uses it: plain string prefixes, exact
    methods, 405 with an empty body when only the method does not match, and
    the single-page index for any other GET."""

    def __init__(self):
        self._routes = []  # (prefix, methods or None, handler)

    def add(self, prefix, methods, handler):
        """handler(request, state) -> Response. methods: iterable of method
        names, or None for any method."""
        self._routes.append((prefix, None if methods is None else set(methods), handler))

    def dispatch(self, request, state):
        path_matched = False
        for prefix, methods, handler in self._routes:
            if not request.path.startswith(prefix):
                continue
            path_matched = True
            if methods is None or request.method in methods:
                return handler(request, state)
        if path_matched:
            return Response(405)
        if request.method == "GET":
            return Response(200, [("Content-Type", "text/html; charset=utf-8")], INDEX_HTML)
        return Response(404, [("Content-Type", "text/plain; charset=utf-8")], b"404 page not found\n")


class Override:
    FIELDS = ("status", "content_type", "body", "delay", "close_after", "drop",
              "trickle_interval", "trickle_chunk", "times", "method", "path_prefix",
              "headers", "pad_to", "chunked", "ignore_if_range")

    def __init__(self, fields):
        unknown = set(fields) - set(self.FIELDS) - {"body_b64"}
        if unknown:
            raise ValueError(f"unknown override fields: {sorted(unknown)}")
        self.method = fields.get("method")
        self.path_prefix = fields.get("path_prefix", "/")
        self.status = fields.get("status")
        self.content_type = fields.get("content_type")
        if "body_b64" in fields:
            self.body = base64.b64decode(fields["body_b64"])
        elif "body" in fields:
            self.body = fields["body"].encode()
        else:
            self.body = None
        self.delay = float(fields.get("delay", 0))
        self.close_after = fields.get("close_after")
        self.drop = bool(fields.get("drop", False))
        self.trickle_interval = fields.get("trickle_interval")
        self.trickle_chunk = int(fields.get("trickle_chunk", 1))
        self.times = fields.get("times", 1)  # None: until cleared
        # Extra header fields [[name, value], ...], each replacing any of its name.
        self.headers = [(str(name), str(value)) for name, value in fields.get("headers", [])]
        # The body padded with blanks to this many bytes; the blanks are made
        # while they are sent, so a body of any size costs no memory.
        self.pad_to = fields.get("pad_to")
        # Transfer-Encoding: chunked instead of a Content-Length.
        self.chunked = bool(fields.get("chunked", False))
        # A server that answers Range whatever If-Range says.
        self.ignore_if_range = bool(fields.get("ignore_if_range", False))

    def matches(self, request):
        if self.method is not None and self.method != request.method:
            return False
        return request.path.startswith(self.path_prefix)

    def apply(self, response):
        if self.status is not None or self.body is not None:
            status = self.status if self.status is not None else 200
            if self.body is None:
                response = error_response(status)
            else:
                response = Response(status, api_headers(), self.body)
                response.set_header("Content-Type", "application/octet-stream")
        if self.content_type is not None:
            response.set_header("Content-Type", self.content_type)
        for name, value in self.headers:
            response.set_header(name, value)
        if self.pad_to is not None and response.file_path is None:
            response.padding = max(0, int(self.pad_to) - len(response.body))
        return response


class State:
    """Everything the feature modules share: the served folder, the share
    code, the release to imitate, and the tests' overrides and request log."""

    def __init__(self, root, share_code, legacy):
        self.root = os.path.realpath(root)
        self.share_code = share_code
        self.legacy = legacy
        self.lock = threading.Lock()
        self.overrides = []
        self.log = []
        self.extra = {}  # free room for feature modules

    def take_override(self, request):
        with self.lock:
            for override in self.overrides:
                if override.matches(request):
                    if override.times is not None:
                        override.times -= 1
                        if override.times <= 0:
                            self.overrides.remove(override)
                    return override
        return None

    def record(self, request, connection):
        entry = {
            "connection": connection,  # the client's port: one per connection
            "method": request.method,
            "path": request.raw_path,
            "query": request.query,
            "headers": [[k, v] for k, v in request.headers],
            "body_length": len(request.body),
            "body_sha256": hashlib.sha256(request.body).hexdigest(),
        }
        if len(request.body) <= LOGGED_BODY_LIMIT:
            entry["body_b64"] = base64.b64encode(request.body).decode()
        with self.lock:
            self.log.append(entry)


def control(request, state):
    """/__control/...: not File Browser; plain JSON for the test harness."""
    path = request.path
    if path == "/__control/overrides" and request.method == "POST":
        sent = json.loads(request.body or b"{}")
        overrides = sent if isinstance(sent, list) else [sent]
        try:
            parsed = [Override(fields) for fields in overrides]
        except (ValueError, TypeError) as error:
            return Response(400, [("Content-Type", "text/plain")], str(error).encode())
        with state.lock:
            state.overrides.extend(parsed)
        return Response(204)
    if path == "/__control/overrides" and request.method == "DELETE":
        with state.lock:
            state.overrides.clear()
        return Response(204)
    if path == "/__control/log" and request.method == "GET":
        with state.lock:
            body = json.dumps(state.log).encode()
        return Response(200, [("Content-Type", "application/json")], body)
    if path == "/__control/log" and request.method == "DELETE":
        with state.lock:
            state.log.clear()
        return Response(204)
    # Feature modules add their own control requests (state.extra["control"]).
    module_control = state.extra.get("control", {}).get(path)
    if module_control is not None:
        return module_control(request, state)
    return Response(404, [("Content-Type", "text/plain")], b"unknown control request\n")


def unclean(path):
    return "//" in path or "/./" in path or "/../" in path or path.endswith(("/.", "/.."))


def clean_path(path):
    parts = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if parts:
                parts.pop()
            continue
        parts.append(part)
    cleaned = "/" + "/".join(parts)
    if path.endswith("/") and cleaned != "/":
        cleaned += "/"
    return cleaned


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; with Nagle's algorithm the
    # body would wait for the client's delayed ACK (40 ms per answer).
    disable_nagle_algorithm = True
    server_version = "FileBrowserTest"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - keep stderr quiet
        pass

    def version_string(self):
        return ""  # File Browser (Go) sends no Server header

    def send_header(self, keyword, value):
        # Go sends Date but no Server header.
        if keyword.lower() == "server":
            return
        super().send_header(keyword, value)

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        state = self.server.state
        raw_path, _, query = self.path.partition("?")
        request = Request(self.command, raw_path, query, list(self.headers.items()),
                          self._read_body())
        if raw_path.startswith("/__control/"):
            self._send(control(request, state), None)
            return
        state.record(request, self.client_address[1])
        override = state.take_override(request)
        if override is not None and override.ignore_if_range:
            request.headers = [(k, v) for k, v in request.headers if k.lower() != "if-range"]
        if override is not None and override.drop:
            self.close_connection = True
            self.connection.close()
            return
        if re.search(r"%(?![0-9A-Fa-f]{2})", raw_path):
            response = Response(400, [("Content-Type", "text/plain; charset=utf-8"),
                                      ("Connection", "close")], b"400 Bad Request")
            self.close_connection = True
        elif not state.legacy and unclean(request.path):
            location = clean_path(request.path) + ("?" + query if query else "")
            response = Response(301, [("Location", location)])
        else:
            try:
                response = self.server.router.dispatch(request, state)
            except Exception as error:  # a server fault shows as Go's 500
                print(f"fileserver: handler failed: {error!r}", file=sys.stderr)
                response = error_response(500)
        if override is not None:
            response = override.apply(response)
        self._send(response, override)

    def _send(self, response, override):
        if override is not None and override.delay > 0:
            time.sleep(override.delay)
        self.send_response_only(response.status)
        self.send_header("Date", self.date_time_string())
        for name, value in response.headers:
            if name.lower() != "content-length":
                self.send_header(name, value)
        # 204 and 304 answers have no body in HTTP (Go sends neither a body nor
        # a Content-Length); bytes after them would corrupt the next answer.
        bodiless = response.status in (204, 304)
        length = 0 if bodiless else response.body_length()
        chunked = not bodiless and override is not None and override.chunked
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not bodiless:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.command == "HEAD" or bodiless:
            return
        limit = length
        if override is not None and override.close_after is not None:
            limit = min(length, int(override.close_after))
        interval = override.trickle_interval if override is not None else None
        chunk = override.trickle_chunk if interval else STREAM_CHUNK
        sent = 0
        for piece in self._body_pieces(response, chunk):
            piece = piece[: limit - sent]
            if piece:
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                sent += len(piece)
                if interval:
                    self.wfile.flush()
                    time.sleep(float(interval))
            if sent >= limit:
                break
        if chunked and limit == length:
            self.wfile.write(b"0\r\n\r\n")
        if limit < length:
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @staticmethod
    def _body_pieces(response, chunk):
        if response.file_path is None:
            # The body, then its padding, in pieces of `chunk` bytes.
            head = response.body
            left = response.padding
            blanks = b" " * min(chunk, left)
            while head or left:
                piece, head = head[:chunk], head[chunk:]
                take = min(chunk - len(piece), left)
                if take > 0:
                    piece += blanks[:take]
                    left -= take
                yield piece
            return
        with open(response.file_path, "rb") as file:
            first, left = response.range or (0, None)
            file.seek(first)
            while left is None or left > 0:
                piece = file.read(chunk if left is None else min(chunk, left))
                if not piece:
                    return
                if left is not None:
                    left -= len(piece)
                yield piece

    def do_GET(self):
        self._dispatch()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, context, router, state):
        self.context = context
        self.router = router
        self.state = state
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that
        # refuses our certificate never stalls the accept loop.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        except (ssl.SSLError, ConnectionError, BrokenPipeError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # aborted connections are part of the tests


def build_router(state):
    # Feature modules "import fileserver"; when this file runs as the program
    # that must be this very module, not a second copy of it.
    sys.modules.setdefault("fileserver", sys.modules[__name__])
    router = Router()
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    for name in FEATURE_MODULES:
        try:
            module = importlib.import_module(name)
        except ModuleNotFoundError as error:
            if error.name == name:
                continue
            raise
        module.register(router, state)
    return router


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder served as the share / user scope")
    parser.add_argument("--share-code", required=True, help="hash of the public share of --root")
    parser.add_argument("--cert", required=True, help="PEM certificate (chain) of the server")
    parser.add_argument("--key", required=True, help="PEM private key of the server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--legacy", action="store_true",
                        help="answer like the releases of mid-2023 to 2024 (v2.30.0)")
    args = parser.parse_args()

    state = State(args.root, args.share_code, args.legacy)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, args.port), context, build_router(state), state)

    hostlife.end_with_harness()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
