"""A Pygments lexer for description files, on the module's own tokens():
what it colours is what load() reads.  Registered through the
pygments.lexers entry point, so pygmentize -l vork and
get_lexer_for_filename("x.vork") find it once the package is installed."""
from pygments.lexer import Lexer  # type: ignore[import]
from pygments.token import (  # type: ignore[import]
    Comment, Error, Keyword, Name, Number, Operator, Punctuation, String, Text)

import vork_parser
from vork_parser._places import offset_of

__all__ = ["VorkLexer"]

TOKEN_TYPES = {
    "whitespace": Text.Whitespace,
    "comment": Comment,
    "keyword": Keyword,
    "identifier": Name,
    "number": Number,
    "string": String.Double,
    "char": String.Char,
    "expansion": String.Backtick,
    "operator": Operator,
    "punctuation": Punctuation,
}
CONSTANTS = ("true", "false")


class VorkLexer(Lexer):
    """Game description files."""

    name = "Vork"
    aliases = ["vork"]
    filenames = ["*.vork"]
    mimetypes = ["text/x-vork"]

    def get_tokens_unprocessed(self, text):
        data = text.encode("utf-8", "surrogateescape")
        try:
            tokens = vork_parser.tokens(data)
        except vork_parser.ParseError as e:
            # The file's own tokens up to where the lexer failed, the rest an
            # error.
            cut = offset_of(data, e.lineno or 1, e.colno or 1)
            try:
                tokens = vork_parser.tokens(data[:cut])
            except vork_parser.ParseError:
                cut, tokens = 0, []
            good = data[:cut].decode("utf-8", "surrogateescape")
            yield from self._spans(data[:cut], tokens)
            yield len(good), Error, text[len(good):]
            return
        yield from self._spans(data, tokens)

    @staticmethod
    def _spans(data, tokens):
        index = 0
        for t in tokens:
            value = data[t.start:t.end].decode("utf-8", "surrogateescape")
            kind = TOKEN_TYPES.get(t.kind, Text)
            if t.kind == "keyword" and value.lower() in CONSTANTS:
                kind = Keyword.Constant
            yield index, kind, value
            index += len(value)
