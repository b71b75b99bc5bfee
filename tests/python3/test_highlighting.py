"""The TextMate grammar against the module's own tokens: over the examples,
the fuzz corpus, the guide's examples and generated files, every token that
tokens() gives starts a token of the grammar with the scope of its kind, and
identifiers get none of those scopes; the grammar's assertion file passes.
Run once, by the main interpreter (Node.js does the tokenizing)."""
import bisect
import json
import os
import pathlib
import random
import re
import shutil
import subprocess

import pytest

import vork_parser

ROOT = pathlib.Path(__file__).resolve().parents[2]
EDITORS = ROOT / "editors"
FAMILY = {"comment": "comment", "string": "string", "char": "string", "expansion": "string",
          "keyword": "keyword", "number": "number", "operator": "operator",
          "punctuation": "punctuation", "identifier": "none"}

pytestmark = pytest.mark.skipif("VORK_OTHER_PYTHON" in os.environ,
                                reason="run once, with the main interpreter")


def node_ready():
    assert shutil.which("node"), "Node.js is missing: scripts/setup.sh installs it"
    assert (EDITORS / "node_modules" / "vscode-textmate").is_dir(), \
        "the editors' npm packages are missing: scripts/setup.sh installs them"


def sources():
    found = [(str(p.relative_to(ROOT)), p.read_bytes()) for p in
             sorted((ROOT / "examples").glob("*.vork")) + sorted((ROOT / "fuzz/corpus").iterdir())]
    guide = (ROOT / "docs" / "language.md").read_text()
    found += [("guide-%d" % i, m.encode()) for i, m in
              enumerate(re.findall(r"```vork(?:-lint)?\n(.*?)```", guide, re.S))]
    rng = random.Random(3)
    words = ["if", "IF", "not", "and", "Or", "true", "False", "contains", "x.y", "a1", "_b",
             "if.x", "-1.5", "07", '"s\\"t"', "'c'", "`e`", "=", "!=", "<=", ">=", "=~", "<", ">",
             "(", ")", "{", "}", "~", "|", ".", "# c\n", "// c\n", "/* m\n m */", "\t", "\n",
             '"multi\nline"', '"caf\xe9"', "1and", "2.5or", "-3OR", "40715GAMENOTE",
             "7volUmeNAME", "1.5if", "\r", "\r\n", "a\rb", '"c\rr"',
             # after a number and a dot, a new token
             "1.5.3", ".5", "1.5.and"]
    for i in range(200):
        found.append(("generated-%d" % i,
                      " ".join(rng.choice(words) for _ in range(40)).encode()))
    return found


def expectations():
    files = []
    for name, data in sources():
        try:
            tokens = vork_parser.tokens(data)
        except vork_parser.ParseError:
            continue
        text = data.decode("utf-8", "surrogateescape")
        # Lines as VS Code counts them (a lone CR ends one too).
        line_starts = [0] + [m.end() for m in re.finditer(rb"\r\n|\r|\n", data)]
        expected = []
        for t in tokens:
            if t.kind == "whitespace":
                continue
            line = bisect.bisect_right(line_starts, t.start) - 1
            prefix = data[line_starts[line]:t.start].decode("utf-8", "surrogateescape")
            character = len(prefix.encode("utf-16-le", "surrogatepass")) // 2
            expected.append([line, character, FAMILY[t.kind]])
        files.append({"name": name, "text": text, "tokens": expected})
    return files


def test_the_grammar_agrees_with_the_lexer():
    node_ready()
    files = expectations()
    assert len(files) > 100
    p = subprocess.run(["node", str(EDITORS / "test" / "differential.js")],
                       input=json.dumps({"files": files}), capture_output=True, text=True,
                       timeout=300)
    print(p.stdout.splitlines()[-1] if p.stdout else "")
    assert p.returncode == 0, p.stdout + p.stderr


def test_the_grammar_assertions():
    node_ready()
    p = subprocess.run([str(EDITORS / "node_modules" / ".bin" / "vscode-tmgrammar-test"), "-g",
                        "vork.tmLanguage.json", "test/*.vork"], cwd=EDITORS,
                       capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr


def test_the_vscode_extension_against_a_stand_in_of_vscode():
    # restarts one at a time, a failed start said once and never again on
    # its own, a quiet deactivation, trust, and the setting's forms
    assert shutil.which("node"), "Node.js is missing: scripts/setup.sh installs it"
    p = subprocess.run(["node", str(EDITORS / "test" / "extension.js")], capture_output=True,
                       text=True, timeout=120)
    assert (p.returncode, p.stdout) == (0, "ok\n"), p.stderr


def test_the_vscode_extension_packages_offline(tmp_path):
    node_ready()
    import zipfile
    vsix = tmp_path / "vork.vsix"
    p = subprocess.run([str(EDITORS / "package_vscode.sh"), str(vsix)], capture_output=True,
                       text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    with zipfile.ZipFile(vsix) as z:
        names = set(z.namelist())
        manifest = json.loads(z.read("extension/package.json"))
        grammar = z.read("extension/syntaxes/vork.tmLanguage.json")
        snippets = json.loads(z.read("extension/snippets/vork.json"))
    # One bundled script, no node_modules; a changelog, licence and icon.
    assert len(names) <= 50 and not [n for n in names if "node_modules" in n]
    assert {"extension/dist/extension.js", "extension/language-configuration.json",
            "extension/changelog.md", "extension/LICENSE.txt", "extension/icon.png"} <= names
    assert manifest["main"] == "./dist/extension.js" and manifest["repository"]["url"]
    assert grammar == (EDITORS / "vork.tmLanguage.json").read_bytes()
    (language,) = manifest["contributes"]["languages"]
    assert language["extensions"] == [".vork"]
    assert manifest["contributes"]["grammars"][0]["scopeName"] == "source.vork"
    setting = manifest["contributes"]["configuration"]["properties"]["vork.server.command"]
    assert setting["scope"] == "machine-overridable" and setting["default"] is None
    assert manifest["capabilities"]["untrustedWorkspaces"]["restrictedConfigurations"] == [
        "vork.server.command"]
    assert manifest["contributes"]["configurationDefaults"]["[vork]"][
        "files.insertFinalNewline"] is True
    assert [c["command"] for c in manifest["contributes"]["commands"]] == ["vork.restartServer"]
    # Each snippet, its placeholders at their defaults, is a file or a block
    # that loads without a warning.
    for name, snippet in snippets.items():
        text = re.sub(r"\$\{\d+:([^}]*)\}|\$\d+", lambda m: m.group(1) or "",
                      "\n".join(snippet["body"]))
        if not text.startswith("header"):
            text = 'header { } game "G" { installer { } run { %s } }\n' % text
        assert vork_parser.lints(text) == [], name


def test_the_vscode_setting_takes_a_program_or_a_command():
    node_ready()
    script = (
        "const Module = require('module'); const load = Module._load;"
        "Module._load = function (r, ...a) { if (r === 'vscode' || r.startsWith("
        "'vscode-languageclient')) return {}; return load.call(this, r, ...a); };"
        "const { fromSetting } = require(%s);"
        "for (const v of [%s]) console.log(JSON.stringify(fromSetting(v)));" % (
            json.dumps(str(EDITORS / "vscode" / "extension.js")),
            '"vork-ls", ["py", "-m", "vork_parser.server"], [], "", 7, null, ["a", 1]'))
    p = subprocess.run(["node", "-e", script], capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    got = [json.loads(line) for line in p.stdout.splitlines()]
    assert got[:2] == [["vork-ls", []], ["py", ["-m", "vork_parser.server"]]]
    assert all(isinstance(g, str) and "must be a program" in g for g in got[2:])
