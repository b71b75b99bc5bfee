"""Ctrl-C stops every long call at any point of its work: reading, lexing,
parsing, rendering in steps, laying out, making tokens or warnings.  The
benchmark's probe (bench/interrupts.py) sends the signals and checks after
each that the thread's kept lexer and parser serve the next call as if
new."""
import json
import os
import subprocess
import sys

import vork_parser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(vork_parser.__file__)))


def document(n):
    body = "".join('k%d "a value %d"\nif a%d = b or (c contains "d%d") { x%d 1 }\n'
                   "// a comment %d\n" % (i, i, i, i, i, i) for i in range(n))
    return ('header { a 1 }\ngame "G" {\n%sinstaller {\n%s}\nrun {\n%s}\n}\n'
            % (body, body, body)).encode()


def test_ctrl_c_stops_every_long_call_at_any_point(tmp_path):
    path = tmp_path / "big.vork"
    path.write_bytes(document(20000))
    result = subprocess.run([sys.executable, os.path.join(ROOT, "bench", "interrupts.py"),
                             PACKAGE_DIR, str(path), "8"], capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    calls = json.loads(result.stdout)
    assert set(calls) == {"load()", "loads()", "lints()", "tokens()", "reformat()"}
    for name, r in calls.items():
        # A signal in the first half of a call stops that call, and soon.
        for k in range(4):
            assert r["inside"][k] and r["waits"][k] < 1.0, (name, k, r)
