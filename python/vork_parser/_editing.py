"""A description file to edit in place: every byte an edit does not change
is kept, comments and layout included.

Each edit is made on the text, then checked: the result must load, and its
value must be the old value with exactly that change (the line fields of
the statements below an added or removed line moved with them).  An edit
that cannot be made so raises EditError, and the document stays as it was.
Values are written as the writer writes them: bare where the lexer reads
them back as the same string, quoted with its escapes otherwise."""
import copy
import os
import re
from bisect import bisect_right
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

import vork_parser
from vork_parser import _files
from vork_parser._edit_paths import BLOCKS, parse_path

EDIT_LIMIT = 1 << 30  # the largest file read for editing
_EMPTY_GAME = {"general": [], "installer": [], "run": [], "exe": "", "volume": ""}


class EditError(ValueError):
    """An edit that cannot be made as asked; the document is unchanged."""


class NoMatch(EditError):
    """The edit's path matches nothing in the document."""


class Entry(NamedTuple):
    """A statement of the document, or a header key or the game's name:
    path names it, block is "header", "game", "general", "installer" or
    "run", conditions the element lists of the if-blocks around it (outer
    first), key its key ("gamenote", "exe_name" and "volumename" for those
    lines, "name" for the game's name), value what load() reads there, line
    its line (from 1)."""
    path: str
    block: str
    conditions: Tuple[Any, ...]
    key: str
    value: str
    line: int


class _Item:
    """What the document knows of one statement, header key or if-block: its
    part, where it stands in the value (a tuple of keys and indexes), and
    its entry."""
    __slots__ = ("part", "where", "entry", "kind", "scope")

    def __init__(self, part, where, entry, kind, scope):
        self.part, self.where, self.entry, self.kind, self.scope = part, where, entry, kind, scope


def _at_span(data: bytes, span: Any) -> bytes:
    """The bytes of a part's (start, end)."""
    start, end = span
    return data[start:end]


def _refusal(error):
    """The writer's reason, without the place in its probe."""
    text = str(error)
    return text.split(": ", 1)[1] if ": " in text else text


def _probe(header=None, name="G", general=()):
    value = {"header": dict(header or {}, name=name), "game": dict(_EMPTY_GAME)}
    value["game"]["general"] = list(general)
    return value


def _part_of(data, kind):
    parts = vork_parser._parse_parts(data)[0]
    return next(p for p in parts if p.kind == kind)


def literal(value, what="value"):
    """The bytes the writer writes for a value (bare or quoted); EditError
    when no literal can hold it."""
    if not isinstance(value, str):
        raise TypeError("a %s is a str, not %s" % (what, type(value).__name__))
    try:
        data = vork_parser.dumps(_probe({"k": value}))
    except ValueError as e:
        raise EditError("%r: no literal can hold it: %s" % (value, _refusal(e)))
    (definition,) = [p for p in _part_of(data, "header").parts if _at_span(data, p.word) == b"k"]
    return _at_span(data, definition.value)


def name_literal(name):
    """The bytes of the game's name as the writer writes it."""
    if not isinstance(name, str):
        raise TypeError("the game's name is a str, not %s" % type(name).__name__)
    try:
        data = vork_parser.dumps(_probe(name=name))
    except ValueError as e:
        raise EditError("%r: no game name can be it: %s" % (name, _refusal(e)))
    return _at_span(data, _part_of(data, "game").value)


def key_literal(key):
    """The bytes of a key; EditError for one that is no identifier (a
    keyword, blanks, an empty key)."""
    if not isinstance(key, str):
        raise TypeError("a key is a str, not %s" % type(key).__name__)
    try:
        vork_parser.dumps(_probe({key: "v"}))
    except ValueError as e:
        raise EditError(_refusal(e))
    return key.encode("utf-8", "surrogateescape")


def read_back(kind, text):
    """What load() reads for a value literal in a statement of kind (set,
    gamenote, exe_name, volumename; header for a header key)."""
    if kind == "header":
        data = b"header { k " + text + b' }\ngame "G" { installer { } run { } }\n'
        return vork_parser.loads(data)["header"]["k"]
    if kind == "game":
        return vork_parser.loads(b"header { } game " + text + b" { installer { } run { } }")[
            "header"]["name"]
    data = b'header { }\ngame "G" {\n' + {
        "set": b"k ", "gamenote": b"gamenote ", "exe_name": b"exe_name ",
        "volumename": b"volumename "}[kind] + text + b"\ninstaller { } run { } }\n"
    game = vork_parser.loads(data)["game"]
    if kind == "exe_name":
        return game["exe"]
    if kind == "volumename":
        return game["volume"]
    statement = game["general"][0]
    return statement[1] if kind == "gamenote" else statement[3]


class Document:
    """A description file held as its bytes, to read and edit in place.

    Document(data) takes bytes or a str (its UTF-8, surrogateescape);
    Document.read(path) reads a regular file.  bytes(doc) is the text:
    the input itself until an edit.  Raises ParseError for a text that is
    not a description."""

    _building: List[_Item]  # the items being made
    _head: List[_Item]  # the header's and the game's name
    _all: Optional[List[_Item]]  # every item, once made

    def __init__(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        elif not isinstance(data, bytes):
            data = bytes(memoryview(data))
        self._take(data, vork_parser.loads(data))

    @classmethod
    def read(cls, path):
        """The document of a regular file (at most EDIT_LIMIT bytes)."""
        return cls(_files.read_regular(os.fspath(path), EDIT_LIMIT, "description"))

    def __bytes__(self):
        return self._data

    def __repr__(self):
        return "<vork_parser.Document %r, %d bytes>" % (self.name, len(self._data))

    @property
    def data(self):
        return self._data

    @property
    def value(self):
        """What loads() gives for the current text (a copy of the caller's)."""
        return copy.deepcopy(self._value)

    @property
    def name(self):
        """The game's name."""
        return self._value["header"]["name"]

    @property
    def header(self):
        """The header's keys as entries, in the text's order."""
        return [i.entry for i in self._head if i.scope == "header"]

    @property
    def statements(self):
        """The game's statements as entries, in the text's order: the
        general ones, the installer's and the run block's, each if-block's
        statements with their conditions."""
        return [i.entry for i in self._items if i.scope in BLOCKS]

    def _key_at(self, offset):
        """(entry, start, end) of the header key or statement key whose
        bytes hold offset (or end at it), or None."""
        for i in self._items:
            if i.kind in ("header", "set") and i.part.word[0] <= offset <= i.part.word[1]:
                return i.entry, i.part.word[0], i.part.word[1]
        return None

    def find(self, path):
        """The entries a path names, in the text's order."""
        p = parse_path(path)
        if self._all is None and p.scope in BLOCKS + ("**",) and p.key not in (
                None, "*", "exe_name", "volumename"):
            # Only the statements named are made entries: a query of one key
            # over many files need not make every statement's.
            return [i.entry for i in self._statements_of(
                lambda block, conditions, key: key == p.key and
                p.matches_block(block, conditions))]
        return [i.entry for i in self._matching(p)]

    def _statements_of(self, keep):
        """The items of the statements keep(block, conditions, key) wants,
        without the others'."""
        made, self._building = self._building, []
        try:
            self._read_blocks(self._top("game"), keep)
            return self._building
        finally:
            self._building = made

    # -- reading the text -----------------------------------------------------
    def _take(self, data, value):
        structure = vork_parser._parse_parts(data)
        if structure[2] is not None:
            raise structure[2]
        parts = structure[0]
        self._data, self._value, self._parts = data, value, parts
        self._last_changes: List[Tuple[int, int, bytes]] = []  # the last edit's, in the old text
        self._line_starts: Any = None  # where each line starts, found when first needed
        self._eol = b"\r\n" if data.find(b"\r\n") == data.find(b"\n") - 1 >= 0 else b"\n"
        self._building = []
        header = next(p for p in parts if p.kind == "header")
        game = next(p for p in parts if p.kind == "game")
        last = {}
        for p in header.parts or ():
            last[_at_span(data, p.word)] = p
        for p in header.parts or ():
            key = _at_span(data, p.word).decode("utf-8", "surrogateescape")
            if last[_at_span(data, p.word)] is p and key != "name":
                shown = value["header"][key]
            else:
                shown = read_back("header", _at_span(data, p.value))
            self._add(p, ("header", key), "header", "header", (), key, shown)
        self._add(game, ("header", "name"), "game", "game", (), "name", value["header"]["name"])
        # The header's and the game's name; the statements when first asked for.
        self._head, self._all = self._building, None

    @property
    def _items(self):
        """Every item: the header's, the game's name, then the statements and
        if-blocks in the text's order."""
        if self._all is None:
            self._all = self._building = list(self._head)
            self._statements_read(self._top("game"))
        return self._all

    def _read_blocks(self, game, keep=None):
        value = self._value
        # The exe_name and volumename lines' parts, in the text's order.
        self._exe_parts: Dict[str, List[Any]] = {"exe_name": [], "volumename": []}
        self._block(game.parts, value["game"]["general"], "general", (), ("game", "general"), "",
                    keep)
        for p in game.parts or ():
            if p.kind in ("installer", "run"):
                self._block(p.parts, value["game"][p.kind], p.kind, (), ("game", p.kind), "",
                            keep)

    def _statements_read(self, game):
        value, data = self._value, self._data
        self._read_blocks(game)
        # An exe_name or volumename line reads as the file's value when it
        # is the last of its kind; the others as their literals read.
        for item in self._building:
            if item.kind in self._exe_parts:
                if self._exe_parts[item.kind][-1] is item.part:
                    shown = value["game"]["exe" if item.kind == "exe_name" else "volume"]
                else:
                    shown = read_back(item.kind, _at_span(data, item.part.value))
                item.entry = item.entry._replace(value=shown)

    @property
    def _exes(self):
        """The parts of the exe_name and of the volumename lines, in order."""
        self._items
        return self._exe_parts

    def _line_of(self, offset):
        if self._line_starts is None:
            if offset < 1 << 16:  # near the start: the lines before it counted
                return self._data.count(b"\n", 0, offset) + 1
            self._line_starts = [0] + [m.end() for m in re.finditer(b"\n", self._data)]
        return bisect_right(self._line_starts, offset)

    def _add(self, part, where, kind, scope, conditions, key, shown, path=None):
        entry = Entry(path or "%s.%s" % (scope, key), scope, conditions, key, shown,
                      self._line_of(part.word[0]))
        self._building.append(_Item(part, where, entry, kind, scope))

    def _block(self, parts, values, block, conditions, where, brackets, keep=None):
        """The items of a block's statements and if-blocks; with keep, only
        of the statements keep(block, conditions, key) wants."""
        i = 0
        data = self._data
        items = self._building
        path_head = block + brackets + "."
        for p in parts:
            kind = p.kind
            if kind == "set":
                v = values[i]
                if keep is None or keep(block, conditions, v[2]):
                    items.append(_Item(p, where + (i,), Entry(
                        path_head + v[2], block, conditions, v[2], v[3], v[4]), "set", block))
                i += 1
            elif kind == "if":
                v, at = values[i], where + (i,)
                i += 1
                text = _at_span(data, p.value).decode("utf-8", "surrogateescape")
                inner = brackets + "[%s]" % text
                if keep is None:
                    entry = Entry(block + inner, block, conditions, "if", text, v[3])
                    items.append(_Item(p, at, entry, "if", "if"))
                self._block(p.parts, v[2], block, conditions + (v[1],), at + (2,), inner, keep)
            elif kind == "gamenote":
                if keep is None or keep(block, conditions, "gamenote"):
                    self._add(p, where + (i,), "gamenote", block, conditions, "gamenote",
                              values[i][1], path_head + "gamenote")
                i += 1
            elif kind in ("exe_name", "volumename"):
                self._exe_parts[kind].append(p)
                if keep is None:  # a query of these reads every statement
                    self._add(p, None, kind, block, conditions, kind, None, path_head + kind)

    def _matching(self, path):
        if path.scope in ("header", "game"):
            return [i for i in self._head
                    if i.scope == path.scope and path.matches_key(i.entry.key)]
        if path.key is None:
            return [i for i in self._items if i.kind == "if"
                    and path.matches_block(i.entry.block, i.entry.conditions + (
                        self._condition(i),))]
        return [i for i in self._items if i.scope in BLOCKS
                and path.matches_block(i.scope, i.entry.conditions)
                and path.matches_key(i.entry.key)]

    def _condition(self, item):
        return self._at(self._value, item.where)[1]

    @staticmethod
    def _at(value, where):
        for k in where:
            value = value[k]
        return value

    # -- edits ------------------------------------------------------------------
    def _targets(self, path, every, what):
        found = self._matching(parse_path(path))
        if not found:
            raise NoMatch("%s: the path matches nothing" % path)
        if not every:
            places = {(i.scope, repr(i.entry.conditions), i.entry.key) for i in found}
            if len(places) > 1:
                raise EditError("%s: the path matches %d places; %s each with every=True "
                                "(vork-edit --all)" % (path, len(places), what))
            found = [i for i in found if i.kind == "header" and self._wins(i)] or found[-1:]
        return found

    def _wins(self, item):
        same = [i for i in self._head if i.scope == "header" and i.entry.key == item.entry.key]
        return same[-1] is item

    def set(self, path, value, every=False):
        """Sets the value of what a path names: by default the line that
        wins (the last of the key there), with every=True each line that
        matches.  Returns how many were set."""
        targets = self._targets(path, every, "set")
        changes = []
        for item in targets:
            if item.kind == "if":
                raise EditError("%s: an if-block has no value to set" % path)
            if item.kind == "header" and item.entry.key == "name":
                raise EditError("%s: the header's name is the game's name: set game.name"
                                % path)
            text = name_literal(value) if item.kind == "game" else literal(value)
            if read_back(item.kind, text) != value:
                raise EditError("%s: %s reads no value %r" % (path, item.kind, value))
            changes.append((item.part.value[0], item.part.value[1], text))
        return self._commit(changes, lambda new: self._set_values(new, targets, value), path)

    def _set_values(self, new, targets, value):
        for item in targets:
            if item.kind == "game":
                new["header"]["name"] = value
            elif item.kind == "header":
                if self._wins(item):
                    new["header"][item.entry.key] = value
            elif item.kind in ("exe_name", "volumename"):
                if self._exes[item.kind][-1] is item.part:
                    new["game"]["exe" if item.kind == "exe_name" else "volume"] = value
            else:
                statement = self._at(new, item.where)
                statement[1 if item.kind == "gamenote" else 3] = value

    def rename(self, path, key, every=True):
        """Renames the key of the statements or header keys a path names
        (every one that matches, unless every=False).  The game's name,
        notes, and exe_name and volumename lines have no key to rename."""
        targets = self._targets(path, every, "rename")
        text = key_literal(key)
        for item in targets:
            if item.kind not in ("header", "set"):
                raise EditError("%s: %s has no key to rename" % (path, item.entry.key))
            if item.kind == "header" and key == "name":
                raise EditError("%s: the header's name is the game's name" % path)
        changes = [(i.part.word[0], i.part.word[1], text) for i in targets]

        def renamed(new):
            for item in targets:
                if item.kind == "set":
                    self._at(new, item.where)[2] = key
            if any(i.kind == "header" for i in targets):
                self._rebuild_header(new, {i.part.word[0]: key for i in targets})
        return self._commit(changes, renamed, path)

    def _rebuild_header(self, new, keys=None, dropped=(), added=None):
        """The header as the reader makes it: the last definition of a key
        wins, and the game's name is its name."""
        header = {}
        for item in self._head:
            if item.scope == "header" and item.part.word[0] not in dropped:
                header[(keys or {}).get(item.part.word[0], item.entry.key)] = item.entry.value
        if added is not None:
            header[added[0]] = added[1]
        header["name"] = new["header"]["name"]
        new["header"] = header

    def delete(self, path, every=True):
        """Deletes the statements, header keys or if-blocks a path names
        (every one that matches, unless every=False): each with its own
        end-of-line comment, and its line when nothing else is left on it.
        The comments on the lines above stay."""
        targets = self._targets(path, every, "delete")
        if any(i.kind == "game" for i in targets):
            raise EditError("%s: the game's name cannot be deleted" % path)
        changes = [self._removal(i) for i in targets]

        def deleted(new):
            for item in sorted((i for i in targets if i.where and i.kind != "header"),
                               key=lambda i: i.where, reverse=True):
                del self._at(new, item.where[:-1])[item.where[-1]]
            if any(i.kind == "header" for i in targets):
                self._rebuild_header(new, dropped={i.part.word[0] for i in targets})
            for kind, field in (("exe_name", "exe"), ("volumename", "volume")):
                gone = {i.part.word[0] for i in targets if i.kind == kind}
                left = [p for p in self._exes[kind] if p.word[0] not in gone]
                if gone:
                    new["game"][field] = (read_back(kind, _at_span(self._data, left[-1].value))
                                          if left else "")
        return self._commit(changes, deleted, path)

    def _removal(self, item):
        """The span a deletion takes: the statement (an if-block to its
        closing brace) and its own end-of-line comment; its whole line when
        nothing else stands on it, else the blanks that set it apart."""
        data = self._data
        start = item.part.word[0]
        end = item.part.close[1] if item.kind == "if" else (
            item.part.value[1] if item.part.value else item.part.word[1])
        after = end
        while after < len(data) and data[after] in b" \t":
            after += 1
        line_start = data.rfind(b"\n", 0, start) + 1
        alone_before = data[line_start:start].strip(b" \t") == b""
        line_end = data.find(b"\n", after)
        line_end = len(data) if line_end < 0 else line_end + 1  # past the line's end
        comment_end = self._line_comment_at(after)
        if comment_end is not None:
            after = comment_end
        rest = data[after:line_end]
        if rest.strip(b" \t\r\n") == b"":  # the statement ends its line
            if alone_before:
                return (line_start, line_end, b"")
            blank = start
            while blank > line_start and data[blank - 1] in b" \t":
                blank -= 1
            eol = line_end
            if data[eol - 1:eol] == b"\n":
                eol -= 1
                if data[eol - 1:eol] == b"\r":
                    eol -= 1
            return (blank, max(eol, end), b"")
        return (start, after, b"")

    def _line_comment_at(self, at):
        """The end of a // or # comment that starts at at (its line end
        included), or None."""
        rest = self._data[at:at + 2]
        if not (rest.startswith(b"#") or rest == b"//"):
            return None
        tokens = vork_parser.tokens(self._data[at:self._data.find(b"\n", at) + 1 or None], "keep")
        if tokens and tokens[0].kind == "comment":
            return at + tokens[0].end
        return None

    def add(self, path, value, every=False):
        """Adds a statement KEY VALUE at the end of the block or if-block a
        path names (BLOCK[COND].KEY; header.KEY adds a header key), indented
        as its neighbours, with the file's line ends."""
        p = parse_path(path)
        if p.key in (None, "*") or p.scope in ("game", "**"):
            raise EditError("%s: add names a block (or if-block) and a key: run.KEY, "
                            "run[os = win].KEY, header.KEY" % path)
        kind = "header" if p.scope == "header" else (
            p.key if p.key in ("gamenote", "exe_name", "volumename") else "set")
        if kind == "header" and p.key == "name":
            raise EditError("%s: the header's name is the game's name: set game.name" % path)
        if kind in ("exe_name", "volumename") and p.conditions:
            raise EditError("%s: an if-block cannot hold %s" % (path, kind))
        words = (key_literal(p.key) if kind in ("header", "set") else p.key.encode()) + b" "
        text = literal(value)
        if read_back(kind, text) != value:
            raise EditError("%s: %s reads no value %r" % (path, kind, value))
        blocks = self._blocks_for(p)
        if not blocks:
            raise NoMatch("%s: the path matches nothing" % path)
        if len(blocks) > 1 and not every:
            raise EditError("%s: the path matches %d if-blocks; add to each with every=True "
                            "(vork-edit --all)" % (path, len(blocks)))
        changes, places = [], []
        for part, where in blocks:
            at, inserted = self._insertion(part, words + text)
            changes.append((at, at, inserted))
            places.append((where, at, inserted))

        def added(new):
            for where, at, inserted in places:
                # The new line stands where the brace's line stood, moved by
                # the lines the insertions before it add.
                line = self._line_of(at) + sum(r.count(b"\n") for s, e, r in changes if s < at)
                if kind == "header":
                    self._rebuild_header(new, added=(p.key, value))
                elif kind in ("exe_name", "volumename"):
                    later = [q for q in self._exes[kind] if q.word[0] > at]
                    if not later:
                        new["game"]["exe" if kind == "exe_name" else "volume"] = value
                else:
                    self._at(new, where).append(["gamenote", value] if kind == "gamenote"
                                                else ["set", "", p.key, value, line])
        return self._commit(changes, added, path)

    def _blocks_for(self, p):
        """(part, where in the value) of each block or if-block a path's
        scope and conditions name."""
        if p.scope == "header":
            return [(self._top("header"), None)]
        if not p.conditions:
            part = self._block_part(p.scope)
            return [(part, ("game", p.scope))]
        return [(i.part, i.where + (2,)) for i in self._items if i.kind == "if"
                and i.entry.block == p.scope
                and i.entry.conditions + (self._condition(i),) == p.conditions]

    def _top(self, kind):
        return next(q for q in self._parts if q.kind == kind)

    def _block_part(self, block):
        game = self._top("game")
        if block == "general":
            return game
        return next(q for q in game.parts if q.kind == block)

    def _insertion(self, part, statement):
        """Where a statement goes at the end of a block, and the bytes that
        put it there: on a line of its own before a closing brace that
        stands alone on its line, else before the brace on its line.  The
        general statements go before installer."""
        data = self._data
        if part.kind == "game":
            installer = next(q for q in part.parts if q.kind == "installer")
            at = installer.word[0]
            line_start = data.rfind(b"\n", 0, at) + 1
            if data[line_start:at].strip(b" \t") == b"":
                indent = data[line_start:at]
                return line_start, indent + statement + self._eol
            return at, statement + b" "
        close = part.close[0]
        line_start = data.rfind(b"\n", 0, close) + 1
        before = data[line_start:close]
        if before.strip(b" \t") == b"":
            return line_start, self._indent_inside(part, before) + statement + self._eol
        apart = b"" if data[close - 1:close] in (b" ", b"\t") else b" "  # {x 1} -> {x 1 k v }
        return close, apart + statement + b" "

    def _indent_inside(self, part, brace_indent):
        """The indentation of a block's statements: its last one's, when it
        starts a line, else the brace's and one step more."""
        data = self._data
        inner = [q for q in part.parts or () if q.word]
        if inner:
            start = inner[-1].word[0]
            line_start = data.rfind(b"\n", 0, start) + 1
            if data[line_start:start].strip(b" \t") == b"":
                return data[line_start:start]
        return brace_indent + self._indent_step()

    def _indent_step(self):
        """One step of indentation, as the file makes it between a block's
        line and its statements, else as vork-fmt does."""
        for item in self._items:
            if item.kind == "if" and item.part.parts:
                outer = self._indent_of(item.part.word[0])
                inner = self._indent_of(item.part.parts[0].word[0])
                if inner is not None and outer is not None and inner.startswith(outer) \
                        and len(inner) > len(outer):
                    return inner[len(outer):]
        formatted = vork_parser.reformat(b'header { k v }\ngame "G" { installer { } run { } }')
        line = formatted.split(b"\n")[1]
        return line[:len(line) - len(line.lstrip(b" \t"))]

    def _indent_of(self, offset):
        data = self._data
        line_start = data.rfind(b"\n", 0, offset) + 1
        indent = data[line_start:offset]
        return indent if indent.strip(b" \t") == b"" else None

    # -- the guarantee --------------------------------------------------------
    def _commit(self, changes, change_value, path):
        """Makes the changes (start, end, bytes), which do not overlap; checks
        that the result loads to the old value changed by change_value (a
        function of a copy of it), the line fields moved with the lines
        added or taken away; takes the result, or raises EditError."""
        old = self._data
        changes = sorted(changes)
        for (s1, e1, _), (s2, e2, _) in zip(changes, changes[1:]):
            if s2 < e1:
                raise EditError("%s: the edits of two matches overlap" % path)
        pieces, at = [], 0
        for start, end, replacement in changes:
            pieces += [old[at:start], replacement]
            at = end
        pieces.append(old[at:])
        new = b"".join(pieces)
        expected = self._moved_lines(changes)
        change_value(expected)
        try:
            got = vork_parser.loads(new)
        except vork_parser.ParseError as e:
            raise EditError("%s: the edited text does not load (%s); nothing was changed"
                            % (path, e))
        if got != expected:
            raise EditError("%s: the edited text does not load to the value asked for; nothing "
                            "was changed" % path)
        self._take(new, got)
        self._last_changes = changes
        return len(changes)

    def _moved_lines(self, changes):
        """A copy of the value, each line field moved by the lines the
        changes add or take away before its statement."""
        new = copy.deepcopy(self._value)
        if not any(r.count(b"\n") != self._data.count(b"\n", s, e) for s, e, r in changes):
            return new
        marks: List[Tuple[int, int]] = []
        total = 0
        for s, e, r in changes:
            total += r.count(b"\n") - self._data.count(b"\n", s, e)
            marks.append((e, total))
        ends = [m[0] for m in marks]
        for item in self._items:
            if item.where is None or item.kind not in ("set", "if"):
                continue
            k = bisect_right(ends, item.part.word[0]) - 1
            if k >= 0:
                statement = self._at(new, item.where)
                statement[-1] += marks[k][1]
        return new


# Public names of the package, shown as its own.
for _public in (Document, Entry, EditError, NoMatch):
    _public.__module__ = "vork_parser"
