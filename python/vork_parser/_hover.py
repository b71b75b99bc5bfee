"""Hover: what the guide says of a warning's rule or of a keyword, and
what the document's schema says of a key."""
import pathlib
from bisect import bisect_right

import vork_parser
from vork_parser import _rules


GUIDE_SECTIONS: "dict[str, str]" = {}


def guide_uri():
    """The guide's file URI, looked for once."""
    if not GUIDE_URI:
        path = _rules.guide_path()
        GUIDE_URI.append(pathlib.Path(path).as_uri() if path else None)
    return GUIDE_URI[0]


GUIDE_URI: "list[str | None]" = []


def explanation(rule):
    """The guide's section on a rule, or its one line."""
    if not GUIDE_SECTIONS:
        GUIDE_SECTIONS.update(_rules.guide_sections(_rules.guide_text()))
    return GUIDE_SECTIONS.get(rule) or _rules.RULE_SUMMARIES.get(rule, "")


# The guide's section on each keyword and comparison, for hover.
WORD_SECTIONS = dict(
    [(w, "The shape of a file") for w in ("header", "game", "installer", "run", "gamenote")] +
    [(w, "Which line wins") for w in ("exe_name", "volumename")] +
    [(w, "Conditions") for w in ("if", "and", "or", "contains", "true", "false", "=", "!=",
                                 "<", ">", "<=", ">=", "=~")] +
    [("not", "`not` leaves no trace")])


def word_hover(doc, offset):
    """The guide on the keyword or comparison at offset, or on the rule a
    directive names there; None for any other place."""
    token = doc.token_at(offset)
    if token is None:
        return None
    text = doc.slice(token.start, token.end)
    start, end = token.start, token.end
    if token.kind in ("keyword", "operator"):
        word = text.decode("ascii", "replace").lower()
        title = WORD_SECTIONS.get(word)
        if title is None:
            return None
        body = "**%s**: %s\n\n%s" % (word, title, _rules.guide_section(_rules.guide_text(), title))
    elif token.kind == "comment" and vork_parser._check_directives(text):
        at = offset - token.start
        left = len(text[:at]) - len(text[:at].rstrip(b"abcdefghijklmnopqrstuvwxyz-"))
        right = len(text[at:]) - len(text[at:].lstrip(b"abcdefghijklmnopqrstuvwxyz-"))
        rule = text[at - left:at + right].decode("ascii")
        if rule not in _rules.RULE_NAMES:
            return None
        start, end = token.start + at - left, token.start + at + right
        body = "**%s** (vork-check)\n\n%s" % (rule, explanation(rule))
    else:
        return None
    return {"contents": {"kind": "markdown", "value": body},
            "range": {"start": doc.position(start), "end": doc.position(end)}}


def hover(doc, params, rules):
    offset = doc.offset(params["position"])
    try:
        generation, spans = doc.spans()
    except vork_parser.ParseError:
        return word_hover(doc, offset)
    # The warnings of the last linting, which may be of a text edited
    # since: the place is looked for in that text, where nothing changed.
    at = doc.map_back(offset, generation)
    if at is None:
        return None
    i = bisect_right(spans.starts, at)
    for start, end, rule in zip(*(x[max(0, i - 64):i] for x in (spans.starts, spans.ends,
                                                                spans.rules))):
        if rule in rules and start <= at < end:
            start, end = doc.map_forward(start, generation), doc.map_forward(end - 1, generation)
            if start is None or end is None:
                return None
            text = "**%s** (vork-check)\n\n%s" % (rule, explanation(rule))
            entry = key_hover(doc, offset)  # and what the schema says of the word
            if entry is not None:
                text += "\n\n---\n\n" + entry["contents"]["value"]
            return {"contents": {"kind": "markdown", "value": text},
                    "range": {"start": doc.position(start), "end": doc.position(end + 1)}}
    return key_hover(doc, offset) or word_hover(doc, offset)


SCHEMA_SECTIONS = (("statements", "a statement key"), ("header", "a header key"),
                   ("conditions", "a condition name"))


def key_hover(doc, offset):
    """What the document's schema says of the word at offset: its doc,
    type, values, blocks and deprecation.  The word is found by lexing its
    line alone."""
    if doc.schema is None:
        return None
    start = doc.data.rfind(b"\n", 0, offset) + 1
    end = doc.data.find(b"\n", offset)
    line = doc.data[start:end if end >= 0 else len(doc.data)]
    try:
        tokens = vork_parser.tokens(line)
    except vork_parser.ParseError:
        return None
    word = next((t for t in tokens if t.start <= offset - start < t.end), None)
    if word is None or word.kind != "identifier":
        return None
    name = line[word.start:word.end].decode("utf-8", "surrogateescape")
    for section, what in SCHEMA_SECTIONS:
        entry = getattr(doc.schema, section).get(name)
        if entry is None:
            continue
        lines = ["**%s**: %s of the schema" % (name, what)]
        if entry.get("doc"):
            lines += ["", entry["doc"]]
        facts = [("type", entry.get("type")), ("one of", first_values(entry.get("enum", []))),
                 ("pattern", entry.get("pattern")),
                 ("from", entry.get("min")), ("up to", entry.get("max")),
                 ("in", " or ".join(entry.get("blocks", [])) or None),
                 ("deprecated", entry.get("deprecated")), ("use instead", entry.get("replaced_by"))]
        shown = ["- %s: %s" % (label, value) for label, value in facts if value is not None]
        if shown:
            lines += [""] + shown
        return {"contents": {"kind": "markdown", "value": "\n".join(lines)},
                "range": {"start": doc.position(start + word.start),
                          "end": doc.position(start + word.end)}}
    return None


def first_values(values, shown=10):
    """An enum's values for a hover: the first few of a long list."""
    if not values:
        return None
    text = ", ".join(str(v) for v in values[:shown])
    return text + (", ... (%d values)" % len(values) if len(values) > shown else "")
