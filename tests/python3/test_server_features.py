"""vork-ls's features, each served by a server on a thread of the test's
process over pipes: diagnostics at the right places in either encoding,
quick fixes that keep the value, symbols, completion, hover, formatting,
settings and schemas, pulls, folds and selections."""
import functools
import json
import os
import random

import pytest

import vork_parser
from lsp_client import Client, TRAP, open_doc, apply, apply_all, message_frame, at, path_of


@pytest.fixture
def client():
    c = Client(in_process=True)
    yield c
    c.close()


@pytest.mark.parametrize("encodings, narrow, wide", [(None, 10, 11), (["utf-8"], 11, 13)])
def test_diagnostics_at_their_places(client, encodings, narrow, wide):
    assert client.start(encodings)["positionEncoding"] == (encodings or ["utf-16"])[0]
    # A tab, then a two-byte character, or one outside the BMP, before the 'not'.
    text = TRAP.replace("\tif not", '\tk "X" if not')
    (d,) = open_doc(client, text.replace("X", "\u00e9"))
    assert (d["code"], d["source"], d["severity"]) == ("not-dropped", "vork-check", 2)
    assert d["range"]["start"] == {"line": 3, "character": narrow}
    assert d["range"]["end"] == {"line": 3, "character": narrow + 3}
    client.notify("textDocument/didChange", {
        "textDocument": {"uri": "untitled:a.vork", "version": 2},
        "contentChanges": [{"text": text.replace("X", "\U0001f600")}]})
    (d,) = client.diagnostics("untitled:a.vork")
    assert d["range"]["start"]["character"] == wide
    # An incremental change; a parse error is an error; closing clears.
    client.notify("textDocument/didChange", {
        "textDocument": {"uri": "untitled:a.vork", "version": 3},
        "contentChanges": [{"range": {"start": {"line": 0, "character": 0},
                                      "end": {"line": 0, "character": 6}}, "text": "headr"}]})
    (d,) = client.diagnostics("untitled:a.vork")
    assert d["severity"] == 1 and d["range"]["start"] == {"line": 0, "character": 0}
    assert d["range"]["end"] == {"line": 0, "character": 5}
    client.notify("textDocument/didClose", {"textDocument": {"uri": "untitled:a.vork"}})
    assert client.diagnostics("untitled:a.vork") == []


def test_settings_from_the_nearest_pyproject(tmp_path, client):
    (tmp_path / "pyproject.toml").write_text('[tool.vork-check]\nignore = ["not-dropped"]\n')
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    assert open_doc(client, TRAP, uri) == []
    assert len(open_doc(client, TRAP)) == 1  # no path: every rule


@pytest.mark.parametrize("text, line", [
    (TRAP, 3),
    (TRAP.replace("\tif not a = b { }", "\tif not a = b { } # vork-check: disable=expansion-empty"),
     3),
    # a warning inside a multi-line literal: the directive goes where it starts
    (TRAP.replace("\tif not a = b { }", '\tk "a\nb\\tc"'), 3),
])
def test_quick_fixes_silence_and_keep_the_value(client, text, line):
    client.start()
    (d,) = open_doc(client, text)
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": "untitled:a.vork"}, "range": d["range"],
        "context": {"diagnostics": [d]}})["result"]
    actions = [a for a in actions if a["title"].startswith("Disable")]
    titles = [a["title"] for a in actions]
    assert titles == ["Disable %s for this line" %
                      d["code"], "Disable %s for this file" % d["code"]]
    for a in actions:
        fixed = apply(text, a["edit"])
        assert [w.rule for w in vork_parser.lints(fixed)] == []
        strip = lambda v: json.dumps(v["game"]["installer"]) + json.dumps(v["header"])
        assert strip(vork_parser.loads(fixed)) == strip(vork_parser.loads(text))
    if "disable=expansion-empty" in text:
        assert "disable=expansion-empty,not-dropped" in apply(text, actions[0]["edit"])


def test_symbols_completion_and_hover(client):
    client.start()
    text = ('header { version 2 lang en }\ngame "Foo" {\n  installer { if os = dos { } }\n'
            '  run { if not (a = b)\n  { } }\n}\n# vork-check: disable=\n')
    open_doc(client, text)
    doc = {"textDocument": {"uri": "untitled:a.vork"}}
    result = client.request("textDocument/documentSymbol", doc)["result"]
    names = [(s["name"], [c["name"] for c in s["children"]]) for s in result]
    assert names == [("header", ["version", "lang"]), ("game Foo", ["installer", "run"])]
    run = result[1]["children"][1]
    assert [c["name"] for c in run["children"]] == ["if not (a = b)"]
    assert run["range"]["start"]["line"] == 3 and run["range"]["end"]["line"] == 4
    items = client.request("textDocument/completion", dict(
        doc, position={"line": 6, "character": 22}))["result"]
    assert "not-dropped" in [i["label"] for i in items] and "all" in [i["label"] for i in items]
    items = client.request("textDocument/completion", dict(
        doc, position={"line": 2, "character": 14}))["result"]
    assert "gamenote" in [i["label"] for i in items] and "if" in [i["label"] for i in items]
    shown = client.request("textDocument/hover", dict(
        doc, position={"line": 3, "character": 12}))["result"]
    assert "not-dropped" in shown["contents"]["value"] and "Fires at" in shown["contents"]["value"]


FORMATTING = {"tabSize": 4, "insertSpaces": True}


def test_formatting_whole_and_by_range(client):
    client.start()
    messy = 'HEADER{a 1}\nGAME "G"{INSTALLER{K  v}\nRUN{IF NOT a=b{K v} # why\n}}'
    open_doc(client, messy)
    doc = {"textDocument": {"uri": "untitled:a.vork"}, "options": FORMATTING}
    edits = client.request("textDocument/formatting", doc)["result"]
    assert apply_all(messy, edits) == vork_parser.reformat(messy)
    # Only the statements that the range touches.
    messy = 'HEADER{a 1}\ngame "G" {\n    installer { }\n    run {\n        K  v\n    }\n}\n'
    client.notify("textDocument/didChange", {
        "textDocument": {"uri": "untitled:a.vork", "version": 2},
        "contentChanges": [{"text": messy}]})
    edits = client.request("textDocument/rangeFormatting", dict(doc, range={
        "start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 3}}))["result"]
    partly = apply_all(messy, edits)
    assert partly.startswith(b"header {\n    a 1\n}\n") and b"K  v" in partly
    assert vork_parser.reformat(partly) == vork_parser.reformat(messy)


def test_fixes_offered_and_checked(client):
    client.start()
    text = TRAP.replace("\tif not a = b { }", '\tk "C:\\temp" e `x`')
    diags = open_doc(client, text)
    assert sorted(d["code"] for d in diags) == ["escape-not-translated", "expansion-empty"]
    d = [d for d in diags if d["code"] == "escape-not-translated"][0]
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": "untitled:a.vork"}, "range": d["range"],
        "context": {"diagnostics": [d]}})["result"]
    by_title = {a["title"]: a for a in actions}
    keep = [t for t in by_title if t.startswith("Fix: dropped the backslash")]
    (keep,) = keep
    edits = lambda a: a["edit"]["changes"]["untitled:a.vork"]
    assert b'k "C:temp"' in apply_all(text, edits(by_title[keep]))
    (change,) = [t for t in by_title if t.startswith("Change the value")]
    changed = apply_all(text, edits(by_title[change]))
    assert vork_parser.loads(changed)["game"]["run"][0][3] == "C:\\temp"
    # "Fix all" only when asked for: by kind, or resolved when the client can.
    assert not [a for a in actions if a["kind"] == "source.fixAll.vork"]
    (fix_all,) = client.request("textDocument/codeAction", {
        "textDocument": {"uri": "untitled:a.vork"}, "range": d["range"],
        "context": {"diagnostics": [], "only": ["source"]}})["result"]
    edits = fix_all["edit"]["changes"]["untitled:a.vork"]
    everything = apply_all(text, edits).decode()
    assert 'k "C:temp" e ""' in everything
    assert vork_parser.lints(everything) == []
    assert len(edits) == 1 and edits[0]["range"]["start"]["line"] == 3  # that line alone


def test_a_lone_surrogate_is_shown(client):
    client.start()
    (d,) = open_doc(client, 'header { } game "G" { installer { } run { k "\ud800" } }\n')
    assert "lone surrogate" in d["message"] and d["range"]["start"] == {"line": 0,
                                                                        "character": 45}


def test_positions_past_a_line_end_and_lone_carriage_returns(client):
    client.start()
    text = 'header { }\r\ngame "G" {\r\n installer { }\r\n run { }\r\n}\r\n'
    open_doc(client, text)
    # Past the end of line 1: its end, before the CR.
    client.notify("textDocument/didChange", {
        "textDocument": {"uri": "untitled:a.vork", "version": 2},
        "contentChanges": [{"range": {"start": {"line": 1, "character": 99},
                                      "end": {"line": 1, "character": 99}}, "text": " "}]})
    doc = {"textDocument": {"uri": "untitled:a.vork"}, "options": FORMATTING}
    edits = client.request("textDocument/formatting", doc)["result"]
    assert all("\n" not in e["newText"] or "\r\n" in e["newText"] for e in edits)
    assert "\r" not in "".join(e["newText"].replace("\r\n", "") for e in edits)
    # A lone CR ends a line, as the protocol counts: the 'not' is on line 3.
    found = open_doc(client, 'header { }\rgame "G" {\r installer { }\r run { if not a = b { } }'
                             '\r}\r', "untitled:cr.vork")
    (d,) = [d for d in found if d["code"] == "not-dropped"]
    assert d["range"]["start"] == {"line": 3, "character": 10}
    strays = [d["range"]["start"] for d in found if d["code"] == "stray-carriage-return"]
    assert strays == [{"line": line, "character": character}
                      for line, character in ((0, 10), (1, 10), (2, 14), (3, 25), (4, 1))]


def test_symbols_of_many_keys_and_names_json_must_escape(client):
    # keys in runs of thousands; a name of a quote, a backslash and a
    # character of two UTF-16 units; places after a wide character
    client.start()
    keys = "".join("  k%d 1\n" % i for i in range(9000))
    text = ('header {\n%s}\ngame "G\\"\U0001f600" {\n  installer { k "\u00e9" if a = b { } }\n'
            '  run { }\n}\n' % keys)
    open_doc(client, text)
    header, game = client.request("textDocument/documentSymbol", {"textDocument": {
        "uri": "untitled:a.vork"}})["result"]
    assert [c["name"] for c in header["children"]] == ["k%d" % i for i in range(9000)]
    assert header["children"][-1]["range"] == {"start": {"line": 9000, "character": 2},
                                               "end": {"line": 9000, "character": 9}}
    assert game["name"] == 'game G\\"\U0001f600'
    assert game["selectionRange"]["start"] == {"line": 9002, "character": 0}
    installer = game["children"][0]
    assert installer["children"][0]["selectionRange"] == {
        "start": {"line": 9003, "character": 20}, "end": {"line": 9003, "character": 22}}


def test_symbols_of_half_typed_text(client):
    client.start()
    open_doc(client, 'header { } game "G" { if {')
    reply = client.request("textDocument/documentSymbol",
                           {"textDocument": {"uri": "untitled:a.vork"}})
    assert "error" not in reply and reply["result"][0]["name"] == "header"


def test_actions_and_hover_follow_the_settings(tmp_path, client):
    (tmp_path / "pyproject.toml").write_text(
        '[tool.vork-check]\nignore = ["header-key-repeated", "not-dropped"]\n')
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    text = 'header { a 1 a 2 }\ngame "G" { installer { } run { if not a = b { k \'\\t\' } } }\n'
    (d,) = open_doc(client, text, uri)
    assert d["code"] == "escape-not-translated"
    whole = {"start": {"line": 0, "character": 0}, "end": {"line": 1, "character": 99}}
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": uri}, "range": whole,
        "context": {"diagnostics": [d], "only": ["quickfix", "source.fixAll"]}})["result"]
    titles = [a["title"] for a in actions]
    assert not [t for t in titles if "header-key-repeated" in t or "not-dropped" in t]
    # In a char, a doubled backslash would not load: not offered.
    assert not [t for t in titles if t.startswith("Change the value")]
    (fix_all,) = [a for a in actions if a["kind"] == "source.fixAll.vork"]
    fixed = apply_all(text, fix_all["edit"]["changes"][uri]).decode()
    assert fixed.startswith("header { a 1 a 2 }") and "k 't'" in fixed
    hover = client.request("textDocument/hover", {"textDocument": {"uri": uri},
                                                  "position": {"line": 1, "character": 36}})
    # The rule is off: the guide on the keyword, not the warning.
    assert hover["result"]["contents"]["value"].startswith("**not**: ")


def test_settings_are_read_again_and_their_faults_shown(tmp_path):
    settings = tmp_path / "pyproject.toml"
    settings.write_text('[tool.vork-check]\nignore = ["not-droped"]\n')
    client = Client(in_process=True)
    try:
        client.start()
        client.notify("initialized")
        uri = (tmp_path / "a.vork").as_uri()
        diags = open_doc(client, TRAP, uri)
        assert "not-droped" in diags[0]["message"] and diags[1]["code"] == "not-dropped"
        shown = [m for m in client.notifications if m.get("method") == "window/showMessage"]
        assert len(shown) == 1 and "not-droped" in shown[0]["params"]["message"]
        settings.write_text('[tool.vork-check]\nselect = ' + "[" * 2000 + "]" * 2000 + "\n")
        client.notify("workspace/didChangeWatchedFiles", {"changes": [
            {"uri": settings.as_uri(), "type": 2}]})
        assert "nested too deeply" in client.diagnostics(uri)[0]["message"]
        settings.write_text('[tool.vork-check]\nignore = ["not-dropped"]\n')
        client.notify("workspace/didChangeConfiguration", {"settings": {}})
        assert client.diagnostics(uri) == []
        assert client.stop() == 0
    finally:
        client.process.kill()
        client.process.wait()


def test_range_formatting_changes_only_what_the_range_touches(client):
    client.start()
    text = 'header {\n    a 1\n}\ngame "G" {\n    installer { }\n    run {  K  v }\n}\n'
    open_doc(client, text)
    doc = {"textDocument": {"uri": "untitled:a.vork"}, "options": FORMATTING}
    # Line 1 is laid out already: nothing to do there.
    assert client.request("textDocument/rangeFormatting", dict(doc, range={
        "start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 3}}))["result"] == []
    edits = client.request("textDocument/rangeFormatting", dict(doc, range={
        "start": {"line": 5, "character": 0}, "end": {"line": 5, "character": 3}}))["result"]
    assert edits and all(e["range"]["start"]["line"] == 5 for e in edits)


def test_edits_keep_the_copy_as_the_whole_text_would():
    # The copy after each edit (lines found again around it only) is what a
    # copy made from the whole text would be.
    from vork_parser._document import Document
    rng = random.Random(5)
    pieces = ["\r", "\n", "\r\n", "a", "é", "\U0001F600", "\ud800", " ", "\t"]
    text = "header { }\r\ngame \"G\" {\r installer { }\n run { }\r\n}\n"
    for encoding in ("utf-16", "utf-8"):
        doc = Document("untitled:x", text, encoding)
        for _ in range(400):
            lines = len(doc.line_starts)
            a = {"line": rng.randrange(lines + 1), "character": rng.randrange(6)}
            b = {"line": rng.randrange(lines + 1), "character": rng.randrange(6)}
            if doc.offset(b) < doc.offset(a):
                a, b = b, a
            new = "".join(rng.choice(pieces) for _ in range(rng.randrange(4)))
            doc.apply({"range": {"start": a, "end": b}, "text": new})
            whole = Document("untitled:x", doc.data.decode("utf-8", "surrogateescape"), encoding)
            assert list(doc.line_starts) == list(whole.line_starts)
            assert list(doc.lang_starts) == list(whole.lang_starts)
            assert doc.data == whole.data
            assert len(doc.unencodable) == doc.data.count("\ufffd".encode())


def test_diagnostics_cover_what_they_warn_about(client):
    client.start()
    text = ('header { version 1 name old version 2 }\ngame "G" {\n  exe_name a.exe\n'
            '  installer { k "x\\ty and more text" } run { exe_name b.exe }\n}\n')
    diags = {d["code"]: d for d in open_doc(client, text)}
    at = lambda d: (d["range"]["start"], d["range"]["end"])
    pos = lambda line, ch: {"line": line, "character": ch}
    lines = text.split("\n")
    col = lambda line, word: pos(line, lines[line].index(word))
    # the backslash and the character after it, from the warning's place
    assert at(diags["escape-not-translated"]) == (pos(3, 18), pos(3, 20))
    assert at(diags["exe-replaced"]) == (pos(2, 2), pos(2, 10))
    assert at(diags["header-key-repeated"]) == (pos(0, 28), pos(0, 35))
    for d in diags.values():
        assert d["codeDescription"]["href"].startswith("file:///")
        assert d["codeDescription"]["href"].endswith("#" + d["code"])
    (related,) = diags["exe-replaced"]["relatedInformation"]
    assert related["location"]["range"]["start"] == col(3, "exe_name")
    (related,) = diags["header-key-repeated"]["relatedInformation"]
    assert related["location"]["range"]["start"] == pos(0, 9)
    (related,) = diags["header-name-replaced"]["relatedInformation"]
    assert related["location"]["range"]["start"] == pos(1, 5)
    assert diags["exe-replaced"]["tags"] == [1] and "tags" not in diags["header-key-repeated"]
    # the published diagnostics say which version they are of
    client.notify("textDocument/didChange", {"textDocument": {"uri": "untitled:a.vork",
                                                              "version": 7},
                                             "contentChanges": [{"text": text}]})
    while True:
        m = client.read()
        if m.get("method") == "textDocument/publishDiagnostics":
            assert m["params"]["version"] == 7
            break
    # hover at the squiggle's first character; the fix that keeps the value preferred
    shown = client.request("textDocument/hover", {"textDocument": {"uri": "untitled:a.vork"},
                                                  "position": pos(3, 18)})["result"]
    assert "escape-not-translated" in shown["contents"]["value"]
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": "untitled:a.vork"}, "range": diags["exe-replaced"]["range"],
        "context": {"diagnostics": []}})["result"]
    preferred = [a["title"] for a in actions if a.get("isPreferred")]
    assert preferred and all(t.startswith("Fix:") for t in preferred)


GAME = 'header { a 1 }\ngame "G" {\n'
RULE_NAMES = [r.name for r in vork_parser.RULES] + ["all"]


@pytest.mark.parametrize("text, labels", [
    ("|", ["header"]),
    ("head|", ["header"]),
    ("header { | }", []),  # only key and value lines go there
    ("header { a 1 } |", ["game"]),
    ('header { } game "G" { | ', ["if", "gamenote", "exe_name", "volumename", "installer"]),
    (GAME + ' k "while typing |', []),
    (GAME + ' k "in a | string" }', []),
    (GAME + " k 'x|", []),
    (GAME + ' k "a\\|', []),
    (GAME + " /* a note, open |", []),
    (GAME + " # a note|\n installer { } run { } }", []),
    (GAME + " # vork-check: disable=not-dropped, |", RULE_NAMES),
    # the rest of the file does not lex: the directive is still completed
    (GAME + " # vork-check: disable=|\n k 'xy'", RULE_NAMES),
    (GAME + " if |", ["not", "true", "false"]),
    (GAME + " if os = dos { } if lang = en and |", ["not", "true", "false", "os", "lang"]),
    (GAME + " if os = |", []),
    (GAME + " if os = dos |", ["and", "or"]),
    (GAME + " if not (os = dos) { | } installer { } run { } }", ["if", "gamenote"]),
    (GAME + " k1 v installer { k2 x | } run { } }", ["if", "gamenote", "exe_name", "volumename",
                                                     "k1", "k2"]),
    (GAME + " installer { } |", ["run"]),
    (GAME + " installer { } run { } |", []),
    (GAME + " k |", []),
])
def test_completion_follows_the_place(client, text, labels):
    client.start()
    at = text.index("|")
    text = text.replace("|", "")
    before = text[:at].split("\n")
    open_doc(client, text)
    items = client.request("textDocument/completion", {
        "textDocument": {"uri": "untitled:a.vork"},
        "position": {"line": len(before) - 1, "character": len(before[-1])}})["result"]
    assert [i["label"] for i in items] == labels


def test_hover_between_an_edit_and_its_linting(client):
    # The hover comes with the edits, before the new text is linted: the
    # last linting's warnings are found where the edits moved them, and
    # none where the text was edited.
    client.start()
    open_doc(client, TRAP)  # 'not' on line 3, from character 4
    doc = {"textDocument": {"uri": "untitled:a.vork"}}
    edit = lambda v, line, text: message_frame({"method": "textDocument/didChange", "params": {
        "textDocument": {"uri": "untitled:a.vork", "version": v}, "contentChanges": [{
            "range": {"start": {"line": line, "character": 0},
                      "end": {"line": line, "character": 0}}, "text": text}]}})
    hover = lambda id, line, ch: message_frame({
        "id": id, "method": "textDocument/hover",
        "params": dict(doc, position={"line": line, "character": ch})})
    client.write(edit(2, 0, "# a new first line\n") + edit(3, 4, "  ") + hover(60, 4, 7) +
                 edit(4, 4, "if x = y { }\n") + hover(61, 4, 3))
    replies = {}
    while len(replies) < 2:
        m = client.read()
        if "id" in m:
            replies[m["id"]] = m
    shown = replies[60]["result"]
    assert "not-dropped" in shown["contents"]["value"]
    assert shown["range"] == {"start": {"line": 4, "character": 6},
                              "end": {"line": 4, "character": 9}}
    assert replies[61]["result"] is None  # what was typed there has no warning of its own yet


def test_the_schema_follows_the_settings_the_directive_and_the_file(tmp_path, client):
    (tmp_path / "pyproject.toml").write_text('[tool.vork-check]\nschema = "s.toml"\n')
    schema = tmp_path / "s.toml"
    schema.write_text('[header]\nrequired = ["format"]\n')
    (tmp_path / "other.toml").write_text('[header]\nrequired = ["author"]\n')
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    text = 'header { }\ngame "G" { installer { } run { } }\n'
    assert [d["message"] for d in open_doc(client, text, uri)] == [
        "the header has no 'format', which the schema requires"]
    # a schema file that changed is read again
    schema.write_text('[header]\nrequired = ["rating"]\n')
    os.utime(schema, ns=(1, 1))
    change = lambda version, new: client.notify("textDocument/didChange", {
        "textDocument": {"uri": uri, "version": version}, "contentChanges": [{"text": new}]})
    change(2, text + " ")
    assert [d["message"] for d in client.diagnostics(uri)] == [
        "the header has no 'rating', which the schema requires"]
    change(3, "# vork-check: schema=other.toml\n" + text)
    assert [d["message"] for d in client.diagnostics(uri)] == [
        "the header has no 'author', which the schema requires"]
    change(4, "# vork-check: schema=gone.toml\n" + text)
    (d,) = client.diagnostics(uri)
    assert d["severity"] == 1 and "the schema cannot be used" in d["message"]
    assert "gone.toml" in d["message"] and "named at line 1" in d["message"]


@pytest.mark.parametrize("named", ["/dev/stdin", "/dev/zero", "fifo.toml"])
def test_a_schema_that_is_not_a_regular_file_is_not_read(tmp_path, client, named):
    # the server's own input, an endless device, a FIFO no one writes to:
    # each is refused at once, and the server goes on answering
    os.mkfifo(tmp_path / "fifo.toml")
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    text = '# vork-check: schema=%s\nheader { }\ngame "G" { installer { } run { } }\n' % named
    (d,) = open_doc(client, text, uri)
    assert "the schema cannot be used" in d["message"] and "not a regular file" in d["message"]
    for _ in range(5):
        assert client.request("textDocument/documentSymbol",
                              {"textDocument": {"uri": uri}})["result"][0]["name"] == "header"
    assert client.stop() == 0


def test_an_untrusted_workspace_takes_directive_schemas_from_its_folders_only(tmp_path, client):
    ws = tmp_path / "ws"
    ws.mkdir()
    schema = '[header]\nrequired = ["author"]\n'
    (tmp_path / "outside.toml").write_text(schema)
    (ws / "inside.toml").write_text(schema)
    os.symlink(tmp_path / "outside.toml", ws / "link.toml")
    client.request("initialize", {"processId": None, "capabilities": {},
                                  "workspaceFolders": [{"uri": ws.as_uri(), "name": "ws"}],
                                  "initializationOptions": {"trusted": False}})
    client.notify("initialized")
    body = 'header { }\ngame "G" { installer { } run { } }\n'
    for i, (named, confined) in enumerate([("../outside.toml", True), ("link.toml", True),
                                           ("inside.toml", False)]):
        uri = (ws / ("%d.vork" % i)).as_uri()
        (d,) = open_doc(client, "# vork-check: schema=%s\n" % named + body, uri)
        if confined:
            assert "outside the workspace folders" in d["message"], named
        else:
            assert d["message"] == "the header has no 'author', which the schema requires"
    assert client.stop() == 0


def test_renames_are_offered_for_a_schema_and_a_misspelt_keyword(tmp_path, client):
    (tmp_path / "s.toml").write_text(
        '[statements.keys]\ncache_size = { replaced_by = "cache_kb" }\ncache_kb = { }\n')
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    text = ('# vork-check: schema=s.toml\nheader { }\ngame "G" {\n    exe_nmae K.EXE\n'
            '    cache_size 4\n    installer { }\n    run { }\n}\n')
    diags = open_doc(client, text, uri)
    titles = {}
    for d in diags:
        actions = client.request("textDocument/codeAction", {
            "textDocument": {"uri": uri}, "range": d["range"],
            "context": {"diagnostics": [d]}})["result"]
        titles.update({a["title"]: a for a in actions if a["title"].startswith(("Rename",
                                                                                "Change to"))})
    assert sorted(titles) == ["Change to exe_name", "Rename to 'cache_kb'"]
    renamed = apply_all(text, titles["Rename to 'cache_kb'"]["edit"]["changes"][uri])
    assert b"    cache_kb 4\n" in renamed and not titles["Change to exe_name"].get("isPreferred")
    changed = apply_all(text, titles["Change to exe_name"]["edit"]["changes"][uri])
    assert vork_parser.loads(changed)["game"]["exe"] == "K.EXE"


SCHEMA_TOML = '''[header.keys]
format = { enum = ["1", "2"], doc = "Version of the format." }
[statements.keys]
language = { enum = ["en", "de"], blocks = ["general"] }
sound_driver = { enum = ["sb16", "adlib"], blocks = ["run"], doc = "Sound card driver." }
cache_size = { type = "integer", deprecated = "use cache_kb", replaced_by = "cache_kb" }
cache_kb = { type = "integer", min = 0 }
[conditions.names]
os = { enum = ["dos", "win"] }
'''


@pytest.mark.parametrize("text, labels", [
    ("header { | }", ["format"]),
    ("header { format | }", ["1", "2"]),
    ('header { } game "G" { |', ["if", "gamenote", "exe_name", "volumename", "installer",
                                 "cache_kb", "cache_size", "language"]),
    ('header { } game "G" { language | ', ["en", "de"]),
    ('header { } game "G" { installer { } run { |', ["if", "gamenote", "exe_name",
                                                     "volumename", "cache_kb", "cache_size",
                                                     "sound_driver"]),
    # a key the document uses stays in the block the schema gives it
    ('header { } game "G" { language en mine 1 installer { } run { |',
     ["if", "gamenote", "exe_name", "volumename", "cache_kb", "cache_size", "sound_driver",
      "mine"]),
    ('header { } game "G" { if |', ["not", "true", "false", "os"]),
    ('header { } game "G" { if os = |', ["dos", "win"]),
    ('header { } game "G" { if os =~ |', []),
])
def test_completion_from_the_schema(tmp_path, client, text, labels):
    (tmp_path / "s.toml").write_text(SCHEMA_TOML)
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    text = "# vork-check: schema=s.toml\n" + text
    at = text.index("|")
    text = text.replace("|", "")
    open_doc(client, text, uri)
    before = text[:at].split("\n")
    items = client.request("textDocument/completion", {
        "textDocument": {"uri": uri},
        "position": {"line": len(before) - 1, "character": len(before[-1])}})["result"]
    assert [i["label"] for i in items] == labels
    assert all(i.get("documentation") == "Sound card driver." for i in items
               if i["label"] == "sound_driver")


def test_hover_on_a_key_shows_its_entry(tmp_path, client):
    (tmp_path / "s.toml").write_text(SCHEMA_TOML)
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    text = ('# vork-check: schema=s.toml\nheader { format 1 }\n'
            'game "G" { installer { } run { sound_driver sb16 if os = dos { } } }\n')
    open_doc(client, text, uri)
    shown = lambda line, character: client.request("textDocument/hover", {
        "textDocument": {"uri": uri}, "position": {"line": line, "character": character}}
    )["result"]
    hover = shown(2, 35)
    assert hover["contents"]["value"] == (
        "**sound_driver**: a statement key of the schema\n\nSound card driver.\n\n"
        "- one of: sb16, adlib\n- in: run")
    assert hover["range"] == {"start": {"line": 2, "character": 31},
                              "end": {"line": 2, "character": 43}}
    assert "a condition name" in shown(2, 53)["contents"]["value"]
    assert "Version of the format." in shown(1, 10)["contents"]["value"]
    assert shown(2, 2)["contents"]["value"].startswith("**game**: ")  # a keyword: the guide


PULLING = {"textDocument": {"diagnostic": {}},
           "workspace": {"diagnostics": {"refreshSupport": True}}}


def test_a_pull_after_its_schema_changed_is_full(tmp_path, client):
    # a schema no *.toml watcher sees: its change still changes the result
    schema = tmp_path / "vocabulary.schema"
    schema.write_text('[header]\nrequired = ["format"]\n')
    client.start(caps=PULLING)
    uri = (tmp_path / "a.vork").as_uri()
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "vork", "version": 1,
        "text": "# vork-check: schema=vocabulary.schema\n" + TRAP}})
    ask = {"textDocument": {"uri": uri}}
    first = client.request("textDocument/diagnostic", ask)["result"]
    assert "format" in " ".join(d["message"] for d in first["items"])
    schema.write_text('[header]\nrequired = ["rating"]\n')
    os.utime(schema, ns=(1, 1))
    again = client.request("textDocument/diagnostic",
                           dict(ask, previousResultId=first["resultId"]))["result"]
    assert again["kind"] == "full" and "rating" in " ".join(d["message"] for d in again["items"])


def test_a_client_that_pulls_gets_diagnostics_only_when_it_asks(client):
    assert client.start(caps=PULLING)["diagnosticProvider"]["workspaceDiagnostics"]
    uri = "untitled:p.vork"
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "vork", "version": 1, "text": TRAP}})
    ask = {"textDocument": {"uri": uri}}
    first = client.request("textDocument/diagnostic", ask)["result"]
    assert first["kind"] == "full" and [d["code"] for d in first["items"]] == ["not-dropped"]
    again = client.request("textDocument/diagnostic", dict(ask, previousResultId=first["resultId"]))
    assert again["result"] == {"kind": "unchanged", "resultId": first["resultId"]}
    # An edit while a pull is answered: the client is told to ask again.
    change = {"textDocument": {"uri": uri, "version": 2},
              "contentChanges": [{"text": TRAP.replace("not a", "a")}]}
    client.next_id += 1
    client.write(message_frame({"id": client.next_id, "method": "textDocument/diagnostic",
                                "params": ask}) +
                 message_frame({"method": "textDocument/didChange", "params": change}))
    stale = client.request("textDocument/diagnostic", ask)
    answers = [m for m in client.notifications if m.get("id") == client.next_id - 1]
    assert answers[0]["error"]["code"] == -32802 and answers[0]["error"]["data"] == {
        "retriggerRequest": True}
    assert stale["result"]["items"] == [] and stale["result"]["resultId"] != first["resultId"]
    client.notify("workspace/didChangeConfiguration", {"settings": {}})
    refresh = client.read()
    assert refresh["method"] == "workspace/diagnostic/refresh"
    client.send({"id": refresh["id"], "result": None})
    renewed = client.request("textDocument/diagnostic",
                             dict(ask, previousResultId=stale["result"]["resultId"]))
    assert renewed["result"]["kind"] == "full"
    assert not [m for m in client.notifications
                if m.get("method") == "textDocument/publishDiagnostics"]
    assert client.stop() == 0


def test_settings_that_cannot_be_used_fail_only_the_files_they_govern(tmp_path, client):
    for name, text in (("a.vork", TRAP), ("sub/b.vork", TRAP), ("sub/vork.toml", "select = [")):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text(text)
    client.start(caps=PULLING, root=tmp_path.as_uri())
    reply = client.request("workspace/diagnostic", {"previousResultIds": []})
    items = {os.path.relpath(path_of(r["uri"]), str(tmp_path)): r["items"]
             for r in reply["result"]["items"]}
    assert [d["code"] for d in items["a.vork"]] == ["not-dropped"]
    assert any("vork.toml" in d["message"] and d["severity"] == 1 for d in items["sub/b.vork"])


def test_workspace_diagnostics_cover_the_files_not_open_and_not_excluded(tmp_path, client):
    (tmp_path / ".git").mkdir()
    (tmp_path / ".gitignore").write_text("built/\n")
    (tmp_path / "vork.toml").write_text('extend-exclude = ["vendor"]\n'
                                        '[per-file-ignores]\n"quiet/**" = ["not-dropped"]\n')
    for name in ("a.vork", "open.vork", "vendor/v.vork", "built/b.vork", "quiet/q.vork",
                 "sub/broken.vork"):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text(TRAP if name != "sub/broken.vork" else "header {")
    client.start(caps=PULLING, root=tmp_path.as_uri())
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": (tmp_path / "open.vork").as_uri(), "languageId": "vork", "version": 1,
        "text": TRAP}})

    def pull(previous=(), token=None):
        params = {"previousResultIds": [{"uri": u, "value": v} for u, v in previous]}
        if token:
            params["partialResultToken"] = token
        items = client.request("workspace/diagnostic", params)["result"]["items"]
        for m in client.notifications:
            if m.get("method") == "$/progress" and m["params"]["token"] == token:
                items += m["params"]["value"]["items"]
        return {os.path.relpath(path_of(r["uri"]), str(tmp_path)): r for r in items}

    first = pull()
    assert sorted(first) == ["a.vork", "quiet/q.vork", "sub/broken.vork"]
    assert [d["code"] for d in first["a.vork"]["items"]] == ["not-dropped"]
    assert first["quiet/q.vork"]["items"] == []
    assert first["sub/broken.vork"]["items"][0]["severity"] == 1
    assert pull(token="t1") == first  # as partial results
    held = [(r["uri"], r["resultId"]) for r in first.values()]
    (tmp_path / "a.vork").unlink()
    (tmp_path / "quiet/q.vork").write_text(TRAP + "# changed\n")
    second = pull(held)
    assert second["a.vork"] == {"kind": "full", "uri": first["a.vork"]["uri"], "version": None,
                                "items": []}
    assert second["quiet/q.vork"]["kind"] == "full"
    assert second["sub/broken.vork"]["kind"] == "unchanged"
    # A pull cancelled is answered so.
    client.next_id += 1
    client.write(message_frame({"id": client.next_id, "method": "workspace/diagnostic",
                                "params": {"previousResultIds": []}}) +
                 message_frame({"method": "$/cancelRequest", "params": {"id": client.next_id}}))
    assert client.read()["error"]["code"] == -32800
    assert client.stop() == 0


def test_a_byte_order_mark_is_named_and_removed(client):
    client.start()
    diags = open_doc(client, "\ufeff" + TRAP)
    assert diags[0]["message"] == "a byte order mark starts the file: save it without one"
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": "untitled:a.vork"}, "range": diags[0]["range"],
        "context": {"diagnostics": diags}})["result"]
    assert [a["title"] for a in actions] == ["Remove the byte order mark"]
    (edit,) = actions[0]["edit"]["changes"]["untitled:a.vork"]
    assert edit == {"range": {"start": {"line": 0, "character": 0},
                              "end": {"line": 0, "character": 1}}, "newText": ""}
    assert client.stop() == 0


STRUCTURED = ('header {\n  a 1\n  name "N"\n  a 2\n}\n/* a\n   note */\ngame "G" {\n'
              '  exe_name x\n  installer {\n    exe_name y\n  }\n  run {\n'
              '    if not os = dos { # vork-check: disable=not-dropped\n      k v\n    }\n  }\n}\n')


def test_folds_selections_and_which_line_wins(client):
    client.start()
    uri = "untitled:s.vork"
    open_doc(client, STRUCTURED, uri)
    doc = {"textDocument": {"uri": uri}}
    folds = client.request("textDocument/foldingRange", doc)["result"]
    assert [(f["startLine"], f["endLine"], f.get("kind")) for f in folds] == [
        (0, 3, None), (5, 6, "comment"), (7, 16, None), (9, 10, None), (12, 15, None),
        (13, 14, None)]
    (chain,) = client.request("textDocument/selectionRange",
                              dict(doc, positions=[at(14, 6)]))["result"]
    ranges = []
    while chain:
        ranges.append((chain["range"]["start"]["line"], chain["range"]["start"]["character"],
                       chain["range"]["end"]["line"], chain["range"]["end"]["character"]))
        chain = chain.get("parent")
    assert ranges == [(14, 6, 14, 7), (14, 6, 14, 9), (13, 4, 15, 5), (12, 2, 16, 3),
                      (7, 0, 17, 1), (0, 0, 18, 0)]

    def ask(method, line, character):
        return client.request("textDocument/" + method,
                              dict(doc, position=at(line, character),
                                   context={"includeDeclaration": True}))["result"]
    # The later 'a' wins; the game's name replaces the header's; the last exe_name wins.
    assert ask("definition", 1, 2)["range"]["start"] == at(3, 2)
    assert ask("definition", 2, 3)["range"]["start"] == at(7, 5)
    assert [r["range"]["start"] for r in ask("references", 8, 4)] == [at(8, 2), at(10, 4)]
    assert [(h["range"]["start"], h["kind"]) for h in ask("documentHighlight", 10, 6)] == [
        (at(8, 2), 1), (at(10, 4), 3)]
    assert ask("definition", 14, 6) is None  # a setting in a block: every one is kept
    assert ask("documentHighlight", 14, 6) is None
    # Hover on keywords and on a rule a directive names, from the guide.
    for line, character, start in ((13, 8, "**not**"), (13, 4, "**if**"), (13, 14, "**=**"),
                                   (9, 4, "**installer**"), (13, 46, "**not-dropped**")):
        value = ask("hover", line, character)["contents"]["value"]
        assert value.startswith(start) and len(value) > 80, (line, character, value)
    assert client.stop() == 0


def test_a_linting_of_a_closed_document_stays_with_it():
    # closed and opened again while its old text was linted: the old job's
    # outcome is not the new document's, which is linted for itself
    import io
    from vork_parser import server
    s = server.Server(io.BytesIO(), io.BytesIO())
    uri = "untitled:a.vork"
    text = 'header { k 1 k 2 }\ngame "G" { installer { } run { } }\n'
    s.on_textDocument_didOpen({"textDocument": {"uri": uri, "text": text, "version": 1}})
    old = s.documents[uri]
    for version in range(2, 6):
        s.on_textDocument_didChange({"textDocument": {"uri": uri, "version": version},
                                     "contentChanges": [{"text": text + " " * version}]})
    job = functools.partial(s.linted, uri, old, old.generation)
    s.on_textDocument_didClose({"textDocument": {"uri": uri}})
    s.on_textDocument_didOpen({"textDocument": {"uri": uri, "text": text, "version": 1}})
    new = s.documents[uri]
    job(([], None, [b"stale"], None), None)
    assert new.linted is None and b"stale" not in s.transport.writer.getvalue()
    assert [w.rule for w in new.lints()] == ["header-key-repeated"]


def test_hover_names_an_enum_of_numbers(tmp_path, client):
    (tmp_path / "s.toml").write_text('[header.keys]\nformat = { enum = [1, 2] }\n')
    client.start()
    uri = (tmp_path / "a.vork").as_uri()
    open_doc(client, '# vork-check: schema=s.toml\nheader { format 3 }\n'
                     'game "G" { installer { } run { } }\n', uri)
    shown = client.request("textDocument/hover", {"textDocument": {"uri": uri},
                                                  "position": {"line": 1, "character": 10}})
    assert "- one of: 1, 2" in shown["result"]["contents"]["value"]


def test_fix_all_is_resolved_on_the_linting_thread(client):
    # the action is offered with no edit, and the edit comes when resolved
    client.start(caps={"textDocument": {"codeAction": {"resolveSupport": {
        "properties": ["edit"]}}}})
    text = 'header { a 1 a 2 }\ngame "G" {\n  installer { k "C:\\\\temp" }\n  run { }\n}\n'
    uri = "untitled:a.vork"
    open_doc(client, text, uri)
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": uri}, "range": {"start": {"line": 0, "character": 0},
                                                "end": {"line": 0, "character": 0}},
        "context": {"diagnostics": []}})["result"]
    (offered,) = [a for a in actions if a["kind"] == "source.fixAll.vork"]
    assert "edit" not in offered
    resolved = client.request("codeAction/resolve", offered)["result"]
    fixed = apply_all(text, resolved["edit"]["changes"][uri])
    assert fixed == vork_parser.fixes.fix(text.encode())[0]


def test_a_pull_reports_files_gone_or_unreadable_since_the_walk(tmp_path):
    from vork_parser import _workspace
    report = lambda uri, data, found, schemas: [{"message": "linted"}]
    gone, fifo = tmp_path / "gone.vork", tmp_path / "fifo.vork"
    os.mkfifo(fifo)
    pull = _workspace.Pull([str(tmp_path)], set(), {gone.as_uri(): "w0.1.2.3"}, 0, report)
    assert pull.file_report(str(gone)) == {"kind": "full", "uri": gone.as_uri(),
                                           "version": None, "items": []}
    (item,) = pull.file_report(str(fifo))["items"]
    assert item["severity"] == 1 and "not a regular file" in item["message"]
    fresh = _workspace.Pull([str(tmp_path)], set(), {}, 0, report)
    assert fresh.file_report(str(gone)) is None  # nothing held of it: nothing to say


def test_a_folder_removed_during_a_pull_is_walked_no_further_and_emptied(tmp_path):
    from vork_parser import _workspace
    report = lambda uri, data, found, schemas: [{"message": "linted"}]
    kept, left = tmp_path / "kept", tmp_path / "left"
    for folder in kept, left:
        folder.mkdir()
        for i in range(10):
            (folder / ("%d.vork" % i)).write_text("header { }\n")
    held = (left / "9.vork").as_uri()
    pull = _workspace.Pull([str(left), str(kept)], set(), {held: "w0"}, 0, report)
    first, done = pull.step(size=3)
    assert not done and all("/left/" in r["uri"] for r in first)
    pull.leave([str(left)])
    rest = []
    while not done:
        more, done = pull.step(size=3)
        rest += more
    full = [r["uri"] for r in rest if r["items"]]
    emptied = sorted(r["uri"] for r in rest if not r["items"])
    assert len(full) == 10 and all("/kept/" in u for u in full)
    assert emptied == sorted([r["uri"] for r in first] + [held])


RENAMED = ('header {\n  k 1\n  k 2\n}\ngame "G" {\n  audio sb16 // the card\n  installer { }\n'
           '  run {\n    if os = win { audio adlib }\n  }\n}\n')


def test_rename_of_a_key_in_the_document_and_the_workspace(tmp_path, client):
    other, broken = tmp_path / "other.vork", tmp_path / "broken.vork"
    other.write_text(RENAMED.replace("sb16", "gus"))
    broken.write_text("header { audio")
    client.start(caps={"workspace": {"workspaceEdit": {}}}, root=tmp_path.as_uri())
    uri = (tmp_path / "open.vork").as_uri()
    open_doc(client, RENAMED, uri)
    doc = {"textDocument": {"uri": uri}}

    def ask(method, line, character, **more):
        return client.request("textDocument/" + method,
                              dict(doc, position=at(line, character), **more))
    prepared = ask("prepareRename", 5, 4)["result"]
    assert prepared == {"range": {"start": at(5, 2), "end": at(5, 7)}, "placeholder": "audio"}
    assert ask("prepareRename", 5, 9)["result"] is None  # a value
    changes = ask("rename", 8, 20, newName="sound")["result"]["changes"]
    assert apply_all(RENAMED, changes[uri]) == RENAMED.replace("audio", "sound").encode()
    assert apply_all(other.read_text(), changes[other.as_uri()]) == other.read_bytes().replace(
        b"audio", b"sound")
    assert set(changes) == {uri, other.as_uri()}  # the broken file is passed over
    header = ask("rename", 1, 2, newName="key")["result"]["changes"]
    assert apply_all(RENAMED, header[uri]) == RENAMED.replace(
        "k 1\n  k 2", "key 1\n  key 2").encode()
    refused = ask("rename", 5, 3, newName="if")["error"]
    assert refused["code"] == -32803 and "does not read as one identifier" in refused["message"]
    assert ask("rename", 5, 9, newName="x")["error"]["code"] == -32803
    assert client.stop() == 0
