"""Patterns as .gitignore files write them, for the settings' exclude lists
and for the repository's own .gitignore files: each pattern relative to a
folder, the last one that matches a path deciding, a "!" one taking a path
back, and nothing inside an excluded folder taken back."""
import functools
import os
import re

from vork_parser import _files


@functools.lru_cache(maxsize=4096)
def pattern_regex(pattern):
    """(regex, negated, folders only) of one pattern; None for a blank line,
    a comment, or a pattern that compiles to nothing valid (such as
    "[z-a]"), which git treats as never matching."""
    if pattern.endswith("\n"):
        pattern = pattern[:-1]
    if pattern.endswith("\r"):
        pattern = pattern[:-1]
    while pattern.endswith(" ") and not pattern.endswith("\\ "):
        pattern = pattern[:-1]
    if not pattern or pattern.startswith("#"):
        return None
    negated = pattern.startswith("!")
    if negated:
        pattern = pattern[1:]
    elif pattern.startswith("\\!") or pattern.startswith("\\#"):
        pattern = pattern[1:]
    folders_only = pattern.endswith("/")
    pattern = pattern.rstrip("/")
    if not pattern:
        return None
    # A slash before the end anchors the pattern to its folder; else it
    # matches a name at any depth.
    anchored = "/" in pattern
    pattern = pattern.lstrip("/") if anchored else pattern
    out, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if pattern.startswith("**/", i) and (i == 0 or pattern[i - 1] == "/"):
            out.append("(?:[^/]*/)*")  # no folder or any folders
            i += 3
        elif pattern.startswith("**", i) and i + 2 == len(pattern) and (i == 0 or pattern[i - 1] == "/"):
            out.append(".*")
            i += 2
        elif c == "*":
            out.append("[^/]*")
            i += 1
        elif c == "?":
            out.append("[^/]")
            i += 1
        elif c == "[":
            end = pattern.find("]", i + 2 if pattern[i + 1:i + 2] in ("!", "^", "]") else i + 1)
            if end < 0:
                out.append(re.escape(c))
                i += 1
                continue
            body = pattern[i + 1:end]
            if body[:1] in ("!", "^"):
                body = "^" + body[1:]
            out.append("[%s]" % body.replace("\\", "\\\\"))
            i = end + 1
        elif c == "\\" and i + 1 < len(pattern):
            out.append(re.escape(pattern[i + 1]))
            i += 2
        else:
            out.append(re.escape(c))
            i += 1
    body = "".join(out)
    try:
        regex = re.compile(("" if anchored else "(?:.*/)?") + body + r"\Z", re.DOTALL)
    except re.error:
        return None
    return regex, negated, folders_only


class Patterns:
    """The patterns of one folder (a settings file's, or a .gitignore's)."""

    def __init__(self, folder, lines):
        self.folder = folder
        self.rules = [r for r in (pattern_regex(line) for line in lines) if r is not None]

    def decides(self, path, is_dir):
        """True (excluded), False (taken back) or None (no pattern matches)
        for a path below the folder."""
        relative = os.path.relpath(path, self.folder)
        if relative.startswith(".."):
            return None
        relative = relative.replace(os.sep, "/")
        verdict = None
        for regex, negated, folders_only in self.rules:
            if folders_only and not is_dir:
                continue
            if regex.match(relative):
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


class GitIgnores:
    """The .gitignore files of the repositories a walk goes through, read
    as git reads them: each one's patterns relative to its folder, from the
    repository's top down to the path's folder."""

    def __init__(self):
        self.files = {}  # folder -> Patterns or None
        self.tops = {}   # folder -> the repository's top folder, or None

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

    def patterns(self, folder):
        if folder not in self.files:
            try:
                text = _files.read_regular(os.path.join(folder, ".gitignore"),
                                           _files.SETTINGS_LIMIT, ".gitignore")
                self.files[folder] = Patterns(folder, text.decode(
                    "utf-8", "surrogateescape").splitlines(True))
            except OSError:
                self.files[folder] = None
        return self.files[folder]

    def ignored(self, path, is_dir):
        folder = os.path.dirname(path)
        top = self.top(folder)
        if top is None:
            return False
        chain = []
        while True:
            found = self.patterns(folder)
            if found is not None:
                chain.append(found)
            if folder == top:
                break
            folder = os.path.dirname(folder)
        return excluded(path, is_dir, reversed(chain))
