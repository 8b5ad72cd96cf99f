"""Runs a program on a pseudo-terminal of its own until it has switched the
terminal's echo off (a password prompt), interrupts it there with SIGINT and
reports how it ended and whether the echo is back:

    interrupt_prompt.py PROGRAM [ARGUMENT...]

prints "echo off during the prompt", then "ended by signal N" or "exit status
N", then "echo on" or "echo off". Exits 1 when the program never switched the
echo off. POSIX only.
"""

import os
import select
import signal
import subprocess
import sys
import termios
import time


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def main():
    master, slave = os.openpty()
    # The slave stays open here, so its settings can be read after the end.
    child = subprocess.Popen(sys.argv[1:], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    deadline = time.monotonic() + 20
    while echo_on(slave):
        if time.monotonic() > deadline or child.poll() is not None:
            child.kill()
            print("the echo was never switched off")
            return 1
        if select.select([master], [], [], 0.02)[0]:
            os.read(master, 4096)
    print("echo off during the prompt")
    child.send_signal(signal.SIGINT)
    try:
        status = child.wait(20)
    except subprocess.TimeoutExpired:
        child.kill()
        print("still running after SIGINT")
        return 1
    print(f"ended by signal {-status}" if status < 0 else f"exit status {status}")
    print("echo on" if echo_on(slave) else "echo off")
    return 0


if __name__ == "__main__":
    sys.exit(main())
