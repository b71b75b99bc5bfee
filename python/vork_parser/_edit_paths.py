"""The path syntax that names statements for editing and querying:

    header.KEY            a header key (header.* every one)
    game.name             the game's name
    BLOCK.KEY             a key in general, installer or run, in the block
                          itself and not inside its if-blocks (BLOCK.* every
                          statement there)
    BLOCK[COND]...        inside an if-block of the block whose condition
                          reads COND, compared as the condition's elements;
                          if-blocks inside it chain: run[a = 1][b = 2].KEY.
                          Without a key, the if-blocks themselves.
    **.KEY                that key in any block or if-block

A key is an identifier or one of the keywords gamenote, exe_name and
volumename.  Conditions are read by the module's own parser, so that
"os=win" and "os  =  win" name the same if-block."""
import functools
from typing import Any, List, NamedTuple, Optional, Tuple

import vork_parser

BLOCKS = ("general", "installer", "run")
KEYWORD_STATEMENTS = ("gamenote", "exe_name", "volumename")
_CONDITION_PROBE = b'header { } game "G" { installer { } run { if '


class PathError(ValueError):
    """A path that does not parse: the message names the place in it."""

    def __init__(self, path, at, why):
        super().__init__("path %r: at %d: %s" % (path, at + 1, why))
        self.path, self.at, self.why = path, at, why


PathError.__module__ = "vork_parser"


class Path(NamedTuple):
    """A parsed path: its scope ("header", "game", a block, or "**"), the
    conditions of the if-blocks it goes into (each the element list load()
    gives), and its key ("*" for every one, None for the if-blocks
    themselves)."""
    text: str
    scope: str
    conditions: Tuple[Any, ...]
    key: Optional[str]

    def matches_block(self, block, conditions):
        """Whether a statement in block under conditions (a tuple of element
        lists) is one this path's scope and conditions name."""
        if self.scope == "**":
            return block in BLOCKS
        return block == self.scope and tuple(conditions) == self.conditions

    def matches_key(self, key):
        return self.key == "*" or self.key == key


def condition_of(text):
    """The element list of a condition written as in an if-block, read by
    the module's parser; ParseError when it is not one, its column counted
    from the condition's start."""
    data = text.encode("utf-8", "surrogateescape")
    try:
        value = vork_parser.loads(_CONDITION_PROBE + data + b" { } } }")
    except vork_parser.ParseError as e:
        if e.lineno == 1 and e.colno is not None and e.colno > len(_CONDITION_PROBE):
            e.colno -= len(_CONDITION_PROBE)
        else:
            e.colno = 1
        raise
    (statement,) = value["game"]["run"]
    return statement[1]


def _condition_end(path, start):
    """Where the condition that starts at start ends: the first ] that is
    not inside a literal, as the module's lexer reads the text."""
    rest = path[start:].encode("utf-8", "surrogateescape")
    for t in vork_parser.tokens(rest, "keep"):
        if t.kind == "error" and rest[t.start:t.start + 1] == b"]":
            return start + len(rest[:t.start].decode("utf-8", "surrogateescape"))
        if t.kind == "error" and rest[t.start:t.start + 1] in (b"'", b'"'):
            break  # a literal that does not close swallows the rest
    raise PathError(path, start - 1, "the condition has no closing ]")


def _key(path, at):
    """The key that stands at at, to the path's end."""
    key = path[at:]
    if key == "*":
        return key
    if not key:
        raise PathError(path, at, "a key is missing after the '.'")
    tokens = vork_parser.tokens(key, "keep")
    if (len(tokens) != 1 or tokens[0].kind not in ("identifier", "keyword")
            or tokens[0].kind == "keyword" and key not in KEYWORD_STATEMENTS):
        raise PathError(path, at, "%r is not a key (an identifier, gamenote, exe_name or "
                                  "volumename)" % key)
    return key


@functools.lru_cache(maxsize=256)
def parse_path(path):
    """The Path that a text names; PathError for one that does not parse.
    The same text gives the same Path, which no caller changes."""
    if not isinstance(path, str):
        raise TypeError("a path is a str, not %s" % type(path).__name__)
    dot = path.find(".")
    bracket = path.find("[")
    head_end = min(i for i in (dot, bracket, len(path)) if i >= 0)
    scope = path[:head_end]
    if scope not in ("header", "game", "**") + BLOCKS:
        raise PathError(path, 0, "a path begins with header, game, general, installer, run "
                                 "or **, not %r" % scope)
    at = head_end
    conditions: List[Any] = []
    while at < len(path) and path[at] == "[":
        if scope not in BLOCKS:
            raise PathError(path, at, "only a block (general, installer, run) has if-blocks")
        end = _condition_end(path, at + 1)
        try:
            conditions.append(condition_of(path[at + 1:end]))
        except vork_parser.ParseError as e:
            raise PathError(path, min(at + (e.colno or 1), end),
                            "the condition does not read: %s" % e.msg)
        at = end + 1
    if at == len(path):
        if not conditions:
            raise PathError(path, at, "a key is missing: %s.KEY" % path)
        return Path(path, scope, tuple(conditions), None)
    if path[at] != ".":
        raise PathError(path, at, "expected '.' or '[', not %r" % path[at])
    key = _key(path, at + 1)
    if scope == "game" and key != "name":
        raise PathError(path, at + 1, "game has only its name: game.name")
    return Path(path, scope, tuple(conditions), key)
