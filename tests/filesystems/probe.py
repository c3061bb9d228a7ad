"""Measures, in a directory of a mounted file system, what the door's
replacement of its table depends on: whether a rename that never replaces
(RENAME_NOREPLACE) and an exchange (RENAME_EXCHANGE) are there, whether
hard links are, what a directory's fsync answers and whether it reaches the
disk, how fine the file and directory times are, and whether two files can
share blocks (FICLONERANGE), which spares the door writing the blocks of
the table it did not change.
"""

import ctypes
import errno
import os
import time

_libc = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD = -100
RENAME_NOREPLACE = 1
RENAME_EXCHANGE = 2


def renameat2(old, new, flags):
    """0, or the error number."""
    if _libc.renameat2(_AT_FDCWD, os.fsencode(old), _AT_FDCWD, os.fsencode(new), flags) == 0:
        return 0
    return ctypes.get_errno()


def answer(error_number):
    return "works" if error_number == 0 else errno.errorcode.get(error_number, str(error_number))


def device_writes(device):
    """Writes and cache flushes the block device has completed."""
    with open("/sys/block/%s/stat" % os.path.basename(device)) as f:
        fields = [int(n) for n in f.read().split()]
    return fields[4] + (fields[14] if len(fields) > 14 else 0)


def directory_sync(directory, device):
    """(what fsync on the directory answers, whether it wrote to the device:
    True, False, or None where there is no device or no clear answer)."""
    answers, reached = set(), []
    for n in range(3):
        os.sync()
        # A change of the directory alone, for its sync to write out.
        with open(os.path.join(directory, "entry-%d" % n), "w"):
            pass
        descriptor = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
        try:
            before = device_writes(device) if device else 0
            try:
                os.fsync(descriptor)
                answers.add("0")
            except OSError as error:
                answers.add(errno.errorcode.get(error.errno, str(error.errno)))
            if device:
                reached.append(device_writes(device) > before)
        finally:
            os.close(descriptor)
    if not device or any(reached) != all(reached):
        return "/".join(sorted(answers)), None
    return "/".join(sorted(answers)), all(reached)


def time_resolution(directory):
    """'nanoseconds' or 'whole seconds', for files and for directories."""
    files, directories = set(), set()
    path = os.path.join(directory, "times")
    for n in range(12):
        with open(path, "w") as f:
            f.write(str(n))
        files.add(os.stat(path).st_mtime_ns % 10 ** 9)
        directories.add(os.stat(directory).st_mtime_ns % 10 ** 9)
        os.rename(path, path + ".moved")
        os.rename(path + ".moved", path)
        time.sleep(0.003)
    def kind(parts):
        return "whole seconds" if parts == {0} else "nanoseconds"
    return kind(files), kind(directories)


FICLONERANGE = 0x4020940D


def block_sharing(directory):
    """What FICLONERANGE of one block answers between two files."""
    import fcntl
    import struct
    one, two = os.path.join(directory, "shared-one"), os.path.join(directory, "shared-two")
    with open(one, "wb") as f:
        f.write(b"x" * 65536)
        f.flush()
        os.fsync(f.fileno())
    with open(one, "rb") as source, open(two, "wb") as destination:
        try:
            fcntl.ioctl(destination.fileno(), FICLONERANGE,
                        struct.pack("qQQQ", source.fileno(), 0, 65536, 0))
            return 0
        except OSError as error:
            return error.errno


def probe(directory, device):
    """What was measured, as a dict of short answers."""
    work = os.path.join(directory, "probe")
    os.makedirs(work)
    a, b = os.path.join(work, "a"), os.path.join(work, "b")
    open(a, "w").close()
    no_replace = renameat2(a, b, RENAME_NOREPLACE)
    if no_replace == 0:
        os.rename(b, a)
    open(b, "w").close()
    exchange = renameat2(a, b, RENAME_EXCHANGE)
    try:
        os.link(a, os.path.join(work, "c"))
        link = 0
    except OSError as error:
        link = error.errno
    sync_answer, sync_reached = directory_sync(work, device)
    file_times, directory_times = time_resolution(work)
    return {
        "RENAME_NOREPLACE": answer(no_replace),
        "RENAME_EXCHANGE": answer(exchange),
        "hard links": answer(link),
        "directory fsync answers": sync_answer,
        "directory fsync writes to the disk": {True: "yes", False: "no",
                                               None: "no disk" if not device else "not clear"}[
                                                   sync_reached],
        "file times": file_times,
        "directory times": directory_times,
        "blocks shared between files": answer(block_sharing(work)),
    }
