"""Starts Linux programs for Windows test suites running under Wine.

Wine can start a Linux program, but it hands that program /dev/null for every
standard handle that is a pipe, so a suite could never read the test server's
"PORT n" line. A suite under Wine connects here instead (loopback TCP, which
Wine passes through untouched) and sends one line of JSON:

    {"program": "/usr/bin/python3", "arguments": ["-S", "server.py", ...]}

The broker starts the program with pipes of its own. Everything the program
writes to standard output goes back over the connection; what the suite sends
after the first line goes to the program's standard input. Arguments that are
Windows paths on a Wine drive ("C:/users/...", "Z:\\tmp\\...") are turned into
the Linux paths they stand for. When the suite closes the connection the
program is stopped; when the program ends the connection is closed. Its
standard error is the broker's.

    hostbroker.py --port-file FILE     (writes the port, then serves)

It runs until it is ended (tests/support/wine/session ends it with the session).
"""

import argparse
import json
import os
import re
import socket
import subprocess
import sys
import threading

DRIVE_PATH = re.compile(r"^([A-Za-z]):[\\/](.*)$", re.S)


def unix_path(argument, wine_prefix):
    match = DRIVE_PATH.match(argument)
    if not match:
        return argument
    drive, rest = match.group(1).lower(), match.group(2).replace("\\", "/")
    # dosdevices/<drive>: is the link Wine itself resolves the drive through.
    root = os.path.realpath(os.path.join(wine_prefix, "dosdevices", drive + ":"))
    return os.path.join(root, rest)


def pump_output(child, connection):
    try:
        while True:
            data = child.stdout.read1(65536)
            if not data:
                break
            connection.sendall(data)
    except OSError:
        pass
    finally:
        try:
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(connection, wine_prefix):
    with connection:
        reader = connection.makefile("rb")
        request = json.loads(reader.readline())
        argv = [unix_path(a, wine_prefix) for a in [request["program"], *request["arguments"]]]
        try:
            child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        except OSError as error:
            print(f"hostbroker: cannot start {argv[0]}: {error}", file=sys.stderr, flush=True)
            return
        output = threading.Thread(target=pump_output, args=(child, connection), daemon=True)
        output.start()
        try:
            while True:
                data = reader.read1(65536)
                if not data:
                    break
                child.stdin.write(data)
                child.stdin.flush()
        except OSError:
            pass
        try:
            child.stdin.close()
        except OSError:
            pass
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        output.join(5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--wine-prefix", default=os.environ.get("WINEPREFIX", ""))
    options = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept_loop():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, options.wine_prefix),
                             daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    temporary = options.port_file + ".new"
    with open(temporary, "w") as f:
        f.write(f"{listener.getsockname()[1]}\n")
    os.replace(temporary, options.port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
