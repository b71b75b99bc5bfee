"""The language server's handlers, each registered once with the method it
serves and the capability it adds: the dispatch finds a handler here, and
initialize answers with the capabilities gathered here; and what every
handler answers with: the protocol's error codes, the log."""
import sys
from typing import TYPE_CHECKING, Any, Dict, List, Set

# JSON-RPC's and the protocol's error codes.
PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS = -32700, -32600, -32601, -32602
INTERNAL_ERROR = -32603
SERVER_NOT_INITIALIZED, REQUEST_FAILED, REQUEST_CANCELLED = -32002, -32803, -32800
SERVER_CANCELLED, CONTENT_MODIFIED = -32802, -32801
DEFERRED = object()  # a handler's result when the answer is sent later


class Refused(Exception):
    """A request that cannot be served as asked (a rename to a keyword):
    answered with REQUEST_FAILED and the message, which the user sees."""


def log(*parts):
    """A line of the server's log, on standard error."""
    print("vork-ls:", *parts, file=sys.stderr, flush=True)


class Registry:
    def __init__(self):
        self.methods = {}  # method: the name of the server's handler
        self.capabilities = {}  # what every client is told
        self.when_pulled = {}  # what a client that pulls diagnostics is told too

    def serves(self, method, capability=None, when_pulled=None):
        """A decorator: the function handles method, and the server offers
        capability (merged into the others)."""
        def mark(handler):
            if method in self.methods:
                raise ValueError("%s is served twice" % method)
            self.methods[method] = handler.__name__
            for into, given in ((self.capabilities, capability),
                                (self.when_pulled, when_pulled)):
                for key, value in (given or {}).items():
                    if key in into:
                        raise ValueError("the capability %s is given twice" % key)
                    into[key] = value
            return handler
        return mark

    def offered(self, pulled):
        """The capabilities to answer initialize with."""
        return dict(self.capabilities, **(self.when_pulled if pulled else {}))


HANDLERS = Registry()
serves = HANDLERS.serves


class Handling:
    """The base of the server's parts: what they use of the server, its
    state and the methods of its loop, declared for the type checker (the
    Server sets and defines them)."""
    if TYPE_CHECKING:
        answering: Any
        capabilities: Dict[str, Any]
        dirty: Set[str]
        documents: Dict[str, Any]
        encoding: str
        epoch: int
        folders: List[str]
        opened: int
        pending: Dict[Any, Any]
        pulled: bool
        schemas: Any
        semantic_sent: int
        settings: Dict[str, Any]
        told: Set[str]

        def document(self, params: Any) -> Any: ...
        def keep_linted(self, doc: Any, generation: int, result: Any) -> bool: ...
        def lint_arguments(self, doc: Any) -> Any: ...
        def respond(self, id: Any, result: Any = None, error: Any = None) -> None: ...
        def rules(self, doc: Any) -> Any: ...
        def run_job(self, then: Any, func: Any, *args: Any) -> None: ...
        def send(self, message: Any) -> None: ...
        def start_worker(self) -> None: ...
        def write(self, frame: Any) -> None: ...
