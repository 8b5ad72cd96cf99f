"""File Browser's authenticated interface, as far as the file-server client uses it:

POST /api/login                log-in (any method): 200 text/plain bare token, 403 otherwise
ANY  /api/renew                a fresh token for a valid one
GET  /api/raw/<path>           a file's bytes, a folder as an archive (algo=zip by default)
     /api/tus/<path>           tus: POST creates, HEAD/GET ask the offset, PATCH appends, DELETE cancels
GET/DELETE /api/resources/<path>  file information (existence test) and deletion

The token is accepted only from X-Auth (and the auth cookie on GET; with --legacy
also from ?auth=). "Authorization: Bearer" is never read. With --legacy (the
2.25-2.38 releases) tus needs no Upload-Length, keeps an existing file without
override (no 409), answers HEAD for any file and DELETE as the resource delete.

Control (not logged): POST /__control/auth with any of
  {"users": [{"username", "password", "perm": {...}}],   replaces all users
   "upload_expiry": seconds,       abandoned tus uploads are deleted after this (180)
   "token_lifetime": seconds,      lifetime of new tokens (7200)
   "creation_barrier": {"count": n, "timeout": s} or null,
   "patch_gate": "closed" or "open",
   "raw_without_content_type": true or false,
   "login_token_suffix": text}      appended to the token of every log-in answer
The creation barrier holds each tus creation until n of them wait together (or
until the timeout), so a test can tell uploads that run at the same time.
While the patch gate is closed, every tus PATCH waits, its body read and
nothing written yet, until the gate opens (open by default), so that a test
can change a file at a known point of its upload.
GET /__control/auth answers {"uploads": {<scope path>: {"length", "offset"}},
"held_patches": n}.
The default user is admin / admin with every permission.
"""

import base64
import datetime
import email.utils
import hashlib
import hmac
import io
import json
import mimetypes
import os
import re
import shutil
import tarfile
import threading
import time
import zipfile

import fileserver

PERMISSIONS = ("admin", "execute", "create", "rename", "modify", "delete", "share", "download")
LOGIN_BODY_LIMIT = 1024 * 1024
TEXT_CONTENT_LIMIT = 10 * 1024 * 1024
RENEW_WINDOW = 3600
TUS_CONTENT_TYPE = "application/offset+octet-stream"
OFFSET_PATTERN = re.compile(r"[+-]?[0-9]+")


class User:
    def __init__(self, user_id, name, password, perm):
        self.id = user_id
        self.name = name
        self.password = password
        self.perm = {key: bool(perm.get(key, True)) for key in PERMISSIONS}


class Upload:
    def __init__(self, length):
        self.length = length
        self.last_used = time.monotonic()


class AuthState:
    def __init__(self):
        self.lock = threading.Lock()
        self.secret = os.urandom(32)
        self.users = [User(1, "admin", "admin", {})]
        self.token_lifetime = 7200
        self.upload_expiry = 180.0
        self.uploads = {}  # absolute server path -> Upload
        self.barrier = None
        self.patch_gate = threading.Event()
        self.patch_gate.set()
        self.held_patches = 0
        self.raw_without_content_type = False
        self.login_token_suffix = ""

    def user_by_name(self, name):
        with self.lock:
            return next((u for u in self.users if u.name == name), None)

    def user_by_id(self, user_id):
        with self.lock:
            return next((u for u in self.users if u.id == user_id), None)

    def upload(self, path):
        """The upload in progress at path (its TTL refreshed), or None."""
        with self.lock:
            entry = self.uploads.get(path)
            if entry is not None:
                entry.last_used = time.monotonic()
            return entry

    def sweep(self):
        """Deletes abandoned uploads and their partial files, like the
        server's upload cache on expiry."""
        now = time.monotonic()
        with self.lock:
            expired = [p for p, u in self.uploads.items() if now - u.last_used > self.upload_expiry]
            for path in expired:
                del self.uploads[path]
        for path in expired:
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
            except OSError:
                pass


def register(router, state):
    auth = AuthState()
    state.extra["auth"] = auth
    state.extra.setdefault("control", {})["/__control/auth"] = _control
    router.add("/api/login", None, _login)
    router.add("/api/renew", None, _authenticated(_renew))
    router.add("/api/raw", ["GET"], _authenticated(_raw))
    router.add("/api/tus", ["POST", "HEAD", "GET", "PATCH", "DELETE"], _authenticated(_tus))
    router.add("/api/resources", ["GET", "DELETE"], _authenticated(_resources))

    def sweeper():
        while True:
            time.sleep(0.05)
            auth.sweep()

    threading.Thread(target=sweeper, daemon=True).start()


# ---------------------------------------------------------------- control


def _control(request, state):
    auth = state.extra["auth"]
    if request.method == "GET":
        with auth.lock:
            uploads = dict(auth.uploads)
        body = {}
        for path, upload in uploads.items():
            scope_path = "/" + os.path.relpath(path, state.root).replace(os.sep, "/")
            try:
                offset = os.path.getsize(path)
            except OSError:
                offset = None
            body[scope_path] = {"length": upload.length, "offset": offset}
        with auth.lock:
            held = auth.held_patches
        return fileserver.Response(200, [("Content-Type", "application/json")],
                                   json.dumps({"uploads": body, "held_patches": held}).encode())
    if request.method != "POST":
        return fileserver.Response(405)
    settings = json.loads(request.body or b"{}")
    with auth.lock:
        if "users" in settings:
            auth.users = [User(i + 1, u["username"], u["password"], u.get("perm", {}))
                          for i, u in enumerate(settings["users"])]
        if "upload_expiry" in settings:
            auth.upload_expiry = float(settings["upload_expiry"])
        if "token_lifetime" in settings:
            auth.token_lifetime = int(settings["token_lifetime"])
        if "raw_without_content_type" in settings:
            auth.raw_without_content_type = bool(settings["raw_without_content_type"])
        if "login_token_suffix" in settings:
            auth.login_token_suffix = str(settings["login_token_suffix"])
        if "patch_gate" in settings:
            if settings["patch_gate"] == "closed":
                auth.patch_gate.clear()
            else:
                auth.patch_gate.set()
        if "creation_barrier" in settings:
            barrier = settings["creation_barrier"]
            auth.barrier = (None if not barrier else
                            threading.Barrier(int(barrier["count"]), timeout=float(barrier["timeout"])))
    return fileserver.Response(204)


# ---------------------------------------------------------------- tokens


def _b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


def _unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def _make_token(auth, user):
    now = int(time.time())
    header = {"alg": "HS256", "typ": "JWT"}
    claims = {
        "user": {"id": user.id, "locale": "en", "viewMode": "mosaic", "singleClick": False,
                 "perm": user.perm, "commands": [], "lockPassword": False,
                 "hideDotfiles": False, "dateFormat": False, "username": user.name},
        "iss": "File Browser",
        "exp": now + auth.token_lifetime,
        "iat": now,
    }
    signing = (_b64(json.dumps(header, separators=(",", ":")).encode()) + b"."
               + _b64(json.dumps(claims, separators=(",", ":")).encode()))
    signature = _b64(hmac.new(auth.secret, signing, hashlib.sha256).digest())
    return (signing + b"." + signature).decode()


def _token_claims(auth, token):
    """The claims of a token signed by this server and not expired, or None."""
    parts = token.split(".")
    if len(parts) != 3:
        return None
    signing = (parts[0] + "." + parts[1]).encode()
    expected = _b64(hmac.new(auth.secret, signing, hashlib.sha256).digest()).decode()
    if not hmac.compare_digest(expected, parts[2]):
        return None
    try:
        claims = json.loads(_unb64(parts[1]))
    except ValueError:
        return None
    expiry = claims.get("exp")
    if not isinstance(expiry, int) or expiry <= time.time():
        return None
    return claims


def _request_token(request, state):
    candidates = [request.header("X-Auth")]
    if state.legacy:
        candidates.append(request.param("auth"))
    if request.method == "GET":
        for cookie in (request.header("Cookie") or "").split(";"):
            name, _, value = cookie.strip().partition("=")
            if name == "auth":
                candidates.append(value)
    for candidate in candidates:
        if candidate and candidate.count(".") == 2:
            return candidate
    return None


def _authenticated(handler):
    def wrapper(request, state):
        auth = state.extra["auth"]
        token = _request_token(request, state)
        claims = _token_claims(auth, token) if token else None
        if claims is None:
            return fileserver.error_response(401)
        user = auth.user_by_id(claims.get("user", {}).get("id"))
        if user is None:
            return fileserver.error_response(500)
        response = handler(request, state, user)
        if claims["exp"] - time.time() < RENEW_WINDOW:
            response.headers.append(("X-Renew-Token", "true"))
        return response

    return wrapper


def _login(request, state):
    auth = state.extra["auth"]
    if not state.legacy and len(request.body) > LOGIN_BODY_LIMIT:
        return fileserver.error_response(403)
    try:
        fields = json.loads(request.body)
    except ValueError:
        return fileserver.error_response(403)
    if not isinstance(fields, dict):
        return fileserver.error_response(403)
    lowered = {str(key).lower(): value for key, value in fields.items()}
    name, password = lowered.get("username"), lowered.get("password")
    user = auth.user_by_name(name) if isinstance(name, str) else None
    if user is None or not isinstance(password, str) or not hmac.compare_digest(
            user.password.encode(), password.encode()):
        return fileserver.error_response(403)
    token = _make_token(auth, user) + auth.login_token_suffix
    return fileserver.Response(200, fileserver.api_headers() + [("Content-Type", "text/plain")],
                               token.encode())


def _renew(request, state, user):
    response = fileserver.Response(
        200, fileserver.api_headers() + [("Content-Type", "text/plain"), ("X-Renew-Token", "false")],
        _make_token(state.extra["auth"], user).encode())
    return response


# ---------------------------------------------------------------- paths


def _scope_path(request, prefix):
    """The decoded path below the route prefix, or None when nothing is left
    (current releases redirect that to the prefix with a slash)."""
    return request.path[len(prefix):]


def _resolve(state, rel):
    """(absolute path, scope path) inside the user's scope, or None when the
    path would leave it."""
    parts = []
    for part in rel.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                return None
            parts.pop()
        else:
            parts.append(part)
    full = os.path.join(state.root, *parts) if parts else state.root
    return full, "/" + "/".join(parts)


def _prefix_redirect(prefix, request):
    location = prefix + "/" + ("?" + request.query if request.query else "")
    return fileserver.Response(301, fileserver.api_headers() + [("Location", location)])


def _plain(status, headers=()):
    """A success answer without body, as Go's http.Error leaves it for 204."""
    return fileserver.Response(status, fileserver.api_headers() + [
        ("Content-Type", "text/plain; charset=utf-8"),
        ("X-Content-Type-Options", "nosniff")] + list(headers))


def _bad_request(state, detail):
    return fileserver.error_response(400, None if state.legacy else detail)


# ---------------------------------------------------------------- raw


def _disposition(name):
    quoted = "".join(c if c.isascii() and (c.isalnum() or c in "-._~$&+=:@") else
                     "".join(f"%{b:02X}" for b in c.encode("utf-8", "surrogateescape"))
                     for c in name)
    return f"attachment; filename*=utf-8''{quoted}"


def _sniff(path):
    with open(path, "rb") as file:
        head = file.read(512)
    if head.startswith(b"PK\x03\x04"):
        return "application/zip"
    try:
        head.decode("utf-8")
        return "text/plain; charset=utf-8"
    except UnicodeDecodeError:
        return "application/octet-stream"


def _archive(folder, algo):
    """(bytes, extension, sniffed content type) of the folder's archive, or
    None for an unknown algo."""
    entries = []
    for current, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(current, name)
            entries.append((path, os.path.relpath(path, folder).replace(os.sep, "/")))
    buffer = io.BytesIO()
    if algo in ("", "zip", "true"):
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            for path, name in entries:
                archive.write(path, name + ("/" if os.path.isdir(path) else ""))
        data = buffer.getvalue()
        sniffed = "application/zip" if data.startswith(b"PK\x03\x04") else "application/octet-stream"
        return data, ".zip", sniffed
    modes = {"tar": ("w", ".tar"), "targz": ("w:gz", ".tar.gz"),
             "tarbz2": ("w:bz2", ".tar.bz2"), "tarxz": ("w:xz", ".tar.xz")}
    if algo not in modes:
        return None
    mode, extension = modes[algo]
    with tarfile.open(fileobj=buffer, mode=mode) as archive:
        for path, name in entries:
            archive.add(path, name, recursive=False)
    data = buffer.getvalue()
    sniffed = "application/x-gzip" if data.startswith(b"\x1f\x8b") else "application/octet-stream"
    return data, extension, sniffed


def _raw(request, state, user):
    response = _raw_answer(request, state, user)
    if state.extra["auth"].raw_without_content_type:
        response.headers = [(k, v) for k, v in response.headers if k.lower() != "content-type"]
    return response


def _raw_answer(request, state, user):
    rel = _scope_path(request, "/api/raw")
    if rel == "" and not state.legacy:
        return _prefix_redirect("/api/raw", request)
    if not user.perm["download"]:
        return fileserver.error_response(202)
    resolved = _resolve(state, rel)
    if resolved is None or not os.path.lexists(resolved[0]):
        return fileserver.error_response(404)
    full, scope = resolved
    if os.path.isdir(full):
        archive = _archive(full, request.param("algo") or "")
        if archive is None:
            return fileserver.error_response(500)
        data, extension, sniffed = archive
        name = os.path.basename(full.rstrip(os.sep)) or os.path.basename(state.root)
        headers = fileserver.api_headers() + [
            ("Content-Disposition", _disposition(name + extension)),
            ("Content-Type", sniffed)]
        return fileserver.Response(200, headers, data)
    name = os.path.basename(full)
    if state.legacy:
        content_type = mimetypes.guess_type(name)[0] or _sniff(full)
    else:
        content_type = "application/octet-stream"
    headers = [("Cache-Control", "private"),
               ("Content-Security-Policy", fileserver.CSP),
               ("Content-Security-Policy", "script-src 'none';"),
               ("Accept-Ranges", "bytes"),
               ("Content-Disposition", _disposition(name)),
               ("Content-Type", content_type),
               ("Last-Modified", email.utils.formatdate(os.stat(full).st_mtime, usegmt=True))]
    if not state.legacy:
        headers.append(("X-Content-Type-Options", "nosniff"))
    return fileserver.apply_range(request, fileserver.Response(200, headers, file_path=full))


# ---------------------------------------------------------------- tus


def _tus(request, state, user):
    rel = _scope_path(request, "/api/tus")
    if rel == "" and not state.legacy:
        return _prefix_redirect("/api/tus", request)
    resolved = _resolve(state, rel)
    if resolved is None:
        return fileserver.error_response(404)
    full, _ = resolved
    handler = {"POST": _tus_create, "HEAD": _tus_offset, "GET": _tus_offset,
               "PATCH": _tus_patch, "DELETE": _tus_delete}[request.method]
    if state.legacy:
        handler = {"POST": _legacy_tus_create, "HEAD": _legacy_tus_offset,
                   "GET": _legacy_tus_offset, "PATCH": _legacy_tus_patch,
                   "DELETE": _legacy_tus_delete}[request.method]
    return handler(request, state, user, full, rel)


def _wait_at_barrier(auth):
    barrier = auth.barrier
    if barrier is None:
        return
    try:
        barrier.wait()
    except threading.BrokenBarrierError:
        pass


def _open_for_upload(full, override):
    flags = os.O_CREAT | os.O_WRONLY | (os.O_TRUNC if override else 0)
    os.close(os.open(full, flags, 0o640))


def _tus_create(request, state, user, full, rel):
    auth = state.extra["auth"]
    _wait_at_barrier(auth)
    if not user.perm["create"]:
        return fileserver.error_response(403)
    if rel.endswith("/"):
        # File Browser makes the folder, then fails to open it as a file.
        os.makedirs(full, 0o750, exist_ok=True)
        return fileserver.error_response(500)
    override = request.param("override") == "true"
    if os.path.lexists(full):
        if os.path.isdir(full):
            return _bad_request(state, f"cannot upload to a directory {full}")
        if not override:
            return fileserver.error_response(409)
        if not user.perm["modify"]:
            return fileserver.error_response(403)
    else:
        os.makedirs(os.path.dirname(full), 0o750, exist_ok=True)
    # The file is made (or truncated) before Upload-Length is looked at.
    _open_for_upload(full, override)
    length_text = request.header("Upload-Length")
    if length_text is None or not OFFSET_PATTERN.fullmatch(length_text):
        return _bad_request(state, "invalid upload length: invalid upload length: "
                                   f"strconv.ParseInt: parsing \"{length_text or ''}\": invalid syntax")
    length = int(length_text)
    if length < 0:
        return _bad_request(state, "invalid upload length")
    with auth.lock:
        auth.uploads[full] = Upload(length)
    location = "/api/tus" + request.raw_path[len("/api/tus"):]
    response = fileserver.error_response(201)
    response.headers.append(("Location", location))
    return response


def _tus_offset(request, state, user, full, rel):
    auth = state.extra["auth"]
    if not user.perm["create"]:
        return fileserver.error_response(403)
    if not os.path.lexists(full):
        return _no_store(fileserver.error_response(404))
    upload = auth.upload(full)
    if upload is None:
        return _no_store(fileserver.error_response(404))
    response = fileserver.error_response(200)
    response.headers += [("Upload-Offset", str(os.path.getsize(full))),
                         ("Upload-Length", str(upload.length))]
    return _no_store(response)


def _no_store(response):
    response.set_header("Cache-Control", "no-store")
    return response


def _patch_checks(request, state, full):
    """(offset, error response or None) of the checks every release makes."""
    if request.header("Content-Type") != TUS_CONTENT_TYPE:
        return None, fileserver.error_response(415)
    offset_text = request.header("Upload-Offset")
    if offset_text is None or not OFFSET_PATTERN.fullmatch(offset_text):
        return None, _bad_request(state, "invalid upload offset")
    if not os.path.lexists(full):
        return None, fileserver.error_response(404)
    return int(offset_text), None


def _append(full, data):
    with open(full, "ab") as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())


def _pass_patch_gate(auth):
    with auth.lock:
        auth.held_patches += 1
    auth.patch_gate.wait()
    with auth.lock:
        auth.held_patches -= 1


def _tus_patch(request, state, user, full, rel):
    auth = state.extra["auth"]
    _pass_patch_gate(auth)
    if not user.perm["create"]:
        return fileserver.error_response(403)
    offset, error = _patch_checks(request, state, full)
    if error is not None:
        return error
    upload = auth.upload(full)
    if upload is None:
        return fileserver.error_response(404)
    if offset > upload.length:
        return _bad_request(state, "upload offset is greater than the upload length")
    if os.path.isdir(full):
        return _bad_request(state, "cannot upload to a directory")
    if os.path.getsize(full) != offset:
        return fileserver.error_response(409)
    remaining = upload.length - offset
    if len(request.body) > remaining:
        # The chunk is rolled back: the file stays at the offset.
        return fileserver.error_response(413)
    _append(full, request.body)
    new_offset = offset + len(request.body)
    with auth.lock:
        if new_offset >= upload.length:
            auth.uploads.pop(full, None)
        else:
            upload.last_used = time.monotonic()
    return _plain(204, [("Upload-Offset", str(new_offset))])


def _tus_delete(request, state, user, full, rel):
    auth = state.extra["auth"]
    resolved = _resolve(state, rel)
    if resolved[1] == "/" or not user.perm["delete"]:
        return fileserver.error_response(403)
    if not os.path.lexists(full):
        return fileserver.error_response(404)
    with auth.lock:
        if full not in auth.uploads:
            return fileserver.error_response(404)
        del auth.uploads[full]
    _remove(full)
    return _plain(204)


def _legacy_tus_create(request, state, user, full, rel):
    _wait_at_barrier(state.extra["auth"])
    if rel.endswith("/"):
        os.makedirs(full, 0o755, exist_ok=True)
        return fileserver.error_response(500)
    if not os.path.lexists(full):
        if not user.perm["create"]:
            return fileserver.error_response(403)
        os.makedirs(os.path.dirname(full), 0o755, exist_ok=True)
    elif os.path.isdir(full):
        return _bad_request(state, None)
    _open_for_upload(full, request.param("override") == "true")
    return fileserver.error_response(201)


def _legacy_tus_offset(request, state, user, full, rel):
    if not os.path.lexists(full):
        return fileserver.error_response(404)
    response = fileserver.error_response(200)
    response.headers += [("Upload-Offset", str(os.path.getsize(full))), ("Upload-Length", "-1")]
    return response


def _legacy_tus_patch(request, state, user, full, rel):
    _pass_patch_gate(state.extra["auth"])
    if not user.perm["modify"]:
        return fileserver.error_response(403)
    offset, error = _patch_checks(request, state, full)
    if error is not None:
        return error
    if os.path.isdir(full):
        return _bad_request(state, None)
    if os.path.getsize(full) != offset:
        return fileserver.error_response(409)
    _append(full, request.body)
    return _plain(204, [("Upload-Offset", str(offset + len(request.body)))])


def _legacy_tus_delete(request, state, user, full, rel):
    return _delete_resource(state, user, rel)


# ---------------------------------------------------------------- resources


def _remove(full):
    if os.path.isdir(full) and not os.path.islink(full):
        shutil.rmtree(full)
    else:
        os.remove(full)


def _delete_resource(state, user, rel):
    resolved = _resolve(state, rel)
    if resolved is None:
        return fileserver.error_response(404)
    full, scope = resolved
    if scope == "/" or not user.perm["delete"]:
        return fileserver.error_response(403)
    if not os.path.lexists(full):
        return fileserver.error_response(404)
    _remove(full)
    return _plain(204)


def _go_time(seconds_ns):
    moment = datetime.datetime.fromtimestamp(seconds_ns / 1e9).astimezone()
    return moment.isoformat()


def _info(full, scope_path):
    return fileserver.file_info(full, scope_path, _go_time, lambda name, size: "blob")


def _resources(request, state, user):
    rel = _scope_path(request, "/api/resources")
    if request.method == "DELETE":
        return _delete_resource(state, user, rel)
    if rel == "" and not state.legacy:
        return _prefix_redirect("/api/resources", request)
    resolved = _resolve(state, rel)
    if resolved is None or not os.path.lexists(resolved[0]):
        return fileserver.error_response(404)
    full, scope = resolved
    info = _info(full, "" if rel == "" else scope + ("/" if rel.endswith("/") and scope != "/" else ""))
    if info["isDir"]:
        items = [_info(os.path.join(full, name), scope.rstrip("/") + "/" + name)
                 for name in os.listdir(full)]
        body = {"items": items,
                "numDirs": sum(1 for i in items if i["isDir"]),
                "numFiles": sum(1 for i in items if not i["isDir"]),
                "sorting": {"by": "name", "asc": False}}
        body.update(info)
        return fileserver.json_response(body)
    if info["size"] <= TEXT_CONTENT_LIMIT and (state.legacy or user.perm["download"]):
        with open(full, "rb") as file:
            data = file.read()
        try:
            info["content"] = data.decode("utf-8")
            info["type"] = "text"
        except UnicodeDecodeError:
            pass
    return fileserver.json_response(info)
