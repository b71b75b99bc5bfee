"""load() and loads() render a large file in steps as its parse goes, so
that the whole tree is never held beside the value.  Every value, error and
interrupt must be what the whole tree rendered at the end gives: the plain
path, _render_step(0)."""
import os
import pathlib
import random
import subprocess
import sys
import textwrap

import pytest

import vork_parser

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = [p for p in sorted((ROOT / "fuzz" / "corpus").iterdir()) if p.is_file()]
TREE = os.path.dirname(os.path.dirname(os.path.abspath(vork_parser.__file__)))


def statements(rng, n, depth=0):
    out = []
    for i in range(n):
        pick = rng.randrange(6 if depth < 3 else 4)
        if pick == 0:
            out.append('gamenote "note %d \\t\\101 \xc3\xa9"' % i)
        elif pick == 1:
            out.append("k%d v%d" % (rng.randrange(50), i))
        elif pick == 2:
            out.append('s%d "quoted %d"' % (i, i))
        elif pick == 3:
            out.append("n%d %d" % (i, rng.randrange(10 ** 6)))
        else:
            cond = "a%d = %d and (not b contains 'x' or c =~ \"^d\")" % (i, i)
            out.append("if %s {\n%s\n}" % (cond, "\n".join(statements(rng, rng.randrange(4),
                                                                      depth + 1))))
    return out


def document(seed, n, tail=""):
    """A file with statements in every clause, exe and volume lines among
    them, and what tail adds at the end of the run clause."""
    rng = random.Random(seed)
    general = statements(rng, n) + ['exe_name "A.EXE"', 'volumename "V1"'] + statements(rng, n)
    return ('header {\n h1 1\n name "over"\n h1 2\n}\ngame "G" {\n%s\ninstaller {\n%s\n}\n'
            'run {\n%s\n%s\n}\n}\n' % ("\n".join(general), "\n".join(statements(rng, n)),
                                       "\n".join(statements(rng, n)), tail)).encode()


def outcome(call, data, step):
    was = vork_parser._render_step(step)
    try:
        return "value", call(data)
    except vork_parser.ParseError as e:
        return "error", str(e), e.lineno, e.colno
    finally:
        vork_parser._render_step(was)


def documents(n):
    """A valid file, one that fails at its end in the parser, and one that
    fails at its end in the lexer."""
    return [document(1, n), document(2, n, tail="if a = b { x 1 } }"),
            document(3, n, tail="x 'never closed")]


BIG = documents(3000)  # about 650 KB: several steps of the default size
SMALL = documents(200)


@pytest.mark.parametrize("data", SMALL + [p.read_bytes() for p in CORPUS[:200]],
                         ids=lambda d: "%d bytes" % len(d))
def test_steps_give_what_the_whole_tree_gives(data):
    # A step after every statement, after a few kilobytes, and the default.
    plain = outcome(vork_parser.loads, data, 0)
    for step in (1, 4096, 2 << 20):
        assert outcome(vork_parser.loads, data, step) == plain, step


@pytest.mark.parametrize("data", BIG, ids=["valid", "parse error", "lexical error"])
def test_a_large_file_gives_what_the_whole_tree_gives(data):
    # Each step collects its young objects, which a debug interpreter checks
    # against all the others: steps of a few kilobytes, not one a statement.
    plain = outcome(vork_parser.loads, data, 0)
    for step in (16384, 1 << 20, 2 << 20):
        assert outcome(vork_parser.loads, data, step) == plain, step


def test_the_big_documents_fail_only_at_their_ends():
    assert outcome(vork_parser.loads, BIG[0], 0)[0] == "value"
    for data in BIG[1:]:
        assert outcome(vork_parser.loads, data, 0)[2] > data.count(b"\n") - 3


def test_every_input_form_renders_in_steps(tmp_path):
    data = BIG[0]
    ascii_data = data.replace("\xc3\xa9".encode(), b"e")
    path = tmp_path / "big.vork"
    path.write_bytes(data)
    cases = [(vork_parser.load, str(path), data), (vork_parser.load, path, data),
             (vork_parser.loads, data.decode(), data), (vork_parser.loads, bytearray(data), data),
             (vork_parser.loads, memoryview(data), data),
             (vork_parser.loads, ascii_data.decode("ascii"), ascii_data)]
    for step in (16384, 1 << 20):
        for call, arg, same_as in cases:
            assert outcome(call, arg, step) == outcome(vork_parser.loads, same_as, 0), (call, arg)
        with open(path, "rb") as f:
            assert outcome(vork_parser.load, f, step) == outcome(vork_parser.loads, data, 0)


def test_a_bytearray_cannot_be_resized_while_it_is_parsed():
    # The buffer is held for the call: a resize from another thread waits
    # for it, or fails, and the value is the bytes' as they were.
    import threading
    data = bytearray(BIG[0])
    plain = vork_parser.loads(bytes(data))
    stop = threading.Event()
    refused = []

    def resize():
        while not stop.is_set():
            try:
                data.extend(b" ")
                del data[-1:]
            except BufferError:
                refused.append(1)
    t = threading.Thread(target=resize)
    t.start()
    try:
        values = [vork_parser.loads(data) for _ in range(5)]
    finally:
        stop.set()
        t.join()
    assert all(v == plain for v in values)


def child(code, *args, timeout=120):
    env = dict(os.environ, PYTHONPATH=TREE)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout, env=env)


PEAK = """
    import os, sys
    import vork_parser
    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    path = sys.argv[1]
    data = open(path, "rb").read() if sys.argv[2] == "loads" else None
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    value = vork_parser.load(path) if data is None else vork_parser.loads(data)
    print(status("VmHWM") - status("VmRSS"))
"""


@pytest.mark.parametrize("call", ["load", "loads"])
def test_the_peak_of_a_load_does_not_grow_with_its_file(tmp_path, call):
    # What the call holds at its peak beyond what it leaves held (the value)
    # stays about the same from 2 MB to 16 MB: no whole tree, no copy of the
    # input.  Holding the tree until the end would take about 5 bytes for
    # each byte of the file.
    peaks = {}
    for n in (2000, 16000):
        path = tmp_path / ("doc%d.vork" % n)
        path.write_bytes(document(n, n))
        result = child(PEAK, str(path), call)
        assert result.returncode == 0, result.stderr
        peaks[path.stat().st_size] = int(result.stdout)
    (small, small_peak), (large, large_peak) = sorted(peaks.items())
    assert large_peak - small_peak < 0.5 * (large - small), peaks


def test_shared_strings_keep_every_value():
    # A large file shares the short strings of its conditions: thousands of
    # names meet in the table's slots, and each comparison keeps its own.
    n = 3000
    lines = ['if v%d = w%d or x%d != "%d" { }' % (i, i % 7, i % 500, i) for i in range(n)]
    lines.append('if "caf\xc3\xa9" = "caf\xc3\xa9" or a_very_long_name_here = 1 { }')
    data = ('header { }\ngame "G" {\ninstaller { }\nrun {\n%s\n}\n}\n' % "\n".join(lines))
    expected = [["if", [[7, "v%d" % i, "=", "w%d" % (i % 7)], [7, "x%d" % (i % 500), "!=", str(i)],
                        [3]], [], 5 + i] for i in range(n)]
    expected.append(["if", [[7, "caf\xe9", "=", "caf\xe9"], [7, "a_very_long_name_here", "=", "1"],
                            [3]], [], 5 + n])
    for step in (0, 1, 4096):
        was = vork_parser._render_step(step)
        try:
            assert vork_parser.loads(data.encode("latin-1"))["game"]["run"] == expected, step
        finally:
            vork_parser._render_step(was)
