"""What a disk may hold after a power cut, call by call of a traced run, in
one directory, under this model of what is durable:

- A file's data is durable only once the file is synced (fsync or
  fdatasync on any of its descriptors, or sync/syncfs). Until then the disk
  may hold what the file held at its last sync, what it held after any one
  of the writes, cuts and truncations since, or the file's current length
  of lost blocks (zeros, as a file system that allocates late shows).
- A directory's changes (a file created, unlinked, renamed or linked) are
  durable only once the directory itself is synced. Until then any of them
  may be lost, whatever their order: the rule for file systems that do not
  journal a directory's changes in order. Each call's change is whole (a
  rename moves its name or does not), and a file's sync makes none of its
  directory entries durable.
- A file's blocks shared from another file (FICLONERANGE, FICLONE) are
  as a write of that file's bytes at the time: durable only once the file
  that took them is synced.
- Modes, owners and times do not matter here (fchmod, fchown, ...).

The model follows each descriptor (open, dup, fork, exec, close, lseek) so
that every write lands where it did; a call that would change the
directory in a way it does not know (mkdir, symlink, fallocate, a shared
writable mapping, ...) stops it with an UnmodelledCall rather than be
passed over.
"""

import itertools
import os
import re
from dataclasses import dataclass, field

from strace_calls import AT_FDCWD, Descriptor

RENAME_EXCHANGE = "RENAME_EXCHANGE"
LARGEST_ENUMERATION = 1 << 20


class UnmodelledCall(Exception):
    """A call changes the directory in a way the model does not know."""


@dataclass
class Inode:
    number: int
    data: bytes  # what the running system sees
    durable: bytes  # what a power cut keeps for certain
    versions: list = field(default_factory=list)  # held after each change since the sync

    def change(self, data):
        self.data = data
        self.versions.append(data)

    def sync(self):
        self.durable = self.data
        self.versions = []

    def choices(self):
        """What the disk may hold of this file's data now."""
        found = [self.durable] + self.versions
        if self.versions:
            found.append(bytes(len(self.data)))
        unique = []
        for data in found:
            if data not in unique:
                unique.append(data)
        return unique


@dataclass
class Change:
    """One call's change to the directory: name -> inode number, or None
    for a name removed."""
    at: int  # the call's index in the trace
    what: str
    entries: dict


@dataclass
class OpenFile:
    """An open file description, shared by dup'd and inherited descriptors."""
    path: bytes
    inode: Inode = None  # a file of the directory; None for anything else
    is_the_directory: bool = False
    offset: int = 0
    append: bool = False


@dataclass
class CrashState:
    """One state the disk may hold: the directory's names, each with its
    file's data, and which unsynced changes of the directory it kept."""
    names: dict  # name -> inode number
    data: dict  # inode number -> bytes
    kept: list
    lost: list

    def files(self):
        return {name: self.data[number] for name, number in self.names.items()}

    def key(self):
        """The same names holding the same bytes, linked alike."""
        first_name = {}
        for name in sorted(self.names):
            first_name.setdefault(self.names[name], name)
        return tuple(sorted((name, self.data[number], first_name[number])
                            for name, number in self.names.items()))

    def linked_names(self):
        """Groups of names that are one file."""
        groups = {}
        for name, number in sorted(self.names.items()):
            groups.setdefault(number, []).append(name)
        return [names for names in groups.values() if len(names) > 1]


def _flags(word):
    return set(str(word).split("|"))


class DirectoryModel:
    """The directory at `path` (bytes, absolute), laid out with `files`
    (name -> bytes, all durable at the start), followed through the calls
    of a trace."""

    def __init__(self, path, files, directory_syncs=True):
        self.path = os.path.normpath(path)
        # False for a file system that answers a directory's sync without
        # writing anything (a FUSE file system that does not pass it on).
        self.directory_syncs = directory_syncs
        self.inodes = {}
        self.names = {}
        for name, data in files.items():
            self.names[name] = self._new_inode(data, durable=True).number
        self.durable_names = dict(self.names)
        self.pending = []
        self.tables = {}  # pid -> {descriptor: [OpenFile, close_on_exec]}
        self.cwd = {}  # pid -> bytes

    # ---- the files and the directory ------------------------------------------

    def _new_inode(self, data=b"", durable=False):
        inode = Inode(len(self.inodes) + 1, data, data if durable else b"")
        self.inodes[inode.number] = inode
        return inode

    def _change(self, at, what, entries):
        self.pending.append(Change(at, what, entries))
        for name, number in entries.items():
            if number is None:
                self.names.pop(name, None)
            else:
                self.names[name] = number

    def _sync_directory(self):
        self.durable_names = dict(self.names)
        self.pending = []

    def _sync_everything(self):
        self._sync_directory()
        for inode in self.inodes.values():
            inode.sync()

    # ---- paths and descriptors ---------------------------------------------------

    def _absolute(self, pid, base, path):
        """The absolute path a call names, given its directory descriptor
        (a Descriptor, or None for the current directory)."""
        if path.startswith(b"/"):
            return os.path.normpath(path)
        if isinstance(base, Descriptor):
            if base.number == AT_FDCWD:
                self.cwd[pid] = base.path
            return os.path.normpath(os.path.join(base.path, path))
        if pid not in self.cwd:
            raise UnmodelledCall("a relative path with no known working directory")
        return os.path.normpath(os.path.join(self.cwd[pid], path))

    def _name_in_directory(self, absolute):
        directory, name = os.path.split(absolute)
        return name.decode("latin-1") if directory == self.path else None

    def _open_file(self, pid, argument):
        if not isinstance(argument, Descriptor):
            return None
        entry = self.tables.get(pid, {}).get(argument.number)
        if entry:
            return entry[0]
        if os.path.dirname(os.path.normpath(argument.path)) == self.path or \
                os.path.normpath(argument.path) == self.path:
            raise UnmodelledCall("descriptor %d of %r was never seen opened" % (
                argument.number, argument.path))
        return None

    def _table(self, pid):
        return self.tables.setdefault(pid, {})

    # ---- the calls --------------------------------------------------------------

    def apply(self, at, call):
        """Follows one call. Answers whether what the disk may hold changed."""
        handler = getattr(self, "_call_" + call.name.lstrip("+"), None)
        if handler is None:
            self._refuse_unmodelled(call)
            return False
        if call.name != "+child" and not call.succeeded:
            return False
        return bool(handler(at, call))

    def _call_child(self, at, call):
        parent = call.arguments[0]
        if parent is None:
            self.cwd[call.pid] = self.path  # the traced run starts in the directory
        else:
            self.tables[call.pid] = {number: list(entry)
                                     for number, entry in self._table(parent).items()}
            if parent in self.cwd:
                self.cwd[call.pid] = self.cwd[parent]
        return False

    def _call_execve(self, at, call):
        table = self._table(call.pid)
        for number in [n for n, (_, close_on_exec) in table.items() if close_on_exec]:
            del table[number]
        return False

    _call_execveat = _call_execve

    def _call_chdir(self, at, call):
        self.cwd[call.pid] = self._absolute(call.pid, None, call.arguments[0].data)
        return False

    def _call_fchdir(self, at, call):
        self.cwd[call.pid] = os.path.normpath(call.arguments[0].path)
        return False

    def _opened(self, at, call, base, path, flags):
        flags = _flags(flags)
        descriptor = call.result
        absolute = self._absolute(call.pid, base, path)
        name = self._name_in_directory(absolute)
        changed = False
        opened = OpenFile(absolute, append="O_APPEND" in flags)
        if os.path.normpath(descriptor.path) == self.path:
            opened.is_the_directory = True
        elif name is not None:
            if name not in self.names:
                if "O_CREAT" not in flags:
                    raise UnmodelledCall("%s opened without O_CREAT, unknown to the model" % name)
                inode = self._new_inode()
                self._change(at, "%s created" % name, {name: inode.number})
                changed = True
            inode = self.inodes[self.names[name]]
            writes = "O_WRONLY" in flags or "O_RDWR" in flags
            if "O_TRUNC" in flags and writes and inode.data:
                inode.change(b"")
                changed = True
            opened.inode = inode
        self._table(call.pid)[descriptor.number] = [opened, "O_CLOEXEC" in flags]
        return changed

    def _call_openat(self, at, call):
        base, path, flags = call.arguments[0], call.arguments[1].data, call.arguments[2]
        return self._opened(at, call, base, path, flags)

    def _call_open(self, at, call):
        return self._opened(at, call, None, call.arguments[0].data, call.arguments[1])

    def _call_creat(self, at, call):
        return self._opened(at, call, None, call.arguments[0].data, "O_CREAT|O_WRONLY|O_TRUNC")

    def _call_openat2(self, at, call):
        how = call.arguments[2]
        return self._opened(at, call, call.arguments[0], call.arguments[1].data, how["flags"])

    def _call_close(self, at, call):
        self._table(call.pid).pop(call.arguments[0].number, None)
        return False

    def _duplicate(self, call, old, new, close_on_exec=False):
        entry = self._table(call.pid).get(old)
        if entry:
            self._table(call.pid)[new] = [entry[0], close_on_exec]
        return False

    def _call_dup(self, at, call):
        return self._duplicate(call, call.arguments[0].number, call.result.number)

    def _call_dup2(self, at, call):
        return self._duplicate(call, call.arguments[0].number, call.result.number)

    def _call_dup3(self, at, call):
        return self._duplicate(call, call.arguments[0].number, call.result.number,
                               "O_CLOEXEC" in _flags(call.arguments[2]))

    def _call_fcntl(self, at, call):
        command = str(call.arguments[1])
        if command in ("F_DUPFD", "F_DUPFD_CLOEXEC"):
            return self._duplicate(call, call.arguments[0].number, call.result.number,
                                   command == "F_DUPFD_CLOEXEC")
        return False

    def _call_lseek(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        if opened:
            opened.offset = call.result
        return False

    def _call_read(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        if opened:
            opened.offset += call.result
        return False

    _call_readv = _call_read

    def _call_pread64(self, at, call):
        return False  # reads at an offset of its own: the file's stays

    def _written(self, opened, data, position):
        inode = opened.inode
        if inode is None or not data:
            return False
        old = inode.data
        if position > len(old):
            old += bytes(position - len(old))
        inode.change(old[:position] + data + old[position + len(data):])
        return True

    @staticmethod
    def _bytes(call, argument, count):
        if isinstance(argument, list):  # an iovec array
            data = b"".join(item["iov_base"].data for item in argument)
            cut = any(item["iov_base"].cut for item in argument)
        else:
            data, cut = argument.data, argument.cut
        if len(data) < count and cut:
            raise UnmodelledCall("strace cut the data of %s short: trace with a larger -s"
                                 % call.name)
        return data[:count]

    def _call_write(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        if not opened:
            return False
        data = self._bytes(call, call.arguments[1], call.result)
        position = len(opened.inode.data) if opened.append and opened.inode else opened.offset
        opened.offset = position + len(data)
        return self._written(opened, data, position)

    _call_writev = _call_write

    def _call_pwrite64(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        if not opened:
            return False
        data = self._bytes(call, call.arguments[1], call.result)
        return self._written(opened, data, int(call.arguments[3]))

    def _call_pwritev(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        if not opened:
            return False
        data = self._bytes(call, call.arguments[1], call.result)
        return self._written(opened, data, int(call.arguments[3]))

    def _call_ioctl(self, at, call):
        """A share of blocks writes the destination; what only looks
        (FS_IOC_FIEMAP, a terminal's) changes nothing; any other request
        on a file of the directory is not modelled."""
        opened = self._open_file(call.pid, call.arguments[0])
        if not opened or opened.inode is None or not call.succeeded:
            return False
        request = str(call.arguments[1])
        if "FICLONERANGE" in request or "FICLONE" in request.split():
            if "FICLONERANGE" in request:
                shared = call.arguments[2]
                source = self._open_file(call.pid, shared["src_fd"])
                offset, length = int(shared["src_offset"]), int(shared["src_length"])
                position = int(shared["dest_offset"])
            else:
                source = self._open_file(call.pid, call.arguments[2])
                offset, length, position = 0, 0, 0
            if source is None or source.inode is None:
                raise UnmodelledCall("blocks shared from outside the directory: %s"
                                     % call.line[:160])
            data = source.inode.data
            if length == 0:  # to the source's end
                length = len(data) - offset
            return self._written(opened, data[offset:offset + length], position)
        if request in ("FS_IOC_FIEMAP", "FIGETBSZ"):
            return False
        raise UnmodelledCall("ioctl %s on a file of the directory" % request)

    def _truncated(self, inode, length):
        if inode is None or len(inode.data) == length:
            return False
        inode.change(inode.data[:length] + bytes(max(0, length - len(inode.data))))
        return True

    def _call_ftruncate(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        return self._truncated(opened.inode if opened else None, int(call.arguments[1]))

    def _call_truncate(self, at, call):
        name = self._name_in_directory(self._absolute(call.pid, None, call.arguments[0].data))
        if name is None or name not in self.names:
            return False
        return self._truncated(self.inodes[self.names[name]], int(call.arguments[1]))

    def _call_fsync(self, at, call):
        opened = self._open_file(call.pid, call.arguments[0])
        if opened is None:
            return False
        if opened.is_the_directory:
            if not self.pending or not self.directory_syncs:
                return False
            self._sync_directory()
            return True
        if opened.inode is None or not opened.inode.versions:
            return False
        opened.inode.sync()
        return True

    _call_fdatasync = _call_fsync

    def _call_sync(self, at, call):
        self._sync_everything()
        return True

    # Whatever file system its descriptor is on, taken to be the directory's.
    _call_syncfs = _call_sync

    def _removed(self, at, call, base, path):
        name = self._name_in_directory(self._absolute(call.pid, base, path))
        if name is None:
            return False
        self._change(at, "%s unlinked" % name, {name: None})
        return True

    def _call_unlink(self, at, call):
        return self._removed(at, call, None, call.arguments[0].data)

    def _call_unlinkat(self, at, call):
        if "AT_REMOVEDIR" in _flags(call.arguments[2]):
            return self._refuse_if_inside(call, call.arguments[0], call.arguments[1].data)
        return self._removed(at, call, call.arguments[0], call.arguments[1].data)

    def _renamed(self, at, call, old_base, old, new_base, new, flags=""):
        source = self._name_in_directory(self._absolute(call.pid, old_base, old))
        target = self._name_in_directory(self._absolute(call.pid, new_base, new))
        if source is None and target is None:
            return False
        if source is None or target is None:
            raise UnmodelledCall("%s moves a file into or out of the directory" % call.name)
        moved = self.names[source]
        if RENAME_EXCHANGE in _flags(flags):
            self._change(at, "%s and %s exchanged" % (source, target),
                         {source: self.names[target], target: moved})
        elif self.names.get(target) != moved:
            self._change(at, "%s renamed to %s" % (source, target),
                         {target: moved, source: None})
        return True

    def _call_rename(self, at, call):
        return self._renamed(at, call, None, call.arguments[0].data, None,
                             call.arguments[1].data)

    def _call_renameat(self, at, call):
        a = call.arguments
        return self._renamed(at, call, a[0], a[1].data, a[2], a[3].data)

    def _call_renameat2(self, at, call):
        a = call.arguments
        return self._renamed(at, call, a[0], a[1].data, a[2], a[3].data, a[4])

    def _linked(self, at, call, old_base, old, new_base, new):
        source = self._name_in_directory(self._absolute(call.pid, old_base, old))
        target = self._name_in_directory(self._absolute(call.pid, new_base, new))
        if target is None:
            return False
        if source is None:
            raise UnmodelledCall("link brings a file from outside into the directory")
        self._change(at, "%s linked as %s" % (source, target), {target: self.names[source]})
        return True

    def _call_link(self, at, call):
        return self._linked(at, call, None, call.arguments[0].data, None,
                            call.arguments[1].data)

    def _call_linkat(self, at, call):
        a = call.arguments
        # A file the process holds open, linked by its descriptor: the door
        # links its new table under a name of its own so.
        match = re.fullmatch(rb"/proc/self/fd/(\d+)", a[1].data)
        if match and "AT_SYMLINK_FOLLOW" in _flags(a[4]):
            target = self._name_in_directory(self._absolute(call.pid, a[2], a[3].data))
            if target is None:
                return False
            entry = self.tables.get(call.pid, {}).get(int(match.group(1)))
            if not entry or entry[0].inode is None:
                raise UnmodelledCall("link of a descriptor never seen opened: %s"
                                     % call.line[:160])
            self._change(at, "descriptor %s linked as %s" % (match.group(1).decode(), target),
                         {target: entry[0].inode.number})
            return True
        return self._linked(at, call, a[0], a[1].data, a[2], a[3].data)

    # Calls whose changes the model does not follow: harmless outside the
    # directory, refused inside it.
    _PATH_CALLS = {"mkdir": (None, 0), "mkdirat": (0, 1), "rmdir": (None, 0),
                   "symlink": (None, 1), "symlinkat": (1, 2), "mknod": (None, 0),
                   "mknodat": (0, 1)}
    _DESCRIPTOR_CALLS = {"fallocate": 0, "copy_file_range": 2, "sendfile": 0, "splice": 2,
                         "pwritev2": 0, "vmsplice": 0}

    def _refuse_if_inside(self, call, base, path):
        absolute = self._absolute(call.pid, base, path)
        if absolute == self.path or self._name_in_directory(absolute) is not None:
            raise UnmodelledCall("%s changes the directory: %s" % (call.name, call.line[:160]))
        return False

    def _refuse_unmodelled(self, call):
        if not call.succeeded:
            return
        if call.name in self._PATH_CALLS:
            base_at, path_at = self._PATH_CALLS[call.name]
            base = call.arguments[base_at] if base_at is not None else None
            self._refuse_if_inside(call, base, call.arguments[path_at].data)
        elif call.name in self._DESCRIPTOR_CALLS:
            opened = self._open_file(call.pid, call.arguments[self._DESCRIPTOR_CALLS[call.name]])
            if opened and opened.inode is not None:
                raise UnmodelledCall("%s writes a file of the directory" % call.name)
        elif call.name == "mmap" and len(call.arguments) > 4:
            opened = self._open_file(call.pid, call.arguments[4])
            if opened and opened.inode is not None and "MAP_SHARED" in _flags(
                    call.arguments[3]) and "PROT_WRITE" in _flags(call.arguments[2]):
                raise UnmodelledCall("a shared writable mapping of a file of the directory")

    # ---- the states a power cut may leave ---------------------------------------

    def crash_states(self):
        """Every state the disk may hold if the power failed now."""
        pending = self.pending
        count = 1 << len(pending)
        if count > LARGEST_ENUMERATION:
            raise UnmodelledCall("%d unsynced changes of the directory: too many to enumerate"
                                 % len(pending))
        for kept_mask in range(count):
            names = dict(self.durable_names)
            kept, lost = [], []
            for bit, change in enumerate(pending):
                if kept_mask >> bit & 1:
                    kept.append(change)
                    for name, number in change.entries.items():
                        if number is None:
                            names.pop(name, None)
                        else:
                            names[name] = number
                else:
                    lost.append(change)
            numbers = sorted(set(names.values()))
            for data in itertools.product(*(self.inodes[n].choices() for n in numbers)):
                yield CrashState(names, dict(zip(numbers, data)), kept, lost)
