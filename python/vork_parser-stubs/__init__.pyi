"""Types of the vork_parser module."""
import os
from typing import Dict, List, NamedTuple, Optional, Protocol, TypedDict, Union

# A condition element: [7, left, operator, right] for a comparison, or a
# one-element list [kind] for false (0), true (1), and (2), or (3),
# group open (5) and group close (6).
ConditionElement = List[Union[int, str]]
Condition = List[ConditionElement]

# ["set", "", key, value, line]
SetStatement = List[Union[str, int]]
# ["gamenote", text]
NoteStatement = List[str]
# ["if", condition, statements, line]
IfStatement = List[Union[str, Condition, List["Statement"], int]]
Statement = Union[SetStatement, NoteStatement, IfStatement]


class Game(TypedDict):
    installer: List[Statement]
    run: List[Statement]
    general: List[Statement]
    exe: str
    volume: str


class Description(TypedDict):
    game: Game
    header: Dict[str, str]


class ParseError(ValueError):
    filename: str
    lineno: Optional[int]
    colno: Optional[int]
    msg: str


class LintWarning(NamedTuple):
    filename: str
    lineno: int
    colno: int
    rule: str
    msg: str


StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__version__: str


class _BinaryFile(Protocol):
    def read(self) -> bytes: ...


def load(file: Union[StrOrBytesPath, _BinaryFile], /) -> Description: ...
def loads(data: Union[str, bytes, bytearray, memoryview], /) -> Description: ...
def lint(file: Union[StrOrBytesPath, _BinaryFile], /) -> List[LintWarning]: ...
def lints(data: Union[str, bytes, bytearray, memoryview], /) -> List[LintWarning]: ...


class _BinaryWriter(Protocol):
    def write(self, data: bytes) -> object: ...


def dumps(value: Description, /) -> bytes: ...
def dump(value: Description, fp: _BinaryWriter, /) -> None: ...
