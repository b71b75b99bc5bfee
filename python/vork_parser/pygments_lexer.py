"""A Pygments lexer for description files, on the module's own tokens():
what it colours is what load() reads, and where the module's lexer fails
only the text it cannot read is an Error.  Registered through the
pygments.lexers entry point, so pygmentize -l vork and
get_lexer_for_filename("x.vork") find it once the package is installed."""
import codecs
import re
from itertools import accumulate

from pygments.lexer import Lexer  # type: ignore[import]
from pygments.token import (  # type: ignore[import]
    Comment, Error, Keyword, Name, Number, Operator, Punctuation, String, Text)
from pygments.util import guess_decode  # type: ignore[import]

import vork_parser
from vork_parser import _structure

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
    "error": Error,
}
CONSTANTS = ("true", "false")
LITERALS = ("string", "char", "expansion")
# What no encoding holds: a lone surrogate that is not an escaped byte.
LONE_SURROGATE = re.compile("[\ud800-\udc7f\udd00-\udfff]")


def utf8(encoding):
    try:
        return codecs.lookup(encoding).name == "utf-8"
    except LookupError:
        return True  # not an encoding: the text came as str


class VorkLexer(Lexer):
    """Game description files."""

    name = "Vork"
    aliases = ["vork"]
    filenames = ["*.vork"]
    mimetypes = ["text/x-vork"]

    def analyse_text(text):
        """A file whose first words, as the module reads them, are "header {"
        (and, further on, "game" and its name)."""
        data = bytes(text) if isinstance(text, bytes) else LONE_SURROGATE.sub(
            "\ufffd", str(text)).encode("utf-8", "surrogateescape")
        head = vork_parser.tokens(bytes(data[:16384]), "keep")
        words = [data[t.start:t.end].lower() for t in head
                 if t.kind not in ("whitespace", "comment")]
        if words[:2] != [b"header", b"{"]:
            return 0.0
        return 0.9 if any(a == b"game" and b[:1] == b'"' for a, b in zip(words, words[1:])) else 0.5

    def get_tokens(self, text, unfiltered=False):
        """As Pygments' own, but that a line end reaches the lexer as it is
        (a lone CR is no line end in the language), and the text's bytes are
        had again in the encoding it was decoded from."""
        encoding = "utf-8"
        if not isinstance(text, str):
            if self.encoding == "guess":
                text, encoding = guess_decode(text)
            elif self.encoding == "chardet":
                return super().get_tokens(text, unfiltered)
            else:
                text, encoding = text.decode(self.encoding), self.encoding
        if text.startswith("\ufeff"):
            text = text[1:]
        if self.stripall:
            text = text.strip()
        elif self.stripnl:
            text = text.strip("\n")
        if self.tabsize > 0:
            text = text.expandtabs(self.tabsize)
        if self.ensurenl and not text.endswith("\n"):
            text += "\n"
        stream = ((kind, value) for _, kind, value in self.tokens_of(text, encoding))
        if not unfiltered:
            from pygments.filter import apply_filters  # type: ignore[import]
            stream = apply_filters(stream, self.filters, self)
        return stream

    def get_tokens_unprocessed(self, text):
        encoding = self.encoding if self.encoding not in ("guess", "chardet") else "utf-8"
        return self.tokens_of(text, encoding)

    def tokens_of(self, text, encoding):
        """(index, token type, text) for all of text, whose bytes are its
        encoding in encoding (a character it cannot hold read as '?')."""
        if utf8(encoding):
            text_read = LONE_SURROGATE.sub("\ufffd", text)  # the same length
            data = text_read.encode("utf-8", "surrogateescape")
            pieces = None if len(data) == len(text) else [
                c.encode("utf-8", "surrogateescape") for c in text_read]
        else:
            pieces = [c.encode(encoding, "replace") or b"?" for c in text]
            data = b"".join(pieces)
            if len(data) == len(text):
                pieces = None
        tokens, escapes = vork_parser._tokens_and_escapes(data)
        keys = {p.word[0] for p in _structure.walk(_structure.Structure(data).parts)
                if p.kind == "set" and p.word}
        return self._spans(text, tokens, escapes, keys, ByteIndex(pieces) if pieces else None)

    @staticmethod
    def _spans(text, tokens, escapes, keys, index):
        at = (lambda offset: offset) if index is None else index
        escapes = iter(escapes)
        escape = next(escapes, None)
        for t in tokens:
            start, end = at(t.start), at(t.end)
            value = text[start:end]
            kind = TOKEN_TYPES.get(t.kind, Text)
            if t.kind == "keyword" and value.lower() in CONSTANTS:
                kind = Keyword.Constant
            elif t.kind == "identifier" and t.start in keys:
                kind = Name.Attribute
            elif t.kind == "comment" and vork_parser._check_directives(
                    value.encode("utf-8", "surrogateescape")):
                kind = Comment.Special
            if t.kind in LITERALS:
                while escape is not None and escape[0] < t.end:
                    if escape[0] >= t.start:
                        e0, e1 = at(escape[0]), at(escape[1])
                        if e0 > start:
                            yield start, kind, text[start:e0]
                        yield e0, String.Escape, text[e0:e1]
                        start = e1
                    escape = next(escapes, None)
                if start < end:
                    yield start, kind, text[start:end]
                continue
            while escape is not None and escape[0] < t.end:
                escape = next(escapes, None)  # inside text that did not lex
            yield start, kind, value


class ByteIndex:
    """Byte offsets into the characters' encodings turned into character
    offsets (a byte inside a character's encoding stands for that
    character)."""

    def __init__(self, pieces):
        from bisect import bisect_right
        self.ends = list(accumulate(len(p) for p in pieces))
        self.bisect = bisect_right

    def __call__(self, offset):
        return self.bisect(self.ends, offset)
