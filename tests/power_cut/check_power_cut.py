#!/usr/bin/env python3
"""Proves, state by state, that a power cut at any moment of a run leaves
the ratio table whole.

A clean run of the real door is traced (strace). After each of its calls,
every state the disk may then hold is built under the model of what is
durable in crash_states.py (a file's data only after its sync; a
directory's changes only after the directory's sync, until then any of
them lost, in any order). Each state must leave the table whole for the
next run (table_verdict.py); and each distinct state is laid out in a
directory of its own and the real door run there once more, for the same
caller: it must end 0 with exactly the new table in quorv.dat and no
quorv.tmp.

Runs are traced with the door's own commands, with those commands on a
file system that refuses RENAME_NOREPLACE (injected: its other way to
rename is then taken), and with another command interpreter (COMSPEC),
each on a table in quorv.dat, on one with a leftover quorv.tmp beside it,
and on a new table left waiting in quorv.tmp alone. As root, the same runs
are traced once more on a file system that shares blocks between files
(xfs with reflink, mounted on a loop image for the purpose), where the new
table takes most of its blocks from the table instead of writing them.

Usage: check_power_cut.py DOOR [JOBS]
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "filesystems"))
import crash_states  # noqa: E402
import mounts  # noqa: E402
import strace_calls  # noqa: E402
import table_verdict  # noqa: E402

DROP_FILE_LINES = ["line %d" % n for n in range(1, 53)]
DROP_FILE_LINES[9] = "TEST CALLER"
DROP_FILE_LINES[15] = "250"
DROP_FILE_LINES[51] = "40"
DROP_FILE = ("\r\n".join(DROP_FILE_LINES) + "\r\n").encode()
RECORD = b"TEST CALLER            16     6.25   40     250   \r\n"

# Long enough that the new table is written in several blocks.
OTHER_LINES = [b"Caller %05d           %-6d %-6d %-6d %-6d\r\n" % (n, n % 100, n % 7, n % 50, n)
               for n in range(3000)]
OLD_TABLE = b"".join(OTHER_LINES[:1500]) + \
    b"Test Caller            12     8      10     80    \r\n" + b"".join(OTHER_LINES[1500:])
NEW_TABLE = b"".join(OTHER_LINES[:1500]) + RECORD + b"".join(OTHER_LINES[1500:])
WAITING_TABLE = b"".join(OTHER_LINES[:200])
# The caller's line long: the new table is shorter than the table, and
# where blocks are shared those shared beyond its end are cut away.
LONG_TABLE = b"".join(OTHER_LINES[:2900]) + b"Test Caller            " + b"." * 6000 + \
    b"\r\n" + b"".join(OTHER_LINES[2900:])
LONG_NEW_TABLE = b"".join(OTHER_LINES[:2900]) + RECORD + b"".join(OTHER_LINES[2900:])
# What a failed run may leave, longer than the new table.
LEFTOVER = NEW_TABLE + b"a failed run's last lines\r\n" * 40

# (what, files before the run, the old table, the new table)
LAYOUTS = [
    ("a table in quorv.dat", {"DOOR.SYS": DROP_FILE, "quorv.dat": OLD_TABLE},
     OLD_TABLE, NEW_TABLE),
    ("a table and a leftover quorv.tmp",
     {"DOOR.SYS": DROP_FILE, "quorv.dat": OLD_TABLE, "quorv.tmp": LEFTOVER},
     OLD_TABLE, NEW_TABLE),
    ("a new table waiting in quorv.tmp alone", {"DOOR.SYS": DROP_FILE, "quorv.tmp": WAITING_TABLE},
     WAITING_TABLE, WAITING_TABLE + RECORD),
    ("a long line of the caller's (a shorter new table)", {"DOOR.SYS": DROP_FILE, "quorv.dat": LONG_TABLE},
     LONG_TABLE, LONG_NEW_TABLE),
]

# Another command interpreter, as a sysop may name in COMSPEC.
OTHER_INTERPRETER = """#!/bin/sh
case "$2" in
"del "*) rm -f -- "${2#del }" ;;
"ren "*) set -- ${2#ren }; mv -n -- "$1" "$2" ;;
esac
"""
RENAME_REFUSAL = ["-e", "inject=renameat2:error=EINVAL:when=1"]

# (what, COMSPEC wanted, strace options for the traced and the next runs)
INTERPRETERS = [
    ("the door's own commands", False, []),
    ("the door's own commands, RENAME_NOREPLACE refused", False, RENAME_REFUSAL),
    ("another interpreter (COMSPEC)", True, []),
]

TRACE_STRING_BYTES = 4 * 1024 * 1024  # more than the door writes at once
SHOWN_FAILURES = 6


def lay_out(directory, files):
    os.makedirs(directory)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def lay_out_state(directory, state):
    """The files of a crash state, names of one file as hard links."""
    os.makedirs(directory)
    written = {}
    for name, number in sorted(state.names.items()):
        path = os.path.join(directory, name)
        if number in written:
            os.link(written[number], path)
        else:
            with open(path, "wb") as f:
                f.write(state.data[number])
            written[number] = path


def run_door(door, directory, environment, strace_options, trace=None):
    command = [door]
    if trace:
        command = ["strace", "-f", "-qq", "-o", trace, "-y", "-xx",
                   "-s", str(TRACE_STRING_BYTES)] + strace_options + command
    elif strace_options:
        command = ["strace", "-f", "-qq", "-o", "/dev/null"] + strace_options + command
    done = subprocess.run(command, cwd=directory, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True, timeout=120)
    return done.returncode, done.stdout.decode("latin-1")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Scenario:
    def __init__(self, door, scratch, interpreter, layout, place=""):
        self.door = door
        self.title = "%s%s, %s" % (place, interpreter[0], layout[0])
        self.shares = 0  # blocks shared from the table: calls that did
        self.slug = "".join(c if c.isalnum() else "-"
                            for c in self.title[len(place):].lower())[:60]
        self.directory = os.path.join(scratch, self.slug)
        self.files, self.old_table, self.new_table = layout[1], layout[2], layout[3]
        self.strace_options = interpreter[2]
        self.environment = {"PATH": "/usr/bin:/bin"}
        if interpreter[1]:
            script = os.path.join(scratch, "interpreter")
            if not os.path.exists(script):
                with open(script, "w") as f:
                    f.write(OTHER_INTERPRETER)
                os.chmod(script, 0o755)
            self.environment["COMSPEC"] = script
        self.interpreter = interpreter[0]
        self.tables = {"old table": self.old_table, "new table": self.new_table}
        self.calls = self.changing_calls = self.crash_points = self.states = 0
        self.distinct = {}  # key -> (state, the call after which it was first met)
        self.failures = []  # (the call, what is wrong, the state)
        # The same trace where a directory's sync writes nothing, for
        # information: what such a file system risks.
        self.unsynced_states = 0
        self.unsynced_failures = {}  # key -> (the call, what is wrong, the state)

    def traced_run(self, trace):
        lay_out(self.directory, self.files)
        status, output = run_door(self.door, self.directory, self.environment,
                                  self.strace_options, trace)
        if status != 0:
            return "the traced run ended with %d:\n%s" % (status, output)
        if read(os.path.join(self.directory, "quorv.dat")) != self.new_table or \
                os.path.exists(os.path.join(self.directory, "quorv.tmp")):
            return "the traced run did not leave exactly the new table in quorv.dat"
        return None

    def judge(self, state, after):
        self.states += 1
        key = state.key()
        if key in self.distinct:
            return
        self.distinct[key] = (state, after)
        files = state.files()
        problem = table_verdict.verdict(files, self.old_table, self.new_table)
        if problem:
            self.failures.append((after, problem, state))

    def judge_unsynced(self, state, after):
        self.unsynced_states += 1
        key = state.key()
        if key not in self.unsynced_failures:
            problem = table_verdict.verdict(state.files(), self.old_table, self.new_table)
            if problem:
                self.unsynced_failures[key] = (after, problem, state)

    def replay(self, trace):
        with open(trace, errors="replace") as f:
            calls = strace_calls.read_trace(f, WANTED_CALLS)
        directory = os.fsencode(os.path.realpath(self.directory))
        model = crash_states.DirectoryModel(directory, self.files)
        unsynced = crash_states.DirectoryModel(directory, self.files, directory_syncs=False)
        self.calls = len(calls)
        self.shares = sum(1 for call in calls if call.name == "ioctl" and call.succeeded and
                          "FICLONE" in str(call.arguments[1]))
        self.crash_points = 1
        for state in model.crash_states():  # a cut before the run began
            self.judge(state, "before the run")
        for at, call in enumerate(calls):
            after = "after call %d, %s" % (at + 1, short(call))
            if unsynced.apply(at, call):
                for state in unsynced.crash_states():
                    self.judge_unsynced(state, after)
            if not model.apply(at, call):
                continue
            self.changing_calls += 1
            self.crash_points += 1
            for state in model.crash_states():
                self.judge(state, after)

    def next_run(self, number, state):
        """The real door on one crash state: None, or what went wrong."""
        directory = os.path.join(self.directory + "-states", str(number))
        lay_out_state(directory, state)
        status, output = run_door(self.door, directory, self.environment, self.strace_options)
        table = read(os.path.join(directory, "quorv.dat"))
        left = os.path.exists(os.path.join(directory, "quorv.tmp"))
        if status == 0 and table == self.new_table and not left:
            shutil.rmtree(directory)
            return None
        report = [line for line in output.splitlines() if " in module QUORV14 " in line]
        return "the next run ended with %d%s and left %s%s (kept in %s)" % (
            status, " (%s)" % report[-1].strip() if report else "",
            "quorv.dat: " + table_verdict.describe(table, self.tables)
            if table is not None else "no quorv.dat",
            " and a quorv.tmp" if left else "", directory)


def short(call):
    """A traced call as a reader wants it: paths as the door's names, data
    as its length."""
    def word(value):
        if isinstance(value, strace_calls.Descriptor):
            if value.number == strace_calls.AT_FDCWD:
                return "AT_FDCWD"
            return "%d<%s>" % (value.number, os.path.basename(value.path).decode("latin-1"))
        if isinstance(value, strace_calls.Text):
            if value.data.startswith(b"/") and value.data.isascii():
                return '"%s"' % os.path.basename(value.data).decode("latin-1")
            if len(value.data) > 40 or not value.data.isascii():
                return "%d bytes" % len(value.data)
            return '"%s"' % value.data.decode("latin-1")
        if isinstance(value, (list, dict)):
            return "..."
        return str(value)
    result = call.result.number if isinstance(call.result, strace_calls.Descriptor) \
        else call.result
    return "%s(%s) = %s" % (call.name, ", ".join(word(a) for a in call.arguments), result)


WANTED_CALLS = {name[len("_call_"):] for name in dir(crash_states.DirectoryModel)
                if name.startswith("_call_")} | set(crash_states.DirectoryModel._PATH_CALLS) | \
    set(crash_states.DirectoryModel._DESCRIPTOR_CALLS) | {"mmap"}


def describe_state(scenario, state):
    # (The drop file, which no run changes, is left out.)
    files = {name: data for name, data in state.files().items()
             if scenario.files.get(name) != data or name.startswith("quorv.")}
    words = table_verdict.state_words(files, scenario.tables) or "no file of the door's"
    for names in state.linked_names():
        words += "; %s are one file" % " and ".join(names)
    if state.kept or state.lost:
        words += "\n      unsynced changes of the directory kept: %s; lost: %s" % (
            ", ".join(c.what for c in state.kept) or "none",
            ", ".join(c.what for c in state.lost) or "none")
    return words


def check(door, scratch, jobs, place=""):
    scenarios = [Scenario(door, scratch, interpreter, layout, place)
                 for interpreter in INTERPRETERS for layout in LAYOUTS]
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for scenario in scenarios:
            trace = scenario.directory + ".trace"
            problem = scenario.traced_run(trace)
            if problem:
                problems.append("%s: %s" % (scenario.title, problem))
                continue
            try:
                scenario.replay(trace)
            except (crash_states.UnmodelledCall, strace_calls.TraceError) as error:
                problems.append("%s: the trace cannot be followed: %s" % (scenario.title, error))
                continue
            os.remove(trace)
            states = list(scenario.distinct.values())
            next_runs = list(pool.map(lambda numbered: scenario.next_run(*numbered),
                                      enumerate(s for s, _ in states)))
            failed_runs = [(after, problem, state)
                           for (state, after), problem in zip(states, next_runs) if problem]
            print("%s: %d calls%s, %d change what the disk may hold; %d states at %d crash "
                  "points, %d distinct: %s; the next run %s" % (
                      scenario.title, scenario.calls,
                      " (%d shares of blocks)" % scenario.shares if scenario.shares else "",
                      scenario.changing_calls,
                      scenario.states, scenario.crash_points, len(states),
                      "the table whole in all" if not scenario.failures else
                      "%d NOT WHOLE" % len(scenario.failures),
                      "made the new table from all" if not failed_runs else
                      "FAILED from %d" % len(failed_runs)), flush=True)
            for kind, failures in (("not whole", scenario.failures),
                                   ("next run failed", failed_runs)):
                for after, problem, state in failures[:SHOWN_FAILURES]:
                    problems.append("%s: %s, %s: %s\n      state: %s" % (
                        scenario.title, kind, after, problem, describe_state(scenario, state)))
                if len(failures) > SHOWN_FAILURES:
                    problems.append("%s: %s: %d more states" % (
                        scenario.title, kind, len(failures) - SHOWN_FAILURES))
    return scenarios, problems


def check_where_blocks_are_shared(door, jobs):
    """The same scenarios on xfs with reflink, where the door shares the
    table's blocks; skipped where this machine cannot mount one."""
    workspace = tempfile.mkdtemp(prefix="quorvel-power-cut-xfs-")
    try:
        if mounts.can_mount_at_all(workspace):
            print("(not root, or no mounts here: the run sharing blocks is not traced)")
            return [], []
        with mounts.Mounted("xfs", workspace) as mounted:
            scratch = os.path.join(mounted.directory, "power-cut")
            os.makedirs(scratch)
            os.chmod(scratch, 0o755)
            scenarios, problems = check(door, scratch, jobs, "on xfs sharing blocks: ")
            if not problems:
                for scenario in scenarios:
                    if scenario.interpreter == INTERPRETERS[0][0] and scenario.shares == 0 \
                            and scenario.old_table != WAITING_TABLE:
                        problems.append("%s: the door shared no block" % scenario.title)
            return scenarios, problems
    except mounts.CannotMount as reason:
        print("(no xfs here, %s: the run sharing blocks is not traced)" % reason)
        return [], []
    finally:
        mounts.clear_workspace(workspace)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    door = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else os.cpu_count() or 2
    if shutil.which("strace") is None:
        sys.exit("check_power_cut: strace is missing (apt-get install strace)")
    scratch = tempfile.mkdtemp(prefix="quorvel-power-cut-")
    os.chmod(scratch, 0o755)
    scenarios, problems = [], []
    try:
        scenarios, problems = check(door, scratch, jobs)
        shared, more_problems = check_where_blocks_are_shared(door, jobs)
        scenarios += shared
        problems += more_problems
    finally:
        if not problems:
            shutil.rmtree(scratch, ignore_errors=True)
    by_interpreter = {}
    for scenario in scenarios:
        counts = by_interpreter.setdefault(scenario.interpreter, [0, 0])
        counts[0] += scenario.states
        counts[1] += len(scenario.distinct)
    for interpreter, (states, distinct) in by_interpreter.items():
        print("power-cut states checked with %s: %d (%d distinct, each also run)" % (
            interpreter, states, distinct))
    print("power-cut states checked in all: %d" % sum(s.states for s in scenarios))
    # Not a failure of the door's: no order of calls can make a directory's
    # changes durable where its sync writes nothing.
    print("For information, where a directory's sync writes nothing (as on bindfs):")
    for scenario in scenarios:
        found = list(scenario.unsynced_failures.values())
        print("  %s: %d states, %s" % (
            scenario.title, scenario.unsynced_states,
            "the table whole in all" if not found else "%d not whole, such as %s: %s (%s)" % (
                len(found), found[0][0], found[0][1], describe_state(scenario, found[0][2])
                .replace("\n      ", "; "))))
    for problem in problems:
        print("FAILED: " + problem)
    if problems:
        print("(the traces and states of the failures are kept in %s)" % scratch)
        sys.exit(1)


if __name__ == "__main__":
    main()
