"""Fixes of the linter's warnings, for vork-check --lint --fix and the
language server.  The module's engine finds and checks them (the rules'
fixes are listed in the guide): each is kept only when the fixed text
loads to the same value, and those that change the value (renames) only
when asked for (unsafe) and when they mend their warning and change only
their word."""
from bisect import bisect_right

import vork_parser
from vork_parser._rules import FIXABLE


def without_lines(value):
    """The value but for the statements' lines, which a removed line moves."""
    def walk(statements):
        return [s[:4] if s[0] == "set" else [s[0], s[1], walk(s[2])] if s[0] == "if" else s
                for s in statements]
    game = dict(value["game"])
    for block in ("general", "installer", "run"):
        game[block] = walk(game[block])
    return {"game": game, "header": value["header"]}


def canonical(value):
    """What two values share exactly when they differ at most in their
    statements' lines: the writer's text of the value, which holds no lines
    and loads back to the value (and is far quicker to make and compare
    than the value without its lines, which serves should the writer
    refuse the value)."""
    try:
        return vork_parser.dumps(value)
    except ValueError:
        return without_lines(value)


class Done:
    """A fix made: its rule, what it did, and its warning's place, as an
    offset of the text given to fix()."""

    def __init__(self, rule, what, offset):
        self.rule, self.what, self.offset = rule, what, offset


class Rounds:
    """The edits of each round of fixes, to carry places between the text
    given and the text fixed."""

    def __init__(self):
        # each: the edits' starts in its input and in its result, their
        # ends likewise, and how much the edits up to each lengthened it
        self.rounds = []

    def add(self, edits):
        old_starts, new_starts, old_ends, new_ends, grown = [], [], [], [], [0]
        for start, end, length in sorted(edits):
            old_starts.append(start)
            old_ends.append(end)
            new_starts.append(start + grown[-1])
            new_ends.append(start + grown[-1] + length)
            grown.append(grown[-1] + length - (end - start))
        self.rounds.append((old_starts, new_starts, old_ends, new_ends, grown))

    @staticmethod
    def _move(edits, offset, back):
        """offset carried over one round's edits: from its result to its
        input (back), or the other way.  A place inside an edit goes to the
        edit's start."""
        old_starts, new_starts, old_ends, new_ends, grown = edits
        ats, ends = (new_starts, new_ends) if back else (old_starts, old_ends)
        i = bisect_right(ats, offset) - 1  # the last edit at or before offset
        if i >= 0 and offset < ends[i]:
            return old_starts[i] if back else new_starts[i]
        return offset - grown[i + 1] if back else offset + grown[i + 1]

    def to_given(self, offset):
        """An offset of the fixed text, in the text given."""
        for edits in reversed(self.rounds):
            offset = self._move(edits, offset, True)
        return offset

    def to_fixed(self, offset):
        """An offset of the text given, in the fixed text."""
        for edits in self.rounds:
            offset = self._move(edits, offset, False)
        return offset


def fix(data, rules=FIXABLE, unsafe=False, schema=None):
    """(fixed bytes, [Done], Rounds): every fix of the given rules that keeps
    the value (and with unsafe, the renames that mend a warning), in rounds
    until none is left, so that fixing the result again changes nothing.
    schema: what the warnings are checked against."""
    fixed, made_rounds = vork_parser._fix(data, rules, unsafe=unsafe, schema=schema)
    rounds = Rounds()
    done = []
    for edits, made in made_rounds:
        done += [Done(rule, what, rounds.to_given(at)) for rule, what, at in made]
        rounds.add(edits)
    done.sort(key=lambda d: d.offset)
    return fixed, done, rounds


def rename_title(rule, replacement):
    return ("Change to %s" if rule == "misspelled-keyword" else "Rename to '%s'") % replacement


def edits_for(data, warnings, unsafe=False, schema=None):
    """The fix of each warning, made alone on data and checked:
    (start, end, replacement bytes, what, whether it renames), or None."""
    return vork_parser._fix_edits(data, [(w.rule, w.lineno, w.colno) for w in warnings],
                                  unsafe=unsafe, schema=schema)
