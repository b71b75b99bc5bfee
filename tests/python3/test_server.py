"""vork-ls driven over pipes as an editor drives it: the lifecycle, framing
split across reads, diagnostics at the right places in either encoding,
quick fixes that keep the value, symbols, completion, hover, and bad
messages."""
import json
import os
import subprocess
import sys
import time

import pytest

import vork_parser

TREE = os.environ.get("VORK_PYTHON3_TREE", "")
SERVER = os.path.join(TREE, "vork-ls")
TRAP = 'header { } game "G" {\n  installer { }\n  run {\n\tif not a = b { }\n  }\n}\n'


class Client:
    def __init__(self, cwd=None):
        self.process = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
        self.next_id = 0
        self.notifications = []

    def write(self, raw):
        self.process.stdin.write(raw)
        self.process.stdin.flush()

    def send(self, message, split=False):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        raw = b"Content-Length: %d\r\n\r\n" % len(body) + body
        if split:  # a message in pieces, as a pipe may deliver it
            for i in range(0, len(raw), 7):
                self.write(raw[i:i + 7])
                time.sleep(0.001)
        else:
            self.write(raw)

    def read(self):
        headers = b""
        while not headers.endswith(b"\r\n\r\n"):
            c = self.process.stdout.read(1)
            assert c, self.process.stderr.read().decode()
            headers += c
        length = int(headers.split(b":")[1].split(b"\r\n")[0])
        return json.loads(self.process.stdout.read(length))

    def request(self, method, params=None, **kw):
        self.next_id += 1
        self.send({"id": self.next_id, "method": method, "params": params or {}}, **kw)
        while True:
            m = self.read()
            if m.get("id") == self.next_id and "method" not in m:
                return m
            self.notifications.append(m)

    def notify(self, method, params=None):
        self.send({"method": method, "params": params or {}})

    def diagnostics(self, uri):
        while True:
            for i, m in enumerate(self.notifications):
                if m.get("method") == "textDocument/publishDiagnostics" and \
                        m["params"]["uri"] == uri:
                    del self.notifications[i]
                    return m["params"]["diagnostics"]
            self.notifications.append(self.read())

    def start(self, encodings=None):
        caps = {"general": {"positionEncodings": encodings}} if encodings else {}
        reply = self.request("initialize", {"processId": None, "rootUri": None,
                                            "capabilities": caps})
        self.notify("initialized")
        return reply["result"]["capabilities"]

    def stop(self):
        assert self.request("shutdown")["result"] is None
        self.notify("exit")
        return self.process.wait(timeout=10)


@pytest.fixture
def client():
    c = Client()
    yield c
    if c.process.poll() is None:
        c.process.kill()
        c.process.wait()


def open_doc(client, text, uri="untitled:a.vork"):
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "vork", "version": 1, "text": text}})
    return client.diagnostics(uri)


def test_lifecycle():
    c = Client()
    assert c.request("textDocument/documentSymbol", {})["error"]["code"] == -32002
    assert c.start()["positionEncoding"] == "utf-16"
    assert c.request("no/such")["error"]["code"] == -32601
    c.notify("no/such/notification")
    assert c.stop() == 0
    c = Client()
    c.start()
    c.notify("exit")  # without shutdown
    assert c.process.wait(timeout=10) == 1
    assert c.process.stdout.read() == b""


def test_bad_messages_leave_the_server_running(client):
    client.start()
    client.write(b"Content-Length: 5\r\n\r\n{oops")
    assert client.read()["error"]["code"] == -32700
    client.send({"id": 99, "method": "initialize", "params": {}}, split=True)
    assert client.read()["id"] == 99
    assert client.stop() == 0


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


def apply(text, edit):
    (change,) = edit["changes"].values()
    (e,) = change
    lines = text.split("\n")
    start, end = e["range"]["start"], e["range"]["end"]
    assert start == end
    line = lines[start["line"]]
    lines[start["line"]] = line[:start["character"]] + e["newText"] + line[start["character"]:]
    return "\n".join(lines)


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
    assert titles == ["Disable %s for this line" % d["code"], "Disable %s for this file" % d["code"]]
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
    assert "gamenote" in [i["label"] for i in items]
    shown = client.request("textDocument/hover", dict(
        doc, position={"line": 3, "character": 12}))["result"]
    assert "not-dropped" in shown["contents"]["value"] and "Fires at" in shown["contents"]["value"]


def test_a_large_document_and_a_burst_of_changes(client):
    client.start()
    text = "header { }\ngame \"G\" { installer { }\nrun {\n" + "if not a = b { }\n" * 20000 \
        + "} }\n"
    diags = open_doc(client, text)
    assert len(diags) == 20000 and diags[-1]["range"]["start"] == {"line": 20002,
                                                                    "character": 3}
    # Many changes at once: linted from the last text only, published once.
    burst = b""
    for v in range(2, 12):
        body = json.dumps({"jsonrpc": "2.0", "method": "textDocument/didChange", "params": {
            "textDocument": {"uri": "untitled:a.vork", "version": v},
            "contentChanges": [{"text": TRAP if v < 11 else 'header { } game "G" { '
                                'installer { } run { } }\n'}]}}).encode()
        burst += b"Content-Length: %d\r\n\r\n" % len(body) + body
    client.write(burst)
    assert client.diagnostics("untitled:a.vork") == []


def apply_all(text, edits):
    data = text.encode()
    doc_lines = data.splitlines(True)
    offsets = [0]
    for line in doc_lines:
        offsets.append(offsets[-1] + len(line))

    def at(p):  # ASCII text: characters are bytes
        return offsets[p["line"]] + p["character"] if p["line"] < len(offsets) else len(data)
    for e in sorted(edits, key=lambda e: at(e["range"]["start"]), reverse=True):
        data = data[:at(e["range"]["start"])] + e["newText"].encode() + data[at(e["range"]["end"]):]
    return data


def test_formatting_whole_and_by_range(client):
    client.start()
    messy = 'HEADER{a 1}\nGAME "G"{INSTALLER{K  v}\nRUN{IF NOT a=b{K v} # why\n}}'
    open_doc(client, messy)
    doc = {"textDocument": {"uri": "untitled:a.vork"}, "options": {"tabSize": 4,
                                                                     "insertSpaces": True}}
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
    (fix_all,) = [a for a in actions if a["kind"] == "source.fixAll.vork"]
    everything = apply_all(text, fix_all["edit"]["changes"]["untitled:a.vork"]).decode()
    assert 'k "C:temp" e ""' in everything
    assert vork_parser.lints(everything) == []
