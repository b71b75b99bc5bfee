"""Semantic tokens: the module's own tokens (errors kept, so that a
half-typed file keeps its colours), each given a type of the legend, keys
told from values by the parts the parser read, and encoded as the protocol
has them, a piece for each line a token runs over."""
from bisect import bisect_left

import vork_parser
from typing import List, Tuple
from vork_parser import _structure

TYPES = ["keyword", "property", "variable", "enumMember", "string", "number", "comment",
         "operator", "error"]
MODIFIERS = ["directive"]  # a comment that steers the tools
LEGEND = {"tokenTypes": TYPES, "tokenModifiers": MODIFIERS}
TYPE = {name: i for i, name in enumerate(TYPES)}
OF_KIND = {"keyword": "keyword", "number": "number", "string": "string", "char": "string",
           "expansion": "string", "comment": "comment", "operator": "operator",
           "error": "error"}
DIRECTIVE = 1


def classified(data, tokens, parts):
    """(start, end, type, modifiers) for each token that has a type (not
    blanks, not braces): a key is a property, a name compared in a
    condition a variable, any other bare word an enumMember."""
    keys, conditions = set(), []
    for p in _structure.walk(parts):
        if p.kind in _structure.STATEMENTS and p.word and p.kind == "set":
            keys.add(p.word[0])
        elif p.kind == "if" and p.value:
            conditions.append(p.value)
    conditions.sort()
    condition_starts = [c[0] for c in conditions]
    significant = [i for i, t in enumerate(tokens) if t.kind not in ("whitespace", "comment")]
    following = {}  # a token's index: the kind of the next significant token
    for a, b in zip(significant, significant[1:]):
        following[a] = tokens[b].kind
    out: List[Tuple[int, int, int, int]] = []
    for i, t in enumerate(tokens):
        kind = OF_KIND.get(t.kind)
        modifiers = 0
        if t.kind == "identifier":
            if t.start in keys:
                kind = "property"
            else:
                c = bisect_left(condition_starts, t.start + 1) - 1
                inside = c >= 0 and conditions[c][0] <= t.start < conditions[c][1]
                kind = "variable" if inside and following.get(i) == "operator" else "enumMember"
        elif t.kind == "comment" and vork_parser._check_directives(data[t.start:t.end]):
            modifiers = DIRECTIVE
        if kind is not None:
            out.append((t.start, t.end, TYPE[kind], modifiers))
    return out


def pieces(doc, spans):
    """The spans cut at the document's line ends (which no piece holds),
    as (line, character, length, type, modifiers) in the client's units."""
    data = doc.data
    starts = doc.line_starts
    last_line, last_offset, last_char = -1, 0, 0
    for start, end, kind, modifiers in spans:
        while start < end:
            line, line_start = starts.locate(start)
            stop = min(end, doc.line_end(line))
            if stop > start:
                if line == last_line and start >= last_offset:
                    char = last_char + doc.units(data[last_offset:start])
                else:
                    char = doc.units(data[line_start:start])
                yield line, char, doc.units(data[start:stop]), kind, modifiers
                last_line, last_offset, last_char = line, start, char
            if line + 1 >= len(starts):
                break
            start = max(stop, starts[line + 1])


def encoded(found):
    """The protocol's flat list: each piece relative to the one before."""
    out: List[int] = []
    line, char = 0, 0
    for at, c, length, kind, modifiers in found:
        out += (at - line, c - char if at == line else c, length, kind, modifiers)
        line, char = at, c
    return out


def parsed_text(data, tokens):
    """The text the parts are read from: what does not lex blanked (its
    line feeds kept), so that the parser reads on past a stray character."""
    errors = [t for t in tokens if t.kind == "error"]
    if not errors:
        return data
    text = bytearray(data)
    for t in errors:
        text[t.start:t.end] = bytes(b if b == 10 else 32 for b in data[t.start:t.end])
    return bytes(text)


def tokens_of(doc, first=None, last=None):
    """The encoded semantic tokens of a document, or of the tokens that
    touch the byte range [first, last)."""
    data = doc.data
    tokens = vork_parser.tokens(data, errors="keep")
    spans = classified(data, tokens, _structure.Structure(parsed_text(data, tokens)).parts)
    if first is not None:
        spans = [s for s in spans if s[1] > first and s[0] < last]
    return encoded(pieces(doc, spans))


def delta(old, new):
    """The edits that make the list old into new: one, of what lies between
    their common start and end."""
    size = min(len(old), len(new))
    head = 0
    while head < size and old[head] == new[head]:
        head += 1
    head -= head % 5  # edits keep to whole tokens
    tail = 0
    while tail < size - head and old[-1 - tail] == new[-1 - tail]:
        tail += 1
    tail -= tail % 5
    if old == new:
        return []
    return [{"start": head, "deleteCount": len(old) - head - tail,
             "data": new[head:len(new) - tail]}]
