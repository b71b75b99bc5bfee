"""Run by Python's debug build: every path of the module, thousands of
times, must leave the interpreter's reference total and its allocated blocks
where they were."""
import gc
import io
import os
import signal
import sys
import tempfile
import threading

import vork_parser

assert hasattr(sys, "gettotalrefcount"), "not a debug interpreter"
assert vork_parser._vork_parser.__file__.endswith(
    "d-x86_64-linux-gnu.so"), vork_parser._vork_parser.__file__

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(ROOT, "examples", "demo.vork")
with open(DEMO, "rb") as f:
    TEXT = f.read()


class Stop(Exception):
    pass


def expect(error, f, *args):
    try:
        f(*args)
    except error:
        return
    raise AssertionError("no %s from %r" % (error.__name__, f))


class Chunk:
    def __init__(self, chunk):
        self.chunk = chunk

    def read(self):
        return self.chunk


BROKEN = os.path.join(ROOT, "tests", "modules", "broken.vork")
MESSY = os.path.join(ROOT, "tests", "modules", "overview.vork")
VALUE = vork_parser.loads(TEXT)
UNWRITABLE = vork_parser.loads(TEXT)
UNWRITABLE["game"]["run"].append(["if", [[7, "a", "=", "b"], [2]], [], 1])


class RaisingKey(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise Stop()


class BadRepr(str):
    def __repr__(self):
        raise Stop()


class Trickle(io.RawIOBase):
    def writable(self):
        return True

    def write(self, b):
        return min(len(b), 100)


def with_header(**extra):
    v = vork_parser.loads(TEXT)
    v["header"].update(extra)
    return v


RAISING_KEY = {RaisingKey("game"): {}, "header": {}}
BAD_REPR = with_header(**{BadRepr("a b"): "x"})
ODD_TEXT = with_header(**{"a\nb\udcff": "x"})
SPELLS_TEXT = with_header(k="\udcc3\udca9")

released = memoryview(b"header")
released.release()


def interrupted_read():
    read, write = os.pipe()
    try:
        threading.Timer(0.01, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        expect(Stop, vork_parser.load, "/dev/fd/%d" % read)
    finally:
        os.close(read)
        os.close(write)


def round_of_calls(missing):
    vork_parser.load(DEMO)
    vork_parser.loads(TEXT)
    vork_parser.loads(TEXT.decode("utf-8", "surrogateescape"))
    vork_parser.load(io.BytesIO(TEXT))
    expect(vork_parser.ParseError, vork_parser.loads, b"header { x }")
    expect(vork_parser.ParseError, vork_parser.loads, "if (" * 300)
    expect(OSError, vork_parser.load, missing)
    expect(TypeError, vork_parser.load, 7)
    expect(TypeError, vork_parser.loads, 7)
    expect(TypeError, vork_parser.loads, memoryview(b"abcdef")[::2])
    expect(TypeError, vork_parser.load, io.StringIO("text"))
    vork_parser.load(Chunk(bytearray(TEXT)))
    vork_parser.lints(TEXT)
    vork_parser.lint(DEMO)
    vork_parser.tokens(TEXT)
    vork_parser.reformat(TEXT)
    expect(vork_parser.ParseError, vork_parser.reformat, b"header {")
    expect(vork_parser.ParseError, vork_parser.lints, b"header { x }")
    vork_parser.dumps(VALUE)
    vork_parser.dump(VALUE, io.BytesIO())
    expect(ValueError, vork_parser.dumps, UNWRITABLE)
    expect(TypeError, vork_parser.dumps, [])
    expect(Stop, vork_parser.dumps, RAISING_KEY)
    expect(Stop, vork_parser.dumps, BAD_REPR)
    expect(ValueError, vork_parser.dumps, ODD_TEXT)
    expect(ValueError, vork_parser.dumps, SPELLS_TEXT)
    vork_parser.dump(VALUE, Trickle())
    with tempfile.SpooledTemporaryFile(mode="w+") as text:
        expect(TypeError, vork_parser.dump, VALUE, text)
    vork_parser._lint_paths([DEMO, missing, "/dev/null"], 3)
    vork_parser._lint_paths([DEMO], 2, True, ["not-dropped"], [b"demo"])
    vork_parser._reformat_paths([DEMO, missing, "/dev/null", BROKEN, MESSY], 3)
    expect(TypeError, vork_parser.load, Chunk(3))
    expect(ValueError, vork_parser.loads, released)
    expect(ValueError, vork_parser.load, "a\0b")


def threads():
    workers = [threading.Thread(target=lambda: [vork_parser.loads(TEXT) for _ in range(20)])
               for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def totals():
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


def growth(work, rounds):
    refs, blocks = totals()
    for _ in range(rounds):
        work()
    after = totals()
    return after[0] - refs, after[1] - blocks


def main():
    signal.signal(signal.SIGUSR1, lambda *a: (_ for _ in ()).throw(Stop()))
    missing = os.path.join(tempfile.mkdtemp(), "missing.vork")
    # (name, work, warm-up rounds, span, calls of the module a round)
    for name, work, warm, span, calls in (
            ("calls", lambda: round_of_calls(missing), 1000, 500, 1),
            ("threads", threads, 10, 10, 80),
            ("interrupts", interrupted_read, 10, 10, 1)):
        # The allocator's caches and the io objects' fill up over the first
        # rounds, and then hardly move; a leak grows with the rounds.  So
        # after a warm-up, a span and one twice as long: what the longer
        # one adds over the shorter is a leak's growth over one span, and
        # one object leaked in any one call adds a reference and a block a
        # call.
        for _ in range(warm):
            work()
        short = growth(work, span)
        long = growth(work, 2 * span)
        limit = span * calls / 2
        extra = (long[0] - short[0], long[1] - short[1])
        assert extra[0] < limit and extra[1] < limit, (name, short, long)
        print("%s: spans of %d and %d rounds, references %+d and %+d, blocks %+d and %+d"
              % (name, span, 2 * span, short[0], long[0], short[1], long[1]))


main()
