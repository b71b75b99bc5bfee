"""The language server's document: its text as edits change it, the
conversions between byte offsets, the client's positions and the
language's places, what is kept of its text (tokens, parts, warnings), and
where each warning stands."""
import re
from array import array
from typing import Any
from urllib.parse import unquote, urlparse

import vork_parser
from vork_parser import _pieces, _rules, _structure, _text, _worker
from vork_parser._places import offset_of


# A line end as the protocol counts them; the language counts "\n" alone.
PROTOCOL_LINE_END = re.compile(rb"\r\n|\r|\n")
LANGUAGE_LINE_END = re.compile(rb"\n")
# What UTF-8 cannot hold, even with the escapes of bytes that were not UTF-8.
LONE_SURROGATE = re.compile("[\ud800-\udc7f\udd00-\udfff]")


def encoded(text):
    """(bytes, offsets): text as the server's bytes, a lone surrogate (no
    character, and not one UTF-8 can hold) read as U+FFFD, one code unit as
    it was; offsets says where those stand."""
    if not LONE_SURROGATE.search(text):
        return text.encode("utf-8", "surrogateescape"), []
    at = [m.start() for m in LONE_SURROGATE.finditer(text)]
    text = LONE_SURROGATE.sub("\ufffd", text)
    return text.encode("utf-8", "surrogateescape"), [
        len(text[:i].encode("utf-8", "surrogateescape")) for i in at[:100]]


class Document:
    """A document's text as bytes, with its lines, tokens and warnings, and
    the conversions between byte offsets and the client's positions (lines
    as the protocol counts them) and the language's places (lines as the
    module counts them).  An edit changes the bytes it touches and the
    lines around it, never the whole text."""

    def __init__(self, uri, text, encoding, version=None):
        self.uri = uri
        self.encoding = encoding
        self.version = version
        self.generation = 0  # counts the texts the document has had
        self.edits = []  # (start, end, new length) of each text after the first kept
        self.edits_from = 0  # the generation the first kept edit was made on
        # (generation, warnings or ParseError, spans) of the last linting
        self.linted: Any = None
        self.schema = None  # the schema of the last linting
        self.serial = 0  # which opening of its URI it is, for result ids
        self.set_text(text)

    @classmethod
    def of_bytes(cls, uri, data, encoding, unencodable=()):
        """A document of bytes already made (a snapshot's)."""
        doc = cls(uri, "", encoding)
        doc._set_bytes(data)
        doc.unencodable = list(unencodable)
        return doc

    # What a snapshot shares with the document it was taken of: each is
    # made for one text, and an edit replaces it rather than changing it.
    KEPT = ("linted", "schema", "_tokens", "_words", "_structure", "memo")

    def frozen(self):
        """What a snapshot of the text is made from on another thread,
        cheaply: the bytes and what is kept of them."""
        return (self.uri, self.data, self.encoding, list(self.unencodable), self.generation,
                list(self.edits), self.edits_from, [getattr(self, k) for k in self.KEPT])

    @classmethod
    def thawed(cls, frozen):
        uri, data, encoding, unencodable, generation, edits, edits_from, kept = frozen
        doc = cls.of_bytes(uri, data, encoding, unencodable)
        doc.generation, doc.edits, doc.edits_from = generation, edits, edits_from
        for name, value in zip(cls.KEPT, kept):
            setattr(doc, name, value)
        return doc

    def adopt(self, snapshot):
        """Keep what a snapshot of the current text made that this has not."""
        for name in self.KEPT:
            if getattr(self, name) is None:
                setattr(self, name, getattr(snapshot, name))
        # The same linting (its warnings the same object), with its spans
        # made on the snapshot: compared by identity, never item by item.
        if self.linted is not None and snapshot.linted is not None and \
                self.linted[2] is None and self.linted[1] is snapshot.linted[1]:
            self.linted = snapshot.linted

    def set_text(self, text):
        data, unencodable = encoded(text)
        self._set_bytes(data)
        self.unencodable = unencodable
        self.generation += 1
        self.edits, self.edits_from = [], self.generation  # no edit leads here

    def _set_bytes(self, data):
        self.buffer = _text.GapBuffer(data)
        self.line_starts = _text.LineIndex(data, PROTOCOL_LINE_END)
        self.lang_starts = _text.LineIndex(data, LANGUAGE_LINE_END)
        self.changed()

    @property
    def data(self):
        """The whole text (made once after each edit)."""
        return self.buffer.bytes()

    def slice(self, start, end):
        """Bytes of the text, without making all of it."""
        return self.buffer.slice(start, end)

    def changed(self):
        self._tokens = None
        self._words = None
        self._structure = None
        self.memo = {}  # what other modules keep of this text

    def map_back(self, offset, generation):
        """The offset in the text of an earlier generation that stands where
        offset stands now; None inside what was edited since."""
        if generation < self.edits_from:
            return None
        for start, end, length in reversed(self.edits[generation - self.edits_from:]):
            if offset >= start + length:
                offset += (end - start) - length
            elif offset >= start:
                return None
        return offset

    def map_forward(self, offset, generation):
        """Where a byte offset of an earlier generation's text stands now;
        None when what was there has been edited."""
        if generation < self.edits_from:
            return None
        for start, end, length in self.edits[generation - self.edits_from:]:
            if offset >= end:
                offset += length - (end - start)
            elif offset >= start:
                return None
        return offset

    def lints(self):
        """lints() of the text, kept until it changes (a ParseError raised)."""
        if self.linted is None or self.linted[0] != self.generation or self.linted[1] is None:
            self.set_linted(self.generation, lint(self.data, self.schema))
        if isinstance(self.linted[1], vork_parser.ParseError):
            raise self.linted[1]
        return self.linted[1]

    def set_linted(self, generation, warnings, spans=None):
        """The warnings of a generation's text (its ParseError, or None when
        only their spans are kept), and the spans of its warnings when they
        are known."""
        self.linted = generation, warnings, spans
        del self.edits[:generation - self.edits_from]  # no earlier text is looked at again
        self.edits_from = generation

    def spans(self):
        """(generation, Spans) of the last linting, which may be of an
        earlier text (a ParseError raised)."""
        if self.linted is None or self.linted[2] is None and self.linted[0] != self.generation:
            self.lints()
        generation, warnings, spans = self.linted
        if isinstance(warnings, vork_parser.ParseError):
            raise warnings
        if spans is None:
            starts, ends = warning_spans(self, warnings)
            spans = Spans(starts, ends, [w.rule for w in warnings])
            self.linted = generation, warnings, spans
        return generation, spans

    def line_end(self, line):
        """The offset where a protocol line's text ends (before its line end)."""
        if line + 1 >= len(self.line_starts):
            return len(self.buffer)
        end = self.line_starts[line + 1]
        if self.slice(end - 1, end) == b"\n":
            end -= 1
        if self.slice(end - 1, end) == b"\r":
            end -= 1
        return end

    @property
    def path(self):
        parsed = urlparse(self.uri)
        return unquote(parsed.path) if parsed.scheme == "file" else None

    def words(self):
        """The tokens that are neither whitespace nor comments."""
        if self._words is None:
            self._words = [t for t in self.tokens() if t.kind not in ("whitespace", "comment")]
        return self._words

    def structure(self):
        """The parts of the text, as far as they parse, that the outline,
        the related definitions and the fixes read (the statements in
        blocks left out)."""
        if self._structure is None:
            self._structure = _structure.Structure(self.data, outline=True)
        return self._structure

    def tokens(self):
        """The document's tokens (none when the lexer fails), as a list made
        at once: the server goes over them many times."""
        if self._tokens is None:
            try:
                self._tokens = vork_parser._token_list(self.data)
            except vork_parser.ParseError:
                self._tokens = []
        return self._tokens

    def units(self, data):
        """The length of data in the client's code units."""
        if self.encoding == "utf-8" or data.isascii():
            return len(data)
        text = data.decode("utf-8", "surrogateescape")
        if self.encoding == "utf-32":
            return len(text)
        return len(text.encode("utf-16-le", "surrogatepass")) // 2

    def position(self, offset):
        """A byte offset as the client's position."""
        line, character = self.place(offset)
        return {"line": line, "character": character}

    def place(self, offset, near=None):
        """A byte offset as the client's (line, character).  near: a list
        [line, its start, the next line's start] that the call before left,
        for many offsets in a row on few lines; it is kept up to date."""
        data = self.buffer.whole  # the text, when made already
        if data is None:
            offset = max(0, min(offset, len(self.buffer)))
            line, start = self.line_starts.locate(offset)
            return line, self.units(self.slice(start, offset))
        if offset < 0:
            offset = 0
        elif offset > len(data):
            offset = len(data)
        if near is not None and near[1] <= offset < near[2]:
            line, start = near[0], near[1]
        else:
            line, start = self.line_starts.locate(offset)
            if near is not None:
                near[:] = [line, start, self.line_starts[line + 1]
                           if line + 1 < len(self.line_starts) else len(data) + 1]
        piece = data[start:offset]
        return line, len(piece) if piece.isascii() else self.units(piece)

    def offset(self, position):
        """The client's position as a byte offset; past the end of its line,
        the end of the line's text (never inside its line end)."""
        line, want = position["line"], position["character"]
        if not isinstance(line, int) or not isinstance(want, int) or line < 0 or want < 0:
            raise InvalidParams("a position is two numbers from 0")
        if line >= len(self.line_starts):
            return len(self.buffer)
        start, end = self.line_starts[line], self.line_end(line)
        text = self.slice(start, end + 4)
        if self.encoding == "utf-8":
            at = min(start + want, end)
            while start < at < start + len(text) and 0x80 <= text[at - start] < 0xC0:  # inside one
                at -= 1
            return at
        units = 0
        at = start
        for ch in text[:end - start].decode("utf-8", "surrogateescape"):
            if units >= want:
                break
            units += 1 if self.encoding == "utf-32" or ord(ch) <= 0xFFFF else 2
            at += len(ch.encode("utf-8", "surrogateescape"))
        return at

    def place_offset(self, line, column):
        """The byte offset of a place as messages give it."""
        if line - 1 >= len(self.lang_starts):
            return len(self.buffer)
        start = self.lang_starts[line - 1]
        end = self.lang_starts[line] if line < len(self.lang_starts) else len(self.buffer)
        return start + offset_of(self.slice(start, end), 1, column, 0)

    def token_at(self, offset):
        """The token holding the byte at offset, or None."""
        tokens = self.tokens()
        lo, hi = 0, len(tokens)
        while lo < hi:
            mid = (lo + hi) // 2
            if tokens[mid].end <= offset:
                lo = mid + 1
            else:
                hi = mid
        return tokens[lo] if lo < len(tokens) and tokens[lo].start <= offset else None

    def range_at(self, line, column):
        """The range of the token at a place, or of its one byte."""
        start = self.place_offset(line, column)
        end = token_end(self, start)
        end = end if end is not None else min(start + 1, len(self.buffer))
        return {"start": self.position(start), "end": self.position(end)}

    def apply(self, change):
        if "range" not in change:
            if not isinstance(change["text"], str):
                raise InvalidParams("a change's text is a string")
            self.set_text(change["text"])
            return
        start = self.offset(change["range"]["start"])
        end = self.offset(change["range"]["end"])
        if end < start:
            raise InvalidParams("a change's range ends before it starts")
        if not isinstance(change["text"], str):
            raise InvalidParams("a change's text is a string")
        new, unencodable = encoded(change["text"])
        grown = len(new) - (end - start)
        self.buffer.replace(start, end, new)
        self.line_starts.replace(start, end, len(new), self.buffer)
        self.lang_starts.replace(start, end, len(new), self.buffer)
        self.unencodable = [x for x in self.unencodable if x < start] + [
            start + x for x in unencodable] + [x + grown for x in self.unencodable if x >= end]
        self.generation += 1
        self.edits.append((start, end, len(new)))
        self.changed()


def lint(data, schema=None):
    """The warnings of a text, or the ParseError it fails with."""
    try:
        return vork_parser.lints(data, schema=schema)
    except vork_parser.ParseError as e:
        return e


def warning_span(doc, w):
    """The bytes a warning is about: from its place, the token it names; for
    an escape, the backslash and the character after it; for a directive,
    the rest of its comment's line."""
    start = doc.place_offset(w.lineno, w.colno)
    if w.rule in _rules.PLACE_SPANS:
        return place_span(doc, w.rule, start)
    end = token_end(doc, start)
    return start, end if end is not None else min(start + 1, len(doc.buffer))


class Spans:
    """The spans of a linting's warnings, in arrays: where each starts and
    ends, and its rule (what is kept of a large document's warnings stays
    in a few large blocks of memory)."""

    def __init__(self, starts, ends, rules):
        self.starts, self.ends, self.rules = starts, ends, rules


def warning_spans(doc, warnings):
    """(starts, ends): warning_span of each warning, the tokens' ends found
    in one pass of the lexer over the text."""
    starts = array("q")
    for i in range(0, len(warnings), 1024):
        starts.extend([doc.place_offset(w.lineno, w.colno) for w in warnings[i:i + 1024]])
        _worker.checkpoint()
    named = sorted({p for p, w in zip(starts, warnings) if w.rule not in _rules.PLACE_SPANS})
    found = dict(zip(named, _pieces.token_ends(doc.data, named)))
    size = len(doc.buffer)
    ends = array("q", bytes(8 * len(starts)))
    for i, (p, w) in enumerate(zip(starts, warnings)):
        if w.rule in _rules.PLACE_SPANS:
            ends[i] = place_span(doc, w.rule, p)[1]
        else:
            end = found[p]
            ends[i] = end if end is not None else min(p + 1, size)
    return starts, ends


def place_span(doc, rule, start):
    size = len(doc.buffer)
    if rule == "escape-not-translated":
        after = doc.slice(start + 2, start + 6)
        end = start + 2 + next((i for i, b in enumerate(after) if not 0x80 <= b < 0xC0),
                               len(after))  # the whole character
        return start, min(end, size)
    line = doc.lang_starts.line_of(start)
    end = doc.lang_starts[line + 1] - 1 if line + 1 < len(doc.lang_starts) else size
    rest = doc.slice(start, end)
    close = rest.find(b"*/")
    if close >= 0:
        return start, start + close + 2
    return start, end - rest.endswith(b"\r")


def token_end(doc, start):
    """Where the token that starts at start ends, or None when none starts
    there (whitespace, or the middle of a token): the lexer reads a few
    bytes from start, up to a whitespace byte, more when that cuts a
    literal, and the whole document last."""
    size = len(doc.buffer)
    stop = start
    for _ in range(8):
        stop = next_space(doc, stop + 1, size)
        try:
            tokens = vork_parser.tokens(doc.slice(start, stop))
        except vork_parser.ParseError:
            if stop >= size:
                return None
            continue
        if not tokens or tokens[0].kind == "whitespace":
            return None
        return start + tokens[0].end
    token = doc.token_at(start)
    return token.end if token is not None and token.start == start and \
        token.kind != "whitespace" else None


SPACE = re.compile(rb"[ \t\r\n\f]")


def next_space(doc, at, size):
    """The offset of the first whitespace byte from at (or the end), looked
    for in growing pieces."""
    step = 64
    while at < size:
        found = SPACE.search(doc.slice(at, at + step))
        if found:
            return at + found.start()
        at += step
        step *= 4
    return size


class InvalidParams(Exception):
    """A request's parameters that cannot be served (-32602)."""
