"""The Python 2 modules of both widths, loaded into the interpreter stand-in.

Each run loads one module file into a fresh stand-in process and calls load
once (or a few times); the stand-in itself fails the run when an object is
left alive or a result and an exception disagree.
"""
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEMO = os.path.join(ROOT, "examples", "demo.vork")
OVERVIEW = os.path.join(HERE, "overview.vork")
BROKEN = os.path.join(HERE, "broken.vork")
GOLDEN = open(os.path.join(ROOT, "tests", "golden", "demo.pprint")).read()

# (driver, module file) pairs given by the build, separated by ','.
TARGETS = [t.split("=", 1) for t in os.environ["VORK_STANDIN_TARGETS"].split(",") if t]
VALGRIND = os.environ.get("VORK_VALGRIND")


def run(target, name, *call, valgrind=False, cwd=None):
    driver, module = target
    command = [driver, module, name] + list(call)
    if valgrind:
        command = [VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
                   "--errors-for-leak-kinds=definite,indirect"] + command
    p = subprocess.run(command, capture_output=True, cwd=cwd)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


@pytest.fixture(params=TARGETS, ids=[os.path.basename(t[1]) for t in TARGETS])
def target(request):
    return request.param


@pytest.mark.parametrize("name", ["vork_parser", "vork_parser64"])
def test_registers_under_both_names(target, name):
    code, out, err = run(target, name, "--show-init", "--int", "0")
    is64 = target[1].endswith("64.so")
    entry = "Py_InitModule4_64" if is64 else "Py_InitModule4"
    assert out.splitlines()[0] == "registered %s via %s api 1013" % (name, entry)
    assert err == ""


def test_a_2_4_interpreter_gets_the_old_registration():
    driver = os.environ["VORK_STANDIN_PY24"]
    module = [t[1] for t in TARGETS if t[1].endswith("64.so")][0]
    code, out, err = run((driver, module), "vork_parser", "--show-init", "--int", "0")
    assert out.splitlines()[0] == "registered vork_parser via Py_InitModule4 api 1012"


def test_loads_files(target):
    code, out, err = run(target, "vork_parser", "--repeat", "2", "--path", DEMO)
    assert (code, err) == (0, "")
    assert out == GOLDEN * 2
    code, out, err = run(target, "vork_parser", "--path", OVERVIEW)
    assert out == (
        "{'game': {'exe': 'foo.exe',\n"
        "          'general': [],\n"
        "          'installer': [['gamenote', 'Insert disk 1']],\n"
        "          'run': [['if',\n"
        "                   [[7, 'lang', '=', 'de']],\n"
        "                   [['set', '', 'locale', 'de', 6]],\n"
        "                   6]],\n"
        "          'volume': ''},\n"
        " 'header': {'name': 'Foo', 'version': '2'}}\n")


def test_a_path_with_a_nul_is_refused(target):
    # Cut at the NUL it would name another file, one that exists.
    code, out, err = run(target, "vork_parser", "--nul", DEMO, ".txt")
    assert (code, out, err) == (1, "TypeError: expected string without null bytes\n", "")


@pytest.mark.parametrize("path, text", [
    ("tests/modules/broken.vork", "tests/modules/broken.vork:3:26: unexpected token: }"),
    ("no/such/file.vork", "no/such/file.vork:1:1: expecting \"header\", found ''"),
    ("", "line 1:1: expecting \"header\", found ''"),
])
def test_failures_report_once(target, path, text):
    code, out, err = run(target, "vork_parser", "--path", path, cwd=ROOT)
    assert code == 1
    assert err == "Parse exception: " + text + "\n"
    assert out == "ValueError: " + text + "\n"


@pytest.mark.parametrize("call, message", [
    (["--int", "7"], "TypeError: expected string or Unicode object, int found"),
    (["--none"], "TypeError: load() takes exactly one argument (0 given)"),
    (["--tuple", DEMO, DEMO], "TypeError: load() takes exactly one argument (2 given)"),
])
def test_wrong_arguments(target, call, message):
    code, out, err = run(target, "vork_parser", *call)
    assert (code, out, err) == (1, message + "\n", "")


def test_interpreter_failures_at_every_creation(target):
    # Count the creations of one load, then fail each in turn.
    n = 1
    while True:
        code, out, err = run(target, "vork_parser", "--fail-at", str(n), "--path", OVERVIEW)
        if code == 0:
            break
        assert (code, out, err) == (1, "MemoryError\n", "")
        n += 1
    assert n > 20


@pytest.mark.skipif(not VALGRIND, reason="valgrind not configured")
@pytest.mark.parametrize("call", [
    ["--path", DEMO],
    ["--path", BROKEN],
    ["--none"],
    ["--fail-at", "25", "--path", DEMO],
])
def test_clean_under_valgrind(target, call):
    code, out, err = run(target, "vork_parser", *call, valgrind=True)
    assert code in (0, 1), err
    assert err.replace("Parse exception: " + BROKEN + ":3:26: unexpected token: }\n", "") == ""


def test_a_file_past_2_gb_is_read(target, tmp_path):
    # Sparse, all NUL bytes: read, it fails at its first byte; a 32-bit
    # build that could not open it would find an empty file.
    big = tmp_path / "big.vork"
    with open(big, "wb") as f:
        f.truncate(3 << 30)
    code, out, err = run(target, "vork_parser", "--path", str(big))
    assert code == 1
    assert out.startswith("ValueError: %s:1:1: " % big) and "found ''" not in out, out
