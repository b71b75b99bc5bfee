"""tokens(): every byte once, in order, each token where messages put it,
from the module's own lexer."""
import collections.abc
import pathlib
import pickle
import random
import sys

import pytest

import vork_parser

ROOT = pathlib.Path(__file__).resolve().parents[2]
KINDS = {"whitespace", "comment", "keyword", "identifier", "number", "string", "char",
         "expansion", "operator", "punctuation"}


def corpus():
    texts = [p.read_bytes() for d in ("fuzz/corpus", "examples", "tests/modules")
             for p in sorted((ROOT / d).glob("*.vork"))]
    rng = random.Random(7)
    for _ in range(400):
        t = bytearray(rng.choice(texts))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(t) + 1)
            t[at:at] = rng.choice([b"\t", b"\n", b" ", b"\xc3\xa9", b"/* x\n*/", b"# c\n",
                                   b'"a\nb"', b"if", b"{", b"\r\n"])
        texts.append(bytes(t))
    return texts


def walk(data, upto):
    """The place after data[:upto], counted as messages count."""
    line, column = 1, 1
    for b in data[:upto]:
        if b == 10:
            line, column = line + 1, 1
        elif b == 9:
            column = (column - 1) // 8 * 8 + 9
        else:
            column += 1
    return line, column


def test_every_byte_once_in_order_and_placed_as_messages_place_it():
    lexed = 0
    for data in corpus():
        try:
            tokens = vork_parser.tokens(data)
        except vork_parser.ParseError as e:
            with pytest.raises(vork_parser.ParseError) as loaded:
                vork_parser.loads(data)
            # The same error, or a parse error the parser met before it.
            got = loaded.value
            assert str(got) == str(e) or (got.lineno, got.colno) < (e.lineno, e.colno), (got, e)
            continue
        lexed += 1
        assert b"".join(data[t.start:t.end] for t in tokens) == data
        assert all(t.kind in KINDS and t.end > t.start for t in tokens)
        assert all(a.end == b.start for a, b in zip(tokens, tokens[1:]))
        for t in tokens[:200]:
            assert (t.lineno, t.colno) == walk(data, t.start)
            assert (t.end_lineno, t.end_colno) == walk(data, t.end)
        assert all(data[t.start:t.end].strip() == b"" for t in tokens if t.kind == "whitespace")
        # Warnings and errors point at the starts of tokens.
        starts = {(t.lineno, t.colno) for t in tokens}
        try:
            warnings = vork_parser.lints(data)
        except vork_parser.ParseError as e:
            assert e.lineno is None or (e.lineno, e.colno) in starts | {
                (t.end_lineno, t.end_colno) for t in tokens[-1:]}, e
            continue
        assert all((w.lineno, w.colno) in starts for w in warnings
                   if w.rule not in ("escape-not-translated", "bad-directive"))
    assert lexed > 150


def test_kinds():
    data = ('header { k "s" c \'x\' e `x` n -1.5 } // c\n# h\n/* m */ game "G" { installer { }'
            ' run { if a.b != 1 and not (x =~ y or z contains w) { } } }\n')
    kinds = [(t.kind, data.encode()[t.start:t.end].decode()) for t in vork_parser.tokens(data)
             if t.kind != "whitespace"]
    assert kinds[:16] == [
        ("keyword", "header"), ("punctuation", "{"), ("identifier", "k"), ("string", '"s"'),
        ("identifier", "c"), ("char", "'x'"), ("identifier", "e"), ("expansion", "`x`"),
        ("identifier", "n"), ("number", "-1.5"), ("punctuation", "}"), ("comment", "// c\n"),
        ("comment", "# h\n"), ("comment", "/* m */"), ("keyword", "game"), ("string", '"G"')]
    assert ("identifier", "a.b") in kinds and ("operator", "!=") in kinds
    assert ("keyword", "not") in kinds and ("operator", "=~") in kinds
    assert ("keyword", "contains") in kinds


def test_only_lexes_and_takes_what_loads_takes():
    broken = b"header { x } game {"  # no parse, but every token lexes
    assert [t.kind for t in vork_parser.tokens(broken)][:3] == ["keyword", "whitespace",
                                                                "punctuation"]
    text = 'k "\xe9\udcff"'
    as_bytes = vork_parser.tokens(text.encode("utf-8", "surrogateescape"))
    assert as_bytes == vork_parser.tokens(bytearray(text.encode("utf-8", "surrogateescape")))
    assert [t[:1] + t[3:] for t in vork_parser.tokens(text)] == [t[:1] + t[3:] for t in as_bytes]
    assert vork_parser.tokens(b"") == []
    with pytest.raises(TypeError, match=r"^tokens\(\) argument"):
        vork_parser.tokens(7)
    with pytest.raises(vork_parser.ParseError, match="<string>:1:3: unexpected char"):
        vork_parser.tokens(b"a @")


def test_tokens_pickle_and_read_by_name():
    t = vork_parser.tokens(b"game")[0]
    assert type(pickle.loads(pickle.dumps(t))) is vork_parser.Token
    assert (t.kind, t.start, t.end, t.lineno, t.colno, t.end_lineno, t.end_colno) == (
        "keyword", 0, 4, 1, 1, 1, 5)


def mutants_with_bad_bytes():
    rng = random.Random(11)
    texts = corpus()[:120]
    for data in texts[:200]:
        t = bytearray(data)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(t) + 1)
            t[at:at] = rng.choice([b"@", b"$", b'"', b"'", b"/*", b"'xy'", b"1.", b"\xe9",
                                   b"\x00", b"`", b"\xef\xbb\xbf"])
        texts.append(bytes(t))
    return texts


def test_kept_errors_leave_the_stream_whole():
    kept_errors = 0
    for data in mutants_with_bad_bytes():
        tokens = vork_parser.tokens(data, errors="keep")
        assert b"".join(data[t.start:t.end] for t in tokens) == data
        assert all(a.end == b.start for a, b in zip(tokens, tokens[1:]))
        assert all(t.kind in KINDS | {"error"} and t.end > t.start for t in tokens)
        assert not [a for a, b in zip(tokens, tokens[1:]) if a.kind == b.kind == "error"]
        for t in tokens[:300]:
            assert (t.lineno, t.colno) == walk(data, t.start)
            assert (t.end_lineno, t.end_colno) == walk(data, t.end)
        try:
            assert tokens == vork_parser.tokens(data)
        except vork_parser.ParseError as e:
            kept_errors += 1
            first = next(t for t in tokens if t.kind == "error")
            assert (first.lineno, first.colno) <= (e.lineno, e.colno)
    assert kept_errors > 100


@pytest.mark.parametrize("data, seen", [
    (b'a "open', [("identifier", b"a"), ("error", b'"open')]),
    (b"x /* open\n y", [("identifier", b"x"), ("error", b"/* open\n y")]),
    (b"ratio 1. b", [("identifier", b"ratio"), ("error", b"1."), ("identifier", b"b")]),
    (b"k @@ $ v", [("identifier", b"k"), ("error", b"@@"), ("error", b"$"), ("identifier", b"v")]),
    (b"\xc3\xa9 k", [("error", b"\xc3\xa9"), ("identifier", b"k")]),
    (b"a '\xe9' b", [("identifier", b"a"), ("char", b"'\xe9'"), ("identifier", b"b")]),
])
def test_kept_errors_are_the_bytes_that_do_not_lex(data, seen):
    tokens = vork_parser.tokens(data, errors="keep")
    assert [(t.kind, data[t.start:t.end]) for t in tokens if t.kind != "whitespace"] == seen


def test_offsets_into_a_str_count_its_characters():
    text = 'h\u00e9 "\u20ac\U0001F600" \udce9 @ # \u00e9\n/* \u00e9'
    tokens = vork_parser.tokens(text, errors="keep")
    assert "".join(text[t.start:t.end] for t in tokens) == text
    as_bytes = vork_parser.tokens(text.encode("utf-8", "surrogateescape"), errors="keep")
    assert [t[:1] + t[3:] for t in tokens] == [t[:1] + t[3:] for t in as_bytes]
    assert [text[t.start:t.end] for t in tokens if t.kind == "string"] == ['"\u20ac\U0001F600"']
    with pytest.raises(ValueError, match="errors must be 'strict' or 'keep'"):
        vork_parser.tokens("a", errors="ignore")
    with pytest.raises(vork_parser.ParseError, match="1:3: unexpected char"):
        vork_parser.tokens("a @", errors="strict")


def test_the_sequence_is_the_list_it_stands_for():
    rng = random.Random(13)
    checked = 0
    for data in mutants_with_bad_bytes():
        for errors in ("strict", "keep"):
            try:
                plain = vork_parser._token_list(data, errors=errors)
            except vork_parser.ParseError:
                with pytest.raises(vork_parser.ParseError):
                    vork_parser.tokens(data, errors=errors)
                continue
            seq = vork_parser.tokens(data, errors=errors)
            assert isinstance(seq, vork_parser.TokenSequence) and len(seq) == len(plain)
            assert list(seq) == plain and seq == plain and plain == seq and not seq != plain
            assert seq == tuple(plain) and seq == vork_parser.tokens(data, errors=errors)
            assert [seq[i] for i in range(-len(seq), len(seq))] == plain + plain
            for _ in range(5):
                a, b = rng.randint(-5, len(seq) + 5), rng.randint(-5, len(seq) + 5)
                step = rng.choice([1, 2, 3, -1, -2, None])
                assert seq[a:b:step] == plain[a:b:step]
            if plain:
                assert seq != plain[:-1] and seq != plain[:-1] + [plain[-1]._replace(end=0)]
            checked += 1
    assert checked > 200
    # Many tokens, kept in blocks: bytes, and a str whose offsets count code points.
    big = 'header { }\ngame "G" { installer { } run {\n%s} }\n' % "".join(
        'k%d "\u00e9\u20ac %d" // \U0001F600\n' % (i, i) for i in range(4000))
    for data in (big, big.encode()):
        seq, plain = vork_parser.tokens(data), vork_parser._token_list(data)
        assert len(seq) > 4 * 4096 and seq == plain
        assert [seq[i] for i in range(4090, 4100)] == plain[4090:4100] and seq[-1] == plain[-1]
    text = 'k "\u00e9\udcff" \u20ac'
    assert vork_parser.tokens(text, errors="keep") == vork_parser._token_list(text, errors="keep")
    seq = vork_parser.tokens(b"a b")
    with pytest.raises(IndexError):
        seq[3]
    with pytest.raises(TypeError):
        seq["x"]
    with pytest.raises(TypeError):
        hash(seq)
    assert pickle.loads(pickle.dumps(seq)) == list(seq)
    # every method a Sequence has, as the list's
    plain = list(seq)
    for token in plain + ["x"]:
        assert seq.count(token) == plain.count(token)
    assert [seq.index(t) for t in plain] == [plain.index(t) for t in plain]
    assert seq.index(plain[2], 1, 3) == plain.index(plain[2], 1, 3) == 2
    assert seq.index(plain[0], -3) == 0
    for args in (("x",), (plain[0], 1), (plain[2], 0, 2)):
        with pytest.raises(ValueError):
            seq.index(*args)
    huge = sys.maxsize
    assert seq[::huge] == plain[::huge] and seq[::-huge] == plain[::-huge]
    assert seq[1::huge] == plain[1::huge]
    assert isinstance(seq, collections.abc.Sequence) and (seq == 5) is False
    assert repr(seq) == "<vork_parser.TokenSequence of 3 tokens>"


def test_an_eq_that_changes_the_list_it_is_compared_with():
    seq = vork_parser.tokens(b"a b c")

    class Shrinks:
        def __eq__(self, other):
            del victim[:]
            return True
    victim = [Shrinks()] + list(seq)[1:]
    assert (seq == victim) is False  # the list is shorter by then: not equal, and no crash
    victim = [Shrinks(), Shrinks(), Shrinks(), Shrinks(), Shrinks()]
    assert (seq == victim) is False


def test_a_byte_order_mark_is_named(tmp_path):
    message = "a byte order mark starts the file: save it without one"
    path = tmp_path / "bom.vork"
    path.write_bytes(b"\xef\xbb\xbfheader { }\n")
    calls = [lambda: vork_parser.loads(path.read_bytes()), lambda: vork_parser.load(path),
             lambda: vork_parser.load(path.open("rb")),
             lambda: vork_parser.tokens(path.read_text("utf-8")),
             lambda: vork_parser.lints(b"\xef\xbb\xbf"),
             lambda: vork_parser.reformat(b"\xef\xbb\xbfa")]
    for call in calls:
        with pytest.raises(vork_parser.ParseError) as e:
            call()
        assert (e.value.msg, e.value.lineno, e.value.colno) == (message, 1, 1)
    # Two bytes of it, or one later in the file, are characters the lexer does not know.
    for data in (b"\xef\xbb", b"header { \xef\xbb\xbf"):
        with pytest.raises(vork_parser.ParseError, match="unexpected char: 0xEF"):
            vork_parser.loads(data)
