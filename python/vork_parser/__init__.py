"""Reader of game description files."""
from ._vork_parser import (
    RULES, LintRule, LintWarning, ParseError, Token, _Part, _TAB_STOP, __version__,
    _check_directives, _compile_schema, _lint_paths, _parse_outline, _parse_parts,
    _reformat_paths, _schema_directive, _vocabulary_paths, _warning_line, dump, dumps, lint, lints, load, loads,
    reformat, tokens)

from ._schema import Schema, SchemaError, load_schema, loads_schema  # noqa: E402

__all__ = ["load", "loads", "lint", "lints", "tokens", "reformat", "dumps", "dump",
           "ParseError", "LintWarning", "Token", "LintRule", "RULES", "Schema", "SchemaError",
           "load_schema", "loads_schema"]
