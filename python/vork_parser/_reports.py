"""vork-check's reports of findings, one class a format, each written a file
at a time as the findings come (text, JSON, GitHub annotations, SARIF,
GitLab Code Quality, statistics), and the baseline that keeps known
warnings quiet."""
import collections
import hashlib
import json
import os
import re
from typing import Optional, Tuple
from urllib.parse import quote

import vork_parser
from vork_parser import _files, _writing
from vork_parser._cli import STDIN, report, shown
from vork_parser._cli import write_findings_out as write_out
from vork_parser._places import TAB, offset_of
from vork_parser._rules import RULE_SUMMARIES, RULE_NAMES, guide_sections, guide_text

# One thing to report: a warning, an error, or the batch's lines of
# warnings already written as text (level "lines", message their bytes);
# data are the file's bytes when they were read here.
Finding = collections.namedtuple("Finding", "display line column level rule message data")

WINDOW = 100  # the columns of a source line shown at most
PARSE_ERROR = "parse-error"  # the rule of a file that breaks the language, in SARIF and GitLab
PARSE_ERROR_SUMMARY = "a file that breaks the language: it does not load"


class Source:
    """The lines of the file last asked about, read when first needed:
    only one file's are held."""

    def __init__(self):
        self.name, self.lines = None, []

    def line(self, name, data, line):
        if name != self.name:
            if data is None:
                try:
                    with open(name, "rb") as f:
                        data = f.read()
                except OSError:
                    data = b""
            self.name, self.lines = name, data.split(b"\n")
        return self.lines[line - 1] if line is not None and 0 < line <= len(self.lines) else None

    def text(self, f):
        """The warned line's text, blanks around it dropped, as a str."""
        line = self.line(f.display, f.data, f.line)
        return (line or b"").strip().decode("utf-8", "surrogateescape")

    def code_points(self, f):
        """The finding's column in Unicode code points (tabs as one), from 1."""
        line = self.line(f.display, f.data, f.line)
        if line is None or f.column is None:
            return f.column
        at = offset_of(line, 1, f.column)
        return len(line[:at].decode("utf-8", "surrogateescape")) + 1


def excerpt(text, column):
    """The source line (bytes, without a final CR) and the caret line under
    the character that column points into; a long line is shown as a window
    around it, its cuts marked with '...'."""
    if text.endswith(b"\r"):
        text = text[:-1]
    offset = offset_of(text, 1, column)
    while 0 < offset < len(text) and 0x80 <= text[offset] < 0xC0:
        offset -= 1  # to the start of the character
    start, end = 0, len(text)
    if len(text) > WINDOW:
        start, end = max(0, offset - WINDOW // 2), min(len(text), offset + WINDOW // 2)
        while 0 < start < len(text) and 0x80 <= text[start] < 0xC0:
            start += 1
        while 0 < end < len(text) and 0x80 <= text[end] < 0xC0:
            end += 1
    before = text[start:offset].decode("utf-8", "surrogateescape")
    shown_line = text[start:end].decode("utf-8", "surrogateescape")
    lead = "..." if start > 0 else ""
    caret = " " * len((lead + before).expandtabs(TAB)) + "^"
    shown_line = (lead + shown_line).expandtabs(TAB) + ("..." if end < len(text) else "")
    return shown_line.encode("utf-8", "surrogateescape"), caret.encode()


LONE = re.compile("[\udc80-\udcff]")


def utf8(text):
    """Text as UTF-8; a byte that was not UTF-8 (a surrogate escape) is
    written as JSON writes the surrogate, \\udcXX."""
    return LONE.sub(lambda m: "\\u%04x" % ord(m.group(0)), text).encode("utf-8")


def github_escape(text, property_value=False):
    text = text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")
    if property_value:
        text = text.replace(":", "%3A").replace(",", "%2C")
    return text


class JSONArray:
    """A JSON array written an item at a time, laid out as json.dumps()
    lays out the whole array."""

    def __init__(self, indent=None):
        self.indent, self.count = indent, 0

    def item(self, value):
        text = json.dumps(value, indent=self.indent, ensure_ascii=False)
        if self.indent is None:
            text = ("[" if not self.count else ", ") + text
        else:
            pad = " " * self.indent
            text = ("[\n" if not self.count else ",\n") + "\n".join(
                pad + line for line in text.split("\n"))
        self.count += 1
        write_out(utf8(text))

    def close(self):
        write_out(b"[]\n" if not self.count else
                  b"]\n" if self.indent is None else b"\n]\n")


class Report:
    """What every report of findings does: add(finding) as each comes (a
    file's findings in order, files in the order given), close() once at the
    end; warnings counts the warnings it was given, for --strict."""
    warnings = 0

    def checked(self, display):
        """A file was linted (findings or not), before its findings come."""

    def add(self, f):
        raise NotImplementedError

    def close(self):
        pass


class TextFindings(Report):
    """The warning lines, written in runs; errors went to standard error."""

    def __init__(self, args):
        self.args, self.names, self.lines, self.warnings = args, {}, [], 0
        self.source = Source()

    def add(self, f):
        if f.level == "lines":
            # Lines written by the module are counted only when the count matters.
            if self.args.strict:
                self.warnings += f.message.count(b"\n")
            self.flush()
            write_out(f.message)
            return
        if f.level != "warning":
            return
        self.warnings += 1
        name = self.names.get(f.display)
        if name is None:
            self.names = {}  # one file's name kept at a time
            name = self.names[f.display] = shown(f.display)
        self.lines.append(vork_parser._warning_line(
            name, f.line, f.column, f.message.encode("utf-8", "surrogateescape"), f.rule))
        if self.args.show_source:
            text = self.source.line(f.display, f.data, f.line)
            if text is not None:
                source, caret = excerpt(text, f.column)
                self.lines.append(source + b"\n" + caret + b"\n")
        if len(self.lines) >= 4096:
            self.flush()

    def flush(self):
        if self.lines:
            write_out(b"".join(self.lines))
            self.lines = []

    def close(self):
        self.flush()


class JSONFindings(Report):
    """One JSON array of findings."""

    def __init__(self, args):
        self.array, self.warnings = JSONArray(args.indent), 0

    def add(self, f):
        self.warnings += f.level == "warning"
        self.array.item({"file": os.fsdecode(f.display), "line": f.line, "column": f.column,
                         "level": f.level, "rule": f.rule, "message": f.message})

    def close(self):
        self.array.close()


class GitHubFindings(Report):
    """GitHub Actions annotations, a line each."""

    def __init__(self, args):
        self.warnings = 0

    def add(self, f):
        self.warnings += f.level == "warning"
        place = "file=%s" % github_escape(os.fsdecode(f.display), True)
        if f.line is not None:
            place += ",line=%d,col=%d" % (f.line, f.column)
        if f.rule:
            place += ",title=%s" % f.rule
        write_out(utf8("::%s %s::%s\n" % (f.level, place, github_escape(f.message))))

    def close(self):
        pass


def uri_of(display):
    """A file's name as a URI reference: relative names stay relative; a
    byte of the name that is not UTF-8 is percent-encoded as itself."""
    path = os.fsencode(display).replace(os.fsencode(os.sep), b"/")
    return ("file://" if os.path.isabs(path) else "") + quote(path)


def run_relative(display):
    """A file's path relative to the folder of the run, however it was
    named (./x.vork, or absolute), so that reports stay the same from run to
    run; absolute when it lies outside that folder."""
    if display == STDIN:
        return display
    path = os.path.abspath(os.fsdecode(display))
    here = os.getcwd()
    return os.path.relpath(path, here) if path.startswith(os.path.join(here, "")) else path


# The base of the run's relative paths in a SARIF log.
SRCROOT = "SRCROOT"


class SarifFindings(Report):
    """A SARIF 2.1.0 log of one run: the tool and its rules (each with its
    summary and its section of the guide), then a result a finding.
    Columns are counted in Unicode code points."""

    def __init__(self, args):
        self.warnings, self.source, self.count = 0, Source(), 0
        sections = guide_sections(guide_text())
        rules = [{"id": r, "shortDescription": {"text": RULE_SUMMARIES[r]},
                  "help": {"text": sections.get(r, RULE_SUMMARIES[r]),
                           "markdown": sections.get(r, RULE_SUMMARIES[r])}}
                 for r in RULE_NAMES]
        rules.append({"id": PARSE_ERROR, "shortDescription": {"text": PARSE_ERROR_SUMMARY},
                      "help": {"text": PARSE_ERROR_SUMMARY}})
        head = {"version": "2.1.0",
                "$schema": "https://json.schemastore.org/sarif-2.1.0.json",
                "runs": [{"tool": {"driver": {"name": "vork-check",
                                              "version": vork_parser.__version__,
                                              "rules": rules}},
                          "originalUriBaseIds": {SRCROOT: {
                              "uri": uri_of(os.path.join(os.getcwd(), ""))}},
                          "columnKind": "unicodeCodePoints", "results": []}]}
        text = json.dumps(head, ensure_ascii=False)
        self.tail = text[text.rindex('"results": []') + len('"results": ['):]
        write_out(utf8(text[:text.rindex('"results": []') + len('"results": [')]))

    def add(self, f):
        if f.level not in ("warning", "error"):
            return
        self.warnings += f.level == "warning"
        path = run_relative(f.display)
        location = {"artifactLocation": dict({"uri": uri_of(path)}, **(
            {} if os.path.isabs(path) else {"uriBaseId": SRCROOT}))}
        if f.line is not None:
            location["region"] = {"startLine": f.line, "startColumn": self.source.code_points(f)}
        result = {"ruleId": f.rule or PARSE_ERROR, "level": f.level,
                  "message": {"text": f.message}, "locations": [{"physicalLocation": location}]}
        write_out(utf8(("\n" if not self.count else ",\n") + json.dumps(result,
                                                                        ensure_ascii=False)))
        self.count += 1

    def close(self):
        write_out(utf8(self.tail) + b"\n")


class Occurrences:
    """Which occurrence of its (rule, line text) in its file a finding is,
    from 0, for keys that stay the same when other lines move."""

    def __init__(self):
        self.file = None
        self.seen: "collections.Counter[Tuple[Optional[str], str]]" = collections.Counter()

    def key(self, f, text):
        if f.display != self.file:
            self.file, self.seen = f.display, collections.Counter()
        n = self.seen[(f.rule, text)]
        self.seen[(f.rule, text)] += 1
        return n


class GitLabFindings(Report):
    """GitLab Code Quality: a JSON array of issues, each with a fingerprint
    that stays the same across runs while the warned line's text does."""

    def __init__(self, args):
        self.array, self.warnings = JSONArray(args.indent), 0
        self.source, self.occurrences = Source(), Occurrences()

    def add(self, f):
        if f.level not in ("warning", "error"):
            return
        self.warnings += f.level == "warning"
        path = run_relative(f.display)
        rule = f.rule or PARSE_ERROR
        text = self.source.text(f)
        n = self.occurrences.key(f, text)
        fingerprint = hashlib.sha256("\0".join((path, rule, text, str(n))).encode(
            "utf-8", "surrogateescape")).hexdigest()
        self.array.item({"description": f.message, "check_name": rule,
                         "fingerprint": fingerprint,
                         "severity": "minor" if f.level == "warning" else "blocker",
                         "location": {"path": path, "lines": {"begin": f.line or 1}}})

    def close(self):
        self.array.close()


class Statistics(Report):
    """A count per rule, highest first: COUNT  RULE  SUMMARY, or with
    --format json a JSON array of {"rule", "count", "summary"}."""

    def __init__(self, args):
        self.counts: "collections.Counter[str]" = collections.Counter()
        self.warnings = 0
        self.as_json = args.format == "json"

    def add(self, f):
        if f.level == "warning":
            self.counts[f.rule] += 1
            self.warnings += 1

    def close(self):
        counts = sorted(self.counts.items(), key=lambda item: (-item[1], item[0]))
        if self.as_json:
            write_out((json.dumps([{"rule": rule, "count": n,
                                    "summary": RULE_SUMMARIES.get(rule, "")}
                                   for rule, n in counts], indent=1) + "\n").encode())
            return
        for rule, n in counts:
            write_out(("%5d  %-22s %s\n" % (n, rule, RULE_SUMMARIES.get(rule, ""))).encode())


FORMATS = {"text": TextFindings, "json": JSONFindings, "github": GitHubFindings,
           "sarif": SarifFindings, "gitlab": GitLabFindings}


class Baseline(Report):
    """Known warnings, each as its file (relative to the baseline's
    folder, links resolved, so that the same file has one name however it
    was reached), rule, the warned line's text without the blanks around
    it, and which occurrence of that in the file it is: lines moved above it
    change none of these.  checked(name) is told of every file linted,
    warnings or not: entries of the files not linted are left alone."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.folder = os.path.realpath(os.path.dirname(self.path))
        self.source, self.occurrences = Source(), Occurrences()
        self.names, self.linted = {}, set()

    def name(self, display):
        if display not in self.names:
            path = os.fsdecode(display)
            if path != STDIN:
                path = os.path.realpath(path)
            self.names[display] = os.path.relpath(path, self.folder).replace(os.sep, "/")
        return self.names[display]

    def checked(self, display):
        self.linted.add(self.name(display))

    def key(self, f):
        text = self.source.text(f)
        return self.name(f.display), f.rule, text, self.occurrences.key(f, text)


class BaselineFilter(Baseline):
    """A report that passes on only the warnings the baseline does not
    hold; those of its entries that matched nothing, in the files linted,
    are counted at the end."""

    def __init__(self, path, report, entries):
        super().__init__(path)
        self.report, self.left = report, entries

    @property
    def warnings(self):
        return self.report.warnings

    def add(self, f):
        if f.level == "warning":
            key = self.key(f)
            if key in self.left:
                self.left.discard(key)
                return
        self.report.add(f)

    def close(self):
        self.report.close()
        left = sum(1 for key in self.left if key[0] in self.linted)
        if left:
            report("%d baseline %s; rewrite with --write-baseline"
                   % (left, "entry no longer matches" if left == 1
                      else "entries no longer match"))


class BaselineWriter(Baseline):
    """--write-baseline: every warning found becomes an entry, and the
    entries the file held of files not linted this time are kept (linting
    some files, as pre-commit does, loses none of the others').  The file
    is written as vork-fmt writes one (a link's target, its other names,
    owner and mode kept), and left alone when it was edited during the
    run."""

    def __init__(self, path):
        super().__init__(path)
        self.entries, self.warnings, self.failed = [], 0, False
        self.target = os.path.realpath(path)
        self.snapshot = _writing.Snapshot(self.target) if os.path.exists(self.target) else None
        self.kept = set()
        if self.snapshot is not None:
            try:
                self.kept = entries_of(self.snapshot.data)
            except ValueError:
                pass  # not a baseline: written anew

    def add(self, f):
        if f.level == "warning":
            name, rule, text, n = self.key(f)
            self.entries.append({"file": name, "rule": rule, "line": text, "occurrence": n})

    def close(self):
        entries = self.entries + [{"file": name, "rule": rule, "line": text, "occurrence": n}
                                  for name, rule, text, n in self.kept
                                  if name not in self.linted]
        text = json.dumps(sorted(entries, key=lambda e: (e["file"], e["rule"], e["line"],
                                                         e["occurrence"])),
                          indent=1, ensure_ascii=False)
        data = (text + "\n").encode("utf-8", "surrogateescape")
        try:
            if self.snapshot is not None:
                _writing.replace(self.snapshot, data)
            else:
                with open(self.target, "xb") as f:
                    f.write(data)
        except OSError as e:
            report("cannot write the baseline %s: %s" % (os.fsdecode(self.path), e.strerror or e))
            self.failed = True
            return
        kept = len(entries) - len(self.entries)
        report("wrote %d baseline entr%s to %s%s" % (
            len(entries), "y" if len(entries) == 1 else "ies", os.fsdecode(self.path),
            " (%d of files not linted, kept)" % kept if kept else ""))


def _entry(e):
    """An entry's key, or None when it is not one: three strings and a
    count from 0, as --write-baseline writes them."""
    if not isinstance(e, dict) or not {"file", "rule", "line", "occurrence"} <= set(e):
        return None
    key = e["file"], e["rule"], e["line"], e["occurrence"]
    if not all(isinstance(k, str) for k in key[:3]) or type(key[3]) is not int or key[3] < 0:
        return None
    return key


def read_baseline(path):
    """The entries of a baseline file as a set of keys; ValueError or
    OSError when it cannot be read."""
    return entries_of(_files.read_regular(path, _files.SETTINGS_LIMIT, "baseline"))


def entries_of(text):
    """The entries of a baseline's bytes as a set of keys; ValueError when
    they are not a baseline."""
    try:
        entries = json.loads(text.decode("utf-8", "surrogateescape"))
    except RecursionError:
        raise ValueError("not a baseline: nested too deeply") from None
    keys = [_entry(e) for e in entries] if isinstance(entries, list) else [None]
    if None in keys:
        raise ValueError("not a baseline: a JSON list of {file, rule, line, occurrence}, "
                         "three strings and a count from 0")
    return set(keys)
