"""Code actions and formatting: the quick fixes of the warnings on the
lines asked for (each checked to keep the value and silence the warning),
fix-all, renames, and the edits that lay a document or a range out."""
import difflib
from typing import Any, Dict

import vork_parser
from vork_parser import _rules, _worker, fixes
from vork_parser._diagnostics import ERROR, warning_diagnostic
from vork_parser._document import Document


BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def snapshot_actions(frozen, params, rules, resolvable):
    """(code actions, the snapshot) of a frozen document.  Runs on the
    linting thread."""
    snapshot = Document.thawed(frozen)
    return code_actions(snapshot, params, rules, resolvable), snapshot


def still_sound(doc, new_data, rule, line, column, whole_file):
    """The edit silences the warning and leaves the value as it was (but
    for the lines, which an added directive line moves).  A directive for
    the whole file is the same edit for every warning of its rule: it is
    checked once for the text."""
    if whole_file:
        known = doc.memo.setdefault("file directives", {})
        if (new_data, rule) not in known:
            known[(new_data, rule)] = fix_keeps_value(doc, new_data) and not any(
                w.rule == rule for w in vork_parser.lints(new_data, schema=doc.schema))
        return known[(new_data, rule)]
    if not fix_keeps_value(doc, new_data):
        return False
    warnings = vork_parser.lints(new_data, schema=doc.schema)
    # The warning kept its place unless a line was added above it.
    return not any(w.rule == rule and w.colno == column and w.lineno in (line, line + 1)
                   for w in warnings)


def edit_at(doc, offset, text):
    return {"range": {"start": doc.position(offset), "end": doc.position(offset)},
            "newText": text}


def line_fix_candidates(doc, rule, line):
    """(byte offset, text) edits that would silence rule on a line: extend
    a directive on it, add one at its end, or one on the line before."""
    start = doc.lang_starts[line - 1]
    end = doc.lang_starts[line] - 1 if line < len(doc.lang_starts) else len(doc.data)
    crlf = doc.data[end - 1:end] == b"\r"
    for t in doc.tokens():
        if t.kind == "comment" and start <= t.start < end:
            for at in rule_lists(doc.data[t.start:t.end], "disable"):
                yield t.start + at, "," + rule
    yield end - 1 if crlf else end, " # vork-check: disable=%s" % rule
    line_text = doc.data[start:end]
    indent = line_text[:len(line_text) - len(line_text.lstrip(b" \t"))].decode()
    yield start, "%s# vork-check: disable-next-line=%s%s" % (indent, rule,
                                                             "\r\n" if crlf else "\n")


def rule_lists(comment, form):
    """Where the rule list of each directive of that form in a comment
    ends, as offsets in the comment."""
    return [end for found, rules, end, _why in vork_parser._check_directives(comment)
            if found == form and rules]


def file_fix_candidates(doc, rule):
    for t in doc.tokens():
        if t.kind == "comment":
            for at in rule_lists(doc.data[t.start:t.end], "disable-file"):
                yield t.start + at, "," + rule
    newline = "\r\n" if b"\r\n" in doc.data else "\n"
    yield 0, "# vork-check: disable-file=%s%s" % (rule, newline)


FIX_ALL = "source.fixAll.vork"


def asked(kind, only):
    """Whether an action of kind is asked for by context.only (kinds name
    their parts: "source" asks for "source.fixAll.vork")."""
    return only is None or any(kind == k or kind.startswith(k + ".") for k in only)


def code_actions(doc, params, rules, resolvable):
    """The quick fixes for the warnings on the lines of the range, and "fix
    all": computed when context.only asks for it, else offered to be
    resolved later when the client can (it reloads the file once a fix)."""
    actions = []
    wanted = params["range"]
    first, last = wanted["start"]["line"], wanted["end"]["line"]
    only = (params.get("context") or {}).get("only")
    try:
        warnings = doc.lints()
    except vork_parser.ParseError as e:
        if first == 0 and doc.slice(0, 3) == BYTE_ORDER_MARK and asked("quickfix", only):
            diagnostic = {"range": doc.range_at(1, 1), "severity": ERROR,
                          "source": "vork-check", "message": e.msg}
            return [{"title": "Remove the byte order mark", "kind": "quickfix",
                     "isPreferred": True, "diagnostics": [diagnostic],
                     "edit": {"changes": {doc.uri: [replace(doc, 0, 3, b"")]}}}]
        return []
    if not asked("quickfix", only):
        warnings = []
    # The language's lines that hold the range's, to pass over the other
    # warnings of a large file at once.
    lang_first = doc.lang_starts.line_of(doc.offset({"line": first, "character": 0})) + 1
    lang_last = doc.lang_starts.line_of(doc.line_end(last)) + 1
    in_range = []
    for w in warnings:
        if w.rule not in rules or not lang_first <= w.lineno <= lang_last:
            continue
        _worker.checkpoint()  # a request the loop serves meanwhile goes first
        if first <= doc.position(doc.place_offset(w.lineno, w.colno))["line"] <= last:
            in_range.append(w)
    # The fixes, and the renames that mend a warning (which change the value,
    # so are never preferred nor part of "fix all"), each checked alone.
    with_fixes = [w for w in in_range if w.rule in fixes.FIXABLE or w.rule in _rules.RENAMES]
    found = dict(zip(((w.lineno, w.colno, w.rule) for w in with_fixes),
                     fixes.edits_for(doc.data, with_fixes, unsafe=True, schema=doc.schema)
                     if with_fixes else []))
    for w in in_range:
        diagnostic = warning_diagnostic(doc, w)
        # Inside a literal of several lines, the directive goes where the
        # literal starts.
        token = doc.token_at(doc.place_offset(w.lineno, w.colno))
        line = token.lineno if token is not None and token.lineno < w.lineno else w.lineno
        fix = found.get((w.lineno, w.colno, w.rule))
        if fix is not None:
            start, end, replacement, what, renames = fix
            action: Dict[str, Any] = {
                "title": fixes.rename_title(w.rule, replacement.decode("utf-8", "surrogateescape"))
                if renames else "Fix: " + what,
                "kind": "quickfix", "diagnostics": [diagnostic],
                "edit": {"changes": {doc.uri: [replace(doc, start, end, replacement)]}}}
            if not renames:
                action["isPreferred"] = True
            actions.append(action)
        if w.rule == "escape-not-translated" and keeps_loading(doc, w):
            # What the writer most likely meant; it changes the value.
            at = doc.place_offset(w.lineno, w.colno)
            escaped = doc.data[at + 1:at + 2].decode("utf-8", "surrogateescape")
            actions.append({
                "title": "Change the value: keep the backslash (\\\\%s gives \\%s)"
                         % (escaped, escaped),
                "kind": "quickfix", "diagnostics": [diagnostic],
                "edit": {"changes": {doc.uri: [edit_at(doc, at, "\\")]}}})
        for title, candidates, whole in (
                ("Disable %s for this line" % w.rule, line_fix_candidates(doc, w.rule, line),
                 False),
                ("Disable %s for this file" % w.rule, file_fix_candidates(doc, w.rule), True)):
            for at, text in candidates:
                new = doc.data[:at] + text.encode("utf-8", "surrogateescape") + doc.data[at:]
                if still_sound(doc, new, w.rule, w.lineno, w.colno, whole):
                    actions.append({"title": title, "kind": "quickfix",
                                    "diagnostics": [diagnostic],
                                    "edit": {"changes": {doc.uri: [edit_at(doc, at, text)]}}})
                    break
    if only is not None and asked(FIX_ALL, only):
        action = fix_all_action(doc, rules)
        if action is not None:
            actions.append(action)
    elif only is None and resolvable and any(w.rule in fixes.FIXABLE and w.rule in rules
                                             for w in doc.lints()):
        actions.append({"title": FIX_ALL_TITLE, "kind": FIX_ALL, "data": {"uri": doc.uri}})
    return actions


FIX_ALL_TITLE = "Fix all the vork-check warnings that have a fix"


def fix_all_action(doc, rules):
    """The "fix all" action with its edits (only where text changes), or
    None when nothing has a fix."""
    fixed, done, _ = fixes.fix(doc.data, rules & fixes.FIXABLE)
    if not done:
        return None
    return {"title": FIX_ALL_TITLE, "kind": FIX_ALL,
            "edit": {"changes": {doc.uri: line_edits(doc, fixed)}}}


def keeps_loading(doc, w):
    """Whether doubling the backslash of an escape still loads (in a char
    literal it would make two characters)."""
    at = doc.place_offset(w.lineno, w.colno)
    try:
        vork_parser.loads(doc.data[:at] + b"\\" + doc.data[at:])
    except vork_parser.ParseError:
        return False
    return True


def fix_keeps_value(doc, new):
    """Whether new loads to the document's value (but for the lines); the
    document's own value is loaded once for its text."""
    try:
        if "value" not in doc.memo:
            doc.memo["value"] = fixes.canonical(vork_parser.loads(doc.data))
        return fixes.canonical(vork_parser.loads(new)) == doc.memo["value"]
    except vork_parser.ParseError:
        return False


def replace(doc, start, end, data):
    return {"range": {"start": doc.position(start), "end": doc.position(end)},
            "newText": data.decode("utf-8", "surrogateescape")}


def formatting_edits(doc, first=None, last=None):
    """The edits that lay the document out as vork-fmt does; with a range of
    lines, only the changed runs of lines that touch it (whole statements,
    since statements stand on lines of their own)."""
    try:
        new = vork_parser.reformat(doc.data)
    except vork_parser.ParseError:
        return []
    return line_edits(doc, new, first, last)


def line_edits(doc, new, first=None, last=None):
    """The edits that turn the document into new, a run of changed lines
    each; with lines first to last, only the runs that touch them."""
    if new == doc.data:
        return []
    old_lines = doc.data.splitlines(True)
    new_lines = new.splitlines(True)
    edits = []
    matcher = difflib.SequenceMatcher(None, old_lines, new_lines, autojunk=False)
    starts = [0]
    for line in old_lines:
        starts.append(starts[-1] + len(line))
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        if first is not None:
            # bytes.splitlines() splits lines as the protocol counts them.
            touches = (first <= i1 <= last) if i1 == i2 else (i1 <= last and i2 > first)
            if not touches:
                continue
        edits.append({"range": {"start": doc.position(starts[i1]), "end": doc.position(starts[i2])},
                      "newText": b"".join(new_lines[j1:j2]).decode("utf-8", "surrogateescape")})
    return edits
