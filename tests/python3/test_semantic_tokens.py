"""vork-ls's semantic tokens against the module's own tokens: over the
examples, the fuzz corpus and files with bad bytes, lone CRs and letters
beyond ASCII, each token but blanks and braces is sent once, cut at the
lines the protocol counts, in the client's units; keys, names and values
as the parser reads them; ranges and deltas."""
import pathlib
import random
import re

import pytest

import vork_parser
from lsp_client import TRAP, Client

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINE_END = re.compile(rb"\r\n|\r|\n")
TYPES = {"keyword": {"keyword"}, "number": {"number"}, "string": {"string"},
         "char": {"string"}, "expansion": {"string"}, "comment": {"comment"},
         "operator": {"operator"}, "error": {"error"},
         "identifier": {"property", "variable", "enumMember"}}


@pytest.fixture
def client():
    c = Client(in_process=True)
    yield c
    c.close()


def texts():
    found = [p.read_bytes() for p in sorted((ROOT / "examples").glob("*.vork")) +
             sorted((ROOT / "fuzz" / "corpus").iterdir())]
    rng = random.Random(5)
    for data in found[:150]:
        t = bytearray(data)
        for _ in range(3):
            at = rng.randrange(len(t) + 1)
            t[at:at] = rng.choice([b"@", b'"open', b"\r", b"\r\n", b"\xc3\xa9", b"\xf0\x9f\x98\x80",
                                   b"/* a\r\nb */", b"# vork-check: disable=not-dropped\n"])
        found.append(bytes(t))
    return found


def expected_pieces(data, units):
    """(line, character, length, kind) of each token's pieces, worked out
    here from tokens() and the protocol's line ends."""
    starts = [0] + [m.end() for m in LINE_END.finditer(data)]
    ends = [m.start() for m in LINE_END.finditer(data)] + [len(data)]
    out = []
    line = 0
    for t in vork_parser.tokens(data, errors="keep"):
        if t.kind in ("whitespace", "punctuation"):
            continue
        while starts[line + 1:line + 2] and starts[line + 1] <= t.start:
            line += 1
        at, row = t.start, line
        while at < t.end:
            stop = min(t.end, ends[row])
            if stop > at:
                out.append((row, units(data[starts[row]:at]), units(data[at:stop]), t.kind))
            if row + 1 >= len(starts):
                break
            row += 1
            at = max(stop, starts[row])
    return out


def utf16(data):
    return len(data.decode("utf-8", "surrogateescape").encode("utf-16-le", "surrogatepass")) // 2


def decoded(data, legend):
    out, line, char = [], 0, 0
    for i in range(0, len(data), 5):
        dl, dc, length, kind, modifiers = data[i:i + 5]
        line, char = line + dl, (char + dc if dl == 0 else dc)
        names = [m for b, m in enumerate(legend["tokenModifiers"]) if modifiers >> b & 1]
        out.append((line, char, length, legend["tokenTypes"][kind], names))
    return out


def semantic(client, uri, request="full", **params):
    reply = client.request("textDocument/semanticTokens/" + request,
                           dict(params, textDocument={"uri": uri}))
    return reply["result"]


def open_text(client, uri, data):
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "vork", "version": 1,
        "text": data.decode("utf-8", "surrogateescape")}})


@pytest.mark.parametrize("encoding", [None, "utf-8"])
def test_every_token_once_in_its_place(client, encoding):
    caps = client.start(encodings=[encoding] if encoding else None)
    legend = caps["semanticTokensProvider"]["legend"]
    units = utf16 if encoding is None else len
    compared = files = 0
    for n, data in enumerate(texts()):
        if re.search(rb"\xed[\xa0-\xbf]", data):
            continue  # a surrogate's bytes: the server reads U+FFFD for it
        uri = "untitled:%d.vork" % n
        open_text(client, uri, data)
        got = decoded(semantic(client, uri)["data"], legend)
        want = expected_pieces(data, units)
        assert [g[:3] for g in got] == [w[:3] for w in want], uri
        assert all(g[3] in TYPES[w[3]] for g, w in zip(got, want)), uri
        compared += len(got)
        client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
        files += 1
    print("%d files, %d tokens compared, 0 disagreements" % (files, compared))
    assert compared > 10000


def test_keys_names_and_values_as_the_parser_reads_them(client):
    legend = client.start()["semanticTokensProvider"]["legend"]
    text = ('header { name "N" version 2 }  # vork-check: disable=not-dropped\n'
            'game "G" { exe_name setup.exe installer { path C if os = dos and not x != 1 '
            '{ k v } } run { } }\n')
    open_text(client, "untitled:k.vork", text.encode())
    got = decoded(semantic(client, "untitled:k.vork")["data"], legend)
    lines = text.split("\n")
    words = [(lines[line][char:char + length], kind, mods)
             for line, char, length, kind, mods in got]
    assert [(w, k) for w, k, _ in words if k in ("property", "variable", "enumMember")] == [
        ("name", "property"), ("version", "property"), ("setup.exe", "enumMember"),
        ("path", "property"), ("C", "enumMember"), ("os", "variable"), ("dos", "enumMember"),
        ("x", "variable"), ("k", "property"), ("v", "enumMember")]
    assert ("# vork-check: disable=not-dropped", "comment", ["directive"]) in words
    # A half-typed file keeps its colours: keys past a stray character, and
    # what follows an error.
    open_text(client, "untitled:h.vork", b'header { name @ "N" a 1 } game "G" { k "open')
    got = decoded(semantic(client, "untitled:h.vork")["data"], legend)
    assert [g[3] for g in got] == ["keyword", "property", "error", "string", "property",
                                   "number", "keyword", "string", "enumMember", "error"]


def test_ranges_and_deltas(client):
    legend = client.start()["semanticTokensProvider"]["legend"]
    uri = "untitled:d.vork"
    open_text(client, uri, TRAP.encode())
    full = semantic(client, uri)
    ranged = semantic(client, uri, "range", range={"start": {"line": 3, "character": 0},
                                                   "end": {"line": 4, "character": 0}})
    got = decoded(ranged["data"], legend)
    assert [g[3] for g in got] == ["keyword", "keyword", "variable", "operator", "enumMember"]
    assert got[0][:2] == (3, 1)
    client.notify("textDocument/didChange", {
        "textDocument": {"uri": uri, "version": 2},
        "contentChanges": [{"range": {"start": {"line": 3, "character": 14},
                                      "end": {"line": 3, "character": 14}}, "text": " and c = d"}]})
    changed = semantic(client, uri, "full/delta", previousResultId=full["resultId"])
    assert changed["resultId"] != full["resultId"] and "edits" in changed
    data = list(full["data"])
    for e in changed["edits"]:
        data[e["start"]:e["start"] + e["deleteCount"]] = e["data"]
    assert data == semantic(client, uri)["data"]
    unknown = semantic(client, uri, "full/delta", previousResultId="none")
    assert "data" in unknown
    assert client.stop() == 0
