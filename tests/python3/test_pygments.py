"""The Pygments lexer: the module's tokens, every character kept."""
import pathlib

import pytest

pytest.importorskip("pygments")
from pygments.token import Comment, Error, Keyword, Name, Operator, String  # noqa: E402

from vork_parser.pygments_lexer import VorkLexer  # noqa: E402
from corpus import corpus_paths  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_every_character_kept_with_the_module_kinds():
    for path in corpus_paths(modules=False):
        text = path.read_bytes().decode("utf-8", "surrogateescape")
        if not text.endswith("\n"):
            text += "\n"  # as Pygments hands it over
        tokens = list(VorkLexer().get_tokens_unprocessed(text))
        assert "".join(v for _, _, v in tokens) == text, path
        assert all(text.startswith(v, i) for i, _, v in tokens), path
    kinds = {v: k for _, k, v in VorkLexer().get_tokens_unprocessed(
        'header { a `x` } game "G" { run { if x != TRUE { } } }\n')}
    assert kinds["header"] is Keyword and kinds["TRUE"] is Keyword.Constant
    assert kinds["a"] is Name.Attribute and kinds["!="] is Operator
    assert kinds['"G"'] is String.Double and kinds["`x`"] is String.Backtick


def test_only_what_does_not_lex_is_an_error():
    cases = {
        'header { a 1 } @ x\n': ["@"],
        'a "open\nb\n': ['"open\nb\n'],
        "ratio 1. b\n": ["1."],
        "h { } /* open\n": ["/* open\n"],
    }
    for text, errors in cases.items():
        tokens = list(VorkLexer().get_tokens(text))
        assert "".join(v for _, v in tokens) == text
        assert [v for k, v in tokens if k is Error] == errors, text


def test_the_text_is_read_as_the_module_reads_its_bytes():
    latin1 = [(k, v) for k, v in VorkLexer(encoding="latin1").get_tokens(b"a '\xe9' b\n")]
    assert (String.Char, "'\xe9'") in latin1
    jis = list(VorkLexer(encoding="shift_jis").get_tokens(
        'a "\u3042" \u3042\n'.encode("shift_jis")))
    assert (String.Double, '"\u3042"') in jis and (Error, "\u3042") in jis
    assert (String.Double, '"\ud800"') in list(VorkLexer().get_tokens('k "\ud800"\n'))
    # A lone CR ends no line: the comment runs on.
    assert list(VorkLexer().get_tokens("# c\rkey 1\n")) == [(Comment, "# c\rkey 1\n")]


def test_escapes_directives_and_keys():
    text = ('header { name "a\\n\\101b" }  # vork-check: disable=not-dropped\n'
            'game "G" { installer { k v } }\n')
    tokens = list(VorkLexer().get_tokens(text))
    assert [v for k, v in tokens if k is String.Escape] == ["\\n", "\\101"]
    assert [v for k, v in tokens if k is Comment.Special] == [
        "# vork-check: disable=not-dropped\n"]
    assert [v for k, v in tokens if k is Name.Attribute] == ["name", "k"]
    assert [v for k, v in tokens if k is Name] == ["v"]


def test_a_description_file_is_recognised():
    assert VorkLexer.analyse_text('# x\nheader { }\ngame "G" { installer { } }\n') == 0.9
    assert VorkLexer.analyse_text("header {") == 0.5
    assert VorkLexer.analyse_text("int main() { return 0; }") == 0.0
