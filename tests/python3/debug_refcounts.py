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
assert vork_parser._vork_parser.__file__.endswith("d-x86_64-linux-gnu.so"), vork_parser._vork_parser.__file__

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


def measure(work, rounds):
    gc.collect()
    refs, blocks = sys.gettotalrefcount(), sys.getallocatedblocks()
    for _ in range(rounds):
        work()
    gc.collect()
    return sys.gettotalrefcount() - refs, sys.getallocatedblocks() - blocks


def main():
    signal.signal(signal.SIGUSR1, lambda *a: (_ for _ in ()).throw(Stop()))
    missing = os.path.join(tempfile.mkdtemp(), "missing.vork")
    for name, work, rounds in (("calls", lambda: round_of_calls(missing), 2000),
                               ("threads", threads, 30),
                               ("interrupts", interrupted_read, 30)):
        work()  # first use: caches, interned strings
        refs, blocks = measure(work, rounds)
        # The io objects move up to a block a round; a leak of one
        # object in any of the twelve calls would show as twelve a round.
        assert abs(refs) < 50 and abs(blocks) < max(100, rounds), (name, refs, blocks)
        print("%s: %d rounds, references %+d, blocks %+d" % (name, rounds, refs, blocks))


main()
