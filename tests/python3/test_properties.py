"""Properties over generated inputs: description files for loads() and
lints(), and values for dumps(), near misses included.  Whatever comes in,
only the documented exceptions come out, refusals are one printable line,
and what dumps() writes reads back as the value it was given."""
import copy
import os
import tempfile

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402
from hypothesis.configuration import set_hypothesis_home_dir  # noqa: E402

# Hypothesis keeps caches in its home folder: never in the checkout.
set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), "vork-hypothesis"))

import vork_parser  # noqa: E402
from values import without_lines  # noqa: E402

# A fixed budget and fixed examples: the same inputs on every run.
settings.register_profile("vork", max_examples=300, deadline=None, derandomize=True,
                          database=None, suppress_health_check=list(HealthCheck))
settings.load_profile("vork")

KEYWORDS = ["header", "installer", "game", "if", "gamenote", "and", "or", "not", "true",
            "false", "contains", "run", "volumename", "exe_name"]
OPERATORS = ["=", "!=", "<", ">", "<=", ">=", "=~", "contains"]


# ---------------------------------------------------------------------------
# Description files

bare = st.from_regex(r"\A[A-Za-z_][A-Za-z0-9_.]{0,6}\Z").filter(
    lambda s: s.lower() not in KEYWORDS)
number = st.from_regex(r"\A-?[0-9]{1,4}(\.[0-9]{1,3})?\Z")
quoted_body = st.text(st.sampled_from(list("ab \t\n\r\"'`*/#{}()=~|.\\\x1b\xe9\u20ac")) |
                      st.characters(min_codepoint=3, max_codepoint=0x10FFFF,
                                    blacklist_categories=("Cs",)), max_size=8)


def literal(body, quote):
    if quote == "`":
        body = body.replace("`", "")  # no escape writes one
    escaped = body.replace("\\", "\\\\").replace(quote, "\\" + quote)
    return quote + escaped + quote


value_text = st.one_of(
    bare, number, st.sampled_from(["true", "FALSE", "True"]),
    quoted_body.map(lambda b: literal(b, '"')),
    quoted_body.map(lambda b: literal(b, "`")),
    st.sampled_from(list("abc\\'\n")).map(lambda c: literal(c, "'")))
comment = st.sampled_from(["// c\n", "# c\n", "/* c\n * */",
                          "/**/", "// vork-check: disable=all\n"])
blank = st.sampled_from([" ", "\n", "\t", "\r\n"]) | comment


def condition_text(depth=0):
    comparison = st.tuples(value_text, st.sampled_from(OPERATORS + ["CONTAINS"]),
                           value_text).map(" ".join)
    leaf = comparison | st.sampled_from(["true", "false", "not a = b", "not (x < 1)"])
    if depth >= 3:
        return leaf
    inner = st.deferred(lambda: condition_text(depth + 1))
    return st.one_of(
        leaf,
        inner.map(lambda c: "(" + c + ")"),
        st.tuples(inner, st.sampled_from([" and ", " or ", " AND "]), inner).map("".join))


def statements_text(depth=0):
    setting = st.tuples(bare, value_text).map(" ".join)
    note = value_text.map(lambda v: "gamenote " + v)
    if depth >= 3:
        one = setting | note
    else:
        one = setting | note | st.tuples(
            condition_text(), st.deferred(lambda: statements_text(depth + 1))).map(
            lambda p: "if %s { %s }" % p)
    return st.lists(st.tuples(one, blank).map("".join), max_size=5).map("\n".join)


@st.composite
def description(draw):
    header = draw(st.lists(st.tuples(bare, value_text).map(" ".join), max_size=4))
    general = draw(statements_text())
    extra = draw(st.lists(st.sampled_from(["exe_name ", "volumename "]).flatmap(
        lambda k: value_text.map(lambda v: k + v)), max_size=2))
    text = 'header { %s } game %s { %s %s installer { %s } run { %s } }' % (
        " ".join(header), draw(quoted_body.map(lambda b: literal(b, '"'))), " ".join(extra),
        general, draw(statements_text()), draw(statements_text()))
    return text


@st.composite
def mutated(draw):
    """A description with a few bytes inserted, deleted or replaced."""
    data = bytearray(draw(description()).encode("utf-8", "surrogateescape"))
    for _ in range(draw(st.integers(0, 3))):
        at = draw(st.integers(0, len(data)))
        what = draw(st.sampled_from(["insert", "delete", "replace"]))
        piece = draw(st.binary(min_size=1, max_size=3) |
                     st.sampled_from([b"{", b"}", b"(", b")", b'"', b"if ", b"not ", b"\\"]))
        if what == "insert":
            data[at:at] = piece
        elif what == "delete":
            del data[at:at + len(piece)]
        else:
            data[at:at + len(piece)] = piece
    return bytes(data)


def check_round_trip(value):
    written = vork_parser.dumps(value)
    again = vork_parser.loads(written)
    assert without_lines(again) == without_lines(value), written
    assert vork_parser.dumps(again) == written


@given(description())
def test_generated_files_load_lint_and_come_back(text):
    value = vork_parser.loads(text)
    warnings = vork_parser.lints(text)
    assert all(isinstance(w, vork_parser.LintWarning) for w in warnings)
    check_round_trip(value)


@given(mutated() | st.binary(max_size=64))
def test_any_bytes_give_a_value_or_a_parse_error(data):
    try:
        value = vork_parser.loads(data)
    except vork_parser.ParseError as e:
        with pytest.raises(vork_parser.ParseError) as again:
            vork_parser.lints(data)
        assert str(again.value) == str(e)
        return
    vork_parser.lints(data)
    check_round_trip(value)


# ---------------------------------------------------------------------------
# Values for dumps(), and near misses

class Str(str):
    pass


class Int(int):
    pass


class List(list):
    pass


odd_text = st.one_of(
    st.text(max_size=6),
    st.sampled_from(["", "a b", "\udcff", "\udcc3\udca9", "\ud800", "a\x01", "\x1b[0m", "if",
                     "IF", "-1.5", "1.", "x.y", "\\", '"', "\n", "\u0085"]),
    st.text(max_size=3).map(Str))
near_int = st.one_of(st.integers(-3, 9), st.sampled_from([10 ** 30, True]), st.integers().map(Int),
                     st.just("7"), st.none())
element = st.one_of(
    st.tuples(st.just(7), odd_text, st.sampled_from(OPERATORS + ["==", Str("=")]),
              odd_text).map(list),
    st.tuples(near_int).map(list),
    st.lists(near_int, max_size=2),
    st.just(List([1])))
condition = st.lists(element, max_size=7)


def statement_value(depth=0):
    near = st.one_of(
        st.tuples(st.sampled_from(["set", "Set"]), st.sampled_from(["", "s"]), odd_text,
                  odd_text, near_int).map(list),
        st.tuples(st.just("gamenote"), odd_text).map(list),
        st.lists(odd_text, max_size=2),
        st.just("set"))
    if depth >= 2:
        return near
    return near | st.tuples(st.just("if"), condition,
                            st.lists(st.deferred(lambda: statement_value(depth + 1)), max_size=3),
                            near_int).map(list)


statements_value = st.lists(statement_value(), max_size=4)


@st.composite
def dumps_value(draw):
    game = {"installer": draw(statements_value), "run": draw(statements_value),
            "general": draw(statements_value), "exe": draw(odd_text), "volume": draw(odd_text)}
    header = draw(st.dictionaries(odd_text, odd_text | near_int, max_size=3))
    if draw(st.booleans()):
        header["name"] = draw(odd_text)
    value = {"game": game, "header": header}
    change = draw(st.sampled_from(["none", "none", "none", "drop", "extra", "wrong"]))
    if change == "drop":
        del value[draw(st.sampled_from(["game", "header"]))]
    elif change == "extra":
        game[draw(odd_text)] = 1
    elif change == "wrong":
        game[draw(st.sampled_from(sorted(game)))] = draw(st.sampled_from([None, 1, (), {}]))
    return value


@given(dumps_value())
def test_dumps_writes_what_reads_back_or_refuses_on_one_line(value):
    try:
        written = vork_parser.dumps(value)
    except (TypeError, ValueError) as e:
        assert type(e) in (TypeError, ValueError)
        assert str(e).isprintable() and ": " in str(e), str(e)
        return
    again = vork_parser.loads(written)
    plain = without_lines(copy.deepcopy(value))
    assert without_lines(again) == plain, written
    assert vork_parser.dumps(again) == written


@settings(max_examples=100)
@given(mutated() | description().map(lambda t: t.encode("utf-8", "surrogateescape")))
def test_the_lexer_in_pieces_gives_what_it_gives_in_one(data):
    # Small pieces cut every literal and comment somewhere: the server's
    # warning ranges of a file that loads, read piece by piece, are what the
    # whole text's tokens give.
    from vork_parser import _document, _pieces
    significant = lambda ts: [(t.kind, t.start, t.end) for t in ts
                              if t.kind not in ("whitespace", "comment")]
    try:
        whole = vork_parser.tokens(data)
    except vork_parser.ParseError:
        whole = None
    kept, _pieces.PIECE = _pieces.PIECE, 8
    try:
        try:
            pieced = [t._replace(start=t.start + base, end=t.end + base)
                      for base, ts in _pieces.pieces(data) for t in ts]
        except vork_parser.ParseError:
            pieced = None
        assert (whole is None) == (pieced is None)
        if whole is None:
            return
        assert significant(pieced) == significant(whole)
        try:
            warnings = vork_parser.lints(data)
        except vork_parser.ParseError:
            return
        doc = _document.Document.of_bytes("untitled:x", data, "utf-16")
        starts, ends = _document.warning_spans(doc, warnings)
        assert list(zip(starts, ends)) == [_document.warning_span(doc, w) for w in warnings]
    finally:
        _pieces.PIECE = kept
