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
import os
import select
import sys
import time
import traceback
from typing import Any, Dict, Optional, Tuple

import vork_parser
from vork_parser import fixes
from vork_parser import (
    _completion, _navigation, _outline, _rules, _semantic, _settings, _transport, _worker,
    _workspace)
from vork_parser._actions import FIX_ALL, formatting_edits, line_edits, snapshot_actions
from vork_parser._dispatch import HANDLERS, serves
from vork_parser._diagnostics import ERROR, chosen_rules, diagnostics_message, file_diagnostics
from vork_parser._document import Document, InvalidParams
from vork_parser._hover import hover
from vork_parser._messages import RawJSON, encode


PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS = -32700, -32600, -32601, -32602
INTERNAL_ERROR = -32603
SERVER_NOT_INITIALIZED, REQUEST_FAILED, REQUEST_CANCELLED = -32002, -32803, -32800
SERVER_CANCELLED, CONTENT_MODIFIED = -32802, -32801
DEFERRED = object()  # a handler's result when the answer is sent later
# Where a frame may start: after a bad one, the next is looked for here.


def log(*parts):
    print("vork-ls:", *parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Documents and positions


# ---------------------------------------------------------------------------
# What the server says of a document


def unless_unwanted(wanted, func, *args):
    """func(*args), unless wanted() says by then that nobody waits for it (None)."""
    return func(*args) if wanted() else None


def semantic_tokens_of(uri, data, encoding, unencodable, first, last):
    """A snapshot's semantic tokens, of the bytes [first, last) when
    given.  Runs on the linting thread."""
    return _semantic.tokens_of(Document.of_bytes(uri, data, encoding, unencodable), first, last)


def symbols(doc):
    """The header and its keys, the game, its blocks and its if-blocks; of
    a document that does not parse, those read before the error: as JSON,
    which an outline of many keys is far quicker to write directly."""
    return RawJSON(_outline.document_symbols(doc))


def completion(doc, params):
    rules = dict(_rules.RULE_SUMMARIES, all="every rule")
    named = list(_rules.RULE_NAMES) + ["all"]
    return _completion.completions(doc, doc.offset(params["position"]),
                                   {r: rules.get(r, "") for r in named})


# ---------------------------------------------------------------------------
# The protocol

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

class Server:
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
        """Whether a $/cancelRequest for the request id has come (among the
        messages read, or waiting to be)."""
        if self.transport.ready():
            self.transport.fill()
        if b"$/cancelRequest" not in self.transport.buffer:
            return False
        for body in self.transport.buffered_bodies():
            if b"$/cancelRequest" not in body:
                continue
            try:
                message = json.loads(body.decode("utf-8", "surrogateescape"))
                if message["method"] == "$/cancelRequest" and message["params"]["id"] == id:
                    return True
            except (ValueError, KeyError, TypeError):
                continue
        return False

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

    # Documents ---------------------------------------------------------------
    @serves("textDocument/didOpen", {"textDocumentSync": {
        "openClose": True, "change": 2, "save": True}})
    def on_textDocument_didOpen(self, params):
        item = params["textDocument"]
        doc = self.documents[item["uri"]] = Document(item["uri"], item["text"], self.encoding,
                                                     item.get("version"))
        self.opened += 1
        doc.serial = self.opened
        self.dirty.add(item["uri"])

    @serves("textDocument/didChange")
    def on_textDocument_didChange(self, params):
        doc = self.document(params)
        for change in params.get("contentChanges", []):
            doc.apply(change)
        doc.version = params["textDocument"].get("version")
        self.dirty.add(doc.uri)

    @serves("textDocument/didSave")
    def on_textDocument_didSave(self, params):
        uri = params["textDocument"]["uri"]
        if "text" in params and uri in self.documents:
            self.documents[uri].set_text(params["text"])
        self.settings.clear()  # a pyproject.toml may have changed
        self.dirty.add(uri)

    def settings_changed(self):
        """Settings read again, and every open document published again (or
        the client that pulls asked to pull again)."""
        self.settings.clear()
        self.told.clear()
        self.epoch += 1
        self.dirty.update(self.documents)
        refresh = self.capabilities.get("workspace", {}).get("diagnostics", {}).get(
            "refreshSupport")
        if self.pulled and refresh:
            self.send({"id": "vork-ls-refresh-%d" % self.epoch,
                       "method": "workspace/diagnostic/refresh"})

    @serves("workspace/didChangeWatchedFiles")
    def on_workspace_didChangeWatchedFiles(self, params):
        self.settings_changed()

    @serves("workspace/didChangeConfiguration")
    def on_workspace_didChangeConfiguration(self, params):
        self.settings_changed()

    @serves("workspace/didChangeWorkspaceFolders", {"workspace": {"workspaceFolders": {
        "supported": True, "changeNotifications": True}}})
    def on_workspace_didChangeWorkspaceFolders(self, params):
        event = params["event"]
        gone = {_workspace.path_of(f["uri"]) for f in event.get("removed", [])}
        gone.discard(None)
        for pull in self.pending.values():
            if isinstance(pull, _workspace.Pull):
                pull.leave(gone)
        self.folders = [f for f in self.folders if f not in gone] + [
            p for p in map(_workspace.path_of, (f["uri"] for f in event.get("added", []))) if p]
        if self.schemas.confined is not None:
            self.schemas.confined = self.folders
            self.settings_changed()

    @serves("textDocument/didClose")
    def on_textDocument_didClose(self, params):
        uri = params["textDocument"]["uri"]
        self.documents.pop(uri, None)
        self.dirty.discard(uri)
        self.send({"method": "textDocument/publishDiagnostics",
                   "params": {"uri": uri, "diagnostics": []}})

    # Pulled diagnostics --------------------------------------------------------
    @serves("textDocument/diagnostic", when_pulled={"diagnosticProvider": {
        "identifier": "vork-check", "interFileDependencies": False,
        "workspaceDiagnostics": True}})
    def on_textDocument_diagnostic(self, params):
        """A document's diagnostics, made on the linting thread; unchanged
        when the client has them already."""
        uri = params["textDocument"]["uri"]
        doc = self.documents.get(uri) if isinstance(uri, str) else None
        if doc is None:
            return {"kind": "full", "items": []}  # closed meanwhile
        result_id = "d%d.%d.%d.%s" % (doc.serial, doc.generation, self.epoch,
                                      self.schemas.stamp())
        if params.get("previousResultId") == result_id:
            return {"kind": "unchanged", "resultId": result_id}
        id, generation = self.answering, doc.generation
        self.pending[id] = uri
        pulled = doc

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and pulled.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.document_pulled, id, doc, generation),
                     unless_unwanted, wanted,
                     functools.partial(diagnostics_message, reply=(id, result_id)),
                     *self.lint_arguments(doc))
        return DEFERRED

    def document_pulled(self, id, doc, generation, result, failure):
        uri = doc.uri
        if self.pending.pop(id, None) is None:
            return  # cancelled, and answered so
        if failure is not None:
            log("linting %s failed: %r" % (uri, failure))
            self.respond(id, error=(REQUEST_FAILED, "linting failed: %s" % failure))
        elif result is not None and self.keep_linted(doc, generation, result):
            self.write(result[2])
        elif uri in self.documents:  # edited or opened again since: the client asks again
            self.respond(id, error=(SERVER_CANCELLED, "the document has changed",
                                    {"retriggerRequest": True}))
        else:
            self.respond(id, {"kind": "full", "items": []})
        del result
        _worker.give_back_memory()

    @serves("workspace/diagnostic")
    def on_workspace_diagnostic(self, params):
        """The diagnostics of the workspace's files that are not open, a run
        of files at a time on the linting thread, each run sent as a
        partial result when the client gives a token for them."""
        previous = {}
        for p in params.get("previousResultIds") or []:
            if isinstance(p, dict) and isinstance(p.get("uri"), str):
                previous[p["uri"]] = p.get("value")
        open_paths = {os.path.normpath(os.path.abspath(d.path))
                      for d in self.documents.values() if d.path}
        pull = _workspace.Pull(list(self.folders), open_paths, previous, self.epoch,
                               functools.partial(file_diagnostics, encoding=self.encoding),
                               self.schemas.confined)
        pull.token, pull.reports = params.get("partialResultToken"), []
        self.pending[self.answering] = pull
        self.start_worker()
        self.run_job(functools.partial(self.workspace_pulled, self.answering, pull), pull.step)
        return DEFERRED

    def workspace_pulled(self, id, pull, result, failure):
        if self.pending.get(id) is not pull:
            return  # cancelled, and answered so
        if failure is not None:
            del self.pending[id]
            log("workspace diagnostics failed: %r" % (failure,))
            self.respond(id, error=(REQUEST_FAILED, "workspace diagnostics failed: %s" % failure))
            return
        reports, done = result
        if pull.token is not None:
            if reports:
                self.send({"method": "$/progress",
                           "params": {"token": pull.token, "value": {"items": reports}}})
        else:
            pull.reports += reports
        if not done:
            self.run_job(functools.partial(self.workspace_pulled, id, pull), pull.step)
            return
        del self.pending[id]
        self.respond(id, {"items": pull.reports})

    # Structure -----------------------------------------------------------------
    @serves("textDocument/foldingRange", {"foldingRangeProvider": True})
    def on_textDocument_foldingRange(self, params):
        return _navigation.folding_ranges(self.document(params))

    @serves("textDocument/selectionRange", {"selectionRangeProvider": True})
    def on_textDocument_selectionRange(self, params):
        doc = self.document(params)
        return [_navigation.selection_range(doc, doc.offset(p)) for p in params["positions"]]

    @serves("textDocument/definition", {"definitionProvider": True})
    def on_textDocument_definition(self, params):
        doc = self.document(params)
        return _navigation.definition(doc, doc.offset(params["position"]))

    @serves("textDocument/references", {"referencesProvider": True})
    def on_textDocument_references(self, params):
        doc = self.document(params)
        return _navigation.references(doc, doc.offset(params["position"]))

    @serves("textDocument/documentHighlight", {"documentHighlightProvider": True})
    def on_textDocument_documentHighlight(self, params):
        doc = self.document(params)
        return _navigation.highlights(doc, doc.offset(params["position"]))

    # Semantic tokens -----------------------------------------------------------
    @serves("textDocument/semanticTokens/full", {"semanticTokensProvider": {
        "legend": _semantic.LEGEND, "range": True, "full": {"delta": True}}})
    def on_textDocument_semanticTokens_full(self, params):
        return self.semantic_tokens(params)

    @serves("textDocument/semanticTokens/full/delta")
    def on_textDocument_semanticTokens_full_delta(self, params):
        return self.semantic_tokens(params, params.get("previousResultId"))

    @serves("textDocument/semanticTokens/range")
    def on_textDocument_semanticTokens_range(self, params):
        doc = self.document(params)
        r = params["range"]
        return self.semantic_tokens(params, span=(doc.offset(r["start"]), doc.offset(r["end"])))

    def semantic_tokens(self, params, previous=None, span=None):
        """A document's semantic tokens (of a span of it), made on the
        linting thread; as edits of the last ones sent when the client
        holds those."""
        doc = self.document(params)
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        first, last = span if span is not None else (None, None)
        self.start_worker()
        self.run_job(functools.partial(self.semantic_made, id, doc, generation, previous, span),
                     unless_unwanted, wanted, semantic_tokens_of, doc.uri, doc.data,
                     doc.encoding, doc.unencodable, first, last)
        return DEFERRED

    def made_for(self, id, doc, generation, result, failure, what):
        """Whether a job's result answers request id: not when the request
        was cancelled (answered so), the job failed, or the document changed
        meanwhile (both answered here)."""
        if self.pending.pop(id, None) is None:
            return False  # cancelled, and answered so
        if failure is not None:
            log("%s of %s failed: %r" % (what, doc.uri, failure))
            self.respond(id, error=(REQUEST_FAILED, "%s failed: %s" % (what, failure)))
            return False
        if result is None or self.documents.get(doc.uri) is not doc or \
                doc.generation != generation:
            self.respond(id, error=(CONTENT_MODIFIED, "the document has changed"))
            return False
        return True

    def semantic_made(self, id, doc, generation, previous, span, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "semantic tokens"):
            return
        if span is not None:
            self.respond(id, {"data": result})
            return
        self.semantic_sent += 1
        result_id = str(self.semantic_sent)
        kept = getattr(doc, "semantic", None)
        doc.semantic = result_id, result
        if previous is not None and kept is not None and kept[0] == previous:
            self.respond(id, {"resultId": result_id, "edits": _semantic.delta(kept[1], result)})
        else:
            self.respond(id, {"resultId": result_id, "data": result})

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

    @serves("textDocument/codeAction", {"codeActionProvider": {
        "codeActionKinds": ["quickfix", FIX_ALL], "resolveProvider": True}})
    def on_textDocument_codeAction(self, params):
        doc = self.document(params)
        resolvable = "edit" in (self.capabilities.get("textDocument", {}).get("codeAction", {})
                                .get("resolveSupport", {}).get("properties", []))
        wanted_range = params["range"]
        doc.offset(wanted_range["start"]), doc.offset(wanted_range["end"])  # bad ones said now
        # Made on the linting thread, as checking that each candidate fix
        # keeps the value takes a while in a large file.
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.actions_made, id, doc, generation),
                     unless_unwanted, wanted, snapshot_actions, doc.frozen(), params,
                     self.rules(doc), resolvable)
        return DEFERRED

    def actions_made(self, id, doc, generation, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "code actions"):
            return
        actions, snapshot = result
        doc.adopt(snapshot)
        self.respond(id, actions)

    @serves("codeAction/resolve")
    def on_codeAction_resolve(self, params):
        data = params.get("data") or {}
        if params.get("kind") != FIX_ALL or "uri" not in data:
            return params
        doc = self.document({"textDocument": {"uri": data["uri"]}})
        # Made on the linting thread, as a large file's fixes take a while.
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.all_fixed, id, doc, generation, params),
                     unless_unwanted, wanted, fixes.fix, doc.data, self.rules(doc) & fixes.FIXABLE)
        return DEFERRED

    def all_fixed(self, id, doc, generation, params, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "fixing"):
            return
        fixed, done, _ = result
        self.respond(id, dict(params, edit={"changes": {doc.uri: line_edits(doc, fixed)}}
                              if done else {"changes": {}}))

    @serves("textDocument/documentSymbol", {"documentSymbolProvider": True})
    def on_textDocument_documentSymbol(self, params):
        return symbols(self.document(params))

    @serves("textDocument/completion", {
        "completionProvider": {"triggerCharacters": ["=", ","]}})
    def on_textDocument_completion(self, params):
        return completion(self.document(params), params)

    @serves("textDocument/hover", {"hoverProvider": True})
    def on_textDocument_hover(self, params):
        doc = self.document(params)
        return hover(doc, params, self.rules(doc))

    @serves("textDocument/formatting", {"documentFormattingProvider": True})
    def on_textDocument_formatting(self, params):
        return formatting_edits(self.document(params))

    @serves("textDocument/rangeFormatting", {"documentRangeFormattingProvider": True})
    def on_textDocument_rangeFormatting(self, params):
        r = params["range"]
        return formatting_edits(self.document(params), r["start"]["line"], r["end"]["line"])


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
