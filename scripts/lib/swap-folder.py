#!/usr/bin/env python3
"""A collector that steers the runner: swaps its terminal folder with a link.

    swap-folder.py INBOX FOLDER LINK TARGET NAME SOURCE SECONDS

For SECONDS, exchanges INBOX/FOLDER (a folder of the caller's) and
INBOX/LINK (a symbolic link to TARGET) with renameat2(RENAME_EXCHANGE), over
and over, so that either name is the folder or the link at any moment. The
folder always holds a file NAME (a copy of SOURCE, renamed in as a collector
delivers): a runner that lists it and then follows the name to move the file
takes TARGET/NAME instead. What a runner moves away (the link, the folder)
is made again. Prints the number of exchanges.
"""
import ctypes
import errno
import os
import stat
import sys
import time

RENAME_EXCHANGE = 2

libc = ctypes.CDLL(None, use_errno=True)
libc.renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]


def exchange(dir_fd, a, b):
    if libc.renameat2(dir_fd, a, dir_fd, b, RENAME_EXCHANGE) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))


def kind(dir_fd, name):
    try:
        return stat.S_IFMT(os.lstat(name, dir_fd=dir_fd).st_mode)
    except FileNotFoundError:
        return None


def refill(dir_fd, real, name, bookings):
    """NAME in the folder again, if a run took it."""
    real_fd = os.open(real, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=dir_fd)
    try:
        if kind(real_fd, name) is None:
            hidden = b"." + name
            fd = os.open(hidden, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o640, dir_fd=real_fd)
            os.write(fd, bookings)
            os.close(fd)
            os.rename(hidden, name, src_dir_fd=real_fd, dst_dir_fd=real_fd)
    finally:
        os.close(real_fd)


def main():
    inbox, folder, link, target, name, source, seconds = sys.argv[1:]
    folder, link, name = os.fsencode(folder), os.fsencode(link), os.fsencode(name)
    with open(source, "rb") as f:
        bookings = f.read()
    dir_fd = os.open(inbox, os.O_RDONLY | os.O_DIRECTORY)
    deadline = time.monotonic() + float(seconds)
    exchanges = 0
    while time.monotonic() < deadline:
        kinds = {n: kind(dir_fd, n) for n in (folder, link)}
        real = [n for n, k in kinds.items() if k == stat.S_IFDIR]
        if not real:
            missing = [n for n, k in kinds.items() if k is None]
            if not missing:
                os.unlink(folder, dir_fd=dir_fd)
                missing = [folder]
            os.mkdir(missing[0], 0o2770, dir_fd=dir_fd)
            os.chmod(missing[0], 0o2770, dir_fd=dir_fd)
            continue
        for n, k in kinds.items():
            if k is None:
                os.symlink(target, n, dir_fd=dir_fd)
        try:
            refill(dir_fd, real[0], name, bookings)
        except OSError as e:
            if e.errno not in (errno.ENOENT, errno.ELOOP, errno.ENOTDIR):
                raise
        # A burst of exchanges between the checks above.
        for _ in range(200):
            try:
                exchange(dir_fd, folder, link)
                exchanges += 1
            except OSError as e:
                if e.errno != errno.ENOENT:
                    raise
                break
    print(exchanges)


if __name__ == "__main__":
    main()
