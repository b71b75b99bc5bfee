"""The Pygments lexer: the module's tokens, every character kept."""
import pathlib

import pytest

pytest.importorskip("pygments")
from pygments.token import Error, Keyword, Name, Operator, String  # noqa: E402

from vork_parser.pygments_lexer import VorkLexer  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_every_character_kept_with_the_module_kinds():
    for path in sorted((ROOT / "examples").glob("*.vork")) + sorted(
            (ROOT / "fuzz" / "corpus").glob("*.vork")):
        text = path.read_bytes().decode("utf-8", "surrogateescape")
        if not text.endswith("\n"):
            text += "\n"  # as Pygments hands it over
        tokens = list(VorkLexer().get_tokens_unprocessed(text))
        assert "".join(v for _, _, v in tokens) == text, path
        assert all(text.startswith(v, i) for i, _, v in tokens), path
    kinds = {v: k for _, k, v in VorkLexer().get_tokens_unprocessed(
        'header { a `x` } game "G" { run { if x != TRUE { } } }\n')}
    assert kinds["header"] is Keyword and kinds["TRUE"] is Keyword.Constant
    assert kinds["a"] is Name and kinds["!="] is Operator
    assert kinds['"G"'] is String.Double and kinds["`x`"] is String.Backtick


def test_what_the_lexer_refuses_is_an_error_from_there_on():
    tokens = list(VorkLexer().get_tokens_unprocessed('header { a 1 } @ x\n'))
    assert tokens[-1] == (15, Error, "@ x\n")
    assert tokens[0][1] is Keyword
