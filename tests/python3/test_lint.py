"""lint() and lints(): each rule at its place, the look-alikes that stay
quiet, directives, and errors exactly as loads() gives them."""
import io
import pathlib
import pickle
import random

import pytest

import vork_parser
from corpus import corpus_texts, loading
from vork_parser import _rules

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = 'header { } game "G" { installer { } run { %s } }'
RULES = [r.name for r in vork_parser.RULES]


def found(source):
    return [(w.lineno, w.colno, w.rule) for w in vork_parser.lints(source)]


# (source, the warnings it gives as (line, column, rule))
FIRES = [
    # misspelled-keyword: folded, or one edit away; settings of the game only
    (RUN % "exe_nmae a volume_name b gamenotes c exe.name d EXENAME e gmaenote f",
     [(1, column, "misspelled-keyword") for column in (43, 54, 68, 80, 91, 101)]),
    (RUN % "exe_time a exe b name c volume d note e", []),
    ('header { exename 1 } game "G" { installer { if a = b { exename 1 } } run { } }',
     [(1, 56, "misspelled-keyword")]),
    # not-dropped: each 'not', any letter case
    # (the run block's inside starts at column 43)
    (RUN % "if not a = b { }", [(1, 46, "not-dropped")]),
    (RUN % "if NOT (a = b) and Not c < d { }", [(1, 46, "not-dropped"), (1, 62, "not-dropped")]),
    # header keys: repeated by their bytes; 'name' exactly
    ("header { a 1 b 2 a 3 a 4 }\n" + RUN[11:] % "",
     [(1, 18, "header-key-repeated"), (1, 22, "header-key-repeated")]),
    ('header { name x }\n' + RUN[11:] % "", [(1, 10, "header-name-replaced")]),
    ('header { name x name y }\n' + RUN[11:] % "",
     [(1, 10, "header-name-replaced"), (1, 17, "header-key-repeated"),
      (1, 17, "header-name-replaced")]),
    # exe_name and volumename: every one but the last in the file
    ('header { } game "G" { exe_name a\nEXE_NAME b installer { exe_name c } run { } }',
     [(1, 23, "exe-replaced"), (2, 1, "exe-replaced")]),
    ('header { } game "G" { installer { volumename a } run { VolumeName b } }',
     [(1, 35, "volume-replaced")]),
    # expansions, at the opening backquote; a line feed inside counts
    (RUN % "a `x`\nb `y\n` c `z`", [(1, 45, "expansion-empty"), (2, 3, "expansion-empty"),
                                    (3, 5, "expansion-empty")]),
    # escapes inside backquotes are that rule's, not the escape rule's
    (RUN % r"e `\n\101`", [(1, 45, "expansion-empty")]),
    # escapes that look like translations, in either quote and either case
    (RUN % r'a "\n\R\t\B\f" b "\101" c "x\0"', [
        (1, 46, "escape-not-translated"), (1, 48, "escape-not-translated"),
        (1, 50, "escape-not-translated"), (1, 52, "escape-not-translated"),
        (1, 54, "escape-not-translated"), (1, 61, "escape-not-translated"),
        (1, 71, "escape-not-translated")]),
    (RUN % r"k '\t'", [(1, 46, "escape-not-translated")]),
    # a tab moves to the next stop; a line feed in quotes is a line
    ('header { }\ngame "G" { installer { } run {\n\tk "a\nb\\nc" } }',
     [(4, 2, "escape-not-translated")]),
    # conditions without a comparison
    (RUN % "if true { } if (false or true) and true { } if true = x { }",
     [(1, 43, "constant-condition"), (1, 55, "constant-condition")]),
    (RUN % "if not true { }", [(1, 43, "constant-condition"), (1, 46, "not-dropped")]),
    # a CR that no LF follows, between words, in comments and literals
    (RUN % 'k 1\r\t# c\rx\n/* \r */ v "a\rb" c \'\r\' e `\r`\r\n',
     [(1, 46, "stray-carriage-return"), (1, 52, "stray-carriage-return"),
      (2, 4, "stray-carriage-return"), (2, 13, "stray-carriage-return"),
      (2, 20, "stray-carriage-return"), (2, 25, "expansion-empty"),
      (2, 26, "stray-carriage-return")]),
]


@pytest.mark.parametrize("source, expected", FIRES, ids=[s for s, _ in FIRES])
def test_each_rule_fires_at_its_place(source, expected):
    assert found(source) == sorted(expected)


QUIET = [
    RUN % 'a "not" b \'n\' # not a = b\n // not\n /* not */',   # not in quotes or a comment
    RUN % 'a "\\\\n" b "\\"" c "\\\'" d \'\\"\' e "C:\\\\temp"',  # escapes that mean themselves
    RUN % "if true = x { } if a contains b or false { }",       # comparisons
    'header { Name x name2 y NAME z } game "G" { installer { } run { } }',  # not exactly 'name'
    'header { } game "G" { exe_name a volumename b installer { } run { } }',
    RUN % "# vork-check- disable=x\n // vork-checks: nothing\n",
    RUN % "k 1\r\n# c\r\n/* \r\n */ v \"a\r\nb\"\r\n",  # CRLF line ends
]


@pytest.mark.parametrize("source", QUIET)
def test_look_alikes_stay_quiet(source):
    assert vork_parser.lints(source) == []


def directive_cases():
    trap = "if not a = b { }"
    cases = []
    # A line comment ends with its line; the frame puts a line feed after
    # the body.
    for open_, close in (("#", ""), ("//", ""), ("/*", "*/")):
        cases += [
            ("%s %s vork-check: disable=not-dropped %s" % (trap, open_, close), []),
            ("%s vork-check: disable-next-line = not-dropped , expansion-empty %s\n%s"
             % (open_, close, trap), []),
            ("%s vork-check:disable-file=all -- handled by the launcher %s\n\n%s\nk `x`"
             % (open_, close, trap), []),
            ("%s vork-check: disable-next-line=not-dropped %s\n\n%s" % (open_, close, trap),
             [(3, 4, "not-dropped")]),
            ("%s %s vork-check: disable=expansion-empty %s" % (trap, open_, close),
             [(1, 4, "not-dropped")]),
        ]
    cases += [
        ("%s # vork-check: enable=not-dropped\n" % trap,
         [(1, 4, "not-dropped"), (1, 20, "bad-directive")]),
        ("%s # vork-check: disable=not-droped\n" % trap,
         [(1, 4, "not-dropped"), (1, 20, "bad-directive")]),
        ("%s # vork-check: disable=\n" % trap, [(1, 4, "not-dropped"), (1, 20, "bad-directive")]),
        ("%s # vork-check: disable=not-dropped,\n" % trap,
         [(1, 4, "not-dropped"), (1, 20, "bad-directive")]),
        # a directive is silenced like any other finding
        ("# vork-check: disable=x # vork-check: disable=bad-directive\n", []),
        # inside quotes it is no directive
        ('%s k "# vork-check: disable=not-dropped"' % trap, [(1, 4, "not-dropped")]),
        # inside /* */ over several lines: the line of its own mark
        ("/* a\n\tvork-check: bogus=x */\n", [(2, 9, "bad-directive")]),
        ("/* a\n vork-check: disable-next-line=not-dropped */\n%s" % trap, []),
    ]
    return cases


@pytest.mark.parametrize("body, expected", directive_cases(), ids=[b for b, _ in directive_cases()])
def test_directives(body, expected):
    # The run block's inside starts on line 1 at column 43 of the frame;
    # put it on a line of its own so positions read as in the body.
    source = 'header { } game "G" { installer { } run {\n%s\n} }' % body
    got = [(line - 1, column, rule) for line, column, rule in found(source)]
    assert got == sorted(expected)


def test_the_warning_object():
    w, = vork_parser.lints(RUN % "if not a = b { }")
    assert isinstance(w, vork_parser.LintWarning)
    assert (w.filename, w.lineno, w.colno, w.rule) == ("<string>", 1, 46, "not-dropped")
    assert "opposite comparison" in w.msg and "!= for =" in w.msg
    assert str(w) == "<string>:1:46: %s [not-dropped]" % w.msg
    assert repr(w).startswith("LintWarning(filename='<string>', lineno=1, colno=46, ")
    assert pickle.loads(pickle.dumps(w)) == w
    assert type(pickle.loads(pickle.dumps(w))) is vork_parser.LintWarning


def test_every_rule_is_documented_and_named():
    # The table is sorted, each rule fires in the cases above, and the
    # guide's Warnings section has a section for each rule and no other.
    assert RULES == sorted(RULES) and len(set(RULES)) == len(RULES)
    assert all(r.summary and isinstance(r.fixable, bool) for r in vork_parser.RULES)
    seen = set()
    for source, expected in FIRES + directive_cases():
        seen.update(rule for *_, rule in expected)
    from test_schema import CASES  # the rules that need a schema
    seen.update(rule for _, expected in CASES for _, _, rule, _ in expected)
    assert sorted(seen) == RULES
    guide = (ROOT / "docs" / "language.md").read_text()
    sections = _rules.guide_sections(guide)
    assert sorted(sections) == RULES and all(sections.values())
    warnings = guide.split("\n## Warnings\n")[1].split("\n## ")[0]
    assert all("### `%s`\n" % rule in warnings for rule in RULES)  # all under Warnings
    rule = vork_parser.RULES[0]
    assert pickle.loads(pickle.dumps(rule)) == rule and type(rule) is vork_parser.LintRule


def test_the_arguments_of_load_and_loads(tmp_path):
    source = RUN % "k `x`"
    f = tmp_path / "f.vork"
    f.write_text(source)
    expected = [(1, 45, "expansion-empty")]
    for arg in (str(f), bytes(f), f, io.BytesIO(source.encode())):
        assert [(w.lineno, w.colno, w.rule) for w in vork_parser.lint(arg)] == expected
    assert vork_parser.lint(f)[0].filename == str(f)
    for data in (source, source.encode(), bytearray(source.encode()), memoryview(source.encode())):
        assert found(data) == expected
    with pytest.raises(FileNotFoundError):
        vork_parser.lint(tmp_path / "missing.vork")
    with pytest.raises(TypeError, match="lints"):
        vork_parser.lints(3)


def corpus():
    texts = corpus_texts()
    seeds = loading(texts)
    rng = random.Random(17)
    mutated = []
    for _ in range(3000):
        t = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(t) + 1)
            what = rng.random()
            if what < 0.4 and t:
                del t[at:at + rng.randint(1, 8)]
            elif what < 0.8:
                t[at:at] = rng.choice([b"not ", b"`x`", b'"\\n"', b"if true { }", b"# vork-check: ",
                                       b"disable=all", b"(", b")", b"\n", b"\t", b"exe_name a ",
                                       bytes([rng.randrange(256)])])
            else:
                t[at:at] = t[rng.randrange(len(t) + 1):][:rng.randint(1, 30)]
        mutated.append(bytes(t))
    return texts + mutated


def outcome(call, data):
    try:
        call(data)
        return None
    except vork_parser.ParseError as e:
        return str(e), e.lineno, e.colno, e.msg


def test_lints_fails_exactly_when_loads_fails():
    failures = 0
    texts = corpus()
    for data in texts:
        expected = outcome(vork_parser.loads, data)
        assert outcome(vork_parser.lints, data) == expected, data
        failures += expected is not None
    assert failures > 500 and len(texts) - failures > 300  # both kinds are well represented


# (source, the warnings left as (line, column, rule)): directives as people
# write them, slightly wrong or not at all.
DIRECTIVES_AS_WRITTEN = [
    # a warning inside a literal of several lines: silenced from its first line
    (RUN % 'k "a\nb\\tc" # vork-check: disable=escape-not-translated\n', []),
    ('# vork-check: disable-next-line=escape-not-translated\n' + RUN % 'k "a\nb\\tc"', []),
    (RUN % 'k "a\nb\\tc"', [(2, 2, "escape-not-translated")]),
    # disable-next-line in a block comment: the line after the comment
    (RUN % '/* why:\n   vork-check: disable-next-line=not-dropped\n*/\nif not a = b { }', []),
    (RUN % '/* vork-check: disable-next-line=not-dropped\n*/ if not a = b { }\nif not c = d { }',
     [(2, 7, "not-dropped")]),
    # the marker in any letter case, blanks before its colon
    (RUN % 'if not a = b { } # Vork-Check: disable=not-dropped\n', []),
    (RUN % 'if not a = b { } # vork-check : disable=not-dropped\n', []),
    (RUN % 'if not a = b { } # VORK-CHECK:DISABLE=not-dropped\n', []),
    # prose that names the tool is left alone
    (RUN % '# This file is checked by vork-check: run it before committing\nk 1', []),
    (RUN % '// see vork-check: the guide\nk 1', []),
    # shaped as a directive but wrong: reported
    (RUN % '# vork-check: disable not-dropped\nk 1', [(1, 45, "bad-directive")]),
    (RUN % '# vork-check: disabel=not-dropped\nk 1', [(1, 45, "bad-directive")]),
    (RUN % '# vork-check: disable=not-droped\nk 1', [(1, 45, "bad-directive")]),
]


@pytest.mark.parametrize("source, expected", DIRECTIVES_AS_WRITTEN,
                         ids=[s[40:90] for s, _ in DIRECTIVES_AS_WRITTEN])
def test_directives_as_people_write_them(source, expected):
    assert found(source) == expected


@pytest.mark.parametrize("escape, gives", [
    ("\\t", "t"), ("\\T", "T"), ("\\0", "0"), ("\\101", "101"), ("\\47", "47"), ("\\7", "7"),
    ("\\012", "012")])
def test_the_escape_message_quotes_the_escape_as_written(escape, gives):
    (w,) = vork_parser.lints(RUN % ('k "C:%sx"' % escape))
    assert '("%s" gives %s)' % (escape, gives) in w.msg, w.msg
    assert vork_parser.loads(RUN % ('k "C:%sx"' % escape))["game"]["run"][0][3] == "C:%sx" % gives


def test_the_tools_rule_table_is_the_modules():
    # one record a rule, made from the module's table: a rule the tools name
    # that the module does not have stops the import
    assert list(_rules.RULE_TABLE) == RULES
    assert all(r.fixable == m.fixable and r.summary == m.summary
               for r, m in zip(_rules.RULE_TABLE.values(), vork_parser.RULES))
    assert _rules.PARTNERED >= _rules.REPLACED and _rules.RENAMES.isdisjoint(_rules.FIXABLE)
