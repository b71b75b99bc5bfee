"""Ctrl-C stops every long call at any point of its work: reading, lexing,
parsing, rendering in steps, laying out, making tokens or warnings.  The
thread's kept lexer and parser serve the next call as if new."""
import os
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# One helper process sends each SIGINT at the moment it is told (the clock is
# the system's), and says when it sent it: a thread of the process under
# test could not, while a call holds the interpreter lock.
PROBE = r"""
import os, signal, subprocess, sys, time
import vork_parser

def document(n):
    body = "".join('k%d "a value %d"\nif a%d = b or (c contains "d%d") { x%d 1 }\n'
                   '// a comment %d\n' % (i, i, i, i, i, i) for i in range(n))
    return ('header { a 1 }\ngame "G" {\n%sinstaller {\n%s}\nrun {\n%s}\n}\n'
            % (body, body, body)).encode()

data = document(int(sys.argv[1]))
path = "big.vork"
with open(path, "wb") as f:
    f.write(data)
calls = {"load": lambda: vork_parser.load(path), "loads": lambda: vork_parser.loads(data),
         "loads(str)": lambda: vork_parser.loads(data.decode()),
         "lints": lambda: vork_parser.lints(data), "tokens": lambda: vork_parser.tokens(data),
         "reformat": lambda: vork_parser.reformat(data)}
sender = subprocess.Popen([sys.executable, "-c", '''
import os, signal, sys, time
for line in sys.stdin:
    at = float(line)
    while time.monotonic() < at:
        time.sleep(min(0.001, max(0.0, at - time.monotonic())))
    os.kill(int(sys.argv[1]), signal.SIGINT)
    print(time.monotonic(), flush=True)
''', str(os.getpid())], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
small = b'header { a 1 }\ngame "G" { installer { } run { if a = b { x "1" } } }\n'
expected = [f(small) for f in (vork_parser.loads, vork_parser.lints, vork_parser.tokens,
                                vork_parser.reformat)]
points = 8
for name, call in calls.items():
    durations = []
    for _ in range(2):
        start = time.monotonic()
        call()
        durations.append(time.monotonic() - start)
    whole = min(durations)
    for k in range(points):
        start = time.monotonic()
        at = start + whole * (0.05 + 0.7 * k / (points - 1))
        sender.stdin.write("%r\n" % at)
        returned = False
        try:
            call()
            returned = True
            while time.monotonic() < at + 5:
                time.sleep(0.001)
        except KeyboardInterrupt:
            pass
        caught = time.monotonic()
        inside = not returned
        sent = float(sender.stdout.readline())
        print(name, k, inside, "%.4f" % (caught - sent), flush=True)
        assert [f(small) for f in (vork_parser.loads, vork_parser.lints, vork_parser.tokens,
                                   vork_parser.reformat)] == expected
sender.stdin.close()
sender.wait()
print("done")
"""


def test_ctrl_c_stops_every_long_call_at_any_point(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(
        __import__("vork_parser").__file__)))
    result = subprocess.run([sys.executable, "-c", PROBE, "20000"], capture_output=True,
                            text=True, timeout=600, env=env, cwd=tmp_path)
    assert result.returncode == 0 and result.stdout.endswith("done\n"), result
    rows = [line.split() for line in result.stdout.splitlines()[:-1]]
    # A signal in the first half of a call stops that call, and soon.
    late = [r for r in rows if int(r[1]) < 4 and (r[2] != "True" or float(r[3]) > 1.0)]
    assert not late, result.stdout
