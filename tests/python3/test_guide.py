"""Every example of the language guide, run and compared with what the guide
says it gives."""
import pathlib
import pprint
import re

import pytest

import vork_parser

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "language.md"
BLOCK = re.compile(r"```(vork|vork-run)\n(.*?)```\s*```result\n(.*?)```", re.S)
RUN = 'header { } game "G" { installer { } run { %s} }'


def examples():
    return [pytest.param(kind, source, result, id="%s-%d" % (kind, i))
            for i, (kind, source, result) in enumerate(BLOCK.findall(GUIDE.read_text()))]


def outcome(kind, source):
    try:
        if kind == "vork":
            return pprint.pformat(vork_parser.loads(source), width=100)
        return pprint.pformat(vork_parser.loads(RUN % source)["game"]["run"], width=100)
    except vork_parser.ParseError as e:
        return "ParseError: %s" % e


def test_the_guide_has_examples():
    assert len(examples()) >= 8


@pytest.mark.parametrize("kind, source, result", examples())
def test_example(kind, source, result):
    assert outcome(kind, source) == result.strip()
