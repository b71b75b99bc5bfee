"""Neovim's syntax file and Emacs's vork-mode, without a server, against
the module's own tokens: over the examples, the fuzz corpus, the guide's
examples and generated files (the TextMate test's), the group or face at
the first byte of every token belongs to the family of its kind, and the
modes' other parts (comments, folds, indentation) do as they say.  Run
once, by the main interpreter."""
import json
import os
import pathlib
import shutil
import subprocess

import pytest

import vork_parser
from corpus import corpus_paths
from test_highlighting import FAMILY, sources

ROOT = pathlib.Path(__file__).resolve().parents[2]
EDITORS = ROOT / "editors"
SESSIONS = ROOT / "tests" / "editors"

pytestmark = pytest.mark.skipif("VORK_OTHER_PYTHON" in os.environ,
                                reason="the editors run once, with the main interpreter")


def written(tmp_path):
    """The sources that lex, as files, with the place (line from 1, byte
    column from 1, both as the language counts lines) and family of each
    token but blanks."""
    files = []
    for n, (name, data) in enumerate(sources()):
        try:
            tokens = vork_parser.tokens(data)
        except vork_parser.ParseError:
            continue
        path = tmp_path / ("%d.vork" % n)
        path.write_bytes(data)
        line_start = {}
        expected = []
        for t in tokens:
            if t.kind == "whitespace":
                continue
            if t.lineno not in line_start:
                line_start[t.lineno] = data.rfind(b"\n", 0, t.start) + 1
            expected.append([t.lineno, t.start - line_start[t.lineno] + 1, FAMILY[t.kind],
                             t.start])
        files.append({"path": str(path), "name": name, "tokens": expected})
    assert len(files) > 250
    return files


def differential(tmp_path, run):
    """Runs an editor over the written sources (run(given, out) starts it)
    and checks its summary: no token whose face or group is not of its kind."""
    files = written(tmp_path)
    given, out = tmp_path / "in.json", tmp_path / "out.txt"
    given.write_text(json.dumps({"files": files}))
    p = run(given, out)
    lines = out.read_text().splitlines()
    assert lines and "tokens compared" in lines[-1], (lines, p.stderr)
    print(lines[-1])
    assert p.returncode == 0 and len(lines) == 1 and lines[0].endswith(" 0 disagreements"), (
        lines, p.stderr)


def nvim(*args, **kw):
    assert shutil.which("nvim"), "Neovim is missing: scripts/setup.sh installs it"
    return subprocess.run(["nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n",
                           "--cmd", "set rtp^=" + str(EDITORS / "vim"),
                           "--cmd", "filetype plugin on", "--cmd", "syntax on"] + list(args),
                          capture_output=True, **kw)


def test_neovim_colours_as_the_lexer_reads(tmp_path):
    differential(tmp_path, lambda given, out: nvim(
        "-c", "luafile " + str(SESSIONS / "nvim_syntax.lua"), timeout=600,
        env=dict(os.environ, VORK_IN=str(given), VORK_OUT=str(out), HOME=str(tmp_path))))


def test_neovim_comments_and_folds(tmp_path):
    path = tmp_path / "g.vork"
    path.write_text('header { }\ngame "G" {\n    installer {\n        k v\n    }\n}\n')
    out = tmp_path / "out.json"
    script = ("lua local r = {commentstring = vim.bo.commentstring, filetype = vim.bo.filetype, "
              "comments = vim.bo.comments, fold = vim.wo.foldmethod, "
              "level3 = vim.fn.foldlevel(3), level4 = vim.fn.foldlevel(4), "
              "level6 = vim.fn.foldlevel(6)} "
              "vim.fn.writefile({vim.fn.json_encode(r)}, '%s')" % out)
    nvim(str(path), "-c", script, "-c", "qall!", env=dict(os.environ, HOME=str(tmp_path)),
         timeout=120, check=True)
    got = json.loads(out.read_text())
    assert got["filetype"] == "vork" and got["commentstring"] == "# %s"
    assert "://" in got["comments"] and got["fold"] == "syntax"
    assert (got["level3"], got["level4"], got["level6"]) == (2, 2, 1)


def test_neovim_ends_a_comment_that_holds_a_directive_at_its_end(tmp_path):
    path = tmp_path / "d.vork"
    path.write_text('header { }\ngame "G" {\n    /* vork-check: disable=all */ k v\n'
                    '    installer { }\n    run { }\n}\n')
    out = tmp_path / "out.txt"
    look = "call writefile([synIDattr(synID(3, 35, 1), 'name'), synIDattr(synID(3, 20, 1), " \
           "'name')], '%s')" % out
    nvim(str(path), "-c", look, "-c", "qall!", env=dict(os.environ, HOME=str(tmp_path)),
         timeout=120, check=True)
    after, inside = out.read_text().split()
    assert inside == "vorkDirective" and "Comment" not in after and "Directive" not in after


def test_neovim_folds_a_large_file_by_indent(tmp_path):
    # syntax folding works the folds out again at every change: only a
    # file small enough for that to stay quick has it
    path = tmp_path / "big.vork"
    path.write_text('header { }\ngame "G" {\n    installer {\n' + "        k v\n" * 30000
                    + '    }\n    run { }\n}\n')
    out = tmp_path / "out.txt"
    nvim(str(path), "-c", "call writefile([&foldmethod], '%s')" % out, "-c", "qall!",
         env=dict(os.environ, HOME=str(tmp_path)), timeout=120, check=True)
    assert out.read_text().split() == ["indent"]


def emacs(*args, **kw):
    assert shutil.which("emacs"), "Emacs is missing: scripts/setup.sh installs it"
    return subprocess.run(["emacs", "--batch", "-Q", "-l", str(EDITORS / "emacs" / "vork-mode.el")]
                          + list(args), capture_output=True, timeout=600, **kw)


def test_emacs_colours_as_the_lexer_reads(tmp_path):
    differential(tmp_path, lambda given, out: emacs(
        "-l", str(SESSIONS / "emacs_syntax.el"),
        env=dict(os.environ, VORK_IN=str(given), VORK_OUT=str(out), HOME=str(tmp_path))))


def test_emacs_indents_by_braces_and_comments(tmp_path):
    path = tmp_path / "g.vork"
    path.write_text('header {\nname "N"\n}\ngame "G" {\ninstaller {\nk "{"  # }\n}\n}\n')
    p = emacs(str(path), "--eval",
              '(progn (indent-region (point-min) (point-max)) '
              '(goto-char (point-min)) (forward-line 1) '
              '(comment-region (line-beginning-position) (line-end-position)) '
              '(dolist (d (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/*")) '
              '(add-to-list (quote load-path) d)) (require (quote eglot)) '
              '(princ (format "%s|%s|%s" major-mode (buffer-string) '
              '(assoc (quote vork-mode) eglot-server-programs))))',
              env=dict(os.environ, HOME=str(tmp_path)))
    assert p.returncode == 0, p.stderr
    mode, text, eglot = p.stdout.decode().split("|")
    assert mode == "vork-mode"
    assert text == ('header {\n    # name "N"\n}\ngame "G" {\n    installer {\n'
                    '        k "{"  # }\n    }\n}\n')
    assert "vork-ls" in eglot


def test_emacs_puts_a_typed_closing_brace_at_its_level(tmp_path):
    path = tmp_path / "g.vork"
    path.write_text('header { }\ngame "G" {\n    installer {\n        k v\n        ')
    p = emacs(str(path), "--eval",
              '(progn (electric-indent-mode 1) (goto-char (point-max)) '
              '(let ((last-command-event ?})) (call-interactively (quote self-insert-command))) '
              '(princ (buffer-string)))', env=dict(os.environ, HOME=str(tmp_path)))
    assert p.returncode == 0, p.stderr
    assert p.stdout.decode().endswith("        k v\n    }")


def test_emacs_reindenting_keeps_every_value(tmp_path):
    # the inside of a quoted text or a /* */ comment of several lines is
    # left alone; an indent of tabs becomes blanks
    text = ('header { }\ngame "G" {\ninstaller {\ntext "line one\n  line two"\n/* a\n   b */\n'
            '\tk v\n}\nrun { }\n}\n')
    path = tmp_path / "g.vork"
    path.write_text(text)
    p = emacs(str(path), "--eval", "(progn (indent-region (point-min) (point-max)) "
              "(princ (buffer-string)))", env=dict(os.environ, HOME=str(tmp_path)))
    out = p.stdout.decode()
    assert vork_parser.loads(out) == vork_parser.loads(text), out
    assert "\n        k v\n" in out and "\n  line two\"" in out and "\n   b */" in out


def unindented(formatted):
    """A laid-out text with the indent of each line dropped, but for the
    lines that start inside a literal or a comment, whose blanks are its."""
    inside = set()
    for t in vork_parser.tokens(formatted):
        if t.kind in ("string", "comment") and t.end_lineno > t.lineno:
            inside.update(range(t.lineno + 1, t.end_lineno + 1))
    return b"".join(line if n in inside else line.lstrip(b" \t")
                    for n, line in enumerate(formatted.splitlines(True), 1))


def test_vim_indents_as_vork_fmt_lays_out(tmp_path):
    # gg=G over files with their indent taken away gives vork-fmt's layout
    # back, and never touches the inside of a literal or a comment
    texts = []
    for path in corpus_paths(fuzz=False) + corpus_paths(examples=False, modules=False)[:40]:
        try:
            texts.append(vork_parser.reformat(path.read_bytes()))
        except (vork_parser.ParseError, RuntimeError):
            continue
    texts.append(vork_parser.reformat(b'header { }\ngame "G" { installer {\ntext "line one\n'
                                      b'  line two {"\n/* a {\n   b */ k v\n}\nrun { }\n}\n'))
    assert len(texts) > 3
    assert shutil.which("vim"), "Vim is missing: scripts/setup.sh installs it"
    vim = ["vim", "-u", "NONE", "-i", "NONE", "-n", "-N", "-E", "-s", "--cmd",
           "set rtp^=" + str(EDITORS / "vim"), "--cmd", "filetype plugin indent on", "--cmd",
           "syntax on"]
    for editor in ("nvim", "vim"):
        for n, text in enumerate(texts):
            path = tmp_path / ("%d.vork" % n)
            path.write_bytes(unindented(text))
            again = ["-c", "normal! gg=G", "-c", "wq"]
            if editor == "nvim":
                nvim("--cmd", "filetype indent on", str(path), *again,
                     env=dict(os.environ, HOME=str(tmp_path)), timeout=120, check=True)
            else:
                subprocess.run(vim + [str(path)] + again, env=dict(os.environ, HOME=str(tmp_path)),
                               capture_output=True, timeout=120, check=True)
            assert path.read_bytes() == text, (editor, n, path.read_text())


def test_emacs_comments_and_uncomments_every_kind(tmp_path):
    path = tmp_path / "g.vork"
    path.write_text('header { /* a */ k 1 } // b\ngame "G" { installer { } run { } }\n')
    p = emacs(str(path), "--eval",
              '(progn (goto-char (point-min)) (search-forward "/*") '
              '(uncomment-region (- (point) 2) (+ (point) 6)) '
              '(goto-char (point-min)) (search-forward "//") (uncomment-region (- (point) 2) '
              '(line-end-position)) (forward-line 1) '
              '(comment-region (line-beginning-position) (line-end-position)) '
              '(uncomment-region (line-beginning-position) (line-end-position)) '
              '(princ (buffer-string)))', env=dict(os.environ, HOME=str(tmp_path)))
    assert p.returncode == 0, p.stderr
    assert p.stdout.decode() == 'header { a k 1 } b\ngame "G" { installer { } run { } }\n'
