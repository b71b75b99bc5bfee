"""Reader of game description files."""
from collections.abc import Sequence as _Sequence

from ._vork_parser import (
    RULES, LintRule, LintWarning, ParseError, Token, TokenSequence, _Part, _TAB_STOP, __version__,
    _check_directives, _compile_schema, _fix, _fix_edits, _lint_paths, _load_json,
    _parse_outline, _parse_parts, _pattern_error,
    _reformat_paths, _render_step, _schema_directive, _token_list, _tokens_and_escapes,
    _vocabulary_paths, _warning_line,
    dump, dumps, lint,
    lints, load, loads, reformat, tokens)

# The extension's private entry points, which the package's tools call as
# vork_parser._name (typed in __init__.pyi): the package's names too.
_NATIVE = (_Part, _TAB_STOP, _check_directives, _compile_schema, _fix, _fix_edits, _lint_paths,
           _load_json, _parse_outline,
           _parse_parts, _pattern_error, _reformat_paths, _render_step, _schema_directive,
           _token_list, _tokens_and_escapes, _vocabulary_paths, _warning_line)

# What tokens() returns is a sequence, as a list of its tokens would be.
_Sequence.register(TokenSequence)

# The schema reader is imported when first asked for: a program that only
# loads files does not pay for it.
# Names read from their modules when first asked for: name -> module.
_LAZY = {"Schema": "_schema", "SchemaError": "_schema", "load_schema": "_schema",
         "loads_schema": "_schema", "Document": "_editing", "EditError": "_editing",
         "Entry": "_editing", "NoMatch": "_editing", "PathError": "_edit_paths"}


def __getattr__(name):
    if name in _LAZY:
        import importlib
        value = getattr(importlib.import_module("vork_parser." + _LAZY[name]), name)
        globals()[name] = value
        return value
    raise AttributeError("module 'vork_parser' has no attribute %r" % name)


def __dir__():
    return sorted(set(globals()) | set(_LAZY))


__all__ = ["load", "loads", "lint", "lints", "tokens", "reformat", "dumps", "dump",
           "ParseError", "LintWarning", "Token", "TokenSequence", "LintRule", "RULES", "Schema",
           "SchemaError", "load_schema", "loads_schema", "Document", "Entry", "EditError",
           "NoMatch", "PathError", "__version__"]
