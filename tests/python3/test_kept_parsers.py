"""A thread keeps its lexer and parser from one call to the next.  No call
may see what an earlier one left: on other threads, nested in a signal
handler, after a failure or an interrupt, or in a forked child.  Each
outcome is compared with the same call made on a new thread, whose first
call builds everything afresh."""
import os
import pathlib
import signal
import sys
import threading
import time

import pytest

import vork_parser
from corpus import corpus_paths

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The examples and a sample of the fuzz corpus: every call meets every other.
CORPUS = corpus_paths(fuzz=False, modules=False) + corpus_paths(examples=False, modules=False)[::16]

FRAME = 'header {{ a 1 }} game "G" {{ installer {{ }} run {{ {} }} }}\n'
DEEP_FAIL = FRAME.format("if " + "(" * 199 + "a = b" + ")" * 198 + " { }")  # fails 199 deep
DEEP_GOOD = FRAME.format("if " + "(" * 150 + "a = b" + ")" * 150 + " { x 1 }")
LEX_FAIL = 'header { a "never closed\n\n\n'
TRAILING = FRAME.format("x 1") + "}"

DEMO = (ROOT / "examples" / "demo.vork").read_bytes()
DOCUMENTS = [p.read_bytes() for p in CORPUS] + [
    s.encode() for s in (DEEP_FAIL, DEEP_GOOD, LEX_FAIL, TRAILING, "", "header { a\t'\\101' }")]

CALLS = [vork_parser.loads, vork_parser.lints, vork_parser.tokens, vork_parser.reformat]


def outcome(call, data):
    try:
        return "value", call(data)
    except vork_parser.ParseError as e:
        return "error", str(e), e.lineno, e.colno


def on_new_thread(f):
    result = []
    t = threading.Thread(target=lambda: result.append(f()))
    t.start()
    t.join()
    return result[0]


EXPECTED = {(call, data): on_new_thread(lambda c=call, d=data: outcome(c, d))
            for call in CALLS for data in DOCUMENTS}


def test_every_call_after_any_other_gives_what_a_new_thread_gives():
    # Each pair of (earlier, later) calls in turn on this thread.
    for first in EXPECTED:
        for second in EXPECTED:
            outcome(*first)
            assert outcome(*second) == EXPECTED[second], (first, second)


def test_a_failure_deep_in_the_nesting_leaves_no_depth_behind():
    with pytest.raises(vork_parser.ParseError):
        vork_parser.loads(DEEP_FAIL.encode())
    assert vork_parser.loads(DEEP_GOOD.encode()) == EXPECTED[(vork_parser.loads,
                                                              DEEP_GOOD.encode())][1]


def test_threads_interleaving_calls():
    work = list(EXPECTED)
    wrong = []

    def run(k):
        for i in range(300):
            key = work[(i * 7 + k * 13) % len(work)]
            if outcome(*key) != EXPECTED[key]:
                wrong.append(key)
    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not wrong


def test_a_signal_handler_loading_during_a_load(tmp_path):
    # The outer load reads a FIFO that its writer fills in two halves; the
    # handler runs between them, inside the outer parse.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    demo = DEMO
    inner = []

    def handler(*_):
        for data in DOCUMENTS:
            inner.append(outcome(vork_parser.loads, data))
    old = signal.signal(signal.SIGUSR1, handler)

    def write():
        with open(fifo, "wb") as f:
            f.write(demo[:len(demo) // 2])
            f.flush()
            time.sleep(0.3)
            os.kill(os.getpid(), signal.SIGUSR1)
            time.sleep(0.3)
            f.write(demo[len(demo) // 2:])
    writer = threading.Thread(target=write)
    writer.start()
    try:
        value = vork_parser.load(str(fifo))
    finally:
        writer.join()
        signal.signal(signal.SIGUSR1, old)
    assert value == EXPECTED[(vork_parser.loads, demo)][1]
    assert inner == [EXPECTED[(vork_parser.loads, d)] for d in DOCUMENTS]


def test_a_read_that_loads():
    class Nested:
        def read(self):
            for data in DOCUMENTS:
                assert outcome(vork_parser.loads, data) == EXPECTED[(vork_parser.loads, data)]
            return DEMO
    assert vork_parser.load(Nested()) == EXPECTED[(vork_parser.loads, DEMO)][1]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
def test_calls_in_a_forked_child():
    for data in DOCUMENTS:
        outcome(vork_parser.loads, data)
    pid = os.fork()
    if pid == 0:
        same = all(outcome(*key) == EXPECTED[key] for key in EXPECTED)
        os._exit(0 if same else 1)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


def test_an_interrupted_load_then_a_good_one():
    # Ctrl-C is looked for while a long input is parsed; should the load end
    # first, the interrupt lands in the sleep.
    big = FRAME.format("x 1\n" * 1000000).encode()
    old = signal.signal(signal.SIGINT, signal.default_int_handler)  # even under nohup
    try:
        threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT)).start()
        with pytest.raises(KeyboardInterrupt):
            vork_parser.loads(big)
            time.sleep(10)
    finally:
        signal.signal(signal.SIGINT, old)
    for key in EXPECTED:
        assert outcome(*key) == EXPECTED[key]


if sys.platform != "linux":
    pytestmark = pytest.mark.skip(reason="FIFOs and fork as on Linux")


def test_calls_in_a_subinterpreter(tmp_path):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("no subinterpreters here")
    package_home = os.path.dirname(os.path.dirname(vork_parser.__file__))
    data = tmp_path / "documents"
    data.write_text(repr(DOCUMENTS))
    out = tmp_path / "outcomes"
    code = """if 1:
        import ast, sys
        sys.path.insert(0, %r)
        import vork_parser
        documents = ast.literal_eval(open(%r).read())
        outcomes = []
        for name in ("loads", "lints", "tokens", "reformat"):
            for data in documents:
                try:
                    outcomes.append(("value", getattr(vork_parser, name)(data)))
                except vork_parser.ParseError as e:
                    outcomes.append(("error", str(e), e.lineno, e.colno))
        open(%r, "w").write(repr(outcomes))
    """ % (package_home, str(data), str(out))
    assert testcapi.run_in_subinterp(code) == 0
    assert out.read_text() == repr([EXPECTED[(c, d)] for c in CALLS for d in DOCUMENTS])
