"""A description's parts as the module's parser reads them: the header and
its keys, the game and its name, its blocks, statements and if-blocks with
their braces and conditions, from the same parse that lints() runs.
Places are byte offsets of the text: (start, end) spans."""
from bisect import bisect_left

import vork_parser

Part = vork_parser._Part
STATEMENTS = ("set", "gamenote", "exe_name", "volumename")


class Structure:
    """The parts of one text (as far as they were read, when it does not
    parse), the warnings lints() gives for it (None for an outline), and
    the ParseError where it stops being a description (None when it is
    one)."""

    def __init__(self, data, outline=False, schema=None):
        """outline: only the parts an outline shows, the header's keys, and
        the exe_name and volumename lines; no warnings.  schema: what the
        warnings are checked against.  replacements: each warning's word
        that would mend it, or None."""
        if outline:
            found = vork_parser._parse_outline(data)
        else:
            found = vork_parser._parse_parts(data, schema=schema)
        self.parts, self.warnings, self.error, self.replacements = found
        self.data = data
        self._statements = None
        self._statement_starts = None
        self._keys = None  # the header's definitions by key, and where each starts
        self._last = None  # the last statement of each kind

    def part(self, kind):
        """The part of the file of that kind ("header" or "game"), or None."""
        return next((p for p in self.parts if p.kind == kind), None)

    def header_keys(self):
        """The header's definitions, in order."""
        header = self.part("header")
        return list(header.parts) if header is not None else []

    def statements(self):
        """Every statement and the header's definitions, in the text's order."""
        if self._statements is None:
            self._statements = [p for p in walk(self.parts) if p.kind in STATEMENTS and p.word]
        return self._statements

    def earlier_keys(self, key):
        """The header's definitions of the same key before the one given."""
        data = self.data
        if self._keys is None:
            self._keys = {}
            for k in self.header_keys():
                same = self._keys.setdefault(data[k.word[0]:k.word[1]], ([], []))
                same[0].append(k)
                same[1].append(k.word[0])
        found, starts = self._keys.get(data[key.word[0]:key.word[1]], ([], []))
        return found[:bisect_left(starts, key.word[0])]

    def last_of_kind(self, kind):
        """The last statement of a kind (exe_name, volumename), or None."""
        if self._last is None:
            self._last = {p.kind: p for p in self.statements()}
        return self._last.get(kind)

    def statement_at(self, start):
        """The statement whose key or keyword starts at start, or None."""
        found = self.statements()
        if self._statement_starts is None:
            self._statement_starts = [p.word[0] for p in found]
        i = bisect_left(self._statement_starts, start)
        return found[i] if i < len(found) and found[i].word[0] == start else None


def walk(parts):
    """The parts and the parts inside them, each before those it holds."""
    for p in parts:
        yield p
        if p.parts:
            yield from walk(p.parts)
