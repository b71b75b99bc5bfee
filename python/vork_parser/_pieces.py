"""The module's tokens of a large text, a piece at a time, so that only one
piece's tokens are held: a piece ends at a line start, and one that cuts
a literal or comment (which then does not lex) is made longer."""
from bisect import bisect_left
import zlib
from collections import namedtuple

import vork_parser
from vork_parser import _worker

PIECE = 1 << 18
Token = namedtuple("Token", "kind start end")
# A Token made without the Python-level constructor: new(Token, (kind, start, end)).
new = tuple.__new__


def pieces(data, size=None):
    """Yields (base, tokens) for successive pieces of data: the tokens of
    data[base:...], their offsets from base.  Raises ParseError as tokens()
    does when the text does not lex."""
    return read_pieces(data, vork_parser._token_list, size)


def read_pieces(data, read, size=None):
    """Yields (base, read(piece)) for successive pieces of data; read raises
    ParseError for a piece that does not lex, which is then made longer."""
    at, n = 0, len(data)
    while at < n:
        length = size or PIECE
        while True:
            cut = cut_after(data, at + length)
            try:
                result = read(data[at:cut])
            except vork_parser.ParseError:
                if cut == n:
                    raise
                length *= 2
                continue
            break
        yield at, result
        at = cut
        _worker.checkpoint()


def cut_after(data, at):
    """Where a piece that should reach at ends: a line start from at on,
    chosen by the line that follows it, so that after an edit the pieces
    past it are cut where they were."""
    n = len(data)
    for _ in range(256):
        line = data.find(b"\n", at) + 1
        if at >= n or line == 0:
            return n
        after = data.find(b"\n", line)
        if zlib.crc32(data[line:after if after >= 0 else n]) % 16 == 0:
            return line
        at = line
    return at


def token_ends(data, starts):
    """For each of the sorted offsets starts: where the token that starts
    there ends, or None when no token starts there (or the text does not
    lex)."""
    ends = [None] * len(starts)
    i = 0
    try:
        for base, tokens in pieces(data):
            if i == len(starts):
                break
            top = base + (tokens[-1].end if tokens else 0)
            if starts[i] >= top:
                continue
            offsets = [t.start for t in tokens]
            while i < len(starts) and starts[i] < top:
                j = bisect_left(offsets, starts[i] - base)
                if j < len(tokens) and offsets[j] == starts[i] - base and \
                        tokens[j].kind != "whitespace":
                    ends[i] = base + tokens[j].end
                i += 1
    except vork_parser.ParseError:
        pass
    return ends
