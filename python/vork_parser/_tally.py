"""What a tool that rewrites files says of each one, and its summary line
and exit status: 0 done, 1 when a file changed meanwhile (or, with --check
or --diff, would change), 123 when a file could not be done."""
import os
from typing import NamedTuple

import vork_parser
from vork_parser import _cli, _settings


class Result:
    """What became of one file: its state, the line that says so, and the
    diff to print."""
    UNCHANGED, CHANGED, MOVED, FAILED = "unchanged", "changed", "moved", "failed"

    def __init__(self, state, line=None, diff=None):
        self.state, self.line, self.diff = state, line, diff

    @classmethod
    def failed(cls, shown_name, error, verb):
        """A file that could not be done: "error: cannot VERB FILE: why",
        the why of a ParseError or OSError as vork-check says it."""
        if isinstance(error, (vork_parser.ParseError, OSError)):
            text = _cli.failure_of(error)[0]
        else:  # the tool's own check refused its result
            text = ": %s" % _cli.one_line(str(error) or type(error).__name__)
        return cls(cls.FAILED, b"error: cannot %s " % verb + shown_name + _cli.as_bytes(text))


def plural(n, what):
    return "%d %s%s" % (n, what, "" if n == 1 else "s")


class Words(NamedTuple):
    """How a tool's summary names what it did to a file."""
    done: str  # "reformatted"
    would: str  # "would be reformatted"
    failed: str  # "failed to reformat"


class Tally:
    """What became of each file, said as it comes (its diff, its line) and
    summed up at the end in one line; the exit status."""

    def __init__(self, args, words):
        self.args, self.words = args, words
        self.counts = {Result.UNCHANGED: 0, Result.CHANGED: 0, Result.MOVED: 0,
                       Result.FAILED: 0}
        self.not_done = 0  # files an interrupt left untouched

    def add(self, result):
        self.counts[result.state] += 1
        if result.diff:
            _cli.write_out(result.diff)
        loud = result.state in (Result.FAILED, Result.MOVED) or not self.args.quiet and (
            result.state == Result.CHANGED or self.args.verbose)
        if loud:
            _cli.report(result.line)

    def summary(self):
        if self.args.quiet:
            return
        dry = self.args.check or self.args.diff
        c = self.counts
        parts = [plural(c[Result.CHANGED], "file") + " " + (
            self.words.would if dry else self.words.done),
                 plural(c[Result.UNCHANGED], "file") + (" would be left unchanged" if dry else
                                                        " left unchanged")]
        failed = c[Result.FAILED] + c[Result.MOVED]
        if failed:
            parts.append(plural(failed, "file") + " " + self.words.failed)
        if self.not_done:
            parts.append(plural(self.not_done, "file") + " not done (interrupted)")
        _cli.report(", ".join(parts))

    def status(self):
        c = self.counts
        if c[Result.FAILED]:
            return 123
        dry = self.args.check or self.args.diff
        return 1 if c[Result.MOVED] or (dry and c[Result.CHANGED]) else 0


def each_file_once(names):
    """The names without a second name of a file already named (a link, a
    hard link, a folder and a file in it, the same path twice), known by
    device and inode: a file is formatted once."""
    seen, kept = set(), []
    for name in names:
        if isinstance(name, str) and name != "-":
            try:
                st = os.stat(name)
            except OSError:
                pass  # reported when it is read
            else:
                if (st.st_dev, st.st_ino) in seen:
                    continue
                seen.add((st.st_dev, st.st_ino))
        kept.append(name)
    return kept


def run_rewriting(tool, run, args, tally):
    """A rewriting tool's run(args, tally) inside its one error boundary,
    then its summary line (none without a tally); the exit status."""
    try:
        status = run(args, tally)
    except KeyboardInterrupt:
        status = 130
    except _settings.UsageError as e:
        _cli.report("%s: error: %s" % (tool, e))
        return 2
    except OSError as e:
        # Only writing the output gets here: each file reports its own.
        _cli.report("%s: cannot write the output: %s" % (tool, e.strerror or e))
        _cli.silence_out()
        return 1
    if tally is not None:
        tally.summary()
    return status
