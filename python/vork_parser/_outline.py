"""A description's outline (the header and its keys, the game, its blocks
and its if-blocks) as the protocol's document symbols, from the parts the
parser reads.  Of a text that does not parse, the parts read before the
error; a block still open runs to the end of the text.

The symbols are written as JSON text at once: a header of a few hundred
thousand keys would otherwise make millions of dicts for json to go over.
"""
import gc
import json

from vork_parser._structure import Structure

HEADER, KEY, GAME, BLOCK, IF = 19, 7, 2, 2, 3  # the protocol's symbol kinds
NESTED = ("installer", "run", "if")
encode_basestring = json.JSONEncoder(ensure_ascii=False).encode  # a str, as JSON
SYMBOL = ('{"name": %s, "kind": %d, "range": {"start": {"line": %d, "character": %d}, '
          '"end": {"line": %d, "character": %d}}, "selectionRange": {"start": {"line": %d, '
          '"character": %d}, "end": {"line": %d, "character": %d}}, "children": [')
END = "]}"
RUN = 4096  # the header's keys written to bytes at a time


def document_symbols(doc):
    """The symbols as JSON, in pieces of UTF-8 bytes (a lone surrogate, from
    a byte that was not UTF-8, as JSON's escape of it): a large outline is
    never held twice, as a str and as bytes."""
    collecting = gc.isenabled()
    gc.disable()  # nothing made here is cyclic; a collection would go over all of it
    try:
        return [piece.encode("utf-8", "backslashreplace") for piece in _pieces(doc)]
    finally:
        if collecting:
            gc.enable()


def _pieces(doc):
    data = doc.data
    text = lambda span: data[span[0]:span[1]].decode("utf-8", "surrogateescape")
    near = [0, 0, -1]
    place = lambda offset: doc.place(offset, near)

    def head(name, kind, part, last):
        start = place(part.word[0])
        return SYMBOL % ((encode_basestring(name), kind) + start + place(last) + start +
                         place(part.word[1]))

    def end_of(part):
        return part.close[1] if part.close else len(data)

    def blocks(parts):
        out = []
        for p in parts:
            if p.kind == "if":
                condition = " ".join(text(p.value).split()) if p.value else ""
                out.append(head("if " + condition, IF, p, end_of(p)) + blocks(p.parts) + END)
            elif p.kind in NESTED:
                out.append(head(p.kind, BLOCK, p, end_of(p)) + blocks(p.parts) + END)
        return ", ".join(out)

    yield "["
    first = True
    for p in Structure(data, outline=True).parts:
        if p.kind not in ("header", "game"):
            continue
        if not first:
            yield ", "
        first = False
        if p.kind == "header":
            yield head("header", HEADER, p, end_of(p))
            keys = p.parts or []
            for at in range(0, len(keys), RUN):
                yield (", " if at else "") + ", ".join(
                    head(text(k.word), KEY, k, (k.value or k.word or (0, 0))[1]) + END
                    for k in keys[at:at + RUN])
            yield END
        else:
            name = unquoted(text(p.value)) if p.value else ""
            yield head("game " + name, GAME, p, end_of(p)) + blocks(p.parts) + END
    yield "]"


def unquoted(literal):
    return literal[1:-1] if len(literal) >= 2 and literal[0] == '"' else literal
