"""vork-fmt as black is used: rewrite in place (atomically, links, owner
and mode kept, untouched when already laid out, never over an edit saved
meanwhile), --check, --diff, directories, standard input, broken files
reported and left alone, the lines per file and the summary, exit codes."""
import fcntl
import os
import resource
import signal
import stat
import subprocess
import sys
import time

import pytest

import vork_parser
from vork_parser import _writing, fmt as fmt_module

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
    assert p.returncode == 123  # the broken file
    assert (files / "messy.vork").read_bytes() == TIDY
    assert stat.S_IMODE((files / "messy.vork").stat().st_mode) == 0o640
    assert (files / "sub" / "tidy.vork").stat().st_mtime == 1000000000  # not touched
    assert (files / "sub" / "broken.vork").read_bytes() == b"header { x }"
    assert (files / "notes.txt").read_bytes() == MESSY
    assert p.stderr.decode().splitlines() == [
        "reformatted %s" % (files / "messy.vork"),
        "error: cannot format %s:1:12: unexpected token: }" % (files / "sub" / "broken.vork"),
        "1 file reformatted, 1 file left unchanged, 1 file failed to reformat"]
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
    assert p.stderr.decode().startswith("would reformat %s\n" % target)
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
    assert p.returncode == 123 and p.stdout == b""
    assert p.stderr.decode().startswith("error: cannot format <stdin>:1:9: ")


def test_usage_errors():
    assert fmt().returncode == 2
    assert fmt("-", "-").returncode == 2
    assert fmt("--jobs", "0", "x").returncode == 2


def test_quiet_verbose_and_the_name_of_standard_input(files):
    tidy, broken = files / "sub" / "tidy.vork", files / "sub" / "broken.vork"
    p = fmt("-q", tidy, broken)
    assert p.returncode == 123
    assert p.stderr.decode() == "error: cannot format %s:1:12: unexpected token: }\n" % broken
    p = fmt("-v", tidy)
    assert p.stderr.decode().splitlines()[0] == "unchanged %s" % tidy
    p = fmt("--stdin-filename", "games/x.vork", "-", input=b"header {")
    assert p.stderr.decode().startswith("error: cannot format games/x.vork:1:9: ")
    p = fmt("--stdin-filename", "x.vork", "-", input=MESSY)
    assert p.stdout == TIDY and p.stderr.decode().startswith("reformatted x.vork\n")
    assert fmt("--stdin-filename", "x.vork", tidy).returncode == 2


@pytest.mark.parametrize("args", [["-"], ["--diff", "-"], ["--diff", "messy.vork"]])
def test_a_closed_standard_output_is_one_line(files, args):
    # Standard output closed before the tool starts, as by ">&-".
    p = subprocess.run(
        [sys.executable, "-c", "import os, sys; os.close(1); os.execv(sys.argv[1], sys.argv[1:])",
         sys.executable, TOOL, *args], stdin=open(files / "messy.vork", "rb"),
        capture_output=True, cwd=files, timeout=60)
    assert p.returncode == 1
    assert p.stderr.decode().splitlines() == [
        "vork-fmt: cannot write the output: standard output is closed"]
    assert (files / "messy.vork").read_bytes() == MESSY


def test_links_owner_and_mode_are_kept(files):
    target = files / "messy.vork"
    (files / "link.vork").symlink_to("messy.vork")
    os.link(target, files / "other-name")
    if os.geteuid() == 0:
        os.chown(target, 1234, 4321)
    assert fmt(files / "link.vork").returncode == 0
    assert (files / "link.vork").is_symlink() and os.readlink(files / "link.vork") == "messy.vork"
    assert target.read_bytes() == (files / "other-name").read_bytes() == TIDY
    st = target.stat()
    assert st.st_nlink == 2 and stat.S_IMODE(st.st_mode) == 0o640
    if os.geteuid() == 0:
        assert (st.st_uid, st.st_gid) == (1234, 4321)
        (files / "other-name").unlink()
        target.write_bytes(MESSY)
        assert fmt(target).returncode == 0  # through a new file, renamed over it
        assert (target.stat().st_uid, target.stat().st_gid) == (1234, 4321)


@pytest.mark.parametrize("linked", [False, True])
def test_a_write_that_fails_leaves_the_file_as_it_was(files, linked):
    target = files / "messy.vork"
    if linked:  # written in place
        os.link(target, files / "other-name")
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (len(MESSY) + 8,) * 2)
    p = subprocess.run([sys.executable, TOOL, target], capture_output=True, preexec_fn=limit,
                       timeout=60)
    assert p.returncode == 123 and b"error: cannot format" in p.stderr
    assert target.read_bytes() == MESSY
    assert not [f for f in os.listdir(files) if f.startswith(".vork-fmt-")]


def run_in_process(argv, capsysbinary):
    status = fmt_module.main([str(a) for a in argv])
    out, err = capsysbinary.readouterr()
    return status, err.decode()


@pytest.mark.parametrize("same_size_and_time", [False, True])
def test_an_edit_saved_while_formatting_is_kept(files, monkeypatch, capsysbinary,
                                                same_size_and_time):
    target = files / "messy.vork"
    edited = MESSY.replace(b"a 1", b"a 2")
    real = vork_parser._reformat_paths

    def formatted_while_saving(paths, jobs):
        results = real(paths, jobs)
        stamp = target.stat().st_mtime_ns
        target.write_bytes(edited if same_size_and_time else edited + b"\n")
        if same_size_and_time:
            os.utime(target, ns=(stamp, stamp))
        return results
    monkeypatch.setattr(vork_parser, "_reformat_paths", formatted_while_saving)
    status, err = run_in_process(["--jobs", "1", target, files / "sub" / "tidy.vork"],
                                 capsysbinary)
    assert status == 1
    assert target.read_bytes().startswith(edited)
    assert err.splitlines()[0] == ("%s: changed while it was being rewritten; left as it is"
                                   % target)


@pytest.mark.parametrize("how", ["appended", "renamed over"])
def test_an_edit_saved_after_the_last_check_is_kept(files, monkeypatch, how):
    # the edit lands between the check and the new file taking the name
    target = files / "messy.vork"
    real = _writing.Snapshot.check

    def checked_then_edited(self, fd=None, path=None):
        real(self, fd, path)
        if path is None and fd is None:
            if how == "appended":
                with open(target, "ab") as f:
                    f.write(b"# mine\n")
            else:
                (files / "saved").write_bytes(MESSY + b"# mine\n")
                os.replace(files / "saved", target)
    monkeypatch.setattr(_writing.Snapshot, "check", checked_then_edited)
    with pytest.raises(_writing.Changed):
        _writing.replace(_writing.Snapshot(str(target)), TIDY)
    assert target.read_bytes() == MESSY + b"# mine\n"
    assert sorted(os.listdir(files)) == ["messy.vork", "notes.txt", "sub"]


def test_an_edit_saved_while_a_linked_file_is_rewritten_is_kept(files, monkeypatch):
    # a file of two names is rewritten in place; another program's append
    # that comes after the check waits for the new text, and goes on top
    target = files / "messy.vork"
    with open(target, "r+b") as f:
        try:
            fcntl.fcntl(f.fileno(), fcntl.F_SETLEASE, fcntl.F_WRLCK)
            fcntl.fcntl(f.fileno(), fcntl.F_SETLEASE, fcntl.F_UNLCK)
        except OSError as e:
            pytest.skip("no write leases here: %s" % e)
    os.link(target, files / "other-name")
    real, editor = _writing.Snapshot.check, []

    def checked_then_edited(self, fd=None, path=None):
        real(self, fd, path)
        editor.append(subprocess.Popen(["sh", "-c", 'printf "# mine\\n" >> "$1"', "-",
                                        str(target)]))
        try:
            editor[0].wait(timeout=1)  # done at once only if nothing holds it back
        except subprocess.TimeoutExpired:
            pass
    monkeypatch.setattr(_writing.Snapshot, "check", checked_then_edited)
    _writing.replace(_writing.Snapshot(str(target)), TIDY)
    editor[0].wait(timeout=60)
    assert target.read_bytes() == TIDY + b"# mine\n"


def test_an_interrupt_while_writing_leaves_no_temporary_file(files, monkeypatch):
    # SIGINT right after the temporary file is made waits until it is gone;
    # the handler is set here, as the test may start with SIGINT ignored
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    real = os.open

    def opened_then_interrupted(path, *args, **kwargs):
        fd = real(path, *args, **kwargs)
        if ".vork-fmt-" in str(path):
            os.kill(os.getpid(), signal.SIGINT)
        return fd
    monkeypatch.setattr(os, "open", opened_then_interrupted)
    target = files / "messy.vork"
    try:
        with pytest.raises(KeyboardInterrupt):
            _writing.replace(_writing.Snapshot(str(target)), TIDY)
    finally:
        signal.signal(signal.SIGINT, old)
    assert target.read_bytes() == TIDY
    assert not [f for f in os.listdir(files) if f.startswith(".vork-fmt-")]


def test_a_file_reached_twice_is_formatted_once(files):
    target = files / "messy.vork"
    (files / "latest.vork").symlink_to("messy.vork")
    os.link(target, files / "sub" / "hard.vork")
    p = fmt(files, target, target, files / "sub")
    assert p.returncode == 123  # the broken file only
    assert p.stderr.decode().splitlines()[-1] == (
        "1 file reformatted, 1 file left unchanged, 1 file failed to reformat")
    assert target.read_bytes() == TIDY


def test_ctrl_c_stops_a_run_at_once(tmp_path):
    # One run of many files, interrupted early: the tool stops without
    # waiting for the run, and says what it did not do.
    body = MESSY.replace(b"IF NOT", b"IF NOT a=b{K v}\n" * 10000 + b"IF NOT")
    for i in range(100):
        (tmp_path / ("f%03d.vork" % i)).write_bytes(body)
    started = time.monotonic()
    assert fmt("--check", "--jobs", "1", tmp_path).returncode == 1
    whole = time.monotonic() - started
    # SIGINT as the terminal sends it, even when this run ignores it
    p = subprocess.Popen([sys.executable, TOOL, "--jobs", "1", str(tmp_path)],
                         stderr=subprocess.PIPE,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    time.sleep(whole / 4)
    p.send_signal(signal.SIGINT)
    sent = time.monotonic()
    err = p.communicate(timeout=60)[1].decode()
    assert p.returncode == 130
    assert time.monotonic() - sent < whole / 2, (whole, time.monotonic() - sent)
    assert err.endswith("0 files reformatted, 0 files left unchanged, "
                        "100 files not done (interrupted)\n"), err
    assert not [f for f in os.listdir(tmp_path) if f.startswith(".vork-fmt-")]


def test_the_summary_after_an_interrupt(files, monkeypatch, capsysbinary):
    real = fmt_module.format_file

    def interrupted(name, args, outcome=None):
        if name.endswith("tidy.vork"):
            raise KeyboardInterrupt
        return real(name, args, outcome)
    monkeypatch.setattr(fmt_module, "format_file", interrupted)
    status, err = run_in_process(["--jobs", "1", files / "messy.vork",
                                  files / "sub" / "tidy.vork"], capsysbinary)
    assert status == 130
    assert err.splitlines()[-1] == ("1 file reformatted, 0 files left unchanged, "
                                    "1 file not done (interrupted)")
    assert (files / "messy.vork").read_bytes() == TIDY


def test_files_that_are_not_regular_are_formatted_but_not_replaced(tmp_path):
    fifo = tmp_path / "pipe.vork"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'printf "%s" "$1" > "$2"', "-", MESSY.decode(),
                               str(fifo)])
    p = fmt("--diff", fifo)
    writer.wait(timeout=60)
    assert p.returncode == 1 and b"+header {" in p.stdout
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
