"""vork-ls: a language server for description files, over standard input and
output (the Language Server Protocol).

Diagnostics are the module's own: a ParseError as an error, each lint
warning as a warning (code: the rule, source: vork-check), with the
[tool.vork-check] settings of the document's nearest pyproject.toml, and
the schema the document names or those settings give.  Quick
fixes add a vork-check: directive, offered only where the edited text no
longer warns there and still loads to the same value.  Also: document
symbols, completion of rule names in directives and of statement keywords,
hover on a warning.  Only protocol messages go to standard output; the log
goes to standard error.
"""
import functools
import json
import select
import sys
import time
import traceback
from typing import Any, Dict, Optional, Tuple

import vork_parser
from vork_parser import _settings, _transport, _worker, _workspace
from vork_parser._dispatch import (
    DEFERRED, HANDLERS, INTERNAL_ERROR, INVALID_PARAMS, INVALID_REQUEST, METHOD_NOT_FOUND,
    PARSE_ERROR, REQUEST_CANCELLED, REQUEST_FAILED, SERVER_NOT_INITIALIZED, Refused, log, serves)
from vork_parser._diagnostics import ERROR, chosen_rules, diagnostics_message
from vork_parser._document import InvalidParams
from vork_parser._messages import encode
from vork_parser._features import Features
from vork_parser._pulls import Pulls
from vork_parser._rename import Renaming
from vork_parser._sync import DocumentSync


def reading_params(error):
    """Whether an error came from reading a request's parameters: raised in
    a handler itself, or in the look-up of its document, where a missing or
    mistyped field of the client's shows."""
    tb = error.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    name = tb.tb_frame.f_code.co_name
    return name.startswith("on_") or name in ("document", "handle")


def describe(error):
    if isinstance(error, KeyError):
        return "missing %s" % error
    return str(error) or type(error).__name__


class Server(DocumentSync, Pulls, Features, Renaming):
    def __init__(self, reader, writer):
        self.transport = _transport.Transport(reader, writer, self.wait_for_input)
        self.documents = {}
        self.encoding = "utf-16"
        self.initialized = False
        self.shut_down = False
        self.dirty = set()
        self.settings: Dict[str, Any] = {}
        self.schemas = _settings.Schemas(self.settings)
        self.told = set()  # faults of settings files shown to the user
        self.capabilities = {}
        self.worker = None  # the linting thread, once a document is linted
        self.linting = {}  # uri: the generation its linting job has
        self.folders = []  # the workspace folders' paths
        self.pulled = False  # whether the client pulls diagnostics instead
        self.pending = {}  # id: a pull being answered on the linting thread
        self.epoch = 0  # counts the times the settings were read again
        self.opened = 0  # counts the documents opened
        self.answering = None  # the id of the request being handled
        self.semantic_sent = 0  # counts the semantic tokens sent, for their result ids

    def start_worker(self):
        if self.worker is None and self.transport.fd is not None:
            self.worker = _worker.Worker()
            # Requests get their turn quickly while the linting thread runs.
            sys.setswitchinterval(0.001)

    # Framing ---------------------------------------------------------------
    def wait_for_input(self, fd):
        """Until the input has bytes, takes what the linting thread finishes."""
        while self.worker is not None:
            ready, _, _ = select.select([fd, self.worker.wake], [], [])
            if self.worker.wake in ready:
                self.take_linted()
            if fd in ready:
                return

    def read_message(self):
        """The next message's body, or None at the end of the input; a frame
        whose length cannot be told is answered with one -32700."""
        return self.transport.read(lambda: self.respond(
            None, error=(PARSE_ERROR, "no usable Content-Length header")))

    def send(self, message):
        self.write(encode(message))

    def write(self, frame):
        """Writes a frame given in parts."""
        self.transport.write(frame)

    def respond(self, id, result=None, error=None):
        """Answers a request; error is (code, message) or (code, message, data)."""
        message = {"id": id}
        if error is not None:
            message["error"] = {"code": error[0], "message": error[1]}
            if len(error) > 2:
                message["error"]["data"] = error[2]
        else:
            message["result"] = result
        self.send(message)

    def more_waiting(self):
        """Whether another message has begun to come."""
        return self.transport.waiting()

    # The loop --------------------------------------------------------------
    def run(self):
        try:
            return self.serve()
        finally:
            if self.worker is not None:
                self.worker.stop()

    def serve(self):
        while True:
            body = self.read_message()
            if body is None:
                return 0 if self.shut_down else 1
            try:
                message = json.loads(body.decode("utf-8", "surrogateescape"))
            except ValueError:
                self.respond(None, error=(PARSE_ERROR, "not JSON"))
                continue
            if not isinstance(message, dict):
                self.respond(None, error=(INVALID_REQUEST, "not a request"))
                continue
            status = self.handle(message)
            if status is not None:
                return status
            if self.dirty and not self.more_waiting():
                self.publish()

    def publish(self):
        """Lints the documents changed since they were last published: on
        the linting thread, one job a document at a time (one changed
        while its job ran is linted again when the job is done), each
        published only while its text is still the document's."""
        self.start_worker()
        if self.pulled:
            self.dirty.clear()  # the client asks when it wants them
            return
        for uri in sorted(self.dirty):
            doc = self.documents.get(uri)
            if doc is None:
                self.dirty.discard(uri)
                continue
            if uri in self.linting:
                continue
            self.dirty.discard(uri)
            self.linting[uri] = doc.generation
            self.run_job(functools.partial(self.linted, uri, doc, doc.generation),
                         diagnostics_message, *self.lint_arguments(doc))

    def lint_arguments(self, doc):
        """What diagnostics_message needs of a document, its settings' fault
        shown to the user once."""
        rules, broken = chosen_rules(doc, self.settings)
        if broken is not None and broken not in self.told:
            self.told.add(broken)  # once for each fault of the settings
            self.send({"method": "window/showMessage",
                       "params": {"type": ERROR, "message": "vork-ls: " + broken}})
        return (doc.uri, doc.data, doc.encoding, doc.unencodable, rules, broken, doc.version,
                self.schemas)

    def run_job(self, then, func, *args):
        """func(*args) on the linting thread, then then(result, failure) in
        the loop (both at once when there is no such thread)."""
        if self.worker is None:
            outcome: Tuple[Any, Optional[Exception]]
            try:
                outcome = func(*args), None
            except Exception as e:
                outcome = None, e
            then(*outcome)
        else:
            self.worker.submit(then, func, *args)

    def take_linted(self):
        assert self.worker is not None  # it woke the loop
        for then, result, failure in self.worker.done():
            then(result, failure)
        if self.dirty and not self.more_waiting():
            self.publish()

    def linted(self, uri, doc, generation, result, failure):
        """A linting job's outcome: kept for the text it was of, published
        when that text is still the document's."""
        self.linting.pop(uri, None)
        if failure is not None:
            log("linting %s failed: %r" % (uri, failure))
            return
        if self.keep_linted(doc, generation, result):
            self.write(result[2])
        del result
        _worker.give_back_memory()

    def keep_linted(self, doc, generation, result):
        """Keeps a linting's warnings and spans for the text they are of;
        whether that text is still the document's.  A job is of one
        document: of a URI closed and opened again since, it is dropped."""
        if self.documents.get(doc.uri) is not doc or generation < doc.edits_from:
            return False  # closed, or replaced since
        warnings, spans, _, schema = result
        if doc.linted is None or doc.linted[0] <= generation:
            doc.set_linted(generation, warnings, spans)
            doc.schema = schema
        return generation == doc.generation

    def handle(self, message):
        method = message.get("method")
        id = message.get("id")
        is_request = "id" in message
        if method is None and is_request and ("result" in message or "error" in message):
            return None  # the client's answer to a request of ours
        params = message.get("params")
        if params is None:
            params = {}
        if method == "exit":
            return 0 if self.shut_down else 1
        refused = None
        if not isinstance(method, str):
            refused = (INVALID_REQUEST, "a request names its method as a string")
        elif self.shut_down:
            refused = (INVALID_REQUEST, "the server is shut down; only exit is served")
        elif not self.initialized and method != "initialize":
            refused = (SERVER_NOT_INITIALIZED, "initialize first")
        elif self.initialized and method == "initialize":
            refused = (INVALID_REQUEST, "initialize was sent already")
        if refused is None and is_request and self.cancelled(id):
            refused = (REQUEST_CANCELLED, "cancelled before it was started")
        if refused is not None:
            if is_request:
                self.respond(id, error=refused)
            return None
        try:
            name = HANDLERS.methods.get(method)
            handler = getattr(self, name) if name is not None else None
            if handler is None:
                if is_request:
                    self.respond(id, error=(METHOD_NOT_FOUND, "no method %s" % method))
                return None
            if not isinstance(params, dict):
                raise InvalidParams("params must be an object")
            started = time.monotonic()
            self.answering = id  # which request a handler that answers later answers
            if is_request and self.worker is not None:
                with self.worker.paused():
                    result = handler(params)
            else:
                result = handler(params)
            large = time.monotonic() - started > 0.05
        except Refused as e:
            if is_request:
                self.respond(id, error=(REQUEST_FAILED, str(e)))
            return None
        except (InvalidParams, KeyError, TypeError, AttributeError, ValueError) as e:
            if not isinstance(e, InvalidParams) and not reading_params(e):
                # the server's own fault: said as one, with where it came from
                log("%s failed:\n%s" % (method, "".join(traceback.format_exception(
                    type(e), e, e.__traceback__)).rstrip()))
                if is_request:
                    self.respond(id, error=(INTERNAL_ERROR, "%s failed: %s" % (method, e)))
                return None
            log("%s: bad parameters: %r" % (method, e))
            if is_request:
                self.respond(id, error=(INVALID_PARAMS, "%s: %s" % (method, describe(e))))
            return None
        except Exception as e:  # a bad request fails alone; the server goes on
            log("%s failed: %r" % (method, e))
            if is_request:
                self.respond(id, error=(REQUEST_FAILED, "%s failed: %s" % (method, e)))
            return None
        if is_request and result is not DEFERRED:
            self.respond(id, result)
        if large:  # a request that took long held much memory
            del result
            _worker.give_back_memory()
        return None

    def cancelled(self, id):
        """Whether a $/cancelRequest for the request id has come."""
        return self.transport.cancelled(id)

    # Lifecycle ---------------------------------------------------------------
    @serves("initialize")
    def on_initialize(self, params):
        self.capabilities = params.get("capabilities") or {}
        if not isinstance(self.capabilities, dict):
            raise InvalidParams("capabilities must be an object")
        offered = (self.capabilities.get("general", {}).get("positionEncodings") or [])
        self.encoding = "utf-8" if "utf-8" in offered else "utf-16"
        self.folders = _workspace.folders_of(params)
        # A client that says the workspace is not trusted (VS Code's
        # restricted mode) gets schemas named by directives from the
        # workspace folders only: a downloaded file may name any path.
        options = params.get("initializationOptions")
        if isinstance(options, dict) and options.get("trusted") is False:
            self.schemas.confined = self.folders
        # A client that pulls diagnostics gets them only so: pushed ones too
        # would be shown twice.
        self.pulled = isinstance(self.capabilities.get("textDocument", {}).get("diagnostic"), dict)
        self.initialized = True
        return {"capabilities": dict(HANDLERS.offered(self.pulled),
                                     positionEncoding=self.encoding),
                "serverInfo": {"name": "vork-ls", "version": vork_parser.__version__}}

    @serves("initialized")
    def on_initialized(self, params):
        watching = (self.capabilities.get("workspace", {}).get("didChangeWatchedFiles", {})
                    .get("dynamicRegistration"))
        if watching:
            self.send({"id": "vork-ls-watch", "method": "client/registerCapability",
                       "params": {"registrations": [{
                           "id": "vork-ls-settings",
                           "method": "workspace/didChangeWatchedFiles",
                           # settings, and the schemas they or the documents name
                           "registerOptions": {"watchers": [{"globPattern": "**/*.toml"}]}}]}})
        return None

    @serves("shutdown")
    def on_shutdown(self, params):
        self.shut_down = True
        return None

    @serves("$/cancelRequest")
    def on___cancelRequest(self, params):
        """A pull being answered is answered as cancelled; other requests
        are answered before the next message is read."""
        id = params["id"]
        if isinstance(id, (int, str)) and self.pending.pop(id, None) is not None:
            self.respond(id, error=(REQUEST_CANCELLED, "cancelled"))

    def document(self, params):
        uri = params["textDocument"]["uri"]
        doc = self.documents.get(uri) if isinstance(uri, str) else None
        if doc is None:
            raise InvalidParams("no open document %r" % (uri,))
        return doc

    def rules(self, doc):
        return chosen_rules(doc, self.settings)[0]


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] in ("--version", "-V"):
        print("vork-ls %s" % vork_parser.__version__)
        return 0
    usage = "usage: vork-ls [--stdio]: a language server over standard input and output"
    if argv and argv[0] in ("--help", "-h"):
        print(usage + "\n\nAn editor starts it and speaks the Language Server Protocol to it; "
              "it reads the\nsettings (vork.toml, pyproject.toml) and schemas that vork-check "
              "reads.\n  --stdio      the protocol over standard input and output (the "
              "default)\n  --version    print the version and exit")
        return 0
    if argv and argv[0] not in ("--stdio",):
        print(usage, file=sys.stderr)
        return 2
    # Unbuffered: a read returns what has come, without waiting for more.
    reader, writer = getattr(sys.stdin.buffer, "raw", sys.stdin.buffer), sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing but the protocol reaches the real output
    try:
        return Server(reader, writer).run()
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        return 1


if __name__ == "__main__":
    sys.exit(main())
