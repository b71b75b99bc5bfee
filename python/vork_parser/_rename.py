"""Rename (F2) of a header key or a statement key: in the document, and,
when the client takes workspace edits, in every file of the workspace that
vork-check would check.  The edits are the Document's own, each checked to
change exactly the key.  A header key is renamed in the header; a
statement key wherever it stands (**.KEY)."""
import functools
import os

import vork_parser
from vork_parser import _cli, _files, _workspace
from vork_parser._actions import replace
from vork_parser._dispatch import DEFERRED, REQUEST_FAILED, Handling, Refused, log, serves
from vork_parser._document import Document as OpenDocument
from vork_parser._editing import EDIT_LIMIT, Document, EditError, NoMatch


def key_at(data, offset):
    """(path, start, end, key) of the key at offset, or None: a header key
    renames as header.KEY, a statement key as **.KEY."""
    try:
        found = Document(data)._key_at(offset)
    except vork_parser.ParseError:
        return None
    if found is None:
        return None
    entry, start, end = found
    return ("header." if entry.block == "header" else "**.") + entry.key, start, end, entry.key


def renamed(data, path, key):
    """The changes (start, end, bytes) that rename path's key in data; []
    when nothing there has the key."""
    doc = Document(data)
    try:
        doc.rename(path, key)
    except NoMatch:
        return []
    return doc._last_changes


def text_edits(doc, changes):
    """The changes as the protocol's text edits of an open document."""
    return [replace(doc, s, e, r) for s, e, r in changes]


def workspace_renames(folders, open_paths, path, key, encoding):
    """{uri: text edits} of the files of the workspace folders (those open
    aside) that hold the key.  Runs on the linting thread; a file that does
    not parse or cannot be read is passed over."""
    out = {}
    excluded = _workspace.Excluder({})
    for name in _cli.expand([f for f in folders if os.path.isdir(f)], excluded):
        if isinstance(name, OSError):
            continue
        name = os.path.abspath(name)
        if name in open_paths:
            continue
        try:
            data = _files.read_regular(name, EDIT_LIMIT, "description")
            changes = renamed(data, path, key)
        except (OSError, vork_parser.ParseError, EditError):
            continue
        if changes:
            uri = _workspace.uri_of(name)
            out[uri] = text_edits(OpenDocument.of_bytes(uri, data, encoding), changes)
    return out


class Renaming(Handling):
    """A part of the server: rename."""

    @serves("textDocument/prepareRename", {"renameProvider": {"prepareProvider": True}})
    def on_textDocument_prepareRename(self, params):
        doc = self.document(params)
        found = key_at(doc.data, doc.offset(params["position"]))
        if found is None:
            return None
        _, start, end, key = found
        return {"range": {"start": doc.position(start), "end": doc.position(end)},
                "placeholder": key}

    @serves("textDocument/rename")
    def on_textDocument_rename(self, params):
        doc = self.document(params)
        new = params["newName"]
        if not isinstance(new, str):
            raise TypeError("newName is a string")
        found = key_at(doc.data, doc.offset(params["position"]))
        if found is None:
            raise Refused("only a header key or a statement's key can be renamed")
        path, _, _, _ = found
        try:
            changes = renamed(doc.data, path, new)
        except EditError as e:
            raise Refused(str(e))
        edits = {doc.uri: text_edits(doc, changes)}
        for uri, other in self.documents.items():  # the other open documents, as edited
            if other is not doc:
                try:
                    more = renamed(other.data, path, new)
                except (vork_parser.ParseError, EditError):
                    continue
                if more:
                    edits[uri] = text_edits(other, more)
        if not isinstance(self.capabilities.get("workspace", {}).get("workspaceEdit"), dict) \
                or not self.folders:
            return {"changes": edits}
        id = self.answering
        self.pending[id] = doc.uri
        open_paths = {p for p in (_workspace.path_of(u) for u in self.documents) if p}
        self.start_worker()
        self.run_job(functools.partial(self.workspace_renamed, id, edits),
                     workspace_renames, list(self.folders), open_paths, path, new,
                     self.encoding)
        return DEFERRED

    def workspace_renamed(self, id, edits, result, failure):
        if self.pending.pop(id, None) is None:
            return  # cancelled, and answered so
        if failure is not None:
            log("rename in the workspace failed: %r" % failure)
            self.respond(id, error=(REQUEST_FAILED, "rename failed: %s" % failure))
            return
        self.respond(id, {"changes": dict(result, **edits)})
