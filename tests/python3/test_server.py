"""vork-ls end to end, in a process of its own driven over pipes as an
editor drives it: the command line, the lifecycle, framing split across
reads, hostile streams, a burst of changes, cancellation, and requests
answered while a large job runs; and the transport's and the registry's
own checks."""
import json
import subprocess
import sys

import pytest

import vork_parser
from lsp_client import Client, TRAP, SERVER, open_doc, frame, message_frame


@pytest.fixture
def client():
    c = Client()
    yield c
    c.close()


def test_the_command_line():
    run = lambda *args: subprocess.run([sys.executable, SERVER, *args], capture_output=True,
                                       text=True, stdin=subprocess.DEVNULL, timeout=60)
    p = run("--help")
    assert p.returncode == 0 and p.stdout.startswith("usage: vork-ls") and p.stderr == ""
    p = run("--version")
    assert (p.returncode, p.stdout) == (0, "vork-ls %s\n" % vork_parser.__version__)
    p = run("--nonsense")
    assert p.returncode == 2 and p.stderr.startswith("usage: vork-ls") and p.stdout == ""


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


HOSTILE = [
    # (what is written, the codes of the replies that come before the plain one)
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"\\ud800"}'), [-32601]),
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"\xff\xfe"}'), [-32601]),
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"x","params":{"a":"\xc3"}}'), [-32601]),
    (b"Content-Length: abc\r\n\r\n{}", [-32700]),
    (b"Content-Length: -4\r\n\r\n{\"id\":1}", [-32700]),
    (b"Content-Type: text\r\n\r\n{\"id\":1}", [-32700]),
    (b"Content-Length: 2\n\n{}", [-32700]),
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"initialize","params":{}}'), [-32600]),
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"textDocument/hover","params":[1]}'), [-32602]),
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"textDocument/hover","params":{"textDocument":'
           b'{"uri":"file:///nowhere.vork"},"position":{"line":0,"character":0}}}'), [-32602]),
    (frame(b'{"jsonrpc":"2.0","id":5,"method":"textDocument/hover","params":{"textDocument":'
           b'{"uri":"untitled:a.vork"},"position":{"line":"x","character":0}}}'), [-32602]),
    (frame(b'{"jsonrpc":"2.0","id":5,"result":null}'), []),  # an answer to the server
    (frame(b'{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":'
           b'{"uri":"untitled:a.vork","version":2},"contentChanges":[{"range":{"start":{"line"'
           b':1,"character":0},"end":{"line":0,"character":0}},"text":"x"}]}}'), []),
    (frame(b'{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":'
           b'{"uri":"untitled:b.vork","languageId":"vork","version":1,"text":"\\udc00a"}}}'), []),
]


@pytest.mark.parametrize("raw, codes", HOSTILE)
def test_hostile_streams_leave_the_server_answering(client, raw, codes):
    client.start()
    open_doc(client, TRAP)
    client.write(raw)
    client.send({"id": 101, "method": "textDocument/documentSymbol",
                 "params": {"textDocument": {"uri": "untitled:a.vork"}}})
    raw_replies = []
    while True:  # read by hand: every message the server writes must be UTF-8
        headers = b""
        while not headers.endswith(b"\r\n\r\n"):
            c = client.process.stdout.read(1)
            assert c, client.process.stderr.read().decode()
            headers += c
        body = client.process.stdout.read(int(headers.split(b":")[1].split(b"\r\n")[0]))
        body.decode("utf-8")
        m = json.loads(body)
        if m.get("id") == 101:
            break
        if "error" in m:
            raw_replies.append(m["error"]["code"])
    assert [s["name"] for s in m["result"]] == ["header", "game G"]
    assert raw_replies == codes
    assert client.stop() == 0


def test_after_shutdown_only_exit(client):
    client.start()
    assert client.request("shutdown")["result"] is None
    assert client.request("textDocument/documentSymbol", {})["error"]["code"] == -32600
    client.notify("exit")
    assert client.process.wait(timeout=10) == 0


def test_the_watch_is_registered_when_the_client_can(client):
    caps = {"workspace": {"didChangeWatchedFiles": {"dynamicRegistration": True}}}
    client.request("initialize", {"processId": None, "rootUri": None, "capabilities": caps})
    client.notify("initialized")
    m = client.read()
    assert m["method"] == "client/registerCapability"
    assert "**/*.toml" in json.dumps(m["params"])  # settings and schemas
    client.send({"id": m["id"], "result": None})
    assert client.stop() == 0


def test_a_request_cancelled_before_it_starts_is_not_served(client):
    client.start()
    open_doc(client, TRAP)
    doc = {"textDocument": {"uri": "untitled:a.vork"}}
    symbols = lambda id: message_frame({"id": id, "method": "textDocument/documentSymbol",
                                        "params": doc})
    client.write(symbols(50) + symbols(51) +
                 message_frame({"method": "$/cancelRequest", "params": {"id": 51}}))
    replies = {}
    while len(replies) < 2:
        m = client.read()
        if "id" in m:
            replies[m["id"]] = m
    assert replies[50]["result"] and replies[51]["error"]["code"] == -32800
    # a cancel for what was answered already changes nothing
    client.notify("$/cancelRequest", {"id": 50})
    assert client.request("textDocument/documentSymbol", doc)["result"]


def test_a_fault_of_the_server_is_not_the_clients(monkeypatch):
    # a bad parameter is -32602; a fault inside a feature is -32603
    import io
    from vork_parser import server
    s = server.Server(io.BytesIO(), io.BytesIO())
    s.handle({"id": 1, "method": "initialize", "params": {"capabilities": {}}})
    s.handle({"method": "initialized", "params": {}})
    uri = "untitled:a.vork"
    s.on_textDocument_didOpen({"textDocument": {"uri": uri, "text": TRAP, "version": 1}})

    def broken(*args):
        return [].index(1, "x")  # a TypeError far from the parameters
    from vork_parser import _features
    monkeypatch.setattr(_features, "hover", broken)
    at = {"line": 0, "character": 0}
    s.handle({"id": 2, "method": "textDocument/hover",
              "params": {"textDocument": {"uri": uri}, "position": at}})
    s.handle({"id": 3, "method": "textDocument/hover", "params": {"position": at}})
    out, replies = s.transport.writer.getvalue(), []
    while out:
        head, out = out.split(b"\r\n\r\n", 1)
        length = int(head.split(b":")[1])
        replies.append(json.loads(out[:length]))
        out = out[length:]
    codes = {r["id"]: r.get("error", {}).get("code") for r in replies if "id" in r}
    assert codes[2] == -32603 and codes[3] == -32602


def test_code_actions_of_a_large_file_are_made_while_other_requests_are_answered(client):
    client.start()
    body = "".join("    exe_name A%d.EXE\n" % i for i in range(40000))
    big = 'header { }\ngame "G" {\n%s    installer { }\n    run { }\n}\n' % body
    diags = open_doc(client, big, "untitled:big.vork")
    open_doc(client, TRAP, "untitled:small.vork")
    d = diags[len(diags) // 2]
    client.next_id += 1
    slow = client.next_id
    client.send({"id": slow, "method": "textDocument/codeAction", "params": {
        "textDocument": {"uri": "untitled:big.vork"}, "range": d["range"],
        "context": {"diagnostics": [d]}}})
    symbols = client.request("textDocument/documentSymbol",
                             {"textDocument": {"uri": "untitled:small.vork"}})
    assert symbols["result"][0]["name"] == "header"
    assert not any(m.get("id") == slow for m in client.notifications)  # answered after
    while True:
        m = client.read()
        if m.get("id") == slow:
            break
    assert [a["title"] for a in m["result"]] == [
        "Fix: removed the definition that a later one replaces",
        "Disable exe-replaced for this line", "Disable exe-replaced for this file"]


def test_frames_are_read_and_resynchronised_in_one_place():
    import io
    from vork_parser import _transport
    data = (b"Content-Length: 2\r\n\r\n{}" + b"Content-Length: x\r\n\r\n{garbage}" +
            b"content-length : 4\r\nOther: 1\r\n\r\n[12]" + b"Content-Length: 9\r\n\r\n[1")
    t = _transport.Transport(io.BytesIO(data), io.BytesIO())
    bad = []
    assert t.read(lambda: bad.append(1)) == b"{}"
    assert list(t.buffered_bodies()) == []  # the bad frame first: nothing whole to look at
    assert t.read(lambda: bad.append(1)) == b"[12]" and bad == [1]
    assert t.read(lambda: bad.append(1)) is None  # cut short at the end
    out = io.BytesIO()
    _transport.Transport(io.BytesIO(), out).write(_transport.frame([b"[1,", b"2]"]))
    assert out.getvalue() == b"Content-Length: 5\r\n\r\n[1,2]"


def test_every_handler_is_registered_once_with_its_capability():
    from vork_parser import server
    from vork_parser._dispatch import HANDLERS
    handlers = {name for name in dir(server.Server) if name.startswith("on_")}
    assert sorted(HANDLERS.methods.values()) == sorted(handlers)
    offered = HANDLERS.offered(pulled=False)
    assert offered["hoverProvider"] is True and "diagnosticProvider" not in offered
    assert "diagnosticProvider" in HANDLERS.offered(pulled=True)
