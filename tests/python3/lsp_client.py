"""A client of vork-ls for the tests: it drives a server in a process of
its own over pipes, as an editor does, or one on a thread of the test's
process over pipes of its own, which starts at once and shares the test's
monkeypatching."""
import json
import os
import select
import subprocess
import sys
import threading
import time

TREE = os.environ.get("VORK_PYTHON3_TREE", "")
SERVER = os.path.join(TREE, "vork-ls")
TRAP = 'header { } game "G" {\n  installer { }\n  run {\n\tif not a = b { }\n  }\n}\n'
ANSWER_WITHIN = 300  # seconds: a server that stops answering fails the test instead of hanging it


class _Output:
    """The read end of the server's output, read as a pipe of a process is."""

    def __init__(self, fd):
        self.fd = fd

    def read(self, size=-1):
        out = b""
        while size < 0 or len(out) < size:
            ready, _, _ = select.select([self.fd], [], [], ANSWER_WITHIN)
            assert ready, "the server did not answer within %d s" % ANSWER_WITHIN
            chunk = os.read(self.fd, 65536 if size < 0 else size - len(out))
            if not chunk:
                break
            out += chunk
        return out


class ServerThread:
    """A server on a thread of this process, with the surface of a Popen
    that the client uses: stdin, stdout, stderr, poll, wait and kill."""

    def __init__(self):
        from vork_parser import server
        into, self._input = os.pipe()
        self._output, out = os.pipe()
        self.stdin = open(self._input, "wb")
        self.stdout = _Output(self._output)
        self.stderr = _Output(os.open(os.devnull, os.O_RDONLY))
        self.returncode = None
        reader, writer = open(into, "rb", buffering=0), open(out, "wb")

        def serve():
            try:
                self.returncode = server.Server(reader, writer).run()
            finally:
                reader.close()
                writer.close()  # the client reads the end of the output
        self.thread = threading.Thread(target=serve, name="vork-ls under test", daemon=True)
        self.thread.start()

    def poll(self):
        return None if self.thread.is_alive() else self.returncode

    def wait(self, timeout=None):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the server did not end"
        return self.returncode

    def kill(self):
        """Ends the input, which ends the server as soon as it reads it, and
        closes the pipes; again, it does nothing."""
        if self.stdin.closed:
            return
        self.stdin.close()
        self.thread.join(ANSWER_WITHIN)
        os.close(self._output)
        os.close(self.stderr.fd)


class Client:
    def __init__(self, in_process=False):
        if in_process:
            self.process = ServerThread()
            self.guard = None
        else:
            self.process = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # A server that stops answering ends the test instead of hanging it.
            self.guard = threading.Timer(ANSWER_WITHIN, self.process.kill)
            self.guard.daemon = True
            self.guard.start()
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

    def start(self, encodings=None, caps=None, root=None):
        caps = dict(caps or {}, **({"general": {"positionEncodings": encodings}}
                                   if encodings else {}))
        reply = self.request("initialize", {"processId": None, "rootUri": root,
                                            "capabilities": caps})
        self.notify("initialized")
        return reply["result"]["capabilities"]

    def stop(self):
        assert self.request("shutdown")["result"] is None
        self.notify("exit")
        return self.process.wait(timeout=10)

    def close(self):
        if self.guard is not None:
            self.guard.cancel()
        if self.guard is None or self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.guard is not None:
            for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
                pipe.close()


def open_doc(client, text, uri="untitled:a.vork"):
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "vork", "version": 1, "text": text}})
    return client.diagnostics(uri)


def apply(text, edit):
    (change,) = edit["changes"].values()
    (e,) = change
    lines = text.split("\n")
    start, end = e["range"]["start"], e["range"]["end"]
    assert start == end
    line = lines[start["line"]]
    lines[start["line"]] = line[:start["character"]] + e["newText"] + line[start["character"]:]
    return "\n".join(lines)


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


def frame(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def message_frame(message):
    return frame(json.dumps(dict(message, jsonrpc="2.0")).encode())


def at(line, character):
    return {"line": line, "character": character}


def path_of(uri):
    from urllib.parse import unquote, urlparse
    return unquote(urlparse(uri).path)
