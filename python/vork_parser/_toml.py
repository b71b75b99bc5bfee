"""A TOML reader for interpreters without tomllib (before 3.11) or tomli:
the whole of TOML 1.0 that pyproject.toml files use, giving what tomllib
gives.  A document it cannot read raises TOMLError naming the line.

Also read by the build backend, which runs before the package is installed;
it imports nothing from the package.
"""
import datetime
import re

__all__ = ["TOMLError", "loads", "read"]


class TOMLError(ValueError):
    pass


_BARE = re.compile(r"[A-Za-z0-9_-]+")
_BLANK = re.compile(r"[ \t]*")
_ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}
_NUMBER = re.compile(
    r"[+-]?(?:0x[0-9A-Fa-f](?:_?[0-9A-Fa-f])*|0o[0-7](?:_?[0-7])*|0b[01](?:_?[01])*"
    r"|(?:inf|nan)|(?:0|[1-9](?:_?[0-9])*)(?:\.[0-9](?:_?[0-9])*)?(?:[eE][+-]?[0-9](?:_?[0-9])*)?)"
    r"(?![A-Za-z0-9_.:-])")
_DATETIME = re.compile(
    r"(\d{4}-\d{2}-\d{2})(?:[Tt ](\d{2}:\d{2}:\d{2}(?:\.\d+)?)(Z|z|[+-]\d{2}:\d{2})?)?"
    r"|(\d{2}:\d{2}:\d{2}(?:\.\d+)?)")


class _Reader:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def fail(self, what):
        line = self.text.count("\n", 0, self.pos) + 1
        raise TOMLError("line %d: %s" % (line, what))

    def peek(self, s):
        return self.text.startswith(s, self.pos)

    def blank(self):
        self.pos = _BLANK.match(self.text, self.pos).end()

    def rest_of_line(self):
        """Blanks, a comment, then the line's end or the document's."""
        self.blank()
        if self.peek("#"):
            end = self.text.find("\n", self.pos)
            self.pos = len(self.text) if end < 0 else end
        if self.peek("\r\n"):
            self.pos += 2
        elif self.peek("\n"):
            self.pos += 1
        elif self.pos < len(self.text):
            self.fail("expected the end of the line")

    def blank_lines(self):
        """Blanks, comments and line ends, as inside an array."""
        while True:
            self.blank()
            if self.peek("#"):
                end = self.text.find("\n", self.pos)
                self.pos = len(self.text) if end < 0 else end
            elif self.peek("\n") or self.peek("\r\n"):
                self.pos += 1 if self.peek("\n") else 2
            else:
                return

    def key(self):
        """A dotted key, as a list of its parts."""
        parts = []
        while True:
            self.blank()
            if self.peek('"') or self.peek("'"):
                if self.peek('"""') or self.peek("'''"):
                    self.fail("a multi-line string cannot be a key")
                parts.append(self.string())
            else:
                m = _BARE.match(self.text, self.pos)
                if not m:
                    self.fail("expected a key")
                parts.append(m.group(0))
                self.pos = m.end()
            self.blank()
            if not self.peek("."):
                return parts
            self.pos += 1

    def string(self):
        text = self.text
        if self.peek('"""') or self.peek("'''"):
            quote = text[self.pos:self.pos + 3]
            self.pos += 3
            if self.peek("\r\n"):
                self.pos += 2
            elif self.peek("\n"):
                self.pos += 1
            end = text.find(quote, self.pos)
            if end < 0:
                self.fail("a string that never ends")
            run = len(text[end:end + 5]) - len(text[end:end + 5].lstrip(quote[0]))
            end += run - 3  # up to two quotes may end the body
            body = text[self.pos:end]
            self.pos = end + 3
            if quote == "'''":
                return body
            return self.unescape(re.sub(r"\\[ \t]*\r?\n[ \t\r\n]*", "", body))
        quote = text[self.pos]
        self.pos += 1
        if quote == "'":
            end = text.find("'", self.pos)
            if end < 0 or "\n" in text[self.pos:end]:
                self.fail("a string that never ends")
            body = text[self.pos:end]
            self.pos = end + 1
            return body
        m = re.compile(r'(?:[^"\\\n]|\\.)*"').match(text, self.pos)
        if not m:
            self.fail("a string that never ends")
        self.pos = m.end()
        return self.unescape(m.group(0)[:-1])

    def unescape(self, body):
        def escape(m):
            e = m.group(1)
            if e[0] in "uU":
                return chr(int(e[1:], 16))
            if e not in _ESCAPES:
                self.fail("the escape \\%s" % e)
            return _ESCAPES[e]
        return re.sub(r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)", escape, body, flags=re.S)

    def value(self):
        text = self.text
        if self.peek('"') or self.peek("'"):
            return self.string()
        if self.peek("["):
            self.pos += 1
            items = []
            while True:
                self.blank_lines()
                if self.peek("]"):
                    self.pos += 1
                    return items
                items.append(self.value())
                self.blank_lines()
                if self.peek(","):
                    self.pos += 1
                elif self.peek("]"):
                    self.pos += 1
                    return items
                else:
                    self.fail("expected ',' or ']'")
        if self.peek("{"):
            self.pos += 1
            table = {}
            self.blank()
            if self.peek("}"):
                self.pos += 1
                return table
            while True:
                self.pair(table, inline=True)
                self.blank()
                if self.peek(","):
                    self.pos += 1
                elif self.peek("}"):
                    self.pos += 1
                    return table
                else:
                    self.fail("expected ',' or '}'")
        for word, value in (("true", True), ("false", False)):
            if self.peek(word) and not re.match(r"[A-Za-z0-9_-]", text[self.pos + len(word):]
                                               [:1]):
                self.pos += len(word)
                return value
        m = _DATETIME.match(text, self.pos)
        if m:
            self.pos = m.end()
            return self.datetime(m)
        m = _NUMBER.match(text, self.pos)
        if m:
            self.pos = m.end()
            return self.number(m.group(0))
        self.fail("expected a value")

    @staticmethod
    def number(token):
        plain = token.replace("_", "")
        sign = -1 if plain.startswith("-") else 1
        digits = plain.lstrip("+-")
        for prefix, base in (("0x", 16), ("0o", 8), ("0b", 2)):
            if digits.startswith(prefix):
                return sign * int(digits[2:], base)
        if digits in ("inf", "nan") or any(c in digits for c in ".eE"):
            return float(plain)
        return int(plain)

    def datetime(self, m):
        date, time, offset, local_time = m.groups()
        try:
            if local_time:
                return datetime.time.fromisoformat(local_time[:15])
            day = datetime.date.fromisoformat(date)
            if not time:
                return day
            clock = datetime.time.fromisoformat(time[:15])
            zone = None
            if offset:
                if offset in "Zz":
                    zone = datetime.timezone.utc
                else:
                    minutes = int(offset[1:3]) * 60 + int(offset[4:6])
                    zone = datetime.timezone(datetime.timedelta(
                        minutes=minutes if offset[0] == "+" else -minutes))
            return datetime.datetime.combine(day, clock, zone)
        except ValueError:
            self.fail("not a date or time: %s" % m.group(0))

    def pair(self, table, inline=False):
        parts = self.key()
        if not self.peek("="):
            self.fail("expected '='")
        self.pos += 1
        self.blank()
        target = table
        for part in parts[:-1]:
            target = target.setdefault(part, {})
            if not isinstance(target, dict):
                self.fail("the key %s is not a table" % part)
        if parts[-1] in target:
            self.fail("the key %s is given twice" % ".".join(parts))
        target[parts[-1]] = self.value()


def loads(text):
    """The document, as tomllib reads it."""
    document = {}
    table = document
    reader = _Reader(text)
    while True:
        reader.blank_lines()
        if reader.pos >= len(text):
            return document
        if reader.peek("[["):
            reader.pos += 2
            parts = reader.key()
            if not reader.peek("]]"):
                reader.fail("expected ']]'")
            reader.pos += 2
            target = document
            for part in parts[:-1]:
                target = target.setdefault(part, {})
                if isinstance(target, list):
                    target = target[-1]
            array = target.setdefault(parts[-1], [])
            if not isinstance(array, list):
                reader.fail("%s is not an array of tables" % ".".join(parts))
            table = {}
            array.append(table)
        elif reader.peek("["):
            reader.pos += 1
            parts = reader.key()
            if not reader.peek("]"):
                reader.fail("expected ']'")
            reader.pos += 1
            table = document
            for part in parts:
                table = table.setdefault(part, {})
                if isinstance(table, list):
                    table = table[-1]
                if not isinstance(table, dict):
                    reader.fail("%s is not a table" % ".".join(parts))
        else:
            reader.pair(table)
        reader.rest_of_line()


def read(text):
    """The document, as tomllib reads it: by tomllib where the interpreter
    has it, tomli where it is installed, else by loads() here.  The one
    choice of reader for the tools and the build backend."""
    try:
        import tomllib as reader
    except ImportError:
        try:
            import tomli as reader
        except ImportError:
            return loads(text)
    return reader.loads(text)
