"""The documents the client opens, edits and closes, the workspace folders
and the settings: the notifications that keep them, each marking what
must be linted again."""
from vork_parser import _workspace

from vork_parser._dispatch import Handling, serves
from vork_parser._document import Document


class DocumentSync(Handling):
    """A part of the server: the notifications that keep its documents, folders and settings."""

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
