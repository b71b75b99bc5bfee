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
        self._statements = None
        self._statement_starts = None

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
