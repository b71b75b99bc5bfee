"""Document: a description edited in place.  Each edit changes the bytes of
what it names and nothing else; comments on an edited line stay, a deleted
statement takes its own end-of-line comment; values are written as the
writer writes them; refusals leave the text as it was; paths parse as the
guide says.  A property test makes random edits of every kind."""
import collections
import os
import tempfile

import pytest

import vork_parser
from corpus import corpus_texts, loading

TEXT = b"""header {
  name "Game"  // the name
  revision 17
}
game "Game" {
  exe_name GAME.EXE
  gamenote "a note"
  general_key v
  installer {
    target_dir "C:/GAMES"   # where
  }
  run {
    // the card
    sound_driver sb16
    if os = win {
      fullscreen false
      if snd = 1 { x 1 }
    }
  }
}
"""


def edited(method, *args, text=TEXT, **kw):
    doc = vork_parser.Document(text)
    getattr(doc, method)(*args, **kw)
    return bytes(doc)


# (method, arguments, the lines of TEXT replaced: {old line: new line(s)})
EDITS = [
    ("set", ("header.revision", "18"), {b"  revision 17": b"  revision 18"}),
    ("set", ("game.name", 'New "Game"'), {b'game "Game" {': b'game "New \\"Game\\"" {'}),
    ("set", ("run[os=win].fullscreen", "true"), {b"      fullscreen false":
                                                 b"      fullscreen true"}),
    ("set", ("installer.target_dir", "D:/G"), {b'    target_dir "C:/GAMES"   # where':
                                               b'    target_dir "D:/G"   # where'}),
    ("set", ("general.gamenote", "two words"), {b'  gamenote "a note"':
                                                b'  gamenote "two words"'}),
    ("set", ("general.exe_name", "TRUE"), {b"  exe_name GAME.EXE": b'  exe_name "TRUE"'}),
    ("set", ("run[os = win][snd = 1].x", "2"), {b"      if snd = 1 { x 1 }":
                                                b"      if snd = 1 { x 2 }"}),
    ("add", ("run.cache_kb", "64"), {b"  }\n}": b"    cache_kb 64\n  }\n}"}),
    ("add", ("run[os = win][snd = 1].y", "a b"), {b"      if snd = 1 { x 1 }":
                                                  b'      if snd = 1 { x 1 y "a b" }'}),
    ("add", ("run[os = win].z", "1"), {b"    }\n  }": b"      z 1\n    }\n  }"}),
    ("add", ("general.k", "v"), {b"  installer {": b"  k v\n  installer {"}),
    ("add", ("header.added", "x"), {b"}\ngame": b"  added x\n}\ngame"}),
    ("rename", ("run.sound_driver", "audio"), {b"    sound_driver sb16": b"    audio sb16"}),
    ("rename", ("header.revision", "rev"), {b"  revision 17": b"  rev 17"}),
    ("delete", ("installer.target_dir",), {b'    target_dir "C:/GAMES"   # where\n': b""}),
    ("delete", ("run.sound_driver",), {b"    sound_driver sb16\n": b""}),
    ("delete", ("run[os = win][snd = 1].x",), {b"      if snd = 1 { x 1 }":
                                               b"      if snd = 1 { }"}),
    ("delete", ("run[os = win]",), {b"    if os = win {\n      fullscreen false\n"
                                    b"      if snd = 1 { x 1 }\n    }\n": b""}),
]


@pytest.mark.parametrize("method, args, replaced", EDITS,
                         ids=[e[0] + " " + e[1][0] for e in EDITS])
def test_an_edit_changes_what_it_names_and_nothing_else(method, args, replaced):
    expected = TEXT
    for old, new in replaced.items():
        assert expected.count(old) == 1, old
        expected = expected.replace(old, new)
    assert edited(method, *args) == expected
    crlf = TEXT.replace(b"\n", b"\r\n")
    assert edited(method, *args, text=crlf) == expected.replace(b"\n", b"\r\n")


def test_the_document_reads_what_load_reads():
    doc = vork_parser.Document(TEXT)
    assert bytes(doc) == TEXT and doc.value == vork_parser.loads(TEXT) and doc.name == "Game"
    assert [(e.path, e.value, e.line) for e in doc.header] == [
        ("header.name", "Game", 2), ("header.revision", "17", 3)]
    found = {e.path: (e.block, e.value, e.line) for e in doc.statements}
    assert found["run[os = win][snd = 1].x"] == ("run", "1", 17)
    assert found["general.exe_name"] == ("general", "GAME.EXE", 6)
    assert [e.path for e in doc.find("**.fullscreen")] == ["run[os = win].fullscreen"]
    (entry,) = doc.find("run[os = win]")
    assert entry.key == "if" and entry.conditions == ()
    assert doc.find("run.*") == [e for e in doc.statements if e.path.startswith("run.")]
    assert doc.find("run.fullscreen") == []  # inside an if-block, not in the block itself
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "a.vork")
        with open(path, "wb") as f:
            f.write(TEXT)
        assert bytes(vork_parser.Document.read(path)) == TEXT
        with pytest.raises(OSError):
            vork_parser.Document.read(folder)


def test_an_added_statement_stands_apart_from_what_the_brace_follows():
    text = TEXT.replace(b"{ x 1 }", b"{x 1}")
    assert edited("add", "run[os = win][snd = 1].y", "2", text=text) == text.replace(
        b"{x 1}", b"{x 1 y 2 }")


def test_the_line_that_wins_and_every_line():
    text = TEXT.replace(b"  revision 17\n", b"  revision 17\n  revision 16\n")
    assert edited("set", "header.revision", "9", text=text) == text.replace(
        b"revision 16", b"revision 9")
    assert edited("set", "header.revision", "9", text=text, every=True) == text.replace(
        b"revision 17", b"revision 9").replace(b"revision 16", b"revision 9")
    text = TEXT.replace(b"  general_key v\n", b"  general_key v\n  exe_name B\n")
    doc = vork_parser.Document(text)
    doc.set("general.exe_name", "C")  # the last one is the file's exe
    assert doc.value["game"]["exe"] == "C" and b"exe_name GAME.EXE" in bytes(doc)


# (method, arguments, what the error says)
REFUSED = [
    ("set", ("run.nothing", "x"), "matches nothing"),
    ("set", ("header.name", "x"), "the game's name: set game.name"),
    ("set", ("run.sound_driver", "a\x00b"), "no literal can hold it"),
    ("set", ("**.*", "x"), "matches 7 places"),
    ("set", ("run[os = win]", "x"), "an if-block has no value to set"),
    ("add", ("run[os = mac].x", "1"), "matches nothing"),
    ("add", ("run[os = win].exe_name", "a"), "an if-block cannot hold exe_name"),
    ("add", ("run.*", "1"), "add names a block"),
    ("rename", ("run.sound_driver", "if"), "does not read as one identifier"),
    ("rename", ("general.gamenote", "note"), "has no key to rename"),
    ("delete", ("game.name",), "cannot be deleted"),
]


@pytest.mark.parametrize("method, args, says", REFUSED, ids=[r[1][0] for r in REFUSED])
def test_a_refused_edit_says_why_and_leaves_the_text(method, args, says):
    doc = vork_parser.Document(TEXT)
    with pytest.raises(vork_parser.EditError, match=says.replace("(", r"\(")):
        getattr(doc, method)(*args)
    assert bytes(doc) == TEXT


BAD_PATHS = [
    ("run[os = win", 4, "no closing ]"),
    ("runs.x", 1, "a path begins with"),
    ("run.", 5, "a key is missing"),
    ("run.a b", 5, "is not a key"),
    ("run.if", 5, "is not a key"),
    ("game.x", 6, "game has only its name"),
    ("header[x].y", 7, "only a block"),
    ("run[os = ].x", 10, "the condition does not read"),
    ("run[a = 1]x", 11, "expected '.' or '['"),
]


@pytest.mark.parametrize("path, at, says", BAD_PATHS, ids=[p[0] for p in BAD_PATHS])
def test_a_path_that_does_not_parse_names_its_place(path, at, says):
    with pytest.raises(vork_parser.PathError) as caught:
        vork_parser.Document(TEXT).find(path)
    assert caught.value.at + 1 == at and says in str(caught.value)
    assert str(caught.value).startswith("path %r: at %d: " % (path, at))


def test_a_condition_in_brackets_reads_as_the_lexer_reads_it():
    text = TEXT.replace(b"if os = win", b'if os = "a]b" and (x<1)')
    doc = vork_parser.Document(text)
    assert len(doc.find('run[ os="a]b"  AND (x < 1) ].fullscreen')) == 1


# ---------------------------------------------------------------------------
# Random edits

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, strategies as st  # noqa: E402
from test_properties import bare, description  # noqa: E402

SEEDS = loading(corpus_texts())
safe_value = st.text(st.characters(min_codepoint=1, max_codepoint=0x2FF,
                                   blacklist_categories=("Cs",)), max_size=6)


def entries(doc):
    """What the document holds, line numbers aside: (path, value) counted."""
    return collections.Counter((e.path, e.value) for e in doc.header + doc.statements)


def changed_span(old, new):
    """The first and last byte of old that the edit changed (or touched)."""
    prefix = len(os.path.commonprefix([old, new]))
    suffix = len(os.path.commonprefix([old[prefix:][::-1], new[prefix:][::-1]]))
    return prefix, len(old) - suffix


def scope_of(entry):
    """The path of an entry less its key: the block or if-block it is in."""
    return entry.path[:len(entry.path) - len(entry.key) - 1]


def expected_after(matched, before, method, value, key, added):
    """The entries a document holds after an edit, as the edit says."""
    after = collections.Counter(before)
    for e in matched:
        if method == "set":
            after[(e.path, e.value)] -= 1
            after[(e.path, value)] += 1
        elif method == "rename":
            after[(e.path, e.value)] -= 1
            after[(scope_of(e) + "." + key, e.value)] += 1
        elif method == "delete" and e.key == "if":
            for path, v in before:
                if path == e.path or path.startswith((e.path + "[", e.path + ".")):
                    after[(path, v)] = 0
        elif method == "delete":
            after[(e.path, e.value)] -= 1
    for path in added:
        after[(path, value)] += 1
    return +after


ACCEPTED_REFUSALS = ("the header's name", "no literal can hold", "reads no value")


@given(st.data())
def test_random_edits_change_exactly_what_they_say(data):
    text = data.draw(st.sampled_from(SEEDS) | description().map(
        lambda t: t.encode("utf-8", "surrogateescape")))
    try:
        doc = vork_parser.Document(text)
    except vork_parser.ParseError:
        return
    old, before = bytes(doc), entries(doc)
    items = [e for e in doc.header + doc.statements]
    if not items:
        return
    target = data.draw(st.sampled_from(items))
    value, key = data.draw(safe_value), data.draw(bare)
    keyed = target.block == "header" or target.key not in (
        "if", "gamenote", "exe_name", "volumename")
    method = data.draw(st.sampled_from(
        ["delete", "add"] + (["set"] if target.key != "if" else []) + (
            ["rename"] if keyed else [])))
    path, added = target.path, []
    matched = vork_parser.Document(old).find(path)
    try:
        if method == "set":
            doc.set(path, value, every=True)
        elif method == "rename":
            doc.rename(path, key)
        elif method == "delete":
            doc.delete(path)
        else:
            scope = path if target.key == "if" else scope_of(target)
            blocks = len(vork_parser.Document(old).find(scope)) if "[" in scope else 1
            doc.add(scope + "." + key, value, every=True)
            added = [scope + "." + key] * blocks
    except vork_parser.EditError as e:
        assert bytes(doc) == old
        assert any(r in str(e) for r in ACCEPTED_REFUSALS), e
        return
    assert entries(doc) == expected_after(matched, before, method, value, key, added)
    new = bytes(doc)
    assert vork_parser.Document(new).value == vork_parser.loads(new) == doc.value
    start, _ = changed_span(old, new)
    if method != "add":  # nothing before the first statement named changes
        assert old.count(b"\n", 0, start) + 1 >= min(e.line for e in matched)


def test_a_query_of_one_key_finds_what_every_entry_holds():
    # find() of one key reads only its statements: the same entries as
    # reading them all would give
    for text in SEEDS + [TEXT]:
        doc = vork_parser.Document(text)
        keys = {e.key for e in vork_parser.Document(text).statements}
        for key in sorted(keys)[:20]:
            for path in ("**." + key, "run." + key, "general." + key):
                quick = vork_parser.Document(text).find(path)
                assert quick == [e for e in doc.statements if e.key == key and (
                    path.startswith("**") or e.path == path)], path
