"""vork-check: check or lint description files, print one as JSON, or write
one from JSON.

With one FILE (and no --check or --lint) it prints the file's value as JSON.
With several, or with --check, it only checks them; with --lint it also
warns where a file loads but not as its writer meant.  A directory stands
for the *.vork files below it (sorted; folders whose name starts with a dot
are skipped) when checking or linting.  FILE "-" is standard input.

Failures go to standard error as FILE:LINE:COL: message, one line each: a
file name's bytes are written as they are, but in a name with control
characters, which are escaped as repr() would (\\n, \\t, \\x01), so is a
backslash (\\\\).
Warnings go to standard output as FILE:LINE:COL: warning: MESSAGE [RULE]
(--format json: one JSON array of findings; github: GitHub Actions
annotations; sarif: SARIF 2.1.0; gitlab: GitLab Code Quality; or
--statistics, a count per rule), each file's as soon as it is done.  Rules
are chosen by --select and --ignore, or by the nearest settings file
(vork.toml, or the [tool.vork-check] table of pyproject.toml), which also
says what walks exclude.  With
a schema (--schema FILE, else the one a file names by "# vork-check:
schema=PATH", else schema in those settings) --lint also checks the
vocabulary: keys, values and condition names.  --infer-schema prints a
schema that the files given all keep to.

Exit status: 0 all good, 1 some broken (or the output could not be
written, or with --strict any warning), 2 usage error, 130 interrupted.
When the reader of the output goes away, the tool ends quietly at the signal
SIGPIPE, as cat does (the shell shows 141).
"""
import argparse
import json
import os
import signal
import sys
from typing import Any, List

import vork_parser
from vork_parser import _infer, _writing, fixes
from vork_parser._cli import (
    STDIN, add_exclude_arguments, bounded, cores, diff, expand, failure_of, read_stdin, report,
    findings_to_stderr, shown,
    silence_out, write_out)
from vork_parser._batch import lint_all, named_schema, renamed
from vork_parser._places import TAB, offset_of, place_of
from vork_parser._reports import (
    FORMATS, BaselineFilter, BaselineWriter, Finding, Statistics, read_baseline)
from vork_parser._rules import RULE_SUMMARIES, RULE_NAMES
from vork_parser._schema import SchemaError
from vork_parser._settings import (
    Excluder, Schemas, UsageError, find_settings, folder_rules, rule_list)

MAX_INDENT = 1000


def load(name):
    """The file's value, or the text of its failure (without the name)."""
    try:
        if name == "-":
            if sys.stdin is None:
                return None, ": standard input is closed"
            return vork_parser.load(sys.stdin.buffer), None
        return vork_parser.load(name), None
    except (vork_parser.ParseError, OSError) as e:
        return None, failure_of(e)[0]


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vork-check",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Check or lint game description files, print one as JSON, or write one "
                    "from JSON.",
        epilog="Rules (--select, --ignore; 'all' names every one):\n" + "".join(
            "  %-22s %s\n" % item for item in sorted(RULE_SUMMARIES.items())) +
        "\nSettings: vork.toml or .vork.toml (or a [tool.vork-check] table in\n"
        "pyproject.toml), with\n"
        "select and ignore (lists of rule names) and the keys the guide lists, is read\n"
        "from the nearest folder that has one, the file's or a parent (for standard\n"
        "input, the current folder); --select and --ignore win over it.  Lines and columns count from 1; columns\n"
        "count bytes, with tab stops every %d." % TAB)
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help='a file, a directory (with --check or --lint), or "-" for '
                             'standard input')
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="only check the files; print nothing for good ones")
    mode.add_argument("--lint", action="store_true",
                      help="check the files and warn where one loads but not as meant")
    mode.add_argument("--from-json", action="store_true",
                      help="read the JSON that vork-check prints and write the description file")
    mode.add_argument("--infer-schema", action="store_true",
                      help="print a schema that the files given all keep to")
    parser.add_argument("--indent", type=bounded(0, MAX_INDENT), metavar="N", help="indent the JSON by N")
    parser.add_argument("--sort-keys", action="store_true", help="sort the JSON's keys")
    parser.add_argument("--jobs", type=bounded(1, 1024), default=None, metavar="N",
                        help="check N files at a time (default: the number of cores)")
    parser.add_argument("--format", choices=tuple(FORMATS), default=None,
                        help="with --lint: how to write the findings (default text; sarif: "
                             "SARIF 2.1.0, gitlab: GitLab Code Quality)")
    parser.add_argument("--statistics", action="store_true",
                        help="with --lint: a count per rule instead of the warnings")
    parser.add_argument("--baseline", metavar="FILE",
                        help="with --lint: report only the warnings that FILE does not hold")
    parser.add_argument("--write-baseline", metavar="FILE",
                        help="with --lint: write the warnings found to FILE, for --baseline "
                             "(the entries it holds of files not linted are kept)")
    parser.add_argument("--no-baseline", action="store_true",
                        help="with --lint: report every warning, though the settings name "
                             "a baseline")
    parser.add_argument("--show-source", action="store_true",
                        help="with --lint: show each warning's line and a caret under it")
    parser.add_argument("--select", metavar="RULES", help="with --lint: only these rules")
    parser.add_argument("--ignore", metavar="RULES", help="with --lint: not these rules")
    add_exclude_arguments(parser)
    parser.add_argument("--schema", metavar="FILE",
                        help="with --lint: check the vocabulary against this schema (instead "
                             "of the one a file names, or the settings')")
    parser.add_argument("--strict", action="store_true",
                        help="with --lint: exit with 1 when there are warnings")
    parser.add_argument("--fix", action="store_true",
                        help="with --lint: apply the fixes that keep the value (each checked "
                             "by loading the result), then report what remains")
    parser.add_argument("--unsafe-fixes", action="store_true",
                        help="with --fix: also the fixes that change the value (renaming a "
                             "misspelt keyword, or a key to the one the schema names), each "
                             "checked to leave the warning gone and only that word changed")
    parser.add_argument("--diff", action="store_true",
                        help="with --fix: print the fixes as a unified diff instead of writing")
    parser.add_argument("--stdin-filename", metavar="NAME",
                        help="the name standard input (-) stands for: in messages, and for "
                             "finding its settings, schema and baseline entries")
    parser.add_argument("--list-rules", action="store_true",
                        help="list the rules, each with what it finds, and exit")
    parser.add_argument("--version", action="version",
                        version="vork-check %s" % vork_parser.__version__)
    args = parser.parse_args(argv)
    if args.list_rules:
        return args
    if not args.files:
        parser.error("the following arguments are required: FILE")
    if not args.lint:
        given = [o for o, v in (("--show-source", args.show_source), ("--strict", args.strict),
                                ("--select", args.select is not None),
                                ("--ignore", args.ignore is not None),
                                ("--schema", args.schema is not None),
                                ("--format", args.format is not None),
                                ("--statistics", args.statistics),
                                ("--baseline", args.baseline is not None),
                                ("--write-baseline", args.write_baseline is not None),
                                ("--no-baseline", args.no_baseline),
                                ("--fix", args.fix)) if v]
        if given:
            parser.error("%s applies only with --lint" % given[0])
    if args.diff and not args.fix:
        parser.error("--diff applies only with --fix")
    if args.unsafe_fixes and not args.fix:
        parser.error("--unsafe-fixes applies only with --fix")
    if args.baseline is not None and args.write_baseline is not None:
        parser.error("--baseline and --write-baseline go one at a time")
    if args.no_baseline and args.baseline is not None:
        parser.error("--baseline and --no-baseline go one at a time")
    if args.format is None:
        args.format = "text"
    if args.show_source and args.format != "text":
        parser.error("--show-source applies only to --format text")
    if args.files.count("-") > 1:
        parser.error("standard input (-) may be given only once")
    if args.stdin_filename is not None and "-" not in args.files:
        parser.error("--stdin-filename applies only with -")
    if args.statistics and args.format not in ("text", "json"):
        parser.error("--statistics is written as text or json, not %s" % args.format)
    global stdin_name
    stdin_name = args.stdin_filename
    if args.from_json and len(args.files) != 1:
        parser.error("--from-json takes one FILE")
    if args.infer_schema and "-" in args.files:
        parser.error("--infer-schema reads files and folders, not standard input")
    try:
        args.rules_for = rule_chooser(args)
    except UsageError as e:
        parser.error(str(e))
    args.schemas = Schemas(args.found, args.schema) if args.lint else None
    if args.check or args.lint or args.infer_schema or len(args.files) > 1:
        # Settings found from each file's folder: read them all now, so that
        # a broken one stops the run, whatever it does, before any file is
        # read (UsageError and SchemaError, which main() reports).
        for name in args.files:
            find_settings(folder_of(name), args.found)
            if args.lint:
                args.rules_for(name)
                args.schema_for(name)
    return args


def flush_out():
    """What the run wrote so far, out before its last line on standard error."""
    if sys.stdout is not None:
        try:
            sys.stdout.buffer.flush()
        except OSError:
            pass


def schema_failure(error):
    """The one line for a schema that cannot be used: SCHEMA:LINE: message."""
    return str(error)


# ---------------------------------------------------------------------------
# Settings

# What standard input stands for (--stdin-filename), or None: then it is
# "<stdin>" in the current folder.
stdin_name = None


def folder_of(name):
    if name == "-":
        return os.getcwd() if stdin_name is None else folder_of(stdin_name)
    return os.path.dirname(os.path.abspath(name))


def display_of(name):
    """How a file is named in messages: standard input as STDIN, or as the
    name given for it."""
    if name == "-":
        return STDIN if stdin_name is None else stdin_name
    return name


def rule_chooser(args):
    """A function giving the rules chosen for a file: the command line's,
    then its settings', then every rule.  Also args.schema_for, the schema
    for a file but for the one it names."""
    found = args.found = {}
    args.schema_for = lambda name: (args.schemas.for_folder(folder_of(name), name)
                                    if args.schemas is not None else None)
    command_select = (rule_list(args.select, "--select") if args.select is not None
                      else None)
    command_ignore = (rule_list(args.ignore, "--ignore", empty_ok=True)
                      if args.ignore is not None else None)

    def rules_for(name):
        if not args.lint:
            return set(RULE_NAMES)
        return folder_rules(folder_of(name), found, command_select, command_ignore,
                            name if name != "-" else stdin_name)
    return rules_for


def chosen_report(args):
    """The report of findings that the arguments ask for: a format, or the
    statistics, through the baseline when there is one; or the baseline
    being written.  UsageError for a baseline that cannot be read."""
    if args.write_baseline is not None:
        return BaselineWriter(args.write_baseline)
    out = Statistics(args) if args.statistics else FORMATS[args.format](args)
    path = args.baseline
    if path is None and not args.no_baseline:
        table, settings = find_settings(os.getcwd(), args.found)
        if "baseline" in table:
            path = os.path.join(os.path.dirname(settings), table["baseline"])
    if path is None:
        return out
    try:
        return BaselineFilter(path, out, read_baseline(path))
    except (OSError, ValueError) as e:
        raise UsageError("%s: %s" % (path, getattr(e, "strerror", None) or e))


def write_findings(args, names, results, rule_sets):
    """Writes each file's findings as soon as it comes (results may be a
    generator); the exit status."""
    status = 0
    out = args.report if args.lint else None
    for name, (outcome, data), rules in zip(names, results, rule_sets):
        display = display_of(name)
        if out is not None:
            out.checked(display)
        if isinstance(outcome, BaseException):
            text, line, column, message = failure_of(outcome)
            status = 1
            if args.format == "text" or not args.lint:
                report(shown(display), text)
            if out is not None:
                out.add(Finding(display, line, column, "error", None, message, data))
            continue
        if out is None:
            continue
        if isinstance(outcome, bytes):
            out.add(Finding(display, None, None, "lines", None, outcome, None))
            continue
        for w in outcome:
            if w.rule in rules:
                out.add(Finding(display, w.lineno, w.colno, "warning", w.rule, w.msg, data))
    if out is None:
        return status
    out.close()
    sys.stdout.buffer.flush()
    if args.strict and out.warnings or getattr(out, "failed", False):
        status = 1
    return status




# ---------------------------------------------------------------------------
# JSON

def from_json(name):
    if name == "-":
        if sys.stdin is None:
            return None, "standard input is closed"
        source = sys.stdin.buffer.read()
    else:
        try:
            with open(name, "rb") as f:
                source = f.read()
        except OSError as e:
            return None, e.strerror or str(e)
    try:
        value = json.loads(source.decode("utf-8", "surrogateescape"))
    except ValueError as e:
        return None, "not JSON: %s" % e
    except RecursionError:
        return None, "not JSON: nested too deeply"
    try:
        return vork_parser.dumps(value), None
    except (ValueError, TypeError) as e:
        return None, str(e)


class Moved:
    """A warning of the fixed text, at its place in the text on disk."""

    def __init__(self, warning, lineno, colno):
        self.rule, self.msg, self.lineno, self.colno = warning.rule, warning.msg, lineno, colno


def fix_files(names, rule_sets, as_diff, schema_list=None, schemas=None, unsafe=False):
    """--fix: each file fixed (written, or shown as a diff), and its warnings
    that remain, with the bytes that their places are in: those on disk when
    the run ends (the old ones for --diff or a file that changed meanwhile,
    so that every place printed is one of the file on disk)."""
    results: List[Any] = []
    schema_list = schema_list or [None] * len(names)
    for name, rules, schema in zip(names, rule_sets, schema_list):
        if isinstance(name, OSError):
            results.append((name, None))
            continue
        display = display_of(name)
        try:
            snapshot = None
            if name == "-":
                data = read_stdin()
            else:
                snapshot = _writing.Snapshot(name)
                data = snapshot.data
            schema = named_schema(data, folder_of(name), schema, schemas)
            fixed, done, rounds = fixes.fix(data, rules, unsafe, schema)
            kept = as_diff or not done
            if not kept and name != "-":
                _writing.replace(snapshot, fixed)
        except vork_parser.ParseError as e:
            results.append((renamed(e, display) if name != "-" else e, None))
            continue
        except OSError as e:
            results.append((e, None))
            continue
        for d in done:
            at = d.offset if kept else rounds.to_fixed(d.offset)
            line, column = place_of(data if kept else fixed, at)
            report(shown(display), ":%d:%d: fixed: %s [%s]" % (line, column, d.what, d.rule))
        if as_diff:
            if done:
                write_out(diff(display, data, fixed))
        elif name == "-":
            write_out(fixed)
        remaining: List[Any] = vork_parser.lints(fixed, schema=schema)
        if kept and done:
            remaining = [Moved(w, *place_of(data, rounds.to_given(offset_of(fixed, w.lineno,
                                                                                w.colno))))
                         for w in remaining]
        results.append((remaining, data if kept else fixed))
    return results


def walk(args):
    """The files named and found below the folders named, but for what the
    settings and the command line exclude."""
    excluded = Excluder(args.found, args.exclude, args.extend_exclude)
    return expand(args.files, excluded, args.force_exclude)


def infer_schema(args):
    """--infer-schema: the schema of the files found, on standard output;
    those that cannot be read or do not parse are reported and left out."""
    found = walk(args)
    names = [n for n in found if not isinstance(n, OSError)]
    catalogue = _infer.Catalogue()
    status = 0
    outcomes = dict(zip(names, vork_parser._vocabulary_paths(names, args.jobs or cores())))
    for name in found:
        outcome = name if isinstance(name, OSError) else outcomes[name]
        if outcome is None:
            outcome = OSError(0, "not a regular file; left out", name)
        if isinstance(outcome, BaseException):
            text = failure_of(outcome)[0]
            report(shown(outcome.filename if isinstance(outcome, OSError) and
                         outcome.filename is not None else name), text)
            status = 1
            continue
        catalogue.add(outcome)
    write_out(catalogue.schema().encode("utf-8"))
    sys.stdout.buffer.flush()
    return status


def run(args):
    if args.list_rules:
        write_out("".join("%-22s %s\n" % item for item in sorted(RULE_SUMMARIES.items()))
                  .encode())
        sys.stdout.buffer.flush()
        return 0
    if args.from_json:
        text, failure = from_json(args.files[0])
        if failure is not None:
            report(shown(display_of(args.files[0])), ": ", failure)
            return 1
        write_out(text)
        sys.stdout.buffer.flush()
        return 0
    if args.infer_schema:
        return infer_schema(args)
    print_json = not args.check and not args.lint and len(args.files) == 1
    if print_json:
        value, failure = load(args.files[0])
        if failure is not None:
            report(shown(display_of(args.files[0])), failure)
            return 1
        out = json.dumps(value, indent=args.indent, sort_keys=args.sort_keys,
                         ensure_ascii=False)
        # Bytes that were not UTF-8 go out as they stood.
        write_out(out.encode("utf-8", "surrogateescape") + b"\n")
        sys.stdout.buffer.flush()
        return 0
    found = walk(args)
    rule_sets = [args.rules_for(n) if not isinstance(n, OSError) else set() for n in found]
    schema_list = [args.schema_for(n) if not isinstance(n, OSError) else None for n in found]
    as_lines = (args.lint and args.format == "text" and not args.show_source and not args.fix
                and not args.statistics and args.baseline is None and args.write_baseline is None)
    if args.fix and not args.diff and "-" in args.files:
        findings_to_stderr()  # standard output is the fixed text
    if args.lint:
        args.report = chosen_report(args)
        as_lines = as_lines and isinstance(args.report, FORMATS["text"])
    if args.fix:
        results = fix_files(found, rule_sets, args.diff, schema_list, args.schemas,
                            args.unsafe_fixes)
    else:
        results = lint_all(found, args.jobs or cores(), args.lint, folder_of,
                           [sorted(r) for r in rule_sets] if as_lines else None,
                           args.show_source, schema_list, args.schemas)
    names = [n.filename if isinstance(n, OSError) else n for n in found]
    return write_findings(args, names, results, rule_sets)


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
    # The one place the run stops for what the settings, a baseline or a
    # schema hold (not the command line: argparse says that): one line,
    # status 2, after what was written already.
    except UsageError as e:
        flush_out()
        report("vork-check: error: %s" % e)
        return 2
    except SchemaError as e:
        flush_out()
        report(schema_failure(e))
        return 2
    except MemoryError:
        report("vork-check: out of memory")
        return 1
    except OSError as e:
        # Only writing the output gets here: reading is reported per file.
        report("vork-check: cannot write the output: %s" % (e.strerror or e))
        silence_out()
        return 1


if __name__ == "__main__":
    sys.exit(main())
