"""Settings: the rules and the schema chosen for a file, from the command
line or the [tool.vork-check] table of the nearest pyproject.toml, read by
the package's one TOML reader; a settings file that cannot be used is a
UsageError naming it, a schema that cannot be a SchemaError."""
import os

from vork_parser import _toml
from vork_parser._rules import RULES
from vork_parser._schema import SchemaError, load_schema

SETTINGS = ("select", "ignore", "schema", "baseline")

class UsageError(Exception):
    pass


def rule_list(value, where, empty_ok=False):
    """Rule names from a comma-separated string or a list of strings."""
    if isinstance(value, str):
        names = [n.strip() for n in value.split(",") if n.strip()]
    elif isinstance(value, list) and all(isinstance(n, str) for n in value):
        names = [n.strip() for n in value]
    else:
        raise UsageError("%s must be rule names, as a list or separated by commas" % where)
    if not names and not empty_ok:
        raise UsageError("%s names no rule (rules: %s, or all)" % (where, ", ".join(RULES)))
    unknown = [n for n in names if n not in RULES and n != "all"]
    if unknown:
        raise UsageError("%s: no such rule: %s (rules: %s)" % (where, ", ".join(unknown),
                                                                ", ".join(RULES)))
    return set(RULES) if "all" in names else set(names)




def settings_table(path):
    """The [tool.vork-check] table of one pyproject.toml, or None."""
    try:
        with open(path, encoding="utf-8") as f:
            document = _toml.read(f.read())
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise UsageError("%s: %s" % (path, e))
    except RecursionError:
        raise UsageError("%s: nested too deeply to be read" % path)
    tool = document.get("tool")
    if tool is None:
        return None
    if not isinstance(tool, dict):
        raise UsageError("%s: tool is not a table" % path)
    table = tool.get("vork-check")
    if table is None:
        return None
    if not isinstance(table, dict):
        raise UsageError("%s: tool.vork-check is not a table of settings (select, ignore)"
                         % path)
    unknown = sorted(set(table) - set(SETTINGS))
    if unknown:
        raise UsageError("%s: [tool.vork-check] has no setting %s (settings: %s)"
                         % (path, ", ".join(unknown), ", ".join(SETTINGS)))
    for key in ("schema", "baseline"):
        if not isinstance(table.get(key, ""), str):
            raise UsageError("%s: %s is the path of a file, in a string" % (path, key))
    return table


def find_settings(folder, found):
    """select and ignore from the nearest pyproject.toml with a
    [tool.vork-check] table, in folder or a parent; found caches folders."""
    seen = []
    while folder not in found:
        seen.append(folder)
        path = os.path.join(folder, "pyproject.toml")
        table = settings_table(path) if os.path.isfile(path) else None
        if table is not None:
            found[folder] = (table, path)
            break
        parent = os.path.dirname(folder)
        if parent == folder:
            found[folder] = ({}, None)
            break
        folder = parent
    for f in seen:
        found[f] = found[folder]
    return found[folder]


def folder_rules(folder, found, select=None, ignore=None):
    """The rules chosen for a file in folder: select and ignore as given
    (from the command line), else its nearest settings', else every rule;
    found caches the settings of folders."""
    table, path = find_settings(folder, found)
    if select is None:
        select = (rule_list(table["select"], "%s: select" % path) if "select" in table
                  else set(RULES))
    if ignore is None:
        ignore = (rule_list(table["ignore"], "%s: ignore" % path, empty_ok=True)
                  if "ignore" in table else set())
    return select - ignore


class Schemas:
    """The schema that applies to each file, the first of: the command
    line's, the one the file names ("# vork-check: schema=PATH", relative
    to the file), its nearest settings' (schema = "PATH", relative to the
    settings file).  Always a path, never a URL; each file read once.
    found caches the settings of folders, as folder_rules takes it."""

    def __init__(self, found, command_line=None):
        self.found = found
        self.loaded = {}
        self.given = self.load(command_line) if command_line is not None else None

    def load(self, path, named_by=None):
        """The Schema of a file, read again when the file changes;
        SchemaError when it cannot be used or read (named_by: the place
        that names it)."""
        path = os.path.abspath(path)
        try:
            st = os.stat(path)
            stamp = st.st_mtime_ns, st.st_size, st.st_ino
            kept = self.loaded.get(path)
            if kept is None or kept[0] != stamp:
                kept = self.loaded[path] = stamp, load_schema(path)
        except OSError as e:
            raise SchemaError("the schema cannot be read: %s%s" % (
                e.strerror or e, " (named at %s)" % named_by if named_by else ""), path)
        return kept[1]

    def for_folder(self, folder):
        """The schema for a file in folder, but for the file's own
        directive: the command line's, or the nearest settings'."""
        if self.given is not None:
            return self.given
        table, settings = find_settings(folder, self.found)
        if "schema" not in table:
            return None
        return self.load(os.path.join(os.path.dirname(settings), table["schema"]),
                         "%s: schema" % settings)

    def named(self, folder, path, named_by=None):
        """The schema a file in folder names by directive, unless the
        command line gives one."""
        if self.given is not None:
            return self.given
        return self.load(os.path.join(folder, path), named_by)
