"""A schema inferred from a catalogue: every header key, statement key and
condition name its files use, with what their values have in common, as
the TOML text of a schema that the same files all keep to."""
import json
import re

ENUM_MOST = 12   # values a key may have and still get an enum ...
ENUM_FILES = 20  # ... when it is seen in at least this many files
BARE_KEY = re.compile(r"[A-Za-z0-9_-]+\Z")
INTEGER = re.compile(r"-?[0-9]+\Z")
NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?\Z")
BLOCKS = ("general", "installer", "run")
UNCHECKED = ("=~", "contains")  # their right sides are not values of the name


class Seen:
    """What the files say of one key or name."""

    def __init__(self):
        self.files = 0
        self.last = -1  # the file it was last seen in
        self.values = set()
        self.blocks = set()

    def saw(self, file, value=None, block=None):
        if self.last != file:
            self.files, self.last = self.files + 1, file
        if value is not None:
            self.values.add(value)
        if block is not None:
            self.blocks.add(block)


class Catalogue:
    """What a catalogue's files use, gathered file by file from the module's
    vocabulary of each (_vocabulary_paths)."""

    def __init__(self):
        self.files = 0
        self.header, self.statements, self.conditions = {}, {}, {}

    def add(self, items):
        """One file's items: ("header", key, value), ("statement", key,
        block, value), ("condition", name, operator, value)."""
        file = self.files
        self.files += 1
        for item in items:
            if item[0] == "header":
                self.header.setdefault(item[1], Seen()).saw(file, item[2])
            elif item[0] == "statement":
                self.statements.setdefault(item[1], Seen()).saw(file, item[3], item[2])
            else:
                seen = self.conditions.setdefault(item[1], Seen())
                seen.saw(file, None if item[2] in UNCHECKED else item[3])

    def schema(self):
        """The schema's TOML text."""
        out = ["# Inferred by vork-check --infer-schema from %d files: every key and" % self.files,
               "# condition name they use; enum where a key has at most %d values over at"
               % ENUM_MOST, "# least %d files, type where every value fits one." % ENUM_FILES]
        for name, table, entries in (("header", self.header, "keys"),
                                     ("statements", self.statements, "keys"),
                                     ("conditions", self.conditions, "names")):
            out += ["", "[%s]" % name]
            if name != "conditions":
                required = sorted(k for k, s in table.items() if s.files == self.files)
                out.append("required = %s" % toml_list(required))
            out += ["additional = false", "", "[%s.%s]" % (name, entries)]
            for key in sorted(table):
                files = table[key].files
                out.append("%s = %s  # in %d file%s" % (toml_key(key), entry(table[key]), files,
                                                        "s" if files != 1 else ""))
        return "\n".join(out) + "\n"


def entry(seen):
    """An entry's inline table."""
    fields = []
    values = sorted(seen.values)
    writable = all(toml_string(v) is not None for v in values)
    kind = value_type(values)
    if kind != "text":
        fields.append('type = "%s"' % kind)
    if values and writable and len(values) <= ENUM_MOST and seen.files >= ENUM_FILES:
        fields.append("enum = %s" % toml_list(values))
    if seen.blocks and seen.blocks != set(BLOCKS):
        fields.append("blocks = %s" % toml_list([b for b in BLOCKS if b in seen.blocks]))
    return "{ %s }" % ", ".join(fields) if fields else "{ }"


def value_type(values):
    if not values:
        return "text"
    if all(INTEGER.match(v) for v in values):
        return "integer"
    if all(NUMBER.match(v) for v in values):
        return "number"
    if all(v in ("true", "false") for v in values):
        return "boolean"
    return "text"


def toml_string(text):
    """A TOML basic string of text, or None when TOML cannot hold it (bytes
    that were not UTF-8)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return None
    return json.dumps(text, ensure_ascii=False).replace("\x7f", "\\u007f")


def toml_key(key):
    return key if BARE_KEY.match(key) else toml_string(key) or json.dumps(key)


def toml_list(items):
    return "[%s]" % ", ".join(toml_string(i) for i in items)
