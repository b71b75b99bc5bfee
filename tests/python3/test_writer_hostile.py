"""dumps() and dump() against callers that misbehave: keys whose __eq__ or
__repr__ runs code, strings no terminal should see, values that would not
read back, streams that take part of what they are given, and Ctrl-C."""
import codecs
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

import pytest

import vork_parser

ROOT = pathlib.Path(__file__).resolve().parents[2]
TREE = os.environ.get("VORK_PYTHON3_TREE", "")
TOOL = os.path.join(TREE, "vork-check")


def child(code, timeout=60):
    """Runs code in a fresh interpreter: a crash shows as a status."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=dict(os.environ, PYTHONPATH=TREE))


def frame(header=None, **game):
    value = {"game": {"installer": [], "run": [], "general": [], "exe": "", "volume": ""},
             "header": dict(header or {}, name="G")}
    value["game"].update(game)
    return value


def test_a_keys_eq_cannot_free_what_is_being_written():
    result = child("""
        import vork_parser
        class K(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                game["installer"] = []; junk = [bytes(64) for _ in range(10000)]
                return str.__eq__(self, other)
        game = {"installer": [["set", "", "k%d" % i, "v", 1] for i in range(1000)],
                "run": [], "general": [], "exe": "", K("volume"): ""}
        written = vork_parser.dumps({"game": game, "header": {"name": "G"}})
        print(len(vork_parser.loads(written)["game"]["installer"]))

        class H(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                root["game"] = None; junk = [bytes(64) for _ in range(10000)]
                return str.__eq__(self, other)
        root = {"game": {"installer": [], "run": [], "general": [], "exe": "", "volume": ""}}
        root[H("header")] = {"name": "G"}
        print(vork_parser.dumps(root).count(b"game"))
    """)
    assert (result.returncode, result.stdout.split()) == (0, ["1000", "1"]), result


class Raises(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise KeyboardInterrupt


class BadRepr(str):
    def __repr__(self):
        raise OSError("from __repr__")


@pytest.mark.parametrize("value, error", [
    ({Raises("game"): {}, "header": {"name": "G"}}, KeyboardInterrupt),
    ({"game": {"installer": [], "run": [], "general": [], Raises("exe"): "", "volume": ""},
      "header": {"name": "G"}}, KeyboardInterrupt),
    (frame({BadRepr("a b"): "x"}), OSError),
    (frame({BadRepr("k"): 5}), OSError),
])
def test_the_callers_exceptions_come_through(value, error):
    with pytest.raises(error) as caught:
        vork_parser.dumps(value)
    assert type(caught.value) is error


ESC = "\x1b[31mred"
TYPE_WITH_A_NEWLINE = type("two\nlines", (), {})
SHOWN = [
    # (the value, the message it gives)
    (frame(run=[["\udcff", 1]]),
     r"""game.run[0][0]: a statement is 'set', 'gamenote' or 'if', not '\udcff'"""),
    (frame(run=[[ESC, 1]]),
     r"""game.run[0][0]: a statement is 'set', 'gamenote' or 'if', not '\x1b[31mred'"""),
    (frame(run=[["if", [[7, "a", ESC, "b"]], [], 1]]),
     r"""game.run[0][1][0][2]: '\x1b[31mred' is not one of the operators"""),
    (frame(run=[["set", "", "a\nb", "v", 1]]), r"""game.run[0][2]: the key 'a\nb' does not"""),
    (frame({"a\nb": "v"}), r"""header['a\nb']: the key 'a\nb' does not"""),
    (frame({"\udcff": "v"}), r"""header['\udcff']: the key '\udcff' does not"""),
    (frame({"\u0085\u202e": "v"}), r"""header['\x85\u202e']: the key '\x85\u202e' does not"""),
    (frame({"k": TYPE_WITH_A_NEWLINE()}), r"""header['k']: expected a str, not two\x0alines"""),
    (frame(run=[["gamenote", "x", "y"]]), "game.run[0]: a 'gamenote' statement has 2 items, not 3"),
    (frame(run=[["if", [[10 ** 100]], [], 1]]),
     "game.run[0][1][0][0]: an element's kind is 0, 1, 2, 3, 5, 6 or 7, not 1" + "0" * 100),
    (frame(run=[["if", [[-10 ** 1000]], [], 1]]),
     "game.run[0][1][0][0]: an element's kind is 0, 1, 2, 3, 5, 6 or 7, not an int of 3322 bits"),
]


@pytest.mark.parametrize("value, message", SHOWN, ids=[m[:40] for _, m in SHOWN])
def test_refusals_are_one_line_showing_the_text_as_repr_does(value, message):
    with pytest.raises((ValueError, TypeError)) as caught:
        vork_parser.dumps(value)
    text = str(caught.value)
    assert text.startswith(message), text
    assert text.isprintable()


def test_vork_check_shows_a_refusal_on_one_line(tmp_path):
    for value in (frame(run=[["\udcff\n", 1]]), frame({"a\x1bb": "v"})):
        f = tmp_path / "bad.json"
        f.write_text(json.dumps(value))
        p = subprocess.run([TOOL, "--from-json", f], capture_output=True)
        assert p.returncode == 1 and p.stdout == b""
        assert p.stderr.count(b"\n") == 1, p.stderr
        assert p.stderr.startswith(bytes(f) + b": "), p.stderr
        assert all(0x20 <= b < 0x7F for b in p.stderr[:-1]), p.stderr


def test_nested_json_is_one_line(tmp_path):
    for text in ("[" * 100000 + "]" * 100000, '{"game":' * 100000 + "1" + "}" * 100000):
        f = tmp_path / "deep.json"
        f.write_text(text)
        p = subprocess.run([TOOL, "--from-json", f], capture_output=True, text=True)
        assert (p.returncode, p.stdout) == (1, "")
        assert p.stderr == "%s: not JSON: nested too deeply\n" % f


def test_a_malformed_condition_is_refused_in_linear_time():
    # Each close-group once scanned the whole operand stack: this took
    # minutes.  The bound is a hang guard, far above the time it takes.
    result = child("""
        import vork_parser
        A = [7, "a", "=", "b"]
        n = 1000000
        v = {"game": {"installer": [], "run": [["if", [A] * n + [[5], A, [6]] * n, [], 1]],
                      "general": [], "exe": "", "volume": ""}, "header": {"name": "G"}}
        try:
            vork_parser.dumps(v)
        except ValueError as e:
            print(e)
    """, timeout=60)
    assert result.stdout == "game.run[0][1]: two operands without an operator\n", result


def test_ctrl_c_is_handled_during_a_long_write():
    # SIGINT comes from another process while a long value is written: its
    # handler runs before the write ends (the write stops for it, then
    # starts over, so it writes what the handler left), and signals that
    # keep coming cannot keep a write from finishing with the same bytes.
    result = child("""
        import os, signal, subprocess, time
        import vork_parser
        v = {"game": {"installer": [], "run": [["set", "", "k", "v", 1]] * 10000000,
                      "general": [], "exe": "", "volume": ""}, "header": {"name": "G"}}
        expected = vork_parser.dumps(v)
        signal.signal(signal.SIGINT, lambda *a: v["header"].update(seen="during"))
        killer = subprocess.Popen(["sh", "-c", "sleep 0.1; kill -INT %d" % os.getpid()])
        during = b"seen during" in vork_parser.dumps(v)
        killer.wait()
        del v["header"]["seen"]
        signal.signal(signal.SIGINT, lambda *a: None)
        pester = subprocess.Popen(["sh", "-c", "while kill -INT %d; do sleep 0.003; done"
                                   % os.getpid()])
        same = vork_parser.dumps(v) == expected
        pester.kill()
        pester.wait()
        time.sleep(0.1)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        killer = subprocess.Popen(["sh", "-c", "sleep 0.1; kill -INT %d" % os.getpid()])
        try:
            vork_parser.dumps(v)
            time.sleep(5)
        except KeyboardInterrupt:
            print(during, same, "interrupted")
        killer.wait()
    """, timeout=120)
    assert result.stdout.split() == ["True", "True", "interrupted"], result


@pytest.mark.parametrize("text", ["\udcc3\udca9", "\udce2\udc82\udcac", "x\udcc3\udca9y"])
def test_escaped_bytes_that_spell_text_are_refused(text):
    for value in (frame(exe=text), frame({"k": text}), frame(run=[["gamenote", text]])):
        with pytest.raises(ValueError, match="spell UTF-8 text"):
            vork_parser.dumps(value)


def test_escaped_bytes_that_spell_no_text_come_back():
    for text in ("\udcff\udcc3", "\udcc3", "\xe9\udcff", "\udce2\udc82"):
        assert vork_parser.loads(vork_parser.dumps(frame(exe=text)))["game"]["exe"] == text


def test_a_line_too_long_to_read_is_refused_before_it_is_returned():
    # 2**28 tabs reach past column 2**31 - 1; reading would refuse the file.
    result = child("""
        import vork_parser
        v = {"game": {"installer": [], "run": [], "general": [], "exe": "\\t" * 2 ** 28,
                      "volume": ""}, "header": {"name": "G"}}
        try:
            vork_parser.dumps(v)
        except ValueError as e:
            print(e)
        v["game"]["exe"] = "\\t" * (2 ** 28 - 16)
        print(vork_parser.loads(vork_parser.dumps(v))["game"]["exe"] == v["game"]["exe"])
    """, timeout=120)
    assert result.stdout == ("game.exe: a line longer than 2147483647 columns, more than "
                             "reading takes\nTrue\n"), result


class Trickle(io.RawIOBase):
    """A raw stream that takes at most 1000 bytes a write."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        b = bytes(b[:1000])
        self.data += b
        return len(b)


class Plain:
    """An object with a write method that says nothing of how much it took."""

    def __init__(self):
        self.parts = []

    def write(self, b):
        self.parts.append(bytes(b))


BIG = frame(installer=[["set", "", "k%d" % i, "v" * 100, 1] for i in range(12000)])


def test_dump_writes_everything_a_stream_takes_in_parts():
    expected = vork_parser.dumps(BIG)
    trickle, plain = Trickle(), Plain()
    vork_parser.dump(BIG, trickle)
    vork_parser.dump(BIG, plain)
    assert bytes(trickle.data) == expected
    assert b"".join(plain.parts) == expected


def test_dump_to_a_full_non_blocking_stream_says_how_much_went():
    r, w = os.pipe()
    try:
        os.set_blocking(w, False)
        with open(w, "wb", buffering=0, closefd=False) as f:
            with pytest.raises(BlockingIOError) as caught:
                vork_parser.dump(BIG, f)
        written = caught.value.characters_written
        assert 0 < written < len(vork_parser.dumps(BIG))
        assert "wrote %d of %d bytes" % (written, len(vork_parser.dumps(BIG))) in str(caught.value)
    finally:
        os.close(r)
        os.close(w)


def test_dump_advises_binary_mode_whenever_the_stream_refuses_bytes(tmp_path):
    streams = [codecs.open(str(tmp_path / "c.txt"), "w", encoding="utf-8"),
               tempfile.SpooledTemporaryFile(mode="w+"),
               open(tmp_path / "t.txt", "w")]
    for s in streams:
        with s, pytest.raises(TypeError, match="open it with 'wb'"):
            vork_parser.dump(BIG, s)
