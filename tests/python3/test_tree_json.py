"""The engine's JSON of a value is byte for byte what json.dumps() writes
for the value load() returns: over the corpus, generated descriptions, and
strings of every kind of byte (not UTF-8, surrogates and overlong forms
written in UTF-8, letters beyond the BMP, controls)."""
import json

import pytest

import vork_parser
from corpus import corpus_texts, loading

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given  # noqa: E402
from test_properties import description  # noqa: E402

STRINGS = [b"\xff", b"\xe2\x82", b"\xe2\x82\xac", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80",
           b"\xf0\x9f\x98\x80", b"\x7f", b"\x1b", b"\\t", b'\\"', b"\xe9", b"\xef\xbf\xbf",
           b"\xc3", b"\xf0\x90\x80"]


def same_json(data):
    return vork_parser._load_json(data) == json.dumps(vork_parser.loads(data)).encode()


def test_the_corpus_and_every_kind_of_byte():
    texts = loading(corpus_texts())
    assert len(texts) > 10 and all(same_json(t) for t in texts)
    for s in STRINGS:
        text = b'header { k "a%sb" } game "%s" { exe_name "%s" installer { } run { ' \
               b'if "%s" = x { k "%s" } } }' % (s, s, s, s, s)
        assert same_json(text), s


@given(description())
def test_generated_descriptions(text):
    data = text.encode("utf-8", "surrogateescape")
    try:
        vork_parser.loads(data)
    except vork_parser.ParseError:
        with pytest.raises(vork_parser.ParseError):
            vork_parser._load_json(data)
        return
    assert same_json(data)
