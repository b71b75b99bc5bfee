"""The [project] table of pyproject.toml.

tomllib reads it where the interpreter has it (3.11 and later), tomli where
it is installed; otherwise a reader of the small part of TOML that a
[project] table uses: tables, and keys whose values are strings, arrays of
strings and inline tables of strings.  The tests hold its reading to
tomllib's.
"""
import re

try:
    import tomllib as _toml
except ImportError:  # before 3.11
    try:
        import tomli as _toml
    except ImportError:
        _toml = None


class ProjectError(ValueError):
    pass


_KEY = r'(?:[A-Za-z0-9_-]+|"[^"\\]*")'
_STRING = r'"(?:[^"\\\n]|\\.)*"'
_ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}


def _string(token):
    body = token[1:-1]

    def escape(m):
        text = m.group(1)
        if text[0] in "uU":
            return chr(int(text[1:], 16))
        if text not in _ESCAPES:
            raise ProjectError("unsupported escape \\%s in pyproject.toml" % text)
        return _ESCAPES[text]
    return re.sub(r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)", escape, body)


def _key(token):
    return _string(token) if token.startswith('"') else token


class _Reader:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def skip(self, newlines=True):
        blank = r"(?:[ \t\r\n]|#[^\n]*)*" if newlines else r"(?:[ \t]|#[^\n]*)*"
        self.pos = re.compile(blank).match(self.text, self.pos).end()

    def take(self, pattern, what):
        m = re.compile(pattern).match(self.text, self.pos)
        if not m:
            line = self.text.count("\n", 0, self.pos) + 1
            raise ProjectError("pyproject.toml, line %d: expected %s" % (line, what))
        self.pos = m.end()
        return m.group(0)

    def pair(self, into):
        """Reads KEY = VALUE on one line into the dict."""
        key = _key(self.take(_KEY, "a key"))
        self.skip(False)
        self.take("=", "'='")
        self.skip(False)
        into[key] = self.value()

    def value(self):
        if self.text.startswith("[", self.pos):
            self.pos += 1
            items = []
            while True:
                self.skip()
                if self.text.startswith("]", self.pos):
                    self.pos += 1
                    return items
                items.append(self.value())
                self.skip()
                if self.take(r"[,\]]", "',' or ']'") == "]":
                    return items
        if self.text.startswith("{", self.pos):
            self.pos += 1
            table = {}
            self.skip(False)
            if self.text.startswith("}", self.pos):
                self.pos += 1
                return table
            while True:
                self.skip(False)
                self.pair(table)
                self.skip(False)
                if self.take(r"[,}]", "',' or '}'") == "}":
                    return table
        return _string(self.take(_STRING, "a string, an array or an inline table"))


def _parse_subset(text):
    document = {}
    table = document
    reader = _Reader(text)
    while True:
        reader.skip()
        if reader.pos >= len(text):
            return document
        if text.startswith("[", reader.pos):
            header = reader.take(r"\[[ \t]*%s(?:[ \t]*\.[ \t]*%s)*[ \t]*\]" % (_KEY, _KEY),
                                 "a table header")
            table = document
            for part in re.findall(_KEY, header[1:-1]):
                table = table.setdefault(_key(part), {})
            continue
        reader.pair(table)
        reader.skip(False)
        reader.take(r"(?:\n|$)", "the end of the line")


def parse(text):
    """The whole document, as dicts, lists and strings."""
    if _toml is not None:
        return _toml.loads(text)
    return _parse_subset(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read())
