"""vork-check as people use it: settings found from each file, options that
cannot apply refused, walks that meet odd files, source lines shown within
bounds, and output that other programs parse."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

TREE = os.environ.get("VORK_PYTHON3_TREE", "")
TOOL = os.path.join(TREE, "vork-check")
TRAP = b'header { } game "G" { installer { } run { if not a = b { } } }\n'
NOT_DROPPED = "warning: 'not' is dropped"


def tool(*args, cwd=None, input=None, timeout=60):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output=True,
                          cwd=cwd, input=input, timeout=timeout)


@pytest.fixture
def project(tmp_path):
    (tmp_path / "proj" / "sub").mkdir(parents=True)
    (tmp_path / "proj" / "a.vork").write_bytes(TRAP)
    (tmp_path / "proj" / "sub" / "b.vork").write_bytes(TRAP)
    return tmp_path / "proj"


@pytest.mark.parametrize("text, says", [
    ("tool = 1\n", "pyproject.toml:1: tool is not a table"),
    ("[tool.vork-check]\nignore = [\n  \"nope\"]\n", "pyproject.toml:2: ignore: no such rule"),
    ("[[tool.vork-check.overrides]]\ninclude = []\n[[tool.vork-check.overrides]]\n"
     "include = []\nselect = []\n", "pyproject.toml:5: overrides: select names no rule"),
    ("[[tool.vork-check.overrides]]\ninclude = []\nchoose = 1\n",
     "pyproject.toml:3: an [[overrides]] table has no setting choose"),
    ("[tool]\nvork-check = 1\n", "tool.vork-check is not a table"),
    ("[tool]\nvork-check = [1, 2]\n", "tool.vork-check is not a table"),
    ('[tool]\nvork-check = "abc"\n', "tool.vork-check is not a table"),
    ("[tool.vork-check]\nselect = 1\n", "select must be rule names"),
    ("[tool.vork-check]\nselect = []\n", "select names no rule"),
    ("[tool.vork-check]\nchoose = []\n", "has no setting choose"),
    ("[tool.vork-check]\nselect = [\n", "pyproject.toml:2: "),
    ("[tool.vork-check]\nselect = " + "[" * 2000 + "]" * 2000 + "\n", "nested too deeply"),
])
def test_settings_of_any_other_shape_are_one_line(project, text, says):
    (project / "pyproject.toml").write_text(text)
    for mode in ("--check", "--infer-schema"):  # an error in every mode that reads them
        assert tool(mode, project / "a.vork", cwd="/").returncode == 2, mode
    p = tool("--lint", project / "a.vork", cwd="/")
    assert p.returncode == 2 and p.stdout == b""
    # Not the usage: the command line was not at fault.
    lines = p.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("vork-check: error: "), p.stderr
    assert str(project / "pyproject.toml") in lines[0] and says in lines[0], p.stderr


def test_settings_are_found_from_each_file(project):
    (project / "pyproject.toml").write_text('[tool.vork-check]\nignore = ["not-dropped"]\n')
    (project / "sub" / "pyproject.toml").write_text('[project]\nname = "x"\n')  # no table
    other = project.parent / "other"
    other.mkdir()
    (other / "c.vork").write_bytes(TRAP)
    p = tool("--lint", project / "a.vork", project / "sub" / "b.vork", other / "c.vork", cwd="/")
    assert p.returncode == 0 and p.stdout.decode().count(NOT_DROPPED) == 1, p
    assert str(other / "c.vork") in p.stdout.decode()
    # Standard input: from the current folder, or as the file it stands for
    assert NOT_DROPPED not in tool("--lint", "-", cwd=project, input=TRAP).stdout.decode()
    p = tool("--lint", "--stdin-filename", other / "c.vork", "-", cwd=project, input=TRAP)
    assert p.stdout.decode().startswith(str(other / "c.vork") + ":1:") and NOT_DROPPED in \
        p.stdout.decode(), p
    p = tool("--lint", "--stdin-filename", "x.vork", project / "a.vork", cwd=project)
    assert p.returncode == 2 and "--stdin-filename applies only with -" in p.stderr.decode()
    # The command line wins.
    p = tool("--lint", "--ignore=", project / "a.vork", cwd="/")
    assert NOT_DROPPED in p.stdout.decode()


@pytest.mark.parametrize("args, says", [
    (["--lint", "--select="], "--select names no rule"),
    (["--lint", "--select", ","], "--select names no rule"),
    (["--check", "--strict"], "--strict applies only with --lint"),
    (["--show-source"], "--show-source applies only with --lint"),
    (["--check", "--select", "not-dropped"], "--select applies only with --lint"),
    (["--check", "--ignore", "not-dropped"], "--ignore applies only with --lint"),
    (["--check", "--format", "json"], "--format applies only with --lint"),
    (["--lint", "--format", "json", "--show-source"],
     "--show-source applies only to --format text"),
    (["--lint", "--format", "github", "--show-source"],
     "--show-source applies only to --format text"),
])
def test_options_that_cannot_apply_are_usage_errors(project, args, says):
    p = tool(*args, "--strict" if "--lint" in args else "--check", project / "a.vork")
    assert p.returncode == 2 and says in p.stderr.decode().splitlines()[-1], p.stderr


def test_help_and_list_rules_name_the_rules_and_the_settings():
    helped = tool("--help").stdout.decode()
    listed = tool("--list-rules")
    assert listed.returncode == 0
    rules = [line.split()[0] for line in listed.stdout.decode().splitlines()]
    import vork_parser
    from vork_parser import check
    assert rules == [r.name for r in vork_parser.RULES] == sorted(check.RULE_SUMMARIES)
    assert "[tool.vork-check]" in helped and "bytes" in helped
    assert all(r in helped for r in rules)
    guide = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "language.md").read_text()
    assert all("### `%s`" % r in guide for r in rules)
    traps = b"".join([TRAP, b'header { k "\\t" k 1 name 2 } game "G" { exe_name a exe_name b '
                      b'volumename a volumename b k `x` installer { } run { if true { } } }'])
    found = {w.rule for t in (TRAP, traps.split(b"\n", 1)[1]) for w in vork_parser.lints(t)}
    assert found <= set(rules)


def test_a_walk_takes_regular_files_only_and_names_unreadable_folders(project):
    os.mkfifo(project / "sub" / "pipe.vork")
    os.symlink(project / "a.vork", project / "sub" / "link.vork")
    p = tool("--lint", project, timeout=30)
    out = p.stdout.decode()
    assert p.returncode == 0 and out.count(NOT_DROPPED) == 3, p
    assert "pipe.vork" not in out + p.stderr.decode()
    if os.geteuid() == 0:
        pytest.skip("root reads every folder")
    (project / "sub").chmod(0)
    try:
        p = tool("--lint", "--strict", project)
    finally:
        (project / "sub").chmod(0o755)
    assert p.returncode == 1 and "sub: Permission denied" in p.stderr.decode(), p


def test_unreadable_folders_are_reported_even_as_root(project, monkeypatch):
    # Root reads every folder: the walk's error is made to happen.
    from vork_parser import check

    def failing_walk(top, onerror=None):
        onerror(PermissionError(13, "Permission denied", str(project / "sub")))
        yield str(project), [], ["a.vork"]
    monkeypatch.setattr(check.os, "walk", failing_walk)
    found = check.expand([str(project)])
    assert found[0] == str(project / "a.vork") and isinstance(found[1], OSError)


def test_show_source_reads_each_file_once(project):
    os.mkfifo(project / "p.vork")
    writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", project / "a.vork",
                               project / "p.vork"])
    p = tool("--lint", "--show-source", project / "p.vork", timeout=30)
    writer.wait()
    lines = p.stdout.decode().splitlines()
    assert NOT_DROPPED in lines[0] and lines[1] == TRAP.decode().rstrip("\n"), p
    assert lines[2].index("^") == TRAP.index(b"not")


def test_show_source_shows_a_window_of_a_long_line(tmp_path):
    f = tmp_path / "long.vork"
    body = b" ".join(b"if not a = b { }" for _ in range(2000))
    f.write_bytes(b'header { } game "G" { installer { } run { ' + body + b" } }\r\n")
    p = tool("--lint", "--show-source", f)
    lines = p.stdout.split(b"\n")
    assert len(p.stdout) < 2000 * 600, len(p.stdout)  # never warnings x line length
    assert lines[1].startswith(b"header") and lines[1].endswith(b"...")
    source, caret = lines[3 * 1000 + 1], lines[3 * 1000 + 2]  # a warning mid-line
    assert source.startswith(b"...") and source.endswith(b"...") and len(source) < 120
    assert source[caret.index(b"^"):].startswith(b"not")


def test_the_caret_stands_under_the_character(tmp_path):
    f = tmp_path / "u.vork"
    f.write_bytes('header { k "\u00e9\u00e9" } game "G" {\tinstalle\u00e9 { } run { } }\r\n'
                  .encode())
    f.write_bytes('header { k "\u00e9\u00e9\\t" } game "G" { installer { } run { } }\r\n'.encode())
    p = tool("--lint", "--show-source", f)
    lines = p.stdout.decode().splitlines()
    assert "escape-not-translated" in lines[0], p
    source, caret = lines[1], lines[2]
    assert not source.endswith("\r")
    assert source[caret.index("^"):].startswith("\\t")


def test_json_and_github_output_are_always_utf8(tmp_path):
    f = tmp_path / b"bad\xff.vork".decode("utf-8", "surrogateescape")
    f.write_bytes(b'header { author "Ren\xe9" author "x" } game "G" { installer { } run { } }\n')
    p = tool("--lint", "--format", "json", f)
    found = json.loads(p.stdout.decode("utf-8"))
    assert os.fsencode(found[0]["file"]) == os.fsencode(f)
    assert "\\udcff" in p.stdout.decode()
    p = tool("--lint", "--format", "github", f)
    p.stdout.decode("utf-8")
    assert b"\\udcff" in p.stdout


def test_every_failure_is_one_line(tmp_path):
    f = tmp_path / "msg.vork"
    f.write_bytes(b'header { a 1 "multi\nline" } game "G" { installer { } run { } }\n')
    for mode in ("--check", "--lint"):
        p = tool(mode, f)
        assert p.returncode == 1 and p.stderr.count(b"\n") == 1, p.stderr
        assert b"'multi\\nline'" in p.stderr


def test_lint_names_itself_for_a_text_file(tmp_path):
    import vork_parser
    f = tmp_path / "a.vork"
    f.write_bytes(TRAP)
    with open(f, "r") as text, pytest.raises(TypeError, match=r"^lint\(\) needs a file opened"):
        vork_parser.lint(text)
