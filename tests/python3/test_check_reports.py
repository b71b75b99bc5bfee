"""vork-check's reports: statistics, SARIF (checked against the SARIF 2.1.0
schema), GitLab Code Quality, the baseline across moved, removed and added
lines, and output that streams as files are done."""
import json
import os
import pathlib
import subprocess

import pytest

import vork_parser

TREE = pathlib.Path(os.environ.get("VORK_PYTHON3_TREE", ""))
TOOL = str(TREE / "vork-check")
SARIF_SCHEMA = pathlib.Path(__file__).resolve().parent / "data" / "sarif-schema-2.1.0.json"
RUN = 'header { %s }\ngame "G" {\n  installer { }\n  run {\n%s  }\n}\n'
TRAP = "    if not a = b { }\n"


def run(*args, cwd, stdin=None):
    p = subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=cwd, input=stdin)
    return p.returncode, p.stdout, p.stderr


def test_statistics_count_each_rule(tmp_path):
    (tmp_path / "a.vork").write_text(RUN % ("k 1 k 2", TRAP * 3 + "    x `y`\n"))
    (tmp_path / "b.vork").write_text(RUN % ("", TRAP))
    code, out, err = run("--lint", "--statistics", "a.vork", "b.vork", cwd=tmp_path)
    summary = {r.name: r.summary for r in vork_parser.RULES}
    assert (code, err) == (0, "") and out.splitlines() == [
        "    4  not-dropped            " + summary["not-dropped"],
        "    1  expansion-empty        " + summary["expansion-empty"],
        "    1  header-key-repeated    " + summary["header-key-repeated"]]
    assert run("--lint", "--statistics", "--strict", "a.vork", cwd=tmp_path)[0] == 1


def test_sarif_is_valid_and_says_where(tmp_path):
    # Debian's python3-jsonschema (setup installs it) checks the log; an
    # interpreter that cannot import it leaves the check to the main run.
    jsonschema = pytest.importorskip("jsonschema")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "a b.vork").write_text(RUN % ("", '    k "é" if not a = b { }\n'))
    (tmp_path / "broken.vork").write_text("header {")
    code, out, _ = run("--lint", "--format", "sarif", "sub", "broken.vork", cwd=tmp_path)
    log = json.loads(out)
    jsonschema.validate(log, json.loads(SARIF_SCHEMA.read_text()))
    (sarif_run,) = log["runs"]
    rules = [r["id"] for r in sarif_run["tool"]["driver"]["rules"]]
    assert rules[:-1] == [r.name for r in vork_parser.RULES] and rules[-1] == "parse-error"
    assert "Fires at each `not`" in sarif_run["tool"]["driver"]["rules"][
        rules.index("not-dropped")]["help"]["markdown"]
    warning, error = sarif_run["results"]
    assert (warning["ruleId"], warning["level"]) == ("not-dropped", "warning")
    location = warning["locations"][0]["physicalLocation"]
    # columns in code points: 'é' is one, though two bytes
    assert location == {"artifactLocation": {"uri": "sub/a%20b.vork", "uriBaseId": "SRCROOT"},
                        "region": {"startLine": 5, "startColumn": 14}}
    assert sarif_run["originalUriBaseIds"] == {"SRCROOT": {"uri": tmp_path.as_uri() + "/"}}
    assert (error["ruleId"], error["level"], code) == ("parse-error", "error", 1)
    # the same results however the files are named
    for named in ("./sub", str(tmp_path / "sub")):
        again = json.loads(run("--lint", "--format", "sarif", named, "broken.vork",
                               cwd=tmp_path)[1])
        assert again["runs"][0]["results"] == sarif_run["results"], named


def test_sarif_names_a_file_whose_name_is_not_utf8(tmp_path):
    (tmp_path / os.fsdecode(b"caf\xe9.vork")).write_text(RUN % ("", TRAP))
    p = subprocess.run([TOOL, "--lint", "--format", "sarif", "."], capture_output=True,
                       cwd=tmp_path)
    (result,) = json.loads(p.stdout)["runs"][0]["results"]
    assert p.stderr == b"" and result["locations"][0]["physicalLocation"][
        "artifactLocation"]["uri"] == "caf%E9.vork"


def test_gitlab_fingerprints_stay_while_the_line_does(tmp_path):
    f = tmp_path / "a.vork"
    f.write_text(RUN % ("", TRAP * 2))
    first = json.loads(run("--lint", "--format", "gitlab", "a.vork", cwd=tmp_path)[1])
    f.write_text("# a line above\n" + RUN % ("", TRAP * 2))
    moved = json.loads(run("--lint", "--format", "gitlab", "a.vork", cwd=tmp_path)[1])
    assert [i["fingerprint"] for i in first] == [i["fingerprint"] for i in moved]
    assert len({i["fingerprint"] for i in first}) == 2  # the same line twice: two issues
    issue = moved[0]
    assert set(issue) == {"description", "check_name", "fingerprint", "severity", "location"}
    assert issue["location"] == {"path": "a.vork", "lines": {"begin": 6}}
    named = json.loads(run("--lint", "--format", "gitlab", str(f), cwd=tmp_path)[1])
    assert named == moved  # the path relative to the run's folder, however it was named
    assert (issue["check_name"], issue["severity"]) == ("not-dropped", "minor")


def test_a_baseline_keeps_old_warnings_quiet(tmp_path):
    f = tmp_path / "a.vork"
    f.write_text(RUN % ("k 1 k 2", TRAP * 2))
    code, out, err = run("--lint", "--write-baseline", "base.json", "a.vork", cwd=tmp_path)
    assert (code, out) == (0, "") and "wrote 3 baseline entries" in err
    assert run("--lint", "--strict", "--baseline", "base.json", "a.vork", cwd=tmp_path) == (
        0, "", "")
    # lines added above, a trap removed, a new one on a line of its own
    f.write_text("# moved\n\n" + RUN % ("k 1 k 2", TRAP + '    if not c = d { }\n'))
    code, out, err = run("--lint", "--strict", "--baseline", "base.json", "a.vork",
                         cwd=tmp_path)
    assert code == 1 and out.count("\n") == 1 and ":8:8: warning: 'not' is dropped" in out
    assert err == "1 baseline entry no longer matches; rewrite with --write-baseline\n"
    # the settings name it, relative to themselves
    (tmp_path / "pyproject.toml").write_text('[tool.vork-check]\nbaseline = "base.json"\n')
    assert run("--lint", "a.vork", cwd=tmp_path)[1] == out


def test_statistics_as_json_or_text_only(tmp_path):
    (tmp_path / "a.vork").write_text(RUN % ("", TRAP * 2))
    code, out, err = run("--lint", "--statistics", "--format", "json", "a.vork", cwd=tmp_path)
    (entry,) = json.loads(out)
    assert (entry["rule"], entry["count"]) == ("not-dropped", 2) and entry["summary"]
    code, out, err = run("--lint", "--statistics", "--format", "sarif", "a.vork", cwd=tmp_path)
    assert code == 2 and "--statistics is written as text or json" in err


def test_a_baseline_under_pre_commit_and_links(tmp_path):
    # linting some files, as pre-commit does, reports and rewrites only
    # their entries; a file reached through a link is the same file
    (tmp_path / "games").mkdir()
    for name in ("a", "b", "c"):
        (tmp_path / "games" / (name + ".vork")).write_text(RUN % ("", TRAP * 2))
    os.symlink("games", tmp_path / "linked")
    run("--lint", "--write-baseline", "base.json", "games", cwd=tmp_path)
    (tmp_path / "pyproject.toml").write_text('[tool.vork-check]\nbaseline = "base.json"\n')
    assert run("--lint", "--strict", "games/a.vork", cwd=tmp_path) == (0, "", "")
    assert run("--lint", "--strict", "linked/b.vork", cwd=tmp_path) == (0, "", "")
    (tmp_path / "games" / "a.vork").write_text(RUN % ("", TRAP))  # one trap fewer
    code, out, err = run("--lint", "games/a.vork", cwd=tmp_path)
    assert (code, out) == (0, "") and err.startswith("1 baseline entry no longer matches")
    code, out, err = run("--lint", "--write-baseline", "base.json", "games/a.vork",
                         cwd=tmp_path)
    assert "wrote 5 baseline entries" in err and "(4 of files not linted, kept)" in err
    assert run("--lint", "--strict", "games", cwd=tmp_path) == (0, "", "")
    # the command line may turn off the baseline the settings name
    code, out, err = run("--lint", "--no-baseline", "games", cwd=tmp_path)
    assert out.count("warning") == 5 and err == ""


@pytest.mark.parametrize("text", [
    "{}",
    '[{"file": "a.vork", "rule": "not-dropped", "line": ["x"], "occurrence": 0}]',
    '[{"file": "a.vork", "rule": "not-dropped", "line": "x", "occurrence": "0"}]',
    '[{"file": "a.vork", "rule": "not-dropped", "line": "x", "occurrence": true}]',
    "[" * 100000 + "]" * 100000,
], ids=["not-a-list", "line-a-list", "occurrence-a-string", "occurrence-a-bool", "nested"])
def test_a_baseline_of_another_shape_is_one_line(tmp_path, text):
    (tmp_path / "a.vork").write_text(RUN % ("", TRAP))
    (tmp_path / "bad.json").write_text(text)
    code, out, err = run("--lint", "--baseline", "bad.json", "a.vork", cwd=tmp_path)
    assert (code, out) == (2, "") and len(err.splitlines()) == 1
    assert "bad.json: not a baseline" in err


def test_memory_stays_flat_however_many_files(tmp_path):
    # Each file's findings are written and let go as it is done: what a
    # run holds grows with the files only by their names and settings, far
    # less than the text of their warnings, which it would hold else.
    text = RUN % ("", TRAP * 40)
    for i in range(4000):
        (tmp_path / ("f%04d.vork" % i)).write_text(text)

    def peak(files):
        # GNU time forks the tool from a small process of its own: a child
        # of this one would start from this process's high-water mark.
        p = subprocess.run(["/usr/bin/time", "-f", "%M", TOOL, "--lint", "--jobs", "4", *files],
                           cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
        return int(p.stderr.split()[-1]) * 1024
    few = peak(["f%04d.vork" % i for i in range(1000)])
    many = peak(["f%04d.vork" % i for i in range(4000)])
    warnings_of_a_file = 40 * 200  # bytes of its warning lines
    assert many - few < 3000 * warnings_of_a_file // 2, (few, many)


def test_writing_a_baseline_keeps_its_link_and_mode(tmp_path):
    (tmp_path / "a.vork").write_text(RUN % ("", TRAP))
    (tmp_path / "real.json").write_text("[]\n")
    os.chmod(tmp_path / "real.json", 0o640)
    os.symlink("real.json", tmp_path / "base.json")
    code, _, err = run("--lint", "--write-baseline", "base.json", "a.vork", cwd=tmp_path)
    assert code == 0 and (tmp_path / "base.json").is_symlink()
    assert json.loads((tmp_path / "real.json").read_text())[0]["rule"] == "not-dropped"
    assert (tmp_path / "real.json").stat().st_mode & 0o777 == 0o640
