"""vork-edit and vork-diff from the command line: queries with their exit
status, edits over folders written as vork-fmt writes (links and modes
kept), --diff and --check, scripts of several edits, broken files and
refused edits reported, standard input, the same result on one job and
many; diffs of values, and vork-diff as git's external diff driver on a
real repository."""
import json
import os
import shutil
import signal
import subprocess
import sys

import pytest

from test_editing import TEXT

TREE = os.environ.get("VORK_PYTHON3_TREE", "")


def tool(name, *args, input=None, cwd=None):
    return subprocess.run([sys.executable, os.path.join(TREE, name), *map(str, args)],
                          capture_output=True, input=input, cwd=cwd, timeout=120)


def edit(*args, **kw):
    return tool("vork-edit", *args, **kw)


@pytest.fixture
def catalogue(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "a.vork").write_bytes(TEXT)
    (tmp_path / "a.vork").chmod(0o640)
    (tmp_path / "sub" / "b.vork").write_bytes(TEXT.replace(b"revision 17", b"revision 5"))
    (tmp_path / "sub" / "broken.vork").write_bytes(b"header { x }")
    return tmp_path


def test_get_prints_each_match_and_says_whether_any_matched(catalogue):
    p = edit("get", "header.revision", catalogue / "a.vork", catalogue / "sub" / "b.vork")
    assert p.returncode == 0 and p.stdout.decode().splitlines() == [
        "%s:3: 17" % (catalogue / "a.vork"), "%s:3: 5" % (catalogue / "sub" / "b.vork")]
    p = edit("get", "run[os=win].fullscreen", "--format", "json", "a.vork", cwd=catalogue)
    assert json.loads(p.stdout) == {"file": "a.vork", "line": 16,
                                    "path": "run[os = win].fullscreen", "value": "false"}
    assert edit("get", "**.nothing", "a.vork", cwd=catalogue).returncode == 1
    p = edit("get", "run[os = win", "a.vork", cwd=catalogue)
    assert p.returncode == 2 and b"no closing ]" in p.stderr


def test_edits_over_a_folder_are_written_as_vork_fmt_writes(catalogue):
    os.symlink("a.vork", catalogue / "link.vork")
    p = edit("set", "header.revision", "18", catalogue / "link.vork", catalogue / "sub")
    assert p.returncode == 123, p  # broken.vork cannot be edited
    err = p.stderr.decode()
    assert "error: cannot edit %s:1:12:" % (catalogue / "sub" / "broken.vork") in err
    assert err.endswith("2 files edited, 0 files left unchanged, 1 file failed to edit\n")
    assert (catalogue / "a.vork").read_bytes() == TEXT.replace(b"revision 17", b"revision 18")
    assert os.path.islink(catalogue / "link.vork")
    assert (catalogue / "a.vork").stat().st_mode & 0o777 == 0o640
    p = edit("delete", "**.nothing", catalogue / "a.vork")
    assert p.returncode == 0 and p.stderr == b"0 files edited, 1 file left unchanged\n"


def test_diff_and_check_write_nothing(catalogue):
    p = edit("rename", "run.sound_driver", "audio", "--diff", "--check", catalogue / "a.vork")
    assert p.returncode == 1 and (catalogue / "a.vork").read_bytes() == TEXT
    assert b"-    sound_driver sb16\n+    audio sb16\n" in p.stdout
    assert b"would edit" in p.stderr


def test_a_script_makes_its_edits_in_order(catalogue):
    script = catalogue / "edits.toml"
    script.write_text('[[edit]]\nset = "header.revision"\nvalue = "18"\n\n'
                      '[[edit]]\nrename = "run.sound_driver"\nto = "audio"\n\n'
                      '[[edit]]\nset = "run.audio"\nvalue = "adlib"\n\n'
                      '[[edit]]\ndelete = "run[os = mac]"\n\n'
                      '[[edit]]\nadd = "run[snd = 1].volume"\nvalue = "9"\nall = true\n')
    p = edit("--script", script, catalogue / "a.vork")
    assert p.returncode == 0, p
    assert (catalogue / "a.vork").read_bytes() == TEXT.replace(
        b"revision 17", b"revision 18").replace(b"sound_driver sb16", b"audio adlib")
    for bad, says in [('[[edit]]\nset = "run.x"\n', "set needs value"),
                      ('[[edit]]\nset = "run.x"\nvalue = "1"\ndelete = "run.y"\n', "one of"),
                      ('[[edit]]\ndelete = "run.x"\ncolour = 1\n', "colour is not read"),
                      ('[[edit]]\ndelete = "run["\n', "no closing ]"), ("x = ", "")]:
        script.write_text(bad)
        p = edit("--script", script, catalogue / "a.vork")
        assert p.returncode == 2 and says.encode() in p.stderr, (bad, p.stderr)


def test_a_refused_edit_fails_its_file_only(catalogue):
    other = catalogue / "sub" / "b.vork"
    p = edit("set", "run.sound_driver", "a\x01b", catalogue / "a.vork", other)
    assert p.returncode == 123 and p.stderr.count(b"no literal can hold it") == 2
    p = edit("add", "header.name", "x", catalogue / "a.vork")
    assert p.returncode == 123 and b"the game's name" in p.stderr
    assert (catalogue / "a.vork").read_bytes() == TEXT


def test_standard_input_is_edited_to_standard_output():
    p = edit("set", "game.name", "New", "-", input=TEXT)
    assert p.returncode == 0 and p.stdout == TEXT.replace(b'game "Game"', b'game "New"')
    p = edit("get", "game.name", "-", input=TEXT)
    assert p.stdout == b"<stdin>:5: Game\n"


def test_one_job_and_many_give_the_same_files(tmp_path):
    for jobs in (1, 4):
        folder = tmp_path / str(jobs)
        folder.mkdir()
        for i in range(40):
            text = TEXT.replace(b"revision 17", b"revision %d" % i)
            (folder / ("%02d.vork" % i)).write_bytes(text if i % 7 else text + b"}")
        p = edit("add", "run.cache_kb", "64", "--jobs", jobs, folder)
        assert p.returncode == 123 and p.stderr.count(b"cannot edit") == 6
    for name in os.listdir(tmp_path / "1"):
        assert (tmp_path / "1" / name).read_bytes() == (tmp_path / "4" / name).read_bytes()


def test_an_interrupt_leaves_each_file_whole(tmp_path):
    count = 20000
    for i in range(count):
        (tmp_path / ("%05d.vork" % i)).write_bytes(TEXT)
    first = tmp_path / "00000.vork"
    # SIGINT as a terminal gives it, whatever this test inherited (nohup, &)
    p = subprocess.Popen([sys.executable, os.path.join(TREE, "vork-edit"), "set", "-q",
                          "header.revision", "18", tmp_path], stderr=subprocess.PIPE,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    while first.read_bytes() == TEXT and p.poll() is None:
        pass
    p.send_signal(signal.SIGINT)
    status = p.wait(timeout=120)
    edited = TEXT.replace(b"revision 17", b"revision 18")
    names = sorted(os.listdir(tmp_path))
    assert len(names) == count  # nothing left half made beside them
    done = [(tmp_path / n).read_bytes() for n in names]
    assert all(d in (TEXT, edited) for d in done)
    assert status == 130 or status == 0 and done.count(edited) == count, status


# ---------------------------------------------------------------------------
# vork-diff

def diff(*args, **kw):
    return tool("vork-diff", *args, **kw)


def test_the_diff_of_values_ignores_layout_and_comments(tmp_path):
    old, new = tmp_path / "old.vork", tmp_path / "new.vork"
    old.write_bytes(TEXT)
    new.write_bytes(TEXT.replace(b"  revision 17\n", b"  // bumped\n  revision 18\n")
                    .replace(b"fullscreen false", b"fullscreen true")
                    .replace(b"if os = win", b"if os=win").replace(b"gamenote", b"#\ngamenote")
                    .replace(b"    sound_driver sb16\n", b"")
                    .replace(b"  }\n}", b"    x y\n  }\n}"))
    p = diff(old, new)
    assert p.returncode == 1, p
    assert p.stdout.decode().splitlines() == [
        "header: revision '17' -> '18' (3, 4)",
        "run[os = win]: fullscreen 'false' -> 'true' (16, 17)",
        "run: x added 'y' (20)",
        "run: sound_driver removed 'sb16' (14)"]
    p = diff(old, new, "--format", "json")
    assert json.loads(p.stdout.splitlines()[0]) == {
        "scope": "header", "key": "revision", "change": "changed", "old": "17", "new": "18",
        "old_line": 3, "new_line": 4}
    assert diff(old, old).returncode == 0 and diff(old, old).stdout == b""
    new.write_bytes(b"header {")
    assert diff(old, new).returncode == 2


def test_git_shows_the_changes_of_values_with_the_guides_settings(tmp_path):
    if shutil.which("git") is None:
        pytest.skip("git is not installed")
    git = lambda *a: subprocess.run(["git", "-C", str(tmp_path), *a], capture_output=True,
                                    check=True, timeout=60,
                                    env=dict(os.environ, GIT_CONFIG_NOSYSTEM="1",
                                             HOME=str(tmp_path)))
    git("init", "-q")
    git("config", "user.email", "t@example.org")
    git("config", "user.name", "T")
    (tmp_path / ".gitattributes").write_text("*.vork diff=vork\n")
    git("config", "diff.vork.command", "%s %s" % (sys.executable, os.path.join(TREE,
                                                                               "vork-diff")))
    (tmp_path / "game.vork").write_bytes(TEXT)
    git("add", ".")
    git("commit", "-qm", "one")
    (tmp_path / "game.vork").write_bytes(TEXT.replace(b"revision 17", b"revision 18"))
    (tmp_path / "new.vork").write_bytes(TEXT)
    git("add", "new.vork")
    out = git("diff", "HEAD").stdout.decode()
    assert "game.vork:\n  header: revision '17' -> '18' (3, 3)\n" in out
    assert "new.vork:\n  header: revision added '17' (3)\n" in out
