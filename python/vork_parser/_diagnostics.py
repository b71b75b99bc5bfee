"""A document's diagnostics: the rules and schema chosen for it, each
warning as the protocol has it (with the definition it goes with), and
the publishDiagnostics message, written as JSON in pieces."""
import os

import vork_parser
from vork_parser import _rules, _settings, _transport, _worker
from vork_parser._schema import SchemaError
from vork_parser._document import Document, warning_span
from vork_parser._hover import guide_uri
from vork_parser._messages import json_bytes


ERROR, WARNING = 1, 2  # the protocol's severities


def chosen_rules(doc, found):
    """(rules, error): the rules of the document's nearest settings, and
    what is wrong with them when they cannot be used (every rule then
    applies).  Every rule for a document with no path."""
    if not doc.path:
        return set(_rules.RULE_NAMES), None
    try:
        return _settings.folder_rules(os.path.dirname(os.path.abspath(doc.path)), found,
                                      file=doc.path), None
    except _settings.UsageError as e:
        return set(_rules.RULE_NAMES), str(e)


def chosen_schema(path, data, schemas):
    """(schema, error): the schema for a document's text (the one it names,
    else its nearest settings'), and what is wrong with it when it cannot
    be used (no schema then applies).  None for a document with no path."""
    if not path or schemas is None:
        return None, None
    folder = os.path.dirname(os.path.abspath(path))
    try:
        named = vork_parser._schema_directive(data)
        if named is not None:
            return schemas.named(folder, named[0], "line %d" % named[1]), None
        return schemas.for_folder(folder, path), None
    except SchemaError as e:
        return None, str(e)
    except _settings.UsageError:
        return None, None  # the settings' fault, which the rules report


def diagnose(doc, rules, broken, unusable=None):
    """The document's diagnostics under the rules, one at a time; broken is
    the fault of its settings or None, unusable that of its schema."""
    for at in doc.unencodable[:100]:
        yield ({"range": {"start": doc.position(at), "end": doc.position(at + 3)},
                "severity": ERROR, "source": "vork-ls",
                "message": ("a lone surrogate, which is no character and cannot be saved "
                            "as UTF-8; the server reads U+FFFD in its place")})
    if broken is not None:
        yield ({"range": {"start": {"line": 0, "character": 0},
                          "end": {"line": 0, "character": 0}},
                "severity": ERROR, "source": "vork-check",
                "message": "the settings cannot be used, so every rule applies: " + broken})
    if unusable is not None:
        yield ({"range": {"start": {"line": 0, "character": 0},
                          "end": {"line": 0, "character": 0}},
                "severity": ERROR, "source": "vork-check",
                "message": "the schema cannot be used, so none applies: " + unusable})
    try:
        warnings = doc.lints()
    except vork_parser.ParseError as e:
        line, column = (e.lineno, e.colno) if e.lineno is not None else (1, 1)
        yield {"range": doc.range_at(line, column), "severity": ERROR,
               "source": "vork-check", "message": e.msg}
        return
    _, spans = doc.spans()
    for w, start, end in zip(warnings, spans.starts, spans.ends):
        if w.rule in rules:
            yield warning_diagnostic(doc, w, (start, end))


def diagnostics_message(uri, data, encoding, unencodable, rules, broken, version, schemas=None,
                        reply=None):
    """On a snapshot of a document's text: its warnings, their spans, the
    message that gives its diagnostics, encoded, and the schema it was
    linted with.  The message is the publishDiagnostics notification, or
    with reply = (id, result id) the answer to a pull of them.  Runs on
    the linting thread."""
    doc = Document.of_bytes(uri, data, encoding, unencodable)
    doc.schema, unusable = chosen_schema(doc.path, data, schemas)
    # Each diagnostic is written out as it is made, and the texts joined a
    # run at a time: only large pieces of text are held.
    parts, run = [], []
    for d in diagnose(doc, rules, broken, unusable):
        run.append(json_bytes(d))
        if len(run) == 512:
            parts.append(b",".join(run) + b",")
            run = []
            _worker.checkpoint()
    if run:
        parts.append(b",".join(run))
    elif parts:
        parts[-1] = parts[-1][:-1]
    if reply is None:
        params = {"uri": uri, "diagnostics": []}
        if isinstance(version, int):
            params["version"] = version
        message, key = {"method": "textDocument/publishDiagnostics",
                        "params": params}, "diagnostics"
    else:
        message = {"id": reply[0], "result": {"kind": "full", "resultId": reply[1], "items": []}}
        key = "items"
    # A key's name in quotes is never inside a string, whose quotes are escaped.
    head, tail = json_bytes(dict(message, jsonrpc="2.0")).split(b'"%s": []' % key.encode())
    parts = [head + b'"%s": [' % key.encode()] + parts + [b"]" + tail]
    # The spans are kept for hover; the warnings, which code actions read
    # again from the text they are asked for, are not.
    kept = doc.linted[1] if isinstance(doc.linted[1], vork_parser.ParseError) else None
    return kept, doc.linted[2], _transport.frame(parts), doc.schema


def file_diagnostics(uri, data, found, schemas, encoding):
    """The diagnostics of a file that is not open, under its own settings
    and schema.  Runs on the linting thread."""
    doc = Document.of_bytes(uri, data, encoding)
    rules, broken = chosen_rules(doc, found)
    doc.schema, unusable = chosen_schema(doc.path, data, schemas)
    return list(diagnose(doc, rules, broken, unusable))


UNNECESSARY = 1


def warning_diagnostic(doc, w, span=None):
    """A warning as a diagnostic: its exact range, the guide's section, and
    the definition it goes with, where it has one."""
    start, end = span or warning_span(doc, w)
    d = {"range": {"start": doc.position(start), "end": doc.position(end)}, "severity": WARNING,
         "code": w.rule, "source": "vork-check", "message": w.msg}
    guide = guide_uri()
    if guide is not None:
        d["codeDescription"] = {"href": guide + "#" + w.rule}
    if w.rule in _rules.REPLACED:
        d["tags"] = [UNNECESSARY]
    partner = partner_of(doc, w, start)
    if partner is not None:
        d["relatedInformation"] = [{
            "location": {"uri": doc.uri, "range": {"start": doc.position(partner[0]),
                                                   "end": doc.position(partner[1])}},
            "message": "what replaces it" if w.rule in _rules.REPLACED
            else "the definition it goes with"}]
    return d


def partner_of(doc, w, start):
    """The (start, end) of the definition that a warning goes with, or None."""
    partner = _rules.RULE_TABLE[w.rule].partner if w.rule in _rules.RULE_TABLE else None
    if partner is None:
        return None
    structure = doc.structure()
    here = structure.statement_at(start)
    if here is None:
        return None
    if partner == "last of its kind":
        last = structure.last_of_kind(here.kind)
        return last.word if last is not here else None  # the last one wins
    if partner == "the game's name":
        game = structure.part("game")
        return game.value if game is not None else None
    earlier = structure.earlier_keys(here)
    return earlier[-1].word if earlier else None
