"""vork-ls: a language server for description files, over standard input and
output (the Language Server Protocol).

Diagnostics are the module's own: a ParseError as an error, each lint
warning as a warning (code: the rule, source: vork-check), with the
[tool.vork-check] settings of the document's nearest pyproject.toml.  Quick
fixes add a vork-check: directive, offered only where the edited text no
longer warns there and still loads to the same value.  Also: document
symbols, completion of rule names in directives and of statement keywords,
hover on a warning.  Only protocol messages go to standard output; the log
goes to standard error.
"""
import difflib
import json
import os
import re
import select
import sys
from bisect import bisect_right
from urllib.parse import unquote, urlparse

import vork_parser
from vork_parser import check, fixes
from vork_parser._places import offset_of

PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND = -32700, -32600, -32601
SERVER_NOT_INITIALIZED, REQUEST_FAILED = -32002, -32803
ERROR, WARNING = 1, 2
STATEMENT_KEYWORDS = ["if", "gamenote", "exe_name", "volumename", "installer", "run"]
DIRECTIVE_BEFORE = re.compile(
    r"vork-check\s*:\s*(disable|disable-next-line|disable-file)\s*=\s*(?:[\w-]+\s*,\s*)*[\w-]*$",
    re.I)
LINE_DIRECTIVE = re.compile(r"vork-check\s*:\s*disable\s*=\s*[\w-]+(?:\s*,\s*[\w-]+)*", re.I)
FILE_DIRECTIVE = re.compile(r"vork-check\s*:\s*disable-file\s*=\s*[\w-]+(?:\s*,\s*[\w-]+)*",
                            re.I)


def log(*parts):
    print("vork-ls:", *parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Documents and positions

class Document:
    """A document's text as bytes, with its lines and tokens, and the
    conversions between byte offsets and the client's positions."""

    def __init__(self, uri, text, encoding):
        self.uri = uri
        self.encoding = encoding
        self.set_text(text)

    def set_text(self, text):
        self.text = text
        self.data = text.encode("utf-8", "surrogateescape")
        self.line_starts = [0] + [m.end() for m in re.finditer(b"\n", self.data)]
        self._tokens = None

    @property
    def path(self):
        parsed = urlparse(self.uri)
        return unquote(parsed.path) if parsed.scheme == "file" else None

    def tokens(self):
        """The document's tokens, or None when the lexer fails."""
        if self._tokens is None:
            try:
                self._tokens = vork_parser.tokens(self.data)
            except vork_parser.ParseError:
                self._tokens = []
        return self._tokens

    def units(self, data):
        """The length of data in the client's code units."""
        if self.encoding == "utf-8":
            return len(data)
        text = data.decode("utf-8", "surrogateescape")
        if self.encoding == "utf-32":
            return len(text)
        return len(text.encode("utf-16-le", "surrogatepass")) // 2

    def position(self, offset):
        """A byte offset as the client's position."""
        offset = max(0, min(offset, len(self.data)))
        line = bisect_right(self.line_starts, offset) - 1
        start = self.line_starts[line]
        return {"line": line, "character": self.units(self.data[start:offset])}

    def offset(self, position):
        """The client's position as a byte offset."""
        line = position.get("line", 0)
        if line >= len(self.line_starts):
            return len(self.data)
        start = self.line_starts[max(0, line)]
        end = self.line_starts[line + 1] if line + 1 < len(self.line_starts) else len(self.data)
        want, units = position.get("character", 0), 0
        text = self.data[start:end].decode("utf-8", "surrogateescape")
        at = start
        for ch in text:
            if units >= want or ch == "\n":
                break
            size = len(ch.encode("utf-8", "surrogateescape"))
            units += size if self.encoding == "utf-8" else (
                1 if self.encoding == "utf-32" else (2 if ord(ch) > 0xFFFF else 1))
            at += size
        return at

    def place_offset(self, line, column):
        """The byte offset of a place as messages give it."""
        if line - 1 >= len(self.line_starts):
            return len(self.data)
        return offset_of(self.data, line, column, self.line_starts[line - 1])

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
        offset = self.place_offset(line, column)
        token = self.token_at(offset)
        start, end = (token.start, token.end) if token and token.kind != "whitespace" else (
            offset, min(offset + 1, len(self.data)))
        return {"start": self.position(start), "end": self.position(end)}

    def apply(self, change):
        if "range" not in change:
            self.set_text(change["text"])
            return
        start = self.offset(change["range"]["start"])
        end = self.offset(change["range"]["end"])
        new = change["text"].encode("utf-8", "surrogateescape")
        self.set_text((self.data[:start] + new + self.data[end:]).decode("utf-8",
                                                                          "surrogateescape"))


# ---------------------------------------------------------------------------
# What the server says of a document

def chosen_rules(doc, found):
    """The rules of the document's nearest [tool.vork-check]; every rule
    for a document with no path, or when the settings cannot be read."""
    if not doc.path:
        return set(check.RULES)
    try:
        return check.folder_rules(os.path.dirname(os.path.abspath(doc.path)), found)
    except check.UsageError as e:
        log("settings:", e)
        return set(check.RULES)


def diagnose(doc, found):
    try:
        warnings = vork_parser.lints(doc.data)
    except vork_parser.ParseError as e:
        line, column = (e.lineno, e.colno) if e.lineno is not None else (1, 1)
        return [{"range": doc.range_at(line, column), "severity": ERROR, "source": "vork-check",
                 "message": e.msg}]
    rules = chosen_rules(doc, found)
    return [{"range": doc.range_at(w.lineno, w.colno), "severity": WARNING, "code": w.rule,
             "source": "vork-check", "message": w.msg}
            for w in warnings if w.rule in rules]


def still_sound(doc, new_data, rule, line, column, whole_file):
    """The edit silences the warning and leaves the value as it was (but
    for the lines, which an added directive line moves)."""
    if not fix_keeps_value(doc.data, new_data):
        return False
    warnings = vork_parser.lints(new_data)
    if whole_file:
        return not any(w.rule == rule for w in warnings)
    # The warning kept its place unless a line was added above it.
    return not any(w.rule == rule and w.colno == column and w.lineno in (line, line + 1)
                   for w in warnings)


def edit_at(doc, offset, text):
    return {"range": {"start": doc.position(offset), "end": doc.position(offset)},
            "newText": text}


def line_fix_candidates(doc, rule, line):
    """(byte offset, text) edits that would silence rule on a line: extend
    a directive on it, add one at its end, or one on the line before."""
    start = doc.line_starts[line - 1]
    end = doc.line_starts[line] - 1 if line < len(doc.line_starts) else len(doc.data)
    crlf = doc.data[end - 1:end] == b"\r"
    for t in doc.tokens():
        if t.kind == "comment" and start <= t.start < end:
            text = doc.data[t.start:t.end].decode("utf-8", "surrogateescape")
            m = LINE_DIRECTIVE.search(text)
            if m:
                yield t.start + len(text[:m.end()].encode("utf-8", "surrogateescape")), "," + rule
    yield end - 1 if crlf else end, " # vork-check: disable=%s" % rule
    indent = re.match(rb"[ \t]*", doc.data[start:end]).group(0).decode()
    yield start, "%s# vork-check: disable-next-line=%s%s" % (indent, rule,
                                                          "\r\n" if crlf else "\n")


def file_fix_candidates(doc, rule):
    for t in doc.tokens():
        if t.kind == "comment":
            text = doc.data[t.start:t.end].decode("utf-8", "surrogateescape")
            m = FILE_DIRECTIVE.search(text)
            if m:
                yield t.start + len(text[:m.end()].encode("utf-8", "surrogateescape")), "," + rule
    newline = "\r\n" if b"\r\n" in doc.data else "\n"
    yield 0, "# vork-check: disable-file=%s%s" % (rule, newline)


def code_actions(doc, params):
    actions = []
    wanted = params.get("range", {})
    first = wanted.get("start", {}).get("line", 0)
    last = wanted.get("end", {}).get("line", first)
    try:
        warnings = vork_parser.lints(doc.data)
    except vork_parser.ParseError:
        return []
    for w in warnings:
        if not first <= w.lineno - 1 <= last:
            continue
        diagnostic = {"range": doc.range_at(w.lineno, w.colno), "severity": WARNING,
                      "code": w.rule, "source": "vork-check", "message": w.msg}
        # Inside a literal of several lines, the directive goes where the
        # literal starts.
        token = doc.token_at(doc.place_offset(w.lineno, w.colno))
        line = token.lineno if token is not None and token.lineno < w.lineno else w.lineno
        fix = fixes.edit_for(doc.data, doc.tokens(), w) if w.rule in fixes.FIXABLE else None
        if fix is not None:
            start, end, replacement, what = fix
            new = doc.data[:start] + replacement + doc.data[end:]
            if fix_keeps_value(doc.data, new):
                actions.append({"title": "Fix: " + what, "kind": "quickfix",
                                "diagnostics": [diagnostic],
                                "edit": {"changes": {doc.uri: [replace(doc, start, end,
                                                                       replacement)]}}})
        if w.rule == "escape-not-translated":
            # What the writer most likely meant; it changes the value.
            at = doc.place_offset(w.lineno, w.colno)
            escaped = doc.data[at + 1:at + 2].decode("utf-8", "surrogateescape")
            actions.append({
                "title": "Change the value: keep the backslash (\\\\%s gives \\%s)"
                         % (escaped, escaped),
                "kind": "quickfix", "diagnostics": [diagnostic],
                "edit": {"changes": {doc.uri: [edit_at(doc, at, "\\")]}}})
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
    fixed, done, _ = fixes.fix(doc.data)
    if done:
        actions.append({"title": "Fix all the vork-check warnings that have a fix",
                        "kind": "source.fixAll.vork",
                        "edit": {"changes": {doc.uri: [replace(doc, 0, len(doc.data), fixed)]}}})
    return actions


def fix_keeps_value(old, new):
    try:
        return fixes.without_lines(vork_parser.loads(new)) == fixes.without_lines(
            vork_parser.loads(old))
    except vork_parser.ParseError:
        return False


def replace(doc, start, end, data):
    return {"range": {"start": doc.position(start), "end": doc.position(end)},
            "newText": data.decode("utf-8", "surrogateescape")}


def symbols(doc):
    """The header and its keys, the game, its blocks and its if-blocks."""
    tokens = [t for t in doc.tokens() if t.kind not in ("whitespace", "comment")]
    text = lambda t: doc.data[t.start:t.end].decode("utf-8", "surrogateescape")
    rng = lambda a, b: {"start": doc.position(a), "end": doc.position(b)}
    closing = {}
    stack = []
    for i, t in enumerate(tokens):
        if text(t) == "{":
            stack.append(i)
        elif text(t) == "}" and stack:
            closing[stack.pop()] = i

    def symbol(name, kind, first, last, select_token, children=()):
        return {"name": name, "kind": kind, "range": rng(tokens[first].start, tokens[last].end),
                "selectionRange": rng(select_token.start, select_token.end),
                "children": list(children)}

    def block(open_at):
        """The symbols inside the braces opened at open_at."""
        out = []
        i, end = open_at + 1, closing.get(open_at, len(tokens))
        while i < end:
            t = tokens[i]
            word = text(t).lower()
            if t.kind == "keyword" and word == "if":
                j = i + 1
                while j < end and text(tokens[j]) != "{":
                    j += 1
                if j < end:
                    condition = doc.data[tokens[i + 1].start:tokens[j - 1].end].decode(
                        "utf-8", "surrogateescape") if j > i + 1 else ""
                    close = closing.get(j, end)
                    out.append(symbol("if " + " ".join(condition.split()), 3, i, close, t,
                                      block(j)))
                    i = close + 1
                    continue
            if t.kind == "keyword" and word in ("installer", "run") and i + 1 < end and \
                    text(tokens[i + 1]) == "{":
                close = closing.get(i + 1, end)
                out.append(symbol(word, 2, i, close, t, block(i + 1)))
                i = close + 1
                continue
            i += 1
        return out

    result = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        word = text(t).lower()
        if t.kind == "keyword" and word == "header" and i + 1 < len(tokens):
            close = closing.get(i + 1, len(tokens) - 1)
            keys = [symbol(text(k), 7, j, min(j + 1, close - 1) if j + 1 < close else j, k)
                    for j, k in ((j, tokens[j]) for j in range(i + 2, close, 2))]
            result.append(symbol("header", 19, i, close, t, keys))
            i = close + 1
            continue
        if t.kind == "keyword" and word == "game" and i + 2 < len(tokens):
            close = closing.get(i + 2, len(tokens) - 1)
            name = unquoted(text(tokens[i + 1]))
            result.append(symbol("game " + name, 2, i, close, t, block(i + 2)))
            i = close + 1
            continue
        i += 1
    return result


def unquoted(literal):
    return literal[1:-1] if len(literal) >= 2 and literal[0] == '"' else literal


def completion(doc, params):
    offset = doc.offset(params["position"])
    start = doc.line_starts[bisect_right(doc.line_starts, offset) - 1]
    before = doc.data[start:offset].decode("utf-8", "surrogateescape")
    token = doc.token_at(max(offset - 1, 0))
    if token is not None and token.kind == "comment" and DIRECTIVE_BEFORE.search(before):
        return [{"label": r, "kind": 12, "detail": check.RULE_SUMMARIES.get(r, "every rule")}
                for r in list(check.RULES) + ["all"]]
    if token is not None and token.kind in ("comment", "string", "char", "expansion") and \
            token.end > offset:
        return []
    return [{"label": k, "kind": 14} for k in STATEMENT_KEYWORDS]


def formatting_edits(doc, first=None, last=None):
    """The edits that lay the document out as vork-fmt does; with a range of
    lines, only the changed runs of lines that touch it (whole statements,
    since statements stand on lines of their own)."""
    try:
        new = vork_parser.reformat(doc.data)
    except vork_parser.ParseError:
        return []
    if new == doc.data:
        return []
    old_lines = doc.data.splitlines(True)
    new_lines = new.splitlines(True)
    edits = []
    matcher = difflib.SequenceMatcher(None, old_lines, new_lines, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        if first is not None and (i2 < first or i1 > last):
            continue
        start = sum(len(x) for x in old_lines[:i1])
        end = start + sum(len(x) for x in old_lines[i1:i2])
        edits.append({"range": {"start": doc.position(start), "end": doc.position(end)},
                      "newText": b"".join(new_lines[j1:j2]).decode("utf-8", "surrogateescape")})
    return edits


GUIDE_SECTIONS: "dict[str, str]" = {}


def explanation(rule):
    """The guide's section on a rule, or its one line."""
    if not GUIDE_SECTIONS:
        here = os.path.dirname(os.path.abspath(__file__))
        for path in (os.path.join(here, "language.md"),
                     os.path.join(here, "..", "..", "docs", "language.md")):
            try:
                with open(path, encoding="utf-8") as f:
                    guide = f.read()
            except OSError:
                continue
            for m in re.finditer(r"^### `([\w-]+)`\n(.*?)(?=^##)", guide, re.S | re.M):
                GUIDE_SECTIONS[m.group(1)] = m.group(2).strip()
            break
    return GUIDE_SECTIONS.get(rule) or check.RULE_SUMMARIES.get(rule, "")


def hover(doc, params):
    offset = doc.offset(params["position"])
    try:
        warnings = vork_parser.lints(doc.data)
    except vork_parser.ParseError:
        return None
    for w in warnings:
        start = doc.place_offset(w.lineno, w.colno)
        token = doc.token_at(start)
        end = token.end if token is not None else start + 1
        if start <= offset < end:
            return {"contents": {"kind": "markdown",
                                 "value": "**%s** (vork-check)\n\n%s" % (w.rule,
                                                                         explanation(w.rule))},
                    "range": {"start": doc.position(start), "end": doc.position(end)}}
    return None


# ---------------------------------------------------------------------------
# The protocol

class Server:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.documents = {}
        self.encoding = "utf-16"
        self.initialized = False
        self.shut_down = False
        self.dirty = set()
        self.settings = {}
        self.buffer = bytearray()

    # Framing ---------------------------------------------------------------
    def fill(self):
        """Reads what the input has (blocking until some comes); False at
        its end."""
        chunk = self.reader.read(65536)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def read_message(self):
        """The next message's body, or None at the end of the input.  The
        headers end at a blank line; only Content-Length counts."""
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                headers = bytes(self.buffer[:end])
                del self.buffer[:end + 4]
                length = None
                for line in headers.split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        try:
                            length = int(value.strip())
                        except ValueError:
                            pass
                if length is None or length < 0:
                    self.respond(None, error=(PARSE_ERROR, "no Content-Length header"))
                    continue
                while len(self.buffer) < length:
                    if not self.fill():
                        return None
                body = bytes(self.buffer[:length])
                del self.buffer[:length]
                return body
            if not self.fill():
                return None

    def send(self, message):
        message["jsonrpc"] = "2.0"
        body = json.dumps(message, ensure_ascii=False).encode("utf-8", "surrogateescape")
        self.writer.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.writer.flush()

    def respond(self, id, result=None, error=None):
        message = {"id": id}
        if error is not None:
            message["error"] = {"code": error[0], "message": error[1]}
        else:
            message["result"] = result
        self.send(message)

    def more_waiting(self):
        """Whether another message has begun to come."""
        if self.buffer:
            return True
        try:
            ready, _, _ = select.select([self.reader], [], [], 0)
            return bool(ready)
        except (OSError, ValueError, TypeError):
            return False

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
        for uri in sorted(self.dirty):
            doc = self.documents.get(uri)
            if doc is not None:
                self.send({"method": "textDocument/publishDiagnostics",
                           "params": {"uri": uri, "diagnostics": diagnose(doc, self.settings)}})
        self.dirty.clear()

    def handle(self, message):
        method = message.get("method")
        id = message.get("id")
        is_request = "id" in message
        params = message.get("params") or {}
        if method == "exit":
            return 0 if self.shut_down else 1
        if not self.initialized and method != "initialize":
            if is_request:
                self.respond(id, error=(SERVER_NOT_INITIALIZED, "initialize first"))
            return None
        try:
            handler = getattr(self, "on_" + (method or "").replace("/", "_").replace("$", "_"),
                              None)
            if handler is None:
                if is_request:
                    self.respond(id, error=(METHOD_NOT_FOUND, "no method %s" % method))
                return None
            result = handler(params)
        except Exception as e:  # a bad request fails alone; the server goes on
            log("%s failed: %r" % (method, e))
            if is_request:
                self.respond(id, error=(REQUEST_FAILED, "%s failed: %s" % (method, e)))
            return None
        if is_request:
            self.respond(id, result)
        return None

    # Lifecycle ---------------------------------------------------------------
    def on_initialize(self, params):
        offered = (params.get("capabilities", {}).get("general", {})
                   .get("positionEncodings") or [])
        self.encoding = "utf-8" if "utf-8" in offered else "utf-16"
        self.initialized = True
        return {"capabilities": {
                    "positionEncoding": self.encoding,
                    "textDocumentSync": {"openClose": True, "change": 2, "save": True},
                    "codeActionProvider": {"codeActionKinds": ["quickfix",
                                                               "source.fixAll.vork"]},
                    "documentSymbolProvider": True,
                    "documentFormattingProvider": True,
                    "documentRangeFormattingProvider": True,
                    "completionProvider": {"triggerCharacters": ["=", ","]},
                    "hoverProvider": True},
                "serverInfo": {"name": "vork-ls", "version": vork_parser.__version__}}

    def on_initialized(self, params):
        return None

    def on_shutdown(self, params):
        self.shut_down = True
        return None

    # Documents ---------------------------------------------------------------
    def on_textDocument_didOpen(self, params):
        item = params["textDocument"]
        self.documents[item["uri"]] = Document(item["uri"], item["text"], self.encoding)
        self.dirty.add(item["uri"])

    def on_textDocument_didChange(self, params):
        doc = self.documents[params["textDocument"]["uri"]]
        for change in params.get("contentChanges", []):
            doc.apply(change)
        self.dirty.add(doc.uri)

    def on_textDocument_didSave(self, params):
        uri = params["textDocument"]["uri"]
        if "text" in params and uri in self.documents:
            self.documents[uri].set_text(params["text"])
        self.settings.clear()  # a pyproject.toml may have changed
        self.dirty.add(uri)

    def on_textDocument_didClose(self, params):
        uri = params["textDocument"]["uri"]
        self.documents.pop(uri, None)
        self.dirty.discard(uri)
        self.send({"method": "textDocument/publishDiagnostics",
                   "params": {"uri": uri, "diagnostics": []}})

    def document(self, params):
        return self.documents[params["textDocument"]["uri"]]

    def on_textDocument_codeAction(self, params):
        return code_actions(self.document(params), params)

    def on_textDocument_documentSymbol(self, params):
        return symbols(self.document(params))

    def on_textDocument_completion(self, params):
        return completion(self.document(params), params)

    def on_textDocument_hover(self, params):
        return hover(self.document(params), params)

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
    if argv and argv[0] not in ("--stdio",):
        print("usage: vork-ls [--stdio]: a language server over standard input and output",
              file=sys.stderr)
        return 2
    reader, writer = sys.stdin.buffer.raw, sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing but the protocol reaches the real output
    try:
        return Server(reader, writer).run()
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        return 1


if __name__ == "__main__":
    sys.exit(main())
