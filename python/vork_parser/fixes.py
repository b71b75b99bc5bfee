"""Fixes that keep the value, for vork-check --lint --fix and the language
server: each one is checked by loading the fixed text, and dropped when it
would load differently (its warning then stays).

  header-key-repeated, exe-replaced, volume-replaced: the replaced
      definition goes, with a comment only when it stands on its line;
  header-name-replaced: the name key goes;
  escape-not-translated: the backslash goes, the text saying what it
      already gives;
  expansion-empty: the expansion becomes "";
  stray-carriage-return: the CR becomes a CRLF line end between words or
      in a /* */ comment, and goes from a # or // comment (where a line
      end would end the comment); inside a literal it is part of the
      value, and stays.

Fixes that change the value, made only when asked for (--unsafe-fixes),
each kept when the result loads, the warning is gone and only that word
changed:

  misspelled-keyword: the key becomes the keyword it misspells;
  unknown-key, unknown-condition: the key or name becomes the one the
      schema lists that it is nearest to;
  deprecated-key: the key becomes its entry's replaced_by.
"""
import re
from typing import Any, List
from bisect import bisect_left, bisect_right

import vork_parser
from vork_parser._places import Lines
from vork_parser._rules import FIXABLE, RENAMES
from vork_parser._structure import Structure

# A comment that may steer the tools: kept by every fix.  Any text shaped as
# the marker counts, prose too: keeping a note is never wrong.
DIRECTIVE = re.compile(rb"vork-(?:check|fmt)[ \t]*:", re.IGNORECASE)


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


class Index:
    """What finding the edits of a text's warnings looks up, made once for
    the text: its lines and its tokens' places (the Structure keeps its
    own)."""

    def __init__(self, data, tokens):
        self.lines = Lines(data)
        self.starts = [t.start for t in tokens]
        self.ends = [t.end for t in tokens]

    def offset(self, warning):
        return self.lines.offset(warning.lineno, warning.colno)


def edit_for(data, structure, tokens, warning, index=None):
    """(start, end, replacement, what was done) for a warning, or None.
    structure is the text's Structure, tokens its tokens(); index, when
    given, the Index of the text and its tokens."""
    index = index or Index(data, tokens)
    at = index.offset(warning)
    if warning.rule == "escape-not-translated":
        escaped = data[at + 1:at + 2].decode("utf-8", "surrogateescape")
        return (at, at + 1, b"", 'dropped the backslash before "%s", which gave %s already; '
                "write a real tab or line break as the character itself" % (escaped, escaped))
    if warning.rule == "stray-carriage-return":
        i = bisect_left(index.ends, at + 1)
        if i == len(tokens) or data[at:at + 1] != b"\r":
            return None
        token = tokens[i]
        if token.kind == "whitespace" or data[token.start:token.start + 2] == b"/*":
            return at, at + 1, b"\r\n", "made the CR a CRLF line end, as editors show it"
        if token.kind == "comment":
            return at, at + 1, b"", "dropped the CR, which editors show as the comment's end"
        return None
    if warning.rule == "expansion-empty":
        i = bisect_left(index.starts, at)
        if i == len(tokens) or tokens[i].start != at:
            return None
        return at, tokens[i].end, b'""', 'replaced the expansion with "", the value it gives'
    definition = structure.statement_at(at)
    if definition is None or definition.value is None:
        return None
    if warning.rule == "header-key-repeated":
        # The warning stands at the key given again; the one it replaces goes.
        earlier = structure.earlier_keys(definition)
        if not earlier:
            return None
        definition = earlier[-1]
    # A definition: its word and its value, and a "#" or "//" note after it
    # on its line.  A comment that goes on past the line, or holds a
    # directive, stays: at the definition's place when it was first on its
    # line.
    start, end = definition.word[0], definition.value[1]
    starts = index.starts
    if any(t.kind == "comment" for t in
           tokens[bisect_left(starts, definition.word[1]):bisect_left(starts, end)]):
        return None  # a comment inside the definition stays, and so does the definition
    after = bisect_left(starts, end)
    if after < len(tokens) and tokens[after].kind == "whitespace" and \
            b"\n" not in data[tokens[after].start:tokens[after].end]:
        after += 1
    if after < len(tokens) and tokens[after].kind == "comment":
        comment = tokens[after]
        note = data[comment.start:comment.end]
        if (note[:1] == b"#" or note[:2] == b"//") and not DIRECTIVE.search(note):
            end = comment.end
            if data[end - 1:end] == b"\n":
                end -= 1
                if data[end - 1:end] == b"\r":
                    end -= 1
        elif not data[data.rfind(b"\n", 0, start) + 1:start].strip():
            end = comment.start
    # Alone on its line: the whole line goes.
    line_start = data.rfind(b"\n", 0, start) + 1
    line_end = data.find(b"\n", end)
    line_end = len(data) if line_end < 0 else line_end + 1
    if not data[line_start:start].strip() and not data[end:line_end].strip():
        start, end = line_start, line_end
    elif data[start - 1:start] in (b" ", b"\t"):
        while data[end:end + 1] in (b" ", b"\t"):
            end += 1  # one blank stays between what was on either side
    what = ("removed the name key, which the game's name replaces"
            if warning.rule == "header-name-replaced"
            else "removed the definition that a later one replaces")
    return start, end, b"", what


def rename_title(rule, replacement):
    return ("Change to %s" if rule == "misspelled-keyword" else "Rename to '%s'") % replacement


def rename_for(data, tokens, warning, replacement, index=None):
    """(start, end, replacement, what was done): the word a warning stands
    at, written as the one that would mend it; None when the warning does
    not stand at a word.  index: as edit_for takes it."""
    index = index or Index(data, tokens)
    at = index.offset(warning)
    i = bisect_left(index.starts, at)
    if i == len(tokens) or tokens[i].start != at or tokens[i].kind != "identifier":
        return None
    old = data[at:tokens[i].end].decode("utf-8", "surrogateescape")
    return (at, tokens[i].end, replacement.encode("utf-8", "surrogateescape"),
            "%s: '%s' to '%s'" % ("changed the misspelt keyword" if warning.rule ==
                                  "misspelled-keyword" else "renamed", old, replacement))


def renamed_soundly(candidate, warning, start, length, schema):
    """A rename's result loads, the warning is gone, and only that word
    changed: the text has as many tokens as before, the new word one."""
    try:
        warnings = vork_parser.lints(candidate, schema=schema)
        tokens = vork_parser.tokens(candidate)
    except vork_parser.ParseError:
        return False
    if any((w.lineno, w.colno, w.rule) == (warning.lineno, warning.colno, warning.rule)
           for w in warnings):
        return False
    i = bisect_left([t.start for t in tokens], start)
    return i < len(tokens) and tokens[i].start == start and tokens[i].end == start + length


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


def applied(data, edits):
    """data with edits (start, end, replacement), which do not overlap, made."""
    pieces, at = [], 0
    for start, end, replacement in sorted(edits):
        pieces += [data[at:start], replacement]
        at = end
    pieces.append(data[at:])
    return b"".join(pieces)


def fix_round(data, value, rules, unsafe=False, schema=None):
    """One round: the fixes of data's warnings that do not overlap (the
    later one in the text first), each kept only when the result loads to
    value (a rename, when it is sound).  All of them are checked with one
    load, and only when that fails are they halved until each fault is
    found.  (fixed bytes, [(start, end, replacement length, warning, what,
    the warning's offset)])."""
    structure = Structure(data, schema=schema)
    warnings = [(w, r) for w, r in zip(structure.warnings or [], structure.replacements or [])
                if w.rule in rules and (w.rule in FIXABLE or unsafe and w.rule in RENAMES and r)]
    if not warnings:
        return data, []
    tokens = vork_parser._token_list(data)  # gone over for each warning
    index = Index(data, tokens)
    edits: List[Any] = []
    for w, replacement in warnings:
        e = (edit_for(data, structure, tokens, w, index) if w.rule in FIXABLE
             else rename_for(data, tokens, w, replacement, index))
        if e is not None:
            edits.append((e, w))
    chosen: List[Any] = []
    covered = len(data) + 1
    for e, w in sorted(edits, key=lambda e: e[0][0], reverse=True):
        if e[1] <= covered:  # else it overlaps a later one: the next round sees it again
            chosen.append((e, w))
            covered = e[0]
    # The value is checked once for the fixes that keep it; a rename is
    # checked on its own.
    keeping = [c for c in chosen if c[1].rule in FIXABLE]
    kept = sound_fixes(data, value, keeping, [])
    made = [(start, end, replacement) for (start, end, replacement, _what), _w in kept]
    for (start, end, word, what), w in chosen:
        if w.rule in FIXABLE:
            continue
        # with the fixes after it, which move nothing before them
        candidate = applied(data, [m for m in made if m[0] >= end] + [(start, end, word)])
        if renamed_soundly(candidate, w, start, len(word), schema):
            made.append((start, end, word))
            kept.append(((start, end, word, what), w))
    kept.sort(key=lambda c: c[0][0])
    return applied(data, made), [(start, end, len(replacement), w, what, index.offset(w))
                                 for (start, end, replacement, what), w in kept]


def sound_fixes(data, value, candidates, accepted):
    """accepted, and those of candidates that load to value with them: all
    at once when they do, else each half in turn."""
    if not candidates:
        return accepted
    trial = accepted + candidates
    try:
        text = applied(data, [e[:3] for e, _w in trial])
        if canonical(vork_parser.loads(text)) == value:
            return trial
    except vork_parser.ParseError:
        pass
    if len(candidates) == 1:
        return accepted
    half = len(candidates) // 2
    return sound_fixes(data, value, candidates[half:],
                       sound_fixes(data, value, candidates[:half], accepted))


def fix(data, rules=FIXABLE, unsafe=False, schema=None):
    """(fixed bytes, [Done], Rounds): every fix of the given rules that keeps
    the value (and with unsafe, the renames that mend a warning), in rounds
    until none is left, so that fixing the result again changes nothing.
    schema: what the warnings are checked against."""
    value = canonical(vork_parser.loads(data))
    rounds = Rounds()
    done = []
    # Each round shortens the text or removes a warning for good (a rename
    # leads to a key that is not deprecated: the schema reader sees to it);
    # the bound only guards against fixes that would undo each other.
    for _ in range(len(data) + 1):
        data, made = fix_round(data, value, rules, unsafe, schema)
        if not made:
            break
        if any(w.rule not in FIXABLE for _s, _e, _l, w, _what, _at in made):
            value = without_lines(vork_parser.loads(data))  # a rename changed it
        for _start, _end, _length, w, what, at in made:
            done.append(Done(w.rule, what, rounds.to_given(at)))
        rounds.add([(start, end, length) for start, end, length, _w, _what, _at in made])
    done.sort(key=lambda d: d.offset)
    return data, done, rounds
