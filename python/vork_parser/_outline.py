"""A description's outline (the header and its keys, the game, its blocks
and its if-blocks) from the module's tokens.  A large text is lexed in
pieces and only the tokens the outline reads are kept; a piece read once
is not read again while its bytes stay the same."""
from array import array
from bisect import bisect_left
from itertools import chain, compress, count, repeat
from operator import attrgetter, eq

import vork_parser
from vork_parser import _pieces

OUTLINE_WORDS = {b"header", b"game", b"if", b"installer", b"run", b"{", b"}"}
BRACES = b"{}"
INSIGNIFICANT = ("whitespace", "comment")
Token = _pieces.Token
new = _pieces.new


def outline_tokens(data, cache=None):
    """The significant tokens that the outline reads: the header's, braces,
    the words of the structure, the game's name, and the first and last
    token of each condition.  cache, a dict kept by the caller between
    calls, holds what each piece gave; it is left holding this text's."""
    known = cache if cache is not None else {}
    used = {}
    kept = []
    last = None  # the last significant token before the piece
    state = [(True, False)]  # in the header; the next significant token is kept

    def read(piece):
        key = piece, state[0]
        found = known.get(key)
        if found is None:
            found = read_piece(piece, vork_parser.tokens(piece), *state[0])
        used[key] = found
        return found
    for at, found in _pieces.read_pieces(data, read):
        (kinds, starts, ends), wants_last, piece_last, state[0] = found
        if wants_last and last is not None and (not kept or kept[-1].start < last.start):
            kept.append(last)
        kept += [new(Token, (kind, at + start, at + end))
                 for kind, start, end in zip(kinds, starts, ends)]
        if piece_last is not None:
            last = new(Token, (piece_last[0], at + piece_last[1], at + piece_last[2]))
    if cache is not None:
        cache.clear()
        cache.update(used)
    return kept


def read_piece(data, tokens, in_header, keep_next):
    """What one piece gives the outline, its offsets from the piece's start:
    ((kinds, starts, ends) of the tokens kept, wants_last, last,
    (in_header, keep_next) after it).  wants_last: its first significant
    token is a brace, so the significant token before the piece is kept
    too.  What is kept between calls is held in arrays."""
    kinds = list(map(attrgetter("kind"), tokens))
    starts = list(map(attrgetter("start"), tokens))
    ends = list(map(attrgetter("end"), tokens))
    chosen = set()
    wants_last = False
    begin = 0
    if in_header:
        begin = len(tokens)
        for j, kind in enumerate(kinds):
            if kind not in INSIGNIFICANT:
                chosen.add(j)
                if data[starts[j]:ends[j]] == b"}":
                    in_header = False
                    begin = j + 1
                    break
    if keep_next:
        j = next((j for j in range(begin, len(tokens)) if kinds[j] not in INSIGNIFICANT), None)
        if j is not None:
            chosen.add(j)
            keep_next = False
    # The keywords and punctuation, picked out without a loop of ours.
    marks = sorted(chain(
        (j for j in compress(count(), map(eq, kinds, repeat("keyword")))
         if data[starts[j]:ends[j]].lower() in OUTLINE_WORDS),
        (j for j in compress(count(), map(eq, kinds, repeat("punctuation")))
         if data[starts[j]] in BRACES)))
    for j in marks[bisect_left(marks, begin):]:
        word = data[starts[j]:ends[j]].lower()
        chosen.add(j)
        if word == b"{":
            k = j - 1
            while k >= 0 and kinds[k] in INSIGNIFICANT:
                k -= 1
            if k >= 0:
                chosen.add(k)
            else:
                wants_last = True
        elif word in (b"if", b"game"):
            k = j + 1
            while k < len(tokens) and kinds[k] in INSIGNIFICANT:
                k += 1
            if k < len(tokens):
                chosen.add(k)
            else:
                keep_next = True
    chosen = sorted(chosen)
    found = ([kinds[j] for j in chosen], array("q", [starts[j] for j in chosen]),
             array("q", [ends[j] for j in chosen]))
    k = len(tokens) - 1
    while k >= 0 and kinds[k] in INSIGNIFICANT:
        k -= 1
    last = (kinds[k], starts[k], ends[k]) if k >= 0 else None
    return found, wants_last, last, (in_header, keep_next)


def document_symbols(doc, tokens=None, cache=None):
    """The outline as the protocol's symbols, read from the outline's tokens
    (or, given, all the significant tokens); cache as outline_tokens
    takes it."""
    if tokens is None:
        try:
            tokens = outline_tokens(doc.data, cache)
        except vork_parser.ParseError:
            tokens = []
    data = doc.data
    text = lambda t: data[t.start:t.end].decode("utf-8", "surrogateescape")
    words = [data[t.start:t.end].lower() if t.kind == "keyword" else data[t.start:t.end]
             for t in tokens]
    closing = {}
    stack = []
    for i, w in enumerate(words):
        if w == b"{":
            stack.append(i)
        elif w == b"}" and stack:
            closing[stack.pop()] = i

    def symbol(name, kind, first, last, select_token, children=()):
        if last >= len(tokens):  # a block that never closes
            last = len(tokens) - 1
        if last < first:
            last = first
        start = doc.position(tokens[first].start)
        # The selection most often starts where the symbol does: one object
        # for both places.
        selection = start if select_token.start == tokens[first].start else \
            doc.position(select_token.start)
        return {"name": name, "kind": kind,
                "range": {"start": start, "end": doc.position(tokens[last].end)},
                "selectionRange": {"start": selection, "end": doc.position(select_token.end)},
                "children": list(children)}

    def block(open_at):
        """The symbols inside the braces opened at open_at."""
        out = []
        i, end = open_at + 1, closing.get(open_at, len(tokens))
        while i < end:
            t = tokens[i]
            word = words[i]
            if t.kind == "keyword" and word == b"if":
                j = i + 1
                while j < end and words[j] != b"{":
                    j += 1
                if j < end:
                    condition = doc.data[tokens[i + 1].start:tokens[j - 1].end].decode(
                        "utf-8", "surrogateescape") if j > i + 1 else ""
                    close = closing.get(j, end)
                    out.append(symbol("if " + " ".join(condition.split()), 3, i, close, t,
                                      block(j)))
                    i = close + 1
                    continue
            if t.kind == "keyword" and word in (b"installer", b"run") and i + 1 < end and \
                    words[i + 1] == b"{":
                close = closing.get(i + 1, end)
                out.append(symbol(word.decode(), 2, i, close, t, block(i + 1)))
                i = close + 1
                continue
            i += 1
        return out

    result = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        word = words[i]
        if t.kind == "keyword" and word == b"header" and i + 1 < len(tokens):
            close = closing.get(i + 1, len(tokens) - 1)
            keys = [symbol(text(k), 7, j, min(j + 1, close - 1) if j + 1 < close else j, k)
                    for j, k in ((j, tokens[j]) for j in range(i + 2, close, 2))]
            result.append(symbol("header", 19, i, close, t, keys))
            i = close + 1
            continue
        if t.kind == "keyword" and word == b"game" and i + 2 < len(tokens):
            close = closing.get(i + 2, len(tokens) - 1)
            name = unquoted(text(tokens[i + 1]))
            result.append(symbol("game " + name, 2, i, close, t, block(i + 2)))
            i = close + 1
            continue
        i += 1
    return result




def unquoted(literal):
    return literal[1:-1] if len(literal) >= 2 and literal[0] == '"' else literal
