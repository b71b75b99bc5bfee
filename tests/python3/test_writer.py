"""dumps() and dump(): what loads() returns comes back from the file they
write, the file is canonical, and what no file can hold is refused with its
place named."""
import io
import json
import os
import pathlib
import random
import subprocess

import pytest

import vork_parser
from values import without_lines

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = os.path.join(os.environ.get("VORK_PYTHON3_TREE", ""), "vork-check")
KEYWORDS = ["header", "installer", "game", "if", "gamenote", "and", "or", "not", "true",
            "false", "contains", "run", "volumename", "exe_name"]


def assert_round_trip(value):
    written = vork_parser.dumps(value)
    again = vork_parser.loads(written)
    assert without_lines(again) == without_lines(value), written
    assert vork_parser.dumps(again) == written


def documents():
    texts = [p.read_bytes() for d in ("fuzz/corpus", "examples", "tests/modules")
             for p in sorted((ROOT / d).glob("*.vork"))]
    rng = random.Random(5)
    loaded = []
    for t in texts:
        try:
            loaded.append(vork_parser.loads(t))
        except vork_parser.ParseError:
            pass
    # Documents made of random statements, and mutations that still load.
    for i in range(300):
        loaded.append(vork_parser.loads(random_document(rng)))
    for _ in range(1500):
        t = bytearray(rng.choice(texts))
        for _ in range(rng.randint(1, 5)):
            a, b = sorted(rng.randrange(len(t) + 1) for _ in range(2))
            at = rng.randrange(len(t) + 1)
            t[at:at] = t[a:b][:60]
        try:
            loaded.append(vork_parser.loads(bytes(t)))
        except vork_parser.ParseError:
            pass
    return loaded


def test_every_loaded_document_comes_back():
    values = documents()
    assert len(values) > 300
    for v in values:
        assert_round_trip(v)


def random_document(rng):
    def value():
        return rng.choice(['"%s"' % rng.choice(["a b", "", "\\\"", "x\ny"]), "007", "-0.5",
                           "id.x", "TRUE", "false", "'c'", "`e`"])

    def statements(depth):
        out = []
        for _ in range(rng.randint(0, 4)):
            r = rng.random()
            if r < 0.2 and depth < 5:
                out.append("if %s { %s }" % (random_condition(rng), statements(depth + 1)))
            elif r < 0.4:
                out.append("gamenote " + value())
            elif r < 0.5 and depth == 0:
                out.append(rng.choice(["exe_name ", "volumename "]) + value())
            else:
                out.append("k%d %s" % (rng.randrange(9), value()))
        return "\n".join(out)
    header = " ".join("h%d %s" % (rng.randrange(5), value()) for _ in range(rng.randint(0, 4)))
    return 'header { %s } game "G" { %s installer { %s } run { %s } }' % (
        header, statements(0), statements(0), statements(0))


def frame(header=None, general=(), installer=(), run=(), exe="", volume=""):
    return {"game": {"installer": list(installer), "run": list(run), "general": list(general),
                     "exe": exe, "volume": volume},
            "header": dict(header or {}, name="G")}


TRICKY = ["", " ", "a b", '"', "\\", '\\"', "\n", "\r\n", "\t", "*/", "/*", "//", "#", "`x`",
          "'", "-0.50", "007", "1.", ".5", "-", "1.2.3", "1a", "a.b.", "_", "x-y", "{", "}",
          "(", ")", "=", "!=", "caf\xe9", "\udcff\udc80", "\u20ac", "end\\"]
TRICKY += KEYWORDS + [k.upper() for k in KEYWORDS] + [k.title() for k in KEYWORDS]
TRICKY.append("".join(chr(b) for b in range(3, 128)) + bytes(range(128, 256)).decode(
    "utf-8", "surrogateescape"))


def test_strings_of_every_kind_come_back():
    general = [["set", "", "k%d" % i, s, 1] for i, s in enumerate(TRICKY)]
    notes = [["gamenote", s] for s in TRICKY]
    header = {"h%d" % i: s for i, s in enumerate(TRICKY)}
    for exe in TRICKY:
        assert_round_trip(frame(header, general, notes, exe=exe, volume=exe[::-1]))
    for name in TRICKY:
        v = frame()
        v["header"]["name"] = name
        assert_round_trip(v)
    conditions = [["if", [[7, s, op, s[::-1]]], [], 1]
                  for s in TRICKY for op in ("=", "contains", "=~")]
    assert_round_trip(frame(run=conditions))


def random_condition(rng, depth=0):
    """A condition's text, as a writer of files would put it."""
    def primary():
        r = rng.random()
        if r < 0.2 and depth < 6:
            return "(" + random_condition(rng, depth + 1) + ")"
        if r < 0.3:
            return rng.choice(["true", "false", "TRUE"])
        if r < 0.35:
            return "not " + rng.choice(["a = b", "true", "(c != d)"])
        op = rng.choice(["=", "!=", "<", ">", "<=", ">=", "=~", "contains"])
        return "%s %s %s" % (rng.choice(["a", "true", "-1.5", '"x y"']), op,
                             rng.choice(["b", "false", "07", "'c'"]))
    return " or ".join(" and ".join(primary() for _ in range(rng.randint(1, 3)))
                       for _ in range(rng.randint(1, 3)))


def test_conditions_of_every_shape_come_back():
    rng = random.Random(11)
    run = " ".join("if %s { x %d }" % (random_condition(rng), i) for i in range(400))
    value = vork_parser.loads('header { } game "G" { installer { } run { %s } }' % run)
    assert_round_trip(value)
    nested = "if " + "(" * 150 + "a = b" + ")" * 150 + " { " + "if true { " * 49 + "}" * 50
    assert_round_trip(vork_parser.loads('header { } game "G" { installer { } run { %s } }'
                                        % nested))


def test_the_canonical_form():
    value = vork_parser.loads(b'header { z 1 A "x" name y } game "N" { volumename v '
                              b'k "a b" installer { } run { if (a = b or c = d) and true '
                              b'{ gamenote n } if x = y { } } }')
    assert vork_parser.dumps(value) == (
        b'header {\n    A x\n    z 1\n}\ngame "N" {\n    volumename v\n    k "a b"\n'
        b'    installer { }\n    run {\n        if (a = b or c = d) and true {\n'
        b'            gamenote n\n        }\n        if x = y { }\n    }\n}\n')
    assert vork_parser.dumps(
        frame()) == b'header { }\ngame "G" {\n    installer { }\n    run { }\n}\n'


def test_dump_writes_to_binary_files_only(tmp_path):
    value = vork_parser.load(ROOT / "examples" / "demo.vork")
    f = io.BytesIO()
    assert vork_parser.dump(value, f) is None
    assert f.getvalue() == vork_parser.dumps(value)
    with open(tmp_path / "out.vork", "w") as text, pytest.raises(TypeError, match="binary mode"):
        vork_parser.dump(value, text)
    assert (tmp_path / "out.vork").read_bytes() == b""
    f = io.BytesIO()
    with pytest.raises(ValueError):
        vork_parser.dump(frame(general=[["set", "", "a b", "v", 1]]), f)
    assert f.getvalue() == b""


def ok(**parts):
    return frame(**parts)


def bad_value(change):
    v = frame(run=[["set", "", "k", "v", 1], ["gamenote", "n"],
                   ["if", [[7, "a", "=", "b"]], [["set", "", "x", "1", 2]], 2]])
    change(v)
    return v


def set_cond(items):
    def change(v):
        v["game"]["run"][2][1] = items
    return change


A, B = [7, "a", "=", "b"], [7, "c", "<", "d"]
CANNOT = [
    # (the change, the exception, the start of its message)
    (lambda v: v.pop("header"), ValueError, "value: no 'header' key"),
    (lambda v: v.update(extra=1), ValueError, "value['extra']: not a key"),
    (lambda v: v["header"].pop("name"), ValueError, "header: no 'name' key"),
    (lambda v: v["game"].pop("exe"), ValueError, "game: no 'exe' key"),
    (lambda v: v["game"].update(exe=3), TypeError, "game.exe: expected a str, not int"),
    (lambda v: v.update(game=[]), TypeError, "game: expected a dict, not list"),
    (lambda v: v["header"].update({"a b": "x"}), ValueError, "header['a b']: the key"),
    (lambda v: v["header"].update({"1a": "x"}), ValueError, "header['1a']: the key"),
    (lambda v: v["header"].update({"": "x"}), ValueError, "header['']: the key"),
    (lambda v: v["header"].update({"If": "x"}), ValueError, "header['If']: the key"),
    (lambda v: v["header"].update(k="a\x01"), ValueError,
     "header['k']: the string holds the byte 1"),
    (lambda v: v["header"].update(k="\ud800"), ValueError,
     "header['k']: the string holds a surrogate"),
    (lambda v: v["game"]["run"].append(["loop", 1]), ValueError, "game.run[3][0]: a statement is"),
    (lambda v: v["game"]["run"].append([]), ValueError, "game.run[3]: an empty list"),
    (lambda v: v["game"]["run"].append("set"), TypeError, "game.run[3]: expected a list"),
    (lambda v: v["game"]["run"][0].pop(), ValueError, "game.run[0]: a 'set' statement has 5"),
    (lambda v: v["game"]["run"][0].__setitem__(1, "sec"), ValueError, "game.run[0][1]: a setting"),
    (lambda v: v["game"]["run"][0].__setitem__(
        2, "exe_name"), ValueError, "game.run[0][2]: the key"),
    (lambda v: v["game"]["run"][0].__setitem__(3, 5), TypeError, "game.run[0][3]: expected a str"),
    (lambda v: v["game"]["run"][0].__setitem__(4, "1"),
     TypeError, "game.run[0][4]: expected an int"),
    (lambda v: v["game"]["run"][1].append("x"), ValueError,
     "game.run[1]: a 'gamenote' statement has 2"),
    (lambda v: v["game"]["run"][2].__setitem__(2, {}),
     TypeError, "game.run[2][2]: expected a list"),
    (lambda v: v["game"]["run"][2][2].append(["if", [[1]], [["x"]], 1]), ValueError,
     "game.run[2][2][1][2][0][0]: a statement is"),
    (set_cond([]), ValueError, "game.run[2][1]: an empty condition"),
    (set_cond([[2]]), ValueError, "game.run[2][1][0]: an 'and' without its two operands"),
    (set_cond([A, [3]]), ValueError, "game.run[2][1][1]: an 'or' without its two operands"),
    (set_cond([A, B]), ValueError, "game.run[2][1]: two operands without an operator"),
    (set_cond([[4]]), ValueError, "game.run[2][1][0][0]: element 4"),
    (set_cond([[8]]), ValueError, "game.run[2][1][0][0]: an element's kind"),
    (set_cond([["7"]]), TypeError, "game.run[2][1][0][0]: expected an int"),
    (set_cond([A[:3]]), ValueError, "game.run[2][1][0]: a comparison has 4 items"),
    (set_cond([[1, 1]]), ValueError, "game.run[2][1][0]: an element of kind 1 has 1 item"),
    (set_cond([[7, "a", "==", "b"]]), ValueError, "game.run[2][1][0][2]: '==' is not one"),
    (set_cond([[7, "a", "=", 1]]), TypeError, "game.run[2][1][0][3]: expected a str"),
    (set_cond([[5], A]), ValueError, "game.run[2][1]: a group that never closes"),
    (set_cond([A, [6]]), ValueError, "game.run[2][1][1]: a group closes that never opened"),
    (set_cond([[5], [6]]), ValueError, "game.run[2][1][1]: an empty group"),
    (set_cond([[5], A, B, [6]]), ValueError, "game.run[2][1][3]: two operands"),
    (set_cond([A, A, [3], B, [2]]), ValueError, "game.run[2][1][4]: an 'or' inside an 'and'"),
    (set_cond([A, A, B, [3], [3]]), ValueError, "game.run[2][1][4]: an 'or' as the right"),
    (set_cond([A, A, B, [2], [2]]), ValueError, "game.run[2][1][4]: an 'and' as the right"),
    (set_cond([[5]] * 200 + [A] + [[6]] * 200), ValueError,
     "game.run[2][1][199]: if-blocks and groups"),
]


@pytest.mark.parametrize("change, error, message", CANNOT, ids=[m for _, _, m in CANNOT])
def test_what_cannot_be_written(change, error, message):
    with pytest.raises(error) as caught:
        vork_parser.dumps(bad_value(change))
    assert str(caught.value).startswith(message), str(caught.value)
    assert type(caught.value) is error


def test_valid_groupings_are_accepted():
    for items in ([A, A, [3], A, [3]], [A, A, [2], A, [2]], [A, A, A, [2], [3]],
                  [A, [5], A, A, [3], [6], [2]], [A, [5], A, A, [2], [6], [2]],
                  [A, [5], A, A, [3], [6], [3]], [[5], [5], A, [6], [6]]):
        assert_round_trip(bad_value(set_cond(items)))


def test_from_json_gives_the_canonical_file(tmp_path):
    demo = ROOT / "examples" / "demo.vork"
    printed = subprocess.run([TOOL, demo], capture_output=True, check=True).stdout
    p = subprocess.run([TOOL, "--from-json", "-"], input=printed, capture_output=True)
    assert (p.returncode, p.stderr) == (0, b"")
    assert p.stdout == vork_parser.dumps(vork_parser.load(demo))
    edited = json.loads(printed)
    edited["game"]["exe"] = "NEW.EXE"
    f = tmp_path / "edited.json"
    f.write_text(json.dumps(edited))
    p = subprocess.run([TOOL, "--from-json", f], capture_output=True)
    assert vork_parser.loads(p.stdout)["game"]["exe"] == "NEW.EXE"
    edited["game"]["run"][0][0] = "loop"
    f.write_text(json.dumps(edited))
    p = subprocess.run([TOOL, "--from-json", f], capture_output=True, text=True)
    assert p.returncode == 1 and p.stdout == ""
    assert p.stderr == ("%s: game.run[0][0]: a statement is 'set', 'gamenote' or 'if', "
                        "not 'loop'\n" % f)


def test_values_are_bare_exactly_where_the_reader_reads_them_back():
    # The writer asks the module's lexer; the reader is the judge.
    for s in TRICKY + ["a", "_", "a.b", "A1_.x", "007", "-0", "-1.5", "1.", "1.5.", "x-1", "-",
                       ".5", "1e5", "true", "false", "True", "if.x", "exe_name2", "\xe9"]:
        written = vork_parser.dumps(frame(general=[["set", "", "k", s, 1]]))
        line = [w for w in written.split(b"\n") if w.startswith(b"    k ")][0][6:]
        bare = line == s.encode("utf-8", "surrogateescape")
        try:
            reads = vork_parser.loads(b'header { } game "G" { k ' + s.encode(
                "utf-8", "surrogateescape") + b' installer { } run { } }')
            reads_back = reads["game"]["general"][0][3] == s
        except vork_parser.ParseError:
            reads_back = False
        assert bare == reads_back, (s, line)
