"""vork-fmt: lay description files out as the writer does, keeping every
comment and literal.

vork-fmt PATH... rewrites each file that would change, in place and
atomically (a file in the same folder, renamed over it, its mode kept); a
file already laid out is not touched.  A directory stands for the *.vork
files below it, as for vork-check; "-" reads standard input and writes the
result to standard output.  --check writes nothing and lists the files that
would change; --diff writes nothing and prints a unified diff; both may be
given.  A file that breaks the language is reported as vork-check reports
it and left as it is.  A summary line ends the run on standard error.

Exit status: 0 done (or nothing would change), 1 when a file is broken or,
with --check or --diff, when a file would change; 2 usage error; 130
interrupted.
"""
import argparse
import concurrent.futures
import difflib
import os
import signal
import sys
import tempfile

import vork_parser
from vork_parser import check


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vork-fmt", description="Lay game description files out as the writer does, "
                                     "keeping every comment and literal.")
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help='a file, a directory, or "-" for standard input')
    parser.add_argument("--check", action="store_true",
                        help="write nothing; list the files that would change (exit 1 if any)")
    parser.add_argument("--diff", action="store_true",
                        help="write nothing; print the changes as a unified diff")
    parser.add_argument("--jobs", type=check.bounded(1, 1024), default=None, metavar="N",
                        help="format N files at a time (default: the number of cores)")
    parser.add_argument("--version", action="version",
                        version="vork-fmt %s" % vork_parser.__version__)
    args = parser.parse_args(argv)
    if args.paths.count("-") > 1:
        parser.error("standard input (-) may be given only once")
    return args


def read(name):
    if name == "-":
        if sys.stdin is None:
            raise OSError(0, "standard input is closed")
        return sys.stdin.buffer.read()
    with open(name, "rb") as f:
        return f.read()


def format_one(name):
    """(name, old bytes, new bytes or None, failure text or None)."""
    try:
        old = read(name)
        return name, old, vork_parser.reformat(old), None
    except vork_parser.ParseError as e:
        return name, None, None, check.failure_of(e)[0]
    except OSError as e:
        return name, None, None, check.failure_of(e)[0]


def write_atomically(name, data):
    """data in place of the file, all at once: a file of the same folder,
    with the file's mode, renamed over it."""
    folder = os.path.dirname(os.path.abspath(name))
    mode = os.stat(name).st_mode & 0o7777
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".vork-fmt-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, name)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def diff(name, old, new):
    shown = check.shown(check.STDIN if name == "-" else name).decode("utf-8", "surrogateescape")
    lines = difflib.unified_diff(old.decode("utf-8", "surrogateescape").splitlines(True),
                                 new.decode("utf-8", "surrogateescape").splitlines(True),
                                 shown, shown)
    return "".join(line if line.endswith("\n") else line + "\n\\ No newline at end of file\n"
                   for line in lines).encode("utf-8", "surrogateescape")


def plural(n, what):
    return "%d %s%s" % (n, what, "" if n == 1 else "s")


def run(args):
    names = check.expand(args.paths)
    changed = unchanged = failed = 0
    dry = args.check or args.diff
    jobs = args.jobs or check.cores()
    regular = [n for n in names if n != "-" and not isinstance(n, OSError)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        done = dict(zip(regular, pool.map(format_one, regular)))
    for name in names:
        if isinstance(name, OSError):
            check.report(check.shown(name.filename), check.failure_of(name)[0])
            failed += 1
            continue
        name, old, new, failure = format_one(name) if name == "-" else done[name]
        if failure is not None:
            check.report(check.shown(check.STDIN if name == "-" else name), failure)
            failed += 1
            continue
        if name == "-" and not dry:
            check.write_out(new)
        if new == old:
            unchanged += 1
            continue
        changed += 1
        if args.diff:
            check.write_out(diff(name, old, new))
        if args.check:
            check.report("would reformat ", check.shown(check.STDIN if name == "-" else name))
        elif not args.diff and name != "-":
            write_atomically(name, new)
    sys.stdout.buffer.flush()
    parts = [plural(changed, "file") + (" would be reformatted" if dry else " reformatted"),
             plural(unchanged, "file") + (" would be left unchanged" if dry else
                                          " left unchanged")]
    if failed:
        parts.append(plural(failed, "file") + " failed to reformat")
    check.report(", ".join(parts))
    return 1 if failed or (dry and changed) else 0


def main(argv=None):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        return run(arguments(argv))
    except KeyboardInterrupt:
        return 130
    except OSError as e:
        check.report("vork-fmt: %s" % (e.strerror or e))
        return 1


if __name__ == "__main__":
    sys.exit(main())
