"""A description's outline (the header and its keys, the game, its blocks
and its if-blocks) as the protocol's document symbols, from the parts the
parser reads.  Of a text that does not parse, the parts read before the
error; a block still open runs to the end of the text."""

from vork_parser._structure import Structure

HEADER, KEY, GAME, BLOCK, IF = 19, 7, 2, 2, 3  # the protocol's symbol kinds
NESTED = ("installer", "run", "if")


def document_symbols(doc):
    data = doc.data
    text = lambda span: data[span[0]:span[1]].decode("utf-8", "surrogateescape")

    def symbol(name, kind, part, last, children=()):
        start = doc.position(part.word[0])
        return {"name": name, "kind": kind,
                "range": {"start": start, "end": doc.position(last)},
                "selectionRange": {"start": start, "end": doc.position(part.word[1])},
                "children": list(children)}

    def end_of(part):
        return part.close[1] if part.close else len(data)

    def blocks(parts):
        out = []
        for p in parts:
            if p.kind == "if":
                condition = " ".join(text(p.value).split()) if p.value else ""
                out.append(symbol("if " + condition, IF, p, end_of(p), blocks(p.parts)))
            elif p.kind in NESTED:
                out.append(symbol(p.kind, BLOCK, p, end_of(p), blocks(p.parts)))
        return out

    result = []
    for p in Structure(data, outline=True).parts:
        if p.kind == "header":
            keys = [symbol(text(k.word), KEY, k, k.value[1] if k.value else k.word[1])
                    for k in p.parts]
            result.append(symbol("header", HEADER, p, end_of(p), keys))
        elif p.kind == "game":
            name = unquoted(text(p.value)) if p.value else ""
            result.append(symbol("game " + name, GAME, p, end_of(p), blocks(p.parts)))
    return result


def unquoted(literal):
    return literal[1:-1] if len(literal) >= 2 and literal[0] == '"' else literal
