"""Hostile hosts and inputs: small stacks, signals, endless and huge files,
counters near their end, odd buffers and locales."""
import io
import os
import pathlib
import resource
import subprocess
import sys
import textwrap
import time

import pytest

import vork_parser

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo.vork"
TREE = os.environ.get("VORK_PYTHON3_TREE", "")


# SIGINT raises KeyboardInterrupt in the child, even when the test run was
# started with it ignored (under nohup), which a child would inherit.
INTERRUPTIBLE = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def child(code, *args, timeout=60, env=None):
    """Runs code in a fresh interpreter that imports the module under test."""
    full_env = dict(os.environ, PYTHONPATH=TREE, **(env or {}))
    return subprocess.run([sys.executable, "-c", INTERRUPTIBLE + textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout, env=full_env,
                          cwd=ROOT)


# Run in a child: a crash must show as a status, not take the test run down.
STACKS = """
    import sys, tempfile, threading, os
    import vork_parser
    size = int(sys.argv[1])
    frame = 'header {{ }} game "G" {{ installer {{ }} run {{ {} }} }}'
    def nested(depth, kind):
        if kind == "if":
            return "if a = b { " * depth + "x 1 " + "} " * depth
        return "if " + "(" * depth + "a = b" + ")" * depth + " { x 1 }"
    failures = []
    def run():
        vork_parser.load(sys.argv[2])
        with tempfile.TemporaryDirectory() as d:
            for kind in ("if", "group"):
                for depth in range(1, 201):
                    if kind == "group" and depth == 200:
                        continue  # with its if-block, 201 levels
                    text = frame.format(nested(depth, kind))
                    path = os.path.join(d, "f.vork")
                    with open(path, "w") as f:
                        f.write(text)
                    for call, arg in ((vork_parser.loads, text), (vork_parser.load, path)):
                        try:
                            value = call(arg)
                            assert value["game"]["run"][0][0] == "if"
                        except vork_parser.ParseError as e:
                            assert e.msg == "nesting too deep for this thread's stack", e
                            failures.append((kind, depth))
    if size:
        threading.stack_size(size)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    print(len(failures))
"""


EXIT_WHILE_INSIDE = """
    import os, sys, tempfile, threading, time
    import vork_parser
    body = ('header { a 1 }\\ngame "G" {\\n installer { }\\n run {\\n'
            + '  if x = "y" { k "v" }\\n' * 200000 + ' }\\n}\\n')
    path = os.path.join(tempfile.mkdtemp(), "a.vork")
    with open(path, "w") as f:
        f.write(body)
    calls = {"loads": lambda: vork_parser.loads(body),
             "tokens": lambda: list(vork_parser.tokens(body)),
             "batch": lambda: vork_parser._lint_paths([path] * 8, 4)}
    def loop():
        while True:
            calls[sys.argv[1]]()
    threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.3)
"""


@pytest.mark.parametrize("call", ["loads", "tokens", "batch"])
def test_the_interpreter_exits_while_a_daemon_thread_is_inside(call):
    for _ in range(3):
        result = child(EXIT_WHILE_INSIDE, call)
        assert (result.returncode, result.stderr) == (0, ""), result


@pytest.mark.parametrize("size", [32768, 65536, 0])
def test_small_thread_stacks_never_crash(size):
    result = child(STACKS, str(size), str(DEMO))
    assert result.returncode == 0, result.stderr
    failures = int(result.stdout)
    # A sanitized build's frames are larger: there only the crash is looked for.
    if size != 32768 and not os.environ.get("VORK_SANITIZED"):
        assert failures == 0  # every level the language allows fits


def test_interrupt_while_waiting_on_a_fifo(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # The writer opens the FIFO and never writes.
    writer = subprocess.Popen(["sh", "-c", 'exec 3>"$1"; sleep 30', "sh", str(fifo)])
    try:
        result = child("""
            import sys, signal, threading, os, time
            import vork_parser
            threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
            start = time.monotonic()
            try:
                vork_parser.load(sys.argv[1])
            except KeyboardInterrupt:
                print("interrupted after %.1f" % (time.monotonic() - start))
        """, str(fifo), timeout=20)
    finally:
        writer.kill()
        writer.wait()
    assert result.stdout.startswith("interrupted after 0."), result


def test_a_handler_that_returns_lets_the_read_go_on(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = child("""
        import sys, signal, os, threading, time
        import vork_parser
        seen = []
        signal.signal(signal.SIGUSR1, lambda *a: seen.append(1))
        def write():
            time.sleep(0.3)
            os.kill(os.getpid(), signal.SIGUSR1)
            time.sleep(0.3)
            with open(sys.argv[2], "rb") as src, open(sys.argv[1], "wb") as f:
                f.write(src.read())
        threading.Thread(target=write).start()
        value = vork_parser.load(sys.argv[1])
        print(len(seen), value["game"]["exe"])
    """, str(fifo), str(DEMO), timeout=20)
    assert result.stdout.split() == ["1", "KEEPER.EXE"], result


# Child code that loads an endless valid document (HEAD, then LINE again and
# again) through a pipe, with a SIGINT after a second: only a signal check
# inside the parse can end the call.  AFTER is what the child does once
# interrupted.
ENDLESS_LOAD = """
import gc, os, signal, sys, threading, time
import vork_parser
read, write = os.pipe()
def feed():
    try:
        os.write(write, %(head)r)
        line = %(line)r * 2000
        while True:
            os.write(write, line)
    except OSError:
        pass
threading.Thread(target=feed, daemon=True).start()
threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    vork_parser.load("/dev/fd/%%d" %% read)
except KeyboardInterrupt as e:
%(after)s
"""


def test_interrupt_during_a_long_parse():
    result = child(ENDLESS_LOAD % {
        "head": b"header { ", "line": b'key_a_bit_longer 12345 other_key "a string value"\n',
        "after": '    print("interrupted %.1f" % (time.monotonic() - start - 1.0))'}, timeout=60)
    out = result.stdout.split()
    assert out[:1] == ["interrupted"], result
    assert float(out[1]) < 1.0


def test_an_interrupted_load_hands_its_value_so_far_to_the_exception():
    # Freeing what was made would keep the interrupt from the caller: it
    # goes with the exception instead, and is freed with it.
    result = child(ENDLESS_LOAD % {
        "head": b'header { } game "G" { installer { ',
        "line": b'key_a_bit_longer "a string value" gamenote "a note"\n',
        "after": "    installer, run, general = e._vork_dropped\n"
                 "    print(len(installer) > 1000, installer[0], installer[1], run, general)"},
        timeout=60)
    assert result.stdout.split("\n")[0] == (
        "True ['set', '', 'key_a_bit_longer', 'a string value', 1] ['gamenote', 'a note'] None None"
    ), result


def test_dev_zero_fails_at_once():
    start = time.monotonic()
    with pytest.raises(vork_parser.ParseError) as caught:
        vork_parser.load("/dev/zero")
    assert str(caught.value) == "/dev/zero:1:1: unexpected char: 0x00"
    assert time.monotonic() - start < 5


def test_a_huge_file_is_read_only_as_far_as_needed(tmp_path):
    # Sparse: 2.5 GB on paper, its 16th byte NUL.
    path = tmp_path / "huge.vork"
    with open(path, "wb") as f:
        f.write(b"header {\n a 1\n")
        f.truncate(2_500_000_000)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.monotonic()
    with pytest.raises(vork_parser.ParseError) as caught:
        vork_parser.load(path)
    assert time.monotonic() - start < 2
    assert str(caught.value) == "%s:3:1: unexpected char: 0x00" % path
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown_kib < 50_000


def test_a_noncontiguous_buffer_is_named():
    with pytest.raises(TypeError, match="must be a contiguous buffer"):
        vork_parser.loads(memoryview(b"abcdef")[::2])
    with pytest.raises(TypeError, match="must be str or a bytes-like object, not int"):
        vork_parser.loads(3)


def test_binary_file_objects():
    value = vork_parser.load(io.BytesIO(DEMO.read_bytes()))
    assert value == vork_parser.load(DEMO)
    with open(DEMO, "rb") as f:
        assert vork_parser.load(f) == value
    with pytest.raises(vork_parser.ParseError) as caught:
        vork_parser.load(io.BytesIO(b"header {"))
    assert caught.value.filename == "<file>"
    with open(DEMO) as f, pytest.raises(TypeError, match="binary mode"):
        vork_parser.load(f)


@pytest.mark.parametrize("env", [{"LC_ALL": "de_DE.ISO-8859-1", "PYTHONUTF8": "0"},
                                 {"LC_ALL": "C", "PYTHONUTF8": "0"}])
def test_error_text_begins_with_the_filename_in_any_locale(tmp_path, env):
    path = os.fsencode(tmp_path) + b"/caf\xe9.vork"
    with open(path, "wb") as f:
        f.write(b"header {")
    result = child("""
        import os, sys
        import vork_parser
        try:
            vork_parser.load(os.fsencode(sys.argv[1]))
        except vork_parser.ParseError as e:
            print(str(e).startswith(e.filename + ":"), ascii(e.filename))
    """, os.fsdecode(path), env=dict(env, LOCPATH=os.environ.get("LOCPATH", "")))
    assert result.stdout.split()[0] == "True", result


# One list of N statements, made in the child: rendering looks for Ctrl-C
# after every 65,536 items of a list.
BIG_LIST = """
        def big_list(n):
            return ('header { }\\ngame "G" {\\n' + "".join("k%d v\\n" % i for i in range(n))
                    + "installer { }\\nrun { }\\n}\\n").encode()
"""


def test_handlers_never_meet_half_made_lists():
    # Each handler walks every list the collector knows, from the handler
    # itself and from another thread while the handler sleeps.
    result = child(BIG_LIST + """
        import gc, os, signal, sys, threading, time
        import vork_parser
        data = big_list(70000)
        walks = []
        def walk(*a):
            walks.append(sum(len(list(o)) for o in gc.get_objects() if type(o) is list))
        def sleep(*a):
            time.sleep(0.002)
        stop = threading.Event()
        def walker():
            while not stop.is_set():
                walk()
        signal.signal(signal.SIGUSR1, walk)
        signal.signal(signal.SIGUSR2, sleep)
        for i in range(40):
            t = threading.Timer(0.0005 * i, os.kill, (os.getpid(), signal.SIGUSR1))
            t.start()
            vork_parser.loads(data)
            t.join()
        w = threading.Thread(target=walker)
        w.start()
        for i in range(40):
            t = threading.Timer(0.0005 * i, os.kill, (os.getpid(), signal.SIGUSR2))
            t.start()
            vork_parser.loads(data)
            t.join()
        stop.set()
        w.join()
        print("done", len(walks) > 0)
    """, timeout=120)
    assert (result.returncode, result.stdout.split()) == (0, ["done", "True"]), result


def test_handlers_find_and_keep_the_collectors_state():
    # A handler sees the collector as the caller left it, and what it
    # changes stays changed; a thread that saves and restores the state
    # around a load leaves it as it was.
    result = child(BIG_LIST + """
        import gc, os, signal, sys, threading
        import vork_parser
        data = big_list(70000)
        seen = []
        def handler(*a):
            seen.append(gc.isenabled())
            gc.disable()
        signal.signal(signal.SIGUSR1, handler)
        for i in range(30):
            gc.enable()
            t = threading.Timer(0.0005 * i, os.kill, (os.getpid(), signal.SIGUSR1))
            t.start()
            vork_parser.loads(data)
            t.join()
            assert not gc.isenabled() or not seen
        gc.enable()
        def saver(*a):
            threading.Thread(target=lambda: seen.append(gc.isenabled())).start()
        signal.signal(signal.SIGUSR1, saver)
        for i in range(30):
            t = threading.Timer(0.0005 * i, os.kill, (os.getpid(), signal.SIGUSR1))
            t.start()
            vork_parser.loads(data)
            t.join()
            was = gc.isenabled(); gc.disable()
            vork_parser.loads(data)
            if was: gc.enable()
        print(all(seen), len(seen), gc.isenabled())
    """, timeout=120)
    out = result.stdout.split()
    assert result.returncode == 0, result
    assert out[0] == "True" and int(out[1]) > 0 and out[2] == "True", result


def test_interrupt_while_rendering():
    # A large document rendered while SIGINT comes every few milliseconds:
    # Ctrl-C stops it at once, and a handler that returns lets it finish
    # with the same value.  The signals come from another process: a thread
    # of this one would wait for the lock that rendering holds.
    result = child(BIG_LIST + """
        import os, signal, subprocess, sys, time
        import vork_parser
        data = big_list(1000000)
        expected = vork_parser.loads(data)
        count = []
        signal.signal(signal.SIGINT, lambda *a: count.append(1))
        pester = subprocess.Popen(["sh", "-c", "while kill -INT %d; do sleep 0.003; done"
                                   % os.getpid()])
        same = vork_parser.loads(data) == expected
        pester.kill()
        pester.wait()
        time.sleep(0.1)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        times = []
        for delay in (0.25, 0.35, 0.45):
            start = time.monotonic()
            killer = subprocess.Popen(["sh", "-c", "sleep %s; kill -INT %d" % (delay, os.getpid())])
            try:
                vork_parser.loads(data)
                # A signal that came just before the end of the call is seen
                # by the interpreter's next check, not by a sleep begun after.
                while time.monotonic() < start + 5:
                    time.sleep(0.01)
            except KeyboardInterrupt:
                times.append(time.monotonic() - start - delay)
            killer.wait()
        print(same, len(count) > 0, len(times), max(times))
    """, timeout=120)
    out = result.stdout.split()
    assert out[:3] == ["True", "True", "3"], result
    assert float(out[3]) < 1.0


def test_no_interrupt_is_lost_while_a_step_renders():
    # One SIGINT at a time, at points across a stepwise load: each one runs
    # the handler, whether it came while a step rendered or parsed.
    result = child(BIG_LIST + """
        import os, signal, subprocess, time
        import vork_parser
        data = big_list(1000000)
        vork_parser._render_step(16 << 20)  # steps of more than 65536 statements
        start = time.monotonic()
        vork_parser.loads(data)
        whole = time.monotonic() - start
        count = []
        signal.signal(signal.SIGINT, lambda *a: count.append(1))
        lost = 0
        for i in range(20):
            before = len(count)
            killer = subprocess.Popen(["sh", "-c", "sleep %.3f; kill -INT %d"
                                       % (0.05 + whole * i / 20, os.getpid())])
            vork_parser.loads(data)
            killer.wait()
            time.sleep(0.05)
            lost += len(count) == before
        print(lost)
    """, timeout=300)
    assert result.stdout.split() == ["0"], result


class RaisingRead:
    @property
    def read(self):
        raise OSError("device gone")


class Interrupting:
    def __getattr__(self, name):
        raise KeyboardInterrupt


class Reader:
    def __init__(self, chunk):
        self.chunk = chunk

    def read(self):
        return self.chunk


class InterruptingFileno:
    def read(self):
        return DEMO.read_bytes()

    def fileno(self):
        raise KeyboardInterrupt


def released_view():
    view = memoryview(b"header")
    view.release()
    return view


def closed_mmap(tmp_path):
    import mmap
    f = tmp_path / "m"
    f.write_bytes(b"header { }")
    with open(f, "rb") as fp:
        m = mmap.mmap(fp.fileno(), 0, access=mmap.ACCESS_READ)
    m.close()
    return m


def test_the_callers_own_exceptions_come_through(tmp_path, capfd):
    cases = [(vork_parser.load, RaisingRead(), OSError, "device gone"),
             (vork_parser.load, Interrupting(), KeyboardInterrupt, ""),
             (vork_parser.load, InterruptingFileno(), KeyboardInterrupt, ""),
             (vork_parser.loads, released_view(), ValueError, "released memoryview"),
             (vork_parser.loads, closed_mmap(tmp_path), ValueError, "closed")]
    if sys.version_info >= (3, 12):
        class Buffer:
            def __buffer__(self, flags):
                raise KeyboardInterrupt
        cases.append((vork_parser.loads, Buffer(), KeyboardInterrupt, ""))
    for call, arg, error, text in cases:
        with pytest.raises(error, match=text):
            call(arg)
    assert capfd.readouterr() == ("", "")


def test_read_may_return_any_bytes_like_chunk():
    data = DEMO.read_bytes()
    expected = vork_parser.loads(data)
    for chunk in (bytearray(data), memoryview(data)):
        assert vork_parser.load(Reader(chunk)) == expected
    for chunk, text in ((3, "not int"), (memoryview(data)[::2], "not memoryview"),
                        ("text", "open it with 'rb'")):
        with pytest.raises(TypeError, match=text):
            vork_parser.load(Reader(chunk))


def test_a_non_blocking_file_says_so():
    data = DEMO.read_bytes()
    for written, closed in ((b"", False), (data[:20], False), (data, True)):
        read, write = os.pipe()
        os.set_blocking(read, False)
        os.write(write, written)
        if closed:
            os.close(write)
        with open(read, "rb") as f:
            if closed:
                assert vork_parser.load(f) == vork_parser.loads(data)
            else:
                with pytest.raises(BlockingIOError, match="non-blocking .* returned no data"):
                    vork_parser.load(f)
        if not closed:
            os.close(write)
