"""How the values of two descriptions differ, layout and comments aside: the
header's keys and the game's name by key; in each block and if-block (if-
blocks known by their conditions' elements, so that "os=win" and
"os = win" are the same) the statements of each key in their order, the
n-th of the old against the n-th of the new; the if-blocks themselves by
their conditions."""
import json
from typing import Dict, List, NamedTuple, Optional, Tuple

from vork_parser._editing import Document, Entry


class Change(NamedTuple):
    """One difference: scope is where (header, game, a block or if-block as
    a path gives it), key what ("if [CONDITION]" for an if-block), kind
    "changed", "added" or "removed", old and new the values (None on the
    side that has none), and the lines."""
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
        if self.key.startswith("if ["):
            return "%s: %s %s (%s)" % (self.scope, self.key, self.kind, line)
        return "%s: %s %s %r (%s)" % (self.scope, self.key, self.kind, value, line)

    def as_json(self):
        return {"scope": self.scope, "key": self.key, "change": self.kind, "old": self.old,
                "new": self.new, "old_line": self.old_line, "new_line": self.new_line}


Place = Tuple[str, str, str]  # (block, the conditions around as JSON, key)


def _groups(doc):
    """The entries of each place, in the text's order.  A header key counts
    by its definition that wins; an if-block by its own condition."""
    groups: Dict[Place, List[Tuple[Entry, str]]] = {}
    header: Dict[str, Entry] = {}
    for e in doc.header:
        header[e.key] = e
    header.pop("name", None)  # the game's name stands in its place
    for e in list(header.values()) + doc.find("game.name"):
        groups.setdefault((e.block, "[]", e.key), []).append((e, e.path[:e.path.find(".")]))
    for e, own in doc._statements_with_conditions():
        around = json.dumps(e.conditions)
        if e.key == "if":
            scope = e.path[:e.path.rfind("[")] or e.block
            key = "if " + json.dumps(own)
        else:
            scope, key = e.path[:len(e.path) - len(e.key) - 1], e.key
        groups.setdefault((e.block, around, key), []).append((e, scope))
    return groups


def changes(old, new):
    """The Changes from one Document to another: the places in the new
    text's order, then those only the old has."""
    a, b = _groups(old), _groups(new)
    out: List[Change] = []
    for place in list(b) + [p for p in a if p not in b]:
        olds, news = a.get(place, []), b.get(place, [])
        for i in range(max(len(olds), len(news))):
            o_pair = olds[i] if i < len(olds) else None
            n_pair = news[i] if i < len(news) else None
            o = o_pair[0] if o_pair else None
            n = n_pair[0] if n_pair else None
            e, scope = n_pair or o_pair  # type: ignore[misc]
            key = "if [%s]" % e.value if e.key == "if" else e.key
            if o is not None and n is not None:
                if o.value != n.value and e.key != "if":
                    out.append(Change(scope, key, "changed", o.value, n.value, o.line, n.line))
            elif n is not None:
                out.append(Change(scope, key, "added", None, n.value, None, n.line))
            elif o is not None:
                out.append(Change(scope, key, "removed", o.value, None, o.line, None))
    return out


def diff_texts(old, new):
    """The changes between two texts (bytes)."""
    return changes(Document(old), Document(new))
