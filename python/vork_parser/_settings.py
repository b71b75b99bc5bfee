"""Settings: the rules chosen for a file, from the command line or the
[tool.vork-check] table of the nearest pyproject.toml, read by the
package's one TOML reader; a settings file that cannot be used is a
UsageError naming it."""
import os

from vork_parser import _toml
from vork_parser._rules import RULES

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
    unknown = sorted(set(table) - {"select", "ignore"})
    if unknown:
        raise UsageError("%s: [tool.vork-check] has no setting %s (settings: select, ignore)"
                         % (path, ", ".join(unknown)))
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
