#!/usr/bin/env python3
"""An HTTP/2 front for the HTTPS test server, for the test suites.

The test server (fileserver/fileserver.py) speaks HTTP/1.1 only. This starts
Debian's nghttpx (package nghttp2-proxy) on loopback as a TLS-terminating
front before it: clients that offer h2 through ALPN get HTTP/2, the others
HTTP/1.1, and nghttpx passes each request on to the backend over its own TLS
connection. So the transport's HTTP/2 path meets the very server, overrides
and request log its HTTP/1.1 path meets.

    h2front.py --backend-port N [--backend-host 127.0.0.1]
               --cert PEM --key PEM (--cacert PEM | --insecure)
               [--nghttpx PATH] [--log FILE]

--cacert is the authority that the backend's certificate must chain to;
--insecure checks nothing on the backend side (the frontend always presents
--cert). Prints "PORT <n>" once the frontend accepts TLS connections that
settle on h2, or "ERROR <why>" when nghttpx never gets there, and runs until
killed or until its stdin pipe closes, like fileserver/fileserver.py.
nghttpx stops with it.

Python standard library only: the test machines install nothing else.
"""

import argparse
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostlife  # noqa: E402

# Another program may take the port between our probe and nghttpx's bind:
# nghttpx then ends at once and the next free port is tried.
START_ATTEMPTS = 5
START_SECONDS = 10


def find_nghttpx():
    # Debian puts it in /usr/sbin, which a test runner's PATH often lacks.
    return shutil.which("nghttpx") or shutil.which(
        "nghttpx", path=os.pathsep.join(["/usr/sbin", "/usr/local/sbin", "/sbin"]))


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def die_with_parent():
    """Has the kernel stop nghttpx when this script goes, however it goes: a
    harness that kills us with SIGKILL gives no chance to clean up, and an
    orphaned nghttpx would hold its port for the rest of the run."""
    if not sys.platform.startswith("linux"):
        return
    try:
        import ctypes

        libc = ctypes.CDLL(None, use_errno=True)
        pr_set_pdeathsig = 1
        # SIGKILL: nghttpx takes seconds over SIGTERM, and holds nothing that
        # a hard end could lose.
        libc.prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def accepts_h2(host, port, cacert):
    """True once the frontend completes a TLS handshake that settles on h2:
    a bare connect could reach another program that took the port."""
    context = ssl.create_default_context(cafile=cacert)
    if cacert is None:
        # --insecure: no authority to check the frontend's certificate with
        # either; ALPN still tells nghttpx from anything else.
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2", "http/1.1"])
    try:
        with socket.create_connection((host, port), timeout=2) as raw:
            with context.wrap_socket(raw, server_hostname=host) as tls:
                return tls.selected_alpn_protocol() == "h2"
    except (OSError, ssl.SSLError):
        return False


def start(program, args, log_path):
    """nghttpx on a free port, or None with the port it tried when it did not
    come up."""
    port = free_port("127.0.0.1")
    command = [
        program,
        # The package's own configuration (a plain-text frontend on port 3000,
        # logs to syslog) must not apply.
        "--conf=" + os.devnull,
        "--frontend=127.0.0.1,%d" % port,
        # nghttpx 1.52 checks a backend's certificate against the SNI name
        # and refuses the IP address entry of the test certificate for
        # 127.0.0.1: its other name, localhost, keeps the check on.
        "--backend=%s,%d;/;tls;sni=localhost" % (args.backend_host, args.backend_port),
        "--npn-list=h2,http/1.1",
        "--single-process",
        "--workers=1",
        # No OCSP fetch script, and the answers as the server made them:
        # neither Server nor Via nor Location rewritten, so that a test can
        # compare them with what the server says over HTTP/1.1.
        "--no-ocsp",
        "--no-server-rewrite",
        "--no-via",
        "--no-location-rewrite",
        "--no-add-x-forwarded-proto",
        "--errorlog-file=" + log_path,
    ]
    if args.insecure:
        command.append("--insecure")
    else:
        command.append("--cacert=" + args.cacert)
    command += [args.key, args.cert]
    # What nghttpx says before it opens its error log (a bad option, say)
    # goes to the same file, for the ERROR line.
    with open(log_path, "ab") as early_log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=early_log, preexec_fn=die_with_parent)
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return None, port
        if accepts_h2("127.0.0.1", port, args.cacert if not args.insecure else None) \
                and process.poll() is None:
            return process, port
        time.sleep(0.05)
    stop(process)
    return None, port


def stop(process, wait=True):
    # Killed outright, as die_with_parent() would. A signal handler passes
    # wait=False: it interrupted process.wait() in main(), which holds the
    # process, and once this script ends nobody needs it reaped by us.
    try:
        process.kill()
        if wait:
            process.wait(timeout=1)
    except (OSError, subprocess.TimeoutExpired):
        pass


def log_tail(path):
    try:
        with open(path, "rb") as file:
            lines = file.read().decode("utf-8", "replace").strip().splitlines()
    except OSError:
        return ""
    return " | ".join(lines[-3:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--backend-host", default="127.0.0.1")
    parser.add_argument("--backend-port", type=int, required=True)
    parser.add_argument("--cert", required=True, help="PEM certificate of the frontend")
    parser.add_argument("--key", required=True, help="PEM private key of the frontend")
    trust = parser.add_mutually_exclusive_group(required=True)
    trust.add_argument("--cacert", help="PEM authority the backend's certificate chains to")
    trust.add_argument("--insecure", action="store_true", help="do not verify the backend")
    parser.add_argument("--nghttpx", help="the program (default: looked up on PATH and in sbin)")
    parser.add_argument("--log", help="nghttpx's error log (default: a temporary file)")
    args = parser.parse_args()

    program = args.nghttpx or find_nghttpx()
    if program is None:
        print("ERROR nghttpx not found (Debian package nghttp2-proxy)", flush=True)
        sys.exit(1)

    log_dir = None
    log_path = args.log
    if not log_path:
        log_dir = tempfile.mkdtemp(prefix="h2front-")
        log_path = os.path.join(log_dir, "nghttpx.log")

    def clean_up():
        if log_dir is not None:
            shutil.rmtree(log_dir, ignore_errors=True)

    process = None
    for _ in range(START_ATTEMPTS):
        process, port = start(program, args, log_path)
        if process is not None:
            break
    if process is None:
        print("ERROR nghttpx did not come up: " + log_tail(log_path), flush=True)
        clean_up()
        sys.exit(1)

    def finish(signal_number=None, _frame=None):
        stopping.set()
        stop(process, wait=signal_number is None)
        clean_up()
        os._exit(0)

    stopping = threading.Event()
    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)

    hostlife.end_with_harness(finish)
    print(f"PORT {port}", flush=True)
    # nghttpx ending on its own ends the front too, so the harness sees its
    # connections refused rather than a front that looks alive.
    process.wait()
    if stopping.is_set():
        # finish() killed it and ends the script in a moment.
        threading.Event().wait(5)
    clean_up()
    sys.exit(1)


if __name__ == "__main__":
    main()
