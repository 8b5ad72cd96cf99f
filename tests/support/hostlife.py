"""How the suites' helper programs (test server, proxy, HTTP/2 front) end
with the test that started them: when the harness closes their stdin, or
kills them. Only a pipe counts as the harness's stdin: a helper started in the
background of a shell script (the benchmarks, the demo) has /dev/null there
and must keep running."""

import os
import stat
import sys
import threading


def end_with_harness(end=lambda: os._exit(0)):
    """Calls `end` once stdin, when it is a pipe, is closed."""
    try:
        stdin_is_pipe = stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode)
    except (OSError, ValueError, AttributeError):
        stdin_is_pipe = False
    if not stdin_is_pipe:
        return

    def wait_for_close():
        try:
            while sys.stdin.buffer.read(65536):
                pass
        except (OSError, ValueError):
            pass
        end()

    threading.Thread(target=wait_for_close, daemon=True).start()
