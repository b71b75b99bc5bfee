"""Reader of game description files."""
from ._vork_parser import (
    LintWarning, ParseError, __version__, _lint_paths, dump, dumps, lint, lints, load, loads)

__all__ = ["load", "loads", "lint", "lints", "dumps", "dump", "ParseError", "LintWarning"]
