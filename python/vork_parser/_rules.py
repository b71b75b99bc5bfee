"""The linter's rules, as the module's table gives them: their names, the
one line each that lists and help give, and those that have a fix; and the
language guide that explains them, the one reader of the packaged copy."""
import functools
import os
import typing
from typing import Any, Dict, List, Optional

import vork_parser


class Rule(typing.NamedTuple):
    """One rule, as every tool learns it: the module's name, summary and
    whether a fix keeps the value; where its warning's span ends ("token":
    the token it stands at; "place": the character the message is about);
    the definition it goes with ("last of its kind", "the game's name", "the
    earlier key" or None); and whether a rename of the word mends it (a fix
    that changes the value, made only when asked)."""
    name: str
    summary: str
    fixable: bool
    span: str = "token"
    partner: Optional[str] = None
    rename: bool = False


# What the tools know of a rule beyond the module's table.
_TOOLS: Dict[str, Dict[str, Any]] = {
    "escape-not-translated": {"span": "place"},
    "bad-directive": {"span": "place"},
    "exe-replaced": {"partner": "last of its kind"},
    "volume-replaced": {"partner": "last of its kind"},
    "header-name-replaced": {"partner": "the game's name"},
    "header-key-repeated": {"partner": "the earlier key"},
    "misspelled-keyword": {"rename": True},
    "unknown-key": {"rename": True},
    "unknown-condition": {"rename": True},
    "deprecated-key": {"rename": True},
}
_unknown = set(_TOOLS) - {r.name for r in vork_parser.RULES}
if _unknown:  # a rule renamed or dropped in the module, not here
    raise ImportError("no rule %s in the module's table" % ", ".join(sorted(_unknown)))

RULE_TABLE = {r.name: Rule(r.name, r.summary, r.fixable, **_TOOLS.get(r.name, {}))
              for r in vork_parser.RULES}
RULE_SUMMARIES = {r.name: r.summary for r in RULE_TABLE.values()}
RULE_NAMES = tuple(RULE_TABLE)
FIXABLE = frozenset(r.name for r in RULE_TABLE.values() if r.fixable)
RENAMES = frozenset(r.name for r in RULE_TABLE.values() if r.rename)
PLACE_SPANS = frozenset(r.name for r in RULE_TABLE.values() if r.span == "place")
# Warnings at a definition that another one replaces, and all that go with one.
REPLACED = frozenset(r.name for r in RULE_TABLE.values()
                     if r.partner in ("last of its kind", "the game's name"))
PARTNERED = frozenset(r.name for r in RULE_TABLE.values() if r.partner is not None)


def guide_section(guide, title):
    """The text under the guide's heading of that title (of any level) up
    to the next heading, outside code blocks; "" when there is none."""
    lines, inside, fenced = [], False, False
    for line in guide.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif line.startswith("#") and not fenced:
            if inside:
                break
            inside = line.lstrip("#").strip() == title
            continue
        if inside:
            lines.append(line)
    return "\n".join(lines).strip()


def guide_sections(guide):
    """The guide's section on each rule, from its text: what stands under
    the heading "### `NAME`" up to the next heading, outside code blocks."""
    sections: Dict[str, str] = {}
    lines: List[str] = []
    name, fenced = None, False
    for line in guide.splitlines() + ["#"]:
        if line.startswith("```"):
            fenced = not fenced
        elif line.startswith("#") and not fenced:
            if name is not None:
                sections[name] = "\n".join(lines).strip()
            title = line[4:] if line.startswith("### ") else ""
            name = title[1:-1] if len(title) > 2 and title[0] == title[-1] == "`" else None
            lines = []
            continue
        lines.append(line)
    return sections


def guide_path() -> Optional[str]:
    """The language guide beside the package (or in the source tree)."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "language.md"),
                 os.path.join(here, "..", "..", "docs", "language.md")):
        if os.path.isfile(path):
            return os.path.normpath(path)
    return None


@functools.lru_cache(maxsize=1)
def guide_text() -> str:
    """The guide's text, read once ("" when it is not there)."""
    path = guide_path()
    if path is None:
        return ""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except (OSError, UnicodeDecodeError):
        return ""
