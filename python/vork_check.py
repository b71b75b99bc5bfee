"""vork-check: check description files, or print one as JSON.

With one FILE (and no --check) it prints the file's value as JSON.  With
several, or with --check, it only checks them.  FILE "-" is standard input.
Failures go to standard error as FILE:LINE:COL: message, one line each: a
file name's bytes are written as they are, but for a backslash and control
characters, which are escaped as repr() would (\\, \n, \t, \x01).  Exit
status: 0 all good, 1 some broken (or the output could not be written), 2
usage error, 130 interrupted.  When the reader of the output goes away, the
tool ends quietly at the signal SIGPIPE, as cat does (the shell shows 141).
"""
import argparse
import concurrent.futures
import json
import os
import signal
import sys

import vork_parser

STDIN = "<stdin>"
MAX_INDENT = 1000


ESCAPES = {ord("\\"): b"\\\\", ord("\n"): b"\\n", ord("\r"): b"\\r", ord("\t"): b"\\t"}


def shown(name):
    """A file name as bytes, as the system gave it, on one line: a backslash
    and control characters are escaped."""
    raw = name.encode() if name == STDIN else os.fsencode(name)
    if not any(b < 0x20 or b in (0x5C, 0x7F) for b in raw):
        return raw
    return b"".join(ESCAPES.get(b) or (b"\\x%02x" % b if b < 0x20 or b == 0x7F else bytes((b,)))
                    for b in raw)


def report(*parts):
    """One line on standard error; names are written as their bytes."""
    line = b"".join(p if isinstance(p, bytes) else p.encode("utf-8", "surrogateescape")
                    for p in parts)
    try:
        sys.stderr.buffer.write(line + b"\n")
        sys.stderr.buffer.flush()
    except (OSError, AttributeError, ValueError):
        pass


def load(name):
    """The file's value, or the text of its failure (without the name)."""
    try:
        if name == "-":
            if sys.stdin is None:
                return None, ": standard input is closed"
            return vork_parser.load(sys.stdin.buffer), None
        return vork_parser.load(name), None
    except vork_parser.ParseError as e:
        if e.lineno is None:
            return None, ": %s" % e.msg
        return None, ":%d:%d: %s" % (e.lineno, e.colno, e.msg)
    except OSError as e:
        return None, ": %s" % (e.strerror or e)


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


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vork-check", description="Check game description files or print one as JSON.")
    parser.add_argument("files", nargs="+", metavar="FILE", help='a file, or "-" for standard input')
    parser.add_argument("--check", action="store_true",
                        help="only check the files; print nothing for good ones")
    parser.add_argument("--indent", type=bounded(0, MAX_INDENT), metavar="N", help="indent the JSON by N")
    parser.add_argument("--sort-keys", action="store_true", help="sort the JSON's keys")
    parser.add_argument("--jobs", type=bounded(1, 1024), default=1, metavar="N",
                        help="check N files at a time (default 1)")
    parser.add_argument("--version", action="version",
                        version="vork-check %s" % vork_parser.__version__)
    args = parser.parse_args(argv)
    if args.files.count("-") > 1:
        parser.error("standard input (-) may be given only once")
    return args


def run(args):
    print_json = not args.check and len(args.files) == 1
    status = 0
    if print_json:
        results = [load(args.files[0])]
    elif args.jobs > 1:
        # The parse lets go of the interpreter lock; only failures are kept.
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = pool.map(lambda name: (None, load(name)[1]), args.files)
    else:
        results = ((None, load(name)[1]) for name in args.files)
    for name, (value, failure) in zip(args.files, results):
        if failure is not None:
            report(shown(STDIN if name == "-" else name), failure)
            status = 1
        elif print_json:
            out = json.dumps(value, indent=args.indent, sort_keys=args.sort_keys,
                             ensure_ascii=False)
            # Bytes that were not UTF-8 go out as they stood.
            sys.stdout.buffer.write(out.encode("utf-8", "surrogateescape") + b"\n")
            sys.stdout.buffer.flush()
    return status


def main(argv=None):
    # A reader that goes away ends the tool quietly, as it does cat.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        args = arguments(argv)
        if sys.stdout is None:
            report("vork-check: standard output is closed")
            return 1
        return run(args)
    except KeyboardInterrupt:
        return 130
    except MemoryError:
        report("vork-check: out of memory")
        return 1
    except OSError as e:
        # Only writing the output gets here: reading is reported per file.
        report("vork-check: cannot write the output: %s" % (e.strerror or e))
        try:
            # Nothing more may be written at exit.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, AttributeError, ValueError):
            pass
        return 1


if __name__ == "__main__":
    sys.exit(main())
