"""The package's build backend: metadata from pyproject.toml alone, the
sdist, and a missing build tool."""
import email.parser
import os
import pathlib
import subprocess
import sys
import tarfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "build_backend"))
import project_table  # noqa: E402
import vork_build  # noqa: E402

PYPROJECT = (ROOT / "pyproject.toml").read_text(encoding="utf-8")


def toml_library():
    try:
        import tomllib
        return tomllib
    except ImportError:
        return pytest.importorskip("tomli")


def test_the_backend_reads_pyproject_with_the_toml_library():
    library = toml_library()
    assert project_table.toml_reader().read(PYPROJECT) == library.loads(PYPROJECT)


def test_metadata_takes_every_field_from_pyproject(tmp_path):
    project = toml_library().loads(PYPROJECT)["project"]
    dist_info = vork_build.prepare_metadata_for_build_wheel(str(tmp_path))
    text = (tmp_path / dist_info / "METADATA").read_text(encoding="utf-8")
    fields = email.parser.Parser().parsestr(text)
    # 2.1 with License-File, as setuptools writes it: Debian's twine reads no later one.
    assert fields["Metadata-Version"] == "2.1"
    assert (fields["Name"], fields["Version"]) == (project["name"], project["version"])
    assert fields["Summary"] == project["description"]
    assert fields["Requires-Python"] == project["requires-python"]
    assert fields.get_all("Classifier") == project["classifiers"]
    assert fields["License-File"] == "LICENSE"
    assert fields.get_payload() == (ROOT / "README.md").read_text(encoding="utf-8")
    assert (tmp_path / dist_info / "licenses" / "LICENSE").read_bytes() == (
        ROOT / "LICENSE").read_bytes()
    entry_points = (tmp_path / dist_info / "entry_points.txt").read_text()
    assert entry_points == ("[console_scripts]\nvork-check = vork_parser.check:main\n"
                            "vork-ls = vork_parser.server:main\nvork-fmt = vork_parser.fmt:main\n"
                            "vork-edit = vork_parser.edit:main\n"
                            "vork-diff = vork_parser.diff:main\n"
                            "\n[pygments.lexers]\n"
                            "vork = vork_parser.pygments_lexer:VorkLexer\n")


def test_an_unknown_project_key_is_refused_not_dropped():
    with pytest.raises(project_table.ProjectError, match="frobnicate"):
        vork_build.metadata_text({"name": "x", "version": "1", "frobnicate": {}})
    with pytest.raises(project_table.ProjectError, match="dynamic field"):
        vork_build.metadata_text({"name": "x", "version": "1", "dynamic": ["version"]})


def test_every_standard_project_field_is_written():
    project = {
        "name": "x", "version": "1", "license": "MIT", "dependencies": ["a>=1"],
        "optional-dependencies": {"fast": ["b", "c; python_version < '3.9'"]},
        "urls": {"Home": "https://example.org"},
        "authors": [{"name": "A", "email": "a@example.org"}, {"name": "B"}],
        "scripts": {"x": "x:main"}, "gui-scripts": {"xg": "x:gui"},
        "entry-points": {"pygments.lexers": {"vork": "x.lexer:VorkLexer"}}}
    fields = email.parser.Parser().parsestr(vork_build.metadata_text(project))
    assert fields["Metadata-Version"] == "2.4" and fields["License-Expression"] == "MIT"
    assert fields.get_all("Provides-Extra") == ["fast"]
    assert fields.get_all("Requires-Dist") == [
        "a>=1", 'b; extra == "fast"', 'c; (python_version < \'3.9\') and extra == "fast"']
    assert fields["Project-URL"] == "Home, https://example.org"
    assert (fields["Author"], fields["Author-email"]) == ("B", "A <a@example.org>")
    assert vork_build._entry_points(project) == (
        "[console_scripts]\nx = x:main\n\n[gui_scripts]\nxg = x:gui\n\n"
        "[pygments.lexers]\nvork = x.lexer:VorkLexer\n")


def test_the_wheel_tag_is_the_interpreters_own(monkeypatch):
    for soabi, abi in (("cpython-37m-x86_64-linux-gnu", "cp37m"),
                       ("cpython-311d-x86_64-linux-gnu", "cp311d"),
                       ("cpython-313t-x86_64-linux-gnu", "cp313t")):
        monkeypatch.setattr(vork_build.sysconfig, "get_config_var",
                            lambda name, soabi=soabi: soabi if name == "SOABI" else None)
        assert vork_build._tag().split("-")[1] == abi


def test_the_build_uses_the_cpus_it_may_run_on(monkeypatch):
    monkeypatch.setattr(vork_build.os, "sched_getaffinity", lambda pid: {0, 1})
    assert vork_build._jobs() == 2


def test_headers_advice_fits_the_interpreter(monkeypatch):
    monkeypatch.setattr(vork_build.sys, "base_prefix", "/root/.pyenv/versions/3.11.7")
    assert "apt-get" not in vork_build._headers_advice()
    assert "/root/.pyenv/versions/3.11.7" in vork_build._headers_advice()


def test_setup_py_says_what_it_is_for():
    p = subprocess.run([sys.executable, str(ROOT / "setup.py"), "--version"],
                       capture_output=True, text=True, cwd=ROOT)
    assert p.returncode == 1 and "pip older than 19" in p.stderr, p.stderr


def sdist_names(source_root, into, monkeypatch):
    """The files of the sdist that this backend makes of source_root."""
    monkeypatch.setattr(vork_build, "ROOT", str(source_root))
    name = vork_build.build_sdist(str(into))
    base = name[:-len(".tar.gz")]
    with tarfile.open(into / name) as tar:
        return name, sorted(n[len(base) + 1:] for n in tar.getnames())


def test_the_sdist_holds_the_committed_sources_and_pkg_info(tmp_path):
    if not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    tracked = subprocess.run(["git", "-C", str(ROOT), "ls-files"], capture_output=True,
                             text=True, check=True).stdout.split()
    name = vork_build.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as tar:
        names = tar.getnames()
        base = name[:-len(".tar.gz")]
        pkg_info = tar.extractfile(base + "/PKG-INFO").read().decode("utf-8")
    expected = ["PKG-INFO", "SOURCES.txt"] + [f for f in tracked if (ROOT / f).is_file()]
    assert sorted(names) == sorted(base + "/" + f for f in expected)
    assert pkg_info == vork_build.metadata_text()


def test_every_sdist_holds_the_same_files(tmp_path, monkeypatch):
    # From a plain clone, from a clone whose .git is a file (as in a worktree
    # or a submodule) holding untracked files and a built sdist, and from
    # the unpacked sdist itself.
    if not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    plain, linked = tmp_path / "plain", tmp_path / "linked"
    subprocess.run(["git", "clone", "-q", str(ROOT), str(plain)], check=True)
    subprocess.run(["git", "clone", "-q", "--separate-git-dir", str(tmp_path / "linked.git"),
                    str(ROOT), str(linked)], check=True)
    assert (linked / ".git").is_file()
    (linked / "notes.txt").write_text("untracked")
    (linked / "dist").mkdir()
    name, expected = sdist_names(plain, tmp_path, monkeypatch)
    assert ".ci/run" in expected and ".gitignore" in expected
    os.rename(tmp_path / name, linked / "dist" / name)
    assert sdist_names(linked, tmp_path, monkeypatch)[1] == expected
    with tarfile.open(linked / "dist" / name) as tar:
        tar.extractall(tmp_path / "unpacked")
    unpacked = tmp_path / "unpacked" / name[:-len(".tar.gz")]
    (unpacked / "dist").mkdir()
    os.rename(tmp_path / name, unpacked / "dist" / name)
    assert sdist_names(unpacked, tmp_path, monkeypatch)[1] == expected


def test_a_missing_tool_is_one_line_that_names_it(tmp_path):
    # cmake present but make missing: still one line.
    (tmp_path / "bin").mkdir()
    os.symlink(subprocess.run(["sh", "-c", "command -v cmake"], capture_output=True,
                              text=True).stdout.strip(), tmp_path / "bin" / "cmake")
    code = ("import sys; sys.path.insert(0, %r); import vork_build; "
            "vork_build.build_wheel(%r)" % (str(ROOT / "build_backend"), str(tmp_path)))
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                       env=dict(os.environ, PATH=str(tmp_path / "bin")))
    assert p.returncode == 1
    assert p.stderr == ("vork_parser: building needs make, which cmake's build runs, which is "
                        "missing: install it (on Debian: apt-get install make)\n")
    os.unlink(tmp_path / "bin" / "cmake")
    os.rmdir(tmp_path / "bin")

    code = ("import sys; sys.path.insert(0, %r); import vork_build; "
            "vork_build.build_wheel(%r)" % (str(ROOT / "build_backend"), str(tmp_path)))
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                       env=dict(os.environ, PATH=str(tmp_path)))
    assert p.returncode == 1
    assert p.stderr == ("vork_parser: building needs cmake, which is missing: install it "
                        "(on Debian: apt-get install cmake)\n")
    assert os.listdir(tmp_path) == []
