"""What may be typed at a place of a description: the context comes from the
module's lexer (which literal or comment the place is in, even one left
open while typing) and from the file's structure before the place
(header { key value ... } game "Name" { statements installer { ... }
run { ... } }, conditions after "if")."""

import vork_parser

# What closes a literal or comment that the text before the place leaves
# open (with a character to spare after a backslash, or in an empty char).
CLOSERS = [b"\n", b"*/", b'"', b'""', b"'", b"x'", b"''", b"`", b"``"]
LITERALS = {"comment", "string", "char", "expansion"}
STATEMENTS = ["if", "gamenote", "exe_name", "volumename"]
IF_STATEMENTS = ["if", "gamenote"]  # no executable or volume inside an if-block
OPERATORS = {b"=", b"!=", b"<", b">", b"<=", b">=", b"=~", b"contains"}


def prefix_tokens(data, offset):
    """(tokens, open) of the text before offset: its tokens, and the kind of
    the literal or comment left open at offset (None when the place is
    between tokens).  None when the text before does not lex."""
    prefix = data[:offset]
    try:
        return vork_parser._token_list(prefix), None
    except vork_parser.ParseError:
        pass
    for closer in CLOSERS:
        try:
            tokens = vork_parser._token_list(prefix + closer)
        except vork_parser.ParseError:
            continue
        last = tokens[-1]
        if last.start < offset and last.kind in LITERALS:
            return tokens[:-1], last.kind
    return None


def context_tokens(doc, offset):
    """(tokens before offset, the literal or comment holding it, where that
    starts): the document's own tokens when it lexes, else the text before
    the place lexed on its own, else its line's."""
    tokens = doc.tokens()
    if tokens or not doc.data:
        before = [t for t in tokens if t.start < offset]
        if before and before[-1].end > offset and before[-1].kind in LITERALS:
            return before[:-1], before[-1].kind, before[-1].start
        return [t for t in before if t.end <= offset], None, None
    found = prefix_tokens(doc.data, offset)
    base = 0
    if found is None:  # something before does not lex: this line alone
        base = doc.data.rfind(b"\n", 0, offset) + 1
        found = prefix_tokens(doc.data[base:], offset - base)
        if found is None:
            return None
    tokens, open_kind = found
    start = tokens[-1].end + base if open_kind and tokens else base
    return ([_Moved(t, base) for t in tokens] if base else tokens), open_kind, start


class _Moved:
    """A token of a line lexed on its own, at its place in the document."""

    def __init__(self, token, base):
        self.kind, self.start, self.end = token.kind, token.start + base, token.end + base


class Walk:
    """Where the words (significant tokens) leave the file's structure, and
    the keys and condition names they use."""

    def __init__(self, data):
        self.data = data
        self.state = "header"
        self.blocks = []  # "header", "game", "installer", "run", "if"
        self.done = None  # the game's part ended last: None, "installer", "run"
        self.keys = {}
        self.names = {}
        self.key = None   # the last key read: (section, key)
        self.name = None  # the last condition name read, and its operator
        self.op = None

    def walk(self, words):
        for t in words:
            if self.state == "?":
                break
            self.step(t)
        return self

    def saved(self):
        """Where the walk stands, to go on from later."""
        return self.state, list(self.blocks), self.done

    def go_on_from(self, saved):
        self.state, blocks, self.done = saved
        self.blocks = list(blocks)
        return self

    def word(self, t):
        w = self.data[t.start:t.end]
        return w.lower() if t.kind == "keyword" else w

    def step(self, t):
        w, state, blocks = self.word(t), self.state, self.blocks
        if state == "header":
            state = "header{" if w == b"header" else "?"
        elif state in ("header{", "installer{", "run{"):
            state = "?" if w != b"{" else "key" if state == "header{" else "statement"
            blocks.append(self.state[:-1])
        elif blocks and blocks[-1] == "header":
            if w == b"}" and state == "key":
                blocks.pop()
                state = "game"
            elif state == "key":
                state = "value"
                self.key = "header", w.decode("utf-8", "surrogateescape")
            else:
                state = "key"
        elif state == "game":
            state = "game name" if w == b"game" else "?"
        elif state == "game name":
            state = "game{" if t.kind == "string" else "?"
        elif state == "game{":
            state = "statement" if w == b"{" else "?"
            blocks.append("game")
        elif state == "statement":
            state = self.statement(t, w)
        elif state == "value":
            state = "statement"
        elif state == "operand":
            if w in (b"not", b"("):
                pass
            elif w in (b"true", b"false"):
                state = "true"
            else:
                state = "operator"
                self.name = w.decode("utf-8", "surrogateescape")
                if t.kind == "identifier":
                    self.names.setdefault(self.name, None)
        elif state == "operator":
            state = "right" if w in OPERATORS else "?"
            self.op = w
        elif state == "true":
            state = "right" if w in OPERATORS else self.goes_on(w)
        elif state == "right":
            state = "joined"
        elif state == "joined":
            state = self.goes_on(w)
        else:
            state = "?"
        self.state = state

    def statement(self, t, w):
        blocks = self.blocks
        if w == b"}":
            ended = blocks.pop()
            if ended in ("installer", "run"):
                self.done = ended
            return "statement" if blocks else "end"
        if w == b"if":
            return "operand"
        if blocks[-1] == "game" and self.done is None and w == b"installer":
            return "installer{"
        if blocks[-1] == "game" and self.done == "installer" and w == b"run":
            return "run{"
        if t.kind == "identifier":
            key = w.decode("utf-8", "surrogateescape")
            self.keys.setdefault(key, None)
            self.key = "statements", key
            return "value"
        return "value" if t.kind == "keyword" else "?"

    def block(self):
        """The block a statement here stands in."""
        return next((b for b in reversed(self.blocks) if b in ("installer", "run")), "general")

    def goes_on(self, w):
        """The state after a whole comparison (or true, false, a group) and w."""
        if w in (b"and", b"or"):
            return "operand"
        if w == b")":
            return "joined"
        if w == b"{":
            self.blocks.append("if")
            return "statement"
        return "?"

    def expected(self):
        """Keywords that may come next, with "key" where a statement's key
        may and "condition" where a condition's name may."""
        state = self.state
        if state in ("header", "game"):
            return [state]
        if state == "key" and self.blocks and self.blocks[-1] == "header":
            return ["header key"]
        if state == "value" and self.key is not None:
            return ["value"]
        if state == "right" and self.op not in (b"=~", b"contains"):
            return ["condition value"]
        if state == "statement":
            inner = self.blocks[-1]
            if inner == "if":
                return IF_STATEMENTS + ["key"]
            if inner == "game":
                return {None: STATEMENTS + ["installer", "key"], "installer": ["run"]}.get(
                    self.done, [])
            return STATEMENTS + ["key"]
        if state == "operand":
            return ["not", "true", "false", "condition"]
        if state in ("joined", "true"):
            return ["and", "or"]
        return []


KEYWORD, FIELD, VALUE = 14, 5, 12  # completion item kinds
SAVE_EVERY = 2048  # words between the saved states of a document's walk


def rule_list_open(comment):
    """Whether a comment's text ends inside a directive's rule list."""
    return any(form not in (None, "schema") and end == len(comment)
               for form, _rules, end, _why in vork_parser._check_directives(comment))


def document_walk(doc):
    """The walk of a document's words: the states saved on the way, and the
    keys and names it uses (kept until the text changes)."""
    if "walk" not in doc.memo:
        words = doc.words()
        walk, saved = Walk(doc.data), []
        for i in range(0, len(words) + 1, SAVE_EVERY):
            saved.append(walk.saved())
            walk.walk(words[i:i + SAVE_EVERY])
        doc.memo["walk"] = saved, list(walk.keys), list(walk.names)
    return doc.memo["walk"]


def completions(doc, offset, rules):
    """The completion items at a byte offset; rules maps each rule name to
    its one line."""
    found = context_tokens(doc, offset)
    if found is None:
        return []
    tokens, open_kind, literal_start = found
    if open_kind is not None:
        if open_kind == "comment" and rule_list_open(doc.data[literal_start:offset]):
            return [{"label": r, "kind": VALUE, "detail": summary} for r, summary in rules.items()]
        return []
    words = [t for t in tokens if t.kind not in ("whitespace", "comment")]
    if words and words[-1].end == offset and words[-1].kind in ("keyword", "identifier"):
        words.pop()  # the word being typed
    if doc.tokens():
        saved, keys, names = document_walk(doc)
        at = len(words) // SAVE_EVERY
        walk = Walk(doc.data).go_on_from(saved[at]).walk(words[at * SAVE_EVERY:])
    else:
        walk = Walk(doc.data).walk(words)
        keys, names = list(walk.keys), list(walk.names)
    schema = getattr(doc, "schema", None)
    out = []
    for e in walk.expected():
        if e == "key":
            out += schema_keys(schema, "statements", walk.block(), keys)
        elif e == "header key":
            out += schema_keys(schema, "header", None, [])
        elif e == "condition":
            out += schema_keys(schema, "conditions", None, names)
        elif e == "value":
            section, key = walk.key
            out += schema_values(schema, section, key)
        elif e == "condition value":
            out += schema_values(schema, "conditions", walk.name)
        else:
            out.append({"label": e, "kind": KEYWORD})
    return out


def schema_keys(schema, section, block, used):
    """The keys a schema lists for a place (those allowed in block), with
    their doc, then the others the document uses that the schema does not
    list (one it puts in another block is not offered here)."""
    entries = getattr(schema, section) if schema is not None else {}
    items = [dict({"label": k, "kind": FIELD}, **({"documentation": e["doc"]} if e.get("doc")
                                                  else {}))
             for k, e in sorted(entries.items()) if block is None or block in e.get(
                 "blocks", [block])]
    return items + [{"label": k, "kind": FIELD} for k in used if k not in entries]


def schema_values(schema, section, key):
    """The values a schema allows for a key, where it lists them."""
    entry = getattr(schema, section).get(key) if schema is not None else None
    if entry is None:
        return []
    values = entry.get("enum") or (["true", "false"] if entry.get("type") == "boolean" else [])
    return [{"label": str(v), "kind": VALUE} for v in values]
