"""TOML as tomllib reads it: tomllib where the interpreter has it (3.11 and
later), else tomli, the same reader before it joined the standard library
(a dependency of the package there).  One verdict on every Python: a
document one refuses, the other refuses too.

Also read by the build backend, which runs before the package is installed;
it imports nothing from the package.
"""
import re

__all__ = ["TOMLError", "error_line", "read"]


class TOMLError(ValueError):
    pass


def reader():
    """The TOML library: tomllib, else tomli; TOMLError without either."""
    try:
        import tomllib
        return tomllib
    except ImportError:
        pass
    try:
        import tomli
        return tomli
    except ImportError:
        raise TOMLError("reading TOML before Python 3.11 needs the tomli package, which the "
                        "package depends on there: pip install tomli") from None


def read(text):
    """The document, as dicts and lists; ValueError (the library's own
    error, whose message gives the line) when it is not TOML."""
    return reader().loads(text)


def error_line(error, text):
    """The line that a reading error names ("at line 2, column 1"), or the
    last for one "at end of document"; None when it names none."""
    found = re.search(r"\bline (\d+)", str(error))
    if found:
        return int(found.group(1))
    if "end of document" in str(error):
        return max(1, text.count("\n") + (0 if text.endswith("\n") else 1))
    return None
