"""vork-check's command line: the parser, and the Options record that a run
reads, checked whole before any file is read (a usage error, status 2, is
said here and only here)."""
import argparse
from dataclasses import dataclass
from typing import FrozenSet, List, Optional

import vork_parser
from vork_parser._cli import add_exclude_arguments, bounded
from vork_parser._places import TAB
from vork_parser._reports import FORMATS
from vork_parser._rules import RULE_SUMMARIES
from vork_parser._settings import UsageError, rule_list

MAX_INDENT = 1000


@dataclass(frozen=True)
class Options:
    """What the command line asks for, as given (the rule lists read)."""
    files: List[str]
    check: bool
    lint: bool
    from_json: bool
    infer_schema: bool
    indent: Optional[int]
    sort_keys: bool
    jobs: Optional[int]
    format: str
    statistics: bool
    baseline: Optional[str]
    write_baseline: Optional[str]
    no_baseline: bool
    show_source: bool
    select: Optional[FrozenSet[str]]  # the rules --select names, "all" expanded
    ignore: Optional[FrozenSet[str]]
    exclude: Optional[List[str]]
    extend_exclude: List[str]
    force_exclude: bool
    schema: Optional[str]
    strict: bool
    fix: bool
    unsafe_fixes: bool
    diff: bool
    stdin_filename: Optional[str]
    list_rules: bool

    @property
    def print_json(self):
        """One file and no mode: its value is printed as JSON."""
        return not self.check and not self.lint and len(self.files) == 1


def command_line():
    """The parser of vork-check's command line."""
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
        "input, the current folder); --select and --ignore win over it.  Lines and columns\n"
        "count from 1; columns count bytes, with tab stops every %d." % TAB)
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
    parser.add_argument("--indent", type=bounded(0, MAX_INDENT),
                        metavar="N", help="indent the JSON by N")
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
    return parser


def only_with_lint(args):
    """The first option given that applies only with --lint, or None."""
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
    return given[0] if given else None


def conflict(args):
    """What the options given together get wrong, or None."""
    if not args.files:
        return "the following arguments are required: FILE"
    if not args.lint and only_with_lint(args):
        return "%s applies only with --lint" % only_with_lint(args)
    for option, needs, given in (("--diff", "--fix", args.diff and not args.fix),
                                 ("--unsafe-fixes", "--fix", args.unsafe_fixes and not args.fix)):
        if given:
            return "%s applies only with %s" % (option, needs)
    if args.baseline is not None and args.write_baseline is not None:
        return "--baseline and --write-baseline go one at a time"
    if args.no_baseline and args.baseline is not None:
        return "--baseline and --no-baseline go one at a time"
    if args.show_source and (args.format or "text") != "text":
        return "--show-source applies only to --format text"
    if args.files.count("-") > 1:
        return "standard input (-) may be given only once"
    if args.stdin_filename is not None and "-" not in args.files:
        return "--stdin-filename applies only with -"
    if args.statistics and (args.format or "text") not in ("text", "json"):
        return "--statistics is written as text or json, not %s" % args.format
    if args.from_json and len(args.files) != 1:
        return "--from-json takes one FILE"
    if args.infer_schema and "-" in args.files:
        return "--infer-schema reads files and folders, not standard input"
    return None


def arguments(argv) -> Options:
    """The Options of a command line; a usage error ends the run here."""
    parser = command_line()
    args = parser.parse_args(argv)
    if not args.list_rules:
        problem = conflict(args)
        if problem is not None:
            parser.error(problem)
    select = ignore = None
    try:
        if args.select is not None and not args.list_rules:
            select = frozenset(rule_list(args.select, "--select"))
        if args.ignore is not None and not args.list_rules:
            ignore = frozenset(rule_list(args.ignore, "--ignore", empty_ok=True))
    except UsageError as e:
        parser.error(str(e))
    fields = dict(vars(args), select=select, ignore=ignore, format=args.format or "text")
    return Options(**fields)
