"""Patterns as .gitignore files write them, matched as git matches them, for
the settings' exclude lists and for the repository's own ignore files: each
pattern relative to a folder, over the bytes of names (a "?" is one byte,
as in git), the last one that matches a path deciding, a "!" one taking a
path back, and nothing inside an excluded folder taken back.  The
repository's files are read as git reads them: core.excludesFile, then
.git/info/exclude, then each .gitignore from the top down (a later source
wins), a .gitignore that is a symbolic link not at all, and core.ignorecase
honoured; git itself is not run."""
import functools
import os
import re
from typing import Dict, Optional, Tuple

from vork_parser import _files

BYTE_ORDER_MARK = b"\xef\xbb\xbf"

# The byte classes of [[:name:]], as git's wildmatch has them (ASCII only).
_CLASSES = {
    b"alnum": lambda c: chr(c).isalnum() and c < 0x80,
    b"alpha": lambda c: chr(c).isalpha() and c < 0x80,
    b"blank": lambda c: c in b" \t",
    b"cntrl": lambda c: c < 0x20 or c == 0x7F,
    b"digit": lambda c: 0x30 <= c <= 0x39,
    b"graph": lambda c: 0x21 <= c <= 0x7E,
    b"lower": lambda c: 0x61 <= c <= 0x7A,
    b"print": lambda c: 0x20 <= c <= 0x7E,
    b"punct": lambda c: 0x21 <= c <= 0x7E and not chr(c).isalnum(),
    b"space": lambda c: c in b" \t\n\r\x0b\x0c",
    b"upper": lambda c: 0x41 <= c <= 0x5A,
    b"xdigit": lambda c: chr(c) in "0123456789abcdefABCDEF",
}


class Invalid(Exception):
    """A pattern that matches nothing (git's wildmatch gives up on it)."""


def _bracket(pattern, i):
    """(regex of one byte, index after the class) for the class that opens
    at pattern[i] == "[", read as git's wildmatch reads it: "!" or "^"
    negates, a first "]" is a member, a backslash escapes, a-z ranges by
    byte value, [:name:] classes; it never matches "/"."""
    i += 1
    negated = i < len(pattern) and pattern[i] in b"!^"
    if negated:
        i += 1
    members = set()
    previous = None
    first = True
    while True:
        if i >= len(pattern):
            raise Invalid()
        c = pattern[i]
        if c == 0x5D and not first:  # "]"
            break
        first = False
        if c == 0x5C:  # a backslash: the next byte as it is
            i += 1
            if i >= len(pattern):
                raise Invalid()
            c = pattern[i]
            members.add(c)
            previous = c
        elif c == 0x2D and previous is not None and i + 1 < len(pattern) and \
                pattern[i + 1] != 0x5D:  # a range
            i += 1
            end = pattern[i]
            if end == 0x5C:
                i += 1
                if i >= len(pattern):
                    raise Invalid()
                end = pattern[i]
            members.update(range(previous, end + 1))
            previous = None
        elif c == 0x5B and pattern[i + 1:i + 2] == b":":
            close = pattern.find(b"]", i + 2)
            if close < 0:
                raise Invalid()
            if pattern[close - 1:close] != b":" or close - 1 < i + 2:
                members.add(c)  # no ":]": a "[" of the set
                previous = c
            else:
                test = _CLASSES.get(pattern[i + 2:close - 1])
                if test is None:
                    raise Invalid()
                members.update(b for b in range(256) if test(b))
                previous = None
                i = close
        else:
            members.add(c)
            previous = c
        i += 1
    chosen = set(range(256)) - members if negated else members
    chosen.discard(0x2F)
    if not chosen:
        return b"(?!)", i + 1
    return b"[" + b"".join(re.escape(bytes((b,))) for b in sorted(chosen)) + b"]", i + 1


def _glob_regex(pattern):
    """The regex of a glob (bytes), as git's wildmatch with WM_PATHNAME reads
    it: "*" and "?" stop at "/", "**" between slashes crosses them."""
    out, i, n = [], 0, len(pattern)
    while i < n:
        c = pattern[i]
        if c == 0x2A:  # "*"
            j = i
            while j < n and pattern[j] == 0x2A:
                j += 1
            double = j - i >= 2
            at_start = i == 0 or pattern[i - 1] == 0x2F
            at_end = j == n or pattern[j] == 0x2F or pattern[j:j + 2] == b"\\/"
            if double and at_start and at_end:
                if j == n:
                    out.append(b".*")
                else:  # "**/": no folder, or any folders
                    out.append(b"(?:.*/)?")
                    j += 2 if pattern[j] == 0x5C else 1
            else:
                out.append(b"[^/]*")
            i = j
        elif c == 0x3F:  # "?"
            out.append(b"[^/]")
            i += 1
        elif c == 0x5B:  # "["
            regex, i = _bracket(pattern, i)
            out.append(regex)
        elif c == 0x5C:  # a backslash: the next byte as it is
            if i + 1 >= n:
                raise Invalid()  # a pattern that ends in a backslash
            out.append(re.escape(pattern[i + 1:i + 2]))
            i += 2
        else:
            out.append(re.escape(pattern[i:i + 1]))
            i += 1
    return b"".join(out)


def _trim(line):
    """A line of patterns without its line end and its trailing blanks (a
    blank after a backslash stays)."""
    if line.endswith(b"\n"):
        line = line[:-1]
    if line.endswith(b"\r"):
        line = line[:-1]
    end = len(line)
    while end > 0 and line[end - 1] == 0x20:
        # an odd run of backslashes before it escapes the blank
        k = end - 1
        while k > 0 and line[k - 1] == 0x5C:
            k -= 1
        if (end - 1 - k) % 2:
            break
        end -= 1
    return line[:end]


@functools.lru_cache(maxsize=4096)
def pattern_rule(line, ignorecase=False):
    """(regex, negated, folders only, by name) of one line (bytes or str);
    None for a blank line, a comment, or a pattern that matches nothing
    (such as "[z-a]" or "[abc"), as git treats them.  A pattern without a
    slash but at its end matches a name at any depth; one with a slash
    matches the path from its folder, a leading slash dropped."""
    if isinstance(line, str):
        line = os.fsencode(line)
    pattern = _trim(line)
    if not pattern or pattern.startswith(b"#"):
        return None
    negated = pattern.startswith(b"!")
    if negated:
        pattern = pattern[1:]
    folders_only = pattern.endswith(b"/")
    if folders_only:
        pattern = pattern[:-1]
    by_name = b"/" not in pattern
    if not by_name and pattern.startswith(b"/"):
        pattern = pattern[1:]
    if not pattern:
        return None
    try:
        body = _glob_regex(pattern)
    except Invalid:
        return None
    flags = re.DOTALL | (re.IGNORECASE if ignorecase else 0)
    try:
        regex = re.compile(body + rb"\Z", flags)
    except re.error:
        return None
    return regex, negated, folders_only, by_name


class Patterns:
    """The patterns of one folder (a settings file's, or an ignore file's),
    lines of str or bytes."""

    def __init__(self, folder, lines, ignorecase=False):
        self.folder = folder
        self.rules = [r for r in (pattern_rule(line, ignorecase) for line in lines)
                      if r is not None]

    def decides(self, path, is_dir):
        """True (excluded), False (taken back) or None (no pattern matches)
        for a path below the folder."""
        relative = os.path.relpath(path, self.folder)
        if relative == os.pardir or relative.startswith(os.pardir + os.sep) or \
                relative == os.curdir:
            return None
        relative = os.fsencode(relative.replace(os.sep, "/"))
        name = relative.rsplit(b"/", 1)[-1]
        verdict = None
        for regex, negated, folders_only, by_name in self.rules:
            if folders_only and not is_dir:
                continue
            if regex.match(name if by_name else relative):
                verdict = not negated
        return verdict


def excluded(path, is_dir, pattern_sets):
    """Whether a path is excluded by the pattern sets that apply to it,
    the nearest folder's last."""
    verdict = None
    for patterns in pattern_sets:
        decided = patterns.decides(path, is_dir)
        if decided is not None:
            verdict = decided
    return bool(verdict)


def excluded_or_inside(path, is_dir, pattern_sets):
    """Whether a path, or a folder it is in, is excluded: nothing inside an
    excluded folder is taken back."""
    pattern_sets = list(pattern_sets)
    parent = os.path.dirname(path)
    while parent != os.path.dirname(parent):
        if excluded(parent, True, pattern_sets):
            return True
        parent = os.path.dirname(parent)
    return excluded(path, is_dir, pattern_sets)


def read_lines(path):
    """The lines of an ignore file, as bytes, without a byte order mark; []
    when it cannot be read, is not a regular file, or is a symbolic link
    (which git does not follow for a .gitignore)."""
    try:
        if os.path.islink(path):
            return []
        data = _files.read_regular(path, _files.SETTINGS_LIMIT, "ignore file")
    except OSError:
        return []
    if data.startswith(BYTE_ORDER_MARK):
        data = data[len(BYTE_ORDER_MARK):]
    return data.splitlines(True)


def config_values(path):
    """{(section, key): value} of a git config file, names in lower case;
    {} when it cannot be read.  Enough for core.ignorecase and
    core.excludesFile: no includes, no subsections."""
    values: Dict[Tuple[Optional[str], str], str] = {}
    section = None
    try:
        text = _files.read_regular(path, _files.SETTINGS_LIMIT, "git config").decode(
            "utf-8", "surrogateescape")
    except OSError:
        return values
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        found = re.match(r"\[\s*([A-Za-z0-9.-]+)\s*(?:\"[^\"]*\"\s*)?\]\s*(.*)", line)
        if found:
            section = found.group(1).lower()
            line = found.group(2)
            if not line:
                continue
        key, _, value = line.partition("=")
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1]
        values[(section, key.strip().lower())] = value if _ else "true"
    return values


def git_configs(top):
    """The config values that hold in a repository, the repository's own
    over the user's."""
    home = os.path.expanduser("~")
    xdg = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    values = {}
    for path in (os.path.join(xdg, "git", "config"), os.path.join(home, ".gitconfig"),
                 os.path.join(top, ".git", "config")):
        values.update(config_values(path))
    return values, xdg


class GitIgnores:
    """The ignore files of the repositories a walk goes through, read as git
    reads them: core.excludesFile, .git/info/exclude, then each .gitignore
    from the repository's top down to the path's folder, each relative to
    its folder (the first two to the top)."""

    def __init__(self):
        self.files = {}  # folder -> Patterns or None
        self.tops = {}   # folder -> the repository's top folder, or None
        self.repositories = {}  # top -> (ignorecase, [Patterns of the top's own sources])

    def top(self, folder):
        if folder not in self.tops:
            here = folder
            while True:
                if os.path.exists(os.path.join(here, ".git")):
                    self.tops[folder] = here
                    break
                parent = os.path.dirname(here)
                if parent == here:
                    self.tops[folder] = None
                    break
                here = parent
        return self.tops[folder]

    def repository(self, top):
        if top not in self.repositories:
            values, xdg = git_configs(top)
            ignorecase = values.get(("core", "ignorecase"), "false").lower() in (
                "true", "yes", "on", "1")
            excludes = values.get(("core", "excludesfile"))
            excludes = (os.path.expanduser(excludes) if excludes is not None
                        else os.path.join(xdg, "git", "ignore"))
            sources = [Patterns(top, read_lines(path), ignorecase)
                       for path in (excludes, os.path.join(top, ".git", "info", "exclude"))]
            self.repositories[top] = ignorecase, [p for p in sources if p.rules]
        return self.repositories[top]

    def patterns(self, folder, ignorecase):
        if folder not in self.files:
            lines = read_lines(os.path.join(folder, ".gitignore"))
            self.files[folder] = Patterns(folder, lines, ignorecase) if lines else None
        return self.files[folder]

    def ignored(self, path, is_dir):
        folder = os.path.dirname(path)
        top = self.top(folder)
        if top is None:
            return False
        ignorecase, own = self.repository(top)
        chain = []
        while True:
            found = self.patterns(folder, ignorecase)
            if found is not None:
                chain.append(found)
            if folder == top:
                break
            folder = os.path.dirname(folder)
        return excluded(path, is_dir, own + chain[::-1])
