"""vork-check: check description files, or print one as JSON.

With one FILE (and no --check) it prints the file's value as JSON.  With
several, or with --check, it only checks them.  Failures go to standard
error as FILE:LINE:COL: message.  Exit status: 0 all good, 1 some broken,
2 usage error.
"""
import argparse
import json
import sys

import vork_parser


def report(text):
    sys.stderr.write(text + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="vork-check", description="Check game description files or print one as JSON.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--check", action="store_true",
                        help="only check the files; print nothing for good ones")
    parser.add_argument("--indent", type=int, metavar="N", help="indent the JSON by N")
    args = parser.parse_args(argv)
    print_json = not args.check and len(args.files) == 1

    status = 0
    for name in args.files:
        try:
            value = vork_parser.load(name)
        except vork_parser.ParseError as e:
            if e.lineno is None:
                report("%s: %s" % (e.filename, e.msg))
            else:
                report("%s:%d:%d: %s" % (e.filename, e.lineno, e.colno, e.msg))
            status = 1
            continue
        except OSError as e:
            report("%s: %s" % (name, e.strerror))
            status = 1
            continue
        if print_json:
            out = json.dumps(value, indent=args.indent, ensure_ascii=False)
            # Bytes that were not UTF-8 go out as they stood.
            sys.stdout.buffer.write(out.encode("utf-8", "surrogateescape") + b"\n")
            sys.stdout.buffer.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
