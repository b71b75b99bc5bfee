"""vork-diff: how the values of two description files differ, layout and
comments aside.

    vork-diff OLD NEW

prints a line per change: where, what, the old and new value and both
lines ("run[os = win]: fullscreen 'false' -> 'true' (12, 14)", "header:
revision added '18' (3)"), or with --format json one object a line.  "-"
reads standard input.  Exit status as diff's: 0 the same, 1 different, 2
trouble (a file that cannot be read or is no description).

Called with git's seven arguments (PATH OLD-FILE OLD-HEX OLD-MODE NEW-FILE
NEW-HEX NEW-MODE), as git's external diff driver, it prints the path and
the changes and exits 0, since git stops at any other status; a side git
names /dev/null (a file added or removed) counts as empty.
"""
import argparse
import json
import os
import signal
import sys

import vork_parser
from vork_parser import _cli, _files
from vork_parser._editing import EDIT_LIMIT
from vork_parser._value_diff import Text, changes

EMPTY = b'header { }\ngame "" {\n    installer { }\n    run { }\n}\n'


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vork-diff", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Show how the values of two game description files differ, layout "
                    "and comments aside.",
        epilog="Also git's external diff driver: see the guide.")
    parser.add_argument("old", metavar="OLD", help='a file, or "-" for standard input')
    parser.add_argument("new", metavar="NEW", help='a file, or "-" for standard input')
    parser.add_argument("git", nargs="*", metavar="", help=argparse.SUPPRESS)
    parser.add_argument("--format", choices=("text", "json"), default="text",
                        help="a line a change (default), or a JSON object a line")
    parser.add_argument("--version", action="version",
                        version="vork-diff %s" % vork_parser.__version__)
    args = parser.parse_args(argv)
    args.driver = None
    if args.git:
        if len(args.git) != 5:
            parser.error("give OLD and NEW, or git's seven arguments")
        # PATH OLD-FILE OLD-HEX OLD-MODE NEW-FILE NEW-HEX NEW-MODE
        args.driver, args.old, args.new = args.old, args.new, args.git[2]
    if args.old == "-" and args.new == "-":
        parser.error("standard input (-) may be given only once")
    return args


def read(name, driver):
    if name == "-":
        return _cli.read_stdin()
    if driver is not None and name == os.devnull:
        return EMPTY
    return _files.read_regular(name, EDIT_LIMIT, "description")


def main(argv=None):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    args = arguments(argv)
    documents = []
    try:
        for name in (args.old, args.new):
            try:
                documents.append(Text(read(name, args.driver)))
            except (vork_parser.ParseError, OSError) as e:
                _cli.report(_cli.shown(_cli.STDIN if name == "-" else name),
                            _cli.failure_of(e)[0])
                return 0 if args.driver is not None else 2
        found = changes(*documents)
        out = []
        if args.driver is not None and found:
            out.append(_cli.shown(args.driver) + b":\n")
        for c in found:
            text = json.dumps(c.as_json(), ensure_ascii=False) if args.format == "json" \
                else ("  " if args.driver is not None else "") + c.text()
            out.append(text.encode("utf-8", "surrogateescape") + b"\n")
        _cli.write_out(b"".join(out))
        _cli.flush_out()
    except KeyboardInterrupt:
        return 130
    except OSError as e:
        _cli.report("vork-diff: cannot write the output: %s" % (e.strerror or e))
        _cli.silence_out()
        return 2
    if args.driver is not None:
        return 0
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
