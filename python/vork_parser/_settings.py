"""Settings: the rules, the schema and the exclusions chosen for a file,
from the command line or the nearest settings file (vork.toml or
.vork.toml, whose top level holds them, else the [tool.vork-check] table of
pyproject.toml; in one folder vork.toml wins), read by the package's one
TOML reader; a settings file that cannot be used is a UsageError naming it
and the line, a schema that cannot be a SchemaError."""
import functools
import os
import re

from vork_parser import _files, _ignore, _toml
from vork_parser._rules import RULE_NAMES
from vork_parser._schema import SchemaError, line_of, load_schema

SETTINGS = ("select", "ignore", "schema", "baseline", "exclude", "extend-exclude",
            "respect-gitignore", "per-file-ignores", "per-file-select", "overrides")
OWN_FILES = ("vork.toml", ".vork.toml")
DEFAULT_EXCLUDE = ["node_modules/", "__pycache__/"]
OVERRIDE_KEYS = ("include", "select", "ignore", "schema")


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
        raise UsageError("%s names no rule (rules: %s, or all)" % (where, ", ".join(RULE_NAMES)))
    unknown = [n for n in names if n not in RULE_NAMES and n != "all"]
    if unknown:
        raise UsageError("%s: no such rule: %s (rules: %s)" % (where, ", ".join(unknown),
                                                               ", ".join(RULE_NAMES)))
    return set(RULE_NAMES) if "all" in names else set(names)


def settings_table(path):
    """The settings of one file: a vork.toml's top level, a pyproject.toml's
    [tool.vork-check] table; None for a pyproject.toml without one."""
    try:
        text = _files.read_regular(path, _files.SETTINGS_LIMIT, "settings file").decode("utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise UsageError("%s: %s" % (path, e))
    try:
        document = _toml.read(text)
    except _toml.TOMLError as e:  # no library to read it with
        raise UsageError("%s: %s" % (path, e))
    except ValueError as e:
        line = _toml.error_line(e, text)
        raise UsageError("%s%s: %s" % (path, ":%d" % line if line else "", e))
    except RecursionError:
        raise UsageError("%s: nested too deeply to be read" % path)
    own = os.path.basename(path) in OWN_FILES
    prefix = [] if own else ["tool", "vork-check"]

    def fail(message, *key, line=None):
        line = line or line_of(text, prefix + list(key))
        raise UsageError("%s%s: %s" % (path, ":%d" % line if line else "", message))
    if own:
        table, where = document, os.path.basename(path)
    else:
        tool = document.get("tool")
        if tool is None:
            return None
        if not isinstance(tool, dict):
            fail("tool is not a table", line=line_of(text, ["tool"]))
        table = tool.get("vork-check")
        if table is None:
            return None
        if not isinstance(table, dict):
            fail("tool.vork-check is not a table of settings (select, ignore)",
                 line=line_of(text, ["tool", "vork-check"]))
        where = "[tool.vork-check]"
    unknown = sorted(set(table) - set(SETTINGS))
    if unknown:
        fail("%s has no setting %s (settings: %s)" % (where, ", ".join(unknown),
                                                      ", ".join(SETTINGS)), unknown[0])
    for key in ("select", "ignore"):
        if key in table:
            try:
                rule_list(table[key], key, empty_ok=key == "ignore")
            except UsageError as e:
                fail(str(e), key)
    for key in ("schema", "baseline"):
        if not isinstance(table.get(key, ""), str):
            fail("%s is the path of a file, in a string" % key, key)
    for key in ("exclude", "extend-exclude"):
        value = table.get(key, [])
        if not isinstance(value, list) or not all(isinstance(p, str) for p in value):
            fail("%s is a list of patterns, as .gitignore writes them" % key, key)
    if not isinstance(table.get("respect-gitignore", True), bool):
        fail("respect-gitignore is true or false", "respect-gitignore")
    for key in ("per-file-ignores", "per-file-select"):
        value = table.get(key, {})
        if not isinstance(value, dict):
            fail("%s is a table of patterns and their rules" % key, key)
        for pattern, rules in value.items():
            try:
                rule_list(rules, "%s: %s" % (key, pattern), empty_ok=True)
            except UsageError as e:
                fail(str(e), key, pattern)
    overrides = table.get("overrides", [])
    if not isinstance(overrides, list) or not all(isinstance(o, dict) for o in overrides):
        fail("overrides are [[overrides]] tables", "overrides")
    starts = override_lines(text, prefix)
    for n, o in enumerate(overrides):
        at = (lambda key=None: override_line(text, starts, n, key)
              if n < len(starts) else line_of(text, prefix + ["overrides"]))
        unknown = sorted(set(o) - set(OVERRIDE_KEYS))
        if unknown:
            fail("an [[overrides]] table has no setting %s (settings: %s)" % (
                ", ".join(unknown), ", ".join(OVERRIDE_KEYS)), line=at(unknown[0]))
        if not isinstance(o.get("include"), list) or not all(
                isinstance(p, str) for p in o["include"]):
            fail("an [[overrides]] table has include = [patterns], then any of select, "
                 "ignore, schema", line=at("include"))
        for key in ("select", "ignore"):
            if key in o:
                try:
                    rule_list(o[key], "overrides: %s" % key, empty_ok=key == "ignore")
                except UsageError as e:
                    fail(str(e), line=at(key))
        if not isinstance(o.get("schema", ""), str):
            fail("an override's schema is the path of a file, in a string", line=at("schema"))
    return table


def override_lines(text, prefix):
    """The line of each [[overrides]] header in a settings text."""
    header = re.compile(r"\s*\[\[\s*%s\s*\]\]" % r"\s*\.\s*".join(
        re.escape(p) if "-" not in p else '(?:%s|"%s")' % (re.escape(p), re.escape(p))
        for p in prefix + ["overrides"]))
    return [n for n, line in enumerate(text.splitlines(), 1) if header.match(line)]


def override_line(text, starts, n, key=None):
    """The line of key in the n-th [[overrides]] table (its header when the
    key is not found there)."""
    lines = text.splitlines()
    end = starts[n + 1] - 1 if n + 1 < len(starts) else len(lines)
    if key is not None:
        for number in range(starts[n] + 1, end + 1):
            if re.match(r"\s*[\"']?%s[\"']?\s*=" % re.escape(key), lines[number - 1]):
                return number
    return starts[n]


@functools.lru_cache(maxsize=1024)
def _patterns(folder, patterns):
    """A settings file's patterns, compiled once however many files they
    are asked about."""
    return _ignore.Patterns(folder, patterns)


def matches(path, folder, patterns):
    """Whether a file matches one of the patterns, relative to folder."""
    return _ignore.excluded_or_inside(os.path.abspath(path), False,
                                      [_patterns(folder, tuple(patterns))])


def find_settings(folder, found):
    """select and ignore from the nearest pyproject.toml with a
    [tool.vork-check] table, in folder or a parent; found caches folders."""
    seen = []
    while folder not in found:
        seen.append(folder)
        table = None
        for name in OWN_FILES + ("pyproject.toml",):
            path = os.path.join(folder, name)
            table = settings_table(path) if os.path.isfile(path) else None
            if table is not None:
                break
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


def folder_rules(folder, found, select=None, ignore=None, file=None):
    """The rules chosen for a file in folder.  The command line wins: its
    select (given) stands for the settings' select, ignore, per-file-select
    and overrides; its ignore stands for the settings' ignore, and the rules
    it names are left out whatever the settings choose.  Without it, the
    nearest settings' select and ignore (their per-file-select and
    overrides for the file, when given), else every rule.  per-file-ignores
    always apply.  found caches the settings
    of folders."""
    table, path = find_settings(folder, found)
    base = os.path.dirname(path) if path else folder
    if select is not None:
        chosen = set(select)
    else:
        chosen = (rule_list(table["select"], "%s: select" % path) if "select" in table
                  else set(RULE_NAMES))
        if ignore is None:
            chosen -= (rule_list(table["ignore"], "%s: ignore" % path, empty_ok=True)
                       if "ignore" in table else set())
    if file is not None:
        if select is None:
            for pattern, rules in table.get("per-file-select", {}).items():
                if matches(file, base, [pattern]):
                    chosen = rule_list(rules, pattern, empty_ok=True)
            for o in table.get("overrides", []):
                if matches(file, base, o["include"]):
                    if "select" in o:
                        chosen = rule_list(o["select"], "overrides")
                    chosen = chosen - rule_list(o.get("ignore", []), "overrides",
                                                empty_ok=True)
        for pattern, rules in table.get("per-file-ignores", {}).items():
            if matches(file, base, [pattern]):
                chosen = chosen - rule_list(rules, pattern, empty_ok=True)
    if ignore is not None:
        chosen = chosen - ignore
    return chosen


class Excluder:
    """Which paths a walk skips: the nearest settings' exclude (or the
    default list) and extend-exclude, relative to the settings file, the
    command line's, relative to the current folder, and, unless the
    settings say respect-gitignore = false, what the repository's
    .gitignore files ignore.  found caches the settings of folders."""

    def __init__(self, found, exclude=None, extend=()):
        self.found, self.gitignores = found, _ignore.GitIgnores()
        here = os.getcwd()
        self.command = ([_ignore.Patterns(here, exclude)] if exclude is not None else []) + (
            [_ignore.Patterns(here, list(extend))] if extend else [])
        self.replaced = exclude is not None
        self.patterns = {}

    def settings_patterns(self, folder):
        table, path = find_settings(folder, self.found)
        key = path or ""
        if key not in self.patterns:
            base = os.path.dirname(path) if path else folder
            exclude = [] if self.replaced else table.get("exclude", DEFAULT_EXCLUDE)
            self.patterns[key] = ([_ignore.Patterns(base, exclude + table.get(
                "extend-exclude", []))], table.get("respect-gitignore", True))
        return self.patterns[key]

    def __call__(self, path, is_dir, named=False):
        """Whether a walk skips a path (named: or a file named is left
        out, when it or a folder it is in is excluded)."""
        path = os.path.abspath(path)
        # Whether to enter a folder is for the settings where it is found,
        # not for those it holds.
        sets, gitignore = self.settings_patterns(os.path.dirname(path))
        test = _ignore.excluded_or_inside if named else _ignore.excluded
        if test(path, is_dir, sets + self.command):
            return True
        return gitignore and self.gitignores.ignored(path, is_dir)


class Schemas:
    """The schema that applies to each file, the first of: the command
    line's, the one the file names ("# vork-check: schema=PATH", relative
    to the file), its nearest settings' (schema = "PATH", relative to the
    settings file).  Always a path, never a URL; each file read once.
    found caches the settings of folders, as folder_rules takes it."""

    def __init__(self, found, command_line=None, confined=None):
        self.found = found
        self.loaded = {}
        # The folders that a file's directive may name a schema in, or None
        # for anywhere (a workspace that is not trusted confines them).
        self.confined = confined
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

    def stamp(self):
        """What tells whether any schema read so far changed on disk since:
        a schema a watcher may not see (not named *.toml, outside the
        workspace) changes it all the same."""
        stamps = []
        for path in sorted(self.loaded):
            try:
                st = os.stat(path)
                stamps.append("%d.%d.%d" % (st.st_mtime_ns, st.st_size, st.st_ino))
            except OSError:
                stamps.append("-")
        return "%08x" % (hash(tuple(stamps)) & 0xFFFFFFFF)

    def for_folder(self, folder, file=None):
        """The schema for a file in folder, but for the file's own
        directive: the command line's, or the nearest settings' (the last
        of their overrides that includes the file, when given)."""
        if self.given is not None:
            return self.given
        table, settings = find_settings(folder, self.found)
        chosen = table.get("schema")
        base = os.path.dirname(settings) if settings else folder
        if file is not None:
            for o in table.get("overrides", []):
                if "schema" in o and matches(file, base, o["include"]):
                    chosen = o["schema"]
        if chosen is None:
            return None
        return self.load(os.path.join(base, chosen), "%s: schema" % settings)

    def named(self, folder, path, named_by=None):
        """The schema a file in folder names by directive, unless the
        command line gives one."""
        if self.given is not None:
            return self.given
        path = os.path.join(folder, path)
        if self.confined is not None and not within(path, self.confined):
            raise SchemaError("the schema is outside the workspace folders, which a file may "
                              "not name in a workspace that is not trusted%s" % (
                                  " (named at %s)" % named_by if named_by else ""), path)
        return self.load(path, named_by)


def within(path, folders):
    """Whether path, its links resolved, lies in one of folders."""
    real = os.path.realpath(path)
    for folder in folders:
        top = os.path.join(os.path.realpath(folder), "")
        if real.startswith(top):
            return True
    return False
