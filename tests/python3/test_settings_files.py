"""Settings files of their own (vork.toml), exclusions in walks (the
settings', the command line's, the repository's .gitignore files),
per-file rules and overrides; the .gitignore matcher against git's own."""
import os
import pathlib
import shutil
import subprocess

import pytest

from vork_parser import _ignore

TREE = pathlib.Path(os.environ.get("VORK_PYTHON3_TREE", ""))
TRAPS = 'header { a 1 a 2 }\ngame "G" { installer { } run { if not a = b { k `x` } } }\n'


def run(*args, cwd, tool="vork-check"):
    p = subprocess.run([str(TREE / tool), *args], capture_output=True, text=True, cwd=cwd,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr


def rules_of(out):
    return sorted((line.split(":")[0], line.rsplit("[", 1)[1].rstrip("]"))
                  for line in out.splitlines())


def tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_vork_toml_wins_and_the_nearest_applies(tmp_path):
    tree(tmp_path, {"pyproject.toml": '[tool.vork-check]\nselect = ["not-dropped"]\n',
                    "vork.toml": 'select = ["expansion-empty"]\n', "a.vork": TRAPS,
                    "sub/.vork.toml": 'select = ["header-key-repeated"]\n', "sub/b.vork": TRAPS})
    code, out, err = run("--lint", ".", cwd=tmp_path)
    assert rules_of(out) == [("./a.vork", "expansion-empty"),
                             ("./sub/b.vork", "header-key-repeated")]


def test_per_file_rules_and_overrides(tmp_path):
    tree(tmp_path, {"vork.toml": '''
per-file-ignores = { "legacy/**" = ["not-dropped"] }
per-file-select = { "strict.vork" = ["header-key-repeated"] }
[[overrides]]
include = ["old/*.vork"]
select = ["expansion-empty", "not-dropped"]
ignore = ["not-dropped"]
[[overrides]]
include = ["typed/"]
schema = "s.toml"
''', "s.toml": '[header]\nrequired = ["format"]\n', "legacy/x/a.vork": TRAPS,
                    "strict.vork": TRAPS, "old/c.vork": TRAPS, "typed/d.vork": TRAPS})
    code, out, err = run("--lint", ".", cwd=tmp_path)
    assert (code, err) == (0, "")
    found = rules_of(out)
    assert [r for f, r in found if f == "./legacy/x/a.vork"] == ["expansion-empty",
                                                                 "header-key-repeated"]
    assert [r for f, r in found if f == "./strict.vork"] == ["header-key-repeated"]
    assert [r for f, r in found if f == "./old/c.vork"] == ["expansion-empty"]
    assert "missing-key" in [r for f, r in found if f == "./typed/d.vork"]
    # the command line's choice wins over per-file-select and overrides
    code, out, _ = run("--lint", "--select", "not-dropped", "strict.vork", "legacy", cwd=tmp_path)
    assert rules_of(out) == [("strict.vork", "not-dropped")]


@pytest.mark.parametrize("args, found", [
    # --ignore wins over per-file-select and an override's select
    (["--ignore", "header-key-repeated", "strict.vork"], []),
    (["--ignore", "expansion-empty", "old/c.vork"], []),
    # --select wins over the settings' ignore and an override's ignore
    (["--select", "constant-condition", "a.vork"], [("a.vork", "constant-condition")]),
    (["--select", "not-dropped", "old/c.vork"], [("old/c.vork", "not-dropped")]),
    # both given: the command line alone decides
    (["--select", "not-dropped,header-key-repeated", "--ignore", "header-key-repeated",
      "strict.vork"], [("strict.vork", "not-dropped")]),
])
def test_the_command_line_wins_over_the_settings(tmp_path, args, found):
    traps = TRAPS.replace("run {", "run { if true { }")
    tree(tmp_path, {"vork.toml": '''
ignore = ["constant-condition"]
per-file-select = { "strict.vork" = ["header-key-repeated"] }
[[overrides]]
include = ["old/*.vork"]
select = ["expansion-empty", "not-dropped"]
ignore = ["not-dropped"]
''', "a.vork": traps, "strict.vork": traps, "old/c.vork": traps})
    code, out, err = run("--lint", *args, cwd=tmp_path)
    assert err == "" and rules_of(out) == found


def test_a_settings_files_patterns_are_compiled_once(tmp_path, monkeypatch):
    # however many files they are asked about
    from vork_parser import _settings
    tree(tmp_path, {"vork.toml": 'per-file-ignores = { "legacy/**" = ["not-dropped"] }\n'
                                 'per-file-select = { "x*.vork" = ["not-dropped"] }\n'
                                 '[[overrides]]\ninclude = ["old/"]\nignore = ["not-dropped"]\n'})
    made, real = [], _ignore.Patterns.__init__
    monkeypatch.setattr(_ignore.Patterns, "__init__",
                        lambda self, *a: made.append(a) or real(self, *a))
    _settings._patterns.cache_clear()
    found = {}
    for i in range(200):
        _settings.folder_rules(str(tmp_path), found, file=str(tmp_path / ("f%d.vork" % i)))
    assert len(made) == 3


def test_walks_skip_what_is_excluded(tmp_path):
    tree(tmp_path, {"vork.toml": 'extend-exclude = ["vendor/", "*.gen.vork"]\n',
                    "a.vork": TRAPS, "vendor/v.vork": TRAPS, "b.gen.vork": TRAPS,
                    "node_modules/n.vork": TRAPS, "ignored/i.vork": TRAPS,
                    "kept/k.vork": TRAPS, ".gitignore": "ignored/\n!kept/\n"})
    (tmp_path / ".git").mkdir()
    files = lambda out: sorted({line.split(":")[0] for line in out.splitlines()})
    assert files(run("--lint", ".", cwd=tmp_path)[1]) == ["./a.vork", "./kept/k.vork"]
    # a file named is checked all the same, unless --force-exclude
    assert files(run("--lint", "vendor/v.vork", cwd=tmp_path)[1]) == ["vendor/v.vork"]
    assert run("--lint", "--force-exclude", "vendor/v.vork", cwd=tmp_path)[1] == ""
    # --exclude replaces exclude (the default list too; extend-exclude stays)
    assert files(run("--lint", "--exclude", "a.vork,kept", ".", cwd=tmp_path)[1]) == [
        "./node_modules/n.vork"]
    assert files(run("--lint", "--extend-exclude", "kept/", ".", cwd=tmp_path)[1]) == [
        "./a.vork"]
    (tmp_path / "vork.toml").write_text("respect-gitignore = false\n")
    assert "./ignored/i.vork" in files(run("--lint", ".", cwd=tmp_path)[1])
    # vork-fmt walks the same way
    code, out, err = run("--check", ".", cwd=tmp_path, tool="vork-fmt")
    assert "node_modules" not in err and "i.vork" in err


def test_a_folder_is_entered_by_the_settings_where_it_is_found(tmp_path):
    # a parent's extend-exclude holds for a folder that has settings of its own
    tree(tmp_path, {"vork.toml": 'extend-exclude = ["sub/"]\n', "sub/vork.toml": "",
                    "sub/s.vork": TRAPS, "a.vork": TRAPS})
    files = lambda out: sorted({line.split(":")[0] for line in out.splitlines()})
    assert files(run("--lint", ".", cwd=tmp_path)[1]) == ["./a.vork"]
    code, out, err = run("--check", ".", cwd=tmp_path, tool="vork-fmt")
    assert "a.vork" in err and "s.vork" not in err


@pytest.mark.parametrize("tool, args", [("vork-check", ["--lint"]), ("vork-fmt", ["--check"])])
def test_force_exclude_leaves_out_what_a_walk_skips_when_files_are_named(tmp_path, tool, args):
    # as pre-commit names them: excluded and hidden folders alike
    tree(tmp_path, {"vork.toml": 'extend-exclude = ["vendor/"]\n', "vendor/v.vork": TRAPS,
                    ".github/h.vork": TRAPS, "sub/.hidden/h.vork": TRAPS, "a.vork": TRAPS,
                    ".dotfile.vork": TRAPS})
    named = ["vendor/v.vork", ".github/h.vork", "sub/.hidden/h.vork", "a.vork", ".dotfile.vork"]
    code, out, err = run(*args, "--force-exclude", *named, cwd=tmp_path, tool=tool)
    reported = {word for word in (out + err).replace(":", " ").split() if word.endswith(".vork")}
    assert reported == {"a.vork", ".dotfile.vork"}, (out, err)


@pytest.mark.parametrize("files, args", [
    ({".gitignore": "[[:nope:]].vork\n[!]\n"}, ()),
    ({"vork.toml": 'exclude = ["[[:nope:]].vork"]\n'}, ()),
    ({"vork.toml": 'extend-exclude = ["[!]"]\n'}, ()),
    ({"vork.toml": 'per-file-ignores = { "[a" = ["not-dropped"] }\n'}, ()),
    ({"vork.toml": 'per-file-select = { "[!]" = ["not-dropped"] }\n'}, ()),
    ({"vork.toml": '[[overrides]]\ninclude = ["[[:nope:]]*"]\nselect = ["not-dropped"]\n'},
     ()),
    ({}, ("--exclude", "[[:nope:]].vork,[!]")),
])
def test_a_pattern_that_compiles_to_nothing_matches_nothing(tmp_path, files, args):
    # as git reads such a pattern (a class left open or unknown): it never
    # matches, and the walk goes on
    tree(tmp_path, dict(files, **{"a.vork": TRAPS, "z.vork": TRAPS}))
    (tmp_path / ".git").mkdir()
    code, out, err = run("--lint", *args, ".", cwd=tmp_path)
    assert (code, err) == (0, "") and {"./a.vork", "./z.vork"} <= set(
        line.split(":")[0] for line in out.splitlines())
    code, out, err = run("--check", *args, ".", cwd=tmp_path, tool="vork-fmt")
    assert "Traceback" not in err and code == 1 and "z.vork" in err


@pytest.mark.parametrize("kind", ["fifo", "zero", "large"])
def test_settings_and_gitignore_that_are_not_regular_files_are_not_read(tmp_path, kind):
    tree(tmp_path, {"a.vork": TRAPS, "vendor/v.vork": TRAPS})
    (tmp_path / ".git").mkdir()
    for name in ("vork.toml", ".gitignore"):
        path = tmp_path / name
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "zero":
            path.symlink_to("/dev/zero")
        else:
            path.write_text("# big\n" * (1 << 20))
    code, out, err = run("--lint", ".", cwd=tmp_path)
    if kind == "large":
        assert code == 2 and len(err.splitlines()) == 1 and "vork.toml" in err
        assert "larger than 4 MB, the most a settings file may be" in err
    else:  # settings files are looked for among regular files only
        assert (code, err) == (0, "")
    (tmp_path / "vork.toml").unlink()
    code, out, err = run("--lint", ".", cwd=tmp_path)
    assert (code, err) == (0, "") and "./vendor/v.vork" in out  # the .gitignore is not read


@pytest.mark.parametrize("text, line, message", [
    ('selct = ["x"]\n', 1, "has no setting selct"),
    ('exclude = "build"\n', 1, "exclude is a list of patterns"),
    ('\nrespect-gitignore = "yes"\n', 2, "respect-gitignore is true or false"),
    ('[per-file-ignores]\n"a/*" = ["no-such-rule"]\n', 2, "no such rule: no-such-rule"),
    ('[[overrides]]\nselect = ["not-dropped"]\n', 1, "include = [patterns]"),
])
def test_a_settings_error_is_one_line_naming_its_place(tmp_path, text, line, message):
    tree(tmp_path, {"vork.toml": text, "a.vork": TRAPS})
    code, out, err = run("--lint", "a.vork", cwd=tmp_path)
    assert code == 2 and out == "" and len(err.splitlines()) == 1
    assert ("vork.toml:%d: " % line) in err and message in err


PATTERNS = ["*.vork", "build/", "/top.vork", "a/**/b.vork", "**/legacy", "x?.vork",
            "[ab]c.vork", "!keep.vork", "docs/*.vork", "deep/**", "\\#hash.vork", "sub/",
            "*.v[!o]rk", "trail.vork  "]
PATHS = ["a.vork", "top.vork", "d/top.vork", "build/x.vork", "d/build/y.vork", "a/b.vork",
         "a/x/y/b.vork", "legacy/old.vork", "d/legacy/z.vork", "xy.vork", "x/y.vork",
         "ac.vork", "cc.vork", "keep.vork", "docs/a.vork", "docs/x/a.vork", "deep/a/b.vork",
         "#hash.vork", "sub/file.txt", "s.vark", "trail.vork"]


def git_env(tmp_path):
    """git, and the matcher, with no config or ignore file of the user's."""
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    return dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                GIT_CONFIG_NOSYSTEM="1")


def git_ignored(root, paths, env):
    """The paths (bytes) that git check-ignore --no-index says are ignored."""
    p = subprocess.run(["git", "check-ignore", "--no-index", "-z", "--stdin"], cwd=root,
                       input=b"".join(p + b"\0" for p in paths), capture_output=True, env=env)
    assert p.returncode in (0, 1), p.stderr
    return sorted(x for x in p.stdout.split(b"\0") if x)


def matcher_ignored(root, paths, monkeypatch, env):
    """The paths (bytes) the walk's matcher leaves out: a path, or a folder
    it is in, that the repository's ignore files exclude."""
    for key in ("HOME", "XDG_CONFIG_HOME"):
        monkeypatch.setenv(key, env[key])
    ignores = _ignore.GitIgnores()
    out = []
    for p in paths:
        parts = p.split(b"/")
        if any(ignores.ignored(os.path.join(os.fsencode(root), *parts[:k]).decode(
                "utf-8", "surrogateescape"), k < len(parts)) for k in range(1, len(parts) + 1)):
            out.append(p)
    return sorted(out)


# (the .gitignore's bytes, the files, those of them that git does not ignore)
GIT_TABLE = [
    (b"x[!y]z.vork\n", [b"xaz.vork", b"x/z.vork"], [b"x/z.vork"]),
    ("?.vork\n".encode(), [b"a.vork", "é.vork".encode()], ["é.vork".encode()]),
    ("[é].vork\n".encode(), [b"e.vork", "é.vork".encode()], [b"e.vork", "é.vork".encode()]),
    (b"*.vork\n", [b"..x.vork", b"a.vork"], []),
    (b"d//\n", [b"d/a.vork"], [b"d/a.vork"]),
    (b"//a.vork\n", [b"a.vork"], [b"a.vork"]),
    (b"[[:digit:]].vork\n", [b"1.vork", b"a.vork"], [b"a.vork"]),
    (b"[\\]a].vork\n", [b"].vork", b"a.vork", b"b.vork"], [b"b.vork"]),
    (b"[abc.vork\n", [b"[abc.vork"], [b"[abc.vork"]),
    (b"\xef\xbb\xbfa.vork\n", [b"a.vork", b"b.vork"], [b"b.vork"]),
    (b"a\\ \n", [b"a ", b"a"], [b"a"]),
    (b"**/x/**\n", [b"x/a.vork", b"d/x/b.vork", b"x.vork"], [b"x.vork"]),
]


@pytest.mark.parametrize("gitignore, files, listed", GIT_TABLE)
def test_gitignore_patterns_match_as_git_matches_them(tmp_path, monkeypatch, gitignore, files,
                                                      listed):
    root = tmp_path / "repo"
    (root / ".git").mkdir(parents=True)
    (root / ".gitignore").write_bytes(gitignore)
    env = git_env(tmp_path)
    ignored = matcher_ignored(root, files, monkeypatch, env)
    assert sorted(set(files) - set(ignored)) == sorted(listed)
    if shutil.which("git"):
        subprocess.run(["git", "init", "-q", str(root)], check=True, env=env)
        assert git_ignored(root, files, env) == ignored


def test_gitignore_sources_as_git_reads_them(tmp_path, monkeypatch):
    # core.excludesFile, .git/info/exclude and core.ignorecase; a .gitignore
    # that is a link is not read
    root = tmp_path / "repo"
    env = git_env(tmp_path)
    subprocess.run(["git", "init", "-q", str(root)], check=True, env=env)
    (root / ".git" / "info").mkdir(exist_ok=True)
    (root / ".git" / "info" / "exclude").write_text("info.vork\n")
    (tmp_path / "home" / "global-ignore").write_text("global.vork\n")
    (tmp_path / "home" / ".gitconfig").write_text(
        "[core]\n\texcludesFile = ~/global-ignore\n")
    (tmp_path / "linked").write_text("linked.vork\n")
    (root / "sub").mkdir()
    os.symlink(tmp_path / "linked", root / "sub" / ".gitignore")
    (root / ".gitignore").write_text("!global.vork\nUPPER.vork\n")
    files = [b"info.vork", b"global.vork", b"sub/global.vork", b"sub/linked.vork",
             b"upper.vork", b"UPPER.vork"]
    assert matcher_ignored(root, files, monkeypatch, env) == [b"UPPER.vork", b"info.vork"]
    assert git_ignored(root, files, env) == [b"UPPER.vork", b"info.vork"]
    subprocess.run(["git", "config", "core.ignorecase", "true"], cwd=root, check=True, env=env)
    assert matcher_ignored(root, files, monkeypatch, env) == git_ignored(root, files, env) == [
        b"UPPER.vork", b"info.vork", b"upper.vork"]


def test_the_pattern_matcher_agrees_with_git_on_random_patterns(tmp_path, monkeypatch):
    assert shutil.which("git"), "git is missing: scripts/setup.sh installs it"
    import random
    rng = random.Random(44)
    pieces = ["a", "b", "x", "*", "**", "?", "/", "[ab]", "[!a]", "[a-c]", "[]a]", "[\\]]",
              "[[:digit:]]", "[[:alpha:]]", "\\*", "é", ".", "-", "[", "]", "!", " ", "1"]
    names = ["a", "b", "ab", "x", "1", "é", "a.b", ".a", "[", "]", "*", "a b", "-"]
    root = tmp_path / "repo"
    env = git_env(tmp_path)
    subprocess.run(["git", "init", "-q", str(root)], check=True, env=env)
    for case in range(400):
        lines = ["".join(rng.choice(pieces) for _ in range(rng.randint(1, 5)))
                 for _ in range(rng.randint(1, 3))]
        files = sorted({"/".join(rng.choice(names) for _ in range(rng.randint(1, 3))).encode()
                        for _ in range(8)})
        # a path that is a file here is not also a folder
        files = [f for f in files if not any(g.startswith(f + b"/") for g in files)]
        (root / ".gitignore").write_bytes("\n".join(lines).encode() + b"\n")
        got = matcher_ignored(root, files, monkeypatch, env)
        assert got == git_ignored(root, files, env), (lines, files)
