"""Reading a file that a description, a setting or a walk names, which may
be anyone's: only a regular file is read (a FIFO would wait for a writer
for ever, /dev/stdin would take the input of the program itself, a link to
/dev/zero would read for ever), and only up to a size limit."""
import errno
import os
import stat

SETTINGS_LIMIT = 4 << 20  # a settings file, a .gitignore, a baseline
SCHEMA_LIMIT = 16 << 20


class NotReadable(OSError):
    """A file that is not read: not a regular one, or too large."""


def read_regular(path, limit=None, what="file"):
    """The bytes of a regular file, of at most limit bytes; NotReadable
    (an OSError) for anything else, OSError when it cannot be read.  It is
    looked at before it is opened (opening a FIFO lets its writer go on),
    opened without blocking, and looked at again once open."""
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise NotReadable(errno.EINVAL, "not a regular file; a %s is read only from one" % what,
                          os.fspath(path))
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise NotReadable(errno.EINVAL, "not a regular file; a %s is read only from one"
                              % what, os.fspath(path))
        chunks, size = [], 0
        while True:
            chunk = os.read(fd, 1 << 20 if limit is None else min(1 << 20, limit + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
            if limit is not None and size > limit:
                raise NotReadable(errno.EFBIG, "larger than %d MB, the most a %s may be"
                                  % (limit >> 20, what), os.fspath(path))
        return b"".join(chunks)
    finally:
        os.close(fd)
