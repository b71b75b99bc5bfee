"""Reading a user's file and replacing its text, for vork-fmt and --fix.

A file is replaced only while it still is what was read: the same inode,
size, modification time and bytes.  A symbolic link stays a link and its
target gets the text; a file with several names (hard links), or one whose
owner cannot be given to a new file, is rewritten in place so that every
name and the owner stay; otherwise a new file of the same folder, with the
file's mode, owner and group, takes its place, so that the file is never
half written.  Where the system can, the new file and the old one swap
names in one step and what was displaced is checked afterwards: an edit
saved between the check and the swap is swapped back, and kept.
"""
import ctypes
import errno
import fcntl
import functools
import itertools
import os
import signal
import stat
import threading
from typing import Any, Dict, List


class Changed(OSError):
    """The file changed after it was read; it was left as it is."""

    def __init__(self):
        super().__init__(0, "changed while it was being rewritten; left as it is")


class Snapshot:
    """A file's text as read, and what tells whether it changed since.
    Given the bytes read already, the file is looked at now: a change
    between the read and this look shows in the bytes."""

    def __init__(self, name, data=None):
        # A link's target is the file; a folder on the way may be a link.
        self.path = os.path.realpath(name) if os.path.islink(name) else name
        if data is None:
            with open(self.path, "rb") as f:
                self.stat = os.fstat(f.fileno())
                data = f.read()
        else:
            self.stat = os.stat(self.path)
        self.data = data

    def unchanged(self, fd=None, path=None):
        now = os.fstat(fd) if fd is not None else os.stat(path or self.path)
        return (now.st_dev, now.st_ino, now.st_size, now.st_mtime_ns) == (
            self.stat.st_dev, self.stat.st_ino, self.stat.st_size, self.stat.st_mtime_ns)

    def check(self, fd=None, path=None):
        """Raises Changed unless the file still holds the bytes read (path:
        the name it has now, when not its own)."""
        if not self.unchanged(fd, path):
            raise Changed()
        if fd is not None:  # through it: opening the file again would break a lease of ours
            if _read_all(fd, len(self.data) + 1) != self.data:
                raise Changed()
            return
        with open(path or self.path, "rb") as f:
            if f.read() != self.data:
                raise Changed()


def replace(snapshot, data):
    """data in place of the file read as snapshot; Changed when the file
    changed since, and then nothing is written.  Interrupts wait until it
    is done, so that no temporary file is left behind."""
    if not stat.S_ISREG(snapshot.stat.st_mode):
        raise OSError(errno.EINVAL, "not a regular file; left as it is")
    if snapshot.stat.st_nlink > 1:
        return rewrite_in_place(snapshot, data)
    with _signals_held():
        try:
            fd, temporary = _new_file(os.path.dirname(os.path.abspath(snapshot.path)))
        except PermissionError:  # a folder closed to us, a file open to us
            return rewrite_in_place(snapshot, data)
        try:
            _fill(fd, snapshot, data)
            snapshot.check()
            if _exchange(temporary, snapshot.path):
                # temporary now names what was displaced: if it is not what
                # was read, an edit came in meanwhile, and it goes back.
                try:
                    snapshot.check(path=temporary)
                except BaseException:
                    kept, temporary = temporary, None  # the edit: never removed
                    _exchange(kept, snapshot.path)
                    temporary = kept
                    raise
            else:
                os.replace(temporary, snapshot.path)
        except _KeepOwner:
            _unlink(temporary)
            return rewrite_in_place(snapshot, data)
        finally:
            if temporary is not None:
                _unlink(temporary)


def _fill(fd, snapshot, data):
    """The new file gets data and the old one's mode, owner and group."""
    with os.fdopen(fd, "wb") as f:
        f.write(data)
        f.flush()
        os.fchmod(f.fileno(), snapshot.stat.st_mode & 0o7777)
        mine = os.fstat(f.fileno())
        if (mine.st_uid, mine.st_gid) != (snapshot.stat.st_uid, snapshot.stat.st_gid):
            try:
                os.fchown(f.fileno(), snapshot.stat.st_uid, snapshot.stat.st_gid)
            except PermissionError:
                raise _KeepOwner()
            # A change of owner clears the set-user and set-group bits.
            os.fchmod(f.fileno(), snapshot.stat.st_mode & 0o7777)


_AT_FDCWD, _RENAME_EXCHANGE = -100, 2
# The system or the file system cannot swap: a plain rename then.
_NO_EXCHANGE = {errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP, errno.ENOTSUP}


@functools.lru_cache(maxsize=None)
def _renameat2():
    try:
        function = ctypes.CDLL(None, use_errno=True).renameat2
    except (OSError, AttributeError):
        return None
    function.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                         ctypes.c_uint]
    function.restype = ctypes.c_int
    return function


def _exchange(a, b):
    """Swaps the files that two names of one folder name, in one step;
    False where that cannot be done.  Changed when b is gone."""
    function = _renameat2()
    if function is None:
        return False
    if function(_AT_FDCWD, os.fsencode(a), _AT_FDCWD, os.fsencode(b), _RENAME_EXCHANGE) == 0:
        return True
    error = ctypes.get_errno()
    if error in _NO_EXCHANGE:
        return False
    if error == errno.ENOENT:
        raise Changed()
    raise OSError(error, os.strerror(error), b)


_COUNT = itertools.count()


def _new_file(folder):
    """A new file of folder, only ours (the temporary file's name)."""
    while True:
        path = os.path.join(folder, ".vork-fmt-%d-%d.tmp" % (os.getpid(), next(_COUNT)))
        try:
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600), path
        except FileExistsError:
            continue


class _KeepOwner(Exception):
    pass


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def rewrite_in_place(snapshot, data):
    """The file's own inode gets data.  Room is taken first, so that a full
    disk or a size limit fails before anything is written; if writing fails
    all the same, the old text is put back.  Interrupts wait until it is
    done.  Where the system lets it, a write lease is held from the check
    to the end: another program that opens the file meanwhile (an editor
    saving an edit) waits until the new text is in, and its edit goes on
    top of it."""
    with _signals_held(), open(snapshot.path, "r+b") as f, _write_lease(f.fileno()):
        fd = f.fileno()
        snapshot.check(fd)
        if len(data) > snapshot.stat.st_size:
            try:
                os.posix_fallocate(fd, 0, len(data))
            except OSError as e:
                if e.errno not in _UNSUPPORTED:
                    os.ftruncate(fd, snapshot.stat.st_size)
                    raise
        try:
            _write_all(fd, data)
            os.ftruncate(fd, len(data))
            os.fsync(fd)
        except OSError:
            os.ftruncate(fd, 0)
            _write_all(fd, snapshot.data)
            raise


def _read_all(fd, most):
    """Up to most bytes of an open file, from its start."""
    chunks, size = [], 0
    while size < most:
        chunk = os.pread(fd, most - size, size)
        if not chunk:
            break
        chunks.append(chunk)
        size += len(chunk)
    return b"".join(chunks)


def _write_all(fd, data):
    done = 0
    with memoryview(data) as view:
        while done < len(data):
            done += os.pwrite(fd, view[done:], done)


# A file system without preallocation: the write itself then tells.
_UNSUPPORTED = {errno.EOPNOTSUPP, errno.ENOTSUP, errno.EINVAL}


class _write_lease:
    """A write lease on an open file, when one can be had: only on the main
    thread (the lease's break is told by SIGIO, ignored meanwhile, as its
    default would end the process), when no other program has the file
    open, and where the file system and the user's rights allow."""

    def __init__(self, fd):
        self.fd, self.held, self.old = fd, False, None

    def __enter__(self):
        if threading.current_thread() is not threading.main_thread() or not hasattr(
                fcntl, "F_SETLEASE"):
            return self
        self.old = signal.signal(signal.SIGIO, signal.SIG_IGN)
        try:
            fcntl.fcntl(self.fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
            self.held = True
        except OSError:
            pass  # open elsewhere, or no leases here: the check alone guards
        return self

    def __exit__(self, *exc):
        if self.held:
            try:
                fcntl.fcntl(self.fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            except OSError:
                pass
        if self.old is not None:
            signal.signal(signal.SIGIO, self.old)


class _signals_held:
    """SIGINT, SIGTERM and SIGHUP held back while a file is written: their
    handlers (which run on the main thread, whichever thread the signal
    came to; the others are never interrupted) only note them meanwhile,
    and each noted one is raised again at the end.  Nested, the outer one
    holds them."""
    HELD = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __enter__(self):
        self.old: Dict[int, Any] = {}
        self.came: List[int] = []
        if threading.current_thread() is threading.main_thread():
            for number in self.HELD:
                handler = signal.getsignal(number)
                if handler not in (signal.SIG_IGN, None):  # None: not Python's to restore
                    self.old[number] = signal.signal(
                        number, lambda n, frame: self.came.append(n))

    def __exit__(self, *exc):
        for number, handler in self.old.items():
            signal.signal(number, handler)
        for number in dict.fromkeys(self.came):
            signal.raise_signal(number)
