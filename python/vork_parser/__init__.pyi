"""Types of the vork_parser package.  The names of the value's parts begin
with an underscore: they exist for type checkers only, not at run time."""
import os
from typing import (Any, Dict, Iterable, Iterator, List, Literal, Mapping, NamedTuple, Optional,
                    Protocol, Sequence, Tuple, TypedDict, Union, final, overload)

# A condition element: [7, left, operator, right] for a comparison, or a
# one-element list [kind] for false (0), true (1), and (2), or (3),
# group open (5) and group close (6).
_ConditionElement = List[Union[int, str]]
_Condition = List[_ConditionElement]

# ["set", "", key, value, line]
_SetStatement = List[Union[str, int]]
# ["gamenote", text]
_NoteStatement = List[str]
# ["if", condition, statements, line]
_IfStatement = List[Union[str, _Condition, List["_Statement"], int]]
_Statement = Union[_SetStatement, _NoteStatement, _IfStatement]


class _Game(TypedDict):
    installer: List[_Statement]
    run: List[_Statement]
    general: List[_Statement]
    exe: str
    volume: str


class _Description(TypedDict):
    game: _Game
    header: Dict[str, str]


class ParseError(ValueError):
    filename: str
    lineno: Optional[int]
    colno: Optional[int]
    msg: str


class Token(NamedTuple):
    kind: str
    start: int
    end: int
    lineno: int
    colno: int
    end_lineno: int
    end_colno: int


@final
class TokenSequence(Sequence[Token]):
    """What tokens() returns: each Token made when it is reached."""
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Token: ...
    @overload
    def __getitem__(self, index: slice) -> List[Token]: ...
    def __iter__(self) -> Iterator[Token]: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __reduce__(self) -> Tuple[type, Tuple[List[Token]]]: ...
    def index(self, value: object, start: int = ..., stop: int = ..., /) -> int: ...
    def count(self, value: object, /) -> int: ...
    __hash__: None  # type: ignore[assignment]


class LintWarning(NamedTuple):
    filename: str
    lineno: int
    colno: int
    rule: str
    msg: str


class LintRule(NamedTuple):
    name: str
    summary: str
    fixable: bool


RULES: Tuple[LintRule, ...]

# (start, end) in bytes, or None where the text stops before it.
_Span = Optional[Tuple[int, int]]


class _Part(NamedTuple):
    kind: str
    word: _Span
    value: _Span
    open: _Span
    close: _Span
    parts: Optional[List["_Part"]]

_StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__version__: str
_TAB_STOP: int


class _BinaryFile(Protocol):
    def read(self) -> bytes: ...


def load(file: Union[_StrOrBytesPath, _BinaryFile], /) -> _Description: ...
def loads(data: Union[str, bytes, bytearray, memoryview], /) -> _Description: ...
class SchemaError(ValueError):
    msg: str
    filename: str
    lineno: Optional[int]
    def __init__(self, msg: str, filename: str = ..., lineno: Optional[int] = ...) -> None: ...


class Schema:
    filename: str
    header: Dict[str, Dict[str, object]]
    statements: Dict[str, Dict[str, object]]
    conditions: Dict[str, Dict[str, object]]
    _compiled: object
    def __init__(self, document: object, text: str, filename: str) -> None: ...


def load_schema(path: _StrOrBytesPath) -> Schema: ...
def loads_schema(text: Union[str, bytes], filename: str = ...) -> Schema: ...


def lint(file: Union[_StrOrBytesPath, _BinaryFile], /, *,
         schema: Optional[Schema] = None) -> List[LintWarning]: ...
def lints(data: Union[str, bytes, bytearray, memoryview], /, *,
          schema: Optional[Schema] = None) -> List[LintWarning]: ...
def tokens(data: Union[str, bytes, bytearray, memoryview], /,
           errors: Literal["strict", "keep"] = "strict") -> TokenSequence: ...
def _token_list(data: Union[str, bytes, bytearray, memoryview], /,
                errors: Literal["strict", "keep"] = "strict") -> List[Token]: ...
def reformat(data: Union[str, bytes, bytearray, memoryview], /) -> bytes: ...
def _load_json(data: Union[str, bytes, bytearray, memoryview], /) -> bytes: ...
def _render_step(size: int, /) -> int: ...
def _tokens_and_escapes(data: Union[str, bytes, bytearray, memoryview], /) -> Tuple[
    TokenSequence, List[Tuple[int, int]]]: ...
def _parse_parts(data: Union[str, bytes, bytearray, memoryview], /, *,
                 schema: Optional[Schema] = None) -> Tuple[
    List[_Part], List[LintWarning], Optional[ParseError], List[Optional[str]]]: ...
def _fix(data: Union[bytes, bytearray, memoryview], rules: Iterable[str], /, *,
         unsafe: bool = False, schema: Optional[Schema] = None) -> Tuple[
    bytes, List[Tuple[List[Tuple[int, int, int]], List[Tuple[str, str, int]]]]]: ...
def _fix_edits(data: Union[bytes, bytearray, memoryview], wanted: Iterable[Tuple[str, int, int]],
               /, *, unsafe: bool = False, schema: Optional[Schema] = None) -> List[
    Optional[Tuple[int, int, bytes, str, bool]]]: ...
def _compile_schema(plan: Dict[str, object], /) -> object: ...
def _pattern_error(pattern: str, /) -> Optional[str]: ...
def _schema_directive(data: bytes, /) -> Optional[Tuple[str, int]]: ...
def _check_directives(comment: bytes, /) -> List[
    Tuple[Optional[str], List[str], int, Optional[str]]]: ...
def _parse_outline(data: Union[str, bytes, bytearray, memoryview], /) -> Tuple[
    List[_Part], Optional[List[LintWarning]], Optional[ParseError],
    Optional[List[Optional[str]]]]: ...
# The tools' batches, each file's outcome in the order given: its warnings
# (or, with rules and shown, the bytes of its warning lines), a ParseError
# or OSError, None for a file to be read by the caller, or ("schema", path,
# line) for one that names its own schema.
def _lint_paths(paths: Sequence[Union[str, bytes]], jobs: int, warnings: bool = ...,
                rules: Optional[List[str]] = ..., shown: Optional[List[bytes]] = ...,
                schema: Optional[Schema] = ..., directives: bool = ...) -> List[Any]: ...
def _warning_line(shown: bytes, lineno: int, colno: int, msg: str, rule: str) -> bytes: ...
def _vocabulary_paths(paths: Sequence[Union[str, bytes]], jobs: int) -> List[Any]: ...
def _reformat_paths(paths: Sequence[Union[str, bytes]], jobs: int) -> List[Any]: ...


class _BinaryWriter(Protocol):
    def write(self, data: bytes) -> object: ...


# A value as load() gives it, or any mapping of that shape (a Dict[str, Any]
# from json.load, say): what does not fit is a TypeError at run time.
def dumps(value: Mapping[str, Any], /) -> bytes: ...
def dump(value: Mapping[str, Any], fp: _BinaryWriter, /) -> None: ...


class PathError(ValueError):
    path: str
    at: int
    why: str
    def __init__(self, path: str, at: int, why: str) -> None: ...


class EditError(ValueError): ...
class NoMatch(EditError): ...


class Entry(NamedTuple):
    path: str
    block: Literal["header", "game", "general", "installer", "run"]
    conditions: Tuple[_Condition, ...]
    key: str
    value: str
    line: int


class Document:
    def __init__(self, data: Union[str, bytes, bytearray, memoryview]) -> None: ...
    @classmethod
    def read(cls, path: _StrOrBytesPath) -> "Document": ...
    def __bytes__(self) -> bytes: ...
    @property
    def data(self) -> bytes: ...
    @property
    def value(self) -> _Description: ...
    @property
    def name(self) -> str: ...
    @property
    def header(self) -> List[Entry]: ...
    @property
    def statements(self) -> List[Entry]: ...
    def find(self, path: str) -> List[Entry]: ...
    def set(self, path: str, value: str, every: bool = False) -> int: ...
    def add(self, path: str, value: str, every: bool = False) -> int: ...
    def rename(self, path: str, key: str, every: bool = True) -> int: ...
    def delete(self, path: str, every: bool = True) -> int: ...
