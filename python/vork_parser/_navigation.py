"""The structure of a description in an editor, from the parts the parser
reads: folding ranges (blocks, if-blocks, comments of several lines),
selection ranges (a token, its statement, the blocks around it), and, for
which line wins, the definitions of a header key, of exe_name and of
volumename: the one that wins, and all of them.  doc is the server's
Document (offsets are its bytes, positions the client's)."""
import re
from typing import Any, List
from bisect import bisect_right

from vork_parser import _structure

TEXT, READ, WRITE = 1, 2, 3  # the protocol's kinds of highlight
BLOCKS = ("header", "game", "installer", "run", "if")


def _end(doc, part):
    return part.close[1] if part.close else len(doc.buffer)


def folding_ranges(doc):
    """A range for each block and if-block over several lines (its closing
    brace left out), and for each comment of several lines."""
    out: List[Any] = []
    for p in _structure.walk(doc.structure().parts):
        if p.kind in BLOCKS and p.open:
            first = doc.position(p.word[0] if p.word else p.open[0])["line"]
            last = doc.position(p.close[0])["line"] - 1 if p.close else doc.position(
                len(doc.buffer))["line"]
            if last > first:
                out.append({"startLine": first, "endLine": last})
    for t in doc.tokens():
        if t.kind == "comment":
            first = doc.position(t.start)["line"]
            last = doc.position(t.end - 1)["line"]
            if last > first:
                out.append({"startLine": first, "endLine": last, "kind": "comment"})
    out.sort(key=lambda r: (r["startLine"], -r["endLine"]))
    return out


def full_structure(doc):
    """The parts with the statements of every block (kept until the text
    changes)."""
    if "parts" not in doc.memo:
        doc.memo["parts"] = _structure.Structure(doc.data)
    return doc.memo["parts"]


def spans_around(doc, offset):
    """The spans that hold offset, innermost first: its token, its
    statement or condition, each part around it, the whole text."""
    found = []
    token = doc.token_at(offset)
    if token is not None and token.kind != "whitespace":
        found.append((token.start, token.end))
    starts = doc.memo.setdefault("part starts", {})  # of each list of parts, by its id
    parts = full_structure(doc).parts
    while parts:
        # Parts stand in the text's order and hold their parts: only the
        # last one that starts at or before offset may hold it.
        key = id(parts)
        if key not in starts:
            starts[key] = [p.word[0] if p.word else -1 for p in parts]
        i = bisect_right(starts[key], offset) - 1
        if i < 0 or not parts[i].word:
            inner = [p for p in parts if not p.word and p.parts]  # none that the parser makes
            parts = inner[0].parts if inner else None
            continue
        p = parts[i]
        if p.kind in _structure.STATEMENTS:
            span = (p.word[0], p.value[1] if p.value else p.word[1])
        else:
            span = (p.word[0], _end(doc, p))
            if p.kind == "if" and p.value and p.value[0] <= offset < p.value[1]:
                found.append(p.value)
        if not span[0] <= offset < span[1]:
            break
        found.append(span)
        parts = p.parts
    found.append((0, len(doc.buffer)))
    out: List[Any] = []
    for span in sorted(set(found), key=lambda s: (s[1] - s[0], -s[0])):
        if not out or (span[0] <= out[-1][0] and span[1] >= out[-1][1]):
            out.append(span)
    return out


def selection_range(doc, offset):
    chain = None
    for start, end in reversed(spans_around(doc, offset)):
        here = {"range": {"start": doc.position(start), "end": doc.position(end)}}
        if chain is not None:
            here["parent"] = chain
        chain = here
    return chain


def definitions(doc, offset):
    """(all, winner): the definitions of what the word at offset defines,
    as spans in the text's order, and the one that wins; None when the
    word defines none of those that can be given again."""
    structure = doc.structure()
    starts = [p.word[0] for p in structure.statements()]
    i = bisect_right(starts, offset) - 1
    if i < 0:
        return None
    here = structure.statements()[i]
    if not here.word[0] <= offset < here.word[1]:
        return None
    data = doc.data
    if here.kind in ("exe_name", "volumename"):
        same = [p.word for p in structure.statements() if p.kind == here.kind]
        return same, same[-1]  # the last in the file wins, wherever it stands
    key = data[here.word[0]:here.word[1]]
    same = [k.word for k in structure.header_keys() if data[k.word[0]:k.word[1]] == key]
    if here.word not in same:
        return None  # a setting in a block: every one is kept
    game = structure.part("game")
    if key == b"name" and game is not None and game.value:
        return same + [game.value], game.value  # the game's name replaces it
    return same, same[-1]


def location(doc, span):
    return {"uri": doc.uri, "range": {"start": doc.position(span[0]),
                                      "end": doc.position(span[1])}}


def definition(doc, offset):
    found = definitions(doc, offset)
    return location(doc, found[1]) if found else None


def references(doc, offset):
    found = definitions(doc, offset)
    return [location(doc, s) for s in found[0]] if found else None


# A word that may be defined again: a header key (before the game's
# keyword), or one of these anywhere.
WORD = re.compile(rb"[A-Za-z0-9_.]+")
GAME = re.compile(rb"(?i)(?<![A-Za-z0-9_.])game(?![A-Za-z0-9_.])")


def may_define(doc, offset):
    """Whether the word at offset may be one that definitions() knows, from
    the bytes of its line alone: the editor asks on every move of the
    cursor, and the parts of a large text are not read for nothing."""
    line = doc.line_starts.locate(offset)[0]
    start = doc.line_starts[line]
    text = doc.slice(start, doc.line_end(line))
    for m in WORD.finditer(text):
        if m.start() <= offset - start < m.end():
            if m.group().lower() in (b"exe_name", b"volumename"):
                return True
            first_game = GAME.search(doc.data)
            return first_game is None or offset < first_game.start()
    return False


def highlights(doc, offset):
    if not may_define(doc, offset):
        return None
    found = definitions(doc, offset)
    if not found:
        return None
    return [{"range": location(doc, s)["range"], "kind": WRITE if s == found[1] else TEXT}
            for s in found[0]]
