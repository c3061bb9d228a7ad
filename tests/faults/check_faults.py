#!/usr/bin/env python3
"""Runs the real door under strace fault injection, at every call of every
file-system service it makes, with the errors a disk really gives, and once
more with SIGKILL at each of those calls. After each run the ratio table
must be whole in one of three places: the old or the new table in
quorv.dat, or (only between the delete and the rename) the new table in
quorv.tmp, alone. A run that fails must end with a numbered error whose report
names it; a run that ends with status 0 must have put the new table in
place. After a kill, the next run must finish the update. Last, a table
of 2 GiB must be copied in the memory a small one takes.

It prints, for each kind of fault, how many points it tried and whether
the table was whole at all of them, and ends with status 1 if any point
failed.

Usage: check_faults.py [--kills-only] [--rename-refused] DOOR [JOBS]

  --kills-only      only SIGKILL at each call (no injected errors, no sync
                    order, no 2 GiB table): the part that depends on the
                    file system under the scratch directory (TMPDIR)
  --rename-refused  every run has its first renameat2 refused with EINVAL,
                    as a file system without RENAME_NOREPLACE answers, so
                    that the door's other way to rename is what is tried
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DROP_FILE_LINES = ["line %d" % n for n in range(1, 53)]
DROP_FILE_LINES[9] = "TEST CALLER"
DROP_FILE_LINES[15] = "250"
DROP_FILE_LINES[51] = "40"
DROP_FILE = ("\r\n".join(DROP_FILE_LINES) + "\r\n").encode()

# The caller's old line among others, and enough lines that the table is
# read and written in more than one block.
OTHER_LINES = [b"Caller %05d           %-6d %-6d %-6d %-6d" % (n, n % 100, n % 7, n % 50, n)
               for n in range(6000)]
OLD_TABLE = b"".join(line + b"\r\n" for line in
                     OTHER_LINES[:3000] + [b"Test Caller            12     8      10     80    "]
                     + OTHER_LINES[3000:])

# The texts the door reports for the errors a file failure can raise.
MESSAGES = {
    5: "Illegal function call", 7: "Out of memory", 14: "Out of string space",
    24: "Device timeout", 25: "Device fault", 27: "Out of paper",
    52: "Bad file name or number", 53: "File not found", 54: "Bad file mode",
    55: "File already open", 57: "Device I/O error", 61: "Disk full",
    62: "Input past end of file", 64: "Bad file name", 67: "Too many files",
    68: "Device unavailable", 70: "Permission denied", 71: "Disk not ready",
    72: "Disk-media error", 75: "Path/File access error", 76: "Path not found",
}

# The file-system services the door calls, the errors each can really
# give, and which of its calls count (others are not the file system's:
# fcntl also asks for descriptor flags, write also goes to the screen).
SERVICES = {
    "openat": ["ENOSPC", "EIO", "EACCES", "EMFILE", "EROFS", "EINTR"],
    "read": ["EIO", "EINTR"],
    "write": ["ENOSPC", "EIO", "EROFS", "EINTR"],
    # The new table goes out in writev: what it holds and a run of lines.
    "writev": ["ENOSPC", "EIO", "EROFS", "EINTR"],
    "close": ["EIO", "EINTR"],
    "fsync": ["EIO", "ENOSPC", "EROFS"],
    "fdatasync": ["EIO", "ENOSPC", "EROFS"],
    "ftruncate": ["EIO", "EROFS", "EINTR"],
    "lseek": ["EIO"],
    "unlink": ["EACCES", "EIO", "EROFS"],
    "unlinkat": ["EACCES", "EIO", "EROFS"],
    "renameat2": ["EACCES", "ENOSPC", "EIO", "EROFS"],
    "renameat": ["EACCES", "ENOSPC", "EIO", "EROFS"],
    "rename": ["EACCES", "ENOSPC", "EIO", "EROFS"],
    # The other way to rename, where the no-replace rename is refused.
    "link": ["EACCES", "ENOSPC", "EIO", "EROFS"],
    "linkat": ["EACCES", "ENOSPC", "EIO", "EROFS"],
    "fchmod": ["EIO", "EROFS"],
    "fchown": ["EIO", "EROFS"],
    "getdents64": ["EIO"],
    "newfstatat": ["EACCES", "EIO"],
    "statx": ["EACCES", "EIO"],
    "getcwd": ["EACCES"],
    "fcntl": ["ENOLCK", "EINTR"],
    "flock": ["ENOLCK", "EINTR"],
    # The new table's blocks shared with the table's, where the file system
    # can (FICLONERANGE), and the count of the table's pieces before it.
    "ioctl": ["EOPNOTSUPP", "EXDEV", "EINVAL", "ENOTTY", "EIO", "ENOSPC", "EINTR"],
    # The table read back where a share just took it, to be compared with
    # what the door read.
    "pread64": ["EIO", "EINTR"],
}
FILE_SYSTEM_FCNTL = re.compile(r"F_(OFD_)?SETLKW?|F_GETLK")
FILE_SYSTEM_IOCTL = re.compile(r"FICLONE|FS_IOC_FIEMAP")
# A failed share, count of pieces or read back of a share only means the
# bytes are written instead: the run must end as it would have.
ALWAYS_WHOLE_SERVICES = {"ioctl", "pread64"}

# What each error may end the run with: 0 where the failure was not the
# door's to see (the screen, or a command the door does not look into,
# whose outcome it then checks), otherwise the error DOS gives for it.
# An interrupted call is tried again, so it must change nothing at all.
# 75 also means the new table was left in quorv.tmp after the commands.
ALLOWED_STATUS = {
    "ENOSPC": {0, 61, 67, 75},
    "EIO": {0, 25, 57, 75},
    # 68: the current directory cannot be had.
    "EACCES": {0, 53, 68, 70, 75, 76},
    "EMFILE": {0, 53, 67, 75},
    "EROFS": {0, 70, 75},
    "ENOLCK": {0, 70, 75},
    "EINTR": {0},
}

REPORT = re.compile(rb"\r\n([^\r\n]*) in module QUORV14  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")


def lay_out(directory):
    os.makedirs(directory)
    with open(os.path.join(directory, "DOOR.SYS"), "wb") as f:
        f.write(DROP_FILE)
    with open(os.path.join(directory, "quorv.dat"), "wb") as f:
        f.write(OLD_TABLE)


# Set by --rename-refused: the first renameat2 of every run is answered
# EINVAL, as by a file system that has no RENAME_NOREPLACE.
RENAME_REFUSAL = "inject=renameat2:error=EINVAL:when=1"
rename_refused = False


def with_rename_refused(strace_options):
    """The options, with the refusal added (strace injects only into the
    calls it traces, so renameat2 joins a narrowed trace set)."""
    options = list(strace_options or ["-o", "/dev/null"])
    for at, option in enumerate(options):
        if option.startswith("trace="):
            options[at] = option + ",renameat2"
    return options + ["-e", RENAME_REFUSAL]


def run(door, directory, strace_options=None):
    """Runs the door in the directory as a BBS would: no terminal, input
    from /dev/null, output to a file. Answers (status, output)."""
    command = [door]
    if rename_refused:
        strace_options = with_rename_refused(strace_options)
    if strace_options:
        command = ["strace", "-f", "-qq"] + strace_options + command
    with open(os.path.join(directory, "..", os.path.basename(directory) + ".out"), "w+b") as out:
        completed = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True, timeout=120)
        out.seek(0)
        return completed.returncode, out.read()


def read(directory, name):
    try:
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def where_the_table_is(directory, new_table):
    """Where the table is whole, or None when it is nowhere. Beside
    quorv.dat, a quorv.tmp is no table (the next run removes it)."""
    table, temporary = read(directory, "quorv.dat"), read(directory, "quorv.tmp")
    if table == OLD_TABLE:
        return "old"
    if table == new_table:
        return "new"
    if table is None and temporary == new_table:
        return "quorv.tmp"
    return None


def what_is_there(directory, new_table):
    """quorv.dat and quorv.tmp in a few words, for a failure's report."""
    words = []
    for name in ("quorv.dat", "quorv.tmp"):
        data = read(directory, name)
        words.append("%s: %s" % (name, "none" if data is None else
                                 "the old table" if data == OLD_TABLE else
                                 "the new table" if data == new_table else
                                 "%d other bytes" % len(data)))
    try:
        if os.path.samefile(os.path.join(directory, "quorv.dat"),
                            os.path.join(directory, "quorv.tmp")):
            words.append("one file under both names")
    except FileNotFoundError:
        pass
    return ", ".join(words)


# Another command interpreter, as a sysop may name in COMSPEC: the door
# cannot see what it deletes and renames.
OTHER_INTERPRETER = """#!/bin/sh
case "$2" in
"del "*) rm -f -- "${2#del }" ;;
"ren "*) set -- ${2#ren }; mv -n -- "$1" "$2" ;;
esac
"""


def traced_calls(trace):
    """The calls of a trace written with -f -y, in order: (name, arguments)."""
    calls = []
    with open(trace) as f:
        for line in f:
            found = re.match(r"(?:\d+ +)?(\w+)\((.*)", line)
            if found:
                calls.append(found.groups())
    return calls


def other_interpreter_calls(door, scratch):
    """The calls of a run whose commands another interpreter carries out."""
    directory = os.path.join(scratch, "comspec")
    lay_out(directory)
    interpreter = os.path.join(scratch, "interpreter")
    with open(interpreter, "w") as f:
        f.write(OTHER_INTERPRETER)
    os.chmod(interpreter, 0o755)
    trace = os.path.join(scratch, "comspec.trace")
    environment = dict(os.environ, COMSPEC=interpreter)
    with open(os.path.join(scratch, "comspec.out"), "wb") as out:
        status = subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace, door], cwd=directory,
                                env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                timeout=120).returncode
    if status != 0:
        sys.exit("check_faults: a run with COMSPEC set ended with %d" % status)
    return traced_calls(trace)


def reference_run(door, scratch):
    """A run without faults: the new table, and the calls it makes."""
    directory = os.path.join(scratch, "reference")
    lay_out(directory)
    trace = os.path.join(scratch, "reference.trace")
    status, output = run(door, directory, ["-o", trace, "-y"])
    if status != 0:
        sys.exit("check_faults: a run without faults ended with %d:\n%s" % (status, output))
    new_table = read(directory, "quorv.dat")
    counts = {}
    calls = []
    with open(trace) as f:
        for line in f:
            found = re.match(r"(?:\d+ +)?(\w+)\((.*)", line)
            if not found:
                continue
            name, arguments = found.groups()
            counts[name] = counts.get(name, 0) + 1
            calls.append((name, arguments))
            if name not in SERVICES:
                continue
            if name == "fcntl" and not FILE_SYSTEM_FCNTL.search(arguments):
                continue
            if name == "ioctl" and not FILE_SYSTEM_IOCTL.search(arguments):
                continue
            points.setdefault(name, []).append(counts[name])
    return new_table, calls


points = {}  # service -> the call numbers (1-based) that are the file system's


def check_sync_order(calls):
    """quorv.tmp is synced, then its directory, before the table is
    deleted or replaced; the directory is synced again after the rename."""
    def first(predicate, after=-1):
        for at, (name, arguments) in enumerate(calls):
            if at > after and predicate(name, arguments):
                return at
        return None

    def is_directory_sync(name, arguments):
        return (name in ("fsync", "fdatasync") and "quorv.tmp" not in arguments
                and "quorv.dat" not in arguments and "quorv.lck" not in arguments)

    # (The door's own interpreter renames the new table from a name of the
    # run's own, a link of the file it holds open.)
    def changes_the_table(name, arguments):
        return ((name in ("unlink", "unlinkat") and "quorv.dat" in arguments) or
                (name in ("rename", "renameat", "renameat2") and
                 ("quorv.tmp" in arguments or ".quorv-new-" in arguments)))

    synced_temporary = first(lambda n, a: n in ("fsync", "fdatasync") and "quorv.tmp>" in a)
    changes = [at for at, (n, a) in enumerate(calls) if changes_the_table(n, a)]
    if synced_temporary is None or not changes:
        return "missing: sync of quorv.tmp %s, delete or rename %s" % (synced_temporary, changes)
    if synced_temporary > changes[0]:
        return "quorv.tmp is synced after the delete"
    synced_directory = first(is_directory_sync, synced_temporary)
    if synced_directory is None or synced_directory > changes[0]:
        return "the directory is not synced between quorv.tmp's sync and the delete"
    if first(is_directory_sync, changes[-1]) is None:
        return "the directory is not synced after the rename"
    return None


def try_error(door, scratch, new_table, service, error, call):
    directory = os.path.join(scratch, "%s-%s-%d" % (service, error, call))
    lay_out(directory)
    status, output = run(door, directory, ["-o", "/dev/null", "-e", "trace=" + service,
                                           "-e", "inject=%s:error=%s:when=%d" % (service, error, call)])
    problem = None
    place = where_the_table_is(directory, new_table)
    if place is None:
        problem = "the table is not whole"
    elif status not in ({0} if service in ALWAYS_WHOLE_SERVICES else ALLOWED_STATUS[error]):
        problem = "status %d" % status
    elif status == 0 and place != "new":
        problem = "status 0 without the new table in place"
    elif status != 0:
        report = REPORT.search(output)
        if not report or report.group(1).decode("latin-1") != MESSAGES.get(status):
            problem = "status %d reported as %r" % (status, report and report.group(1))
    if problem:
        return "%s %s at call %d: %s\n%s" % (service, error, call, problem,
                                             output.decode("latin-1"))
    # (A FUSE file system may keep a removed file's name a moment longer.)
    shutil.rmtree(directory, ignore_errors=True)
    return None


def try_kill(door, scratch, new_table, service, call):
    directory = os.path.join(scratch, "%s-KILL-%d" % (service, call))
    lay_out(directory)
    status, _ = run(door, directory, ["-o", "/dev/null", "-e", "trace=" + service,
                                      "-e", "inject=%s:signal=KILL:when=%d" % (service, call)])
    place = where_the_table_is(directory, new_table)
    problem = None
    if place is None:
        problem = "the table is not whole after the kill (status %d; %s)" % (
            status, what_is_there(directory, new_table))
    else:
        # The same caller again: the next run finishes what the killed one began.
        again, output = run(door, directory)
        if again != 0 or where_the_table_is(directory, new_table) != "new":
            problem = "the next run ended with %d and the table %s\n%s" % (
                again, where_the_table_is(directory, new_table), output.decode("latin-1"))
    if problem:
        return "%s SIGKILL at call %d: %s" % (service, call, problem)
    # (A FUSE file system may keep a removed file's name a moment longer.)
    shutil.rmtree(directory, ignore_errors=True)
    return None


LARGE_TABLE_BYTES = 2 * 1024 ** 3
RECORD = b"TEST CALLER            16     6.25   40     250   \r\n"


def large_table_check(door, scratch):
    """A table of 2 GiB of short lines is streamed: copied whole with the
    caller's record appended, in the memory a small table takes. Answers a
    failure, or None; skipped when the disk is short."""
    if shutil.disk_usage(scratch).free < 3 * LARGE_TABLE_BYTES:
        print("2 GiB table: skipped, the disk has less than 6 GiB free")
        return None
    directory = os.path.join(scratch, "large")
    os.makedirs(directory)
    with open(os.path.join(directory, "DOOR.SYS"), "wb") as f:
        f.write(DROP_FILE)
    block = b"".join(b"Caller %07d of a large table\r\n" % n for n in range(32768))
    blocks = LARGE_TABLE_BYTES // len(block)
    with open(os.path.join(directory, "quorv.dat"), "wb") as f:
        for _ in range(blocks):
            f.write(block)
    old_size = blocks * len(block)
    try:
        with open(os.path.join(directory, "out"), "wb") as out:
            started = time.monotonic()
            door_process = subprocess.Popen([door], cwd=directory, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT,
                                            start_new_session=True)
            _, status, usage = os.wait4(door_process.pid, 0)
            seconds = time.monotonic() - started
        status = os.waitstatus_to_exitcode(status)
        table = os.path.join(directory, "quorv.dat")
        if status != 0:
            return "2 GiB table: status %d" % status
        if os.path.getsize(table) != old_size + len(RECORD):
            return "2 GiB table: %d bytes after the run" % os.path.getsize(table)
        with open(table, "rb") as f:
            for _ in range(blocks):
                if f.read(len(block)) != block:
                    return "2 GiB table: a line was not copied unchanged"
            if f.read() != RECORD:
                return "2 GiB table: the record was not appended"
        peak_mib = usage.ru_maxrss / 1024
        print("2 GiB table: copied in %.1f s, peak memory %.1f MiB" % (seconds, peak_mib))
        if peak_mib > 64:
            return "2 GiB table: the door took %.1f MiB" % peak_mib
        return None
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    global rename_refused
    arguments = sys.argv[1:]
    kills_only = "--kills-only" in arguments
    rename_refused = "--rename-refused" in arguments
    arguments = [a for a in arguments if a not in ("--kills-only", "--rename-refused")]
    if len(arguments) not in (1, 2) or arguments[0].startswith("-"):
        sys.exit(__doc__)
    door = os.path.abspath(arguments[0])
    jobs = int(arguments[1]) if len(arguments) == 2 else os.cpu_count() or 2
    if shutil.which("strace") is None:
        sys.exit("check_faults: strace is missing (apt-get install strace)")
    scratch = tempfile.mkdtemp(prefix="quorvel-faults-")
    os.chmod(scratch, 0o755)
    failures = []
    try:
        new_table, calls = reference_run(door, scratch)
        for interpreter, traced in () if kills_only else (
                ("the door's own", calls),
                ("another (COMSPEC)", other_interpreter_calls(door, scratch))):
            order = check_sync_order(traced)
            if order:
                failures.append("sync order with %s interpreter: %s" % (interpreter, order))
            print("with %s interpreter, quorv.tmp and its directory synced before the delete, "
                  "the directory after the rename: %s" % (interpreter, "no, " + order if order else "yes"))
        if rename_refused:
            # Its refusal is injected there already; a kill there is the
            # plain run's.
            points.pop("renameat2", None)

        kinds = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for service in sorted(points):
                for error in [] if kills_only else SERVICES[service]:
                    futures = [pool.submit(try_error, door, scratch, new_table, service, error, n)
                               for n in points[service]]
                    kinds.append(("%s %s" % (service, error), futures))
                futures = [pool.submit(try_kill, door, scratch, new_table, service, n)
                           for n in points[service]]
                kinds.append(("%s SIGKILL" % service, futures))
            total = 0
            for kind, futures in kinds:
                problems = [p for p in (f.result() for f in futures) if p]
                failures.extend(problems)
                total += len(futures)
                print("%-20s %4d points: %s" % (
                    kind, len(futures),
                    "table whole at all" if not problems else "%d FAILED" % len(problems)))
        print("%d points in all, %d failed" % (total, len(failures)))
        large = None if kills_only else large_table_check(door, scratch)
        if large:
            failures.append(large)
    finally:
        if not failures:
            shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        print("(the scratch directories of the failures are kept in %s)" % scratch)
        sys.exit(1)


if __name__ == "__main__":
    main()
