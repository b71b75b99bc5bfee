"""Trains the instrumented Python 3 module for profile-guided optimisation.

    python3 train.py MODULE_DIR WORK_DIR

Imports vork_parser from MODULE_DIR and loads description files that it
writes itself into WORK_DIR: small and large, every kind of statement,
literal, comment and condition, and a share of broken ones, through load()
on paths and file objects and through loads(), and lints, tokens and
reformats a share of them as the tools do.  The counters land in the
build's profile folder when the interpreter exits.
"""
import os
import random
import sys

WORDS = ["sound", "os", "arch", "memory", "cpu", "version", "language", "disk",
         "mode", "video", "driver_2", "path.to.x", "_hidden"]
OPERATORS = ["=", "!=", "<", ">", "<=", ">=", "=~", "contains"]


def value(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return str(rng.randrange(-50, 100000))
    if kind == 1:
        return "%d.%d" % (rng.randrange(100), rng.randrange(100))
    if kind == 2:
        return rng.choice(["true", "false", "TRUE", "False"])
    if kind == 3:
        return "'%s'" % rng.choice(["x", "B", "\\n", "\\'", "\\101"])
    if kind == 4:
        return '`%s %d`' % (rng.choice(["which dosbox", "md5sum a.img", "uname -m"]),
                            rng.randrange(9))
    if kind == 5:
        return rng.choice(WORDS) + str(rng.randrange(100))
    text = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 8)))
    if rng.random() < 0.3:
        text += rng.choice(["\\n", "\\t", "\\\"", "\\\\", "\\12"])
    return '"%s"' % text


def condition(rng, depth):
    parts = []
    for i in range(rng.randrange(1, 4)):
        if i:
            parts.append(rng.choice(["and", "or", "AND"]))
        if rng.random() < 0.2:
            parts.append("not")
        r = rng.random()
        if depth < 3 and r < 0.2:
            parts.append("(" + condition(rng, depth + 1) + ")")
        elif r < 0.3:
            parts.append(rng.choice(["true", "false"]))
        else:
            parts.append("%s %s %s" % (rng.choice(WORDS), rng.choice(OPERATORS), value(rng)))
    return " ".join(parts)


def statements(rng, count, depth, indent):
    out = []
    pad = "    " * indent
    for i in range(count):
        r = rng.random()
        if r < 0.08:
            out.append(pad + rng.choice(["# a note", "// another", "/* a * block */"]))
        if depth < 4 and r < 0.25:
            out.append(pad + "if " + condition(rng, 0) + " {")
            out.extend(statements(rng, rng.randrange(0, 5), depth + 1, indent + 1))
            out.append(pad + "}")
        elif r < 0.4:
            out.append(pad + "gamenote " + value(rng))
        else:
            out.append(pad + "%s_%d\t%s" % (rng.choice(WORDS), i, value(rng)))
    return out


def document(rng, size):
    lines = ["header {", "    format 2", "    author \"Trainer\"", "}",
             "game \"Training %d\" {" % rng.randrange(1000),
             "    exe_name \"GAME.EXE\"", "    volumename DISK_1"]
    general, installer = [], []
    while sum(len(line) + 1 for line in general + installer) < size:
        general.extend(statements(rng, 10, 0, 1))
        installer.extend(statements(rng, 10, 0, 2))
    lines += general + ["    installer {"] + installer + ["    }"]
    lines += ["    run {"] + statements(rng, 5, 0, 2) + ["    }", "}", ""]
    return "\n".join(lines)


def broken(rng, text):
    at = rng.randrange(len(text))
    return text[:at] + rng.choice(["", "}", "{", "\"", "@", "if", "\0", "( x"]) + text[at + 1:]


def main():
    module_dir, work = sys.argv[1], sys.argv[2]
    sys.path.insert(0, module_dir)
    import _vork_parser as vork_parser  # the extension alone, outside its package

    rng = random.Random(20261223)
    os.makedirs(work, exist_ok=True)
    files = []
    for n, size in enumerate([300, 2000, 2000, 8000, 30000, 200000, 2000000]):
        path = os.path.join(work, "train%d.vork" % n)
        with open(path, "w") as f:
            f.write(document(rng, size))
        files.append(path)
    for round_ in range(20):
        for path in files[:-1]:
            vork_parser.load(path)
        with open(files[round_ % 5], "rb") as f:
            vork_parser.load(f)
    vork_parser.load(files[-1])
    with open(files[1], "rb") as f:
        text = f.read()
    for _ in range(400):
        vork_parser.loads(text)
        try:
            vork_parser.loads(broken(rng, text.decode()).encode())
        except vork_parser.ParseError:
            pass
    # The tools' calls, on the same texts.
    for _ in range(200):
        vork_parser.lints(text)
    for path in files[:-1]:
        vork_parser.lint(path)
        with open(path, "rb") as f:
            data = f.read()
        vork_parser.tokens(data)
        vork_parser.reformat(data)
        vork_parser._parse_parts(data)


if __name__ == "__main__":
    main()
