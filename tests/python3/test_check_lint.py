"""vork-check --lint: output formats, rule choice, settings, exit statuses,
directories, parallel runs and the pre-commit hook."""
import json
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BROKEN = ROOT / "tests" / "modules" / "broken.vork"
TOOL = os.path.join(os.environ.get("VORK_PYTHON3_TREE", ""), "vork-check")

TRAPS = (b'header { name x }\ngame "G" {\n    installer { }\n    run {\n'
         b'\tif not a = b { k `x` }\n    }\n}\n')
TRAP_LINES = [
    "header-name-replaced", "not-dropped", "expansion-empty"]


def run(*args, cwd=None, input=None):
    p = subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, cwd=cwd,
                       input=input)
    return p.returncode, p.stdout.decode("utf-8", "surrogateescape"), p.stderr.decode()


@pytest.fixture
def traps(tmp_path):
    f = tmp_path / "traps.vork"
    f.write_bytes(TRAPS)
    return f


def rules_of(out):
    return [line.rsplit("[", 1)[1].rstrip("]") for line in out.splitlines() if "warning:" in line]


def test_text_output_and_statuses(traps, tmp_path):
    code, out, err = run("--lint", traps, cwd=tmp_path)
    assert (code, err) == (0, "")
    lines = out.splitlines()
    assert lines[0].startswith("%s:1:10: warning: header key 'name'" % traps)
    assert lines[1].startswith("%s:5:12: warning: 'not' is dropped" % traps)
    assert lines[2].startswith("%s:5:26: warning: a backquoted" % traps)
    assert rules_of(out) == TRAP_LINES
    assert run("--lint", "--strict", traps, cwd=tmp_path)[0] == 1
    # A broken or missing file is reported as --check reports it.
    code, out, err = run("--lint", traps, BROKEN, tmp_path / "missing.vork", cwd=tmp_path)
    assert code == 1 and rules_of(out) == TRAP_LINES
    assert err == "%s:3:26: unexpected token: }\n%s: No such file or directory\n" % (
        BROKEN, tmp_path / "missing.vork")
    for usage in (["--lint", "--select", "not-a-rule", traps], ["--lint", "--check", traps],
                  ["--lint", "--format", "xml", traps]):
        code, out, err = run(*usage, cwd=tmp_path)
        assert code == 2 and "usage:" in err


def test_show_source_expands_tabs_to_the_column(traps, tmp_path):
    code, out, err = run("--lint", "--show-source", "--select", "not-dropped", traps, cwd=tmp_path)
    assert out.splitlines()[1:] == ["        if not a = b { k `x` }", " " * 11 + "^"]


def test_json_and_github_formats(traps, tmp_path):
    code, out, err = run("--lint", "--format", "json", traps, BROKEN, cwd=tmp_path)
    assert code == 1 and err == ""
    found = json.loads(out)
    assert [f["rule"] for f in found] == TRAP_LINES + [None]
    assert found[1] == {"file": str(traps), "line": 5, "column": 12, "level": "warning",
                        "rule": "not-dropped", "message": found[1]["message"]}
    assert found[3] == {"file": str(BROKEN), "line": 3, "column": 26, "level": "error",
                        "rule": None, "message": "unexpected token: }"}
    code, out, err = run("--lint", "--format", "github", traps, BROKEN, cwd=tmp_path)
    lines = out.splitlines()
    assert lines[1].startswith("::warning file=%s,line=5,col=12,title=not-dropped::'not' is"
                               % str(traps).replace(":", "%3A").replace(",", "%2C"))
    assert lines[3] == "::error file=%s,line=3,col=26::unexpected token: }" % BROKEN


def test_select_ignore_and_settings(traps, tmp_path):
    assert rules_of(run("--lint", "--select", "not-dropped, expansion-empty", traps,
                        cwd=tmp_path)[1]) == ["not-dropped", "expansion-empty"]
    assert rules_of(run("--lint", "--ignore", "not-dropped", traps, cwd=tmp_path)[1]) == [
        "header-name-replaced", "expansion-empty"]
    # The nearest pyproject.toml with the table, from a folder below it;
    # one without the table is passed over; the command line wins.
    (tmp_path / "pyproject.toml").write_text(
        '[tool.vork-check]\nselect = ["not-dropped",\n  "header-name-replaced"]\n'
        'ignore = "header-name-replaced"\n')
    below = tmp_path / "a" / "b"
    below.mkdir(parents=True)
    (tmp_path / "a" / "pyproject.toml").write_text('[project]\nname = "x"\n')
    assert rules_of(run("--lint", traps, cwd=below)[1]) == ["not-dropped"]
    assert rules_of(run("--lint", "--ignore", "expansion-empty", traps, cwd=below)[1]) == [
        "header-name-replaced", "not-dropped"]
    assert rules_of(run("--lint", "--select", "all", traps, cwd=below)[1]) == [
        "header-name-replaced", "not-dropped", "expansion-empty"]
    (tmp_path / "pyproject.toml").write_text('[tool.vork-check]\nselect = ["nope"]\n')
    code, out, err = run("--lint", traps, cwd=below)
    assert code == 2 and "no such rule: nope" in err


def test_directories_and_standard_input(tmp_path):
    tree = tmp_path / "games"
    for rel in ("b.vork", "a/z.vork", "a/y.vork", ".hidden/x.vork", "notes.txt"):
        (tree / rel).parent.mkdir(parents=True, exist_ok=True)
        (tree / rel).write_bytes(TRAPS)
    code, out, err = run("--lint", "--select", "not-dropped", tree, cwd=tmp_path)
    assert [line.split(":")[0] for line in out.splitlines()] == [
        str(tree / "a/y.vork"), str(tree / "a/z.vork"), str(tree / "b.vork")]
    code, out, err = run("--lint", "--show-source", "--select", "not-dropped", "-",
                         cwd=tmp_path, input=TRAPS)
    assert out.splitlines()[0].startswith("<stdin>:5:12: warning:")
    assert out.splitlines()[1] == "        if not a = b { k `x` }"


def test_jobs_give_the_output_of_one_job(tmp_path):
    files = []
    for i in range(120):
        f = tmp_path / ("f%03d.vork" % i)
        f.write_bytes(TRAPS if i % 3 else b"header { x }" if i % 2 else TRAPS.replace(b"not ", b""))
        files.append(f)
    fifo = tmp_path / "fifo.vork"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", str(files[1]), str(fifo)])
    alone = run("--lint", "--jobs", "1", *files[:60], fifo, *files[60:], cwd=tmp_path)
    writer.wait()
    writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", str(files[1]), str(fifo)])
    together = run("--lint", *files[:60], fifo, *files[60:], cwd=tmp_path)
    writer.wait()
    assert alone[0] == 1 and "%s:5:12: warning" % fifo in alone[1]
    assert together == alone
    assert run("--check", "--jobs", "7", *files, cwd=tmp_path) == run(
        "--check", "--jobs", "1", *files, cwd=tmp_path)


# The hook runs in pre-commit's own interpreter, whichever one runs this
# file: the runs for the other interpreters leave it out.
@pytest.mark.skipif("VORK_OTHER_PYTHON" in os.environ,
                    reason="the hook runs in pre-commit's interpreter: tested by the main run")
def test_the_pre_commit_hook(tmp_path, traps):
    repo = tmp_path / "repo"
    repo.mkdir()
    (repo / "good.vork").write_bytes(b'header { } game "G" { installer { } run { } }\n')
    shutil.copy(traps, repo / "traps.vork")
    env = dict(os.environ, PRE_COMMIT_HOME=str(tmp_path / "cache"), GIT_AUTHOR_NAME="t",
               GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")
    subprocess.run(["git", "init", "-q"], cwd=repo, check=True)
    subprocess.run(["git", "add", "."], cwd=repo, check=True)

    def hook(*files):
        return subprocess.run(["pre-commit", "try-repo", str(ROOT), "vork-check", "--files",
                               *files], cwd=repo, env=env, capture_output=True, text=True,
                              timeout=600)
    p = hook("good.vork")
    assert p.returncode == 0, p.stdout + p.stderr
    p = hook("good.vork", "traps.vork")
    assert p.returncode == 1 and "traps.vork:5:12: warning: 'not' is dropped" in p.stdout, p.stdout
    # vork-fmt's hook, from the same environment: it lays the file out.
    (repo / "messy.vork").write_bytes(b'HEADER{}GAME "G"{INSTALLER{}RUN{}}')
    p = subprocess.run(["pre-commit", "try-repo", str(ROOT), "vork-fmt", "--files",
                        "good.vork", "messy.vork"], cwd=repo, env=env, capture_output=True,
                       text=True, timeout=600)
    assert p.returncode == 1 and "2 files reformatted" in p.stdout, p.stdout
    assert (repo / "messy.vork").read_bytes() == (
        b'header { }\ngame "G" {\n    installer { }\n    run { }\n}\n')


# TOML that a reader of its own took and tomllib refuses: one verdict on
# every Python, each refused with its line.
NOT_TOML = [
    ('[a]\nx = 1\n[a]\ny = 2\n', 3),                  # a table declared twice
    ('a = { x = 1 }\n[a]\ny = 2\n', 2),               # an inline table extended
    ('a = { x = 1 }\na.y = 2\n', 2),                   # the same, by a dotted key
    ('s = "a\x01b"\n', 1),                             # a control character in a string
    ('a.b = 1\na = 2\n', 2),                           # a dotted table redefined
]


@pytest.mark.parametrize("text, line", NOT_TOML)
def test_settings_that_are_not_toml_are_refused_on_every_python(tmp_path, text, line):
    (tmp_path / "vork.toml").write_text(text)
    (tmp_path / "a.vork").write_bytes(TRAPS)
    code, out, err = run("--lint", "a.vork", cwd=tmp_path)
    assert code == 2 and err.startswith("vork-check: error: %s:%d: " % (
        tmp_path / "vork.toml", line)), err


def test_odd_names_are_written_alike_by_the_batch_and_by_the_tool(tmp_path):
    # The batch writes plain text lines itself; with --show-source the tool
    # writes them: both name the file the same way, on one line.
    f = tmp_path / "a\nb\\c.vork"
    f.write_bytes(TRAPS)
    plain = run("--lint", "--select", "not-dropped", f, cwd=tmp_path)[1].splitlines()
    shown = run("--lint", "--show-source", "--select", "not-dropped", f, cwd=tmp_path)[1]
    assert plain == shown.splitlines()[:1]
    assert plain[0].startswith("%s/a\\nb\\\\c.vork:5:12: warning:" % tmp_path)


def test_the_warning_line_escapes_control_characters_as_repr_does():
    # One writer of the line for the threads' batch and for the files read
    # here: what a message holds is escaped as the error lines escape it.
    import vork_parser
    from vork_parser import _cli
    message = "a\x1bb\x85c\td\u00e9\udcff"
    line = vork_parser._warning_line(b"dir/f.vork", 3, 9,
                                     message.encode("utf-8", "surrogateescape"), "not-dropped")
    assert line == ("dir/f.vork:3:9: warning: %s [not-dropped]\n" % _cli.one_line(message)).encode(
        "utf-8", "surrogateescape")
