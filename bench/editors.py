"""The editor files in the editors themselves, beside each editor's own
modes for JSON and TOML on the same content: keys typed in Vim and
Neovim (a redraw after each, which runs syntax and folding), and Emacs
colouring a whole file (font-lock-ensure)."""
import json
import os
import shutil
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
EDITORS = os.path.join(ROOT, "editors")

# Opens each file, redraws, then types keys in the middle of it with a
# redraw after each; writes "seconds to open, seconds to type" a file.
VIM_SCRIPT = r"""
set nocompatible
let &runtimepath = '%(runtime)s,' . &runtimepath
filetype plugin indent on
syntax on
let s:out = []
for s:file in split($VORK_BENCH_FILES)
  let s:start = reltime()
  execute 'edit ' . fnameescape(s:file)
  redraw
  let s:opened = reltimefloat(reltime(s:start))
  call cursor(line('$') / 2, 1)
  redraw
  let s:start = reltime()
  for s:i in range(%(keys)d)
    execute "normal! ix"
    redraw
  endfor
  call add(s:out, printf('%%.4f %%.4f', s:opened, reltimefloat(reltime(s:start))))
  bwipeout!
endfor
call writefile(s:out, $VORK_BENCH_OUT)
qall!
"""

EMACS_SCRIPT = r"""
(add-to-list 'load-path "%(load_path)s")
(require 'vork-mode)
(setq large-file-warning-threshold nil)
(let (out)
  (dolist (f (split-string (getenv "VORK_BENCH_FILES")))
    (let ((buf (find-file-noselect f)) (start (float-time)))
      (with-current-buffer buf
        (font-lock-mode 1)
        (font-lock-ensure)
        (push (format "%%.4f %%s" (- (float-time) start) major-mode) out))
      (kill-buffer buf)))
  (with-temp-file (getenv "VORK_BENCH_OUT")
    (insert (mapconcat #'identity (nreverse out) "\n"))))
"""


def one_line(description):
    """The description on one line: its comment lines dropped."""
    return " ".join(line for line in description.splitlines()
                    if not line.lstrip().startswith("#")) + "\n"


def vim_typing(program, files, folder, keys=100):
    """[(seconds to open, seconds to type keys)] a file, or None when the
    program is not installed."""
    if shutil.which(program) is None:
        return None
    script, out = os.path.join(folder, "type.vim"), os.path.join(folder, "typed.txt")
    with open(script, "w") as f:
        f.write(VIM_SCRIPT % {"runtime": os.path.join(EDITORS, "vim"), "keys": keys})
    env = dict(os.environ, VORK_BENCH_FILES=" ".join(files), VORK_BENCH_OUT=out)
    command = ([program, "--not-a-term"] if program == "vim" else [program, "--headless"])
    subprocess.run(command + ["-N", "-u", "NONE", "-i", "NONE", "-S", script], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=1800, check=True)
    with open(out) as f:
        return [tuple(float(x) for x in line.split()) for line in f.read().splitlines()]


def emacs_colouring(files, folder):
    """[(seconds, the major mode)] a file, or None without Emacs."""
    if shutil.which("emacs") is None:
        return None
    script, out = os.path.join(folder, "colour.el"), os.path.join(folder, "coloured.txt")
    with open(script, "w") as f:
        f.write(EMACS_SCRIPT % {"load_path": os.path.join(EDITORS, "emacs")})
    env = dict(os.environ, VORK_BENCH_FILES=" ".join(files), VORK_BENCH_OUT=out)
    subprocess.run(["emacs", "--batch", "-Q", "-l", script], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800,
                   check=True)
    with open(out) as f:
        return [(float(line.split()[0]), line.split()[1]) for line in f.read().splitlines()]


def toml_lines(value):
    """The content as TOML a statement a line, as someone would write it."""
    lines = ["[header]"] + ["%s = %s" % (json.dumps(k), json.dumps(v))
                            for k, v in value["header"].items()]

    def walk(statements, block):
        for s in statements:
            if s[0] == "if":  # its condition, then its statements
                lines.append("%s.condition_%d = %s" % (
                    block, s[3], json.dumps(" ".join(map(str, s[1])))))
                walk(s[2], block)
            elif s[0] == "set":
                lines.append("%s.%s = %s # line %d" % (block, s[2], json.dumps(s[3]), s[4]))
            else:
                lines.append("%s.%s = %s" % (block, s[0], json.dumps(s[1])))
    # One table: conf-toml-mode stalls on a table header after a long table.
    lines.append("[game]")
    for block in ("general", "installer", "run"):
        walk(value["game"][block], block)
    return "\n".join(lines) + "\n"


def write_documents(folder, description, value):
    """The same content as a description, JSON and TOML, on many lines and on
    one: {(form, "lines" or "line"): path}."""
    texts = {
        ("vork", "lines"): description,
        ("json", "lines"): json.dumps(value, indent=1) + "\n",
        ("toml", "lines"): toml_lines(value),
        ("vork", "line"): one_line(description),
        ("json", "line"): json.dumps(value) + "\n",
        # TOML has no one-line form of tables: the same strings in one array
        ("toml", "line"): "content = %s\n" % json.dumps(
            [json.dumps(v) for v in value.values()]),
    }
    paths = {}
    for (form, shape), text in texts.items():
        paths[form, shape] = os.path.join(folder, "%s-%s.%s" % (shape, form, form))
        with open(paths[form, shape], "w") as f:
            f.write(text)
    return paths
