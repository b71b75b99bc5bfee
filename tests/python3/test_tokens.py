"""tokens(): every byte once, in order, each token where messages put it,
from the module's own lexer."""
import pathlib
import pickle
import random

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
    as_str = vork_parser.tokens(text)
    assert as_str == vork_parser.tokens(text.encode("utf-8", "surrogateescape"))
    assert as_str == vork_parser.tokens(bytearray(text.encode("utf-8", "surrogateescape")))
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
