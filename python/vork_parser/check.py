"""vork-check: check or lint description files, print one as JSON, or write
one from JSON.

With one FILE (and no --check or --lint) it prints the file's value as JSON.
With several, or with --check, it only checks them; with --lint it also
warns where a file loads but not as its writer meant.  A directory stands
for the *.vork files below it (sorted; folders whose name starts with a dot
are skipped) when checking or linting.  FILE "-" is standard input.

Failures go to standard error as FILE:LINE:COL: message, one line each: a
file name's bytes are written as they are, but for a backslash and control
characters, which are escaped as repr() would (\\\\, \\n, \\t, \\x01).
Warnings go to standard output as FILE:LINE:COL: warning: MESSAGE [RULE]
(--format json: one JSON array of findings; --format github: GitHub Actions
annotations).  Rules are chosen by --select and --ignore, or by select and
ignore in the [tool.vork-check] table of the nearest pyproject.toml.

Exit status: 0 all good, 1 some broken (or the output could not be
written, or with --strict any warning), 2 usage error, 130 interrupted.
When the reader of the output goes away, the tool ends quietly at the signal
SIGPIPE, as cat does (the shell shows 141).
"""
import argparse
import ast
import json
import os
import signal
import sys

import vork_parser

STDIN = "<stdin>"
MAX_INDENT = 1000
RULES = ("bad-directive", "constant-condition", "escape-not-translated", "exe-replaced",
         "expansion-empty", "header-key-repeated", "header-name-replaced", "not-dropped",
         "volume-replaced")
ESCAPES = {ord("\\"): b"\\\\", ord("\n"): b"\\n", ord("\r"): b"\\r", ord("\t"): b"\\t"}


class UsageError(Exception):
    pass


def shown(name):
    """A file name as bytes, as the system gave it, on one line: a backslash
    and control characters are escaped."""
    raw = name.encode() if name == STDIN else os.fsencode(name)
    if not any(b < 0x20 or b in (0x5C, 0x7F) for b in raw):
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
    sys.stdout.buffer.write(data)


class KeptInput:
    """Standard input as load() reads it, with the bytes kept for showing
    source lines."""

    def __init__(self, stream):
        self.stream = stream
        self.data = b""

    def read(self):
        chunk = self.stream.read()
        if chunk:
            self.data += bytes(chunk)
        return chunk

    def fileno(self):
        return self.stream.fileno()


def failure_of(error):
    """The text of a failure (without the file name), and its position."""
    if isinstance(error, vork_parser.ParseError):
        if error.lineno is None:
            return ": %s" % error.msg, None, None, error.msg
        return (":%d:%d: %s" % (error.lineno, error.colno, error.msg), error.lineno,
                error.colno, error.msg)
    text = error.strerror or str(error)
    return ": %s" % text, None, None, text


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


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vork-check",
        description="Check or lint game description files, print one as JSON, or write one "
                    "from JSON.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help='a file, a directory (with --check or --lint), or "-" for '
                             'standard input')
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="only check the files; print nothing for good ones")
    mode.add_argument("--lint", action="store_true",
                      help="check the files and warn where one loads but not as meant")
    mode.add_argument("--from-json", action="store_true",
                      help="read the JSON that vork-check prints and write the description file")
    parser.add_argument("--indent", type=bounded(0, MAX_INDENT), metavar="N", help="indent the JSON by N")
    parser.add_argument("--sort-keys", action="store_true", help="sort the JSON's keys")
    parser.add_argument("--jobs", type=bounded(1, 1024), default=None, metavar="N",
                        help="check N files at a time (default: the number of cores)")
    parser.add_argument("--format", choices=("text", "json", "github"), default="text",
                        help="how --lint writes its findings (default text)")
    parser.add_argument("--show-source", action="store_true",
                        help="with --lint: show each warning's line and a caret under it")
    parser.add_argument("--select", metavar="RULES", help="with --lint: only these rules")
    parser.add_argument("--ignore", metavar="RULES", help="with --lint: not these rules")
    parser.add_argument("--strict", action="store_true",
                        help="with --lint: exit with 1 when there are warnings")
    parser.add_argument("--version", action="version",
                        version="vork-check %s" % vork_parser.__version__)
    args = parser.parse_args(argv)
    if args.files.count("-") > 1:
        parser.error("standard input (-) may be given only once")
    if args.from_json and len(args.files) != 1:
        parser.error("--from-json takes one FILE")
    try:
        args.rules = chosen_rules(args)
    except UsageError as e:
        parser.error(str(e))
    return args


# ---------------------------------------------------------------------------
# Settings

def rule_list(value, where):
    """Rule names from a comma-separated string or a list of strings."""
    if isinstance(value, str):
        names = [n.strip() for n in value.split(",") if n.strip()]
    elif isinstance(value, list) and all(isinstance(n, str) for n in value):
        names = [n.strip() for n in value]
    else:
        raise UsageError("%s must be rule names, as a list or separated by commas" % where)
    unknown = [n for n in names if n not in RULES and n != "all"]
    if unknown:
        raise UsageError("%s: no such rule: %s (rules: %s)" % (where, ", ".join(unknown),
                                                                ", ".join(RULES)))
    return set(RULES) if "all" in names else set(names)


def read_toml(text):
    """The document; where the interpreter has no TOML reader (before 3.11),
    only the [tool.vork-check] table's keys with string or string-list
    values are read."""
    try:
        import tomllib
        return tomllib.loads(text)
    except ImportError:
        pass
    try:
        import tomli
        return tomli.loads(text)
    except ImportError:
        pass
    return read_tool_table(text)


def read_tool_table(text):
    table, inside, pending = {}, False, ""
    for line in text.splitlines():
        stripped = line.strip()
        if not pending and stripped.startswith("["):
            inside = stripped.split("#")[0].strip() in ('[tool.vork-check]', '[tool."vork-check"]')
            continue
        if not inside or not stripped or stripped.startswith("#"):
            continue
        pending += " " + stripped
        key, _, value = pending.partition("=")
        try:
            table[key.strip()] = ast.literal_eval(value.split(" #")[0].strip())
        except (SyntaxError, ValueError):
            if value.count("[") > value.count("]"):
                continue  # an array over several lines
            raise UsageError("pyproject.toml: cannot read %s in [tool.vork-check]" % key.strip())
        pending = ""
    return {"tool": {"vork-check": table}} if table else {}


def settings():
    """select and ignore from the nearest pyproject.toml with [tool.vork-check]."""
    folder = os.getcwd()
    while True:
        path = os.path.join(folder, "pyproject.toml")
        if os.path.isfile(path):
            try:
                with open(path, encoding="utf-8") as f:
                    document = read_toml(f.read())
            except (OSError, UnicodeDecodeError, ValueError) as e:
                raise UsageError("%s: %s" % (path, e))
            table = document.get("tool", {}).get("vork-check")
            if table is not None:
                unknown = sorted(set(table) - {"select", "ignore"})
                if unknown:
                    raise UsageError("%s: [tool.vork-check] has no setting %s"
                                     % (path, ", ".join(unknown)))
                return table, path
        parent = os.path.dirname(folder)
        if parent == folder:
            return {}, None
        folder = parent


def chosen_rules(args):
    if not args.lint:
        return set(RULES)
    table, path = settings()
    select = (rule_list(args.select, "--select") if args.select is not None else
              rule_list(table["select"], "%s: select" % path) if "select" in table else set(RULES))
    ignore = (rule_list(args.ignore, "--ignore") if args.ignore is not None else
              rule_list(table["ignore"], "%s: ignore" % path) if "ignore" in table else set())
    return select - ignore


# ---------------------------------------------------------------------------
# Checking and linting

def expand(files):
    """Directories become the *.vork files below them."""
    found = []
    for name in files:
        if name != "-" and os.path.isdir(name):
            below = []
            for folder, dirs, names in os.walk(name):
                dirs[:] = [d for d in dirs if not d.startswith(".")]
                below += [os.path.join(folder, n) for n in names if n.endswith(".vork")]
            found += sorted(below)
        else:
            found.append(name)
    return found


def lint_stdin():
    """lint() of standard input: (warnings or exception, its bytes)."""
    if sys.stdin is None:
        return OSError(0, "standard input is closed"), b""
    kept = KeptInput(sys.stdin.buffer)
    try:
        return vork_parser.lint(kept), kept.data
    except (vork_parser.ParseError, OSError) as e:
        return e, kept.data


def lint_all(names, jobs, warnings, lines_of=None):
    """Each file's warnings or exception, in order; the files' own threads
    build no Python value, and files that are not regular are read here.
    Given lines_of (rule names), a file's warnings of those rules come as
    the bytes of their text lines, written on those threads with the file's
    name as shown() writes it."""
    paths = [n for n in names if n != "-"]
    shown_names = [shown(p) for p in paths] if lines_of is not None else None
    batch = iter(vork_parser._lint_paths(paths, jobs, warnings, lines_of, shown_names)
                 if paths else [])
    results = []
    for name in names:
        if name == "-":
            results.append(lint_stdin())
            continue
        outcome = next(batch)
        if outcome is None:
            try:
                outcome = vork_parser.lint(name)
            except (vork_parser.ParseError, OSError) as e:
                outcome = e
        if isinstance(outcome, BaseException) and not isinstance(
                outcome, (vork_parser.ParseError, OSError)):
            raise outcome
        results.append((outcome, None))
    return results


SOURCES: "dict[object, list[bytes]]" = {}  # each file's lines, read once


def source_line(name, data, line):
    lines = SOURCES.get(name)
    if lines is None:
        if data is None:
            try:
                with open(name, "rb") as f:
                    data = f.read()
            except OSError:
                data = b""
        lines = SOURCES[name] = data.split(b"\n")
    return lines[line - 1] if 0 < line <= len(lines) else None


def github_escape(text, property_value=False):
    text = text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")
    if property_value:
        text = text.replace(":", "%3A").replace(",", "%2C")
    return text


def write_findings(args, names, results):
    status = 0
    findings = []
    for name, (outcome, data) in zip(names, results):
        display = STDIN if name == "-" else name
        if isinstance(outcome, BaseException):
            text, line, column, message = failure_of(outcome)
            status = 1
            if args.format == "text" or not args.lint:
                report(shown(display), text)
            findings.append((display, line, column, "error", None, message, data))
            continue
        if isinstance(outcome, bytes):
            findings.append((display, None, None, "lines", None, outcome, None))
            continue
        for w in outcome:
            if w.rule in args.rules:
                findings.append((display, w.lineno, w.colno, "warning", w.rule, w.msg, data))
    if not args.lint:
        return status
    # Lines written by the module are counted only when the count matters.
    warnings = sum(1 if f[3] == "warning" else
                   f[5].count(b"\n") if f[3] == "lines" and args.strict else 0 for f in findings)
    if args.format == "json":
        objects = [{"file": os.fsdecode(f[0]), "line": f[1], "column": f[2], "level": f[3],
                    "rule": f[4], "message": f[5]} for f in findings]
        out = json.dumps(objects, indent=args.indent, ensure_ascii=False)
        write_out(out.encode("utf-8", "surrogateescape") + b"\n")
    elif args.format == "github":
        for display, line, column, level, rule, message, _ in findings:
            place = "file=%s" % github_escape(os.fsdecode(display), True)
            if line is not None:
                place += ",line=%d,col=%d" % (line, column)
            if rule:
                place += ",title=%s" % rule
            write_out(("::%s %s::%s\n" % (level, place, github_escape(message)))
                      .encode("utf-8", "surrogateescape"))
    else:
        names = {}  # each file's name as written, made once
        lines = []
        for display, line, column, level, rule, message, data in findings:
            if level == "lines":
                if lines:
                    write_out("".join(lines).encode("utf-8", "surrogateescape"))
                    lines = []
                write_out(message)
                continue
            if level != "warning":
                continue
            name = names.get(display)
            if name is None:
                name = names[display] = shown(display).decode("utf-8", "surrogateescape")
            lines.append("%s:%d:%d: warning: %s [%s]\n" % (name, line, column, message, rule))
            if args.show_source:
                text = source_line(display, data if display == STDIN else None, line)
                if text is not None:
                    lines.append((text.expandtabs(8) + b"\n" + b" " * (column - 1) + b"^\n")
                                 .decode("utf-8", "surrogateescape"))
            if len(lines) >= 4096:
                write_out("".join(lines).encode("utf-8", "surrogateescape"))
                lines = []
        write_out("".join(lines).encode("utf-8", "surrogateescape"))
    sys.stdout.buffer.flush()
    if args.strict and warnings:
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


def run(args):
    if args.from_json:
        text, failure = from_json(args.files[0])
        if failure is not None:
            report(shown(STDIN if args.files[0] == "-" else args.files[0]), ": ", failure)
            return 1
        write_out(text)
        sys.stdout.buffer.flush()
        return 0
    print_json = not args.check and not args.lint and len(args.files) == 1
    if print_json:
        value, failure = load(args.files[0])
        if failure is not None:
            report(shown(STDIN if args.files[0] == "-" else args.files[0]), failure)
            return 1
        out = json.dumps(value, indent=args.indent, sort_keys=args.sort_keys,
                         ensure_ascii=False)
        # Bytes that were not UTF-8 go out as they stood.
        write_out(out.encode("utf-8", "surrogateescape") + b"\n")
        sys.stdout.buffer.flush()
        return 0
    names = expand(args.files)
    as_lines = args.lint and args.format == "text" and not args.show_source
    results = lint_all(names, args.jobs or cores(), args.lint,
                       sorted(args.rules) if as_lines else None)
    return write_findings(args, names, results)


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
