"""The file's parts from the parser: each place is a token's (a condition
runs from one token to another), in the token stream's order and covering
it, the statements are those loads() reads, and the warnings and errors
are those of lints()."""
import vork_parser
from test_lint import corpus

BRACED = ("header", "game", "installer", "run", "if")


def spans(parts):
    """(span, whether it may hold several tokens), in the text's order."""
    for p in parts:
        yield p.word, False
        if p.value is not None:
            yield p.value, p.kind == "if"
        if p.kind in BRACED:
            if p.open is not None:
                yield p.open, False
            yield from spans(p.parts)
            if p.close is not None:
                yield p.close, False


def statements(parts, data):
    """The parts as loads() lists statements: [kind, key] and [if, [...]]."""
    out = []
    for p in parts:
        if p.kind == "set":
            out.append(["set", data[p.word[0]:p.word[1]].decode("utf-8", "surrogateescape")])
        elif p.kind == "gamenote":
            out.append(["gamenote"])
        elif p.kind == "if":
            out.append(["if", statements(p.parts, data)])
    return out


def listed(value):
    return [["set", s[2]] if s[0] == "set" else ["if", listed(s[2])] if s[0] == "if"
            else ["gamenote"] for s in value]


def error_of(call, data):
    try:
        call(data)
    except vork_parser.ParseError as e:
        return str(e), e.lineno, e.colno, e.msg
    return None


def test_the_parts_follow_the_token_stream_over_the_corpus():
    for data in corpus():
        parts, warnings, error, replacements = vork_parser._parse_parts(data)
        assert len(replacements) == len(warnings)
        failed = error_of(vork_parser.loads, data)
        assert (None if error is None else (str(error), error.lineno, error.colno, error.msg)) \
            == failed, data
        try:
            tokens = [t for t in vork_parser.tokens(
                data) if t.kind not in ("whitespace", "comment")]
        except vork_parser.ParseError:
            tokens = None
        if failed is None:
            assert warnings == vork_parser.lints(data)
        else:
            assert warnings == []
        if tokens is None:
            continue
        i = 0
        for (start, end), several in spans(parts):
            assert tokens[i].start == start, data
            first = i
            while tokens[i].end < end:
                i += 1
            assert tokens[i].end == end and (several or i == first), data
            i += 1
        if failed is not None:
            continue
        assert i == len(tokens), data  # every token is in a part
        value = vork_parser.loads(data)
        header, game = parts
        assert (header.kind, game.kind) == ("header", "game")
        assert {data[k.word[0]:k.word[1]].decode("utf-8", "surrogateescape")
                for k in header.parts} | {"name"} == set(value["header"])
        blocks = {p.kind: p for p in game.parts if p.kind in ("installer", "run")}
        general = [p for p in game.parts if p.kind not in ("installer", "run")]
        assert statements(general, data) == listed(value["game"]["general"])
        for block in ("installer", "run"):
            assert statements(blocks[block].parts, data) == listed(value["game"][block])


def test_a_half_typed_text_gives_what_was_read():
    data = b'header { k 1 } game "G" {\n  exe_name "a.exe" if a = 1 { x '
    parts, warnings, error, _ = vork_parser._parse_parts(data)
    text = lambda s: None if s is None else data[s[0]:s[1]]
    header, game = parts
    assert [text(k.word) + b" " + text(k.value) for k in header.parts] == [b"k 1"]
    assert (text(game.value), text(game.close)) == (b'"G"', None)
    exe, block = game.parts
    assert (exe.kind, text(exe.value)) == ("exe_name", b'"a.exe"')
    assert (block.kind, text(block.value), text(block.open), block.close, block.parts) == (
        "if", b"a = 1", b"{", None, [])
    assert warnings == [] and isinstance(error, vork_parser.ParseError)
    assert (error.lineno, error.colno) == (2, 33)  # where the text ends


def test_the_warnings_of_many_repeats_look_their_partners_up_once(monkeypatch):
    # each warning's partner (the definition replaced) comes from indexes
    # made once for the text, not from a walk over every definition
    from vork_parser import _diagnostics, _document, _rules, _structure
    walks, real = [], _structure.Structure.header_keys
    monkeypatch.setattr(_structure.Structure, "header_keys",
                        lambda self: walks.append(1) or real(self))
    text = ('header {\n' + '  k 1\n' * 500 + '}\ngame "G" {\n' + '  exe_name a\n' * 500
            + ' installer { }\n run { }\n}\n')
    doc = _document.Document("untitled:a.vork", text, "utf-16")
    found = list(_diagnostics.diagnose(doc, set(_rules.RULE_NAMES), None, None))
    assert len(found) == 998 and sum(len(d.get("relatedInformation", ())) for d in found) >= 998
    assert len(walks) <= 2


def test_selection_spans_are_those_of_a_walk_over_every_part():
    # the spans around an offset, found by descending into the one part
    # that may hold it, are those a walk over every part finds
    from vork_parser import _document, _navigation, _structure

    def walked(doc, offset):
        found = []
        token = doc.token_at(offset)
        if token is not None and token.kind != "whitespace":
            found.append((token.start, token.end))
        for p in _structure.walk(_navigation.full_structure(doc).parts):
            if p.kind in _structure.STATEMENTS and p.word:
                span = (p.word[0], p.value[1] if p.value else p.word[1])
            elif p.word:
                span = (p.word[0], _navigation._end(doc, p))
                if p.kind == "if" and p.value and p.value[0] <= offset < p.value[1]:
                    found.append(p.value)
            else:
                continue
            if span[0] <= offset < span[1]:
                found.append(span)
        found.append((0, len(doc.buffer)))
        out = []
        for span in sorted(set(found), key=lambda s: (s[1] - s[0], -s[0])):
            if not out or (span[0] <= out[-1][0] and span[1] >= out[-1][1]):
                out.append(span)
        return out
    texts = [t for t in corpus()[:150]] + [
        b'header { a 1 } game "G" { installer { if a = b { if (c = d) { k v } } } run { x',
        b'header { a 1 b 2 } game "G" { exe_name x installer { } run { if not a { } } }\n']
    for data in texts:
        doc = _document.Document("untitled:a.vork", data.decode("utf-8", "surrogateescape"),
                                 "utf-8")
        for offset in range(0, len(doc.data) + 1, 3):
            assert _navigation.spans_around(doc, offset) == walked(doc, offset), (data, offset)
