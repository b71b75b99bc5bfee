"""vork-ls with real editors: Neovim (required: setup installs it) and Emacs
with eglot, where installed.  Run once, by the main interpreter."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SESSIONS = HERE.parent / "editors"
SERVER = os.path.join(os.environ.get("VORK_PYTHON3_TREE", ""), "vork-ls")
FILE = ('header { version 2 }\ngame "Foo" {\n    installer { }\n    run {\n'
        '\tif not os = dos { }\n    }\n}\n')

pytestmark = pytest.mark.skipif("VORK_OTHER_PYTHON" in os.environ,
                                reason="the editors run once, with the main interpreter")


def env(tmp_path, **extra):
    path = tmp_path / "game.vork"
    path.write_text(FILE)
    return dict(os.environ, VORK_FILE=str(path), VORK_PYTHON=sys.executable, VORK_LS=SERVER,
                HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path), XDG_DATA_HOME=str(tmp_path),
                XDG_STATE_HOME=str(tmp_path), **extra)


def test_neovim_shows_the_warning_and_applies_the_quick_fix(tmp_path):
    assert shutil.which("nvim"), "Neovim is missing: scripts/setup.sh installs it"
    out = tmp_path / "session.jsonl"
    p = subprocess.run(["nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n", "-c",
                        "luafile " + str(SESSIONS / "nvim_session.lua")],
                       env=env(tmp_path, VORK_OUT=str(out)), capture_output=True, timeout=120)
    seen = [json.loads(line) for line in out.read_text().splitlines()]
    assert p.returncode == 0, (seen, p.stderr)
    (diagnostic,) = [s["diagnostic"] for s in seen if "diagnostic" in s]
    # Line 5, the 'not' after a tab (0-based, in UTF-16 units).
    assert (diagnostic["lnum"], diagnostic["col"], diagnostic["end_col"]) == (4, 4, 7)
    assert diagnostic["code"] == "not-dropped" and diagnostic["severity"] == 2
    assert {"action": "Disable not-dropped for this line"} in seen
    assert {"line": "\tif not os = dos { } # vork-check: disable=not-dropped"} in seen
    assert {"diagnostics_after_fix": 0} in seen
    assert {"symbol": "game Foo", "children": ["installer", "run"]} in seen


def test_neovim_with_a_schema(tmp_path):
    assert shutil.which("nvim"), "Neovim is missing: scripts/setup.sh installs it"
    (tmp_path / "catalogue.toml").write_text(
        '[statements.keys]\ncache_size = { deprecated = "use cache_kb", replaced_by = '
        '"cache_kb" }\ncache_kb = { doc = "Cache in kilobytes." }\n')
    out = tmp_path / "session.jsonl"
    environment = env(tmp_path, VORK_OUT=str(out), VORK_AT="4,4")
    (tmp_path / "game.vork").write_text(
        '# vork-check: schema=catalogue.toml\nheader { }\ngame "G" {\n    cache_size 4\n'
        '    \n    installer { }\n    run { }\n}\n')
    p = subprocess.run(["nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n", "-c",
                        "luafile " + str(SESSIONS / "nvim_schema_session.lua")],
                       env=environment, capture_output=True, timeout=120)
    seen = [json.loads(line) for line in out.read_text().splitlines()]
    assert p.returncode == 0, (seen, p.stderr)
    assert {"diagnostic": {"lnum": 3, "col": 4,
                           "message": "'cache_size' is deprecated: use cache_kb"}} in seen
    (completion,) = [s["completion"] for s in seen if "completion" in s]
    assert {"cache_kb", "cache_size", "if", "installer"} <= set(completion)
    (hover,) = [s["hover"] for s in seen if "hover" in s]
    assert hover.startswith("**deprecated-key** (vork-check)")
    assert "\n---\n\n**cache_size**: a statement key of the schema" in hover
    assert {"action": "Rename to 'cache_kb'"} in seen and {"line": "    cache_kb 4"} in seen


def test_emacs_with_eglot_shows_the_warning(tmp_path):
    if not shutil.which("emacs") or not list(pathlib.Path("/usr/share/emacs/site-lisp/elpa")
                                             .glob("eglot-*")):
        pytest.skip("Emacs with eglot is not installed")
    p = subprocess.run(["emacs", "--batch", "-Q", "-l", str(SESSIONS / "emacs_session.el")],
                       env=env(tmp_path), capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p
    # Line 5; Emacs counts the tab to column 8, so 'not' is at column 11.
    assert p.stdout.startswith("5:11 eglot-warning vork-check [not-dropped]: 'not' is dropped")


def guide_block(language):
    guide = (HERE.parents[1] / "docs" / "language.md").read_text()
    (block,) = re.findall(r"```%s\n(.*?)```" % language, guide, re.S)
    return block


def test_the_guides_neovim_setup_works_as_written(tmp_path):
    assert shutil.which("nvim"), "Neovim is missing: scripts/setup.sh installs it"
    (tmp_path / "init.lua").write_text(guide_block("lua"))
    e = env(tmp_path, PATH=os.path.dirname(SERVER) + os.pathsep + os.environ["PATH"])
    out = tmp_path / "seen.txt"
    wait = ("lua vim.wait(20000, function() return #vim.diagnostic.get(0) > 0 end, 50) "
            "local f = io.open('%s', 'w') for _, d in ipairs(vim.diagnostic.get(0)) do "
            "f:write(d.lnum .. ':' .. d.col .. ' ' .. d.message .. '\\n') end f:close()" % out)
    p = subprocess.run(["nvim", "--headless", "-u", str(tmp_path / "init.lua"), "-i", "NONE",
                        "-n", e["VORK_FILE"], "-c", wait, "-c", "qall!"], env=e,
                       capture_output=True, timeout=120)
    assert p.returncode == 0, p
    assert out.read_text().startswith("4:4 'not' is dropped"), p


def test_the_guides_neovim_setup_without_the_server_keeps_quiet(tmp_path):
    # no vork-ls on PATH: no error, and the file keeps its colours
    assert shutil.which("nvim"), "Neovim is missing: scripts/setup.sh installs it"
    (tmp_path / "init.lua").write_text(guide_block("lua") + "vim.cmd('syntax on')\n")
    e = env(tmp_path, PATH="/usr/bin:/bin")
    e["XDG_DATA_HOME"] = str(tmp_path / "data")
    out = tmp_path / "seen.txt"
    look = ("call writefile([&filetype, v:errmsg], '%s')" % out)
    p = subprocess.run(["nvim", "--headless", "-u", str(tmp_path / "init.lua"), "-i", "NONE",
                        "-n", e["VORK_FILE"], "-c", look, "-c", "qall!"], env=e,
                       capture_output=True, timeout=120, text=True)
    assert p.returncode == 0 and "stack traceback" not in p.stderr, p
    assert out.read_text().splitlines()[0] == "vork", p


def test_the_guides_emacs_setup_works_as_written(tmp_path):
    if not shutil.which("emacs") or not list(pathlib.Path("/usr/share/emacs/site-lisp/elpa")
                                             .glob("eglot-*")):
        pytest.skip("Emacs with eglot is not installed")
    init = tmp_path / "init.el"
    init.write_text(guide_block("elisp").replace("/path/to/vork_parser", str(HERE.parents[1])))
    e = env(tmp_path, PATH=os.path.dirname(SERVER) + os.pathsep + os.environ["PATH"])
    script = ('(progn (dolist (d (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/*")) '
              '(add-to-list (quote load-path) d)) (load "%s") (require (quote eglot)) '
              '(find-file "%s") (run-hooks (quote post-command-hook)) '
              '(let ((deadline (+ (float-time) 30))) (while (and (< (float-time) deadline) '
              '(null (flymake-diagnostics))) (accept-process-output nil 0.1))) '
              '(princ (mapconcat (function flymake-diagnostic-text) (flymake-diagnostics) "\\n")) '
              '(kill-emacs (if (flymake-diagnostics) 0 1)))' % (init, e["VORK_FILE"]))
    p = subprocess.run(["emacs", "--batch", "-Q", "--eval", script], env=e, capture_output=True,
                       text=True, timeout=120)
    assert p.returncode == 0, p
    assert "vork-check [not-dropped]: 'not' is dropped" in p.stdout


def test_the_guides_vim_package_works_as_written(tmp_path):
    assert shutil.which("nvim"), "Neovim is missing: scripts/setup.sh installs it"
    e = dict(env(tmp_path), XDG_DATA_HOME=str(tmp_path / ".local" / "share"))
    subprocess.run(["bash", "-e", "-c", guide_block("shell")], cwd=HERE.parents[1], env=e,
                   check=True)
    (tmp_path / "init.lua").write_text("")
    out = tmp_path / "seen.txt"
    look = ("lua vim.fn.writefile({vim.bo.filetype, vim.bo.commentstring, "
            "vim.fn.synIDattr(vim.fn.synID(5, 5, 1), 'name')}, '%s')" % out)
    for editor in ("nvim", "vim"):
        if not shutil.which(editor):
            continue
        command = [editor, "-u", str(tmp_path / "init.lua"), "-i", "NONE", "-n"]
        if editor == "vim":  # Vim reads its packages from ~/.vim with a vimrc of its own
            command = ["vim", "-u", str(tmp_path / "vimrc"), "-i", "NONE", "-n", "-N", "-E", "-s"]
            (tmp_path / "vimrc").write_text("filetype plugin on\nsyntax on\n")
            look = look.replace("lua vim.fn.writefile({vim.bo.filetype, vim.bo.commentstring, "
                                "vim.fn.synIDattr(vim.fn.synID(5, 5, 1), 'name')}",
                                "call writefile([&filetype, &commentstring, "
                                "synIDattr(synID(5, 5, 1), 'name')]")
        else:
            command.insert(1, "--headless")
        out.unlink(missing_ok=True)
        subprocess.run(command + [e["VORK_FILE"], "-c", look, "-c", "qall!"], env=e,
                       capture_output=True, timeout=120)
        # Line 5 is "\tif not os = dos { }": byte 5 is the 'not'.
        assert out.read_text().splitlines() == ["vork", "# %s", "vorkWordOperator"], editor
