"""The test command's own scripts on a machine that lacks what they look for:
one line that names what is missing, before anything is built."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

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


@pytest.mark.skipif("VORK_OTHER_PYTHON" in os.environ,
                    reason="a build of its own: run once, by the main interpreter")
def test_the_module_builds_from_a_path_with_blanks(tmp_path):
    source = tmp_path / "a folder" / "vork parser"
    subprocess.run(["git", "clone", "-q", str(ROOT), str(source)], check=True)
    for f in subprocess.run(["git", "-C", str(ROOT), "ls-files", "-m", "-o",
                             "--exclude-standard"], capture_output=True, text=True,
                            check=True).stdout.split():
        if (ROOT / f).is_file():  # what is not committed yet builds too
            (source / f).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(ROOT / f, source / f)
    build = tmp_path / "the build"
    subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-DVORK_BUILD_32=OFF",
                    "-DVORK_BUILD_TESTS=OFF", "-DVORK_PGO=OFF",
                    "-DPython3_EXECUTABLE=" + sys.executable], check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "vork_parser_py3", "-j",
                    str(len(os.sched_getaffinity(0)))], check=True, capture_output=True)
    p = subprocess.run([sys.executable, "-c", "import vork_parser, sys; "
                        "print(vork_parser.load(sys.argv[1])['game']['exe'])",
                        str(ROOT / "examples" / "demo.vork")], capture_output=True, text=True,
                       env=dict(os.environ, PYTHONPATH=str(build / "python3")))
    assert p.stdout == "KEEPER.EXE\n", p


def test_a_generator_run_that_writes_nothing_fails_naming_the_grammar(tmp_path):
    script = str(ROOT / "cmake" / "run_antlr.sh")
    p = subprocess.run([script, str(tmp_path), str(tmp_path / "missing.g"), "X.cpp"],
                       capture_output=True, text=True)
    assert (p.returncode, p.stderr) == (1, "run_antlr: no grammar %s/missing.g\n" % tmp_path)
    other = tmp_path / "other.g"
    other.write_text((ROOT / "src" / "vork-lexer.g").read_text().replace(
        "class VORKLexer", "class OtherLexer"))
    p = subprocess.run([script, str(tmp_path), str(other), "VORKLexer.cpp"],
                       capture_output=True, text=True)
    assert p.returncode == 1
    assert p.stderr.endswith("run_antlr: generating from %s wrote no VORKLexer.cpp\n" % other)


def test_the_source_list_names_every_source_once():
    # one list for every target; a file left out or named twice shows here
    root = pathlib.Path(__file__).resolve().parents[2]
    listed = re.findall(r"\$\{_vork_src\}/([\w.]+\.cpp)", (root / "cmake" / "sources.cmake")
                        .read_text())
    assert sorted(listed) == sorted(p.name for p in (root / "src").glob("*.cpp"))
    assert len(listed) == len(set(listed))


def test_the_engine_compiles_without_the_interpreters_headers():
    # the build's dependency files say what each object read
    root = pathlib.Path(__file__).resolve().parents[2]
    text = (root / "cmake" / "sources.cmake").read_text()
    engine = [name for part in ("PARSER", "ENGINE") for name in re.findall(
        r"\$\{_vork_src\}/([\w.]+\.cpp)",
        re.search(r"set\(VORK_%s_SOURCES(.*?)\)" % part, text, re.S).group(1))]
    tree = os.environ.get("VORK_PYTHON3_TREE")
    objects = pathlib.Path(tree or ".").parent / "CMakeFiles" / "vork_parser_py3.dir" / "src"
    if not tree or not objects.is_dir():
        pytest.skip("no dependency files in this build")
    assert len(engine) > 10
    for name in engine:
        depends = (objects / (name + ".o.d")).read_text()
        assert "Python.h" not in depends, name


def cpp_sources():
    """The C++ sources that .clang-format lays out (the tests keep their own
    tables as written)."""
    root = pathlib.Path(__file__).resolve().parents[2]
    return sorted(str(p.relative_to(root)) for folder in ("src", "tools", "bench", "fuzz")
                  for suffix in ("*.cpp", "*.hpp") for p in (root / folder).glob(suffix))


PYTHON_SOURCES = ["python", "tests/python3", "bench", "build_backend", "pgo"]
# pycodestyle's own defaults, and a lambda given a name (the tests' tables).
PYCODESTYLE = ["--max-line-length=100",
               "--ignore=E121,E123,E126,E226,E24,E704,W503,W504,E731"]


# The project's own checks of its sources, as its pre-commit config runs them:
# (what is checked, the program, its arguments after the program).
SOURCE_CHECKS = [
    ("C++ layout", "clang-format", ["--dry-run", "--Werror"] + cpp_sources()),
    ("types", "mypy", ["--check-untyped-defs", "--no-incremental", "--cache-dir=/dev/null",
                       "python/vork_parser"]),
    ("unused or undefined names", "pyflakes", PYTHON_SOURCES),
    ("Python layout", "pycodestyle", PYCODESTYLE + PYTHON_SOURCES),
    ("its own pre-commit config", "pre-commit", ["validate-config", ".pre-commit-config.yaml"]),
]


@pytest.mark.skipif("VORK_OTHER_PYTHON" in os.environ, reason="checked once, by the main run")
@pytest.mark.parametrize("what, program, arguments", SOURCE_CHECKS,
                         ids=[c[0] for c in SOURCE_CHECKS])
def test_the_sources_pass_the_projects_checks(what, program, arguments):
    root = pathlib.Path(__file__).resolve().parents[2]
    if program in ("pyflakes", "pycodestyle"):
        pytest.importorskip(program)
        command = [sys.executable, "-m", program]
    elif shutil.which(program) is None:
        pytest.skip("%s is not installed (scripts/setup.sh installs it)" % program)
    else:
        command = [program]
    p = subprocess.run(command + arguments, cwd=root, capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stdout + p.stderr
