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
import json
import os
import signal
import sys
from typing import Any, Dict, List

import vork_parser
from vork_parser import _infer, _writing, fixes
from vork_parser._batch import lint_all, named_schema, renamed
from vork_parser._check_cli import arguments
from vork_parser._cli import (
    STDIN, cores, diff, expand, failure_of, findings_to_stderr, flush_quietly, read_stdin, report,
    shown, silence_out, write_out)
from vork_parser._places import offset_of, place_of
from vork_parser._reports import (
    FORMATS, BaselineFilter, BaselineWriter, Finding, Statistics, read_baseline)
from vork_parser._rules import RULE_SUMMARIES, RULE_NAMES
from vork_parser._schema import SchemaError
from vork_parser._settings import Excluder, Schemas, UsageError, find_settings, folder_rules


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


class Choices:
    """What the settings choose for each file of a run, read once a folder:
    its rules and schema, and how it is named."""

    def __init__(self, options):
        self.options = options
        self.found: Dict[str, Any] = {}  # folder: its settings
        self.schemas = Schemas(self.found, options.schema) if options.lint else None

    def read_all(self):
        """Reads every file's settings now, so that a broken one stops the
        run, whatever it does, before any file is read (UsageError and
        SchemaError, which main() reports)."""
        o = self.options
        if o.check or o.lint or o.infer_schema or len(o.files) > 1:
            for name in o.files:
                find_settings(self.folder_of(name), self.found)
                if o.lint:
                    self.rules_for(name)
                    self.schema_for(name)
        return self

    def folder_of(self, name):
        """The folder whose settings govern a file: for standard input, that
        of the name given for it, else the current folder."""
        if name == "-":
            stdin_name = self.options.stdin_filename
            return os.getcwd() if stdin_name is None else self.folder_of(stdin_name)
        return os.path.dirname(os.path.abspath(name))

    def display_of(self, name):
        """How a file is named in messages: standard input as STDIN, or as
        the name given for it."""
        if name == "-":
            return STDIN if self.options.stdin_filename is None else self.options.stdin_filename
        return name

    def rules_for(self, name):
        """The rules chosen for a file: the command line's, then its
        settings', then every rule."""
        o = self.options
        if not o.lint:
            return set(RULE_NAMES)
        return folder_rules(self.folder_of(name), self.found, o.select, o.ignore,
                            name if name != "-" else o.stdin_filename)

    def schema_for(self, name):
        """The schema for a file but for the one it names."""
        if self.schemas is None:
            return None
        return self.schemas.for_folder(self.folder_of(name), name)


def chosen_report(options, choices):
    """The report of findings that the arguments ask for: a format, or the
    statistics, through the baseline when there is one; or the baseline
    being written.  UsageError for a baseline that cannot be read."""
    if options.write_baseline is not None:
        return BaselineWriter(options.write_baseline)
    out = Statistics(options) if options.statistics else FORMATS[options.format](options)
    path = options.baseline
    if path is None and not options.no_baseline:
        table, settings = find_settings(os.getcwd(), choices.found)
        if "baseline" in table:
            path = os.path.join(os.path.dirname(settings), table["baseline"])
    if path is None:
        return out
    try:
        return BaselineFilter(path, out, read_baseline(path))
    except (OSError, ValueError) as e:
        raise UsageError("%s: %s" % (path, getattr(e, "strerror", None) or e))


def write_findings(options, choices, out, names, results, rule_sets):
    """Writes each file's findings as soon as it comes (results may be a
    generator); the exit status."""
    status = 0
    for name, (outcome, data), rules in zip(names, results, rule_sets):
        display = choices.display_of(name)
        if out is not None:
            out.checked(display)
        if isinstance(outcome, BaseException):
            text, line, column, message = failure_of(outcome)
            status = 1
            if options.format == "text" or not options.lint:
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
    if options.strict and out.warnings or getattr(out, "failed", False):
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


def fix_files(choices, names, rule_sets, as_diff, schema_list=None, schemas=None, unsafe=False):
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
        display = choices.display_of(name)
        try:
            snapshot = None
            if name == "-":
                data = read_stdin()
            else:
                snapshot = _writing.Snapshot(name)
                data = snapshot.data
            schema = named_schema(data, choices.folder_of(name), schema, schemas)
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


def walk(options, choices):
    """The files named and found below the folders named, but for what the
    settings and the command line exclude."""
    excluded = Excluder(choices.found, options.exclude, options.extend_exclude)
    return expand(options.files, excluded, options.force_exclude)


def infer_schema(options, choices):
    """--infer-schema: the schema of the files found, on standard output;
    those that cannot be read or do not parse are reported and left out."""
    found = walk(options, choices)
    names = [n for n in found if not isinstance(n, OSError)]
    catalogue = _infer.Catalogue()
    status = 0
    outcomes = dict(zip(names, vork_parser._vocabulary_paths(names, options.jobs or cores())))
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


def run(options, choices):
    """The mode the options ask for; the exit status."""
    if options.list_rules:
        write_out("".join("%-22s %s\n" % item for item in sorted(RULE_SUMMARIES.items()))
                  .encode())
        sys.stdout.buffer.flush()
        return 0
    if options.from_json:
        text, failure = from_json(options.files[0])
        if failure is not None:
            report(shown(choices.display_of(options.files[0])), ": ", failure)
            return 1
        write_out(text)
        sys.stdout.buffer.flush()
        return 0
    if options.infer_schema:
        return infer_schema(options, choices)
    if options.print_json:
        value, failure = load(options.files[0])
        if failure is not None:
            report(shown(choices.display_of(options.files[0])), failure)
            return 1
        out = json.dumps(value, indent=options.indent, sort_keys=options.sort_keys,
                         ensure_ascii=False)
        # Bytes that were not UTF-8 go out as they stood.
        write_out(out.encode("utf-8", "surrogateescape") + b"\n")
        sys.stdout.buffer.flush()
        return 0
    return check_files(options, choices)


def check_files(options, choices):
    """--check, --lint and --fix, and a plain run over several files."""
    found = walk(options, choices)
    rule_sets = [choices.rules_for(n) if not isinstance(n, OSError) else set() for n in found]
    schema_list = [choices.schema_for(n) if not isinstance(n, OSError) else None
                   for n in found]
    as_lines = (options.lint and options.format == "text" and not options.show_source
                and not options.fix and not options.statistics and options.baseline is None
                and options.write_baseline is None)
    if options.fix and not options.diff and "-" in options.files:
        findings_to_stderr()  # standard output is the fixed text
    out = None
    if options.lint:
        out = chosen_report(options, choices)
        as_lines = as_lines and isinstance(out, FORMATS["text"])
    if options.fix:
        results = fix_files(choices, found, rule_sets, options.diff, schema_list,
                            choices.schemas, options.unsafe_fixes)
    else:
        results = lint_all(found, options.jobs or cores(), options.lint, choices.folder_of,
                           [sorted(r) for r in rule_sets] if as_lines else None,
                           options.show_source, schema_list, choices.schemas)
    names = [n.filename if isinstance(n, OSError) else n for n in found]
    return write_findings(options, choices, out, names, results, rule_sets)


def main(argv=None):
    # A reader that goes away ends the tool quietly, as it does cat.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        options = arguments(argv)
        choices = Choices(options).read_all()
        if sys.stdout is None:
            report("vork-check: standard output is closed")
            return 1
        return run(options, choices)
    except KeyboardInterrupt:
        return 130
    # The one place the run stops for what the settings, a baseline or a
    # schema hold (not the command line: argparse says that): one line,
    # status 2, after what was written already.
    except UsageError as e:
        flush_quietly()
        report("vork-check: error: %s" % e)
        return 2
    except SchemaError as e:
        flush_quietly()
        report(str(e))  # SCHEMA:LINE: message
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
