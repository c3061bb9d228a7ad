#!/usr/bin/env python3
"""Runs the door's file checks on each file system a door directory may be
on, each mounted for the purpose (as root) and removed again afterwards:

  the end-to-end cases of the suite that work on files, in a scratch
  directory there (TMPDIR);
  the node stress: eight runs at once on one table, round after round;
  the fault script's SIGKILL at every call, once as the file system answers
  the door's rename and once with RENAME_NOREPLACE refused, so that each
  call of the door's other way to rename is killed too;
  on the overlay, a table that came in the image's lower layer.

It also prints what was measured of each file system (the renames it has,
what a directory's sync answers and whether it reaches the disk, how fine
its times are). A file system this machine cannot mount (no loop devices,
no FUSE, no privilege) is skipped with a word; any other failure fails.

Usage: check_filesystems.py BUILD JOBS [FILE-SYSTEM...]
"""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mounts  # noqa: E402
import probe  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAULT_SCRIPT = os.path.join(SOURCE, "tests", "faults", "check_faults.py")

# The suite's end-to-end cases that create, rename and delete files, and
# the host's own file tests; the node tests run apart, with more rounds.
FILE_CASES = ":".join([
    "DoorEndToEnd.*", "DoorBadInput.*", "HostConditionsEndToEnd.*", "HostFilesTest.*",
    "DirectoryTurnTest.*", "RandomUpdate.TheRealDoorWritesTheModelsTableByteForByte",
    "SharedBlocks.*", "SharedBlocksEndToEnd.*",
])
STRESS_ROUNDS = 25
PARALLEL = int(os.environ.get("QUORVEL_FILESYSTEMS_AT_ONCE", "2"))

# The image's door directories on the overlay: one updated, one whose run
# is killed at its rename and finished by the next.
DROP_FILE = b"".join(b"%s\r\n" % line for line in (
    [b"line %d" % n for n in range(1, 10)] + [b"TEST CALLER"] +
    [b"line %d" % n for n in range(11, 16)] + [b"250"] +
    [b"line %d" % n for n in range(17, 52)] + [b"40"]))
IMAGE_TABLE = b"".join(b"Image Caller %04d       0      0      0      %-6d\r\n" % (n, n)
                       for n in range(2000))
IMAGE_NEW_TABLE = IMAGE_TABLE + b"TEST CALLER            16     6.25   40     250   \r\n"
IMAGE_DIRECTORIES = ("srv/updated", "srv/killed")
IMAGE_FILES = {}
for _directory in IMAGE_DIRECTORIES:
    IMAGE_FILES[_directory + "/quorv.dat"] = IMAGE_TABLE
    IMAGE_FILES[_directory + "/DOOR.SYS"] = DROP_FILE


class Stopped(Exception):
    """A signal asked the check to stop: what is mounted is removed first."""


def stop(signal_number, _frame):
    raise Stopped("stopped by signal %d" % signal_number)


running = set()  # the checks' processes, ended if the check is stopped
stopping = threading.Event()


def logged(log, command, environment=None):
    """Runs the command with its output in the log; answers its status."""
    if stopping.is_set():
        return -1
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(command)).encode())
        out.flush()
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                   env=environment, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        running.add(process)
        try:
            return process.wait()
        finally:
            running.discard(process)


def end_running_checks():
    for process in list(running):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def run_door(door, directory, launcher=()):
    done = subprocess.run(list(launcher) + [door], cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True, timeout=120)
    return done.returncode, done.stdout


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def image_layer_check(door, mounted):
    """A table in the image's layer is updated in the merged view, and the
    layer below keeps its own; a run killed at its rename is finished by
    the next. Answers a failure, or None."""
    updated = os.path.join(mounted.top, IMAGE_DIRECTORIES[0])
    status, output = run_door(door, updated)
    if status != 0 or read(os.path.join(updated, "quorv.dat")) != IMAGE_NEW_TABLE:
        return "a table from the image's layer: status %d, table not the new one\n%s" % (
            status, output.decode("latin-1"))
    if os.path.exists(os.path.join(updated, "quorv.tmp")):
        return "a table from the image's layer: quorv.tmp left beside the new table"
    if read(os.path.join(mounted.lower, IMAGE_DIRECTORIES[0], "quorv.dat")) != IMAGE_TABLE:
        return "a table from the image's layer: the lower layer was changed"

    killed = os.path.join(mounted.top, IMAGE_DIRECTORIES[1])
    status, _ = run_door(door, killed, ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                        "inject=renameat2,renameat,rename,link,linkat:signal=KILL"])
    if status != -signal.SIGKILL:
        return "a table from the image's layer, killed at its rename: status %d" % status
    status, output = run_door(door, killed)
    if status != 0 or read(os.path.join(killed, "quorv.dat")) != IMAGE_NEW_TABLE or \
            os.path.exists(os.path.join(killed, "quorv.tmp")):
        return "a table from the image's layer, killed at its rename: the next run ended " \
               "%d without the new table alone\n%s" % (status, output.decode("latin-1"))
    return None


def checks_for(name, build, jobs, rename_refused_already):
    """The checks to run on one file system: (title, function(mounted, log)
    answering a failure or None)."""
    tests = os.path.join(build, "quorvel_tests")
    door = os.path.join(build, "quorv14")

    def environment(mounted, **more):
        return dict(os.environ, TMPDIR=mounted.directory, **more)

    def gtest(filter_, **more):
        def check(mounted, log):
            status = logged(log, [tests, "--gtest_filter=" + filter_],
                            environment(mounted, **more))
            return None if status == 0 else "the tests ended with %d" % status
        return check

    def faults(*options):
        def check(mounted, log):
            status = logged(log, [sys.executable, FAULT_SCRIPT, *options, door, str(jobs)],
                            environment(mounted))
            if status == 0:
                return None
            # What the failures left goes with the mount: a copy is kept.
            with open(log) as f:
                kept = re.findall(r"failures are kept in (\S+)\)", f.read())
            for directory in kept:
                shutil.copytree(directory, log[:-len(".log")], symlinks=True,
                                dirs_exist_ok=True)
            return "the fault script ended with %d%s" % (
                status, " (its scratch copied to %s)" % log[:-len(".log")] if kept else "")
        return check

    checks = [
        ("end-to-end file cases", gtest(FILE_CASES)),
        ("node stress, %d rounds" % STRESS_ROUNDS,
         gtest("Nodes.*", QUORVEL_STRESS_ROUNDS=str(STRESS_ROUNDS))),
        ("SIGKILL at every call", faults("--kills-only")),
    ]
    if not rename_refused_already:
        checks.append(("SIGKILL at every call, RENAME_NOREPLACE refused",
                       faults("--kills-only", "--rename-refused")))
    if name == "overlay":
        checks.append(("a table from the image's lower layer",
                       lambda mounted, log: image_layer_check(door, mounted)))
    return checks


def check_file_system(name, workspace, build, jobs, logs):
    """Mounts, measures and checks one file system. Answers (lines to print,
    failures, skipped reason or None)."""
    lines, failures = [], []
    started = time.monotonic()
    try:
        with mounts.Mounted(name, workspace, IMAGE_FILES) as mounted:
            measured = probe.probe(mounted.directory, mounted.device)
            lines.append("%s (%s):" % (name, mounts.DESCRIPTIONS[name]))
            lines.append("  measured: " + "; ".join("%s: %s" % item for item in measured.items()))
            refused = measured["RENAME_NOREPLACE"] != "works"
            if refused:
                lines.append("  (RENAME_NOREPLACE is refused here: every run takes the other "
                             "way to rename)")
            for title, check in checks_for(name, build, jobs, refused):
                if stopping.is_set():
                    break
                slug = "".join(c if c.isalnum() else "-" for c in title.lower())
                log = os.path.join(logs, "%s-%s.log" % (name, slug))
                began = time.monotonic()
                failure = check(mounted, log)
                lines.append("  %-52s %6.1f s  %s" % (title, time.monotonic() - began,
                                                     "passed" if not failure else "FAILED"))
                if failure:
                    failures.append("%s, %s: %s (log: %s)" % (name, title, failure, log))
                elif os.path.exists(log):
                    os.remove(log)
    except mounts.CannotMount as reason:
        return ["%s (%s): skipped, %s" % (name, mounts.DESCRIPTIONS[name], reason)], [], str(reason)
    except Exception as error:  # a file system this machine should have had
        lines.append("%s: FAILED, %s" % (name, error))
        failures.append("%s: %s" % (name, error))
    lines.append("  %s: %.1f s in all" % (name, time.monotonic() - started))
    return lines, failures, None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, jobs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    names = sys.argv[3:] or list(mounts.MAKERS)
    unknown = [n for n in names if n not in mounts.MAKERS]
    if unknown:
        sys.exit("check_filesystems: no such file system: %s (there are %s)" % (
            " ".join(unknown), " ".join(mounts.MAKERS)))
    for tool in ("strace",):
        if shutil.which(tool) is None:
            sys.exit("check_filesystems: %s is missing" % tool)
    workspace = os.path.join(build, "filesystems")
    logs = os.path.join(build, "filesystems-logs")
    for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signal_number, stop)
    mounts.clear_workspace(workspace)
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(workspace)
    os.makedirs(logs)
    failures, skipped, checked = [], [], []
    pool = None
    try:
        cannot = mounts.can_mount_at_all(workspace)
        if cannot:
            print("check_filesystems: every file system skipped: " + cannot)
            return
        # Two file systems at a time, each check with its own jobs: the
        # machine stays busy while one waits on its disk.
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=PARALLEL)
        futures = [pool.submit(check_file_system, name, workspace, build, jobs, logs)
                   for name in names]
        for name, future in zip(names, futures):
            lines, failed, skip = future.result()
            print("\n".join(lines), flush=True)
            failures.extend(failed)
            (skipped if skip else checked).append(name)
        pool.shutdown()
    except Stopped:
        stopping.set()
        end_running_checks()
        if pool:
            # Each file system's own checks end and it is unmounted.
            pool.shutdown(cancel_futures=True)
        raise
    finally:
        mounts.clear_workspace(workspace)
    print("%d file systems checked (%s), %d skipped%s" % (
        len(checked), " ".join(checked), len(skipped),
        " (%s)" % " ".join(skipped) if skipped else ""))
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        sys.exit(1)
    shutil.rmtree(logs, ignore_errors=True)


if __name__ == "__main__":
    main()
