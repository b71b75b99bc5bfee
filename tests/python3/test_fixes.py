"""Fixes that keep the value: each rule's fix alone and all together,
checked by loading; vork-check --lint --fix and --diff."""
import os
import random
import subprocess

import pytest

import vork_parser
from vork_parser import fixes
from corpus import corpus_texts

TOOL = os.path.join(os.environ.get("VORK_PYTHON3_TREE", ""), "vork-check")
RUN = 'header { } game "G" { installer { } run { %s } }\n'

FIXED = [
    # (before, after, rule)
    ('header { a 1 # old\n  a 2 }\ngame "G" { installer { } run { } }\n',
     'header { \n  a 2 }\ngame "G" { installer { } run { } }\n', "header-key-repeated"),
    ('header {\n  a 1\n  b 2\n  a 3\n}\ngame "G" { installer { } run { } }\n',
     'header {\n  b 2\n  a 3\n}\ngame "G" { installer { } run { } }\n', "header-key-repeated"),
    ('header {\n  name x\n}\ngame "G" { installer { } run { } }\n',
     'header {\n}\ngame "G" { installer { } run { } }\n', "header-name-replaced"),
    ('header { } game "G" {\n  exe_name a # first\n  installer { exe_name b } run { } }\n',
     'header { } game "G" {\n  installer { exe_name b } run { } }\n', "exe-replaced"),
    ('header { } game "G" { volumename a installer { } run { volumename b } }\n',
     'header { } game "G" { installer { } run { volumename b } }\n', "volume-replaced"),
    (RUN % 'k "C:\\temp\\Nx"', RUN % 'k "C:tempNx"', "escape-not-translated"),
    (RUN % "k '\\t'", RUN % "k 't'", "escape-not-translated"),
    (RUN % 'k "a\\101b"', RUN % 'k "a101b"', "escape-not-translated"),
    (RUN % "k `date`", RUN % 'k ""', "expansion-empty"),
    (RUN % "k 1\r v 2", RUN % "k 1\r\n v 2", "stray-carriage-return"),
    (RUN % "/* a\r b */", RUN % "/* a\r\n b */", "stray-carriage-return"),
    (RUN % "k 1 # c\rv 2\n", RUN % "k 1 # cv 2\n", "stray-carriage-return"),
]


@pytest.mark.parametrize("before, after, rule", FIXED)
def test_each_fix(before, after, rule):
    fixed, done, _ = fixes.fix(before.encode())
    assert fixed.decode() == after
    assert {d.rule for d in done} == {rule}
    assert rule not in [w.rule for w in vork_parser.lints(fixed)]
    assert fixes.without_lines(vork_parser.loads(fixed)) == fixes.without_lines(
        vork_parser.loads(before))


def test_all_together_and_what_has_no_fix():
    traps = ('header { a 1 a 2 name n }\ngame "G" {\n  exe_name x exe_name y\n  k "\\t" e `x`\n'
             '  installer { } run { if not a = b { } if true { } v "a\rb" } }\n')
    fixed, done, _ = fixes.fix(traps.encode())
    assert len(done) == 5
    assert sorted(w.rule for w in vork_parser.lints(fixed)) == [
        "constant-condition", "not-dropped", "stray-carriage-return"]


def test_the_tool_fixes_in_place_or_shows_a_diff(tmp_path):
    f = tmp_path / "t.vork"
    source = RUN % 'k "C:\\temp" if not a = b { }'
    f.write_text(source)
    p = subprocess.run([TOOL, "--lint", "--fix", "--diff", f], capture_output=True, text=True)
    assert f.read_text() == source
    assert '-header { } game "G" { installer { } run { k "C:\\temp"' in p.stdout
    assert "fixed: dropped the backslash" in p.stderr and "real tab" in p.stderr
    p = subprocess.run([TOOL, "--lint", "--fix", "--strict", f], capture_output=True, text=True)
    assert p.returncode == 1 and "[not-dropped]" in p.stdout  # no fix: it stays
    assert 'k "C:temp"' in f.read_text()
    for bad in (["--check", "--fix"], ["--lint", "--diff"]):
        assert subprocess.run([TOOL, *bad, f], capture_output=True).returncode == 2


@pytest.mark.parametrize("form", ["text", "json"])
def test_fixing_standard_input_writes_only_the_text_to_standard_output(form):
    source = RUN % 'k "C:\\temp" if not a = b { }'
    p = subprocess.run([TOOL, "--lint", "--fix", "--format", form, "-"], capture_output=True,
                       text=True, input=source)
    assert p.stdout == RUN % 'k "C:temp" if not a = b { }'
    assert "fixed: dropped the backslash" in p.stderr and "[not-dropped]" in p.stderr or (
        form == "json" and '"not-dropped"' in p.stderr)
    vork_parser.loads(p.stdout)


HEADER_RUN = 'header {\n%s}\ngame "G" { installer { } run { } }\n'
KEPT_COMMENTS = [
    # A removed definition's comments: a note that ends on its line goes;
    # one that goes on past it, or a directive, stays.
    ("  a 1 /* the keys below:\n     a and b */\n  a 2\n",
     "  /* the keys below:\n     a and b */\n  a 2\n"),
    ("  a 1 # vork-check: disable-file=not-dropped\n  a 2\n",
     "  # vork-check: disable-file=not-dropped\n  a 2\n"),
    ("  b 0 a 1 // vork-check: disable=bad-directive\n  a 2\n",
     "  b 0 // vork-check: disable=bad-directive\n  a 2\n"),
    ("  a 1 /* old */\n  a 2\n", "  /* old */\n  a 2\n"),
    ("  a 1 // old\n  a 2\n", "  a 2\n"),
]


@pytest.mark.parametrize("before, after", KEPT_COMMENTS)
def test_what_a_removal_keeps(before, after):
    fixed, done, _ = fixes.fix((HEADER_RUN % before).encode())
    assert fixed.decode() == HEADER_RUN % after
    assert [d.rule for d in done] == ["header-key-repeated"]


IDEMPOTENT = [
    # Fixes that overlap, made in one run.
    'header { a "C:\\temp"\n  a 2 }\ngame "G" { installer { } run { } }\n',
    'header { a `x` a "\\t" a 3 }\ngame "G" { exe_name "\\N" exe_name `y` installer { '
    'exe_name z } run { } }\n',
    # A removed line's directive stays, so no warning comes back.
    'header { a 1 # vork-check: disable-file=not-dropped\n a 2 }\n'
    'game "G" { installer { } run { if not a = b { } } }\n',
]


@pytest.mark.parametrize("source", IDEMPOTENT)
def test_one_run_fixes_what_a_second_would(source):
    fixed, done, _ = fixes.fix(source.encode())
    again, more, _ = fixes.fix(fixed)
    assert (again, more) == (fixed, [])
    assert not [w for w in vork_parser.lints(fixed) if w.rule in fixes.FIXABLE]


def test_places_are_those_of_the_file_on_disk(tmp_path):
    f = tmp_path / "t.vork"
    source = ('header {\n  a 1\n  a 2\n}\ngame "G" {\n  k "\\t"\n  installer { }\n'
              '  run { if not a = b { } }\n}\n')
    f.write_text(source)
    p = subprocess.run([TOOL, "--lint", "--fix", "--diff", f], capture_output=True, text=True)
    assert f.read_text() == source
    assert "%s:3:3: fixed: removed the definition" % f in p.stderr
    assert "%s:6:6: fixed: dropped the backslash" % f in p.stderr
    assert p.stdout.splitlines()[-1].startswith("%s:8:12: warning:" % f)
    p = subprocess.run([TOOL, "--lint", "--fix", f], capture_output=True, text=True)
    assert "%s:2:3: fixed: removed the definition" % f in p.stderr  # now where a 2 is
    assert p.stdout.splitlines()[-1].startswith("%s:7:12: warning:" % f)
    assert f.read_text().count("\n") == source.count("\n") - 1


def test_rules_left_out_are_not_fixed(tmp_path):
    f = tmp_path / "t.vork"
    source = 'header { a 1 a 2 }\ngame "G" { installer { } run { k "\\t" } }\n'
    f.write_text(source)
    p = subprocess.run([TOOL, "--lint", "--fix", "--ignore", "header-key-repeated", f],
                       capture_output=True, text=True)
    assert p.returncode == 0
    assert f.read_text() == source.replace('"\\t"', '"t"')


def test_the_canonical_text_tells_values_apart_as_their_lineless_forms_do():
    # fixes compare values by the writer's text; it must decide as the
    # plain comparison of the values without their lines does
    texts = corpus_texts()
    rng = random.Random(5)
    values = []
    while len(values) < 600:
        data = bytearray(rng.choice(texts))
        if rng.random() < 0.5:  # the same value on other lines, or a byte changed
            data[0:0] = b"\n" * rng.randint(1, 3)
        elif data:
            at = rng.randrange(len(data))
            data[at] = rng.choice(b"01aZ \n\"")
        try:
            values.append(vork_parser.loads(bytes(data)))
        except vork_parser.ParseError:
            pass
    plain = [fixes.without_lines(v) for v in values]
    canonical = [fixes.canonical(v) for v in values]
    alike = 0
    for i in range(len(values)):
        for j in range(i + 1, len(values)):
            assert (canonical[i] == canonical[j]) == (plain[i] == plain[j]), (i, j)
            alike += plain[i] == plain[j]
    assert alike > 100  # the pairs that are alike are many, not only the others


def test_what_a_rename_leads_to_is_fixed_in_the_same_run():
    # both words become exe_name; the first is then replaced by the second
    text = b'header { }\ngame "G" {\n  eexe_name q xe_name "f.exe"\n  installer { }\n  run { }\n}\n'
    fixed, done, _ = fixes.fix(text, fixes.FIXABLE | {"misspelled-keyword"}, unsafe=True)
    assert fixed == text.replace(b'eexe_name q xe_name', b"exe_name")
    assert [d.rule for d in done] == ["misspelled-keyword", "exe-replaced", "misspelled-keyword"]
    assert fixes.fix(fixed, fixes.FIXABLE | {"misspelled-keyword"}, unsafe=True)[1] == []


@pytest.mark.parametrize("statements, says", [
    ("exe_name REAL.EXE\n  exe_nmae OLD.EXE", "which line 3 sets: renamed, this one would "
     "replace it"),
    ("exe_nmae OLD.EXE\n  exe_name REAL.EXE", "which line 4 sets: renamed, this one would "
     "be replaced by it"),
    ("volumename V\n  volumname W", "which line 3 sets: renamed, this one would replace it"),
])
def test_a_misspelt_keyword_that_is_set_all_the_same_is_not_renamed(statements, says):
    text = 'header { }\ngame "G" {\n  %s\n  installer { }\n  run { }\n}\n' % statements
    (w,) = vork_parser.lints(text)
    assert w.rule == "misspelled-keyword" and says in w.msg, w.msg
    fixed, done, _ = fixes.fix(text.encode(), unsafe=True)
    assert (fixed, done) == (text.encode(), [])
