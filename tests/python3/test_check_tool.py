"""The vork-check command-line tool."""
import json
import os
import pathlib
import signal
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
    assert err == "%s:3:26: unexpected token: }\n%s: No such file or directory\n" % (
        BROKEN, missing)


def test_usage_error():
    code, out, err = run()
    assert code == 2 and "usage:" in err
    code, out, err = run("--indent", "x", DEMO)
    assert code == 2


def test_standard_input_version_and_sorted_keys():
    p = subprocess.run([TOOL, "-", "--sort-keys"], input=DEMO.read_bytes(), capture_output=True)
    value = json.loads(p.stdout)
    assert p.returncode == 0 and list(value) == ["game", "header"]
    assert list(value["game"]) == sorted(value["game"])
    p = subprocess.run([TOOL, "-"], input=b"header {", capture_output=True)
    assert (p.returncode, p.stderr) == (1, b"<stdin>:1:9: expecting RCURLY, found ''\n")
    import vork_parser
    code, out, err = run("--version")
    assert (code, out) == (0, b"vork-check %s\n" % vork_parser.__version__.encode())


def test_jobs_keep_the_order_of_the_files(tmp_path):
    files = []
    for i in range(60):
        f = tmp_path / ("f%02d.vork" % i)
        f.write_bytes(DEMO.read_bytes() if i % 3 else b"header { x }")
        files.append(f)
    alone = run("--check", *files)
    assert alone[0] == 1 and alone[2].count("\n") == 20
    assert run("--check", "--jobs", "4", *files) == alone


def test_names_that_are_not_utf8_are_written_as_their_bytes(tmp_path):
    f = os.fsencode(tmp_path) + b"/\xff.vork"
    p = subprocess.run([os.fsencode(TOOL), b"--check", f], capture_output=True)
    assert p.stderr == f + b": No such file or directory\n"


def shell(command):
    return subprocess.run(["bash", "-c", command, "bash", TOOL, str(DEMO)],
                          capture_output=True, text=True)


def test_output_failures_are_one_line_with_a_status():
    # The reader goes away: nothing said, the status of SIGPIPE.
    p = shell('"$1" --indent 2 "$2" | (exec 0<&-; sleep 0.1); echo "${PIPESTATUS[0]}"')
    assert (p.stdout, p.stderr) == ("141\n", "")
    p = shell('"$1" "$2" >/dev/full')
    assert (p.returncode, p.stderr) == (
        1, "vork-check: cannot write the output: No space left on device\n")
    p = shell('"$1" "$2" >&-')
    assert p.returncode == 1 and p.stderr.count("\n") == 1 and "Traceback" not in p.stderr
    p = shell('"$1" --indent 99999999999999999999 "$2"')
    assert p.returncode == 2 and "Traceback" not in p.stderr


def test_interrupt_exits_130(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'exec 3>"$1"; sleep 30', "sh", str(fifo)])
    try:
        # SIGINT as a terminal gives it, whatever this test inherited (nohup, &)
        p = subprocess.Popen([TOOL, str(fifo)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        import time
        time.sleep(0.5)
        p.send_signal(2)
        out, err = p.communicate(timeout=20)
    finally:
        writer.kill()
        writer.wait()
    assert (p.returncode, out, err) == (130, b"", b"")


def test_standard_input_closed_empty_or_repeated():
    # Closed, or a non-blocking pipe with nothing in it: one line, then the
    # other files are still checked.
    p = shell('"$1" --check - "$2" "$2"x <&-')
    assert p.returncode == 1, p
    assert p.stderr == "<stdin>: standard input is closed\n%sx: No such file or directory\n" % DEMO
    read, write = os.pipe()
    os.set_blocking(read, False)
    try:
        p = subprocess.run([TOOL, "--check", "-", str(DEMO)], stdin=read, capture_output=True,
                           text=True)
    finally:
        os.close(read)
        os.close(write)
    assert p.returncode == 1 and p.stderr.count("\n") == 1, p
    assert p.stderr.startswith("<stdin>: ") and "non-blocking" in p.stderr, p
    p = shell('"$1" - "$2" - </dev/null')
    assert p.returncode == 2 and "standard input (-) may be given only once" in p.stderr, p


def test_names_with_line_breaks_stay_on_one_line(tmp_path):
    f = tmp_path / "two\nlines\\and\ttab.vork"
    code, out, err = run("--check", f)
    assert code == 1
    assert err == "%s/two\\nlines\\\\and\\ttab.vork: No such file or directory\n" % tmp_path


def test_a_name_with_a_backslash_is_printed_as_it_is(tmp_path):
    # an editor jumps to it; only a name that needs escapes has its
    # backslashes doubled
    (tmp_path / "a\\b.vork").write_bytes(b'header { } game "G" { installer { } run { if not '
                                         b'a = b { } } }\n')
    p = subprocess.run([sys.executable, TOOL, "--lint", "a\\b.vork"], cwd=tmp_path,
                       capture_output=True)
    assert p.stdout.startswith(b"a\\b.vork:1:"), p.stdout
