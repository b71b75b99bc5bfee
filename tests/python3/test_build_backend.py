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


def test_the_fallback_reader_agrees_with_a_toml_library():
    library = toml_library()
    samples = [PYPROJECT,
               '[project]\nname = "x" # note\nkeywords = [\n  "a",\n  "b\\u00e9",  # c\n]\n'
               'license = { text = "MIT" }\n[project.urls]\n"Home page" = "https://x"\n']
    for text in samples:
        assert project_table._parse_subset(text) == library.loads(text)
    with pytest.raises(project_table.ProjectError):
        project_table._parse_subset("[project]\nversion = 1\n")


def test_metadata_takes_every_field_from_pyproject(tmp_path):
    project = toml_library().loads(PYPROJECT)["project"]
    dist_info = vork_build.prepare_metadata_for_build_wheel(str(tmp_path))
    text = (tmp_path / dist_info / "METADATA").read_text(encoding="utf-8")
    fields = email.parser.Parser().parsestr(text)
    assert fields["Metadata-Version"] == "2.4"  # License-File is a 2.4 field
    assert (fields["Name"], fields["Version"]) == (project["name"], project["version"])
    assert fields["Summary"] == project["description"]
    assert fields["Requires-Python"] == project["requires-python"]
    assert fields.get_all("Classifier") == project["classifiers"]
    assert fields["License-File"] == "LICENSE"
    assert fields.get_payload() == (ROOT / "README.md").read_text(encoding="utf-8")
    assert (tmp_path / dist_info / "licenses" / "LICENSE").read_bytes() == (
        ROOT / "LICENSE").read_bytes()
    entry_points = (tmp_path / dist_info / "entry_points.txt").read_text()
    assert entry_points == "[console_scripts]\nvork-check = vork_check:main\n"


def test_an_unknown_project_key_is_refused_not_dropped():
    with pytest.raises(project_table.ProjectError, match="optional-dependencies"):
        vork_build.metadata_text({"name": "x", "version": "1", "optional-dependencies": {}})


def test_the_sdist_holds_the_committed_sources_and_pkg_info(tmp_path):
    if not (ROOT / ".git").is_dir():
        pytest.skip("not a git checkout")
    tracked = subprocess.run(["git", "-C", str(ROOT), "ls-files"], capture_output=True,
                             text=True, check=True).stdout.split()
    name = vork_build.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as tar:
        names = tar.getnames()
        base = name[:-len(".tar.gz")]
        pkg_info = tar.extractfile(base + "/PKG-INFO").read().decode("utf-8")
    assert sorted(names) == sorted([base + "/PKG-INFO"] + [base + "/" + f for f in tracked
                                                           if (ROOT / f).is_file()])
    assert pkg_info == vork_build.metadata_text()


def test_a_missing_tool_is_one_line_that_names_it(tmp_path):
    code = ("import sys; sys.path.insert(0, %r); import vork_build; "
            "vork_build.build_wheel(%r)" % (str(ROOT / "build_backend"), str(tmp_path)))
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                       env=dict(os.environ, PATH=str(tmp_path)))
    assert p.returncode == 1
    assert p.stderr == ("vork_parser: building needs cmake, which is missing: install it "
                        "(on Debian: apt-get install cmake)\n")
    assert os.listdir(tmp_path) == []
