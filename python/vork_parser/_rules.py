"""The linter's rules, as the module's table gives them: their names, the
one line each that lists and help give, and those that have a fix; and the
language guide that explains them, the one reader of the packaged copy."""
import functools
import os
from typing import Dict, List, Optional

import vork_parser

RULE_SUMMARIES = {r.name: r.summary for r in vork_parser.RULES}
RULE_NAMES = tuple(r.name for r in vork_parser.RULES)
FIXABLE = frozenset(r.name for r in vork_parser.RULES if r.fixable)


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
