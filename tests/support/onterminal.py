"""Runs a program with its standard streams on a pseudo-terminal of its own,
as a user at a terminal would, and copies all it writes there to standard
output:

    onterminal.py COLUMNS PROGRAM [ARGUMENT...]

The terminal is COLUMNS characters wide. Exits with the program's exit status
(128 + N when signal N ended it). POSIX only.
"""

import fcntl
import os
import struct
import subprocess
import sys
import termios


def main():
    columns = int(sys.argv[1])
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen(sys.argv[2:], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    os.close(slave)
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
    sys.stdout.buffer.flush()
    status = child.wait()
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main())
