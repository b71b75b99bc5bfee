"""vork-check's linting of many files: a run at a time on the module's
threads, each file's outcome as soon as it and those before it are done,
standard input and files that are not regular read here."""
import io
import os
import sys
from typing import Any, Dict, List

import vork_parser
from vork_parser._cli import shown


class KeptInput:
    """Standard input as load() reads it, with the bytes kept for showing
    source lines."""

    def __init__(self, stream):
        self.stream = stream
        self.data = b""

    def read(self):
        chunk = self.stream.read()
        if chunk:
            self.data += bytes(chunk)
        return chunk

    def fileno(self):
        return self.stream.fileno()


def named_schema(data, folder, schema, schemas):
    """The schema for bytes read here: the one they name, else schema."""
    if schemas is None or schemas.given is not None:
        return schema
    named = vork_parser._schema_directive(data)
    return schemas.named(folder, named[0]) if named else schema


def lint_stdin(folder, schema=None, schemas=None):
    """lint() of standard input, whose relative paths start from folder:
    (warnings or exception, its bytes)."""
    if sys.stdin is None:
        return OSError(0, "standard input is closed"), b""
    kept = KeptInput(sys.stdin.buffer)
    try:
        warnings = vork_parser.lint(kept, schema=schema)
    except (vork_parser.ParseError, OSError) as e:
        return e, kept.data
    named = named_schema(kept.data, folder, schema, schemas)
    if named is not schema:
        warnings = vork_parser.lint(io.BytesIO(kept.data), schema=named)
    return warnings, kept.data


def lint_all(names, jobs, warnings, folder_of, lines_of=None, keep_bytes=False,
             schema_list=None, schemas=None):
    """Each file's warnings or exception, in order, as soon as it and the
    files before it are done: the files go to the module's threads a run
    at a time, so that what is held stays the same however many files
    there are.  The threads build no Python value; files that are not
    regular are read here.  Given lines_of (each file's rule names), a
    file's warnings of its rules come as the bytes of their text lines,
    written on those threads with the file's name as shown() writes it.
    With keep_bytes every file is read here, once, and its bytes kept with
    its outcome.  schema_list gives each file's schema (but for the one it
    names, which schemas, a Schemas, finds, from the folder that
    folder_of(name) gives)."""
    schema_list = schema_list or [None] * len(names)
    run = max(256, 32 * jobs)
    for first in range(0, len(names), run):
        last = min(first + run, len(names))
        yield from lint_run(names, range(first, last), jobs, warnings, folder_of, lines_of,
                            keep_bytes, schema_list, schemas)


def lint_run(names, indexes, jobs, warnings, folder_of, lines_of, keep_bytes, schema_list,
             schemas):
    """lint_all() of the files at indexes: those that share their rules and
    schema share a batch."""
    paths = [i for i in indexes if names[i] != "-" and not isinstance(names[i], OSError)
             and not keep_bytes]
    outcomes = {}
    groups: Dict[Any, List[int]] = {}
    for i in paths:
        key = tuple(lines_of[i]) if lines_of is not None else None, id(schema_list[i])
        groups.setdefault(key, []).append(i)
    directives = schemas is not None and schemas.given is None
    for (rules, _), members in groups.items():
        rules = list(rules) if rules is not None else None

        def batch(members, schema, directives):
            return vork_parser._lint_paths(
                [names[i] for i in members], jobs, warnings, rules,
                [shown(names[i]) for i in members] if rules is not None else None,
                schema, directives)
        for i, outcome in zip(members, batch(members, schema_list[members[0]], directives)):
            if isinstance(outcome, tuple) and outcome[0] == "schema":  # it names its own
                named = schemas.named(folder_of(names[i]), outcome[1],
                                      "%s:%d" % (os.fsdecode(names[i]), outcome[2]))
                outcome = batch([i], named, False)[0]
            outcomes[i] = outcome
    for i in indexes:
        name = names[i]
        if name == "-":
            yield lint_stdin(folder_of(name), schema_list[i], schemas)
            continue
        if isinstance(name, OSError):  # a folder that cannot be read
            yield name, None
            continue
        outcome = outcomes.pop(i, None)
        if outcome is None:
            data = None
            try:
                with open(name, "rb") as f:  # read once: a FIFO gives its bytes only once
                    data = f.read()
                schema = named_schema(data, folder_of(name), schema_list[i], schemas)
                outcome = vork_parser.lint(io.BytesIO(data), schema=schema)
            except vork_parser.ParseError as e:
                outcome = renamed(e, name)
            except OSError as e:
                outcome = e
            yield outcome, data
            continue
        if isinstance(outcome, BaseException) and not isinstance(
                outcome, (vork_parser.ParseError, OSError)):
            raise outcome
        yield outcome, None


def renamed(error, name):
    """A ParseError of bytes read here, named as the file."""
    fixed = vork_parser.ParseError(str(error).replace("<file>", os.fsdecode(name), 1))
    fixed.filename, fixed.lineno, fixed.colno, fixed.msg = (
        os.fsdecode(name), error.lineno, error.colno, error.msg)
    return fixed
