"""Makes, mounts and removes again the file systems a door directory may be
on: loop images of ext4 (also with 128-byte inodes, whose times are whole
seconds), xfs and btrfs, a tmpfs, an overlay as a container's root has, and
a FUSE file system (bindfs over a directory).

Everything lives under one workspace directory. Mounts are undone in the
reverse order they were made, also when a step fails; what an earlier,
interrupted check left there is undone first.
"""

import os
import shutil
import signal
import subprocess
import time

IMAGE_BYTES = 1024 ** 3  # sparse: only what the checks write takes room


class CannotMount(Exception):
    """This machine cannot have this file system (no loop devices, no FUSE,
    no such type in the kernel, no privilege): it is skipped, not failed."""


def quiet(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **options)


def must(command):
    done = quiet(command)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(command), done.stdout.strip()))
    return done.stdout.strip()


def kernel_has(type_name):
    with open("/proc/filesystems") as f:
        if any(line.split()[-1] == type_name for line in f if line.strip()):
            return True
    if shutil.which("modprobe"):
        quiet(["modprobe", type_name])
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == type_name for line in f if line.strip())


def mounts_under(directory):
    """Mount points at or below the directory, deepest first."""
    found = []
    with open("/proc/self/mounts") as f:
        for line in f:
            point = line.split()[1].replace("\\040", " ")
            if point == directory or point.startswith(directory + "/"):
                found.append(point)
    return sorted(found, key=len, reverse=True)


def processes_using(point):
    """The processes with their working directory, root or an open file
    on the mount: the checks' own, left behind by one that was stopped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        links = ["cwd", "root"]
        try:
            links += ["fd/" + fd for fd in os.listdir("/proc/%s/fd" % entry)]
        except OSError:
            continue
        for link in links:
            try:
                target = os.readlink("/proc/%s/%s" % (entry, link))
            except OSError:
                continue
            if target == point or target.startswith(point + "/"):
                found.append(int(entry))
                break
    return found


def unmount(point):
    for attempt in range(20):
        if point not in mounts_under(point) or quiet(["umount", point]).returncode == 0:
            return
        if attempt == 2:
            # A check that was stopped may leave its programs running there
            # (a door stopped by its interpreter, say): they end first.
            for pid in processes_using(point):
                for signal_number in (signal.SIGKILL, signal.SIGCONT):
                    try:
                        os.kill(pid, signal_number)
                    except ProcessLookupError:
                        pass
        time.sleep(0.25)
    quiet(["umount", "-l", point])


def loops_backed_by(directory):
    found = []
    listing = quiet(["losetup", "--list", "--noheadings", "--output", "NAME,BACK-FILE"]).stdout
    for line in listing.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[1].strip().startswith(directory + "/"):
            found.append(parts[0])
    return found


def clear_workspace(workspace):
    """Undoes whatever mounts and loop devices are left under the workspace
    and removes it."""
    workspace = os.path.realpath(workspace)
    for point in mounts_under(workspace):
        unmount(point)
    for device in loops_backed_by(workspace):
        quiet(["losetup", "-d", device])
    shutil.rmtree(workspace, ignore_errors=True)


class Mounted:
    """One file system made and mounted in the workspace: `directory` is where
    the checks work, `device` the block device whose writes show what reaches
    the disk (None for a file system in memory)."""

    def __init__(self, name, workspace, image_files=None):
        self.name = name
        # For the overlay: files its lower layer holds, by path below the
        # root, as an image would bring them.
        self.image_files = image_files or {}
        self.root = os.path.join(workspace, name)
        self.directory = None
        self.device = None
        self._undo = []  # (what, action), done last first

    def __enter__(self):
        os.makedirs(self.root)
        try:
            MAKERS[self.name](self)
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *failure):
        self.close()

    def close(self):
        problems = []
        while self._undo:
            what, action = self._undo.pop()
            try:
                action()
            except Exception as error:  # the rest is undone all the same
                problems.append("%s: %s" % (what, error))
        shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            raise RuntimeError("; ".join(problems))

    def on_close(self, what, action):
        self._undo.append((what, action))

    def path(self, *names):
        return os.path.join(self.root, *names)

    def mount(self, command, point):
        os.makedirs(point, exist_ok=True)
        done = quiet(command + [point])
        if done.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(command + [point]), done.stdout.strip()))
        self.on_close("unmounting " + point, lambda: unmount(point))

    def loop_image(self, mkfs, type_name, name="mnt"):
        """An image made with mkfs, on a loop device, mounted at the name;
        answers its mount point."""
        if not kernel_has(type_name):
            raise CannotMount("the kernel has no %s" % type_name)
        if not os.path.exists("/dev/loop-control") and not os.path.exists("/dev/loop0"):
            raise CannotMount("this machine has no loop devices")
        image = self.path(name + ".img")
        with open(image, "wb") as f:
            f.truncate(IMAGE_BYTES)
        must(mkfs + [image])
        attached = quiet(["losetup", "--find", "--show", image])
        if attached.returncode != 0:
            raise CannotMount("no loop device to be had: " + attached.stdout.strip())
        device = attached.stdout.strip()
        self.on_close("detaching " + device, lambda: must(["losetup", "-d", device]))
        self.device = device
        point = self.path(name)
        self.mount(["mount", device], point)
        return point

    def base_directory(self):
        """A directory for layers or a FUSE source: on an ext4 image of its
        own where loop devices are there, so that what reaches its disk can
        be seen; on the workspace's own disk otherwise."""
        try:
            return self.loop_image(["mkfs.ext4", "-q", "-F"], "ext4", "base")
        except CannotMount:
            base = self.path("base")
            os.makedirs(base)
            return base

    def work_directory(self, top):
        """The directory the checks use as TMPDIR: any user may make a
        scratch directory in it, as in /tmp."""
        directory = os.path.join(top, "tmp")
        os.makedirs(directory, exist_ok=True)
        os.chmod(directory, 0o1777)
        self.directory = directory


def make_ext4(m):
    m.work_directory(m.loop_image(["mkfs.ext4", "-q", "-F"], "ext4"))


def make_ext4_small_inodes(m):
    # 128-byte inodes have no room for the nanoseconds of their times.
    m.work_directory(m.loop_image(["mkfs.ext4", "-q", "-F", "-I", "128"], "ext4"))


def make_xfs(m):
    m.work_directory(m.loop_image(["mkfs.xfs", "-q", "-f"], "xfs"))


def make_xfs_without_reflink(m):
    m.work_directory(m.loop_image(["mkfs.xfs", "-q", "-f", "-m", "reflink=0"], "xfs"))


def make_btrfs(m):
    m.work_directory(m.loop_image(["mkfs.btrfs", "-q", "-f"], "btrfs"))


def make_btrfs_compressed(m):
    point = m.loop_image(["mkfs.btrfs", "-q", "-f"], "btrfs")
    # Remounted with every new extent compressed: the table's blocks are
    # shared compressed.
    must(["mount", "-o", "remount,compress-force=zstd", point])
    m.work_directory(point)


def make_btrfs_nodatacow(m):
    point = m.loop_image(["mkfs.btrfs", "-q", "-f"], "btrfs")
    directory = os.path.join(point, "nocow")
    os.makedirs(directory)
    # Files made in it are neither copied on write nor checksummed; blocks
    # are shared only between files alike in that.
    must(["chattr", "+C", directory])
    m.work_directory(directory)


def make_tmpfs(m):
    if not kernel_has("tmpfs"):
        raise CannotMount("the kernel has no tmpfs")
    point = m.path("mnt")
    m.mount(["mount", "-t", "tmpfs", "-o", "size=1g,mode=0755", "tmpfs"], point)
    m.work_directory(point)


def make_overlay(m):
    if not kernel_has("overlay"):
        raise CannotMount("the kernel has no overlay")
    base = m.base_directory()
    layers = {name: os.path.join(base, name) for name in ("lower", "upper", "work")}
    for directory in layers.values():
        os.makedirs(directory)
    # As an image's root: /tmp and the image's files come from the lower
    # layer, and every change is copied up.
    os.makedirs(os.path.join(layers["lower"], "tmp"))
    os.chmod(os.path.join(layers["lower"], "tmp"), 0o1777)
    for name, data in m.image_files.items():
        path = os.path.join(layers["lower"], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    point = m.path("mnt")
    m.mount(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=%(lower)s,upperdir=%(upper)s,workdir=%(work)s" % layers], point)
    m.lower = layers["lower"]
    m.top = point
    m.work_directory(point)


def make_fuse(m):
    if not os.path.exists("/dev/fuse") or not kernel_has("fuse"):
        raise CannotMount("this machine has no FUSE (/dev/fuse)")
    if shutil.which("bindfs") is None:
        raise RuntimeError("bindfs is missing (apt-get install bindfs)")
    source = os.path.join(m.base_directory(), "source")
    os.makedirs(source)
    point = m.path("mnt")
    os.makedirs(point)
    done = quiet(["bindfs", source, point])
    if done.returncode != 0:
        raise CannotMount("bindfs cannot mount: " + done.stdout.strip())
    m.on_close("unmounting " + point, lambda: unmount(point))
    m.work_directory(point)


MAKERS = {
    "ext4": make_ext4,
    "ext4-128": make_ext4_small_inodes,
    "xfs": make_xfs,
    "xfs-noreflink": make_xfs_without_reflink,
    "btrfs": make_btrfs,
    "btrfs-compressed": make_btrfs_compressed,
    "btrfs-nodatacow": make_btrfs_nodatacow,
    "tmpfs": make_tmpfs,
    "overlay": make_overlay,
    "fuse": make_fuse,
}

DESCRIPTIONS = {
    "ext4": "ext4 on a loop image",
    "ext4-128": "ext4 with 128-byte inodes (whole-second times)",
    "xfs": "xfs on a loop image",
    "xfs-noreflink": "xfs made without reflink: blocks cannot be shared",
    "btrfs": "btrfs on a loop image",
    "btrfs-compressed": "btrfs mounted with compress-force=zstd",
    "btrfs-nodatacow": "btrfs, the door's directory marked nodatacow (chattr +C)",
    "tmpfs": "tmpfs",
    "overlay": "overlayfs, lower, upper and work directories as a container's root",
    "fuse": "FUSE: bindfs over a directory",
}


def can_mount_at_all(workspace):
    """Whether this process may mount anything (root, and the privilege)."""
    if os.geteuid() != 0:
        return "mounting needs root"
    probe = os.path.join(workspace, "can-mount")
    os.makedirs(probe, exist_ok=True)
    done = quiet(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe])
    if done.returncode != 0:
        os.rmdir(probe)
        return "this machine does not let a file system be mounted: " + done.stdout.strip()
    unmount(probe)
    os.rmdir(probe)
    return None
