"""reformat(): the writer's layout, every comment and literal kept, the
value never changed; and given layouts for comments, blank lines, line
ends, keyword case and nesting."""
import pathlib
import random

import pytest

import vork_parser
from corpus import corpus_texts, loading
from values import without_lines

ROOT = pathlib.Path(__file__).resolve().parents[2]


STRAY = "stray-carriage-return"


def significant(data):
    return [(t.kind, data[t.start:t.end].lower() if t.kind == "keyword"
             else data[t.start:t.end].rstrip(b"\r\n") if t.kind == "comment"
             else data[t.start:t.end]) for t in vork_parser.tokens(data) if t.kind != "whitespace"]


def corpus():
    texts = corpus_texts()
    seeds = loading(texts)
    rng = random.Random(9)
    pieces = [b"\n", b"\n\n\n", b" ", b"\t", b"# c\n", b"// c\n", b"/* a\n   b */", b"/**/",
              b"\r\n",
              # a line comment whose text ends in a CR, in a file of either kind
              b"// c\r\r\n", b"#\r\r\n",
              # directives, which the layout must keep silencing what they did
              b"# vork-check: disable=all\n", b"/* vork-check: disable=not-dropped */",
              b"// vork-check: disable-next-line=all\n",
              b"/* vork-check: disable-next-line=escape-not-translated,header-key-repeated\n */",
              b"\n# vork-check: disable=constant-condition,expansion-empty\n",
              b"# vork-fmt: skip\n", b"\n# vork-fmt: off\n", b"\n// vork-fmt: on\n"]
    for _ in range(1500):
        t = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 5)):
            blanks = [i for i, b in enumerate(t) if b in b" \n"]  # between tokens
            if blanks:
                at = rng.choice(blanks)
                t[at:at] = rng.choice(pieces)
        texts.append(bytes(t))
    return texts


def test_the_properties_hold_over_the_corpus():
    checked = 0
    for data in corpus():
        try:
            value = vork_parser.loads(data)
        except vork_parser.ParseError as e:
            with pytest.raises(vork_parser.ParseError) as caught:
                vork_parser.reformat(data)
            assert str(caught.value) == str(e)
            continue
        checked += 1
        out = vork_parser.reformat(data)
        assert without_lines(vork_parser.loads(out)) == without_lines(value), (data, out)
        assert vork_parser.reformat(out) == out, (data, out)
        assert significant(out) == significant(data)
        # The same warnings, but for the CRs between words, which the layout drops.
        before = [w.rule for w in vork_parser.lints(data)]
        after = [w.rule for w in vork_parser.lints(out)]
        assert [r for r in after if r != STRAY] == [r for r in before if r != STRAY], (data, out)
        assert after.count(STRAY) <= before.count(STRAY)
        written = vork_parser.dumps(value)
        assert vork_parser.reformat(written) == written
        assert out.endswith(b"\n")
    assert checked > 500


RUN = 'header { } game "G" { installer { } run { %s } }'
LAYOUTS = [
    # (input, output)
    ('HEADER{a 1}GAME "G"{INSTALLER{}RUN{IF TRUE{K v}}}',
     'header {\n    a 1\n}\ngame "G" {\n    installer { }\n    run {\n        if true {\n'
     '            K v\n        }\n    }\n}\n'),
    # comments at the end of a line stay there; one on its own line stays on its own
    ('header { a 1 # one\n# two\nb 2 } game "G" { installer { } run { } }\n',
     'header {\n    a 1 # one\n    # two\n    b 2\n}\ngame "G" {\n    installer { }\n'
     '    run { }\n}\n'),
    # a block comment keeps its inner lines byte for byte
    ('/* x\n\t  y */\nheader { } game "G" { installer { } run { } }',
     '/* x\n\t  y */\nheader { }\ngame "G" {\n    installer { }\n    run { }\n}\n'),
    # blank lines: runs become one, none at the start or end of a block
    ('header {\n\n\na 1\n\n\n\nb 2\n\n}\ngame "G" { installer { } run { } }',
     'header {\n    a 1\n\n    b 2\n}\ngame "G" {\n    installer { }\n    run { }\n}\n'),
    # conditions as the writer writes them; not and literals kept
    (RUN % 'if  ( a=b  OR c<"d" )AND NOT `e`!=\'f\' { }',
     'header { }\ngame "G" {\n    installer { }\n    run {\n'
     '        if (a = b or c < "d") and not `e` != \'f\' { }\n    }\n}\n'),
    # the first line end is the file's, on every line (comment lines too);
    # one inside a quoted text stays; a final line end is added
    ('header { a "C:\\temp" } # c\r\ngame "G" {\n installer { } run { k "x\ny" } } # d\n',
     'header {\r\n    a "C:\\temp"\r\n} # c\r\ngame "G" {\r\n    installer { }\r\n    run {\r\n'
     '        k "x\ny"\r\n    }\r\n} # d\r\n'),
    ('header { a 1 } # c\ngame "G" {\r\n installer { } run { } } # d\r\n',
     'header {\n    a 1\n} # c\ngame "G" {\n    installer { }\n    run { }\n} # d\n'),
    ('header { a 1 }\r\ngame "G" {\r\n installer { } run { } } # c\r\n',
     'header {\r\n    a 1\r\n}\r\ngame "G" {\r\n    installer { }\r\n    run { }\r\n} # c\r\n'),
    # a comment inside a statement stays there; on a line of its own, it
    # stays on one, indented as what follows it
    (RUN % 'k /* why */ v',
     'header { }\ngame "G" {\n    installer { }\n    run {\n        k /* why */ v\n    }\n}\n'),
    (RUN % 'if os = win\n# and only with a sound card:\nand snd = 1\n/* here */\n{ k\n// v:\nv }',
     'header { }\ngame "G" {\n    installer { }\n    run {\n        if os = win\n'
     '            # and only with a sound card:\n            and snd = 1\n            /* here */\n'
     '            {\n            k\n                // v:\n                v\n'
     '        }\n    }\n}\n'),
    (RUN % 'k /* a */ v /* b */\n/* c */ w x',
     'header { }\ngame "G" {\n    installer { }\n    run {\n        k /* a */ v /* b */\n'
     '        /* c */ w x\n    }\n}\n'),
    # vork-fmt: off ... on, and skip, keep what they cover byte for byte
    (RUN % ('\n# vork-fmt: off\nK   v\n\n  L  w\n# vork-fmt: on\nM  x\n'
            'IF A=B {K   v} # vork-fmt: skip\n'),
     'header { }\ngame "G" {\n    installer { }\n    run {\n        # vork-fmt: off\n'
     '        K   v\n\n  L  w\n        # vork-fmt: on\n        M x\n'
     '        IF A=B {K   v} # vork-fmt: skip\n    }\n}\n'),
    # an empty block with a comment opens
    (RUN % '\n# nothing yet\n',
     'header { }\ngame "G" {\n    installer { }\n    run {\n        # nothing yet\n    }\n}\n'),
    # a CR that ends a comment's text stays, and says nothing of the file's line ends
    ('\n//\r\r\nheader{n 0}game""{installer{}run{Y-0}}',
     '//\r\r\nheader {\n    n 0\n}\ngame "" {\n    installer { }\n    run {\n'
     '        Y -0\n    }\n}\n'),
    (RUN % '# at the brace\n',
     'header { }\ngame "G" {\n    installer { }\n    run { # at the brace\n    }\n}\n'),
]


@pytest.mark.parametrize("source, expected", LAYOUTS)
def test_layouts(source, expected):
    assert vork_parser.reformat(source).decode() == expected
    assert vork_parser.reformat(expected) == expected.encode()


def test_deep_nesting_and_what_reformat_takes():
    deep = RUN % ("if a = b { " * 150 + "k v " + "} " * 150)
    out = vork_parser.reformat(deep)
    assert b" " * (4 * 152) + b"k v\n" in out
    assert vork_parser.reformat(bytearray(deep.encode())) == out
    with pytest.raises(TypeError, match=r"^reformat\(\) argument"):
        vork_parser.reformat(3)
    with pytest.raises(vork_parser.ParseError, match="<string>:1:12"):
        vork_parser.reformat("header { x } game")


RUN_LINES = 'header { }\ngame "G" {\n    installer { }\n    run {\n%s    }\n}\n'
SILENCED = [
    # A directive keeps silencing what it silenced, and no more: the line it
    # is on is not split, nor joined to another.  (lines, whether the
    # directive silences something there)
    ('        if not a = b { k v } # vork-check: disable=not-dropped\n', True),
    ('        # vork-check: disable-next-line=not-dropped\n        if not a = b { k v }\n', True),
    ('        # vork-check: disable-next-line=escape-not-translated\n'
     '        if a = b { k "\\t" } x 1\n', True),
    ('        k\n        # vork-check: disable-next-line=escape-not-translated\n'
     '        "\\t"\n', True),
    ('        k /* vork-check: disable=escape-not-translated */\n            "\\t"\n', False),
    ('        if a = b { k v\n'
     '            x "\\t" } // vork-check: disable=escape-not-translated\n', True),
]


@pytest.mark.parametrize("lines, matters", SILENCED)
def test_directives_silence_what_they_did(lines, matters):
    data = (RUN_LINES % lines).encode()
    messy = data.replace(b"\n        ", b"\n  ")
    for source in (data, messy):
        out = vork_parser.reformat(source)
        assert [str(w).split(":", 2)[2] for w in vork_parser.lints(out)] == [
            str(w).split(":", 2)[2] for w in vork_parser.lints(source)], out
        assert vork_parser.reformat(out) == out
    if matters:
        assert vork_parser.lints(data) != vork_parser.lints(data.replace(b"vork-check:", b"vork-"))


def test_the_batch_of_files_gives_what_reformat_gives(tmp_path):
    # vork-fmt's path: files read and formatted on the module's threads.
    paths = []
    for i, data in enumerate(corpus()[:400]):
        p = tmp_path / ("%03d.vork" % i)
        p.write_bytes(data)
        paths.append(str(p))
    for path, outcome in zip(paths, vork_parser._reformat_paths(paths, 4)):
        data = pathlib.Path(path).read_bytes()
        try:
            new = vork_parser.reformat(data)
        except vork_parser.ParseError as e:
            assert isinstance(outcome, vork_parser.ParseError)
            assert str(outcome) == str(e).replace("<string>", path, 1)
            continue
        assert outcome == (False if new == data else (data, new))
    missing = str(tmp_path / "missing.vork")
    assert isinstance(vork_parser._reformat_paths([missing], 1)[0], FileNotFoundError)
    assert vork_parser._reformat_paths(["/dev/null"], 1) == [None]
