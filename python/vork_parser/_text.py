from typing import Any
"""A document's text as an editor changes it: the bytes in a gap buffer (an
edit moves the gap to it, so typing in one place copies little) and the
line starts in blocks (an edit finds the lines around it again and moves
the blocks after it, never every line)."""
from array import array
from bisect import bisect_right


class GapBuffer:
    """Bytes with a gap at the last edit."""

    def __init__(self, data):
        self.buf: Any = None  # a bytearray, made on the first edit
        self.whole: Any = bytes(data)  # the whole text, or None after an edit until asked for
        self.gap_start = self.gap_end = len(data)

    def __len__(self):
        if self.buf is None:
            return len(self.whole)
        return len(self.buf) - (self.gap_end - self.gap_start)

    def bytes(self):
        """The whole text, kept until the next edit."""
        if self.whole is None:
            self.whole = bytes(self.buf[:self.gap_start]) + bytes(self.buf[self.gap_end:])
        return self.whole

    def slice(self, start, end):
        start, end = max(0, start), min(end, len(self))
        if end <= start:
            return b""
        if self.whole is not None:
            return self.whole[start:end]
        gap = self.gap_end - self.gap_start
        if end <= self.gap_start:
            return bytes(self.buf[start:end])
        if start >= self.gap_start:
            return bytes(self.buf[start + gap:end + gap])
        return bytes(self.buf[start:self.gap_start]) + bytes(self.buf[self.gap_end:end + gap])

    def replace(self, start, end, new):
        """The bytes start to end become new."""
        if self.buf is None:
            self.buf = bytearray(self.whole)
        self.whole = None  # made again when asked for
        self._move_gap(start)
        self.gap_end += end - start  # the replaced bytes join the gap
        if len(new) > self.gap_end - self.gap_start:
            room = max(len(new), len(self) // 8, 4096)
            self.buf[self.gap_start:self.gap_start] = bytes(room)
            self.gap_end += room
        self.buf[self.gap_start:self.gap_start + len(new)] = new
        self.gap_start += len(new)

    def _move_gap(self, to):
        if to < self.gap_start:
            n = self.gap_start - to
            self.buf[self.gap_end - n:self.gap_end] = self.buf[to:self.gap_start]
            self.gap_start, self.gap_end = to, self.gap_end - n
        elif to > self.gap_start:
            n = to - self.gap_start
            self.buf[self.gap_start:self.gap_start + n] = self.buf[self.gap_end:self.gap_end + n]
            self.gap_start, self.gap_end = to, self.gap_end + n


BLOCK = 512  # line starts in a block


class LineIndex:
    """Where each line starts, lines ending where a pattern of line ends
    matches.  Kept in blocks: each holds its starts less its base."""

    def __init__(self, data, line_end):
        self.line_end = line_end
        starts = [0] + [m.end() for m in line_end.finditer(data)]
        self._set(starts)

    def _set(self, starts):
        self.blocks, self.bases = [], []
        for i in range(0, len(starts), BLOCK):
            part = starts[i:i + BLOCK]
            self.bases.append(part[0])
            self.blocks.append(array("q", [x - part[0] for x in part]))
        self._count()

    def _count(self):
        self.firsts, n = [], 0  # the number of the first line of each block
        for b in self.blocks:
            self.firsts.append(n)
            n += len(b)
        self.total = n

    def __len__(self):
        return self.total

    def __getitem__(self, line):
        if line < 0:
            line += self.total
        if not 0 <= line < self.total:
            raise IndexError(line)
        b = bisect_right(self.firsts, line) - 1
        return self.bases[b] + self.blocks[b][line - self.firsts[b]]

    def __iter__(self):
        for base, block in zip(self.bases, self.blocks):
            for x in block:
                yield base + x

    def locate(self, offset):
        """(line, start): the line holding the byte at offset, and where it
        starts."""
        b = bisect_right(self.bases, offset) - 1
        base, block = self.bases[b], self.blocks[b]
        k = bisect_right(block, offset - base) - 1
        return self.firsts[b] + k, base + block[k]

    def line_of(self, offset):
        """The line holding the byte at offset."""
        return self.locate(offset)[0]

    def replace(self, start, end, new_len, text):
        """After the bytes start to end became new_len bytes of text (a
        GapBuffer or bytes): lines before the edit's line stay, those after
        it move; between, they are found again (a CR before the edit may
        now be one half of a CRLF)."""
        grown = new_len - (end - start)
        size = len(text)
        lo = self.line_of(max(start - 1, 0))
        begin = self[lo]
        stop = min(size, start + new_len + 1)
        while stop < size and text_at(text, stop - 1) == b"\r":
            stop += 1
        piece = text.slice(begin, stop) if isinstance(text, GapBuffer) else text[begin:stop]
        middle = [begin + m.end() for m in self.line_end.finditer(piece)]
        # The lines of the old text that start after the edit's line, up
        # to stop (in old offsets), are replaced by middle.
        hi = self.line_of(stop - grown) + 1
        b_lo = bisect_right(self.firsts, lo) - 1
        b_hi = bisect_right(self.firsts, hi - 1) - 1
        first = self.firsts[b_lo]
        cut_lo, cut_hi = lo - first + 1, hi - first
        if b_lo == b_hi and len(self.blocks[b_lo]) + len(middle) - (cut_hi - cut_lo) <= 2 * BLOCK:
            # Within one block: only it changes, and the bases after it.
            base, block = self.bases[b_lo], self.blocks[b_lo]
            block[cut_lo:] = array("q", [x - base for x in middle] +
                                   [x + grown for x in block[cut_hi:]])
            self._moved(b_lo + 1, grown, len(middle) - (cut_hi - cut_lo))
            return
        # The blocks from b_lo to b_hi are made again around the edit (with
        # the next one, when the last made would be small).
        old = [self.bases[b] + x for b in range(b_lo, b_hi + 1) for x in self.blocks[b]]
        new = old[:cut_lo] + middle + [x + grown for x in old[cut_hi:]]
        if len(new) % BLOCK < BLOCK // 2 and b_hi + 1 < len(self.blocks):
            b_hi += 1
            new += [self.bases[b_hi] + grown + x for x in self.blocks[b_hi]]
        made_bases, made_blocks = [], []
        for i in range(0, len(new), BLOCK):
            part = new[i:i + BLOCK]
            made_bases.append(part[0])
            made_blocks.append(array("q", [x - part[0] for x in part]))
        after = b_hi + 1
        self.bases[b_lo:after] = made_bases
        self.blocks[b_lo:after] = made_blocks
        moved = b_lo + len(made_bases)
        self.bases[moved:] = [x + grown for x in self.bases[moved:]]
        self._count()

    def _moved(self, b, grown, lines):
        """The blocks from b on start grown bytes and lines later."""
        if grown:
            self.bases[b:] = [x + grown for x in self.bases[b:]]
        if lines:
            self.firsts[b:] = [x + lines for x in self.firsts[b:]]
            self.total += lines


def text_at(text, i):
    return text.slice(i, i + 1) if isinstance(text, GapBuffer) else text[i:i + 1]
