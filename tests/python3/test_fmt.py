"""vork-fmt as black is used: rewrite in place (atomically, mode kept,
untouched when already laid out), --check, --diff, directories, standard
input, broken files reported and left alone, the summary, exit codes."""
import os
import stat
import subprocess
import sys

import pytest

TREE = os.environ.get("VORK_PYTHON3_TREE", "")
TOOL = os.path.join(TREE, "vork-fmt")
MESSY = b'HEADER{a 1}GAME "G"{INSTALLER{}RUN{IF NOT a=b{K v} # why\n}}'
TIDY = (b'header {\n    a 1\n}\ngame "G" {\n    installer { }\n    run {\n'
        b'        if not a = b {\n            K v\n        } # why\n    }\n}\n')


def fmt(*args, input=None, cwd=None):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output=True,
                          input=input, cwd=cwd, timeout=60)


@pytest.fixture
def files(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "messy.vork").write_bytes(MESSY)
    (tmp_path / "messy.vork").chmod(0o640)
    (tmp_path / "sub" / "tidy.vork").write_bytes(TIDY)
    os.utime(tmp_path / "sub" / "tidy.vork", (1000000000, 1000000000))
    (tmp_path / "sub" / "broken.vork").write_bytes(b"header { x }")
    (tmp_path / "notes.txt").write_bytes(MESSY)
    return tmp_path


def test_rewrites_in_place_and_leaves_the_rest(files):
    p = fmt(files)
    assert p.returncode == 1  # the broken file
    assert (files / "messy.vork").read_bytes() == TIDY
    assert stat.S_IMODE((files / "messy.vork").stat().st_mode) == 0o640
    assert (files / "sub" / "tidy.vork").stat().st_mtime == 1000000000  # not touched
    assert (files / "sub" / "broken.vork").read_bytes() == b"header { x }"
    assert (files / "notes.txt").read_bytes() == MESSY
    err = p.stderr.decode().splitlines()
    assert err[0] == "%s:1:12: unexpected token: }" % (files / "sub" / "broken.vork")
    assert err[-1] == "1 file reformatted, 1 file left unchanged, 1 file failed to reformat"
    assert not [f for f in os.listdir(files) if f.startswith(".vork-fmt-")]
    p = fmt(files / "messy.vork", files / "sub" / "tidy.vork")
    assert p.returncode == 0
    assert p.stderr.decode() == "0 files reformatted, 2 files left unchanged\n"


def test_check_and_diff_write_nothing(files):
    target = files / "messy.vork"
    p = fmt("--check", target)
    assert p.returncode == 1 and p.stdout == b""
    assert p.stderr.decode() == ("would reformat %s\n1 file would be reformatted, 0 files "
                                 "would be left unchanged\n" % target)
    p = fmt("--diff", target)
    assert p.returncode == 1 and p.stdout.startswith(b"--- %s\n+++ %s\n" % (
        bytes(target), bytes(target)))
    assert b"\n+header {\n" in p.stdout and b"\n-HEADER{a 1}" in p.stdout
    p = fmt("--check", "--diff", target)
    assert p.returncode == 1 and b"+header {" in p.stdout and b"would reformat" in p.stderr
    assert target.read_bytes() == MESSY
    assert fmt("--check", files / "sub" / "tidy.vork").returncode == 0


def test_standard_input_to_standard_output():
    p = fmt("-", input=MESSY)
    assert (p.returncode, p.stdout) == (0, TIDY)
    p = fmt("--check", "-", input=MESSY)
    assert (p.returncode, p.stdout) == (1, b"")
    p = fmt("-", input=b"header {")
    assert p.returncode == 1 and p.stdout == b""
    assert p.stderr.decode().startswith("<stdin>:1:9: ")


def test_usage_errors():
    assert fmt().returncode == 2
    assert fmt("-", "-").returncode == 2
    assert fmt("--jobs", "0", "x").returncode == 2
