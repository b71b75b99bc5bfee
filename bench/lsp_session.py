"""A language-server session as the benchmark drives it: vork-ls over pipes,
timed from the client's side, and the server's peak memory."""
import json
import subprocess
import sys
import time


class Session:
    def __init__(self, server):
        self.process = subprocess.Popen([sys.executable, server], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.request("initialize", {"processId": None, "rootUri": None, "capabilities": {}})
        self.notify("initialized", {})

    def send(self, message):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def read(self):
        return json.loads(self.read_raw())

    def read_raw(self):
        """The next message's body, as its bytes."""
        length = None
        while True:
            line = self.process.stdout.readline()
            if line in (b"\r\n", b""):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return self.process.stdout.read(length)

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def request(self, method, params):
        """The result, and the seconds until it came."""
        self.next_id += 1
        start = time.perf_counter()
        self.send({"id": self.next_id, "method": method, "params": params})
        while True:
            m = self.read()
            if m.get("id") == self.next_id and "method" not in m:
                return m.get("result"), time.perf_counter() - start

    def diagnostics(self):
        """Waits for the next published diagnostics."""
        while True:
            m = self.read()
            if m.get("method") == "textDocument/publishDiagnostics":
                return m["params"]["diagnostics"]

    def peak_memory(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024

    def close(self):
        self.process.kill()
        self.process.wait()


def edits_then_requests(server, text, edits=200):
    """On a document of text, as an editor asks: seconds to its first
    diagnostics, its symbols (an editor's outline asks for them on
    opening), a hover on a warning, the same hover sent right after that
    many one-character edits, the symbols after them, and the server's
    peak memory."""
    s = Session(server)
    uri = "untitled:bench.vork"
    doc = {"textDocument": {"uri": uri}}
    start = time.perf_counter()
    s.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "vork",
                                                       "version": 1, "text": text}})
    s.diagnostics()
    opened = time.perf_counter() - start
    _, first_symbols = s.request("textDocument/documentSymbol", doc)
    where = {"line": 13, "character": 27}  # a warning's "not"
    shown, quiet = s.request("textDocument/hover", dict(doc, position=where))
    assert shown is not None, "no hover at the benchmark's warning"
    for v in range(edits):
        line = 10 + v * 7
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": v + 2},
                                            "contentChanges": [{"range": {
                                                "start": {"line": line, "character": 0},
                                                "end": {"line": line, "character": 0}},
                                                "text": " "}]})
    shown, after_edits = s.request("textDocument/hover", dict(doc, position=where))
    assert shown is not None, "no hover at the benchmark's warning after the edits"
    _, symbols = s.request("textDocument/documentSymbol", doc)
    peak = s.peak_memory()
    s.close()
    return {"open": opened, "first symbols": first_symbols, "hover": quiet,
            "hover after edits": after_edits, "symbols after edits": symbols, "peak": peak}


def outline(server, text):
    """Seconds from asking for the symbols of a document, once it is
    linted, to the last byte of the answer (the client's own parse of it
    left out), and the server's peak memory."""
    s = Session(server)
    uri = "untitled:outline.vork"
    s.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "vork",
                                                       "version": 1, "text": text}})
    s.diagnostics()
    s.next_id += 1
    start = time.perf_counter()
    s.send({"id": s.next_id, "method": "textDocument/documentSymbol",
            "params": {"textDocument": {"uri": uri}}})
    while True:
        body = s.read_raw()
        if body.startswith(b'{"id": %d,' % s.next_id):
            break
    seconds = time.perf_counter() - start
    assert json.loads(body)["result"][0]["name"] == "header"
    peak = s.peak_memory()
    s.close()
    return seconds, peak


if __name__ == "__main__":
    sys.path.insert(0, sys.argv[2])
    from documents import description
    text = description(int(sys.argv[3]))
    print(len(text), edits_then_requests(sys.argv[1], text))
