"""The power-cut checker on small traces written as strace -f -y -xx writes
them: orders of syncs that keep the table whole and orders that do not, the
descriptors followed through dup, fork and exec, and calls the model does
not know. Run: python3 -m unittest discover -s tests/power_cut
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crash_states  # noqa: E402
import strace_calls  # noqa: E402
import table_verdict  # noqa: E402

DOOR = b"/srv/door"
OLD = b"Old Caller             0      0      0      1     \r\n"
NEW = OLD + b"TEST CALLER            16     6.25   40     250   \r\n"


def escaped(data):
    return "".join("\\x%02x" % byte for byte in data)


def path(name=None):
    return escaped(DOOR + b"/" + name.encode() if name else DOOR)


class Trace:
    """Lines as strace writes them, for one process unless told otherwise."""

    def __init__(self):
        self.lines = []

    def line(self, text, pid=100):
        # strace pads the result to a column.
        self.lines.append("%d  %s" % (pid, text.replace(") = ", ")     = ", 1)))
        return self

    def open(self, number, name, flags, pid=100):
        return self.line('openat(AT_FDCWD<%s>, "%s", %s, 0666) = %d<%s>' % (
            path(), path(name), flags, number, path(name)), pid)

    def open_directory(self, number):
        return self.line('openat(AT_FDCWD<%s>, "%s", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = %d<%s>'
                         % (path(), path(), number, path()))

    def write(self, number, name, data, pid=100):
        return self.line('write(%d<%s>, "%s", %d) = %d' % (
            number, path(name), escaped(data), len(data), len(data)), pid)

    def sync(self, number, name=None, call="fsync"):
        return self.line("%s(%d<%s>) = 0" % (call, number, path(name)))

    def close(self, number, name=None):
        return self.line("close(%d<%s>) = 0" % (number, path(name)))

    def unlink(self, name):
        return self.line('unlink("%s") = 0' % path(name))

    def rename(self, old, new, flags=None):
        if flags is None:
            return self.line('rename("%s", "%s") = 0' % (path(old), path(new)))
        return self.line('renameat2(AT_FDCWD<%s>, "%s", AT_FDCWD<%s>, "%s", %s) = 0' % (
            path(), path(old), path(), path(new), flags))

    def link(self, old, new):
        return self.line('link("%s", "%s") = 0' % (path(old), path(new)))

    def new_table(self, number=5, flags="O_RDWR|O_CREAT|O_TRUNC|O_NOFOLLOW|O_CLOEXEC",
                  synced=True):
        self.open(number, "quorv.tmp", flags).write(number, "quorv.tmp", NEW)
        if synced:
            self.sync(number, "quorv.tmp")
        return self.close(number, "quorv.tmp")

    def sync_directory(self, number=4):
        return self.open_directory(number).sync(number).close(number)


def replay(trace, files=None, directory_syncs=True):
    """Every distinct crash state of the trace, in the order first met."""
    model = crash_states.DirectoryModel(DOOR, files or {"quorv.dat": OLD}, directory_syncs)
    states = {}
    for state in model.crash_states():
        states.setdefault(state.key(), state)
    for at, call in enumerate(strace_calls.read_trace(trace.lines)):
        if model.apply(at, call):
            for state in model.crash_states():
                states.setdefault(state.key(), state)
    return model, list(states.values())


def failures(trace, files=None, directory_syncs=True):
    _, states = replay(trace, files, directory_syncs)
    return [(table_verdict.verdict(s.files(), OLD, NEW), s) for s in states
            if table_verdict.verdict(s.files(), OLD, NEW)]


class SyncOrders(unittest.TestCase):
    """Whether every state after every call leaves a whole table follows
    from the model alone, whatever order of calls the door makes."""

    def test_orders_that_keep_the_table_whole(self):
        cases = {
            "the directory synced before the delete and after the rename":
                Trace().new_table().sync_directory().unlink("quorv.dat")
                .rename("quorv.tmp", "quorv.dat", "RENAME_NOREPLACE").sync_directory(),
            "one rename over the old table, once the new one is synced":
                Trace().new_table().rename("quorv.tmp", "quorv.dat").sync_directory(),
            "an exchange, then the old table unlinked":
                Trace().new_table().rename("quorv.tmp", "quorv.dat", "RENAME_EXCHANGE")
                .unlink("quorv.tmp").sync_directory(),
            "a leftover unlinked, the new table made with O_EXCL":
                Trace().unlink("quorv.tmp")
                .new_table(flags="O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC")
                .sync_directory().unlink("quorv.dat").rename("quorv.tmp", "quorv.dat")
                .sync_directory(),
            "fdatasync is a sync of the data":
                Trace().open(5, "quorv.tmp", "O_WRONLY|O_CREAT|O_TRUNC")
                .write(5, "quorv.tmp", NEW).sync(5, "quorv.tmp", "fdatasync")
                .close(5, "quorv.tmp").rename("quorv.tmp", "quorv.dat").sync_directory(),
        }
        for what, trace in cases.items():
            with self.subTest(what):
                files = {"quorv.dat": OLD, "quorv.tmp": b"left over\r\n"} \
                    if "leftover" in what else None
                self.assertEqual(failures(trace, files), [])

    def test_orders_that_lose_the_table(self):
        cases = [
            ("the directory synced only after the delete",
             Trace().new_table().unlink("quorv.dat").sync_directory()
             .rename("quorv.tmp", "quorv.dat", "RENAME_NOREPLACE").sync_directory(),
             "no table", ["quorv.dat unlinked"], ["quorv.tmp created"]),
            ("the new table renamed in place before its data is synced",
             Trace().new_table(synced=False).sync_directory().unlink("quorv.dat")
             .rename("quorv.tmp", "quorv.dat").sync_directory(),
             "quorv.dat holds", None, None),
            ("a link and an unlink without a sync between them",
             Trace().new_table().sync_directory().unlink("quorv.dat").sync_directory()
             .link("quorv.tmp", "quorv.dat").unlink("quorv.tmp").sync_directory(),
             "no table", ["quorv.tmp unlinked"], ["quorv.tmp linked as quorv.dat"]),
            ("sync_file_range makes nothing durable",
             Trace().new_table(synced=False)
             .line('sync_file_range(5<%s>, 0, 0, SYNC_FILE_RANGE_WRITE) = 0' % path("quorv.tmp"))
             .sync_directory().rename("quorv.tmp", "quorv.dat").sync_directory(),
             "quorv.dat holds", None, None),
        ]
        for what, trace, problem, kept, lost in cases:
            with self.subTest(what):
                found = failures(trace)
                self.assertTrue(found, "no state loses the table")
                self.assertTrue(any(p.startswith(problem) for p, _ in found), found)
                if kept is not None:
                    self.assertIn((kept, lost), [([c.what for c in s.kept],
                                                  [c.what for c in s.lost]) for _, s in found])

    def test_where_a_directory_sync_writes_nothing_only_one_replacing_rename_is_whole(self):
        delete_then_rename = Trace().new_table().sync_directory().unlink("quorv.dat") \
            .rename("quorv.tmp", "quorv.dat").sync_directory()
        replacing_rename = Trace().new_table().rename("quorv.tmp", "quorv.dat").sync_directory()
        self.assertTrue(failures(delete_then_rename, directory_syncs=False))
        self.assertEqual(failures(replacing_rename, directory_syncs=False), [])

    def test_an_exchange_kept_leaves_the_old_table_at_the_other_name(self):
        trace = Trace().new_table().sync_directory() \
            .rename("quorv.tmp", "quorv.dat", "RENAME_EXCHANGE")
        _, states = replay(trace)
        self.assertIn({"quorv.dat": NEW, "quorv.tmp": OLD}, [s.files() for s in states])

    def test_a_link_left_beside_the_table_is_one_file_under_two_names(self):
        trace = Trace().new_table().sync_directory().unlink("quorv.dat").sync_directory() \
            .link("quorv.tmp", "quorv.dat")
        _, states = replay(trace)
        self.assertIn([["quorv.dat", "quorv.tmp"]], [s.linked_names() for s in states])


class FileData(unittest.TestCase):
    def test_unsynced_data_may_be_any_version_since_the_sync_or_lost_blocks(self):
        trace = Trace().open(5, "quorv.tmp", "O_WRONLY|O_CREAT").write(5, "quorv.tmp", b"ab") \
            .sync(5, "quorv.tmp").write(5, "quorv.tmp", b"cd") \
            .line('pwrite64(5<%s>, "%s", 1, 0) = 1' % (path("quorv.tmp"), escaped(b"X"))) \
            .line("ftruncate(5<%s>, 6) = 0" % path("quorv.tmp"))
        model, _ = replay(trace)
        inode = model.inodes[model.names["quorv.tmp"]]
        self.assertEqual(inode.data, b"Xbcd\0\0")
        self.assertEqual(inode.choices(), [b"ab", b"abcd", b"Xbcd", b"Xbcd\0\0", bytes(6)])

    def test_descriptors_are_followed_through_dup_fork_and_exec(self):
        trace = Trace().open(5, "quorv.tmp", "O_WRONLY|O_CREAT|O_APPEND") \
            .open(6, "quorv.lck", "O_RDWR|O_CREAT|O_CLOEXEC") \
            .line("dup2(5<%s>, 7) = 7<%s>" % (path("quorv.tmp"), path("quorv.tmp"))) \
            .line("clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD}, 88 <unfinished ...>") \
            .line('execve("%s", ["%s"], 0x7ffd /* 3 vars */) = 0' % (
                escaped(b"/bin/sh"), escaped(b"sh")), pid=101) \
            .write(7, "quorv.tmp", b"one\r\n", pid=101) \
            .line("<... clone3 resumed>) = 101") \
            .write(5, "quorv.tmp", b"two\r\n")
        model, _ = replay(trace)
        self.assertEqual(model.inodes[model.names["quorv.tmp"]].data, b"one\r\ntwo\r\n")
        self.assertNotIn(6, model.tables[101], "closed at exec")
        self.assertIn(6, model.tables[100])

    def test_blocks_shared_from_the_table_are_written_and_durable_only_once_synced(self):
        table = OLD * 3
        clone = ("ioctl(5<%s>, BTRFS_IOC_CLONE_RANGE or FICLONERANGE, {src_fd=3<%s>, "
                 "src_offset=%d, src_length=%d, dest_offset=%d}) = 0")
        trace = Trace().open(3, "quorv.dat", "O_RDONLY") \
            .open(5, "quorv.tmp", "O_WRONLY|O_CREAT|O_EXCL") \
            .line("ioctl(3<%s>, FS_IOC_FIEMAP, {fm_start=0, fm_length=18446744073709551615, "
                  "fm_flags=0, fm_extent_count=0} => {fm_flags=0, fm_mapped_extents=1, ...}) = 0"
                  % path("quorv.dat")) \
            .line(clone % (path("quorv.tmp"), path("quorv.dat"), 0, len(OLD), 0)) \
            .line("lseek(5<%s>, %d, SEEK_SET) = %d" % (path("quorv.tmp"), len(OLD), len(OLD))) \
            .write(5, "quorv.tmp", b"changed\r\n") \
            .line(clone % (path("quorv.tmp"), path("quorv.dat"), 2 * len(OLD), len(OLD),
                           len(OLD) + 9))
        model, _ = replay(trace, {"quorv.dat": table})
        inode = model.inodes[model.names["quorv.tmp"]]
        self.assertEqual(inode.data, OLD + b"changed\r\n" + OLD)
        self.assertEqual(inode.choices(), [b"", OLD, OLD + b"changed\r\n",
                                           OLD + b"changed\r\n" + OLD, bytes(len(inode.data))])
        trace.sync(5, "quorv.tmp")
        model, _ = replay(trace, {"quorv.dat": table})
        self.assertEqual(model.inodes[model.names["quorv.tmp"]].choices(),
                         [OLD + b"changed\r\n" + OLD])
        # Any other request on a file of the directory is not followed.
        trace = Trace().open(5, "quorv.tmp", "O_WRONLY|O_CREAT").line(
            "ioctl(5<%s>, FIDEDUPERANGE, {src_offset=0, src_length=4096, dest_count=1}) = 0"
            % path("quorv.tmp"))
        with self.assertRaises(crash_states.UnmodelledCall):
            replay(trace)

    def test_a_call_that_changes_the_directory_unknown_to_the_model_stops_it(self):
        for line in ['mkdir("%s", 0755) = 0' % path("sub"),
                     'symlinkat("%s", AT_FDCWD<%s>, "%s") = 0' % (
                         escaped(b"x"), path(), path("quorv.tmp")),
                     "fallocate(5<%s>, 0, 0, 4096) = 0" % path("quorv.tmp")]:
            with self.subTest(line.split("(")[0]):
                trace = Trace().open(5, "quorv.tmp", "O_WRONLY|O_CREAT").line(line)
                with self.assertRaises(crash_states.UnmodelledCall):
                    replay(trace)


class Verdicts(unittest.TestCase):
    def test_what_the_next_run_takes_for_the_table(self):
        cases = [
            ({"quorv.dat": OLD}, None),
            ({"quorv.dat": NEW, "quorv.tmp": b"half a"}, None),
            ({"quorv.tmp": NEW}, None),
            ({"QUORV.DAT": NEW}, None),
            ({"quorv.dat": NEW[:-3]},
             "quorv.dat holds the first %d bytes of the new table" % (len(NEW) - 3)),
            ({"quorv.dat": bytes(8)}, "quorv.dat holds 8 bytes of lost blocks"),
            ({"quorv.tmp": b""}, "no table"),
            ({}, "no table"),
            ({"quorv.tmp": NEW[:10]}, "no quorv.dat, and the quorv.tmp the next run puts in"),
            ({"quorv.dat": NEW, "Quorv.Dat": OLD}, "two files are quorv.dat"),
        ]
        for files, problem in cases:
            with self.subTest(files=sorted(files)):
                found = table_verdict.verdict(files, OLD, NEW)
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertTrue(found and found.startswith(problem), found)


class Parsing(unittest.TestCase):
    def test_strings_descriptors_structures_and_interrupted_calls(self):
        lines = [
            '7  write(5<%s>, "%s"..., 3) = 3' % (path("quorv.tmp"), escaped(b"a\"b")),
            '7  newfstatat(AT_FDCWD<%s>, "%s", {st_mode=S_IFCHR|0666, st_rdev=makedev(0x1, 0x3),'
            ' ...}, 0) = 0' % (path(), path("x")),
            '7  unlink("%s" <unfinished ...>' % path("quorv.dat"),
            "8  +++ exited with 0 +++",
            "7  <... unlink resumed>) = -1 ENOENT (No such file or directory)",
            "7  link(\"%s\", \"%s\") = ?" % (path("a"), path("b")),
        ]
        calls = [c for c in strace_calls.read_trace(lines) if c.name != "+child"]
        self.assertEqual([c.name for c in calls], ["write", "newfstatat", "unlink", "link"])
        write, status, unlink, link = calls
        self.assertEqual(write.arguments[0], strace_calls.Descriptor(5, DOOR + b"/quorv.tmp"))
        self.assertEqual(write.arguments[1], strace_calls.Text(b'a"b', cut=True))
        self.assertEqual(status.arguments[2]["st_rdev"], "makedev(0x1, 0x3)")
        self.assertEqual((unlink.arguments[0].data, unlink.error), (DOOR + b"/quorv.dat", "ENOENT"))
        self.assertFalse(link.succeeded)


if __name__ == "__main__":
    unittest.main()
