"""How the values of two descriptions differ, layout and comments aside.

The values are what loads() gives: the header's keys by key, the game's
name, its exe_name and volumename; in each block and if-block (an if-block
known by its condition's elements, so that "os=win" and "os = win" are
the same) the statements of each key in their order, the n-th of the old
against the n-th of the new; the if-blocks themselves by their conditions.
A place is named as a path names it, its conditions as the writer writes
them.  Lines come from the values where they hold them, else from the
texts' parts, read only as far as needed."""
import functools
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

import vork_parser


class Change(NamedTuple):
    """One difference: scope is where (header, game, a block or if-block as
    a path gives it), key what ("if [CONDITION]" for an if-block), kind
    "changed", "added" or "removed", old and new the values (None on the
    side that has none, and for an if-block), and the lines."""
    scope: str
    key: str
    kind: str
    old: Optional[str]
    new: Optional[str]
    old_line: Optional[int]
    new_line: Optional[int]

    def text(self):
        """The change as one line: "run[os = win]: fullscreen 'false' ->
        'true' (12, 14)", "header: revision added '18' (3)"."""
        if self.kind == "changed":
            return "%s: %s %r -> %r (%s, %s)" % (self.scope, self.key, self.old, self.new,
                                                 self.old_line, self.new_line)
        value, line = (self.new, self.new_line) if self.kind == "added" else (
            self.old, self.old_line)
        if value is None:
            return "%s: %s %s (%s)" % (self.scope, self.key, self.kind, line)
        return "%s: %s %s %r (%s)" % (self.scope, self.key, self.kind, value, line)

    def as_json(self):
        return {"scope": self.scope, "key": self.key, "change": self.kind, "old": self.old,
                "new": self.new, "old_line": self.old_line, "new_line": self.new_line}


def _frozen(condition):
    return tuple(tuple(element) for element in condition)


@functools.lru_cache(maxsize=4096)
def condition_text(frozen):
    """A condition's text as the writer writes it."""
    condition = [list(element) for element in frozen]
    data = vork_parser.dumps({"header": {"name": "G"}, "game": {
        "general": [], "installer": [], "run": [["if", condition, [], 0]], "exe": "",
        "volume": ""}})
    game = [p for p in vork_parser._parse_parts(data)[0] if p.kind == "game"][0]
    run: Any = [p for p in game.parts or () if p.kind == "run"][0]
    start, end = run.parts[0].value
    return data[start:end].decode("utf-8", "surrogateescape")


Place = Tuple[str, Tuple[Any, ...], Any]  # (block, the conditions around, key)


def _statements(block, statements, conditions, into):
    """Adds each statement of a block's list, and of its if-blocks, to
    into: place -> [(value, line)], in the text's order."""
    for s in statements:
        kind = s[0]
        if kind == "set":
            into.setdefault((block, conditions, s[2]), []).append((s[3], s[4]))
        elif kind == "gamenote":
            into.setdefault((block, conditions, "gamenote"), []).append((s[1], None))
        else:
            condition = _frozen(s[1])
            into.setdefault((block, conditions, ("if", condition)), []).append((None, s[3]))
            _statements(block, s[2], conditions + (condition,), into)


class Text:
    """A text's value, and the lines of what the value holds none for,
    read when first asked for."""

    def __init__(self, data):
        self.data = data
        self.value = vork_parser.loads(data)
        self._head: Optional[Dict[str, int]] = None
        self._document: Any = None

    def head_lines(self):
        """The line of each header key's winning definition and of the
        game's name ("game"), from the parts of the text's beginning."""
        if self._head is None:
            data, size = self.data, 1 << 16
            while True:
                parts = vork_parser._parse_parts(data[:size])[0]
                game = [p for p in parts if p.kind == "game"]
                if game and game[0].value is not None or size >= len(data):
                    break
                size *= 4
            lines = {}
            for p in parts:
                for q in (p.parts or ()) if p.kind == "header" else ():
                    start, end = q.word or (0, 0)
                    key = data[start:end].decode("utf-8", "surrogateescape")
                    lines[key] = data.count(b"\n", 0, start) + 1
                if p.kind == "game" and p.word:
                    lines["\0game"] = data.count(b"\n", 0, p.word[0]) + 1
            self._head = lines
        return self._head

    def line_of(self, path, n):
        """The line of the n-th entry a path names (the last when n is
        None), from the whole text's parts."""
        if self._document is None:
            from vork_parser._editing import Document
            self._document = Document(self.data)
        found = self._document.find(path)
        return found[-1 if n is None else n].line if found else None


def _scope(block, conditions):
    return block + "".join("[%s]" % condition_text(c) for c in conditions)


def changes(a, b):
    """The Changes from one Text to another: the header's, the game's, then
    the places in the new text's order, then those only the old has."""
    out: List[Change] = []
    ha, hb = a.value["header"], b.value["header"]
    for key in [k for k in hb if k != "name"] + [k for k in ha if k not in hb and k != "name"]:
        if key not in ha:
            out.append(Change("header", key, "added", None, hb[key], None,
                              b.head_lines().get(key)))
        elif key not in hb:
            out.append(Change("header", key, "removed", ha[key], None,
                              a.head_lines().get(key), None))
        elif ha[key] != hb[key]:
            out.append(Change("header", key, "changed", ha[key], hb[key],
                              a.head_lines().get(key), b.head_lines().get(key)))
    if ha["name"] != hb["name"]:
        out.append(Change("game", "name", "changed", ha["name"], hb["name"],
                          a.head_lines().get("\0game"), b.head_lines().get("\0game")))
    for key, field in (("exe_name", "exe"), ("volumename", "volume")):
        va, vb = a.value["game"][field], b.value["game"][field]
        if va != vb:
            out.append(Change("game", key, "changed", va, vb, a.line_of("**." + key, None),
                              b.line_of("**." + key, None)))
    if a.value == b.value:
        return out
    for block in ("general", "installer", "run"):
        _diff_lists(a, b, block, (), a.value["game"][block], b.value["game"][block], out)
    return out


def _same_shape(o, n):
    """Whether two statements stand for each other: of one kind, and of one
    key or one condition."""
    kind = o[0]
    if kind != n[0]:
        return False
    return o[2] == n[2] if kind == "set" else kind == "gamenote" or o[1] == n[1]


def _diff_lists(a, b, block, conditions, olds, news, out):
    """The changes of one list of statements: statement by statement where
    the two lists stand for each other one to one (the common case, whose
    lines may have moved), else by place."""
    if olds == news:
        return
    if len(olds) != len(news) or not all(map(_same_shape, olds, news)):
        _diff_places(a, b, block, conditions, olds, news, out)
        return
    scope = None
    for i, (o, n) in enumerate(zip(olds, news)):
        kind = o[0]
        if kind == "if":
            if o != n:
                _diff_lists(a, b, block, conditions + (_frozen(o[1]),), o[2], n[2], out)
            continue
        field = 3 if kind == "set" else 1
        if o[field] == n[field]:
            continue
        scope = scope or _scope(block, conditions)
        if kind == "set":
            out.append(Change(scope, o[2], "changed", o[3], n[3], o[4], n[4]))
        else:
            nth = sum(1 for s in olds[:i] if s[0] == "gamenote")
            out.append(Change(scope, "gamenote", "changed", o[1], n[1],
                              a.line_of(scope + ".gamenote", nth),
                              b.line_of(scope + ".gamenote", nth)))


def _diff_places(a, b, block, conditions, olds, news, out):
    """The changes of two lists that do not stand one to one: each place's
    statements, the n-th of the old against the n-th of the new."""
    pa: Dict[Place, List[Tuple[Optional[str], Optional[int]]]] = {}
    pb: Dict[Place, List[Tuple[Optional[str], Optional[int]]]] = {}
    _statements(block, olds, conditions, pa)
    _statements(block, news, conditions, pb)
    for place in list(pb) + [p for p in pa if p not in pb]:
        olds_at, news_at = pa.get(place, []), pb.get(place, [])
        block, around, key = place
        scope = _scope(block, around)
        is_if = isinstance(key, tuple)
        shown = "if [%s]" % condition_text(key[1]) if is_if else key
        for i in range(max(len(olds_at), len(news_at))):
            (ov, ol), (nv, nl) = (olds_at[i] if i < len(olds_at) else (None, None),
                                  news_at[i] if i < len(news_at) else (None, None))
            gone, came = i >= len(news_at), i >= len(olds_at)
            if key == "gamenote" and (came or gone or ov != nv):  # its line is not in the value
                ol = None if came else a.line_of(scope + ".gamenote", i)
                nl = None if gone else b.line_of(scope + ".gamenote", i)
            if came:
                out.append(Change(scope, shown, "added", None, nv, None, nl))
            elif gone:
                out.append(Change(scope, shown, "removed", ov, None, ol, None))
            elif ov != nv:
                out.append(Change(scope, shown, "changed", ov, nv, ol, nl))


def diff_texts(old, new):
    """The Changes between two texts (bytes)."""
    return changes(Text(old), Text(new))
