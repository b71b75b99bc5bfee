"""The Python 3 module in the real interpreter."""
import ast
import gc
import os
import pathlib
import sys
import threading
import tracemalloc

import pytest

import vork_parser

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo.vork"
OVERVIEW = ROOT / "tests" / "modules" / "overview.vork"
BROKEN = ROOT / "tests" / "modules" / "broken.vork"
# The Python 2 builds print the demo so; its literal is the expected value.
DEMO_VALUE = ast.literal_eval((ROOT / "tests" / "golden" / "demo.pprint").read_text())

OVERVIEW_VALUE = {
    "header": {"version": "2", "name": "Foo"},
    "game": {
        "general": [], "exe": "foo.exe", "volume": "",
        "installer": [["gamenote", "Insert disk 1"]],
        "run": [["if", [[7, "lang", "=", "de"]], [["set", "", "locale", "de", 6]], 6]],
    },
}


def minimal(run_body="", header=""):
    return "header { %s } game \"G\" { installer { } run { %s } }" % (header, run_body)


def test_overview_and_demo():
    assert vork_parser.load(str(OVERVIEW)) == OVERVIEW_VALUE
    assert vork_parser.load(str(DEMO)) == DEMO_VALUE


def test_layout_types():
    value = vork_parser.load(DEMO)
    assert list(value) == ["game", "header"]
    assert list(value["game"]) == ["installer", "run", "general", "exe", "volume"]

    def walk(o):
        if isinstance(o, dict):
            for k, v in o.items():
                assert type(k) is str
                walk(v)
        elif isinstance(o, list):
            assert type(o) is list
            for v in o:
                walk(v)
        else:
            assert type(o) in (str, int)
    walk(value)


@pytest.mark.parametrize("path", [str(DEMO), os.fsencode(DEMO), DEMO])
def test_path_forms(path):
    assert vork_parser.load(path) == DEMO_VALUE


def test_bytes_that_are_not_utf8_round_trip(tmp_path):
    raw = b"\xff\xfe caf\xc3\xa9 \x80"
    f = tmp_path / "latin.vork"
    f.write_bytes(b'header { k "' + raw + b'" } game "G" { installer { } run { } }')
    value = vork_parser.load(f)
    assert value["header"]["k"].encode("utf-8", "surrogateescape") == raw
    assert value["header"]["k"][3:7] == "caf\xe9"


def test_strings_end_at_their_first_nul():
    # A NUL ends the literal's body, so the lexer refuses it; nothing else
    # can carry one into the tree.
    with pytest.raises(vork_parser.ParseError) as caught:
        vork_parser.loads(b'header { k "a\0b" } game "G" { installer { } run { } }')
    assert caught.value.msg == "expecting ''\"'', found '0x00'"


@pytest.mark.parametrize("name", ["tr_TR.ISO-8859-9", "de_DE.ISO-8859-1"])
def test_letters_fold_as_ascii_in_any_locale(name):
    import locale
    previous = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, name)
    try:
        value = vork_parser.load(ROOT / "tests" / "modules" / "locale.vork")
        assert value["game"]["installer"][0][1] == [[7, "Lang", "=", "de"]]
        with pytest.raises(vork_parser.ParseError, match="unexpected char: 0xC0$"):
            vork_parser.loads(b"header { } \xc0")
    finally:
        locale.setlocale(locale.LC_ALL, previous)


def test_parse_error_attributes():
    with pytest.raises(vork_parser.ParseError) as caught:
        vork_parser.load(BROKEN)
    e = caught.value
    assert isinstance(e, ValueError)
    assert str(e) == "%s:3:26: unexpected token: }" % BROKEN
    assert (e.filename, e.lineno, e.colno, e.msg) == (str(BROKEN), 3, 26, "unexpected token: }")

    with pytest.raises(vork_parser.ParseError) as caught:
        vork_parser.loads("header {\n $")
    e = caught.value
    assert str(e) == "<string>:2:2: unexpected char: '$'"
    assert (e.filename, e.lineno, e.colno, e.msg) == ("<string>", 2, 2, "unexpected char: '$'")


def test_os_errors(tmp_path):
    missing = tmp_path / "missing.vork"
    for path in (str(missing), os.fsencode(missing), missing):
        with pytest.raises(FileNotFoundError) as caught:
            vork_parser.load(path)
        assert caught.value.errno == 2
        assert caught.value.filename is path
    with pytest.raises(IsADirectoryError):
        vork_parser.load(tmp_path)
    if os.geteuid() != 0:  # root reads anything
        locked = tmp_path / "locked.vork"
        locked.write_text(minimal())
        locked.chmod(0)
        with pytest.raises(PermissionError):
            vork_parser.load(locked)


@pytest.mark.parametrize("args, error", [
    ((), TypeError), ((str(DEMO), str(DEMO)), TypeError), ((7,), TypeError),
    ((str(DEMO) + "\0x",), ValueError),
])
def test_wrong_arguments(args, error):
    with pytest.raises(error):
        vork_parser.load(*args)


def test_loads_forms():
    text = OVERVIEW.read_text()
    for data in (text, text.encode(), bytearray(text.encode()), memoryview(text.encode())):
        assert vork_parser.loads(data) == OVERVIEW_VALUE
    with pytest.raises(TypeError):
        vork_parser.loads(7)
    assert vork_parser.loads(minimal(header='k "\udcff"'))["header"]["k"] == "\udcff"


def test_writes_nothing_to_standard_error(capfd):
    for call in (lambda: vork_parser.load(BROKEN), lambda: vork_parser.load("nope")):
        with pytest.raises((vork_parser.ParseError, OSError)):
            call()
    assert capfd.readouterr() == ("", "")


def test_collector_state_is_kept():
    assert gc.isenabled()
    vork_parser.load(DEMO)
    assert gc.isenabled()
    gc.disable()
    try:
        vork_parser.load(DEMO)
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_threads_agree_with_sequential_loads(tmp_path):
    files = []
    for i in range(40):
        f = tmp_path / ("f%d.vork" % i)
        text = minimal("if n = %d { k %d }" % (i, i), "i %d" % i)
        f.write_text(text if i % 5 else "broken %d" % i)
        files.append(f)

    def outcome(f):
        try:
            return vork_parser.load(f)
        except vork_parser.ParseError as e:
            return str(e)
    expected = [outcome(f) for f in files]
    results = {}

    def work(t):
        results[t] = [[outcome(f) for f in files] for _ in range(10)]
    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for rounds in results.values():
        for got in rounds:
            assert got == expected


def test_no_growth_over_many_calls():
    def burst(n):
        for _ in range(n):
            vork_parser.load(DEMO)
            vork_parser.loads(OVERVIEW.read_bytes())
            for bad in (BROKEN, "missing.vork"):
                try:
                    vork_parser.load(bad)
                except (ValueError, OSError):
                    pass
    burst(200)
    # A reference lost or kept per call shows as a thousand here.
    refs = sys.getrefcount(None), sys.getrefcount(vork_parser.ParseError)
    burst(1000)
    assert abs(sys.getrefcount(None) - refs[0]) < 100
    assert abs(sys.getrefcount(vork_parser.ParseError) - refs[1]) < 10
    # A one-time resize of an interpreter table (interned dictionary keys)
    # may fall in any window; a leak grows in every window.
    tracemalloc.start()
    sizes = []
    for _ in range(3):
        burst(1000)
        sizes.append(tracemalloc.get_traced_memory()[0])
    tracemalloc.stop()
    assert min(sizes[1] - sizes[0], sizes[2] - sizes[1]) < 16 * 1024, sizes


def nested_ifs(levels):
    return minimal("if true { " * levels + "x 1" + " }" * levels)


def expected_nesting(levels):
    inner = [["set", "", "x", "1", 1]]
    for _ in range(levels):
        inner = [["if", [[1]], inner, 1]]
    return inner


def test_deep_nesting():
    assert vork_parser.loads(nested_ifs(200))["game"]["run"] == expected_nesting(200)
    parens = minimal("if " + "(" * 199 + "a = b" + ")" * 199 + " { }")
    assert len(vork_parser.loads(parens)["game"]["run"][0][1]) == 2 * 199 + 1
    with pytest.raises(vork_parser.ParseError, match="nesting deeper than 200 levels"):
        vork_parser.loads(nested_ifs(201))

    outcome = []

    def deep():
        for text in (minimal("if " + "(" * 100000), minimal("if true { " * 100000)):
            try:
                vork_parser.loads(text)
            except vork_parser.ParseError as e:
                outcome.append(e.msg)
        outcome.append(vork_parser.loads(nested_ifs(200))["game"]["run"] == expected_nesting(200))
    old = threading.stack_size(1 << 20)
    try:
        t = threading.Thread(target=deep)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert outcome == ["nesting deeper than 200 levels"] * 2 + [True]


def test_one_package_with_the_extension_inside():
    # The names of the extension, given by the package; errors and warnings
    # pickle as the package's own.
    import pickle
    extension = vork_parser._vork_parser
    package = pathlib.Path(vork_parser.__file__).parent
    assert pathlib.Path(extension.__file__).parent == package
    assert (package / "py.typed").exists() and (package / "__init__.pyi").exists()
    public = {n for n in dir(extension) if not n.startswith("__")}
    assert public <= set(dir(vork_parser))
    import types
    assert {n for n in dir(vork_parser) if not n.startswith("_") and not isinstance(
        getattr(vork_parser, n), types.ModuleType)} == {
        "load", "loads", "lint", "lints", "tokens", "reformat", "dumps", "dump", "ParseError",
        "LintWarning", "Token", "TokenSequence", "LintRule", "RULES", "Schema", "SchemaError",
        "load_schema", "loads_schema", "Document", "Entry", "EditError", "NoMatch", "PathError"}
    for name in ("ParseError", "LintWarning", "Token", "TokenSequence", "LintRule", "Schema",
                 "SchemaError", "Document", "Entry", "EditError", "NoMatch", "PathError"):
        assert getattr(vork_parser, name).__module__ == "vork_parser"
    error = pickle.loads(pickle.dumps(vork_parser.ParseError("x")))
    assert type(error) is vork_parser.ParseError
    warning = vork_parser.lints(b'header { a 1 a 2 } game "G" { installer { } run { } }')[0]
    assert type(pickle.loads(pickle.dumps(warning))) is vork_parser.LintWarning


def test_exports_only_its_entries():
    import subprocess
    out = subprocess.run(["nm", "-D", "--defined-only", vork_parser._vork_parser.__file__],
                         capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit__vork_parser"]
