"""Places as the module's messages give them, in the bytes of a file."""
import re

import vork_parser

TAB = vork_parser._TAB_STOP  # the lexer's tab stop


def offset_of(data, line, column, start=None):
    """The byte offset of a place (line and column from 1, a column a byte,
    tab stops every TAB columns), at most the end of its line; start is the
    offset where the line begins, when the caller knows it.  Only the tabs
    are walked, so a long line costs no more than its tabs."""
    at = start
    if at is None:
        at = 0
        for _ in range(line - 1):
            at = data.find(b"\n", at) + 1
            if at == 0:
                return len(data)
    end = data.find(b"\n", at)
    end = len(data) if end < 0 else end
    col = 1
    while True:
        tab = data.find(b"\t", at, end)
        if tab < 0 or col + (tab - at) >= column:
            return max(at, min(at + (column - col), end))
        col = (col + (tab - at) - 1) // TAB * TAB + TAB + 1
        at = tab + 1


def place_of(data, offset):
    """The line and column (from 1, tab stops every TAB) of a byte offset."""
    start = data.rfind(b"\n", 0, offset) + 1
    column = 1
    for byte in data[start:offset]:
        column = (column - 1) // TAB * TAB + TAB + 1 if byte == 9 else column + 1
    return data.count(b"\n", 0, offset) + 1, column


class Lines:
    """Where each line of a text starts, found once, for the offsets of
    many places."""

    def __init__(self, data):
        self.data = data
        self.starts = [0] + [m.end() for m in re.finditer(b"\n", data)]

    def offset(self, line, column):
        """offset_of(data, line, column), without walking the lines before."""
        if line - 1 >= len(self.starts):
            return len(self.data)
        return offset_of(self.data, line, column, self.starts[max(line, 1) - 1])
