"""Fixes that keep the value, for vork-check --lint --fix and the language
server: each one is checked by loading the fixed text, and dropped when it
would load differently (its warning then stays).

  header-key-repeated, exe-replaced, volume-replaced: the replaced
      definition goes, with a comment only when it stands on its line;
  header-name-replaced: the name key goes;
  escape-not-translated: the backslash goes, the text saying what it
      already gives;
  expansion-empty: the expansion becomes "".
"""
import vork_parser
from vork_parser._places import offset_of

FIXABLE = {"header-key-repeated", "exe-replaced", "volume-replaced", "header-name-replaced",
           "escape-not-translated", "expansion-empty"}
REMOVED = {"header-key-repeated", "exe-replaced", "volume-replaced", "header-name-replaced"}


def without_lines(value):
    """The value but for the statements' lines, which a removed line moves."""
    def walk(statements):
        return [s[:4] if s[0] == "set" else [s[0], s[1], walk(s[2])] if s[0] == "if" else s
                for s in statements]
    game = dict(value["game"])
    for block in ("general", "installer", "run"):
        game[block] = walk(game[block])
    return {"game": game, "header": value["header"]}


def edit_for(data, tokens, warning):
    """(start, end, replacement, what was done) for a warning, or None."""
    at = offset_of(data, warning.lineno, warning.colno)
    if warning.rule == "escape-not-translated":
        escaped = data[at + 1:at + 2].decode("utf-8", "surrogateescape")
        return (at, at + 1, b"", 'dropped the backslash before "%s", which gave %s already; '
                "write a real tab or line break as the character itself" % (escaped, escaped))
    index = next((i for i, t in enumerate(tokens) if t.start == at), None)
    if index is None:
        return None
    if warning.rule == "header-key-repeated":
        # The warning stands at the key given again; the one it replaces goes.
        keys = header_keys(data, tokens)
        text = data[tokens[index].start:tokens[index].end]
        earlier = [i for i in keys if i < index and data[tokens[i].start:tokens[i].end] == text]
        if not earlier:
            return None
        index = earlier[-1]
    if warning.rule == "expansion-empty":
        t = tokens[index]
        return t.start, t.end, b'""', 'replaced the expansion with "", the value it gives'
    # A definition: its word and its value, and a comment on the same line.
    significant = [i for i in range(index + 1, len(tokens)) if tokens[i].kind != "whitespace"]
    if not significant:
        return None
    value = tokens[significant[0]]
    start, end = tokens[index].start, value.end
    after = significant[0] + 1
    if after + 1 < len(tokens) and tokens[after].kind == "whitespace" and \
            b"\n" not in data[tokens[after].start:tokens[after].end] and \
            tokens[after + 1].kind == "comment":
        end = tokens[after + 1].end
        if data[end - 1:end] == b"\n":
            end -= 1
            if data[end - 1:end] == b"\r":
                end -= 1
    # Alone on its line: the whole line goes.
    line_start = data.rfind(b"\n", 0, start) + 1
    line_end = data.find(b"\n", end)
    line_end = len(data) if line_end < 0 else line_end + 1
    if not data[line_start:start].strip() and not data[end:line_end].strip():
        start, end = line_start, line_end
    what = ("removed the name key, which the game's name replaces"
            if warning.rule == "header-name-replaced"
            else "removed the definition that a later one replaces")
    return start, end, b"", what


def header_keys(data, tokens):
    """The indexes of the header's keys among the tokens."""
    significant = [i for i, t in enumerate(tokens) if t.kind not in ("whitespace", "comment")]
    keys = []
    for n in range(2, len(significant), 2):  # after "header" and "{"
        i = significant[n]
        if data[tokens[i].start:tokens[i].end] == b"}":
            break
        keys.append(i)
    return keys


def fix(data):
    """(fixed bytes, [(warning, what was done)]): every fix that keeps the
    value, applied from the end of the text to its start."""
    value = without_lines(vork_parser.loads(data))
    warnings = [w for w in vork_parser.lints(data) if w.rule in FIXABLE]
    tokens = vork_parser.tokens(data)
    edits = []
    for w in warnings:
        e = edit_for(data, tokens, w)
        if e is not None:
            edits.append((e, w))
    done = []
    covered = len(data) + 1
    for (start, end, replacement, what), w in sorted(edits, key=lambda e: e[0][0],
                                                     reverse=True):
        if end > covered:
            continue  # overlaps a fix already made
        candidate = data[:start] + replacement + data[end:]
        try:
            same = without_lines(vork_parser.loads(candidate)) == value
        except vork_parser.ParseError:
            same = False
        if same:
            data, covered = candidate, start
            done.append((w, what))
    return data, list(reversed(done))
