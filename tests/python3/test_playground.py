"""The engine compiled to WebAssembly gives what the Python module gives,
byte for byte: load()'s value as the JSON json.dumps() writes, the parse
error's message and place, lints(), reformat(), tokens(data, "keep") and
the fixes vork-check --lint --fix makes,
over the corpus and generated files, run in node.  The build is
scripts/playground.sh's; without one (VORK_PLAYGROUND unset) it is
skipped."""
import base64
import json
import os
import random
import shutil
import subprocess

import pytest

import vork_parser
from vork_parser import fixes
from corpus import ROOT, corpus_paths

BUILT = os.environ.get("VORK_PLAYGROUND", "")  # scripts/playground.sh's folder
ENGINE = os.path.join(BUILT, "wasm", "vork_engine.js")
SITE = os.path.join(BUILT, "site")
OUTPUTS = ROOT / "tests" / "playground" / "outputs.js"

FIXABLE = ",".join(sorted(fixes.FIXABLE))

pytestmark = pytest.mark.skipif(not os.path.exists(ENGINE),
                                reason="no playground build (scripts/playground.sh makes one)")


def engine_outputs(paths):
    node = shutil.which("node")
    p = subprocess.run([node, str(OUTPUTS), ENGINE, FIXABLE],
                       input=json.dumps([str(p) for p in paths]), capture_output=True,
                       text=True, timeout=600, check=True)
    return [json.loads(line) for line in p.stdout.splitlines()]


def failure(call):
    try:
        return call(), None
    except vork_parser.ParseError as e:
        return None, {"message": e.msg, "line": -1 if e.lineno is None else e.lineno,
                      "column": -1 if e.colno is None else e.colno}


def check(path, got):
    data = path.read_bytes()
    for call, expected in (
            ("load", lambda: b'{"value": ' + json.dumps(vork_parser.loads(data)).encode() + b"}"),
            ("lints", lambda: {"warnings": [[w.rule, w.msg, w.lineno, w.colno]
                                            for w in vork_parser.lints(data)]}),
            ("reformat", lambda: vork_parser.reformat(data)),
            ("tokens", lambda: {"tokens": [[t.kind, t.start, t.end]
                                           for t in vork_parser.tokens(data, "keep")]}),
            ("fix", lambda: fixed(data))):
        value, error = failure(expected)
        result = got[call]
        raw = base64.b64decode(result["bytes"])
        if error is not None:
            assert not result["ok"], (path, call)
            assert {k: v for k, v in json.loads(raw)["error"].items() if k != "text"} == error, (
                path, call)
        elif call in ("load", "reformat", "fix"):
            assert result["ok"] and raw == value, (path, call)
        else:
            assert result["ok"] and json.loads(raw) == value, (path, call)


def fixed(data):
    """What the page's fix gives: a JSON line of the fixes made, in the
    rounds' order, then the fixed text."""
    text, rounds = vork_parser._fix(data, fixes.FIXABLE)
    made = [[rule, what] for _edits, done in rounds for rule, what, _at in done]
    return json.dumps({"made": made}).encode() + b"\n" + text


def generated(folder, count=200):
    """Files made of the corpus's own pieces: the examples cut and joined,
    bytes not UTF-8 and letters beyond the BMP put in."""
    rng = random.Random(7)
    texts = [p.read_bytes() for p in corpus_paths(fuzz=False)]
    bits = [b"\xff", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\r\n", b"\t", b'"', b"\\", b"{"]
    paths = []
    for i in range(count):
        data = bytearray(rng.choice(texts))
        for _ in range(rng.randrange(3)):
            at = rng.randrange(len(data) + 1)
            data[at:at] = rng.choice(bits)
        path = folder / ("g%03d.vork" % i)
        path.write_bytes(bytes(data))
        paths.append(path)
    return paths


def test_the_engine_in_node_gives_what_the_module_gives(tmp_path):
    paths = corpus_paths() + generated(tmp_path)
    outputs = engine_outputs(paths)
    assert len(outputs) == len(paths) > 600
    for path, got in zip(paths, outputs):
        check(path, got)


PAGE_TEXT = ('header { k 1 k 2 }\ngame "G \u00e9" {\n\tinstaller { }\n  run { if not a = b { } '
             '# vork-check: disable=nothing\n  }\n}\n')


def test_the_page_in_chromium(tmp_path):
    browser = shutil.which("chromium")
    modules = ROOT / "playground" / "node_modules"
    if browser is None or not (modules / "puppeteer-core").is_dir():
        pytest.skip("no Chromium or puppeteer-core here (scripts/setup.sh installs both)")
    paths = corpus_paths()
    listed = tmp_path / "paths.json"
    listed.write_text(json.dumps([str(p) for p in paths]))
    shot = os.path.join(BUILT, "page.png")  # kept: the run's screenshot
    p = subprocess.run(["node", str(ROOT / "tests" / "playground" / "browser.js"), SITE, shot,
                        str(listed), FIXABLE], input=PAGE_TEXT, capture_output=True, text=True,
                       timeout=900, env=dict(os.environ, NODE_PATH=str(modules),
                                             CHROMIUM=browser))
    assert p.returncode == 0, p.stderr
    seen = json.loads(p.stdout)
    assert seen["requests"] == [] and seen["errors"] == []
    warnings = vork_parser.lints(PAGE_TEXT)
    assert seen["warnings"] == ["%d:%d: %s [%s]" % (w.lineno, w.colno, w.msg, w.rule)
                                for w in warnings] and len(warnings) == 3
    assert seen["squiggles"] >= len(warnings) and seen["guideShown"]
    assert json.loads(seen["value"]) == vork_parser.loads(PAGE_TEXT)
    # the button of the first warning with a fix: the earlier k goes
    expected = PAGE_TEXT.encode()
    ((start, end, replacement, what, _renames),) = fixes.edits_for(expected, warnings[:1])
    expected = expected[:start] + replacement + expected[end:]
    assert warnings[0].rule == "header-key-repeated"
    assert seen["fixed"] == expected.decode() and what in seen["fixStatus"]
    assert seen["formatted"] == vork_parser.reformat(expected).decode()
    assert seen["linkHasFragment"] and seen["restored"] == seen["formatted"]
    assert os.path.getsize(shot) > 10000
    for path, got in zip(paths, seen["corpus"]):
        check(path, got)
