"""vork-fmt: lay description files out as the writer does, keeping every
comment and literal.

vork-fmt PATH... rewrites each file that would change, right after
formatting it, and only while it still holds what was read (an edit saved
meanwhile is kept, and the file named as left alone).  The new text goes in
whole or not at all; links, owner, group and mode are kept (see _writing).
A file already laid out is not touched.  A directory stands for the *.vork
files below it, as for vork-check; "-" reads standard input and writes the
result to standard output (--stdin-filename names it in messages).  --check
writes nothing and lists the files that would change; --diff writes nothing
and prints a unified diff; both may be given.  Standard error gets a line
per file changed ("reformatted FILE"; -v also "unchanged FILE"), one per
file that cannot be formatted ("error: cannot format FILE...") and a
summary; -q leaves only the errors.

Exit status: 0 done (or nothing would change); 1 when a file changed while
it was formatted or, with --check or --diff, when a file would change; 123
when a file cannot be formatted (it breaks the language, or cannot be read
or written); 2 usage error; 130 interrupted.
"""
import argparse
import signal
import sys

import vork_parser
from vork_parser import _cli, _settings, _writing
from vork_parser._tally import Result, Tally, Words, each_file_once, run_rewriting

FORMATTING = Words("reformatted", "would be reformatted", "failed to reformat")


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vork-fmt", description="Lay game description files out as the writer does, "
                                     "keeping every comment and literal.")
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help='a file, a directory, or "-" for standard input')
    parser.add_argument("--stdin-filename", metavar="NAME",
                        help='the name of the file read from standard input ("-"), for '
                             "messages")
    _cli.add_rewriting_arguments(parser, "vork-fmt", "format")
    args = parser.parse_args(argv)
    if args.paths.count("-") > 1:
        parser.error("standard input (-) may be given only once")
    if args.stdin_filename is not None and "-" not in args.paths:
        parser.error("--stdin-filename applies only with -")
    return args


def cannot_format(shown_name, error):
    return Result.failed(shown_name, error, b"format")


def format_file(name, args, outcome=None):
    """Formats one named file, and writes it back (unless --check or
    --diff) if it is still what was read.  outcome is what _reformat_paths
    gave for it; without one (a file that is not a regular one) it is read
    here."""
    shown_name = _cli.shown(name)
    try:
        if isinstance(outcome, BaseException):
            raise outcome
        if outcome is False:
            return Result(Result.UNCHANGED, b"unchanged " + shown_name)
        if outcome is None:
            snapshot = _writing.Snapshot(name)
            old, new = snapshot.data, vork_parser.reformat(snapshot.data)
            if new == old:
                return Result(Result.UNCHANGED, b"unchanged " + shown_name)
        else:
            old, new = outcome
            snapshot = None
        if args.check or args.diff:
            return Result(Result.CHANGED, b"would reformat " + shown_name,
                          _cli.diff(name, old, new) if args.diff else None)
        _writing.replace(snapshot or _writing.Snapshot(name, old), new)
        return Result(Result.CHANGED, b"reformatted " + shown_name)
    except _writing.Changed as e:
        return Result(Result.MOVED, shown_name + _cli.as_bytes(_cli.failure_of(e)[0]))
    except Exception as e:
        return cannot_format(shown_name, e)


def format_stdin(args):
    """Standard input formatted to standard output (unless --check or
    --diff)."""
    name = args.stdin_filename or _cli.STDIN
    shown_name = _cli.shown(name)
    try:
        old = _cli.read_stdin()
        new = vork_parser.reformat(old)
    except Exception as e:
        return cannot_format(shown_name, e)
    if not (args.check or args.diff):
        _cli.write_out(new)
    if new == old:
        return Result(Result.UNCHANGED, b"unchanged " + shown_name)
    return Result(Result.CHANGED, (b"would reformat " if args.check or args.diff
                                   else b"reformatted ") + shown_name,
                  _cli.diff(name, old, new) if args.diff else None)


def run(args, tally):
    """Each file in turn.  Runs of named files are formatted by the module
    on its threads, a few at a time, and each one is written as soon as its
    run is done."""
    try:
        excluded = _settings.Excluder({}, args.exclude, args.extend_exclude)
        names = each_file_once(_cli.expand(args.paths, excluded, args.force_exclude))
    except _settings.UsageError as e:
        _cli.report("vork-fmt: error: %s" % e)
        return 2
    jobs = args.jobs or _cli.cores()
    size = max(64, 16 * jobs)
    i = 0
    try:
        while i < len(names):
            # Ctrl-C: what was written stays; the file at hand and the rest
            # are not done.
            tally.not_done = len(names) - i
            name = names[i]
            if isinstance(name, OSError):
                tally.add(cannot_format(_cli.shown(name.filename), name))
                i += 1
                continue
            if name == "-":
                tally.add(format_stdin(args))
                i += 1
                continue
            j = i
            while j < len(names) and j - i < size and names[j] != "-" and \
                    not isinstance(names[j], OSError):
                j += 1
            outcomes = vork_parser._reformat_paths(names[i:j], jobs)
            for name, outcome in zip(names[i:j], outcomes):
                tally.add(format_file(name, args, outcome))
                tally.not_done -= 1
            i = j
        tally.not_done = 0
    finally:
        _cli.flush_out()
    return tally.status()


def main(argv=None):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    args = arguments(argv)
    return run_rewriting("vork-fmt", run, args, Tally(args, FORMATTING))


if __name__ == "__main__":
    sys.exit(main())
