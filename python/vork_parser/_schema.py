from typing import Any, Dict, List
"""Schemas: a catalogue's vocabulary (the header keys, statement keys and
condition names its files may use, and their values) in a TOML file, read
by the tools' one TOML reader, checked whole, and compiled into the
module's linter."""
from vork_parser import _compile_schema, _files, _pattern_error

# The TOML reader is imported when a schema is first read: not by every
# program that imports the package.  Patterns are RE2's, compiled by the
# module.

TYPES = ("text", "integer", "number", "identifier", "boolean")
BLOCKS = {"general": 1, "installer": 2, "run": 4}
SECTIONS = {"header": "keys", "statements": "keys", "conditions": "names"}
KEY_FIELDS = {"type", "enum", "pattern", "min", "max", "blocks", "doc", "deprecated",
              "replaced_by"}


class SchemaError(ValueError):
    """A schema that cannot be used: filename and lineno (None when
    unknown) say where, msg what is wrong."""
    __module__ = "vork_parser"

    def __init__(self, msg, filename="<string>", lineno=None):
        self.msg, self.filename, self.lineno = msg, filename, lineno
        where = filename if lineno is None else "%s:%d" % (filename, lineno)
        super().__init__("%s: %s" % (where, msg))


class Schema:
    """A vocabulary that lint() and lints() check against (schema=).
    header, statements and conditions map each name the schema lists to
    its entry, as the file gives it (type, enum, doc, ...)."""
    __module__ = "vork_parser"

    def __init__(self, document, text, filename):
        self.filename = filename
        plan: Dict[str, Any] = {}
        patterns: List[str] = []
        self.header, self.statements, self.conditions = {}, {}, {}
        if not isinstance(document, dict):
            raise SchemaError("a schema is a table", filename)
        for name, value in document.items():
            if name not in SECTIONS:
                raise SchemaError("unknown table [%s] (tables: header, statements, conditions)"
                                  % name, filename, line_of(text, [name]))
            plan[name] = section(name, value, text, filename, patterns)
            getattr(self, name).update(value.get(SECTIONS[name], {}))
        plan["patterns"] = patterns
        self._compiled = _compile_schema(plan)

    def __repr__(self):
        return "<vork_parser.Schema from %s>" % self.filename


def loads_schema(text, filename="<string>"):
    """The Schema a TOML text (str, or bytes of UTF-8) gives; SchemaError
    when it is not one."""
    if isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            raise SchemaError("not UTF-8 text (%s)" % e.reason, filename,
                              data.count(b"\n", 0, e.start) + 1)
    elif not isinstance(text, str):
        raise TypeError("loads_schema() takes the schema's text, a str or bytes, not %s"
                        % type(text).__name__)
    from vork_parser import _toml
    try:
        document = _toml.read(text)
    except _toml.TOMLError as e:  # no library to read it with
        raise SchemaError(str(e), filename)
    except ValueError as e:
        raise SchemaError("not TOML: %s" % e, filename, _toml.error_line(e, text))
    except RecursionError:
        raise SchemaError("nested too deeply to be read", filename)
    return Schema(document, text, filename)


def load_schema(path):
    """The Schema of a TOML file; SchemaError when it is not one, OSError
    when it cannot be read."""
    return loads_schema(_files.read_regular(path, _files.SCHEMA_LIMIT, "schema"), str(path))


def section(name, table, text, filename, patterns):
    """The module's plan of one table of the schema."""
    def fail(message, *path):
        raise SchemaError(message, filename, line_of(text, [name, *path]))
    if not isinstance(table, dict):
        fail("[%s] is not a table" % name)
    entries_name = SECTIONS[name]
    allowed = {"additional", entries_name} | ({"required"} if name != "conditions" else set())
    for field in table:
        if field not in allowed:
            fail("[%s] has no field '%s' (fields: %s)" % (name, field, ", ".join(sorted(allowed))),
                 field)
    required = table.get("required", [])
    if not isinstance(required, list) or not all(isinstance(k, str) for k in required):
        fail("required is a list of names", "required")
    additional = table.get("additional", True)
    if not isinstance(additional, bool):
        fail("additional is true or false", "additional")
    entries = table.get(entries_name, {})
    if not isinstance(entries, dict):
        fail("%s is a table of entries" % entries_name, entries_name)
    keys = {}
    for key, entry in entries.items():
        keys[key] = key_spec(name, key, entry, patterns,
                             lambda message, *path: fail(message, entries_name, key, *path))
    if not additional:
        for key in required:
            if key not in keys:
                fail("'%s' is required, but %s does not list it and additional = false "
                     "refuses every key it does not list" % (key, entries_name), "required")
    for key, plan in keys.items():
        if plan["replaced_by"] is not None and plan["replaced_by"] not in keys:
            fail("'%s' is replaced by '%s', which the schema does not list: list it"
                 % (key, plan["replaced_by"]), entries_name, key, "replaced_by")
        target = keys.get(plan["replaced_by"])
        if target is not None and target["deprecated"] is not None:
            fail("'%s' is replaced by '%s', which is deprecated itself: name the key to use"
                 % (key, plan["replaced_by"]), entries_name, key, "replaced_by")
    return {"required": list(required), "additional": additional, "keys": keys}


def key_spec(section_name, key, entry, patterns, fail):
    """The module's plan of one entry; fail(message, field) raises."""
    if not isinstance(entry, dict):
        fail("the entry of '%s' is a table ({ type = ..., ... })" % key)
    for field in entry:
        if field not in KEY_FIELDS or (field == "blocks" and section_name != "statements"):
            fail("'%s' has no field '%s'" % (key, field), field)
    kind = entry.get("type", "text")
    if kind not in TYPES:
        fail("'%s': type is one of %s, not %r" % (key, ", ".join(TYPES), kind), "type")
    plan = {"type": kind, "enum": None, "min": None, "max": None, "pattern": None,
            "blocks": 0, "deprecated": None, "replaced_by": None}
    if "enum" in entry:
        values = entry["enum"]
        if not isinstance(values, list) or not all(
                isinstance(v, (str, int)) and not isinstance(v, bool) for v in values):
            fail("'%s': enum is a list of values" % key, "enum")
        plan["enum"] = [str(v) for v in values]
    for bound in ("min", "max"):
        if bound in entry:
            value = entry[bound]
            if kind not in ("integer", "number"):
                fail("'%s': %s is for an integer or a number, and its type is %s"
                     % (key, bound, kind), bound)
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                fail("'%s': %s is a number" % (key, bound), bound)
            plan[bound], plan[bound + "_text"] = float(value), str(value)
    if plan["min"] is not None and plan["max"] is not None and plan["min"] > plan["max"]:
        fail("'%s': min (%s) is above max (%s), so no value is allowed"
             % (key, plan["min_text"], plan["max_text"]), "min")
    if "pattern" in entry:
        pattern = entry["pattern"]
        if not isinstance(pattern, str):
            fail("'%s': pattern is a regular expression in a string" % key, "pattern")
        error = _pattern_error(pattern)
        if error is not None:
            fail("'%s': pattern %r does not compile: %s (patterns are RE2's: no "
                 "backreferences or look-around)" % (key, pattern, error), "pattern")
        patterns.append(pattern)
        plan["pattern"], plan["pattern_text"] = len(patterns) - 1, pattern
    if "blocks" in entry:
        blocks = entry["blocks"]
        if not isinstance(blocks, list) or not blocks or any(b not in BLOCKS for b in blocks):
            fail("'%s': blocks is a list out of general, installer, run" % key, "blocks")
        plan["blocks"] = sum(BLOCKS[b] for b in set(blocks))
    for field in ("doc", "deprecated", "replaced_by"):
        if field in entry and not isinstance(entry[field], str):
            fail("'%s': %s is a string" % (key, field), field)
    plan["replaced_by"] = entry.get("replaced_by")
    plan["deprecated"] = entry.get("deprecated")
    if plan["replaced_by"] is not None and plan["deprecated"] is None:
        plan["deprecated"] = "use '%s' instead" % plan["replaced_by"]
    return plan


def line_of(text, path):
    """The line that defines the deepest part of path (table names, then
    keys) that the text shows: a table's header, or a key's line."""
    import re
    best, best_depth = None, 0
    table = []
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if stripped.startswith("["):
            table = names(stripped.strip("[]"))
            here = table
        elif "=" in stripped and not stripped.startswith("#"):
            here = table + names(stripped.split("=", 1)[0])
            # the fields of an inline table on the same line
            inline = re.findall(r"[{,]\s*([\w-]+)\s*=", stripped.split("=", 1)[1])
            for field in inline:
                depth = matched(here + [field], path)
                if depth > best_depth:
                    best, best_depth = number, depth
        else:
            continue
        depth = matched(here, path)
        if depth > best_depth:
            best, best_depth = number, depth
    return best


def names(key):
    return [part.strip().strip("\"'") for part in key.split(".") if part.strip()]


def matched(here, path):
    """How many of path's parts here spells, when here is all path's
    start; 0 otherwise."""
    if len(here) > len(path) or here != path[:len(here)]:
        return 0
    return len(here)
