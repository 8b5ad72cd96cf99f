"""Public share of the served folder, without log-in and without password:

GET /api/public/share/<code>[/sub]   listing (FileInfo JSON)
GET /api/public/dl/<code>/<path>     download of one file (or a folder as ZIP)

Both are GET-only like File Browser's routes, so HEAD gets 405 from the router.
"""

import datetime
import email.utils
import functools
import io
import mimetypes
import os
import re
import urllib.parse
import zipfile

import fileserver

TEXT_SIZE_LIMIT = 10 * 1024 * 1024


def register(router, state):
    router.add("/api/public/share", ["GET"], listing)
    router.add("/api/public/dl", ["GET"], download)


def _natural_compare(left, right):
    """Natural, case-insensitive order: digit runs compare by value."""
    split = re.compile(r"(\d+)")
    a = split.split(left.lower())
    b = split.split(right.lower())
    for x, y in zip(a, b):
        if x == y:
            continue
        if x.isdigit() and y.isdigit():
            if int(x) != int(y):
                return -1 if int(x) < int(y) else 1
            return -1 if len(x) < len(y) else 1
        return -1 if x < y else 1
    return (len(a) > len(b)) - (len(a) < len(b))


def _go_time(seconds_ns):
    """RFC 3339 with nanoseconds and the local offset, as Go marshals time."""
    moment = datetime.datetime.fromtimestamp(seconds_ns // 1_000_000_000).astimezone()
    text = moment.strftime("%Y-%m-%dT%H:%M:%S")
    nanos = seconds_ns % 1_000_000_000
    if nanos:
        text += ("." + f"{nanos:09d}").rstrip("0")
    offset = moment.utcoffset()
    if not offset:
        return text + "Z"
    minutes = int(offset.total_seconds()) // 60
    sign = "+" if minutes >= 0 else "-"
    minutes = abs(minutes)
    return text + f"{sign}{minutes // 60:02d}:{minutes % 60:02d}"


def _file_type(name, size):
    mime = mimetypes.guess_type(name)[0] or ""
    for prefix in ("video", "audio", "image"):
        if mime.startswith(prefix):
            return prefix
    if mime.endswith("pdf"):
        return "pdf"
    # The listing reads no file header, so everything else small counts as text.
    return "text" if size <= TEXT_SIZE_LIMIT else "blob"


def _info(full_path, share_path):
    return fileserver.file_info(full_path, share_path, _go_time, _file_type)


def _resolve(request, state, prefix):
    """(share code, cleaned subpath, absolute path) or an error Response."""
    rest = request.path[len(prefix):].lstrip("/")
    code, _, sub = rest.partition("/")
    if code != state.share_code:
        return fileserver.error_response(404)
    parts = [p for p in sub.split("/") if p not in ("", ".")]
    cleaned = []
    for part in parts:
        if part == "..":
            if cleaned:
                cleaned.pop()
        else:
            cleaned.append(part)
    subpath = "/" + "/".join(cleaned)
    full = os.path.join(state.root, *cleaned) if cleaned else state.root
    if not os.path.lexists(full):
        return fileserver.error_response(404)
    return code, subpath, full


def listing(request, state):
    resolved = _resolve(request, state, "/api/public/share")
    if isinstance(resolved, fileserver.Response):
        return resolved
    _, subpath, full = resolved
    info = _info(full, subpath)
    if not info["isDir"]:
        return fileserver.json_response(info)
    if not state.legacy:
        # Since v2.52 the top-level name is the shared folder's, even for a subfolder.
        info["name"] = os.path.basename(state.root)
    dirs, files = [], []
    for entry in os.listdir(full):
        item_path = (subpath.rstrip("/") + "/" + entry)
        try:
            item = _info(os.path.join(full, entry), item_path)
        except OSError:
            continue
        (dirs if item["isDir"] else files).append(item)
    order = functools.cmp_to_key(lambda a, b: _natural_compare(a["name"], b["name"]))
    items = sorted(dirs, key=order) + sorted(files, key=order)
    body = {
        "items": items,
        "numDirs": len(dirs),
        "numFiles": len(files),
        "sorting": {"by": "name", "asc": False},
    }
    body.update(info)
    return fileserver.json_response(body)


def _disposition(kind, name):
    return f"{kind}; filename*=utf-8''{urllib.parse.quote(name, safe='$&+=:@~')}"


def _sniff(path):
    with open(path, "rb") as file:
        head = file.read(512)
    try:
        head.decode("utf-8")
        return "text/plain; charset=utf-8"
    except UnicodeDecodeError:
        return "application/octet-stream"


def download(request, state):
    resolved = _resolve(request, state, "/api/public/dl")
    if isinstance(resolved, fileserver.Response):
        return resolved
    _, _, full = resolved
    name = os.path.basename(full.rstrip(os.sep))
    headers = [("Cache-Control", "private"),
               ("Content-Security-Policy", fileserver.CSP),
               ("Content-Security-Policy", "script-src 'none';")]
    if os.path.isdir(full):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            for folder, _, files in os.walk(full):
                for file_name in sorted(files):
                    path = os.path.join(folder, file_name)
                    archive.write(path, os.path.relpath(path, full))
        headers += [("Content-Disposition", _disposition("attachment", name + ".zip")),
                    ("Content-Type", "application/zip")]
        return fileserver.Response(200, headers, buffer.getvalue())
    inline = request.param("inline") == "true"
    by_extension = mimetypes.guess_type(name)[0]
    if inline:
        disposition = "inline" if state.legacy else _disposition("inline", name)
        content_type = by_extension or _sniff(full)
    else:
        disposition = _disposition("attachment", name)
        if state.legacy:
            content_type = by_extension or _sniff(full)
        else:
            content_type = "application/octet-stream"
    modified = os.stat(full).st_mtime
    headers += [
        ("Accept-Ranges", "bytes"),
        ("Content-Disposition", disposition),
        ("Content-Type", content_type),
        ("Last-Modified", email.utils.formatdate(modified, usegmt=True)),
    ]
    if not state.legacy:
        headers.append(("X-Content-Type-Options", "nosniff"))
    return fileserver.apply_range(request, fileserver.Response(200, headers, file_path=full))
