"""The [project] table of pyproject.toml.

Read as the package's tools read TOML: python/vork_parser/_toml.py (loaded
from the source tree, since the package is not installed yet when it is
built) picks tomllib where the interpreter has it (3.11 and later), else
tomli, which the build requires there.
"""
import importlib.util
import os

_READER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "python", "vork_parser", "_toml.py")


class ProjectError(ValueError):
    pass


def toml_reader():
    """The package's TOML reader, as a module of its own."""
    found = importlib.util.spec_from_file_location("vork_build_toml", _READER)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def parse(text):
    """The whole document, as dicts, lists and strings."""
    try:
        return toml_reader().read(text)
    except ValueError as e:
        raise ProjectError("pyproject.toml: %s" % e)


def read(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read())
