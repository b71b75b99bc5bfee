"""Schemas: each field and rule at its place, schemas that cannot be used,
the three ways vork-check chooses one, and the module's threads matching
patterns."""
import os
import pathlib
import random
import subprocess
import sys

import pytest

import vork_parser
from corpus import corpus_texts

TREE = pathlib.Path(os.environ.get("VORK_PYTHON3_TREE", ""))
TOOL = str(TREE / "vork-check")
GAME = 'header { %s }\ngame "G" {\n%s\n  installer { %s }\n  run { %s }\n}\n'

HEADER = '''[header]
required = ["format"]
additional = false
[header.keys]
format = { enum = ["1", "2"] }
rating = { type = "number", min = 0, max = 5 }
Checksum = { deprecated = "the launcher computes it" }
'''
STATEMENTS = '''[statements]
required = ["language"]
additional = false
[statements.keys]
language = { enum = ["en", "de"], blocks = ["general"] }
cache_size = { type = "integer", replaced_by = "cache_kb" }
cache_kb = { type = "integer", min = 0 }
serial = { pattern = "[0-9]+" }
ident = { type = "identifier" }
flag = { type = "boolean" }
sound_driver = { enum = ["sb16", "adlib"], blocks = ["run", "installer"], doc = "Card." }
'''
CONDITIONS = '''[conditions]
additional = false
[conditions.names]
os = { enum = ["dos", "win"] }
memory = { type = "integer", min = 1 }
'''
SCHEMA = vork_parser.loads_schema(HEADER + STATEMENTS + CONDITIONS)


def found(text, schema=SCHEMA):
    return [(w.lineno, w.colno, w.rule, w.msg) for w in vork_parser.lints(text, schema=schema)]


# (header, general, installer, run) and the warnings, as (line, column,
# rule, message)
CASES = [
    (("format 1", "language en", "", ""), []),
    (("format 3 rating 5.5 Checksum x colour red", "language en", "", ""), [
        (1, 17, "bad-value", "format: '3' is not one of 1, 2"),
        (1, 26, "bad-value", "rating: '5.5' is above the maximum 5"),
        (1, 30, "deprecated-key", "'Checksum' is deprecated: the launcher computes it"),
        (1, 41, "unknown-key", "'colour' is not one of the schema's header keys")]),
    (("rating -1", "language en", "", ""), [
        (1, 1, "missing-key", "the header has no 'format', which the schema requires"),
        (1, 17, "bad-value", "rating: '-1' is below the minimum 0")]),
    (("format 1", "", "", ""), [
        (2, 1, "missing-key", "no statement sets 'language', which the schema requires")]),
    # required statements count inside if-blocks; keys compare exactly
    (("format 1", "if os = dos { language de }", "", ""), []),
    (("format 1", "Language en\n  langauge en\n  language en", "", ""), [
        (3, 1, "unknown-key", "'Language' is not one of the schema's statement keys; did you "
                              "mean 'language'?"),
        (4, 3, "unknown-key", "'langauge' is not one of the schema's statement keys; did you "
                              "mean 'language'?")]),
    (("format 1", "language en cache_size 4 cache_kb -2 serial \"12a\" ident \"a b\" flag yes",
      "sound_driver gus", "language de"), [
        (3, 13, "deprecated-key", "'cache_size' is deprecated: use 'cache_kb' instead"),
        (3, 35, "bad-value", "cache_kb: '-2' is below the minimum 0"),
        (3, 45, "bad-value", "serial: '12a' does not match [0-9]+"),
        (3, 57, "bad-value", "ident: 'a b' is not an identifier"),
        (3, 68, "bad-value", "flag: 'yes' is not true or false"),
        (4, 28, "bad-value", "sound_driver: 'gus' is not one of sb16, adlib"),
        (5, 9, "unknown-key", "'language' belongs in general")]),
    # values are checked as load() gives them, whatever the literal
    (("format '1'", 'language "en" serial "007" cache_kb 0', "", ""), []),
    (("format 1", "language en", "", "if os = linux and memory < lots and oss = dos "
                                     "and os =~ \"d.*\" and os contains x { }"), [
        (5, 17, "unknown-condition", "os: 'linux' is not one of dos, win"),
        (5, 36, "unknown-condition", "memory: 'lots' is not an integer"),
        (5, 45, "unknown-condition", "'oss' is not one of the schema's condition names; did "
                                     "you mean 'os'?")]),
    # a misspelt keyword is that, not an unknown key
    (("format 1", "language en exe_nmae x", "", ""), [
        (3, 13, "misspelled-keyword", "'exe_nmae' is a setting, not exe_name: the executable "
                                      "stays unset")]),
]


@pytest.mark.parametrize("parts, expected", CASES, ids=[" | ".join(p) for p, _ in CASES])
def test_each_rule_and_field_at_its_place(parts, expected):
    assert found(GAME % parts) == expected


def test_what_a_schema_leaves_open_is_not_checked():
    text = GAME % ("anything 1", "whatever x exe_name a", "", "if what = ever { }")
    assert found(text, vork_parser.loads_schema("")) == []
    open_keys = vork_parser.loads_schema('[statements.keys]\nlevel = { type = "integer" }\n')
    assert found(GAME % ("", "other x level 2", "", ""), open_keys) == []
    # directives and the rule choice work as for every rule
    silenced = GAME % ("colour red # vork-check: disable=unknown-key\n format 1", "language en",
                       "", "")
    assert found(silenced) == []


# (schema text, line, part of the message)
BROKEN = [
    ("[header\n", 1, "not TOML"),
    ("[statements.keys]\nx = [\n", 2, "not TOML"),  # at the end of the document
    ('a = 1\n', 1, "unknown table [a]"),
    ('[header]\nkeys = 3\n', 2, "keys is a table"),
    ('[header]\nrequired = "format"\n', 2, "required is a list"),
    ('[conditions]\nrequired = []\n', 2, "has no field 'required'"),
    ('[statements.keys]\nx = { kind = "text" }\n', 2, "'x' has no field 'kind'"),
    ('[statements.keys]\nx = { type = "float" }\n', 2, "type is one of text, integer"),
    ('[statements.keys]\n\n[statements.keys.x]\npattern = "("\n', 4, "does not compile"),
    ('[statements.keys]\nx = { pattern = "(a)\\\\1" }\n', 2, "no backreferences"),
    ('[statements.keys]\nx = { pattern = "a(?=b)" }\n', 2, "or look-around"),
    ('[statements.keys]\nx = { min = 1 }\n', 2, "min is for an integer or a number"),
    ('[header.keys]\nx = { blocks = ["run"] }\n', 2, "'x' has no field 'blocks'"),
    ('[statements.keys]\nx = { blocks = ["setup"] }\n', 2, "blocks is a list out of"),
    ('[statements.keys]\nx = { enum = [1.5] }\n', 2, "enum is a list of values"),
    ('[statements]\nadditional = "no"\n', 2, "additional is true or false"),
    # schemas that contradict themselves
    ('[statements.keys]\nx = { type = "integer", min = 5, max = 3 }\n', 2,
     "min (5) is above max (3)"),
    ('[statements.keys]\nold = { replaced_by = "new" }\n', 2, "which the schema does not list"),
    ('[header]\nadditional = false\nrequired = ["author"]\n[header.keys]\nformat = { }\n',
     3, "'author' is required, but keys does not list it"),
]


@pytest.mark.parametrize("text, line, message", BROKEN, ids=[t for t, _, _ in BROKEN])
def test_a_schema_that_cannot_be_used_says_where(text, line, message):
    with pytest.raises(vork_parser.SchemaError) as caught:
        vork_parser.loads_schema(text, "s.toml")
    e = caught.value
    assert (e.filename, e.lineno) == ("s.toml", line) and message in e.msg
    assert str(e).startswith("s.toml:%d: " % line) and isinstance(e, ValueError)


def test_schemas_from_files_and_the_arguments(tmp_path):
    (tmp_path / "s.toml").write_bytes(b"[header]\nrequired = [\"x\"]\n")
    schema = vork_parser.load_schema(tmp_path / "s.toml")
    f = tmp_path / "a.vork"
    f.write_text(GAME % ("", "", "", ""))
    assert [w.rule for w in vork_parser.lint(f, schema=schema)] == ["missing-key"]
    assert vork_parser.lint(f) == vork_parser.lint(f, schema=None) == []
    (tmp_path / "latin.toml").write_bytes(b"[header]\n# \xe9\n")
    with pytest.raises(vork_parser.SchemaError, match="latin.toml:2: not UTF-8"):
        vork_parser.load_schema(tmp_path / "latin.toml")
    with pytest.raises(FileNotFoundError):
        vork_parser.load_schema(tmp_path / "missing.toml")
    with pytest.raises(TypeError, match="Schema"):
        vork_parser.lints("x", schema="s.toml")

    class Forged:
        _compiled = object()
    with pytest.raises(TypeError, match="Schema"):
        vork_parser.lints("x", schema=Forged())


def test_patterns_are_matched_on_the_module_threads(tmp_path):
    schema = vork_parser.loads_schema(STATEMENTS)
    names = []
    for i in range(40):
        f = tmp_path / ("%02d.vork" % i)
        f.write_text(GAME % ("", "language en serial %s" % ("12" if i % 2 else '"x%d"' % i),
                             "", ""))
        names.append(str(f))
    batch = vork_parser._lint_paths(names, 4, True, None, None, schema, False)
    assert batch == [vork_parser.lint(n, schema=schema) for n in names]
    assert sum(len(b) for b in batch) == 20


def edits(a, b):
    """Edits between a and b, a swap of neighbours one."""
    d = [[i + j if not i * j else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[-1][-1]


def test_many_keys_find_the_nearest_as_few_do():
    # a section of many keys finds "did you mean" through an index: the
    # same key as comparing with each, the first of the nearest in order
    rng = random.Random(5)
    word = lambda: "".join(rng.choice("abcde_") for _ in range(rng.randint(1, 9)))
    keys = sorted({word() for _ in range(700)})
    keys.append("k" * 60)  # too long to index
    schema = vork_parser.loads_schema("[header]\nadditional = false\n[header.keys]\n" + "".join(
        '"%s" = { }\n' % k for k in keys))
    unknown = [w for w in {word() for _ in range(80)} if w not in keys] + ["k" * 59]
    text = GAME % (" ".join("%s 1" % u for u in unknown), "", "", "")
    said = [w.msg for w in vork_parser.lints(text, schema=schema)]
    for u, message in zip(unknown, said):
        near = [k for k in sorted(keys) if abs(len(k) - len(u)) <= 2 and edits(u, k) <= 2]
        best = min(near, key=lambda k: (edits(u, k), sorted(keys).index(k)), default=None)
        assert message.endswith("did you mean '%s'?" % best if best else "header keys"), (
            u, message)


def test_a_long_enum_is_named_in_part():
    schema = vork_parser.loads_schema('[header.keys]\nk = { enum = [%s] }\n' % ", ".join(
        '"v%d"' % i for i in range(100000)))
    (w,) = vork_parser.lints(GAME % ("k x", "", "", ""), schema=schema)
    assert w.msg == ("k: 'x' is not one of v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, ... "
                     "(100000 values)")
    assert vork_parser.lints(GAME % ("k v99999", "", "", ""), schema=schema) == []


def test_a_pattern_takes_linear_time():
    # (a+)+$ backtracks for ever in an engine that backtracks; RE2 does not
    code = """if 1:
        import vork_parser
        schema = vork_parser.loads_schema('[statements.keys]\\nk = { pattern = "(a+)+$" }\\n')
        game = 'header { }\\ngame "G" { k "%s" installer { } run { } }\\n'
        print([w.rule for w in vork_parser.lints(game % ("a" * 40 + "!"), schema=schema)],
              [w.rule for w in vork_parser.lints(game % ("a" * 40), schema=schema)])
    """
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                           [str(TREE), os.environ.get("PYTHONPATH", "")])))
    assert p.stdout.split("\n")[0] == "['bad-value'] []", p


def run(*args, cwd):
    p = subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


def test_the_tool_chooses_a_schema(tmp_path):
    # the command line's, else the one the file names, else the settings'
    for name, required in (("cli.toml", "from_cli"), ("named.toml", "named"),
                           ("settings.toml", "from_settings")):
        (tmp_path / name).write_text('[header]\nrequired = ["%s"]\n' % required)
    (tmp_path / "pyproject.toml").write_text('[tool.vork-check]\nschema = "settings.toml"\n')
    sub = tmp_path / "sub"
    sub.mkdir()
    (sub / "named.vork").write_text("# vork-check: schema=../named.toml\n" + GAME % ("", "", "",
                                                                                     ""))
    (sub / "plain.vork").write_text(GAME % ("", "", "", ""))
    missing = lambda out: sorted(line.split("'")[1] for line in out.splitlines())
    code, out, err = run("--lint", "sub", cwd=tmp_path)
    assert (code, missing(out), err) == (0, ["from_settings", "named"], "")
    code, out, _ = run("--lint", "--schema", "cli.toml", "sub", cwd=tmp_path)
    assert missing(out) == ["from_cli", "from_cli"]
    p = subprocess.run([TOOL, "--lint", "-"], input=(sub / "named.vork").read_text(),
                       capture_output=True, text=True, cwd=sub)
    assert missing(p.stdout) == ["named"]
    # a schema that cannot be used: one line, exit 2, nothing linted
    (sub / "gone.vork").write_text("# vork-check: schema=gone.toml\n" + GAME % ("", "", "", ""))
    code, out, err = run("--lint", "sub/gone.vork", cwd=tmp_path)
    assert code == 2 and len(err.splitlines()) == 1 and "gone.toml" in err
    assert "named at sub/gone.vork:1" in err
    (tmp_path / "settings.toml").write_text("[header]\nrequired = 3\n")
    code, out, err = run("--lint", "sub/plain.vork", cwd=tmp_path)
    assert (code, out) == (2, "") and err.strip().endswith(
        "settings.toml:2: required is a list of names")
    code, out, err = run("--schema", "cli.toml", "sub/plain.vork", cwd=tmp_path)
    assert code == 2 and "--schema applies only with --lint" in err


def test_the_example_catalogue_has_a_schema():
    root = pathlib.Path(__file__).resolve().parents[2] / "examples"
    schema = vork_parser.load_schema(root / "catalogue.toml")
    plain = vork_parser.lint(root / "demo.vork")
    checked = vork_parser.lint(root / "demo.vork", schema=schema)
    extra = [(w.lineno, w.colno, w.rule) for w in checked if w not in plain]
    assert extra == [(10, 5, "deprecated-key"), (29, 17, "deprecated-key")]


def test_a_schema_inferred_from_files_that_they_all_keep_to(tmp_path):
    texts = corpus_texts()
    # keys of their own, in enough files for an enum
    texts += [(GAME % ("edition %d" % (i % 2 + 1), "tongue %s tally %d" % (("en", "de")[i % 2], i),
                       'dest "t"', "if platform = %s { }" % ("dos", "win")[i % 3 == 0])).encode()
              for i in range(25)]
    texts.append((GAME % ("", "", "", "rare 1")).encode())
    loadable = []
    for i, data in enumerate(texts):
        try:
            vork_parser.loads(data)
        except vork_parser.ParseError:
            continue
        (tmp_path / ("f%03d.vork" % i)).write_bytes(data)
        loadable.append(data)
    (tmp_path / "broken.vork").write_text("header {")
    code, out, err = run("--infer-schema", str(tmp_path), cwd=tmp_path)
    assert code == 1 and err.count("\n") == 1 and "broken.vork:1:9" in err
    schema = vork_parser.loads_schema(out)
    schema_rules = {"unknown-key", "missing-key", "bad-value", "deprecated-key",
                    "unknown-condition"}
    for data in loadable:
        assert not [w for w in vork_parser.lints(data, schema=schema) if w.rule in schema_rules]
    # enum for few values over enough files, type where every value fits one
    assert '\nedition = { type = "integer", enum = ["1", "2"] }  # in 25 files\n' in out
    assert '\ntongue = { enum = ["de", "en"], blocks = ["general"] }  # in 25 files\n' in out
    assert '\ntally = { type = "integer", blocks = ["general"] }  # in 25 files\n' in out
    assert '\nplatform = { enum = ["dos", "win"] }  # in 25 files\n' in out
    assert '\nrare = { type = "integer", blocks = ["run"] }  # in 1 file\n' in out
    assert schema.statements["dest"] == {"enum": ["t"], "blocks": ["installer"]}


def test_renames_are_made_only_when_asked_and_only_when_sound():
    from vork_parser import fixes
    text = (GAME % ("format 1", "language en\n  exe_nmae K.EXE cache_size 4 langauge de "
                    "Sound_driver sb16", "", "if oss = dos { }")).encode()
    assert fixes.fix(text, schema=SCHEMA)[1] == []  # changes the value: not by default
    fixed, done, _ = fixes.fix(text, {r.name for r in vork_parser.RULES}, unsafe=True,
                               schema=SCHEMA)
    assert sorted((d.rule, d.what) for d in done) == [
        ("deprecated-key", "renamed: 'cache_size' to 'cache_kb'"),
        ("misspelled-keyword", "changed the misspelt keyword: 'exe_nmae' to 'exe_name'"),
        ("unknown-condition", "renamed: 'oss' to 'os'"),
        ("unknown-key", "renamed: 'langauge' to 'language'")]
    # sound_driver would stand outside its blocks: the warning stays, and so does the key
    assert b"exe_name K.EXE cache_kb 4 language de Sound_driver sb16" in fixed
    assert b"if os = dos" in fixed
    assert vork_parser.loads(fixed)["game"]["exe"] == "K.EXE"


def test_the_tool_and_the_server_offer_renames(tmp_path):
    (tmp_path / "s.toml").write_text(STATEMENTS)
    f = tmp_path / "a.vork"
    f.write_text("# vork-check: schema=s.toml\n" + GAME % ("", "language en cache_size 4", "",
                                                           ""))
    code, out, err = run("--lint", "--fix", "a.vork", cwd=tmp_path)
    assert "cache_size" in f.read_text() and "deprecated-key" in out
    code, out, err = run("--lint", "--fix", "--unsafe-fixes", "a.vork", cwd=tmp_path)
    assert "cache_kb 4" in f.read_text() and out == ""
    assert "a.vork:4:13: fixed: renamed: 'cache_size' to 'cache_kb' [deprecated-key]" in err
    code, out, err = run("--lint", "--unsafe-fixes", "a.vork", cwd=tmp_path)
    assert code == 2 and "--unsafe-fixes applies only with --fix" in err


def test_the_compiler_takes_only_the_readers_own_spec():
    # What it reads runs no Python code: a subclass or an object that
    # converts itself is refused, not called.
    class Sneaky(dict):
        def __getitem__(self, key):
            raise AssertionError("called")

    class Number:
        def __float__(self):
            raise AssertionError("called")
    good = {"header": None, "statements": None, "conditions": None, "patterns": []}
    vork_parser._compile_schema(good)
    keys = {}

    class Emptying(str):
        # a key of the same hash as "type": looking "type" up compares them
        def __hash__(self):
            return hash("type")

        def __eq__(self, other):
            keys.clear()
            return False
    keys["k"] = {Emptying("x"): 1, "type": "integer"}
    for plan in (Sneaky(good), dict(good, patterns=()), dict(good, header={"keys": {"k": {
            "type": "integer", "min": Number(), "min_text": "1"}}}),
                 dict(good, header={"keys": keys})):
        with pytest.raises(TypeError, match="_compile_schema"):
            vork_parser._compile_schema(plan)
