"""vork-edit: query and edit description files in bulk, keeping every byte
an edit does not change.

    vork-edit get PATH FILE...          one line per match: FILE:LINE: VALUE
    vork-edit set PATH VALUE FILE...    set what PATH names (the line that
                                        wins; --all: every line it matches)
    vork-edit add PATH VALUE FILE...    add a statement at the end of a block
    vork-edit rename PATH KEY FILE...   rename a key
    vork-edit delete PATH FILE...       delete statements or if-blocks
    vork-edit --script EDITS.toml FILE...   the edits of a file, in order

Paths are the guide's ("header.revision", "run[os = win].fullscreen",
"**.cache_size").  Each edit is checked to change exactly what it says
(see Document); a file where a path matches nothing is left unchanged.  A
directory stands for the *.vork files below it, as for vork-check and
vork-fmt, whose settings' excludes apply; "-" reads standard input and
writes the result to standard output.  Files are written as vork-fmt writes
them: in whole or not at all, links, owner and mode kept, and only while
they still hold what was read.

Exit status: get: 0 when something matched, 1 when nothing did; the edits:
0 done (or nothing to do), 1 when a file changed meanwhile or, with
--check or --diff, when a file would change; 123 when a file cannot be
edited (it breaks the language, cannot be read or written, or refuses the
edit); 2 usage error; 130 interrupted.
"""
import argparse
import json
import multiprocessing
import os
import signal
import sys
from typing import Any, NamedTuple, Optional

import vork_parser
from vork_parser import _cli, _files, _settings, _toml, _writing
from vork_parser._editing import EDIT_LIMIT, Document, EditError, NoMatch
from vork_parser._edit_paths import PathError, parse_path
from vork_parser._tally import Result, Tally, Words, each_file_once, run_rewriting

EDITING = Words("edited", "would be edited", "failed to edit")
COMMANDS = {"get": 0, "set": 1, "add": 1, "rename": 1, "delete": 0}  # extra arguments
SCRIPT_LIMIT = 1 << 20


class Edit(NamedTuple):
    """One edit: its command, path, argument (a value or a key) and whether
    it applies to every line it matches."""
    command: str
    path: str
    argument: Optional[str]
    every: bool

    def apply(self, doc):
        """Makes the edit; False when its path matches nothing."""
        try:
            if self.command == "set":
                doc.set(self.path, self.argument, every=self.every)
            elif self.command == "add":
                doc.add(self.path, self.argument, every=self.every)
            elif self.command == "rename":
                doc.rename(self.path, self.argument)
            else:
                doc.delete(self.path)
        except NoMatch:
            return False
        return True


def script_edits(path):
    """The edits of a script: a TOML file of [[edit]] tables, each with one
    of set, add, rename or delete (the path), and value (set, add), to
    (rename) and all (set, add: every line) as they need.  UsageError for
    one that cannot be used."""
    try:
        text = _files.read_regular(path, SCRIPT_LIMIT, "script").decode("utf-8")
        tables = _toml.read(text).get("edit", [])
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise _settings.UsageError("%s: %s" % (path, getattr(e, "strerror", None) or e))
    if not isinstance(tables, list) or not tables:
        raise _settings.UsageError("%s: no [[edit]] tables" % path)
    edits = []
    for n, table in enumerate(tables, 1):
        where = "%s: edit %d" % (path, n)
        commands = [c for c in COMMANDS if c != "get" and c in table]
        if len(commands) != 1:
            raise _settings.UsageError("%s: give one of set, add, rename and delete" % where)
        command = commands[0]
        wanted = {"set": "value", "add": "value", "rename": "to", "delete": None}[command]
        allowed = {command, "all"} | ({wanted} if wanted else set())
        unknown = sorted(set(table) - allowed)
        if unknown:
            raise _settings.UsageError("%s: %s is not read here" % (where, unknown[0]))
        if wanted and not isinstance(table.get(wanted), str):
            raise _settings.UsageError("%s: %s needs %s, a string" % (where, command, wanted))
        if not isinstance(table.get("all", False), bool):
            raise _settings.UsageError("%s: all is true or false" % where)
        edits.append(checked_edit(command, table[command], table.get(wanted) if wanted else None,
                                  table.get("all", False), where))
    return edits


def checked_edit(command, path, argument, every, where):
    if not isinstance(path, str):
        raise _settings.UsageError("%s: the path is a string" % where)
    try:
        parse_path(path)
    except PathError as e:
        raise _settings.UsageError("%s: %s" % (where, e))
    return Edit(command, path, argument, every)


def arguments(argv):
    argv = list(sys.argv[1:] if argv is None else argv)
    scripted = "--script" in argv[:argv.index("--")] if "--" in argv else "--script" in argv
    parser = argparse.ArgumentParser(
        prog="vork-edit", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Query and edit game description files in bulk, keeping every byte an "
                    "edit does not change.",
        epilog=__doc__.split("\n\n")[1] + "\n")
    if scripted:
        parser.add_argument("--script", metavar="EDITS.toml", required=True,
                            help="the edits to make, in order: [[edit]] tables (see the guide)")
    else:
        parser.add_argument("command", choices=tuple(COMMANDS), help="what to do")
        parser.add_argument("path", metavar="PATH", help='what to edit: "run.sound_driver"')
    parser.add_argument("rest", nargs="+", metavar="ARG",
                        help="the value or key the command takes, then the files: a file, a "
                             'directory, or "-" for standard input')
    parser.add_argument("--all", action="store_true", dest="every",
                        help="set and add: every line or if-block the path matches, not "
                             "only the line that wins")
    parser.add_argument("--format", choices=("text", "json"), default="text",
                        help="get: FILE:LINE: VALUE lines, or a JSON object a line")
    _cli.add_rewriting_arguments(parser, "vork-edit", "edit")
    args = parser.parse_intermixed_args(argv)
    try:
        if scripted:
            args.command = "script"
            args.edits = script_edits(args.script)
            args.paths = args.rest
        else:
            extra = COMMANDS[args.command]
            if len(args.rest) <= extra:
                parser.error("%s takes %s" % (args.command, "PATH FILE..." if not extra else
                                              "PATH %s FILE..." % (
                                                  "KEY" if args.command == "rename"
                                                  else "VALUE")))
            argument = args.rest[0] if extra else None
            args.paths = args.rest[extra:]
            args.edits = [checked_edit(args.command, args.path, argument, args.every,
                                       "the path")]
    except _settings.UsageError as e:
        parser.error(str(e))
    if args.paths.count("-") > 1:
        parser.error("standard input (-) may be given only once")
    return args


# ---------------------------------------------------------------------------
# One file

def edited(data, edits):
    """The text with the edits made in order, or None when no path
    matched."""
    doc = Document(data)
    if not any([e.apply(doc) for e in edits]):
        return None
    return bytes(doc)


def cannot_edit(shown_name, error):
    return Result.failed(shown_name, error, b"edit")


def edit_file(name, args):
    """Edits one named file, and writes it back (unless --check or --diff)
    if it still holds what was read."""
    shown_name = _cli.shown(name)
    try:
        data = _files.read_regular(name, EDIT_LIMIT, "description")
        new = edited(data, args.edits)
        if new is None or new == data:
            return Result(Result.UNCHANGED, b"unchanged " + shown_name)
        if args.check or args.diff:
            return Result(Result.CHANGED, b"would edit " + shown_name,
                          _cli.diff(name, data, new) if args.diff else None)
        _writing.replace(_writing.Snapshot(name, data), new)
        return Result(Result.CHANGED, b"edited " + shown_name)
    except _writing.Changed as e:
        return Result(Result.MOVED, shown_name + _cli.as_bytes(_cli.failure_of(e)[0]))
    except (EditError, vork_parser.ParseError, OSError, MemoryError, RecursionError) as e:
        return cannot_edit(shown_name, e)


def edit_stdin(args):
    shown_name = _cli.shown(_cli.STDIN)
    try:
        data = _cli.read_stdin()
        new = edited(data, args.edits)
    except (EditError, vork_parser.ParseError, OSError) as e:
        return cannot_edit(shown_name, e)
    new = data if new is None else new
    if not (args.check or args.diff):
        _cli.write_out(new)
    if new == data:
        return Result(Result.UNCHANGED, b"unchanged " + shown_name)
    return Result(Result.CHANGED, (b"would edit " if args.check or args.diff else b"edited ")
                  + shown_name, _cli.diff(_cli.STDIN, data, new) if args.diff else None)


def matches_of(name, path):
    """get: one file's entries that the path names, or a failure Result."""
    try:
        data = _cli.read_stdin() if name == "-" else _files.read_regular(
            name, EDIT_LIMIT, "description")
        found = Document(data).find(path)
    except (vork_parser.ParseError, OSError) as e:
        return cannot_edit(_cli.shown(name if name != "-" else _cli.STDIN), e)
    return found


# ---------------------------------------------------------------------------
# The run

_worker_args: Any = None
_stopped: Any = None  # set when the run is interrupted: the files not begun are left


def _start_worker(args, stopped):
    global _worker_args, _stopped
    _worker_args, _stopped = args, stopped
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent stops the run


def _edit_in_worker(name):
    if _stopped is not None and _stopped.is_set():
        return None
    return edit_file(name, _worker_args)


def _get_in_worker(name):
    if _stopped is not None and _stopped.is_set():
        return name, []
    return name, matches_of(name, _worker_args.path)


class Workers:
    """A pool of processes for the files' work (the edits are Python's own
    work, which threads would share), started before the walk so that
    starting it and walking go on together; none for one job."""

    def __init__(self, args):
        global _worker_args
        _worker_args = args
        self.jobs = args.jobs or _cli.cores()
        if not any(os.path.isdir(p) for p in args.paths):
            self.jobs = min(self.jobs, len(args.paths))  # as many files as named
        self.pool = None
        if self.jobs > 1 and "-" not in args.paths:
            context = multiprocessing.get_context("fork")
            self.stopped = context.Event()
            self.pool = context.Pool(self.jobs, _start_worker, (args, self.stopped))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        """Waits for the workers; after an interrupt, only for the files
        they are writing (a file is written whole or not at all)."""
        if self.pool is not None:
            if exc[0] is not None:
                self.stopped.set()
            self.pool.close()
            self.pool.join()

    def each(self, job, names):
        """job(name) for each name, in order."""
        if self.pool is None or len(names) < 2:
            return map(job, names)
        chunk = max(1, min(64, len(names) // (self.jobs * 4)))
        return self.pool.imap(job, names, chunksize=chunk)


class Progress:
    """A bar on standard error while a long run goes on, when it is a
    terminal and the run is not quiet."""

    def __init__(self, total, args):
        self.total, self.done = total, 0
        self.shown = (total >= 200 and not args.quiet and sys.stderr is not None
                      and sys.stderr.isatty())

    def step(self):
        self.done += 1
        if self.shown and (self.done % 50 == 0 or self.done == self.total):
            width = 30
            filled = width * self.done // self.total
            sys.stderr.write("\r[%s%s] %d/%d" % ("#" * filled, " " * (width - filled),
                                                 self.done, self.total))
            sys.stderr.flush()

    def clear(self):
        if self.shown:
            sys.stderr.write("\r" + " " * 60 + "\r")
            sys.stderr.flush()


def walk(args, once=True):
    """The files named and found in the folders named; with once, a file
    named twice (a link, a folder and a file in it) only once."""
    excluded = _settings.Excluder({}, args.exclude, args.extend_exclude)
    found = _cli.expand(args.paths, excluded, args.force_exclude)
    return each_file_once(found) if once else found


def run_get(args):
    with Workers(args) as workers:
        return get_each(args, workers, walk(args, once=False))


def get_each(args, workers, names):
    readable = [n for n in names if not isinstance(n, OSError)]
    matched, failed = False, False
    for n in names:
        if isinstance(n, OSError):
            _cli.report(cannot_edit(_cli.shown(n.filename), n).line)
            failed = True
    for name, found in workers.each(_get_in_worker, readable):
        if isinstance(found, Result):
            _cli.report(found.line)
            failed = True
            continue
        shown = name if name != "-" else _cli.STDIN
        for e in found:
            matched = True
            if args.format == "json":
                line = json.dumps({"file": shown, "line": e.line, "path": e.path,
                                   "value": e.value}, ensure_ascii=False)
                _cli.write_out(line.encode("utf-8", "surrogateescape") + b"\n")
            else:
                _cli.write_out(_cli.shown(shown) + b":%d: " % e.line +
                               _cli.shown(e.value) + b"\n")
    _cli.flush_out()
    return 123 if failed and not matched else 0 if matched else 1


def run_edits(args, tally):
    with Workers(args) as workers:
        return edit_each(args, tally, workers, walk(args))


def edit_each(args, tally, workers, names):
    tally.not_done = len(names)
    progress = Progress(len(names), args)
    try:
        for n in names:
            if isinstance(n, OSError):
                tally.add(cannot_edit(_cli.shown(n.filename), n))
                tally.not_done -= 1
        readable = [n for n in names if not isinstance(n, OSError)]
        if "-" in readable:
            tally.add(edit_stdin(args))
            tally.not_done -= 1
            readable.remove("-")
        for result in workers.each(_edit_in_worker, readable):
            progress.step()
            if result.state != Result.UNCHANGED or args.verbose:
                progress.clear()
            tally.add(result)
            tally.not_done -= 1
        tally.not_done = 0
    finally:
        progress.clear()
        _cli.flush_out()
    return tally.status()


def main(argv=None):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    args = arguments(argv)
    if args.command == "get":
        return run_rewriting("vork-edit", lambda a, _: run_get(a), args, None)
    return run_rewriting("vork-edit", run_edits, args, Tally(args, EDITING))


if __name__ == "__main__":
    sys.exit(main())
