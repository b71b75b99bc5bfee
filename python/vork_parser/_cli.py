"""What vork-check and vork-fmt share on the command line: names as the
system gave them, lines on standard error, the output (closed or not),
failures as one line, argument types, the worker count, walking folders
for description files, standard input, and diffs."""
import argparse
import difflib
import errno
import os
import re
import sys

import vork_parser

STDIN = "<stdin>"
ESCAPES = {ord("\\"): b"\\\\", ord("\n"): b"\\n", ord("\r"): b"\\r", ord("\t"): b"\\t"}
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")


def shown(name):
    """A file name as bytes, as the system gave it, on one line: control
    characters are escaped, and then backslashes too, so that the escapes
    read back; a name without them is as it is (an editor jumps to it)."""
    raw = name.encode() if name == STDIN else os.fsencode(name)
    if not any(b < 0x20 or b == 0x7F for b in raw):
        return raw
    return b"".join(ESCAPES.get(b) or (b"\\x%02x" % b if b < 0x20 or b == 0x7F else bytes((b,)))
                    for b in raw)


def as_bytes(part):
    return part if isinstance(part, bytes) else part.encode("utf-8", "surrogateescape")


def report(*parts):
    """One line on standard error; names are written as their bytes."""
    try:
        sys.stderr.buffer.write(b"".join(as_bytes(p) for p in parts) + b"\n")
        sys.stderr.buffer.flush()
    except (OSError, AttributeError, ValueError):
        pass


def write_out(data):
    if sys.stdout is None:
        raise OSError(errno.EBADF, "standard output is closed")
    sys.stdout.buffer.write(data)


# Where findings are written: standard output, or standard error when
# standard output carries a file's text (vork-check --fix -).
_findings_to_stderr = [False]


def findings_to_stderr():
    _findings_to_stderr[0] = True


def write_findings_out(data):
    if not _findings_to_stderr[0]:
        return write_out(data)
    if sys.stderr is not None:
        sys.stderr.buffer.write(data)
        sys.stderr.buffer.flush()


def flush_out():
    if sys.stdout is not None:
        sys.stdout.buffer.flush()


def flush_quietly():
    """What the run wrote so far, out before its last line on standard
    error; a failure to write it is left for that line to follow."""
    if sys.stdout is not None:
        try:
            sys.stdout.buffer.flush()
        except OSError:
            pass


def silence_out():
    """After a failed write of the output: nothing more is tried at exit."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, AttributeError, ValueError):
        pass


def failure_of(error):
    """The text of a failure (without the file name), and its position."""
    if isinstance(error, vork_parser.ParseError):
        if error.lineno is None:
            return ": %s" % one_line(error.msg), None, None, error.msg
        return (":%d:%s: %s" % (error.lineno, error.colno, one_line(error.msg)), error.lineno,
                error.colno, error.msg)
    text = error.strerror or str(error)
    return ": %s" % one_line(text), None, None, text


def bounded(low, high):
    """An argument type: an integer from low to high."""
    def convert(text):
        try:
            n = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("invalid int value: %r" % text)
        if not low <= n <= high:
            raise argparse.ArgumentTypeError("must be from %d to %d" % (low, high))
        return n
    return convert


def cores():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def add_exclude_arguments(parser):
    """--exclude, --extend-exclude and --force-exclude, as both commands
    take them: patterns as .gitignore writes them, separated by commas."""
    patterns = lambda text: [p.strip() for p in text.split(",") if p.strip()]
    parser.add_argument("--exclude", type=patterns, metavar="PATTERNS",
                        help="skip these paths in walks, instead of the settings' exclude "
                             "(patterns as .gitignore writes them, separated by commas)")
    parser.add_argument("--extend-exclude", type=patterns, default=[], metavar="PATTERNS",
                        help="skip these paths in walks too")
    parser.add_argument("--force-exclude", action="store_true",
                        help="skip an excluded file even when it is named, and one in a "
                             "hidden folder")


def add_rewriting_arguments(parser, tool, verb):
    """What the tools that rewrite files take alike: --check, --diff, -q or
    -v, the excludes, --jobs and --version; verb says what a job does to a
    file ("format")."""
    parser.add_argument("--check", action="store_true",
                        help="write nothing; list the files that would change (exit 1 if any)")
    parser.add_argument("--diff", action="store_true",
                        help="write nothing; print the changes as a unified diff")
    loudness = parser.add_mutually_exclusive_group()
    loudness.add_argument("-q", "--quiet", action="store_true",
                          help="write nothing to standard error but errors")
    loudness.add_argument("-v", "--verbose", action="store_true",
                          help="also name each file left unchanged")
    add_exclude_arguments(parser)
    parser.add_argument("--jobs", type=bounded(1, 1024), default=None, metavar="N",
                        help="%s N files at a time (default: the number of cores)" % verb)
    parser.add_argument("--version", action="version",
                        version="%s %s" % (tool, vork_parser.__version__))


def expand(files, excluded=None, force=False):
    """Directories become the *.vork files below them: regular files and
    links to them, nothing else a walk meets (a FIFO would block), and
    neither hidden folders nor what excluded(path, is_dir) excludes.  A
    file named is kept, unless force and it is excluded.  A folder that
    cannot be read is returned as an OSError in its place."""
    found = []
    for name in files:
        if name != "-" and os.path.isdir(name):
            below = []

            def unreadable(error):
                below.append(error)
            for folder, dirs, names in os.walk(name, onerror=unreadable):
                dirs[:] = [d for d in dirs if not d.startswith(".") and not (
                    excluded and excluded(os.path.join(folder, d), True))]
                for n in names:
                    path = os.path.join(folder, n)
                    if n.endswith(".vork") and os.path.isfile(path) and not (
                            excluded and excluded(path, False)):
                        below.append(path)
            found += sorted((b for b in below if not isinstance(b, OSError))) + [
                b for b in below if isinstance(b, OSError)]
        elif not (force and name != "-" and (in_hidden_folder(name) or excluded and
                                             excluded(name, False, True))):
            found.append(name)
    return found


def in_hidden_folder(name):
    """Whether a file named stands in a folder that a walk from the current
    folder (or from where the path begins, outside it) would skip."""
    path = os.path.abspath(name)
    here = os.getcwd()
    if path.startswith(os.path.join(here, "")):
        name = os.path.relpath(path, here)
    return any(part.startswith(".") and part not in (".", "..")
               for part in os.path.dirname(os.path.normpath(name)).split(os.sep))


def one_line(text):
    """Control characters escaped as repr() writes them."""
    return CONTROL.sub(lambda m: repr(m.group(0))[1:-1], text)


def read_stdin():
    if sys.stdin is None:
        raise OSError(errno.EBADF, "standard input is closed")
    return sys.stdin.buffer.read()


def diff(name, old, new):
    """A unified diff of a file's text, old to new, as bytes."""
    label = shown(STDIN if name == "-" else name).decode("utf-8", "surrogateescape")
    lines = difflib.unified_diff(old.decode("utf-8", "surrogateescape").splitlines(True),
                                 new.decode("utf-8", "surrogateescape").splitlines(True),
                                 label, label)
    return "".join(line if line.endswith("\n") else line + "\n\\ No newline at end of file\n"
                   for line in lines).encode("utf-8", "surrogateescape")
