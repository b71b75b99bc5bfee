"""The files the tests read as a corpus of descriptions: the fuzz corpus
(whose files have no suffix), the examples and the test modules."""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]


def corpus_paths(fuzz=True, examples=True, modules=True):
    """The corpus's files, sorted within each folder."""
    paths = []
    if fuzz:
        paths += sorted(p for p in (ROOT / "fuzz" / "corpus").iterdir() if p.is_file())
    if examples:
        paths += sorted((ROOT / "examples").glob("*.vork"))
    if modules:
        paths += sorted((ROOT / "tests" / "modules").glob("*.vork"))
    return paths


def corpus_texts(**kinds):
    """The bytes of each of corpus_paths(**kinds)."""
    return [p.read_bytes() for p in corpus_paths(**kinds)]


def loading(texts):
    """Those of texts that load: seeds for mutations that should mostly
    still load (most of the fuzz corpus does not)."""
    import vork_parser
    out = []
    for t in texts:
        try:
            vork_parser.loads(t)
        except vork_parser.ParseError:
            continue
        out.append(t)
    return out
