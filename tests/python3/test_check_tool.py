"""The vork-check command-line tool."""
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo.vork"
BROKEN = ROOT / "tests" / "modules" / "broken.vork"
TOOL = os.path.join(os.environ.get("VORK_PYTHON3_TREE", ""), "vork-check")


def run(*args):
    p = subprocess.run([TOOL] + [str(a) for a in args], capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode()


def test_prints_one_file_as_json():
    import vork_parser
    code, out, err = run(DEMO)
    assert (code, err) == (0, "")
    assert json.loads(out) == vork_parser.load(DEMO)
    code, out, err = run("--indent", "2", DEMO)
    assert out.startswith(b'{\n  "game": {')


def test_non_utf8_bytes_come_out_as_they_stood(tmp_path):
    f = tmp_path / "raw.vork"
    f.write_bytes(b'header { k "\xff\xfe" } game "G" { installer { } run { } }')
    code, out, err = run(f)
    assert code == 0
    assert b'"k": "\xff\xfe"' in out


def test_checks_several_files(tmp_path):
    code, out, err = run(DEMO, DEMO)
    assert (code, out, err) == (0, b"", "")
    code, out, err = run("--check", DEMO)
    assert (code, out, err) == (0, b"", "")
    missing = tmp_path / "missing.vork"
    code, out, err = run(DEMO, BROKEN, missing)
    assert code == 1 and out == b""
    assert err == "%s:3:26: unexpected token: }\n%s: No such file or directory\n" % (BROKEN, missing)


def test_usage_error():
    code, out, err = run()
    assert code == 2 and "usage:" in err
    code, out, err = run("--indent", "x", DEMO)
    assert code == 2
