"""Every example of the language guide, run and compared with what the guide
says it gives."""
import ast
import os
import pathlib
import pprint
import re
import tempfile

import pytest

import vork_parser

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "language.md"
# An example, its result, and for vork-lint the schema it is linted with, in
# a "toml schema" block right before it.
BLOCK = re.compile(r"(?:```toml schema\n(.*?)```\s*)?"
                   r"```(vork|vork-run|vork-lint|value|edit)\n(.*?)```"
                   r"\s*```result\n(.*?)```", re.S)
RUN = 'header { } game "G" { installer { } run { %s} }'


def catalogue_schema():
    """The schema of the guide's section on schemas, which its worked
    example names as catalogue.toml."""
    text = GUIDE.read_text()
    return re.search(r"```toml\n(.*?)```", text[text.index("\n## Schemas\n"):], re.S).group(1)


def examples():
    return [pytest.param(kind, source, result,
                         schema or (catalogue_schema() if "schema=catalogue.toml" in source
                                    else ""), id="%s-%d" % (kind, i))
            for i, (schema, kind, source, result) in enumerate(BLOCK.findall(GUIDE.read_text()))]


def test_a_file_that_keeps_to_the_guides_schema_gets_no_warning():
    clean = ('header { format 1 author "A. Writer" revision 2 rating 4.5 }\n'
             'game "Keeper" {\n    language en cache_kb 64\n'
             '    installer { target_dir "C:\\\\KEEPER" }\n'
             '    run { sound_driver sb16 if os = dos and memory > 4 { } }\n}\n')
    schema = vork_parser.loads_schema(catalogue_schema())
    assert vork_parser.lints(clean, schema=schema) == []


def outcome(kind, source, schema=""):
    try:
        if kind == "vork":
            return pprint.pformat(vork_parser.loads(source), width=100)
        if kind == "vork-lint":
            chosen = vork_parser.loads_schema(schema) if schema else None
            return "\n".join(str(w) for w in vork_parser.lints(source, schema=chosen))
        if kind == "value":
            try:
                return vork_parser.dumps(ast.literal_eval(source)).decode().strip()
            except (TypeError, ValueError) as e:
                return "%s: %s" % (type(e).__name__, e)
        if kind == "edit":
            names = {"vork_parser": vork_parser}
            exec(source, names)
            return bytes(names["doc"]).decode().strip()
        return pprint.pformat(vork_parser.loads(RUN % source)["game"]["run"], width=100)
    except vork_parser.ParseError as e:
        return "ParseError: %s" % e


def test_the_guide_has_examples():
    assert len(examples()) >= 8


@pytest.mark.parametrize("kind, source, result, schema", examples())
def test_example(kind, source, result, schema):
    assert outcome(kind, source, schema) == result.strip()


def guide_section(title):
    text = GUIDE.read_text()
    start = text.index("\n## %s\n" % title)
    return text[start:text.index("\n## ", start + 1)]


def test_the_paths_of_the_table_parse_and_name_what_they_say():
    from vork_parser._edit_paths import parse_path
    rows = re.findall(r"^\| `([^`]+)` \|", guide_section("Editing files in place"), re.M)
    assert len(rows) >= 9 and "**.cache_size" in rows
    for path in rows:
        parse_path(path)


def test_the_guides_script_reads_and_its_git_lines_are_the_tests():
    from vork_parser import edit
    section = guide_section("Editing files in place")
    script = re.search(r"```toml script\n(.*?)```", section, re.S).group(1)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "edits.toml")
        with open(path, "w") as f:
            f.write(script)
        assert [e.command for e in edit.script_edits(path)] == ["set", "rename", "add", "delete"]
    assert "*.vork diff=vork" in section and "git config diff.vork.command vork-diff" in section


def error_of(source):
    try:
        vork_parser.loads(source)
    except vork_parser.ParseError as e:
        return e.msg
    return None


# The error table: each row's message, and a cause the row names.
ERROR_TABLE = [
    ("expecting \"header\", found ''", b""),
    ("expecting RCURLY, found '...'", b'header { "x" }'),
    ("expecting RCURLY, found '...'", b"header { k 1 game"),
    ("expecting \"installer\", found '...'", b'header { } game "G" { run { } installer { } }'),
    ("expecting \"run\", found '...'", b'header { } game "G" { installer { } }'),
    ("expecting EOF, found '...'", b'header { } game "G" { installer { } run { } } x'),
    ("unexpected token: ...", (RUN % "k }").encode()),
    ("unexpected token: ...", (RUN % "if a = b { exe_name x }").encode()),
    ("unexpected token: ...", b'header { } game "G" { installer { } run { if a'),
    ("unexpected end of file", b"header { k"),
    ("unexpected end of file", b'header { } game "G" { installer { } run { if a ='),
    ("expecting LCURLY, found '...'", (RUN % "if a = b x 1").encode()),
    ("unexpected char: ...", b"header { @ }"),
    ("unexpected char: ...", b"header { \x01 }"),
    ("unexpected char: ...", (RUN % 'k "\\x"').encode()),
    ("expecting ''\"'', found 'EOF'", b'header { k "abc'),
    ("expecting ''''', found ''y''", (RUN % "k 'xy'").encode()),
    ("expecting '0x0A', found 'EOF'", b"header { } // end"),
    ("expecting '0x0A', found '0x01'", b"header { } // note\x01\n"),
    ("nesting deeper than 200 levels", (RUN % ("if true { " * 201 + "}" * 201)).encode()),
]


@pytest.mark.parametrize("row, source", ERROR_TABLE, ids=[r for r, _ in ERROR_TABLE])
def test_the_error_table_names_what_the_module_says(row, source):
    assert "| `%s` |" % row in GUIDE.read_text()
    message = error_of(source)
    assert message is not None and message.startswith(row.partition("...")[0]), message


def test_the_claims_in_prose():
    # Bytes 0 to 2 fail everywhere, inside comments and quotes too.
    for byte in b"\x00\x01\x02":
        for place in (b"k \"a%cb\"", b"# a%cb\n", b"// a%cb\n", b"/* a%cb */", b"k a%cb"):
            assert error_of(RUN.encode().replace(b"%s", place % byte)) is not None
    # Single quotes hold one byte: a two-byte letter does not fit.
    assert error_of((RUN % "k 'é'").encode()) == "expecting ''''', found '0xA9'"
    # true and false come out in lower case; other values keep their case.
    run = vork_parser.loads(RUN % "a TRUE b False c MiXed ")["game"]["run"]
    assert [s[3] for s in run] == ["true", "false", "MiXed"]
