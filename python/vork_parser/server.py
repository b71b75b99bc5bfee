"""vork-ls: a language server for description files, over standard input and
output (the Language Server Protocol).

Diagnostics are the module's own: a ParseError as an error, each lint
warning as a warning (code: the rule, source: vork-check), with the
[tool.vork-check] settings of the document's nearest pyproject.toml, and
the schema the document names or those settings give.  Quick
fixes add a vork-check: directive, offered only where the edited text no
longer warns there and still loads to the same value.  Also: document
symbols, completion of rule names in directives and of statement keywords,
hover on a warning.  Only protocol messages go to standard output; the log
goes to standard error.
"""
import difflib
import functools
import json
import os
import pathlib
import re
import select
import sys
import time
import traceback
from array import array
from typing import Any, Dict, Optional, Tuple
from bisect import bisect_right
from urllib.parse import unquote, urlparse

import vork_parser
from vork_parser import fixes
from vork_parser import (
    _completion, _navigation, _outline, _pieces, _rules, _semantic, _settings, _structure, _text,
    _transport, _worker, _workspace)
from vork_parser._schema import SchemaError
from vork_parser._places import offset_of

PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS = -32700, -32600, -32601, -32602
INTERNAL_ERROR = -32603
SERVER_NOT_INITIALIZED, REQUEST_FAILED, REQUEST_CANCELLED = -32002, -32803, -32800
SERVER_CANCELLED, CONTENT_MODIFIED = -32802, -32801
DEFERRED = object()  # a handler's result when the answer is sent later
# Where a frame may start: after a bad one, the next is looked for here.
ERROR, WARNING = 1, 2
BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def log(*parts):
    print("vork-ls:", *parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Documents and positions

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
        if self.linted is not None and snapshot.linted is not None and \
                self.linted[:2] == snapshot.linted[:2] and self.linted[2] is None:
            self.linted = snapshot.linted  # with its spans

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


# ---------------------------------------------------------------------------
# What the server says of a document

def chosen_rules(doc, found):
    """(rules, error): the rules of the document's nearest settings, and
    what is wrong with them when they cannot be used (every rule then
    applies).  Every rule for a document with no path."""
    if not doc.path:
        return set(_rules.RULE_NAMES), None
    try:
        return _settings.folder_rules(os.path.dirname(os.path.abspath(doc.path)), found,
                                      file=doc.path), None
    except _settings.UsageError as e:
        return set(_rules.RULE_NAMES), str(e)


def chosen_schema(path, data, schemas):
    """(schema, error): the schema for a document's text (the one it names,
    else its nearest settings'), and what is wrong with it when it cannot
    be used (no schema then applies).  None for a document with no path."""
    if not path or schemas is None:
        return None, None
    folder = os.path.dirname(os.path.abspath(path))
    try:
        named = vork_parser._schema_directive(data)
        if named is not None:
            return schemas.named(folder, named[0], "line %d" % named[1]), None
        return schemas.for_folder(folder, path), None
    except SchemaError as e:
        return None, str(e)
    except _settings.UsageError:
        return None, None  # the settings' fault, which the rules report


def lint(data, schema=None):
    """The warnings of a text, or the ParseError it fails with."""
    try:
        return vork_parser.lints(data, schema=schema)
    except vork_parser.ParseError as e:
        return e


def diagnose(doc, rules, broken, unusable=None):
    """The document's diagnostics under the rules, one at a time; broken is
    the fault of its settings or None, unusable that of its schema."""
    for at in doc.unencodable[:100]:
        yield ({"range": {"start": doc.position(at), "end": doc.position(at + 3)},
                    "severity": ERROR, "source": "vork-ls",
                    "message": "a lone surrogate, which is no character and cannot be saved "
                               "as UTF-8; the server reads U+FFFD in its place"})
    if broken is not None:
        yield ({"range": {"start": {"line": 0, "character": 0},
                              "end": {"line": 0, "character": 0}},
                    "severity": ERROR, "source": "vork-check",
                    "message": "the settings cannot be used, so every rule applies: " + broken})
    if unusable is not None:
        yield ({"range": {"start": {"line": 0, "character": 0},
                              "end": {"line": 0, "character": 0}},
                    "severity": ERROR, "source": "vork-check",
                    "message": "the schema cannot be used, so none applies: " + unusable})
    try:
        warnings = doc.lints()
    except vork_parser.ParseError as e:
        line, column = (e.lineno, e.colno) if e.lineno is not None else (1, 1)
        yield {"range": doc.range_at(line, column), "severity": ERROR,
               "source": "vork-check", "message": e.msg}
        return
    _, spans = doc.spans()
    for w, start, end in zip(warnings, spans.starts, spans.ends):
        if w.rule in rules:
            yield warning_diagnostic(doc, w, (start, end))


def diagnostics_message(uri, data, encoding, unencodable, rules, broken, version, schemas=None,
                        reply=None):
    """On a snapshot of a document's text: its warnings, their spans, the
    message that gives its diagnostics, encoded, and the schema it was
    linted with.  The message is the publishDiagnostics notification, or
    with reply = (id, result id) the answer to a pull of them.  Runs on
    the linting thread."""
    doc = Document.of_bytes(uri, data, encoding, unencodable)
    doc.schema, unusable = chosen_schema(doc.path, data, schemas)
    # Each diagnostic is written out as it is made, and the texts joined a
    # run at a time: only large pieces of text are held.
    parts, run = [], []
    for d in diagnose(doc, rules, broken, unusable):
        run.append(json_bytes(d))
        if len(run) == 512:
            parts.append(b",".join(run) + b",")
            run = []
            _worker.checkpoint()
    if run:
        parts.append(b",".join(run))
    elif parts:
        parts[-1] = parts[-1][:-1]
    if reply is None:
        params = {"uri": uri, "diagnostics": []}
        if isinstance(version, int):
            params["version"] = version
        message, key = {"method": "textDocument/publishDiagnostics", "params": params}, "diagnostics"
    else:
        message = {"id": reply[0], "result": {"kind": "full", "resultId": reply[1], "items": []}}
        key = "items"
    # A key's name in quotes is never inside a string, whose quotes are escaped.
    head, tail = json_bytes(dict(message, jsonrpc="2.0")).split(b'"%s": []' % key.encode())
    parts = [head + b'"%s": [' % key.encode()] + parts + [b"]" + tail]
    # The spans are kept for hover; the warnings, which code actions read
    # again from the text they are asked for, are not.
    kept = doc.linted[1] if isinstance(doc.linted[1], vork_parser.ParseError) else None
    return kept, doc.linted[2], _transport.frame(parts), doc.schema


def unless_unwanted(wanted, func, *args):
    """func(*args), unless wanted() says by then that nobody waits for it (None)."""
    return func(*args) if wanted() else None


def semantic_tokens_of(uri, data, encoding, unencodable, first, last):
    """A snapshot's semantic tokens, of the bytes [first, last) when
    given.  Runs on the linting thread."""
    return _semantic.tokens_of(Document.of_bytes(uri, data, encoding, unencodable), first, last)


def snapshot_actions(frozen, params, rules, resolvable):
    """(code actions, the snapshot) of a frozen document.  Runs on the
    linting thread."""
    snapshot = Document.thawed(frozen)
    return code_actions(snapshot, params, rules, resolvable), snapshot


def file_diagnostics(uri, data, found, schemas, encoding):
    """The diagnostics of a file that is not open, under its own settings
    and schema.  Runs on the linting thread."""
    doc = Document.of_bytes(uri, data, encoding)
    rules, broken = chosen_rules(doc, found)
    doc.schema, unusable = chosen_schema(doc.path, data, schemas)
    return list(diagnose(doc, rules, broken, unusable))


def json_bytes(value):
    """JSON of a value as UTF-8.  What cannot be written as UTF-8 (a lone
    surrogate, a byte that was not UTF-8) is written as JSON's escape of
    it."""
    return json.dumps(value, ensure_ascii=False).encode("utf-8", "backslashreplace")


class RawJSON(list):
    """A result already written as JSON, in pieces of UTF-8 bytes, put in
    its message as it is."""


def encode(message):
    """A message as its frame, in pieces."""
    message["jsonrpc"] = "2.0"
    result = message.get("result")
    if isinstance(result, RawJSON):
        rest = json_bytes({k: v for k, v in message.items() if k != "result"})
        body = [rest[:-1] + b', "result": '] + result + [b"}"]
    else:
        body = [json_bytes(message)]
    return _transport.frame(body)


# Rules whose warning stands at a definition that another one replaces.
REPLACED = {"exe-replaced", "volume-replaced", "header-name-replaced"}
UNNECESSARY = 1


def warning_diagnostic(doc, w, span=None):
    """A warning as a diagnostic: its exact range, the guide's section, and
    the definition it goes with, where it has one."""
    start, end = span or warning_span(doc, w)
    d = {"range": {"start": doc.position(start), "end": doc.position(end)}, "severity": WARNING,
         "code": w.rule, "source": "vork-check", "message": w.msg}
    guide = guide_uri()
    if guide is not None:
        d["codeDescription"] = {"href": guide + "#" + w.rule}
    if w.rule in REPLACED:
        d["tags"] = [UNNECESSARY]
    partner = partner_of(doc, w, start)
    if partner is not None:
        d["relatedInformation"] = [{
            "location": {"uri": doc.uri, "range": {"start": doc.position(partner[0]),
                                                   "end": doc.position(partner[1])}},
            "message": "the definition it goes with" if w.rule == "header-key-repeated"
            else "what replaces it"}]
    return d


# Rules whose span the place alone tells.
PLACE_SPANS = {"escape-not-translated", "bad-directive"}


def warning_span(doc, w):
    """The bytes a warning is about: from its place, the token it names; for
    an escape, the backslash and the character after it; for a directive,
    the rest of its comment's line."""
    start = doc.place_offset(w.lineno, w.colno)
    if w.rule in PLACE_SPANS:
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
    named = sorted({p for p, w in zip(starts, warnings) if w.rule not in PLACE_SPANS})
    found = dict(zip(named, _pieces.token_ends(doc.data, named)))
    size = len(doc.buffer)
    ends = array("q", bytes(8 * len(starts)))
    for i, (p, w) in enumerate(zip(starts, warnings)):
        if w.rule in PLACE_SPANS:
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


PARTNERED = REPLACED | {"header-key-repeated"}


def partner_of(doc, w, start):
    """The (start, end) of the definition that a warning goes with, or None."""
    if w.rule not in PARTNERED:
        return None
    structure = doc.structure()
    here = structure.statement_at(start)
    if here is None:
        return None
    if w.rule in ("exe-replaced", "volume-replaced"):
        last = structure.last_of_kind(here.kind)
        return last.word if last is not here else None  # the last one wins
    if w.rule == "header-name-replaced":
        game = structure.part("game")
        return game.value if game is not None else None
    earlier = structure.earlier_keys(here)
    return earlier[-1].word if earlier else None


def still_sound(doc, new_data, rule, line, column, whole_file):
    """The edit silences the warning and leaves the value as it was (but
    for the lines, which an added directive line moves).  A directive for
    the whole file is the same edit for every warning of its rule: it is
    checked once for the text."""
    if whole_file:
        known = doc.memo.setdefault("file directives", {})
        if (new_data, rule) not in known:
            known[(new_data, rule)] = fix_keeps_value(doc, new_data) and not any(
                w.rule == rule for w in vork_parser.lints(new_data, schema=doc.schema))
        return known[(new_data, rule)]
    if not fix_keeps_value(doc, new_data):
        return False
    warnings = vork_parser.lints(new_data, schema=doc.schema)
    # The warning kept its place unless a line was added above it.
    return not any(w.rule == rule and w.colno == column and w.lineno in (line, line + 1)
                   for w in warnings)


def edit_at(doc, offset, text):
    return {"range": {"start": doc.position(offset), "end": doc.position(offset)},
            "newText": text}


def line_fix_candidates(doc, rule, line):
    """(byte offset, text) edits that would silence rule on a line: extend
    a directive on it, add one at its end, or one on the line before."""
    start = doc.lang_starts[line - 1]
    end = doc.lang_starts[line] - 1 if line < len(doc.lang_starts) else len(doc.data)
    crlf = doc.data[end - 1:end] == b"\r"
    for t in doc.tokens():
        if t.kind == "comment" and start <= t.start < end:
            for at in rule_lists(doc.data[t.start:t.end], "disable"):
                yield t.start + at, "," + rule
    yield end - 1 if crlf else end, " # vork-check: disable=%s" % rule
    line_text = doc.data[start:end]
    indent = line_text[:len(line_text) - len(line_text.lstrip(b" \t"))].decode()
    yield start, "%s# vork-check: disable-next-line=%s%s" % (indent, rule,
                                                          "\r\n" if crlf else "\n")


def rule_lists(comment, form):
    """Where the rule list of each directive of that form in a comment
    ends, as offsets in the comment."""
    return [end for found, rules, end, _why in vork_parser._check_directives(comment)
            if found == form and rules]


def file_fix_candidates(doc, rule):
    for t in doc.tokens():
        if t.kind == "comment":
            for at in rule_lists(doc.data[t.start:t.end], "disable-file"):
                yield t.start + at, "," + rule
    newline = "\r\n" if b"\r\n" in doc.data else "\n"
    yield 0, "# vork-check: disable-file=%s%s" % (rule, newline)


FIX_ALL = "source.fixAll.vork"


def asked(kind, only):
    """Whether an action of kind is asked for by context.only (kinds name
    their parts: "source" asks for "source.fixAll.vork")."""
    return only is None or any(kind == k or kind.startswith(k + ".") for k in only)


def code_actions(doc, params, rules, resolvable):
    """The quick fixes for the warnings on the lines of the range, and "fix
    all": computed when context.only asks for it, else offered to be
    resolved later when the client can (it reloads the file once a fix)."""
    actions = []
    wanted = params["range"]
    first, last = wanted["start"]["line"], wanted["end"]["line"]
    only = (params.get("context") or {}).get("only")
    try:
        warnings = doc.lints()
    except vork_parser.ParseError as e:
        if first == 0 and doc.slice(0, 3) == BYTE_ORDER_MARK and asked("quickfix", only):
            diagnostic = {"range": doc.range_at(1, 1), "severity": ERROR,
                          "source": "vork-check", "message": e.msg}
            return [{"title": "Remove the byte order mark", "kind": "quickfix",
                     "isPreferred": True, "diagnostics": [diagnostic],
                     "edit": {"changes": {doc.uri: [replace(doc, 0, 3, b"")]}}}]
        return []
    if not asked("quickfix", only):
        warnings = []
    replacements = None  # of the warnings that a rename would mend
    # The language's lines that hold the range's, to pass over the other
    # warnings of a large file at once.
    lang_first = doc.lang_starts.line_of(doc.offset({"line": first, "character": 0})) + 1
    lang_last = doc.lang_starts.line_of(doc.line_end(last)) + 1
    for w in warnings:
        if w.rule not in rules or not lang_first <= w.lineno <= lang_last:
            continue
        _worker.checkpoint()  # a request the loop serves meanwhile goes first
        if not first <= doc.position(doc.place_offset(w.lineno, w.colno))["line"] <= last:
            continue
        diagnostic = warning_diagnostic(doc, w)
        # Inside a literal of several lines, the directive goes where the
        # literal starts.
        token = doc.token_at(doc.place_offset(w.lineno, w.colno))
        line = token.lineno if token is not None and token.lineno < w.lineno else w.lineno
        fix = fixes.edit_for(doc.data, doc.structure(), doc.tokens(), w, fix_index(doc)) \
            if w.rule in fixes.FIXABLE else None
        if fix is not None:
            start, end, replacement, what = fix
            new = doc.data[:start] + replacement + doc.data[end:]
            if fix_keeps_value(doc, new):
                actions.append({"title": "Fix: " + what, "kind": "quickfix",
                                "isPreferred": True, "diagnostics": [diagnostic],
                                "edit": {"changes": {doc.uri: [replace(doc, start, end,
                                                                       replacement)]}}})
        if w.rule == "escape-not-translated" and keeps_loading(doc, w):
            # What the writer most likely meant; it changes the value.
            at = doc.place_offset(w.lineno, w.colno)
            escaped = doc.data[at + 1:at + 2].decode("utf-8", "surrogateescape")
            actions.append({
                "title": "Change the value: keep the backslash (\\\\%s gives \\%s)"
                         % (escaped, escaped),
                "kind": "quickfix", "diagnostics": [diagnostic],
                "edit": {"changes": {doc.uri: [edit_at(doc, at, "\\")]}}})
        if w.rule in fixes.UNSAFE:
            if replacements is None:
                found = _structure.Structure(doc.data, schema=doc.schema)
                replacements = {(f.lineno, f.colno, f.rule): r
                                for f, r in zip(found.warnings or [], found.replacements or [])
                                if r}
            action = rename_action(doc, w, replacements.get((w.lineno, w.colno, w.rule)),
                                   diagnostic)
            if action is not None:
                actions.append(action)
        for title, candidates, whole in (
                ("Disable %s for this line" % w.rule, line_fix_candidates(doc, w.rule, line),
                 False),
                ("Disable %s for this file" % w.rule, file_fix_candidates(doc, w.rule), True)):
            for at, text in candidates:
                new = doc.data[:at] + text.encode("utf-8", "surrogateescape") + doc.data[at:]
                if still_sound(doc, new, w.rule, w.lineno, w.colno, whole):
                    actions.append({"title": title, "kind": "quickfix",
                                    "diagnostics": [diagnostic],
                                    "edit": {"changes": {doc.uri: [edit_at(doc, at, text)]}}})
                    break
    if only is not None and asked(FIX_ALL, only):
        action = fix_all_action(doc, rules)
        if action is not None:
            actions.append(action)
    elif only is None and resolvable and any(w.rule in fixes.FIXABLE and w.rule in rules
                                             for w in doc.lints()):
        actions.append({"title": FIX_ALL_TITLE, "kind": FIX_ALL, "data": {"uri": doc.uri}})
    return actions


def rename_action(doc, w, replacement, diagnostic):
    """The quick fix that writes the word a warning stands at as the one
    that mends it ("Rename to 'cache_kb'"), when it is sound; it changes
    the value, so it is never preferred nor part of "fix all"."""
    if replacement is None:
        return None
    rename = fixes.rename_for(doc.data, doc.tokens(), w, replacement, fix_index(doc))
    if rename is None:
        return None
    start, end, new, _what = rename
    if not fixes.renamed_soundly(doc.data[:start] + new + doc.data[end:], w, start, len(new),
                                 doc.schema):
        return None
    return {"title": fixes.rename_title(w.rule, replacement), "kind": "quickfix",
            "diagnostics": [diagnostic],
            "edit": {"changes": {doc.uri: [replace(doc, start, end, new)]}}}


FIX_ALL_TITLE = "Fix all the vork-check warnings that have a fix"


def fix_all_action(doc, rules):
    """The "fix all" action with its edits (only where text changes), or
    None when nothing has a fix."""
    fixed, done, _ = fixes.fix(doc.data, rules & fixes.FIXABLE)
    if not done:
        return None
    return {"title": FIX_ALL_TITLE, "kind": FIX_ALL,
            "edit": {"changes": {doc.uri: line_edits(doc, fixed)}}}


def keeps_loading(doc, w):
    """Whether doubling the backslash of an escape still loads (in a char
    literal it would make two characters)."""
    at = doc.place_offset(w.lineno, w.colno)
    try:
        vork_parser.loads(doc.data[:at] + b"\\" + doc.data[at:])
    except vork_parser.ParseError:
        return False
    return True


def fix_keeps_value(doc, new):
    """Whether new loads to the document's value (but for the lines); the
    document's own value is loaded once for its text."""
    try:
        if "value" not in doc.memo:
            doc.memo["value"] = fixes.canonical(vork_parser.loads(doc.data))
        return fixes.canonical(vork_parser.loads(new)) == doc.memo["value"]
    except vork_parser.ParseError:
        return False


def fix_index(doc):
    """The lookups of the document's fixes, made once for its text."""
    if "fix index" not in doc.memo:
        doc.memo["fix index"] = fixes.Index(doc.data, doc.tokens())
    return doc.memo["fix index"]


def replace(doc, start, end, data):
    return {"range": {"start": doc.position(start), "end": doc.position(end)},
            "newText": data.decode("utf-8", "surrogateescape")}


def symbols(doc):
    """The header and its keys, the game, its blocks and its if-blocks; of
    a document that does not parse, those read before the error: as JSON,
    which an outline of many keys is far quicker to write directly."""
    return RawJSON(_outline.document_symbols(doc))


def completion(doc, params):
    rules = dict(_rules.RULE_SUMMARIES, all="every rule")
    named = list(_rules.RULE_NAMES) + ["all"]
    return _completion.completions(doc, doc.offset(params["position"]),
                                   {r: rules.get(r, "") for r in named})


def formatting_edits(doc, first=None, last=None):
    """The edits that lay the document out as vork-fmt does; with a range of
    lines, only the changed runs of lines that touch it (whole statements,
    since statements stand on lines of their own)."""
    try:
        new = vork_parser.reformat(doc.data)
    except vork_parser.ParseError:
        return []
    return line_edits(doc, new, first, last)


def line_edits(doc, new, first=None, last=None):
    """The edits that turn the document into new, a run of changed lines
    each; with lines first to last, only the runs that touch them."""
    if new == doc.data:
        return []
    old_lines = doc.data.splitlines(True)
    new_lines = new.splitlines(True)
    edits = []
    matcher = difflib.SequenceMatcher(None, old_lines, new_lines, autojunk=False)
    starts = [0]
    for line in old_lines:
        starts.append(starts[-1] + len(line))
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        if first is not None:
            # bytes.splitlines() splits lines as the protocol counts them.
            touches = (first <= i1 <= last) if i1 == i2 else (i1 <= last and i2 > first)
            if not touches:
                continue
        edits.append({"range": {"start": doc.position(starts[i1]), "end": doc.position(starts[i2])},
                      "newText": b"".join(new_lines[j1:j2]).decode("utf-8", "surrogateescape")})
    return edits


GUIDE_SECTIONS: "dict[str, str]" = {}


def guide_uri():
    """The guide's file URI, looked for once."""
    if not GUIDE_URI:
        path = _rules.guide_path()
        GUIDE_URI.append(pathlib.Path(path).as_uri() if path else None)
    return GUIDE_URI[0]


GUIDE_URI: "list[str | None]" = []




def explanation(rule):
    """The guide's section on a rule, or its one line."""
    if not GUIDE_SECTIONS:
        GUIDE_SECTIONS.update(_rules.guide_sections(_rules.guide_text()))
    return GUIDE_SECTIONS.get(rule) or _rules.RULE_SUMMARIES.get(rule, "")


# The guide's section on each keyword and comparison, for hover.
WORD_SECTIONS = dict(
    [(w, "The shape of a file") for w in ("header", "game", "installer", "run", "gamenote")] +
    [(w, "Which line wins") for w in ("exe_name", "volumename")] +
    [(w, "Conditions") for w in ("if", "and", "or", "contains", "true", "false", "=", "!=",
                                 "<", ">", "<=", ">=", "=~")] +
    [("not", "`not` leaves no trace")])


def word_hover(doc, offset):
    """The guide on the keyword or comparison at offset, or on the rule a
    directive names there; None for any other place."""
    token = doc.token_at(offset)
    if token is None:
        return None
    text = doc.slice(token.start, token.end)
    start, end = token.start, token.end
    if token.kind in ("keyword", "operator"):
        word = text.decode("ascii", "replace").lower()
        title = WORD_SECTIONS.get(word)
        if title is None:
            return None
        body = "**%s**: %s\n\n%s" % (word, title, _rules.guide_section(_rules.guide_text(), title))
    elif token.kind == "comment" and vork_parser._check_directives(text):
        at = offset - token.start
        left = len(text[:at]) - len(text[:at].rstrip(b"abcdefghijklmnopqrstuvwxyz-"))
        right = len(text[at:]) - len(text[at:].lstrip(b"abcdefghijklmnopqrstuvwxyz-"))
        rule = text[at - left:at + right].decode("ascii")
        if rule not in _rules.RULE_NAMES:
            return None
        start, end = token.start + at - left, token.start + at + right
        body = "**%s** (vork-check)\n\n%s" % (rule, explanation(rule))
    else:
        return None
    return {"contents": {"kind": "markdown", "value": body},
            "range": {"start": doc.position(start), "end": doc.position(end)}}


def hover(doc, params, rules):
    offset = doc.offset(params["position"])
    try:
        generation, spans = doc.spans()
    except vork_parser.ParseError:
        return word_hover(doc, offset)
    # The warnings of the last linting, which may be of a text edited
    # since: the place is looked for in that text, where nothing changed.
    at = doc.map_back(offset, generation)
    if at is None:
        return None
    i = bisect_right(spans.starts, at)
    for start, end, rule in zip(*(x[max(0, i - 64):i] for x in (spans.starts, spans.ends,
                                                                 spans.rules))):
        if rule in rules and start <= at < end:
            start, end = doc.map_forward(start, generation), doc.map_forward(end - 1, generation)
            if start is None or end is None:
                return None
            text = "**%s** (vork-check)\n\n%s" % (rule, explanation(rule))
            entry = key_hover(doc, offset)  # and what the schema says of the word
            if entry is not None:
                text += "\n\n---\n\n" + entry["contents"]["value"]
            return {"contents": {"kind": "markdown", "value": text},
                    "range": {"start": doc.position(start), "end": doc.position(end + 1)}}
    return key_hover(doc, offset) or word_hover(doc, offset)


SCHEMA_SECTIONS = (("statements", "a statement key"), ("header", "a header key"),
                   ("conditions", "a condition name"))


def key_hover(doc, offset):
    """What the document's schema says of the word at offset: its doc,
    type, values, blocks and deprecation.  The word is found by lexing its
    line alone."""
    if doc.schema is None:
        return None
    start = doc.data.rfind(b"\n", 0, offset) + 1
    end = doc.data.find(b"\n", offset)
    line = doc.data[start:end if end >= 0 else len(doc.data)]
    try:
        tokens = vork_parser.tokens(line)
    except vork_parser.ParseError:
        return None
    word = next((t for t in tokens if t.start <= offset - start < t.end), None)
    if word is None or word.kind != "identifier":
        return None
    name = line[word.start:word.end].decode("utf-8", "surrogateescape")
    for section, what in SCHEMA_SECTIONS:
        entry = getattr(doc.schema, section).get(name)
        if entry is None:
            continue
        lines = ["**%s**: %s of the schema" % (name, what)]
        if entry.get("doc"):
            lines += ["", entry["doc"]]
        facts = [("type", entry.get("type")), ("one of", first_values(entry.get("enum", []))),
                 ("pattern", entry.get("pattern")),
                 ("from", entry.get("min")), ("up to", entry.get("max")),
                 ("in", " or ".join(entry.get("blocks", [])) or None),
                 ("deprecated", entry.get("deprecated")), ("use instead", entry.get("replaced_by"))]
        shown = ["- %s: %s" % (label, value) for label, value in facts if value is not None]
        if shown:
            lines += [""] + shown
        return {"contents": {"kind": "markdown", "value": "\n".join(lines)},
                "range": {"start": doc.position(start + word.start),
                          "end": doc.position(start + word.end)}}
    return None


def first_values(values, shown=10):
    """An enum's values for a hover: the first few of a long list."""
    if not values:
        return None
    text = ", ".join(str(v) for v in values[:shown])
    return text + (", ... (%d values)" % len(values) if len(values) > shown else "")


# ---------------------------------------------------------------------------
# The protocol

def reading_params(error):
    """Whether an error came from reading a request's parameters: raised in
    a handler itself, or in the look-up of its document, where a missing or
    mistyped field of the client's shows."""
    tb = error.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    name = tb.tb_frame.f_code.co_name
    return name.startswith("on_") or name in ("document", "handle")


class InvalidParams(Exception):
    """A request's parameters that cannot be served (-32602)."""


def describe(error):
    if isinstance(error, KeyError):
        return "missing %s" % error
    return str(error) or type(error).__name__

class Server:
    def __init__(self, reader, writer):
        self.transport = _transport.Transport(reader, writer, self.wait_for_input)
        self.documents = {}
        self.encoding = "utf-16"
        self.initialized = False
        self.shut_down = False
        self.dirty = set()
        self.settings: Dict[str, Any] = {}
        self.schemas = _settings.Schemas(self.settings)
        self.told = set()  # faults of settings files shown to the user
        self.capabilities = {}
        self.worker = None  # the linting thread, once a document is linted
        self.linting = {}  # uri: the generation its linting job has
        self.folders = []  # the workspace folders' paths
        self.pulled = False  # whether the client pulls diagnostics instead
        self.pending = {}  # id: a pull being answered on the linting thread
        self.epoch = 0  # counts the times the settings were read again
        self.opened = 0  # counts the documents opened
        self.answering = None  # the id of the request being handled
        self.semantic_sent = 0  # counts the semantic tokens sent, for their result ids

    def start_worker(self):
        if self.worker is None and self.transport.fd is not None:
            self.worker = _worker.Worker()
            # Requests get their turn quickly while the linting thread runs.
            sys.setswitchinterval(0.001)

    # Framing ---------------------------------------------------------------
    def wait_for_input(self, fd):
        """Until the input has bytes, takes what the linting thread finishes."""
        while self.worker is not None:
            ready, _, _ = select.select([fd, self.worker.wake], [], [])
            if self.worker.wake in ready:
                self.take_linted()
            if fd in ready:
                return

    def read_message(self):
        """The next message's body, or None at the end of the input; a frame
        whose length cannot be told is answered with one -32700."""
        return self.transport.read(lambda: self.respond(
            None, error=(PARSE_ERROR, "no usable Content-Length header")))

    def send(self, message):
        self.write(encode(message))

    def write(self, frame):
        """Writes a frame given in parts."""
        self.transport.write(frame)

    def respond(self, id, result=None, error=None):
        """Answers a request; error is (code, message) or (code, message, data)."""
        message = {"id": id}
        if error is not None:
            message["error"] = {"code": error[0], "message": error[1]}
            if len(error) > 2:
                message["error"]["data"] = error[2]
        else:
            message["result"] = result
        self.send(message)

    def more_waiting(self):
        """Whether another message has begun to come."""
        return self.transport.waiting()

    # The loop --------------------------------------------------------------
    def run(self):
        while True:
            body = self.read_message()
            if body is None:
                return 0 if self.shut_down else 1
            try:
                message = json.loads(body.decode("utf-8", "surrogateescape"))
            except ValueError:
                self.respond(None, error=(PARSE_ERROR, "not JSON"))
                continue
            if not isinstance(message, dict):
                self.respond(None, error=(INVALID_REQUEST, "not a request"))
                continue
            status = self.handle(message)
            if status is not None:
                return status
            if self.dirty and not self.more_waiting():
                self.publish()

    def publish(self):
        """Lints the documents changed since they were last published: on
        the linting thread, one job a document at a time (one changed
        while its job ran is linted again when the job is done), each
        published only while its text is still the document's."""
        self.start_worker()
        if self.pulled:
            self.dirty.clear()  # the client asks when it wants them
            return
        for uri in sorted(self.dirty):
            doc = self.documents.get(uri)
            if doc is None:
                self.dirty.discard(uri)
                continue
            if uri in self.linting:
                continue
            self.dirty.discard(uri)
            self.linting[uri] = doc.generation
            self.run_job(functools.partial(self.linted, uri, doc, doc.generation),
                         diagnostics_message, *self.lint_arguments(doc))

    def lint_arguments(self, doc):
        """What diagnostics_message needs of a document, its settings' fault
        shown to the user once."""
        rules, broken = chosen_rules(doc, self.settings)
        if broken is not None and broken not in self.told:
            self.told.add(broken)  # once for each fault of the settings
            self.send({"method": "window/showMessage",
                       "params": {"type": ERROR, "message": "vork-ls: " + broken}})
        return (doc.uri, doc.data, doc.encoding, doc.unencodable, rules, broken, doc.version,
                self.schemas)

    def run_job(self, then, func, *args):
        """func(*args) on the linting thread, then then(result, failure) in
        the loop (both at once when there is no such thread)."""
        if self.worker is None:
            outcome: Tuple[Any, Optional[Exception]]
            try:
                outcome = func(*args), None
            except Exception as e:
                outcome = None, e
            then(*outcome)
        else:
            self.worker.submit(then, func, *args)

    def take_linted(self):
        assert self.worker is not None  # it woke the loop
        for then, result, failure in self.worker.done():
            then(result, failure)
        if self.dirty and not self.more_waiting():
            self.publish()

    def linted(self, uri, doc, generation, result, failure):
        """A linting job's outcome: kept for the text it was of, published
        when that text is still the document's."""
        self.linting.pop(uri, None)
        if failure is not None:
            log("linting %s failed: %r" % (uri, failure))
            return
        if self.keep_linted(doc, generation, result):
            self.write(result[2])
        del result
        _worker.give_back_memory()

    def keep_linted(self, doc, generation, result):
        """Keeps a linting's warnings and spans for the text they are of;
        whether that text is still the document's.  A job is of one
        document: of a URI closed and opened again since, it is dropped."""
        if self.documents.get(doc.uri) is not doc or generation < doc.edits_from:
            return False  # closed, or replaced since
        warnings, spans, _, schema = result
        if doc.linted is None or doc.linted[0] <= generation:
            doc.set_linted(generation, warnings, spans)
            doc.schema = schema
        return generation == doc.generation

    def handle(self, message):
        method = message.get("method")
        id = message.get("id")
        is_request = "id" in message
        if method is None and is_request and ("result" in message or "error" in message):
            return None  # the client's answer to a request of ours
        params = message.get("params")
        if params is None:
            params = {}
        if method == "exit":
            return 0 if self.shut_down else 1
        refused = None
        if not isinstance(method, str):
            refused = (INVALID_REQUEST, "a request names its method as a string")
        elif self.shut_down:
            refused = (INVALID_REQUEST, "the server is shut down; only exit is served")
        elif not self.initialized and method != "initialize":
            refused = (SERVER_NOT_INITIALIZED, "initialize first")
        elif self.initialized and method == "initialize":
            refused = (INVALID_REQUEST, "initialize was sent already")
        if refused is None and is_request and self.cancelled(id):
            refused = (REQUEST_CANCELLED, "cancelled before it was started")
        if refused is not None:
            if is_request:
                self.respond(id, error=refused)
            return None
        try:
            handler = getattr(self, "on_" + method.replace("/", "_").replace("$", "_"), None)
            if handler is None:
                if is_request:
                    self.respond(id, error=(METHOD_NOT_FOUND, "no method %s" % method))
                return None
            if not isinstance(params, dict):
                raise InvalidParams("params must be an object")
            started = time.monotonic()
            self.answering = id  # which request a handler that answers later answers
            if is_request and self.worker is not None:
                with self.worker.paused():
                    result = handler(params)
            else:
                result = handler(params)
            large = time.monotonic() - started > 0.05
        except (InvalidParams, KeyError, TypeError, AttributeError, ValueError) as e:
            if not isinstance(e, InvalidParams) and not reading_params(e):
                # the server's own fault: said as one, with where it came from
                log("%s failed:\n%s" % (method, "".join(traceback.format_exception(
                    type(e), e, e.__traceback__)).rstrip()))
                if is_request:
                    self.respond(id, error=(INTERNAL_ERROR, "%s failed: %s" % (method, e)))
                return None
            log("%s: bad parameters: %r" % (method, e))
            if is_request:
                self.respond(id, error=(INVALID_PARAMS, "%s: %s" % (method, describe(e))))
            return None
        except Exception as e:  # a bad request fails alone; the server goes on
            log("%s failed: %r" % (method, e))
            if is_request:
                self.respond(id, error=(REQUEST_FAILED, "%s failed: %s" % (method, e)))
            return None
        if is_request and result is not DEFERRED:
            self.respond(id, result)
        if large:  # a request that took long held much memory
            del result
            _worker.give_back_memory()
        return None

    def cancelled(self, id):
        """Whether a $/cancelRequest for the request id has come (among the
        messages read, or waiting to be)."""
        if self.transport.ready():
            self.transport.fill()
        if b"$/cancelRequest" not in self.transport.buffer:
            return False
        for body in self.transport.buffered_bodies():
            if b"$/cancelRequest" not in body:
                continue
            try:
                message = json.loads(body.decode("utf-8", "surrogateescape"))
                if message["method"] == "$/cancelRequest" and message["params"]["id"] == id:
                    return True
            except (ValueError, KeyError, TypeError):
                continue
        return False

    # Lifecycle ---------------------------------------------------------------
    def on_initialize(self, params):
        self.capabilities = params.get("capabilities") or {}
        if not isinstance(self.capabilities, dict):
            raise InvalidParams("capabilities must be an object")
        offered = (self.capabilities.get("general", {}).get("positionEncodings") or [])
        self.encoding = "utf-8" if "utf-8" in offered else "utf-16"
        self.folders = _workspace.folders_of(params)
        # A client that says the workspace is not trusted (VS Code's
        # restricted mode) gets schemas named by directives from the
        # workspace folders only: a downloaded file may name any path.
        options = params.get("initializationOptions")
        if isinstance(options, dict) and options.get("trusted") is False:
            self.schemas.confined = self.folders
        # A client that pulls diagnostics gets them only so: pushed ones too
        # would be shown twice.
        self.pulled = isinstance(self.capabilities.get("textDocument", {}).get("diagnostic"), dict)
        self.initialized = True
        pulling = {"diagnosticProvider": {"identifier": "vork-check",
                                          "interFileDependencies": False,
                                          "workspaceDiagnostics": True}} if self.pulled else {}
        return {"capabilities": dict(pulling, **{
                    "positionEncoding": self.encoding,
                    "textDocumentSync": {"openClose": True, "change": 2, "save": True},
                    "codeActionProvider": {"codeActionKinds": ["quickfix", FIX_ALL],
                                           "resolveProvider": True},
                    "documentSymbolProvider": True,
                    "documentFormattingProvider": True,
                    "documentRangeFormattingProvider": True,
                    "completionProvider": {"triggerCharacters": ["=", ","]},
                    "hoverProvider": True,
                    "foldingRangeProvider": True,
                    "selectionRangeProvider": True,
                    "definitionProvider": True,
                    "referencesProvider": True,
                    "documentHighlightProvider": True,
                    "semanticTokensProvider": {"legend": _semantic.LEGEND, "range": True,
                                               "full": {"delta": True}},
                    "workspace": {"workspaceFolders": {"supported": True,
                                                       "changeNotifications": True}}}),
                "serverInfo": {"name": "vork-ls", "version": vork_parser.__version__}}

    def on_initialized(self, params):
        watching = (self.capabilities.get("workspace", {}).get("didChangeWatchedFiles", {})
                    .get("dynamicRegistration"))
        if watching:
            self.send({"id": "vork-ls-watch", "method": "client/registerCapability",
                       "params": {"registrations": [{
                           "id": "vork-ls-settings",
                           "method": "workspace/didChangeWatchedFiles",
                           # settings, and the schemas they or the documents name
                           "registerOptions": {"watchers": [{"globPattern": "**/*.toml"}]}}]}})
        return None

    def on_shutdown(self, params):
        self.shut_down = True
        return None

    # Documents ---------------------------------------------------------------
    def on_textDocument_didOpen(self, params):
        item = params["textDocument"]
        doc = self.documents[item["uri"]] = Document(item["uri"], item["text"], self.encoding,
                                                     item.get("version"))
        self.opened += 1
        doc.serial = self.opened
        self.dirty.add(item["uri"])

    def on_textDocument_didChange(self, params):
        doc = self.document(params)
        for change in params.get("contentChanges", []):
            doc.apply(change)
        doc.version = params["textDocument"].get("version")
        self.dirty.add(doc.uri)

    def on_textDocument_didSave(self, params):
        uri = params["textDocument"]["uri"]
        if "text" in params and uri in self.documents:
            self.documents[uri].set_text(params["text"])
        self.settings.clear()  # a pyproject.toml may have changed
        self.dirty.add(uri)

    def settings_changed(self):
        """Settings read again, and every open document published again (or
        the client that pulls asked to pull again)."""
        self.settings.clear()
        self.told.clear()
        self.epoch += 1
        self.dirty.update(self.documents)
        refresh = self.capabilities.get("workspace", {}).get("diagnostics", {}).get(
            "refreshSupport")
        if self.pulled and refresh:
            self.send({"id": "vork-ls-refresh-%d" % self.epoch,
                       "method": "workspace/diagnostic/refresh"})

    def on_workspace_didChangeWatchedFiles(self, params):
        self.settings_changed()

    def on_workspace_didChangeConfiguration(self, params):
        self.settings_changed()

    def on_workspace_didChangeWorkspaceFolders(self, params):
        event = params["event"]
        gone = {_workspace.path_of(f["uri"]) for f in event.get("removed", [])}
        gone.discard(None)
        for pull in self.pending.values():
            if isinstance(pull, _workspace.Pull):
                pull.leave(gone)
        self.folders = [f for f in self.folders if f not in gone] + [
            p for p in map(_workspace.path_of, (f["uri"] for f in event.get("added", []))) if p]
        if self.schemas.confined is not None:
            self.schemas.confined = self.folders
            self.settings_changed()

    def on_textDocument_didClose(self, params):
        uri = params["textDocument"]["uri"]
        self.documents.pop(uri, None)
        self.dirty.discard(uri)
        self.send({"method": "textDocument/publishDiagnostics",
                   "params": {"uri": uri, "diagnostics": []}})

    # Pulled diagnostics --------------------------------------------------------
    def on_textDocument_diagnostic(self, params):
        """A document's diagnostics, made on the linting thread; unchanged
        when the client has them already."""
        uri = params["textDocument"]["uri"]
        doc = self.documents.get(uri) if isinstance(uri, str) else None
        if doc is None:
            return {"kind": "full", "items": []}  # closed meanwhile
        result_id = "d%d.%d.%d.%s" % (doc.serial, doc.generation, self.epoch,
                                      self.schemas.stamp())
        if params.get("previousResultId") == result_id:
            return {"kind": "unchanged", "resultId": result_id}
        id, generation = self.answering, doc.generation
        self.pending[id] = uri
        pulled = doc

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and pulled.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.document_pulled, id, doc, generation),
                     unless_unwanted, wanted,
                     functools.partial(diagnostics_message, reply=(id, result_id)),
                     *self.lint_arguments(doc))
        return DEFERRED

    def document_pulled(self, id, doc, generation, result, failure):
        uri = doc.uri
        if self.pending.pop(id, None) is None:
            return  # cancelled, and answered so
        if failure is not None:
            log("linting %s failed: %r" % (uri, failure))
            self.respond(id, error=(REQUEST_FAILED, "linting failed: %s" % failure))
        elif result is not None and self.keep_linted(doc, generation, result):
            self.write(result[2])
        elif uri in self.documents:  # edited or opened again since: the client asks again
            self.respond(id, error=(SERVER_CANCELLED, "the document has changed",
                                    {"retriggerRequest": True}))
        else:
            self.respond(id, {"kind": "full", "items": []})
        del result
        _worker.give_back_memory()

    def on_workspace_diagnostic(self, params):
        """The diagnostics of the workspace's files that are not open, a run
        of files at a time on the linting thread, each run sent as a
        partial result when the client gives a token for them."""
        previous = {}
        for p in params.get("previousResultIds") or []:
            if isinstance(p, dict) and isinstance(p.get("uri"), str):
                previous[p["uri"]] = p.get("value")
        open_paths = {os.path.normpath(os.path.abspath(d.path))
                      for d in self.documents.values() if d.path}
        pull = _workspace.Pull(list(self.folders), open_paths, previous, self.epoch,
                               functools.partial(file_diagnostics, encoding=self.encoding),
                               self.schemas.confined)
        pull.token, pull.reports = params.get("partialResultToken"), []
        self.pending[self.answering] = pull
        self.start_worker()
        self.run_job(functools.partial(self.workspace_pulled, self.answering, pull), pull.step)
        return DEFERRED

    def workspace_pulled(self, id, pull, result, failure):
        if self.pending.get(id) is not pull:
            return  # cancelled, and answered so
        if failure is not None:
            del self.pending[id]
            log("workspace diagnostics failed: %r" % (failure,))
            self.respond(id, error=(REQUEST_FAILED, "workspace diagnostics failed: %s" % failure))
            return
        reports, done = result
        if pull.token is not None:
            if reports:
                self.send({"method": "$/progress",
                           "params": {"token": pull.token, "value": {"items": reports}}})
        else:
            pull.reports += reports
        if not done:
            self.run_job(functools.partial(self.workspace_pulled, id, pull), pull.step)
            return
        del self.pending[id]
        self.respond(id, {"items": pull.reports})

    # Structure -----------------------------------------------------------------
    def on_textDocument_foldingRange(self, params):
        return _navigation.folding_ranges(self.document(params))

    def on_textDocument_selectionRange(self, params):
        doc = self.document(params)
        return [_navigation.selection_range(doc, doc.offset(p)) for p in params["positions"]]

    def on_textDocument_definition(self, params):
        doc = self.document(params)
        return _navigation.definition(doc, doc.offset(params["position"]))

    def on_textDocument_references(self, params):
        doc = self.document(params)
        return _navigation.references(doc, doc.offset(params["position"]))

    def on_textDocument_documentHighlight(self, params):
        doc = self.document(params)
        return _navigation.highlights(doc, doc.offset(params["position"]))

    # Semantic tokens -----------------------------------------------------------
    def on_textDocument_semanticTokens_full(self, params):
        return self.semantic_tokens(params)

    def on_textDocument_semanticTokens_full_delta(self, params):
        return self.semantic_tokens(params, params.get("previousResultId"))

    def on_textDocument_semanticTokens_range(self, params):
        doc = self.document(params)
        r = params["range"]
        return self.semantic_tokens(params, span=(doc.offset(r["start"]), doc.offset(r["end"])))

    def semantic_tokens(self, params, previous=None, span=None):
        """A document's semantic tokens (of a span of it), made on the
        linting thread; as edits of the last ones sent when the client
        holds those."""
        doc = self.document(params)
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        first, last = span if span is not None else (None, None)
        self.start_worker()
        self.run_job(functools.partial(self.semantic_made, id, doc, generation, previous, span),
                     unless_unwanted, wanted, semantic_tokens_of, doc.uri, doc.data,
                     doc.encoding, doc.unencodable, first, last)
        return DEFERRED

    def made_for(self, id, doc, generation, result, failure, what):
        """Whether a job's result answers request id: not when the request
        was cancelled (answered so), the job failed, or the document changed
        meanwhile (both answered here)."""
        if self.pending.pop(id, None) is None:
            return False  # cancelled, and answered so
        if failure is not None:
            log("%s of %s failed: %r" % (what, doc.uri, failure))
            self.respond(id, error=(REQUEST_FAILED, "%s failed: %s" % (what, failure)))
            return False
        if result is None or self.documents.get(doc.uri) is not doc or \
                doc.generation != generation:
            self.respond(id, error=(CONTENT_MODIFIED, "the document has changed"))
            return False
        return True

    def semantic_made(self, id, doc, generation, previous, span, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "semantic tokens"):
            return
        if span is not None:
            self.respond(id, {"data": result})
            return
        self.semantic_sent += 1
        result_id = str(self.semantic_sent)
        kept = getattr(doc, "semantic", None)
        doc.semantic = result_id, result
        if previous is not None and kept is not None and kept[0] == previous:
            self.respond(id, {"resultId": result_id, "edits": _semantic.delta(kept[1], result)})
        else:
            self.respond(id, {"resultId": result_id, "data": result})

    def on___cancelRequest(self, params):
        """A pull being answered is answered as cancelled; other requests
        are answered before the next message is read."""
        id = params["id"]
        if isinstance(id, (int, str)) and self.pending.pop(id, None) is not None:
            self.respond(id, error=(REQUEST_CANCELLED, "cancelled"))

    def document(self, params):
        uri = params["textDocument"]["uri"]
        doc = self.documents.get(uri) if isinstance(uri, str) else None
        if doc is None:
            raise InvalidParams("no open document %r" % (uri,))
        return doc

    def rules(self, doc):
        return chosen_rules(doc, self.settings)[0]

    def on_textDocument_codeAction(self, params):
        doc = self.document(params)
        resolvable = "edit" in (self.capabilities.get("textDocument", {}).get("codeAction", {})
                                .get("resolveSupport", {}).get("properties", []))
        wanted_range = params["range"]
        doc.offset(wanted_range["start"]), doc.offset(wanted_range["end"])  # bad ones said now
        # Made on the linting thread, as checking that each candidate fix
        # keeps the value takes a while in a large file.
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.actions_made, id, doc, generation),
                     unless_unwanted, wanted, snapshot_actions, doc.frozen(), params,
                     self.rules(doc), resolvable)
        return DEFERRED

    def actions_made(self, id, doc, generation, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "code actions"):
            return
        actions, snapshot = result
        doc.adopt(snapshot)
        self.respond(id, actions)

    def on_codeAction_resolve(self, params):
        data = params.get("data") or {}
        if params.get("kind") != FIX_ALL or "uri" not in data:
            return params
        doc = self.document({"textDocument": {"uri": data["uri"]}})
        # Made on the linting thread, as a large file's fixes take a while.
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.all_fixed, id, doc, generation, params),
                     unless_unwanted, wanted, fixes.fix, doc.data, self.rules(doc) & fixes.FIXABLE)
        return DEFERRED

    def all_fixed(self, id, doc, generation, params, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "fixing"):
            return
        fixed, done, _ = result
        self.respond(id, dict(params, edit={"changes": {doc.uri: line_edits(doc, fixed)}}
                              if done else {"changes": {}}))

    def on_textDocument_documentSymbol(self, params):
        return symbols(self.document(params))

    def on_textDocument_completion(self, params):
        return completion(self.document(params), params)

    def on_textDocument_hover(self, params):
        doc = self.document(params)
        return hover(doc, params, self.rules(doc))

    def on_textDocument_formatting(self, params):
        return formatting_edits(self.document(params))

    def on_textDocument_rangeFormatting(self, params):
        r = params["range"]
        return formatting_edits(self.document(params), r["start"]["line"], r["end"]["line"])


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] in ("--version", "-V"):
        print("vork-ls %s" % vork_parser.__version__)
        return 0
    usage = "usage: vork-ls [--stdio]: a language server over standard input and output"
    if argv and argv[0] in ("--help", "-h"):
        print(usage + "\n\nAn editor starts it and speaks the Language Server Protocol to it; "
              "it reads the\nsettings (vork.toml, pyproject.toml) and schemas that vork-check "
              "reads.\n  --stdio      the protocol over standard input and output (the "
              "default)\n  --version    print the version and exit")
        return 0
    if argv and argv[0] not in ("--stdio",):
        print(usage, file=sys.stderr)
        return 2
    # Unbuffered: a read returns what has come, without waiting for more.
    reader, writer = getattr(sys.stdin.buffer, "raw", sys.stdin.buffer), sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing but the protocol reaches the real output
    try:
        return Server(reader, writer).run()
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        return 1


if __name__ == "__main__":
    sys.exit(main())
