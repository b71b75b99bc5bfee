"""Pulled diagnostics: a document's, and the workspace's files that are
not open, made on the linting thread, a run of files at a time."""
import functools
import os

from vork_parser import _worker, _workspace
from vork_parser._dispatch import DEFERRED, REQUEST_FAILED, SERVER_CANCELLED, Handling, log, serves
from vork_parser._diagnostics import diagnostics_message, file_diagnostics


class Pulls(Handling):
    """A part of the server: pulled diagnostics."""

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
                     _worker.unless_unwanted, wanted,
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
