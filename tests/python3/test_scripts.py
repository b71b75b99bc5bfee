"""The test command's own scripts on a machine that lacks what they look for:
one line that names what is missing, before anything is built."""
import os
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_no_python_2_is_one_line_naming_how_to_get_it(tmp_path):
    env = dict(os.environ, PATH="/usr/bin:/bin", HOME=str(tmp_path), PYENV_ROOT=str(tmp_path))
    p = subprocess.run([str(ROOT / "scripts" / "python2.sh"), "--check"], capture_output=True,
                       text=True, env=env)
    assert p.returncode == 1 and p.stdout == ""
    assert p.stderr.count("\n") == 1 and "pyenv install 2.7.18" in p.stderr, p.stderr


def test_other_pythons_say_when_there_are_none(tmp_path):
    (tmp_path / "versions").mkdir()
    for root in (tmp_path, tmp_path / "missing"):
        p = subprocess.run([str(ROOT / "scripts" / "test_pythons.sh"), str(tmp_path)],
                           capture_output=True, text=True,
                           env=dict(os.environ, PYENV_ROOT=str(root)))
        assert (p.returncode, p.stderr) == (0, ""), p
        assert p.stdout.startswith("test_pythons: no other CPython 3 found"), p.stdout
